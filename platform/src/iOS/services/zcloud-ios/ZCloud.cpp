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

  // The store is read under the monitor, so that a slower pass cannot
  // overwrite what a later one cached, and a reader sees passes whole.
  std::lock_guard hold(monitor_);
  for (auto &[key, object] : store->dictionaryRepresentation()) {
    std::string *text = object.get<std::string>();
    setLastUpdate(NSDate::date());
    if (text != nullptr) {
      dSlots_.insert_or_assign(key, std::move(*text));
    } else {
      dSlots_.erase(key);
    }
  }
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
  cachedFileText_ = entry->second;
  return cachedFileText_.c_str();
}
