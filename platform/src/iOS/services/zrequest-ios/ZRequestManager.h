// The registry of the services' asynchronous requests: one table, one id
// counter and one lock for the whole process (see ZRequest.h).
#pragma once

#include "ZRequest.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

class ZRequestManager {
public:
  // The one registry, made on first use from any thread; never destroyed.
  static ZRequestManager &shared();

  // Registers a new running request of `type` and returns its record.
  std::shared_ptr<ZRequest> createRequestWithType(int type);
  // ZRequestStatusNotFound, ZRequestStatusPending, a failure code or
  // ZRequestStatusDone, read in one step.
  int getRequestStatus(int requestId) const;
  // Forgets the request; an unknown id changes nothing. Stops no work.
  void deleteRequest(int requestId);

  void markRequestsDoneByType(int type);
  void markRequestsErrorByType(int type, int code, const std::optional<std::string> &msg);
  // Only the requests still running.
  void markPendingRequestsErrorByType(int type, int code, const std::optional<std::string> &msg);
  // An absent extra text, or a record without one, never matches.
  void markRequestsDoneByExtra(const std::optional<std::string> &extra);
  void markRequestsErrorByExtra(const std::optional<std::string> &extra, int code,
                                const std::optional<std::string> &msg);

  // Unused by the system; kept for the platform's shape of the class.
  std::shared_ptr<void> delegate() const;
  void setDelegate(std::shared_ptr<void> delegate);

private:
  ZRequestManager() = default;

  template <typename Match, typename Change> void markWhere(Match match, Change change);

  std::shared_ptr<void> delegate_;
  std::unordered_map<std::string, std::shared_ptr<ZRequest>> requests; // guarded by the registry lock
};
