/*
 * Turns the words after the program name into a checked SnapshotArguments, and derives from it the
 * search options and whether an index is needed. Parsing first collects options and their values
 * into a map, then checks them one by one and throws SnapshotError at the first bad one, so a
 * caller gets either a complete result or none. The tables of accepted words serve as validation,
 * and the filter table also gives each kind its number.
 */
#include "snapshot/SnapshotArguments.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <map>

#include "index/IndexPaths.h"
#include "scan/IndexConfig.h"
#include "snapshot/SnapshotError.h"

namespace nuvra::app {

namespace {

// Options that take the next word as their value. --granted stands alone, so parse handles it
// before looking here.
constexpr std::array<const char*, 10> valueOptions = {
    "--snapshot", "--state",      "--query", "--filter",          "--sort",
    "--select",   "--appearance", "--db",    "--settings-scroll", "--language"};
constexpr std::array<const char*, 7> states = {"results", "recent", "empty",   "indexing",
                                               "welcome", "toast",  "settings"};
// The order matters: options() uses the position as the kind number, so "all" is 0, "folder" 1 and
// "archive" 8. Reordering would silently search for another kind.
constexpr std::array<const char*, 9> filters = {"all",   "folder", "app",  "document", "image",
                                                "video", "audio",  "code", "archive"};

template <size_t N>
std::optional<size_t> indexIn(const std::array<const char*, N>& names, const std::string& value) {
    for (size_t i = 0; i < N; ++i)
        if (value == names[i]) return i;
    return std::nullopt;
}

// A non-negative decimal integer with an optional leading "+".
std::optional<int64_t> parseRow(const std::string& text) {
    std::string_view digits = text;
    // std::from_chars takes no plus sign, so one is removed first: "+5" gives 5, while "++5"
    // leaves "+5" and is refused.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must fill the whole text: "12x" stops at the "x" and is refused, as is a value
    // too large for int64_t.
    if (error != std::errc() || end != digits.data() + digits.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

std::string expandTilde(const std::string& path) {
    if (path == "~") return IndexConfig::homeDirectory();
    if (path.starts_with("~/")) {
        const std::string home = IndexConfig::homeDirectory();
        // With "/" as the home folder, "~/a" becomes "/a" and not "//a".
        return (home == "/" ? std::string() : home) + path.substr(1);
    }
    // "~name" also ends here: other users' home folders are not looked up.
    return path;
}

std::string defaultSnapshotIndexPath() {
    const std::string own = applicationIndexPath();
    struct stat st;
    if (::stat(own.c_str(), &st) == 0) return own;
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    // An unset, empty or relative XDG_CACHE_HOME falls back to .cache in the home folder.
    std::string base =
        cacheHome != nullptr && cacheHome[0] == '/' ? std::string(cacheHome) : IndexConfig::homeDirectory() + "/.cache";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/nuvra/cli-index.nuvra";
}

SnapshotArguments SnapshotArguments::parse(const std::vector<std::string>& arguments) {
    SnapshotArguments parsed;
    std::map<std::string, std::string> values;
    for (size_t i = 0; i < arguments.size();) {
        const std::string& argument = arguments[i];
        if (argument == "--granted") {
            parsed.granted = true;
            ++i;
            continue;
        }
        // An option that comes last, with no word after it, is reported just like an unknown one.
        if (!indexIn(valueOptions, argument) || i + 1 >= arguments.size())
            throw SnapshotError("Invalid snapshot argument: " + argument);
        // The next word is the value whatever it looks like, so "--query --state" searches for
        // "--state". When an option is repeated, the last value wins.
        values[argument] = arguments[i + 1];
        i += 2;
    }
    auto value = [&](const char* option) -> std::optional<std::string> {
        const auto found = values.find(option);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };

    const std::optional<std::string> output = value("--snapshot");
    if (!output || output->empty()) throw SnapshotError("--snapshot requires an output path");
    parsed.output = expandTilde(*output);

    parsed.language = value("--language");
    if (parsed.language && *parsed.language != "zh" && *parsed.language != "en")
        throw SnapshotError("Invalid language: " + *parsed.language);

    parsed.state = value("--state").value_or("results");
    if (!indexIn(states, parsed.state)) throw SnapshotError("Invalid state: " + parsed.state);

    parsed.appearance = value("--appearance").value_or("light");
    if (parsed.appearance != "light" && parsed.appearance != "dark")
        throw SnapshotError("Invalid appearance: " + parsed.appearance);

    parsed.filter = value("--filter").value_or("all");
    if (!indexIn(filters, parsed.filter)) throw SnapshotError("Invalid filter: " + parsed.filter);

    parsed.sort = value("--sort").value_or("relevance");
    const std::optional<int64_t> row = parseRow(value("--select").value_or("0"));
    if (parsed.sort != "relevance" && parsed.sort != "name" && parsed.sort != "modified" && parsed.sort != "size")
        throw SnapshotError("Invalid sort or selected row");
    if (!row) throw SnapshotError("Invalid sort or selected row");
    parsed.select = *row;

    parsed.query = value("--query").value_or("readme");
    // Left absent without --db: loadsIndex() relies on that for the settings state.
    if (std::optional<std::string> db = value("--db")) parsed.db = expandTilde(*db);
    parsed.settingsScroll = value("--settings-scroll");
    return parsed;
}

SearchOptions SnapshotArguments::options() const {
    SearchOptions options;
    options.sort = sort == "name"       ? SortKey::name
                   : sort == "modified" ? SortKey::modified
                   : sort == "size"     ? SortKey::size
                                        : SortKey::relevance;
    options.ascending = sort == "name";
    const std::optional<size_t> kind = indexIn(filters, filter);
    // "all", at position 0, leaves the kind at its default, so it sets no restriction; "image"
    // sets 4.
    if (kind && *kind > 0) options.kind = static_cast<uint8_t>(*kind);
    options.pinyin = true;
    return options;
}

bool SnapshotArguments::loadsIndex() const {
    if (state == "indexing" || state == "welcome") return false;
    // Settings load an index only when --db names one; the default path is not tried.
    if (state == "settings") return db.has_value();
    return true;
}

}  // namespace nuvra::app
