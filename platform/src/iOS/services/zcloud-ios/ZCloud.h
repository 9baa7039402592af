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

  // The monitor guards the contents of dSlots and nothing else. No one takes
  // it twice, and it is released before a request is finished, so it is
  // never held together with the registry's lock.
  std::mutex &monitor() { return monitor_; }

  // Read by zcloud_get_status only; it gates nothing.
  bool available() const { return available_.load(); }
  void setAvailable(bool available) { available_.store(available); }

  // When the cache was last brought up to date: unset until a start-up.
  // Read and replaced whole, from any thread; not guarded by the monitor.
  std::optional<NSDate> lastUpdate() const;
  void setLastUpdate(NSDate date);

  // Copies the cached text under `key` into a text that the service keeps
  // until the next call, and returns it; a constant empty text when there
  // is none. Waits while a pass over the cache runs. Main thread only.
  const char *cachedFile(const std::string &key);

private:
  ZCloud() = default;
  void mirrorStore();

  std::shared_ptr<void> delegate_;

  std::mutex monitor_;
  Slots dSlots_; // guarded by monitor_

  std::atomic<bool> available_{false};

  mutable std::mutex lastUpdateLock_; // guards lastUpdate_
  std::optional<NSDate> lastUpdate_;

  std::string cachedFileText_; // main thread only
};
