/*
 * Sorts directory entries by name and type into flag bits and a kind, using word lists that are
 * split once into static tables. flags combines the bits handed down from the parent with the
 * entry's own, and kind then reads those flags before it looks at the extension.
 * inheritedForChildren produces the bits to hand to flags for a folder's contents. Extensions are
 * looked up in two ways: package extensions by length and comparison, kinds through a hash table
 * keyed by the extension packed into 64 bits.
 */
#include "index/Classifier.h"

#include <array>
#include <cstring>
#include <vector>

#include "base/Fatal.h"

namespace nuvra {

namespace {

// Adjacent literals are joined, so each line but the last must end in a space. Without it "vst3"
// and "photoslibrary" would fuse into a 17-letter word, which Tables rejects by stopping the
// process.
constexpr std::string_view kPackagesText =
    "app bundle framework plugin kext appex xpc prefpane qlgenerator mdimporter saver component vst vst3 "
    "photoslibrary musiclibrary tvlibrary fcpbundle imovielibrary xcodeproj xcworkspace playground xcarchive "
    "dsym rtfd scptd lproj logicx band screenstudio pages numbers key";

// Compared byte for byte, so "Pods" matches and "pods" does not.
constexpr std::string_view kNoiseText =
    "node_modules .git .svn .hg __pycache__ .venv venv site-packages Pods DerivedData .gradle .npm "
    ".pnpm-store .yarn .cache .cargo .rustup .Trash Caches Cache .next .nuxt bower_components .idea .build "
    ".swiftpm CMakeFiles .tox .mypy_cache .pytest_cache .terraform";

// These count only for a directory at depth 1; a deeper "bin" is not matched by this list.
constexpr std::string_view kTopNoiseText = "System private usr bin sbin opt Library cores";

// Each word must have one to eight ASCII bytes: any other packs to 0, and KindKeys::insert stops
// the process on that.
struct GroupText {
    uint8_t kind;
    std::string_view words;
};

// Linux applications are launchers rather than ".app" bundles, so their two file types join the app kind
// through the same table that "ext:" uses; no other group holds them.
constexpr GroupText kGroupTexts[] = {
    {static_cast<uint8_t>(Kind::app), "desktop appimage"},
    {static_cast<uint8_t>(Kind::document),
     "pdf doc docx xls xlsx ppt pptx pages numbers key txt md markdown rtf rtfd csv tsv epub mobi odt ods odp "
     "tex log"},
    {static_cast<uint8_t>(Kind::image),
     "png jpg jpeg gif heic heif webp bmp tiff tif svg psd ai sketch fig raw cr2 cr3 nef arw dng ico icns "
     "avif"},
    {static_cast<uint8_t>(Kind::video), "mp4 mov mkv avi wmv flv webm m4v mpg mpeg 3gp rmvb"},
    {static_cast<uint8_t>(Kind::audio), "mp3 wav flac aac m4a ogg wma aiff aif opus mid midi caf"},
    {static_cast<uint8_t>(Kind::code),
     "swift c h m mm cpp hpp cc js jsx mjs cjs ts tsx py rb go rs java kt php html htm css scss less vue "
     "svelte astro sh zsh bash json yaml yml toml xml sql lua dart cs r pl gradle plist ipynb"},
    {static_cast<uint8_t>(Kind::archive), "zip rar 7z tar gz bz2 xz tgz zst dmg iso pkg jar war apk ipa"},
};
constexpr size_t kGroupCount = std::size(kGroupTexts);

// "photoslibrary" and "imovielibrary" are the longest package extensions.
constexpr size_t kMaxPackageLength = 16;

// The returned views point into `text`, which must outlive them; the callers pass string literals.
// Repeated spaces give no empty words: "app  key" yields "app", then skips a zero-length piece,
// then yields "key".
std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        size_t space = text.find(' ');
        if (space == std::string_view::npos) space = text.size();
        if (space > 0) words.push_back(text.substr(0, space));
        text.remove_prefix(space < text.size() ? space + 1 : space);
    }
    return words;
}

inline uint8_t foldAscii(uint8_t byte) { return (byte >= 'A' && byte <= 'Z') ? byte | 0x20 : byte; }

// The bytes after the last ".", or an empty view when there is no dot.
inline std::string_view extensionOf(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return name.substr(dot + 1);
}

// The packing of a bare extension, as `extensionKey` gives it for a name ending in "." and the extension.
uint64_t packExtension(std::string_view ext) {
    // Eight bytes fill the 64-bit key, as "markdown" and "appimage" do, and "cpp" packs to
    // 0x637070. The 0 returned here doubles as the mark of an empty slot in KindKeys.
    if (ext.empty() || ext.size() > 8) return 0;
    uint64_t key = 0;
    for (char c : ext) {
        if (static_cast<uint8_t>(c) >= 0x80) return 0;
        key = (key << 8) | foldAscii(static_cast<uint8_t>(c));
    }
    return key;
}

// The caller must have matched the lengths already, since only `bytes` bounds the loop.
// `lowerWord` is not folded, so it has to be lower-case.
bool equalsFolded(std::string_view bytes, std::string_view lowerWord) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (foldAscii(static_cast<uint8_t>(bytes[i])) != static_cast<uint8_t>(lowerWord[i])) return false;
    return true;
}

bool containsExact(const std::vector<std::string_view>& words, std::string_view name) {
    for (std::string_view word : words)
        if (word == name) return true;
    return false;
}

}  // namespace

struct Classifier::Tables {
    std::vector<std::string_view> packages;
    std::array<std::vector<std::string_view>, kMaxPackageLength + 1> packageBytesByLength;
    std::vector<std::string_view> noiseNames;
    std::vector<std::string_view> topNoise;
    std::array<std::vector<std::string_view>, kGroupCount> groupWords;
    std::array<ExtGroup, kGroupCount> extGroups;
    KindKeys kindKeys;

    Tables() {
        packages = splitWords(kPackagesText);
        for (std::string_view word : packages) {
            // The length is used as an array index on the next line, so this check has to come
            // first.
            if (word.size() > kMaxPackageLength) fatal("package extension longer than the lookup allows");
            packageBytesByLength[word.size()].push_back(word);
        }
        noiseNames = splitWords(kNoiseText);
        topNoise = splitWords(kTopNoiseText);
        // Later groups win should a key ever occur twice, so insertion follows the listed order.
        for (size_t g = 0; g < kGroupCount; ++g) {
            groupWords[g] = splitWords(kGroupTexts[g].words);
            // groupWords[g] is filled before this, because the public group is built from it.
            extGroups[g] = ExtGroup{kGroupTexts[g].kind, groupWords[g]};
            for (std::string_view word : groupWords[g]) kindKeys.insert(packExtension(word), kGroupTexts[g].kind);
        }
    }
};

// Linear probing: a taken slot sends the search to the next one, and the mask wraps it to slot 0,
// which requires kSlotCount to be a power of two. A key already present has its kind replaced.
void Classifier::KindKeys::insert(uint64_t key, uint8_t kind) {
    if (key == 0) fatal("kind group word without an extension key");
    for (uint32_t slot = slotOf(key);; slot = (slot + 1) & (kSlotCount - 1)) {
        if (slots_[slot].key == key) {
            slots_[slot].kind = kind;
            return;
        }
        if (slots_[slot].key == 0) {
            // Keeps the table at most half full, so a probe always meets an empty slot and ends. A
            // table of 8 slots would take four keys and stop the process on the fifth.
            if (size_ * 2 >= kSlotCount) fatal("kind table too small");
            slots_[slot] = Slot{key, kind};
            ++size_;
            return;
        }
    }
}

// Follows the same probe path as insert. An empty slot proves the key absent, so clearing a single
// slot would hide keys stored beyond it.
uint8_t Classifier::KindKeys::find(uint64_t key) const noexcept {
    if (key == 0) return 0;
    for (uint32_t slot = slotOf(key);; slot = (slot + 1) & (kSlotCount - 1)) {
        if (slots_[slot].key == key) return slots_[slot].kind;
        if (slots_[slot].key == 0) return 0;
    }
}

const Classifier::Tables& Classifier::tables() {
    // A function-local static: the first callers from several scanner threads wait for one build.
    static const Tables instance;
    return instance;
}

// Builds the tables ahead of time, so that the first lookup does not have to.
void Classifier::prepare() { (void)tables(); }

// The spans returned here and below view the static tables, so callers need not keep a copy.
std::span<const std::string_view> Classifier::packages() { return tables().packages; }
std::span<const std::string_view> Classifier::noiseNames() { return tables().noiseNames; }
std::span<const std::string_view> Classifier::topNoise() { return tables().topNoise; }
std::span<const Classifier::ExtGroup> Classifier::extGroups() { return tables().extGroups; }
const Classifier::KindKeys& Classifier::kindKeys() { return tables().kindKeys; }

uint64_t Classifier::extensionKey(std::string_view name) noexcept {
    // One backward pass that gives up after nine bytes without a dot.
    size_t end = name.size();
    size_t i = end;
    while (i > 0) {
        uint8_t byte = static_cast<uint8_t>(name[i - 1]);
        if (byte == '.') break;
        // Eight bytes may precede the dot in this backward walk; a ninth that is not a dot ends
        // it. "a.markdown" therefore gets a key and "a.framework" gets 0.
        if (byte >= 0x80 || end - i >= 8) return 0;
        --i;
    }
    // A leading dot counts as a separator, so ".json" has the key of "json". "README" and "notes."
    // both give 0.
    if (i == 0 || i == end) return 0;  // no dot, or nothing after it
    uint64_t key = 0;
    for (size_t k = i; k < end; ++k) key = (key << 8) | foldAscii(static_cast<uint8_t>(name[k]));
    return key;
}

bool Classifier::isPackageExtension(std::string_view name) noexcept {
    std::string_view ext = extensionOf(name);
    if (ext.empty() || ext.size() > kMaxPackageLength) return false;
    for (std::string_view word : tables().packageBytesByLength[ext.size()])
        if (equalsFolded(ext, word)) return true;
    return false;
}

uint8_t Classifier::flags(std::string_view name, uint32_t type, uint32_t bsdFlags, uint8_t inherited) noexcept {
    // Bits of the parent outside the VornFlag::inherited mask are dropped; the entry's own are
    // added below.
    uint8_t result = inherited & VornFlag::inherited;
    if (type == static_cast<uint32_t>(EntryType::directory)) result |= VornFlag::dir;
    if (type == static_cast<uint32_t>(EntryType::symlink)) result |= VornFlag::symlink;
    if ((bsdFlags & bsdHiddenFlag) != 0 || (!name.empty() && name[0] == '.')) result |= VornFlag::hidden;
    // Only directories can be packages: a regular file or a symbolic link named "x.app" does not
    // get the flag.
    if (type == static_cast<uint32_t>(EntryType::directory) && isPackageExtension(name)) result |= VornFlag::package;
    return result;
}

uint8_t Classifier::kind(std::string_view name, uint8_t flags) noexcept {
    // A package from flags() also carries the directory bit, so it is tested first; otherwise it
    // would count as a folder. Packages other than "app" go on to the extension table: a
    // "report.pages" bundle is a document, while "x.framework" has no key and gives 0. A plain
    // directory named "old.zip" stays a folder.
    if (flags & VornFlag::package) {
        std::string_view ext = extensionOf(name);
        if (ext.size() == 3 && equalsFolded(ext, "app")) return static_cast<uint8_t>(Kind::app);
    } else if (flags & VornFlag::dir) {
        return static_cast<uint8_t>(Kind::folder);
    }
    return tables().kindKeys.find(extensionKey(name));
}

uint8_t Classifier::inheritedForChildren(uint8_t dirFlags, std::string_view dirName, uint8_t dirDepth,
                                         std::string_view parentName, bool isHome) noexcept {
    uint8_t result = dirFlags & VornFlag::inherited;
    if (dirFlags & VornFlag::package) result |= VornFlag::inPackage;
    if (isHome) result |= VornFlag::userArea;
    // Noise passes down to every level below, so the name checks can be skipped. The package and
    // home bits are added before this return, because folders inside a noise area still need them.
    if (result & VornFlag::noise) return result;
    const Tables& t = tables();
    // The result describes the contents, not the directory itself: "node_modules" passes noise to
    // its children without being marked by its own name.
    if ((dirFlags & VornFlag::hidden) || containsExact(t.noiseNames, dirName) ||
        (dirDepth == 1 && containsExact(t.topNoise, dirName)) ||
        (dirDepth == 3 && dirName == "Library" && parentName == "Users"))
        result |= VornFlag::noise;
    return result;
}

}  // namespace nuvra
