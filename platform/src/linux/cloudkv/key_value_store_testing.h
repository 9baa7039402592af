// Test controls of the cloud key-value store. Only tests include this.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace platform::cloudkv_testing {

// The next defaultStore() opens the file that the settings name at that
// moment. The store given before stops watching for changes and stays valid
// for whoever still holds it.
void forgetDefaultStore();

// While set, synchronize answers NO; the entries are written as usual.
void setSynchronizeFails(bool fails);

// How long the stores opened from now on wait for another connection's write
// lock before a write fails (and stays pending); none restores the 5 s.
void setBusyTimeout(std::optional<std::chrono::milliseconds> timeout);

// Runs `hook` on the reading thread at the start of every read of entries
// (stringForKey, objectForKey, dictionaryRepresentation) until it is replaced;
// an empty one removes it. A hook that blocks holds the read there.
void setReadHook(std::function<void()> hook);

} // namespace platform::cloudkv_testing
