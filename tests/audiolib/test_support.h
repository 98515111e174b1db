// Helpers of the audio library's tests: the loopback stream server (stream_server.py), tone
// files generated with the ffmpeg tool, recordings of the null sink's monitor with parec, and
// the fixture of the tests that play. Bounded waits, process guards and tone detection come
// from the shared test support (support/).
#pragma once

#include "support/process.h"
#include "support/tone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A running stream_server.py on an ephemeral loopback port, ended with its owner; port is 0
// when it failed to start.
struct TestServer {
    OwnedProcess process;
    int port = 0;
};
// Starts the server over the generated media (generating them first when missing); extra
// arguments go to the server (e.g. {"--seconds-per-file", "3"}).
TestServer startTestServer(const std::vector<std::string> &extra = {});
void stopTestServer(TestServer &server);
std::string streamUrl(const TestServer &server, const std::string &mode, const std::string &file);
// The body of the server's answer to GET path; empty when it cannot be asked.
std::string askServer(const TestServer &server, const std::string &path);
// The server's count of requests for /mode/file, -1 when it cannot be asked.
int requestCount(const TestServer &server, const std::string &mode, const std::string &file);
// A loopback port nobody listens on (bound, then closed).
int closedPort();

// Records the null sink's monitor: stereo float frames interleaved, exactly seconds long,
// beginning when the call is made (parec's connection time aside). Empty on failure.
std::vector<float> recordMonitor(double seconds);

// A monitor recording running in the background, with the steady-clock time at which each
// frame reached us (parec asked for 5 ms of latency), for timing what is heard.
struct TimedRecording {
    std::vector<float> mono;   // (left + right) / 2
    std::vector<double> times; // steady ms per frame of mono
};
// Stops parec when it goes (a test that failed before stopTimedRecording).
struct MonitorRecorder;
struct MonitorRecorderEnd {
    void operator()(MonitorRecorder *recorder) const;
};
using TimedRecorder = std::unique_ptr<MonitorRecorder, MonitorRecorderEnd>;
TimedRecorder startTimedRecording();
// Waits, at most `timeoutMs`, until the null sink has settled: the monitor has delivered its
// audio in small steady reads (none more than monitorGapMs after the last) for `holdMs`, as it
// does once the sink has picked its block size. Giving up, it says so and what it saw, and the
// test goes on with the output as it is.
inline constexpr double monitorGapMs = 50;
bool waitForSteadyMonitor(const TimedRecorder &recorder, double holdMs = 1000,
                          int timeoutMs = 10000);
TimedRecording stopTimedRecording(TimedRecorder &recorder);

// Threads of this process (/proc/self/task).
int threadCount();
// Milliseconds on the steady clock.
double nowMs();
// True when the test environment's private sound server is there (PULSE_SERVER set); tests
// that play audio skip otherwise rather than play tones on a developer's speakers.
bool haveTestSoundServer();

// The fixture of the tests that play through the library: the loopback stream server for the
// whole suite, and BASS_Init before each test (BASS_Free after it, unless the test freed it
// and cleared `initialised`). Skips without the test environment's sound server.
class PlayingTest : public ::testing::Test {
  protected:
    static TestServer server;
    bool initialised = false;

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
};
