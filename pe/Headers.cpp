#include "pe/Headers.h"

#include "pe/SectionTable.h"

namespace peheader {

namespace {

Decoded Decode(const Headers& h) {
    Decoded d;
    if (const auto machine = FieldOf(h, "Machine")) {
        d.machine = MachineName(static_cast<std::uint16_t>(*machine));
    }
    if (const auto subsystem = FieldOf(h, "Subsystem")) {
        d.subsystem = SubsystemName(static_cast<std::uint16_t>(*subsystem));
    }
    if (const auto flags = FieldOf(h, "Characteristics")) {
        d.characteristics = CharacteristicsNames(static_cast<std::uint16_t>(*flags));
    }
    if (const auto flags = FieldOf(h, "DllCharacteristics")) {
        d.dllCharacteristics = DllCharacteristicsNames(static_cast<std::uint16_t>(*flags));
    }
    if (const auto stamp = FieldOf(h, "TimeDateStamp")) {
        d.timeDateStamp = TimeDateStampText(static_cast<std::uint32_t>(*stamp));
    }
    return d;
}

} // namespace

std::optional<std::uint64_t> FieldOf(const Headers& headers, std::string_view name) {
    const std::size_t i = pelayout::RowIndex(name);
    return i < headers.fields.size() ? headers.fields[i] : std::nullopt;
}

Headers ReadHeaders(const peimage::Image& image, peimage::Anomalies& anomalies) {
    const peview::FileView& view = image.View();
    Headers h;
    const std::int64_t signature = static_cast<std::uint32_t>(image.Info().PEHeaderOffset);
    for (std::size_t i = 0; i < pelayout::kHeaderRowCount; ++i) {
        h.fields[i] =
            pelayout::ReadField(view, signature, image.Format(), pelayout::kHeaderRows[i].field);
    }
    std::size_t at = 0;
    for (const pedos::DosRow& row : pedos::kDosHeaderRows) {
        for (int k = 0; k < row.count; ++k) {
            h.dos[at++] =
                pelayout::ReadField(view, 0, pelayout::Format::PE32, pedos::ElementOf(row, k));
        }
    }
    h.decoded = Decode(h);
    h.longNames = pesection::LongNames(
        view, image.Info(),
        static_cast<std::uint32_t>(FieldOf(h, "PointerToSymbolTable").value_or(0)),
        static_cast<std::uint32_t>(FieldOf(h, "NumberOfSymbols").value_or(0)), anomalies);
    if (pesection::SectionsOverlap(image.Info())) {
        peimage::Note(anomalies, pesection::kSectionsOverlap);
    }
    return h;
}

} // namespace peheader
