#include "MessageBox.h"

#include <cstdio>
#include <utility>

namespace vm {
namespace {

MsgResult WriteToStderr(const MessageRequest& request) {
    std::fprintf(stderr, "%s\n", request.text.c_str());
    if (!request.detail.empty()) {
        std::fprintf(stderr, "%s\n", request.detail.c_str());
    }
    std::fflush(stderr);
    switch (request.buttons) {
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel:
        return MsgResult::Yes;
    case MsgButtons::SaveDiscardCancel:
        return MsgResult::Save;
    default:
        return MsgResult::Ok;
    }
}

MessageHandler& CurrentHandler() {
    static MessageHandler handler;
    return handler;
}

} // namespace

MsgResult ShowMessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                         MsgButtons buttons, const std::string& detail) {
    const MessageRequest request{text, caption, icon, buttons, detail};
    const MessageHandler& handler = CurrentHandler();
    return handler ? handler(request) : WriteToStderr(request);
}

MessageHandler SetMessageHandler(MessageHandler handler) {
    return std::exchange(CurrentHandler(), std::move(handler));
}

void ShowError(const std::string& text) {
    ShowMessageBox(text, "Error !!", MsgIcon::Error, MsgButtons::Ok);
}

} // namespace vm
