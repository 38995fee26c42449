// FreeType opens a font file by mapping the whole of it. Every page the
// glyph loader touches is then counted in the program's resident memory, and
// the kernel maps the 64 KiB around each touched page with it: the hinter's
// first glyphs of the Chinese face touch a few hundred glyphs spread over its
// 3.5 MB of outlines, which put 3 MB of the font file in the resident set.
//
// This program's FT_New_Face (the one the Qt font engines call; the
// executable's definition comes before the library's) opens the face on a
// stream that reads the file with pread through a few small blocks, so only
// the tables FreeType keeps (the glyph locations, the character map) and
// those blocks are resident. FreeType reads the same bytes either way, so
// the faces, their metrics and every glyph are the same.
#include "app/FontFileReads.h"
#include "app/FontFacesAhead.h"
#include "platform/ByteFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include FT_ERRORS_H

namespace vm {
namespace {

// Reads under 512 bytes (a metrics entry, most glyph outlines) go through
// sixteen 1 KiB blocks, the least recently used one reused; larger ones
// (whole tables) go straight to the file. The glyphs the hinter loads first
// lie far apart, so more or larger blocks save few reads: 16 KiB of blocks
// a face read about 1,600 times in a start-up, 64 KiB about 1,300.
constexpr std::size_t kBlockBytes = 1024;
constexpr std::size_t kBlocks = 16;
constexpr unsigned long kDirectBytes = 512;

struct FontFileStream {
    FT_StreamRec rec{};
    int fd = -1;
    unsigned long size = 0;
    struct Block {
        unsigned long start = 0;
        unsigned long bytes = 0;
        unsigned long used = 0; // the tick of its last use
        unsigned char data[kBlockBytes];
    };
    // Made on first use: most faces are read only a little.
    std::unique_ptr<Block> blocks[kBlocks];
    unsigned long tick = 0;
};

bool ReadFully(int fd, unsigned long offset, unsigned char* buffer, unsigned long count) {
    return vm::PreadFully(fd, static_cast<std::int64_t>(offset), buffer, count) == count;
}

const FontFileStream::Block* BlockAt(FontFileStream& stream, unsigned long start) {
    ++stream.tick;
    std::size_t reuse = 0;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        FontFileStream::Block* block = stream.blocks[i].get();
        if (block == nullptr) {
            stream.blocks[i].reset(new (std::nothrow) FontFileStream::Block);
            if (!stream.blocks[i]) {
                return nullptr;
            }
            stream.blocks[i]->bytes = 0;
            reuse = i;
            break;
        }
        if (block->bytes != 0 && block->start == start) {
            block->used = stream.tick;
            return block;
        }
        if (block->used < stream.blocks[reuse]->used) {
            reuse = i;
        }
    }
    FontFileStream::Block& block = *stream.blocks[reuse];
    const unsigned long bytes = std::min<unsigned long>(kBlockBytes, stream.size - start);
    block.bytes = 0;
    if (!ReadFully(stream.fd, start, block.data, bytes)) {
        return nullptr;
    }
    block.start = start;
    block.bytes = bytes;
    block.used = stream.tick;
    return &block;
}

// FreeType's read callback: a count of 0 is a seek, answered 0 when the
// offset lies inside the file; otherwise the number of bytes read.
unsigned long Read(FT_Stream rec, unsigned long offset, unsigned char* buffer,
                   unsigned long count) {
    auto& stream = *static_cast<FontFileStream*>(rec->descriptor.pointer);
    if (count == 0) {
        return offset > stream.size ? 1 : 0;
    }
    if (offset >= stream.size) {
        return 0;
    }
    count = std::min(count, stream.size - offset);
    if (count >= kDirectBytes) {
        return ReadFully(stream.fd, offset, buffer, count) ? count : 0;
    }
    unsigned long done = 0;
    while (done < count) {
        const unsigned long at = offset + done;
        const FontFileStream::Block* block = BlockAt(stream, at - at % kBlockBytes);
        if (block == nullptr) {
            return done;
        }
        const unsigned long from = at - block->start;
        const unsigned long part = std::min(count - done, block->bytes - from);
        std::memcpy(buffer + done, block->data + from, part);
        done += part;
    }
    return done;
}

void Close(FT_Stream rec) {
    auto* stream = static_cast<FontFileStream*>(rec->descriptor.pointer);
    ::close(stream->fd);
    delete stream;
}

} // namespace

FT_Error OpenFontFileFace(FT_Library library, const char* path, FT_Long index, FT_Face* face) {
    if (path == nullptr || face == nullptr) {
        return FT_Err_Invalid_Argument;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return FT_Err_Cannot_Open_Resource;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(fd);
        return FT_Err_Cannot_Open_Resource;
    }
    auto* stream = new (std::nothrow) FontFileStream;
    if (stream == nullptr) {
        ::close(fd);
        return FT_Err_Out_Of_Memory;
    }
    stream->fd = fd;
    stream->size = static_cast<unsigned long>(info.st_size);
    stream->rec.size = stream->size;
    stream->rec.descriptor.pointer = stream;
    stream->rec.read = Read;
    stream->rec.close = Close;

    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &stream->rec;
    // FreeType closes the stream, through Close, when the face is done with
    // and when the open fails.
    return FT_Open_Face(library, &args, index, face);
}

} // namespace vm

extern "C" FT_Error FT_New_Face(FT_Library library, const char* path, FT_Long index,
                                FT_Face* face) {
    if (vm::TakePreparedFace(library, path, index, face)) {
        return FT_Err_Ok;
    }
    return vm::OpenFontFileFace(library, path, index, face);
}
