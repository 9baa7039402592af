// The key-value cloud store (NSUbiquitousKeyValueStore).
//
// The default store is one SQLite file, the settings' cloudStorePath, shared
// by every process that names it: two processes on one file are two devices
// on one account. Each entry is a row of
//   entries(key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)
// whose value is the XML property list (format 1.0) of the entry's object, a
// text being a <string> document; so entries of any kind can be seeded with
// the sqlite3 tool. A value that is not a property list counts as absent.
//
// Writes commit at once. A write whose commit fails (another connection holds
// the write lock past the busy time-out, the disk is full) stays pending in
// this process, in the order of the writes: reads see the pending changes over
// the file, each later write and each synchronize first commit them in order,
// and synchronize answers NO while one is left. Pending changes live in memory
// only.
//
// Commits made by any other connection (another process, the sqlite3 tool)
// are noticed within 100 ms by a thread of the store's own and announced on it
// as NSUbiquitousKeyValueStoreDidChangeExternallyNotification, with the store
// as the object; the process's own writes announce nothing, and neither does
// a change to a key whose local change is still pending, since reads keep
// showing the local one.
//
// Every operation may be called from any thread. Reads never wait for a
// write, not even for one that waits on another device.
#pragma once

#include "foundation/property_list.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

// Posted on the store's watcher thread. User info: under the reason key an
// int, NSUbiquitousKeyValueStoreServerChange; under the changed keys key a
// std::vector<std::string> of the keys added, changed or removed.
inline constexpr const char *NSUbiquitousKeyValueStoreDidChangeExternallyNotification =
    "NSUbiquitousKeyValueStoreDidChangeExternallyNotification";
inline constexpr const char *NSUbiquitousKeyValueStoreChangeReasonKey = "NSUbiquitousKeyValueStoreChangeReasonKey";
inline constexpr const char *NSUbiquitousKeyValueStoreChangedKeysKey = "NSUbiquitousKeyValueStoreChangedKeysKey";

enum NSUbiquitousKeyValueStoreChangeReason : int {
  NSUbiquitousKeyValueStoreServerChange = 0,
  NSUbiquitousKeyValueStoreInitialSyncChange = 1,
  NSUbiquitousKeyValueStoreQuotaViolationChange = 2,
  NSUbiquitousKeyValueStoreAccountChange = 3,
};

class NSUbiquitousKeyValueStore {
public:
  // The store of the settings' file, opened (and created) on first use and
  // never destroyed; none while the file cannot be opened or created, in
  // which case each call tries again.
  static NSUbiquitousKeyValueStore *defaultStore();

  // The text under `key`; none when the key is absent or its object is not
  // a text.
  std::optional<std::string> stringForKey(const std::string &key);
  // The object under `key`; none when the key is absent.
  std::optional<PropertyList> objectForKey(const std::string &key);
  // Every entry: key to object.
  std::map<std::string, PropertyList> dictionaryRepresentation();

  void setString(const std::string &value, const std::string &key);
  void removeObjectForKey(const std::string &key);

  // Commits the pending changes first; true when the store is reachable and
  // writable, no change is still pending and every write since the last
  // synchronize could be made.
  bool synchronize();

  ~NSUbiquitousKeyValueStore();
  NSUbiquitousKeyValueStore(const NSUbiquitousKeyValueStore &) = delete;
  NSUbiquitousKeyValueStore &operator=(const NSUbiquitousKeyValueStore &) = delete;

private:
  struct State;
  explicit NSUbiquitousKeyValueStore(std::unique_ptr<State> state);
  friend struct StoreAccess;

  std::unique_ptr<State> state_;
};
