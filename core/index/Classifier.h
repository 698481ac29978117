#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "index/VornFlag.h"

namespace nuvra {

// Turns what the file system says about an entry (name, type, BSD flags) and what its parent folder
// passes down into the entry's VornFlag bits and kind code.
//
// The scanner, insertion and update in a live store, and the change applier's re-inheritance pass all
// classify through these functions, and their results must agree bit for bit: a scan that evaluates a
// rule inline must give exactly what these functions give.
//
// Names are raw byte spans. Case folding is ASCII only (A-Z); every other byte, including each byte of a
// multi-byte UTF-8 sequence, compares unchanged. `flags`, `kind`, `extensionKey` and
// `isPackageExtension` never allocate; the word lists behind them are built once, on first use from any
// thread (`prepare` builds them ahead of time).
class Classifier final {
public:
    Classifier() = delete;

    // The user "hidden" BSD flag (UF_HIDDEN). Linux reports no BSD flags, so there it is always clear.
    static constexpr uint32_t bsdHiddenFlag = 0x8000;

    // One kind group: the extensions that give `kind`.
    struct ExtGroup {
        uint8_t kind;
        std::span<const std::string_view> extensions;
    };

    // The extension-to-kind table: one probe of an integer-keyed open-addressing table.
    class KindKeys {
    public:
        // Kind code of an extension key, 0 when the key is in no group.
        uint8_t find(uint64_t key) const noexcept;
        bool contains(uint64_t key) const noexcept { return find(key) != 0; }
        int64_t size() const noexcept { return size_; }

    private:
        friend class Classifier;
        static constexpr int kSlotBits = 9;
        static constexpr uint32_t kSlotCount = 1u << kSlotBits;
        struct Slot {
            uint64_t key = 0;
            uint8_t kind = 0;
        };
        static uint32_t slotOf(uint64_t key) noexcept {
            return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
        }
        void insert(uint64_t key, uint8_t kind);
        Slot slots_[kSlotCount];
        int64_t size_ = 0;
    };

    // The extension after the last "." (1 to 8 ASCII bytes), folded to lower case and packed big-endian
    // into one integer; 0 when there is no dot, nothing follows it, it is longer than 8 bytes or holds a
    // byte >= 0x80. "PDF" and "pdf" give 0x706466; "archive.tar.gz" gives the key of "gz".
    static uint64_t extensionKey(std::string_view name) noexcept;

    // True when the bytes after the last "." name a package type (app, framework, xcodeproj, ...),
    // compared with ASCII folding.
    static bool isPackageExtension(std::string_view name) noexcept;

    // An entry's own flags. `type` is an EntryType code (0 file, 1 folder, 2 symbolic link, 3 other);
    // `inherited` is what the parent passed down (`inheritedForChildren`); only its noise, inPackage and
    // userArea bits survive.
    static uint8_t flags(std::string_view name, uint32_t type, uint32_t bsdFlags, uint8_t inherited) noexcept;

    // The kind code (Kind) of an entry from its name and the flags `flags` gave it. A symbolic link is
    // classified by its name, like a file.
    static uint8_t kind(std::string_view name, uint8_t flags) noexcept;

    // The bits a folder passes to each of its children. `dirFlags` are the folder's own flags (a store's
    // root passes exactly VornFlag::dir), `dirDepth` its depth, `parentName` the name of the folder's
    // grandparent (the parent of its parent), `isHome` whether it is the user's home folder.
    static uint8_t inheritedForChildren(uint8_t dirFlags, std::string_view dirName, uint8_t dirDepth,
                                        std::string_view parentName, bool isHome) noexcept;

    // The word lists, in their listed order.
    static std::span<const std::string_view> packages();
    static std::span<const std::string_view> noiseNames();  // noise at any depth, case-sensitive
    static std::span<const std::string_view> topNoise();    // noise only directly under the volume root
    static std::span<const ExtGroup> extGroups();
    static const KindKeys& kindKeys();

    // Builds the word lists now rather than at the first classification.
    static void prepare();

private:
    struct Tables;
    static const Tables& tables();
};

}  // namespace nuvra
