#pragma once

#include <QIcon>

namespace nuvra::app {

// The tray's magnifier: the icon theme's "edit-find" when the theme has it, else our own symbol drawn
// in the label colour so it shows on a bare X server too.
QIcon trayIconImage();

}  // namespace nuvra::app
