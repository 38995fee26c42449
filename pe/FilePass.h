// One pass over a whole file, read in pieces: the pieces feed the byte
// histogram of the file and of each section's raw data (for their
// entropy) and the MD5, SHA-1 and SHA-256 of the file, so that a file of
// any size is read once and never held.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pe/Digest.h"
#include "pe/Overlay.h"
#include "platform/ByteFile.h"

namespace pefilepass {

// A section's raw bytes as far as they lie in the file.
struct SectionEntropy {
    std::int64_t bytes = 0; // how many of them there are
    double entropy = 0.0;   // bits per byte, 0 for none
};

enum class PassFailure : std::uint8_t {
    None,
    NotOpen,    // nothing is open
    ReadFailed, // the file could not be read to its end (it shrank while read)
};

struct FilePassResult {
    PassFailure failure = PassFailure::None; // the rest holds only when None
    std::int64_t size = 0;
    double entropy = 0.0; // of the whole file
    // The sections in the order given, at most kMaxEntropySections.
    std::vector<SectionEntropy> sections;
    // Lower-case hex; empty where OpenSSL could not make the digest.
    std::string md5, sha1, sha256;
    std::vector<std::string> anomalies;
};

// A section's histogram takes 2 KiB while the pass runs: past this many
// sections (NumberOfSections can say 65535) the rest get no entropy.
inline constexpr std::size_t kMaxEntropySections = 2048;

// Anomaly codes.
// More sections than kMaxEntropySections: the rest have no entropy.
inline constexpr std::string_view kSectionEntropyLimit = "sectionEntropyLimit";
// OpenSSL made one of the digests not (MD5 where only FIPS algorithms are
// allowed, for one): it is left empty.
inline constexpr std::string_view kDigestUnavailable = "digestUnavailable";

// The pass itself, fed the file's bytes in order, piece by piece.
//
// Each section's histogram is the difference of the file's running
// histogram at the end of its raw data and at its start, so every byte is
// counted once however many sections share it, and the work per section is
// fixed: a table of 65535 sections that all cover the whole file costs no
// more than one.
class FilePass {
public:
    FilePass(std::span<const peoverlay::SectionRaw> sections, std::int64_t fileSize);

    // The next bytes of the file, from where the last piece ended. Bytes
    // past fileSize are not counted.
    void Feed(std::span<const std::uint8_t> piece);
    // What the pieces fed make; the pass is spent afterwards.
    FilePassResult Finish();

private:
    // At a file position, a section's histogram takes the running one off
    // (at its start) or adds it (at its end).
    struct Mark {
        std::int64_t position;
        std::uint32_t section;
        bool end;
    };
    void Count(std::span<const std::uint8_t> bytes);
    void Apply(const Mark& mark);

    std::int64_t size_;
    std::int64_t position_ = 0;
    peoverlay::Histogram running_{};
    std::vector<peoverlay::Histogram> sections_;
    std::vector<std::int64_t> sectionBytes_;
    std::vector<Mark> marks_; // by position
    std::size_t nextMark_ = 0;
    bool limited_ = false;
    pedigest::Hasher md5_{pedigest::Algorithm::Md5};
    pedigest::Hasher sha1_{pedigest::Algorithm::Sha1};
    pedigest::Hasher sha256_{pedigest::Algorithm::Sha256};
};

// Reads the open file once, in pieces into `piece` (which a caller reading
// many files keeps from one to the next), through a FilePass.
FilePassResult RunFilePass(const vm::ByteFile& file,
                           std::span<const peoverlay::SectionRaw> sections,
                           std::vector<std::uint8_t>& piece);
FilePassResult RunFilePass(const vm::ByteFile& file,
                           std::span<const peoverlay::SectionRaw> sections);

} // namespace pefilepass
