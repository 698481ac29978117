/*
 * Reads one search hit out of the index store into a self-contained record, so callers can use it
 * after the store has changed.
 */
#include "panel/ResultItem.h"

#include "index/IndexStore.h"
#include "index/VornFlag.h"

namespace nuvra::app {

std::optional<ResultItem> resultItem(const SearchResult& result, int64_t row) {
    if (!result.store || row < 0 || row >= static_cast<int64_t>(result.items.size())) return std::nullopt;
    const IndexStore& store = *result.store;
    const uint32_t id = result.items[static_cast<size_t>(row)];
    // The liveness check and all field reads share one read call, so an entry can't be deleted
    // between them.
    return store.read([&]() -> std::optional<ResultItem> {
        if (id >= store.count() || !store.isLive(id)) return std::nullopt;
        ResultItem item;
        item.id = id;
        item.name = store.name(id);
        item.parentPath = store.parentPath(id);
        // Under the root this gives "/etc" rather than "//etc".
        item.path = item.parentPath == "/" ? "/" + item.name : item.parentPath + "/" + item.name;
        item.pathBytes = store.pathBytes(id);
        item.size = store.size(id);
        item.modified = store.modified(id);
        item.flags = store.flags()[id];
        item.kind = store.kind()[id];
        return item;
    });
}

}  // namespace nuvra::app
