// The structure view's parts "资源" and "数字签名": the resource tree's
// leaves with the version information and the manifest's execution level,
// and the certificate table's entries with what each PKCS#7 signature
// holds, from what the readers in pe/ read (peparts::Parts).
//
// The resource reader keeps each leaf's data entry and the directory
// entries that lead to it (their offsets in the tree): a leaf's rows are
// on those. The signature reader keeps each entry's offset and
// length; what a signature holds is DER inside the entry, so its rows are
// on the entry's certificate bytes.
#include <QString>
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pe/Parts.h"
#include "ui/StructureRowKit.h"
#include "ui/StructureRows.h"

namespace vmstruct {

namespace {

using namespace kit;

QString Utf8(const std::string& text) {
    return QString::fromStdString(text);
}

// The predefined resource types, by their names.
QString TypeName(std::uint32_t id) {
    static constexpr std::array<const char*, 25> kTypes = {
        nullptr,     "RT_CURSOR",       "RT_BITMAP",       "RT_ICON", "RT_MENU",
        "RT_DIALOG", "RT_STRING",       "RT_FONTDIR",      "RT_FONT", "RT_ACCELERATOR",
        "RT_RCDATA", "RT_MESSAGETABLE", "RT_GROUP_CURSOR", nullptr,   "RT_GROUP_ICON",
        nullptr,     "RT_VERSION",      "RT_DLGINCLUDE",   nullptr,   "RT_PLUGPLAY",
        "RT_VXD",    "RT_ANICURSOR",    "RT_ANIICON",      "RT_HTML", "RT_MANIFEST",
    };
    if (id < kTypes.size() && kTypes[id] != nullptr) {
        return QString::fromLatin1(kTypes[id]);
    }
    return u'#' + Decimal(id);
}

// A level's key as text: the type's name, "#id", the name, or what is
// missing.
QString KeyText(const peresource::Resources& r, const peresource::Key& key, bool type) {
    switch (key.kind) {
    case peresource::Key::Kind::Id:
        return type ? TypeName(key.value) : u'#' + Decimal(key.value);
    case peresource::Key::Kind::Name:
        return Utf8(r.NameOf(key).text);
    case peresource::Key::Kind::Unread:
        return QStringLiteral("(名称读不到)");
    case peresource::Key::Kind::None:
        break;
    }
    return QStringLiteral("(无)");
}

// Four rows a leaf: the directory entries of its type, name and language
// (each on its 8 bytes: Name, then OffsetToData), then its data entry (on
// its 16 bytes) with the data's RVA, its size and where the file holds it.
class ResourceLeafRows : public RowSource {
public:
    static constexpr std::size_t kPerLeaf = peresource::kLevels + 1;

    ResourceLeafRows(const LoadedStructure& loaded, const peresource::Resources& resources,
                     std::int64_t directory)
        : loaded_(loaded), r_(resources), directory_(directory) {}

    std::size_t Count() const override { return kPerLeaf * r_.leaves.size(); }

    ByteSpan BytesOf(std::size_t i) const override {
        const peresource::Leaf& leaf = r_.leaves[i / kPerLeaf];
        const std::size_t level = i % kPerLeaf;
        if (level < peresource::kLevels) {
            return leaf.via[level] == 0
                       ? ByteSpan{}
                       : Held(loaded_, directory_ + leaf.via[level], peresource::kEntrySize);
        }
        return Held(loaded_, directory_ + leaf.entry, peresource::kDataEntrySize);
    }

    QString NameOf(std::size_t i) const override {
        const peresource::Leaf& leaf = r_.leaves[i / kPerLeaf];
        const QString path = KeyText(r_, leaf.path[0], true) + QStringLiteral(" / ") +
                             KeyText(r_, leaf.path[1], false) + QStringLiteral(" / ") +
                             KeyText(r_, leaf.path[2], false);
        static const QString kEntries[] = {QStringLiteral(" 类型项"), QStringLiteral(" 名称项"),
                                           QStringLiteral(" 语言项")};
        const std::size_t level = i % kPerLeaf;
        return level < peresource::kLevels ? path + kEntries[level] : path;
    }

    StructureRow At(std::size_t i) const override {
        const peresource::Leaf& leaf = r_.leaves[i / kPerLeaf];
        const std::size_t level = i % kPerLeaf;
        StructureRow row{BytesOf(i), NameOf(i), {}, {}};
        if (level < peresource::kLevels) {
            if (row.bytes.size < peresource::kEntrySize) {
                row.value = QStringLiteral("(无)");
                return row;
            }
            const std::uint64_t name = loaded_.View().Field(row.bytes.offset, 4);
            const std::uint64_t target = loaded_.View().Field(row.bytes.offset + 4, 4);
            row.value = Hex(name, 8);
            row.meaning = QStringLiteral("OffsetToData ") + Hex(target, 8);
            return row;
        }
        row.value = Hex(leaf.rva, 8);
        row.meaning = QStringLiteral("大小 ") + Bytes(leaf.size) + QStringLiteral(", ") +
                      (leaf.offset ? QStringLiteral("文件偏移 ") + OffsetText(*leaf.offset)
                                   : QStringLiteral("数据不全在文件中"));
        return row;
    }

    ByteSpan Extent() const override { return {}; }

private:
    const LoadedStructure& loaded_;
    const peresource::Resources& r_;
    std::int64_t directory_;
};

// Rows of texts the readers made, all on one run of bytes but the few
// whose own bytes are known: a list of (name, value, bytes) kept for a
// handful of rows (the version's strings are one a row of the reader's
// list, read when made).
class VersionRows : public RowSource {
public:
    VersionRows(const peversion::VersionInfo& info, ByteSpan data, std::optional<ByteSpan> fixed)
        : info_(info), data_(data), fixed_(fixed) {
        for (const peversion::Table& t : info.tables) {
            strings_ += t.strings.size();
        }
    }

    // FileVersion and ProductVersion (with the fixed info), then every
    // string of every table, then the translations.
    std::size_t Count() const override { return Fixed() + strings_ + info_.translations.size(); }

    ByteSpan BytesOf(std::size_t i) const override {
        if (i < Fixed() && fixed_) {
            // The MS and LS dwords of FileVersion, then of ProductVersion.
            return {fixed_->offset + (i == 0 ? 8 : 16), 8};
        }
        return data_;
    }

    QString NameOf(std::size_t i) const override { return At(i).name; }

    StructureRow At(std::size_t i) const override {
        StructureRow row{BytesOf(i), {}, {}, {}};
        if (i < Fixed()) {
            row.name = i == 0 ? QStringLiteral("FileVersion") : QStringLiteral("ProductVersion");
            row.value = Utf8(i == 0 ? info_.fixed->FileVersion() : info_.fixed->ProductVersion());
            row.meaning = QStringLiteral("VS_FIXEDFILEINFO");
            return row;
        }
        i -= Fixed();
        if (i < strings_) {
            for (const peversion::Table& t : info_.tables) {
                if (i < t.strings.size()) {
                    row.name = Utf8(t.strings[i].key);
                    row.value = Utf8(t.strings[i].value);
                    row.meaning = QStringLiteral("StringTable ") + Utf8(t.key);
                    return row;
                }
                i -= t.strings.size();
            }
        }
        i -= strings_;
        const auto& [language, codePage] = info_.translations[i];
        row.name = QStringLiteral("Translation");
        row.value = Hex(language, 4) + u' ' + Hex(codePage, 4);
        row.meaning = QStringLiteral("语言 ") + Decimal(language) + QStringLiteral(", 代码页 ") +
                      Decimal(codePage);
        return row;
    }

    ByteSpan Extent() const override { return data_; }

private:
    std::size_t Fixed() const { return info_.fixed ? 2 : 0; }

    const peversion::VersionInfo& info_;
    ByteSpan data_;
    std::optional<ByteSpan> fixed_;
    std::size_t strings_ = 0;
};

// The manifest's execution level, on the manifest's bytes.
class ManifestRows : public RowSource {
public:
    ManifestRows(const pemanifest::Manifest& manifest, ByteSpan data)
        : manifest_(manifest), data_(data) {}
    std::size_t Count() const override { return 1; }
    StructureRow At(std::size_t) const override {
        return {data_, QStringLiteral("requestedExecutionLevel"),
                manifest_.executionLevel ? Utf8(*manifest_.executionLevel) : QStringLiteral("(无)"),
                QStringLiteral("清单 ") + Bytes(manifest_.text.size())};
    }
    ByteSpan Extent() const override { return data_; }

private:
    const pemanifest::Manifest& manifest_;
    ByteSpan data_;
};

// The bytes of the first leaf of the type that the file holds.
ByteSpan LeafBytes(const LoadedStructure& loaded, const peresource::Resources& r,
                   std::uint32_t type) {
    const peresource::Leaf* leaf = r.FirstOfType(type);
    if (leaf == nullptr || !leaf->offset) {
        return {};
    }
    return Held(loaded, *leaf->offset, leaf->size);
}

// ---- The signature ----

// WIN_CERTIFICATE's header.
constexpr pelayout::Field kCertificateFields[] = {
    pelayout::Both("dwLength", 0, 4),
    pelayout::Both("wRevision", 4, 2),
    pelayout::Both("wCertificateType", 6, 2),
};
constexpr std::int64_t kCertificateHeader = 8;

QString CertificateMeaning(const LoadedStructure&, std::string_view field, std::uint64_t value) {
    if (field == "dwLength") {
        return Bytes(value);
    }
    if (field == "wRevision") {
        return value == 0x0200   ? QStringLiteral("WIN_CERT_REVISION_2_0")
               : value == 0x0100 ? QStringLiteral("WIN_CERT_REVISION_1_0")
                                 : QStringLiteral("未知");
    }
    switch (value) {
    case authenticode::kCertTypeX509:
        return QStringLiteral("WIN_CERT_TYPE_X509");
    case authenticode::kCertTypePkcsSignedData:
        return QStringLiteral("WIN_CERT_TYPE_PKCS_SIGNED_DATA");
    case authenticode::kCertTypeTsStackSigned:
        return QStringLiteral("WIN_CERT_TYPE_TS_STACK_SIGNED");
    default:
        return QStringLiteral("未知");
    }
}

// A signature's rows: its digests and whether they match, then six rows a
// signer; all on the entry's certificate bytes, which hold the DER.
class SignatureRows : public RowSource {
public:
    static constexpr std::size_t kHead = 4;
    static constexpr std::size_t kPerSigner = 6;

    // checked is the load's own flag, which turns true when the digests are
    // worked out after the rows were made.
    SignatureRows(const authenticode::Signature& s, ByteSpan bytes, QString prefix,
                  const bool& checked)
        : s_(s), bytes_(bytes), prefix_(std::move(prefix)), checked_(checked) {}

    std::size_t Count() const override { return kHead + kPerSigner * s_.signers.size(); }
    ByteSpan BytesOf(std::size_t) const override { return bytes_; }
    QString NameOf(std::size_t i) const override { return At(i).name; }

    StructureRow At(std::size_t i) const override {
        StructureRow row{bytes_, {}, {}, {}};
        if (i < kHead) {
            Head(i, row);
        } else {
            const std::size_t k = (i - kHead) / kPerSigner;
            Signer(k, (i - kHead) % kPerSigner, row);
        }
        row.name = prefix_ + row.name;
        return row;
    }

    ByteSpan Extent() const override { return bytes_; }

private:
    void Head(std::size_t i, StructureRow& row) const {
        switch (i) {
        case 0:
            row.name = QStringLiteral("DigestAlgorithm");
            row.value = Utf8(s_.digestAlgorithm);
            break;
        case 1:
            row.name = QStringLiteral("SignedDigest");
            row.value = Utf8(s_.signedDigest);
            row.meaning = QStringLiteral("SpcIndirectDataContent");
            break;
        case 2:
            row.name = QStringLiteral("FileDigest");
            row.value = s_.fileDigest.empty() ? QStringLiteral("(未计算)") : Utf8(s_.fileDigest);
            row.meaning = QStringLiteral("按文件计算");
            break;
        default:
            row.name = QStringLiteral("摘要匹配");
            row.value = !checked_ || s_.fileDigest.empty() ? QStringLiteral("(未检查)")
                        : s_.digestMatches                 ? QStringLiteral("是")
                                                           : QStringLiteral("否");
            row.meaning = QStringLiteral("未检查证书链");
            break;
        }
    }

    void Signer(std::size_t k, std::size_t field, StructureRow& row) const {
        const authenticode::Signer& signer = s_.signers[k];
        const QString who = QStringLiteral("签名者 ") + QString::number(k) + u' ';
        const QString noCertificate = QStringLiteral("(无匹配证书)");
        switch (field) {
        case 0:
            row.name = who + QStringLiteral("Subject");
            row.value = signer.certificateFound ? Utf8(signer.subject) : noCertificate;
            break;
        case 1:
            row.name = who + QStringLiteral("Issuer");
            row.value = Utf8(signer.issuer);
            break;
        case 2:
            row.name = who + QStringLiteral("SerialNumber");
            row.value = Utf8(signer.serial);
            break;
        case 3:
            row.name = who + QStringLiteral("NotBefore");
            row.value = signer.certificateFound ? Utf8(signer.notBefore) : noCertificate;
            break;
        case 4:
            row.name = who + QStringLiteral("NotAfter");
            row.value = signer.certificateFound ? Utf8(signer.notAfter) : noCertificate;
            break;
        default:
            row.name = who + QStringLiteral("签名验证");
            row.value = signer.signatureVerifies ? QStringLiteral("通过") : QStringLiteral("失败");
            row.meaning = Utf8(signer.digestAlgorithm) + QStringLiteral(", 副署 ") +
                          QString::number(signer.countersignatures.size()) +
                          QStringLiteral(", 未检查证书链");
            break;
        }
    }

    const authenticode::Signature& s_;
    ByteSpan bytes_;
    QString prefix_;
    const bool& checked_;
};

} // namespace

std::unique_ptr<RowSource> ResourceRows(const LoadedStructure& loaded) {
    const peparts::Parts& parts = loaded.Parts();
    const peimage::Directory d = loaded.Image().DirectoryAt(peimage::kResource);
    const std::optional<std::int64_t> at =
        d.rva == 0 ? std::nullopt : loaded.Image().OffsetOf(d.rva);
    if (!parts.resources || !at) {
        return nullptr;
    }
    const std::vector<pelayout::Field> fields(std::begin(peresource::kDirectoryFields),
                                              std::end(peresource::kDirectoryFields));
    std::vector<std::unique_ptr<RowSource>> rows;
    rows.push_back(std::make_unique<FieldRows>(
        loaded, fields, *at, 0, 1, Held(loaded, *at, peresource::kDirectorySize),
        [](const LoadedStructure&, std::string_view field, std::uint64_t value) {
            return field == "TimeDateStamp"                                      ? Stamp(value)
                   : field.starts_with("NumberOf") || field.ends_with("Version") ? Decimal(value)
                                                                                 : QString();
        }));
    rows.push_back(std::make_unique<ResourceLeafRows>(loaded, *parts.resources, *at));
    if (parts.versionInfo) {
        const ByteSpan data = LeafBytes(loaded, *parts.resources, peresource::kTypeVersion);
        // The fixed info follows the root's header and its key
        // "VS_VERSION_INFO" (16 UTF-16 units with the NUL) at a 32-bit
        // boundary: 38 bytes in, aligned to 40 where the data is.
        std::optional<ByteSpan> fixed;
        if (parts.versionInfo->fixed && data.size >= 40 + peversion::kFixedSize &&
            data.offset % 4 == 0) {
            fixed = ByteSpan{data.offset + 40, peversion::kFixedSize};
        }
        rows.push_back(std::make_unique<VersionRows>(*parts.versionInfo, data, fixed));
    }
    if (parts.manifest) {
        rows.push_back(std::make_unique<ManifestRows>(
            *parts.manifest, LeafBytes(loaded, *parts.resources, peresource::kTypeManifest)));
    }
    return std::make_unique<ConcatRows>(std::move(rows));
}

std::unique_ptr<RowSource> CertificateRows(const LoadedStructure& loaded) {
    const peparts::Parts& parts = loaded.Parts();
    if (!parts.signature || parts.signature->entries.empty()) {
        return nullptr;
    }
    const std::vector<pelayout::Field> fields(std::begin(kCertificateFields),
                                              std::end(kCertificateFields));
    std::vector<std::unique_ptr<RowSource>> rows;
    const auto& entries = parts.signature->entries;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const authenticode::CertificateEntry& e = entries[k];
        const QString prefix = u'[' + QString::number(k) + QStringLiteral("] ");
        rows.push_back(std::make_unique<FieldRows>(
            loaded, fields, e.offset, 0, 1, Held(loaded, e.offset, e.length), &CertificateMeaning,
            [prefix](std::size_t) { return prefix; }));
        if (e.signature) {
            const ByteSpan der = Held(loaded, e.offset + kCertificateHeader,
                                      std::max<std::int64_t>(e.length - kCertificateHeader, 0));
            rows.push_back(std::make_unique<SignatureRows>(*e.signature, der, prefix,
                                                           parts.signatureDigestChecked));
            for (std::size_t n = 0; n < e.signature->nested.size(); ++n) {
                rows.push_back(std::make_unique<SignatureRows>(e.signature->nested[n], der,
                                                               prefix + QStringLiteral("嵌套 ") +
                                                                   QString::number(n) + u' ',
                                                               parts.signatureDigestChecked));
            }
        }
    }
    return std::make_unique<ConcatRows>(std::move(rows));
}

} // namespace vmstruct
