#include <QAccessible>
#include <QAction>
#include <QKeyEvent>
#include <QMenu>

#include "panel/FilterBar.h"
#include "panel/ResultsView.h"
#include "panel/SearchField.h"
#include "panel/SearchViewController.h"
#include "preview/QuickLook.h"

// The panel's keyboard commands. Ctrl plays the command modifier; Ctrl+Delete trashes because
// Ctrl+Backspace deletes the query's last word, which users type all the time.

namespace nuvra::app {

namespace {

// A menu opened by a key starts on its checked item, else its first, so the arrows and a screen
// reader start from there; a menu opened by the pointer starts on nothing, as menus do.
void focusFirstOrChecked(QMenu* menu) {
    QAction* start = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isEnabled()) continue;
        if (!start) start = action;
        if (action->isChecked()) {
            start = action;
            break;
        }
    }
    if (!start) return;
    menu->setActiveAction(start);
    // Qt moves the accessibility focus into a menu on keys pressed in it, not on this: tell it, as the
    // keys would, which item the focus is on.
    if (QAccessible::isActive()) {
        QAccessibleEvent focus(menu, QAccessible::Focus);
        focus.setChild(static_cast<int>(menu->actions().indexOf(start)));
        QAccessible::updateAccessibility(&focus);
    }
}

}  // namespace

void SearchViewController::focusMenu(QMenu* menu) { focusFirstOrChecked(menu); }

bool SearchViewController::openContextMenuFromKeyboard() {
    if (state_ || !results_->selectedRow() || !actionItem()) return false;
    const int row = *results_->selectedRow();
    results_->setSelection(row, /*reveal=*/true);
    QMenu* menu = contextMenu();
    const QRect box = results_->rowRect(row);
    // Under the selected row's name, where the pointer's menu would open on a click.
    menu->popup(results_->viewport()->mapToGlobal(QPoint(box.left() + 58, box.bottom())));
    focusFirstOrChecked(menu);
    return true;
}

bool SearchViewController::handleKey(QKeyEvent* event) {
    if (panelHiding && panelHiding()) return true;
    if (field_->input()->composing()) return false;
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool command = mods.testFlag(Qt::ControlModifier);
    const bool repeat = event->isAutoRepeat();
    auto jump = [&](int row) {
        results_->repeating = repeat;
        results_->setSelection(row, /*reveal=*/true);
        results_->repeating = false;
    };
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            command ? revealSelected() : openSelected();
            return true;
        case Qt::Key_Tab:
            // Shift+Tab arrives as Backtab, though some platforms send Tab with Shift.
            filters_->select((filters_->position() + (mods.testFlag(Qt::ShiftModifier) ? 8 : 1)) %
                             FilterBar::filterCount);
            return true;
        case Qt::Key_Backtab:
            filters_->select((filters_->position() + 8) % FilterBar::filterCount);
            return true;
        case Qt::Key_Delete:
            if (!command) return false;
            trashSelected();
            return true;
        case Qt::Key_Escape:
            // The preview closes first; the next Escape hides the panel.
            if (quickLook_ && quickLook_->visible())
                quickLook_->close();
            else if (hidePanel)
                hidePanel();
            return true;
        case Qt::Key_PageUp:
            results_->page(-1, repeat);
            return true;
        case Qt::Key_PageDown:
            results_->page(+1, repeat);
            return true;
        case Qt::Key_Down:
            command ? jump(results_->rowCount() - 1) : results_->move(+1, repeat);
            return true;
        case Qt::Key_Up:
            command ? jump(0) : results_->move(-1, repeat);
            return true;
        case Qt::Key_Menu:
            // Without a row to act on, the field's own menu (undo, cut, paste) opens as usual.
            return openContextMenuFromKeyboard();
        case Qt::Key_F10:
            if (!mods.testFlag(Qt::ShiftModifier)) break;
            openContextMenuFromKeyboard();
            return true;
        default:
            break;
    }
    if (!command) return false;
    switch (event->key()) {
        case Qt::Key_Y:
            if (quickLook_) quickLook_->toggle();
            return true;
        case Qt::Key_C:
            if (mods.testFlag(Qt::AltModifier)) {
                copyName();
                return true;
            }
            if (field_->input()->hasSelectedText()) return false;
            copyPath();
            return true;
        case Qt::Key_W:
            if (hidePanel) hidePanel();
            return true;
        case Qt::Key_Comma:
            if (onSettings) onSettings();
            return true;
        case Qt::Key_S:
            if (QMenu* menu = filters_->showSortMenu()) focusMenu(menu);
            return true;
        default:
            break;
    }
    if (event->key() >= Qt::Key_1 && event->key() <= Qt::Key_9) {
        filters_->select(event->key() - Qt::Key_1);
        return true;
    }
    return false;
}

}  // namespace nuvra::app
