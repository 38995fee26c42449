// A file written whole under a temporary name beside the path it is meant
// for, and renamed onto that path only once every byte is written and on
// the device: a reader of the path sees the old file or the new one, never
// a part of the new one, and a write that fails leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

// Whether a new file's permission bits lose those of the umask.
enum class ModeBits { LessUmask, AsGiven };

class NewFile {
public:
    NewFile() = default;
    // Removes the temporary file unless Commit renamed it.
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates the temporary file in the folder of target (a name of its own
    // that no other file has, made with O_EXCL) with the permission bits
    // mode (0777 at most, less the umask unless bits says AsGiven). False
    // with errno set when it cannot be made.
    bool Create(const std::string& target, unsigned mode, ModeBits bits = ModeBits::LessUmask);
    // Appends the bytes; false with errno set (ENOSPC for a full disk).
    bool Append(std::string_view bytes);
    // Writes the bytes over what was appended at pos (pos + size no further
    // than what was appended).
    bool WriteAt(std::int64_t pos, std::string_view bytes);
    // The open temporary file, for a writer that puts its bytes at offsets
    // of its own (WriteAllAt); -1 when there is none.
    int Fd() const { return fd_; }
    // Syncs the file, renames it onto the target and syncs the folder.
    bool Commit();

private:
    void Discard();
    int fd_ = -1;
    std::string temporary_;
    std::string target_;
    std::int64_t size_ = 0; // the bytes appended, which WriteAt stays within
};

// The permission bits (0777 at most) of the file path names, following
// symbolic links; def when it cannot be asked.
unsigned ModeOfPath(const std::string& path, unsigned def);

// The path a new file for path is to be renamed onto: the file a symbolic
// link names rather than the link, so that a link stays a link. The path
// itself when it names no link (or nothing).
std::string ResolvedTarget(const std::string& path);

} // namespace vm
