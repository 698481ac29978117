#pragma once

#include <functional>
#include <string>

namespace nuvra::app {

// Moves a file to the Trash on a thread of its own (the user's, or for a file on another volume that
// volume's own); `done` runs on the main thread with whether it worked.
namespace Trash {

void move(const std::string& path, std::function<void(bool)> done);

}  // namespace Trash

}  // namespace nuvra::app
