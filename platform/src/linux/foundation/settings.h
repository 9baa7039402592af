// The settings of the device that the platform layer stands in for, read from
// the environment (see the README). Each is read when asked for.
#pragma once

#include <string>

namespace platform::settings {

// GAME_HOST_BUNDLE, else the executable's folder.
std::string bundlePath();
// GAME_HOST_DATA, else $XDG_DATA_HOME/game-host, else ~/.local/share/game-host.
std::string dataPath();
// GAME_HOST_CLOUD_STORE, else <data>/cloud-kvstore.sqlite3.
std::string cloudStorePath();
// GAME_HOST_CLOUD_ACCOUNT: "signed-in" (default) or "signed-out".
std::string cloudAccount();
// GAME_HOST_PLAYER: "signed-in" (default), "signs-in", "declines" or "offline".
std::string player();
// GAME_HOST_SYSTEM_VERSION, else "13.0".
std::string systemVersion();
// GAME_HOST_CA_FILE, else empty (the system's certificates).
std::string caFile();

// Compares dotted version texts numerically: negative, 0 or positive.
int compareVersions(const std::string &a, const std::string &b);

} // namespace platform::settings
