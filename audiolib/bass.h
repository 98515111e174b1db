/* Koveline's audio library (libbass.so): plays HTTP audio streams through the default sound
 * server and hands out what is being heard as a spectrum or a waveform, and the metadata the
 * station carries in the stream. Eleven C entry points that every drop-in library has, and two
 * optional ones (BASS_ChannelGetTags, BASS_ChannelSetSync) that the player uses when present;
 * nothing else is exported. */
#ifndef KOVELINE_AUDIOLIB_BASS_H
#define KOVELINE_AUDIOLIB_BASS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KOVELINE_AUDIO_EXPORT __attribute__((visibility("default")))

/* Threads: every call may be made from any thread while the library's own threads run; the
 * player makes them all from its UI thread. No call blocks longer than the bound given with it.
 *
 * Errors: every call sets the calling thread's last error code (0 when it succeeded), which
 * BASS_ErrorGetCode returns. Codes and their texts are listed at the end of this file. */

/* Opens the output: the default sound server (PulseAudio, or PipeWire's pulse server), one
 * float32 stereo stream at 44100 Hz with the buffer described below. device is -1 (or 1): the
 * default output; any other value fails with BASS_ERR_DEVICE. freq, flags, win and clsid are
 * not used: the output always runs at 44100 Hz. Returns 1 when the output is ready; 0 on
 * failure: BASS_ERR_ALREADY when the output is already open (it stays open and usable),
 * BASS_ERR_NO_SERVER when no sound server answers, BASS_ERR_OUTPUT when it refuses the stream.
 * Bound: 5 s.
 *
 * BASS_Init opens a stream to the sound server to learn that it accepts one. The stream is
 * corked while no stream plays and closed once nothing has played for 5 s: a stopped player then
 * costs neither the sound server nor itself anything (no stream, no timer). BASS_ChannelPlay
 * uncorks it, or opens it again; on a device that is not rendering already (a PulseAudio null
 * sink left idle), a new stream may wait for the device's long idle block, up to 2 s, before it
 * is heard, where an uncorked one is heard at once. When the sound server goes away (a restart,
 * a crash) while something plays, the library connects to it again by itself, every 2 s at
 * most, for as long as something plays; playing streams report stalled (2) meanwhile and are
 * heard again, from live audio, once it is back. When it goes away while nothing plays, the next
 * BASS_ChannelPlay reconnects. Neither needs BASS_Init again.
 *
 * The output's buffer is sized for a radio player, so that the sound server and the library
 * wake rarely while a stream plays (the server asks for audio about 7 times a second, not 40
 * as with a 100 ms buffer, and mixes in longer blocks): the server is asked to hold 400 ms in all
 * (its device's own latency included; it sets that to about 60 ms), to ask for at least 140 ms
 * at a time, and to start playing as soon as 10 ms are there. What the listener feels does not
 * wait for it; on a sound server whose device is running (measured on a PulseAudio null sink):
 *  - first sound within 100 ms of BASS_ChannelPlay once the stream's pre-buffer is full (the
 *    library writes no silence ahead of a stream's first audio);
 *  - silence within 100 ms of BASS_ChannelStop or BASS_ChannelPause (the server's buffer is
 *    flushed; beside another playing stream it is mixed again without this one);
 *  - a volume change heard within 100 ms of BASS_ChannelSetAttribute: what the server holds is
 *    mixed again at the new volume, ramped over 15 ms from about 25 ms after what the device
 *    has already taken;
 *  - the spectrum and waveform within 40 ms of what is heard (taken at the server's play clock).
 * A stream that starts while another already plays is heard after the buffer, about 0.4 s. */
KOVELINE_AUDIO_EXPORT int BASS_Init(int device, uint32_t freq, uint32_t flags, void *win,
                                    void *clsid);

/* Frees every stream, then closes the output. Returns 1, or 0 with BASS_ERR_INIT when the
 * output was not open. No thread of the library is left running afterwards, except a network
 * thread stuck in a host name lookup, which ends by itself when the lookup does. Bound: 200 ms
 * plus the sound server's own disconnection.
 *
 * It also abandons every BASS_StreamCreateURL in progress on other threads: each returns 0 with
 * BASS_ERR_INIT within 200 ms of this call, whatever its server does. This is how a program
 * that is shutting down ends a creation still waiting on the network: call BASS_Free from
 * another thread (the UI thread, say) and wait for the creating thread to return. */
KOVELINE_AUDIO_EXPORT int BASS_Free(void);

/* The error code of the calling thread's last call into the library; 0 when it succeeded. */
KOVELINE_AUDIO_EXPORT int BASS_ErrorGetCode(void);

/* Connects to url (http:// or https://, at most 4096 bytes, 8-bit text ending in a zero byte),
 * identifies the format (MP3, AAC, Ogg Vorbis or Opus; plain HTTP and "ICY 200 OK" servers) and
 * decodes the first audio, then returns a non-zero stream handle while buffering goes on in the
 * background. The stream is stopped until BASS_ChannelPlay. offset must be 0; flags, downloadProc
 * and user are not used. Returns 0 on failure with BASS_ERR_INIT, BASS_ERR_URL, BASS_ERR_CONNECT,
 * BASS_ERR_HTTP, BASS_ERR_TIMEOUT (no answer and first audio within 10 s), BASS_ERR_FORMAT,
 * BASS_ERR_CODEC, BASS_ERR_THREAD or BASS_ERR_PARAM. Bound: 10.65 s (the network thread's own
 * 10 s limit, 0.5 s more for it to report, and 150 ms to let it go after a failure).
 *
 * A body that is not audio gives BASS_ERR_FORMAT however fast or slowly it arrives, whether it
 * ends or goes on for ever, whatever its Content-Type (an endless web page is no more audio
 * than a short one); BASS_ERR_TIMEOUT means the server did not answer, or sent nothing to
 * identify, within 10 s. BASS_Free from another thread ends the wait early (see above).
 *
 * Afterwards the library keeps the stream going by itself until it is freed, with no limit on
 * attempts: a dropped or refused connection, an HTTP error, a connection that brings no data
 * for 5 s, and data that does not decode for about 1 s (a station switching codec on the same
 * connection) are all met by connecting again. The first attempt comes after 0.25 s and the
 * pauses double from there, up to 2 s while the server does not answer (so that sound returns
 * within about 2 s of it answering again, plus the pre-buffer) and up to 10 s while it answers
 * with an error or with something that is not audio; they start from 0.25 s again once audio
 * has flowed. Buffered audio keeps playing meanwhile (status 1) until it runs out (status 2).
 * An https:// server's certificate is checked against the system's authorities and the host
 * name; a failed check is BASS_ERR_CONNECT. */
KOVELINE_AUDIO_EXPORT uint32_t BASS_StreamCreateURL(const char *url, uint32_t offset,
                                                    uint32_t flags, void *downloadProc, void *user);

/* Stops and frees a stream; its handle becomes unknown. Returns 1, or 0 with BASS_ERR_HANDLE or
 * BASS_ERR_INIT. Bound: 200 ms whatever the server does. */
KOVELINE_AUDIO_EXPORT int BASS_StreamFree(uint32_t handle);

/* Starts playback. Until about 0.5 s of audio is buffered the stream reports stalled (2) and
 * starts sounding by itself when it is. The first play of a stream starts with what was
 * buffered since BASS_StreamCreateURL; a play after BASS_ChannelStop or BASS_ChannelPause
 * rejoins the live stream: whatever was buffered is dropped and pre-buffering starts again, so
 * the listener never hears the station seconds or minutes late. A play on a stream already
 * playing changes nothing. restart is not used (a live stream has no beginning to go back to).
 * Takes the output lock, as Stop and Pause do: when it returns, the output's next pass sees
 * it. Returns 1, or 0 with BASS_ERR_HANDLE or BASS_ERR_INIT. */
KOVELINE_AUDIO_EXPORT int BASS_ChannelPlay(uint32_t handle, int restart);

/* Stops playback (status 0) at once: under the output lock, so that nothing more of the stream
 * is mixed once it returns, and what the sound server already holds of it (up to 400 ms) is
 * dropped: silence within 100 ms (see BASS_Init). The connection stays open and is read at
 * the station's pace, its audio dropped, so a later BASS_ChannelPlay rejoins the live stream.
 * Returns 1, or 0 with BASS_ERR_HANDLE or BASS_ERR_INIT. */
KOVELINE_AUDIO_EXPORT int BASS_ChannelStop(uint32_t handle);

/* Pauses playback (status 3), exactly as BASS_ChannelStop does apart from the status: a live
 * stream cannot be resumed where it was left, so BASS_ChannelPlay rejoins it live. Returns 1,
 * or 0 with BASS_ERR_HANDLE or BASS_ERR_INIT. */
KOVELINE_AUDIO_EXPORT int BASS_ChannelPause(uint32_t handle);

/* The channel status. */
#define BASS_STATUS_STOPPED 0u /* stopped, never started, or unknown handle */
/* sound is coming out, including buffered audio still playing while the library reconnects */
#define BASS_STATUS_PLAYING 1u
/* started, but nothing is heard: the buffer ran dry (waiting for the pre-buffer, or
 * reconnecting), or the sound server is gone */
#define BASS_STATUS_STALLED 2u
#define BASS_STATUS_PAUSED 3u
KOVELINE_AUDIO_EXPORT uint32_t BASS_ChannelIsActive(uint32_t handle);

/* Sets a channel attribute. The only attribute is BASS_ATTRIBUTE_VOLUME, 0..1 (clamped; NaN is
 * refused with BASS_ERR_PARAM), reached by a ramp of about 15 ms so that no click is heard, and
 * heard within 100 ms (see BASS_Init). Takes the output lock. The
 * volume applies after the spectrum and waveform are taken, so they do not depend on it.
 * Returns 1, or 0 with BASS_ERR_HANDLE, BASS_ERR_INIT or BASS_ERR_PARAM. */
#define BASS_ATTRIBUTE_VOLUME 2u
KOVELINE_AUDIO_EXPORT int BASS_ChannelSetAttribute(uint32_t handle, uint32_t attrib, float value);

/* Copies what the listener hears now (the sound server's latency taken into account, within
 * 40 ms) into
 * buffer, which the caller owns and the library fills before returning. Two request words:
 *  - BASS_REQUEST_SPECTRUM: 512 floats, the magnitudes of bins 0..511 of a 1024-point real FFT
 *    of the last 1024 heard frames mixed to mono, Hann window, scaled |X| x 2 / 1024 (a
 *    full-scale sine reads about 0.5 at its bin). Returns 2048, the bytes written.
 *  - BASS_REQUEST_WAVEFORM: 1024 floats, the last 1024 heard frames mixed to mono, in -1..1,
 *    oldest first. Returns 4096, the bytes written.
 * Frames not heard yet (a stream that is stopped, stalled or just started) read as silence.
 * Any other request word, a null buffer or an unknown handle returns 0xFFFFFFFF (-1) with
 * BASS_ERR_PARAM, BASS_ERR_HANDLE or BASS_ERR_INIT; the buffer is then untouched. */
#define BASS_DATA_FLOAT 0x40000000u
#define BASS_REQUEST_SPECTRUM 0x80000400u
#define BASS_REQUEST_WAVEFORM (4096u | BASS_DATA_FLOAT)
#define BASS_DATA_ERROR 0xFFFFFFFFu
KOVELINE_AUDIO_EXPORT uint32_t BASS_ChannelGetData(uint32_t handle, void *buffer, uint32_t length);

/* The metadata the station carries in the stream (ICY: "StreamTitle='Artist - Title';" and
 * other key='value'; fields, sent every few kilobytes when asked with Icy-MetaData: 1), as the
 * station sent it: bytes in its own encoding (UTF-8 or Latin-1, unchecked), ending in a zero
 * byte, at most 4080 bytes before it. An Ogg stream (Vorbis, Opus) has no such blocks: its
 * comment headers' ARTIST and TITLE, sent again with each song, read as
 * "StreamTitle='ARTIST - TITLE';" (UTF-8). tags must be BASS_TAG_META. The text changes when the
 * audio that followed it in the stream is heard (the sound server's latency taken into account,
 * as for BASS_ChannelGetData), not when it arrives, which is a buffer (a second or more) ahead.
 * A block that is not key='value'; fields (binary bytes, a field left open, nothing but padding)
 * is ignored: the text heard before it stays. The text stays after the connection drops or the
 * channel stops, until another one is heard; a title whose audio a stop or pause dropped unheard
 * is not heard: it waits with the stream, and a later play makes the station's latest title the
 * text when its first audio is heard.
 *
 * The bytes belong to the library and stay valid and unchanged on the calling thread until its
 * next BASS_ChannelGetTags call or BASS_Free. Returns null with BASS_ERR_NOTAVAIL while nothing
 * has been heard (the stream carries no metadata, or none heard yet), with BASS_ERR_PARAM for
 * another tags word, BASS_ERR_HANDLE or BASS_ERR_INIT. Does not block.
 *
 * Optional: the eleven entry points above are all a library needs; the player uses this one,
 * with BASS_ChannelSetSync, when the library exports both. */
#define BASS_TAG_META 5u
KOVELINE_AUDIO_EXPORT const char *BASS_ChannelGetTags(uint32_t handle, uint32_t tags);

/* A function the library calls when something happens to a channel: sync is the value
 * BASS_ChannelSetSync returned, channel the stream handle, data 0. */
typedef void (*BASS_SyncProc)(uint32_t sync, uint32_t channel, uint32_t data, void *user);

/* Asks the library to call proc(sync, handle, 0, user) each time the text BASS_ChannelGetTags
 * returns changes, at the moment it changes: when the audio after the new metadata is heard.
 * type must be BASS_SYNC_META; param must be 0. One function per channel: a new call replaces
 * the last, and a null proc stops the calls. proc runs on a thread of the library's own (the
 * sound server's) with the library's output lock held, never on the caller's thread inside a
 * call into the library, so it must return at once and must not call the library (posting to
 * the program's own event queue is what it is for); it is never called again once
 * BASS_StreamFree or BASS_Free has returned. Returns a non-zero sync value,
 * or 0 with BASS_ERR_PARAM, BASS_ERR_HANDLE or BASS_ERR_INIT. Does not block.
 *
 * Optional, as BASS_ChannelGetTags. */
#define BASS_SYNC_META 4u
KOVELINE_AUDIO_EXPORT uint32_t BASS_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t param,
                                                   BASS_SyncProc proc, void *user);

/* Error codes (BASS_ErrorGetCode). */
#define BASS_OK 0
#define BASS_ERR_INIT 1      /* the output is not open: BASS_Init has not succeeded */
#define BASS_ERR_ALREADY 2   /* BASS_Init: the output is already open */
#define BASS_ERR_NO_SERVER 3 /* BASS_Init: no sound server could be reached */
#define BASS_ERR_DEVICE 4    /* BASS_Init: no such output device */
#define BASS_ERR_OUTPUT 5    /* the sound server refused or dropped the output stream */
#define BASS_ERR_HANDLE 6    /* unknown stream handle */
#define BASS_ERR_URL 7       /* not an http:// or https:// URL, or too long */
#define BASS_ERR_CONNECT 8   /* the server could not be reached or closed the connection */
#define BASS_ERR_HTTP 9      /* the server answered with an HTTP error status (404...) */
#define BASS_ERR_TIMEOUT 10  /* no answer and first audio within 10 s */
#define BASS_ERR_FORMAT 11   /* the body is not an audio stream the library knows */
#define BASS_ERR_CODEC 12    /* the audio is in a codec the library does not decode */
#define BASS_ERR_PARAM 13    /* an invalid argument: attribute, request word, buffer, offset */
#define BASS_ERR_ENDED 14    /* kept for callers; this library never gives a stream up */
#define BASS_ERR_THREAD 15   /* a thread could not be started */
#define BASS_ERR_MEMORY 16   /* out of memory */
#define BASS_ERR_UNKNOWN 17  /* any other failure */
#define BASS_ERR_NOTAVAIL 18 /* BASS_ChannelGetTags: no metadata heard (yet) */

/* The English text of an error code; never null. Not exported: compiled into the caller. */
static inline const char *bassErrorText(int code) {
    switch (code) {
    case BASS_OK:
        return "no error";
    case BASS_ERR_INIT:
        return "the audio output is not open";
    case BASS_ERR_ALREADY:
        return "the audio output is already open";
    case BASS_ERR_NO_SERVER:
        return "no sound server could be reached";
    case BASS_ERR_DEVICE:
        return "no such output device";
    case BASS_ERR_OUTPUT:
        return "the sound server refused the output stream";
    case BASS_ERR_HANDLE:
        return "unknown stream handle";
    case BASS_ERR_URL:
        return "not an http or https URL";
    case BASS_ERR_CONNECT:
        return "the server could not be reached";
    case BASS_ERR_HTTP:
        return "the server answered with an HTTP error";
    case BASS_ERR_TIMEOUT:
        return "no answer from the server within 10 seconds";
    case BASS_ERR_FORMAT:
        return "not an audio stream";
    case BASS_ERR_CODEC:
        return "unsupported audio codec";
    case BASS_ERR_PARAM:
        return "invalid argument";
    case BASS_ERR_ENDED:
        return "the stream ended after repeated failed reconnections";
    case BASS_ERR_THREAD:
        return "a thread could not be started";
    case BASS_ERR_MEMORY:
        return "out of memory";
    case BASS_ERR_NOTAVAIL:
        return "no metadata heard in the stream";
    default:
        return "unknown error";
    }
}

#ifdef __cplusplus
}
#endif

#endif
