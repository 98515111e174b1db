// A stream's network thread: connects with FFmpeg, decodes, converts to 44100 Hz stereo float
// and fills the channel's ring, with the metadata blocks the station carries in the stream
// placed where their audio begins; reconnects by itself when the server drops or falls silent.
#include "audiolib/bass.h"
#include "audiolib/channel.h"
#include "audiolib/icy_meta.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <utility>

namespace {

constexpr int64_t nsPerMs = 1000000;
constexpr int64_t openLimitNs = 10000 * nsPerMs;       // connection and first audio
constexpr int64_t silenceLimitNs = 5000 * nsPerMs;     // no data from the server: reconnect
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
// partly read packet would otherwise have it wait on the socket). The pause is well within what
// the ring holds.
constexpr size_t batchAboveFrames = prebufferFrames;
constexpr int64_t batchBelowBytes = 2048;
constexpr int64_t batchPauseMs = 200;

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

// After each read of the connection: a block it kept during the read precedes the read's bytes.
void noteBlock(Session &s) {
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
    s.blocks.emplace_back(s.relayed, std::move(accepted));
}

int relayRead(void *opaque, uint8_t *buffer, int size) {
    Session &s = *static_cast<Session *>(opaque);
    int got = avio_read_partial(s.connection, buffer, size);
    if (got == 0) return AVERROR_EOF;
    if (got < 0) return got;
    noteBlock(s);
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
// station sends again, as a new chained stream, with each song. A changed title is placed before
// the packet that follows it, written as a block would be.
void placeComments(Channel &channel, Session &s) {
    if (std::strcmp(s.format->iformat->name, "ogg") != 0) return;
    const AVDictionary *comments = s.format->streams[s.streamIndex]->metadata;
    const AVDictionaryEntry *title = av_dict_get(comments, "title", nullptr, 0);
    const AVDictionaryEntry *artist = av_dict_get(comments, "artist", nullptr, 0);
    if (!title || !*title->value) return;
    std::string text = "StreamTitle='";
    if (artist && *artist->value) text += std::string(artist->value) + " - ";
    text += title->value;
    text += "';";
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

// Hands decoded audio to the output, or lets it go. The connection is always read at the
// station's pace, never held back: audio that nobody will hear live (the channel stopped or
// paused after playing, or a ring already full because the sound server is gone) is dropped
// here, so that what comes next is live instead of queued behind it in the socket.
void pushFrames(Channel &channel, const float *frames, size_t count) {
    if (channel.played.load() && channel.playback.load() != PlaybackPlaying) return;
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
    pushFrames(channel, s.converted.data(), size_t(got));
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

// Connects, identifies the audio, opens its decoder and decodes until the first audio reached
// the ring, all before deadline. 0 or an error code; s is closed on failure.
int openSession(Channel &channel, Session &s, int64_t deadline) {
    s.channel = &channel;
    s.ioDeadline = deadline;
    s.format = avformat_alloc_context();
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.format || !s.packet || !s.frame) {
        closeSession(s);
        return BASS_ERR_MEMORY;
    }
    const AVIOInterruptCB interrupt{interruptRequested, &s};
    s.format->interrupt_callback = interrupt;
    s.format->format_probesize = 65536;
    s.format->probesize = 65536;
    s.format->max_analyze_duration = 300000; // microseconds
    // The demuxers keep a seek index of every packet read, up to 1 MiB by default: a live
    // stream never seeks, and the index made the network thread's memory grow for the first
    // quarter of an hour of each connection (docs/performance.md, "Memory over a long listen").
    s.format->max_index_size = 0;
    s.format->format_whitelist = av_strdup("mp3,aac,ogg");
    s.format->protocol_whitelist = av_strdup("http,https,tcp,tls");
    AVDictionary *options = nullptr;
    av_dict_set(&options, "user_agent", userAgent, 0);
    av_dict_set(&options, "icy", "1", 0);
    // FFmpeg leaves certificates unchecked unless asked; check them against the system's
    // authorities and the host name, as the player's other connections do.
    av_dict_set(&options, "tls_verify", "1", 0);
    av_dict_set(&options, "reconnect", "0", 0);
    av_dict_set(&options, "protocol_whitelist", "http,https,tcp,tls", 0);
    int err = avio_open2(&s.connection, channel.url.c_str(), AVIO_FLAG_READ, &interrupt, &options);
    av_dict_free(&options);
    if (err >= 0) {
        s.answered = true; // avio_open2 returns once the server answered with a success status
        auto *buffer = static_cast<unsigned char *>(av_malloc(relayBufferBytes));
        if (buffer)
            s.relay =
                avio_alloc_context(buffer, relayBufferBytes, 0, &s, relayRead, nullptr, nullptr);
        if (!s.relay) {
            av_free(buffer);
            closeSession(s);
            return BASS_ERR_MEMORY;
        }
        s.format->pb = s.relay;
        s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
        err = avformat_open_input(&s.format, channel.url.c_str(), nullptr, nullptr);
    }
    if (err < 0) {
        // avformat_open_input frees the context on failure
        int code = errorFromFfmpeg(s, err);
        closeSession(s);
        return code;
    }
    // From here on the server has answered and its body has begun. Whatever goes wrong before
    // the first audio, however long it takes, means the body is not audio the library plays:
    // the same answer every time (BASS_ERR_TIMEOUT is for a server that never got this far).
    int code = 0;
    if (s.format->probe_score < minimumProbeScore) code = BASS_ERR_FORMAT;
    s.decoding = true;
    noteAudio(s);
    if (!code && (err = avformat_find_stream_info(s.format, nullptr)) < 0)
        code = channel.abort.load() ? BASS_ERR_TIMEOUT : BASS_ERR_FORMAT;
    if (!code) {
        s.streamIndex = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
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
    if (code) closeSession(s);
    return code;
}

// Sleeps for ms, or until the stream is freed (api signals stateChanged when it sets abort).
void sleepUnlessAborted(Channel &channel, int64_t ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    MutexLock lock(channel.stateMutex);
    while (!channel.abort.load() && waitUntil(channel.stateChanged, channel.stateMutex, until)) {
    }
}

// Whether to let the socket gather data before the next read: what was read is decoded but for
// a packet or two, and the ring has plenty to play meanwhile, or its audio is being dropped
// anyway.
bool batchReads(const Channel &channel, const Session &s) {
    const AVIOContext *pb = s.format->pb;
    const AVIOContext *connection = s.connection;
    if (!pb || !connection) return false;
    int64_t waiting = (pb->buf_end - pb->buf_ptr) + (connection->buf_end - connection->buf_ptr);
    if (waiting >= batchBelowBytes) return false;
    bool dropping = channel.played.load() && channel.playback.load() != PlaybackPlaying;
    return dropping || ringFill(channel.ring) >= batchAboveFrames;
}

// Reads until the connection ends (drop, end of body, 5 s without data, about 1 s of data that
// does not decode) or the stream is freed.
void pumpSession(Channel &channel, Session &s) {
    while (!channel.abort.load()) {
        if (batchReads(channel, s)) sleepUnlessAborted(channel, batchPauseMs);
        s.ioDeadline = steadyNanoseconds() + silenceLimitNs;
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
