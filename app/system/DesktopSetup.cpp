#include "system/DesktopSetup.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLocale>
#include <QStringList>
#include <QStyleFactory>
#include <cstdlib>
#include <cstring>

#include "chrome/Theme.h"
#include "present/L10n.h"
#include "system/DesktopAppearance.h"
#include "system/IconProvider.h"

namespace nuvra::app {

void prepareDesktop(bool snapshot) {
    // The same widget style on every desktop; the panel paints itself, menus and tool tips use it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    configureIconTheme();
    L10n::setPreferredLanguagesSource([] {
        std::vector<std::string> languages;
        for (const QString& language : QLocale::system().uiLanguages()) languages.push_back(language.toStdString());
        return languages;
    });
    bool dark = false;
    if (!snapshot) {
        const char* forced = std::getenv("NUVRA_APPEARANCE");
        dark = forced != nullptr && std::strcmp(forced, "dark") == 0;
    }
    Theme::setDark(dark);
    // Light until the desktop's portal says otherwise, a moment later; snapshots choose for themselves.
    if (!snapshot) DesktopAppearance::follow(QDBusConnection::sessionBus());
}

}  // namespace nuvra::app
