// The image service over a table of good and corrupt BMP, PNG and JPEG files
// (images/images.csv, made by images/make_images.py), plus copying and resizing.
#include "test_support.h"

#include "base/image.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::string fnv1a(const std::vector<uint8_t> &data) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : data)
        h = (h ^ b) * 0x100000001b3ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

TEST(ImageService, DecodesTheTableOfFiles) {
    std::ifstream table(testData("images/images.csv"));
    ASSERT_TRUE(table);
    std::string line;
    std::getline(table, line); // header
    int rows = 0;
    while (std::getline(table, line)) {
        std::stringstream fields(line);
        std::string file, width, height, error, hash;
        std::getline(fields, file, ',');
        std::getline(fields, width, ',');
        std::getline(fields, height, ',');
        std::getline(fields, error, ',');
        std::getline(fields, hash, ',');
        ++rows;
        std::vector<uint8_t> bytes = readFile(testData("images/" + file));
        // A copy on the heap of exactly the file's size, so that any read past the end is
        // caught by the address sanitizer.
        auto *exact = new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)];
        std::copy(bytes.begin(), bytes.end(), exact);
        Image *image = decodeImage(exact, bytes.size());
        delete[] exact;
        if (error == "1") {
            EXPECT_EQ(image, nullptr) << file;
            freeImage(image);
            continue;
        }
        ASSERT_NE(image, nullptr) << file;
        EXPECT_EQ(image->width, std::stoi(width)) << file;
        EXPECT_EQ(image->height, std::stoi(height)) << file;
        EXPECT_EQ(fnv1a(image->rgba), hash) << file;
        freeImage(image);
    }
    EXPECT_GE(rows, 20);
    EXPECT_EQ(decodeImage(nullptr, 10), nullptr);
}

TEST(ImageService, CmykJpegLooksLikeItsRgbSource) {
    std::vector<uint8_t> cmykBytes = readFile(testData("images/cmyk.jpg"));
    std::vector<uint8_t> rgbBytes = readFile(testData("images/rgb.png"));
    Image *cmyk = decodeImage(cmykBytes.data(), cmykBytes.size());
    Image *rgb = decodeImage(rgbBytes.data(), rgbBytes.size());
    ASSERT_NE(cmyk, nullptr);
    ASSERT_NE(rgb, nullptr);
    ASSERT_EQ(cmyk->width, rgb->width);
    ASSERT_EQ(cmyk->height, rgb->height);
    for (size_t i = 0; i < rgb->rgba.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(cmyk->rgba[i + c], rgb->rgba[i + c], 16) << i / 4;
        EXPECT_EQ(cmyk->rgba[i + 3], 255);
    }
    freeImage(cmyk);
    freeImage(rgb);
}

TEST(ImageService, CopyAndResize) {
    std::vector<uint8_t> bytes = readFile(testData("images/rgba.png"));
    Image *image = decodeImage(bytes.data(), bytes.size());
    ASSERT_NE(image, nullptr);
    Image *copy = copyImage(image);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->rgba, image->rgba);
    // The same size changes nothing.
    EXPECT_TRUE(resizeImage(copy, image->width, image->height));
    EXPECT_EQ(copy->rgba, image->rgba);
    // Enlarging and shrinking (the filter widened), non-square, and a 1-pixel result.
    for (auto [w, h] : {std::pair{400, 400}, {5, 3}, {1, 1}, {1000, 1}}) {
        Image *scaled = copyImage(image);
        ASSERT_TRUE(resizeImage(scaled, w, h));
        EXPECT_EQ(scaled->width, w);
        EXPECT_EQ(scaled->height, h);
        EXPECT_EQ(scaled->rgba.size(), size_t(w) * size_t(h) * 4);
        freeImage(scaled);
    }
    // Refused sizes leave the image as it was.
    for (auto [w, h] : {std::pair{0, 5}, {5, -1}, {8193, 1}}) {
        EXPECT_FALSE(resizeImage(copy, w, h));
        EXPECT_EQ(copy->width, image->width);
    }
    EXPECT_FALSE(resizeImage(nullptr, 4, 4));
    EXPECT_EQ(copyImage(nullptr), nullptr);
    freeImage(nullptr);
    // A flat colour stays that colour through the Mitchell filter (its weights sum to one).
    Image flat;
    flat.width = 10;
    flat.height = 10;
    flat.rgba.assign(400, 0);
    for (size_t i = 0; i < 400; i += 4)
        flat.rgba[i] = 200, flat.rgba[i + 3] = 255;
    ASSERT_TRUE(resizeImage(&flat, 3, 7));
    for (size_t i = 0; i < flat.rgba.size(); i += 4) {
        EXPECT_EQ(flat.rgba[i], 200);
        EXPECT_EQ(flat.rgba[i + 3], 255);
    }
    freeImage(copy);
    freeImage(image);
}

} // namespace
