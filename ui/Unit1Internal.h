// Pieces of the main window unit shared by its source files: the header
// fields of its fourteen edits and the end of the program.
#pragma once

#include <cstdint>

#include "pe/HeaderFields.h"
#include "pe/Utiles.h"
#include "ui/Unit1.h"

// The row of the header table (pe/HeaderFields.h) of entry 1 to 14 of
// HeaderEdits, in the order of the edits Edit5..Edit18: its label, whether
// it is editable, where it lies in each format.
inline const pelayout::HeaderRow& HeaderFieldOf(int entry) {
    return *pelayout::RowOfEntry(entry);
}

// Hex digits of entry 1 to 14 in the given format: 4, 8 or 16 (a PE32+
// ImageBase), 0 for a field the format does not have (a PE32+ BaseOfData).
inline int HeaderFieldDigits(pelayout::Format format, int entry) {
    return 2 * pelayout::HeaderFieldPlace(format, entry).bytes;
}

// Whether entry 1 to 14 is a 32-bit field (8 digits) or a 16-bit one (4),
// as in PE32; EditFieldExit itself widens the 64-bit ImageBase of PE32+.
inline bool EightDigitField(int entry) {
    return HeaderFieldDigits(pelayout::Format::PE32, entry) == 8;
}

// Ends the program through the installed exit handler.
void EndProgram();
