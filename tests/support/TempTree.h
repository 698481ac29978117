#pragma once

#include <string>
#include <string_view>

namespace nuvra::test {

// A fresh folder under $TMPDIR (or /tmp) that is removed with everything in it when the object dies.
class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(std::string_view relative) const;

    // Creates the folder (and its parents) below the root and returns its absolute path.
    std::string mkdir(std::string_view relative) const;
    // Creates a file with the given contents, creating its folders as needed.
    std::string write(std::string_view relative, std::string_view contents = {}) const;
    std::string symlink(std::string_view relative, std::string_view target) const;
    // Creates `levels` nested folders named by `nameBytes` copies of 'd' below the folder `relative`
    // and an empty file `leaf` in the deepest, relative to each parent's descriptor, so the path may
    // outgrow PATH_MAX. Returns the leaf's absolute path.
    std::string deepChain(std::string_view relative, int levels, size_t nameBytes, std::string_view leaf) const;

private:
    std::string root_;
};

}  // namespace nuvra::test
