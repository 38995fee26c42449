// MD5, SHA-1 and SHA-256 through libcrypto: the published test vectors,
// fed whole and in uneven pieces.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "pe/Digest.h"

namespace {

using pedigest::Algorithm;
using pedigest::Hasher;

struct Vector {
    const char* name;
    Algorithm algorithm;
    std::string input;
    std::string hex;
    // gtest finds this through the argument's type and prints the case name in place of the
    // object's raw bytes.
    friend void PrintTo(const Vector& c, std::ostream* os) { *os << c.name; }
};

class DigestVectors : public ::testing::TestWithParam<Vector> {};

// Finish() returns an optional, so a hasher that fails gives nullopt, which equals no expected
// text.
TEST_P(DigestVectors, WholeAndInPieces) {
    const Vector& v = GetParam();
    EXPECT_EQ(pedigest::HexDigest(v.algorithm, v.input), v.hex);
    Hasher hasher(v.algorithm);
    ASSERT_TRUE(hasher.Ok());
    // The steps 1, 3, 5 make the pieces start at 0, 1, 4, 9 and so on; substr shortens the last
    // one, so "abc" goes in as "a" and "bc". From offset 1024 on, a piece is longer than a 64-byte
    // block. Empty input gets no Update at all and must still give its digest.
    for (std::size_t at = 0, step = 1; at < v.input.size(); at += step, step += 2) {
        hasher.Update(std::string_view(v.input).substr(at, step));
    }
    EXPECT_EQ(hasher.Finish(), v.hex);
}

// Exactly 15625 blocks of 64 bytes, so the padding falls into a block of its own.
const std::string kMillionA(1000000, 'a');

// RFC 1321's suite for MD5; FIPS 180's examples for SHA-1 and SHA-256.
INSTANTIATE_TEST_SUITE_P(
    Cases, DigestVectors,
    ::testing::Values(
        Vector{"Md5Empty", Algorithm::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        Vector{"Md5Abc", Algorithm::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        Vector{"Md5Digits", Algorithm::Md5,
               "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
               "57edf4a22be3c955ac49da2e2107b67a"},
        Vector{"Sha1Abc", Algorithm::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        Vector{"Sha1TwoBlocks", Algorithm::Sha1,
               "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        Vector{"Sha1MillionA", Algorithm::Sha1, kMillionA,
               "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        Vector{"Sha256Abc", Algorithm::Sha256, "abc",
               "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"Sha256TwoBlocks", Algorithm::Sha256,
               "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A hasher gives its digest once; a moved-from one gives none.
TEST(Digest, SpentAndMovedHashersGiveNothing) {
    Hasher hasher(Algorithm::Md5);
    hasher.Update(std::string_view("abc"));
    // Moved after the data went in: the digest below is right only if the running state moves
    // along with the object.
    Hasher moved = std::move(hasher);
    // Using the moved-from hasher is intended here: it must report itself unusable and return
    // nullopt.
    EXPECT_FALSE(hasher.Ok());
    EXPECT_EQ(hasher.Finish(), std::nullopt);
    EXPECT_EQ(moved.Finish(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(moved.Finish(), std::nullopt);
}

} // namespace
