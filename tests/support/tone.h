// Test support: telling two tones apart in what the null sink played, and timing what a
// library shows (a spectrum, a title) against the moment its tone was heard.
#pragma once

#include <string>
#include <utility>
#include <vector>

// (steady-clock ms, tone): tone 1 is the low one, 2 the high one, 0 neither.
using ToneMoments = std::vector<std::pair<double, int>>;

// Goertzel power of `hz` in samples [start, start + length) of a 44100 Hz signal.
double goertzelPower(const std::vector<float> &x, size_t start, size_t length, double hz);
// Which of the two tones a window holds: 0 when both are below `floor` (silence).
int toneIn(const std::vector<float> &x, size_t start, size_t length, double lowHz, double highHz,
           double floor = 100);
// The tone of each 10 ms window of a recording (mono at 44100 Hz, `times` its frames' moments),
// a window every `stepFrames`, timed at the window's middle.
ToneMoments toneReadings(const std::vector<float> &mono, const std::vector<double> &times,
                         double lowHz, double highHz, size_t stepFrames = 220);
// Moments where readings turn to the other tone and stay for `hold` readings; tone 0 never
// counts (silence between songs, a gap under load).
ToneMoments toneSwitches(const ToneMoments &readings, int hold = 3);
// When each tone begins to be heard in a recording: the moment 10 ms windows turn to it and
// stay for five windows.
ToneMoments toneOnsets(const std::vector<float> &mono, const std::vector<double> &times,
                       double lowHz, double highHz);
// How long after the nearest moment `heard` turned to the same tone `shown` turned to it, in
// ms (negative: shown before heard); 1e9 when that tone was never heard.
double lagBehind(const std::pair<double, int> &shown, const ToneMoments &heard);
// lagBehind for every change of `shown` after its first (the first comes with the first
// sound, not with a change), in order; each lag rounded is appended to `each` as " N;".
std::vector<double> changeLags(const ToneMoments &shown, const ToneMoments &heard,
                               std::string *each);
// The median of `values` (sorted in place); 0 for none.
double medianOf(std::vector<double> &values);
