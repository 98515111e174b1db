// The output's record, its lock (the sound server thread's own) and the one-shot timers its parts
// start on that thread: the floor the stream, the mixer and the play clock stand on.
#include "sound_output/output.h"

Output &soundOutput = *new Output;
OutputLockName outputMutex;

void outputLockHeld() {}

// The analysis cannot see into PulseAudio: these two are where the capability is taken and let
// go.
void outputLock() NO_THREAD_SAFETY_ANALYSIS {
    pa_threaded_mainloop_lock(soundOutput.loop);
}

void outputUnlock() NO_THREAD_SAFETY_ANALYSIS {
    pa_threaded_mainloop_unlock(soundOutput.loop);
}

pa_time_event *startTimer(pa_usec_t us, pa_time_event_cb_t callback) {
    struct timeval when;
    pa_timeval_add(pa_gettimeofday(&when), us);
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(soundOutput.loop);
    return api->time_new(api, &when, callback, nullptr);
}

void stopTimer(pa_time_event *&event) {
    if (!event) return;
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(soundOutput.loop);
    api->time_free(event);
    event = nullptr;
}
