// Test support: two-tone detection and lag matching.
#include "support/tone.h"

#include <algorithm>
#include <cmath>

// Finds which of two tones sounds in a 44100 Hz recording and how far something shown lags behind
// it. toneIn compares the Goertzel power of both frequencies over one window; toneReadings and
// toneOnsets move such windows along the samples to get timed tones, and toneSwitches keeps the
// lasting changes among readings. changeLags then matches each shown change with the nearest heard
// moment through lagBehind.
double goertzelPower(const std::vector<float> &x, size_t start, size_t length, double hz) {
    double coeff = 2 * std::cos(2 * M_PI * hz / 44100), s1 = 0, s2 = 0;
    for (size_t i = start; i < start + length; i++) {
        double s0 = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

int toneIn(const std::vector<float> &x, size_t start, size_t length, double lowHz, double highHz,
           double floor) {
    double low = goertzelPower(x, start, length, lowHz);
    double high = goertzelPower(x, start, length, highHz);
    return std::max(low, high) < floor ? 0 : low > high ? 1 : 2;
}

ToneMoments toneReadings(const std::vector<float> &mono, const std::vector<double> &times,
                         double lowHz, double highHz, size_t stepFrames) {
    ToneMoments readings;
    // The window spans centre - 220 to centre + 220, 441 samples or 10 ms, so 220 is the first
    // centre that fits.
    for (size_t centre = 220; centre + 221 < mono.size(); centre += stepFrames)
        readings.emplace_back(times[centre], toneIn(mono, centre - 220, 441, lowHz, highHz));
    return readings;
}

ToneMoments toneSwitches(const ToneMoments &readings, int hold) {
    ToneMoments out;
    for (size_t i = 1; i + size_t(hold) - 1 < readings.size(); i++) {
        int before = readings[i - 1].second, now = readings[i].second;
        // Only neighbouring readings are compared, so 1, 0, 2 yields no switch.
        if (!before || !now || before == now) continue;
        bool stays = true;
        for (size_t k = i + 1; k < i + size_t(hold); k++)
            stays = stays && readings[k].second == now;
        if (stays) out.push_back(readings[i]);
    }
    return out;
}

ToneMoments toneOnsets(const std::vector<float> &mono, const std::vector<double> &times,
                       double lowHz, double highHz) {
    ToneMoments heard;
    int last = 0, run = 0, candidate = 0;
    double candidateAt = 0;
    for (size_t start = 0; start + 441 < mono.size(); start += 441) {
        int tone = toneIn(mono, start, 441, lowHz, highHz);
        if (tone == 0 || tone == last) {
            run = 0;
            continue;
        }
        if (tone != candidate) {
            candidate = tone;
            candidateAt = times[start];
            run = 0;
        }
        // A tone that starts at window 10 and holds is confirmed at window 14 but timed at window
        // 10; last then stops it from being reported again.
        if (++run == 5) {
            heard.emplace_back(candidateAt, tone);
            last = tone;
        }
    }
    return heard;
}

double lagBehind(const std::pair<double, int> &shown, const ToneMoments &heard) {
    double best = 1e9;
    // Distances compare by size but best keeps its sign: shown at 1000, heard at 980 and 1030,
    // gives 20.
    for (const auto &[t, tone] : heard)
        if (tone == shown.second && std::fabs(shown.first - t) < std::fabs(best))
            best = shown.first - t;
    return best;
}

std::vector<double> changeLags(const ToneMoments &shown, const ToneMoments &heard,
                               std::string *each) {
    std::vector<double> lags;
    for (size_t i = 1; i < shown.size(); i++) {
        lags.push_back(lagBehind(shown[i], heard));
        if (each) each->append(" ").append(std::to_string(std::lround(lags.back()))).append(";");
    }
    return lags;
}

double medianOf(std::vector<double> &values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // An even count takes the upper middle value: 1, 2, 3, 4 gives 3.
    return values[values.size() / 2];
}
