#include "support/PeTestKit.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "pe/FileView.h"
#include "pe/LittleEndian.h"
#include "platform/MessageBox.h"
#include "platform/OpenFile.h"

namespace {

constexpr SizeCode kByte = 1, kWord = 2, kDword = 3;

std::size_t FieldBytes(SizeCode size) {
    switch (size) {
    case kByte:
        return 1;
    case kWord:
        return 2;
    case kDword:
        return 4;
    default:
        return 0;
    }
}

// The text at offset up to its first zero byte, at most maxLength bytes,
// into out (whose buffer is reused). Ends at the end of the file, too.
void ReadZStringInto(const vm::ByteFile& file, std::int64_t offset, std::size_t maxLength,
                     std::string& out) {
    out.clear();
    std::int64_t pos = offset;
    // Block by block; most texts end in the first.
    while (out.size() < maxLength) {
        const std::span<const std::uint8_t> bytes = file.Peek(pos);
        if (bytes.empty()) {
            return; // the end of the file, or a negative offset
        }
        const std::size_t scan = std::min(bytes.size(), maxLength - out.size());
        const auto* text = reinterpret_cast<const char*>(bytes.data());
        const void* zero = std::memchr(text, 0, scan);
        if (zero != nullptr) {
            out.append(text, static_cast<std::size_t>(static_cast<const char*>(zero) - text));
            return;
        }
        out.append(text, scan);
        pos += static_cast<std::int64_t>(scan);
    }
}

} // namespace

std::int32_t ReadValue(const vm::ByteFile& file, std::int32_t offset, SizeCode size) {
    const std::size_t n = FieldBytes(size);
    std::uint8_t bytes[4];
    const std::size_t got = n == 0 ? 0 : file.ReadAt(offset, bytes, n);
    return static_cast<std::int32_t>(peview::FieldValue({bytes, got}, n));
}

bool WriteValue(vm::ByteFile& file, std::int32_t value, std::int32_t offset, SizeCode size) {
    const std::size_t n = FieldBytes(size);
    if (n == 0 || offset < 0) {
        return false;
    }
    // Only the field's own bytes: a value too wide for it is cut, never
    // spilled into the next field.
    std::uint8_t bytes[4];
    le::Store(bytes, static_cast<std::uint32_t>(value), n);
    return file.WriteAt(offset, bytes, n);
}

std::string ReadZString(const vm::ByteFile& file, std::int32_t offset) {
    return ReadZString(file, offset, std::string::npos);
}

std::string ReadZString(const vm::ByteFile& file, std::int32_t offset, std::size_t maxLength) {
    std::string text;
    ReadZStringInto(file, offset, maxLength, text);
    return text;
}

bool WriteBytes(vm::ByteFile& file, const std::string& text, std::int32_t offset) {
    if (text.empty()) {
        return true;
    }
    if (offset < 0) {
        return false;
    }
    return file.WriteAt(offset, text.data(), text.size());
}

void LoadFileStruct(const std::string& fileName, TFileStruct& info) {
    vm::ByteFile file;
    const vm::OpenResult opened = vm::OpenFile(file, fileName, vm::OpenMode::ReadOnly);
    if (!opened.ok) {
        info.Status = kStatusCannotOpen;
        info.OpenError = opened.error;
        return;
    }
    ReadFileStruct(file, fileName, info);
}

void LoadImports(const std::string& fileName, TDLLTable& table, std::int32_t& dllCount,
                 std::int32_t& funcCount) {
    // One open for the headers and the imports: both are read from one file.
    vm::ByteFile file;
    TFileStruct header;
    if (!file.Open(fileName, vm::OpenMode::ReadOnly)) {
        header.Status = kStatusCannotOpen;
    } else {
        ReadFileStruct(file, fileName, header);
    }
    if (header.Status == kStatusCannotOpen) {
        vm::ShowError(kImportsCannotOpen);
        return;
    }
    if (header.Status == kStatusNotPE) {
        vm::ShowError(kImportsNotPE);
        return;
    }
    ReadImports(file, header, table, dllCount, funcCount);
}
