// A channel's network thread (network.cpp), and the clock the library's bounded waits use.
// Internal to libbass.so.
#pragma once

#include "sound_output/channel.h"

#include <cstdint>
#include <memory>

// Starts channel->worker. Returns 0 or BASS_ERR_THREAD.
int startNetworkThread(const std::shared_ptr<Channel> &channel);
// Nanoseconds of the steady clock: the deadlines of the library's waits.
int64_t steadyNanoseconds();
