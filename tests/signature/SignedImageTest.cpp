// Signatures read from images signed here: a built image signed by
// osslsigncode with keys made for the test, then its signature changed
// where a reader can go wrong (a nested signature, countersignatures and
// timestamps, a missing certificate, a signature or digest that no longer
// fits, an unknown digest, too many signers or signatures, a table moved
// into the middle of the file). Skipped without osslsigncode.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "SigningKit.h"
#include "pe/Authenticode.h"
#include "pe/LoadedImage.h"
#include "pe/Parts.h"
#include "report/JsonBatch.h"
#include "support/JsonLinesCheck.h"
#include "support/JsonValue.h"
#include "support/PeImageBuilder.h"

namespace {

using authenticode::Result;
using authenticode::Signature;
using sigtest::Bytes;

// The tests spell this value as text, "5A17C0DE", upper-case hex without a prefix, so a change
// here has to be made in those strings too.
constexpr long kSignerSerial = 0x5A17C0DE;
constexpr long kFirstStamp = 1700000000;  // 2023-11-14T22:13:20Z
// A hundred seconds after kFirstStamp, so that a reader that took the outer signature's time for
// the nested one's would be caught: 22:13:20 and 1 min 40 s give 22:15:00.
constexpr long kSecondStamp = 1700000100; // 2023-11-14T22:15:00Z
// In dotted form because it is compared with what OBJ_obj2txt writes when told to give numbers
// only. A name here would match nothing.
constexpr const char* kOidNested = "1.3.6.1.4.1.311.2.4.1";

// A PE32 image with code in its one section, as a signer gets it.
Bytes UnsignedImage() {
    testpe::PeImageBuilder builder;
    builder.Field(testpe::pe_off::AddressOfEntryPoint, 4, 0x1000);
    builder.Section({".text", 0x1000, 0x400, 0x400, 0x400, 0x60000020});
    Bytes image = builder.Build().data();
    // Fills the raw data of the section, file offsets 0x400 to 0x7FF, which the image has to hold
    // already. The low byte of i * 7 + 3 goes 3, 10, 17 from 0x400 on and, 7 being odd, meets each
    // of the 256 values once before it repeats. Tests that change a byte of code pick offset
    // 0x500, inside this range.
    for (std::size_t i = 0x400; i < 0x800; ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return image;
}

// What the suite shares: made once before its first test and only read by the tests, which change
// copies of the images. An image that could not be made stays empty, with the reason in one of the
// two strings.
struct Signed {
    std::unique_ptr<testpe::TempDir> dir;
    // Kept after the signing because tests sign with the tsa key themselves, when they build a
    // countersignature or a timestamp token by hand.
    sigtest::MadeKey signer, tsa;
    Bytes plain;   // sha256
    Bytes nested;  // sha1, then sha256 nested
    Bytes stamped; // the same, timestamped at kFirstStamp and kSecondStamp
    // Not empty: SetUp skips every test of the suite. It is also set when only the nested image
    // failed, so tests that need just the plain one are skipped as well.
    std::string error;
    std::string stampError; // why there is no stamped image
};

// Signing runs once for the suite, in SetUpTestSuite, and leaves its images or its reason for
// failing in kit_. SetUp then looks at that reason before each test, so a test body can take the
// plain and nested images as present. The stamped image is the exception: a test has to look at
// stampError before using it.
class SignedImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Allocated before the first check, because SetUp reads kit_->error even when nothing
        // could be signed. The early returns below rely on that.
        kit_ = new Signed;
        if (!sigtest::HaveOsslsigncode()) {
            kit_->error = "osslsigncode is not installed";
            return;
        }
        // Held by the kit and not by a local, so the directory object lives until
        // TearDownTestSuite. The key files, the unsigned input and each signed output are placed
        // in it.
        kit_->dir = std::make_unique<testpe::TempDir>("vellmark-sign-");
        const testpe::TempDir& dir = *kit_->dir;
        kit_->signer = sigtest::MakeKey("Vellmark Test Signer", kSignerSerial);
        kit_->tsa = sigtest::MakeKey("Vellmark Test TSA", 77, true);
        const sigtest::KeyPair signer = sigtest::WriteKey(kit_->signer, dir, "signer");
        const sigtest::KeyPair tsa = sigtest::WriteKey(kit_->tsa, dir, "tsa");
        const std::string in = dir.Write("in.exe", UnsignedImage());
        // A sha1 signature with a sha256 one nested in it, timestamped or not.
        auto signTwice = [&](const std::string& stem, std::optional<sigtest::KeyPair> stamp) {
            // The sha1 signature goes into an intermediate file, stem-first.exe, which the second
            // request takes as its input and nests into. The second request leaves its digest at
            // the default, which the tests find to be sha256. Both get the same optional stamp key
            // but different times, so each timestamp can be traced to its signature.
            const sigtest::SignRequest first{.in = in,
                                             .out = dir.Path(stem + "-first.exe"),
                                             .signer = signer,
                                             .digest = "sha1",
                                             .tsa = stamp,
                                             .tsaTime = kFirstStamp};
            const sigtest::SignRequest second{.in = first.out,
                                              .out = dir.Path(stem + ".exe"),
                                              .signer = signer,
                                              .nest = true,
                                              .tsa = stamp,
                                              .tsaTime = kSecondStamp};
            // The second signing is not tried when the first fails, as it would have no input
            // file. An empty result stands for either failure, and the callers below test for just
            // that.
            return sigtest::Sign(first) && sigtest::Sign(second)
                       ? sigtest::ReadFileBytes(second.out)
                       : Bytes();
        };
        // Made before the others: if the simplest signing fails, the suite gives up here, with
        // nested and stamped left empty and every test skipped.
        const sigtest::SignRequest plain{.in = in, .out = dir.Path("plain.exe"), .signer = signer};
        if (!sigtest::Sign(plain)) {
            kit_->error = "osslsigncode sign failed";
            return;
        }
        kit_->plain = sigtest::ReadFileBytes(plain.out);
        kit_->nested = signTwice("nested", std::nullopt);
        if (kit_->nested.empty()) {
            kit_->error = "osslsigncode sign -nest failed";
        }
        // osslsigncode timestamps with a key of its own (-TSA-key) from
        // version 2.6 on; Debian 12 has 2.5, its backports 2.9.
        kit_->stamped = signTwice("stamped", tsa);
        // Goes to stampError and not to error, so that an osslsigncode without this option costs
        // only the timestamp test. The other tests use the plain and nested images, or add
        // timestamps through OpenSSL.
        if (kit_->stamped.empty()) {
            kit_->stampError =
                "this osslsigncode cannot timestamp with a key of its own (-TSA-key)";
        }
    }
    static void TearDownTestSuite() {
        // Destroys the kit's directory object with it, so no test may keep a path into that
        // directory beyond the suite.
        delete kit_;
        kit_ = nullptr;
    }
    void SetUp() override {
        if (!kit_->error.empty()) {
            // A skip in SetUp keeps googletest from running the test's body, so the bodies need no
            // check of their own for empty images.
            GTEST_SKIP() << kit_->error;
        }
    }

    // The one signature of the image's one entry; fails the test when there
    // is none.
    static const Signature& Only(const Result& r) {
        // Returned by reference on failure, so it has to outlive the call. The ASSERT macros
        // cannot be used in a function that returns a value, so the failure is recorded and the
        // caller goes on with an empty signature. On success the reference points into r, which
        // the caller must keep alive.
        static const Signature none;
        EXPECT_EQ(r.entries.size(), 1u);
        if (r.entries.size() != 1 || !r.entries[0].signature) {
            ADD_FAILURE() << "no signature read";
            return none;
        }
        return *r.entries[0].signature;
    }

    static Signed* kit_;
};
Signed* SignedImage::kit_ = nullptr;

TEST_F(SignedImage, ReadsWhatOsslsigncodeSignedAndVerifies) {
    testpe::TempFile file(kit_->plain);
    const Result r = sigtest::ReadImage(file.path());
    const Signature& s = Only(r);
    EXPECT_TRUE(r.anomalies.empty()) << ::testing::PrintToString(r.anomalies);
    EXPECT_EQ(r.entries[0].type, authenticode::kCertTypePkcsSignedData);
    EXPECT_EQ(r.entries[0].revision, 0x0200);
    EXPECT_EQ(s.digestAlgorithm, "sha256");
    // Hex digits, two for each byte: 64 for the 32 bytes of a SHA-256 digest. The nested test
    // expects 40 for the 20 bytes of SHA-1.
    EXPECT_EQ(s.fileDigest.size(), 64u);
    EXPECT_TRUE(s.digestMatches);
    ASSERT_EQ(s.signers.size(), 1u);
    EXPECT_TRUE(s.signers[0].signatureVerifies);
    EXPECT_TRUE(s.signers[0].certificateFound);
    EXPECT_EQ(s.signers[0].subject, "/C=DE/O=Vellmark Tests/CN=Vellmark Test Signer");
    EXPECT_EQ(s.signers[0].serial, "5A17C0DE");
    EXPECT_EQ(s.signers[0].digestAlgorithm, "sha256");
    EXPECT_TRUE(s.signers[0].countersignatures.empty());
    EXPECT_TRUE(s.nested.empty());

    // The fixed values above show the reader right for this one signer; this compares its reading
    // with that of a second program on the same file.
    const std::vector<sigtest::VerifiedSignature> v = sigtest::OsslsigncodeVerify(file.path());
    ASSERT_EQ(v.size(), 1u);
    sigtest::ExpectSameAsOsslsigncode(s, v[0]);
}

// One certificate entry must give two signatures: the sha1 one at the top and the sha256 one in
// its nested list. Each has a file digest by its own algorithm and a match and signer of its own,
// so a reader that reused the outer digest for the inner signature would fail on its length.
TEST_F(SignedImage, ReadsANestedSignature) {
    testpe::TempFile file(kit_->nested);
    const Result r = sigtest::ReadImage(file.path());
    const Signature& s = Only(r);
    EXPECT_TRUE(r.anomalies.empty()) << ::testing::PrintToString(r.anomalies);
    ASSERT_EQ(s.nested.size(), 1u);
    const Signature& n = s.nested[0];
    EXPECT_EQ(s.digestAlgorithm, "sha1");
    EXPECT_EQ(n.digestAlgorithm, "sha256");
    EXPECT_EQ(s.fileDigest.size(), 40u);
    EXPECT_EQ(n.fileDigest.size(), 64u);
    EXPECT_TRUE(s.digestMatches);
    EXPECT_TRUE(n.digestMatches);
    ASSERT_EQ(s.signers.size(), 1u);
    ASSERT_EQ(n.signers.size(), 1u);
    EXPECT_EQ(s.signers[0].digestAlgorithm, "sha1");
    EXPECT_EQ(n.signers[0].digestAlgorithm, "sha256");
    EXPECT_TRUE(s.signers[0].signatureVerifies);
    EXPECT_TRUE(n.signers[0].signatureVerifies);
    EXPECT_TRUE(s.signers[0].countersignatures.empty());

    const std::vector<sigtest::VerifiedSignature> v = sigtest::OsslsigncodeVerify(file.path());
    ASSERT_EQ(v.size(), 2u);
    // osslsigncode is expected to list the outer signature first and the nested one second.
    // Swapping the indexes would compare a sha1 digest with a sha256 one.
    sigtest::ExpectSameAsOsslsigncode(s, v[0]);
    sigtest::ExpectSameAsOsslsigncode(n, v[1]);
}

// The outer signature must carry kFirstStamp and the nested one kSecondStamp, each on its own
// signer. The times are checked against the constants and then against osslsigncode, in the same
// order of outer before nested.
TEST_F(SignedImage, ReadsTheTimestampsOfANestedSignatureAndItsOuterOne) {
    if (!kit_->stampError.empty()) {
        GTEST_SKIP() << kit_->stampError;
    }
    testpe::TempFile file(kit_->stamped);
    const Result r = sigtest::ReadImage(file.path());
    const Signature& s = Only(r);
    EXPECT_TRUE(r.anomalies.empty()) << ::testing::PrintToString(r.anomalies);
    ASSERT_EQ(s.nested.size(), 1u);
    const Signature& n = s.nested[0];
    ASSERT_EQ(s.signers.size(), 1u);
    ASSERT_EQ(n.signers.size(), 1u);
    EXPECT_TRUE(s.digestMatches);
    EXPECT_TRUE(n.digestMatches);
    using Counter = authenticode::Countersignature;
    ASSERT_EQ(s.signers[0].countersignatures.size(), 1u);
    ASSERT_EQ(n.signers[0].countersignatures.size(), 1u);
    const Counter& first = s.signers[0].countersignatures[0];
    const Counter& second = n.signers[0].countersignatures[0];
    EXPECT_EQ(first.kind, "rfc3161");
    EXPECT_EQ(first.time, "2023-11-14T22:13:20Z");
    EXPECT_EQ(second.kind, "rfc3161");
    EXPECT_EQ(second.time, "2023-11-14T22:15:00Z");

    const std::vector<sigtest::VerifiedSignature> v = sigtest::OsslsigncodeVerify(file.path());
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(first.time, v[0].timestampTime);
    EXPECT_EQ(second.time, v[1].timestampTime);
}

// Builds the countersignature by hand, a whole SignerInfo placed as an attribute of the signer it
// confirms. It is made with the tsa key, over the signer's signature bytes and not over the file,
// and the reader has to take its time from the signing-time attribute inside it.
TEST_F(SignedImage, ReadsAPkcs9CountersignaturesSigningTime) {
    const sigtest::MadeKey& tsa = kit_->tsa;
    const Bytes image = sigtest::EditSignature(kit_->plain, [&](PKCS7* p7) {
        PKCS7_SIGNER_INFO* si = sigtest::FirstSigner(p7);
        PKCS7_SIGNER_INFO* counter = PKCS7_SIGNER_INFO_new();
        PKCS7_SIGNER_INFO_set(counter, tsa.cert.get(), tsa.key.get(), EVP_sha256());
        // 1614834367 is 2021-03-04T05:06:07Z, the text expected below. The attribute takes over
        // the newly made time object, so it is not freed here.
        PKCS7_add0_attrib_signing_time(counter, ASN1_TIME_set(nullptr, 1614834367));
        unsigned char md[SHA256_DIGEST_LENGTH];
        // What a countersignature covers is the signature value of the signer above it, so the
        // digest is taken from si->enc_digest. The attribute call that follows copies md, which
        // can therefore be a local array.
        SHA256(si->enc_digest->data, static_cast<std::size_t>(si->enc_digest->length), md);
        PKCS7_add1_attrib_digest(counter, md, sizeof md);
        // Has to come after both attributes are in place, since the signature is made over the
        // authenticated attributes; one added later would not be covered. A failed ASSERT here
        // leaves only the lambda, not the test.
        ASSERT_EQ(PKCS7_SIGNER_INFO_sign(counter), 1);
        unsigned char* der = nullptr;
        // With a null output pointer OpenSSL allocates the buffer. ASN1_STRING_set copies the
        // bytes, so the buffer can be freed at once, and the signer info too once it has been
        // encoded. The string itself passes to the attribute that is added.
        const int n = i2d_PKCS7_SIGNER_INFO(counter, &der);
        ASN1_STRING* value = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
        ASN1_STRING_set(value, der, n);
        OPENSSL_free(der);
        PKCS7_add_attribute(si, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, value);
        PKCS7_SIGNER_INFO_free(counter);
    });
    const Result r = sigtest::ReadImage(image);
    const Signature& s = Only(r);
    EXPECT_TRUE(r.anomalies.empty()) << ::testing::PrintToString(r.anomalies);
    ASSERT_EQ(s.signers.size(), 1u);
    // An unauthenticated attribute: the signature still verifies.
    EXPECT_TRUE(s.signers[0].signatureVerifies);
    ASSERT_EQ(s.signers[0].countersignatures.size(), 1u);
    EXPECT_EQ(s.signers[0].countersignatures[0].kind, "pkcs9");
    EXPECT_EQ(s.signers[0].countersignatures[0].time, "2021-03-04T05:06:07Z");
}

// The same time as in the PKCS #9 test but in the other form: a token over the signer's signature
// bytes, attached as an unauthenticated attribute. The reader has to tell the two forms apart,
// hence the check of kind as well as time.
TEST_F(SignedImage, ReadsAnRfc3161TimestampsGenTime) {
    const sigtest::MadeKey& tsa = kit_->tsa;
    const Bytes image = sigtest::EditSignature(kit_->plain, [&](PKCS7* p7) {
        PKCS7_SIGNER_INFO* si = sigtest::FirstSigner(p7);
        const std::vector<unsigned char> token =
            sigtest::TimestampToken(tsa, si->enc_digest->data,
                                    static_cast<std::size_t>(si->enc_digest->length), 1614834367);
        ASSERT_FALSE(token.empty());
        sigtest::AddUnauthenticated(si, "1.3.6.1.4.1.311.3.3.1", token);
    });
    const Result r = sigtest::ReadImage(image);
    const Signature& s = Only(r);
    EXPECT_TRUE(r.anomalies.empty()) << ::testing::PrintToString(r.anomalies);
    ASSERT_EQ(s.signers.size(), 1u);
    EXPECT_TRUE(s.signers[0].signatureVerifies);
    ASSERT_EQ(s.signers[0].countersignatures.size(), 1u);
    EXPECT_EQ(s.signers[0].countersignatures[0].kind, "rfc3161");
    EXPECT_EQ(s.signers[0].countersignatures[0].time, "2021-03-04T05:06:07Z");
}

// Both kinds of attribute get the same unreadable value. Two failures give the anomaly code once,
// and neither leaves a half-filled countersignature in the list. The signer still verifies,
// because unauthenticated attributes are not part of what is signed.
TEST_F(SignedImage, GarbageInACountersignatureOrTimestampIsAnAnomaly) {
    const Bytes image = sigtest::EditSignature(kit_->plain, [](PKCS7* p7) {
        const std::vector<unsigned char> garbage = {0x30, 0x03, 0x02, 0x01, 0x05};
        sigtest::AddUnauthenticated(sigtest::FirstSigner(p7), "1.2.840.113549.1.9.6", garbage);
        sigtest::AddUnauthenticated(sigtest::FirstSigner(p7), "1.3.6.1.4.1.311.3.3.1", garbage);
    });
    const Result r = sigtest::ReadImage(image);
    const Signature& s = Only(r);
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"countersignatureParseFailed"});
    ASSERT_EQ(s.signers.size(), 1u);
    EXPECT_TRUE(s.signers[0].countersignatures.empty());
    EXPECT_TRUE(s.signers[0].signatureVerifies);
}

// The DER of the first value of the signer's nested-signature attribute.
std::vector<unsigned char> NestedDer(PKCS7_SIGNER_INFO* si) {
    // These are the unauthenticated attributes, still owned by the signer. With none at all the
    // stack is null, its count is -1 and the loop does not run.
    STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_attributes(si);
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
        X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attrs, i);
        char oid[64] = {};
        OBJ_obj2txt(oid, sizeof oid, X509_ATTRIBUTE_get0_object(a), 1);
        if (std::string(oid) == kOidNested) {
            // Copies the bytes out, so the result stays valid after the attribute is deleted,
            // which the next test does before it is done with them.
            const ASN1_STRING* seq = X509_ATTRIBUTE_get0_type(a, 0)->value.sequence;
            return {seq->data, seq->data + seq->length};
        }
    }
    // No such attribute gives an empty result, from which no PKCS7 can be parsed; the caller's
    // check of the parsed pointer then fails.
    return {};
}

void AddNested(PKCS7_SIGNER_INFO* si, const std::vector<unsigned char>& der) {
    sigtest::AddUnauthenticated(si, kOidNested, der);
}

TEST_F(SignedImage, ANestedSignatureInANestedOneIsNotFollowed) {
    const Bytes image = sigtest::EditSignature(kit_->nested, [](PKCS7* p7) {
        // The nested signature gets one of its own (a copy of itself), and
        // takes the place of the first.
        PKCS7_SIGNER_INFO* si = sigtest::FirstSigner(p7);
        const std::vector<unsigned char> der = NestedDer(si);
        const unsigned char* p = der.data();
        // d2i moves the pointer it is given past what it has read, so it gets p and not the
        // vector's own pointer.
        sigtest::Pkcs7Ptr inner(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
        ASSERT_TRUE(inner);
        AddNested(sigtest::FirstSigner(inner.get()), der);
        unsigned char* out = nullptr;
        const int n = i2d_PKCS7(inner.get(), &out);
        // A copy of the encoding, so the buffer OpenSSL allocated can be freed on the next line.
        const std::vector<unsigned char> deeper(out, out + n);
        OPENSSL_free(out);
        // From the last to the first, because deleting an item moves the later ones down by one
        // and a loop going up would step over the next attribute.
        for (int i = sk_X509_ATTRIBUTE_num(si->unauth_attr) - 1; i >= 0; --i) {
            char oid[64] = {};
            OBJ_obj2txt(oid, sizeof oid,
                        X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(si->unauth_attr, i)), 1);
            if (std::string(oid) == kOidNested) {
                // Deleting only takes the attribute off the stack and hands it back, so it still
                // has to be freed. With the old one gone before the deeper one is added, the outer
                // signature has a single nested one, as the size check below expects.
                X509_ATTRIBUTE_free(sk_X509_ATTRIBUTE_delete(si->unauth_attr, i));
            }
        }
        AddNested(si, deeper);
    });
    const Result r = sigtest::ReadImage(image);
    const Signature& s = Only(r);
    // Three levels are in the file and two are read. The first nested signature is kept, digest
    // and signer checked, and what is nested in it is dropped with an anomaly, so crafted depth
    // cannot make the reader recurse on and on.
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"nestedSignatureTooDeep"});
    ASSERT_EQ(s.nested.size(), 1u);
    EXPECT_TRUE(s.nested[0].nested.empty());
    EXPECT_TRUE(s.nested[0].digestMatches);
    ASSERT_EQ(s.nested[0].signers.size(), 1u);
    EXPECT_TRUE(s.nested[0].signers[0].signatureVerifies);
}

// An unreadable nested signature gives the same code as an unreadable certificate entry, but the
// outer signature around it is kept and its digest still matches.
TEST_F(SignedImage, GarbageInANestedSignatureIsAnAnomaly) {
    const Bytes image = sigtest::EditSignature(kit_->plain, [](PKCS7* p7) {
        AddNested(sigtest::FirstSigner(p7), {0x30, 0x03, 0x02, 0x01, 0x05});
    });
    const Result r = sigtest::ReadImage(image);
    const Signature& s = Only(r);
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"pkcs7ParseFailed"});
    EXPECT_TRUE(s.nested.empty());
    EXPECT_TRUE(s.digestMatches);
}

TEST_F(SignedImage, WithoutTheSignersCertificateTheSignerIsNamedByItsIssuerAndSerial) {
    const Bytes image = sigtest::EditSignature(kit_->plain, [](PKCS7* p7) {
        sk_X509_pop_free(p7->d.sign->cert, X509_free);
        // The stack and its certificates have just been freed. The pointer is cleared so that
        // encoding and freeing the structure do not touch them again; the certificates are
        // optional in SignedData, so it encodes without them.
        p7->d.sign->cert = nullptr;
    });
    const Result r = sigtest::ReadImage(image);
    const Signature& s = Only(r);
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"signerCertificateMissing"});
    EXPECT_TRUE(s.digestMatches);
    ASSERT_EQ(s.signers.size(), 1u);
    const authenticode::Signer& g = s.signers[0];
    EXPECT_FALSE(g.certificateFound);
    // The public key is in the certificate, so there is nothing to check the signature with.
    // Issuer and serial are held by the signer info itself and stay readable; subject and validity
    // dates come from the certificate and are empty.
    EXPECT_FALSE(g.signatureVerifies);
    EXPECT_EQ(g.issuer, "/C=DE/O=Vellmark Tests/CN=Vellmark Test Signer");
    EXPECT_EQ(g.serial, "5A17C0DE");
    EXPECT_EQ(g.subject, "");
    EXPECT_EQ(g.notBefore, "");
}

TEST_F(SignedImage, AChangedSignatureDoesNotVerifyButTheDigestStillMatches) {
    Bytes image = kit_->plain;
    sigtest::Pkcs7Ptr p7 = sigtest::TakeSignature(image);
    ASSERT_TRUE(p7);
    const ASN1_OCTET_STRING* sig = sigtest::FirstSigner(p7.get())->enc_digest;
    // The signature bytes are looked up in the file and changed in place. That keeps each length
    // in the DER and in the table as it was, so the reader parses everything and only the
    // signature check can fail.
    const std::size_t at = sigtest::Find(image, sig->data, static_cast<std::size_t>(sig->length));
    ASSERT_NE(at, std::string::npos);
    image[at + 10] ^= 0x01;

    const Result r = sigtest::ReadImage(image);
    const Signature& s = Only(r);
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"signatureInvalid"});
    // The certificate table is left out of the file's digest, so a changed byte in it leaves the
    // digest as it was.
    EXPECT_TRUE(s.digestMatches);
    ASSERT_EQ(s.signers.size(), 1u);
    EXPECT_FALSE(s.signers[0].signatureVerifies);
}

TEST_F(SignedImage, AChangedSignedDigestMatchesNeitherTheFileNorTheSignature) {
    // The signed digest's bytes in the file are the file's own digest, as
    // the unchanged image's reading says.
    Bytes image = kit_->plain;
    // A copy and not a reference: the Result is a temporary that ends with this statement, and
    // Only returns a reference into it.
    const Signature before = Only(sigtest::ReadImage(image));
    ASSERT_EQ(before.fileDigest.size(), 64u);
    std::vector<unsigned char> digest;
    // Two hex digits make one byte, so 64 digits give the 32 bytes to search for; "5A", for
    // instance, becomes 90.
    for (std::size_t i = 0; i < 64; i += 2) {
        digest.push_back(
            static_cast<unsigned char>(std::stoi(before.fileDigest.substr(i, 2), nullptr, 16)));
    }
    const std::size_t at = sigtest::Find(image, digest.data(), digest.size());
    ASSERT_NE(at, std::string::npos);
    image[at] ^= 0x80;

    const Result r = sigtest::ReadImage(image);
    const Signature& s = Only(r);
    // The comparison includes the order: the bad signature is noted before the digest that does
    // not match.
    EXPECT_EQ(r.anomalies, (std::vector<std::string>{"signatureInvalid", "digestMismatch"}));
    EXPECT_FALSE(s.digestMatches);
    EXPECT_EQ(s.fileDigest, before.fileDigest);
    EXPECT_NE(s.signedDigest, s.fileDigest);
    ASSERT_EQ(s.signers.size(), 1u);
    // The messageDigest attribute no longer fits the signed content.
    EXPECT_FALSE(s.signers[0].signatureVerifies);
}

TEST_F(SignedImage, AnUnknownDigestAlgorithmIsNamedByItsOid) {
    const Bytes image = sigtest::EditSignature(kit_->plain, [](PKCS7* p7) {
        // sha256's OID in SpcIndirectDataContent, 2.16.840.1.101.3.4.2.1,
        // made 2.16.840.1.101.3.4.2.99.
        ASN1_STRING* content = p7->d.sign->contents->d.other->value.sequence;
        const unsigned char sha256[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                        0x65, 0x03, 0x04, 0x02, 0x01};
        unsigned char* end = content->data + content->length;
        unsigned char* found = std::search(content->data, end, sha256, sha256 + sizeof sha256);
        ASSERT_NE(found, end);
        // The last number of the OID is below 128 and so takes one byte. Putting 99 for 1 there
        // changes the algorithm and no length, and the DER around it stays well formed.
        found[sizeof sha256 - 1] = 99;
    });
    const Result r = sigtest::ReadImage(image);
    const Signature& s = Only(r);
    EXPECT_EQ(s.digestAlgorithm, "2.16.840.1.101.3.4.2.99");
    // With an algorithm it does not know the reader works out no file digest. digestMatches is
    // then false for want of a value, and the anomalies below name the algorithm but no mismatch.
    EXPECT_EQ(s.fileDigest, "");
    EXPECT_FALSE(s.digestMatches);
    // The signed content changed, so the signature is no longer its.
    EXPECT_EQ(r.anomalies,
              (std::vector<std::string>{"unknownDigestAlgorithm", "signatureInvalid"}));
}

TEST_F(SignedImage, OnlySixteenSignersOfOneSignatureAreRead) {
    const Bytes image = sigtest::EditSignature(kit_->plain, [](PKCS7* p7) {
        PKCS7_SIGNER_INFO* si = sigtest::FirstSigner(p7);
        for (int i = 0; i < 19; ++i) {
            // A deep copy for each push, because the stack owns its items; pushing si itself would
            // have it freed more than once. With the original there are 20 signers, of which 16
            // are read and the rest reported by one anomaly.
            auto* copy = static_cast<PKCS7_SIGNER_INFO*>(
                ASN1_item_dup(ASN1_ITEM_rptr(PKCS7_SIGNER_INFO), si));
            sk_PKCS7_SIGNER_INFO_push(PKCS7_get_signer_info(p7), copy);
        }
    });
    const Result r = sigtest::ReadImage(image);
    const Signature& s = Only(r);
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"tooManySigners"});
    ASSERT_EQ(s.signers.size(), 16u);
    for (const authenticode::Signer& g : s.signers) {
        EXPECT_TRUE(g.signatureVerifies);
    }
}

TEST_F(SignedImage, OnlySixtyFourSignaturesOfAFileAreVerified) {
    // Seventy copies of the signed entry, one after the other.
    Bytes image = kit_->plain;
    const authenticode::Location where = sigtest::LocationOf(image);
    // The table runs to the end of the image, so this takes the entry with its padding and each
    // copy starts where the walk looks for the next one.
    const Bytes entry(image.begin() + where.tableOffset, image.end());
    for (int i = 1; i < 70; ++i) {
        image.insert(image.end(), entry.begin(), entry.end());
    }
    sigtest::SetTable(image, where.tableOffset,
                      static_cast<std::uint32_t>(image.size() - where.tableOffset));

    const Result r = sigtest::ReadImage(image);
    ASSERT_EQ(r.entries.size(), 70u);
    int verified = 0;
    for (const authenticode::CertificateEntry& e : r.entries) {
        ASSERT_TRUE(e.signature);
        EXPECT_TRUE(e.signature->digestMatches);
        // All 70 entries are parsed and matched against the file's digest, but the public-key
        // check stops after 64. The last six say signatureVerifies false though their bytes are
        // the same, and the anomaly is what tells that from a bad signature.
        verified += e.signature->signers.at(0).signatureVerifies ? 1 : 0;
    }
    EXPECT_EQ(verified, 64);
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"signaturesNotVerified"});
}

// The entry's type in the table promises signed data, yet the PKCS #7 inside is of the plain data
// type. The entry stays listed, without a signature, under a code of its own and not as a parse
// failure.
TEST_F(SignedImage, PkcsSevenThatIsNotSignedDataIsAnAnomaly) {
    sigtest::Pkcs7Ptr data(PKCS7_new());
    PKCS7_set_type(data.get(), NID_pkcs7_data);
    const Result r = sigtest::ReadImage(sigtest::PutSignature(kit_->plain, data.get()));
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_FALSE(r.entries[0].signature);
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"pkcs7NotSignedData"});
}

TEST_F(SignedImage, BytesAfterTheDerInItsEntryAreAnAnomalyUnlessZero) {
    Bytes image = kit_->plain;
    const authenticode::Location where = sigtest::LocationOf(image);
    // Eight more bytes in the entry: zeros are padding, anything else is not.
    const std::uint32_t length = sigtest::Get32(image, where.tableOffset) + 8;
    image.resize(image.size() + 8, 0);
    // The entry's length and the directory's size must both grow by eight. With the entry's alone
    // it would run past the table, and with the directory's alone the walk would meet eight zero
    // bytes as another header.
    sigtest::Put32(image, where.tableOffset, length);
    sigtest::SetTable(image, where.tableOffset, where.tableSize + 8);
    EXPECT_TRUE(sigtest::ReadImage(image).anomalies.empty());

    // The last byte of the entry, within its stated length but after the DER.
    image[where.tableOffset + length - 1] = 0x42;
    const Result r = sigtest::ReadImage(image);
    EXPECT_TRUE(Only(r).digestMatches);
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"certEntryTrailingData"});
}

TEST_F(SignedImage, BytesAfterTheTableAreHashedInTheirOrder) {
    // The table moved from the end of the file to the end of the headers:
    // the file's bytes, less the table, are those that were signed, in the
    // same order.
    const Bytes& signedImage = kit_->plain;
    const authenticode::Location where = sigtest::LocationOf(signedImage);
    // End of the headers and start of the section's raw data. It is a multiple of 8, so the moved
    // table draws no misalignment anomaly.
    const std::size_t at = 0x400;
    Bytes moved(signedImage.begin(), signedImage.begin() + at);
    // The new order is headers, table, then the rest of the file. The section header still says
    // 0x400, where the table now lies, so the digest can only match if it goes through the file by
    // offset and leaves the table out, and does not follow the sections.
    moved.insert(moved.end(), signedImage.begin() + where.tableOffset, signedImage.end());
    moved.insert(moved.end(), signedImage.begin() + at, signedImage.begin() + where.tableOffset);
    sigtest::SetTable(moved, at, where.tableSize);

    const Result r = sigtest::ReadImage(moved);
    const Signature& s = Only(r);
    EXPECT_TRUE(s.digestMatches);
    EXPECT_EQ(r.anomalies, std::vector<std::string>{"dataAfterCertTable"});

    // And with a byte of them changed, they are not.
    moved[moved.size() - 1] ^= 0x01;
    // The last byte now belongs to the data behind the table. Changing it shows that those bytes
    // are hashed and not just reported.
    const Result changed = sigtest::ReadImage(moved);
    EXPECT_FALSE(Only(changed).digestMatches);
    EXPECT_EQ(changed.anomalies,
              (std::vector<std::string>{"dataAfterCertTable", "digestMismatch"}));
}

// ---- The signatures in the JSON line ----

// The line of a file as the tool makes it, with or without the pass over
// every byte.
std::string JsonLineOf(const std::string& path, CheckSumLine pass = CheckSumLine::With) {
    // Takes only the finished text; the reading that MakeJsonLine fills is dropped with the call.
    JsonReading reading;
    JsonLineOptions options;
    options.checkSum = pass;
    return MakeJsonLine(path, reading, options).text;
}

// The outer sha1 signature gives the object's keys, the sha256 one nested
// in it an object of "nested"; each authentihash is the file's digest the
// reader works out reading the file alone, and matches what is signed.
TEST_F(SignedImage, TheJsonLineGivesEachSignatureWithTheFilesDigest) {
    testpe::TempFile file(kit_->nested);
    const Result r = sigtest::ReadImage(file.path());
    ASSERT_EQ(r.entries.size(), 1u);
    const Signature& outer = Only(r);
    ASSERT_EQ(outer.nested.size(), 1u);
    const Signature& inner = outer.nested[0];
    const std::string line = JsonLineOf(file.path());
    const std::string sig = testpe::JsonValue(line, "signature");
    // JsonValue gives a value as it is written, quotes and brackets included, so the expected text
    // has them too. 512 is the revision 0x0200 in decimal.
    EXPECT_EQ(testpe::JsonValue(sig, "certificates"),
              "[{\"offset\":" + std::to_string(r.entries[0].offset) + ",\"length\":" +
                  std::to_string(r.entries[0].length) + ",\"revision\":512,\"type\":2}]");
    EXPECT_EQ(testpe::JsonValue(sig, "authentihash"),
              "{\"algorithm\":\"sha1\",\"value\":\"" + outer.fileDigest + "\"}");
    EXPECT_EQ(testpe::JsonValue(sig, "signedDigest"), "\"" + outer.signedDigest + "\"");
    EXPECT_EQ(testpe::JsonValue(sig, "digestMatches"), "true");
    EXPECT_EQ(testpe::JsonValue(sig, "signatureVerifies"), "true");
    EXPECT_EQ(testpe::JsonValue(sig, "subject"),
              "\"/C=DE/O=Vellmark Tests/CN=Vellmark Test Signer\"");
    EXPECT_EQ(testpe::JsonValue(sig, "serial"), "\"5A17C0DE\"");
    const std::string nested = testpe::JsonValue(sig, "nested");
    EXPECT_EQ(testpe::JsonValue(nested, "authentihash"),
              "{\"algorithm\":\"sha256\",\"value\":\"" + inner.fileDigest + "\"}");
    EXPECT_EQ(testpe::JsonValue(nested, "digestMatches"), "true");
    // Compares the end of the object, which pins chainChecked as its last key. For an object
    // shorter than this text the subtraction would wrap round and substr would throw, so the test
    // fails then as well.
    EXPECT_EQ(sig.substr(sig.size() - std::string(",\"chainChecked\":false}").size()),
              ",\"chainChecked\":false}");
    EXPECT_EQ(testpe::JsonValue(line, "anomalies"), "[]") << line;

    // Without the pass no digest of the file is known: those keys are left
    // out, what the signature itself holds stays.
    const std::string quick =
        testpe::JsonValue(JsonLineOf(file.path(), CheckSumLine::Without), "signature");
    EXPECT_EQ(quick.find("authentihash"), std::string::npos) << quick;
    EXPECT_EQ(quick.find("digestMatches"), std::string::npos) << quick;
    EXPECT_EQ(testpe::JsonValue(quick, "signedDigest"), "\"" + outer.signedDigest + "\"");
}

// Cut at every limit that falls in the signature, the line stays within
// its limit and whole: the certificates, the first signature's keys and
// each nested signature are items of the line, dropped whole at the cut.
TEST_F(SignedImage, AJsonLineCutInTheSignatureStaysWithinItsLimit) {
    testpe::TempFile file(kit_->nested);
    const std::string whole = JsonLineOf(file.path());
    const std::size_t signature = whole.find(",\"signature\":");
    const std::size_t rich = whole.find(",\"richHeader\":");
    ASSERT_NE(signature, std::string::npos);
    ASSERT_NE(rich, std::string::npos);
    testpe::TempDir dir("vellmark-cut-");
    std::string lines;
    // From the start of the signature's key to a little past the start of the next one, in steps
    // of 16 bytes, so cuts fall among the certificates, the first signature's keys and the nested
    // one. The whole line has to be longer than the last limit, since each line is expected to say
    // it was truncated.
    for (std::size_t limit = signature; limit < rich + 256; limit += 16) {
        JsonReading reading;
        JsonLineOptions options;
        options.limits = {limit, 1024};
        const JsonLine line = MakeJsonLine(file.path(), reading, options);
        ASSERT_LE(line.text.size(), limit) << line.text;
        // Nothing is put between the lines, so each text has to bring its own line end, even when
        // cut.
        lines += line.text;
    }
    const std::string path = dir.Write("cut.jsonl", {lines.begin(), lines.end()});
    // Where the checker gives no result, only the check of the length above counts.
    if (const auto checked = testpe::CheckJsonLines(path)) {
        for (const testpe::CheckedJsonLine& c : *checked) {
            EXPECT_TRUE(c.object) << c.reason;
            EXPECT_EQ(c.status, "truncated");
        }
    }
}

TEST_F(SignedImage, AByteOfCodeChangedShowsInTheJsonLine) {
    Bytes changed = kit_->plain;
    changed[0x500] ^= 0xFF;
    testpe::TempFile file(changed);
    const std::string line = JsonLineOf(file.path());
    const std::string sig = testpe::JsonValue(line, "signature");
    EXPECT_EQ(testpe::JsonValue(sig, "digestMatches"), "false");
    // The signature is made over the signed digest, not over the file's bytes, so it still
    // verifies; only the comparison with the file's own digest fails.
    EXPECT_EQ(testpe::JsonValue(sig, "signatureVerifies"), "true");
    EXPECT_NE(testpe::JsonValue(line, "anomalies").find("\"digestMismatch\""), std::string::npos)
        << line;
}

// The digest fed the file in pieces of any size, cut inside the CheckSum
// field, the directory entry or the table, is the one read whole.
TEST_F(SignedImage, TheDigestFedInPiecesIsTheDigestOfTheWholeFile) {
    const Bytes& image = kit_->nested;
    testpe::TempFile file(image);
    const Result whole = sigtest::ReadImage(file.path());
    const authenticode::Location where = sigtest::LocationOf(image);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}, image.size()}) {
        SCOPED_TRACE(piece);
        // Reads at any position as from a file: cut short at the end of the image, with 0 from the
        // end on. The count returned tells the caller how much it got.
        const authenticode::ReadAt read = [&](std::int64_t pos, void* buf, std::size_t n) {
            const auto at = static_cast<std::size_t>(std::min<std::int64_t>(pos, image.size()));
            const std::size_t got = std::min(n, image.size() - at);
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), got,
                        static_cast<std::uint8_t*>(buf));
            return got;
        };
        // The order the interface needs: the table is read first, the digest object is made from
        // that result and the same location, the bytes are fed from offset 0 without gaps, and
        // Finish writes digests and anomalies into the result. Each piece size starts from a fresh
        // result because Finish changes it.
        Result r = authenticode::ReadCertificateTable(read, static_cast<std::int64_t>(image.size()),
                                                      where);
        authenticode::FileDigest digest(r, where, static_cast<std::int64_t>(image.size()));
        ASSERT_TRUE(digest.Wanted());
        // The last piece holds what is left. With a piece of one byte every field is cut at each
        // of its bytes; with the image's size there is a single call.
        for (std::size_t at = 0; at < image.size(); at += piece) {
            digest.Feed(std::span(image).subspan(at, std::min(piece, image.size() - at)));
        }
        digest.Finish(r);
        ASSERT_EQ(r.entries.size(), 1u);
        ASSERT_TRUE(r.entries[0].signature);
        EXPECT_EQ(r.entries[0].signature->fileDigest, Only(whole).fileDigest);
        ASSERT_EQ(r.entries[0].signature->nested.size(), 1u);
        EXPECT_EQ(r.entries[0].signature->nested[0].fileDigest, Only(whole).nested[0].fileDigest);
        EXPECT_TRUE(r.entries[0].signature->digestMatches);
        EXPECT_EQ(r.anomalies, whole.anomalies);
    }
    // Fed short of the end: no digest, and the reason.
    const authenticode::ReadAt read = [&](std::int64_t pos, void* buf, std::size_t n) {
        const auto at = static_cast<std::size_t>(pos);
        const std::size_t got = at < image.size() ? std::min(n, image.size() - at) : 0;
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), got,
                    static_cast<std::uint8_t*>(buf));
        return got;
    };
    Result r =
        authenticode::ReadCertificateTable(read, static_cast<std::int64_t>(image.size()), where);
    authenticode::FileDigest digest(r, where, static_cast<std::int64_t>(image.size()));
    // The byte held back lies in the certificate table at the end of the image, which is not
    // hashed. There is still no digest, because completeness is judged by the bytes fed and not by
    // the bytes that count for the hash.
    digest.Feed(std::span(image).first(image.size() - 1));
    digest.Finish(r);
    EXPECT_TRUE(r.Has("fileReadFailed"));
    EXPECT_TRUE(r.entries[0].signature->fileDigest.empty());
}

// ---- The digests worked out after the structures ----

// A stream that only notes it was asked for the file's bytes.
pewholefile::ByteStream Noting(bool& read) {
    // The stream refers to the caller's flag, which must outlive it. It reports success without
    // giving the sink any bytes, so a call that wrongly asked for the file is seen in the flag.
    return [&read](const pewholefile::PieceSink&) {
        read = true;
        return true;
    };
}

// The structures read without the pass over every byte, as the window
// reads them, then the digests alone from the open file in pieces: the
// digests, matches and signature anomalies the JSON line's pass makes, the
// digest osslsigncode calculates; asked again, the file is not read.
TEST_F(SignedImage, DigestsCheckedAfterTheStructuresAreThoseOfThePass) {
    Bytes tampered = kit_->plain;
    tampered[0x500] ^= 0xFF; // in the section's code
    const struct {
        const char* name;
        const Bytes& image;
        bool matches;
    } cases[] = {{"plain", kit_->plain, true},
                 {"nested", kit_->nested, true},
                 {"tampered", tampered, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testpe::TempFile temp(c.image);
        vm::ByteFile file;
        ASSERT_TRUE(file.Open(temp.path(), vm::OpenMode::ReadOnly));
        const petest::LoadedImage loaded{testpe::Bytes(c.image)};
        ASSERT_TRUE(loaded.Loaded());
        const TDLLTable noImports;
        // StreamOf is handed this buffer, so it is declared before the stream and outlives it; the
        // file has to stay open for as long.
        std::vector<std::uint8_t> piece;
        const pewholefile::ByteStream stream =
            pewholefile::StreamOf(file, static_cast<std::int64_t>(c.image.size()), piece);
        const peparts::Parts pass = peparts::ReadParts(loaded.Image(), noImports, &stream);
        ASSERT_TRUE(pass.signature && pass.signatureDigestChecked);

        peparts::Parts parts = peparts::ReadParts(loaded.Image(), noImports);
        ASSERT_TRUE(parts.signature);
        // The starting point the rest depends on: structures read without a stream have the
        // signature but no file digest, and say that it was not checked.
        ASSERT_FALSE(parts.signatureDigestChecked);
        ASSERT_EQ(Only(*parts.signature).fileDigest, "");
        // True means that the file was read for the digests. The second call further down returns
        // false, since parts already holds them.
        ASSERT_TRUE(peparts::CheckSignatureDigests(loaded.Image(), stream, parts));
        EXPECT_TRUE(parts.signatureDigestChecked);
        const Signature& s = Only(*parts.signature);
        const Signature& p = Only(*pass.signature);
        EXPECT_EQ(s.fileDigest, p.fileDigest);
        EXPECT_FALSE(s.fileDigest.empty());
        EXPECT_EQ(s.digestMatches, c.matches);
        // Ties the flag to the values: a match must mean equal digests and a mismatch different
        // ones.
        EXPECT_EQ(s.fileDigest == s.signedDigest, c.matches);
        ASSERT_EQ(s.nested.size(), p.nested.size());
        for (std::size_t n = 0; n < s.nested.size(); ++n) {
            EXPECT_EQ(s.nested[n].fileDigest, p.nested[n].fileDigest);
            EXPECT_EQ(s.nested[n].digestMatches, p.nested[n].digestMatches);
        }
        EXPECT_EQ(parts.signature->anomalies, pass.signature->anomalies);
        // The mismatch has to reach the image's own list of anomalies too, not just the
        // signature's.
        EXPECT_EQ(petest::HasAnomaly(parts.anomalies, "digestMismatch"), !c.matches);
        const std::vector<sigtest::VerifiedSignature> v = sigtest::OsslsigncodeVerify(temp.path());
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(s.fileDigest, v[0].calculatedDigest);

        bool read = false;
        EXPECT_FALSE(peparts::CheckSignatureDigests(loaded.Image(), Noting(read), parts));
        EXPECT_FALSE(read);
        EXPECT_EQ(Only(*parts.signature).fileDigest, p.fileDigest);
    }
}

// A file that shrank after its structures were read gives no digest and
// says why; a file whose table holds no signature, or no table, is not read.
TEST_F(SignedImage, DigestsAfterTheStructuresOfAFileThatShrankOrAsksForNone) {
    const Bytes& image = kit_->plain;
    testpe::TempFile temp(image);
    vm::ByteFile file;
    ASSERT_TRUE(file.Open(temp.path(), vm::OpenMode::ReadOnly));
    const petest::LoadedImage loaded{testpe::Bytes(image)};
    ASSERT_TRUE(loaded.Loaded());
    const TDLLTable noImports;
    peparts::Parts parts = peparts::ReadParts(loaded.Image(), noImports);
    // Cuts the file in the middle of its section, after the structures were read. The stream below
    // is still given the old size, so its bytes run out early.
    std::filesystem::resize_file(temp.path(), 0x600);
    std::vector<std::uint8_t> piece;
    // True although no digest came of it: the file was asked for. Whether the digests are there is
    // told by signatureDigestChecked, which stays false.
    EXPECT_TRUE(peparts::CheckSignatureDigests(
        loaded.Image(), pewholefile::StreamOf(file, static_cast<std::int64_t>(image.size()), piece),
        parts));
    EXPECT_FALSE(parts.signatureDigestChecked);
    EXPECT_EQ(Only(*parts.signature).fileDigest, "");
    EXPECT_FALSE(Only(*parts.signature).digestMatches);
    EXPECT_TRUE(petest::HasAnomaly(parts.anomalies, "fileReadFailed"));
    // A digest that could not be worked out is not a mismatch; reporting one would make a read
    // error look like a changed file.
    EXPECT_FALSE(petest::HasAnomaly(parts.anomalies, "digestMismatch"));

    // An X.509 entry alone, and no table at all.
    Bytes x509 = UnsignedImage();
    const auto table = static_cast<std::uint32_t>(x509.size());
    x509.resize(x509.size() + 16, 0xA5);
    // A table of one entry, 16 bytes long: the 8-byte header written here, low byte first, and 8
    // bytes of fill. The type is a bare X.509 certificate, so the table exists but there is no
    // signature to digest.
    sigtest::Put32(x509, table, 16);
    x509[table + 4] = 0x00;
    x509[table + 5] = 0x02;
    x509[table + 6] = authenticode::kCertTypeX509;
    x509[table + 7] = 0x00;
    sigtest::SetTable(x509, table, 16);
    const struct {
        const char* name;
        Bytes image;
        bool table;
    } unsignedCases[] = {{"an X.509 entry", x509, true}, {"no table", UnsignedImage(), false}};
    for (const auto& c : unsignedCases) {
        SCOPED_TRACE(c.name);
        const petest::LoadedImage plain{testpe::Bytes(c.image)};
        ASSERT_TRUE(plain.Loaded());
        peparts::Parts none = peparts::ReadParts(plain.Image(), noImports);
        // The signature part is there whenever there is a table, even one without a signature.
        // Both cases must leave the file unread.
        ASSERT_EQ(none.signature.has_value(), c.table);
        bool read = false;
        EXPECT_FALSE(peparts::CheckSignatureDigests(plain.Image(), Noting(read), none));
        EXPECT_FALSE(read);
        EXPECT_FALSE(none.signatureDigestChecked);
    }
}

// The pass over every byte made after the structures, whichever asks
// first: the digests with it make the whole file's values too, and the
// pass made makes the digests, each as the JSON line's pass makes them;
// once made, neither asks for the file again.
TEST_F(SignedImage, OnePassAfterTheStructuresServesTheDigestsAndTheWholeFile) {
    const Bytes& image = kit_->nested;
    const petest::LoadedImage loaded{testpe::Bytes(image)};
    ASSERT_TRUE(loaded.Loaded());
    const TDLLTable noImports;
    const pewholefile::ByteStream stream = pewholefile::StreamOf(image);
    const peparts::Parts pass = peparts::ReadParts(loaded.Image(), noImports, &stream);
    ASSERT_TRUE(pass.wholeFile && pass.wholeFile->complete && pass.signatureDigestChecked);
    // Holds a result made in two steps against the one made in a single pass, value by value, and
    // then asks both functions again. A failed ASSERT in it ends only the lambda.
    const auto expectPass = [&](const peparts::Parts& parts) {
        ASSERT_TRUE(parts.wholeFile);
        const pewholefile::WholeFile& w = *parts.wholeFile;
        EXPECT_TRUE(w.complete);
        EXPECT_EQ(w.size, pass.wholeFile->size);
        EXPECT_EQ(w.computedCheckSum, pass.wholeFile->computedCheckSum);
        EXPECT_EQ(w.entropy, pass.wholeFile->entropy);
        ASSERT_EQ(w.sections.size(), pass.wholeFile->sections.size());
        for (std::size_t k = 0; k < w.sections.size(); ++k) {
            EXPECT_EQ(w.sections[k].bytes, pass.wholeFile->sections[k].bytes);
            EXPECT_EQ(w.sections[k].entropy, pass.wholeFile->sections[k].entropy);
        }
        EXPECT_EQ(w.sha256, pass.wholeFile->sha256);
        EXPECT_EQ(w.md5, pass.wholeFile->md5);
        EXPECT_EQ(w.sha1, pass.wholeFile->sha1);
        EXPECT_TRUE(parts.signatureDigestChecked);
        EXPECT_EQ(Only(*parts.signature).fileDigest, Only(*pass.signature).fileDigest);
        EXPECT_EQ(Only(*parts.signature).nested[0].fileDigest,
                  Only(*pass.signature).nested[0].fileDigest);
        EXPECT_EQ(parts.anomalies, pass.anomalies);
        bool read = false;
        // A copy, because both functions take parts they may change while the one passed in is
        // const. The two calls share it, and neither may set the flag.
        peparts::Parts again = parts;
        EXPECT_FALSE(peparts::CheckSignatureDigests(loaded.Image(), Noting(read), again));
        EXPECT_FALSE(peparts::PassOverFile(loaded.Image(), Noting(read), again));
        EXPECT_FALSE(read);
    };
    {
        SCOPED_TRACE("the digests first");
        peparts::Parts parts = peparts::ReadParts(loaded.Image(), noImports);
        // No whole-file values yet, so those found after the next call can only come from the pass
        // made for the digests.
        ASSERT_FALSE(parts.wholeFile);
        ASSERT_TRUE(peparts::CheckSignatureDigests(loaded.Image(), stream, parts));
        expectPass(parts);
    }
    {
        SCOPED_TRACE("the pass first");
        // Read afresh, because the block above has already filled its own parts and a second
        // request on those would not touch the file.
        peparts::Parts parts = peparts::ReadParts(loaded.Image(), noImports);
        ASSERT_TRUE(peparts::PassOverFile(loaded.Image(), stream, parts));
        expectPass(parts);
    }
}

} // namespace
