/*
 * Builds an IndexStore from a list of entries without scanning a disk. Each entry gets its flags,
 * depth and kind from its own fields and its parent's results, goes through one of several writers
 * into shared columns, and the finished scan is moved into the store.
 */
#include "StoreFixture.h"

#include "index/Classifier.h"

namespace nuvra::test {

IndexConfig fixtureConfig(const std::string& root) {
    return IndexConfig(root, {}, {}, {}, IndexScope::everything(), /*home=*/"/nonexistent-home");
}

std::shared_ptr<IndexStore> makeStore(const std::string& root, const std::vector<FixtureEntry>& entries,
                                      std::optional<bool> caseSensitiveNames, size_t writers) {
    ScanOutput scan;
    std::vector<ScanColumns::Writer> writing(writers);
    // Slot 0 stands for the root and entry k has slot k + 1. A parent must be listed before its
    // children, since they read its flags and depth from here.
    std::vector<uint8_t> flagsById(entries.size() + 1, VornFlag::dir);
    std::vector<uint8_t> depthById(entries.size() + 1, IndexStore::depthOf(root));
    for (size_t k = 0; k < entries.size(); ++k) {
        const FixtureEntry& e = entries[k];
        uint32_t id = static_cast<uint32_t>(k + 1);
        uint8_t inherited = flagsById[e.parent] & VornFlag::inherited;
        uint8_t flags = Classifier::flags(e.name, e.directory ? 1 : 0, 0, inherited);
        flagsById[id] = flags;
        // Depth stops at 255 instead of wrapping to 0 in its eight bits.
        depthById[id] = static_cast<uint8_t>(depthById[e.parent] == 255 ? 255 : depthById[e.parent] + 1);
        const ScanColumns::Reservation reserved = scan.columns.reserve(1, e.name.size());
        // Spread entries over the writers in an interleaved order, as parallel workers would.
        writing[(k * 7 + 3) % writers].put(scan.columns, reserved.firstId, reserved.firstNameByte,
                                           {.parent = e.parent,
                                            .sizeC = e.directory ? 0 : IndexStore::encodeSize(e.sizeBytes),
                                            .mtime = IndexStore::clampTime(e.mtime),
                                            .flags = flags,
                                            .depth = depthById[id],
                                            .kind = Classifier::kind(e.name, flags)},
                                           e.name);
    }
    // Has to happen before scan is moved into build.
    for (ScanColumns::Writer& writer : writing) scan.columns.keep(writer);
    return IndexStore::build(std::move(scan), fixtureConfig(root), caseSensitiveNames);
}

}  // namespace nuvra::test
