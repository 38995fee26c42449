// What a save will change: the runs of a save plan whose bytes differ from
// those the file holds now, each with its offset, what it belongs to and
// its old and new bytes. Made from the very plan the save then executes,
// so that what is shown is what is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/SavePlan.h"

struct PreviewRun {
    std::int64_t offset = 0;
    std::string what;
    std::string oldBytes;
    std::string newBytes;
};

// The runs of an accepted plan that change the file, in the plan's order;
// none for a refused plan. False when the bytes of a run cannot be read
// (then nothing can be said of what the save changes).
bool PreviewSavePlan(SaveTarget& target, const SavePlan& plan, std::vector<PreviewRun>& runs);

// One line a run: "0x000000A8  AddressOfEntryPoint  00 10 00 00 -> 00 20 00 00".
std::string PreviewText(const std::vector<PreviewRun>& runs);
