// The one pass over every byte of a file: its bytes, read once in pieces,
// feed the checksum the optional header's CheckSum field would hold, the
// entropy of the file and of each section's raw data, the MD5, SHA-1 and
// SHA-256 of the file (pe/FilePass.h) and, when the file is signed, the
// Authenticode digest its signatures are checked against
// (pe/Authenticode.h). A file of any size is read once and never held.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pe/Authenticode.h"
#include "pe/FilePass.h"
#include "pe/Overlay.h"
#include "platform/ByteFile.h"

namespace pewholefile {

// Takes the next bytes of the file.
using PieceSink = std::function<void(std::span<const std::uint8_t>)>;
// Hands every byte of the file, in order from offset 0, piece by piece to
// the sink; false when the file could not be read to its end.
using ByteStream = std::function<bool(const PieceSink&)>;

// A file in memory: one piece, the whole of it.
ByteStream StreamOf(std::span<const std::uint8_t> file);
// The open file's first size bytes, read in pieces into piece (which a
// caller reading many files keeps from one to the next).
ByteStream StreamOf(const vm::ByteFile& file, std::int64_t size, std::vector<std::uint8_t>& piece);

struct WholeFile {
    // Read to its end; else the file could not be (it shrank while read)
    // and nothing below holds but the anomaly.
    bool complete = false;
    std::int64_t size = 0;
    std::uint32_t computedCheckSum = 0;
    double entropy = 0.0;
    // By the sections given, at most pefilepass::kMaxEntropySections.
    std::vector<pefilepass::SectionEntropy> sections;
    std::string md5, sha1, sha256; // lower-case hex; empty where OpenSSL made none
    std::vector<std::string> anomalies;
};

// Anomaly code: the file could not be read to its end.
inline constexpr std::string_view kFileReadFailed = authenticode::kFileReadFailed;

// What to work out in the pass over a file of fileSize bytes: the checksum
// with its field at checkSumOffset, the entropy of these sections, and the
// digest, when one is given and wanted (it is fed the same pieces; its
// Finish is the caller's).
struct PassPlan {
    std::int64_t fileSize = 0;
    std::int64_t checkSumOffset = 0;
    std::span<const peoverlay::SectionRaw> sections;
    authenticode::FileDigest* digest = nullptr;
};

WholeFile PassOver(const ByteStream& stream, const PassPlan& plan);

} // namespace pewholefile
