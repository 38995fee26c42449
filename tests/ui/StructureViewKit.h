// What the structure view's tests read off the view: the rows of the part
// shown, one of them by its name, and whether the anomaly part lists a code.
#pragma once

#include <QLatin1String>
#include <QString>
#include <optional>
#include <vector>

#include "ui/StructureRows.h"
#include "ui/StructureView.h"

namespace uitest {

// Every row of the part shown.
inline std::vector<vmstruct::StructureRow> Rows(const TFormStructure* view) {
    std::vector<vmstruct::StructureRow> rows;
    const vmstruct::RowSource* source = view->SelectedSource();
    for (std::size_t i = 0; source != nullptr && i < source->Count(); ++i) {
        rows.push_back(source->At(i));
    }
    return rows;
}

// The row of the part shown that has that name; none without one.
inline std::optional<vmstruct::StructureRow> Named(const TFormStructure* view,
                                                   const QString& name) {
    for (const vmstruct::StructureRow& row : Rows(view)) {
        if (row.name == name) {
            return row;
        }
    }
    return std::nullopt;
}

// Whether the anomaly part lists the code (the part is shown for it).
inline bool AnomalyListed(TFormStructure* view, const char* code) {
    if (!view->SelectPart(kAnomalyPart)) {
        return false;
    }
    const vmstruct::RowSource* source = view->SelectedSource();
    for (std::size_t i = 0; i < source->Count(); ++i) {
        if (source->NameOf(i) == QLatin1String(code)) {
            return true;
        }
    }
    return false;
}

// Leaves the view, if made, at the DOS header and hidden: it opens at the
// part last shown, and the next test's load must not read the file for a
// part before that test asks.
inline void LeaveViewAtRest(TFormStructure* view) {
    if (view == nullptr) {
        return;
    }
    if (view->Filled()) {
        view->SelectPart("dos");
    }
    view->hide();
}

} // namespace uitest
