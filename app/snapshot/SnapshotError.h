#pragma once

#include <stdexcept>
#include <string>

namespace nuvra::app {

// Why a snapshot could not be made; its text is what the program prints after "Nuvra snapshot: ".
class SnapshotError : public std::runtime_error {
public:
    explicit SnapshotError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace nuvra::app
