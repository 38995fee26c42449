// The target named on the command line, read ahead on a thread of its own
// while the window starts (the application object connecting to the display
// takes longer than the read): its headers and its import table, read as a
// load reads them. The window's load then takes what was read instead of
// reading it again, when it loads the same path and the path still names the
// same file, unchanged since before it was read; otherwise it reads the file
// itself, as always.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "pe/Utiles.h"
#include "platform/ByteFile.h"

class TargetPreload {
public:
    TargetPreload() = default;
    ~TargetPreload(); // waits for the read
    TargetPreload(const TargetPreload&) = delete;
    TargetPreload& operator=(const TargetPreload&) = delete;

    // Starts reading `path`: its headers into a record of its own, its
    // imports into `table` and the counts (cleared first, as a load clears
    // them), which nothing else may touch until Take. Once.
    void Start(const std::string& path, TDLLTable& table, std::int32_t& dllCount,
               std::int32_t& funcCount);

    // Waits for the read, if one was started and is still going.
    void Wait();

    // Waits for the read. True when it read `path` as a PE file and the path
    // still names that file, unchanged: `info` then holds its headers, and
    // the table and counts its imports. Otherwise false, with the table and
    // counts cleared as a load clears them when a read was started. Only the
    // first call can be true. With expected, the file read must also be the
    // one it identifies, unchanged (the file the caller holds open).
    bool Take(const std::string& path, TFileStruct& info,
              const vm::FileIdentity* expected = nullptr);

private:
    void Read();

    std::thread thread_;
    std::string path_;
    TFileStruct info_;
    vm::ByteFile held_; // the file as it was before it was read
    TDLLTable* table_ = nullptr;
    std::int32_t* dllCount_ = nullptr;
    std::int32_t* funcCount_ = nullptr;
    bool read_ = false;
};
