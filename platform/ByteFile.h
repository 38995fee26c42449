// Byte-addressed access to an existing file: open read-only or read-write,
// read and write at absolute positions, ask the size, close.
//
// No operation reports an error beyond its return value and none leaves an
// error state behind: a read past the end simply yields fewer bytes, a write
// to a read-only file writes nothing. Another program may change or truncate
// the file at any time; that can change what is read, never crash the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vm {

enum class OpenMode { ReadOnly, ReadWrite };

// What a reservation of a file's blocks came to (ByteFile::Reserve).
enum class Reservation {
    Done,        // the blocks are the file's: a write there cannot run out of room
    NoRoom,      // the file system has no room (or no quota) for them
    Unsupported, // the file system cannot reserve blocks ahead of a write
    Failed,      // any other error: nothing open for writing, an I/O error
};

// Reads n bytes of descriptor fd at pos into buf, through short reads and
// interruptions: the bytes read, fewer at the end of the file or on an
// error.
std::size_t PreadFully(int fd, std::int64_t pos, void* buf, std::size_t n);

// Writes all of bytes to descriptor fd, through short writes and
// interruptions: false with errno set when a write fails (a full disk
// reports ENOSPC here, not at the close; a write that takes nothing, EIO).
bool WriteAll(int fd, std::string_view bytes);
// The same at offset pos of fd (pwrite): the file offset stays where it is.
bool WriteAllAt(int fd, std::int64_t pos, std::string_view bytes);

// What identifies a file and its contents for the purpose of a save: the
// device and inode it lives on, its size, and its modification and change
// times. The change time catches what the others miss: a write in place
// that keeps the size and has its modification time put back (touch -d)
// still moves it, and no program can set it back.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    std::int64_t ctimeSeconds = 0;
    std::int64_t ctimeNanoseconds = 0;

    // Whether both name the same file (device and inode), whatever it holds.
    bool SameFileAs(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file a path names now (following symbolic links, as
// an open does), or nothing when it names none or cannot be asked.
std::optional<FileIdentity> IdentityOfPath(const std::string& path);
// The identity of the file an open descriptor refers to, or nothing.
std::optional<FileIdentity> IdentityOfDescriptor(int fd);

// Whether a path still names the file held open, as it was at the open.
enum class FileCheck {
    Same,     // the same file, its identity unchanged
    Replaced, // the path names another file now, or none at all
    Changed,  // the same file, but its size, modification or change time moved
};

class ByteFile {
public:
    ByteFile() = default;
    ~ByteFile();
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;
    ByteFile(ByteFile&& other) noexcept;
    ByteFile& operator=(ByteFile&& other) noexcept;

    // Opens an existing regular file; never creates one, and never waits:
    // a FIFO, device or directory (also behind a symbolic link) is refused
    // at once. Any file already held is closed first. Returns whether the
    // open succeeded (IsOpen afterwards). Records the file's identity.
    bool Open(const std::string& path, OpenMode mode);
    bool IsOpen() const { return fd_ >= 0; }
    bool IsWritable() const { return fd_ >= 0 && mode_ == OpenMode::ReadWrite; }
    void Close();

    // Size of the open file in bytes, 0 when nothing is open.
    std::int64_t Size() const;

    // Copies up to n bytes from the absolute position pos into buf and
    // returns how many could be read: all of them, or fewer where the file
    // ends. A negative position reads nothing.
    std::size_t ReadAt(std::int64_t pos, void* buf, std::size_t n) const;

    // The same, read with pread straight into buf: the block is neither
    // used nor filled. For one large range that is read once (a whole
    // import section), where a copy through the block would cost twice the
    // memory traffic.
    std::size_t ReadDirect(std::int64_t pos, void* buf, std::size_t n) const;

    // The bytes from pos up to the end of the block that holds it, without
    // copying: empty at or past the end of the file and at a negative
    // position. Valid until the next call on this file.
    std::span<const std::uint8_t> Peek(std::int64_t pos) const {
        if (blockStart_ >= 0 && pos >= blockStart_ &&
            static_cast<std::uint64_t>(pos - blockStart_) < blockLength_) {
            const auto within = static_cast<std::size_t>(pos - blockStart_);
            return {block_.get() + within, blockLength_ - within};
        }
        return PeekBlock(pos);
    }

    // Writes n bytes at pos; true only when all of them were written. The
    // file's own writes count as seen: the identity recorded at the open
    // takes the new size and modification time.
    bool WriteAt(std::int64_t pos, const void* buf, std::size_t n);

    // Makes sure the blocks of n bytes at pos are the file's, without
    // changing its size or contents (fallocate, FALLOC_FL_KEEP_SIZE): the
    // blocks of a hole, or of a range past the end, are allocated, so that a
    // write there no longer needs room that the file system may not have.
    Reservation Reserve(std::int64_t pos, std::size_t n);

    // Writes what was written through this file to the device (fdatasync):
    // false when that fails, the errors of a write that the file system
    // reports only then included.
    bool Sync();

    // The identity recorded at the open (and after this file's own writes).
    const FileIdentity& Identity() const { return identity_; }
    // Compares what path names now with the file held open: another
    // program may have replaced it (unlink and recreate) or written to it.
    // Replaced when nothing is open.
    FileCheck Check(const std::string& path) const;

private:
    // Reads go through one block, the page read last, so that the many
    // small field reads of the headers (which mostly lie in the file's first
    // page) cost memory copies, not system calls. A large range read once
    // takes ReadDirect. The block is dropped by every write and at the close.
    static constexpr std::size_t kBlockSize = 4096;
    std::span<const std::uint8_t> PeekBlock(std::int64_t pos) const;
    void DropBlock() const {
        blockStart_ = -1;
        blockLength_ = 0;
    }

    int fd_ = -1;
    OpenMode mode_ = OpenMode::ReadOnly;
    FileIdentity identity_;
    mutable std::unique_ptr<std::uint8_t[]> block_; // made by the first read
    mutable std::int64_t blockStart_ = -1;          // the block's offset, -1 for none
    mutable std::size_t blockLength_ = 0;           // fewer than kBlockSize at the end
};

// Test seam: decides whether an open in the given mode may go ahead. The
// default allows every open; tests install a policy to reach, for example,
// the read-only path as root (for whom file modes do not forbid writing).
using OpenPolicy = std::function<bool(const std::string& path, OpenMode mode)>;
// Installs a policy and returns the previous one; an empty policy allows all.
OpenPolicy SetOpenPolicy(OpenPolicy policy);

} // namespace vm
