#include "key_value_store.h"

#include "entries_database.h"
#include "key_value_store_testing.h"

#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using platform::cloudkv::EntriesDatabase;

namespace {

// Half the promised 100 ms, so that a change is seen well within it.
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

// Long enough to outlast another process's commit, short enough that a stuck
// peer cannot hold a caller for good: a write that outwaits it stays pending.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

std::atomic<bool> gSynchronizeFails{false};
std::atomic<std::chrono::milliseconds::rep> gBusyTimeoutMs{kBusyTimeout.count()};

// The tests' read hook; reads check the flag alone while none is set.
std::atomic<bool> gHasReadHook{false};
std::mutex gReadHookLock; // guards gReadHook
std::function<void()> gReadHook;

void runReadHook() {
  if (!gHasReadHook.load()) {
    return;
  }
  std::function<void()> hook;
  {
    std::lock_guard hold(gReadHookLock);
    hook = gReadHook;
  }
  if (hook) {
    hook();
  }
}

// A change to one entry: its new value bytes, or none when it is removed.
struct Change {
  std::string key;
  std::optional<std::string> bytes;
};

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

  // Guards database, seen, dataVersion and writeFailed, and is held through
  // each commit; only its holder changes pending.
  std::mutex lock;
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
  bool writeFailed = false; // a change that could not even be kept, since the last synchronize

  // The changes whose commit failed, oldest first. Changed only by a holder
  // of `lock`, under `pendingLock`, which is never held across a call into
  // SQLite: so a holder of `lock` reads them freely, and readers under
  // `pendingLock` without waiting for a commit.
  std::mutex pendingLock;
  std::deque<Change> pending;

  // Holding `lock`: commits one change through the writer connection.
  bool commit(const Change &change, std::string &error) {
    if (change.bytes ? !database->put(change.key, *change.bytes, error) : !database->remove(change.key, error)) {
      return false;
    }
    if (change.bytes) {
      seen[change.key] = *change.bytes;
    } else {
      seen.erase(change.key);
    }
    return true;
  }

  // Holding `lock`: commits the pending changes in order, up to the first
  // that fails; true when none is left.
  bool commitPending(std::string &error) {
    while (!pending.empty()) {
      if (!commit(pending.front(), error)) {
        return false;
      }
      std::lock_guard hold(pendingLock);
      pending.pop_front();
    }
    return true;
  }

  // Commits `change` after the pending ones, or keeps it pending behind them.
  void write(Change change) {
    const std::string key = change.key;
    std::string error;
    {
      std::lock_guard hold(lock);
      if (commitPending(error) && commit(change, error)) {
        return;
      }
      std::lock_guard holdPending(pendingLock);
      pending.push_back(std::move(change));
    }
    NSLog("cloud key-value store: %s stays pending: %s", key.c_str(), error.c_str());
  }

  // The latest pending change to `key`, if any.
  std::optional<Change> pendingChange(const std::string &key) {
    std::lock_guard hold(pendingLock);
    for (auto change = pending.rbegin(); change != pending.rend(); ++change) {
      if (change->key == key) {
        return *change;
      }
    }
    return std::nullopt;
  }

  std::deque<Change> pendingChanges() {
    std::lock_guard hold(pendingLock);
    return pending;
  }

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
  const std::chrono::milliseconds busyTimeout{gBusyTimeoutMs.load()};
  auto database = EntriesDatabase::open(path, busyTimeout, error);
  auto reader = database ? EntriesDatabase::open(path, busyTimeout, error) : nullptr;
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

// A pending change is looked up before the file is read: it leaves the list
// only once committed, so the file has it (or a later value) whenever the
// look finds none.
std::optional<PropertyList> NSUbiquitousKeyValueStore::objectForKey(const std::string &key) {
  runReadHook();
  if (auto change = state_->pendingChange(key)) {
    return change->bytes ? decode(*change->bytes) : std::nullopt;
  }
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
  runReadHook();
  const auto pending = state_->pendingChanges(); // before the file, as in objectForKey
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
  for (const Change &change : pending) {
    if (change.bytes) {
      (*entries)[change.key] = *change.bytes;
    } else {
      entries->erase(change.key);
    }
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
  if (auto bytes = encode(PropertyList(value), error)) {
    state_->write({key, std::move(*bytes)});
    return;
  }
  {
    std::lock_guard hold(state_->lock);
    state_->writeFailed = true;
  }
  NSLog("cloud key-value store: cannot write %s: %s", key.c_str(), error.c_str());
}

void NSUbiquitousKeyValueStore::removeObjectForKey(const std::string &key) {
  state_->write({key, std::nullopt});
}

bool NSUbiquitousKeyValueStore::synchronize() {
  std::string error;
  size_t left = 0;
  bool answer = false;
  {
    std::lock_guard hold(state_->lock);
    const bool kept = !std::exchange(state_->writeFailed, false);
    const bool committed = state_->commitPending(error);
    left = state_->pending.size();
    answer = committed && kept && state_->database->reachableAndWritable() && !gSynchronizeFails.load();
  }
  if (left != 0) {
    NSLog("cloud key-value store: %zu changes still pending: %s", left, error.c_str());
  }
  return answer;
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
  // Reads keep showing a pending local change over the other device's, which
  // that change overwrites once committed: for them nothing changed.
  std::erase_if(changed, [&state](const std::string &key) {
    return std::any_of(state.pending.begin(), state.pending.end(),
                       [&key](const Change &change) { return change.key == key; });
  });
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

void setBusyTimeout(std::optional<std::chrono::milliseconds> timeout) {
  gBusyTimeoutMs = timeout.value_or(kBusyTimeout).count();
}

void setReadHook(std::function<void()> hook) {
  std::lock_guard hold(gReadHookLock);
  gHasReadHook = static_cast<bool>(hook);
  gReadHook = std::move(hook);
}

} // namespace platform::cloudkv_testing
