/*
 * Turns the columns of a scan into an index store: it sizes the store, moves the per-entry columns
 * in, writes the root's entry by hand and merges the writers' alternate names into one list
 * ordered by owner. The columns are allocated before anything is written into them. It installs no
 * lookup table itself: lookup and resolve find nothing while the table is missing, and insert
 * builds one on demand.
 */
#include <cstring>
#include <utility>

#include "base/Fatal.h"
#include "index/ColumnBlock.h"
#include "index/IndexStore.h"
#include "scan/IndexConfig.h"
#include "scan/ScanOutput.h"
#include "scan/VolumeInfo.h"

namespace nuvra {

std::shared_ptr<IndexStore> IndexStore::build(ScanOutput&& scan, const IndexConfig& config,
                                              std::optional<bool> caseSensitiveNames) {
    ScanColumns& columns = scan.columns;
    const int64_t count = columns.count();
    const auto namesLen = static_cast<int64_t>(columns.nameBytes());

    // Each writer's alternates are ordered by owner and no owner is in two lists: a merge orders them all.
    std::vector<ScanAlternates> alternates = columns.takeAlternates();
    int64_t altCount = 0;
    uint64_t altLen = 0;
    for (const ScanAlternates& list : alternates) {
        altCount += static_cast<int64_t>(list.owners.size());
        altLen += list.bytes.size();
    }
    // The merge below keeps its running offset in 32 bits, so the total has to fit before any
    // offset is written.
    if (altLen > 0xFFFFFFFFull) fatal("alternate names of the index exceed 4 GiB");

    std::shared_ptr<IndexStore> store(
        new IndexStore(config.rootPath(), caseSensitiveNames.value_or(pathIsCaseSensitive(config.rootPath())),
                       config.fingerprint()));
    store->allocateColumns(withQuarterSpare(count), withQuarterSpare(namesLen), withQuarterSpare(altCount),
                           withQuarterSpare(static_cast<int64_t>(altLen)));
    store->count_ = count;
    store->namesLen_ = namesLen;
    store->altCount_ = altCount;
    store->altLen_ = static_cast<int64_t>(altLen);
    store->homeIndex_ = scan.homeIndex;
    store->scanFinishedAt_ = scan.finishedAt;
    store->liveCount_ = count;
    store->adviseHugePages();

    IndexStore& s = *store;
    columns.moveInto({.nameOff = s.nameOff_,
                      .parent = s.parent_,
                      .sizeC = s.sizeC_,
                      .mtime = s.mtime_,
                      .flags = s.flags_,
                      .depth = s.depth_,
                      .kind = s.kind_,
                      .names = s.names_});
    // Written after the move so that these values stand for the root, id 0. It is its own parent,
    // which lets a walk upwards stay in range. The slot at count closes the last name, since a
    // name's length is the next offset minus its own.
    s.nameOff_[0] = 0;
    s.nameOff_[count] = static_cast<uint32_t>(namesLen);
    s.parent_[0] = 0;
    s.sizeC_[0] = 0;
    s.mtime_[0] = 0;
    s.flags_[0] = VornFlag::dir;
    s.depth_[0] = depthOf(config.rootPath());
    s.kind_[0] = static_cast<uint8_t>(Kind::folder);

    std::vector<size_t> next(alternates.size(), 0);
    std::vector<uint64_t> nextByte(alternates.size(), 0);
    uint32_t total = 0;
    for (int64_t k = 0; k < altCount; ++k) {
        // A value of alternates.size() means no list is chosen yet. Owners {2, 7} and {4} come out
        // as 2, 4, 7; two alternates of one owner sit in the same list and keep their order.
        size_t from = alternates.size();
        for (size_t w = 0; w < alternates.size(); ++w) {
            if (next[w] == alternates[w].owners.size()) continue;
            if (from == alternates.size() || alternates[w].owners[next[w]] < alternates[from].owners[next[from]])
                from = w;
        }
        const ScanAlternates& list = alternates[from];
        const uint32_t length = list.lengths[next[from]];
        s.altOff_[k] = total;
        s.altOwner_[k] = list.owners[next[from]];
        std::memcpy(s.altNames_ + total, list.bytes.data() + nextByte[from], length);
        total += length;
        // A list's bytes lie back to back without offsets, so the lengths consumed so far give the
        // next start.
        nextByte[from] += length;
        ++next[from];
    }
    s.altOff_[altCount] = total;
    return store;
}

}  // namespace nuvra
