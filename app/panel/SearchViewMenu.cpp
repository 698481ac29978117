#include <QAction>
#include <QMenu>

#include "panel/ResultsView.h"
#include "panel/SearchViewController.h"
#include "present/L10n.h"
#include "preview/QuickLook.h"

// The context menu of a result row, built anew each time it opens.

namespace nuvra::app {

QMenu* SearchViewController::contextMenu() {
    auto* menu = new QMenu(results_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [menu](const char* key, std::function<void()> action) {
        QAction* item = menu->addAction(QString::fromStdString(L10n::text(std::string("ctx.") + key)));
        QObject::connect(item, &QAction::triggered, menu, std::move(action));
        return item;
    };
    add("open", [this] { openSelected(); });
    add("reveal", [this] { revealSelected(); });
    add("preview", [this] {
        if (quickLook_) quickLook_->toggle();
    });
    menu->addSeparator();
    add("copyPath", [this] { copyPath(); });
    add("copyName", [this] { copyName(); });
    menu->addSeparator();
    add("trash", [this] { trashSelected(); });
    // While the menu is open the panel loses focus to it and must stay.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this] { menuTracking_ = true; });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [this] {
        menuTracking_ = false;
        if (hideIfInactive) hideIfInactive();
    });
    return menu;
}

}  // namespace nuvra::app
