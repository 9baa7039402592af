#include "key_value_store.h"

#include "entries_database.h"
#include "key_value_store_testing.h"

#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using platform::cloudkv::EntriesDatabase;

namespace {

// Half the promised 100 ms, so that a change is seen well within it.
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

std::atomic<bool> gSynchronizeFails{false};

std::optional<std::string> encode(const PropertyList &object, std::string &error) {
  return NSPropertyListSerialization::dataWithPropertyList(object, NSPropertyListXMLFormat_v1_0, 0, &error);
}

std::optional<PropertyList> decode(const std::string &bytes) {
  return NSPropertyListSerialization::propertyListWithData(bytes);
}

} // namespace

struct NSUbiquitousKeyValueStore::State {
  State(std::unique_ptr<EntriesDatabase> writer, std::unique_ptr<EntriesDatabase> opened)
      : database(std::move(writer)), reader(std::move(opened)) {}

  std::mutex lock; // guards database, seen, dataVersion and writeFailed
  std::unique_ptr<EntriesDatabase> database;
  // Reads go through a connection of their own: with write-ahead logging a
  // read never waits for a commit, nor for a write that waits on another
  // device, so whoever reads while holding a lock of its own is not held up.
  std::mutex readLock; // guards reader
  std::unique_ptr<EntriesDatabase> reader;
  // Every entry as this connection last saw it: after its own writes and at
  // each change noticed from outside. Telling the two apart is the point.
  EntriesDatabase::Entries seen;
  std::optional<long long> dataVersion;
  bool writeFailed = false; // since the last synchronize

  std::mutex watchLock; // guards stopping
  std::condition_variable wake;
  bool stopping = false;
  std::thread watcher;
};

struct StoreAccess {
  static void startWatching(NSUbiquitousKeyValueStore &store);
  static void stopWatching(NSUbiquitousKeyValueStore &store);
  static NSUbiquitousKeyValueStore *make(std::unique_ptr<NSUbiquitousKeyValueStore::State> state) {
    return new NSUbiquitousKeyValueStore(std::move(state));
  }
  static std::vector<std::string> takeExternalChanges(NSUbiquitousKeyValueStore::State &state);
};

namespace {

struct DefaultStoreCell {
  std::mutex lock; // guards current and retired
  NSUbiquitousKeyValueStore *current = nullptr;
  // Stores that tests let go of: still valid for whoever holds them.
  std::vector<NSUbiquitousKeyValueStore *> retired;
};

DefaultStoreCell &defaultStoreCell() {
  static auto *cell = new DefaultStoreCell;
  return *cell;
}

} // namespace

NSUbiquitousKeyValueStore::NSUbiquitousKeyValueStore(std::unique_ptr<State> state) : state_(std::move(state)) {}

NSUbiquitousKeyValueStore::~NSUbiquitousKeyValueStore() {
  StoreAccess::stopWatching(*this);
}

NSUbiquitousKeyValueStore *NSUbiquitousKeyValueStore::defaultStore() {
  DefaultStoreCell &cell = defaultStoreCell();
  std::lock_guard hold(cell.lock);
  if (cell.current != nullptr) {
    return cell.current;
  }
  const std::string path = platform::settings::cloudStorePath();
  std::string error;
  auto database = EntriesDatabase::open(path, error);
  auto reader = database ? EntriesDatabase::open(path, error) : nullptr;
  if (!reader) {
    NSLog("cloud key-value store: cannot open %s: %s", path.c_str(), error.c_str());
    return nullptr;
  }
  auto state = std::make_unique<State>(std::move(database), std::move(reader));
  state->dataVersion = state->database->dataVersion();
  if (auto entries = state->database->entries(error)) {
    state->seen = std::move(*entries);
  }
  cell.current = StoreAccess::make(std::move(state));
  StoreAccess::startWatching(*cell.current);
  return cell.current;
}

std::optional<std::string> NSUbiquitousKeyValueStore::stringForKey(const std::string &key) {
  auto object = objectForKey(key);
  if (auto *text = object ? object->get<std::string>() : nullptr) {
    return std::move(*text);
  }
  return std::nullopt;
}

std::optional<PropertyList> NSUbiquitousKeyValueStore::objectForKey(const std::string &key) {
  std::optional<std::string> bytes;
  std::string error;
  {
    std::lock_guard hold(state_->readLock);
    bytes = state_->reader->value(key, error);
  }
  if (!error.empty()) {
    NSLog("cloud key-value store: cannot read %s: %s", key.c_str(), error.c_str());
  }
  return bytes ? decode(*bytes) : std::nullopt;
}

std::map<std::string, PropertyList> NSUbiquitousKeyValueStore::dictionaryRepresentation() {
  std::optional<EntriesDatabase::Entries> entries;
  std::string error;
  {
    std::lock_guard hold(state_->readLock);
    entries = state_->reader->entries(error);
  }
  std::map<std::string, PropertyList> objects;
  if (!entries) {
    NSLog("cloud key-value store: cannot read the entries: %s", error.c_str());
    return objects;
  }
  for (auto &[key, bytes] : *entries) {
    if (auto object = decode(bytes)) {
      objects.emplace(key, std::move(*object));
    }
  }
  return objects;
}

void NSUbiquitousKeyValueStore::setString(const std::string &value, const std::string &key) {
  std::string error;
  const auto bytes = encode(PropertyList(value), error);
  {
    std::lock_guard hold(state_->lock);
    if (bytes && state_->database->put(key, *bytes, error)) {
      state_->seen[key] = *bytes;
      return;
    }
    state_->writeFailed = true;
  }
  NSLog("cloud key-value store: cannot write %s: %s", key.c_str(), error.c_str());
}

void NSUbiquitousKeyValueStore::removeObjectForKey(const std::string &key) {
  std::string error;
  {
    std::lock_guard hold(state_->lock);
    if (state_->database->remove(key, error)) {
      state_->seen.erase(key);
      return;
    }
    state_->writeFailed = true;
  }
  NSLog("cloud key-value store: cannot remove %s: %s", key.c_str(), error.c_str());
}

bool NSUbiquitousKeyValueStore::synchronize() {
  std::lock_guard hold(state_->lock);
  const bool committed = !std::exchange(state_->writeFailed, false);
  return state_->database->reachableAndWritable() && committed && !gSynchronizeFails.load();
}

// The keys that other connections added, changed or removed since the last
// look, with `seen` brought up to date; empty when nothing changed.
std::vector<std::string> StoreAccess::takeExternalChanges(NSUbiquitousKeyValueStore::State &state) {
  std::vector<std::string> changed;
  std::lock_guard hold(state.lock);
  const auto version = state.database->dataVersion();
  if (!version || version == state.dataVersion) {
    return changed;
  }
  std::string error;
  auto entries = state.database->entries(error);
  if (!entries) {
    return changed; // tried again at the next look, since the version stays unrecorded
  }
  state.dataVersion = version;
  for (const auto &[key, bytes] : *entries) {
    const auto before = state.seen.find(key);
    if (before == state.seen.end() || before->second != bytes) {
      changed.push_back(key);
    }
  }
  for (const auto &[key, bytes] : state.seen) {
    if (!entries->contains(key)) {
      changed.push_back(key);
    }
  }
  state.seen = std::move(*entries);
  return changed;
}

void StoreAccess::startWatching(NSUbiquitousKeyValueStore &store) {
  store.state_->watcher = std::thread([&store] {
    NSUbiquitousKeyValueStore::State &state = *store.state_;
    for (;;) {
      {
        std::unique_lock hold(state.watchLock);
        if (state.wake.wait_for(hold, kWatchInterval, [&state] { return state.stopping; })) {
          return;
        }
      }
      try {
        auto changed = takeExternalChanges(state);
        if (changed.empty()) {
          continue;
        }
        NSNotificationCenter::defaultCenter().postNotificationName(
            NSUbiquitousKeyValueStoreDidChangeExternallyNotification, &store,
            {{NSUbiquitousKeyValueStoreChangeReasonKey, int{NSUbiquitousKeyValueStoreServerChange}},
             {NSUbiquitousKeyValueStoreChangedKeysKey, std::move(changed)}});
      } catch (const std::exception &e) {
        NSLog("cloud key-value store: change announcement failed: %s", e.what());
      } catch (...) {
        NSLog("cloud key-value store: change announcement failed");
      }
    }
  });
}

void StoreAccess::stopWatching(NSUbiquitousKeyValueStore &store) {
  NSUbiquitousKeyValueStore::State &state = *store.state_;
  {
    std::lock_guard hold(state.watchLock);
    state.stopping = true;
  }
  state.wake.notify_all();
  if (!state.watcher.joinable()) {
    return;
  }
  if (state.watcher.get_id() == std::this_thread::get_id()) {
    state.watcher.detach(); // it ends at its next look
  } else {
    state.watcher.join();
  }
}

namespace platform::cloudkv_testing {

void forgetDefaultStore() {
  DefaultStoreCell &cell = defaultStoreCell();
  std::lock_guard hold(cell.lock);
  if (cell.current != nullptr) {
    StoreAccess::stopWatching(*cell.current);
    cell.retired.push_back(std::exchange(cell.current, nullptr));
  }
}

void setSynchronizeFails(bool fails) {
  gSynchronizeFails = fails;
}

} // namespace platform::cloudkv_testing
