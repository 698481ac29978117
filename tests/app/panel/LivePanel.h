#pragma once

#include <QKeyEvent>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EventLoopWait.h"
#include "TempTree.h"
#include "live/IndexManager.h"
#include "panel/PanelIndexListener.h"
#include "panel/SearchViewController.h"

namespace nuvra::app::test {

using nuvra::test::settle;
using nuvra::test::waitFor;

// Sends one key press (and release) to `target` as the keyboard would.
bool press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {});
void type(QWidget* target, const QString& text);

// A live panel controller on a real index manager watching a temporary tree.
class LivePanel {
public:
    explicit LivePanel(const nuvra::test::TempTree& tree, std::string root);
    ~LivePanel();

    void start();
    bool waitReady();
    // Types into the search field and waits until a result for exactly that text is shown.
    bool search(const QString& text);
    // The raw query of every result shown, in order.
    std::vector<std::string> shown;
    int hides = 0;
    int settings = 0;
    int beeps = 0;
    bool visible = true;

    SearchViewController& controller() { return *controller_; }
    IndexManager& manager() { return *manager_; }

private:
    std::unique_ptr<SearchViewController> controller_;
    std::shared_ptr<PanelIndexListener> listener_;
    std::unique_ptr<IndexManager> manager_;
};

}  // namespace nuvra::app::test
