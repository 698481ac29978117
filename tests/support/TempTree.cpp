/*
 * Builds throwaway directory trees on the real disk for tests. The constructor creates a unique
 * root, the methods join relative names onto it and return full paths, and the destructor deletes
 * the whole tree. Missing parent folders are created on the way, so calls can come in any order.
 */
#include "TempTree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace nuvra::test {

TempTree::TempTree() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/nuvra-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the buffer must be writable and holds the real folder
    // name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
}

TempTree::~TempTree() {
    std::error_code ignored;
    // Tests may leave folders without permissions behind; give them back so removal succeeds.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so without the symlink test this would change permissions on
        // a link's target, possibly outside the tree. The iterator descends only on increment,
        // after the folder has become readable.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

std::string TempTree::path(std::string_view relative) const {
    if (relative.empty()) return root_;
    return root_ + "/" + std::string(relative);
}

std::string TempTree::mkdir(std::string_view relative) const {
    std::string full = path(relative);
    fs::create_directories(full);
    return full;
}

std::string TempTree::write(std::string_view relative, std::string_view contents) const {
    std::string full = path(relative);
    fs::create_directories(fs::path(full).parent_path());
    std::ofstream out(full, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return full;
}

std::string TempTree::symlink(std::string_view relative, std::string_view target) const {
    std::string full = path(relative);
    fs::create_directories(fs::path(full).parent_path());
    // The target is stored as given, not joined to the root, so it may be relative or dangling.
    if (::symlink(std::string(target).c_str(), full.c_str()) != 0) throw std::runtime_error("symlink failed");
    return full;
}

std::string TempTree::deepChain(std::string_view relative, int levels, size_t nameBytes, std::string_view leaf) const {
    std::string full = mkdir(relative);
    const std::string name(nameBytes, 'd');
    int fd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < levels && fd >= 0; ++level) {
        // Each call passes a single name, so only nameBytes is bound by the system's name limit.
        // 20 levels of 250 bytes add 20 * 251 = 5020 bytes to the path, beyond Linux's 4096.
        if (::mkdirat(fd, name.c_str(), 0700) != 0) throw std::runtime_error("mkdirat failed");
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        // A failed open leaves -1 here, which ends the loop and is reported below it.
        fd = next;
        full += "/" + name;
    }
    if (fd < 0) throw std::runtime_error("cannot open a folder of the chain");
    int file = ::openat(fd, std::string(leaf).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ::close(fd);
    if (file < 0) throw std::runtime_error("cannot create the chain's leaf");
    ::close(file);
    return full + "/" + std::string(leaf);
}

}  // namespace nuvra::test
