// A save target that fails one step of writing a plan, in front of a real
// one: what a full disk, a file system that cannot reserve, or an I/O error
// in the middle of a save looks like to ApplySavePlan.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pe/SavePlan.h"
#include "platform/ByteFile.h"

namespace testpe {

struct SaveFault {
    enum class Step { None, Read, Reserve, Write, Sync };
    Step step = Step::None;
    // Which call of that step fails, counted from 0; -1 fails every call.
    int at = 0;
    // What a failing reservation answers.
    vm::Reservation reservation = vm::Reservation::NoRoom;
    // Bytes of a failing write that still reach the file.
    std::size_t partial = 0;
    // After a failing write, every later write fails too (the put-back).
    bool laterWritesFail = false;
};

class FaultySaveTarget : public SaveTarget {
public:
    FaultySaveTarget(SaveTarget& inner, const SaveFault& fault) : inner_(inner), fault_(fault) {}

    std::size_t ReadAt(std::int64_t pos, void* buf, std::size_t n) override {
        return Fails(SaveFault::Step::Read, reads_) ? 0 : inner_.ReadAt(pos, buf, n);
    }
    vm::Reservation Reserve(std::int64_t pos, std::size_t n) override {
        return Fails(SaveFault::Step::Reserve, reserves_) ? fault_.reservation
                                                          : inner_.Reserve(pos, n);
    }
    bool WriteAt(std::int64_t pos, const void* buf, std::size_t n) override {
        if (writeFailed_ && fault_.laterWritesFail) {
            return false;
        }
        if (Fails(SaveFault::Step::Write, writes_)) {
            writeFailed_ = true;
            const std::size_t part = std::min(n, fault_.partial);
            if (part > 0) {
                inner_.WriteAt(pos, buf, part);
            }
            return false;
        }
        return inner_.WriteAt(pos, buf, n);
    }
    bool Sync() override { return !Fails(SaveFault::Step::Sync, syncs_) && inner_.Sync(); }

private:
    bool Fails(SaveFault::Step step, int& calls) const {
        if (fault_.step != step) {
            return false;
        }
        const int call = calls++;
        return fault_.at < 0 || call == fault_.at;
    }

    SaveTarget& inner_;
    SaveFault fault_;
    int reads_ = 0;
    int reserves_ = 0;
    int writes_ = 0;
    int syncs_ = 0;
    bool writeFailed_ = false;
};

} // namespace testpe
