// The application's own latencies on a real X server, with the real delegate, panel and index manager,
// for bench/app_bench.py (which starts Xvfb, makes the index and runs this program):
//
//   bench_app start --root T --db D --query Q --spawned-at NS
//       from the moment the harness spawned this process (CLOCK_MONOTONIC nanoseconds) until the panel,
//       opened at once as the shortcut would, shows the first answer to Q from the saved index D
//   bench_app hotkey --root T --db D --presses N
//       from the shortcut's key press arriving from the X server until the panel's first frame is painted,
//       N times with an unchanged index (the key is pressed with xdotool; the panel is hidden between)
//
// Prints one line of figures on standard output. Not a Google Benchmark program: each figure is one
// event in a live event loop, not a loop body.
#include <time.h>
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "live/IndexManager.h"
#include "panel/SearchField.h"
#include "panel/SearchPanel.h"
#include "panel/SearchViewController.h"
#include "search/Searcher.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsPreferences.h"
#include "shell/AppDelegate.h"
#include "system/DesktopSetup.h"

namespace {

using namespace nuvra;
using namespace nuvra::app;

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Notes when the panel has finished handling a paint request: its frame is on the X server then.
class FrameWatch : public QApplication {
public:
    using QApplication::QApplication;
    QWidget* panel = nullptr;
    std::function<void()> onFrame;

    bool notify(QObject* receiver, QEvent* event) override {
        // Qt sends the request to the window or to its top-level widget, depending on how it was asked.
        const bool frame = panel && event->type() == QEvent::UpdateRequest &&
                           (receiver == panel || receiver == static_cast<QObject*>(panel->windowHandle()));
        const bool result = QApplication::notify(receiver, event);
        if (frame && onFrame) onFrame();
        return result;
    }
};

// Sees the key press before the hot key's own filter does (the latest installed filter runs first).
class PressWatch : public QAbstractNativeEventFilter {
public:
    std::function<void()> onPress;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS && onPress) onPress();
        return false;
    }
};

std::string option(int argc, char** argv, const char* name, const char* fallback = "") {
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t at =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[at];
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mainAt = monotonicNs();
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: bench_app start|hotkey --root T --db D [--query Q --spawned-at NS] [--presses N]\n");
        return 2;
    }
    const std::string mode = argv[1];
    FrameWatch application(argc, argv);
    const int64_t applicationAt = monotonicNs();
    prepareDesktop(/*snapshot=*/false);
    MemoryKeyValueStore settings;
    SettingsPreferences::registerDefaults(settings);
    settings.set(SettingsPreferences::didFinishOnboarding, true);
    // The whole benchmark tree, as nuvra-cli index --all-scopes made its index.
    for (std::string_view scope : {SettingsPreferences::indexDependencyDirs, SettingsPreferences::indexPackageContents,
                                   SettingsPreferences::indexUserLibrary, SettingsPreferences::indexSystemDirs})
        settings.set(scope, true);
    AppDelegate::Options options;
    options.indexRoot = option(argc, argv, "--root");
    options.indexPath = option(argc, argv, "--db");
    options.socketPath = options.indexPath + ".bench-socket";
    options.fullDiskAccess = [] { return true; };
    AppDelegate delegate(settings, options);

    if (mode == "start") {
        const int64_t spawnedAt = std::atoll(option(argc, argv, "--spawned-at", "0").c_str());
        const QString query = QString::fromStdString(option(argc, argv, "--query", "report"));
        int64_t answeredAt = 0;
        int64_t total = 0;
        delegate.applicationDidFinishLaunching();
        const int64_t launchedAt = monotonicNs();
        application.panel = &delegate.panel();
        delegate.panel().controller().onResultShown = [&](const SearchResult& result) {
            if (answeredAt == 0 && result.query.raw == query.toStdString() && result.total > 0) {
                answeredAt = monotonicNs();
                total = result.total;
            }
        };
        delegate.handleHotKey();
        delegate.panel().controller().searchField()->input()->setText(query);
        const int64_t typedAt = monotonicNs();
        if (!waitUntil([&] { return answeredAt != 0; }, 60000)) {
            std::fprintf(stderr, "no answer within 60 s\n");
            return 1;
        }
        auto ms = [](int64_t from, int64_t to) { return static_cast<double>(to - from) / 1e6; };
        std::printf("start_to_answer_ms %.1f results %lld\n", ms(spawnedAt, answeredAt), static_cast<long long>(total));
        // Where the time went, for whoever tries to shorten it.
        std::fprintf(stderr,
                     "phases ms: to main %.1f, application %.1f, launch %.1f, panel shown and query set %.1f, "
                     "answer %.1f\n",
                     ms(spawnedAt, mainAt), ms(mainAt, applicationAt), ms(applicationAt, launchedAt),
                     ms(launchedAt, typedAt), ms(typedAt, answeredAt));
        return 0;
    }

    if (mode == "hotkey") {
        const int presses = std::atoi(option(argc, argv, "--presses", "100").c_str());
        int64_t pressedAt = 0, framedAt = 0;
        PressWatch watch;
        watch.onPress = [&] {
            if (pressedAt == 0) pressedAt = monotonicNs();
        };
        application.onFrame = [&] {
            if (pressedAt != 0 && framedAt == 0 && delegate.panel().isVisible()) framedAt = monotonicNs();
        };
        delegate.applicationDidFinishLaunching();
        application.panel = &delegate.panel();
        if (!delegate.hotKeyRegistered() ||
            !waitUntil([&] { return delegate.manager() && delegate.manager()->state() == IndexState::ready; },
                       120000)) {
            std::fprintf(stderr, "no shortcut or no index\n");
            return 1;
        }
        QAbstractEventDispatcher::instance()->installNativeEventFilter(&watch);
        std::vector<double> ms;
        for (int i = 0; i < presses; ++i) {
            delegate.panel().hidePanel(PanelSource::interaction);
            waitUntil([&] { return !delegate.panel().isVisible(); }, 5000);
            waitUntil([] { return false; }, 30);
            pressedAt = framedAt = 0;
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+shift+f")});
            if (!waitUntil([&] { return framedAt != 0; }, 5000)) {
                std::fprintf(stderr, "press %d: no frame\n", i);
                continue;
            }
            ms.push_back(static_cast<double>(framedAt - pressedAt) / 1e6);
        }
        if (ms.empty()) return 1;
        std::printf("hotkey_to_frame_ms n %zu p50 %.2f p99 %.2f max %.2f\n", ms.size(), percentile(ms, 0.5),
                    percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()));
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
