// The HTTPS service's state: the response and the body of every finished
// transfer, filed under its request key until the script deletes them or the
// service is initialised again.
//
// One lock guards both tables, the tables' references and their contents,
// and the header text last handed out. It is held only for lookups and
// stores, never while calling out, and never together with the registry's
// lock.
#pragma once

#include "urlloading/urlloading.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

class Zhttps {
public:
  // The one instance, made on first use from any thread; never destroyed.
  // Its tables are absent until the first replaceTables.
  static Zhttps &shared();

  // Two new empty tables, responses first, then bodies; everything stored
  // before is dropped.
  void replaceTables();

  // Files a finished transfer's response and body under `key`, under one hold
  // of the lock, in the tables current now; nothing while they are absent.
  void storeResponse(const std::string &key, std::shared_ptr<const NSHTTPURLResponse> response,
                     std::shared_ptr<const NSData> data);
  // Removes the response, then the body, under one hold.
  void removeResponse(const std::string &key);

  // The stored response's HTTP status code, or -1.
  int responseCode(const std::string &key) const;
  // "name:value\n" for each header field of the stored response, in the
  // response's order; none when nothing is stored. Valid until the next call.
  std::optional<const char *> responseHeaders(const std::string &key);
  // The stored body, or null.
  std::shared_ptr<const NSData> responseData(const std::string &key) const;

  // Unused by the system; kept for the platform's shape of the class.
  std::shared_ptr<void> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<void> delegate) { delegate_ = std::move(delegate); }

private:
  using Responses = std::unordered_map<std::string, std::shared_ptr<const NSHTTPURLResponse>>;
  using Bodies = std::unordered_map<std::string, std::shared_ptr<const NSData>>;

  Zhttps() = default;

  // Frees a large body on the global queue instead of the caller's thread.
  static void releaseOffTheMainThread(std::shared_ptr<const NSData> data);

  std::shared_ptr<void> delegate_;
  mutable std::mutex lock;
  std::optional<Responses> dResponses; // guarded by lock
  std::optional<Bodies> dData;         // guarded by lock
  std::string headerLines;             // guarded by lock: the text responseHeaders last handed out
};
