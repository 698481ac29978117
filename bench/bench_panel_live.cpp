// The live panel as a user meets it: the real SearchPanel (offscreen) on the 1,000,000-entry tree
// (../shared/bench/make_tree.py, seed 1) with the index manager live, keys sent one event at a time.
// Measured from the key event to the end of the frame that first shows that key's result:
//   1. every query of bench_search typed key by key, waiting for each key's frame (p50 and p99 per
//      class: 1-3 characters typed, 4 or more);
//   2. the same queries typed at a key every 30 ms, checking that no frame shows an older query's
//      result after a newer one;
//   3. showing the panel again with an unchanged index: no search may run; show to first frame;
//   4. resident memory beside the store.
//
//   build-cc/cli/nuvra-cli index --all-scopes --root /work/bench-data/t1m --db /tmp/live.nuvra
//   NUVRA_BENCH_TREE=/work/bench-data/t1m NUVRA_BENCH_DB=/tmp/live.nuvra build-cc/bench/bench_panel_live
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "panel/PanelIndexListener.h"
#include "panel/ResultsView.h"
#include "panel/SearchField.h"
#include "panel/SearchPanel.h"
#include "panel/SearchViewController.h"
#include "scan/IndexConfig.h"
#include "system/DesktopSetup.h"
#include "system/MemoryTrim.h"
#include "system/QtExecutor.h"

namespace {

using namespace nuvra;
using Clock = std::chrono::steady_clock;

std::string env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

int64_t residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Each frame of the panel's window, with the query of the result the list held when it was painted.
// The frame is painted inside the filter so that its end can be timed.
class FrameClock : public QObject {
public:
    explicit FrameClock(app::SearchPanel& panel) : panel_(panel) {}
    struct Frame {
        Clock::time_point end;
        std::string query;
        double engineMs = 0;  // the search's own time, as the result reports it
    };
    std::vector<Frame> frames;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() != QEvent::UpdateRequest || (target != panel_.windowHandle() && target != &panel_))
            return false;
        target->event(event);
        const auto& result = panel_.controller().results()->result();
        frames.push_back(
            {Clock::now(), result ? result->query.raw : std::string("\x01"), result ? result->elapsedMs : 0});
        return true;
    }

private:
    app::SearchPanel& panel_;
};

// Runs what is pending, or sleeps until something is: a loop that only polled would keep one of the
// two cores busy and slow the engine's workers by half. The heartbeat in main wakes it every 5 ms.
void pump() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

void sendKey(QWidget* field, QChar c) {
    const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(field, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(field, &up);
}

// Runs the event loop until a frame after `from` shows `query`; its end time, or none after 5 s.
std::optional<Clock::time_point> frameShowing(FrameClock& frames, size_t from, const std::string& query,
                                              double* engineMs = nullptr) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        for (size_t i = from; i < frames.frames.size(); ++i)
            if (frames.frames[i].query == query) {
                if (engineMs) *engineMs = frames.frames[i].engineMs;
                return frames.frames[i].end;
            }
        pump();
    }
    return std::nullopt;
}

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) pump();
}

const std::vector<std::string> queries = {"report",
                                          "re",
                                          "a",
                                          "qz",
                                          "*.pdf",
                                          "regex:^IMG_[0-9]+",
                                          "aboutalertcheck",
                                          "r",
                                          "report ext:pdf",
                                          "!tmp",
                                          "kind:image dm:2024",
                                          "regex:^IMG_\\d+",
                                          "~/Documents/",
                                          "wd"};

void clearField(app::SearchPanel& panel, FrameClock& frames) {
    // As the user clears it (programmatic changes are not edits and search nothing).
    const size_t from = frames.frames.size();
    QWidget* field = panel.controller().searchField()->input();
    panel.controller().searchField()->input()->selectAll();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &down);
    if (!frameShowing(frames, from, "")) std::fprintf(stderr, "the cleared field showed no frame\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Offscreen unless told otherwise: with QT_QPA_PLATFORM=xcb and an accessibility bus whose screen reader
    // listens, the same keys run with the accessibility bridge on (bench/a11y_bench.sh runs both).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("NUVRA_REDUCED_MOTION", "1");
    QApplication application(argc, argv);
    app::prepareDesktop(/*snapshot=*/false);
    // As in the application: freed memory is kept while the panel is used and trimmed after it hides.
    app::MemoryTrim memoryTrim;
    QTimer heartbeat;
    heartbeat.start(5);
    const std::string root = env("NUVRA_BENCH_TREE", "/work/bench-data/t1m");
    const std::string db = env("NUVRA_BENCH_DB", "/tmp/live.nuvra");
    const int rounds = std::atoi(env("NUVRA_BENCH_ROUNDS", "3").c_str());

    const int64_t startKiB = residentKiB();
    app::SearchPanel panel;
    // Every scope, as bench_search indexes the tree: its hidden and dependency folders count too.
    IndexConfig config = IndexConfig::standard(/*limited=*/false).withChosenRoot(IndexConfig::normalizedRoot(root));
    config.widenScope(IndexScope::everything());
    IndexManager manager(config, db, IndexManager::Options(), panel.listener(), std::make_shared<app::QtExecutor>());
    panel.setManager(&manager);
    QElapsedTimer loading;
    loading.start();
    manager.start();
    while (!(manager.store() && manager.state() == IndexState::ready) && loading.elapsed() < 600000) pump();
    const std::shared_ptr<const IndexStore> store = manager.store();
    if (!store) {
        std::fprintf(stderr, "no index after %lld ms\n", static_cast<long long>(loading.elapsed()));
        return 1;
    }
    std::printf("index: %lld entries, ready after %lld ms (%s)\n", static_cast<long long>(store->count()),
                static_cast<long long>(loading.elapsed()), db.c_str());
    // A loaded index is rescanned in the background, since the kernel kept no record of what changed
    // while nothing ran. Typing during it measures the rescan's competition for the two cores, not the
    // panel, so the measures start once it is over and its freed buffers are trimmed, as the
    // application trims them then.
    QElapsedTimer rescanning;
    rescanning.start();
    while (manager.isRescanning() && rescanning.elapsed() < 600000) pump();
    std::printf("start-up rescan: %lld ms after ready\n", static_cast<long long>(rescanning.elapsed()));
    const std::shared_ptr<const IndexStore> rescanned = manager.store();
    const int64_t storeKiB = rescanned->read([&] { return rescanned->allocatedBytes(); }) / 1024;
    // The watcher sets up its watches after the store is ready; its memory belongs to the index side.
    settle(std::atoi(env("NUVRA_BENCH_WATCH_SETTLE_MS", "5000").c_str()));
    malloc_trim(0);
    const int64_t indexKiB = residentKiB();

    FrameClock frames(panel);
    application.installEventFilter(&frames);
    panel.showPanel(app::PanelSource::menu);
    settle(500);
    QWidget* field = panel.controller().searchField()->input();

    // 1. One key at a time.
    std::map<std::string, std::vector<double>> byClass;
    std::map<std::string, std::vector<double>> byQuery;
    std::map<std::string, std::vector<double>> engine;
    std::vector<double> overhead, keyHandling, toDelivery, toFrame;
    struct {
        std::string query;
        Clock::time_point at;
    } delivered;
    panel.controller().onResultShown = [&](const SearchResult& result) {
        delivered = {result.query.raw, Clock::now()};
    };
    const int64_t shownKiB = residentKiB();
    struct Slow {
        double ms, engineMs;
        std::string typed;
    };
    std::vector<Slow> slowest;
    int missed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& query : queries) {
            clearField(panel, frames);
            const QString text = QString::fromStdString(query);
            for (int n = 1; n <= text.size(); ++n) {
                const size_t from = frames.frames.size();
                const Clock::time_point pressed = Clock::now();
                sendKey(field, text[n - 1]);
                const Clock::time_point handled = Clock::now();
                const std::string typed = text.left(n).toStdString();
                double engineMs = 0;
                const std::optional<Clock::time_point> shown = frameShowing(frames, from, typed, &engineMs);
                if (!shown) {
                    ++missed;
                    continue;
                }
                const double ms = std::chrono::duration<double, std::milli>(*shown - pressed).count();
                byClass[n >= 4 ? "4+ characters" : "1-3 characters"].push_back(ms);
                byQuery[query].push_back(ms);
                slowest.push_back({ms, engineMs, typed});
                // What the panel adds to the engine: queueing, the hop to the GUI thread, layout and paint.
                // A result from the cache reports the time of the search that made it; those are left out.
                if (engineMs <= ms) {
                    overhead.push_back(ms - engineMs);
                    keyHandling.push_back(std::chrono::duration<double, std::milli>(handled - pressed).count());
                    if (delivered.query == typed) {
                        toDelivery.push_back(std::chrono::duration<double, std::milli>(delivered.at - pressed).count() -
                                             engineMs);
                        toFrame.push_back(std::chrono::duration<double, std::milli>(*shown - delivered.at).count());
                    }
                }
                engine[query].push_back(engineMs);
            }
        }
    }
    std::printf("\nkey to frame, one key at a time (%d rounds, %d keys without a frame):\n", rounds, missed);
    for (const auto& [name, values] : byClass)
        std::printf("  %-16s n=%4zu  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", name.c_str(), values.size(),
                    percentile(values, 0.5), percentile(values, 0.99), percentile(values, 1.0));
    for (const auto& [name, values] : byQuery)
        std::printf("    %-20s n=%3zu  p50 %7.2f ms  p99 %7.2f ms   (engine p50 %7.2f ms)\n", name.c_str(),
                    values.size(), percentile(values, 0.5), percentile(values, 0.99), percentile(engine[name], 0.5));
    std::sort(slowest.begin(), slowest.end(), [](const Slow& a, const Slow& b) { return a.ms > b.ms; });
    std::printf("  the slowest keys:");
    for (size_t i = 0; i < std::min<size_t>(slowest.size(), 8); ++i)
        std::printf(" [%s] %.1f ms (engine %.1f);", slowest[i].typed.c_str(), slowest[i].ms, slowest[i].engineMs);
    std::printf("\n");
    std::printf("  beyond the engine's own time: p50 %.2f ms, p99 %.2f ms\n", percentile(overhead, 0.5),
                percentile(overhead, 0.99));
    std::printf("    key handling (parse, submit): p50 %.2f ms, p99 %.2f ms\n", percentile(keyHandling, 0.5),
                percentile(keyHandling, 0.99));
    std::printf("    key to result on the GUI thread, less the engine: p50 %.2f ms, p99 %.2f ms\n",
                percentile(toDelivery, 0.5), percentile(toDelivery, 0.99));
    std::printf("    result shown to end of its frame: p50 %.2f ms, p99 %.2f ms\n", percentile(toFrame, 0.5),
                percentile(toFrame, 0.99));

    // 2. A key every 30 ms: frames must show the typed prefixes in order, and end with the whole text.
    int outOfOrder = 0;
    std::vector<double> lastKeyToFrame;
    for (const std::string& query : queries) {
        clearField(panel, frames);
        const QString text = QString::fromStdString(query);
        const size_t from = frames.frames.size();
        Clock::time_point pressed;
        for (int n = 1; n <= text.size(); ++n) {
            pressed = Clock::now();
            sendKey(field, text[n - 1]);
            settle(30);
        }
        const std::optional<Clock::time_point> shown = frameShowing(frames, from, query);
        if (shown) lastKeyToFrame.push_back(std::chrono::duration<double, std::milli>(*shown - pressed).count());
        size_t longest = 0;
        std::string sequence;
        bool wrong = false;
        for (size_t i = from; i < frames.frames.size(); ++i) {
            const std::string& painted = frames.frames[i].query;
            sequence += " [" + painted + "]";
            if (painted.empty() || painted == "\x01") continue;
            if (painted.size() < longest) ++outOfOrder, wrong = true;
            longest = std::max(longest, painted.size());
        }
        if (wrong) std::printf("  out of order while typing %s:%s\n", query.c_str(), sequence.c_str());
    }
    std::printf(
        "\na key every 30 ms: %d frames showed an older result after a newer one; last key to frame "
        "p50 %.2f ms, max %.2f ms\n",
        outOfOrder, percentile(lastKeyToFrame, 0.5), percentile(lastKeyToFrame, 1.0));

    // 3. Showing again with an unchanged index.
    clearField(panel, frames);
    sendKey(field, 'r');
    for (QChar c : QStringLiteral("eport")) sendKey(field, c);
    frameShowing(frames, 0, "report");
    std::vector<double> showAgain;
    int searches = 0;
    for (int i = 0; i < 20; ++i) {
        panel.hidePanel(app::PanelSource::interaction);
        settle(250);
        const uint64_t generation = panel.controller().searchGeneration();
        const size_t from = frames.frames.size();
        const Clock::time_point asked = Clock::now();
        panel.showPanel(app::PanelSource::hotkey);
        const std::optional<Clock::time_point> shown = frameShowing(frames, from, "report");
        if (panel.controller().searchGeneration() != generation) ++searches;
        if (shown) showAgain.push_back(std::chrono::duration<double, std::milli>(*shown - asked).count());
    }
    std::printf(
        "\nshow again, unchanged index: %d of 20 showed searched; show to first frame p50 %.2f ms, "
        "p99 %.2f ms\n",
        searches, percentile(showAgain, 0.5), percentile(showAgain, 0.99));

    const int64_t endKiB = residentKiB();
    // Freed heap that the allocator keeps for the search threads' next turn is resident too, until the
    // application's trim after the panel hides.
    panel.hidePanel(app::PanelSource::interaction);
    settle(250);
    malloc_trim(0);
    const int64_t trimmedKiB = residentKiB();
    if (std::getenv("NUVRA_BENCH_MALLOC_STATS")) malloc_stats();
    std::printf(
        "\nresident with the panel shown before typing: %lld KiB; hidden and trimmed at the end: %lld KiB "
        "(beside the store: %lld KiB)\n",
        static_cast<long long>(shownKiB), static_cast<long long>(trimmedKiB),
        static_cast<long long>(trimmedKiB - storeKiB));
    std::printf(
        "\nresident: %lld KiB at start, %lld KiB with the index loaded (store %lld KiB), %lld KiB at the "
        "end;\nbeside the store: %lld KiB (%lld KiB added by the panel and its searches)\n",
        static_cast<long long>(startKiB), static_cast<long long>(indexKiB), static_cast<long long>(storeKiB),
        static_cast<long long>(endKiB), static_cast<long long>(endKiB - storeKiB),
        static_cast<long long>(endKiB - indexKiB));
    application.removeEventFilter(&frames);
    manager.stop();
    return 0;
}
