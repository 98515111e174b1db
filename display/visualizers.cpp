// The spectrum sampler and the six visualizers. Per-point values are kept as 32-bit floats
// after double-precision arithmetic, so the pictures are the same on every machine.
#include "display/visualizers.h"

#include "core/player_state.h"
#include "display/layout.h"
#include "drawing/draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;
// Sets the reach of two visualizers: the longest ray ends at 0.48 of the shorter side, and a
// full-scale sample lies 0.48 of the height from the middle, leaving about 2 per cent free at each
// edge.
constexpr double outerRayFactor = 0.48000000000000004;

const Colour lineColour = RGBA(200, 210, 235, 255);
const Colour barColour = RGBA(60, 140, 255, 255);
// The alpha here and in centreLineColour counts only under DrawingModeAlphaBlend; in other modes
// drawBox writes the colour opaque.
const Colour markerColour = RGBA(230, 240, 255, 180);
const Colour centreLineColour = RGBA(200, 210, 235, 120);

// Joins each point to the one before it; the first point only starts the path.
struct Polyline {
    // A negative prevX stands for "no point yet", so a segment is drawn only from a point whose x
    // is 0 or more.
    float prevX = -1, prevY = -1;
};

// Points are kept unrounded and rounded only when drawn, so consecutive segments share exactly the
// same end pixel.
void addPoint(Polyline &line, float x, float y, Colour colour) {
    if (line.prevX >= 0)
        drawLine(toPixel(line.prevX), toPixel(line.prevY), toPixel(x), toPixel(y), colour);
    line.prevX = x;
    line.prevY = y;
}

} // namespace

float sampleLevel(float position, float exponent) {
    const std::vector<float> &bins = player.fftBins;
    const int64_t count = int64_t(bins.size());
    if (count == 0) return 0;
    // An exponent below 1 moves inner positions toward higher bins while both ends stay put: with
    // 1024 bins, position 0.5 and exponent 0.9 give 1023 * 0.536, bin 548 instead of 511.
    double warped = (count - 1) * std::pow(double(position), double(exponent));
    int64_t index = 0;
    // Clamped before the cast, because converting a double that int64_t cannot hold is undefined;
    // a non-finite value leaves bin 0.
    if (std::isfinite(warped)) index = int64_t(std::clamp(warped, 0.0, double(count - 1)));
    float sum = 0;
    for (int64_t k = -2; k <= 2; ++k) {
        int64_t i = index + k;
        if (i >= 0 && i < count) sum = float(double(sum) + double(bins[size_t(i)]));
    }
    // The divisor stays 5 at the ends of the spectrum, where bins outside the vector add nothing:
    // at bin 0 three bins of 0.5 average 0.3.
    float average = float(double(sum) / 5);
    // Maps an average of 0 to 0 and of 1 to 1, lifting quiet sounds between them: 0.1 gives log 5
    // / log 41, about 0.43.
    float level = float(std::log(double(average) * 40 + 1) / std::log(41.0));
    if (!(level >= 0)) return 0; // also NaN from a negative or NaN average
    return level > 1 ? 1.0f : level;
}

void drawLineSpectrum(int x, int y, int w, int h) {
    Polyline line;
    for (int i = 0; i <= 71; ++i) {
        float t = float(i / 71.0);
        float level = sampleLevel(t, spectrumExponent);
        addPoint(line, float(x + double(t) * w), float(double(y) + h - double(level) * h),
                 lineColour);
    }
}

void drawPeakBars(int x, int y, int w, int h) {
    // The loop indexes entries 0 to 59, so a shorter vector is grown first; peaks already held are
    // kept and new ones start at 0.
    if (player.peakLevels.size() < 60) player.peakLevels.resize(peakLevelCount, 0.0f);
    float pitch = float(w / 60.0);
    for (int i = 0; i < 60; ++i) {
        float t = float(i / 59.0);
        float level = sampleLevel(t, spectrumExponent);
        float height = float(double(level) * h);
        // Each left edge is computed from i, so rounding errors do not add up across the bars.
        // With w = 600 the pitch is 10: bars are 8 wide and start at x + 1, x + 11 and so on, 2
        // pixels apart.
        int left = toPixel(x + double(i) * pitch + 1);
        int width = toPixel(double(pitch) - 2);
        drawBox(left, toPixel(double(y) + h - height), width, toPixel(height), barColour);

        float &peak = player.peakLevels[size_t(i)];
        // A rising level lifts the peak at once, while the fall is one peakDecay per call, so its
        // speed follows the frame rate.
        if (level > peak) {
            peak = level;
        } else {
            // A held peak falls toward its bar, never below it: with a frozen spectrum (stopped
            // or stalled) it comes to rest on the bar instead of bobbing a step down and back
            // up on every frame, which also kept a stopped window redrawing for ever.
            peak = std::max(float(double(peak) - double(player.peakDecay)), level);
            if (peak < 0) peak = 0;
        }
        float top = float(double(y) + h - double(peak) * h - 2);
        // Keeping the bar's left edge and width lets joinColumn merge bar and marker into one
        // area.
        drawBox(left, toPixel(top), width, 2, markerColour);
    }
}

void drawMirrorBars(int x, int y, int w, int h) {
    float pitch = float(w / 56.0);
    float middle = float(y + h * 0.5);
    for (int i = 0; i < 56; ++i) {
        float t = float(i / 55.0);
        float level = sampleLevel(t, spectrumExponent);
        float half = float(double(level) * (h * 0.5));
        int left = toPixel(x + double(i) * pitch + 1);
        int width = toPixel(double(pitch) - 2);
        drawBox(left, toPixel(double(middle) - half), width, toPixel(half), barColour);
        drawBox(left, toPixel(middle), width, toPixel(half), barColour);
    }
    // Drawn last so that it stays visible over the bars, and on its own when every level is 0.
    drawBox(x, toPixel(middle), w, 1, centreLineColour);
}

void drawCircleSpectrum(int x, int y, int w, int h) {
    float cx = float(x + w * 0.5), cy = float(y + h * 0.5);
    float side = float(std::min(w, h));
    float base = float(double(side) * 0.5 - 8);
    float swing = float(double(side) * 0.2);
    Polyline line;
    // Point 120 returns to the angle of point 0 but samples the last bin, so the ring closes with
    // a radial step when the two levels differ.
    for (int i = 0; i <= 120; ++i) {
        float t = float(i / 120.0);
        float level = sampleLevel(t, spectrumExponent);
        float angle = float(double(t) * 2 * pi);
        float r = float(double(base) + double(level) * swing);
        addPoint(line, float(cx + std::cos(double(angle)) * r),
                 float(cy + std::sin(double(angle)) * r), lineColour);
    }
}

void drawRays(int x, int y, int w, int h) {
    float cx = float(x + w * 0.5), cy = float(y + h * 0.5);
    float side = float(std::min(w, h));
    float inner = float(double(side) * 0.22);
    float outer = float(double(side) * outerRayFactor);
    for (int i = 0; i < 64; ++i) {
        // Divided by 64, not 63, so that the last ray does not fall on the first.
        float t = float(i / 64.0);
        float level = sampleLevel(t, spectrumExponent);
        float angle = float(double(t) * 2 * pi);
        // With side = 200 the radius runs from 44 to 96, and level 0.5 gives 70; at level 0 the
        // ray is a single pixel.
        float r = float(inner + double(level) * (double(outer) - inner));
        double c = std::cos(double(angle)), s = std::sin(double(angle));
        float x1 = float(cx + c * inner), y1 = float(cy + s * inner);
        float x2 = float(cx + c * r), y2 = float(cy + s * r);
        drawLine(toPixel(x1), toPixel(y1), toPixel(x2), toPixel(y2), barColour);
    }
}

void drawOscilloscope(int x, int y, int w, int h) {
    const std::vector<float> &buffer = player.waveform;
    int64_t n = player.waveformBytes;
    if (n <= 0) {
        drawBox(x, y + h / 2, w, 1, centreLineColour);
        return;
    }
    // The byte count becomes a count of 4-byte floats, limited to what the vector holds.
    int64_t count = std::min<int64_t>(n / 4, int64_t(buffer.size()));
    // Also keeps the clamp below valid, since its upper bound count - 1 must not be negative.
    if (count <= 1) return;
    float middle = float(y + h * 0.5);
    Polyline line;
    for (int i = 0; i < w; ++i) {
        // Picks one sample per column without averaging: with 1024 samples and w = 400, column 100
        // reads sample 256.
        int64_t j = int64_t(double(i) * double(count) / w);
        j = std::clamp<int64_t>(j, 0, count - 1);
        float sample = buffer[size_t(j)];
        // The negated test also catches NaN, which is drawn as silence; anything else below -1 is
        // cut to -1.
        if (!(sample >= -1)) sample = std::isnan(sample) ? 0.0f : -1.0f;
        if (sample > 1) sample = 1;
        addPoint(line, float(x + i), float(middle - double(sample) * (h * outerRayFactor)),
                 lineColour);
    }
}

void drawVisualizer(int x, int y, int w, int h) {
    // Only drawPeakBars changes player state, so held peaks do not decay through the other modes.
    switch (player.visualizerMode) {
    case VisualizerLine:
        drawLineSpectrum(x, y, w, h);
        break;
    case VisualizerBars:
        drawPeakBars(x, y, w, h);
        break;
    case VisualizerMirrorBars:
        drawMirrorBars(x, y, w, h);
        break;
    case VisualizerCircle:
        drawCircleSpectrum(x, y, w, h);
        break;
    case VisualizerRays:
        drawRays(x, y, w, h);
        break;
    case VisualizerOscilloscope:
        drawOscilloscope(x, y, w, h);
        break;
    default:
        break;
    }
}
