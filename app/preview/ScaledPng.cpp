#include "preview/ScaledPng.h"

#include <png.h>

#include <QIODevice>
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <memory>
#include <vector>

namespace nuvra::app {

namespace {

void readFromDevice(png_structp png, png_bytep data, png_size_t length) {
    auto* device = static_cast<QIODevice*>(png_get_io_ptr(png));
    if (device->read(reinterpret_cast<char*>(data), static_cast<qint64>(length)) != static_cast<qint64>(length))
        png_error(png, "truncated");
}

// Damaged data is an ordinary answer here (the window says so), not a message for standard error.
[[noreturn]] void stopQuietly(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignoreWarning(png_structp, png_const_charp) {}

// Sums of premultiplied RGBA over the source pixels of one target row, per target column.
struct RowAverager {
    std::vector<uint32_t> column;  // target column of each source column
    std::vector<uint32_t> columnWeight;
    std::vector<uint64_t> sums;
    uint32_t rows = 0;

    void reset(uint32_t sourceWidth, uint32_t targetWidth) {
        column.resize(sourceWidth);
        columnWeight.assign(targetWidth, 0);
        for (uint32_t x = 0; x < sourceWidth; ++x) {
            column[x] = static_cast<uint32_t>(uint64_t(x) * targetWidth / sourceWidth);
            ++columnWeight[column[x]];
        }
        sums.assign(size_t(targetWidth) * 4, 0);
    }

    void add(const png_byte* rgba) {
        for (size_t x = 0; x < column.size(); ++x, rgba += 4) {
            const uint32_t a = rgba[3];
            uint64_t* s = &sums[size_t(column[x]) * 4];
            s[0] += rgba[0] * a;
            s[1] += rgba[1] * a;
            s[2] += rgba[2] * a;
            s[3] += a * 255;
        }
        ++rows;
    }

    void flush(uchar* line) {
        for (size_t t = 0; t < columnWeight.size(); ++t) {
            const uint64_t weight = uint64_t(columnWeight[t]) * rows * 255;
            for (int c = 0; c < 4; ++c) {
                line[t * 4 + c] = weight ? static_cast<uchar>((sums[t * 4 + c] + weight / 2) / weight) : 0;
                sums[t * 4 + c] = 0;
            }
        }
        rows = 0;
    }
};

}  // namespace

QImage ScaledPng::read(QIODevice& device, QSize box) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stopQuietly, ignoreWarning);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return {};
    }
    // What owns memory lives on the heap behind a pointer set before the jump target: a decoding error
    // jumps back here, and automatic variables changed after setjmp would then hold indeterminate values.
    struct Work {
        QImage result;
        std::vector<png_byte> row;
        RowAverager averager;
    };
    const std::unique_ptr<Work> work = std::make_unique<Work>();
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_read_fn(png, &device, readFromDevice);
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE || width == 0 || height == 0 || box.isEmpty()) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    // Every colour type and depth becomes 8-bit RGBA.
    png_set_scale_16(png);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }

    // libpng refuses sides beyond 2^31 - 1 (its default limit is a million), so both fit an int.
    const QSize source(static_cast<int>(width), static_cast<int>(height));
    const QSize target = source.scaled(box.boundedTo(source), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    work->result = QImage(target, QImage::Format_RGBA8888_Premultiplied);
    work->row.resize(size_t(width) * 4);
    work->averager.reset(width, uint32_t(target.width()));
    int line = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const int into = static_cast<int>(uint64_t(y) * uint32_t(target.height()) / height);
        if (into != line) {
            work->averager.flush(work->result.scanLine(line));
            line = into;
        }
        png_read_row(png, work->row.data(), nullptr);
        work->averager.add(work->row.data());
    }
    work->averager.flush(work->result.scanLine(line));
    png_destroy_read_struct(&png, &info, nullptr);
    return std::move(work->result);
}

}  // namespace nuvra::app
