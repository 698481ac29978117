#pragma once

#include "base/Dispatch.h"

namespace nuvra::app {

// Hands engine callbacks to the Qt event loop of the application's main thread. Work posted after the
// application object is gone is dropped: nothing is left to show it.
class QtExecutor final : public Executor {
public:
    void post(std::function<void()> work) override;
};

}  // namespace nuvra::app
