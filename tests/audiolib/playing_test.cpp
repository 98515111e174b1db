// The fixture of the tests that play through the library, apart from the other helpers: only
// the programs that link the library itself use it.
#include "audiolib/bass.h"
#include "tests/audiolib/test_support.h"

TestServer PlayingTest::server;

void PlayingTest::SetUpTestSuite() {
    server = startTestServer();
}

void PlayingTest::TearDownTestSuite() {
    stopTestServer(server);
}

void PlayingTest::SetUp() {
    if (!haveTestSoundServer()) GTEST_SKIP() << "needs scripts/with-test-env (PULSE_SERVER)";
    ASSERT_NE(server.port, 0) << "stream_server.py did not start";
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 1) << BASS_ErrorGetCode();
    initialised = true;
}

void PlayingTest::TearDown() {
    if (initialised) BASS_Free();
}
