#include <sys/stat.h>

#include <QApplication>
#include <QPointer>

#include "panel/FooterBar.h"
#include "panel/ResultsView.h"
#include "panel/SearchViewController.h"
#include "panel/SurfaceTint.h"
#include "system/Clipboard.h"
#include "system/OpenItem.h"
#include "system/Trash.h"

// What the panel does to the selected result.

namespace nuvra::app {

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<ResultItem> SearchViewController::actionItem() const {
    if (state_) return std::nullopt;
    return results_->selectedItem();
}

void SearchViewController::openSelected() {
    if (panelHiding && panelHiding()) return;
    auto fail = [this] { beep ? beep() : QApplication::beep(); };
    std::optional<ResultItem> item = actionItem();
    if (!item) {
        // The row is still shown but the index has already let the file go: it is gone just the same.
        if (!state_ && results_->selectedID()) fail();
        return;
    }
    if (!exists(item->pathBytes)) return fail();
    // The row plays its press first; a hide in between cancels it, and then nothing opens.
    results_->pressOpen([this, fail, path = item->pathBytes] {
        QPointer<QWidget> alive(view_);
        const OpenItem::Outcome outcome = OpenItem::open(path, [this, alive] {
            if (alive) beep ? beep() : QApplication::beep();
        });
        if (outcome == OpenItem::Outcome::failed) return fail();
        if (hidePanel) hidePanel();
    });
}

void SearchViewController::revealSelected() {
    std::optional<ResultItem> item = actionItem();
    if (item) reveal(item->pathBytes);
}

void SearchViewController::reveal(const std::string& path) {
    // The panel does not wait for the file manager; when nothing can show the file the user hears it.
    QPointer<QWidget> alive(view_);
    OpenItem::reveal(path, [this, alive] {
        if (alive) beep ? beep() : QApplication::beep();
    });
    if (hidePanel) hidePanel();
}

void SearchViewController::copyPath() {
    std::optional<ResultItem> item = actionItem();
    if (!item) return;
    Clipboard::copyPath(item->pathBytes);
    footer_->showToast(ToastKind::copiedPath, item->path, /*snapshot=*/false);
}

void SearchViewController::copyName() {
    std::optional<ResultItem> item = actionItem();
    if (!item) return;
    Clipboard::copyName(item->name);
    footer_->showToast(ToastKind::copiedName, item->name, /*snapshot=*/false);
}

void SearchViewController::trashSelected() {
    std::optional<ResultItem> item = actionItem();
    if (!item || !exists(item->pathBytes) || trashing_.contains(item->pathBytes)) return;
    trashing_.insert(item->pathBytes);
    const std::string name = item->name;
    QPointer<QWidget> alive(view_);
    // The list changes only when the file-system event reaches the index.
    Trash::move(item->pathBytes, [this, alive, path = item->pathBytes, name](bool ok) {
        if (!alive) return;
        trashing_.erase(path);
        if (!ok) return beep ? beep() : QApplication::beep();
        footer_->showToast(ToastKind::trashed, name, /*snapshot=*/false);
    });
}

}  // namespace nuvra::app
