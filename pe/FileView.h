// A bounded view of a file's bytes, for every reader of the PE layer: the
// whole file in memory (a span, as the fuzz targets and tests give it), or
// an open file whose bytes are read into memory as they are asked for and
// kept there for the view's life (as the programs give it). A read inside
// the file gives its bytes; a read outside the file answers "absent"
// (std::optional), never bytes of anything else. Little-endian values come
// through the one codec (pe/LittleEndian.h), and the field rule of the
// window's fields (a byte past the end repeats the byte before it) lives
// here and nowhere else (FieldValue).
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pe/LittleEndian.h"
#include "platform/ByteFile.h"

namespace peview {

// The most bytes one read of a view is sure to get whole where the file
// holds them: a name of 4096 bytes and its zero, with room to spare. A
// longer range is held first (FileView::Hold).
inline constexpr std::size_t kMostAtOnce = 8192;

// The field rule of the window's fields: the value of a field of `width`
// bytes (1 to 8) of which `held` are the first bytes, those the file holds
// (fewer where the file ends): each byte past the end repeats the byte
// before it, and the first is 0 when the file holds none.
std::uint64_t FieldValue(std::span<const std::uint8_t> held, std::size_t width);

// Memory for the bytes that views of open files read: buffers handed out
// and, once no longer used (Clear), kept for the next views up to
// kKeptBytes, so that a program reading file after file reuses the same
// pages instead of new ones.
class ByteStore {
public:
    struct Buffer {
        std::uint8_t* data = nullptr;
        std::size_t capacity = 0;
        bool huge = false; // laid in whole huge pages
    };

    constexpr ByteStore() = default;
    ByteStore(const ByteStore&) = delete;
    ByteStore& operator=(const ByteStore&) = delete;
    ~ByteStore();

    // A buffer of at least n bytes, until the next Clear; in whole huge
    // pages (advised to the kernel as such) when asked.
    std::uint8_t* Allocate(std::size_t n, bool hugePages);
    // Every buffer is free again; of those, kKeptBytes stay for reuse.
    void Clear();

    // The buffers handed out since the last Clear.
    std::span<const Buffer> InUse() const { return inUse_; }
    std::size_t BytesInUse() const;
    std::size_t BytesKept() const;

    static constexpr std::size_t kKeptBytes = std::size_t{4} << 20;

private:
    std::vector<Buffer> inUse_;
    std::vector<Buffer> free_;
};

class FileView {
public:
    // The whole file in memory; the caller keeps the bytes for as long as
    // the view, and what was read through it (names of an import table),
    // is used.
    explicit FileView(std::span<const std::uint8_t> file);
    // An open file of the file layer, its bytes read into memory of store
    // as they are asked for, once each; the file's size is taken now. The
    // memory stays with the store until its next Clear.
    FileView(const vm::ByteFile& file, ByteStore& store);
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    std::int64_t Size() const { return size_; }

    // The bytes of [offset, offset + n) that the file holds: all n, fewer
    // where the file ends, none outside it. For n up to kMostAtOnce, or in
    // a range held, every byte the file holds is given.
    std::span<const std::uint8_t> Available(std::int64_t offset, std::size_t n) const;
    // All n bytes, or absent.
    std::optional<std::span<const std::uint8_t>> Bytes(std::int64_t offset, std::size_t n) const;

    // The little-endian value at offset, or absent where the file does not
    // hold all its bytes.
    template <std::unsigned_integral T> std::optional<T> Le(std::int64_t offset) const {
        if (const std::uint8_t* at = InLast(offset, sizeof(T))) {
            return le::Load<T>(at);
        }
        const std::optional<std::span<const std::uint8_t>> bytes = Bytes(offset, sizeof(T));
        return bytes ? std::optional<T>(le::Load<T>(bytes->data())) : std::nullopt;
    }

    // The value of the field of `width` bytes (1 to 8) at offset by the
    // window's field rule (FieldValue): 0 at a negative offset or wholly
    // past the end.
    std::uint64_t Field(std::int64_t offset, std::size_t width) const {
        if (const std::uint8_t* at = InLast(offset, width)) {
            return le::Load(at, width);
        }
        return FieldValue(Available(offset, width), width);
    }

    // The text at offset up to its first zero byte, at most `most` bytes
    // (most up to kMostAtOnce), or up to the end of the file; a view of its
    // bytes, valid as long as the view's memory is. Absent when offset lies
    // outside the file.
    std::optional<std::string_view> Text(std::int64_t offset, std::size_t most) const {
        // Most texts end inside the piece read last.
        const std::int64_t within = offset - last_.start;
        if (within >= 0 && last_.data != nullptr &&
            static_cast<std::uint64_t>(within) < last_.size) {
            const auto* text = reinterpret_cast<const char*>(last_.data) + within;
            const std::size_t room = std::min(most, last_.size - static_cast<std::size_t>(within));
            if (const void* zero = std::memchr(text, 0, room)) {
                return std::string_view(
                    text, static_cast<std::size_t>(static_cast<const char*>(zero) - text));
            }
            if (room == most || last_.start + static_cast<std::int64_t>(last_.size) >= size_) {
                return std::string_view(text, room);
            }
        }
        return TextOutside(offset, most);
    }

    // Reads [offset, offset + n) of the file (as far as it holds it) into
    // memory in one piece, when no piece holds it yet: later reads in it
    // cost no read of the file. In whole huge pages when asked. Nothing for
    // a view of memory, which holds every byte already.
    void Hold(std::int64_t offset, std::size_t n, bool hugePages = false) const;

private:
    struct Piece {
        std::int64_t start = 0;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };
    // Reads outside a piece held come in chunks, one a kChunk-aligned
    // offset, each reaching kMostAtOnce bytes into the next: any read of
    // up to kMostAtOnce bytes lies in the chunk of its offset. Memory is
    // then at most (kChunk + kMostAtOnce) / kChunk times the file's bytes
    // read this way.
    static constexpr std::int64_t kChunk = 16 * 1024;

    // The bytes at offset of the piece used last, when it holds n of them.
    const std::uint8_t* InLast(std::int64_t offset, std::size_t n) const {
        const std::int64_t within = offset - last_.start;
        if (within >= 0 && last_.data != nullptr &&
            static_cast<std::uint64_t>(within) + n <= last_.size) {
            return last_.data + within;
        }
        return nullptr;
    }
    // A piece that holds offset and the n bytes after it, or all of them
    // the file has; read from the file when none does. Null outside the
    // file.
    const Piece* Find(std::int64_t offset, std::size_t n) const;
    // A piece in memory that holds the byte at offset, or null; reads
    // nothing.
    const Piece* PieceAt(std::int64_t offset) const;
    const Piece* ReadPiece(std::int64_t start, std::size_t n, bool hugePages) const;
    std::optional<std::string_view> TextOutside(std::int64_t offset, std::size_t most) const;

    const vm::ByteFile* file_ = nullptr;
    ByteStore* store_ = nullptr;
    std::int64_t size_ = 0;
    mutable std::vector<Piece> held_; // the file in memory, or the pieces held
    mutable std::unordered_map<std::int64_t, Piece> chunks_;
    mutable Piece last_;
};

} // namespace peview
