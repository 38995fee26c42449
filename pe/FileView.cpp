/*
 * Serves bounded reads of a file from a span in memory or from pieces read on demand into a
 * ByteStore. A read tries last_ first, then the pieces in held_, then the chunk of its offset, and
 * goes to the file only when these fail; Available then remembers the piece in last_ for the next
 * read. Bytes and TextOutside build on Available. The const methods change last_, held_ and
 * chunks_, so threads must not share a view without a lock, and clearing the store ends the use of
 * every view that reads into it.
 */
#include "pe/FileView.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Memory.h"

namespace peview {

// With width 4 and held bytes 0x12 0x34, the buffer becomes 12 34 34 34 and the value 0x34343412.
// With nothing held, the zeroed first byte is copied on and the value is 0.
std::uint64_t FieldValue(std::span<const std::uint8_t> held, std::size_t width) {
    std::uint8_t bytes[8] = {};
    const std::size_t n = std::min<std::size_t>(width, 8);
    const std::size_t got = std::min(held.size(), n);
    std::copy_n(held.data(), got, bytes);
    // A byte past the end of the file repeats the one read before it.
    for (std::size_t i = std::max<std::size_t>(got, 1); i < n; ++i) {
        bytes[i] = bytes[i - 1];
    }
    return le::Load(bytes, n);
}

// ---- ByteStore ----

namespace {

void FreeBuffer(const ByteStore::Buffer& buffer) {
    std::free(buffer.data);
}

} // namespace

// A buffer is in one list or the other, so freeing both lists frees each buffer once.
ByteStore::~ByteStore() {
    for (const Buffer& b : inUse_) {
        FreeBuffer(b);
    }
    for (const Buffer& b : free_) {
        FreeBuffer(b);
    }
}

// A reused buffer still has its old contents, so callers may use only the bytes they have written
// since.
std::uint8_t* ByteStore::Allocate(std::size_t n, bool hugePages) {
    // The smallest free buffer that will do.
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->huge == hugePages && it->capacity >= n &&
            (best == free_.end() || it->capacity < best->capacity)) {
            best = it;
        }
    }
    if (best != free_.end()) {
        // The entry is copied before the erase, which invalidates best.
        inUse_.push_back(*best);
        free_.erase(best);
        return inUse_.back().data;
    }
    Buffer buffer;
    buffer.huge = hugePages;
    // malloc may answer null for 0 bytes, which would look like running out of memory below.
    buffer.capacity = std::max<std::size_t>(n, 1);
    if (hugePages) {
        // Rounds up to a multiple of the huge page size, which the mask needs to be a power of
        // two: with pages of 2 MiB, 3 MiB becomes 4 MiB.
        buffer.capacity = (buffer.capacity + vm::kHugePageBytes - 1) & ~(vm::kHugePageBytes - 1);
        buffer.data =
            static_cast<std::uint8_t*>(std::aligned_alloc(vm::kHugePageBytes, buffer.capacity));
        if (buffer.data != nullptr) {
            vm::AdviseHugePages(buffer.data, buffer.capacity);
        }
    } else {
        buffer.data = static_cast<std::uint8_t*>(std::malloc(buffer.capacity));
    }
    if (buffer.data == nullptr) {
        throw std::bad_alloc();
    }
    inUse_.push_back(buffer);
    return buffer.data;
}

// Pointers handed out earlier must not be used after this: their buffers are freed or will be
// handed out again.
void ByteStore::Clear() {
    free_.insert(free_.end(), inUse_.begin(), inUse_.end());
    inUse_.clear();
    // The largest go first, until what is kept is within kKeptBytes.
    std::sort(free_.begin(), free_.end(),
              [](const Buffer& a, const Buffer& b) { return a.capacity < b.capacity; });
    std::size_t kept = 0;
    std::size_t keep = 0;
    // Free buffers of 1, 2 and 3 MiB keep the first two, since the third would bring the sum to 6
    // MiB, over the limit of 4.
    while (keep < free_.size() && kept + free_[keep].capacity <= kKeptBytes) {
        kept += free_[keep].capacity;
        ++keep;
    }
    for (std::size_t i = keep; i < free_.size(); ++i) {
        FreeBuffer(free_[i]);
    }
    // The freed entries must leave the list, or they would be handed out or freed again.
    free_.resize(keep);
}

std::size_t ByteStore::BytesInUse() const {
    std::size_t bytes = 0;
    for (const Buffer& b : inUse_) {
        bytes += b.capacity;
    }
    return bytes;
}

std::size_t ByteStore::BytesKept() const {
    std::size_t bytes = 0;
    for (const Buffer& b : free_) {
        bytes += b.capacity;
    }
    return bytes;
}

// ---- FileView ----

FileView::FileView(std::span<const std::uint8_t> file)
    : size_(static_cast<std::int64_t>(file.size())) {
    // An empty span leaves held_ and last_ without data, so reads find nothing; otherwise last_
    // covers the whole file from the start.
    if (!file.empty()) {
        held_.push_back({0, file.data(), file.size()});
        last_ = held_.front();
    }
}

FileView::FileView(const vm::ByteFile& file, ByteStore& store)
    : file_(&file), store_(&store), size_(file.IsOpen() ? file.Size() : 0) {}

const FileView::Piece* FileView::ReadPiece(std::int64_t start, std::size_t n,
                                           bool hugePages) const {
    std::uint8_t* memory = store_->Allocate(n, hugePages);
    // Fewer bytes where the file ends sooner than it did (it shrank since
    // the view was made): the piece ends there, as the file does now.
    const std::size_t got = file_->ReadDirect(start, memory, n);
    // The pointer is good only until held_ grows again, as the vector may move its elements; Hold
    // copies the piece at once.
    return &held_.emplace_back(Piece{start, memory, got});
}

void FileView::Hold(std::int64_t offset, std::size_t n, bool hugePages) const {
    if (file_ == nullptr) {
        return; // a view of memory holds every byte
    }
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    // Capping n at the file size keeps a huge n from turning negative in the signed sum. Offset
    // -10 with n 100 in a file of 1000 bytes gives the range 0 to 90.
    const std::int64_t end =
        std::min(size_, offset + static_cast<std::int64_t>(std::min<std::size_t>(n, size_)));
    if (start >= end) {
        return;
    }
    // A single piece must cover the whole range; two that meet inside it do not count, because
    // callers want contiguous bytes.
    for (const Piece& p : held_) {
        if (p.start <= start && end <= p.start + static_cast<std::int64_t>(p.size)) {
            return;
        }
    }
    last_ = *ReadPiece(start, static_cast<std::size_t>(end - start), hugePages);
}

const FileView::Piece* FileView::PieceAt(std::int64_t offset) const {
    const auto at = [offset](const Piece& p) {
        return p.data != nullptr && p.start <= offset &&
               offset - p.start < static_cast<std::int64_t>(p.size);
    };
    if (at(last_)) {
        return &last_;
    }
    for (const Piece& p : held_) {
        if (at(p)) {
            return &p;
        }
    }
    const auto found = chunks_.find(offset / kChunk);
    // The chunk is checked as well, since it may end before offset if the file shrank before it
    // was read.
    return found != chunks_.end() && at(found->second) ? &found->second : nullptr;
}

const FileView::Piece* FileView::Find(std::int64_t offset, std::size_t n) const {
    if (offset < 0 || offset >= size_) {
        return nullptr;
    }
    // Whether p holds offset and n bytes after it, or all the file has.
    const auto holds = [&](const Piece& p) {
        const std::int64_t end = p.start + static_cast<std::int64_t>(p.size);
        return p.start <= offset && offset < end &&
               (offset + static_cast<std::int64_t>(n) <= end || end >= size_);
    };
    for (const Piece& p : held_) {
        if (holds(p)) {
            return &p;
        }
    }
    if (file_ == nullptr) {
        // The one piece is the whole file: what it has of the range.
        return held_.empty() ? nullptr : &held_.front();
    }
    // A chunk is sure to reach only kMostAtOnce bytes past an offset in it, so a longer range gets
    // a piece of its own. No held piece fits at this point, so Hold adds one that starts at
    // offset, and it is accepted even if the read came up short.
    if (n > static_cast<std::size_t>(kMostAtOnce)) {
        Hold(offset, n);
        return holds(held_.back()) || held_.back().start == offset ? &held_.back() : nullptr;
    }
    const std::int64_t chunk = offset / kChunk;
    const auto found = chunks_.find(chunk);
    if (found != chunks_.end()) {
        return &found->second;
    }
    // Offset 20000 falls in chunk 1, which starts at 16384 and reaches up to 40960. Even a read of
    // 8192 bytes at 32767, the last offset of that chunk, ends at 40959 and stays inside.
    const std::int64_t start = chunk * kChunk;
    const auto length =
        static_cast<std::size_t>(std::min<std::int64_t>(size_ - start, kChunk + kMostAtOnce));
    std::uint8_t* memory = store_->Allocate(length, false);
    const std::size_t got = file_->ReadDirect(start, memory, length);
    // Unlike those into held_, pointers to elements of an unordered_map survive later insertions.
    return &chunks_.emplace(chunk, Piece{start, memory, got}).first->second;
}

std::span<const std::uint8_t> FileView::Available(std::int64_t offset, std::size_t n) const {
    if (const std::uint8_t* at = InLast(offset, n)) {
        return {at, n};
    }
    const Piece* p = Find(offset, n);
    // Find can return a piece cut short before offset; without this test p->size - within would
    // wrap to a huge length.
    if (p == nullptr || offset < p->start ||
        offset - p->start >= static_cast<std::int64_t>(p->size)) {
        return {};
    }
    last_ = *p;
    const auto within = static_cast<std::size_t>(offset - p->start);
    return {p->data + within, std::min(n, p->size - within)};
}

std::optional<std::span<const std::uint8_t>> FileView::Bytes(std::int64_t offset,
                                                             std::size_t n) const {
    const std::span<const std::uint8_t> bytes = Available(offset, n);
    // An empty range has no bytes to miss, so its offset is tested instead: in a file of 100 bytes
    // it is present at 100 and absent at 101.
    if (bytes.size() != n || (n == 0 && (offset < 0 || offset > size_))) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string_view> FileView::TextOutside(std::int64_t offset, std::size_t most) const {
    if (offset < 0 || offset >= size_) {
        return std::nullopt;
    }
    // The piece already in memory that holds offset, when its bytes end the
    // text (by its zero, by `most`, or by the end of the file); else the
    // bytes as a read of `most` of them finds them.
    const auto scan = [most](std::span<const std::uint8_t> bytes) {
        const auto* text = reinterpret_cast<const char*>(bytes.data());
        const void* zero = std::memchr(text, 0, bytes.size());
        return zero != nullptr ? std::string_view(text, static_cast<std::size_t>(
                                                            static_cast<const char*>(zero) - text))
                               : std::string_view(text, bytes.size());
    };
    if (const Piece* p = PieceAt(offset)) {
        const auto within = static_cast<std::size_t>(offset - p->start);
        const std::span<const std::uint8_t> bytes(p->data + within,
                                                  std::min(most, p->size - within));
        const std::string_view text = scan(bytes);
        // If none of these holds, the text runs on past the piece. A held piece of bytes 0 to 999
        // with no zero after offset 990 gives only 10 characters, so the text is scanned again
        // through Available, whose piece reaches further.
        if (text.size() < bytes.size() || bytes.size() == most ||
            p->start + static_cast<std::int64_t>(p->size) >= size_) {
            last_ = *p;
            return text;
        }
    }
    return scan(Available(offset, most));
}

} // namespace peview
