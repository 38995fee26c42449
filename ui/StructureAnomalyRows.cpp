// The structure view's part "文件异常": the anomaly codes the readers named
// for the loaded file (peparts::Parts::anomalies), a row each with what the
// code means, as the main window's anomaly line gives the codes alone.
#include <QString>
#include <algorithm>
#include <string_view>

#include "pe/Parts.h"
#include "ui/StructureRows.h"

namespace vmstruct {

namespace {

// Turns the anomaly codes recorded for a loaded file into rows of the structure view, pairing a
// code with a short Chinese explanation. AnomalyRows is the way in: it gives a list only when at
// least one code is present, and the list then works out its rows on request. A row asks
// AnomalyText for the explanation, which searches a fixed table for an exact match and answers
// with an empty string when there is none; the row then shows a placeholder instead, so an
// unexplained code still appears. The list refers to the codes inside the loaded structure rather
// than copying them, so that structure must outlive it.
struct Explained {
    // Compared as a whole and with regard to case, so the spelling here must match the code a
    // reader emits to the letter.
    std::string_view code;
    // Held as UTF-8 bytes, because AnomalyText decodes it with fromUtf8; the literals must
    // therefore be compiled as UTF-8. An empty text here would look the same as a code that is not
    // in the table.
    const char* text;
};

// The codes of the readers in pe/, each with a few words; a code not here
// is listed with its name alone. Every code a header of pe/ declares must
// have its row (tests/ui/AnomalyTextTest.cpp reads the headers for them).
constexpr Explained kExplained[] = {
    {"dosHeaderCut", "文件在 DOS 头结束之前就结束了"},
    {"dosStubCut", "DOS 存根被文件末尾截断"},
    {"peOffsetPastEndOfFile", "e_lfanew 指向文件末尾之后"},
    {"sectionTableCut", "区段表被文件末尾截断"},
    {"sectionsOverlap", "区段在文件中互相重叠"},
    {"sectionLongNameUnresolved", "区段的长名称 (/N) 读不到"},
    {"sectionLongNamesCut", "区段的长名称被截断"},
    {"sectionEntropyLimit", "区段太大, 熵只按一部分计算"},
    {"directoryOutsideFile", "数据目录指向文件之外"},
    {"directoryOutsideSection", "数据目录不在任何区段中"},
    {"digestUnavailable", "无法计算文件的摘要"},
    {"certTableOutsideFile", "证书表从文件末尾或其后开始"},
    {"certTablePastEndOfFile", "证书表超出文件末尾"},
    {"dataAfterCertTable", "证书表之后还有数据"},
    {"certEntryMisaligned", "证书项不在 8 字节边界上"},
    {"certEntryZeroLength", "证书项的 dwLength 为 0"},
    {"certEntryTooShort", "证书项的 dwLength 小于它 8 字节的头"},
    {"certEntryPastEnd", "证书项超出证书表或文件末尾"},
    {"certEntryUnknownRevision", "证书项的 wRevision 未知"},
    {"certEntryUnknownType", "证书项的 wCertificateType 未知"},
    {"certEntryTrailingData", "证书项的 PKCS#7 数据之后还有非零字节"},
    {"certEntryTooLarge", "证书项大于 4 MiB, 未解析"},
    {"tooManyCertEntries", "证书项超过 65536 个, 其余未读"},
    {"pkcs7ParseFailed", "签名不能按 PKCS#7 解析"},
    {"pkcs7NotSignedData", "PKCS#7 不是 SignedData"},
    {"notIndirectData", "签名的内容不是 SpcIndirectDataContent"},
    {"indirectDataParseFailed", "SpcIndirectDataContent 不能解析"},
    {"unknownDigestAlgorithm", "摘要算法未知, 未计算"},
    {"digestMismatch", "签名的摘要与文件的摘要不符"},
    {"noSigners", "签名没有签名者"},
    {"tooManySigners", "签名者太多, 其余未读"},
    {"signerCertificateMissing", "签名中没有签名者的证书"},
    {"signatureInvalid", "签名者的签名验证失败"},
    {"signaturesNotVerified", "要验证的签名者太多, 其余未验证"},
    {"nestedSignatureTooDeep", "嵌套签名层数太多, 未跟随"},
    {"countersignatureParseFailed", "副署或时间戳不能解析"},
    {"importNameCut", "输入函数名被截断"},
    {"importDllNameInvalid", "输入 DLL 名不是有效文本"},
    {"importDllNameEmpty", "输入 DLL 名为空"},
    {"importNameInvalid", "输入函数名不是有效文本"},
    {"importNameEmpty", "输入函数名为空"},
    {"importOrdinalZero", "按序号 0 输入"},
    {"exportDirectoryOutside", "输出目录不在文件中"},
    {"exportSizeZero", "输出目录的大小为 0, 无法判断转发"},
    {"exportFunctionsOutside", "AddressOfFunctions 只有部分在文件中"},
    {"exportFunctionsPastOrdinals", "NumberOfFunctions 超过 65536"},
    {"exportNamesOutside", "名称表只有部分在文件中"},
    {"exportNamesPastBound", "NumberOfNames 过大, 多出的名称未读"},
    {"exportNameOrdinalOutside", "名称指向不存在的函数槽"},
    {"exportNameOutside", "输出函数名不在文件中"},
    {"exportNameCut", "输出函数名没有结尾的零, 被截断"},
    {"exportForwarderOutside", "转发文本不在文件中"},
    {"exportForwarderCut", "转发文本被截断"},
    {"exportDllNameOutside", "输出 DLL 名不在文件中"},
    {"exportDllNameCut", "输出 DLL 名被截断"},
    {"delayImportOutside", "延迟输入目录不在文件中"},
    {"delayImportUnterminated", "延迟输入描述符没有全零的结尾"},
    {"delayImportVaOutside", "旧式描述符的虚拟地址不在映像中"},
    {"delayDllNameOutside", "延迟输入 DLL 名不在文件中"},
    {"delayNameTableOutside", "延迟输入名称表不在文件中"},
    {"delayThunksUnterminated", "延迟输入名称表没有零结尾"},
    {"delayHintNameOutside", "提示/名称记录不在文件中"},
    {"delayImportsCut", "延迟输入函数过多, 其余未读"},
    {"boundImportOutside", "绑定输入目录不在文件中"},
    {"boundImportUnterminated", "绑定输入描述符没有全零的结尾"},
    {"boundForwarderRefsCut", "转发引用数超出文件"},
    {"boundNameOutside", "绑定输入的模块名不在文件中"},
    {"relocBlockTooSmall", "重定位块的 SizeOfBlock 小于 8"},
    {"relocBlockPastDirectory", "重定位块超出目录"},
    {"relocBlockCut", "重定位块被文件截断"},
    {"relocBlockSizeOdd", "重定位块的大小为奇数"},
    {"relocDirectoryTail", "重定位目录末尾剩下不足 8 字节"},
    {"relocPageOutsideImage", "重定位页超出 SizeOfImage"},
    {"tlsDirectoryCut", "TLS 目录被文件截断"},
    {"tlsDirectorySizeSmall", "TLS 目录项的 Size 小于目录"},
    {"tlsCallbacksUnreadable", "TLS 回调数组读不到"},
    {"tlsCallbacksUnterminated", "TLS 回调数组没有零结尾"},
    {"tlsCallbacksCapped", "TLS 回调过多, 其余未读"},
    {"tlsCallbackOutsideImage", "TLS 回调不在映像中"},
    {"debugDirectoryCut", "调试目录超出文件"},
    {"debugDirectorySizeOdd", "调试目录的大小不是 28 的倍数"},
    {"debugEntriesCapped", "调试项过多, 其余未读"},
    {"codeViewCut", "CodeView 记录被截断"},
    {"codeViewPathUnterminated", "PDB 路径没有零结尾"},
    {"loadConfigUnreadable", "加载配置读不到"},
    {"loadConfigPastDirectory", "加载配置的 Size 大于目录项的 Size"},
    {"loadConfigCut", "加载配置被文件截断"},
    {"clrHeaderOutside", ".NET 头不在文件中"},
    {"clrHeaderCut", ".NET 头被文件截断"},
    {"clrMetadataOutside", ".NET 元数据不在文件中"},
    {"clrMetadataCut", ".NET 元数据被文件截断"},
    {"clrMetadataSignature", ".NET 元数据没有 \"BSJB\" 签名"},
    {"clrVersionOutside", "元数据版本字符串超出元数据"},
    {"clrStreamsCut", "元数据流头被截断"},
    {"clrStreamOutside", "元数据流超出元数据"},
    {"richChecksumMismatch", "Rich 头的密钥与校验和不符"},
    {"richPaddingNotZero", "Rich 头的填充不为零"},
    {"richEntryCut", "Rich 头的条目被截断"},
    {"richNotAt0x80", "Rich 头的 \"DanS\" 不在 0x80 处"},
    {"checkSumMismatch", "头中的 CheckSum 不为 0, 也不是文件的校验和"},
    {"fileReadFailed", "文件未能读到末尾"},
    {"numberOfRvaAndSizesOver16", "NumberOfRvaAndSizes 超过 16"},
    {"manifestCut", "清单过长, 只保留了开头"},
    {"manifestDataCut", "清单的数据不全在文件中"},
    {"resourceOutside", "资源目录不在文件中"},
    {"resourceTableOutside", "资源表头不在文件中"},
    {"resourceEntriesCut", "资源表的条目数超出其后的字节"},
    {"resourceTableTwice", "资源表被第二次引用, 未再读"},
    {"resourceTooDeep", "资源的第三层指向第四层, 未跟随"},
    {"resourceWorkBounded", "资源条目过多, 其余未读"},
    {"resourceNameOutside", "资源名称不在文件中"},
    {"resourceNameCut", "资源名称被文件末尾截断"},
    {"resourceNameNotUtf16", "资源名称不是有效的 UTF-16"},
    {"resourceDataEntryOutside", "资源数据项不在文件中"},
    {"resourceDataOutside", "资源数据不全在文件中"},
    {"resourceShallowLeaf", "资源数据项位于第三层之上"},
    {"resourcePastSize", "资源结构超出目录的 Size"},
    {"versionDataCut", "版本信息的数据不全在文件中"},
    {"versionDataOutside", "版本信息不在文件中"},
    {"versionBadKey", "版本信息的根键不是 \"VS_VERSION_INFO\""},
    {"versionFixedCut", "VS_FIXEDFILEINFO 不完整"},
    {"versionFixedSignature", "VS_FIXEDFILEINFO 的签名不是 0xFEEF04BD"},
    {"versionLengthZero", "版本信息块的 wLength 为 0"},
    {"versionLengthShort", "版本信息块的 wLength 小于块头"},
    {"versionLengthPastEnd", "版本信息块的 wLength 超出其上级"},
    {"versionKeyCut", "版本信息的键在块内没有零结尾"},
    {"versionValuePastEnd", "版本信息的值超出其块"},
    {"versionTableKey", "StringTable 的键不是 8 位十六进制数"},
    {"versionUnknownBlock", "版本信息中有未知的块"},
    {"versionTextNotUtf16", "版本信息的文本不是有效的 UTF-16"},
};

// One row for each code, in the order of the list it was given; a code that occurs twice gets two
// rows, since nothing is sorted or merged here.
class AnomalyList : public RowSource {
public:
    // Keeps a reference only. Passing a temporary list would leave the rows reading freed memory
    // later.
    explicit AnomalyList(const peimage::Anomalies& codes) : codes_(codes) {}
    std::size_t Count() const override { return codes_.size(); }
    // The index is not checked, so the caller must keep it below Count(). The code itself serves
    // as the row's name, untranslated.
    QString NameOf(std::size_t i) const override { return QString::fromStdString(codes_[i]); }
    StructureRow At(std::size_t i) const override {
        // Looked up anew on each request, so a row costs one walk through the table and nothing is
        // cached.
        const QString text = AnomalyText(codes_[i]);
        // The first member is an empty byte span and the value is blank, because a code records
        // neither a place in the file nor a number. "peOffsetPastEndOfFile" gets its sentence from
        // the table, while a code that is not there, say "abc", is listed by name with the
        // placeholder as its meaning.
        return {{}, NameOf(i), QString(), text.isEmpty() ? QStringLiteral("(无说明)") : text};
    }
    // Empty for the same reason as the rows' own spans: the part as a whole covers no bytes of the
    // file.
    ByteSpan Extent() const override { return {}; }

private:
    const peimage::Anomalies& codes_;
};

} // namespace

// Also usable outside the row list, for a code in any string form; the view is read only during
// the call.
QString AnomalyText(std::string_view code) {
    // A plain walk from the front, so the table needs no sorting and new codes may go anywhere in
    // it. If a code were entered twice, the earlier entry would win.
    const auto* at = std::find_if(std::begin(kExplained), std::end(kExplained),
                                  [code](const Explained& e) { return e.code == code; });
    // An empty result is the sign for an unknown code, and At tests for exactly that before it
    // chooses the placeholder.
    return at == std::end(kExplained) ? QString() : QString::fromUtf8(at->text);
}

// Null, not an empty list, means that the file has no anomalies, so the caller must test the
// result before using it.
std::unique_ptr<RowSource> AnomalyRows(const LoadedStructure& loaded) {
    if (loaded.Parts().anomalies.empty()) {
        return nullptr;
    }
    // The list is bound to the vector inside the loaded structure, which must neither go away nor
    // be changed while the rows are in use.
    return std::make_unique<AnomalyList>(loaded.Parts().anomalies);
}

} // namespace vmstruct
