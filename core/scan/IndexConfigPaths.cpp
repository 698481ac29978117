#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "scan/IndexConfig.h"
#include "scan/PathComponents.h"

// The path helpers stand in a file of their own: the command line's quick front finds the
// application's index with them and must not bring in the Unicode library the rest of the
// configuration needs.

namespace nuvra {

namespace {

std::string currentDirectory() {
    std::string buffer(256, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

}  // namespace

std::string IndexConfig::normalizedRoot(std::string_view path) {
    std::string absolute;
    if (path.empty() || path[0] != '/') {
        absolute = currentDirectory();
        absolute.push_back('/');
    }
    absolute.append(path);
    std::vector<std::string_view> kept;
    anyComponent(absolute, [&](std::string_view component, bool) {
        if (component == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (component != ".") {
            kept.push_back(component);
        }
        return false;
    });
    std::string result;
    for (std::string_view component : kept) {
        result.push_back('/');
        result.append(component);
    }
    return result.empty() ? std::string("/") : result;
}

std::string IndexConfig::homeDirectory() {
    const char* env = std::getenv("HOME");
    if (env != nullptr && env[0] == '/') return normalizedRoot(env);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return normalizedRoot(found->pw_dir);
    return "/";
}

}  // namespace nuvra
