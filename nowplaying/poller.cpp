// Placeholder until the now-playing layer lands.
#include "nowplaying/poller.h"

std::u16string deriveServerBaseUrl(const std::u16string &streamUrl) { return streamUrl; }
void pollNowPlaying() {}
