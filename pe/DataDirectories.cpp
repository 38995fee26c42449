#include "pe/DataDirectories.h"

namespace pedirectory {

namespace {

// Whether the file holds every byte of [rva, rva + size), run by run (a
// section's raw data, the headers): at most one run a section.
bool HeldWhole(const peimage::Image& image, std::uint32_t rva, std::uint32_t size) {
    std::uint64_t at = rva;
    const std::uint64_t end = std::uint64_t{rva} + size;
    while (at < end) {
        if (at > 0xFFFFFFFFu) {
            return false;
        }
        const std::uint64_t run = image.BytesHeldFrom(static_cast<std::uint32_t>(at));
        if (run == 0) {
            return false;
        }
        at += run;
    }
    return true;
}

// Whether the file holds every byte of the entry, and whether its range
// lies wholly in one section (or wholly in the headers).
void CheckRange(const peimage::Image& image, const Entry& e, peimage::Anomalies& anomalies) {
    if (e.index == peimage::kSecurity) {
        if (std::int64_t{e.rva} + e.size > image.FileSize()) {
            peimage::Note(anomalies, kDirectoryOutsideFile);
        }
        return;
    }
    if (!HeldWhole(image, e.rva, e.size)) {
        peimage::Note(anomalies, kDirectoryOutsideFile);
    }
    const std::uint64_t last = std::uint64_t{e.rva} + e.size - 1;
    bool inside = false;
    if (last <= 0xFFFFFFFFu) {
        const auto lastRva = static_cast<std::uint32_t>(last);
        if (e.section) {
            inside = image.SectionOf(lastRva) == e.section;
        } else {
            // In the headers: the file holds the whole range there (the
            // size is not 0, so a run that holds it is one the file has).
            inside = image.BytesHeldFrom(e.rva) >= e.size;
        }
    }
    if (!inside) {
        peimage::Note(anomalies, kDirectoryOutsideSection);
    }
}

} // namespace

std::vector<Entry> ReadDataDirectories(const peimage::Image& image, peimage::Anomalies& anomalies) {
    if (image.NumberOfRvaAndSizes().value_or(0) > peimage::kDirectoryCount) {
        peimage::Note(anomalies, kTooManyDirectories);
    }
    std::vector<Entry> entries;
    for (int n = 0; n < image.DirectoriesPresent(); ++n) {
        const peimage::Directory d = image.DirectoryAt(n);
        Entry e{n, d.rva, d.size, std::nullopt, {}};
        if (n != peimage::kSecurity && d.rva != 0) {
            e.section = image.SectionOf(d.rva);
            if (e.section) {
                e.sectionName = image.Info().Sections[*e.section].Name;
            }
        }
        if (d.rva != 0 && d.size != 0) {
            CheckRange(image, e, anomalies);
        }
        entries.push_back(e);
    }
    return entries;
}

} // namespace pedirectory
