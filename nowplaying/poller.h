// The now-playing poller: title from the stream server's status pages, cover retries.
#pragma once

#include <string>

// Scheme, host and port of a stream URL, without the path.
std::u16string deriveServerBaseUrl(const std::u16string &streamUrl);
// One poll: may update player.nowPlaying and start a cover lookup. Blocks on the network.
void pollNowPlaying();
