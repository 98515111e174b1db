// The sleep timer: arming from the menu, the label with the time left, the fade and the stop.
#include "app/sleep_timer.h"

#include "app/playback.h"
#include "base/system.h"
#include "base/text.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "toolkit/toolkit.h"

namespace {

struct SleepChoice {
    int command;
    const char *label;
    int64_t minutes; // 0: off, or at the end of the title
};
constexpr SleepChoice choices[] = {
    {MenuSleepOff, "Désactivé", 0},
    {MenuSleep15, "Dans 15 minutes", 15},
    {MenuSleep30, "Dans 30 minutes", 30},
    {MenuSleep60, "Dans 1 heure", 60},
    {MenuSleep90, "Dans 1 h 30", 90},
    {MenuSleep120, "Dans 2 heures", 120},
    {MenuSleepEndOfTitle, "À la fin du titre", 0},
};
constexpr int labelPeriodMs = 1000;

// Both 0 and MenuSleepOff count as off; disarm leaves the second.
bool armed() {
    return player.sleepChoice != 0 && player.sleepChoice != MenuSleepOff;
}

void showLabel() {
    int64_t left = player.sleepEndsAt ? player.sleepEndsAt - elapsedMilliseconds() : 0;
    // During a fade the end time has passed or was never set, so the label shows 0 min.
    if (player.fadeStartedAt) left = 0;
    setMenuItemLabel(MainMenuBar, MenuSleepTimer,
                     fromUtf8(sleepTimerLabel(player.sleepChoice, left)));
}

void disarm() {
    // Read before the fields below are cleared, since the last step depends on it.
    bool wasFading = player.fadeStartedAt != 0;
    player.sleepChoice = MenuSleepOff;
    player.sleepEndsAt = 0;
    player.sleepTitle.clear();
    player.fadeStartedAt = 0;
    player.fadeLengthMs = 0;
    removeWindowTimer(MainWindow, SleepTimer);
    checkRadioMenuItem(MainMenuBar, MenuSleepOff);
    showLabel();
    // Only a fade goes through applyFadedVolume, so only then must the slider's volume be applied
    // again.
    if (wasFading) applyVolume();
}

// Shared by both kinds of choice. For the end of the title this adds the first timer, as
// chooseSleepTimer adds none for it.
void startFade(int64_t lengthMs) {
    player.fadeStartedAt = elapsedMilliseconds();
    player.fadeLengthMs = lengthMs;
    addWindowTimer(MainWindow, SleepTimer, sleepFadeStepMs);
    showLabel();
}

} // namespace

void addSleepTimerMenu(int menu) {
    addSubmenu(menu, MenuSleepTimer, fromUtf8(sleepTimerLabel(MenuSleepOff, 0)));
    for (const SleepChoice &choice : choices)
        addRadioMenuItem(menu, choice.command, fromUtf8(choice.label));
    endSubmenu(menu);
}

void chooseSleepTimer(int command) {
    const SleepChoice *chosen = nullptr;
    for (const SleepChoice &choice : choices)
        if (choice.command == command) chosen = &choice;
    // An unknown command leaves a running timer as it was.
    if (!chosen) return;
    // Clears the previous choice first, so picking a new one in the middle of a fade also ends
    // that fade.
    disarm();
    if (command == MenuSleepOff) return;
    player.sleepChoice = command;
    checkRadioMenuItem(MainMenuBar, command);
    if (command == MenuSleepEndOfTitle) {
        // Keeps the title shown now; syncSleepTimer starts the fade once nowPlaying differs from
        // it.
        player.sleepTitle = player.nowPlaying;
    } else {
        player.sleepEndsAt = elapsedMilliseconds() + chosen->minutes * 60000;
        addWindowTimer(MainWindow, SleepTimer, labelPeriodMs);
    }
    showLabel();
}

void cancelSleepTimer() {
    if (armed()) disarm();
}

// Runs in two phases told apart by fadeStartedAt: refreshing the label until the end time, then
// lowering the volume until the stop.
void sleepTimerTick() {
    if (!armed()) return;
    int64_t now = elapsedMilliseconds();
    if (!player.fadeStartedAt) {
        if (player.sleepEndsAt && now >= player.sleepEndsAt)
            startFade(sleepFadeMs);
        else
            showLabel();
        return;
    }
    int64_t elapsed = now - player.fadeStartedAt;
    if (elapsed < player.fadeLengthMs) {
        applyFadedVolume(sleepFadeGain(elapsed, player.fadeLengthMs));
        return;
    }
    // Silent now: the stop the stop button makes; the next play starts at the slider's volume.
    applyFadedVolume(0);
    stopPlayback();
    redrawMainScreen();
    // Comes after the stop because it applies the slider's volume again, which would be heard if
    // the stream were still playing.
    disarm();
}

void syncSleepTimer() {
    // Called after nearly every event, so a fade under way must not be started again.
    if (player.sleepChoice != MenuSleepEndOfTitle || player.fadeStartedAt) return;
    if (player.nowPlaying != player.sleepTitle) startFade(sleepTitleFadeMs);
}

float sleepFadeGain(int64_t elapsedMs, int64_t lengthMs) {
    if (lengthMs <= 0 || elapsedMs >= lengthMs) return 0;
    if (elapsedMs <= 0) return 1;
    // The squared remainder falls fastest at the start: halfway through, 0.5 gives a gain of 0.25.
    double left = 1.0 - double(elapsedMs) / double(lengthMs);
    return float(left * left);
}

std::string sleepTimerLabel(int choice, int64_t msLeft) {
    std::string label = "Arrêt programmé";
    if (choice == MenuSleepEndOfTitle) return label + " (fin du titre)";
    if (choice == 0 || choice == MenuSleepOff) return label;
    // Rounds up, so 60001 ms shows 2 min, 60000 ms shows 1, and 0 appears only when no time is
    // left.
    int64_t minutes = msLeft <= 0 ? 0 : (msLeft + 59999) / 60000;
    return label + " (" + std::to_string(minutes) + " min)";
}
