/*
 * Previews the selected path through one of two backends: it asks GNOME's previewer over the bus
 * and opens a window of its own when that request is not accepted. backend_ holds the current
 * state, and generation_ numbers the requests, so an answer that comes after a close or a newer
 * toggle is dropped. While a preview is open, reload() sends the current selection to whichever
 * backend shows it, and close() ends every state, a pending request included.
 */
#include "preview/QuickLook.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "preview/PreviewWindow.h"
#include "system/DBusReceiver.h"
#include "system/GnomePreviewer.h"

namespace nuvra::app {

QuickLook::QuickLook(QWidget* panelView) : panelView_(panelView), alive_(std::make_shared<bool>(true)) {}

// A bus answer may still arrive after this; it finds the flag false or gone and returns before it
// touches a member.
QuickLook::~QuickLook() {
    *alive_ = false;
    stopWatching();
}

void QuickLook::stopWatching() {
    if (previewerWatch_) previewerWatch_->dispose();
    previewerWatch_ = nullptr;
}

void QuickLook::toggle() {
    if (visible()) return close();
    const std::optional<std::string> path = selectedPath ? selectedPath() : std::nullopt;
    if (!path) return;
    backend_ = Backend::asking;
    // toggle, close, toggle gives 1, 2, 3: the answer to request 1 no longer matches and is
    // ignored.
    const uint64_t generation = ++generation_;
    std::weak_ptr<bool> alive = alive_;
    GnomePreviewer::show(*path, [this, alive, generation, asked = *path](bool accepted) {
        const std::shared_ptr<bool> live = alive.lock();
        // Liveness is tested first, because the two other tests read members through this.
        if (!live || !*live || generation != generation_ || backend_ != Backend::asking) return;
        const std::optional<std::string> now = selectedPath ? selectedPath() : std::nullopt;
        if (accepted) {
            backend_ = Backend::gnome;
            stopWatching();
            previewerWatch_ = GnomePreviewer::watchClosed([this] {
                if (backend_ != Backend::gnome) return;
                ++generation_;
                backend_ = Backend::none;
                stopWatching();
                if (onClosed) onClosed();
            });
            // The selection may have moved while the bus answered.
            if (now && *now != asked) reload();
            return;
        }
        // The selection vanished while the bus was asked, so there is nothing to open and the
        // state goes back to closed.
        if (!now) {
            backend_ = Backend::none;
            return;
        }
        showWindow(*now);
    });
}

void QuickLook::reload() {
    const std::optional<std::string> path = selectedPath ? selectedPath() : std::nullopt;
    if (!path) return;
    switch (backend_) {
        case Backend::gnome:
            GnomePreviewer::show(*path, [](bool) {});
            break;
        case Backend::window:
            // window_ is set here: only showWindow() chooses this backend, and it creates the
            // window first.
            window_->showFor(*path);
            break;
        case Backend::none:
        case Backend::asking:
            break;
    }
}

void QuickLook::close() {
    if (backend_ == Backend::none) return;
    ++generation_;
    // While the bus still answers the previewer may be opening: it is told to close all the same.
    if (backend_ == Backend::gnome || backend_ == Backend::asking) GnomePreviewer::close();
    stopWatching();
    // The window is hidden, not destroyed, so the next opening reuses it with its handlers.
    if (window_) window_->hide();
    backend_ = Backend::none;
}

void QuickLook::showWindow(const std::string& path) {
    if (!window_) {
        window_ = std::make_unique<PreviewWindow>();
        window_->onKey = [this](QKeyEvent* event) { return onKey && onKey(event); };
        window_->onClose = [this] {
            close();
            if (onClosed) onClosed();
        };
    }
    backend_ = Backend::window;
    if (!window_->isVisible()) {
        // Centred on the panel's screen, over the panel, as large as the design allows there.
        QScreen* screen = panelView_ && panelView_->window()->windowHandle()
                              ? panelView_->window()->screen()
                              : QGuiApplication::screenAt(QCursor::pos());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            // The margins keep it off the screen's edges: an available area of 1000 x 700 allows
            // at most 920 x 580.
            const QSize size(std::min(PreviewWindow::preferredWidth, area.width() - 80),
                             std::min(PreviewWindow::preferredHeight, area.height() - 120));
            window_->setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
        }
    }
    window_->showFor(path);
}

}  // namespace nuvra::app
