#pragma once

namespace nuvra::app {

// Everything the process sets up once its QApplication exists and before any view is made: the icon
// theme, the font with its Chinese fallback, the language source and the appearance.
void prepareDesktop(bool snapshot);

}  // namespace nuvra::app
