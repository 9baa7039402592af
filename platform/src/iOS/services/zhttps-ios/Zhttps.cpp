/*
 * Keeps finished transfers' responses and bodies in two tables under the same key, and answers
 * lookups from them. replaceTables must run first, since until then stores are dropped and lookups
 * find nothing. Removal and replacement move the old contents out under the lock and free them
 * after it, with large bodies handed to the global queue.
 */
#include "Zhttps.h"

#include "dispatch/dispatch.h"

Zhttps &Zhttps::shared() {
  static dispatch_once_t pred;
  static Zhttps *_shared = nullptr;
  dispatch_once(&pred, [] { _shared = new Zhttps; });
  return *_shared;
}

void Zhttps::replaceTables() {
  std::optional<Responses> oldResponses; // freed after the lock is released
  std::optional<Bodies> oldData;
  Responses freshResponses;
  Bodies freshData;
  {
    std::lock_guard hold(lock);
    // Only the tables' ownership changes hands here, so the lock is held briefly however much they
    // contain.
    oldResponses = std::exchange(dResponses, std::move(freshResponses));
    oldData = std::exchange(dData, std::move(freshData));
  }
  // Absent on the first call. Otherwise large bodies go to the queue, and the rest are freed with
  // the old table on return.
  if (oldData) {
    for (auto &[key, data] : *oldData) {
      releaseOffTheMainThread(std::move(data));
    }
  }
}

void Zhttps::storeResponse(const std::string &key, std::shared_ptr<const NSHTTPURLResponse> response,
                           std::shared_ptr<const NSData> data) {
  std::lock_guard hold(lock);
  // The tables are tested one by one. A second store under a key replaces the first.
  if (dResponses) {
    (*dResponses)[key] = std::move(response);
  }
  if (dData) {
    (*dData)[key] = std::move(data);
  }
}

void Zhttps::removeResponse(const std::string &key) {
  std::shared_ptr<const NSHTTPURLResponse> response; // freed after the lock is released
  std::shared_ptr<const NSData> data;
  {
    std::lock_guard hold(lock);
    if (dResponses) {
      if (auto entry = dResponses->find(key); entry != dResponses->end()) {
        // Moved out before the erase, so that the entry's reference is not dropped under the lock.
        response = std::move(entry->second);
        dResponses->erase(entry);
      }
    }
    if (dData) {
      if (auto entry = dData->find(key); entry != dData->end()) {
        data = std::move(entry->second);
        dData->erase(entry);
      }
    }
  }
  releaseOffTheMainThread(std::move(data));
}

void Zhttps::releaseOffTheMainThread(std::shared_ptr<const NSData> data) {
  // Handing a large body back to the system can take milliseconds; the
  // scripts' thread should not pay for it.
  constexpr size_t kLargeBody = 64 * 1024;
  // A body of 65,536 bytes goes to the queue, while one of 65,535 is released on this thread.
  if (data && data->size() >= kLargeBody) {
    // The block does nothing when it runs; destroying its capture is what drops the reference.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [data = std::move(data)] {});
  }
}

int Zhttps::responseCode(const std::string &key) const {
  std::lock_guard hold(lock);
  if (dResponses) {
    // A null response filed under the key counts as none and gives -1.
    if (auto entry = dResponses->find(key); entry != dResponses->end() && entry->second) {
      return static_cast<int>(entry->second->statusCode());
    }
  }
  return -1;
}

std::optional<const char *> Zhttps::responseHeaders(const std::string &key) {
  std::lock_guard hold(lock);
  if (!dResponses) {
    return std::nullopt;
  }
  auto entry = dResponses->find(key);
  if (entry == dResponses->end() || !entry->second) {
    return std::nullopt;
  }
  std::string text;
  for (const auto &[name, value] : entry->second->allHeaderFields()) {
    // No space follows the colon: "Content-Type" with "text/html" gives "Content-Type:text/html"
    // and a newline.
    text.append(name).append(":").append(value).append("\n");
  }
  // The member owns the text, so the pointer survives removal of the response. A response without
  // header fields yields an empty text, not nullopt.
  headerLines = std::move(text);
  return headerLines.c_str();
}

std::shared_ptr<const NSData> Zhttps::responseData(const std::string &key) const {
  std::lock_guard hold(lock);
  if (dData) {
    if (auto entry = dData->find(key); entry != dData->end()) {
      // The caller shares ownership, so the body outlives a later removeResponse or replaceTables.
      return entry->second;
    }
  }
  return nullptr;
}
