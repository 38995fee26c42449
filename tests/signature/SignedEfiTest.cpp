// Signatures of real signed files: Debian's signed EFI images (GRUB's and
// fwupd's, from the packages grub-efi-amd64-signed and fwupd-amd64-signed,
// downloaded and unpacked by fetch_signed_efi.sh, never installed), read
// and compared with what osslsigncode verify says of the same file: the
// file's digest and the signed one, the signer's certificate, the signing
// time. Then single bytes changed: of the code (the digest no longer
// matches), of the CheckSum field (it still does), and the table moved off
// an 8-byte boundary. Skipped, with the reason, where the images cannot be
// fetched or osslsigncode is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "SigningKit.h"
#include "pe/Authenticode.h"
#include "support/FetchedFiles.h"
#include "support/PeImageBuilder.h"

namespace {

namespace fs = std::filesystem;
using authenticode::Result;
using sigtest::Bytes;

class SignedEfi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        images_ = new std::vector<std::string>;
        reason_ = new std::string;
        testfetch::Fetched fetched = testfetch::FetchedFiles(
            VM_SIGNED_EFI_DIR, VM_FETCH_SCRIPT, "images", "the signed EFI images were not fetched",
            "no signed EFI image was unpacked");
        *images_ = std::move(fetched.files);
        *reason_ = std::move(fetched.skipReason);
        if (reason_->empty() && !sigtest::HaveOsslsigncode()) {
            *reason_ = "osslsigncode is not installed";
        }
    }
    static void TearDownTestSuite() {
        delete images_;
        delete reason_;
    }
    void SetUp() override {
        if (!reason_->empty()) {
            GTEST_SKIP() << *reason_;
        }
    }

    // The smallest image, for the tests that change a byte.
    static std::string Smallest() {
        return *std::min_element(images_->begin(), images_->end(),
                                 [](const std::string& a, const std::string& b) {
                                     return fs::file_size(a) < fs::file_size(b);
                                 });
    }

    static std::vector<std::string>* images_;
    static std::string* reason_;
};
std::vector<std::string>* SignedEfi::images_ = nullptr;
std::string* SignedEfi::reason_ = nullptr;

// Our reading and osslsigncode's of a changed copy of an image: the same
// signed digest and the same file digest.
struct Both {
    Result ours;
    sigtest::VerifiedSignature theirs;
};
Both ReadBoth(const Bytes& image) {
    testpe::TempFile file(image, "image.efi");
    Both both{sigtest::ReadImage(file.path()), {}};
    const std::vector<sigtest::VerifiedSignature> v = sigtest::OsslsigncodeVerify(file.path());
    if (!v.empty()) {
        both.theirs = v[0];
    }
    return both;
}

const authenticode::Signature& OnlySignature(const Result& r) {
    static const authenticode::Signature none;
    if (r.entries.size() != 1 || !r.entries[0].signature) {
        ADD_FAILURE() << "not one signature";
        return none;
    }
    return *r.entries[0].signature;
}

TEST_F(SignedEfi, EveryImageReadsAsOsslsigncodeVerifiesIt) {
    for (const std::string& path : *images_) {
        SCOPED_TRACE(path);
        const Result r = sigtest::ReadImage(path);
        EXPECT_TRUE(r.anomalies.empty()) << ::testing::PrintToString(r.anomalies);
        const authenticode::Signature& s = OnlySignature(r);
        EXPECT_EQ(r.entries[0].type, authenticode::kCertTypePkcsSignedData);
        EXPECT_TRUE(s.digestMatches);
        EXPECT_FALSE(s.chainChecked);
        ASSERT_EQ(s.signers.size(), 1u);
        EXPECT_TRUE(s.signers[0].certificateFound);
        EXPECT_TRUE(s.signers[0].signatureVerifies);

        const std::vector<sigtest::VerifiedSignature> v = sigtest::OsslsigncodeVerify(path);
        ASSERT_EQ(v.size(), 1u);
        ASSERT_FALSE(v[0].calculatedDigest.empty());
        sigtest::ExpectSameAsOsslsigncode(s, v[0]);
    }
}

TEST_F(SignedEfi, AByteOfCodeChangedBreaksTheDigestNotTheSignature) {
    Bytes image = sigtest::ReadFileBytes(Smallest());
    // The first byte of the first section's raw data.
    const std::uint32_t pe = sigtest::Get32(image, 0x3C);
    const std::size_t sections = pe + 24 + (image[pe + 20] | (image[pe + 21] << 8));
    const std::uint32_t raw = sigtest::Get32(image, sections + 20);
    ASSERT_LT(raw, sigtest::LocationOf(image).tableOffset);
    image[raw] ^= 0x01;

    const Both both = ReadBoth(image);
    const authenticode::Signature& s = OnlySignature(both.ours);
    EXPECT_FALSE(s.digestMatches);
    EXPECT_EQ(both.ours.anomalies, std::vector<std::string>{"digestMismatch"});
    EXPECT_EQ(s.fileDigest, both.theirs.calculatedDigest);
    EXPECT_EQ(s.signedDigest, both.theirs.currentDigest);
    EXPECT_NE(s.fileDigest, s.signedDigest);
    ASSERT_EQ(s.signers.size(), 1u);
    EXPECT_TRUE(s.signers[0].signatureVerifies);
}

TEST_F(SignedEfi, AByteOfTheCheckSumFieldChangedKeepsTheDigest) {
    Bytes image = sigtest::ReadFileBytes(Smallest());
    image[static_cast<std::size_t>(sigtest::LocationOf(image).checkSumOffset) + 1] ^= 0x5A;

    const Both both = ReadBoth(image);
    const authenticode::Signature& s = OnlySignature(both.ours);
    EXPECT_TRUE(s.digestMatches);
    EXPECT_TRUE(both.ours.anomalies.empty()) << ::testing::PrintToString(both.ours.anomalies);
    EXPECT_EQ(s.fileDigest, both.theirs.calculatedDigest);
}

TEST_F(SignedEfi, ATableOffAnEightByteBoundaryIsHashedFromWhereItIs) {
    // Four bytes put before the table: they are hashed, and nothing stands
    // in for padding, as osslsigncode has it.
    Bytes image = sigtest::ReadFileBytes(Smallest());
    const authenticode::Location where = sigtest::LocationOf(image);
    image.insert(image.begin() + where.tableOffset, {0, 0, 0, 0});
    sigtest::SetTable(image, where.tableOffset + 4, where.tableSize);

    const Both both = ReadBoth(image);
    const authenticode::Signature& s = OnlySignature(both.ours);
    EXPECT_FALSE(s.digestMatches);
    EXPECT_EQ(both.ours.anomalies,
              (std::vector<std::string>{"certEntryMisaligned", "digestMismatch"}));
    ASSERT_FALSE(both.theirs.calculatedDigest.empty());
    EXPECT_EQ(s.fileDigest, both.theirs.calculatedDigest);
}

} // namespace
