#pragma once

#include <QImage>
#include <QSize>

class QIODevice;

namespace nuvra::app::ScaledPng {

// Decodes the PNG that `device` holds, from its current position, row by row into an image that fits
// `box` with the picture's aspect ratio, averaging the pixels each one covers. Only one row of the
// picture is held at a time, so a picture far beyond Qt's image allocation limit (an 8000 x 8000 one
// with 16-bit channels needs 512 MB whole) still previews. Null when the data is not a PNG this reads:
// damaged, or interlaced (its rows come in seven passes, which one row at a time cannot average).
QImage read(QIODevice& device, QSize box);

}  // namespace nuvra::app::ScaledPng
