// Small helpers shared by the tests of the file layer and the PE readers:
// seams restored on scope exit, a read-only view of a built image by RVA,
// and raw writes into a section of a built image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "platform/MessageBox.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

namespace petest {

// Installs an open policy for the length of a scope.
class PolicyGuard {
public:
    explicit PolicyGuard(vm::OpenPolicy policy) : previous_(vm::SetOpenPolicy(std::move(policy))) {}
    ~PolicyGuard() { vm::SetOpenPolicy(std::move(previous_)); }
    PolicyGuard(const PolicyGuard&) = delete;
    PolicyGuard& operator=(const PolicyGuard&) = delete;

private:
    vm::OpenPolicy previous_;
};

// Records every message box instead of showing it.
class MessageRecorder {
public:
    MessageRecorder()
        : previous_(vm::SetMessageHandler([this](const vm::MessageRequest& request) {
              messages.push_back(request);
              return vm::MsgResult::Ok;
          })) {}
    ~MessageRecorder() { vm::SetMessageHandler(std::move(previous_)); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<vm::MessageRequest> messages;

private:
    vm::MessageHandler previous_;
};

// File offset of an RVA in a built image, found through the image's own
// section table (so the tests do not depend on the translation under test).
inline std::size_t FileOffsetOf(const testpe::Bytes& image, std::uint32_t rva) {
    const std::uint32_t pe = image.Get32(0x3C);
    const std::uint32_t count = image.Get16(pe + 6);
    const std::uint32_t table = pe + 24 + image.Get16(pe + 20);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t header = table + 40 * i;
        const std::uint32_t va = image.Get32(header + 12);
        const std::uint32_t rawSize = image.Get32(header + 16);
        const std::uint32_t vsize = image.Get32(header + 8);
        const std::uint32_t raw = image.Get32(header + 20);
        const std::uint32_t span = rawSize > vsize ? rawSize : vsize;
        if (rva >= va && rva - va < span) {
            return raw + (rva - va);
        }
    }
    ADD_FAILURE() << "RVA " << std::hex << rva << " lies in no section of the test image";
    return 0;
}

// Writes into a built image by RVA, for sections whose raw data starts at
// `raw` and which are mapped at `va`.
class RvaWriter {
public:
    RvaWriter(testpe::Bytes& image, std::uint32_t va, std::uint32_t raw)
        : image_(image), va_(va), raw_(raw) {}
    void Put16(std::uint32_t rva, std::uint16_t value) { image_.Put16(At(rva), value); }
    void Put32(std::uint32_t rva, std::uint32_t value) { image_.Put32(At(rva), value); }
    void PutText(std::uint32_t rva, const std::string& text, bool terminate = true) {
        image_.PutText(At(rva), text, terminate);
    }
    // One 20-byte import descriptor: lookup table, name and address table RVAs.
    void Descriptor(std::uint32_t rva, std::uint32_t lookup, std::uint32_t name,
                    std::uint32_t firstThunk) {
        Put32(rva + 0, lookup);
        Put32(rva + 4, 0);
        Put32(rva + 8, 0);
        Put32(rva + 12, name);
        Put32(rva + 16, firstThunk);
    }
    // A hint/name record.
    void HintName(std::uint32_t rva, std::uint16_t hint, const std::string& name) {
        Put16(rva, hint);
        PutText(rva + 2, name);
    }

private:
    std::size_t At(std::uint32_t rva) const { return raw_ + (rva - va_); }
    testpe::Bytes& image_;
    std::uint32_t va_;
    std::uint32_t raw_;
};

// The import table is large (30 DLLs of 1000 functions), so it lives on the heap.
struct ImportResult {
    std::unique_ptr<TDLLTable> table = std::make_unique<TDLLTable>();
    std::int32_t dllCount = -7;
    std::int32_t funcCount = -7;
};

// Clears a table, then reads the imports of the file into it.
inline ImportResult ReadImports(const std::string& path) {
    ImportResult result;
    ClearDLLTable(*result.table, true, 0);
    LoadImports(path, *result.table, result.dllCount, result.funcCount);
    return result;
}

// Whether an entry of the import table holds nothing: no name, zero
// fields and counts, and every function entry empty too.
inline bool IsClear(const DLLStruct& dll) {
    if (!dll.Name.empty() || dll.Reserved1 != 0 || dll.Reserved2 != 0 ||
        dll.NumberOfFunctions != 0) {
        return false;
    }
    for (const FuncStruct& f : dll.Funcs) {
        if (!f.Name.empty() || f.Thunk != 0) {
            return false;
        }
    }
    return true;
}

inline TFileStruct LoadHeaders(const std::string& path) {
    TFileStruct info;
    LoadFileStruct(path, info);
    return info;
}

} // namespace petest
