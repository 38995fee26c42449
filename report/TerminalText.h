// The report shown on a terminal: text in the terminal's character set
// (the locale's), with nothing a terminal would take as a command.
//
// Names taken from a target are escaped first (EscapeForTerminal): every
// byte of a control character (C0, DEL, C1), and every byte that is no
// character of the name's encoding, becomes the four characters \xHH. The
// report made of the escaped names is then turned from GBK into the
// locale's character set as it is written (TerminalText), where a character
// the locale cannot show becomes the \xHH of its GBK bytes.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>

#include "pe/Utiles.h"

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

// Escapes every name the report shows: the file name, the section names
// held, the names of the DLLs and functions it lists (the escaped names of
// the import table go into the table's own names buffer).
void EscapeForTerminal(TFileStruct& info, TDLLTable& table, std::int32_t dllCount);

// Turns the GBK bytes of a report into the locale's character set (that of
// LC_CTYPE), piece by piece: a character cut between two pieces is taken
// whole with the second. CR and LF pass as they are; any other control
// character, a byte that is no GBK character, or a character the locale
// lacks is written as \xHH of its bytes.
class TerminalText {
public:
    TerminalText();
    std::string Convert(std::string_view gbk);
    // What is left of a character cut at the end, escaped.
    std::string Finish();

private:
    void Put(std::string& out, std::string_view bytes);

    std::string carry_;
    std::mbstate_t state_{};
};
