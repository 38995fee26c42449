// libFuzzer target over the save: one input is a target file followed by a
// few edits of the kind the window makes. The file is read and written in
// memory (the reader's file view, and a save target over the bytes): no
// file is written. The input's last byte is the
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
// - the edits go through the undo history as the window's do (an edit of
//   kind undo or redo steps through it): undoing every edit gives back the
//   state of the load, whose save is the unchanged one, and redoing them all
//   the state the edits made;
// - a data directory field edited is written as its own 4 bytes at its
//   place in the file's format (or as much of them as the file holds), and
//   one left alone not at all;
// - the edited copy that "另存为" writes (into an in-memory file, as the save
//   to another name writes it before renaming it) holds exactly the bytes
//   the edited save leaves in the file.
// - the new files made from the load (pe/SectionDataPlan.h, pe/CopyPlan.h),
//   made in memory: a refused plan has nothing to write; an accepted one
//   keeps every byte of the file it keeps but the fields it rewrites, a
//   CheckSum that is the new file's, and a section added with data is read
//   back with its header, its data and the new counts; a sink failing at a
//   step makes the whole outcome a failure.
// A violation aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "pe/CheckSum.h"
#include "pe/CopyPlan.h"
#include "pe/EditHistory.h"
#include "pe/FileView.h"
#include "pe/HeaderFields.h"
#include "pe/LittleEndian.h"
#include "pe/NewFileLayout.h"
#include "pe/PeLayout.h"
#include "pe/SaveAs.h"
#include "pe/SavePlan.h"
#include "pe/SectionDataPlan.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/FaultySaveTarget.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "vellmark-fuzz-save: %s\n", what);
        std::abort();
    }
}

// The target file as bytes in memory: reads and writes inside it, never
// past its end (a save never makes the file longer), every reservation and
// sync done.
class MemoryTarget : public SaveTarget {
public:
    explicit MemoryTarget(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::size_t ReadAt(std::int64_t pos, void* buf, std::size_t n) override {
        if (pos < 0 || pos >= static_cast<std::int64_t>(bytes_.size())) {
            return 0;
        }
        const std::size_t got = std::min(n, bytes_.size() - static_cast<std::size_t>(pos));
        std::memcpy(buf, bytes_.data() + pos, got);
        return got;
    }
    vm::Reservation Reserve(std::int64_t, std::size_t) override { return vm::Reservation::Done; }
    bool WriteAt(std::int64_t pos, const void* buf, std::size_t n) override {
        if (pos < 0 || static_cast<std::uint64_t>(pos) + n > bytes_.size()) {
            return false;
        }
        std::memcpy(bytes_.data() + pos, buf, n);
        return true;
    }
    bool Sync() override { return true; }

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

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

// The kinds of edit: six that change the input, the DLL characteristics,
// an undo and a redo, then a data directory field.
constexpr int kEditKinds = 10;
constexpr int kDllEdit = 6;
constexpr int kUndo = 7;
constexpr int kRedo = 8;
constexpr int kDirectoryEdit = 9;

EditState StateOf(const SaveInput& input) {
    return {input.header, input.dllCharacteristics.value_or(0), input.rows, input.directories};
}

void Show(const EditState& state, SaveInput& input) {
    input.header = state.header;
    input.dllCharacteristics = state.dllCharacteristics;
    input.rows = state.rows;
    input.directories = state.directories;
}

void Apply(const Edit& e, SaveInput& input) {
    auto row = [&]() -> SaveRow* {
        return input.rows.empty() ? nullptr : &input.rows[e.index % input.rows.size()];
    };
    switch (e.kind % kEditKinds) {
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
    case 5: // the name typed again as the load showed it
        if (SaveRow* r = row()) {
            const std::size_t zero = r->rawName.find('\0');
            r->name = r->rawName.substr(0, zero);
        }
        break;
    case kDllEdit: // the DLL characteristics dialog: some flags flipped
        input.dllCharacteristics =
            static_cast<std::uint16_t>(input.dllCharacteristics.value_or(0) ^ e.value);
        break;
    case kDirectoryEdit: { // a directory's RVA or Size typed, or typed back as loaded
        std::optional<std::uint32_t>& field = input.directories[e.index % kDirectoryFieldCount];
        field = e.extra % 4 == 0 ? std::nullopt : std::optional<std::uint32_t>(e.value);
        break;
    }
    default: // undo and redo: the caller's history
        break;
    }
}

// What the save to another name writes, into an in-memory file.
std::vector<std::uint8_t> EditedCopy(const std::vector<std::uint8_t>& original,
                                     const SavePlan& plan) {
    const int in = ::memfd_create("vellmark-fuzz-source", MFD_CLOEXEC);
    const int out = ::memfd_create("vellmark-fuzz-copy", MFD_CLOEXEC);
    Check(in >= 0 && out >= 0, "no in-memory file");
    Check(vm::WriteAll(in, std::string_view(reinterpret_cast<const char*>(original.data()),
                                            original.size())),
          "the in-memory file took no bytes");
    vm::ByteFile source;
    Check(source.Open("/proc/self/fd/" + std::to_string(in), vm::OpenMode::ReadOnly),
          "the in-memory file cannot be opened");
    Check(WriteEditedCopy(source, plan, out) == SaveAsWrite::Written, "the edited copy failed");
    std::vector<std::uint8_t> copy(original.size() + 1);
    const std::size_t got = vm::PreadFully(out, 0, copy.data(), copy.size());
    copy.resize(got);
    source.Close();
    ::close(in);
    ::close(out);
    return copy;
}

// The new file in memory; fails the call numbered failAt (0: none).
class MemorySink : public peedit::NewFileSink {
public:
    explicit MemorySink(int failAt = 0) : failAt_(failAt) {}
    bool Append(std::string_view bytes) override {
        if (++calls_ == failAt_) {
            return false;
        }
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool WriteAt(std::int64_t pos, std::string_view bytes) override {
        if (++calls_ == failAt_ || pos < 0 ||
            static_cast<std::uint64_t>(pos) + bytes.size() > bytes_.size()) {
            return false;
        }
        std::copy(bytes.begin(), bytes.end(), bytes_.begin() + pos);
        return true;
    }
    std::vector<std::uint8_t> bytes_;

private:
    int failAt_;
    int calls_ = 0;
};

peedit::ReadBytes ReaderOf(const std::vector<std::uint8_t>& bytes) {
    return [&bytes](std::int64_t pos, void* buf, std::size_t n) -> std::size_t {
        if (pos < 0 || pos >= static_cast<std::int64_t>(bytes.size())) {
            return 0;
        }
        const std::size_t got = std::min(n, bytes.size() - static_cast<std::size_t>(pos));
        std::memcpy(buf, bytes.data() + pos, got);
        return got;
    };
}

// Makes the layout in memory from the original and data, checks what every
// new file must be, and returns it.
std::vector<std::uint8_t> Compose(const peedit::NewFileLayout& layout,
                                  const std::vector<std::uint8_t>& original,
                                  const std::vector<std::uint8_t>& data, int failAt) {
    Check(layout.keep >= 0 && layout.keep <= static_cast<std::int64_t>(original.size()),
          "a new file keeps bytes the file does not have");
    for (const ByteRun& run : layout.runs) {
        Check(run.offset >= 0 &&
                  run.offset + static_cast<std::int64_t>(run.bytes.size()) <= layout.keep,
              "a new file's run lies outside the bytes it keeps");
    }
    Check(layout.checkSumOffset + 4 <= layout.keep, "the CheckSum field is not kept");
    const peedit::ReadBytes source = ReaderOf(original);
    const peedit::ReadBytes extra = ReaderOf(data);
    if (failAt != 0) {
        MemorySink failing(failAt);
        const peedit::NewFileWrite outcome =
            peedit::ComposeNewFile(layout, source, layout.dataSize > 0 ? &extra : nullptr, failing);
        // A layout of fewer pieces than failAt has no failing call.
        Check(outcome != peedit::NewFileWrite::SourceShort, "a failing sink read short");
    }
    MemorySink sink;
    Check(peedit::ComposeNewFile(layout, source, layout.dataSize > 0 ? &extra : nullptr, sink) ==
              peedit::NewFileWrite::Written,
          "a new file could not be made in memory");
    const std::vector<std::uint8_t>& made = sink.bytes_;
    Check(static_cast<std::int64_t>(made.size()) == layout.Size(), "a new file of another size");
    std::vector<bool> rewritten(static_cast<std::size_t>(layout.keep), false);
    for (const ByteRun& run : layout.runs) {
        for (std::size_t i = 0; i < run.bytes.size(); ++i) {
            rewritten[static_cast<std::size_t>(run.offset) + i] = true;
            Check(made[static_cast<std::size_t>(run.offset) + i] ==
                          static_cast<std::uint8_t>(run.bytes[i]) ||
                      pechecksum::InCheckSumField(run.offset + static_cast<std::int64_t>(i),
                                                  layout.checkSumOffset),
                  "a new file does not hold its run");
        }
    }
    for (std::int64_t i = 0; i < layout.keep; ++i) {
        const auto at = static_cast<std::size_t>(i);
        Check(rewritten[at] || pechecksum::InCheckSumField(i, layout.checkSumOffset) ||
                  made[at] == original[at],
              "a new file changed a kept byte outside its runs");
    }
    const auto stored = static_cast<std::uint32_t>(
        made[layout.checkSumOffset] | made[layout.checkSumOffset + 1] << 8 |
        made[layout.checkSumOffset + 2] << 16 |
        static_cast<std::uint32_t>(made[layout.checkSumOffset + 3]) << 24);
    Check(stored == pechecksum::PeCheckSum(made, layout.checkSumOffset),
          "a new file's CheckSum is not its own");
    return made;
}

void CheckNewFiles(const TFileStruct& info, const std::vector<std::uint8_t>& original,
                   std::uint32_t value, unsigned selector) {
    const auto facts =
        peedit::FactsOf(info, static_cast<std::int64_t>(original.size()), ReaderOf(original));
    Check(facts.has_value(), "no facts of a loaded file");
    const int failAt = static_cast<int>(selector % 4);
    for (const peedit::CopyKind kind :
         {peedit::CopyKind::WithoutOverlay, peedit::CopyKind::WithoutSignature}) {
        const peedit::CopyPlan plan = peedit::PlanCopy(*facts, kind);
        if (plan.Refused()) {
            Check(plan.layout.runs.empty() && plan.layout.keep == 0, "a refused copy has bytes");
            continue;
        }
        const std::vector<std::uint8_t> made = Compose(plan.layout, original, {}, failAt);
        Check(made.size() < original.size(), "a copy without something is not shorter");
    }

    peedit::SectionDataRequest request;
    request.dataSize = 1 + value % 0x3000;
    request.dropOverlay = (selector & 1) != 0;
    const peedit::SectionDataPlan plan = peedit::PlanSectionWithData(*facts, request);
    if (plan.Refused()) {
        Check(plan.layout.runs.empty() && plan.layout.keep == 0, "a refused section has bytes");
        return;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(request.dataSize));
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(value >> (i % 4 * 8));
    }
    const std::vector<std::uint8_t> made = Compose(plan.layout, original, data, failAt);
    Check(plan.pointerToRawData % facts->fileAlignment == 0 &&
              plan.virtualAddress % facts->sectionAlignment == 0,
          "the new section is not aligned");
    Check(std::equal(data.begin(), data.end(), made.begin() + plan.pointerToRawData),
          "the new section's data is not where its header says");
    TFileStruct again;
    ReadFileStruct(peview::FileView(made), "fuzz.exe", again);
    Check(again.Status == kStatusLoaded, "the file with a new section is no PE file");
    Check(static_cast<std::uint32_t>(again.NumberOfSections) == facts->numberOfSections + 1,
          "NumberOfSections did not go up by one");
    Check(static_cast<std::uint32_t>(again.SizeOfImage) == plan.sizeOfImage,
          "SizeOfImage is not the new one");
    const int held = SectionsHeld(again);
    Check(held == again.NumberOfSections, "the new section header is not in the file");
    const SectionStruct& last = again.Sections[static_cast<std::size_t>(held - 1)];
    Check(static_cast<std::uint32_t>(last.PointerToRawData) == plan.pointerToRawData &&
              static_cast<std::uint32_t>(last.VirtualAddress) == plan.virtualAddress &&
              static_cast<std::uint32_t>(last.SizeOfRawData) == plan.sizeOfRawData &&
              last.VirtualSize == request.dataSize,
          "the new section header holds other values");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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

    TFileStruct info;
    ReadFileStruct(peview::FileView(original), "fuzz.exe", info);
    if (info.Status != kStatusLoaded) {
        return 0;
    }
    MemoryTarget target(original);

    // Saved as loaded: exactly the bytes the file holds.
    const SaveInput asLoaded = SaveInputFromLoad(info, static_cast<std::int64_t>(fileSize));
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
    Check(ApplySavePlan(target, same) == SaveWrite::Written, "the unchanged save failed");
    Check(target.Bytes() == original, "the unchanged save changed the file");

    CheckNewFiles(info, original, edits.empty() ? 0x123 : edits.front().value, data[size - 1] >> 4);

    // Edited: refused and nothing written, or written inside its runs only.
    SaveInput edited = asLoaded;
    EditHistory history;
    history.Reset(StateOf(asLoaded));
    for (const Edit& e : edits) {
        const int kind = e.kind % kEditKinds;
        if (kind == kUndo || kind == kRedo) {
            if (const EditState* state = kind == kUndo ? history.Undo() : history.Redo()) {
                Show(*state, edited);
            }
            continue;
        }
        Apply(e, edited);
        history.Record(StateOf(edited));
    }
    Check(StateOf(edited) == history.Current(), "the history does not hold the state shown");
    {
        EditHistory walk = history;
        while (walk.Undo() != nullptr) {
        }
        Check(walk.Current() == history.Loaded(), "undoing every edit misses the load");
        Check(!walk.Changed(), "the load's state counts as changed");
        SaveInput undone = asLoaded;
        Show(walk.Current(), undone);
        const SavePlan back = MakeSavePlan(undone);
        Check(!back.Refused() && back.runs.size() == same.runs.size(),
              "the save of every edit undone is not the unchanged save");
        for (std::size_t i = 0; i < back.runs.size(); ++i) {
            Check(back.runs[i].offset == same.runs[i].offset &&
                      back.runs[i].bytes == same.runs[i].bytes,
                  "the save of every edit undone is not the unchanged save");
        }
        while (walk.Redo() != nullptr) {
        }
        Check(history.CanRedo() || walk.Current() == history.Current(),
              "redoing every edit does not end at the last one");
    }
    const SavePlan plan = MakeSavePlan(edited);
    const SaveWrite outcome = ApplySavePlan(target, plan);
    const std::vector<std::uint8_t>& after = target.Bytes();
    Check(after.size() == fileSize, "a save changed the size of the file");
    if (plan.Refused()) {
        Check(plan.runs.empty(), "a refused plan has runs");
        Check(outcome == SaveWrite::Failed, "a refused plan was written");
        Check(after == original, "a refused save wrote");
        return 0;
    }
    Check(outcome == SaveWrite::Written, "an accepted save failed");
    CheckInside(plan, fileSize);
    // A directory field is written as its own 4 bytes at its place, or the
    // part of them the file holds.
    for (int field = 0; field < kDirectoryFieldCount; ++field) {
        const std::optional<std::uint32_t>& value =
            edited.directories[static_cast<std::size_t>(field)];
        const std::string label = DirectoryFieldLabel(field);
        const auto run = std::find_if(plan.runs.begin(), plan.runs.end(),
                                      [&](const ByteRun& r) { return r.what == label; });
        const std::int64_t at = edited.peHeaderOffset +
                                pelayout::DirectoryEntry(edited.format, field / 2) +
                                4 * (field % 2);
        Check((run != plan.runs.end()) == (value.has_value() && at < edited.fileSize),
              "a directory field edited is not written, or one left alone is");
        if (run != plan.runs.end()) {
            Check(run->offset == at && run->bytes.size() <= 4 &&
                      run->bytes == le::Bytes(*value, 4).substr(0, run->bytes.size()),
                  "a directory field is written elsewhere or with other bytes");
        }
    }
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
    Check(EditedCopy(original, plan) == after,
          "the copy saved under another name is not the edited file");

    // The same save again over the original bytes, one step failing.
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
    MemoryTarget fresh(original);
    testpe::FaultySaveTarget faulty(fresh, fault);
    const SaveWrite failed = ApplySavePlan(faulty, plan);
    const std::vector<std::uint8_t>& now = fresh.Bytes();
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
