/*
 * Measures the entropy of a file and its sections, and digests the file, in one forward read. The
 * constructor turns section ranges into marks sorted by position. Feed hands each slice to the
 * digests and to Count, which stops at the marks so that Apply sees the running histogram as it
 * stands there; Finish settles the marks left and builds the result. Pieces must come in order
 * without gaps, since position_ only adds up what was fed.
 */
#include "pe/FilePass.h"

#include <algorithm>

namespace pefilepass {

using peoverlay::Histogram;
using peoverlay::SectionRaw;

FilePass::FilePass(std::span<const SectionRaw> sections, std::int64_t fileSize)
    : size_(std::max<std::int64_t>(fileSize, 0)) {
    const std::size_t held = std::min(sections.size(), kMaxEntropySections);
    limited_ = sections.size() > held;
    sections_.resize(held);
    sectionBytes_.resize(held);
    marks_.reserve(2 * held);
    for (std::size_t i = 0; i < held; ++i) {
        const std::int64_t start = std::min<std::int64_t>(sections[i].pointerToRawData, size_);
        const std::int64_t end = std::min(sections[i].End(), size_);
        // A range that is empty once clipped to the file gets no marks, so its histogram and byte
        // count stay 0. Raw data from 800 to 1200 in a file of 1000 bytes gets marks at 800 and
        // 1000 and a count of 200.
        if (start < end) {
            sectionBytes_[i] = end - start;
            marks_.push_back({start, static_cast<std::uint32_t>(i), false});
            marks_.push_back({end, static_cast<std::uint32_t>(i), true});
        }
    }
    // Marks at one position may come in any order, as Apply adds or subtracts the same running
    // counts for each.
    std::sort(marks_.begin(), marks_.end(),
              [](const Mark& a, const Mark& b) { return a.position < b.position; });
}

void FilePass::Apply(const Mark& mark) {
    // The counters wrap below zero at a start and come back at the end:
    // the difference is exact in unsigned arithmetic.
    Histogram& histogram = sections_[mark.section];
    // A value counted 5 times before the section and 12 times by its end goes from 0 - 5, wrapped,
    // to 7.
    for (std::size_t v = 0; v < histogram.size(); ++v) {
        histogram[v] = mark.end ? histogram[v] + running_[v] : histogram[v] - running_[v];
    }
}

void FilePass::Count(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // Marks here are applied before the byte at position_ is counted, so running_ covers just
        // the bytes before them. Those that remain lie ahead, so take is at least 1 and the loop
        // moves on.
        while (nextMark_ < marks_.size() && marks_[nextMark_].position == position_) {
            Apply(marks_[nextMark_++]);
        }
        std::size_t take = bytes.size();
        if (nextMark_ < marks_.size()) {
            take = std::min<std::size_t>(
                take, static_cast<std::size_t>(marks_[nextMark_].position - position_));
        }
        peoverlay::CountBytes(running_, bytes.first(take));
        position_ += static_cast<std::int64_t>(take);
        bytes = bytes.subspan(take);
    }
}

void FilePass::Feed(std::span<const std::uint8_t> piece) {
    if (position_ >= size_) {
        return;
    }
    piece = piece.first(
        std::min<std::size_t>(piece.size(), static_cast<std::size_t>(size_ - position_)));
    // In slices small enough to stay in the cache while the three digests
    // and the histogram each go over them.
    constexpr std::size_t kSlice = std::size_t{64} << 10;
    while (!piece.empty()) {
        const std::span<const std::uint8_t> slice = piece.first(std::min(piece.size(), kSlice));
        md5_.Update(slice);
        sha1_.Update(slice);
        sha256_.Update(slice);
        Count(slice);
        piece = piece.subspan(slice.size());
    }
}

FilePassResult FilePass::Finish() {
    // Count applies a mark only when a further byte follows, so sections that reach the end of the
    // file still wait for their end marks.
    while (nextMark_ < marks_.size()) {
        Apply(marks_[nextMark_++]);
    }
    FilePassResult result;
    result.size = size_;
    result.entropy = peoverlay::Entropy(running_);
    result.sections.reserve(sections_.size());
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        result.sections.push_back({sectionBytes_[i], peoverlay::Entropy(sections_[i])});
    }
    if (limited_) {
        result.anomalies.emplace_back(kSectionEntropyLimit);
    }
    // One failed digest does not stop the others, and several failures still give a single
    // anomaly.
    bool unavailable = false;
    for (auto [hasher, text] : {std::pair{&md5_, &result.md5}, std::pair{&sha1_, &result.sha1},
                                std::pair{&sha256_, &result.sha256}}) {
        if (std::optional<std::string> hex = hasher->Finish()) {
            *text = std::move(*hex);
        } else {
            unavailable = true;
        }
    }
    if (unavailable) {
        result.anomalies.emplace_back(kDigestUnavailable);
    }
    return result;
}

FilePassResult RunFilePass(const vm::ByteFile& file, std::span<const SectionRaw> sections,
                           std::vector<std::uint8_t>& piece) {
    FilePassResult failed;
    if (!file.IsOpen()) {
        failed.failure = PassFailure::NotOpen;
        return failed;
    }
    const std::int64_t size = file.Size();
    FilePass pass(sections, size);
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    piece.resize(kPiece);
    for (std::int64_t pos = 0; pos < size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(size - pos, kPiece));
        const std::size_t got = file.ReadDirect(pos, piece.data(), want);
        // A short read is fine, since pos moves by what was got, but a read of nothing would
        // repeat forever.
        if (got == 0) {
            failed.failure = PassFailure::ReadFailed;
            return failed;
        }
        pass.Feed(std::span<const std::uint8_t>(piece.data(), got));
        pos += static_cast<std::int64_t>(got);
    }
    return pass.Finish();
}

FilePassResult RunFilePass(const vm::ByteFile& file, std::span<const SectionRaw> sections) {
    std::vector<std::uint8_t> piece;
    return RunFilePass(file, sections, piece);
}

} // namespace pefilepass
