#include <algorithm>
#include <cstring>
#include <utility>

#include "base/ParallelLoop.h"
#include "base/Utf8.h"
#include "index/AltNames.h"
#include "index/ColumnBlock.h"
#include "index/IndexStore.h"
#include "scan/IndexConfig.h"
#include "scan/ScanOutput.h"
#include "scan/VolumeInfo.h"

namespace nuvra {

namespace {

// The alternates one scan buffer's names produced, in production order.
struct AltBuildBuffer {
    std::vector<uint32_t> owners;
    std::vector<uint32_t> lengths;
    std::string bytes;

    void append(uint32_t owner, std::string_view key) {
        owners.push_back(owner);
        lengths.push_back(static_cast<uint32_t>(key.size()));
        bytes.append(key);
    }
};

struct AltReference {
    uint32_t owner;
    uint32_t worker;
    uint32_t ordinal;
    uint32_t length;
    uint64_t offset;
};

}  // namespace

std::shared_ptr<IndexStore> IndexStore::build(ScanOutput&& scan, const IndexConfig& config,
                                              std::optional<bool> caseSensitiveNames) {
    const int64_t count = scan.count;
    std::vector<ScanBuffer>& buffers = scan.buffers;
    const size_t workers = buffers.size();

    // Name lengths by id, then offsets by prefix sum.
    std::vector<uint32_t> offsets(static_cast<size_t>(count) + 1, 0);
    concurrentPerform(workers, [&](size_t w) {
        const ScanBuffer& b = buffers[w];
        for (size_t i = 0; i < b.size(); ++i) offsets[b.ids[i] + 1] = b.nameLens[i];
    });
    uint64_t running = 0;
    for (int64_t id = 0; id < count; ++id) {
        running += offsets[static_cast<size_t>(id) + 1];
        if (running > 0xFFFFFFFFull) fatal("names of the index exceed 4 GiB");
        offsets[static_cast<size_t>(id) + 1] = static_cast<uint32_t>(running);
    }
    const int64_t namesLen = static_cast<int64_t>(running);

    // Alternates of the non-ASCII names, each buffer with its own scratch.
    std::vector<AltBuildBuffer> alts(workers);
    concurrentPerform(workers, [&](size_t w) {
        const ScanBuffer& b = buffers[w];
        AltNames altNames;
        size_t at = 0;
        for (size_t i = 0; i < b.size(); ++i) {
            std::string_view name(b.nameBytes.data() + at, b.nameLens[i]);
            at += b.nameLens[i];
            if (isAscii(name)) continue;
            int produced = altNames.compute(name);
            if (produced >= 1) alts[w].append(b.ids[i], altNames.first());
            if (produced == 2) alts[w].append(b.ids[i], altNames.second());
        }
    });
    std::vector<AltReference> references;
    uint64_t altLen = 0;
    for (size_t w = 0; w < workers; ++w) {
        uint64_t offset = 0;
        for (size_t k = 0; k < alts[w].owners.size(); ++k) {
            uint32_t length = alts[w].lengths[k];
            references.push_back({alts[w].owners[k], static_cast<uint32_t>(w), static_cast<uint32_t>(k), length, offset});
            offset += length;
            altLen += length;
        }
    }
    if (altLen > 0xFFFFFFFFull) fatal("alternate names of the index exceed 4 GiB");
    std::sort(references.begin(), references.end(), [](const AltReference& a, const AltReference& b) {
        if (a.owner != b.owner) return a.owner < b.owner;
        if (a.worker != b.worker) return a.worker < b.worker;
        return a.ordinal < b.ordinal;
    });
    const auto altCount = static_cast<int64_t>(references.size());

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

    std::memcpy(store->nameOff_, offsets.data(), offsets.size() * sizeof(uint32_t));
    offsets = {};
    store->parent_[0] = 0;
    store->sizeC_[0] = 0;
    store->mtime_[0] = 0;
    store->flags_[0] = VornFlag::dir;
    store->depth_[0] = depthOf(config.rootPath());
    store->kind_[0] = static_cast<uint8_t>(Kind::folder);

    IndexStore& s = *store;
    concurrentPerform(workers, [&](size_t w) {
        ScanBuffer& b = buffers[w];
        size_t at = 0;
        for (size_t i = 0; i < b.size(); ++i) {
            uint32_t id = b.ids[i];
            s.parent_[id] = b.parents[i];
            s.sizeC_[id] = b.sizes[i];
            s.mtime_[id] = b.mtimes[i];
            s.flags_[id] = b.flags[i];
            s.depth_[id] = b.depths[i];
            s.kind_[id] = b.kinds[i];
            std::memcpy(s.names_ + s.nameOff_[id], b.nameBytes.data() + at, b.nameLens[i]);
            at += b.nameLens[i];
        }
        // Consumed: give the memory back as soon as it is copied. Moving out, not assigning an empty
        // buffer in: a string assigned from an empty one keeps its old capacity.
        ScanBuffer consumed = std::move(b);
    });

    uint32_t total = 0;
    for (int64_t k = 0; k < altCount; ++k) {
        const AltReference& r = references[static_cast<size_t>(k)];
        s.altOff_[k] = total;
        s.altOwner_[k] = r.owner;
        std::memcpy(s.altNames_ + total, alts[r.worker].bytes.data() + r.offset, r.length);
        total += r.length;
    }
    s.altOff_[altCount] = total;
    return store;
}

}  // namespace nuvra
