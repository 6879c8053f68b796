#include "internal/base/unicode_tables.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace tavoro::base::unicode {
namespace {

// Whole-table properties that catch a wrong delta or stride anywhere, not only in sampled letters.
TEST(UnicodeTables, LowerCaseAndFoldingAreConsistent) {
  for (char32_t r = 0; r < 0x20000; ++r) {
    const char32_t lower = ToLower(r);
    const char32_t folded = Fold(r);
    ASSERT_EQ(ToLower(lower), lower) << std::hex << static_cast<uint32_t>(r);
    ASSERT_EQ(Fold(folded), folded) << std::hex << static_cast<uint32_t>(r);
    if (r != 0x0130) {  // dotted capital I lowers to i but folds only to itself
      ASSERT_EQ(Fold(lower), folded) << std::hex << static_cast<uint32_t>(r);
    }
    if (lower != r) {
      ASSERT_TRUE(IsPrint(r) && IsPrint(lower)) << std::hex << static_cast<uint32_t>(r);
    }
  }
}

TEST(UnicodeTables, PrintableClasses) {
  const char32_t printable[] = {' ', 'a', '~', 0xA1, 0xE9, 0x0301, 0x0391, 0x05D0, 0x0627, 0x0E01, 0x2022,
                                0x20AC, 0x4E2D, 0xAC00, 0xFF21, 0xFFFD, 0x1F600, 0x20000, 0xE0100};
  for (char32_t r : printable) EXPECT_TRUE(IsPrint(r)) << std::hex << static_cast<uint32_t>(r);
  const char32_t not_printable[] = {0x00,   0x1F,   0x7F,   0x80,   0x9F,    0xA0,    0xAD,     0x0378,
                                    0x0600, 0x061C, 0x1680, 0x200B, 0x200E,  0x2028,  0x202E,   0x2066,
                                    0x3000, 0xD800, 0xE000, 0xF8FF, 0xFDD0,  0xFEFF,  0xFFF9,   0xFFFE,
                                    0xFFFF, 0x1FFFE, 0xE0001, 0xF0000, 0x10FFFD, 0x110000};
  for (char32_t r : not_printable) EXPECT_FALSE(IsPrint(r)) << std::hex << static_cast<uint32_t>(r);
}

}  // namespace
}  // namespace tavoro::base::unicode
