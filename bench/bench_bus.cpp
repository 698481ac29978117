// GNOME Shell's round trip to the running application: GetInitialResultSet and then GetResultMetas of
// the ids it got, as the overview does for every query, timed from the caller's side on the session bus.
// Driven by bench/bus_bench.sh, which starts the application on the 1,000,000-entry tree.
//
//   bench_bus ROUNDS TOUCH_FILE QUERY...
//
// Each query is asked ROUNDS times in two ways: "cached" repeats it as it stands (the application's
// result cache answers from the second time on), "fresh" first changes the tree (TOUCH_FILE made or
// removed, then 300 ms for the live index to take it), so the search runs again on a new version of
// the index. Prints p50, p99 and max in milliseconds.

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace {

double roundTripMs(QDBusConnection& bus, const QString& query, int& results) {
    const auto start = std::chrono::steady_clock::now();
    QDBusMessage initial = QDBusMessage::createMethodCall("com.brindle.Nuvra", "/com/brindle/Nuvra/SearchProvider",
                                                          "org.gnome.Shell.SearchProvider2", "GetInitialResultSet");
    initial << QStringList(query.split(' ', Qt::SkipEmptyParts));
    const QDBusMessage ids = bus.call(initial, QDBus::Block, 30000);
    QDBusMessage metas = QDBusMessage::createMethodCall("com.brindle.Nuvra", "/com/brindle/Nuvra/SearchProvider",
                                                        "org.gnome.Shell.SearchProvider2", "GetResultMetas");
    const QStringList list = ids.arguments().value(0).toStringList();
    metas << list;
    const QDBusMessage described = bus.call(metas, QDBus::Block, 30000);
    const auto end = std::chrono::steady_clock::now();
    results = described.type() == QDBusMessage::ReplyMessage ? static_cast<int>(list.size()) : -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    const size_t at =
        std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size() - 1) + 0.5));
    return samples[at];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_bus ROUNDS TOUCH_FILE QUERY...\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const std::string touch = argv[2];
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus\n");
        return 2;
    }
    std::printf("%-18s %-7s %8s %8s %8s %8s\n", "query", "mode", "results", "p50 ms", "p99 ms", "max ms");
    for (int q = 3; q < argc; ++q) {
        const QString query = QString::fromLocal8Bit(argv[q]);
        for (const char* mode : {"cached", "fresh"}) {
            const bool fresh = mode[0] == 'f';
            std::vector<double> samples;
            int results = 0;
            for (int round = 0; round < rounds; ++round) {
                if (fresh) {
                    if (::access(touch.c_str(), F_OK) == 0)
                        ::unlink(touch.c_str());
                    else
                        std::ofstream(touch) << "x";
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
                samples.push_back(roundTripMs(bus, query, results));
            }
            std::printf("%-18s %-7s %8d %8.2f %8.2f %8.2f\n", argv[q], mode, results, percentile(samples, 0.5),
                        percentile(samples, 0.99), percentile(samples, 1.0));
            std::fflush(stdout);
        }
    }
    return 0;
}
