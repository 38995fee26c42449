/*
 * Reads a PE file's headers and imports on a worker thread and hands them over once. Start lends
 * Read the caller's table and counts; Take joins, then copies the headers out or clears the table.
 * No lock guards the shared members: the join alone orders access.
 */
#include "pe/TargetPreload.h"

#include <system_error>

TargetPreload::~TargetPreload() {
    Wait();
}

void TargetPreload::Wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TargetPreload::Start(const std::string& path, TDLLTable& table, std::int32_t& dllCount,
                          std::int32_t& funcCount) {
    // Assigning over a thread that is still joinable would terminate the program.
    if (table_ != nullptr) {
        return;
    }
    path_ = path;
    table_ = &table;
    dllCount_ = &dllCount;
    funcCount_ = &funcCount;
    try {
        thread_ = std::thread(&TargetPreload::Read, this);
    } catch (const std::system_error&) {
        // No thread to read on: the load reads the file itself.
        table_ = nullptr;
    }
}

void TargetPreload::Read() {
    // Opened first, so that a change made while it is read, or after, shows
    // in Take.
    if (!held_.Open(path_, vm::OpenMode::ReadOnly)) {
        return;
    }
    // This opens the path again by itself; held_ stays open only for the comparison in Take.
    LoadFileStruct(path_, info_);
    if (info_.Status != kStatusLoaded) {
        return;
    }
    *dllCount_ = 0;
    *funcCount_ = 0;
    ClearDLLTable(*table_, true, 0);
    LoadImports(path_, *table_, *dllCount_, *funcCount_);
    read_ = true;
}

bool TargetPreload::Take(const std::string& path, TFileStruct& info,
                         const vm::FileIdentity* expected) {
    Wait();
    if (table_ == nullptr) {
        return false;
    }
    // read_ comes first, so a failed open or a non-PE file never reaches Check.
    const bool same = read_ && path == path_ && held_.Check(path) == vm::FileCheck::Same &&
                      (expected == nullptr || *expected == held_.Identity());
    if (same) {
        info = info_;
    } else {
        *dllCount_ = 0;
        *funcCount_ = 0;
        // Read may already have filled the table from a file that no longer matches.
        ClearDLLTable(*table_, true, 0);
    }
    held_.Close();
    table_ = nullptr;
    read_ = false;
    return same;
}
