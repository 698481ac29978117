#include "StoreFixture.h"

#include "index/Classifier.h"

namespace nuvra::test {

IndexConfig fixtureConfig(const std::string& root) {
    return IndexConfig(root, {}, {}, {}, IndexScope::everything(), /*home=*/"/nonexistent-home");
}

std::shared_ptr<IndexStore> makeStore(const std::string& root, const std::vector<FixtureEntry>& entries,
                                      std::optional<bool> caseSensitiveNames, size_t buffers) {
    ScanOutput scan;
    scan.buffers.resize(buffers);
    scan.count = static_cast<int64_t>(entries.size()) + 1;
    std::vector<uint8_t> flagsById(entries.size() + 1, VornFlag::dir);
    std::vector<uint8_t> depthById(entries.size() + 1, IndexStore::depthOf(root));
    for (size_t k = 0; k < entries.size(); ++k) {
        const FixtureEntry& e = entries[k];
        uint32_t id = static_cast<uint32_t>(k + 1);
        // Spread entries over the buffers in an interleaved order, as parallel workers would.
        ScanBuffer& b = scan.buffers[(k * 7 + 3) % buffers];
        uint8_t inherited = flagsById[e.parent] & VornFlag::inherited;
        uint8_t flags = Classifier::flags(e.name, e.directory ? 1 : 0, 0, inherited);
        flagsById[id] = flags;
        depthById[id] = static_cast<uint8_t>(depthById[e.parent] == 255 ? 255 : depthById[e.parent] + 1);
        b.ids.push_back(id);
        b.parents.push_back(e.parent);
        b.sizes.push_back(e.directory ? 0 : IndexStore::encodeSize(e.sizeBytes));
        b.mtimes.push_back(IndexStore::clampTime(e.mtime));
        b.flags.push_back(flags);
        b.depths.push_back(depthById[id]);
        b.kinds.push_back(Classifier::kind(e.name, flags));
        b.nameLens.push_back(static_cast<uint32_t>(e.name.size()));
        b.nameBytes.append(e.name);
    }
    return IndexStore::build(std::move(scan), fixtureConfig(root), caseSensitiveNames);
}

}  // namespace nuvra::test
