// Copies of a loaded file without its overlay or without its digital
// signature, planned without any file written:
// - without the overlay: the file cut where the overlay begins (pe/Overlay.h
//   FindOverlay). A certificate table at the end of the file is part of the
//   overlay and goes with it; data directory entry 4 is then cleared too.
// - without the signature: the certificate table (data directory entry 4,
//   whose address is a file offset) left out and its entry cleared. The
//   table must end the file and lie past every section's raw data: the copy
//   is the file cut where the table starts, every byte before it kept (the
//   zeros that align the table included).
// Either copy gets its CheckSum worked out anew.
#pragma once

#include "pe/NewFileLayout.h"

namespace peedit {

enum class CopyKind { WithoutOverlay, WithoutSignature };

enum class CopyOutcome {
    Planned,
    NoOverlay,         // there is no overlay to leave out
    NoSignature,       // entry 4 is absent or of size 0
    SignatureNotAtEnd, // the table does not end the file
    SignatureInImage,  // the table starts inside the headers or a section's raw data
    NoRoom,            // the cut would fall inside the headers the copy rewrites
};

struct CopyPlan {
    CopyOutcome outcome = CopyOutcome::Planned;
    NewFileLayout layout;

    bool Refused() const { return outcome != CopyOutcome::Planned; }
};

CopyPlan PlanCopy(const FileFacts& facts, CopyKind kind);

const char* CopyMessage(CopyOutcome outcome);

inline constexpr const char* kCopyNoOverlay = "The file has no overlay !!";
inline constexpr const char* kCopyNoSignature = "The file has no digital signature !!";
inline constexpr const char* kCopySignatureNotAtEnd =
    "The certificate table isn't at the end of the file !!";
inline constexpr const char* kCopySignatureInImage =
    "The certificate table lies inside the headers or a section !!";
inline constexpr const char* kCopyNoRoom = "The file ends inside its own headers !!";

} // namespace peedit
