/*
 * Gives search results ids that can leave the process as text and finds the entries again when
 * such an id comes back. An id joins a tag for the index with the entry's number, so ids from a
 * replaced index are recognised and dropped. describeEntries turns ids into what a result list
 * displays, and joinedTerms limits and joins the text of an incoming query.
 */
#include "bus/ResultEntries.h"

#include <QByteArray>
#include <charconv>

#include "index/IndexStore.h"
#include "present/Presentation.h"
#include "scan/IndexConfig.h"
#include "search/Searcher.h"
#include "system/IconProvider.h"

namespace nuvra::app {

namespace {

// Far beyond a line typed in a search field; the query parser and the engine are not made to chew
// through megabytes of terms on every keystroke of a misbehaving caller.
constexpr qsizetype maxTermBytes = 4096;
constexpr qsizetype maxTerms = 256;

// The whole text must be the number: "", "12x", "+5" and values too large for the type give
// nothing, and so does "-1" for the unsigned types used here.
template <typename Number>
std::optional<Number> number(QStringView text) {
    const QByteArray bytes = text.toLatin1();
    Number value{};
    const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    if (error != std::errc() || end != bytes.data() + bytes.size() || bytes.isEmpty()) return std::nullopt;
    return value;
}

}  // namespace

// Under tag 3, entry 17 becomes "3-17". The tag goes up whenever the result comes from another
// store than the last one. store_ is a weak pointer, so remembering an index does not keep it in
// memory.
QStringList EntryIds::idsFor(const SearchResult& result, int64_t count) {
    uint64_t tag = 0;
    {
        std::lock_guard guard(lock_);
        if (store_.lock() != result.store) {
            store_ = result.store;
            ++tag_;
        }
        // Copied under the lock, so that all ids of this result carry its tag even if another
        // thread moves on to a newer index.
        tag = tag_;
    }
    QStringList ids;
    const int64_t shown = std::min<int64_t>(count, result.total);
    for (int64_t k = 0; k < shown; ++k)
        ids << QStringLiteral("%1-%2").arg(tag).arg(result.items[static_cast<size_t>(k)]);
    return ids;
}

std::optional<std::pair<std::shared_ptr<const IndexStore>, uint32_t>> EntryIds::find(const QString& id) const {
    const qsizetype dash = id.indexOf('-');
    if (dash < 0) return std::nullopt;
    const std::optional<uint64_t> tag = number<uint64_t>(QStringView(id).left(dash));
    const std::optional<uint32_t> entry = number<uint32_t>(QStringView(id).mid(dash + 1));
    if (!tag || !entry) return std::nullopt;
    std::shared_ptr<const IndexStore> store;
    {
        std::lock_guard guard(lock_);
        // Entry numbers mean something only within their own store; with an old tag, 17 could name
        // a different file now.
        if (*tag != tag_) return std::nullopt;
        store = store_.lock();
    }
    if (!store) return std::nullopt;
    // The entry number is not checked against the store here; describeEntries does that while
    // reading.
    return std::pair(store, *entry);
}

// Keeps the order asked for and leaves out ids that no longer resolve, so callers must match views
// by their id and not by position. Everything needed is copied inside store->read, and the icon
// names are looked up after it.
std::vector<EntryView> describeEntries(const EntryIds& ids, const QStringList& asked) {
    struct Found {
        EntryView view;
        uint8_t flags = 0, kind = 0;
        std::string nameBytes;
    };
    std::vector<Found> found;
    const std::string home = IndexConfig::homeDirectory();
    for (const QString& id : asked) {
        const auto named = ids.find(id);
        if (!named) continue;
        const auto& [store, entry] = *named;
        store->read([&] {
            // Must come before the columns are indexed: entry 0 is never described, and the number
            // came from outside and may lie past the end.
            if (entry == 0 || entry >= store->count() || !store->isLive(entry)) return;
            Found item;
            item.view.id = id;
            item.view.pathBytes = store->pathBytes(entry);
            item.view.name = QString::fromStdString(store->name(entry));
            item.view.folder = QString::fromStdString(Presentation::abbreviate(store->parentPath(entry), home));
            item.flags = store->flags()[entry];
            item.kind = store->kind()[entry];
            item.nameBytes = std::string(store->nameBytes(entry));
            found.push_back(std::move(item));
        });
    }
    std::vector<EntryView> views;
    views.reserve(found.size());
    const QString qtHome = QString::fromStdString(home);
    for (Found& item : found) {
        item.view.icons = IconProvider::themeNames(item.nameBytes, item.view.pathBytes, item.flags, item.kind, qtHome);
        views.push_back(std::move(item.view));
    }
    return views;
}

// Nothing means too many terms or too much text, which differs from an empty string for no terms.
// "a" and "b" become "a b".
std::optional<std::string> joinedTerms(const QStringList& terms) {
    if (terms.size() > maxTerms) return std::nullopt;
    const QString text = terms.join(' ');
    if (text.size() > maxTermBytes) return std::nullopt;
    return text.toStdString();
}

}  // namespace nuvra::app
