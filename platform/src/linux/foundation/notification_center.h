// The notification centre: observers registered by name and object, and
// notifications delivered synchronously on the thread that posts them.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct NSNotification {
  std::string name;
  const void *object = nullptr;             // the sender, by identity
  std::map<std::string, std::any> userInfo; // empty when there is none
};

class NSNotificationCenter {
public:
  using Handler = std::function<void(const NSNotification &)>;

  static NSNotificationCenter &defaultCenter();

  // Registers `handler` for `observer`. A missing name (nullopt) stands for
  // every name and a missing object (nullptr) for every object. The handler
  // runs on the posting thread.
  void addObserver(const void *observer, Handler handler, std::optional<std::string> name, const void *object);

  // Removes the observer's registrations that match; a missing name or
  // object matches every one. A delivery that has begun may still run.
  void removeObserver(const void *observer, const std::optional<std::string> &name = std::nullopt,
                      const void *object = nullptr);

  // Delivers to every matching observer, in order of registration.
  void postNotification(const NSNotification &notification);
  void postNotificationName(const std::string &name, const void *object,
                            std::map<std::string, std::any> userInfo = {});

  // Number of registrations of the observer (for tests and diagnostics).
  size_t observationCount(const void *observer) const;

private:
  struct Observation {
    const void *observer;
    std::shared_ptr<Handler> handler;
    std::optional<std::string> name;
    const void *object;
  };

  mutable std::mutex mutex_; // guards observations_
  std::vector<Observation> observations_;
};
