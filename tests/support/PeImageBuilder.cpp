/*
 * Builds PE images byte by byte for tests and puts them into temporary files. The builder's
 * setters only record what is wanted; LayOut then works out where headers, sections and import
 * tables go, and Build writes them in layers, with queued data and single header fields last so
 * that they can override what came before. Bytes underlies this: a write past its end extends it
 * with zeros, and many terminators and reserved fields are simply left as such zeros. The free
 * functions encode single structures for use with Data or AppendSection, and some build whole
 * images.
 */
#include "PeImageBuilder.h"

#include "support/PeTestKit.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <filesystem>
#include <unistd.h>

namespace testpe {

// ---- Bytes ----

void Bytes::Grow(std::size_t end) {
    // Only ever lengthens, so a write inside the data keeps the size. A gap before a later write
    // reads as zero.
    if (data_.size() < end) {
        data_.resize(end, 0);
    }
}

void Bytes::Put8(std::size_t offset, std::uint8_t value) {
    Grow(offset + 1);
    data_[offset] = value;
}

void Bytes::Put16(std::size_t offset, std::uint16_t value) {
    // Little-endian, low byte first: 0x014C is stored as 4C 01. The wider writers build on this
    // order.
    Put8(offset, static_cast<std::uint8_t>(value));
    Put8(offset + 1, static_cast<std::uint8_t>(value >> 8));
}

void Bytes::Put32(std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        Put8(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void Bytes::Put64(std::size_t offset, std::uint64_t value) {
    Put32(offset, static_cast<std::uint32_t>(value));
    Put32(offset + 4, static_cast<std::uint32_t>(value >> 32));
}

void Bytes::PutText(std::size_t offset, const std::string& text, bool terminate) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        Put8(offset + i, static_cast<std::uint8_t>(text[i]));
    }
    // The terminator goes right after the text, so it overwrites whatever byte was there; pass
    // false when patching text into the middle of other data.
    if (terminate) {
        Put8(offset + text.size(), 0);
    }
}

void Bytes::PutBytes(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        Put8(offset + i, bytes[i]);
    }
}

std::uint8_t Bytes::Get8(std::size_t offset) const {
    // at() throws std::out_of_range past the end, and the wider readers inherit that because they
    // are composed of this one.
    return data_.at(offset);
}

std::uint16_t Bytes::Get16(std::size_t offset) const {
    return static_cast<std::uint16_t>(Get8(offset) | (Get8(offset + 1) << 8));
}

std::uint32_t Bytes::Get32(std::size_t offset) const {
    return static_cast<std::uint32_t>(Get16(offset)) |
           (static_cast<std::uint32_t>(Get16(offset + 2)) << 16);
}

std::uint64_t Bytes::Get64(std::size_t offset) const {
    return Get32(offset) | (static_cast<std::uint64_t>(Get32(offset + 4)) << 32);
}

std::vector<std::uint8_t> Bytes::Slice(std::size_t offset, std::size_t count) const {
    // Checked first because building a vector from iterators beyond the end would be undefined
    // behaviour rather than an exception.
    if (offset + count > data_.size()) {
        throw std::out_of_range("Bytes::Slice beyond the image");
    }
    return {data_.begin() + static_cast<std::ptrdiff_t>(offset),
            data_.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

// ---- PeImageBuilder ----

namespace {

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kDefaultSizeOfHeaders = 0x400;

std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
    // A multiple stays as it is and 0 stays 0; 0x401 with alignment 0x200 gives (0x401 + 0x1FF) /
    // 0x200 = 3, so 0x600.
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

// The positions LayOut derives from the recorded settings. The RVA vectors run parallel to
// imports_: index d is the DLL, and hintNameRva[d][j] belongs to its function j.
struct PeImageBuilder::Layout {
    std::vector<SectionSpec> sections; // including the import section
    std::uint32_t sizeOfHeaders = kDefaultSizeOfHeaders;
    std::uint32_t importRva = 0; // 0: no import section
    std::uint32_t importRaw = 0;
    std::uint32_t importSize = 0;
    std::vector<std::uint32_t> lookupRva, iatRva, dllNameRva;
    std::vector<std::vector<std::uint32_t>> hintNameRva; // 0 for ordinal entries
};

PeImageBuilder::PeImageBuilder() = default;

// Call this before Directory, DelayImports and SizeOfOptionalHeader: the first two use the format
// at the time of the call, and the size set here replaces an earlier one. 240 is 112 bytes of
// fields plus 16 directory entries of 8.
PeImageBuilder& PeImageBuilder::Pe32Plus() {
    pe32Plus_ = true;
    sizeOfOptionalHeader_ = 240;
    return *this;
}

std::size_t PeImageBuilder::DataDirectoryOffset() const {
    return pe32Plus_ ? pe32plus_off::DataDirectory : pe_off::DataDirectory;
}

PeImageBuilder& PeImageBuilder::PeOffset(std::uint32_t offset) {
    peOffset_ = offset;
    return *this;
}

PeImageBuilder& PeImageBuilder::SizeOfOptionalHeader(std::uint16_t size) {
    sizeOfOptionalHeader_ = size;
    return *this;
}

// The offset counts from the PE signature. Fields are written last and in call order, so the
// latest call for an offset wins, also over values Build computes itself.
PeImageBuilder& PeImageBuilder::Field(std::size_t peOffset, int width, std::uint32_t value) {
    fields_.push_back({peOffset, width, value});
    return *this;
}

PeImageBuilder& PeImageBuilder::Field64(std::size_t peOffset, std::uint64_t value) {
    fields_.push_back({peOffset, 8, value});
    return *this;
}

// Recorded as two plain fields, so the entry is written even where a short optional header ends
// before it, and it replaces the import entry Build fills in.
PeImageBuilder& PeImageBuilder::Directory(int entry, std::uint32_t rva, std::uint32_t size) {
    Field(DataDirectoryOffset() + 8 * static_cast<std::size_t>(entry), 4, rva);
    return Field(DataDirectoryOffset() + 8 * static_cast<std::size_t>(entry) + 4, 4, size);
}

PeImageBuilder& PeImageBuilder::Section(SectionSpec section) {
    sections_.push_back(std::move(section));
    return *this;
}

// The RVA is looked up in Build, against the sections as they stand after the import section has
// moved them.
PeImageBuilder& PeImageBuilder::Data(std::uint32_t rva, std::vector<std::uint8_t> bytes) {
    data_.emplace_back(rva, std::move(bytes));
    return *this;
}

PeImageBuilder& PeImageBuilder::Imports(std::vector<ImportDll> dlls,
                                        std::optional<std::uint32_t> boundIat) {
    // A second call replaces the first, and an empty list means no import section. boundIat, when
    // set, goes into every address table slot in place of the normal entry.
    imports_ = std::move(dlls);
    boundIat_ = boundIat;
    return *this;
}

// The first free page after the recorded sections. A section of virtual size 0 still counts as one
// byte and so takes a page: one at 0x1000 makes the next 0x2000. The import section is not
// considered, as its place is decided in LayOut.
std::uint32_t PeImageBuilder::NextSectionRva() const {
    std::uint32_t next = kSectionAlignment;
    for (const SectionSpec& s : sections_) {
        next = std::max(next,
                        AlignUp(s.virtualAddress + std::max(s.virtualSize, 1u), kSectionAlignment));
    }
    return next;
}

std::uint32_t PeImageBuilder::NextSectionRaw() const {
    // Room for one more section header.
    const std::uint32_t tableEnd =
        SectionTableOffset() + 40 * static_cast<std::uint32_t>(sections_.size() + 2);
    // The headers may outgrow 0x400 when there are many sections; starting the raw data behind the
    // rounded table keeps it clear of them. The count of + 2 covers the section about to be added
    // and a possible import section.
    std::uint32_t next = std::max(kDefaultSizeOfHeaders, AlignUp(tableEnd, kFileAlignment));
    for (const SectionSpec& s : sections_) {
        next = std::max(next, AlignUp(s.pointerToRawData + s.sizeOfRawData, kFileAlignment));
    }
    return next;
}

PeImageBuilder& PeImageBuilder::AppendSection(const std::string& name,
                                              std::vector<std::uint8_t> bytes,
                                              std::uint32_t characteristics) {
    // Taken before the bytes are moved away in the next statement.
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // The index is the one the new section will get, so this must come before Section() appends
    // it. The bytes are kept apart and copied to the section's final file offset in Build.
    sectionBytes_.emplace_back(sections_.size(), std::move(bytes));
    return Section({name, NextSectionRva(), size, NextSectionRaw(), AlignUp(size, kFileAlignment),
                    characteristics});
}

PeImageBuilder& PeImageBuilder::DelayImports(const std::vector<ImportDll>& dlls, bool oldForm) {
    // The tables contain their own RVAs, so the address is needed before encoding. AppendSection
    // computes the same value again, because no section is added in between.
    const std::uint32_t rva = NextSectionRva();
    std::vector<std::uint8_t> bytes =
        DelayImportBytes(dlls, rva, pe32Plus_, oldForm, pe32Plus_ ? 0x140000000 : 0x400000);
    // The Size counts 32 bytes per descriptor, the closing null one included: 64 for one DLL.
    Directory(kDirDelayImport, rva, 32 * static_cast<std::uint32_t>(dlls.size() + 1));
    return AppendSection(".didat", std::move(bytes), 0xC0000040);
}

PeImageBuilder& PeImageBuilder::ImportSectionAt(std::size_t index) {
    // Only remembered here; an index beyond the last section is cut to the end in LayOut, which is
    // also the default place.
    importIndex_ = index;
    return *this;
}

// Computed afresh on each call from the recorded settings, without changing them. An address asked
// for before the last section or import is added may therefore differ from the one in the built
// image.
PeImageBuilder::Layout PeImageBuilder::LayOut() const {
    Layout layout;
    layout.sections = sections_;
    const std::size_t headerCount = sections_.size() + (imports_.empty() ? 0 : 1);
    const std::uint32_t tableEnd =
        SectionTableOffset() + 40 * static_cast<std::uint32_t>(headerCount);
    // The table rounded up to the file alignment, but at least 0x400: a table ending at 0x410
    // gives 0x600.
    layout.sizeOfHeaders = std::max(kDefaultSizeOfHeaders, AlignUp(tableEnd, kFileAlignment));
    if (imports_.empty()) {
        return layout;
    }

    const std::size_t importIndex =
        std::min(importIndex_.value_or(sections_.size()), sections_.size());
    std::uint32_t nextRva = kSectionAlignment;
    std::uint32_t nextRaw = layout.sizeOfHeaders;
    // Placed before an existing section, the import section takes over that section's address and
    // file offset; placed last, it starts behind the furthest end of all the others.
    if (importIndex < sections_.size()) {
        nextRva = sections_[importIndex].virtualAddress;
        nextRaw = sections_[importIndex].pointerToRawData;
    } else {
        for (const SectionSpec& s : sections_) {
            nextRva = std::max(nextRva, AlignUp(s.virtualAddress + std::max(s.virtualSize, 1u),
                                                kSectionAlignment));
            nextRaw =
                std::max(nextRaw, AlignUp(s.pointerToRawData + s.sizeOfRawData, kFileAlignment));
        }
    }
    layout.importRva = nextRva;
    layout.importRaw = nextRaw;

    // Descriptors, then per DLL its lookup table and address table, then the
    // names and hint/name records.
    std::uint32_t at = 20 * static_cast<std::uint32_t>(imports_.size() + 1);
    // Each table has one extra slot for its null terminator. With one DLL, two functions and
    // 4-byte thunks, the descriptors take 40 bytes, the lookup table starts at 40, the address
    // table at 52 and the names at 64.
    for (const ImportDll& dll : imports_) {
        const auto tableBytes = ThunkBytes() * static_cast<std::uint32_t>(dll.funcs.size() + 1);
        layout.lookupRva.push_back(nextRva + at);
        at += tableBytes;
        layout.iatRva.push_back(nextRva + at);
        at += tableBytes;
    }
    for (const ImportDll& dll : imports_) {
        layout.dllNameRva.push_back(nextRva + at);
        at += static_cast<std::uint32_t>(dll.name.size()) + 1;
        // Hint/name records start on even offsets, so the DLL name before them is padded.
        at = AlignUp(at, 2);
        std::vector<std::uint32_t> records;
        for (const ImportFunc& func : dll.funcs) {
            if (func.ordinalThunk) {
                // The 0 keeps the records in step with the functions; an import by ordinal has no
                // hint/name record.
                records.push_back(0);
                continue;
            }
            records.push_back(nextRva + at);
            // Hint, name and NUL, rounded to even: "Beep" needs 2 + 4 + 1 = 7 bytes and takes 8.
            at = AlignUp(at + 2 + static_cast<std::uint32_t>(func.name.size()) + 1, 2);
        }
        layout.hintNameRva.push_back(std::move(records));
    }
    layout.importSize = at;
    // The sections from importIndex on make room for it.
    for (std::size_t i = importIndex; i < layout.sections.size(); ++i) {
        // Whole alignment units are added, so aligned sections stay aligned: an import section of
        // 0x50 bytes moves RVAs by 0x1000 and file offsets by 0x200. An offset of 0 means no raw
        // data and has to stay 0.
        SectionSpec& moved = layout.sections[i];
        moved.virtualAddress += AlignUp(at, kSectionAlignment);
        if (moved.pointerToRawData != 0) {
            moved.pointerToRawData += AlignUp(at, kFileAlignment);
        }
    }
    // Inserted after the shift, since it would otherwise be moved along with the sections behind
    // it.
    layout.sections.insert(
        layout.sections.begin() + static_cast<std::ptrdiff_t>(importIndex),
        {".idata", nextRva, at, nextRaw, AlignUp(at, kFileAlignment), 0xC0000040});
    return layout;
}

std::uint32_t PeImageBuilder::ImportDirectoryRva() const {
    // 0 when there are no imports.
    return LayOut().importRva;
}

std::uint32_t PeImageBuilder::IatRva(std::size_t dll) const {
    // Throws std::out_of_range when there is no such DLL, which includes an image without imports.
    return LayOut().iatRva.at(dll);
}

Bytes PeImageBuilder::Build() const {
    // One layout serves the whole build, so headers, tables and data agree on the positions. The
    // order of the steps below matters: where two write the same byte, the later one wins.
    const Layout layout = LayOut();
    Bytes image;
    image.Resize(layout.sizeOfHeaders);
    image.PutText(0, "MZ", false);
    image.Put32(0x3C, peOffset_);

    const std::size_t pe = peOffset_;
    // The explicit length keeps the NUL in the string, and the terminator adds the fourth byte of
    // the signature.
    image.PutText(pe, std::string("PE\0", 3), true);
    image.Put16(pe + pe_off::Machine, pe32Plus_ ? 0x8664 : 0x014C);
    image.Put16(pe + pe_off::NumberOfSections, static_cast<std::uint16_t>(layout.sections.size()));
    image.Put16(pe + pe_off::SizeOfOptionalHeader, sizeOfOptionalHeader_);
    image.Put16(pe + pe_off::Characteristics, 0x0102);

    std::uint32_t sizeOfImage = kSectionAlignment;
    std::size_t fileEnd = layout.sizeOfHeaders;
    for (const SectionSpec& s : layout.sections) {
        // The end of the furthest section in memory, in whole pages and at least one page.
        sizeOfImage =
            std::max(sizeOfImage, AlignUp(s.virtualAddress + s.virtualSize, kSectionAlignment));
        // Widened before the addition, so that large 32-bit offsets and sizes do not wrap where
        // size_t has 64 bits.
        fileEnd = std::max<std::size_t>(fileEnd, std::size_t{s.pointerToRawData} + s.sizeOfRawData);
    }
    // The optional header is written only as far as its declared size, so a
    // short one does not run into the section table.
    Bytes optional;
    // Offsets in this scratch buffer count from the PE signature, as the constants do, so its
    // first bytes stay unused and the copy below begins at Magic.
    optional.Put16(pe_off::Magic, pe32Plus_ ? 0x020B : 0x010B);
    optional.Put32(pe_off::AddressOfEntryPoint, 0x1000);
    optional.Put32(pe_off::BaseOfCode, 0x1000);
    if (pe32Plus_) {
        // The 8-byte ImageBase of PE32+ takes the room of BaseOfData as well, which is why that
        // field is written only for PE32.
        optional.Put64(pe32plus_off::ImageBase, 0x140000000);
    } else {
        optional.Put32(pe_off::BaseOfData, 0x2000);
        optional.Put32(pe_off::ImageBase, 0x400000);
    }
    optional.Put32(pe_off::SectionAlignment, kSectionAlignment);
    optional.Put32(pe_off::FileAlignment, kFileAlignment);
    optional.Put32(pe_off::SizeOfImage, sizeOfImage);
    optional.Put32(pe_off::SizeOfHeaders, layout.sizeOfHeaders);
    optional.Put16(pe_off::Subsystem, 2);
    optional.Put32(pe32Plus_ ? pe32plus_off::NumberOfRvaAndSizes : pe_off::NumberOfRvaAndSizes, 16);
    const std::size_t directory = DataDirectoryOffset();
    if (layout.importRva != 0) {
        // The Size includes the null descriptor: 60 for two DLLs.
        optional.Put32(directory + 8 * kDirImport, layout.importRva);
        optional.Put32(directory + 8 * kDirImport + 4,
                       20 * static_cast<std::uint32_t>(imports_.size() + 1));
    }
    // Makes all 16 directory entries present, so the unused ones are copied as zeros.
    optional.Resize(directory + 16 * 8);
    const std::size_t optionalEnd = pe_off::Magic + sizeOfOptionalHeader_;
    // The lower bound also covers a declared size larger than the 16 entries need: Get8 would
    // throw beyond the buffer.
    for (std::size_t i = pe_off::Magic; i < std::min(optional.size(), optionalEnd); ++i) {
        image.Put8(pe + i, optional.Get8(i));
    }

    const std::size_t table = SectionTableOffset();
    for (std::size_t i = 0; i < layout.sections.size(); ++i) {
        const SectionSpec& s = layout.sections[i];
        const std::size_t h = table + 40 * i;
        // A name of 8 characters fills the field without a NUL, and a longer one is cut.
        for (std::size_t k = 0; k < 8; ++k) {
            image.Put8(h + k, k < s.name.size() ? static_cast<std::uint8_t>(s.name[k]) : 0);
        }
        image.Put32(h + 8, s.virtualSize);
        image.Put32(h + 12, s.virtualAddress);
        image.Put32(h + 16, s.sizeOfRawData);
        image.Put32(h + 20, s.pointerToRawData);
        image.Put32(h + 36, s.characteristics);
    }
    // The maximum keeps headers that reach beyond the last section's data, for example with a
    // large PE offset.
    image.Resize(std::max(image.size(), fileEnd));
    // Must be the same clamp as in LayOut, or the bytes would land in the wrong section. With the
    // import section at index 0, the bytes recorded for section 0 go to layout section 1.
    const std::size_t importIndex =
        std::min(importIndex_.value_or(sections_.size()), sections_.size());
    for (const auto& [index, bytes] : sectionBytes_) {
        // The import section, where there is one, stands before the
        // sections from its index on.
        const std::size_t at = index + (layout.importRva != 0 && importIndex <= index ? 1 : 0);
        image.PutBytes(layout.sections[at].pointerToRawData, bytes);
    }

    if (layout.importRva != 0) {
        // Valid only for RVAs inside the import section, which is all the code below passes to it.
        auto raw = [&](std::uint32_t rva) {
            return std::size_t{layout.importRaw} + (rva - layout.importRva);
        };
        // The null descriptor and the null thunks that end the tables are not written; LayOut
        // counted room for them, and it stays zero.
        for (std::size_t d = 0; d < imports_.size(); ++d) {
            const std::size_t desc = layout.importRaw + 20 * d;
            image.Put32(desc + 0, layout.lookupRva[d]);
            image.Put32(desc + 12, layout.dllNameRva[d]);
            image.Put32(desc + 16, layout.iatRva[d]);
            image.PutText(raw(layout.dllNameRva[d]), imports_[d].name);
            const auto& funcs = imports_[d].funcs;
            for (std::size_t j = 0; j < funcs.size(); ++j) {
                std::uint64_t entry;
                if (funcs[j].ordinalThunk) {
                    // Stored as given, so the caller supplies the whole thunk, ordinal flag
                    // included.
                    entry = *funcs[j].ordinalThunk;
                } else {
                    const std::uint32_t record = layout.hintNameRva[d][j];
                    image.Put16(raw(record), funcs[j].hint);
                    image.PutText(raw(record) + 2, funcs[j].name);
                    // highBits lets a test set bits above the RVA. In PE32 the casts below keep
                    // only the low 32 bits of the entry.
                    entry = record | funcs[j].highBits;
                }
                // Only the address table takes the bound value; the lookup table keeps the real
                // entry, so the names can still be found.
                const std::uint64_t stored = boundIat_ ? *boundIat_ : entry;
                if (pe32Plus_) {
                    image.Put64(raw(layout.lookupRva[d]) + 8 * j, entry);
                    image.Put64(raw(layout.iatRva[d]) + 8 * j, stored);
                } else {
                    image.Put32(raw(layout.lookupRva[d]) + 4 * j,
                                static_cast<std::uint32_t>(entry));
                    image.Put32(raw(layout.iatRva[d]) + 4 * j, static_cast<std::uint32_t>(stored));
                }
            }
        }
    }

    // The bytes must fit entirely into the raw data of one section; the virtual size does not
    // count, and the first match is taken. The 64-bit end keeps an RVA near 4 GiB from wrapping.
    // For a section at 0x2000 with file offset 0x800, RVA 0x2080 becomes 0x880.
    for (const auto& [rva, bytes] : data_) {
        const std::uint64_t end = std::uint64_t{rva} + bytes.size();
        std::optional<std::size_t> at;
        for (const SectionSpec& s : layout.sections) {
            if (rva >= s.virtualAddress &&
                end <= std::uint64_t{s.virtualAddress} + s.sizeOfRawData) {
                at = std::size_t{s.pointerToRawData} + (rva - s.virtualAddress);
                break;
            }
        }
        // In the headers an RVA equals the file offset.
        if (!at && end <= layout.sizeOfHeaders) {
            at = rva;
        }
        if (!at) {
            // Thrown rather than skipped, so a mistaken address in a test shows up at once.
            throw std::invalid_argument("PeImageBuilder::Data: no raw data holds the bytes");
        }
        image.PutBytes(*at, bytes);
    }

    // Widths other than 2 and 8 are written as 4 bytes. The size of the optional header sets no
    // limit here, and a field past the end extends the image.
    for (const FieldSet& f : fields_) {
        if (f.width == 2) {
            image.Put16(pe + f.offset, static_cast<std::uint16_t>(f.value));
        } else if (f.width == 8) {
            image.Put64(pe + f.offset, f.value);
        } else {
            image.Put32(pe + f.offset, static_cast<std::uint32_t>(f.value));
        }
    }
    return image;
}

// ---- DelayImportBytes, BoundImportBytes, ClrBytes ----

std::vector<std::uint8_t> DelayImportBytes(const std::vector<ImportDll>& dlls, std::uint32_t rva,
                                           bool pe32Plus, bool oldForm, std::uint64_t imageBase) {
    // Offsets count from the start of the returned bytes. After the descriptors each DLL gets a
    // name table, an address table and 8 bytes for its module handle, and then come the texts. In
    // PE32, one DLL with one function has these at 64, 72, 80 and 88.
    const std::uint32_t thunk = pe32Plus ? 8 : 4;
    Bytes out;
    std::uint32_t at = 32 * static_cast<std::uint32_t>(dlls.size() + 1);
    std::vector<std::uint32_t> names, handles, nameTables, addressTables;
    for (const ImportDll& dll : dlls) {
        const auto table = thunk * static_cast<std::uint32_t>(dll.funcs.size() + 1);
        nameTables.push_back(at);
        at += table;
        addressTables.push_back(at);
        at += table;
        handles.push_back(at);
        at += 8;
    }
    // The new form stores RVAs, the old one virtual addresses: offset 0x58 at RVA 0x3000 with base
    // 0x400000 gives 0x3058 or 0x403058. The fields have 32 bits, so just the low half of a larger
    // sum is kept.
    const auto address = [&](std::uint32_t offset) {
        const std::uint64_t a = std::uint64_t{rva} + offset;
        return static_cast<std::uint32_t>(oldForm ? a + imageBase : a);
    };
    for (std::size_t d = 0; d < dlls.size(); ++d) {
        names.push_back(at);
        out.PutText(at, dlls[d].name);
        at = AlignUp(at + static_cast<std::uint32_t>(dlls[d].name.size()) + 1, 2);
        for (std::size_t j = 0; j < dlls[d].funcs.size(); ++j) {
            const ImportFunc& f = dlls[d].funcs[j];
            std::uint64_t entry;
            if (f.ordinalThunk) {
                entry = *f.ordinalThunk;
            } else {
                out.Put16(at, f.hint);
                out.PutText(at + 2, f.name);
                entry = (rva + at) | f.highBits; // hint/name records are RVAs in both forms
                at = AlignUp(at + 2 + static_cast<std::uint32_t>(f.name.size()) + 1, 2);
            }
            // Both tables get the same entry, so the address table looks as it does before any
            // binding.
            for (const std::uint32_t table : {nameTables[d], addressTables[d]}) {
                if (pe32Plus) {
                    out.Put64(table + 8 * j, entry);
                } else {
                    out.Put32(table + 4 * j, static_cast<std::uint32_t>(entry));
                }
            }
        }
        const std::size_t desc = 32 * d;
        // Attribute bit 0 tells a reader that the addresses are RVAs.
        out.Put32(desc + 0, oldForm ? 0 : 1);
        out.Put32(desc + 4, address(names[d]));
        out.Put32(desc + 8, address(handles[d]));
        out.Put32(desc + 12, address(addressTables[d]));
        out.Put32(desc + 16, address(nameTables[d]));
    }
    // The space after the last write, such as handles and null thunks, exists only once the size
    // is set. With no DLLs this leaves one null descriptor of 32 zero bytes.
    out.Resize(std::max<std::size_t>(at, out.size()));
    return out.data();
}

std::vector<std::uint8_t> BoundImportBytes(const std::vector<BoundModule>& modules) {
    // Starts at 1 for the null entry that ends the list. Forwarder references take an entry each,
    // so one module with one forwarder needs 3 entries, 24 bytes, and the first name has offset
    // 24.
    std::size_t entries = 1;
    for (const BoundModule& m : modules) {
        entries += 1 + m.forwarders.size();
    }
    Bytes out;
    out.Resize(8 * entries);
    std::size_t at = 0;
    // Appends the text and returns its offset from the start of the directory. The entries must
    // have been given their room before, as names go to the current end. The field has 16 bits, so
    // the output has to stay below 64 KiB.
    auto name = [&](const std::string& text) {
        const auto offset = static_cast<std::uint16_t>(out.size());
        out.PutText(out.size(), text);
        return offset;
    };
    for (const BoundModule& m : modules) {
        out.Put32(at, m.timeDateStamp);
        out.Put16(at + 4, name(m.name));
        out.Put16(at + 6, static_cast<std::uint16_t>(m.forwarders.size()));
        at += 8;
        // References go one level deep: a forwarder's own list is not looked at, and its last two
        // bytes stay zero.
        for (const BoundModule& ref : m.forwarders) {
            out.Put32(at, ref.timeDateStamp);
            out.Put16(at + 4, name(ref.name));
            at += 8;
        }
    }
    return out.data();
}

// Writes the 72-byte CLR header at 0 and the metadata at kClrMetadataAt. Stream offsets count from
// the start of the metadata, while the header points at it by RVA, hence the rva argument. The
// header's remaining directories stay zero.
std::vector<std::uint8_t> ClrBytes(const ClrLayout& layout, std::uint32_t rva) {
    Bytes out;
    const std::uint32_t md = kClrMetadataAt;
    // Text and NUL, padded to 4 bytes: "v4.0.30319" takes 12. With it and a single stream named
    // "#~" the headers come to 16 + 12 + 4 + 12 = 44 bytes, where the first stream's data goes.
    const auto versionRoom = AlignUp(static_cast<std::uint32_t>(layout.version.size()) + 1, 4);
    std::uint32_t headers = 16 + versionRoom + 4;
    for (const ClrStreamLayout& s : layout.streams) {
        headers += 8 + AlignUp(static_cast<std::uint32_t>(s.name.size()) + 1, 4);
    }
    std::uint32_t next = headers; // where a stream of offset 0 goes
    std::uint32_t end = headers;
    std::uint32_t at = 16 + versionRoom + 4;
    out.PutText(md, "BSJB", false);
    out.Put16(md + 4, 1);
    out.Put16(md + 6, 1);
    out.Put32(md + 12, versionRoom);
    out.PutText(md + 16, layout.version);
    out.Put16(md + 16 + versionRoom + 2, static_cast<std::uint16_t>(layout.streams.size()));
    for (const ClrStreamLayout& s : layout.streams) {
        // A stream with its own offset is taken as it is and does not move the next free place, so
        // a test can make streams overlap or leave gaps.
        const std::uint32_t offset = s.offset != 0 ? s.offset : next;
        // Size 0 becomes 16 for a stream placed here, but remains 0 beside an explicit offset. Two
        // such default streams after 44 bytes of headers lie at 44 and 60.
        const std::uint32_t size = s.offset != 0 || s.size != 0 ? s.size : 16;
        if (s.offset == 0) {
            next += size;
        }
        // Follows the furthest stream, so an explicit offset also lengthens the output and the
        // metadata size in the CLR header.
        end = std::max(end, offset + size);
        out.Put32(md + at, offset);
        out.Put32(md + at + 4, size);
        out.PutText(md + at + 8, s.name);
        at += 8 + AlignUp(static_cast<std::uint32_t>(s.name.size()) + 1, 4);
    }
    out.Resize(md + end);
    out.Put32(0, 72);
    out.Put16(4, layout.majorRuntimeVersion);
    out.Put16(6, layout.minorRuntimeVersion);
    out.Put32(8, rva + md);
    out.Put32(12, end);
    out.Put32(16, layout.flags);
    out.Put32(20, layout.entryPointToken);
    return out.data();
}

// ---- Encoders ----

std::vector<std::uint8_t> RelocationBlock(std::uint32_t page,
                                          const std::vector<std::uint16_t>& entries,
                                          std::optional<std::uint32_t> sizeOfBlock) {
    Bytes b;
    b.Put32(0, page);
    // The default is the true size, 16 for four entries. A given value changes only this field,
    // not the number of bytes returned.
    b.Put32(4, sizeOfBlock.value_or(8 + 2 * static_cast<std::uint32_t>(entries.size())));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        b.Put16(8 + 2 * i, entries[i]);
    }
    return b.data();
}

std::vector<std::uint8_t> TlsDirectory(bool pe32Plus, const TlsFields& tls) {
    Bytes b;
    const std::uint64_t vas[] = {tls.startAddressOfRawData, tls.endAddressOfRawData,
                                 tls.addressOfIndex, tls.addressOfCallBacks};
    // Four addresses followed by two 32-bit fields make 24 bytes in PE32 and 40 in PE32+.
    const std::size_t width = pe32Plus ? 8 : 4;
    for (std::size_t i = 0; i < 4; ++i) {
        if (pe32Plus) {
            b.Put64(width * i, vas[i]);
        } else {
            b.Put32(width * i, static_cast<std::uint32_t>(vas[i]));
        }
    }
    b.Put32(4 * width, tls.sizeOfZeroFill);
    b.Put32(4 * width + 4, tls.characteristics);
    return b.data();
}

// Adds no terminator: a caller who needs a null-terminated array, such as TLS callbacks, puts the
// 0 into vas.
std::vector<std::uint8_t> VaArray(bool pe32Plus, const std::vector<std::uint64_t>& vas) {
    Bytes b;
    for (std::size_t i = 0; i < vas.size(); ++i) {
        if (pe32Plus) {
            b.Put64(8 * i, vas[i]);
        } else {
            b.Put32(4 * i, static_cast<std::uint32_t>(vas[i]));
        }
    }
    return b.data();
}

// One 28-byte directory entry. Sizes and addresses are stored unchecked, so they may disagree with
// the record they describe.
std::vector<std::uint8_t> DebugEntry(const DebugEntryFields& e) {
    Bytes b;
    b.Put32(0, e.characteristics);
    b.Put32(4, e.timeDateStamp);
    b.Put16(8, e.majorVersion);
    b.Put16(10, e.minorVersion);
    b.Put32(12, e.type);
    b.Put32(16, e.sizeOfData);
    b.Put32(20, e.addressOfRawData);
    b.Put32(24, e.pointerToRawData);
    return b.data();
}

std::vector<std::uint8_t> RsdsRecord(const std::vector<std::uint8_t>& guid, std::uint32_t age,
                                     const std::string& path) {
    Bytes b;
    b.PutText(0, "RSDS", false);
    b.PutBytes(4, guid);
    // Brings the GUID field to its 16 bytes, since guid may have another length; the age follows
    // at 20.
    b.Resize(20);
    b.Put32(20, age);
    b.PutText(24, path);
    return b.data();
}

std::vector<std::uint8_t> Nb10Record(std::uint32_t offset, std::uint32_t signature,
                                     std::uint32_t age, const std::string& path) {
    Bytes b;
    b.PutText(0, "NB10", false);
    // A 16-byte header with a 32-bit signature in place of a GUID, then the path with its NUL.
    b.Put32(4, offset);
    b.Put32(8, signature);
    b.Put32(12, age);
    b.PutText(16, path);
    return b.data();
}

// ---- NotPeBytes ----

Bytes NotPeBytes() {
    Bytes bytes;
    // The DOS header is well formed and its pointer at 0x3C stays inside the file, so a reader
    // gets as far as the signature and must reject the image there.
    bytes.Resize(0x200);
    bytes.PutText(0, "MZ", false);
    bytes.Put32(0x3C, 0x80);
    bytes.PutText(0x80, "NE", true);
    return bytes;
}

// ---- SharedNameImportsBytes ----

Bytes SharedNameImportsBytes(const SharedNameImports& shape) {
    // All descriptors share one pair of tables and one DLL name, and all thunks share one record.
    // The file stays small while the imports multiply: 1000 DLLs of 1000 functions need about 28
    // KB of tables for a million imports.
    constexpr std::uint32_t kImportRva = 0x1000;
    const auto dlls = static_cast<std::uint32_t>(shape.dlls);
    const auto funcs = static_cast<std::uint32_t>(shape.funcs);
    const std::string dllName = "shared.dll";
    const auto recordBytes = 2 + static_cast<std::uint32_t>(shape.name.size()) + 1;

    // The descriptors, the lookup table, the address table, the DLL's name
    // and, unless apart, the hint/name record.
    const std::uint32_t lookup = kImportRva + 20 * (dlls + 1);
    // With one DLL and one function the lookup table is at 0x1028, this one at 0x1030, the DLL
    // name at 0x1038 and the end, rounded to even, at 0x1044.
    const std::uint32_t iat = lookup + 4 * (funcs + 1);
    const std::uint32_t dllNameAt = iat + 4 * (funcs + 1);
    const std::uint32_t importEnd =
        AlignUp(dllNameAt + static_cast<std::uint32_t>(dllName.size()) + 1, 2);
    const std::uint32_t importSize = importEnd - kImportRva + (shape.nameApart ? 0 : recordBytes);
    const std::uint32_t importRaw = AlignUp(importSize, kFileAlignment);
    // The next page after the import section, used only when the name has a section of its own.
    const std::uint32_t apartRva = AlignUp(kImportRva + importSize, kSectionAlignment);
    const std::uint32_t record = shape.nameApart ? apartRva : importEnd;

    PeImageBuilder b;
    b.Section({".idata", kImportRva, importSize, kDefaultSizeOfHeaders, importRaw, 0xC0000040});
    if (shape.nameApart) {
        b.Section({".rdata", apartRva, recordBytes, kDefaultSizeOfHeaders + importRaw,
                   AlignUp(recordBytes, kFileAlignment), 0x40000040});
    }
    // Set by hand rather than through Imports(), which would give every DLL its own tables and
    // names.
    b.Directory(kDirImport, kImportRva, 20 * (dlls + 1));
    Bytes image = b.Build();

    // An RVA's offset in the file, in the import section or in the name's.
    const auto raw = [&](std::uint32_t rva) {
        // The second section's raw data directly follows the first's: with an import section of
        // 0x200 raw bytes the name's section starts at file offset 0x600.
        return rva >= apartRva && shape.nameApart
                   ? std::size_t{kDefaultSizeOfHeaders} + importRaw + (rva - apartRva)
                   : std::size_t{kDefaultSizeOfHeaders} + (rva - kImportRva);
    };
    for (std::uint32_t d = 0; d < dlls; ++d) {
        const std::size_t descriptor = raw(kImportRva) + 20 * d;
        image.Put32(descriptor + 0, lookup);
        image.Put32(descriptor + 12, dllNameAt);
        image.Put32(descriptor + 16, iat);
    }
    // The loop runs once for all DLLs, because they share the tables. The zero thunks behind the
    // last entry are left from the build.
    for (std::uint32_t j = 0; j < funcs; ++j) {
        image.Put32(raw(lookup) + 4 * j, record);
        image.Put32(raw(iat) + 4 * j, record);
    }
    image.PutText(raw(dllNameAt), dllName);
    // The two bytes before the name are the hint, which stays 0.
    image.PutText(raw(record) + 2, shape.name);
    return image;
}

// ---- TempDir ----

namespace {

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One check covers both steps, as a failed open leaves the stream in a failed state too.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so the pattern must be writable and holds
    // the real path only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code reports a failed removal there instead of throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Replaces a file of the same name and returns the full path, ready to hand to the code under
// test.
std::string TempDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const std::string path = Path(name);
    WriteBytes(path, bytes);
    return path;
}

std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets tests compare with a fixed list.
    // Subdirectories are listed by name but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- TempFile ----

TempFile::TempFile(const Bytes& bytes, const std::string& name) : TempFile(bytes.data(), name) {}

TempFile::TempFile(const std::vector<std::uint8_t>& bytes, const std::string& name)
    : path_(dir_.Path(name)) {
    // The path is formed from dir_, so the directory has to be initialised before path_.
    Write(bytes);
}

std::vector<std::uint8_t> TempFile::Read() const {
    // Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty result,
    // not an exception.
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content under the same path, so a shorter image leaves no old bytes behind.
void TempFile::Write(const std::vector<std::uint8_t>& bytes) const {
    WriteBytes(path_, bytes);
}

} // namespace testpe
