// libFuzzer target over the save: one input is a target file followed by a
// few edits of the kind the window makes. The input's last byte is the
// number of edits (0 to 15); the 8 bytes before it are the last edit, and so
// on; everything in front of them is the file. A plain PE file ending in a
// zero byte is therefore itself an input with no edits.
//
// For every input:
// - a save of the load as it stands is never refused, every run lies inside
//   the file and holds the bytes the file holds, and writing it leaves the
//   file byte-identical;
// - the edited save either is refused and writes nothing, or its runs lie
//   inside the file and writing them changes no byte outside them and never
//   the file's size;
// - an accepted edited save written again over the original file, with one
//   step failing (a read of the old bytes, a reservation, a write part way,
//   the sync; the put-back's writes too, or not), leaves the file with
//   exactly its old bytes or exactly the new ones as its outcome says, or,
//   when it says the put-back failed, with nothing but old and new bytes.
//   The high four bits of the last byte pick the step and the first edit's
//   two spare bytes which call fails and how much of a failing write goes in.
// A violation aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/ScratchFile.h"
#include "pe/HeaderFields.h"
#include "pe/PeLayout.h"
#include "pe/SavePlan.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "platform/MessageBox.h"
#include "support/FaultySaveTarget.h"

namespace {

// The file every input is written to (fuzz/ScratchFile.h).
std::string gPath;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "vellmark-fuzz-save: %s\n", what);
        std::abort();
    }
}

std::vector<std::uint8_t> ReadFile() {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(gPath.c_str(), "rb")) {
        std::uint8_t buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        std::fclose(f);
    }
    return bytes;
}

// Every run inside a file of size bytes.
void CheckInside(const SavePlan& plan, std::size_t size) {
    for (const ByteRun& run : plan.runs) {
        Check(run.offset >= 0, "a run before the start of the file");
        Check(run.offset + static_cast<std::int64_t>(run.bytes.size()) <=
                  static_cast<std::int64_t>(size),
              "a run past the end of the file");
    }
}

// One edit: 8 bytes of the input.
struct Edit {
    std::uint8_t kind;
    std::uint8_t index;
    std::uint8_t extra;
    std::uint8_t spare;
    std::uint32_t value;
};

void Apply(const Edit& e, SaveInput& input) {
    auto row = [&]() -> SaveRow* {
        return input.rows.empty() ? nullptr : &input.rows[e.index % input.rows.size()];
    };
    switch (e.kind % 6) {
    case 0: { // a header edit; each entry takes a value of its width
        const std::size_t k = e.index % input.header.size();
        const int bytes = pelayout::HeaderFieldPlace(input.format, static_cast<int>(k) + 1).bytes;
        if (bytes == 8) { // a PE32+ ImageBase: the value in either half, or both
            const std::uint64_t v = e.value;
            input.header[k] = e.extra % 3 == 0 ? v : e.extra % 3 == 1 ? v << 32 : (v << 32) | v;
        } else {
            input.header[k] = bytes == 2 ? e.value & 0xFFFF : e.value;
        }
        break;
    }
    case 1: // a cell of a row
        if (SaveRow* r = row()) {
            r->cells[e.extra % r->cells.size()] = e.value;
        }
        break;
    case 2: { // a new name of 0 to 8 bytes
        if (SaveRow* r = row()) {
            std::string name;
            for (int i = 0; i < (e.extra % 9); ++i) {
                name.push_back(static_cast<char>(i < 4 ? (e.value >> (8 * i)) & 0xFF : e.spare));
            }
            r->name = name;
        }
        break;
    }
    case 3: // a row added at the end
        input.rows.push_back(SaveRow{"new", "", {e.value, e.value >> 4, e.spare, e.extra, 0}});
        break;
    case 4: // a row removed
        if (!input.rows.empty()) {
            input.rows.erase(input.rows.begin() +
                             static_cast<std::ptrdiff_t>(e.index % input.rows.size()));
        }
        break;
    default: // the name typed again as the load showed it
        if (SaveRow* r = row()) {
            const std::size_t zero = r->rawName.find('\0');
            r->name = r->rawName.substr(0, zero);
        }
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gPath = vmfuzz::ScratchPath("vellmark-fuzz-save");
    // The readers report unreadable files in message boxes; here nobody reads them.
    vm::SetMessageHandler([](const vm::MessageRequest&) { return vm::MsgResult::Ok; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (gPath.empty()) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    if (size == 0) {
        return 0;
    }
    std::size_t fileSize = size - 1;
    std::vector<Edit> edits;
    for (std::size_t n = data[size - 1] % 16; n > 0 && fileSize >= 8; --n) {
        fileSize -= 8;
        const std::uint8_t* e = data + fileSize;
        edits.push_back({e[0], e[1], e[2], e[3],
                         static_cast<std::uint32_t>(e[4] | (e[5] << 8) | (e[6] << 16) |
                                                    (static_cast<std::uint32_t>(e[7]) << 24))});
    }
    const std::vector<std::uint8_t> original(data, data + fileSize);
    Check(vmfuzz::WriteScratch(gPath, original.data(), original.size()),
          "cannot write the scratch file");

    TFileStruct info;
    LoadFileStruct(gPath, info);
    if (info.Status != kStatusLoaded) {
        return 0;
    }
    vm::ByteFile target;
    Check(target.Open(gPath, vm::OpenMode::ReadWrite), "cannot open the scratch file");
    Check(target.Identity().size == static_cast<std::int64_t>(fileSize), "wrong size at open");

    // Saved as loaded: exactly the bytes the file holds.
    const SaveInput asLoaded = SaveInputFromLoad(info, target.Identity().size);
    const SavePlan same = MakeSavePlan(asLoaded);
    Check(!same.Refused(), "a save of the load as it stands was refused");
    CheckInside(same, fileSize);
    for (const ByteRun& run : same.runs) {
        for (std::size_t i = 0; i < run.bytes.size(); ++i) {
            Check(static_cast<std::uint8_t>(run.bytes[i]) ==
                      original[static_cast<std::size_t>(run.offset) + i],
                  "a save of the load as it stands changes a byte");
        }
    }
    Check(WriteSavePlan(target, gPath, same) == SaveWrite::Written, "the unchanged save failed");
    Check(ReadFile() == original, "the unchanged save changed the file");

    // Edited: refused and nothing written, or written inside its runs only.
    SaveInput edited = asLoaded;
    for (const Edit& e : edits) {
        Apply(e, edited);
    }
    const SavePlan plan = MakeSavePlan(edited);
    const SaveWrite outcome = WriteSavePlan(target, gPath, plan);
    const std::vector<std::uint8_t> after = ReadFile();
    Check(after.size() == fileSize, "a save changed the size of the file");
    if (plan.Refused()) {
        Check(plan.runs.empty(), "a refused plan has runs");
        Check(after == original, "a refused save wrote");
        return 0;
    }
    Check(outcome == SaveWrite::Written, "an accepted save failed");
    CheckInside(plan, fileSize);
    std::vector<bool> covered(fileSize, false);
    for (const ByteRun& run : plan.runs) {
        for (std::size_t i = 0; i < run.bytes.size(); ++i) {
            const auto at = static_cast<std::size_t>(run.offset) + i;
            covered[at] = true;
            Check(after[at] == static_cast<std::uint8_t>(run.bytes[i]), "a run is not in the file");
        }
    }
    for (std::size_t i = 0; i < fileSize; ++i) {
        Check(covered[i] || after[i] == original[i], "a save changed a byte outside its runs");
    }

    // The same save again over the original bytes, one step failing.
    Check(vmfuzz::WriteScratch(gPath, original.data(), original.size()),
          "cannot write the scratch file");
    const unsigned selector = data[size - 1] >> 4;
    testpe::SaveFault fault;
    fault.step = static_cast<testpe::SaveFault::Step>(selector % 5);
    static constexpr vm::Reservation kAnswers[3] = {
        vm::Reservation::NoRoom, vm::Reservation::Unsupported, vm::Reservation::Failed};
    fault.reservation = kAnswers[(selector / 5) % 3];
    fault.laterWritesFail = selector >= 10;
    if (!edits.empty()) {
        fault.at = static_cast<int>(edits.front().spare % (plan.runs.size() + 1));
        fault.partial = edits.front().extra % 5;
    }
    ByteFileSaveTarget real(target);
    testpe::FaultySaveTarget faulty(real, fault);
    const SaveWrite failed = ApplySavePlan(faulty, plan);
    const std::vector<std::uint8_t> now = ReadFile();
    Check(now.size() == fileSize, "a failing save changed the size of the file");
    switch (failed) {
    case SaveWrite::Written:
        Check(now == after, "a save said written but the file does not hold its runs");
        break;
    case SaveWrite::NotPutBack:
        Check(fault.step == testpe::SaveFault::Step::Write ||
                  fault.step == testpe::SaveFault::Step::Sync,
              "a put-back failed without a failing write or sync");
        for (std::size_t i = 0; i < fileSize; ++i) {
            Check(now[i] == original[i] || now[i] == after[i],
                  "a failed put-back left a byte neither old nor new");
        }
        break;
    case SaveWrite::NoRoom:
    case SaveWrite::Failed:
    case SaveWrite::PutBack:
        Check(now == original, "a save that failed did not leave the old bytes");
        break;
    default:
        Check(false, "an outcome that only the identity check gives");
    }
    Check(fault.step != testpe::SaveFault::Step::None || failed == SaveWrite::Written,
          "a save without a fault did not write");
    return 0;
}
