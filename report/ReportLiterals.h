// The fixed texts of the report, as they read. make_gbk_tables turns them
// into GBK bytes at build time (ReportLiteralsGbk.h in the build tree), so
// the report needs no text codec to run; a text GBK cannot hold exactly
// fails the build.
//
// X(name, text): each entry becomes the GBK string_view kGbk<name>. The
// labels of the header field lines are the report labels of the header
// table's rows (pe/HeaderFields.h): make_gbk_tables writes them as
// kGbkHeaderLabels, one a row; these are the lines of the record's own
// FileName and FileSize.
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
    X(LabelFileName, u"→文件名 :")                                                                         \
    X(LabelFileSize, u"→文件大小 :")
