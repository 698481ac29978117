#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace nuvra {
class IndexStore;
}

namespace nuvra::app {

// What the bus service needs from the running application; the shell fills it in.
struct BusHost {
    // The live index, or null while there is none; any thread.
    std::function<std::shared_ptr<const IndexStore>()> store;
    // The index file the application keeps: a command line asking about another file is not answered.
    std::string indexPath;
    // Shows the panel with this query typed; main thread.
    std::function<void(const std::string& query)> showSearch;
    // False until the user has finished the welcome: a service started by the bus before that shows
    // nothing and answers nothing. Any thread.
    std::shared_ptr<std::atomic<bool>> answering = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace nuvra::app
