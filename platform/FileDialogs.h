// File dialogs. The windows ask for a file name through these calls; what
// shows the dialog is a replaceable handler: the program installs one that
// opens the desktop's dialog, tests install one that answers at once.
// Texts are UTF-8; file names are as the file system names them.
#pragma once

#include <functional>
#include <string>

namespace vm {

struct FileDialogRequest {
    std::string title;
    // Pairs of description and pattern list, all separated by '|':
    // "Programs (.exe)|*.exe|All files|*".
    std::string filter;
    std::string fileName;   // the name the dialog starts with
    std::string defaultExt; // appended by a save dialog to a name without one
    std::string directory;  // the folder the dialog starts in when fileName is empty
};

// The chosen file name (full path), or empty when the user chose none.
using FileDialogHandler = std::function<std::string(const FileDialogRequest&)>;

std::string RunOpenDialog(const FileDialogRequest& request);
std::string RunSaveDialog(const FileDialogRequest& request);

// Install a handler and return the previous one. An empty handler restores
// the default, which chooses nothing.
FileDialogHandler SetOpenDialogHandler(FileDialogHandler handler);
FileDialogHandler SetSaveDialogHandler(FileDialogHandler handler);

} // namespace vm
