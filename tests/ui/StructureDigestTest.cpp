// The structure view's signature part against the real window: the file's
// Authenticode digest worked out from the open file when the part is first
// shown (not when the view opens), "是" where it is the signed one and "否"
// where a byte of the signed file changed, a file that shrank showing none,
// and a later load showing its own digest; the one read of the file serving
// the whole file's part too. The images are built and signed here by
// osslsigncode with a key made for the test; skipped without it.
#include <QCursor>
#include <QGuiApplication>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StructureViewKit.h"
#include "UiTestSupport.h"
#include "pe/Digest.h"
#include "pe/LoadedImage.h"
#include "pe/Parts.h"
#include "signature/SigningKit.h"
#include "ui/StructureRows.h"
#include "ui/StructureView.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

using sigtest::Bytes;
using vmstruct::StructureRow;

// A PE32 image with code in its one section, the code's bytes a pattern of
// seed, so that two seeds give two files and two digests.
Bytes CodeImage(std::uint8_t seed) {
    testpe::PeImageBuilder builder;
    builder.Field(testpe::pe_off::AddressOfEntryPoint, 4, 0x1000);
    builder.Section({".text", 0x1000, 0x400, 0x400, 0x400, 0x60000020});
    Bytes image = builder.Build().data();
    for (std::size_t i = 0x400; i < 0x800; ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + seed);
    }
    return image;
}

// One byte of the section's code changed after signing.
constexpr std::size_t kCodeByte = 0x500;

struct SignedPair {
    std::unique_ptr<testpe::TempDir> dir;
    Bytes first, second; // signed by sha256
    std::string error;
};

// The digest the Qt-free reader works out for the file in its pass over
// every byte (the JSON line's), with whether it matches; empty when it has
// none.
struct Digest {
    std::string hex;
    bool matches = false;
};
Digest PassDigest(const Bytes& image) {
    const petest::LoadedImage loaded{testpe::Bytes(image)};
    if (!loaded.Loaded()) {
        return {};
    }
    const TDLLTable noImports;
    const pewholefile::ByteStream whole = pewholefile::StreamOf(image);
    const peparts::Parts parts = peparts::ReadParts(loaded.Image(), noImports, &whole);
    if (!parts.signatureDigestChecked || parts.signature->entries.empty() ||
        !parts.signature->entries[0].signature) {
        return {};
    }
    const authenticode::Signature& s = *parts.signature->entries[0].signature;
    return {s.fileDigest, s.digestMatches};
}

class StructureDigestTest : public WindowTest {
protected:
    static void SetUpTestSuite() {
        kit_ = new SignedPair;
        if (!sigtest::HaveOsslsigncode()) {
            kit_->error = "osslsigncode is not installed";
            return;
        }
        kit_->dir = std::make_unique<testpe::TempDir>("vellmark-digestview-");
        const testpe::TempDir& dir = *kit_->dir;
        const sigtest::KeyPair key =
            sigtest::WriteKey(sigtest::MakeKey("Vellmark Window Signer", 4242), dir, "signer");
        const auto sign = [&](const std::string& stem, std::uint8_t seed) {
            const sigtest::SignRequest request{.in = dir.Write(stem + "-in.exe", CodeImage(seed)),
                                               .out = dir.Path(stem + ".exe"),
                                               .signer = key};
            return sigtest::Sign(request) ? sigtest::ReadFileBytes(request.out) : Bytes();
        };
        kit_->first = sign("first", 3);
        kit_->second = sign("second", 5);
        if (kit_->first.empty() || kit_->second.empty()) {
            kit_->error = "osslsigncode sign failed";
        }
    }
    static void TearDownTestSuite() {
        delete kit_;
        kit_ = nullptr;
    }
    void SetUp() override {
        WindowTest::SetUp();
        if (!kit_->error.empty()) {
            GTEST_SKIP() << kit_->error;
        }
    }
    void TearDown() override {
        LeaveViewAtRest(Form1->StructureView());
        WindowTest::TearDown();
    }

    void Load(const Bytes& image) { ASSERT_NO_FATAL_FAILURE(LoadTemp(testpe::Bytes(image))); }

    // Opens the view through its menu command, at the part it opens at.
    static TFormStructure* Open() {
        Form1->ViewStructure1->trigger();
        TFormStructure* view = Form1->StructureView();
        EXPECT_TRUE(view != nullptr && view->isVisible());
        return view;
    }

    // The value of the row of that name in the part shown.
    static QString Value(const TFormStructure* view, const QString& name) {
        const vmstruct::RowSource* source = view->SelectedSource();
        for (std::size_t i = 0; source != nullptr && i < source->Count(); ++i) {
            const StructureRow row = source->At(i);
            if (row.name == name) {
                return row.value;
            }
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return {};
    }

    // Shows the signature part and checks what its digest rows say.
    static void ExpectDigestShown(TFormStructure* view, const Digest& expected) {
        ASSERT_TRUE(view->SelectPart(kSignaturePart));
        ASSERT_FALSE(expected.hex.empty());
        EXPECT_EQ(Value(view, "[0] FileDigest"), QString::fromStdString(expected.hex));
        EXPECT_EQ(Value(view, "[0] 摘要匹配"),
                  expected.matches ? QStringLiteral("是") : QStringLiteral("否"));
        EXPECT_EQ(Value(view, "[0] FileDigest") == Value(view, "[0] SignedDigest"),
                  expected.matches);
        // The busy cursor is gone again.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }

    static SignedPair* kit_;
};
SignedPair* StructureDigestTest::kit_ = nullptr;

// The signed file shows the digest the reader works out, the one
// osslsigncode calculates, and that it is the signed one; the same file
// with a byte of its code changed shows its own digest, which is not.
TEST_F(StructureDigestTest, TheSignaturePartChecksTheFilesDigest) {
    ASSERT_NO_FATAL_FAILURE(Load(kit_->first));
    const Digest expected = PassDigest(kit_->first);
    ASSERT_TRUE(expected.matches);
    const std::vector<sigtest::VerifiedSignature> verified =
        sigtest::OsslsigncodeVerify(file_->path());
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(expected.hex, verified[0].calculatedDigest);
    TFormStructure* view = Open();
    ASSERT_NE(view, nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectDigestShown(view, expected));
    EXPECT_FALSE(AnomalyListed(view, "digestMismatch"));

    Bytes tampered = kit_->first;
    tampered[kCodeByte] ^= 0x01;
    ASSERT_NO_FATAL_FAILURE(Load(tampered));
    const Digest changed = PassDigest(tampered);
    ASSERT_FALSE(changed.matches);
    ASSERT_NE(changed.hex, expected.hex);
    ASSERT_NO_FATAL_FAILURE(ExpectDigestShown(view, changed));
    EXPECT_TRUE(AnomalyListed(view, "digestMismatch"));
}

// Opening the view reads no more than the structures: the file changed on
// disk (in place, its size kept) after the view opened shows the digest of
// what it holds when the part is shown; a file cut short by then shows
// none, and why, where the anomalies are.
TEST_F(StructureDigestTest, TheFileIsReadForTheDigestWhenThePartIsShown) {
    ASSERT_NO_FATAL_FAILURE(Load(kit_->first));
    TFormStructure* view = Open();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->SelectedPart(), nullptr);
    EXPECT_STRNE(view->SelectedPart()->key, kSignaturePart);
    Bytes tampered = kit_->first;
    tampered[kCodeByte] ^= 0x01;
    {
        std::fstream out(file_->path(), std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(kCodeByte));
        out.put(static_cast<char>(tampered[kCodeByte]));
        ASSERT_TRUE(out.good());
    }
    ASSERT_NO_FATAL_FAILURE(ExpectDigestShown(view, PassDigest(tampered)));

    // Another part in sight at the load, so that the load shows it.
    ASSERT_TRUE(view->SelectPart("dos"));
    ASSERT_NO_FATAL_FAILURE(Load(kit_->first));
    std::filesystem::resize_file(file_->path(), 0x600);
    ASSERT_TRUE(view->SelectPart(kSignaturePart));
    EXPECT_EQ(Value(view, "[0] FileDigest"), QStringLiteral("(未计算)"));
    EXPECT_EQ(Value(view, "[0] 摘要匹配"), QStringLiteral("(未检查)"));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(AnomalyListed(view, "fileReadFailed"));
    EXPECT_FALSE(AnomalyListed(view, "digestMismatch"));
}

// The digest belongs to the load: another signed file shows its own, and
// the same file loaded again after its bytes changed shows the new one,
// not what the earlier load worked out.
TEST_F(StructureDigestTest, EachLoadShowsItsOwnFilesDigest) {
    const Digest first = PassDigest(kit_->first);
    const Digest second = PassDigest(kit_->second);
    ASSERT_NE(first.hex, second.hex);
    ASSERT_NO_FATAL_FAILURE(Load(kit_->first));
    TFormStructure* view = Open();
    ASSERT_NE(view, nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectDigestShown(view, first));

    // Loaded while the part is in sight: shown again at once, for the new
    // file.
    ASSERT_NO_FATAL_FAILURE(Load(kit_->second));
    ASSERT_NE(view->SelectedPart(), nullptr);
    EXPECT_STREQ(view->SelectedPart()->key, kSignaturePart);
    EXPECT_EQ(Value(view, "[0] FileDigest"), QString::fromStdString(second.hex));
    EXPECT_EQ(Value(view, "[0] 摘要匹配"), QStringLiteral("是"));

    // The same path again, another part in sight, its bytes now the first
    // file's.
    ASSERT_TRUE(view->SelectPart("dos"));
    file_->Write(kit_->first);
    OpenThroughDialog(file_->path());
    ASSERT_TRUE(FileOpened);
    ASSERT_NO_FATAL_FAILURE(ExpectDigestShown(view, first));
}

// The signature part and the whole file's share one read of the file:
// whichever is shown first reads it, and the other shows what that read
// found, not the bytes changed on disk since.
TEST_F(StructureDigestTest, OneReadServesTheSignatureAndTheWholeFile) {
    const Digest signedDigest = PassDigest(kit_->first);
    const QString firstSha256 = QString::fromStdString(
        pedigest::HexDigest(pedigest::Algorithm::Sha256, kit_->first).value_or(""));
    Bytes tampered = kit_->first;
    tampered[kCodeByte] ^= 0x01;
    const QString tamperedSha256 = QString::fromStdString(
        pedigest::HexDigest(pedigest::Algorithm::Sha256, tampered).value_or(""));
    ASSERT_NE(firstSha256, tamperedSha256);
    const auto tamperOnDisk = [&] {
        std::fstream out(file_->path(), std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(kCodeByte));
        out.put(static_cast<char>(tampered[kCodeByte]));
        ASSERT_TRUE(out.good());
    };

    ASSERT_NO_FATAL_FAILURE(Load(kit_->first));
    TFormStructure* view = Open();
    ASSERT_NE(view, nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectDigestShown(view, signedDigest));
    ASSERT_NO_FATAL_FAILURE(tamperOnDisk());
    ASSERT_TRUE(view->SelectPart(kWholeFilePart));
    EXPECT_EQ(Value(view, "SHA-256"), firstSha256);

    ASSERT_TRUE(view->SelectPart("dos"));
    ASSERT_NO_FATAL_FAILURE(Load(kit_->first));
    ASSERT_TRUE(view->SelectPart(kWholeFilePart));
    EXPECT_EQ(Value(view, "SHA-256"), firstSha256);
    ASSERT_NO_FATAL_FAILURE(tamperOnDisk());
    ASSERT_NO_FATAL_FAILURE(ExpectDigestShown(view, signedDigest));
}

} // namespace
} // namespace uitest
