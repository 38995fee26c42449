// What the structure view needs to edit the data directory: the main
// window's side of it.
#pragma once

#include <cstdint>
#include <optional>

namespace vmstruct {

// The pending values of the data directory fields (field 2n the RVA of
// entry n, 2n + 1 its Size), held by the main window, and where an edit of
// one goes.
class DirectoryEditor {
public:
    virtual ~DirectoryEditor() = default;
    // Whether the target was opened for writing.
    virtual bool DirectoriesEditable() const = 0;
    // The value edited and not saved yet; none for a field left alone.
    virtual std::optional<std::uint32_t> PendingDirectoryField(int field) const = 0;
    // New values typed for entry n's RVA and Size (none: left as it was),
    // with what the file holds for them: one edit.
    virtual void EditDirectoryEntry(int n, std::optional<std::uint32_t> rva,
                                    std::optional<std::uint32_t> size, std::uint32_t fileRva,
                                    std::uint32_t fileSize) = 0;
};

} // namespace vmstruct
