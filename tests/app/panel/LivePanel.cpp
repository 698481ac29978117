/*
 * Runs a search panel controller against a real index manager, so tests can type keys and wait for
 * real results. Keys go to the input widget, the controller searches, and its onResultShown
 * callback appends the raw query to shown, which the wait methods poll. The other callbacks only
 * count calls or report the visible flag. Call start before waitReady, and waitReady before
 * search.
 */
#include "LivePanel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "StoreFixture.h"
#include "panel/ResultsView.h"
#include "panel/SearchField.h"
#include "panel/SurfaceTint.h"
#include "system/QtExecutor.h"

namespace nuvra::app::test {

bool press(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(target, &up);
    // The return value tells whether the widget accepted the key press; the release is sent but
    // does not count.
    return down.isAccepted();
}

void type(QWidget* target, const QString& text) {
    for (QChar c : text) press(target, c.toUpper().unicode(), Qt::NoModifier, QString(c));  // Qt's key codes of ASCII
}

LivePanel::LivePanel(const nuvra::test::TempTree& tree, std::string root) {
    controller_ = std::make_unique<SearchViewController>(/*snapshot=*/false);
    controller_->panelVisible = [this] { return visible; };
    controller_->hidePanel = [this] { ++hides; };
    controller_->onSettings = [this] { ++settings; };
    controller_->beep = [this] { ++beeps; };
    controller_->onResultShown = [this](const SearchResult& result) { shown.push_back(result.query.raw); };
    controller_->view()->resize(800, 560);
    listener_ = std::make_shared<PanelIndexListener>(controller_.get());
    IndexManager::Options options;
    options.latencySeconds = 0.02;
    // The listener and the controller's manager field both work through raw pointers, so the
    // destructor must take these objects apart in a set order.
    manager_ = std::make_unique<IndexManager>(nuvra::test::fixtureConfig(tree.path(root)), "", options, listener_,
                                              std::make_shared<QtExecutor>());
    controller_->manager = manager_.get();
}

LivePanel::~LivePanel() {
    // Stop and detach come first, so that the listener no longer has the controller to report to
    // when the controller is destroyed last.
    manager_->stop();
    listener_->detach();
    manager_.reset();
    controller_.reset();
}

void LivePanel::start() { manager_->start(); }

bool LivePanel::waitReady() {
    // A visible panel searches as soon as the store arrives: the recently modified list.
    return waitFor([this] { return manager_->state() == IndexState::ready && manager_->store() && !shown.empty(); });
}

bool LivePanel::search(const QString& text) {
    // Counted before typing, so an earlier result for the same text cannot end the wait. Typing
    // "note" may show "n" or "no" on the way, and only a last entry equal to the full text counts.
    const size_t before = shown.size();
    controller_->searchField()->input()->clear();
    type(controller_->searchField()->input(), text);
    return waitFor([&] { return shown.size() > before && shown.back() == text.toStdString(); });
}

}  // namespace nuvra::app::test
