// Images in memory: decoding BMP, PNG and JPEG from bytes, copying, smooth resizing, releasing.
// Any thread may call these; an Image belongs to whoever holds the pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// 8-bit RGBA, straight (not premultiplied) alpha, rows top to bottom, no padding:
// pixel (x, y) starts at rgba[(y * width + x) * 4].
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// Largest width or height a decoder accepts.
constexpr int maxImageSide = 4096;

// Decodes `size` bytes, trying BMP, PNG and JPEG in that order. Null when nothing decodes,
// the picture is empty or larger than maxImageSide in either direction, or the data is
// damaged or cut short (a JPEG that libjpeg would pad with grey, a BMP whose rows run past
// the end). Grey, palette and 16-bit pictures come out as 8-bit RGBA; CMYK JPEGs are
// converted. Never reads past bytes + size; prints nothing.
Image *decodeImage(const uint8_t *bytes, size_t size);

// An independent copy; null when `image` is null.
Image *copyImage(const Image *image);

// Resizes in place with the Mitchell filter (B = C = 1/3), widened when shrinking; the same
// size changes nothing. False (image unchanged) for a null image or a size below 1 or above
// maxImageSide.
bool resizeImage(Image *image, int width, int height);

// Releases an image; null is ignored.
void freeImage(Image *image);

// Writes the image as an 8-bit RGBA PNG file, through a temporary file beside `path` renamed
// into place, so a reader never sees half a file. False (no file left behind) when the image is
// null or empty or the file cannot be written.
bool writePngFile(const Image *image, const std::string &path);
