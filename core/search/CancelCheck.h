#pragma once

#include <functional>

namespace nuvra {

// Asks whether the search that passed it is still wanted. May be called from any worker thread.
using CancelCheck = std::function<bool()>;

}  // namespace nuvra
