// The real player executable, copied into a folder of its own with or without an audio library
// beside it: where it looks for the library, what it shows when that fails, the order of its
// calls from start-up to shutdown, and that it always exits with status 0.
#include "support/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace {

struct PlayerRun {
    int status = -1;
    std::string output; // standard output and error
    std::string calls;  // the stand-in library's call log
};

class PlayerProcess : public ::testing::Test {
  protected:
    std::string dir, lib;
    void SetUp() override {
        dir = makeTempDir();
        copyFile(PLAYER_PATH, dir + "/koveline-player");
        chmod((dir + "/koveline-player").c_str(), 0755);
        mkdir((dir + "/lib").c_str(), 0755);
        lib = dir + "/lib";
    }
    void TearDown() override { removeTree(dir); }

    // Runs the player without a display: it binds the library, initialises it, cannot open its
    // window and shuts down; message boxes then print their text.
    PlayerRun runHeadless(const std::vector<std::string> &env = {}) {
        std::vector<std::string> all = {
            "DISPLAY=", "WAYLAND_DISPLAY=", "KOVELINE_STUB_LOG=" + dir + "/calls.log",
            "LD_LIBRARY_PATH=" + lib};
        all.insert(all.end(), env.begin(), env.end());
        PlayerRun run;
        pid_t pid = spawnProcess({dir + "/koveline-player"}, all, dir + "/out.txt");
        run.status = waitProcess(pid, 60000);
        run.output = readFile(dir + "/out.txt");
        run.calls = readFile(dir + "/calls.log");
        return run;
    }
};

const char *missingText = "BASS manquant: La bibliothèque 'libbass.so' est introuvable. "
                          "Place-la à côté de l'exécutable ou dans un chemin système.";

TEST_F(PlayerProcess, LibrarySearchOrder) {
    // What lies beside the executable, whether a good library is on the search path, and
    // whether the player then finds a library.
    enum Beside { Nothing, Complete, WithoutPause, EmptyFile, Directory, Garbage };
    struct Case {
        const char *name;
        Beside beside;
        bool onSearchPath;
        bool loads;
    } cases[] = {
        {"nothing anywhere", Nothing, false, false},
        {"complete beside", Complete, false, true},
        {"only on the search path", Nothing, true, true},
        {"empty file beside falls back to the search path", EmptyFile, true, true},
        {"directory beside falls back to the search path", Directory, true, true},
        {"broken file beside is not replaced", Garbage, true, false},
        {"library without BASS_ChannelPause", WithoutPause, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string beside = dir + "/libbass.so";
        removeTree(beside);
        removeTree(lib + "/libbass.so");
        removeTree(dir + "/calls.log");
        switch (c.beside) {
        case Nothing:
            break;
        case Complete:
            copyFile(STUB_COMPLETE_PATH, beside);
            break;
        case WithoutPause:
            copyFile(STUB_NOPAUSE_PATH, beside);
            break;
        case EmptyFile:
            writeFile(beside, "");
            break;
        case Directory:
            mkdir(beside.c_str(), 0755);
            break;
        case Garbage:
            writeFile(beside, std::string(4096, '\x7f'));
            break;
        }
        if (c.onSearchPath) copyFile(STUB_COMPLETE_PATH, lib + "/libbass.so");
        PlayerRun run = runHeadless();
        EXPECT_EQ(run.status, 0);
        if (c.loads) {
            EXPECT_EQ(run.calls, "BASS_Init -1 44100 0 null null\nBASS_Free\n");
            EXPECT_EQ(run.output.find("BASS manquant"), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.calls, "");
            EXPECT_NE(run.output.find(missingText), std::string::npos) << run.output;
        }
    }
}

TEST_F(PlayerProcess, FailedInitialisationShowsItsCodeAndEndsTheProgram) {
    copyFile(STUB_COMPLETE_PATH, dir + "/libbass.so");
    for (const char *code : {"23", "-5"}) {
        removeTree(dir + "/calls.log");
        PlayerRun run = runHeadless({std::string("KOVELINE_STUB_INIT_ERROR=") + code});
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.output.find(std::string("Erreur: BASS_Init a échoué (code ") + code + ")"),
                  std::string::npos)
            << run.output;
        // The program ends at once: no stream, no BASS_Free.
        EXPECT_EQ(run.calls, "BASS_Init -1 44100 0 null null\nBASS_ErrorGetCode\n");
    }
}

// With a display: the boxes are real windows, and the listener ends the program.
class PlayerWindow : public PlayerProcess {
  protected:
    pid_t pid = -1;
    void TearDown() override {
        if (pid > 0) waitProcess(pid, 1);
        PlayerProcess::TearDown();
    }
    void start(const std::vector<std::string> &env = {}) {
        std::vector<std::string> all = {"KOVELINE_STUB_LOG=" + dir + "/calls.log",
                                        "LD_LIBRARY_PATH=" + lib};
        all.insert(all.end(), env.begin(), env.end());
        pid = spawnProcess({dir + "/koveline-player"}, all, dir + "/out.txt");
        ASSERT_GT(pid, 0);
    }
    std::string findWindow(const std::string &name) {
        std::string id;
        waitUntil(
            [&] {
                std::string out =
                    runCommand({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"});
                id = out.substr(0, out.find('\n'));
                return !id.empty();
            },
            30000, 50);
        return id;
    }
    int finish() {
        int status = waitProcess(pid, 30000);
        pid = -1;
        return status;
    }
};

TEST_F(PlayerWindow, MissingLibraryShowsTheBoxAndExitsAfterOk) {
    start();
    std::string box = findWindow("BASS manquant");
    ASSERT_FALSE(box.empty());
    runCommand({"xdotool", "windowfocus", "--sync", box});
    runCommand({"xdotool", "key", "--window", box, "Return"});
    EXPECT_EQ(finish(), 0);
}

// The close button, or the X window destroyed from outside (some tools and compositors do
// that): either way the same shutdown, exit status 0, and no complaint from GTK.
TEST_F(PlayerWindow, ClosingTheWindowStopsAndFreesTheStreamBeforeFreeingTheLibrary) {
    copyFile(STUB_COMPLETE_PATH, dir + "/libbass.so");
    for (int run = 0; run < 4; ++run) {
        bool play = run % 2 == 1, destroy = run >= 2;
        SCOPED_TRACE(std::string(play ? "while playing" : "without a stream") +
                     (destroy ? ", window destroyed" : ", close button"));
        removeTree(dir + "/calls.log");
        start();
        std::string window = findWindow("Koveline Player");
        ASSERT_FALSE(window.empty());
        if (play) {
            // The play button's centre, (482, 362) canvas pixels, is (241, 181) points; the
            // canvas sits below the menu bar, at the bottom of the window.
            // A window that was just mapped may not take the first click yet, and its menu bar
            // may not have its height yet: press again, with a fresh geometry, until the press
            // reaches the library (further presses only play again).
            ASSERT_TRUE(waitUntil(
                [&] {
                    std::string geometry = runCommand({"xdotool", "getwindowgeometry", window});
                    int width = 0, height = 0;
                    std::string::size_type at = geometry.find("Geometry: ");
                    if (at == std::string::npos ||
                        sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) != 2 ||
                        height <= 220)
                        return false;
                    runCommand({"xdotool", "mousemove", "--window", window, "241",
                                std::to_string(height - 220 + 181), "click", "1"});
                    return readFile(dir + "/calls.log").find("ChannelPlay") != std::string::npos;
                },
                30000, 300));
        }
        if (destroy) {
            // The player runs its event loop (it answers the desktop's ping) and, while
            // playing, a few frame ticks have come (each fetches the spectrum); then the window
            // goes while ticks keep coming. Without a stream the frame timer sleeps.
            int pinged = -1;
            runCommand({XPING_PATH, window, "10000"}, 15000, &pinged);
            EXPECT_EQ(pinged, 0) << "no answer to the ping";
            auto ticksAfterPlay = [&] {
                std::string calls = readFile(dir + "/calls.log");
                int ticks = 0;
                size_t at = calls.rfind("BASS_ChannelPlay");
                while (at != std::string::npos &&
                       (at = calls.find("BASS_ChannelGetData", at + 1)) != std::string::npos)
                    ++ticks;
                return ticks;
            };
            if (play) {
                EXPECT_TRUE(waitUntil([&] { return ticksAfterPlay() >= 3; }, 10000));
            }
            runCommand({XCLOSE_PATH, "--destroy", window});
        } else {
            runCommand({XCLOSE_PATH, window});
        }
        EXPECT_EQ(finish(), 0);
        std::string output = readFile(dir + "/out.txt");
        // GDK itself notes "GdkWindow ... unexpectedly destroyed" once. When the destroy lands
        // while a frame is still on its way, GDK's own handling of that same event also finds
        // the window's frame clock gone (_gdk_frame_clock_thaw), before any code of ours runs:
        // that line is left out. Nothing else may follow.
        if (destroy) {
            std::string kept, line;
            std::istringstream lines(output);
            while (std::getline(lines, line))
                if (line.find("_gdk_frame_clock_thaw") == std::string::npos) kept += line + "\n";
            output = kept;
        }
        EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
        EXPECT_EQ(output.find("Gtk-WARNING"), std::string::npos) << output;
        std::string calls = readFile(dir + "/calls.log");
        // The calls after the last press on play, leaving out the frame timer's data fetches.
        std::vector<std::string> tail;
        std::istringstream in(calls);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("BASS_ChannelPlay", 0) == 0)
                tail.clear();
            else if (line.rfind("BASS_ChannelGetData", 0) != 0)
                tail.push_back(line);
        }
        if (play) {
            ASSERT_EQ(tail.size(), 3u) << calls;
            EXPECT_EQ(tail[0].rfind("BASS_ChannelStop ", 0), 0u) << calls;
            EXPECT_EQ(tail[1].rfind("BASS_StreamFree ", 0), 0u) << calls;
            EXPECT_EQ(tail[2], "BASS_Free") << calls;
        } else {
            EXPECT_EQ(calls, "BASS_Init -1 44100 0 null null\nBASS_Free\n");
        }
    }
}

} // namespace
