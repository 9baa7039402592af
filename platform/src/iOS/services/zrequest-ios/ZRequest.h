// The record of one asynchronous operation of a service.
//
// Every field of every record, the registry's table and the id counter are
// guarded by one process-wide re-entrant lock, the innermost lock of the
// system: while it is held, the registry calls no other code and waits for no
// other lock. Records are shared between the table and the completions that
// finish them; a completion may outlive its entry, and then changes only the
// record it holds.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

enum ZRequestStatus : int {
  ZRequestStatusNotFound = -1,
  ZRequestStatusDone = 0,
  ZRequestStatusPending = 1,
};

enum ZRequestType : int {
  ZRequestTypeAchSync = 101,
  ZRequestTypeHttps = 201,
  ZRequestTypeCloudSync = 301,
  ZRequestTypeCloudWrite = 302,
};

enum ZRequestError : int {
  ZRequestErrorAchSync = 9101,
  ZRequestErrorHttps = 9201,
  ZRequestErrorCloud = 9301,
};

class ZRequest {
public:
  // Draws the next id: the process-wide counter, raised before each use, so
  // the first id is 1. Ids are never reused.
  static int nextId();
  // The request key: the id as decimal text ("%i").
  static std::string keyForId(int requestId);

  // A running record of `type`: the next id, pending count 1, no error.
  explicit ZRequest(int type);
  ZRequest(const ZRequest &) = delete;
  ZRequest &operator=(const ZRequest &) = delete;

  std::string getKey() const;

  // Records a failure in one step: pending 0, then the code, then the message.
  void setErrorCode(int code, std::optional<std::string> msg);
  // Pending 0; an earlier failure's code and message stay.
  void setDone();
  void setPending(int n);
  void incPending();
  // One step fewer, never below 0.
  void decPending();

  int mId() const;
  void setMId(int value);
  int mType() const;
  void setMType(int value);
  int mPending() const;
  void setMPending(int value);
  int mErrorCode() const;
  void setMErrorCode(int value);
  std::optional<std::string> mErrorMsg() const;
  void setMErrorMsg(std::optional<std::string> value);
  std::optional<std::string> mExtraMsg() const;
  void setMExtraMsg(std::optional<std::string> value);

private:
  int _mId;
  int _mType;
  int _mPending;
  int _mErrorCode = 0;
  std::optional<std::string> _mErrorMsg;
  std::optional<std::string> _mExtraMsg;
};
