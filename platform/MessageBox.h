// Message boxes. Every message of the program goes through ShowMessageBox;
// what shows it is a replaceable handler: the windows install one that opens
// a dialog, command-line tools keep the default one (text to standard
// error), tests install one that records. Texts are UTF-8.
#pragma once

#include <functional>
#include <string>

namespace vm {

enum class MsgIcon { None, Error, Warning, Information, Question };
// SaveDiscardCancel: the question before unsaved changes would be lost,
// its buttons 保存 / 不保存 / 取消 (answered Save, Discard, Cancel).
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, SaveDiscardCancel };
enum class MsgResult { Ok, Cancel, Yes, No, Save, Discard };

struct MessageRequest {
    std::string text;
    std::string caption;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    // Shown below the text (what a save will write, below its question);
    // empty for none.
    std::string detail;
};

using MessageHandler = std::function<MsgResult(const MessageRequest&)>;

// Shows a message through the installed handler and returns the button chosen.
MsgResult ShowMessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                         MsgButtons buttons, const std::string& detail = std::string());

// Installs a handler and returns the previous one; an empty handler restores
// the default, which writes the text and a line end to standard error and
// answers with the first button (Ok, Yes or Save).
MessageHandler SetMessageHandler(MessageHandler handler);

// The caption and icon of every load failure: "Error !!", error icon, OK.
void ShowError(const std::string& text);

} // namespace vm
