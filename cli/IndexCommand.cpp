/*
 * Runs the index command from options to summary line. The options become an `IndexConfig`, the
 * target file is checked, the scanner's output is moved into an `IndexStore`, and the store is
 * saved while a second thread builds its lookup table. The table is installed only after that
 * thread is joined. Wrong usage is thrown as `UsageError`, while a refused path, an unreadable
 * root or a failed save prints a message and returns 2.
 */
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "base/ParallelLoop.h"
#include "Commands.h"
#include "index/IndexPaths.h"
#include "index/IndexStore.h"
#include "live/FSWatcher.h"
#include "live/IndexManager.h"
#include "Progress.h"
#include "scan/Scanner.h"
#include "ScopeOptions.h"

namespace nuvra::cli {

namespace {

constexpr const char* indexHelp =
    "usage: nuvra-cli index [--root DIR] [--db FILE] [--all-scopes] [--dependencies] [--packages] [--library]\n"
    "                       [--system] [--exclude DIR]... [--drive PATH]...\n"
    "\n"
    "Scans DIR with the standard configuration, builds the index and its lookup table, saves it to FILE and\n"
    "prints one summary line:\n"
    "  indexed N entries (D folders) in T ms: scan S ms, build B ms, table H ms, threads W, memory M bytes,\n"
    "  saved to FILE (X bytes)\n"
    "\n"
    "options:\n"
    "  --db FILE         the index file to write (default: $XDG_DATA_HOME/nuvra/index.nuvra,\n"
    "                    or ~/.local/share/nuvra/index.nuvra)\n"
    "  --stats           also print the resident memory after the build on standard error\n";

// The second number in statm counts resident pages, so 2500 pages of 4096 bytes give 10240000. The
// result is 0 when the file cannot be opened or parsed.
long long residentBytes() {
    long long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lld %lld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int runIndex(Arguments& args) {
    ScopeOptions scope;
    bool stats = false;
    // Stays empty without `--db`, which later selects the default path; an empty value given by
    // the user is therefore refused.
    std::string db;
    while (!args.done()) {
        std::optional<std::string> option = args.nextOption();
        if (!option) throw UsageError("index takes no words: '" + args.word() + "'");
        if (*option == "help") {
            std::fputs(indexHelp, stdout);
            std::fputs(ScopeOptions::helpText, stdout);
            return 0;
        }
        if (*option == "db") {
            db = args.value(*option);
            if (db.empty()) throw UsageError("option --db needs a file name");
            continue;
        }
        if (*option == "stats") {
            args.noValue(*option);
            stats = true;
            continue;
        }
        if (!scope.accept(*option, args)) throw UsageError("unknown option '--" + *option + "' (see index --help)");
    }
    IndexConfig config = scope.config();
    if (db.empty()) db = applicationIndexPath();
    // Checked before the scan, so a refused path costs no scan and is left exactly as it was.
    if (IndexFileCheck check = checkIndexFile(db); !check.replaceable()) {
        std::fprintf(stderr, "nuvra-cli: %s\n", refusedIndexPathMessage(db, check).c_str());
        return 2;
    }

    int threads = activeProcessorCount();
    // Start of both the scan time and the total; the build and the table have clocks of their own.
    auto started = std::chrono::steady_clock::now();
    // Recorded in the file like the manager does, so `watch --db` accepts the index and resumes from here.
    const uint64_t eventIdBeforeScan = FSWatcher::currentEventId();
    Scanner scanner(config, threads);
    std::optional<ScanOutput> scan;
    {
        // Lives only in this block, so its destructor stops the redrawing and clears the line
        // before any message below is printed. The callback reads the scanner's count from another
        // thread while `run` works.
        Progress progress([&] { return static_cast<long long>(scanner.scannedCount()); });
        scan = scanner.run();
    }
    if (!scan) {
        std::fprintf(stderr, "nuvra-cli: cannot read folder %s\n", config.rootPath().c_str());
        return 2;
    }
    double scanMs = millisecondsSince(started);
    // Has to come before the build, which moves the scan's contents away.
    reportUnreadable(*scan);

    auto buildStarted = std::chrono::steady_clock::now();
    std::shared_ptr<IndexStore> store = IndexStore::build(std::move(*scan), config);
    // An id taken after the scan would miss changes made meanwhile in folders already scanned.
    store->setLastEventId(eventIdBeforeScan);
    store->setVolumeId(IndexManager::volumeIdentity(config.rootPath()).value_or(""));
    double buildMs = millisecondsSince(buildStarted);

    // The file holds no lookup table, so the table is built while the file is written; both only read
    // the columns.
    std::pair<uint32_t*, int64_t> table{nullptr, 0};
    double tableMs = 0;
    double totalMs = 0;
    // Fills `table`, `tableMs` and `totalMs` by reference, so they must not be read before the
    // join. The total ends with the table, so time the save takes beyond that is not in it.
    std::thread tableThread([&] {
        auto tableStarted = std::chrono::steady_clock::now();
        table = store->makeHash();
        tableMs = millisecondsSince(tableStarted);
        totalMs = millisecondsSince(started);
    });
    std::optional<IndexPersistenceError> saveError;
    std::exception_ptr otherError;
    // Nothing may leave this function while the thread is joinable, since destroying a joinable
    // `std::thread` ends the process. Exceptions are therefore kept until after the join.
    try {
        store->save(db);
    } catch (const IndexPersistenceError& error) {
        // Kept apart from other errors because the index in memory is still complete: the summary
        // is printed first, then the failure.
        saveError = error;
    } catch (...) {
        otherError = std::current_exception();
    }
    tableThread.join();
    if (otherError) std::rethrow_exception(otherError);
    // Installing changes the store, so it waits until both the save and the table thread have
    // finished reading.
    store->write([&] { store->installHash(table); });

    long long folders = 0;
    const uint8_t* flags = store->flags();
    // The ids include deleted entries, so both bits are masked: a folder marked deleted keeps both
    // and does not equal `dir` alone.
    for (int64_t id = 0; id < store->count(); ++id)
        if ((flags[id] & (VornFlag::dir | VornFlag::deleted)) == VornFlag::dir) ++folders;

    // The line is left open, because its ending depends on whether the save succeeded.
    std::printf(
        "indexed %lld entries (%lld folders) in %.0f ms: scan %.0f ms, build %.0f ms, table %.0f ms, "
        "threads %d, memory %lld bytes",
        static_cast<long long>(store->liveCount()), folders, totalMs, scanMs, buildMs, tableMs, threads,
        static_cast<long long>(store->allocatedBytes()));
    if (saveError) {
        std::printf("\n");
        // Pushes the summary out before the error, which goes to the other stream.
        std::fflush(stdout);
        std::fprintf(stderr, "nuvra-cli: cannot save the index to %s: %s\n", db.c_str(), saveError->what());
        return 2;
    }
    std::printf(", saved to %s (%lld bytes)\n", db.c_str(), static_cast<long long>(store->fileLength()));
    if (stats) {
        // Hand back what the heap keeps of the scan's small allocations, so what remains is the store's.
        malloc_trim(0);
        long long resident = residentBytes();
        // Divides by all ids, deleted ones included, unlike the entry count in the summary:
        // 10240000 bytes over 100000 ids print as 102.4.
        std::fprintf(stderr, "resident memory after the build: %lld bytes (%.1f per entry)\n", resident,
                     static_cast<double>(resident) / static_cast<double>(store->count()));
    }
    return 0;
}

}  // namespace nuvra::cli
