// The main window's own settings: the files opened last, listed in the
// file menu, the folder the open dialog starts in, and the window's size.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "platform/MessageBox.h"
#include "ui/QtPlatform.h"
#include "ui/Unit1.h"

namespace {

// The settings' keys.
const std::string kRecentKey = "RecentFiles/File";
const std::string kFolderKey = "OpenDialog/Folder";
const std::string kWidthKey = "Window/Width";
const std::string kHeightKey = "Window/Height";
const std::string kMaximizedKey = "Window/Maximized";

std::string RecentKey(int n) {
    return kRecentKey + std::to_string(n + 1);
}

// A whole positive number of up to 5 digits, or nothing.
std::optional<int> SizeValue(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 5) {
        return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value <= 0) {
        return std::nullopt;
    }
    return value;
}

QString PathText(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// The folder of a path as the file system names it.
std::string FolderOf(const std::string& path) {
    return QFile::encodeName(QFileInfo(PathText(path)).absolutePath()).toStdString();
}

} // namespace

// ---- The recent files ----

void TForm1::ReadRecentFiles() {
    recentFiles_.clear();
    for (int n = 0; n < kRecentFileCount; ++n) {
        const std::optional<std::string> path = settings_->Value(RecentKey(n));
        if (path && !path->empty() &&
            std::find(recentFiles_.begin(), recentFiles_.end(), *path) == recentFiles_.end()) {
            recentFiles_.push_back(*path);
        }
    }
    if (const std::optional<std::string> folder = settings_->Value(kFolderKey)) {
        OpenDialog1.directory = *folder;
    } else if (!recentFiles_.empty()) {
        OpenDialog1.directory = FolderOf(recentFiles_.front());
    }
    FillRecentMenu();
}

void TForm1::RememberRecentFile(const std::string& path) {
    // Kept as the file system names it in full, so that it opens from any
    // working folder.
    const std::string full =
        QFile::encodeName(QFileInfo(PathText(path)).absoluteFilePath()).toStdString();
    std::erase(recentFiles_, full);
    recentFiles_.insert(recentFiles_.begin(), full);
    if (recentFiles_.size() > static_cast<std::size_t>(kRecentFileCount)) {
        recentFiles_.resize(kRecentFileCount);
    }
    OpenDialog1.directory = FolderOf(full);
    settings_->SetValue(kFolderKey, OpenDialog1.directory);
    StoreRecentFiles();
}

void TForm1::StoreRecentFiles() {
    for (int n = 0; n < kRecentFileCount; ++n) {
        if (static_cast<std::size_t>(n) < recentFiles_.size()) {
            settings_->SetValue(RecentKey(n), recentFiles_[static_cast<std::size_t>(n)]);
        } else {
            settings_->Remove(RecentKey(n));
        }
    }
    FillRecentMenu();
}

void TForm1::FillRecentMenu() {
    RecentFiles1->clear();
    for (std::size_t n = 0; n < recentFiles_.size(); ++n) {
        // "&1" to "&9", then "1&0"; an "&" of the path is no mnemonic.
        const QString number = n < 9 ? u'&' + QString::number(n + 1) : QStringLiteral("1&0");
        QString path = PathText(recentFiles_[n]);
        path.replace(u'&', QStringLiteral("&&"));
        QAction* action = RecentFiles1->addAction(number + u' ' + path);
        action->setData(static_cast<int>(n));
    }
    RecentFiles1->menuAction()->setEnabled(!recentFiles_.empty());
}

void TForm1::RecentFileClick(int n) {
    if (n < 0 || static_cast<std::size_t>(n) >= recentFiles_.size()) {
        return;
    }
    // A copy: the list changes below.
    const std::string path = recentFiles_[static_cast<std::size_t>(n)];
    if (!QFileInfo(PathText(path)).isFile()) {
        vm::ShowMessageBox(std::string(kRecentFileMissing) + "\n" + PathText(path).toStdString(),
                           "Vellmark", vm::MsgIcon::Warning, vm::MsgButtons::Ok);
        recentFiles_.erase(recentFiles_.begin() + n);
        StoreRecentFiles();
        return;
    }
    OpenTarget(path);
}

// ---- The window's size ----

void TForm1::RestoreWindowSize() {
    const std::optional<int> width = SizeValue(settings_->Value(kWidthKey));
    const std::optional<int> height = SizeValue(settings_->Value(kHeightKey));
    if (width && height) {
        // Never below the smallest size, never beyond the screen.
        QSize size = QSize(*width, *height).expandedTo(minimumSize());
        if (const QScreen* screen = this->screen()) {
            size = size.boundedTo(screen->availableSize()).expandedTo(minimumSize());
        }
        resize(size);
        vm::CentreOnScreen(this);
    }
    if (settings_->Value(kMaximizedKey) == std::optional<std::string>("1")) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void TForm1::RememberWindowSize() {
    // The size it has when not maximized, and whether it is.
    const bool maximized = isMaximized();
    const QSize size = maximized ? normalGeometry().size() : this->size();
    if (size.isValid()) {
        settings_->SetValue(kWidthKey, std::to_string(size.width()));
        settings_->SetValue(kHeightKey, std::to_string(size.height()));
    }
    settings_->SetValue(kMaximizedKey, maximized ? "1" : "0");
}
