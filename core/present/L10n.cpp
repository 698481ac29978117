/*
 * Looks up the product's wording by key, picks Chinese or English and fills in the arguments. The
 * choice is made afresh for each text: a snapshot override wins, then an installed language
 * source, then the locale environment variables. Those two settings are shared by all threads
 * behind one mutex, while the table of texts is never changed once built. Keys are part of the
 * program, so an unknown one is treated as a fatal error instead of yielding an empty text.
 */
#include "present/L10n.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <span>

#include "base/Fatal.h"
#include "present/Presentation.h"

namespace nuvra::L10n {

namespace {

// The views point at string literals, so they stay valid for the life of the program. Both
// languages receive the same arguments in the same order, so a translation has to mention its
// values in the order the other one does.
struct Texts {
    std::string_view chinese;
    std::string_view english;
    // For texts about a number of things: the English for exactly one.
    std::string_view englishOne = {};
};

// Built once; the texts are the product's wording, quoted exactly (full-width Chinese punctuation, the
// single ellipsis character and the middle dot included).
const std::map<std::string_view, Texts>& table() {
    // A local static is initialised on first use, and by one thread even when several arrive
    // together. After that the map is constant, so readers need no lock.
    static const std::map<std::string_view, Texts> strings = {
        {"placeholder", {"搜索文件、文件夹和应用", "Search files, folders and apps"}},
        {"filter.all", {"全部", "All"}},
        {"filter.folder", {"文件夹", "Folders"}},
        {"filter.app", {"应用", "Apps"}},
        {"filter.document", {"文档", "Documents"}},
        {"filter.image", {"图片", "Images"}},
        {"filter.video", {"视频", "Videos"}},
        {"filter.audio", {"音频", "Audio"}},
        {"filter.code", {"代码", "Code"}},
        {"filter.archive", {"压缩包", "Archives"}},
        {"preview.truncated", {"仅显示前 %@，共 %@", "Showing the first %@ of %@"}},
        {"preview.noPermission", {"你没有读取此项目的权限", "You don't have permission to read this item"}},
        {"preview.unreadable", {"无法读取此项目", "This item can't be read"}},
        {"preview.undecodable", {"无法解码此图片", "This picture can't be decoded"}},
        {"preview.missing", {"此项目已不存在", "This item no longer exists"}},
        {"sort.relevance", {"相关度", "Relevance"}},
        {"sort.name", {"名称", "Name"}},
        {"sort.modified", {"修改时间", "Date Modified"}},
        {"sort.size", {"大小", "Size"}},
        {"footer.results", {"共 %@ 项 · %@ ms", "%@ items · %@ ms", "%@ item · %@ ms"}},
        {"footer.partial", {"共 %@ 项，前 5,000 项已排序 · %@ ms", "%@ items, first 5,000 sorted · %@ ms"}},
        {"footer.recent",
         {"最近修改 · 已索引 %@ 项", "Recently modified · %@ items indexed", "Recently modified · %@ item indexed"}},
        {"footer.indexing",
         {"正在建立索引 · 已扫描 %@ 项", "Building index · %@ items scanned", "Building index · %@ item scanned"}},
        {"hint.open", {"打开", "Open"}},
        {"hint.reveal", {"在文件夹中显示", "Show in Folder"}},
        {"hint.preview", {"预览", "Preview"}},
        {"hint.copy", {"拷贝路径", "Copy Path"}},
        {"empty.title", {"没有匹配的结果", "No results"}},
        {"empty.body",
         {"换个更短的关键词，或试试 *.pdf、ext:png、!node_modules",
          "Try a shorter keyword, or *.pdf, ext:png, !node_modules"}},
        {"recent.empty.title", {"最近没有修改过的文件", "Nothing modified recently"}},
        {"recent.empty.body",
         {"主文件夹里没有最近修改的文件。输入关键词即可搜索。",
          "No recently modified files in your home folder. Start typing to search."}},
        {"indexing.title", {"正在建立索引", "Building index"}},
        {"indexing.body",
         {"已扫描 %@ 项。首次建立大约需要一分钟，之后每次启动都即开即用。",
          "%@ items scanned. The first build takes about a minute; later launches are instant.",
          "%@ item scanned. The first build takes about a minute; later launches are instant."}},
        {"panel.settings", {"设置", "Settings"}},
        {"panel.title", {"Nuvra 搜索", "Nuvra Search"}},
        {"panel.clear", {"清除", "Clear"}},
        {"results.name", {"搜索结果", "Results"}},
        {"results.count", {"共 %@ 项", "%@ items", "%@ item"}},
        {"results.row", {"位于 %@，%@，%@", "In %@, %@, %@"}},
        {"sort.label", {"排序方式：%@", "Sort by: %@"}},
        {"sort.tooltip", {"排序方式（%@）", "Sort by (%@)"}},
        {"toast.copiedPath", {"已拷贝：%@", "Copied: %@"}},
        {"toast.copiedName", {"已拷贝名称：%@", "Copied name: %@"}},
        {"toast.trashed", {"已移到回收站：%@", "Moved to Trash: %@"}},
        {"meta.folder", {"文件夹", "Folder"}},
        {"meta.app", {"应用", "App"}},
        {"date.today", {"今天 %@", "Today %@"}},
        {"date.yesterday", {"昨天 %@", "Yesterday %@"}},
        {"menu.open", {"打开搜索", "Open Search"}},
        {"menu.indexed", {"已索引 %@ 项", "%@ items indexed", "%@ item indexed"}},
        {"menu.indexing", {"正在建立索引…", "Building index…"}},
        {"menu.rescan", {"重建索引", "Rebuild Index"}},
        {"menu.limited", {"未获得完全磁盘访问权限…", "Full Disk Access not granted…"}},
        {"menu.hotkeyFailed", {"快捷键已被其他应用占用", "Shortcut is in use by another app"}},
        {"index.scanFailed", {"无法读取 %@，索引已停止", "Cannot read %@; indexing stopped"}},
        {"index.cannotWatch",
         {"无法跟踪文件变化，重建索引后才会更新", "Changes aren't followed until the index is rebuilt"}},
        {"index.cannotSave",
         {"无法保存索引文件，下次启动要重新扫描", "Can't save the index file; the next start scans again"}},
        {"index.rootMissing", {"找不到 %@，它回来后会重新索引", "%@ is missing; it's indexed again when it returns"}},
        {"index.limitedWatching",
         {"部分文件夹无法实时跟踪，会定期检查", "Some folders aren't watched; they're checked now and then"}},
        {"index.damaged", {"索引文件已损坏，正在重建", "The index file was damaged; it's being rebuilt"}},
        {"menu.loginItem", {"登录时启动", "Launch at Login"}},
        {"menu.settings", {"设置…", "Settings…"}},
        {"menu.quit", {"退出 Nuvra", "Quit Nuvra"}},
        {"ctx.open", {"打开", "Open"}},
        {"ctx.reveal", {"在文件夹中显示", "Show in Folder"}},
        {"ctx.preview", {"快速查看", "Quick Look"}},
        {"ctx.copyPath", {"拷贝路径", "Copy Path"}},
        {"ctx.copyName", {"拷贝名称", "Copy Name"}},
        {"ctx.trash", {"移到回收站", "Move to Trash"}},
        {"welcome.subtitle",
         {"按下快捷键，搜索这台电脑上的文件。", "Press the shortcut to search files on this computer."}},
        {"welcome.changeHotkey", {"更改快捷键…", "Change Shortcut…"}},
        {"welcome.permission", {"完全磁盘访问权限", "Full Disk Access"}},
        {"welcome.permission.caption",
         {"Nuvra 会搜索你自己能打开的所有文件夹。在沙盒中运行时，这需要你的许可。",
          "Nuvra searches every folder you can open yourself. In a sandbox, that needs your consent."}},
        {"welcome.permission.waiting",
         {"命令已拷贝。在终端里运行它，然后重新打开 Nuvra。",
          "Command copied. Run it in a terminal, then reopen Nuvra."}},
        {"welcome.permission.open", {"拷贝命令", "Copy Command"}},
        {"welcome.permission.granted", {"已授权", "Granted"}},
        {"welcome.start", {"开始使用", "Get Started"}},
        {"settings.title", {"Nuvra 设置", "Nuvra Settings"}},
        {"settings.general", {"通用", "General"}},
        {"settings.login", {"登录时启动", "Launch at Login"}},
        {"settings.shortcut", {"全局快捷键", "Global Shortcut"}},
        {"settings.record", {"按下新的快捷键", "Press a new shortcut"}},
        {"settings.shortcutConflict", {"这个快捷键已被其他应用占用", "This shortcut is in use by another app"}},
        {"settings.shortcutModifier", {"快捷键需要包含 Ctrl、Alt 或 Super", "A shortcut needs Ctrl, Alt or Super"}},
        {"settings.pinyin", {"拼音搜索", "Pinyin Search"}},
        {"settings.pinyinHint", {"输入 wd 或 wendang 就能找到「文档」", "Type wd or wendang to find “文档”"}},
        {"settings.index", {"索引", "Index"}},
        {"settings.indexed", {"已索引", "Indexed"}},
        {"settings.items", {"%@ 项", "%@ items", "%@ item"}},
        {"settings.scanDate", {"上次完整扫描：%@", "Last full scan: %@"}},
        {"settings.permission", {"完全磁盘访问权限", "Full Disk Access"}},
        {"settings.granted", {"已授权", "Granted"}},
        {"settings.notGranted", {"未授权", "Not granted"}},
        {"settings.openPermissions", {"打开系统设置", "Open System Settings"}},
        {"settings.rebuild", {"重建索引", "Rebuild Index"}},
        {"settings.rebuilding", {"正在重建…", "Rebuilding…"}},
        {"settings.scope", {"索引范围", "Index Scope"}},
        {"settings.scopeHint",
         {"默认只索引你自己的文件。下面几类数量庞大、很少按名称查找，需要时再打开。改动之后会自动重建索引。",
          "Nuvra indexes your own files by default. The categories below are large and rarely searched by name; turn "
          "them on when you need them. The index rebuilds after changes."}},
        {"settings.scope.dependency", {"开发依赖目录", "Dependency Folders"}},
        {"settings.scope.dependencyHint",
         {"node_modules、site-packages、.venv、Pods、DerivedData、.git 等",
          "node_modules, site-packages, .venv, Pods, DerivedData, .git and similar"}},
        {"settings.scope.packages", {"应用与包的内部文件", "Inside Apps and Packages"}},
        {"settings.scope.packagesHint",
         {".app、.bundle、.xcodeproj 等包文件夹里的文件",
          "Files inside bundle folders: .app, .bundle, .xcodeproj and similar"}},
        {"settings.scope.library", {"资源库", "Library"}},
        {"settings.scope.libraryHint",
         {"~/.local/share 里的应用数据。其中的 applications 始终索引",
          "App data in ~/.local/share. Its applications folder is always indexed"}},
        {"settings.scope.system", {"系统目录", "System Folders"}},
        {"settings.scope.systemHint",
         {"/usr、/etc、/var、/opt 等系统目录", "/usr, /etc, /var, /opt and the other system folders"}},
        {"settings.excluded", {"排除的文件夹", "Excluded Folders"}},
        {"settings.noExcluded", {"还没有排除任何文件夹", "No excluded folders yet"}},
        {"settings.addFolder", {"添加文件夹…", "Add Folder…"}},
        {"settings.removeFolder", {"移除 %@", "Remove %@"}},
        {"settings.excludedHint",
         {"这些文件夹和里面的内容不会出现在搜索结果里。改动之后会自动重建索引。",
          "These folders and their contents never appear in results. The index rebuilds after changes."}},
        {"settings.drives", {"磁盘", "Drives"}},
        {"settings.drivesHint",
         {"打开的磁盘会和其他文件一起索引，拔出后它的文件会从结果里消失，插回后重新出现。改动之后会自动重建索引。",
          "Drives turned on are indexed with everything else; their files leave the results when the drive is "
          "unplugged and come back when it returns. The index rebuilds after changes."}},
        {"settings.noDrives", {"没有挂载其他磁盘", "No other drives are mounted"}},
        {"settings.driveAbsent", {"未连接", "Not connected"}},
        {"settings.removableDrives", {"插入可移动磁盘时为其建立索引", "Index removable drives when they are plugged in"}},
        {"settings.removableDrivesHint",
         {"挂载在 /media 和 /run/media 下你的文件夹里的磁盘", "Drives mounted in your folder under /media or /run/media"}},
    };
    return strings;
}

// The mutex guards both fields. A set `snapshotChinese` decides alone, and `source` is then not
// asked.
struct LanguageState {
    std::mutex mutex;
    std::optional<bool> snapshotChinese;
    std::function<std::vector<std::string>()> source;
};

// Being built on first use, the state is ready even for a caller that runs during static
// initialisation.
LanguageState& languageState() {
    static LanguageState state;
    return state;
}

// Takes the first variable that is set and not empty and returns its value whole, without
// splitting it. With LANGUAGE=zh_CN:en and LANG=en_US.UTF-8 the result is the single string
// "zh_CN:en", which `prefersChinese` accepts by its first two letters.
std::vector<std::string> localeLanguages() {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return {std::string(value)};
    }
    // An empty list leads to English in `prefersChinese`.
    return {};
}

const Texts& lookup(std::string_view key) {
    const auto& strings = table();
    const auto found = strings.find(key);
    // The next line dereferences `found`, so this relies on `fatal` not returning.
    if (found == strings.end()) fatal(("missing localization key " + std::string(key)).c_str());
    return found->second;
}

// Replaces each "%@" from left to right with the next argument: "Showing the first %@ of %@" with
// "1 MB" and "5 MB" gives "Showing the first 1 MB of 5 MB". Surplus arguments are ignored.
// Inserted text is not searched again, so a file name that contains "%@" comes out unchanged.
std::string fill(std::string_view pattern, std::span<const std::string_view> arguments) {
    std::string out;
    // The extra 32 bytes are room for typical arguments; longer ones just make the string grow.
    out.reserve(pattern.size() + 32);
    auto next = arguments.begin();
    size_t at = 0;
    while (at < pattern.size()) {
        // Searching by bytes cannot split a Chinese character, since in UTF-8 the byte for "%"
        // never occurs inside a longer sequence.
        const size_t mark = pattern.find("%@", at);
        if (mark == std::string_view::npos) {
            out.append(pattern.substr(at));
            break;
        }
        out.append(pattern.substr(at, mark - at));
        // Once the arguments run out, remaining markers are dropped from the text.
        if (next != arguments.end()) out.append(*next++);
        at = mark + 2;
    }
    return out;
}

}  // namespace

// The pattern need not come from the table. The views are only read during the call, and the
// result owns its characters.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> arguments) {
    return fill(pattern, std::span(arguments.begin(), arguments.size()));
}

// Only the first language counts, so {"en", "zh"} is not Chinese. The prefix test is
// case-sensitive and accepts "zh", "zh-Hans" and "zh_CN.UTF-8" alike.
bool prefersChinese(const std::vector<std::string>& preferredLanguages) {
    return !preferredLanguages.empty() && preferredLanguages.front().starts_with("zh");
}

// The answer is not cached, so a changed setting shows in the next text asked for.
bool chinese() {
    std::function<std::vector<std::string>()> source;
    {
        LanguageState& state = languageState();
        std::lock_guard lock(state.mutex);
        if (state.snapshotChinese) return *state.snapshotChinese;
        // Copied so that it can be called after the lock is released. A source that itself called
        // into these functions would otherwise block on the mutex, and one replaced by another
        // thread meanwhile stays alive until its call ends.
        source = state.source;
    }
    // An empty function tests false, which selects the environment variables.
    return prefersChinese(source ? source() : localeLanguages());
}

// True or false forces the language for all threads; nullopt hands the choice back to the source
// or the environment.
void setSnapshotChinese(std::optional<bool> chinese) {
    LanguageState& state = languageState();
    std::lock_guard lock(state.mutex);
    state.snapshotChinese = chinese;
}

// Returns the override itself, not the language in effect, so a caller can save it and later
// restore it, nullopt included.
std::optional<bool> snapshotChinese() {
    LanguageState& state = languageState();
    std::lock_guard lock(state.mutex);
    return state.snapshotChinese;
}

// An empty function restores the environment variables as the source. The source runs outside the
// lock, on whichever thread asks for a text, so it must cope with simultaneous calls. Texts
// already handed out are not refreshed.
void setPreferredLanguagesSource(std::function<std::vector<std::string>()> source) {
    LanguageState& state = languageState();
    std::lock_guard lock(state.mutex);
    state.source = std::move(source);
}

// Uses the general English form even when an argument happens to be "1"; texts that depend on a
// number go through `counted`.
std::string text(std::string_view key, std::initializer_list<std::string_view> arguments) {
    const Texts& texts = lookup(key);
    return format(chinese() ? texts.chinese : texts.english, arguments);
}

// The count always fills the first marker and `more` the ones after it. For "footer.results" with
// "12" as the further argument, a count of 1 picks "%@ item · %@ ms" and a count of 2 picks "%@
// items · %@ ms". Zero takes the plural, and Chinese has one form for all counts.
std::string counted(std::string_view key, int64_t count, std::initializer_list<std::string_view> more) {
    const Texts& texts = lookup(key);
    std::string_view pattern = texts.english;
    if (chinese())
        pattern = texts.chinese;
    else if (count == 1 && !texts.englishOne.empty())
        pattern = texts.englishOne;
    // Needs a name of its own: `arguments` holds only a view of it, which must stay valid until
    // `fill` has copied the characters.
    const std::string number = Presentation::countText(count);
    std::vector<std::string_view> arguments{number};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return fill(pattern, arguments);
}

// The keys come in the map's order, sorted by their bytes and not as written in the table. The
// views refer to literals and may be kept.
std::vector<std::string_view> keys() {
    std::vector<std::string_view> out;
    for (const auto& [key, texts] : table()) out.push_back(key);
    return out;
}

}  // namespace nuvra::L10n
