// Placeholder until the image service lands.
#include "platform/image.h"

Image *decodeImage(const uint8_t *, size_t) { return nullptr; }
Image *copyImage(const Image *image) { return image ? new Image(*image) : nullptr; }
bool resizeImage(Image *, int, int) { return false; }
void freeImage(Image *image) { delete image; }
