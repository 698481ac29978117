#include "system/OpenItem.h"

#include <sys/stat.h>

#include "system/InstalledLauncher.h"
#include "system/Launcher.h"
#include "system/Reveal.h"

namespace nuvra::app {

OpenItem::Outcome OpenItem::open(const std::string& path, std::function<void()> revealFailed) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return Outcome::failed;
    if (InstalledLauncher::isDocument(path)) {
        reveal(path, std::move(revealFailed));
        return Outcome::revealed;
    }
    return Launcher::open(path) ? Outcome::opened : Outcome::failed;
}

void OpenItem::reveal(const std::string& path, std::function<void()> failed) {
    // The answer comes later; nobody waits for it. Without a file manager on the bus the parent
    // folder opens, and only when even that cannot start is it a failure.
    Reveal::show(path, [path, failed = std::move(failed)] {
        if (!Launcher::reveal(path) && failed) failed();
    });
}

}  // namespace nuvra::app
