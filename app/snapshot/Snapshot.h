#pragma once

#include <string>
#include <vector>

class QWidget;

namespace nuvra::app {

// The command-line mode that renders a window into a PNG instead of running the application.
namespace Snapshot {

// Renders the view the arguments choose and writes it; prints "snapshot: PATH WxH". Throws SnapshotError.
void run(const std::vector<std::string>& arguments);

// Renders `view` at device pixel ratio 2 and writes the PNG atomically, creating missing folders;
// returns the line to print. Nothing is written when any step fails.
std::string write(QWidget& view, const std::string& output);

}  // namespace Snapshot
}  // namespace nuvra::app
