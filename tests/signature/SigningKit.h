// What the signature tests share: the places of a PE image's CheckSum field
// and certificate-table entry, osslsigncode run on a file (to sign one with
// a key made here, or to read what it verifies), keys and self-signed
// certificates made with OpenSSL, and an image's signature taken apart,
// changed and put back.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include "pe/Authenticode.h"
#include "support/PeImageBuilder.h"

namespace sigtest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Where the CheckSum field and data directory entry 4 of a PE32 or PE32+
// image are, and that entry's values.
inline authenticode::Location LocationOf(const Bytes& image) {
    const std::uint32_t pe = Get32(image, 0x3C);
    const bool plus = (image[pe + 24] | (image[pe + 25] << 8)) == 0x20B;
    authenticode::Location where;
    where.checkSumOffset = pe + 88;
    where.directoryEntryOffset = pe + (plus ? 136 : 120) + 8 * 4;
    where.tableOffset = Get32(image, static_cast<std::size_t>(where.directoryEntryOffset));
    where.tableSize = Get32(image, static_cast<std::size_t>(where.directoryEntryOffset) + 4);
    return where;
}

inline void SetTable(Bytes& image, std::uint32_t offset, std::uint32_t size) {
    const auto at = static_cast<std::size_t>(LocationOf(image).directoryEntryOffset);
    Put32(image, at, offset);
    Put32(image, at + 4, size);
}

inline Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline authenticode::Result ReadImage(const std::string& path) {
    vm::ByteFile file;
    if (!file.Open(path, vm::OpenMode::ReadOnly)) {
        return {};
    }
    return authenticode::ReadSignatures(file, LocationOf(ReadFileBytes(path)));
}

inline authenticode::Result ReadImage(const Bytes& image) {
    testpe::TempFile file(image);
    return ReadImage(file.path());
}

// A program's standard output and exit status; its errors are dropped.
struct Run {
    std::string out;
    int status = -1;
};
inline Run RunProgram(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& arg : argv) {
        command += "'" + arg + "' ";
    }
    command += "2>/dev/null";
    Run run;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buf{};
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
            run.out.append(buf.data(), n);
        }
        run.status = ::pclose(pipe);
    }
    return run;
}

inline bool HaveOsslsigncode() {
    return std::system("command -v osslsigncode >/dev/null 2>&1") == 0;
}

// ---- What osslsigncode verify says ----

// One "Signature Index" block of osslsigncode verify's output: the first
// value of each line in it, the digests in lowercase, the times in ISO 8601
// UTC ("Aug 18 17:32:34 2022 GMT" read as 2022-08-18T17:32:34Z).
struct VerifiedSignature {
    std::string digestAlgorithm; // "sha256"
    std::string currentDigest;   // the signed one
    std::string calculatedDigest;
    std::string subject, issuer, serial, notBefore, notAfter;
    std::string signingTime;
    std::string timestampTime;
};

inline std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

inline std::string IsoFromOpenSslTime(const std::string& text) {
    static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char month[4] = {};
    int day = 0, hour = 0, minute = 0, second = 0, year = 0;
    if (std::sscanf(text.c_str(), "%3s %d %d:%d:%d %d", month, &day, &hour, &minute, &second,
                    &year) != 6) {
        return "unreadable: " + text;
    }
    const std::size_t m = kMonths.find(month);
    std::array<char, 40> buf{};
    std::snprintf(buf.data(), buf.size(), "%04d-%02d-%02dT%02d:%02d:%02dZ", year,
                  static_cast<int>(m / 3 + 1), day, hour, minute, second);
    return buf.data();
}

inline std::vector<VerifiedSignature> ParseVerify(const std::string& out) {
    std::vector<VerifiedSignature> blocks;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            end = out.size();
        }
        std::string line = out.substr(start, end - start);
        start = end + 1;
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.rfind("Signature Index:", 0) == 0) {
            blocks.emplace_back();
            continue;
        }
        if (blocks.empty()) {
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of(' ') + 1);
        const std::string word = value.substr(0, value.find(' '));
        VerifiedSignature& b = blocks.back();
        auto first = [&](std::string& field, const std::string& v) {
            if (field.empty()) {
                field = v;
            }
        };
        if (key == "Message digest algorithm  ") {
            first(b.digestAlgorithm, Lower(word));
        } else if (key == "Current message digest    ") {
            first(b.currentDigest, Lower(word));
        } else if (key == "Calculated message digest ") {
            first(b.calculatedDigest, Lower(word));
        } else if (key == "Subject") {
            first(b.subject, value);
        } else if (key == "Issuer ") {
            first(b.issuer, value);
        } else if (key == "Serial ") {
            first(b.serial, value);
        } else if (key == "notBefore ") {
            // The time itself holds colons.
            first(b.notBefore, IsoFromOpenSslTime(line.substr(colon + 2)));
        } else if (key == "notAfter ") {
            first(b.notAfter, IsoFromOpenSslTime(line.substr(colon + 2)));
        } else if (key == "Signing time") {
            first(b.signingTime, IsoFromOpenSslTime(line.substr(colon + 2)));
        } else if (key == "Timestamp time") {
            first(b.timestampTime, IsoFromOpenSslTime(line.substr(colon + 2)));
        }
    }
    return blocks;
}

inline std::vector<VerifiedSignature> OsslsigncodeVerify(const std::string& path) {
    return ParseVerify(RunProgram({"osslsigncode", "verify", "-in", path}).out);
}

// Our reading of one signature against osslsigncode's.
inline void ExpectSameAsOsslsigncode(const authenticode::Signature& s,
                                     const sigtest::VerifiedSignature& v) {
    EXPECT_EQ(s.digestAlgorithm, v.digestAlgorithm);
    EXPECT_EQ(s.signedDigest, v.currentDigest);
    EXPECT_EQ(s.fileDigest, v.calculatedDigest);
    ASSERT_EQ(s.signers.size(), 1u);
    const authenticode::Signer& g = s.signers[0];
    EXPECT_EQ(g.subject, v.subject);
    EXPECT_EQ(g.issuer, v.issuer);
    EXPECT_EQ(g.serial, v.serial);
    EXPECT_EQ(g.notBefore, v.notBefore);
    EXPECT_EQ(g.notAfter, v.notAfter);
    EXPECT_EQ(g.signingTime.value_or(""), v.signingTime);
}

// ---- Keys and certificates ----

struct KeyPair {
    std::string keyPath;
    std::string certPath;
};

struct FreeX509 {
    void operator()(X509* p) const { X509_free(p); }
};
struct FreePkey {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct FreePkcs7 {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, FreePkcs7>;

struct MadeKey {
    std::unique_ptr<EVP_PKEY, FreePkey> key;
    std::unique_ptr<X509, FreeX509> cert;
};

// A 2048-bit RSA key and a certificate for it, signed by itself, valid for
// 30 days from now; with timeStamping, a certificate a timestamp authority
// may sign with (the extended key usage critical, as RFC 3161 asks).
inline MadeKey MakeKey(const std::string& commonName, long serial, bool timeStamping = false) {
    MadeKey made;
    made.key.reset(EVP_RSA_gen(2048));
    made.cert.reset(X509_new());
    X509* cert = made.cert.get();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("DE"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Vellmark Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, made.key.get());
    if (timeStamping) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_ext_key_usage, "critical,timeStamping");
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, made.key.get(), EVP_sha256());
    return made;
}

// Writes the key and certificate as PEM files into dir.
inline KeyPair WriteKey(const MadeKey& made, const testpe::TempDir& dir, const std::string& stem) {
    KeyPair pair{dir.Path(stem + ".key"), dir.Path(stem + ".crt")};
    if (FILE* f = std::fopen(pair.keyPath.c_str(), "w")) {
        PEM_write_PrivateKey(f, made.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
    }
    if (FILE* f = std::fopen(pair.certPath.c_str(), "w")) {
        PEM_write_X509(f, made.cert.get());
        std::fclose(f);
    }
    return pair;
}

// osslsigncode sign: in signed with the key by the digest ("sha1",
// "sha256", ...) into out; nest adds the signature to those in there, and
// tsa has it timestamped (RFC 3161) at the given time by that authority.
struct SignRequest {
    std::string in, out;
    KeyPair signer;
    std::string digest = "sha256";
    bool nest = false;
    std::optional<KeyPair> tsa = std::nullopt;
    long tsaTime = 0;
};
inline bool Sign(const SignRequest& r) {
    std::vector<std::string> argv = {"osslsigncode", "sign",           "-certs", r.signer.certPath,
                                     "-key",         r.signer.keyPath, "-h",     r.digest};
    if (r.nest) {
        argv.push_back("-nest");
    }
    if (r.tsa) {
        argv.insert(argv.end(), {"-TSA-certs", r.tsa->certPath, "-TSA-key", r.tsa->keyPath,
                                 "-TSA-time", std::to_string(r.tsaTime)});
    }
    argv.insert(argv.end(), {"-in", r.in, "-out", r.out});
    return RunProgram(argv).status == 0;
}

// An RFC 3161 timestamp token (a PKCS#7 SignedData of a TSTInfo) of the
// sha256 of data, signed by the authority tsa, with genTime at the given
// Unix time; its DER, empty when OpenSSL could not make it.
inline std::vector<unsigned char> TimestampToken(const MadeKey& tsa, const unsigned char* data,
                                                 std::size_t n, long time) {
    unsigned char md[32];
    unsigned int mdLength = 0;
    EVP_Digest(data, n, md, &mdLength, EVP_sha256(), nullptr);
    TS_REQ* req = TS_REQ_new();
    TS_REQ_set_version(req, 1);
    TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR* algorithm = X509_ALGOR_new();
    X509_ALGOR_set_md(algorithm, EVP_sha256());
    TS_MSG_IMPRINT_set_algo(imprint, algorithm);
    X509_ALGOR_free(algorithm); // the imprint holds a copy
    TS_MSG_IMPRINT_set_msg(imprint, md, static_cast<int>(mdLength));
    TS_REQ_set_msg_imprint(req, imprint);
    TS_REQ_set_cert_req(req, 1);
    BIO* request = BIO_new(BIO_s_mem());
    i2d_TS_REQ_bio(request, req);

    TS_RESP_CTX* ctx = TS_RESP_CTX_new();
    TS_RESP_CTX_set_signer_cert(ctx, tsa.cert.get());
    TS_RESP_CTX_set_signer_key(ctx, tsa.key.get());
    ASN1_OBJECT* policy = OBJ_txt2obj("1.2.3.4.1", 1);
    TS_RESP_CTX_set_def_policy(ctx, policy);
    TS_RESP_CTX_add_md(ctx, EVP_sha256());
    TS_RESP_CTX_set_time_cb(
        ctx,
        [](TS_RESP_CTX*, void* at, long* sec, long* usec) {
            *sec = *static_cast<long*>(at);
            *usec = 0;
            return 1;
        },
        &time);
    TS_RESP* resp = TS_RESP_create_response(ctx, request);
    std::vector<unsigned char> der;
    if (PKCS7* token = resp != nullptr ? TS_RESP_get_token(resp) : nullptr) {
        unsigned char* out = nullptr;
        const int length = i2d_PKCS7(token, &out);
        if (length > 0) {
            der.assign(out, out + length);
        }
        OPENSSL_free(out);
    }
    TS_RESP_free(resp);
    ASN1_OBJECT_free(policy);
    TS_RESP_CTX_free(ctx);
    BIO_free(request);
    TS_MSG_IMPRINT_free(imprint);
    TS_REQ_free(req);
    return der;
}

// Adds an unauthenticated attribute of the OID (dotted) to the signer, its
// one value the DER of a SEQUENCE.
inline void AddUnauthenticated(PKCS7_SIGNER_INFO* si, const char* oid,
                               const std::vector<unsigned char>& der) {
    X509_ATTRIBUTE* a = X509_ATTRIBUTE_create_by_txt(nullptr, oid, V_ASN1_SEQUENCE, der.data(),
                                                     static_cast<int>(der.size()));
    if (si->unauth_attr == nullptr) {
        si->unauth_attr = sk_X509_ATTRIBUTE_new_null();
    }
    sk_X509_ATTRIBUTE_push(si->unauth_attr, a);
}

// ---- A signature taken apart and put back ----

// The PKCS#7 of the image's one table entry (the table at the end of the
// file), or null.
inline Pkcs7Ptr TakeSignature(const Bytes& image) {
    const authenticode::Location where = LocationOf(image);
    if (where.tableSize < 8 || std::size_t{where.tableOffset} + where.tableSize > image.size()) {
        return nullptr;
    }
    const unsigned char* p = image.data() + where.tableOffset + 8;
    return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, Get32(image, where.tableOffset) - 8));
}

// The image with its table (at the end of the file) replaced by one entry
// holding p7, padded to 8 bytes.
inline Bytes PutSignature(const Bytes& image, PKCS7* p7) {
    const authenticode::Location where = LocationOf(image);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS7(p7, &der);
    Bytes out(image.begin(), image.begin() + where.tableOffset);
    const std::size_t entry = out.size();
    const auto length = static_cast<std::uint32_t>(8 + n);
    out.resize(entry + ((length + 7) & ~7u), 0);
    Put32(out, entry, length);
    out[entry + 4] = 0x00;
    out[entry + 5] = 0x02; // revision 0x0200
    out[entry + 6] = 0x02; // PKCS_SIGNED_DATA
    out[entry + 7] = 0x00;
    std::copy(der, der + n, out.begin() + static_cast<std::ptrdiff_t>(entry + 8));
    OPENSSL_free(der);
    SetTable(out, where.tableOffset, static_cast<std::uint32_t>(out.size() - entry));
    return out;
}

// The image with its signature changed by edit.
inline Bytes EditSignature(const Bytes& image, const std::function<void(PKCS7*)>& edit) {
    Pkcs7Ptr p7 = TakeSignature(image);
    if (!p7) {
        return {};
    }
    edit(p7.get());
    return PutSignature(image, p7.get());
}

// The first signer of a SignedData.
inline PKCS7_SIGNER_INFO* FirstSigner(PKCS7* p7) {
    return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
}

// Where needle first occurs in haystack, or npos.
inline std::size_t Find(const Bytes& haystack, const unsigned char* needle, std::size_t n,
                        std::size_t from = 0) {
    const auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from),
                                haystack.end(), needle, needle + n);
    return it == haystack.end() ? std::string::npos
                                : static_cast<std::size_t>(it - haystack.begin());
}

} // namespace sigtest
