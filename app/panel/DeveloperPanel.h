#pragma once

#include <string>

namespace nuvra::app {

// "nuvra --panel --root DIR": the live panel on an in-memory index of DIR, shown at once, for trying
// the panel by hand and from scripts before the tray and the hot key exist. Runs the event loop.
int runDeveloperPanel(const std::string& root);

}  // namespace nuvra::app
