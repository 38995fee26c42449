// The report shown on a terminal: text in the terminal's character set
// (the locale's), with nothing a terminal would take as a command.
//
// Names taken from a target are escaped (TerminalName): every byte of a
// control character (C0, DEL, C1), and every byte that is no character of
// the name's encoding, becomes the four characters \xHH. The report made of
// the escaped names is then turned from GBK into the locale's character set
// as it is written (TerminalText), where a character the locale cannot show
// becomes the \xHH of its GBK bytes.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>

#include "pe/Utiles.h"
#include "report/Report.h"

// A name read from the target (GBK bytes), escaped for a terminal.
std::string TerminalName(std::string_view gbk);

// A file name (UTF-8 as the file system holds it), escaped for a terminal:
// besides control characters and bytes that are no UTF-8, every character
// GBK lacks is escaped, so that the report can give the name in GBK whole.
std::string TerminalFileName(std::string_view utf8);

// A name for a message on standard error (UTF-8 as the file system or the
// command line holds it): control characters and bytes that are no UTF-8
// escaped, the rest as it is.
std::string MessageName(std::string_view utf8);

// The report of a loaded target as a terminal is to show it, handed to
// write in pieces as it is made (StreamReport, a section name escaped
// whole): the file name and the section names of info escaped in place, the
// names of the DLLs and functions escaped one at a time as their lines are
// made, so that memory stays within a few pieces whatever the import table
// holds (one 4 KiB name of control bytes named by all its 30 000 entries
// escapes to some 490 MB), and all of it turned into the locale's
// character set (TerminalText). False when write refused a piece.
bool StreamTerminalReport(TFileStruct& info, const TDLLTable& table, std::int32_t dllCount,
                          const ReportWriter& write);

// Turns the GBK bytes of a report into the locale's character set (that of
// LC_CTYPE), piece by piece: a character cut between two pieces is taken
// whole with the second. CR and LF pass as they are; any other control
// character, a byte that is no GBK character, or a character the locale
// lacks is written as \xHH of its bytes.
class TerminalText {
public:
    TerminalText();
    // The piece converted, valid until the next call: the buffer is kept
    // from piece to piece.
    const std::string& Convert(std::string_view gbk);
    // What is left of a character cut at the end, escaped.
    std::string Finish();

private:
    void Put(std::string& out, std::string_view bytes);

    std::string out_;
    std::string carry_;
    std::mbstate_t state_{};
    bool asciiKept_; // the locale writes printable ASCII as it is
};
