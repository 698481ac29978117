#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nuvra {
class IndexStore;
struct SearchResult;
}  // namespace nuvra

namespace nuvra::app {

// The ids one face of the bus hands out for results: an entry of one store, tagged with that store
// ("3-4711"). A rescan replaces the store and numbers its entries anew; the tag makes every id handed
// out before it unknown, instead of naming whichever entry now has that number.
class EntryIds {
public:
    // Ids for the first `count` items of `result`. Any thread.
    QStringList idsFor(const SearchResult& result, int64_t count);
    // The store and entry an id names; absent for an id of another store, a store that is gone, or text
    // that is no id of ours.
    std::optional<std::pair<std::shared_ptr<const IndexStore>, uint32_t>> find(const QString& id) const;

private:
    mutable std::mutex lock_;
    std::weak_ptr<const IndexStore> store_;
    uint64_t tag_ = 0;
};

// A result as the desktop's search shows it.
struct EntryView {
    QString id;
    std::string pathBytes;
    QString name;
    QString folder;     // the parent folder with the home folder written "~"
    QStringList icons;  // theme names, best first (IconProvider::themeNames)
};

// The views of the ids that name live entries, in the order asked; the others are left out. Takes the
// store's read lock, and reads launcher files for their icons: not for the GUI thread.
std::vector<EntryView> describeEntries(const EntryIds& ids, const QStringList& asked);

// The terms of the desktop's search as one query of ours ("*.pdf report"). Absent for more text than
// anyone types: such a call is answered with nothing rather than searched.
std::optional<std::string> joinedTerms(const QStringList& terms);

}  // namespace nuvra::app
