// Image service: BMP (stb_image), PNG (libpng) and JPEG (libjpeg) decoding from memory into
// RGBA, copying, Mitchell resizing (stb_image_resize) and releasing. Input bytes are hostile:
// every decoder is bounded by the buffer and by maxImageSide.
#include "base/image.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 4096
#define STBI_ASSERT(x) ((void)0)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace {

// stb_image takes its limit from a macro, the other decoders from maxImageSide; the build stops if
// the two drift apart.
static_assert(STBI_MAX_DIMENSIONS == maxImageSide);

// Pixels decoded by a C library, in a malloc'd buffer: the decoders below run between setjmp
// and longjmp, where no object with a destructor may live.
struct RawPixels {
    int width;
    int height;
    // Whoever receives a filled RawPixels owns this buffer; adopt copies it and frees it.
    uint8_t *rgba; // malloc'd, width * height * 4 bytes
};

// Runs after the C decoder has finished, so new and the vector are allowed here. The caller's
// raw.rgba dangles afterwards.
Image *adopt(RawPixels raw) {
    auto *image = new Image;
    image->width = raw.width;
    image->height = raw.height;
    image->rgba.assign(raw.rgba, raw.rgba + size_t(raw.width) * size_t(raw.height) * 4);
    std::free(raw.rgba);
    return image;
}

// long long holds libpng's and libjpeg's unsigned sizes unchanged, so a huge width is refused as
// too large instead of turning negative.
bool sideOk(long long w, long long h) {
    return w >= 1 && h >= 1 && w <= maxImageSide && h <= maxImageSide;
}

uint32_t readLe32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// stb_image pads a truncated BMP with zeros; an uncompressed BMP whose pixel rows do not all
// fit in the buffer is refused here instead.
bool bmpComplete(const uint8_t *bytes, size_t size) {
    // 26 bytes are the 14-byte file header plus the smallest 12-byte info header, enough for both
    // reads on the next line.
    if (size < 26 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    uint32_t offset = readLe32(bytes + 10), headerSize = readLe32(bytes + 14);
    if (headerSize < 40 || size < 34) return true; // OS/2 headers: left to stb's own checks
    // The int32_t cast restores the sign, since a negative height marks rows stored top-down.
    // Widening to 64 bits lets even the lowest 32-bit value be negated below without overflow.
    int64_t width = int32_t(readLe32(bytes + 18));
    int64_t height = int32_t(readLe32(bytes + 22));
    int bits = bytes[28] | bytes[29] << 8;
    uint32_t compression = readLe32(bytes + 30);
    if (compression != 0 && compression != 3 && compression != 6) return true; // RLE
    if (height < 0) height = -height;
    if (width <= 0 || width > maxImageSide || height > maxImageSide) return false;
    // Rows are padded to whole 4-byte units. Width 3 at 24 bits gives (72 + 31) / 32 = 3 units, so
    // 12 bytes; with two rows and offset 54 the file needs at least 78 bytes.
    int64_t stride = ((width * bits + 31) / 32) * 4;
    return uint64_t(offset) + uint64_t(stride * height) <= size;
}

Image *decodeBmp(const uint8_t *bytes, size_t size) {
    // stb_image takes the length as an int, so a larger buffer could not be described to it.
    if (size > size_t(INT32_MAX) || !bmpComplete(bytes, size)) return nullptr;
    int w = 0, h = 0, n = 0;
    // The header is read first so that an oversized picture is refused before stb_image allocates
    // its pixels.
    if (!stbi_info_from_memory(bytes, int(size), &w, &h, &n) || !sideOk(w, h)) return nullptr;
    // The final 4 asks for RGBA whatever the file stores; n still reports the file's own channel
    // count.
    stbi_uc *data = stbi_load_from_memory(bytes, int(size), &w, &h, &n, 4);
    if (!data) return nullptr;
    if (!sideOk(w, h)) {
        stbi_image_free(data);
        return nullptr;
    }
    auto *image = new Image;
    image->width = w;
    image->height = h;
    image->rgba.assign(data, data + size_t(w) * size_t(h) * 4);
    stbi_image_free(data);
    return image;
}

// ---- PNG ----

struct PngSource {
    const uint8_t *bytes;
    size_t size;
    size_t position;
};

void pngRead(png_structp png, png_bytep out, png_size_t length) {
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    // position never passes size, so the subtraction cannot wrap. png_error does not return: it
    // reaches pngError, which jumps back to the decoder's setjmp, and the copy below is skipped.
    if (length > source->size - source->position) png_error(png, "truncated");
    std::memcpy(out, source->bytes + source->position, length);
    source->position += length;
}

// libpng requires that an error handler never return, so this jumps to the setjmp in decodePngRaw
// or writePngStream. The message is dropped.
void pngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// Only C objects between setjmp and the last libpng call: a longjmp skips no destructor.
bool decodePngRaw(const uint8_t *bytes, size_t size, RawPixels *out) {
    if (size < 8 || png_sig_cmp(bytes, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngSource source = {bytes, size, 0};
    // Both pointers change after setjmp and are read after a longjmp; without volatile on the
    // pointers themselves their values would then be indeterminate.
    uint8_t *volatile pixels = nullptr;
    png_bytep *volatile rows = nullptr;
    // Every later png_error lands here, so this is the single clean-up path. Buffers not yet
    // allocated are still null, which free accepts.
    if (setjmp(png_jmpbuf(png))) {
        std::free(pixels);
        std::free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_user_limits(png, maxImageSide, maxImageSide);
    png_set_read_fn(png, &source, pngRead);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    if (!sideOk(width, height)) png_error(png, "size");
    // From here to png_read_update_info, each colour type and depth is steered to 8-bit RGBA.
    // Palette and low-depth grey are expanded, a tRNS chunk becomes alpha, and grey becomes RGB.
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png); // rounded, not truncated
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Adds an opaque alpha byte only where the image has no alpha channel.
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Rows must be exactly width * 4 bytes after the conversions, as the buffer below is sized for
    // that; any other layout would make libpng write outside its row.
    if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "layout");
    pixels = static_cast<uint8_t *>(std::malloc(size_t(width) * size_t(height) * 4));
    rows = static_cast<png_bytep *>(std::malloc(sizeof(png_bytep) * height));
    if (!pixels || !rows) png_error(png, "memory");
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels + size_t(y) * width * 4;
    png_read_image(png, rows);
    // Reads on to the end chunk, so a file cut after its pixels is refused too.
    png_read_end(png, nullptr);
    // Freed only after the last call that can jump; earlier, an error would free rows a second
    // time.
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    *out = RawPixels{int(width), int(height), pixels};
    return true;
}

// ---- JPEG ----

struct JpegError {
    // Must stay the first member: info->err points at it, and jpegFail casts that pointer back to
    // the whole JpegError.
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void jpegFail(j_common_ptr info) {
    longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}

// A damaged JPEG still "decodes" in libjpeg, padded with grey after a warning; the service
// refuses it instead. Only stray bytes between markers, harmless and common, are tolerated.
void jpegMessage(j_common_ptr info, int level) {
    // Negative levels are warnings about damaged data; the others are trace messages and are
    // ignored.
    if (level < 0 && info->err->msg_code != JWRN_EXTRANEOUS_DATA) jpegFail(info);
}

// Progressive files with thousands of tiny scans cost time without limit; real ones have few.
void jpegProgress(j_common_ptr info) {
    auto *decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > 200) jpegFail(info);
}

bool decodeJpegRaw(const uint8_t *bytes, size_t size, RawPixels *out) {
    if (size < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || size > 0xFFFFFFFFu) return false;
    jpeg_decompress_struct info;
    JpegError error;
    jpeg_progress_mgr progress;
    uint8_t *volatile pixels = nullptr;
    uint8_t *volatile cmykRow = nullptr;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegMessage;
    // Set before jpeg_create_decompress, which can itself report an error through jpegFail.
    if (setjmp(error.jump)) {
        std::free(pixels);
        std::free(cmykRow);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    progress.progress_monitor = jpegProgress;
    // Assigned after jpeg_create_decompress, because that call clears the structure except for
    // err.
    info.progress = &progress;
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (!sideOk(info.image_width, info.image_height))
        jpegFail(reinterpret_cast<j_common_ptr>(&info));
    bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // libjpeg does not convert CMYK to RGB, so such files are read as CMYK and converted row by
    // row below. Either choice gives four bytes per pixel and fits the same buffer.
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    size_t width = info.output_width, height = info.output_height;
    if (!sideOk((long long)width, (long long)height) || info.output_components != 4)
        jpegFail(reinterpret_cast<j_common_ptr>(&info));
    pixels = static_cast<uint8_t *>(std::malloc(width * height * 4));
    if (!pixels) jpegFail(reinterpret_cast<j_common_ptr>(&info));
    while (info.output_scanline < info.output_height) {
        // Rows are decoded straight into their final place; each read advances output_scanline,
        // which ends the loop.
        JSAMPROW target = pixels + size_t(info.output_scanline) * width * 4;
        jpeg_read_scanlines(&info, &target, 1);
        if (cmyk) {
            // Adobe writes CMYK inverted: each channel times K gives the visible colour.
            for (size_t x = 0; x < width; ++x) {
                uint8_t *p = target + x * 4;
                unsigned k = p[3];
                // With a stored value of 200 and k of 128 this gives 25600 / 255 = 100; k of 255
                // leaves the colour unchanged and 0 makes it black.
                p[0] = uint8_t(p[0] * k / 255);
                p[1] = uint8_t(p[1] * k / 255);
                p[2] = uint8_t(p[2] * k / 255);
                p[3] = 255;
            }
        }
    }
    // Can still fail, for instance on a missing end marker, and then the setjmp branch frees
    // pixels.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    *out = RawPixels{int(width), int(height), pixels};
    return true;
}

} // namespace

// Each decoder checks its own signature first, so the order only decides which is asked first.
// Null means no decoder accepted the bytes; otherwise the caller owns the image and releases it
// with freeImage.
Image *decodeImage(const uint8_t *bytes, size_t size) {
    if (!bytes || size == 0) return nullptr;
    if (Image *image = decodeBmp(bytes, size)) return image;
    RawPixels raw{};
    if (decodePngRaw(bytes, size, &raw)) return adopt(raw);
    if (decodeJpegRaw(bytes, size, &raw)) return adopt(raw);
    return nullptr;
}

Image *copyImage(const Image *image) {
    return image ? new Image(*image) : nullptr;
}

// Resizes in place. Whenever it returns false, the image keeps its old size and pixels.
bool resizeImage(Image *image, int width, int height) {
    if (!image || width < 1 || height < 1 || width > maxImageSide || height > maxImageSide ||
        image->width < 1 || image->height < 1 ||
        image->rgba.size() < size_t(image->width) * size_t(image->height) * 4)
        return false;
    if (width == image->width && height == image->height) return true;
    // The result goes to a separate buffer and is swapped in only on success. In the call below,
    // zero strides mean tightly packed rows, and 4 and 3 name the channel count and the alpha
    // channel, so colours are weighted by alpha.
    std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
    // The Mitchell kernel is stretched by the shrink factor when shrinking (stb does so for
    // every downsampling filter), which keeps large covers free of aliasing.
    if (!stbir_resize_uint8_generic(image->rgba.data(), image->width, image->height, 0, out.data(),
                                    width, height, 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                                    STBIR_FILTER_MITCHELL, STBIR_COLORSPACE_LINEAR, nullptr))
        return false;
    image->width = width;
    image->height = height;
    image->rgba.swap(out);
    return true;
}

void freeImage(Image *image) {
    delete image;
}

namespace {

// Only C objects between setjmp and the last libpng call, as for reading.
bool writePngStream(const Image *image, FILE *file) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // A null info skips setjmp and enters the same branch, so one block cleans up after both a
    // failed allocation and a later write error. The FILE stays open for writePngFile to close.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(image->width), png_uint_32(image->height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const uint8_t *pixels = image->rgba.data();
    for (int y = 0; y < image->height; ++y)
        png_write_row(png, pixels + size_t(y) * size_t(image->width) * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

// Writes to a ".part" file beside the target and renames it when complete, so a failed write
// leaves an existing file at path untouched.
bool writePngFile(const Image *image, const std::string &path) {
    if (!image || image->width <= 0 || image->height <= 0 ||
        image->rgba.size() != size_t(image->width) * size_t(image->height) * 4)
        return false;
    std::string temporary = path + ".part";
    FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file) return false;
    bool written = writePngStream(image, file);
    // fclose flushes buffered data, so a full disk may show only here. It stands before the && so
    // that the file is closed even when writing failed.
    written = std::fclose(file) == 0 && written;
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    std::remove(temporary.c_str());
    return false;
}
