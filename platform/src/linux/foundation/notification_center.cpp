/*
 * Keeps one locked list of registrations; a post copies the matching handlers out of it, then
 * calls them in turn, so registrations changed meanwhile affect only later posts.
 */
#include "notification_center.h"

#include <algorithm>

NSNotificationCenter &NSNotificationCenter::defaultCenter() {
  // Never deleted, so destructors running at program exit can still use it.
  static auto *center = new NSNotificationCenter;
  return *center;
}

void NSNotificationCenter::addObserver(const void *observer, Handler handler, std::optional<std::string> name,
                                       const void *object) {
  if (!handler) {
    return;
  }
  std::lock_guard lock(mutex_);
  // Duplicates are kept: registering twice means two calls per matching post. Shared ownership
  // keeps a handler alive if it is removed mid-delivery.
  observations_.push_back({observer, std::make_shared<Handler>(std::move(handler)), std::move(name), object});
}

void NSNotificationCenter::removeObserver(const void *observer, const std::optional<std::string> &name,
                                          const void *object) {
  std::lock_guard lock(mutex_);
  std::erase_if(observations_, [&](const Observation &o) {
    // Compares the filters as registered: removing "A" leaves a registration for every name in
    // place, though it also receives "A".
    return o.observer == observer && (!name || o.name == name) && (object == nullptr || o.object == object);
  });
}

void NSNotificationCenter::postNotification(const NSNotification &notification) {
  std::vector<std::shared_ptr<Handler>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto &o : observations_) {
      // A notification without an object reaches only registrations without an object filter.
      if ((!o.name || *o.name == notification.name) && (o.object == nullptr || o.object == notification.object)) {
        matching.push_back(o.handler);
      }
    }
  }
  // Handlers run outside the lock: they may add or remove observers.
  for (const auto &handler : matching) {
    (*handler)(notification);
  }
}

void NSNotificationCenter::postNotificationName(const std::string &name, const void *object,
                                                std::map<std::string, std::any> userInfo) {
  // The temporary lives until the last handler returns; a handler must copy whatever it keeps.
  postNotification(NSNotification{name, object, std::move(userInfo)});
}

size_t NSNotificationCenter::observationCount(const void *observer) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(observations_.begin(), observations_.end(), [&](const Observation &o) { return o.observer == observer; }));
}
