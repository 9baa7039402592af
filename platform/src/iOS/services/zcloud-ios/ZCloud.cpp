/*
 * Mirrors the cloud store into an in-memory cache and serves lookups from it. A change notice
 * queues a mirror, which gathers its changes in a Pass and applies them together, while readers
 * take only the monitor. Locks nest in one order: pass lock, monitor, then the lastUpdate lock.
 */
#include "ZCloud.h"

#include "cloudkv/key_value_store.h"
#include "dispatch/dispatch.h"
#include "foundation/log.h"

#include <exception>

ZCloud &ZCloud::shared() {
  static dispatch_once_t pred;
  static ZCloud *_shared = nullptr;
  dispatch_once(&pred, [] { _shared = new ZCloud; });
  return *_shared;
}

void ZCloud::storeDidChange(const NSNotification & /*notification*/) {
  // Capturing the bare pointer works because the shared instance is never destroyed.
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [this] {
    try {
      mirrorStore();
    } catch (const std::exception &e) {
      ZLog("-[ZCloud storeDidChange:]_block_invoke", "%s", e.what());
    } catch (...) {
      ZLog("-[ZCloud storeDidChange:]_block_invoke", "unknown failure");
    }
  });
}

// Copies every text entry of the store into the cache, and drops the cache
// entry of every store key whose object is not a text. Keys that the store no
// longer has keep their cached text.
void ZCloud::mirrorStore() {
  NSUbiquitousKeyValueStore *store = NSUbiquitousKeyValueStore::defaultStore();
  if (store == nullptr) {
    return;
  }
  (void)store->synchronize();

  // Taken before the store is read, so no other pass can apply between this read and its changes.
  Pass pass(*this);
  for (auto &[key, object] : store->dictionaryRepresentation()) {
    pass.visited();
    if (std::string *text = object.get<std::string>()) {
      pass.cache(key, std::move(*text));
    } else {
      pass.drop(key);
    }
  }
  pass.apply();
}

void ZCloud::Pass::apply() {
  {
    std::lock_guard hold(cloud_.monitor_);
    // A pass that visited no key leaves lastUpdate as it was.
    if (lastVisit_) {
      cloud_.setLastUpdate(*lastVisit_);
    }
    // For a repeated key the last change wins: cache "a", then drop "a", leaves no entry.
    for (auto &[key, text] : changes_) {
      if (text) {
        cloud_.dSlots_.insert_or_assign(std::move(key), std::move(*text));
      } else {
        cloud_.dSlots_.erase(key);
      }
    }
  }
  changes_.clear();
  // Unlocking a second time would throw, hence the single call allowed.
  passHold_.unlock();
}

std::optional<NSDate> ZCloud::lastUpdate() const {
  std::lock_guard hold(lastUpdateLock_);
  return lastUpdate_;
}

void ZCloud::setLastUpdate(NSDate date) {
  std::lock_guard hold(lastUpdateLock_);
  lastUpdate_ = date;
}

const char *ZCloud::cachedFile(const std::string &key) {
  std::lock_guard hold(monitor_);
  const auto entry = dSlots_.find(key);
  if (entry == dSlots_.end()) {
    return "";
  }
  // Copied so that the pointer outlives the monitor's hold, even if a pass then replaces the
  // entry. A miss leaves the earlier copy untouched.
  cachedFileText_ = entry->second;
  return cachedFileText_.c_str();
}
