/*
 * Reads the Authenticode signatures in a PE file's certificate table and tells whether each signed
 * digest matches the file's bytes. Reader walks the table, parses each PKCS#7 entry, its signers
 * and one level of nested signatures into a Result, and records malformed input as anomaly codes
 * instead of failing. FileDigest is then built from that Result, because the signatures decide
 * which algorithms to compute; it must be fed the file in order from offset 0 before Finish writes
 * the digests and verdicts back. ReadSignatures runs the whole sequence. A signer's check concerns
 * the certificate's key only: no chain to a root is built.
 */
#include "pe/Authenticode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <span>
#include <utility>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include "pe/LittleEndian.h"

namespace authenticode {

// A linear search is enough: Note adds a code only when it is absent, so the list stays as short
// as the number of distinct codes.
bool Result::Has(const std::string& code) const {
    return std::find(anomalies.begin(), anomalies.end(), code) != anomalies.end();
}

namespace {

// The code, once.
void Note(Result& result, std::string_view code) {
    if (!result.Has(std::string(code))) {
        result.anomalies.emplace_back(code);
    }
}

// Object identifiers OpenSSL has no name for.
constexpr const char* kOidIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kOidNestedSignature = "1.3.6.1.4.1.311.2.4.1";
constexpr const char* kOidRfc3161Timestamp = "1.3.6.1.4.1.311.3.3.1";

// The signers read from one SignedData, and the signers whose signature is
// checked in the whole file: a hostile table of many small signatures must
// not cost a public-key operation for each.
constexpr std::size_t kMaxSignersPerSignature = 16;
// Counted over the whole table, nested signatures included. Five signatures of 16 signers make 80
// checks wanted: 64 are done, and the other 16 signers are listed with kSignaturesNotVerified
// raised.
constexpr int kMaxVerifications = 64;

// The entries listed, and the bytes of one entry parsed as PKCS#7: a parse
// takes many times the bytes it reads (a SET of two-byte elements makes a
// structure of its own for each), so what one entry may cost is capped
// well above any signature seen, not only by the file's size. The walk
// ends at the cap of entries; an entry too large is listed, not parsed.
constexpr std::size_t kMaxEntries = 65536;
// 4194304 bytes, compared with the entry's length less its 8-byte header, so an entry of length
// 4194312 is still parsed.
constexpr std::uint32_t kMaxSignatureBytes = std::uint32_t{4} << 20;

// The file is hashed in pieces of this size, straight into one buffer.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// The deleters below let each early return release what OpenSSL allocated, without cleanup code on
// every path.
struct FreePkcs7 {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct FreeSignerInfo {
    void operator()(PKCS7_SIGNER_INFO* p) const { PKCS7_SIGNER_INFO_free(p); }
};
// Frees the whole chain, not just the first BIO, so a BIO pushed behind the owned one must not be
// freed separately.
struct FreeBio {
    void operator()(BIO* p) const { BIO_free_all(p); }
};
struct FreeMdCtx {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct FreeTstInfo {
    void operator()(TS_TST_INFO* p) const { TS_TST_INFO_free(p); }
};
struct FreeBignum {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct FreeAsn1Object {
    void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
};
// OPENSSL_free is a macro and cannot be passed as a function, hence the wrapper.
struct FreeOpenSslText {
    void operator()(char* p) const { OPENSSL_free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, FreePkcs7>;

// Two digits a byte, high half first: the bytes 0A FF give "0aff". Signed and computed digests
// both go through here, so they can be compared as strings.
std::string LowerHex(const unsigned char* data, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0xF];
    }
    return out;
}

std::string OidText(const ASN1_OBJECT* obj) {
    if (obj == nullptr) {
        return {};
    }
    std::array<char, 128> buf{};
    // The last argument, 1, asks for the dotted numbers even when OpenSSL has a name for the
    // object; the comparisons with the kOid constants depend on that.
    const int n = OBJ_obj2txt(buf.data(), static_cast<int>(buf.size()), obj, 1);
    if (n <= 0) {
        return {};
    }
    // A longer identifier is cut by OBJ_obj2txt; it then names nothing this
    // reader knows, which is all that is asked of it.
    return std::string(buf.data());
}

// The digests this reader computes, by their OpenSSL numbers. Others (an
// extendable-output function, an unknown OID) are named, not used.
const EVP_MD* KnownDigest(int nid) {
    // Adding an algorithm here is enough to have it named, hashed over the file and used for
    // signers, since DigestName, DigestByName and Verify all go through this list. The lookup can
    // still give null if the OpenSSL in use lacks the algorithm.
    switch (nid) {
    case NID_md5:
    case NID_sha1:
    case NID_sha224:
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
    case NID_sha512_224:
    case NID_sha512_256:
    case NID_sha3_224:
    case NID_sha3_256:
    case NID_sha3_384:
    case NID_sha3_512:
        return EVP_get_digestbynid(nid);
    default:
        return nullptr;
    }
}

// "sha256" for a known digest, the dotted OID for any other.
std::string DigestName(const ASN1_OBJECT* obj) {
    // A null or unregistered object gives NID_undef, which falls to the default case of
    // KnownDigest; the result is then OidText's, empty for null.
    const int nid = OBJ_obj2nid(obj);
    if (KnownDigest(nid) != nullptr) {
        return OBJ_nid2ln(nid);
    }
    return OidText(obj);
}

// The digest DigestName named: OpenSSL's long names are the lowercase ones.
const EVP_MD* DigestByName(const std::string& name) {
    // A dotted OID is no long name, so it maps to NID_undef and then to null. Names from
    // DigestName can therefore be passed back without a check.
    return KnownDigest(OBJ_ln2nid(name.c_str()));
}

std::optional<std::string> IsoTime(const ASN1_TIME* t) {
    // ASN1_TIME_to_tm takes a null time for now: never wanted here.
    struct tm tm {};
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
        return std::nullopt;
    }
    std::array<char, 40> buf{};
    // The tm fields count years from 1900 and months from 0: tm_year 124 and tm_mon 2 print as
    // 2024-03. ASN1_TIME_to_tm gives UTC, hence the fixed Z.
    std::snprintf(buf.data(), buf.size(), "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return std::string(buf.data());
}

std::string OneLine(const X509_NAME* name) {
    if (name == nullptr) {
        return {};
    }
    // With a null buffer X509_NAME_oneline allocates the text itself, at any length, and the
    // caller must free it.
    std::unique_ptr<char, FreeOpenSslText> text(X509_NAME_oneline(name, nullptr, 0));
    return text ? std::string(text.get()) : std::string();
}

std::string UpperHexSerial(const ASN1_INTEGER* serial) {
    if (serial == nullptr) {
        return {};
    }
    // The conversion to BIGNUM makes a new object, and BN_bn2hex a new string; both are owned
    // here. Digits come in pairs, so a serial of 0xA1B reads "0A1B".
    std::unique_ptr<BIGNUM, FreeBignum> bn(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!bn) {
        return {};
    }
    std::unique_ptr<char, FreeOpenSslText> text(BN_bn2hex(bn.get()));
    return text ? std::string(text.get()) : std::string();
}

// ---- A bounded DER reader for SpcIndirectDataContent ----

// One element: its tag, and its contents (what follows the tag and length).
struct Element {
    unsigned char tag = 0;
    // Tag, length and contents together, for callers that hand the element to an OpenSSL decoder.
    // Both spans point into the caller's buffer and are valid only as long as it is.
    std::span<const unsigned char> whole;
    std::span<const unsigned char> contents;
};

// Takes the element at the start of in off it. Definite lengths of up to
// four bytes and one-byte tags only, as DER has them here; nothing past the
// end of in.
std::optional<Element> TakeElement(std::span<const unsigned char>& in) {
    // Low five bits all set announce a tag of more than one byte, which is refused. On every
    // failure in is left as it was.
    if (in.size() < 2 || (in[0] & 0x1F) == 0x1F) {
        return std::nullopt;
    }
    Element e;
    e.tag = in[0];
    std::size_t pos = 2;
    std::size_t length = in[1];
    // With the high bit set, the low seven bits count the length bytes that follow. For 30 82 01
    // 0A that is two bytes, so length becomes 0x010A = 266 and the contents start at pos 4.
    if ((length & 0x80) != 0) {
        const std::size_t bytes = length & 0x7F;
        // A count of 0 is the indefinite form, which DER does not allow. The subtraction cannot
        // wrap, since at least two bytes were found above.
        if (bytes == 0 || bytes > 4 || in.size() - 2 < bytes) {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            length = (length << 8) | in[2 + i];
        }
        pos += bytes;
    }
    // pos is within in by the checks above, so subtracting is sound, while pos + length could
    // overflow where std::size_t has 32 bits.
    if (in.size() - pos < length) {
        return std::nullopt;
    }
    e.whole = in.subspan(0, pos + length);
    e.contents = in.subspan(pos, length);
    in = in.subspan(pos + length);
    return e;
}

// On a wrong tag the element has already been taken off in, so this cannot be used to probe for an
// optional element: the callers give up on failure.
std::optional<Element> TakeElement(std::span<const unsigned char>& in, unsigned char tag) {
    std::optional<Element> e = TakeElement(in);
    if (e && e->tag != tag) {
        return std::nullopt;
    }
    return e;
}

constexpr unsigned char kTagOctetString = 0x04;
constexpr unsigned char kTagOid = 0x06;
// The SEQUENCE number 0x10 with the constructed bit 0x20, as it appears in the encoded byte.
constexpr unsigned char kTagSequence = 0x30;

// What SpcIndirectDataContent holds that is read here.
struct IndirectData {
    std::span<const unsigned char> signedContent; // what messageDigest hashes
    std::string digestAlgorithm;
    // Null for an algorithm KnownDigest does not list; the other fields are filled all the same,
    // so the signed digest can still be reported.
    const EVP_MD* md = nullptr;
    std::string digest; // lowercase hex
};

// SpcIndirectDataContent ::= SEQUENCE {
//     data SpcAttributeTypeAndOptionalValue,  -- SEQUENCE
//     messageDigest DigestInfo }              -- SEQUENCE { AlgorithmIdentifier, OCTET STRING }
std::optional<IndirectData> ParseIndirectData(std::span<const unsigned char> der) {
    // Each level gets a span of its own, which TakeElement shortens as elements are read. Of data
    // only the tag and length are checked, and bytes left over at any level are ignored.
    std::optional<Element> outer = TakeElement(der, kTagSequence);
    if (!outer) {
        return std::nullopt;
    }
    std::span<const unsigned char> body = outer->contents;
    std::optional<Element> data = TakeElement(body, kTagSequence);
    std::optional<Element> digestInfo = data ? TakeElement(body, kTagSequence) : std::nullopt;
    if (!digestInfo) {
        return std::nullopt;
    }
    std::span<const unsigned char> info = digestInfo->contents;
    std::optional<Element> algorithm = TakeElement(info, kTagSequence);
    std::optional<Element> digest = algorithm ? TakeElement(info, kTagOctetString) : std::nullopt;
    if (!digest) {
        return std::nullopt;
    }
    std::span<const unsigned char> algorithmBody = algorithm->contents;
    std::optional<Element> oid = TakeElement(algorithmBody, kTagOid);
    if (!oid) {
        return std::nullopt;
    }
    // d2i_ASN1_OBJECT expects the tag and length too, so it gets whole, not contents. It advances
    // the pointer it is given, which is why a copy is passed.
    const unsigned char* p = oid->whole.data();
    std::unique_ptr<ASN1_OBJECT, FreeAsn1Object> obj(
        d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid->whole.size())));
    if (!obj) {
        return std::nullopt;
    }
    IndirectData result;
    // Authenticode's messageDigest attribute hashes the content of the
    // SEQUENCE, without its tag and length.
    result.signedContent = outer->contents;
    result.digestAlgorithm = DigestName(obj.get());
    result.md = KnownDigest(OBJ_obj2nid(obj.get()));
    // The length is not compared with the algorithm's; a digest of another length simply differs
    // from the computed one in Finish.
    result.digest = LowerHex(digest->contents.data(), digest->contents.size());
    return result;
}

// The DER of an attribute value that is a SEQUENCE (a nested ContentInfo, a
// SignerInfo), empty for any other.
std::span<const unsigned char> SequenceBytes(const ASN1_TYPE* value) {
    // For a SEQUENCE, OpenSSL keeps the complete encoding, tag and length included, in the string,
    // so the bytes can go straight to a decoder. The span borrows from value and must not outlive
    // it.
    if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr ||
        value->value.sequence->length <= 0) {
        return {};
    }
    return {value->value.sequence->data, static_cast<std::size_t>(value->value.sequence->length)};
}

// Serves one table and one Run. All signatures of the table, nested ones too, add to the same
// result_ and draw on the same verifications_ count.
class Reader {
public:
    Reader(const ReadAt& read, std::int64_t fileSize, const Location& where)
        : read_(read), where_(where), fileSize_(fileSize) {}

    Result Run();

private:
    void Flag(std::string_view code) { Note(result_, code); }

    void WalkTable();
    void ReadEntryBytes(CertificateEntry& entry);
    // depth is 0 for a signature in the table and 1 for one found in a signer's attributes.
    // consumed may be null when the caller does not need to know where the structure ended.
    std::optional<Signature> ReadSignature(std::span<const unsigned char> der, int depth,
                                           std::size_t* consumed);
    Signer ReadSigner(PKCS7* p7, PKCS7_SIGNER_INFO* si, const IndirectData* content,
                      Signature& signature, int depth);
    std::optional<bool> Verify(PKCS7* p7, PKCS7_SIGNER_INFO* si, X509* cert,
                               const IndirectData& content);
    void ReadUnauthenticated(PKCS7_SIGNER_INFO* si, Signer& signer, Signature& signature,
                             int depth);

    // A reference, not a copy: the callable must live until Run has returned.
    const ReadAt& read_;
    Location where_;
    std::int64_t fileSize_ = 0;
    int verifications_ = 0;
    Result result_;
};

Result Reader::Run() {
    // No table means an unsigned file: nothing is read, and the empty result carries no anomaly.
    if (where_.tableSize == 0) {
        return {};
    }
    WalkTable();
    // Failed parses leave their reasons in this thread's OpenSSL error
    // queue; none of them is the caller's.
    ERR_clear_error();
    // Empties the member, so a second Run would not start from a fresh state. The explicit move is
    // needed because members are not moved on return by themselves.
    return std::move(result_);
}

void Reader::WalkTable() {
    const std::int64_t start = where_.tableOffset;
    const std::int64_t end = start + std::int64_t{where_.tableSize};
    if (start >= fileSize_) {
        Flag(kCertTableOutsideFile);
        return;
    }
    // A table running past the end of the file is still walked as far as the file goes.
    if (end > fileSize_) {
        Flag(kCertTablePastEndOfFile);
    } else if (end < fileSize_) {
        Flag(kDataAfterCertTable);
    }
    // The loop runs to end but reads only up to limit. If the file stops first, the next header
    // check fails and raises kCertEntryPastEnd, so a cut table does not look complete.
    const std::int64_t limit = std::min(end, fileSize_);
    for (std::int64_t pos = start; pos < end;) {
        if (result_.entries.size() == kMaxEntries) {
            Flag(kTooManyCertEntries);
            return;
        }
        // Measured from the start of the file, not of the table. The walk goes on, and as it steps
        // by multiples of 8, a misaligned start affects each entry alike.
        if (pos % 8 != 0) {
            Flag(kCertEntryMisaligned);
        }
        std::array<unsigned char, 8> header{};
        // The difference is signed and may be negative when rounding up carried pos past the end
        // of the file; it then counts as too short.
        if (limit - pos < 8 || read_(pos, header.data(), header.size()) != header.size()) {
            Flag(kCertEntryPastEnd);
            return;
        }
        CertificateEntry entry;
        entry.offset = pos;
        entry.length = le::Load<std::uint32_t>(header.data());
        entry.revision = le::Load<std::uint16_t>(header.data() + 4);
        entry.type = le::Load<std::uint16_t>(header.data() + 6);
        // A zero length would advance pos by 0 and the loop would never end.
        if (entry.length == 0) {
            Flag(kCertEntryZeroLength);
            return;
        }
        // The length includes the 8-byte header. This must come before the subtractions of 8
        // below, which are unsigned and would wrap.
        if (entry.length < 8) {
            Flag(kCertEntryTooShort);
            return;
        }
        // Checked before ReadEntryBytes allocates, so the buffer is never larger than the bytes
        // that are there.
        if (std::int64_t{entry.length} > limit - pos) {
            Flag(kCertEntryPastEnd);
            return;
        }
        // Only noted: the entry is parsed whatever its revision.
        if (entry.revision != 0x0100 && entry.revision != 0x0200) {
            Flag(kCertEntryUnknownRevision);
        }
        if (entry.type == kCertTypePkcsSignedData && entry.length - 8 > kMaxSignatureBytes) {
            Flag(kCertEntryTooLarge);
        } else if (entry.type == kCertTypePkcsSignedData) {
            ReadEntryBytes(entry);
        } else if (entry.type != kCertTypeX509 && entry.type != kCertTypeTsStackSigned) {
            // The X.509 and TS stack types are listed without being parsed and raise no anomaly;
            // any other type does.
            Flag(kCertEntryUnknownType);
        }
        result_.entries.push_back(std::move(entry));
        // Entries start on multiples of 8, so a length of 1001 moves pos by 1008 and one of 1000
        // by 1000. Widening to 64 bits first keeps a length near 4 GiB from wrapping. The length
        // is read back from the list because entry has been moved from.
        pos += (std::int64_t{result_.entries.back().length} + 7) & ~std::int64_t{7};
    }
}

void Reader::ReadEntryBytes(CertificateEntry& entry) {
    // The entry lies in the file (checked by the walk), so its bytes are
    // bounded by the file's size, whatever the table claims.
    std::vector<unsigned char> bytes(entry.length - 8);
    // After a short read the entry keeps an empty signature, but WalkTable still lists it.
    if (read_(entry.offset + 8, bytes.data(), bytes.size()) != bytes.size()) {
        Flag(kCertEntryPastEnd);
        return;
    }
    std::size_t consumed = 0;
    entry.signature = ReadSignature(bytes, 0, &consumed);
    // Zero bytes behind the structure are accepted as padding. With 1000 bytes read and 995
    // consumed, five zeros pass, and any other value among them raises kCertEntryTrailingData.
    if (entry.signature && std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(consumed),
                                       bytes.end(), [](unsigned char b) { return b != 0; })) {
        Flag(kCertEntryTrailingData);
    }
}

// Empty only when the bytes hold no SignedData. One with missing or unreadable indirect data is
// still returned with its signers, but their signatures are not checked.
std::optional<Signature> Reader::ReadSignature(std::span<const unsigned char> der, int depth,
                                               std::size_t* consumed) {
    // d2i_PKCS7 moves p past what it parsed, so p less the start is the size of the structure.
    // Empty input skips the call and counts as a parse failure.
    const unsigned char* p = der.data();
    Pkcs7Ptr p7(der.empty() ? nullptr : d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!p7) {
        Flag(kPkcs7ParseFailed);
        return std::nullopt;
    }
    if (consumed != nullptr) {
        *consumed = static_cast<std::size_t>(p - der.data());
    }
    if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) {
        Flag(kPkcs7NotSignedData);
        return std::nullopt;
    }
    Signature signature;
    std::optional<IndirectData> content;
    PKCS7* inner = p7->d.sign->contents;
    if (inner == nullptr || OidText(inner->type) != kOidIndirectData) {
        Flag(kNotIndirectData);
    } else {
        // OpenSSL does not know this content type, so it keeps the value as a generic ASN1_TYPE in
        // d.other. The OID test above is what makes reading that union member right.
        content = ParseIndirectData(SequenceBytes(inner->d.other));
        if (!content) {
            Flag(kIndirectDataParseFailed);
        } else {
            signature.digestAlgorithm = content->digestAlgorithm;
            signature.signedDigest = content->digest;
            if (content->md == nullptr) {
                Flag(kUnknownDigestAlgorithm);
            }
        }
    }
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
    const int count = infos != nullptr ? sk_PKCS7_SIGNER_INFO_num(infos) : 0;
    if (count <= 0) {
        Flag(kNoSigners);
    }
    for (int i = 0; i < count; ++i) {
        // Reached at the seventeenth signer, so exactly 16 signers raise no anomaly.
        if (static_cast<std::size_t>(i) == kMaxSignersPerSignature) {
            Flag(kTooManySigners);
            break;
        }
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, i);
        if (si != nullptr) {
            // signature is passed along because nested signatures sit in a signer's attributes but
            // are stored on the signature that contains them.
            signature.signers.push_back(
                ReadSigner(p7.get(), si, content ? &*content : nullptr, signature, depth));
        }
    }
    return signature;
}

Signer Reader::ReadSigner(PKCS7* p7, PKCS7_SIGNER_INFO* si, const IndirectData* content,
                          Signature& signature, int depth) {
    Signer signer;
    X509* cert = nullptr;
    // Issuer and serial come from the SignerInfo first, so a signer whose certificate is absent
    // can still be identified; a found certificate overwrites them below.
    if (si->issuer_and_serial != nullptr) {
        signer.issuer = OneLine(si->issuer_and_serial->issuer);
        signer.serial = UpperHexSerial(si->issuer_and_serial->serial);
        // The certificate found still belongs to p7: it must not be freed here, nor used after p7
        // is gone.
        cert = X509_find_by_issuer_and_serial(p7->d.sign->cert, si->issuer_and_serial->issuer,
                                              si->issuer_and_serial->serial);
    }
    if (si->digest_alg != nullptr) {
        signer.digestAlgorithm = DigestName(si->digest_alg->algorithm);
    }
    if (cert == nullptr) {
        Flag(kSignerCertificateMissing);
    } else {
        signer.certificateFound = true;
        signer.subject = OneLine(X509_get_subject_name(cert));
        signer.issuer = OneLine(X509_get_issuer_name(cert));
        signer.serial = UpperHexSerial(X509_get0_serialNumber(cert));
        signer.notBefore = IsoTime(X509_get0_notBefore(cert)).value_or("");
        signer.notAfter = IsoTime(X509_get0_notAfter(cert)).value_or("");
    }
    const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime);
    if (signingTime != nullptr &&
        (signingTime->type == V_ASN1_UTCTIME || signingTime->type == V_ASN1_GENERALIZEDTIME)) {
        // Both time types share one string representation in the union, so utctime serves for
        // either, and IsoTime tells them apart by the string's own type.
        signer.signingTime = IsoTime(signingTime->value.utctime);
    }
    if (cert != nullptr && content != nullptr) {
        const std::optional<bool> verifies = Verify(p7, si, cert, *content);
        // A signature that was not checked is stored as false, just like one that failed. Only the
        // anomaly tells them apart: an empty optional does not equal false, so kSignatureInvalid
        // is raised for a real failure alone.
        signer.signatureVerifies = verifies.value_or(false);
        if (verifies == false) {
            Flag(kSignatureInvalid);
        }
    }
    ReadUnauthenticated(si, signer, signature, depth);
    return signer;
}

// Whether the signer's signature verifies; empty when it was not checked
// (an unknown digest, the file's verifications used up, no memory).
std::optional<bool> Reader::Verify(PKCS7* p7, PKCS7_SIGNER_INFO* si, X509* cert,
                                   const IndirectData& content) {
    // The signer's own algorithm, which may differ from the one inside the indirect data that the
    // file is hashed with.
    const EVP_MD* md =
        si->digest_alg != nullptr ? KnownDigest(OBJ_obj2nid(si->digest_alg->algorithm)) : nullptr;
    if (md == nullptr) {
        Flag(kUnknownDigestAlgorithm);
        return std::nullopt;
    }
    // The count goes up before the test, so the 64th check runs and the 65th is refused. Unknown
    // digests returned earlier and use up none.
    if (++verifications_ > kMaxVerifications) {
        Flag(kSignaturesNotVerified);
        return std::nullopt;
    }
    // PKCS7_signatureVerify takes the signed content's digest from a digest
    // BIO of the signer's algorithm that the content was written through.
    std::unique_ptr<BIO, FreeBio> chain(BIO_new(BIO_f_md()));
    if (!chain || BIO_set_md(chain.get(), md) != 1) {
        return std::nullopt;
    }
    // The digest BIO passes on what is written to it and needs a next BIO to take it; the null
    // sink discards the bytes.
    BIO* sink = BIO_new(BIO_s_null());
    if (sink == nullptr) {
        return std::nullopt;
    }
    // From here on chain owns sink as well, and its deleter frees both.
    BIO_push(chain.get(), sink);
    std::span<const unsigned char> rest = content.signedContent;
    while (!rest.empty()) {
        // BIO_write takes an int, so the content goes in pieces of at most 1 MiB.
        const int n = static_cast<int>(std::min<std::size_t>(rest.size(), 1 << 20));
        if (BIO_write(chain.get(), rest.data(), n) != n) {
            return std::nullopt;
        }
        rest = rest.subspan(static_cast<std::size_t>(n));
    }
    // With signed attributes present, OpenSSL compares their messageDigest with the BIO's digest
    // and then checks the signature over the attributes. Zero and negative returns both count as
    // not verifying.
    return PKCS7_signatureVerify(chain.get(), p7, si, cert) == 1;
}

// These attributes lie outside what the signer signed. Three kinds are read and others are passed
// over silently. Countersignature times are reported as written, without verifying the
// countersignature.
void Reader::ReadUnauthenticated(PKCS7_SIGNER_INFO* si, Signer& signer, Signature& signature,
                                 int depth) {
    STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_attributes(si);
    const int count = attrs != nullptr ? sk_X509_ATTRIBUTE_num(attrs) : 0;
    for (int i = 0; i < count; ++i) {
        X509_ATTRIBUTE* attr = sk_X509_ATTRIBUTE_value(attrs, i);
        const std::string oid = OidText(X509_ATTRIBUTE_get0_object(attr));
        const bool nested = oid == kOidNestedSignature;
        const bool pkcs9 =
            OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attr)) == NID_pkcs9_countersignature;
        const bool rfc3161 = oid == kOidRfc3161Timestamp;
        // Stops the recursion between ReadSignature and this method after one level, whatever the
        // input holds.
        if (nested && depth > 0) {
            Flag(kNestedSignatureTooDeep);
            continue;
        }
        const int values = X509_ATTRIBUTE_count(attr);
        for (int v = 0; v < values; ++v) {
            // Empty for a value that is not a SEQUENCE; each branch below then takes its
            // parse-failure path.
            const std::span<const unsigned char> der =
                SequenceBytes(X509_ATTRIBUTE_get0_type(attr, v));
            if (nested) {
                if (std::optional<Signature> s = ReadSignature(der, depth + 1, nullptr)) {
                    signature.nested.push_back(std::move(*s));
                }
            } else if (pkcs9) {
                const unsigned char* p = der.data();
                std::unique_ptr<PKCS7_SIGNER_INFO, FreeSignerInfo> counter(
                    der.empty()
                        ? nullptr
                        : d2i_PKCS7_SIGNER_INFO(nullptr, &p, static_cast<long>(der.size())));
                if (!counter) {
                    Flag(kCountersignatureParseFailed);
                    continue;
                }
                // Recorded even when it has no readable signing time; time then stays empty.
                Countersignature c{"pkcs9", std::nullopt};
                const ASN1_TYPE* t =
                    PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
                if (t != nullptr &&
                    (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME)) {
                    c.time = IsoTime(t->value.utctime);
                }
                signer.countersignatures.push_back(std::move(c));
            } else if (rfc3161) {
                const unsigned char* p = der.data();
                Pkcs7Ptr token(der.empty() ? nullptr
                                           : d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
                // Gives a separate object, or null when the token is not signed data holding a
                // TSTInfo, so a well-formed PKCS#7 of another kind is also reported as a parse
                // failure.
                std::unique_ptr<TS_TST_INFO, FreeTstInfo> info(
                    token ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
                if (!info) {
                    Flag(kCountersignatureParseFailed);
                    continue;
                }
                signer.countersignatures.push_back(
                    {"rfc3161", IsoTime(TS_TST_INFO_get_time(info.get()))});
            }
        }
    }
}

// The spans of the file that the Authenticode digest leaves out, clipped to
// the file, sorted and merged.
std::vector<std::pair<std::int64_t, std::int64_t>> SkippedRanges(const Location& where,
                                                                 std::int64_t fileSize) {
    // Signing itself changes the checksum, the directory entry and the table, so a digest covering
    // them could not stay valid.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges = {
        {where.checkSumOffset, where.checkSumOffset + 4},
        {where.directoryEntryOffset, where.directoryEntryOffset + 8},
        {where.tableOffset, std::int64_t{where.tableOffset} + where.tableSize},
    };
    for (auto& [from, to] : ranges) {
        // from is clamped first, as it is the lower bound for to. A table starting beyond the file
        // thus becomes an empty range at its end, and no range is ever reversed.
        from = std::clamp<std::int64_t>(from, 0, fileSize);
        to = std::clamp<std::int64_t>(to, from, fileSize);
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    for (const auto& r : ranges) {
        // Touching ranges join as well: [216, 220) and [220, 228) become [216, 228). Feed relies
        // on the ranges being sorted and disjoint.
        if (!merged.empty() && r.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, r.second);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

} // namespace

// Every signature of the result, the nested ones after the one they are in.
template <typename R, typename F> void EachSignature(R& result, F&& f) {
    // With auto&, a const result hands out const signatures, as FileDigest's constructor needs,
    // and a mutable one lets Finish write to them.
    for (auto& entry : result.entries) {
        if (entry.signature) {
            f(*entry.signature);
            for (auto& n : entry.signature->nested) {
                f(n);
            }
        }
    }
}

Result ReadCertificateTable(const ReadAt& read, std::int64_t fileSize, const Location& where) {
    return Reader(read, fileSize, where).Run();
}

struct FileDigest::State {
    std::vector<std::pair<std::int64_t, std::int64_t>> skipped; // sorted, merged
    // Keyed by the text in Signature::digestAlgorithm, so signatures with the same algorithm share
    // one context and Finish finds their digest by that name.
    std::map<std::string, std::unique_ptr<EVP_MD_CTX, FreeMdCtx>> contexts;
    std::int64_t fileSize = 0;
    std::int64_t fed = 0; // the bytes fed so far, all from offset 0 on
};

FileDigest::FileDigest(const Result& result, const Location& where, std::int64_t fileSize)
    : state_(std::make_unique<State>()) {
    // A negative size becomes 0, since clamping in SkippedRanges needs an upper bound not below
    // the lower one.
    state_->fileSize = std::max<std::int64_t>(fileSize, 0);
    state_->skipped = SkippedRanges(where, state_->fileSize);
    // Every algorithm a signature asks for, each hashed once in the pass.
    EachSignature(result, [&](const Signature& s) {
        const EVP_MD* md = DigestByName(s.digestAlgorithm);
        if (md != nullptr && !state_->contexts.contains(s.digestAlgorithm)) {
            std::unique_ptr<EVP_MD_CTX, FreeMdCtx> ctx(EVP_MD_CTX_new());
            // An algorithm that cannot be started is left out, and signatures that use it get no
            // file digest.
            if (ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1) {
                state_->contexts.emplace(s.digestAlgorithm, std::move(ctx));
            }
        }
    });
}

// Defaulted here, where State is complete, as destroying the unique_ptr requires.
FileDigest::~FileDigest() = default;
FileDigest::FileDigest(FileDigest&&) noexcept = default;
FileDigest& FileDigest::operator=(FileDigest&&) noexcept = default;

bool FileDigest::Wanted() const {
    // False also after a move or after Finish, which makes further Feed and Finish calls do
    // nothing.
    return state_ && !state_->contexts.empty();
}

// Pieces must follow each other without gaps or overlap, since positions come only from the
// running count. Where the file is cut does not matter.
void FileDigest::Feed(std::span<const std::uint8_t> piece) {
    if (!Wanted()) {
        return;
    }
    State& st = *state_;
    const std::int64_t base = st.fed;
    // Bytes past the size given at construction are counted but not hashed.
    const std::int64_t to = std::min(base + static_cast<std::int64_t>(piece.size()), st.fileSize);
    st.fed += static_cast<std::int64_t>(piece.size());
    const auto hash = [&](std::int64_t from, std::int64_t end) {
        for (auto& [name, ctx] : st.contexts) {
            // from and end are file offsets; subtracting base turns them into positions within the
            // piece.
            EVP_DigestUpdate(ctx.get(), piece.data() + (from - base),
                             static_cast<std::size_t>(end - from));
        }
    };
    // The runs of [base, to) outside every skipped range.
    std::int64_t from = base;
    // For a piece [0, 1000) and skipped ranges [216, 220) and [300, 308), the hashed runs are [0,
    // 216), [220, 300) and, after the loop, [308, 1000).
    for (const auto& [skipFrom, skipTo] : st.skipped) {
        if (from >= to) {
            break;
        }
        if (skipTo <= from) {
            continue;
        }
        if (const std::int64_t end = std::min(skipFrom, to); from < end) {
            hash(from, end);
        }
        // May go beyond to when a skipped range continues into the next piece; nothing more of
        // this piece is hashed then, and the next call skips the remainder.
        from = std::max(from, skipTo);
    }
    if (from < to) {
        hash(from, to);
    }
}

void FileDigest::Finish(Result& result) {
    if (!Wanted()) {
        return;
    }
    State& st = *state_;
    // A digest of part of the file would look like a mismatch, so a short feed is reported as a
    // read failure and the signatures stay without a verdict.
    if (st.fed < st.fileSize) {
        Note(result, kFileReadFailed);
        state_.reset();
        return;
    }
    std::map<std::string, std::string> digests;
    for (auto& [name, ctx] : st.contexts) {
        std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
        unsigned int n = 0;
        // Finalizing uses up the context, so the state is dropped afterwards. n is the algorithm's
        // real length, such as 32 for SHA-256, within the maximum-sized buffer.
        if (EVP_DigestFinal_ex(ctx.get(), out.data(), &n) == 1) {
            digests[name] = LowerHex(out.data(), n);
        }
    }
    state_.reset();
    EachSignature(result, [&](Signature& s) {
        const auto found = digests.find(s.digestAlgorithm);
        // No digest was computed for this algorithm, so neither fileDigest nor digestMatches is
        // touched and no mismatch is noted.
        if (found == digests.end()) {
            return;
        }
        s.fileDigest = found->second;
        s.digestMatches = s.fileDigest == s.signedDigest;
        if (!s.digestMatches) {
            Note(result, kDigestMismatch);
        }
    });
}

Result ReadSignatures(const vm::ByteFile& file, const Location& where) {
    if (!file.IsOpen()) {
        return {};
    }
    const std::int64_t size = file.Size();
    const ReadAt read = [&file](std::int64_t pos, void* buf, std::size_t n) {
        return file.ReadAt(pos, buf, n);
    };
    Result result = ReadCertificateTable(read, size, where);
    FileDigest digest(result, where, size);
    // Without a usable algorithm the file is not read through, and only the table has been
    // touched.
    if (digest.Wanted()) {
        std::vector<std::uint8_t> piece(kPiece);
        for (std::int64_t pos = 0; pos < size;) {
            // A read may return fewer bytes than asked, so pos advances by what arrived.
            const std::size_t got = file.ReadDirect(pos, piece.data(), kPiece);
            if (got == 0) {
                // Leaving early needs no flag here: Finish sees fewer bytes fed than the size and
                // notes kFileReadFailed.
                break;
            }
            digest.Feed(std::span<const std::uint8_t>(piece.data(), got));
            pos += static_cast<std::int64_t>(got);
        }
    }
    digest.Finish(result);
    return result;
}

} // namespace authenticode
