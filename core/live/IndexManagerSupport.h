#pragma once

#include <chrono>
#include <filesystem>
#include <string>

// Small helpers shared by the files of IndexManager; not part of its interface.
namespace nuvra::managerSupport {

inline bool isFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace nuvra::managerSupport
