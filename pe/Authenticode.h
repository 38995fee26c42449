// The Authenticode signatures of a PE image, read from its certificate table
// (data directory entry 4, whose "VirtualAddress" is a file offset, not an
// RVA) through the file's public reads, and checked against the file.
//
// The table is walked entry by entry: each WIN_CERTIFICATE (dwLength,
// wRevision, wCertificateType, then the certificate's bytes) starts at the
// previous one's start plus its length rounded up to 8 bytes. A length of 0
// or below the 8-byte header, an entry reaching past the end of the table or
// of the file, or a table that starts at or past the end of the file ends
// the walk. Every step moves at least 8 bytes, so a table never yields more
// entries than its bytes allow.
//
// An entry of type PKCS_SIGNED_DATA is parsed with OpenSSL as PKCS#7
// SignedData, bounded to the entry's bytes. What comes out of it:
//  - the digest algorithm and the digest that SpcIndirectDataContent
//    (1.3.6.1.4.1.311.2.1.4) signs, and the file's own Authenticode digest
//    by that algorithm: every byte of the file in order, less the 4-byte
//    CheckSum field, less the 8-byte data-directory entry of the table, less
//    the table itself. Bytes after the table are hashed too, as the PE
//    format's description of Authenticode has it; osslsigncode refuses
//    to check a signature whose table is not at the end of the file, and on
//    every file it does check its digest is this one. Nothing is hashed in
//    place of missing padding: a table that starts off an 8-byte boundary
//    is hashed from where it is.
//  - each signer: its certificate (the one of the SignedData's certificates
//    that matches the SignerInfo's issuer and serial), whose subject and
//    issuer are given in OpenSSL's one-line form ("/C=../O=../CN=.."), its
//    serial in uppercase hex, its validity as ISO 8601 UTC text; the
//    signer's digest algorithm; whether the signer's signature over its
//    authenticated attributes verifies with that certificate's key (and the
//    attributes' messageDigest matches the signed content). No chain of
//    trust is built: who issued the certificate is not checked
//    (Signature::chainChecked says so).
//  - the signing times that countersignatures hold: a PKCS#9
//    countersignature's (1.2.840.113549.1.9.6) signingTime, an RFC 3161
//    timestamp's (1.3.6.1.4.1.311.3.3.1) genTime.
//  - nested signatures (the unauthenticated attribute 1.3.6.1.4.1.311.2.4.1),
//    read the same way, one level deep.
//
// What the file does wrong is a list of short codes (Result::anomalies, each
// code once, in the order first met), named at the end of this header.
//
// Memory is bounded by the table's bytes that lie in the file, never by a
// length the file claims, and further by caps: at most 65,536 entries
// listed, one entry's bytes held and parsed at a time and at most 4 MiB of
// them, 16 signers read from a signature. Time is linear in the file's
// size, with the public-key operations of the whole file capped at 64.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteFile.h"

namespace authenticode {

// Where the certificate table and the fields its digest skips are: plain
// numbers from the headers.
struct Location {
    std::int64_t checkSumOffset = 0;       // the optional header's CheckSum field
    std::int64_t directoryEntryOffset = 0; // data directory entry 4 (8 bytes)
    std::uint32_t tableOffset = 0;         // that entry's first dword: a file offset
    std::uint32_t tableSize = 0;           // its second dword
};

// wCertificateType values.
constexpr std::uint16_t kCertTypeX509 = 0x0001;
constexpr std::uint16_t kCertTypePkcsSignedData = 0x0002;
constexpr std::uint16_t kCertTypeTsStackSigned = 0x0004;

// A signing time from an unauthenticated attribute of a signer.
struct Countersignature {
    std::string kind;                // "pkcs9" or "rfc3161"
    std::optional<std::string> time; // ISO 8601 UTC; empty when it has none
};

struct Signer {
    // From the SignerInfo: its certificate's issuer and serial.
    std::string issuer; // "/C=../O=../CN=.."
    std::string serial; // uppercase hex
    // From the matching certificate, empty when none matches.
    bool certificateFound = false;
    std::string subject;
    std::string notBefore; // ISO 8601 UTC, "2022-08-18T17:32:34Z"
    std::string notAfter;
    std::string digestAlgorithm;            // "sha256"; the dotted OID when unknown
    std::optional<std::string> signingTime; // its own authenticated signingTime
    bool signatureVerifies = false;
    std::vector<Countersignature> countersignatures;
};

struct Signature {
    std::string digestAlgorithm; // of SpcIndirectDataContent: "sha256", or the dotted OID
    std::string signedDigest;    // lowercase hex
    std::string fileDigest;      // the file's, lowercase hex; empty when not computed
    bool digestMatches = false;
    bool chainChecked = false; // never: no chain of trust is built
    std::vector<Signer> signers;
    std::vector<Signature> nested; // one level deep
};

struct CertificateEntry {
    std::int64_t offset = 0;  // file offset of the entry's header
    std::uint32_t length = 0; // dwLength, header included
    std::uint16_t revision = 0;
    std::uint16_t type = 0;
    std::optional<Signature> signature; // a PKCS_SIGNED_DATA entry that parsed
};

struct Result {
    std::vector<CertificateEntry> entries;
    std::vector<std::string> anomalies;

    bool Has(const std::string& code) const;
};

// Reads the certificate table of the open file and checks each signature's
// digest against the file's, reading it whole. A table of size 0 is no
// table: nothing is read and nothing is wrong.
Result ReadSignatures(const vm::ByteFile& file, const Location& where);

// The bytes of a file as the table's reader reads them: up to n at pos into
// buf, giving how many there were (fewer where the file ends).
using ReadAt = std::function<std::size_t(std::int64_t pos, void* buf, std::size_t n)>;

// The certificate table of a file of fileSize bytes, its signatures parsed
// and verified, without the file's digest (fileDigest empty, digestMatches
// false): a FileDigest fed the file's bytes gives it, in a pass that may
// serve other sums too.
Result ReadCertificateTable(const ReadAt& read, std::int64_t fileSize, const Location& where);

// The file's Authenticode digest by every algorithm the signatures of a
// result ask for, fed the whole file's bytes in order, piece by piece.
class FileDigest {
public:
    FileDigest(const Result& result, const Location& where, std::int64_t fileSize);
    ~FileDigest();
    FileDigest(FileDigest&&) noexcept;
    FileDigest& operator=(FileDigest&&) noexcept;

    // Whether any digest is to be made (a signature asks for one this
    // reader computes): else the pass need not feed it.
    bool Wanted() const;
    // The next bytes of the file, from where the last piece ended.
    void Feed(std::span<const std::uint8_t> piece);
    // Gives each signature of result its fileDigest and digestMatches
    // (digestMismatch where it differs); fileReadFailed when the pieces fed
    // did not reach the end of the file. The digest is spent afterwards.
    void Finish(Result& result);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---- What the reader found wrong (Result::anomalies) ----
// The table starts at or past the end of the file.
inline constexpr std::string_view kCertTableOutsideFile = "certTableOutsideFile";
// The table starts inside the file, ends past it.
inline constexpr std::string_view kCertTablePastEndOfFile = "certTablePastEndOfFile";
// Bytes follow the table in the file.
inline constexpr std::string_view kDataAfterCertTable = "dataAfterCertTable";
// An entry starts off an 8-byte boundary of the file.
inline constexpr std::string_view kCertEntryMisaligned = "certEntryMisaligned";
// An entry's dwLength is 0 (the walk ends).
inline constexpr std::string_view kCertEntryZeroLength = "certEntryZeroLength";
// dwLength below the 8-byte header (the walk ends).
inline constexpr std::string_view kCertEntryTooShort = "certEntryTooShort";
// An entry past the end of the table or of the file (the walk ends).
inline constexpr std::string_view kCertEntryPastEnd = "certEntryPastEnd";
// wRevision neither 0x0100 nor 0x0200.
inline constexpr std::string_view kCertEntryUnknownRevision = "certEntryUnknownRevision";
// wCertificateType none of 1, 2, 4.
inline constexpr std::string_view kCertEntryUnknownType = "certEntryUnknownType";
// Non-zero bytes after the PKCS#7 DER in its entry.
inline constexpr std::string_view kCertEntryTrailingData = "certEntryTrailingData";
// A PKCS_SIGNED_DATA entry of more than 4 MiB (not parsed).
inline constexpr std::string_view kCertEntryTooLarge = "certEntryTooLarge";
// More than 65,536 entries (the walk ends there).
inline constexpr std::string_view kTooManyCertEntries = "tooManyCertEntries";
// An entry's (or a nested signature's) DER does not parse as PKCS#7.
inline constexpr std::string_view kPkcs7ParseFailed = "pkcs7ParseFailed";
// PKCS#7, but not SignedData.
inline constexpr std::string_view kPkcs7NotSignedData = "pkcs7NotSignedData";
// The signed content is not SpcIndirectDataContent.
inline constexpr std::string_view kNotIndirectData = "notIndirectData";
// SpcIndirectDataContent does not parse.
inline constexpr std::string_view kIndirectDataParseFailed = "indirectDataParseFailed";
// A digest algorithm this reader does not compute.
inline constexpr std::string_view kUnknownDigestAlgorithm = "unknownDigestAlgorithm";
// The signed digest is not the file's.
inline constexpr std::string_view kDigestMismatch = "digestMismatch";
// SignedData without a SignerInfo.
inline constexpr std::string_view kNoSigners = "noSigners";
// More signers in one signature than are read.
inline constexpr std::string_view kTooManySigners = "tooManySigners";
// No certificate matches a signer's issuer and serial.
inline constexpr std::string_view kSignerCertificateMissing = "signerCertificateMissing";
// A signer's signature does not verify.
inline constexpr std::string_view kSignatureInvalid = "signatureInvalid";
// More signers in the file than are verified.
inline constexpr std::string_view kSignaturesNotVerified = "signaturesNotVerified";
// A nested signature nests more (not followed).
inline constexpr std::string_view kNestedSignatureTooDeep = "nestedSignatureTooDeep";
// A countersignature or timestamp does not parse.
inline constexpr std::string_view kCountersignatureParseFailed = "countersignatureParseFailed";
// The file could not be read to its end for the digest (it shrank); the
// code of every pass over the file (pewholefile::kFileReadFailed).
inline constexpr std::string_view kFileReadFailed = "fileReadFailed";

} // namespace authenticode
