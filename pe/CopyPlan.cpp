#include "pe/CopyPlan.h"

#include <algorithm>

namespace peedit {
namespace {

CopyPlan Refuse(CopyOutcome outcome) {
    CopyPlan plan;
    plan.outcome = outcome;
    return plan;
}

// The end of the headers and of every section's raw data.
std::int64_t ImageEnd(const FileFacts& facts) {
    std::int64_t end = std::max<std::int64_t>(
        facts.sizeOfHeaders,
        facts.sectionTableOffset +
            pelayout::sect::HeaderSize * static_cast<std::int64_t>(facts.sections.size()));
    for (const SaveRow& row : facts.sections) {
        if (row.cells[kCellSizeOfRawData] != 0) {
            end = std::max(end, std::int64_t{row.cells[kCellPointerToRawData]} +
                                    row.cells[kCellSizeOfRawData]);
        }
    }
    return end;
}

} // namespace

CopyPlan PlanCopy(const FileFacts& facts, CopyKind kind) {
    std::int64_t cut = 0;
    bool clearEntry = false;
    if (kind == CopyKind::WithoutOverlay) {
        if (!facts.overlayStart) {
            return Refuse(CopyOutcome::NoOverlay);
        }
        cut = *facts.overlayStart;
        clearEntry = facts.CertificateTableFrom(cut);
    } else {
        if (!facts.HasCertificateTable()) {
            return Refuse(CopyOutcome::NoSignature);
        }
        const std::int64_t start = facts.certificateOffset;
        if (start + facts.certificateSize != facts.fileSize) {
            return Refuse(CopyOutcome::SignatureNotAtEnd);
        }
        if (start < ImageEnd(facts)) {
            return Refuse(CopyOutcome::SignatureInImage);
        }
        cut = start;
        clearEntry = true;
    }
    // The copy rewrites the CheckSum field and maybe entry 4: both must lie
    // in the bytes it keeps.
    const std::int64_t needed = std::max(
        facts.CheckSumOffset() + 4, clearEntry ? *facts.certificateEntry + 8 : std::int64_t{0});
    if (cut < needed) {
        return Refuse(CopyOutcome::NoRoom);
    }
    CopyPlan plan;
    plan.layout.keep = cut;
    plan.layout.checkSum = true;
    plan.layout.checkSumOffset = facts.CheckSumOffset();
    if (clearEntry) {
        plan.layout.runs.push_back(
            {*facts.certificateEntry, std::string(8, '\0'), "SECURITY directory entry"});
    }
    return plan;
}

const char* CopyMessage(CopyOutcome outcome) {
    switch (outcome) {
    case CopyOutcome::NoOverlay:
        return kCopyNoOverlay;
    case CopyOutcome::NoSignature:
        return kCopyNoSignature;
    case CopyOutcome::SignatureNotAtEnd:
        return kCopySignatureNotAtEnd;
    case CopyOutcome::SignatureInImage:
        return kCopySignatureInImage;
    case CopyOutcome::NoRoom:
        return kCopyNoRoom;
    case CopyOutcome::Planned:
        break;
    }
    return "";
}

} // namespace peedit
