// The fixed texts of the report, as they read. make_gbk_tables turns them
// into GBK bytes at build time (ReportLiteralsGbk.h in the build tree), so
// the report needs no text codec to run; a text GBK cannot hold exactly
// fails the build.
//
// X(name, text): each entry becomes the GBK string_view kGbk<name>.
#pragma once

#define VELLMARK_REPORT_LITERALS(X)                                                                        \
    X(Title, u"                        {生成的结果 BY:VLK  (Vellmark v1.0.1)}")                            \
    X(BasicPart, u"[→基本√信息]")                                                                          \
    X(SectionPart, u"[区段列表]")                                                                          \
    X(ColumnHeader, u"|名称       |    V偏移      |    V大小      |    R偏移      |    R大小   " \
                    u"   |    标记       |")                                                               \
    X(ImportPart, u"[ 输入表]")                                                                            \
    X(ClosingWish, u"祝您使用愉快！  界面中文翻译：Vellmark developers")                                   \
    X(ClosingAuthor, u"Vellmark v1.0.1 - written by the Vellmark developers")                              \
    X(Label01, u"→文件名 :")                                                                               \
    X(Label02, u"→文件大小 :")                                                                             \
    X(Label03, u"→入口地址 :")                                                                             \
    X(Label04, u"→映像基地 :")                                                                             \
    X(Label05, u"→起始代码RVA :")                                                                          \
    X(Label06, u"→起始数据RVA :")                                                                          \
    X(Label07, u"→区段对齐 :")                                                                             \
    X(Label08, u"→文件对齐 :")                                                                             \
    X(Label09, u"→子系统:")                                                                                \
    X(Label10, u"→区段数目:")                                                                              \
    X(Label11, u"→时间日期标志 :")                                                                         \
    X(Label12, u"→文件头部大小 :")                                                                         \
    X(Label13, u"→特征 :")                                                                                 \
    X(Label14, u"→效验和 :")                                                                               \
    X(Label15, u"→可选的文件头部大小 :")                                                                   \
    X(Label16, u"→输出表 :")                                                                               \
    X(Label17, u"→输出表大小 :")                                                                           \
    X(Label18, u"→输入表 :")                                                                               \
    X(Label19, u"→输入表大小 :")                                                                           \
    X(Label20, u"→文件资源 :")                                                                             \
    X(Label21, u"→文件资源大小 :")                                                                         \
    X(Label22, u"→Tls 表 :")                                                                               \
    X(Label23, u"→Tls表大小:")                                                                             \
    X(Label24, u"→TAT表 :")                                                                                \
    X(Label25, u"→TAT表大小 :")
