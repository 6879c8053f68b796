/*
 * Checks Apply against patches built by the test encoder. A small fixture describes one valid
 * patch; each table case alters the fixture, its encoded parts or the finished bytes, and the loop
 * after the table applies the result. Failure cases pin the exact message and the base error,
 * which also fixes the order of the checks, since each input must get past the earlier ones. The
 * remaining tests cover valid edge cases, byte wrap-around, the size limit and a large generated
 * patch.
 */
#include "internal/delta/patch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/base/crypto.h"
#include "tests/support/patch_encoder.h"

namespace tavoro::delta {
namespace {

using testing::EncodeContainer;
using testing::Gzip;
using testing::PartsFor;
using testing::PatchParts;
using testing::PatchTuple;
using testing::TupleBytes;

// Overwrites eight bytes in place, lowest first, as the patch header stores its numbers; the
// string must already reach at + 8.
void putLE64(std::string& s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// old "ABCDEFGH" -> new "ABXYEFGH!": add 2 from 0, copy "XY", skip 2, add 4, copy "!".
struct Fixture {
  std::string old_file = "ABCDEFGH";
  std::string new_file = "ABXYEFGH!";
  // The lengths sum to 2 + 2 + 4 + 1 = 9, the size of the new file. The first seek moves the old
  // position from 2 to 4, past "CD".
  std::vector<PatchTuple> tuples = {{2, 2, 2}, {4, 1, 0}};
  // One difference byte for each of the 2 + 4 added bytes; zero keeps the old byte unchanged.
  std::string diff = std::string(6, '\0');
  std::string extra = "XY!";
  // Built from the fields as they are at the call, so a case edits them first to get a matching
  // header, or afterwards to leave the patch out of step.
  PatchParts parts() const { return PartsFor(old_file, new_file, tuples, diff, extra); }
};

TEST(DeltaApply, FixtureReconstructsTheNewFile) {
  Fixture f;
  auto out = Apply(f.old_file, EncodeContainer(f.parts()));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->view(), f.new_file);
}

TEST(DeltaApply, FailuresNameTheirCauseAndReturnNothing) {
  const std::string corrupt_text = "delta: patch framing or payload is corrupt";
  const std::vector<std::tuple<std::string, std::function<std::string(Fixture&)>, std::string, const base::Error*>> cases = {
      {"107 bytes", [](Fixture& f) { return EncodeContainer(f.parts()).substr(0, 107); },
       "delta: patch data is truncated", &ErrTruncated()},
      {"bad magic on 108 bytes",
       [](Fixture&) {
         // Exactly the header size, so the length check passes and the magic is what fails.
         std::string p(108, '\0');
         p.replace(0, 4, "TVD2");
         return p;
       },
       "delta: invalid patch magic (expected TVD1)", &ErrBadMagic()},
      {"section sum one byte less than present",
       [](Fixture& f) { return EncodeContainer(f.parts()) + "z"; }, corrupt_text, &ErrCorrupt()},
      {"section sum one byte more than present",
       [](Fixture& f) {
         // The header still declares the full extra length, so the last section reaches one byte
         // too far.
         std::string p = EncodeContainer(f.parts());
         return p.substr(0, p.size() - 1);
       },
       "delta: patch data is truncated", &ErrTruncated()},
      {"control length past the end",
       [](Fixture& f) {
         std::string p = EncodeContainer(f.parts());
         // Offset 84 holds the control length. The maximum value would wrap if the section lengths
         // were added together.
         putLE64(p, 84, UINT64_MAX);
         return p;
       },
       "delta: patch data is truncated", &ErrTruncated()},
      {"old file one byte shorter",
       [](Fixture& f) {
         // Encoded before the file shrinks, so the header still wants 8 bytes.
         std::string p = EncodeContainer(f.parts());
         f.old_file.pop_back();
         return p;
       },
       "delta: old file size mismatch: got 7, want 8", &ErrOldSize()},
      {"old file with another byte",
       [](Fixture& f) {
         std::string p = EncodeContainer(f.parts());
         // The size stays 8, so only the digest can tell the files apart.
         f.old_file[0] = 'Z';
         return p;
       },
       "delta: old file sha256 mismatch", &ErrOldDigest()},
      {"new size one above the limit",
       [](Fixture& f) {
         PatchParts parts = f.parts();
         parts.new_size = kMaxNewSize + 1;
         // Unreadable on purpose: the size error must come before the control section is opened.
         parts.ctrl = "not even gzip";
         return EncodeContainer(parts);
       },
       "delta: patch output exceeds safety limit: new size 536870913", &ErrTooLarge()},
      {"second all-zero tuple",
       [](Fixture& f) {
         // The zero tuple in first place is allowed; the one at index 2 is rejected.
         f.tuples = {{0, 0, 0}, {2, 2, 2}, {0, 0, 0}, {4, 1, 0}};
         return EncodeContainer(f.parts());
       },
       corrupt_text + ": redundant zero ctrl tuple", &ErrCorrupt()},
      {"add past the new size",
       [](Fixture& f) {
         // 10 is more than the 9 bytes of output.
         f.tuples = {{10, 0, 0}};
         return EncodeContainer(f.parts());
       },
       corrupt_text + ": addLen overflows newSize", &ErrCorrupt()},
      {"copy past the new size",
       [](Fixture& f) {
         // After adding 2, only 7 bytes of output remain for a copy of 8.
         f.tuples = {{2, 8, 0}};
         return EncodeContainer(f.parts());
       },
       corrupt_text + ": copyLen overflows newSize", &ErrCorrupt()},
      {"seek past the old file while output is missing",
       [](Fixture& f) {
         // The position becomes 2 + 7 = 9, beyond the old size of 8, with only 4 of 9 bytes
         // produced.
         f.tuples = {{2, 2, 7}, {4, 1, 0}};
         return EncodeContainer(f.parts());
       },
       corrupt_text + ": seek moves oldPos out of bounds", &ErrCorrupt()},
      {"negative seek below zero",
       [](Fixture& f) {
         // The position becomes 2 - 3 = -1 while output is still missing.
         f.tuples = {{2, 2, -3}, {4, 1, 0}};
         return EncodeContainer(f.parts());
       },
       corrupt_text + ": seek moves oldPos out of bounds", &ErrCorrupt()},
      {"add reaching past the old file's end",
       [](Fixture& f) {
         // The seek to 6 is itself valid; the next add wants 4 bytes where only 2 are left.
         f.tuples = {{2, 2, 4}, {4, 1, 0}};
         return EncodeContainer(f.parts());
       },
       corrupt_text + ": ctrl oldPos/addLen out of bounds", &ErrCorrupt()},
      {"seek overflow",
       [](Fixture& f) {
         // The position is 2 after the add, so the largest seek no longer fits in 64 signed bits.
         f.tuples = {{2, 2, INT64_MAX}, {4, 1, 0}};
         return EncodeContainer(f.parts());
       },
       corrupt_text + ": seek overflow", &ErrCorrupt()},
      {"tuples short of the new size",
       [](Fixture& f) {
         f.tuples = {{2, 2, 2}};
         return EncodeContainer(f.parts());
       },
       corrupt_text + ": ctrl total bytes 4 != newSize 9", &ErrCorrupt()},
      {"partial tuple",
       [](Fixture& f) {
         PatchParts parts = f.parts();
         // Two whole tuples and one byte: the third read gets 1 of 24.
         parts.ctrl = Gzip(TupleBytes(f.tuples) + "x");
         return EncodeContainer(parts);
       },
       corrupt_text + ": read ctrl tuple: unexpected EOF", &ErrCorrupt()},
      {"control section not gzip",
       [](Fixture& f) {
         PatchParts parts = f.parts();
         parts.ctrl = "plain text here";
         return EncodeContainer(parts);
       },
       corrupt_text + ": open ctrl stream: gzip: invalid header", &ErrCorrupt()},
      {"control checksum wrong",
       [](Fixture& f) {
         PatchParts parts = f.parts();
         // A gzip member ends with a 4-byte CRC and a 4-byte length, so this flips a bit in the
         // first CRC byte.
         parts.ctrl[parts.ctrl.size() - 8] ^= 1;
         return EncodeContainer(parts);
       },
       corrupt_text + ": read ctrl tuple: gzip: invalid checksum", &ErrCorrupt()},
      {"empty difference section",
       [](Fixture& f) {
         PatchParts parts = f.parts();
         // A section of no bytes at all, unlike a gzip member that holds no data.
         parts.diff.clear();
         return EncodeContainer(parts);
       },
       corrupt_text + ": open diff stream: EOF", &ErrCorrupt()},
      {"extra section not gzip",
       [](Fixture& f) {
         PatchParts parts = f.parts();
         parts.extra = "nope nope nope";
         return EncodeContainer(parts);
       },
       corrupt_text + ": open extra stream: gzip: invalid header", &ErrCorrupt()},
      {"difference stream runs dry",
       [](Fixture& f) {
         // The first add takes 2 bytes and the second finds 3 of the 4 it needs, hence "unexpected
         // EOF".
         f.diff = std::string(5, '\0');
         return EncodeContainer(f.parts());
       },
       corrupt_text + ": read diff stream: unexpected EOF", &ErrCorrupt()},
      {"extra stream runs dry",
       [](Fixture& f) {
         // The first copy uses both bytes, so the second finds none and reports plain "EOF".
         f.extra = "XY";
         return EncodeContainer(f.parts());
       },
       corrupt_text + ": read extra stream: EOF", &ErrCorrupt()},
      {"one spare difference byte",
       [](Fixture& f) {
         // The tuples use 6 of the 7 bytes; the spare one shows up only in the check after the
         // output loop.
         f.diff = std::string(7, '\0');
         return EncodeContainer(f.parts());
       },
       corrupt_text + ": diff stream trailing/crc: unexpected trailing compressed bytes", &ErrCorrupt()},
      {"one spare extra byte",
       [](Fixture& f) {
         f.extra = "XY!?";
         return EncodeContainer(f.parts());
       },
       corrupt_text + ": extra stream trailing/crc: unexpected trailing compressed bytes", &ErrCorrupt()},
      {"a trailing byte after the extra member",
       [](Fixture& f) {
         PatchParts parts = f.parts();
         // After a finished member the reader expects another one, and a zero byte cannot start
         // it.
         parts.extra += '\0';
         return EncodeContainer(parts);
       },
       corrupt_text + ": extra stream trailing/crc: gzip: invalid header", &ErrCorrupt()},
      {"difference stream cut short",
       [](Fixture& f) {
         PatchParts parts = f.parts();
         // Removes the length half of the trailer. All six payload bytes still decode, so the cut
         // is noticed only at the end check.
         parts.diff.resize(parts.diff.size() - 4);
         return EncodeContainer(parts);
       },
       corrupt_text + ": diff stream trailing/crc: unexpected EOF", &ErrCorrupt()},
      {"new digest differs",
       [](Fixture& f) {
         PatchParts parts = f.parts();
         // Everything else is consistent, so the failure comes from the very last comparison.
         parts.new_sha256 = base::Sha256("something else");
         return EncodeContainer(parts);
       },
       "delta: reconstructed file sha256 mismatch", &ErrNewDigest()},
  };
  for (const auto& [name, make, message, base_error] : cases) {
    Fixture f;
    // Must run before old_file is passed on, because some cases change the fixture's old file too.
    const std::string patch = make(f);
    auto out = Apply(f.old_file, patch);
    ASSERT_FALSE(out) << name;
    EXPECT_EQ(out.error().message(), message) << name;
    EXPECT_TRUE(base::Is(out.error(), *base_error)) << name;
  }
}

TEST(DeltaApply, EdgesThatAreValid) {
  const std::vector<std::tuple<std::string, std::function<std::string(Fixture&)>>> cases = {
      {"empty new file from an empty control stream",
       [](Fixture& f) {
         // No tuples and a new size of 0. The sections must still open as gzip, so they cannot be
         // zero bytes long.
         f.new_file.clear();
         f.tuples.clear();
         f.diff.clear();
         f.extra.clear();
         return EncodeContainer(f.parts());
       }},
      {"a single all-zero first tuple",
       [](Fixture& f) {
         f.tuples.insert(f.tuples.begin(), PatchTuple{0, 0, 0});
         return EncodeContainer(f.parts());
       }},
      {"a negative seek back to an earlier offset",
       [](Fixture& f) {
         // "ABCD" then again "ABCD" from offset 0.
         f.new_file = "ABCDABCD";
         // The seek takes the position from 4 back to 0 with 4 of 8 bytes written, so it is
         // bounds-checked and passes.
         f.tuples = {{4, 0, -4}, {4, 0, 0}};
         f.diff = std::string(8, '\0');
         f.extra.clear();
         return EncodeContainer(f.parts());
       }},
      {"a seek past the old file after the last byte",
       [](Fixture& f) {
         // All 9 bytes are out by then, so a final position of 1008 is accepted and never read
         // from.
         f.tuples = {{2, 2, 2}, {4, 1, 1000}};
         return EncodeContainer(f.parts());
       }},
      {"a zero-length tuple with a seek after the last byte",
       [](Fixture& f) {
         // The second seek returns to 0, a valid start for the last tuple, whose nonzero seek
         // keeps it from counting as redundant.
         f.tuples = {{2, 2, 2}, {4, 1, -8}, {0, 0, 3}};
         return EncodeContainer(f.parts());
       }},
      {"sections made of two gzip members each",
       [](Fixture& f) {
         PatchParts parts = f.parts();
         const std::string ctrl = TupleBytes(f.tuples);
         // Byte 30 falls inside the second tuple (bytes 24 to 47), so one read has to join both
         // members.
         parts.ctrl = Gzip(ctrl.substr(0, 30)) + Gzip(ctrl.substr(30));
         // Here the member boundary falls inside the first add, and below it falls inside the
         // first copy.
         parts.diff = Gzip(f.diff.substr(0, 1)) + Gzip(f.diff.substr(1));
         parts.extra = Gzip("X") + Gzip("Y!");
         return EncodeContainer(parts);
       }},
  };
  for (const auto& [name, make] : cases) {
    Fixture f;
    const std::string patch = make(f);
    auto out = Apply(f.old_file, patch);
    ASSERT_TRUE(out) << name << ": " << out.error().message();
    EXPECT_EQ(out->view(), f.new_file) << name;
  }
}

TEST(DeltaApply, AdditionWrapsAroundModulo256) {
  const std::string old_file = "\xF0";
  const std::string new_file = "\x10";
  // 0xF0 + 0x20 is 0x110, which keeps 0x10 in one byte.
  auto out = Apply(old_file, EncodeContainer(PartsFor(old_file, new_file, {{1, 0, 0}}, "\x20", "")));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->view(), new_file);
}

TEST(DeltaApply, SizeLimitIsInclusive) {
  // At the limit the header passes and the control stream is the next thing checked.
  PatchParts parts = Fixture().parts();
  // Only the declared size changes. The tuples still make 9 bytes, so validation fails before any
  // output is reserved.
  parts.new_size = kMaxNewSize;
  auto out = Apply(Fixture().old_file, EncodeContainer(parts));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "delta: patch framing or payload is corrupt: ctrl total bytes 9 != newSize 536870912");
}

TEST(DeltaApply, EncoderPatchesOfMovedAndChangedBlocks) {
  std::string old_file;
  // A fixed seed and unsigned wrap-around give the same noise-like bytes on each run, with little
  // in them for gzip to shrink.
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245 + 12345;
    old_file.push_back(static_cast<char>(x >> 16));
  }
  // The last 80000 bytes now come before the first 120000, so matching content sits at other
  // offsets.
  std::string new_file = old_file.substr(120000) + old_file.substr(0, 120000);
  // Changes 201 scattered bytes, which the difference section has to carry as nonzero values.
  for (size_t i = 500; i < new_file.size(); i += 997) new_file[i] = static_cast<char>(new_file[i] + 1);
  // Inserted last, so the 28 new bytes shift everything after them and exist nowhere in the old
  // file.
  new_file.insert(77777, "a brand new stretch of bytes");
  const std::string patch = testing::MakePatch(old_file, new_file);
  // The new file has 200028 bytes, so the patch must stay below 20002, which is out of reach
  // unless old content is reused.
  EXPECT_LT(patch.size(), new_file.size() / 10);
  auto out = Apply(old_file, patch);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->view(), new_file);
}

}  // namespace
}  // namespace tavoro::delta
