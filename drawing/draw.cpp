// Canvas surfaces and drawing: exact pixel shapes written straight into Cairo image surfaces,
// Pango text, and images. Shapes are never anti-aliased so that every pixel follows a rule.
#include "drawing/draw.h"

#include "base/text.h"
#include "drawing/canvas.h"

#include <cairo.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

struct Font {
    PangoFontDescription *description = nullptr;
    int pixelSize = 0;
};

namespace {

// Every canvas, offscreen or shown by the toolkit: the one map of them.
std::map<int, CanvasRecord> canvases;
CanvasPresenter presenter = nullptr;
cairo_surface_t *target = nullptr; // surface being drawn on; null outside drawing
int targetGadget = -1;
int drawingMode = DrawingModeDefault;
uint64_t lastStamp = 0; // the stamp given last; stamps are never reused
// Areas (canvas pixels) to show again at stopDrawing; empty: the whole canvas, unless
// `damageNamed` (a frame of boxes that found nothing changed): then nothing.
std::vector<std::array<int, 4>> damage;
bool damageNamed = false;
Font *currentFont = nullptr;

// Boxes drawn since beginNotingAreas, joined per column; `notedAll` when they do not tell
// everything drawn (another shape, or too many columns).
constexpr size_t maxNotedAreas = 64;
// Areas a canvas not shown for a while may collect before its whole half-size copy is made
// again instead: a frame of bars names one per bar.
constexpr size_t maxStaleAreas = 256;
bool noting = false, notedAll = false;
std::vector<std::array<int, 4>> noted;
// The opaque boxes drawn since beginNotingAreas, in order, while nothing else was drawn
// (`onlyBoxes`): with their colours, what they changed from one frame to the next can be told
// without reading a pixel. A frame of bars paints two per bar.
constexpr size_t maxPaintedBoxes = 512;
bool onlyBoxes = false;
std::vector<PaintedBox> painted;
// Boxes are held back in `painted`, not painted, until settleBoxes (beginNotingAreas(true)).
bool holding = false;

// Widens the area of `areas` with the same left and right edges as [x0, x1) x [y0, y1) to
// cover it too: a bar and its marker, or where a bar was and where it is now, are one column.
// The latest areas are looked at first: a bar's marker follows its bar. False when the list
// has no such area.
bool joinColumn(std::vector<std::array<int, 4>> &areas, int x0, int y0, int x1, int y1) {
    for (auto it = areas.rbegin(); it != areas.rend(); ++it) {
        auto &[x, y, w, h] = *it;
        if (x == x0 && x + w == x1) {
            int top = std::min(y, y0), bottom = std::max(y + h, y1);
            y = top;
            h = bottom - top;
            return true;
        }
    }
    return false;
}

// A line's bounding box may be joined to the area noted last when the two meet side by side and
// the join stays this narrow: the segments of a polyline then make a few areas, not hundreds.
constexpr int maxJoinedWidth = 48;

void noteArea(int x0, int y0, int x1, int y1) {
    if (!noting || notedAll || joinColumn(noted, x0, y0, x1, y1)) return;
    if (noted.size() == maxNotedAreas)
        notedAll = true;
    else
        noted.push_back({x0, y0, x1 - x0, y1 - y0});
}

void fillOpaqueBox(int x0, int y0, int x1, int y1, uint32_t pixel);

// Any shape but an opaque box: the boxes painted no longer tell the whole frame, and boxes held
// back are painted now, under it.
void noteNotABox() {
    if (!noting || !onlyBoxes) return;
    if (holding)
        for (const PaintedBox &b : painted) {
            noteArea(b.x0, b.y0, b.x1, b.y1);
            fillOpaqueBox(b.x0, b.y0, b.x1, b.y1, b.pixel);
        }
    holding = false;
    onlyBoxes = false;
    painted.clear();
}

// A box [x0, x1) x [y0, y1), already clipped and not empty, about to be filled with `colour`
// in the current mode. True when it is held back, not to be painted now.
bool noteBox(int x0, int y0, int x1, int y1, uint32_t pixel, bool opaque) {
    if (!noting) return false;
    if (!opaque || painted.size() == maxPaintedBoxes)
        noteNotABox();
    else if (onlyBoxes)
        painted.push_back({x0, y0, x1, y1, pixel});
    // A held box's area is noted only if the holding ends before settleBoxes: the caller has
    // the boxes themselves.
    if (holding) return true;
    noteArea(x0, y0, x1, y1);
    return false;
}

// The pixels of a line lie in its bounding box [x0, x1) x [y0, y1), already clipped.
void noteLine(int x0, int y0, int x1, int y1) {
    noteNotABox();
    if (!noting || notedAll || x0 >= x1 || y0 >= y1) return;
    if (!noted.empty()) {
        auto &[x, y, w, h] = noted.back();
        int left = std::min(x, x0), right = std::max(x + w, x1);
        if (x0 <= x + w && x <= x1 && right - left <= maxJoinedWidth) {
            int top = std::min(y, y0), bottom = std::max(y + h, y1);
            x = left;
            y = top;
            w = right - left;
            h = bottom - top;
            return;
        }
    }
    noteArea(x0, y0, x1, y1);
}

// Any shape but a box: what it covered is not noted.
void noteAnyShape() {
    noteNotABox();
    if (noting) notedAll = true;
}

// The pixel an opaque shape writes for `colour` (xRGB, as the surface holds it).
inline uint32_t opaquePixel(uint32_t colour) {
    return 0xff000000u | (colour & 255) << 16 | (colour & 0xff00) | ((colour >> 16) & 255);
}

// Pixel rows of the surface being drawn on, cached at startDrawing.
uint8_t *pixels = nullptr;
int surfaceWidth = 0, surfaceHeight = 0, surfaceStride = 0;

// Pango objects shared by measuring and drawing; created on first use, kept for the process.
PangoContext *textContext = nullptr;
PangoLayout *textLayout = nullptr;

inline uint32_t *row(int y) {
    return reinterpret_cast<uint32_t *>(pixels + size_t(y) * size_t(surfaceStride));
}

// Fills [x0, x1) x [y0, y1), already clipped and not empty, with an opaque pixel: one row is
// written, the others are copies of it.
void fillOpaqueBox(int x0, int y0, int x1, int y1, uint32_t pixel) {
    uint32_t *first = row(y0) + x0;
    std::fill(first, first + (x1 - x0), pixel);
    for (int j = y0 + 1; j < y1; ++j)
        std::memcpy(row(j) + x0, first, size_t(x1 - x0) * sizeof(uint32_t));
}

// Sorts a range that is nearly in order by insertion, which then costs little; by std::sort
// once it turns out not to be.
template <typename It, typename Less> void sortNearlySorted(It begin, It end, Less less) {
    const auto size = size_t(end - begin);
    size_t moves = 0;
    for (It i = begin; i != end; ++i) {
        auto item = *i;
        It j = i;
        for (; j != begin && less(item, *(j - 1)); --j, ++moves)
            *j = *(j - 1);
        *j = item;
        if (moves > 8 * size) {
            std::sort(begin, end, less);
            return;
        }
    }
}

// One horizontal run [x0, x1] of row y, already clipped, in the current mode.
void fillSpan(int y, int x0, int x1, uint32_t colour) {
    uint32_t r = colour & 255, g = (colour >> 8) & 255, b = (colour >> 16) & 255;
    uint32_t *p = row(y);
    if (drawingMode != DrawingModeAlphaBlend) {
        std::fill(p + x0, p + x1 + 1, opaquePixel(colour));
        return;
    }
    uint32_t a = (colour >> 24) & 255, ia = 255 - a;
    for (int x = x0; x <= x1; ++x) {
        uint32_t d = p[x];
        uint32_t dr = (d >> 16) & 255, dg = (d >> 8) & 255, db = d & 255;
        p[x] = 0xff000000u | (((r * a + dr * ia) / 255) << 16) | (((g * a + dg * ia) / 255) << 8) |
               ((b * a + db * ia) / 255);
    }
}

// Clips a run to the surface, with 64-bit ends so that huge coordinates cannot overflow.
void clippedSpan(int64_t y, int64_t x0, int64_t x1, uint32_t colour) {
    if (y < 0 || y >= surfaceHeight) return;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, surfaceWidth - 1);
    if (x0 > x1) return;
    fillSpan(int(y), int(x0), int(x1), colour);
}

void plot(int64_t x, int64_t y, uint32_t colour) {
    clippedSpan(y, x, x, colour);
}

void ensureTextContext() {
    if (textContext) return;
    textContext = pango_font_map_create_context(pango_cairo_font_map_get_default());
    // Widths are real numbers: no rounding of metrics or glyph positions to whole pixels.
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(textContext, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(textContext, FALSE);
    textLayout = pango_layout_new(textContext);
    // A title containing a line break stays one line: the break is shown as a glyph.
    pango_layout_set_single_paragraph_mode(textLayout, TRUE);
}

// Sets the shared layout to `text` as plain text in the selected font; false without a font.
bool layoutText(const std::u16string &text) {
    if (!currentFont) return false;
    ensureTextContext();
    std::string utf8 = toUtf8(text);
    // Pango refuses strings with NUL bytes; show them as the replacement character instead.
    std::string clean;
    clean.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '\0')
            clean += "\xEF\xBF\xBD";
        else
            clean += c;
    }
    pango_layout_set_font_description(textLayout, currentFont->description);
    pango_layout_set_text(textLayout, clean.data(), int(clean.size()));
    return true;
}

PangoRectangle logicalExtents() {
    PangoRectangle ink, logical;
    pango_layout_get_extents(textLayout, &ink, &logical);
    return logical;
}

void blendImage(const Image *image, int x, int y) {
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(int64_t(x) + image->width, surfaceWidth);
    int64_t y1 = std::min<int64_t>(int64_t(y) + image->height, surfaceHeight);
    const bool blend = drawingMode == DrawingModeAlphaBlend;
    for (int64_t j = y0; j < y1; ++j) {
        uint32_t *p = row(int(j));
        const uint8_t *s = image->rgba.data() + ((j - y) * image->width + (x0 - x)) * 4;
        if (!blend) {
            for (int64_t i = x0; i < x1; ++i, s += 4)
                p[i] = 0xff000000u | uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
            continue;
        }
        for (int64_t i = x0; i < x1; ++i, s += 4) {
            uint32_t a = s[3], ia = 255 - a, d = p[i];
            uint32_t r = (s[0] * a + ((d >> 16) & 255) * ia) / 255;
            uint32_t g = (s[1] * a + ((d >> 8) & 255) * ia) / 255;
            uint32_t b = (s[2] * a + (d & 255) * ia) / 255;
            p[i] = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    }
}

} // namespace

bool createCanvasSurface(int gadget, int width, int height) {
    releaseCanvasSurface(gadget);
    if (width <= 0 || height <= 0) return false;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    cairo_surface_flush(s);
    uint8_t *data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y)
        std::fill_n(reinterpret_cast<uint32_t *>(data + size_t(y) * size_t(stride)), width,
                    0xffffffffu);
    cairo_surface_mark_dirty(s);
    canvases[gadget].surface = s;
    canvases[gadget].stamp = ++lastStamp;
    canvases[gadget].halfAllStale = true;
    return true;
}

void releaseCanvasSurface(int gadget) {
    auto it = canvases.find(gadget);
    if (it == canvases.end()) return;
    if (it->second.surface) {
        if (target == it->second.surface) {
            target = nullptr;
            pixels = nullptr;
        }
        cairo_surface_destroy(it->second.surface);
        it->second.surface = nullptr;
    }
    if (it->second.halfSize) cairo_surface_destroy(it->second.halfSize);
    it->second.halfSize = nullptr;
    it->second.halfAllStale = true;
    it->second.halfStale.clear();
    it->second.halfAllUnsent = true;
    it->second.halfUnsent.clear();
    // A canvas shown in a window keeps its record (area, pointer) until the window closes.
    if (!it->second.area) canvases.erase(it);
}

bool canvasSurfaceExists(int gadget) {
    return canvasCairoSurface(gadget) != nullptr;
}

void *canvasCairoSurface(int gadget) {
    auto it = canvases.find(gadget);
    return it == canvases.end() ? nullptr : it->second.surface;
}

CanvasRecord *findCanvas(int gadget) {
    auto it = canvases.find(gadget);
    return it == canvases.end() ? nullptr : &it->second;
}

int canvasOfArea(GtkWidget *area) {
    if (!area) return -1;
    for (auto &[gadget, record] : canvases)
        if (record.area == area) return gadget;
    return -1;
}

void setCanvasPresenter(CanvasPresenter present) {
    presenter = present;
}

void forgetCanvas(int gadget) {
    auto it = canvases.find(gadget);
    if (it == canvases.end()) return;
    it->second.area = nullptr;
    releaseCanvasSurface(gadget);
}

bool startDrawing(int gadget) {
    if (target) return false;
    target = static_cast<cairo_surface_t *>(canvasCairoSurface(gadget));
    if (!target) return false;
    targetGadget = gadget;
    findCanvas(gadget)->stamp = ++lastStamp;
    damage.clear();
    damageNamed = false;
    cairo_surface_flush(target);
    pixels = cairo_image_surface_get_data(target);
    surfaceWidth = cairo_image_surface_get_width(target);
    surfaceHeight = cairo_image_surface_get_height(target);
    surfaceStride = cairo_image_surface_get_stride(target);
    drawingMode = DrawingModeDefault;
    return true;
}

void stopDrawing() {
    if (!target) return;
    noting = false;
    holding = false;
    cairo_surface_mark_dirty(target);
    target = nullptr;
    pixels = nullptr;
    // A canvas shown in a window gets its new pixels through the toolkit's presenter: on X11
    // at once, elsewhere at GTK's next paint; only the damaged areas when some were named, so
    // that a 1x display's smooth downscale runs over those alone.
    CanvasRecord *record = findCanvas(targetGadget);
    if (!record || (damage.empty() && damageNamed)) return;
    // A canvas not shown for a while (an offscreen one, a minimised window) must not collect
    // areas without bound: past a few, the whole half-size copy is made again when needed.
    if (damage.empty() || record->halfStale.size() + damage.size() > maxStaleAreas) {
        record->halfAllStale = true;
        record->halfStale.clear();
    } else if (!record->halfAllStale) {
        record->halfStale.insert(record->halfStale.end(), damage.begin(), damage.end());
    }
    if (!record->area) {
        damage.clear();
        return;
    }
    record->paintPending = true;
    std::vector<std::array<int, 4>> points;
    points.reserve(damage.size());
    for (const auto &[x, y, w, h] : damage) {
        // Whole points, widened by one: the smooth filter reads a pixel beyond each sample.
        int left = x / canvasPixelsPerPoint - 1, top = y / canvasPixelsPerPoint - 1;
        int right = (x + w + canvasPixelsPerPoint - 1) / canvasPixelsPerPoint + 1;
        int bottom = (y + h + canvasPixelsPerPoint - 1) / canvasPixelsPerPoint + 1;
        points.push_back({left, top, right - left, bottom - top});
    }
    std::vector<std::array<int, 4>> changed;
    changed.swap(damage);
    if (presenter) presenter(targetGadget, changed, points);
}

void beginNotingAreas(bool holdBoxes) {
    noting = target != nullptr;
    holding = noting && holdBoxes;
    notedAll = false;
    noted.clear();
    onlyBoxes = true;
    painted.clear();
}

bool endNotingAreas(std::vector<std::array<int, 4>> &areas) {
    bool complete = noting && !notedAll && !holding;
    noting = false;
    areas.swap(noted);
    noted.clear();
    if (!complete) areas.clear();
    return complete;
}

bool notedBoxes(std::vector<PaintedBox> &boxes) {
    boxes.clear();
    if (!onlyBoxes) return false;
    boxes.swap(painted);
    onlyBoxes = false;
    return true;
}

void settleBoxes(int backdrop, const std::vector<PaintedBox> &before,
                 const std::vector<PaintedBox> &now) {
    if (!target) return;
    holding = false;
    auto *from = static_cast<cairo_surface_t *>(canvasCairoSurface(backdrop));
    if (!from || from == target) {
        // Nothing to restore from: this frame's boxes at least, shown whole with the last's.
        for (const PaintedBox &b : now)
            fillOpaqueBox(b.x0, b.y0, b.x1, b.y1, b.pixel);
        for (const auto *list : {&before, &now})
            for (const PaintedBox &b : *list)
                addDamage(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
        return;
    }
    cairo_surface_flush(from);
    const uint8_t *source = cairo_image_surface_get_data(from);
    const size_t sourceStride = size_t(cairo_image_surface_get_stride(from));
    const int sourceWidth = cairo_image_surface_get_width(from);
    const int sourceHeight = cairo_image_surface_get_height(from);
    // The areas are named as they are, not joined per column: a bar's top and its marker, with
    // the unchanged rows between them, are two areas. Boxes lie inside the surface already.
    damageNamed = true;
    // Both frames' boxes by one index, the last frame's first, each in painting order: a later
    // box of the same frame covers an earlier one.
    std::vector<PaintedBox> boxes;
    boxes.reserve(before.size() + now.size());
    boxes.insert(boxes.end(), before.begin(), before.end());
    boxes.insert(boxes.end(), now.begin(), now.end());
    const size_t count = boxes.size(), firstNew = before.size();
    // The indices by left edge, and every left or right edge once, in order. Each frame paints
    // its boxes mostly from left to right.
    std::vector<uint32_t> oldByLeft(firstNew), newByLeft(count - firstNew), byLeft(count);
    for (size_t i = 0; i < count; ++i)
        (i < firstNew ? oldByLeft[i] : newByLeft[i - firstNew]) = uint32_t(i);
    auto leftOf = [&](uint32_t a, uint32_t b) { return boxes[a].x0 < boxes[b].x0; };
    sortNearlySorted(oldByLeft.begin(), oldByLeft.end(), leftOf);
    sortNearlySorted(newByLeft.begin(), newByLeft.end(), leftOf);
    std::merge(oldByLeft.begin(), oldByLeft.end(), newByLeft.begin(), newByLeft.end(),
               byLeft.begin(), leftOf);
    std::vector<int> lefts, rights, edges;
    lefts.reserve(count);
    rights.reserve(count);
    for (uint32_t i : byLeft) {
        if (lefts.empty() || lefts.back() != boxes[i].x0) lefts.push_back(boxes[i].x0);
        if (rights.empty() || rights.back() != boxes[i].x1) rights.push_back(boxes[i].x1);
    }
    sortNearlySorted(rights.begin(), rights.end(), std::less<int>());
    edges.resize(lefts.size() + rights.size());
    edges.erase(std::unique(edges.begin(), std::merge(lefts.begin(), lefts.end(), rights.begin(),
                                                      rights.end(), edges.begin())),
                edges.end());
    // Slabs between consecutive edges: inside one, each box covers all of it or none, so each
    // band of rows between the boxes' top and bottom edges is one colour in either frame (0: the
    // backdrop's pixels).
    std::vector<uint32_t> across; // the boxes across the slab, by index
    std::vector<int> rows;
    size_t next = 0;
    for (size_t e = 0; e + 1 < edges.size(); ++e) {
        const int x0 = edges[e], x1 = edges[e + 1];
        std::erase_if(across, [&](uint32_t i) { return boxes[i].x1 <= x0; });
        for (; next < byLeft.size() && boxes[byLeft[next]].x0 <= x0; ++next)
            across.insert(std::upper_bound(across.begin(), across.end(), byLeft[next]),
                          byLeft[next]);
        // The same boxes painted the same way in both frames (a bar that kept still): nothing
        // changed here.
        const auto olds =
            size_t(std::lower_bound(across.begin(), across.end(), firstNew) - across.begin());
        if (2 * olds == across.size() &&
            std::equal(across.begin(), across.begin() + std::ptrdiff_t(olds),
                       across.begin() + std::ptrdiff_t(olds), [&](uint32_t a, uint32_t b) {
                           return boxes[a].y0 == boxes[b].y0 && boxes[a].y1 == boxes[b].y1 &&
                                  boxes[a].pixel == boxes[b].pixel;
                       }))
            continue;
        rows.clear();
        for (uint32_t i : across) {
            rows.push_back(boxes[i].y0);
            rows.push_back(boxes[i].y1);
        }
        sortNearlySorted(rows.begin(), rows.end(), std::less<int>());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        int damagedFrom = -1;
        for (size_t r = 0; r + 1 < rows.size(); ++r) {
            const int y0 = rows[r], y1 = rows[r + 1];
            uint32_t was = 0, is = 0;
            for (uint32_t i : across) {
                const PaintedBox &b = boxes[i];
                if (b.y0 <= y0 && y1 <= b.y1) (i < firstNew ? was : is) = b.pixel;
            }
            if (is != was && is != 0) {
                fillOpaqueBox(x0, y0, x1, y1, is);
            } else if (is != was) {
                // Under the last frame's box only: the backdrop's pixels again.
                const int cx1 = std::min(x1, sourceWidth);
                for (int y = y0; y < std::min(y1, sourceHeight) && x0 < cx1; ++y)
                    std::memcpy(
                        row(y) + x0,
                        reinterpret_cast<const uint32_t *>(source + size_t(y) * sourceStride) + x0,
                        size_t(cx1 - x0) * sizeof(uint32_t));
            }
            if (is != was && damagedFrom < 0) damagedFrom = y0;
            if (is == was && damagedFrom >= 0) {
                damage.push_back({x0, damagedFrom, x1 - x0, y0 - damagedFrom});
                damagedFrom = -1;
            }
        }
        if (damagedFrom >= 0)
            damage.push_back({x0, damagedFrom, x1 - x0, rows.back() - damagedFrom});
    }
}

void addDamage(int x, int y, int width, int height) {
    if (!target || width <= 0 || height <= 0) return;
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(int64_t(x) + width, surfaceWidth);
    int64_t y1 = std::min<int64_t>(int64_t(y) + height, surfaceHeight);
    if (x0 >= x1 || y0 >= y1) return;
    if (joinColumn(damage, int(x0), int(y0), int(x1), int(y1))) return;
    damage.push_back({int(x0), int(y0), int(x1 - x0), int(y1 - y0)});
}

bool copyCanvasArea(int fromGadget, int x, int y, int width, int height) {
    auto *from = static_cast<cairo_surface_t *>(canvasCairoSurface(fromGadget));
    if (!target || !from || from == target) return false;
    noteAnyShape();
    cairo_surface_flush(from);
    const uint8_t *source = cairo_image_surface_get_data(from);
    int sourceStride = cairo_image_surface_get_stride(from);
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(
        {int64_t(x) + std::max(width, 0), surfaceWidth, cairo_image_surface_get_width(from)});
    int64_t y1 = std::min<int64_t>(
        {int64_t(y) + std::max(height, 0), surfaceHeight, cairo_image_surface_get_height(from)});
    for (int64_t j = y0; j < y1; ++j)
        std::memcpy(row(int(j)) + x0,
                    reinterpret_cast<const uint32_t *>(source + size_t(j) * size_t(sourceStride)) +
                        x0,
                    size_t(std::max<int64_t>(x1 - x0, 0)) * sizeof(uint32_t));
    return true;
}

int canvasWidth(int gadget) {
    auto *s = static_cast<cairo_surface_t *>(canvasCairoSurface(gadget));
    return s ? cairo_image_surface_get_width(s) : 0;
}

int canvasHeight(int gadget) {
    auto *s = static_cast<cairo_surface_t *>(canvasCairoSurface(gadget));
    return s ? cairo_image_surface_get_height(s) : 0;
}

namespace {

// The rounded mean of four xRGB pixels, channel by channel.
inline uint32_t mean4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t rb = (a & 0xff00ffu) + (b & 0xff00ffu) + (c & 0xff00ffu) + (d & 0xff00ffu) + 0x20002u;
    uint32_t g = (a & 0xff00u) + (b & 0xff00u) + (c & 0xff00u) + (d & 0xff00u) + 0x200u;
    return 0xff000000u | ((rb >> 2) & 0xff00ffu) | ((g >> 2) & 0xff00u);
}

#ifdef __SSE2__
// Four half-size pixels from the eight pixels of each of two rows, exactly as mean4 computes
// them: the channels summed in 16 bits, plus 2, shifted down by 2.
inline __m128i mean4x4(const uint32_t *top, const uint32_t *bottom) {
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    auto pairSums = [&](int at) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + at));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + at));
        // Low half: pixels at and at + 1 of both rows, channel by channel; high half: the next two.
        __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        // Each block's two columns added: the sums sit in the low 64 bits of each.
        low = _mm_add_epi16(low, _mm_srli_si128(low, 8));
        high = _mm_add_epi16(high, _mm_srli_si128(high, 8));
        return _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(low, high), two), 2);
    };
    __m128i packed = _mm_packus_epi16(pairSums(0), pairSums(4));
    return _mm_or_si128(packed, _mm_set1_epi32(int(0xff000000u)));
}
#endif

// Half-size pixels [hx0, hx1) x [hy0, hy1) from their 2 x 2 blocks of the full surface; a block
// cut by an odd edge repeats its last row or column. Runs over the damaged areas of every
// playing frame: four pixels at a time where the processor allows. Returns the bounds of the
// pixels that changed, {x0, y0, x1, y1}, empty (x0 >= x1) when none did: most of a bar's
// column is the same colour from one frame to the next.
std::array<int, 4> downscale(cairo_surface_t *full, cairo_surface_t *half, int hx0, int hy0,
                             int hx1, int hy1) {
    int cx0 = hx1, cy0 = hy1, cx1 = hx0, cy1 = hy0;
    auto changedAt = [&](int x0, int x1, int y) {
        cx0 = std::min(cx0, x0);
        cx1 = std::max(cx1, x1);
        cy0 = std::min(cy0, y);
        cy1 = std::max(cy1, y + 1);
    };
    const uint8_t *src = cairo_image_surface_get_data(full);
    uint8_t *dst = cairo_image_surface_get_data(half);
    int w = cairo_image_surface_get_width(full), h = cairo_image_surface_get_height(full);
    size_t srcStride = size_t(cairo_image_surface_get_stride(full));
    size_t dstStride = size_t(cairo_image_surface_get_stride(half));
    for (int hy = hy0; hy < hy1; ++hy) {
        const auto *r0 = reinterpret_cast<const uint32_t *>(src + size_t(2 * hy) * srcStride);
        const auto *r1 = reinterpret_cast<const uint32_t *>(
            src + size_t(std::min(2 * hy + 1, h - 1)) * srcStride);
        auto *d = reinterpret_cast<uint32_t *>(dst + size_t(hy) * dstStride);
        int hx = hx0;
#ifdef __SSE2__
        // Blocks whose both columns lie inside the surface.
        for (; hx + 4 <= std::min(hx1, w / 2); hx += 4) {
            __m128i pixels4 = mean4x4(r0 + 2 * hx, r1 + 2 * hx);
            auto *out = reinterpret_cast<__m128i *>(d + hx);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(pixels4, _mm_loadu_si128(out))) != 0xffff)
                changedAt(hx, hx + 4, hy);
            _mm_storeu_si128(out, pixels4);
        }
#endif
        for (; hx < hx1; ++hx) {
            int x0 = 2 * hx, x1 = std::min(2 * hx + 1, w - 1);
            uint32_t pixel = mean4(r0[x0], r0[x1], r1[x0], r1[x1]);
            if (d[hx] != pixel) changedAt(hx, hx + 1, hy);
            d[hx] = pixel;
        }
    }
    return {cx0, cy0, cx1, cy1};
}

} // namespace

cairo_surface_t *halfSizeSurface(int gadget) {
    CanvasRecord *record = findCanvas(gadget);
    if (!record || !record->surface) return nullptr;
    int w = cairo_image_surface_get_width(record->surface);
    int h = cairo_image_surface_get_height(record->surface);
    int hw = (w + 1) / 2, hh = (h + 1) / 2;
    if (!record->halfSize) {
        record->halfSize = cairo_image_surface_create(CAIRO_FORMAT_RGB24, hw, hh);
        if (cairo_surface_status(record->halfSize) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(record->halfSize);
            record->halfSize = nullptr;
            return nullptr;
        }
        record->halfAllStale = true;
    }
    cairo_surface_flush(record->surface);
    cairo_surface_flush(record->halfSize);
    if (record->halfAllStale) {
        downscale(record->surface, record->halfSize, 0, 0, hw, hh);
        record->halfAllUnsent = true;
        record->halfUnsent.clear();
    } else {
        for (const auto &[x, y, aw, ah] : record->halfStale) {
            auto [x0, y0, x1, y1] =
                downscale(record->surface, record->halfSize, std::max(x / 2, 0), std::max(y / 2, 0),
                          std::min((x + aw + 1) / 2, hw), std::min((y + ah + 1) / 2, hh));
            if (x0 >= x1 || record->halfAllUnsent) continue;
            if (record->halfUnsent.size() == maxStaleAreas) {
                record->halfAllUnsent = true;
                record->halfUnsent.clear();
            } else {
                record->halfUnsent.push_back({x0, y0, x1 - x0, y1 - y0});
            }
        }
    }
    record->halfAllStale = false;
    record->halfStale.clear();
    cairo_surface_mark_dirty(record->halfSize);
    return record->halfSize;
}

void paintCanvas(cairo_t *cr, int gadget, int scale) {
    CanvasRecord *record = findCanvas(gadget);
    if (!record || !record->surface) return;
    // The surface holds two pixels per point. On a 1x display each device pixel shows the mean
    // of its 2 x 2 block, kept up to date here only where frames changed; what is copied is
    // only what `cr` lets through.
    if (cairo_surface_t *half = scale == 1 ? halfSizeSurface(gadget) : nullptr) {
        cairo_set_source_surface(cr, half, 0, 0);
        cairo_paint(cr);
        return;
    }
    // On a 2x display that is one surface pixel per device pixel; at other scales the whole
    // surface goes through a smooth filter.
    cairo_save(cr);
    cairo_scale(cr, 1.0 / canvasPixelsPerPoint, 1.0 / canvasPixelsPerPoint);
    cairo_set_source_surface(cr, record->surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), scale == canvasPixelsPerPoint
                                                       ? CAIRO_FILTER_NEAREST
                                                       : CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

uint32_t presentedPixel(int gadget, int x, int y) {
    cairo_surface_t *half = halfSizeSurface(gadget);
    if (!half || x < 0 || y < 0 || x >= cairo_image_surface_get_width(half) ||
        y >= cairo_image_surface_get_height(half))
        return 0;
    uint32_t v = reinterpret_cast<const uint32_t *>(
        cairo_image_surface_get_data(half) +
        size_t(y) * size_t(cairo_image_surface_get_stride(half)))[x];
    return ((v >> 16) & 255) | (v & 0xff00) | ((v & 255) << 16) | 0xff000000u;
}

uint64_t canvasStamp(int gadget) {
    const CanvasRecord *record = findCanvas(gadget);
    return record && record->surface ? record->stamp : 0;
}

int outputWidth() {
    return target ? surfaceWidth : 0;
}
int outputHeight() {
    return target ? surfaceHeight : 0;
}

void setDrawingMode(int mode) {
    drawingMode = mode;
}

void drawBox(int x, int y, int width, int height, uint32_t colour) {
    if (!target || width <= 0 || height <= 0) return;
    int64_t y0 = std::max<int64_t>(y, 0);
    int64_t y1 = std::min<int64_t>(int64_t(y) + height, surfaceHeight);
    int64_t x0 = std::max<int64_t>(x, 0);
    int64_t x1 = std::min<int64_t>(int64_t(x) + width, surfaceWidth);
    if (y0 >= y1 || x0 >= x1) return;
    // A box held for settleBoxes is painted there, where it changed the picture.
    if (noteBox(int(x0), int(y0), int(x1), int(y1), opaquePixel(colour),
                drawingMode != DrawingModeAlphaBlend))
        return;
    if (drawingMode == DrawingModeAlphaBlend) {
        for (int64_t j = y0; j < y1; ++j)
            fillSpan(int(j), int(x0), int(x1 - 1), colour);
        return;
    }
    // Opaque boxes (the background fills most of the surface every frame).
    fillOpaqueBox(int(x0), int(y0), int(x1), int(y1), opaquePixel(colour));
}

void drawRoundBox(int x, int y, int width, int height, int rx, int ry, uint32_t colour) {
    if (!target || width <= 0 || height <= 0) return;
    noteAnyShape();
    if (2 * int64_t(rx) > width) rx = width / 2;
    if (2 * int64_t(ry) > height) ry = height / 2;
    if (rx <= 0 || ry <= 0) {
        drawBox(x, y, width, height, colour);
        return;
    }
    // A pixel belongs to the shape when its centre lies inside the rectangle whose corners are
    // quarter ellipses of radii rx and ry.
    int64_t y0 = std::max<int64_t>(y, 0);
    int64_t y1 = std::min<int64_t>(int64_t(y) + height, surfaceHeight);
    double innerLeft = double(x) + rx, innerRight = double(x) + width - rx;
    double innerTop = double(y) + ry, innerBottom = double(y) + height - ry;
    for (int64_t j = y0; j < y1; ++j) {
        double py = double(j) + 0.5;
        double dy = std::max({0.0, innerTop - py, py - innerBottom});
        if (dy == 0) {
            clippedSpan(j, x, int64_t(x) + width - 1, colour);
            continue;
        }
        double f = 1.0 - (dy / ry) * (dy / ry);
        if (f < 0) continue;
        double ex = rx * std::sqrt(f);
        int64_t i0 = int64_t(std::ceil(innerLeft - ex - 0.5));
        int64_t i1 = int64_t(std::floor(innerRight + ex - 0.5));
        clippedSpan(j, std::max<int64_t>(i0, x), std::min<int64_t>(i1, int64_t(x) + width - 1),
                    colour);
    }
}

void drawCircle(int x, int y, int radius, uint32_t colour) {
    if (!target || radius < 0) return;
    noteAnyShape();
    // Pixels whose offset from the centre satisfies dx^2 + dy^2 <= r^2 + r: the midpoint rule,
    // rounder than r^2 alone, and still exactly 2r + 1 pixels across through the centre.
    int64_t r = radius, limit = r * r + r;
    int64_t y0 = std::max<int64_t>(int64_t(y) - r, 0);
    int64_t y1 = std::min<int64_t>(int64_t(y) + r, surfaceHeight - 1);
    for (int64_t j = y0; j <= y1; ++j) {
        int64_t dy = j - y;
        int64_t rest = limit - dy * dy;
        if (rest < 0) continue;
        int64_t half = int64_t(std::sqrt(double(rest)));
        while (half * half > rest)
            --half;
        while ((half + 1) * (half + 1) <= rest)
            ++half;
        clippedSpan(j, int64_t(x) - half, int64_t(x) + half, colour);
    }
}

void drawLine(int x1, int y1, int x2, int y2, uint32_t colour) {
    if (!target) return;
    int64_t ax = x1, ay = y1, bx = x2, by = y2;
    // Far-off end points are first clipped (Liang-Barsky) to a margin around the surface so
    // that the walk below stays short whatever the coordinates.
    const double lo = -2, hiX = surfaceWidth + 1.0, hiY = surfaceHeight + 1.0;
    auto outside = [&](int64_t v, double max) { return v < lo || v > max; };
    if (outside(ax, hiX) || outside(bx, hiX) || outside(ay, hiY) || outside(by, hiY)) {
        double dx = double(bx - ax), dy = double(by - ay), t0 = 0, t1 = 1;
        auto clip = [&](double p, double q) {
            if (p == 0) return q >= 0;
            double t = q / p;
            if (p < 0) {
                if (t > t1) return false;
                t0 = std::max(t0, t);
            } else {
                if (t < t0) return false;
                t1 = std::min(t1, t);
            }
            return true;
        };
        if (!clip(-dx, double(ax) - lo) || !clip(dx, hiX - double(ax)) ||
            !clip(-dy, double(ay) - lo) || !clip(dy, hiY - double(ay)))
            return;
        double sx = double(ax), sy = double(ay);
        ax = int64_t(std::lround(sx + t0 * dx));
        ay = int64_t(std::lround(sy + t0 * dy));
        bx = int64_t(std::lround(sx + t1 * dx));
        by = int64_t(std::lround(sy + t1 * dy));
    }
    noteLine(int(std::clamp<int64_t>(std::min(ax, bx), 0, surfaceWidth)),
             int(std::clamp<int64_t>(std::min(ay, by), 0, surfaceHeight)),
             int(std::clamp<int64_t>(std::max(ax, bx) + 1, 0, surfaceWidth)),
             int(std::clamp<int64_t>(std::max(ay, by) + 1, 0, surfaceHeight)));
    // Bresenham: both end points included; equal end points give one pixel.
    int64_t dx = std::abs(bx - ax), dy = -std::abs(by - ay);
    int64_t sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1, err = dx + dy;
    for (;;) {
        plot(ax, ay, colour);
        if (ax == bx && ay == by) break;
        int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            ax += sx;
        }
        if (e2 <= dx) {
            err += dx;
            ay += sy;
        }
    }
}

Font *loadFont(const std::string &family, int pointSize) {
    auto *font = new Font;
    font->description = pango_font_description_new();
    pango_font_description_set_family(font->description, family.c_str());
    pango_font_description_set_style(font->description, PANGO_STYLE_NORMAL);
    pango_font_description_set_weight(font->description, PANGO_WEIGHT_NORMAL);
    font->pixelSize = std::max(pointSize, 1) * canvasPixelsPerPoint;
    pango_font_description_set_absolute_size(font->description,
                                             double(font->pixelSize) * PANGO_SCALE);
    return font;
}

void selectFont(Font *font) {
    currentFont = font;
}
Font *selectedFont() {
    return currentFont;
}

void drawText(double x, double y, const std::u16string &text, uint32_t colour) {
    if (!target || text.empty() || !layoutText(text)) return;
    noteAnyShape();
    double tx = std::trunc(x), ty = std::trunc(y);
    if (!std::isfinite(tx) || !std::isfinite(ty) || std::fabs(tx) > 1e6 || std::fabs(ty) > 1e6)
        return;
    if (drawingMode == DrawingModeDefault) {
        PangoRectangle box = logicalExtents();
        drawBox(int(tx), int(ty), int(std::ceil(double(box.width) / PANGO_SCALE)),
                int(std::ceil(double(box.height) / PANGO_SCALE)), 0xff000000u);
    }
    cairo_surface_mark_dirty(target);
    cairo_t *cr = cairo_create(target);
    cairo_set_source_rgb(cr, (colour & 255) / 255.0, ((colour >> 8) & 255) / 255.0,
                         ((colour >> 16) & 255) / 255.0);
    cairo_move_to(cr, tx, ty);
    pango_cairo_show_layout(cr, textLayout);
    cairo_destroy(cr);
    cairo_surface_flush(target);
}

double textWidth(const std::u16string &text) {
    if (!layoutText(text)) return 0;
    return double(logicalExtents().width) / PANGO_SCALE;
}

double textHeight(const std::u16string &text) {
    if (!layoutText(text)) return 0;
    return double(logicalExtents().height) / PANGO_SCALE;
}

void drawImage(const Image *image, int x, int y) {
    if (!target || !image || image->width <= 0 || image->height <= 0 ||
        image->rgba.size() < size_t(image->width) * size_t(image->height) * 4)
        return;
    noteAnyShape();
    blendImage(image, x, y);
}

void drawImageScaled(const Image *image, int x, int y, int width, int height) {
    if (!target || !image || width <= 0 || height <= 0) return;
    noteAnyShape();
    if (width == image->width && height == image->height) {
        drawImage(image, x, y);
        return;
    }
    Image *scaled = copyImage(image);
    if (scaled && resizeImage(scaled, width, height)) drawImage(scaled, x, y);
    freeImage(scaled);
}

uint32_t canvasPixel(int gadget, int x, int y) {
    auto *s = static_cast<cairo_surface_t *>(canvasCairoSurface(gadget));
    if (!s || x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) ||
        y >= cairo_image_surface_get_height(s))
        return 0;
    cairo_surface_flush(s);
    uint32_t v = reinterpret_cast<uint32_t *>(
        cairo_image_surface_get_data(s) + size_t(y) * size_t(cairo_image_surface_get_stride(s)))[x];
    return ((v >> 16) & 255) | (v & 0xff00) | ((v & 255) << 16) | 0xff000000u;
}

bool saveCanvasPng(int gadget, const std::string &path) {
    auto *s = static_cast<cairo_surface_t *>(canvasCairoSurface(gadget));
    return s && cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
}
