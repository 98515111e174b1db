// libFuzzer target for the image service: any bytes either decode to a well-formed image or to
// null, and a decoded image survives copying, resizing and release.
#include "base/image.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Image *image = decodeImage(data, size);
    if (!image) return 0;
    if (image->width < 1 || image->height < 1 || image->width > maxImageSide ||
        image->height > maxImageSide ||
        image->rgba.size() != size_t(image->width) * size_t(image->height) * 4)
        std::abort();
    // Keep resizing cheap: only small pictures, to a small size.
    if (size_t(image->width) * size_t(image->height) <= 256 * 256) {
        Image *copy = copyImage(image);
        resizeImage(copy, 1 + int(size % 37), 1 + int(size % 23));
        freeImage(copy);
    }
    freeImage(image);
    return 0;
}
