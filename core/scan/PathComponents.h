#pragma once

#include <string_view>

namespace nuvra {

// Calls body(component, followedBySlash) for each non-empty component of a slash-separated path;
// stops when body returns true, and returns whether it did.
template <typename Body>
bool anyComponent(std::string_view path, Body&& body) {
    size_t i = 0;
    const size_t n = path.size();
    while (i < n) {
        if (path[i] == '/') {
            ++i;
            continue;
        }
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = n;
        if (body(path.substr(i, end - i), end < n)) return true;
        i = end;
    }
    return false;
}

}  // namespace nuvra
