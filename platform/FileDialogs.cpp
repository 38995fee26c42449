/*
 * Routes open and save requests to two separately held handlers, each starting empty and replaced
 * through its own setter, which hands back the one before.
 */
#include "platform/FileDialogs.h"

#include <utility>

namespace vm {
namespace {

FileDialogHandler& OpenHandler() {
    static FileDialogHandler handler;
    return handler;
}

FileDialogHandler& SaveHandler() {
    static FileDialogHandler handler;
    return handler;
}

std::string Run(const FileDialogHandler& handler, const FileDialogRequest& request) {
    // Calling an empty std::function throws std::bad_function_call, so without a handler the
    // answer is an empty name.
    return handler ? handler(request) : std::string();
}

} // namespace

std::string RunOpenDialog(const FileDialogRequest& request) {
    return Run(OpenHandler(), request);
}

std::string RunSaveDialog(const FileDialogRequest& request) {
    return Run(SaveHandler(), request);
}

FileDialogHandler SetOpenDialogHandler(FileDialogHandler handler) {
    return std::exchange(OpenHandler(), std::move(handler));
}

FileDialogHandler SetSaveDialogHandler(FileDialogHandler handler) {
    return std::exchange(SaveHandler(), std::move(handler));
}

} // namespace vm
