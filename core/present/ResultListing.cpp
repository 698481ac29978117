/*
 * Prints search hits as text, one entry each, by rebuilding paths from the store's parent links
 * and names. Entries gather in one buffer that goes to the sink whenever it reaches the flush
 * size, and once more at the end if anything is left. The whole loop runs inside the store's read
 * call, so the sink is called from there too.
 */
#include "present/ResultListing.h"

#include <string>
#include <vector>

#include "index/IndexStore.h"
#include "index/VornFlag.h"
#include "search/Searcher.h"

namespace nuvra {

namespace {

constexpr size_t flushBytes = 64 * 1024;

}  // namespace

bool writeListing(const SearchResult& result, const ListingFormat& format, Date now,
                  const std::function<bool(std::string_view)>& sink) {
    const IndexStore& store = *result.store;
    const int64_t shown = format.limit >= 0 ? std::min(format.limit, result.total) : result.total;
    const char end = format.print0 ? '\0' : '\n';
    return store.read([&] {
        // The path is written from its parents down into one buffer kept across entries: a million
        // results would otherwise make a million strings.
        const std::string root = store.pathBytes(0);
        // A root of "/" becomes an empty prefix, because each name below brings its own slash:
        // "usr" gives "/usr", not "//usr".
        const std::string_view prefix = root == "/" ? std::string_view() : std::string_view(root);
        std::string buffer;
        buffer.reserve(flushBytes + 4096);
        std::vector<uint32_t> chain;
        for (int64_t k = 0; k < shown; ++k) {
            const uint32_t id = result.items[static_cast<size_t>(k)];
            if (format.longFormat) {
                const bool folder = (store.flags()[id] & VornFlag::dir) != 0;
                buffer += folder ? std::string("--") : Presentation::sizeText(store.size(id), /*chinese=*/false);
                buffer += '\t';
                buffer +=
                    Presentation::dateText(Date(std::chrono::seconds(store.modified(id))), now, {}, format.chinese);
                buffer += '\t';
            }
            if (id == 0) {
                buffer += root;
            } else {
                chain.clear();
                // Collects ids from the entry upwards and stops before id 0, whose path is the
                // prefix; the loop below reads them in reverse.
                for (uint32_t current = id; current != 0; current = store.parent()[current]) chain.push_back(current);
                buffer += prefix;
                for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                    buffer += '/';
                    buffer += store.nameBytes(*it);
                }
            }
            buffer += end;
            if (buffer.size() >= flushBytes) {
                if (!sink(buffer)) return false;
                buffer.clear();
            }
        }
        // An empty listing, such as one with limit 0, never calls the sink and returns true.
        return buffer.empty() || sink(buffer);
    });
}

}  // namespace nuvra
