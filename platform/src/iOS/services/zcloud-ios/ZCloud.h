// The cloud save slots' service object: the slot cache that the scripts read,
// the start-up state, and the change mirror that copies the cloud store into
// the cache whenever the store announces a change from outside.
#pragma once

#include "foundation/date.h"
#include "foundation/notification_center.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ZCloud {
public:
  using Slots = std::unordered_map<std::string, std::string>; // slot key to slot text

  // The one instance, made on first use from any thread; never destroyed.
  static ZCloud &shared();

  // The change handler, on whatever thread the store announces from: posts
  // the change mirror to the global queue and returns. The notification's
  // contents are not read: every mirror copies the whole store.
  void storeDidChange(const NSNotification &notification);

  // Unused by the system; kept for the platform's shape of the class.
  std::shared_ptr<void> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<void> delegate) { delegate_ = std::move(delegate); }

  // The slot cache. Created empty and never replaced; every read or change
  // of its contents holds the monitor.
  Slots &dSlots() { return dSlots_; }

  // The monitor guards the contents of dSlots and nothing else. It is held
  // only for a lookup or for one pass's changes, never across a read of the
  // store, so the main thread does not wait behind the store. No one takes it
  // twice, and it is released before a request is finished, so it is never
  // held together with the registry's lock.
  std::mutex &monitor() { return monitor_; }

  // One pass of the store into the cache: a change mirror, a sync, or a
  // delete's removal from store and cache. Passes take the pass lock first
  // and keep it until they are applied, so they read the store and change
  // the cache in one order, as if each ran alone: a pass that read the store
  // before a delete cannot apply after it. The changes are gathered while
  // readers go on seeing the cache as it was, and apply() makes them all at
  // once. A pass dropped without apply() changes nothing.
  class Pass {
  public:
    explicit Pass(ZCloud &cloud) : cloud_(cloud), passHold_(cloud.passLock_) {}

    // A key visited: lastUpdate takes the time of the pass's last visit.
    void visited() { lastVisit_ = NSDate::date(); }
    void cache(std::string key, std::string text) { changes_.emplace_back(std::move(key), std::move(text)); }
    void drop(std::string key) { changes_.emplace_back(std::move(key), std::nullopt); }

    // Makes the changes, in the order they were gathered, in one hold of the
    // monitor, and lets the next pass go. Call at most once.
    void apply();

  private:
    ZCloud &cloud_;
    std::unique_lock<std::mutex> passHold_;
    std::vector<std::pair<std::string, std::optional<std::string>>> changes_; // none: drop the key
    std::optional<NSDate> lastVisit_;
  };

  // Read by zcloud_get_status only; it gates nothing.
  bool available() const { return available_.load(); }
  void setAvailable(bool available) { available_.store(available); }

  // When the cache was last brought up to date: unset until a start-up.
  // Read and replaced whole, from any thread; not guarded by the monitor.
  std::optional<NSDate> lastUpdate() const;
  void setLastUpdate(NSDate date);

  // Copies the cached text under `key` into a text that the service keeps
  // until the next call, and returns it; a constant empty text when there
  // is none. Waits for no read of the store: a pass's changes show all at
  // once, when it is applied. Main thread only.
  const char *cachedFile(const std::string &key);

private:
  ZCloud() = default;
  void mirrorStore();

  std::shared_ptr<void> delegate_;

  // Taken before the monitor, never while holding it; held by one Pass at a
  // time, from its first read of the store until it is applied.
  std::mutex passLock_;

  std::mutex monitor_;
  Slots dSlots_; // guarded by monitor_

  std::atomic<bool> available_{false};

  mutable std::mutex lastUpdateLock_; // guards lastUpdate_
  std::optional<NSDate> lastUpdate_;

  std::string cachedFileText_; // main thread only
};
