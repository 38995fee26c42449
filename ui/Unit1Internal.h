// Pieces of the main window unit shared by its source files: the table of
// the fourteen header fields and the end of the program.
#pragma once

#include <cstdint>

#include "pe/Utiles.h"
#include "ui/Unit1.h"

struct HeaderField {
    const char* label; // the caption of the label beside the edit
    std::int32_t TFileStruct::*field;
    bool eightDigits; // 8 hex digits (a 32-bit field) or 4 (a 16-bit one)
    bool editable;    // made writable after a load of a writable target
};
// Where each field lies in the file is pelayout::kHeaderFieldPlaces, in the
// same order.

// Entries 1 to 14 of HeaderEdits, in the order of the edits Edit5..Edit18.
extern const HeaderField kHeaderFields[kLastHeaderEntry];
inline const HeaderField& HeaderFieldOf(int entry) {
    return kHeaderFields[entry - 1];
}

// Ends the program through the installed exit handler.
void EndProgram();
