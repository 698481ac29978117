#pragma once

#include <string_view>

namespace nuvra::app {

// Why the panel is shown or hidden; the log names each show and hide by it.
enum class PanelSource { hotkey, menu, reopen, welcome, settings, indexing, interaction };

constexpr std::string_view panelSourceName(PanelSource source) {
    switch (source) {
        case PanelSource::hotkey:
            return "hotkey";
        case PanelSource::menu:
            return "menu";
        case PanelSource::reopen:
            return "reopen";
        case PanelSource::welcome:
            return "welcome";
        case PanelSource::settings:
            return "settings";
        case PanelSource::indexing:
            return "indexing";
        case PanelSource::interaction:
            return "interaction";
    }
    return "interaction";
}

}  // namespace nuvra::app
