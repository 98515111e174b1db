// What counts as heard, applied to the state after every event, and the cover that comes with
// a song, which may arrive a poll or two after its title.
#include "app/song_history.h"

#include "app/history_window.h"
#include "base/system.h"
#include "base/text.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "desktop_bus/desktop_bus.h"
#include "display/main_screen.h"
#include "history/heard_rule.h"

#include <chrono>

namespace {

bool started = false;
bool coverNoted = false; // the song entered last has its cover (or was entered with one)

int64_t wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The cover shown belongs to the title shown: it was found for that very text.
bool coverIsForTitle() {
    return player.coverImage && !player.nowPlaying.empty() &&
           player.coverTitle == player.nowPlaying;
}

const Image *coverPicture() {
    return player.coverScaled ? player.coverScaled : player.coverImage;
}

} // namespace

void startSongHistory() {
    if (started) return;
    started = true;
    openSongHistory(userDataFolder(), desktopCacheFolder() + "/covers");
    coverNoted = true; // a song from an earlier run keeps what it had
}

void syncSongHistory() {
    if (!started) return;
    NowPlayingParts shown = splitNowPlaying(player.nowPlaying);
    std::string artist = toUtf8(shown.artist);
    std::string title = toUtf8(shown.title);
    if (titleEntersHistory(artist, title, isLiveStatus(streamStatus()), lastHeardSong())) {
        HeardSong song;
        song.heardAtMs = wallClockMs();
        song.artist = artist;
        song.title = title;
        coverNoted = coverIsForTitle();
        if (coverNoted) {
            song.pageUrl = toUtf8(player.coverPageUrl);
            song.coverUrl = toUtf8(player.coverImageUrl);
        }
        song.heardAtMs = addHeardSong(song, coverNoted ? coverPicture() : nullptr);
        historyWindowSongAdded(song);
        return;
    }
    const HeardSong &last = lastHeardSong();
    if (!coverNoted && coverIsForTitle() && last.artist == artist && last.title == title) {
        coverNoted = true;
        HeardSong song = last;
        song.pageUrl = toUtf8(player.coverPageUrl);
        song.coverUrl = toUtf8(player.coverImageUrl);
        setSongCover(song.heardAtMs, song.pageUrl, song.coverUrl, coverPicture());
        historyWindowSongChanged(song);
    }
}

void stopSongHistory() {
    if (!started) return;
    started = false;
    flushSongHistory(2000);
    closeSongHistory();
}
