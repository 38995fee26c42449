// The whole file's part of the structure view: what the pass over every
// byte gives (pe/WholeFile.h), the values the JSON line has. The rows are
// made when the view fills, before the pass (which runs when the part is
// first shown), so each value is read from the load as its row is made.
#include <QString>
#include <algorithm>

#include "pe/FilePass.h"
#include "ui/QtPlatform.h"
#include "ui/StructureRowKit.h"
#include "ui/StructureRows.h"

namespace vmstruct {

namespace {

using namespace kit;

class WholeFileTable : public RowSource {
public:
    explicit WholeFileTable(const LoadedStructure& loaded)
        : loaded_(loaded),
          sections_(std::min(static_cast<std::size_t>(std::max(SectionsHeld(loaded.Info()), 0)),
                             pefilepass::kMaxEntropySections)) {}

    // The size, the three hashes, the checksum and the entropy, then the
    // sections (those past the pass's limit have no entropy, and no row).
    static constexpr std::size_t kFileRows = 6;
    std::size_t Count() const override { return kFileRows + sections_; }

    ByteSpan Extent() const override { return {0, loaded_.Image().FileSize()}; }

    ByteSpan BytesOf(std::size_t i) const override {
        if (i < kFileRows) {
            return Extent();
        }
        const SectionStruct& s = loaded_.Info().Sections[i - kFileRows];
        return Held(loaded_, static_cast<std::uint32_t>(s.PointerToRawData),
                    static_cast<std::uint32_t>(s.SizeOfRawData));
    }

    QString NameOf(std::size_t i) const override {
        static const char* const kNames[kFileRows] = {"文件大小", "MD5",    "SHA-1",
                                                      "SHA-256",  "校验和", "熵"};
        if (i < kFileRows) {
            return QString::fromUtf8(kNames[i]);
        }
        const std::size_t k = i - kFileRows;
        return u'[' + QString::number(k) + QStringLiteral("] ") +
               vm::FromGbk(loaded_.Info().Sections[k].Name);
    }

    StructureRow At(std::size_t i) const override {
        StructureRow row{BytesOf(i), NameOf(i), {}, {}};
        const std::optional<pewholefile::WholeFile>& whole = loaded_.Parts().wholeFile;
        if (!whole) {
            row.value = QStringLiteral("(未计算)");
            return row;
        }
        if (!whole->complete) {
            row.value = QStringLiteral("(未能读完文件)");
            return row;
        }
        switch (i) {
        case 0:
            row.value = Hex(static_cast<std::uint64_t>(whole->size), 8);
            row.meaning = Bytes(static_cast<std::uint64_t>(whole->size));
            break;
        case 1:
            HashRow(whole->md5, row);
            break;
        case 2:
            HashRow(whole->sha1, row);
            break;
        case 3:
            HashRow(whole->sha256, row);
            break;
        case 4:
            row.value = Hex(whole->computedCheckSum, 8);
            row.meaning = CheckSumMeaning(whole->computedCheckSum);
            break;
        case 5:
            row.value = Entropy(whole->entropy);
            row.meaning = QStringLiteral("每字节位数, 最大 8");
            break;
        default:
            SectionRow(*whole, i - kFileRows, row);
            break;
        }
        return row;
    }

private:
    static QString Entropy(double bits) { return QString::number(bits, 'f', 3); }

    // Empty where OpenSSL made no digest (digestUnavailable).
    static void HashRow(const std::string& hex, StructureRow& row) {
        if (hex.empty()) {
            row.value = QStringLiteral("(无)");
            row.meaning = QStringLiteral("OpenSSL 未能计算");
        } else {
            row.value = QString::fromStdString(hex);
        }
    }

    // The header's CheckSum as the load read it, which the anomaly
    // checkSumMismatch is judged by too.
    QString CheckSumMeaning(std::uint32_t computed) const {
        const auto stored = static_cast<std::uint32_t>(loaded_.Info().CheckSum);
        if (stored == 0) {
            return QStringLiteral("文件头为 0");
        }
        return stored == computed
                   ? QStringLiteral("与文件头相符")
                   : QStringLiteral("与文件头不符 (文件头: ") + Hex(stored, 8) + u')';
    }

    static void SectionRow(const pewholefile::WholeFile& whole, std::size_t k, StructureRow& row) {
        if (k >= whole.sections.size() || whole.sections[k].bytes == 0) {
            row.value = QStringLiteral("(无)");
            row.meaning = QStringLiteral("文件中没有它的原始数据");
            return;
        }
        row.value = Entropy(whole.sections[k].entropy);
        row.meaning = Bytes(static_cast<std::uint64_t>(whole.sections[k].bytes));
    }

    const LoadedStructure& loaded_;
    std::size_t sections_;
};

} // namespace

std::unique_ptr<RowSource> WholeFileRows(const LoadedStructure& loaded) {
    return std::make_unique<WholeFileTable>(loaded);
}

} // namespace vmstruct
