// Qt's own texts (an edit's context menu, the file dialogs' labels and
// buttons) in Chinese, as the program's own texts are.
#pragma once

namespace vm {

// Loads Qt's zh_CN translations and installs them in the application.
// Returns false, and leaves Qt's English, when they cannot be loaded.
bool InstallQtTranslations();

} // namespace vm
