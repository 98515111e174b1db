// Drawing on canvas surfaces: exact, non-anti-aliased shapes in three drawing modes, Pango text
// and images. Surfaces are Cairo image surfaces kept here, shown in a window by the toolkit or
// used offscreen by tests. UI thread only.
#pragma once

#include "base/image.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Colours are packed as red | green << 8 | blue << 16 | alpha << 24.
enum DrawingMode : int {
    DrawingModeDefault = 0,     // shapes write red, green, blue; text on an opaque black box
    DrawingModeTransparent = 1, // as 0, but text has no background box
    DrawingModeAlphaBlend = 16, // shapes and images blend by alpha; truncated integer maths
};

struct Font; // opaque; lives until the process ends

// Every canvas surface shown in a window is twice its size in points, and fonts are drawn at
// twice their point size: the layout is written for that pixel space.
constexpr int canvasPixelsPerPoint = 2;

// Creates (or replaces) the surface of canvas `gadget`, `width` x `height` pixels, opaque white.
// A canvas of a window keeps its place in the window when its surface is replaced or released.
bool createCanvasSurface(int gadget, int width, int height);
void releaseCanvasSurface(int gadget);
bool canvasSurfaceExists(int gadget);
// Size of a canvas's surface in pixels; 0 when it has none.
int canvasWidth(int gadget);
int canvasHeight(int gadget);

// Begins drawing on a canvas in mode 0; false when there is no such surface (or drawing has
// already begun). stopDrawing ends it and, for a canvas shown in a window, has the window
// show the surface again.
bool startDrawing(int gadget);
void stopDrawing();
// Names an area (canvas pixels, clipped to the surface) that this drawing changed: stopDrawing
// then has the window show those areas again, and nothing else of the canvas. Without any
// call it shows the whole canvas. Must be called while drawing.
void addDamage(int x, int y, int width, int height);
// Copies the rectangle (x, y, w, h) of another canvas's surface to the same place on the
// surface being drawn, clipped to both. False when not drawing or there is no such canvas.
bool copyCanvasArea(int fromGadget, int x, int y, int width, int height);
// Notes, from now until endNotingAreas, the boxes drawBox paints and the bounding boxes of the
// lines drawLine draws, so that the next frame can restore and show those alone instead of a
// whole region (a visualizer's bars or lines leave most of their panel as it was). Must be
// called while drawing. With `holdBoxes`, opaque boxes are not painted but kept for
// settleBoxes, which must come next and paints only where they change the picture; any other
// shape first paints the boxes held so far and ends the holding. Held boxes are not noted as
// areas: endNotingAreas is false while they are still held (notedBoxes gives them).
void beginNotingAreas(bool holdBoxes = false);
// Ends noting. True with `areas` (x, y, w, h, clipped) covering every pixel drawn since
// beginNotingAreas, boxes with the same left and right edges joined into one, and a line's box
// joined to the area noted just before when they meet side by side within 48 pixels across;
// false when another shape drew meanwhile or more than 64 such areas were noted: then the
// whole region must be taken as changed.
bool endNotingAreas(std::vector<std::array<int, 4>> &areas);
// An opaque box a frame painted: [x0, x1) x [y0, y1), clipped to the surface, and the pixel
// written there (xRGB with alpha 255, as the surface holds it).
struct PaintedBox {
    int x0, y0, x1, y1;
    uint32_t pixel;
};
// After endNotingAreas: true with `boxes` the boxes painted during that noting, in painting
// order, when nothing but opaque boxes (modes 0 and 1, at most 512 of them) was drawn; false
// with `boxes` empty otherwise. Asked once per noting.
bool notedBoxes(std::vector<PaintedBox> &boxes);
// While drawing, once a frame's boxes `now` are painted, or held, over the frame whose boxes
// were `before`, on a canvas that is the picture of canvas `backdrop` wherever neither frame
// drew: paints the held boxes where their colour differs from the last frame's, restores from
// `backdrop` the pixels that `before` covered and `now` does not, and names as damage only the
// pixels whose colour differs between the two frames. Most of a bar is the same
// from one frame to the next: only where it grew or shrank and its marker moved are shown again,
// each such area as it is (not joined per column), and when nothing changed and nothing else
// was named, stopDrawing shows nothing.
void settleBoxes(int backdrop, const std::vector<PaintedBox> &before,
                 const std::vector<PaintedBox> &now);
// A number for the canvas's content: a new one whenever its surface is created or drawing on
// it begins, never reused; 0 when the canvas has no surface. Whoever drew last and kept the
// number knows, while it is unchanged, that nobody drew there since.
uint64_t canvasStamp(int gadget);
int outputWidth();
int outputHeight();
void setDrawingMode(int mode);

// Shapes, clipped to the surface, never anti-aliased; any int coordinates are safe. A width or
// height of 0 or less draws nothing.
void drawBox(int x, int y, int width, int height, uint32_t colour);
// Radii larger than half a side are limited to half that side (integer division). A pixel
// is drawn when its centre lies inside the rectangle with quarter-ellipse corners.
void drawRoundBox(int x, int y, int width, int height, int rx, int ry, uint32_t colour);
// Pixels with dx^2 + dy^2 <= r^2 + r from the centre: 2r + 1 across; radius < 0 draws nothing.
void drawCircle(int x, int y, int radius, uint32_t colour);
// One pixel wide (Bresenham), both end points included; equal end points give one pixel.
void drawLine(int x1, int y1, int x2, int y2, uint32_t colour);

// Fonts by family name and size in points, regular face; a missing family falls back through
// fontconfig. Drawn at pointSize x 2 pixels. Never null.
Font *loadFont(const std::string &family, int pointSize);
void selectFont(Font *font);
// The font selected last; null before any selection.
Font *selectedFont();
// Text is plain text (never markup) on one line (a line break shows as a glyph; NUL as
// U+FFFD), anti-aliased, with the top-left corner of its line box at (x, y) truncated toward
// zero. In mode 0 the line box is first filled black. Colour alpha is not applied. Nothing is
// drawn without a selected font or at a non-finite or far-off position. Widths and heights
// are those of the line box, in pixels, as real numbers (0 without a font).
void drawText(double x, double y, const std::u16string &text, uint32_t colour);
double textWidth(const std::u16string &text);
double textHeight(const std::u16string &text);

// Images: at their own size, or smoothly scaled into a rectangle. Null draws nothing.
void drawImage(const Image *image, int x, int y);
void drawImageScaled(const Image *image, int x, int y, int width, int height);

// For tests: the Cairo surface of a canvas as an opaque pointer
// (cairo_surface_t *), null when none; and a pixel read back as a packed colour, alpha 255.
void *canvasCairoSurface(int gadget);
uint32_t canvasPixel(int gadget, int x, int y);
bool saveCanvasPng(int gadget, const std::string &path);
// A pixel of the canvas as a 1x display shows it, (x, y) in points: the rounded mean of the
// 2 x 2 block of surface pixels, as a packed colour with alpha 255; 0 outside or without one.
uint32_t presentedPixel(int gadget, int x, int y);
