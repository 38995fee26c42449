#include "ui/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace vm {

bool InstallQtTranslations() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Debian keeps them where Qt was told they are; the fixed path is that
    // place, for a Qt that was not.
    const bool loaded = translator->load(QStringLiteral("qtbase_zh_CN"),
                                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
                        translator->load(QStringLiteral("qtbase_zh_CN"),
                                         QStringLiteral("/usr/share/qt6/translations"));
    if (!loaded || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

} // namespace vm
