// URL loading: URLs, requests, and the shared session that fetches them.
//
// The shared session fetches only http and https URLs, redirects included, so
// a caller's URL can never make it read a local file. TLS peers and their host
// names are always verified; GAME_HOST_CA_FILE adds certificates to the
// system's trust, and nothing turns verification off.
//
// Threads: URLs and requests are plain values, used by one thread at a time.
// Data tasks are made and resumed on any thread. Every transfer runs on the
// session's one thread, which also calls the completion handlers, one at a
// time and never on the main thread; a handler may make and resume new tasks.
#pragma once

#include "foundation/date.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The error domain and the codes of it that the session reports.
inline const std::string NSURLErrorDomain = "NSURLErrorDomain";

inline constexpr long NSURLErrorUnknown = -1;
inline constexpr long NSURLErrorBadURL = -1000;
inline constexpr long NSURLErrorTimedOut = -1001;
inline constexpr long NSURLErrorUnsupportedURL = -1002;
inline constexpr long NSURLErrorCannotFindHost = -1003;
inline constexpr long NSURLErrorCannotConnectToHost = -1004;
inline constexpr long NSURLErrorNetworkConnectionLost = -1005;
inline constexpr long NSURLErrorHTTPTooManyRedirects = -1007;
inline constexpr long NSURLErrorBadServerResponse = -1011;
inline constexpr long NSURLErrorSecureConnectionFailed = -1200;
inline constexpr long NSURLErrorServerCertificateUntrusted = -1202;

// The error of a failed transfer: the part of the platform's error object
// that callers read. (Named for its domain so that it cannot collide with
// another framework's error type.)
class NSURLError {
public:
  NSURLError(long code, std::string localizedDescription)
      : code_(code), localizedDescription_(std::move(localizedDescription)) {}

  const std::string &domain() const { return NSURLErrorDomain; }
  long code() const { return code_; }
  // What went wrong, as UTF-8 text for people.
  const std::string &localizedDescription() const { return localizedDescription_; }

private:
  long code_;
  std::string localizedDescription_;
};

// A body: its bytes, which may include NUL bytes. data() is readable even for
// an empty body.
using NSData = std::string;

// Header fields: (name, value) pairs, at most one per name compared without
// regard to ASCII letter case, in the order the names first appeared.
using NSHTTPHeaderFields = std::vector<std::pair<std::string, std::string>>;

class NSURL {
public:
  // An absolute URL of any scheme, as libcurl's URL parser accepts it; null
  // for text the parser rejects (a relative reference, a space, a bad port).
  static std::shared_ptr<NSURL> URLWithString(const std::string &text);

  // The text the URL was made from.
  const std::string &absoluteString() const { return absoluteString_; }
  // Lower case ("https").
  const std::string &scheme() const { return scheme_; }
  // Empty when the URL has none (file:///...).
  const std::string &host() const { return host_; }
  // Percent-decoded ("/" at least for http and https).
  const std::string &path() const { return path_; }

private:
  friend class NSURLSession;
  NSURL() = default;

  std::string absoluteString_;
  std::string normalized_; // the parser's own form, which the session fetches
  std::string scheme_;
  std::string host_;
  std::string path_;
};

// A GET request: its URL, header fields and idle time-out. Nothing else can
// be set: every request is a GET without a body, with the platform's cache
// policy.
class NSURLRequest {
public:
  // The platform's default idle time-out.
  static constexpr NSTimeInterval defaultTimeoutInterval = 60;

  // `url` may be null: a task of such a request fails as an unsupported URL.
  explicit NSURLRequest(std::shared_ptr<const NSURL> url) : URL_(std::move(url)) {}

  const std::shared_ptr<const NSURL> &URL() const { return URL_; }
  // The fields as they were set, whatever bytes they hold (see setValue).
  const NSHTTPHeaderFields &allHTTPHeaderFields() const { return headerFields_; }
  std::optional<std::string> valueForHTTPHeaderField(const std::string &field) const;
  // Seconds without any data arriving after which the transfer fails as
  // timed out; the wait begins when the task is resumed.
  NSTimeInterval timeoutInterval() const { return timeoutInterval_; }

protected:
  std::shared_ptr<const NSURL> URL_;
  NSHTTPHeaderFields headerFields_;
  NSTimeInterval timeoutInterval_ = defaultTimeoutInterval;
};

class NSMutableURLRequest : public NSURLRequest {
public:
  using NSURLRequest::NSURLRequest;
  static NSMutableURLRequest requestWithURL(std::shared_ptr<const NSURL> url) {
    return NSMutableURLRequest(std::move(url));
  }

  // Sets `value` under `field`, replacing the value of a field whose name
  // equals it without regard to letter case (that field keeps its first
  // spelling). The request keeps the texts as given; the session puts no
  // carriage return, line feed or NUL on the wire (it drops them from names
  // and values) and sends no field whose name is then empty.
  void setValue(std::string value, const std::string &field);
  // A value of 0 or less, or one that is not finite, means the default.
  void setTimeoutInterval(NSTimeInterval seconds);
};

// The response of an http or https transfer: the last response when
// redirects were followed.
class NSHTTPURLResponse {
public:
  NSHTTPURLResponse(long statusCode, NSHTTPHeaderFields headerFields)
      : statusCode_(statusCode), headerFields_(std::move(headerFields)) {}

  long statusCode() const { return statusCode_; }
  // As they arrived, as UTF-8 text (bytes that are not UTF-8 are read as
  // Latin-1); a repeated field's values are joined with ", ".
  const NSHTTPHeaderFields &allHeaderFields() const { return headerFields_; }

private:
  long statusCode_;
  NSHTTPHeaderFields headerFields_;
};

// Called once per task, on the session's thread. After a transfer that got a
// response (any HTTP status, 404 and 500 included), `data` and `response` are
// set and `error` is null; after a failure, only `error` is set.
using NSURLSessionDataTaskCompletion =
    std::function<void(std::shared_ptr<const NSData> data, std::shared_ptr<const NSHTTPURLResponse> response,
                       std::shared_ptr<const NSURLError> error)>;

class NSURLSessionDataTask : public std::enable_shared_from_this<NSURLSessionDataTask> {
public:
  // Starts the transfer; later calls do nothing. Returns at once. The session
  // holds the task until its completion handler has returned, so the caller
  // need not keep it.
  void resume();

private:
  friend class NSURLSession;
  NSURLSessionDataTask(NSURLRequest request, NSURLSessionDataTaskCompletion completionHandler)
      : request_(std::move(request)), completionHandler_(std::move(completionHandler)) {}

  const NSURLRequest request_;
  NSURLSessionDataTaskCompletion completionHandler_; // moved out by the session's thread when it calls it
  std::atomic<bool> resumed_ = false;
};

class NSURLSession {
public:
  // The one session of the process, made on first use from any thread; never
  // destroyed. Its defaults are the platform's: redirects followed up to 20,
  // each request's idle time-out, compressed bodies decoded.
  static NSURLSession &sharedSession();

  // A suspended task that will fetch a copy of `request` and then call
  // `completionHandler` (copied) once.
  std::shared_ptr<NSURLSessionDataTask> dataTaskWithRequest(const NSURLRequest &request,
                                                            NSURLSessionDataTaskCompletion completionHandler);

private:
  friend class NSURLSessionDataTask;
  class Loop; // the session's thread and its transfers
  NSURLSession();

  Loop *loop_;
};
