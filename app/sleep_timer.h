// The sleep timer ("Arrêt programmé" in "Fichier"): after the time chosen, or at the next title
// change, the sound fades out (30 s, or 3 s at the end of a title) and the player stops as the
// stop button stops it; the slider's volume is kept for the next play. The submenu's label
// shows the time left. UI thread only.
#pragma once

#include <cstdint>
#include <string>

constexpr int64_t sleepFadeMs = 30000;
constexpr int64_t sleepTitleFadeMs = 3000;
// The fade's steps: the volume is set again this often (each change ramped by the library).
constexpr int sleepFadeStepMs = 50;

// Adds the submenu and its radio items to the menu being built.
void addSleepTimerMenu(int menu);
// A radio item chosen (MenuSleepOff .. MenuSleepEndOfTitle).
void chooseSleepTimer(int command);
// The listener pressed play or stop: the timer is off, and a fade in progress returns to the
// slider's volume at once (the library's ramp keeps it click-free).
void cancelSleepTimer();
// The sleep timer's tick (SleepTimer): the label, the fade, the stop.
void sleepTimerTick();
// Starts the fade when the timer waits for the end of the title and the title changed. Call
// after each event.
void syncSleepTimer();

// The gain of a fade `elapsedMs` into `lengthMs`: 1 at the start, 0 at the end, falling as the
// square of the time left, so that the ear hears it go down evenly.
float sleepFadeGain(int64_t elapsedMs, int64_t lengthMs);
// The submenu's label: "Arrêt programmé", with the minutes left in brackets (rounded up) while
// armed with a time, "(fin du titre)" while waiting for the title's end.
std::string sleepTimerLabel(int choice, int64_t msLeft);
