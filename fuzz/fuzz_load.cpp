// Loads arbitrary bytes as an index file. Whatever the loader accepts must satisfy every invariant the
// rest of the engine relies on, checked here by an independent walk, and must survive the operations
// the manager runs on a freshly loaded store: table build, lookups, sweep, compaction and insertion.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "index/EntryAttrs.h"
#include "index/IndexStore.h"

namespace {

using nuvra::IndexStore;
using nuvra::noEntry;
namespace VornFlag = nuvra::VornFlag;

void require(bool condition) {
    if (!condition) std::abort();
}

void checkInvariants(const IndexStore& s) {
    const int64_t n = s.count();
    require(n >= 1 && n <= s.capacity());
    require(!s.rootPath().empty() && s.rootPath()[0] == '/');
    require(s.namesLen() <= s.namesCapacity() && s.altCount() <= s.altCapacity() && s.altLen() <= s.altNamesCapacity());

    const uint32_t* nameOff = s.nameOff();
    const uint32_t* parent = s.parent();
    const uint8_t* flags = s.flags();
    require(nameOff[0] == 0 && nameOff[n] == s.namesLen());
    require(parent[0] == 0 && flags[0] == VornFlag::dir && s.kind()[0] == 1 && s.nameBytes(0).empty());
    int64_t deleted = 0;
    for (int64_t i = 0; i < n; ++i) {
        require(nameOff[i] <= nameOff[i + 1]);
        require(s.kind()[i] <= 8);
        bool dead = (flags[i] & VornFlag::deleted) != 0;
        deleted += dead;
        if (i == 0) continue;
        require(parent[i] < i);
        require((flags[parent[i]] & VornFlag::dir) != 0);
        if (!dead) require((flags[parent[i]] & VornFlag::deleted) == 0);
    }
    require(deleted == s.deletedCount() && s.liveCount() + s.deletedCount() == n);

    const uint32_t* altOff = s.altOff();
    const uint32_t* altOwner = s.altOwner();
    require(altOff[0] == 0 && altOff[s.altCount()] == s.altLen());
    for (int64_t k = 0; k < s.altCount(); ++k) {
        require(altOff[k] <= altOff[k + 1]);
        require(altOwner[k] < n);
        if (k) require(altOwner[k - 1] <= altOwner[k]);
    }
    require(s.homeIndex() == noEntry || s.homeIndex() < n);
}

void exercise(IndexStore& s) {
    checkInvariants(s);
    for (int64_t i = 0; i < s.count(); ++i) (void)s.path(static_cast<uint32_t>(i));

    s.buildHash();
    // Siblings may share a name in a damaged file; lookup then finds one of them.
    for (int64_t i = 1; i < s.count(); ++i) {
        auto id = static_cast<uint32_t>(i);
        if (!s.isLive(id)) continue;
        auto found = s.lookup(s.parent()[id], s.nameBytes(id));
        require(found.has_value() && s.isLive(*found) && s.parent()[*found] == s.parent()[id]);
    }
    require(s.resolve(s.rootPath()) == 0u);
    require(s.sweep() == 0);

    auto compact = s.compacted();
    checkInvariants(*compact);
    require(compact->count() == s.liveCount() && compact->deletedCount() == 0);

    uint32_t added = compact->insert(0, "新しい", nuvra::EntryAttrs{.type = 1, .bsdFlags = 0, .size = 0, .mtime = 1});
    compact->update(added, "新しい", nuvra::EntryAttrs{.type = 0, .bsdFlags = 0, .size = 5, .mtime = 2});
    checkInvariants(*compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto store = IndexStore::loadBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    if (store) exercise(*store);
    return 0;
}
