#include "ui/QtPlatform.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QValidator>
#include <QWidget>

#include <string_view>

#include "report/Gbk.h"

namespace vm {
namespace {

// Keeps the text within the limit in GBK bytes (QLineEdit's own limit
// counts characters): what was just typed or pasted, which ends at the
// cursor, is cut from its end, as an edit with a byte limit does.
class GbkLengthValidator : public QValidator {
public:
    GbkLengthValidator(int maxBytes, QObject* parent) : QValidator(parent), maxBytes_(maxBytes) {}

    State validate(QString& input, int& pos) const override {
        while (GbkLength(input) > maxBytes_ && pos > 0) {
            input.remove(pos - 1, 1);
            --pos;
        }
        return GbkLength(input) <= maxBytes_ ? Acceptable : Invalid;
    }

private:
    int maxBytes_;
};

// GBK keeps ASCII as it is, one byte a character, so text that is ASCII
// alone is copied as it is: names and hexadecimal values nearly always are.
bool IsAscii(QByteArrayView bytes) {
    for (const char byte : bytes) {
        if (static_cast<unsigned char>(byte) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool IsAscii(const QString& text) {
    for (const QChar ch : text) {
        if (ch.unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString FromGbk(QByteArrayView bytes) {
    if (IsAscii(bytes)) {
        return QString::fromLatin1(bytes);
    }
    const std::u16string text =
        DecodeGbk(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())));
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

QByteArray ToGbk(const QString& text) {
    if (IsAscii(text)) {
        return text.toLatin1();
    }
    const std::string bytes = EncodeGbk(std::u16string_view(
        reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string ToGbkString(const QString& text) {
    return ToGbk(text).toStdString();
}

int GbkLength(const QString& text) {
    if (IsAscii(text)) {
        return static_cast<int>(text.size());
    }
    return static_cast<int>(ToGbk(text).size());
}

void SetGbkMaxLength(QLineEdit* edit, int maxBytes) {
    // A character takes at least one byte, so the character limit never
    // refuses what the byte limit allows; it also cuts long pastes.
    edit->setMaxLength(maxBytes);
    const QValidator* old = edit->validator();
    edit->setValidator(new GbkLengthValidator(maxBytes, edit));
    // A limit set here before goes with it; another validator is the caller's.
    delete dynamic_cast<const GbkLengthValidator*>(old);
}

QFont WindowFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

Qt::WindowFlags ToolWindowFlags() {
    return Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

void CentreOnScreen(QWidget* window) {
    QScreen* screen = window->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

QString QtNameFilters(const std::string& filter) {
    const QStringList parts = FromUtf8(filter).split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        filters << parts[i] + QStringLiteral(" (") + patterns + u')';
    }
    return filters.join(QStringLiteral(";;"));
}

MsgResult ShowQtMessageBox(const MessageRequest& request) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (request.icon) {
    case MsgIcon::None:
        break;
    case MsgIcon::Error:
        icon = QMessageBox::Critical;
        break;
    case MsgIcon::Warning:
        icon = QMessageBox::Warning;
        break;
    case MsgIcon::Information:
        icon = QMessageBox::Information;
        break;
    case MsgIcon::Question:
        icon = QMessageBox::Question;
        break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (request.buttons) {
    case MsgButtons::Ok:
        break;
    case MsgButtons::OkCancel:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case MsgButtons::YesNo:
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    case MsgButtons::YesNoCancel:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    case MsgButtons::SaveDiscardCancel:
        buttons = QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
        break;
    }
    QMessageBox box(icon, FromUtf8(request.caption), FromUtf8(request.text), buttons,
                    QApplication::activeWindow());
    if (!request.detail.empty()) {
        // A line each: the box widens to a line rather than break one.
        box.setInformativeText(FromUtf8(request.detail).replace(u' ', QChar(0x00A0)));
    }
    if (request.buttons == MsgButtons::SaveDiscardCancel) {
        // The program's own words, whatever Qt's translation calls them.
        box.button(QMessageBox::Save)->setText(QStringLiteral("保存"));
        box.button(QMessageBox::Discard)->setText(QStringLiteral("不保存"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
        box.setDefaultButton(QMessageBox::Save);
        box.setEscapeButton(QMessageBox::Cancel);
    }
    switch (box.exec()) {
    case QMessageBox::Save:
        return MsgResult::Save;
    case QMessageBox::Discard:
        return MsgResult::Discard;
    case QMessageBox::Cancel:
        return MsgResult::Cancel;
    case QMessageBox::Yes:
        return MsgResult::Yes;
    case QMessageBox::No:
        return MsgResult::No;
    default:
        // Escape on a box without Cancel closes it as its only answer.
        return request.buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Ok;
    }
}

namespace {

// Qt's own file dialog opens too narrow for its detail view: the size and
// type columns are cut at the right edge. A wider dialog, and columns as
// wide as their contents, show them whole.
constexpr QSize kFileDialogSize(760, 460);

void ShowColumnsWhole(QFileDialog& dialog) {
    dialog.resize(kFileDialogSize);
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column) {
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
}

// The locale of the file dialogs' dates and file types: the interface's
// language, Chinese.
QLocale FileDialogLocale() {
    return QLocale(QLocale::Chinese, QLocale::China);
}

// The interface is Chinese, and so are the dialog's columns: Qt's file
// list writes its dates in the system's language and calls a folder
// "Folder" whatever its translation; the other types come from the MIME
// database in the default locale's language (see ChineseLocaleWhileShown).
class ChineseFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role == Qt::DisplayRole && files != nullptr && index.isValid()) {
            const QModelIndex source = mapToSource(index);
            if (index.column() == kTypeColumn && files->isDir(source)) {
                return QStringLiteral("文件夹");
            }
            if (index.column() == kDateColumn) {
                return FileDialogLocale().toString(files->lastModified(source),
                                                   QLocale::ShortFormat);
            }
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    static constexpr int kTypeColumn = 2;
    static constexpr int kDateColumn = 3;
};

// The default locale is the file dialog's while it exists: the file list
// names the types of the files it finds (on a thread of its own, from the
// moment the dialog is made) in the default locale's language.
class ChineseLocaleWhileShown {
public:
    ChineseLocaleWhileShown() { QLocale::setDefault(FileDialogLocale()); }
    ~ChineseLocaleWhileShown() { QLocale::setDefault(previous_); }
    ChineseLocaleWhileShown(const ChineseLocaleWhileShown&) = delete;
    ChineseLocaleWhileShown& operator=(const ChineseLocaleWhileShown&) = delete;

private:
    QLocale previous_;
};

std::string RunQtFileDialog(QFileDialog& dialog) {
    auto* columns = new ChineseFileColumns(&dialog);
    dialog.setProxyModel(columns);
    ShowColumnsWhole(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::string();
    }
    return QFile::encodeName(dialog.selectedFiles().first()).toStdString();
}

} // namespace

std::string ShowQtOpenDialog(const FileDialogRequest& request) {
    const ChineseLocaleWhileShown chinese;
    const std::string& start = request.fileName.empty() ? request.directory : request.fileName;
    QFileDialog dialog(QApplication::activeWindow(), FromUtf8(request.title),
                       QFile::decodeName(start.c_str()), QtNameFilters(request.filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return RunQtFileDialog(dialog);
}

std::string ShowQtSaveDialog(const FileDialogRequest& request) {
    const ChineseLocaleWhileShown chinese;
    // Save under another name starts in the loaded file's folder, not in
    // the program's working directory.
    const std::string& start = request.fileName.empty() ? request.directory : request.fileName;
    QFileDialog dialog(QApplication::activeWindow(), FromUtf8(request.title),
                       QFile::decodeName(start.c_str()), QtNameFilters(request.filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The program replaces a chosen file without asking first.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.defaultExt.empty()) {
        dialog.setDefaultSuffix(FromUtf8(request.defaultExt));
    }
    return RunQtFileDialog(dialog);
}

void InstallQtPlatform() {
    SetMessageHandler(ShowQtMessageBox);
    SetOpenDialogHandler(ShowQtOpenDialog);
    SetSaveDialogHandler(ShowQtSaveDialog);
}

} // namespace vm
