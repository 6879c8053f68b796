/*
 * Checks the hash, hexadecimal and random helpers. Hashing is tested three ways: against known
 * digests, in pieces against the one-shot call, and with one block function against the other. The
 * lengths cluster around 55, 56 and 64, where buffering and padding change course.
 */
#include "internal/base/crypto.h"

#include <gtest/gtest.h>

namespace tavoro::base {
namespace {

TEST(Crypto, Sha256MatchesKnownDigests) {
  struct Case {
    std::string input;
    std::string hex;
  };
  // The explicit length 3 keeps the NUL byte inside the string. The 56-byte input leaves no room
  // for the length in its own block, and the million bytes are exactly 15625 blocks, so their
  // padding forms a block alone.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha256Hex(c.input), c.hex) << c.input.size();
    EXPECT_EQ(Sha256(c.input).size(), 32u);
    EXPECT_EQ(HexEncode(Sha256(c.input)), c.hex);
  }
}

TEST(Crypto, IncrementalHashingMatchesOneShotAcrossBlockBorders) {
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 7));
  // 300 bytes are four blocks and 44 more. Pieces of 1 pass through the buffer, pieces of 64
  // bypass it until the tail, and pieces of 65 do both in one Update.
  for (size_t piece : {1u, 7u, 55u, 56u, 63u, 64u, 65u}) {
    Sha256Hasher h;
    for (size_t at = 0; at < data.size(); at += piece) h.Update(std::string_view(data).substr(at, piece));
    EXPECT_EQ(HexEncode(h.Final()), Sha256Hex(data)) << piece;
  }
}

// The processor's SHA extensions and the portable code give the same digests, for lengths around
// the block and padding borders and for data fed in uneven pieces.
TEST(Crypto, Sha256ExtensionsMatchThePortableCode) {
  if (!HasSha256Extensions()) GTEST_SKIP() << "this processor has no SHA extensions";
  std::string bytes;
  // Without i / 7 the bytes would repeat every 256, that is every four blocks.
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>((i * 131 + i / 7) & 0xff));
  struct Case {
    size_t length;
    size_t piece;  // 0: one piece
  };
  const Case cases[] = {{0, 0},   {1, 0},   {3, 0},    {55, 0},   {56, 0},  {63, 0},   {64, 0},
                        {65, 0},  {119, 0}, {120, 0},  {128, 0},  {1000, 0}, {4999, 0}, {5000, 0},
                        {5000, 1}, {5000, 13}, {5000, 64}, {5000, 100}, {4097, 4096}};
  for (const Case& c : cases) {
    const std::string_view data = std::string_view(bytes).substr(0, c.length);
    // Passing the block function picks the implementation directly, whatever the default
    // constructor would choose.
    Sha256Hasher portable(&Sha256BlocksPortable), fast(&Sha256BlocksExtensions);
    const size_t piece = c.piece == 0 ? std::max<size_t>(data.size(), 1) : c.piece;
    for (size_t at = 0; at < data.size(); at += piece) {
      portable.Update(data.substr(at, piece));
      fast.Update(data.substr(at, piece));
    }
    EXPECT_EQ(HexEncode(fast.Final()), HexEncode(portable.Final())) << c.length << " in pieces of " << c.piece;
  }
  // A fixed digest also catches a mistake that both implementations share.
  Sha256Hasher million(&Sha256BlocksExtensions);
  million.Update(std::string(1000000, 'a'));
  EXPECT_EQ(HexEncode(million.Final()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Crypto, HexEncodeIsLowerCaseTwoDigitsPerByte) {
  // The length is given because the literal starts with a NUL; 0x0f checks the leading zero.
  EXPECT_EQ(HexEncode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(HexEncode(""), "");
}

TEST(Crypto, RandomBytesHaveTheLengthAskedAndVary) {
  EXPECT_EQ(RandomBytes(0), "");
  const std::string a = RandomBytes(32);
  const std::string b = RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(32, '\0'));
}

}  // namespace
}  // namespace tavoro::base
