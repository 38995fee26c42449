// What the windows need from Qt beyond widgets: the program's code page
// (GBK) in both directions, byte-counted maximum lengths, the window font
// and frames, and the Qt implementations of the message-box and file-dialog
// seams.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFont>
#include <QString>
#include <string>

#include "platform/FileDialogs.h"
#include "platform/MessageBox.h"

class QLineEdit;
class QWidget;

namespace vm {

// GBK bytes (names from a target file) as text, and back, through the
// program's one GBK codec (report/Gbk.h, DecodeGbk and EncodeGbk): bytes
// that are no character become U+FFFD, characters GBK cannot hold '?'.
QString FromGbk(QByteArrayView bytes);
inline QString FromGbk(const std::string& bytes) {
    return FromGbk(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}
QByteArray ToGbk(const QString& text);
std::string ToGbkString(const QString& text);
// Length of the text in GBK bytes: 2 for a Chinese character, 1 for ASCII.
int GbkLength(const QString& text);

// Limits what can be typed into the edit to maxBytes GBK bytes, in place of
// a limit set before.
void SetGbkMaxLength(QLineEdit* edit, int maxBytes);

// The font of every window: the platform's sans font, 11 pixels high.
QFont WindowFont();
// The frame of the secondary windows: small caption with a close box only.
Qt::WindowFlags ToolWindowFlags();
// Moves a top-level window to the middle of its screen.
void CentreOnScreen(QWidget* window);

// "Desc|*.a;*.b|Desc2|*.c" as a Qt name filter list.
QString QtNameFilters(const std::string& filter);

// The Qt implementations of the seams.
MsgResult ShowQtMessageBox(const MessageRequest& request);
std::string ShowQtOpenDialog(const FileDialogRequest& request);
std::string ShowQtSaveDialog(const FileDialogRequest& request);

// Installs the three above as the program's handlers.
void InstallQtPlatform();

} // namespace vm
