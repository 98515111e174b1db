// A stream's network thread: connects with FFmpeg (through the playlists an address may lead to,
// or FFmpeg's HLS demuxer), decodes, converts to 44100 Hz stereo float and fills the channel's
// ring, with the metadata blocks the station carries in the stream placed where their audio
// begins; reconnects by itself, from the station's address, when the server drops or falls
// silent.
#include "audiolib/network.h"
#include "audiolib/bass.h"
#include "audiolib/icy_meta.h"
#include "audiolib/open_failure.h"
#include "audiolib/playlist.h"
#include "sound_output/channel.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <utility>

namespace {

constexpr int64_t nsPerMs = 1000000;
constexpr int64_t openLimitNs = 10000 * nsPerMs;   // connection and first audio
constexpr int64_t silenceLimitNs = 5000 * nsPerMs; // no data from the server: reconnect
// An HLS stream holds its place in the playlist through an outage of its web server (its
// connections are tried again every hlsRetryMs, see openHlsPart) for this long without a packet,
// then starts afresh. Its buffer (hlsBufferSeconds behind the live edge) plays meanwhile.
constexpr int64_t hlsSilenceLimitNs = 12000 * nsPerMs;
constexpr int64_t hlsRetryMs = 250;
constexpr int hlsBufferSeconds = 8;
constexpr int64_t undecodableLimitNs = 1000 * nsPerMs; // data arriving, but no audio from it
constexpr int64_t undecodableBytes = 1024;             // "data arriving": at least this much
// Pauses between reconnection attempts double from the first. A server that does not answer
// (refused, dropped, silent) costs nothing to ask again, and the listener expects sound within
// seconds of it coming back, so those pauses stop at 2 s; a server that answers with an error
// or with something that is not audio is asked less and less often, up to every 10 s.
constexpr int64_t firstBackoffMs = 250;
constexpr int64_t absentBackoffMs = 2000;
constexpr int64_t refusingBackoffMs = 10000;
// A guess below this (FFmpeg's "retry" score) is treated as "not audio": random bytes can look
// like a few MP3 frame headers.
constexpr int minimumProbeScore = 25;
constexpr const char *userAgent = "KovelinePlayer/1.0 (Linux)";
// With this much audio waiting in the ring (or none wanted), the connection is read in batches:
// once the bytes read are decoded down to less than a packet or two, the thread sleeps while the
// socket gathers what the station sends, instead of waking for each of its small writes (a
// partly read packet would otherwise have it wait on the socket). The pause is what the ring
// holds beyond batchAboveFrames, from batchPauseMs up to batchLongestMs: a station's usual burst
// leaves seconds in the ring, and the thread then wakes about twice a second instead of five
// times. Audio being dropped is read every batchPauseMs, so that little waits in the socket.
constexpr size_t batchAboveFrames = prebufferFrames;
constexpr int64_t batchBelowBytes = 2048;
constexpr int64_t batchPauseMs = 200;
constexpr int64_t batchLongestMs = 1000;
// An HLS demuxer hands over segments as fast as it downloads them, seconds at a time: its reads
// wait while the ring has no room, instead of the ring dropping what does not fit.
constexpr int64_t roomPauseMs = 40;
constexpr const char *allowedProtocols = "http,https,tcp,tls";

// The demuxer reads the connection through a relay of ours, so that the byte offset where each
// metadata block fell in the audio is known exactly: FFmpeg's HTTP reader strips the blocks and
// keeps the last one, and never crosses one within a read, so a block it kept during a read sits
// just before that read's bytes.
constexpr int relayBufferBytes = 32768;

// Everything one connection owns; released by closeSession.
struct Session {
    Channel *channel = nullptr;
    int64_t ioDeadline = 0; // steady-clock ns after which I/O gives up
    // Undecodable data: when the last audio came out of the decoder, the byte count read then,
    // and whether the interrupt callback ended a read for that reason.
    bool decoding = false; // the decoder is open: the undecodable rule applies
    int64_t lastAudioNs = 0;
    int64_t bytesAtLastAudio = 0;
    bool undecodable = false;
    bool bodySeen = false; // a read was interrupted after some of the body had arrived
    // The server answered with a success status: the body is what is being opened.
    bool answered = false;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int streamIndex = -1;
    int inFormat = -1;          // sample format the resampler was built for
    int inRate = 0;             // and its sample rate
    AVChannelLayout inLayout{}; // and its channel layout
    std::vector<float> converted;
    bool gotAudio = false;             // at least one frame reached the ring
    AVIOContext *connection = nullptr; // FFmpeg's HTTP reader (asks for metadata, strips it)
    AVIOContext *relay = nullptr;      // the demuxer's input, reading from connection
    int64_t relayed = 0;               // bytes the relay has handed on
    std::string lastBlock;             // the metadata block the connection last kept
    // Accepted blocks not yet reached by the demuxer's packets: the offset of the audio after
    // each, oldest first.
    std::deque<std::pair<int64_t, std::string>> blocks;
    std::string lastComment; // the title the Ogg comment headers gave last
    // The body's first bytes, read to tell a playlist from audio, then handed to the demuxer
    // before the rest of the connection.
    std::string head;
    size_t headRelayed = 0;
    bool hls = false; // FFmpeg's HLS demuxer reads the segments itself
    // The last batch pause (batchPause), and the ring's write count when it began.
    int64_t pausedMs = 0;
    uint64_t pausedAtFrame = 0;
    int reportedFailure = 0; // the failure last written to stderr while reconnecting
};

// FFmpeg's interrupt callback, called from within its reads on the network thread: the stream
// is being freed, the read took too long, or data keeps coming that decodes to nothing (a
// station that switched codec on the same connection, which the open demuxer cannot follow).
int interruptRequested(void *opaque) {
    Session &s = *static_cast<Session *>(opaque);
    if (s.channel->abort.load()) return 1;
    int64_t now = steadyNanoseconds();
    if (now > s.ioDeadline) {
        if (s.format && s.format->pb && s.format->pb->bytes_read > 0) s.bodySeen = true;
        return 1;
    }
    if (s.decoding && s.format && s.format->pb && now - s.lastAudioNs > undecodableLimitNs &&
        s.format->pb->bytes_read - s.bytesAtLastAudio >= undecodableBytes) {
        s.undecodable = true;
        return 1;
    }
    return 0;
}

void noteAudio(Session &s) {
    s.lastAudioNs = steadyNanoseconds();
    s.bytesAtLastAudio = s.format && s.format->pb ? s.format->pb->bytes_read : 0;
}

void closeSession(Session &s) {
    swr_free(&s.resampler);
    avcodec_free_context(&s.codec);
    avformat_close_input(&s.format); // leaves the relay to us (custom input)
    if (s.relay) av_freep(&s.relay->buffer);
    avio_context_free(&s.relay);
    avio_closep(&s.connection);
    s.relayed = 0;
    s.head.clear();
    s.headRelayed = 0;
    s.hls = false;
    s.pausedMs = 0;
    s.pausedAtFrame = 0;
    s.lastBlock.clear();
    s.blocks.clear();
    s.lastComment.clear();
    av_packet_free(&s.packet);
    av_frame_free(&s.frame);
    av_channel_layout_uninit(&s.inLayout);
    s.streamIndex = -1;
    s.inFormat = -1;
    s.inRate = 0;
    s.gotAudio = false;
    s.decoding = false;
    s.undecodable = false;
    s.bodySeen = false;
    s.answered = false;
}

int errorFromFfmpeg(Session &s, int err) {
    // A body arrived, but nothing in it could be identified as audio before the deadline: the
    // same answer as a body found not to be audio sooner.
    if (s.undecodable || (s.bodySeen && !s.channel->abort.load())) return BASS_ERR_FORMAT;
    // The server answered and the open still failed, not for time or memory: its body is not
    // audio the library plays, whatever FFmpeg calls it (an endless web page that its probe takes
    // for a format outside the whitelist comes back as EINVAL).
    if (s.answered && !s.channel->abort.load() && err != AVERROR_EXIT &&
        err != AVERROR(ETIMEDOUT) && err != AVERROR(ENOMEM) && !interruptRequested(&s))
        return BASS_ERR_FORMAT;
    if (err == AVERROR_EXIT || err == AVERROR(ETIMEDOUT) || interruptRequested(&s))
        return BASS_ERR_TIMEOUT;
    if (err == AVERROR(ENOMEM)) return BASS_ERR_MEMORY;
    if (certificateRefused()) return BASS_ERR_CERTIFICATE;
    if (err == AVERROR_HTTP_BAD_REQUEST || err == AVERROR_HTTP_UNAUTHORIZED ||
        err == AVERROR_HTTP_FORBIDDEN || err == AVERROR_HTTP_NOT_FOUND ||
        err == AVERROR_HTTP_OTHER_4XX || err == AVERROR_HTTP_SERVER_ERROR)
        return BASS_ERR_HTTP;
    if (err == AVERROR_INVALIDDATA || err == AVERROR_STREAM_NOT_FOUND ||
        err == AVERROR_DEMUXER_NOT_FOUND)
        return BASS_ERR_FORMAT;
    if (err == AVERROR_DECODER_NOT_FOUND) return BASS_ERR_CODEC;
    if (err == AVERROR_PROTOCOL_NOT_FOUND) return BASS_ERR_URL;
    return BASS_ERR_CONNECT;
}

// After each read of the connection: a block it kept during the read precedes the read's bytes,
// which begin at `offset` of what the demuxer is handed.
void noteBlock(Session &s, int64_t offset) {
    uint8_t *value = nullptr;
    if (av_opt_get(s.connection, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &value) < 0 ||
        !value)
        return;
    // The reader hands the block on as text, which ends at its padding; a block without padding
    // may come with stray bytes after its last one, so no more than a block's worth is taken.
    const char *text = reinterpret_cast<const char *>(value);
    std::string block(text, strnlen(text, icyBlockLimit));
    av_free(value);
    if (block == s.lastBlock) return;
    s.lastBlock = block;
    std::string accepted;
    if (!icyBlockText(block.data(), block.size(), &accepted)) return;
    if (s.blocks.size() >= metaQueueLimit) s.blocks.pop_front();
    s.blocks.emplace_back(offset, std::move(accepted));
}

int relayRead(void *opaque, uint8_t *buffer, int size) {
    Session &s = *static_cast<Session *>(opaque);
    if (s.headRelayed < s.head.size()) {
        size_t count = std::min(size_t(size), s.head.size() - s.headRelayed);
        std::memcpy(buffer, s.head.data() + s.headRelayed, count);
        s.headRelayed += count;
        s.relayed += int64_t(count);
        return int(count);
    }
    int got = avio_read_partial(s.connection, buffer, size);
    if (got == 0) return AVERROR_EOF;
    if (got < 0) return got;
    noteBlock(s, s.relayed);
    s.relayed += got;
    return got;
}

// Before a packet's audio goes to the ring: blocks whose audio begins at or before the packet
// are placed at the ring's next frame. A block that fell inside a packet waits for the next.
void placeBlocks(Channel &channel, Session &s, int64_t packetPos) {
    while (packetPos >= 0 && !s.blocks.empty() && s.blocks.front().first <= packetPos) {
        metaArrived(channel, channel.ring.written.load(), std::move(s.blocks.front().second));
        s.blocks.pop_front();
    }
}

// Ogg streams (Vorbis, Opus) carry no ICY blocks: their title is in the comment headers, which a
// station sends again, as a new chained stream, with each song; an HLS stream may carry it in ID3
// tags, which FFmpeg puts in the same place. A changed title is placed before the packet that
// follows it, written as a block would be.
void placeComments(Channel &channel, Session &s) {
    if (std::strcmp(s.format->iformat->name, "ogg") != 0 && !s.hls) return;
    AVDictionary *&comments = s.format->streams[s.streamIndex]->metadata;
    const AVDictionaryEntry *title = av_dict_get(comments, "title", nullptr, 0);
    const AVDictionaryEntry *artist = av_dict_get(comments, "artist", nullptr, 0);
    if (!title || !*title->value) return;
    std::string text = "StreamTitle='";
    if (artist && *artist->value) text += std::string(artist->value) + " - ";
    text += title->value;
    text += "';";
    // FFmpeg's Ogg demuxer adds each chain's comments to the ones before, joined by ';'
    // ("A;A;A"): once read, they go, so that the next chain's are the song's own.
    av_dict_set(&comments, "title", nullptr, 0);
    av_dict_set(&comments, "artist", nullptr, 0);
    if (text == s.lastComment) return;
    s.lastComment = text;
    std::string accepted;
    if (icyBlockText(text.data(), text.size(), &accepted))
        metaArrived(channel, channel.ring.written.load(), std::move(accepted));
}

bool supportedCodec(AVCodecID id) {
    return id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_AAC ||
           id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_OPUS;
}

// Sleeps for ms, or until the stream is freed (api signals stateChanged when it sets abort).
void sleepUnlessAborted(Channel &channel, int64_t ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    MutexLock lock(channel.stateMutex);
    while (!channel.abort.load() && waitUntil(channel.stateChanged, channel.stateMutex, until)) {
    }
}

// Hands decoded audio to the output, or lets it go. The connection is always read at the
// station's pace, never held back: audio that nobody will hear live (the channel stopped or
// paused after playing, or a ring already full because the sound server is gone) is dropped
// here, so that what comes next is live instead of queued behind it in the socket.
void pushFrames(Channel &channel, const Session &s, const float *frames, size_t count) {
    auto dropping = [&] {
        return channel.played.load() && channel.playback.load() != PlaybackPlaying;
    };
    if (dropping()) return;
    // Before the first play no more than half the ring: a first play drops a fuller one as
    // too far behind the live stream.
    auto full = [&] {
        size_t room = channel.played.load() ? ringFrames : ringFrames / 2;
        return ringFill(channel.ring) + count > room;
    };
    while (s.hls && full() && !channel.abort.load() && !dropping() && !outputWasLost())
        sleepUnlessAborted(channel, roomPauseMs);
    ringWrite(channel.ring, frames, count);
}

// Rebuilds the resampler whenever the decoder's output format changes (a station switching
// encoder settings mid-stream), so the pitch and channel mapping stay right.
int ensureResampler(Session &s, const AVFrame *frame) {
    AVChannelLayout layout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
        av_channel_layout_default(&layout, std::max(1, frame->ch_layout.nb_channels));
    else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
        return BASS_ERR_MEMORY;
    if (s.resampler && frame->format == s.inFormat && frame->sample_rate == s.inRate &&
        av_channel_layout_compare(&layout, &s.inLayout) == 0) {
        av_channel_layout_uninit(&layout);
        return 0;
    }
    swr_free(&s.resampler);
    av_channel_layout_uninit(&s.inLayout);
    s.inLayout = layout;
    s.inFormat = frame->format;
    s.inRate = frame->sample_rate;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&s.resampler, &stereo, AV_SAMPLE_FMT_FLT, outputRate, &s.inLayout,
                            AVSampleFormat(s.inFormat), s.inRate, 0, nullptr) < 0 ||
        swr_init(s.resampler) < 0) {
        swr_free(&s.resampler);
        return BASS_ERR_FORMAT;
    }
    return 0;
}

// A decoder can overshoot full scale or, fed garbage, produce non-numbers; the output and the
// analysis both expect -1..1.
inline float safeSample(float v) {
    return v != v ? 0.0f : std::clamp(v, -1.0f, 1.0f);
}

// The decoders' usual output, float stereo at the output rate (planar or interleaved), needs
// neither resampling nor remixing: it is interleaved and made safe in one pass, which costs a
// fraction of going through swresample. False when the frame needs swresample.
bool copyStereo(Session &s, const AVFrame *frame) {
    const AVChannelLayout &layout = frame->ch_layout;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (frame->sample_rate != outputRate || layout.nb_channels != 2 ||
        (layout.order != AV_CHANNEL_ORDER_UNSPEC && av_channel_layout_compare(&layout, &stereo)))
        return false;
    size_t frames = size_t(frame->nb_samples);
    if (frame->format == AV_SAMPLE_FMT_FLTP) {
        const float *left = reinterpret_cast<const float *>(frame->extended_data[0]);
        const float *right = reinterpret_cast<const float *>(frame->extended_data[1]);
        s.converted.resize(frames * 2);
        for (size_t i = 0; i < frames; i++) {
            s.converted[2 * i] = safeSample(left[i]);
            s.converted[2 * i + 1] = safeSample(right[i]);
        }
        return true;
    }
    if (frame->format == AV_SAMPLE_FMT_FLT) {
        const float *both = reinterpret_cast<const float *>(frame->extended_data[0]);
        s.converted.resize(frames * 2);
        for (size_t i = 0; i < frames * 2; i++)
            s.converted[i] = safeSample(both[i]);
        return true;
    }
    return false;
}

// Resamples one decoded frame into s.converted; returns the frames made, or -1 (an error code
// in *error).
int resampleFrame(Session &s, const AVFrame *frame, int *error) {
    if ((*error = ensureResampler(s, frame))) return -1;
    int room = swr_get_out_samples(s.resampler, frame->nb_samples);
    *error = BASS_ERR_FORMAT;
    if (room < 0) return -1;
    s.converted.resize(size_t(room) * 2 + 64);
    uint8_t *out = reinterpret_cast<uint8_t *>(s.converted.data());
    int got = swr_convert(s.resampler, &out, room + 32,
                          const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
    if (got < 0) return -1;
    *error = 0;
    for (size_t i = 0; i < size_t(got) * 2; i++)
        s.converted[i] = safeSample(s.converted[i]);
    return got;
}

// Converts one decoded frame to 44100 Hz stereo float and hands it to the ring. 0, or an error
// code.
int deliverFrame(Channel &channel, Session &s) {
    const AVFrame *frame = s.frame;
    if (frame->nb_samples <= 0) return 0;
    if (frame->sample_rate < 4000 || frame->sample_rate > 384000 ||
        frame->ch_layout.nb_channels < 1 || frame->ch_layout.nb_channels > 16)
        return BASS_ERR_FORMAT;
    int got = frame->nb_samples, error = 0;
    if (!copyStereo(s, frame) && (got = resampleFrame(s, frame, &error)) < 0) return error;
    if (got > 0) {
        s.gotAudio = true;
        noteAudio(s);
    }
    pushFrames(channel, s, s.converted.data(), size_t(got));
    return 0;
}

// Checked after a packet that did not decode (the interrupt callback only sees reads).
bool undecodableTooLong(Session &s) {
    return interruptRequested(&s) && s.undecodable;
}

// Reads and decodes one packet. 0 on progress, AVERROR_EOF/other negative FFmpeg codes when the
// connection is over, positive BASS_ERR codes when the data is not audio. Packets that do not
// decode are skipped; the interrupt callback ends the read once they have lasted too long.
int pumpPacket(Channel &channel, Session &s) {
    int err = av_read_frame(s.format, s.packet);
    if (err < 0) return err;
    if (s.packet->stream_index != s.streamIndex) {
        av_packet_unref(s.packet);
        return 0;
    }
    placeBlocks(channel, s, s.packet->pos);
    placeComments(channel, s);
    err = avcodec_send_packet(s.codec, s.packet);
    av_packet_unref(s.packet);
    if (err < 0 && err != AVERROR(EAGAIN)) {
        if (err == AVERROR(ENOMEM)) return BASS_ERR_MEMORY;
        return undecodableTooLong(s) ? BASS_ERR_FORMAT : 0;
    }
    for (;;) {
        err = avcodec_receive_frame(s.codec, s.frame);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
        if (err < 0) return undecodableTooLong(s) ? BASS_ERR_FORMAT : 0;
        int delivered = deliverFrame(channel, s);
        av_frame_unref(s.frame);
        if (delivered) return delivered;
    }
    return 0;
}

// The options of every connection: FFmpeg leaves certificates unchecked unless asked, so they
// are checked against the system's authorities and the host name, as the player's other
// connections do; nothing but the network protocols may be opened.
void setConnectionOptions(AVDictionary **options, bool icy) {
    av_dict_set(options, "user_agent", userAgent, 0);
    if (icy) av_dict_set(options, "icy", "1", 0);
    av_dict_set(options, "tls_verify", "1", 0);
    av_dict_set(options, "reconnect", "0", 0);
    av_dict_set(options, "protocol_whitelist", allowedProtocols, 0);
}

// Allocates the session's FFmpeg records for one address. 0 or BASS_ERR_MEMORY (s closed).
int prepareSession(Session &s, const char *formats) {
    s.format = avformat_alloc_context();
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.format || !s.packet || !s.frame) {
        closeSession(s);
        return BASS_ERR_MEMORY;
    }
    s.format->interrupt_callback = AVIOInterruptCB{interruptRequested, &s};
    s.format->format_probesize = 65536;
    s.format->probesize = 65536;
    s.format->max_analyze_duration = 300000; // microseconds
    // The demuxers keep a seek index of every packet read, up to 1 MiB by default: a live
    // stream never seeks, and the index made the network thread's memory grow for the first
    // quarter of an hour of each connection (docs/performance.md, "Memory over a long listen").
    s.format->max_index_size = 0;
    s.format->format_whitelist = av_strdup(formats);
    s.format->protocol_whitelist = av_strdup(allowedProtocols);
    if (!s.format->format_whitelist || !s.format->protocol_whitelist) {
        closeSession(s);
        return BASS_ERR_MEMORY;
    }
    return 0;
}

// The HLS demuxer's own connections (playlist reloads, segments, keys): http and https only,
// with the options of every connection; never a local file, whatever a playlist names.
// A server that is away (refused, reset, unreachable) is asked again every hlsRetryMs until the
// interrupt callback ends the wait: the demuxer then keeps its place in the playlist, and the
// segments after the ones buffered follow without a gap or a repeat once the server is back.
int openHlsPart(AVFormatContext *format, AVIOContext **pb, const char *url, int flags,
                AVDictionary **options) {
    if (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0)
        return AVERROR(EPERM);
    Session &s = *static_cast<Session *>(format->interrupt_callback.opaque);
    for (;;) {
        AVDictionary *attempt = nullptr;
        av_dict_copy(&attempt, *options, 0);
        setConnectionOptions(&attempt, false);
        int err = avio_open2(pb, url, flags, &format->interrupt_callback, &attempt);
        av_dict_free(&attempt);
        bool away = err == AVERROR(ECONNREFUSED) || err == AVERROR(ECONNRESET) ||
                    err == AVERROR(EHOSTUNREACH) || err == AVERROR(ENETUNREACH) ||
                    err == AVERROR(EPIPE) || err == AVERROR(EIO);
        if (!away || !s.gotAudio || interruptRequested(&s)) return err;
        sleepUnlessAborted(*s.channel, hlsRetryMs);
    }
}

// How far behind the live edge an HLS stream starts, in segments: enough audio for the ring to
// ride out a short outage of the web server (the playlist's target duration, when it says).
int hlsStartSegments(const std::string &playlist) {
    size_t at = playlist.find("#EXT-X-TARGETDURATION:");
    int target = at == std::string::npos ? 0 : std::atoi(playlist.c_str() + at + 22);
    if (target <= 0) return 3;
    return std::max(3, (hlsBufferSeconds + target - 1) / target);
}

// The address that served the connection, after redirects; empty when FFmpeg does not say.
std::string servedLocation(const Session &s) {
    uint8_t *value = nullptr;
    if (!s.connection || av_opt_get(s.connection, "location", AV_OPT_SEARCH_CHILDREN, &value) < 0 ||
        !value)
        return {};
    std::string location(reinterpret_cast<const char *>(value));
    av_free(value);
    return location;
}

void noteServedUrl(Channel &channel, const std::string &url) {
    MutexLock lock(channel.metaMutex);
    channel.servedUrl = url;
}

// The audio stream of the highest bandwidth a master playlist offers in a codec the library
// decodes (the demuxer gives each stream its variant's "variant_bitrate"); -1 when none.
int highestVariant(const AVFormatContext *format) {
    int best = -1;
    long long bestRate = -1;
    for (unsigned i = 0; i < format->nb_streams; i++) {
        const AVStream *stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO ||
            !supportedCodec(stream->codecpar->codec_id))
            continue;
        const AVDictionaryEntry *rate =
            av_dict_get(stream->metadata, "variant_bitrate", nullptr, 0);
        long long value = rate ? std::atoll(rate->value) : 0;
        if (value > bestRate) {
            best = int(i);
            bestRate = value;
        }
    }
    return best;
}

// Decodes until the first audio reached the ring, once the demuxer is open on a body that
// answered: whatever goes wrong now, however long it takes, means the body is not audio the
// library plays (BASS_ERR_TIMEOUT is for a server that never got this far). 0 or an error code.
int startDecoding(Channel &channel, Session &s) {
    int code = 0;
    int err = 0;
    // (A demuxer named by the caller, HLS, has no probe score.)
    if (!s.hls && s.format->probe_score < minimumProbeScore) code = BASS_ERR_FORMAT;
    s.decoding = true;
    noteAudio(s);
    if (!code && (err = avformat_find_stream_info(s.format, nullptr)) < 0)
        code = channel.abort.load() ? BASS_ERR_TIMEOUT : BASS_ERR_FORMAT;
    if (!code) {
        s.streamIndex = s.hls
                            ? highestVariant(s.format)
                            : av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (s.streamIndex < 0) code = BASS_ERR_FORMAT;
    }
    const AVCodec *decoder = nullptr;
    if (!code) {
        const AVCodecParameters *par = s.format->streams[s.streamIndex]->codecpar;
        decoder = supportedCodec(par->codec_id) ? avcodec_find_decoder(par->codec_id) : nullptr;
        if (!decoder) code = BASS_ERR_CODEC;
    }
    if (!code) {
        s.codec = avcodec_alloc_context3(decoder);
        if (!s.codec) code = BASS_ERR_MEMORY;
    }
    if (!code) {
        s.codec->thread_count = 1;
        if (avcodec_parameters_to_context(s.codec, s.format->streams[s.streamIndex]->codecpar) <
                0 ||
            avcodec_open2(s.codec, decoder, nullptr) < 0)
            code = BASS_ERR_CODEC;
    }
    if (!code && s.hls) {
        // The other variants' streams are not read at all: a master playlist costs the
        // download of one variant's segments.
        for (unsigned i = 0; i < s.format->nb_streams; i++)
            if (int(i) != s.streamIndex) s.format->streams[i]->discard = AVDISCARD_ALL;
    }
    noteAudio(s); // the stream information may have taken a while to read
    while (!code && !s.gotAudio) {
        err = pumpPacket(channel, s);
        if (err > 0)
            code = err;
        else if (err < 0)
            code = err == AVERROR(ENOMEM) ? BASS_ERR_MEMORY
                   : channel.abort.load() ? BASS_ERR_TIMEOUT
                                          : BASS_ERR_FORMAT;
    }
    return code;
}

// An HLS playlist (media or master) at url, played by FFmpeg's HLS demuxer. For a master
// playlist the demuxer opens every variant; av_find_best_stream then takes the audio of the
// highest bandwidth, and the others are discarded.
int openHls(Channel &channel, Session &s, const std::string &url, int startSegments) {
    if (int code = prepareSession(s, "hls,aac,mp3,mpegts,mov,mp4,m4a")) return code;
    s.hls = true;
    s.format->io_open = openHlsPart;
    AVDictionary *options = nullptr;
    setConnectionOptions(&options, false);
    // Segments are named by the playlist; their extensions matter only for local files, which
    // openHlsPart refuses anyway, so FFmpeg's default list stays.
    av_dict_set(&options, "http_persistent", "1", 0);
    av_dict_set_int(&options, "live_start_index", -startSegments, 0);
    int err = avformat_open_input(&s.format, url.c_str(), av_find_input_format("hls"), &options);
    av_dict_free(&options);
    if (err < 0) {
        // avformat_open_input frees the context on failure
        int code = errorFromFfmpeg(s, err);
        closeSession(s);
        return code;
    }
    s.answered = true;
    int code = startDecoding(channel, s);
    if (code) closeSession(s);
    return code;
}

// Reads the body's first bytes into s.head (all of it when shorter than playlistSniffBytes).
int readHead(Session &s) {
    unsigned char buffer[playlistSniffBytes];
    while (s.head.size() < playlistSniffBytes) {
        int got = avio_read_partial(s.connection, buffer, int(playlistSniffBytes - s.head.size()));
        if (got == 0 || got == AVERROR_EOF) break;
        if (got < 0) return got;
        noteBlock(s, int64_t(s.head.size()));
        s.head.append(reinterpret_cast<const char *>(buffer), size_t(got));
    }
    return 0;
}

// The rest of a playlist's body after s.head, up to playlistBodyLimit. 0 or an error code.
int readPlaylistBody(Session &s, std::string &body) {
    body = s.head;
    unsigned char buffer[4096];
    while (body.size() <= playlistBodyLimit) {
        int got = avio_read(s.connection, buffer, sizeof buffer);
        if (got == AVERROR_EOF || got == 0) return 0;
        if (got < 0) return errorFromFfmpeg(s, got);
        body.append(reinterpret_cast<const char *>(buffer), size_t(got));
    }
    return BASS_ERR_FORMAT; // no station writes a playlist that long
}

// The audio at an address whose body began with s.head: the demuxer reads it through the relay.
int openAudio(Channel &channel, Session &s, const std::string &url) {
    auto *buffer = static_cast<unsigned char *>(av_malloc(relayBufferBytes));
    if (buffer)
        s.relay = avio_alloc_context(buffer, relayBufferBytes, 0, &s, relayRead, nullptr, nullptr);
    if (!s.relay) {
        av_free(buffer);
        closeSession(s);
        return BASS_ERR_MEMORY;
    }
    s.format->pb = s.relay;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    std::string served = servedLocation(s);
    int err = avformat_open_input(&s.format, url.c_str(), nullptr, nullptr);
    int code = err < 0 ? errorFromFfmpeg(s, err) : startDecoding(channel, s);
    if (code) {
        closeSession(s);
        return code;
    }
    noteServedUrl(channel, served.empty() ? url : served);
    return 0;
}

int openAddress(Channel &channel, Session &s, const std::string &url, int depth,
                std::vector<std::string> &visited);

// Each entry of a playlist in turn, until one plays; entries already tried (a loop) are passed
// over. The last entry's error when none plays; BASS_ERR_FORMAT when there was none to try.
int openEntries(Channel &channel, Session &s, const std::vector<std::string> &entries, int depth,
                std::vector<std::string> &visited) {
    int code = BASS_ERR_FORMAT;
    for (const std::string &entry : entries) {
        if (std::find(visited.begin(), visited.end(), entry) != visited.end()) continue;
        if (channel.abort.load() || steadyNanoseconds() > s.ioDeadline) break;
        code = openAddress(channel, s, entry, depth + 1, visited);
        if (code == 0) return 0;
    }
    return code;
}

// Connects to url and plays what it leads to: audio, a playlist's entries, or an HLS stream.
// 0 once the first audio reached the ring, or an error code with s closed.
int openAddress(Channel &channel, Session &s, const std::string &url, int depth,
                std::vector<std::string> &visited) {
    visited.push_back(url);
    clearFfmpegMessages();
    if (int code = prepareSession(s, "mp3,aac,ogg")) return code;
    AVDictionary *options = nullptr;
    setConnectionOptions(&options, true);
    int err = avio_open2(&s.connection, url.c_str(), AVIO_FLAG_READ, &s.format->interrupt_callback,
                         &options);
    av_dict_free(&options);
    // avio_open2 returns once the server answered with a success status
    if (err >= 0) s.answered = true;
    if (err >= 0) err = readHead(s);
    int code = err < 0 ? errorFromFfmpeg(s, err) : 0;
    PlaylistKind kind = PlaylistNone;
    if (!code) {
        uint8_t *type = nullptr;
        av_opt_get(s.connection, "mime_type", AV_OPT_SEARCH_CHILDREN, &type);
        kind = playlistKind(type ? reinterpret_cast<const char *>(type) : "", s.head);
        av_free(type);
        if (kind == PlaylistNone) code = openAudio(channel, s, url);
    }
    if (code || kind == PlaylistNone) {
        if (code && !channel.reconnecting.load()) reportOpenFailure(url, code);
        if (code) closeSession(s);
        return code;
    }
    std::string body;
    code = readPlaylistBody(s, body);
    std::string served = servedLocation(s);
    if (served.empty()) served = url;
    closeSession(s);
    if (kind == PlaylistM3u) kind = playlistKindOfBody(body);
    if (!code && kind == PlaylistHls) {
        code = openHls(channel, s, served, hlsStartSegments(body));
        if (!code) noteServedUrl(channel, served);
    } else if (!code && depth >= playlistDepthLimit) {
        code = BASS_ERR_FORMAT; // playlists of playlists, deeper than any station nests them
    } else if (!code) {
        code = openEntries(channel, s, playlistEntries(kind, body, served), depth, visited);
        if (code && !channel.reconnecting.load())
            reportOpenFailure(url, code, "a playlist of which no entry plays");
        return code;
    }
    if (code && !channel.reconnecting.load())
        reportOpenFailure(url, code,
                          depth >= playlistDepthLimit ? "playlists nested too deep" : "");
    return code;
}

// Connects to the station's address, follows what it leads to, identifies the audio, opens its
// decoder and decodes until the first audio reached the ring, all before deadline. 0 or an
// error code; s is closed on failure. Reconnections come here too: a playlist is read afresh,
// so a station that moved its mount is followed.
int openSession(Channel &channel, Session &s, int64_t deadline) {
    s.channel = &channel;
    s.ioDeadline = deadline;
    std::vector<std::string> visited;
    int code = openAddress(channel, s, channel.url, 0, visited);
    // While reconnecting, a failure is written once, not at each attempt.
    if (code && channel.reconnecting.load() && code != s.reportedFailure)
        reportOpenFailure(channel.url, code);
    s.reportedFailure = code;
    return code;
}

// How long to let the socket gather data before the next read, in ms (0: read now): what was
// read is decoded but for a packet or two, and the ring has plenty to play meanwhile, or its
// audio is being dropped anyway.
int64_t batchPause(const Channel &channel, const Session &s) {
    const AVIOContext *pb = s.format->pb;
    const AVIOContext *connection = s.connection;
    if (!pb || !connection) return 0;
    int64_t waiting = (pb->buf_end - pb->buf_ptr) + (connection->buf_end - connection->buf_ptr);
    if (waiting >= batchBelowBytes) return 0;
    bool dropping = channel.played.load() && channel.playback.load() != PlaybackPlaying;
    if (dropping) return batchPauseMs;
    size_t fill = ringFill(channel.ring);
    if (fill < batchAboveFrames) return 0;
    // Longer pauses only while the audio decoded since the last one kept pace with it: data
    // that decodes to little or nothing (a station that switched codec on the connection) is
    // read every batchPauseMs, as before, so that the undecodable rule still ends the
    // connection (with 1 s pauses a switch from MP3 to AAC went unnoticed).
    uint64_t decoded = channel.ring.written.load() - s.pausedAtFrame;
    if (decoded < uint64_t(s.pausedMs) * outputRate / 2000) return batchPauseMs;
    int64_t spare = int64_t(fill - batchAboveFrames) * 1000 / outputRate;
    return std::clamp(spare, batchPauseMs, batchLongestMs);
}

// Reads until the connection ends (drop, end of body, 5 s without data, about 1 s of data that
// does not decode) or the stream is freed.
void pumpSession(Channel &channel, Session &s) {
    while (!channel.abort.load()) {
        if (int64_t pause = batchPause(channel, s)) {
            s.pausedMs = pause;
            s.pausedAtFrame = channel.ring.written.load();
            sleepUnlessAborted(channel, pause);
        }
        s.ioDeadline = steadyNanoseconds() + (s.hls ? hlsSilenceLimitNs : silenceLimitNs);
        if (pumpPacket(channel, s) != 0) return;
    }
}

void reportOpen(Channel &channel, int code) {
    MutexLock lock(channel.stateMutex);
    channel.openResult = code;
    channel.stateChanged.notify_all();
}

void runNetworkThread(std::shared_ptr<Channel> keep) {
    Channel &channel = *keep;
    // Named so that its share of the player's time can be told apart (top -H, /proc/PID/task).
    pthread_setname_np(pthread_self(), "kv-stream");
    Session s;
    int code = openSession(channel, s, steadyNanoseconds() + openLimitNs);
    reportOpen(channel, code);
    // Until the stream is freed: play the connection out, then connect again, with pauses
    // that grow while attempts fail and start small again once audio has flowed.
    while (code == 0 && !channel.abort.load()) {
        pumpSession(channel, s);
        closeSession(s);
        if (channel.abort.load()) break;
        channel.reconnecting = true;
        int64_t backoff = firstBackoffMs;
        for (;;) {
            sleepUnlessAborted(channel, backoff);
            if (channel.abort.load()) break;
            int failure = openSession(channel, s, steadyNanoseconds() + openLimitNs);
            if (failure == 0) break;
            bool answered =
                failure == BASS_ERR_HTTP || failure == BASS_ERR_FORMAT || failure == BASS_ERR_CODEC;
            backoff = std::min(backoff * 2, answered ? refusingBackoffMs : absentBackoffMs);
        }
        channel.reconnecting = false;
    }
    closeSession(s);
    MutexLock lock(channel.stateMutex);
    channel.workerDone = true;
    channel.stateChanged.notify_all();
}

} // namespace

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int startNetworkThread(const std::shared_ptr<Channel> &channel) {
    try {
        channel->worker = std::thread(runNetworkThread, channel);
    } catch (...) {
        return BASS_ERR_THREAD;
    }
    return 0;
}
