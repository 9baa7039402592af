/*
 * Fetches http and https URLs through libcurl's multi interface on one background thread and hands
 * results to completion handlers. resume() queues a task under a lock and wakes the thread, whose
 * loop turns queued tasks into transfers, drives libcurl, turns finished or timed-out transfers
 * into outcomes, and then calls the handlers. The transfer map and the outcome list belong to that
 * thread and need no lock; the queue is what other threads share with it. Before that stage, URLs
 * are parsed by libcurl's URL API and header fields are kept in a list searched without regard to
 * ASCII case.
 */
#include "urlloading.h"

#include "dispatch/dispatch.h"
#include "foundation/log.h"
#include "foundation/settings.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

// Leaves bytes outside A-Z as they are, including those of 0x80 and above, and does not depend on
// the locale as std::tolower does.
char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// A template so that const and non-const field lists both work: setValue needs an iterator it can
// write through, valueForHTTPHeaderField a read-only one. The end iterator means no such field.
template <typename Fields> auto findField(Fields &fields, std::string_view name) {
  return std::find_if(fields.begin(), fields.end(),
                      [name](const auto &f) { return equalsIgnoringCase(f.first, name); });
}

// An exact comparison, so callers pass a scheme already in lower case.
bool isHttpScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// ---- URLs

std::string urlPart(CURLU *url, CURLUPart part, unsigned int flags = 0) {
  // libcurl allocates the text, so it is copied into a string and released with curl_free. A part
  // the URL lacks and a part libcurl cannot return both come back empty; callers cannot tell them
  // apart.
  char *text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
    return {};
  }
  std::string result(text);
  curl_free(text);
  return result;
}

// ---- Response header text

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool isUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // The lead byte fixes the sequence length and supplies the top bits of the code point. For E2
    // 82 AC the length is 3 and the bits start as 0x2; the following bytes make it 0x82, then
    // 0x20AC.
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t point = 0;
    if (byte < 0x80) {
      ++i;
      // ASCII bytes stand alone. 0xC0 and 0xC1 match no branch below because they could only begin
      // overlong forms of ASCII, and a stray continuation byte (0x80 to 0xBF) is rejected the same
      // way.
      continue;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2, point = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3, point = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4, point = byte & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is malformed; checking here also keeps the loop
    // below inside the view.
    if (i + length > text.size()) {
      return false;
    }
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      point = (point << 6) | (next & 0x3F);
    }
    // The smallest code point that needs this length. E0 80 AF decodes to 0x2F, below 0x800, so it
    // is refused as overlong.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Header bytes as UTF-8 text: UTF-8 as it is, anything else read as Latin-1.
std::string headerText(const char *bytes) {
  std::string_view raw(bytes);
  if (isUtf8(raw)) {
    return std::string(raw);
  }
  std::string text;
  // The worst case is two output bytes for one input byte, so the appends below do not reallocate.
  text.reserve(raw.size() * 2);
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      // Latin-1 byte values equal their code points, so two UTF-8 bytes suffice: 0xE9 becomes 0xC3
      // (0xC0 | 3) and 0xA9 (0x80 | 0x29).
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

// ---- Request header lines

std::string withoutLineBreaks(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (const char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') {
      clean += c;
    }
  }
  return clean;
}

// The line libcurl is given for one field; empty when the field is not sent.
// No carriage return, line feed or NUL reaches the wire, so a caller's value
// can never start a header or a request of its own.
std::string wireLine(std::string_view field, std::string_view value) {
  std::string name = withoutLineBreaks(field);
  // Tested after the clean-up, so a name made up of nothing but line breaks counts as empty too.
  if (name.empty()) {
    return {};
  }
  std::string clean = withoutLineBreaks(value);
  // libcurl drops a field whose value is blank; "Name;" is its form for a
  // field sent with an empty value.
  if (clean.find_first_not_of(" \t") == std::string::npos) {
    return name + ";";
  }
  return name + ": " + clean;
}

// ---- Errors

const char *describe(long code) {
  switch (code) {
  case NSURLErrorBadURL:
    return "bad URL";
  case NSURLErrorTimedOut:
    return "The request timed out.";
  case NSURLErrorUnsupportedURL:
    return "unsupported URL";
  case NSURLErrorCannotFindHost:
    return "A server with the specified hostname could not be found.";
  case NSURLErrorCannotConnectToHost:
    return "Could not connect to the server.";
  case NSURLErrorNetworkConnectionLost:
    return "The network connection was lost.";
  case NSURLErrorHTTPTooManyRedirects:
    return "too many HTTP redirects";
  case NSURLErrorBadServerResponse:
    return "bad server response";
  case NSURLErrorSecureConnectionFailed:
    return "An SSL error has occurred and a secure connection to the server cannot be made.";
  case NSURLErrorServerCertificateUntrusted:
    return "The certificate for this server is invalid.";
  default:
    return "The operation couldn't be completed.";
  }
}

// Codes without a text of their own, such as NSURLErrorUnknown, get the general sentence from
// describe().
std::shared_ptr<const NSURLError> makeError(long code) {
  return std::make_shared<NSURLError>(code, describe(code));
}

// Maps libcurl's result to a code callers know. It may query the handle, so it has to run before
// finish() destroys the transfer; collectFinished does so by building the error as an argument of
// that call.
long errorCodeFor(CURLcode result, CURL *easy) {
  switch (result) {
  case CURLE_UNSUPPORTED_PROTOCOL: {
    // Either a redirect to a scheme that is not fetched, or an answer that
    // is no HTTP at all (HTTP/0.9, an unknown version).
    char *effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    std::string_view url = effective != nullptr ? effective : "";
    const auto colon = url.find(':');
    std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), asciiLower);
    return isHttpScheme(scheme) ? NSURLErrorBadServerResponse : NSURLErrorUnsupportedURL;
  }
  case CURLE_URL_MALFORMAT:
    return NSURLErrorBadURL;
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_RESOLVE_HOST:
    return NSURLErrorCannotFindHost;
  case CURLE_COULDNT_CONNECT:
    return NSURLErrorCannotConnectToHost;
  case CURLE_OPERATION_TIMEDOUT:
    return NSURLErrorTimedOut;
  case CURLE_TOO_MANY_REDIRECTS:
    return NSURLErrorHTTPTooManyRedirects;
  case CURLE_GOT_NOTHING:
  case CURLE_PARTIAL_FILE:
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
    return NSURLErrorNetworkConnectionLost;
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_BAD_CONTENT_ENCODING:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM:
  case CURLE_HTTP3:
    return NSURLErrorBadServerResponse;
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
    return NSURLErrorServerCertificateUntrusted;
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_CRL_BADFILE:
  case CURLE_SSL_SHUTDOWN_FAILED:
  case CURLE_USE_SSL_FAILED:
    return NSURLErrorSecureConnectionFailed;
  // Includes the write error raised when receiveBody returns 0.
  default:
    return NSURLErrorUnknown;
  }
}

// ---- Transfers

// One running transfer. Lives on the session's thread only.
struct Transfer {
  // The idle clock starts here, when the session's thread takes up the task. idleLimit must stay
  // declared before idleDeadline, since members are initialised in declaration order and the
  // deadline is computed from the limit.
  Transfer(std::shared_ptr<NSURLSessionDataTask> owner, NSTimeInterval timeout)
      : task(std::move(owner)),
        idleLimit(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout))),
        idleDeadline(Clock::now() + idleLimit) {}
  ~Transfer() {
    // The handle goes first: libcurl does not copy the header list, so the list has to outlive the
    // handle using it. Both calls accept null, which covers a transfer whose set-up stopped early.
    curl_easy_cleanup(easy);
    curl_slist_free_all(headerLines);
  }
  Transfer(const Transfer &) = delete;
  Transfer &operator=(const Transfer &) = delete;

  // Data arrived: the idle time-out starts again.
  void touch() { idleDeadline = Clock::now() + idleLimit; }

  // Keeps the task, and with it the request and the handler, alive while the transfer runs.
  std::shared_ptr<NSURLSessionDataTask> task;
  CURL *easy = nullptr;
  curl_slist *headerLines = nullptr;
  std::shared_ptr<NSData> body = std::make_shared<NSData>();
  const Clock::duration idleLimit;
  Clock::time_point idleDeadline;
};

// The most a body's announced length reserves up front; a larger body grows
// as it arrives.
constexpr curl_off_t kLargestReservation = curl_off_t{256} << 20;

// libcurl's write callback, run inside curl_multi_perform on the session's thread. A return value
// other than the byte count makes libcurl abort the transfer.
size_t receiveBody(char *bytes, size_t size, size_t count, void *context) {
  auto *transfer = static_cast<Transfer *>(context);
  transfer->touch();
  try {
    if (transfer->body->empty()) {
      // Room for the whole announced body at once, instead of copying it
      // again at every doubling.
      curl_off_t announced = -1;
      // The announced length is just a hint: it is -1 when unknown, and for a compressed body it
      // counts the encoded bytes while decoded ones arrive here. Lengths above 256 MiB reserve
      // nothing.
      if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
          announced > 0 && announced <= kLargestReservation) {
        transfer->body->reserve(static_cast<size_t>(announced));
      }
    }
    transfer->body->append(bytes, size * count);
  } catch (...) {
    return 0; // libcurl ends the transfer with a write error
  }
  return size * count;
}

// Header lines count as activity for the idle time-out. Their text is not stored here;
// responseFields reads it from libcurl once the transfer is done.
size_t receiveHeader(char *, size_t size, size_t count, void *context) {
  static_cast<Transfer *>(context)->touch();
  return size * count;
}

// The last response's fields; libcurl keeps them until the handle goes.
NSHTTPHeaderFields responseFields(CURL *easy) {
  NSHTTPHeaderFields fields;
  // The -1 selects the last request of a redirect chain, so fields of the redirect responses are
  // left out.
  for (curl_header *header = nullptr; (header = curl_easy_nextheader(easy, CURLH_HEADER, -1, header)) != nullptr;) {
    std::string name = headerText(header->name);
    std::string value = headerText(header->value);
    // Folds repeats to keep one entry per name under its first spelling: "Vary: a" followed by
    // "vary: b" gives Vary with "a, b".
    if (auto field = findField(fields, name); field != fields.end()) {
      field->second += ", ";
      field->second += value;
    } else {
      fields.emplace_back(std::move(name), std::move(value));
    }
  }
  return fields;
}

} // namespace

// ---- NSURL, NSURLRequest

std::shared_ptr<NSURL> NSURL::URLWithString(const std::string &text) {
  // c_str() would end at the NUL, and the parser would then accept a shorter text than the one
  // stored as absoluteString_.
  if (text.find('\0') != std::string::npos) {
    return nullptr;
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  // The flag admits schemes libcurl itself cannot fetch. Such a URL is still a valid value;
  // start() is where tasks for schemes other than http and https fail.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<NSURL> url(new NSURL);
  url->absoluteString_ = text;
  url->normalized_ = urlPart(parsed.get(), CURLUPART_URL);
  url->scheme_ = urlPart(parsed.get(), CURLUPART_SCHEME);
  std::transform(url->scheme_.begin(), url->scheme_.end(), url->scheme_.begin(), asciiLower);
  url->host_ = urlPart(parsed.get(), CURLUPART_HOST);
  url->path_ = urlPart(parsed.get(), CURLUPART_PATH, CURLU_URLDECODE);
  return url;
}

std::optional<std::string> NSURLRequest::valueForHTTPHeaderField(const std::string &field) const {
  if (auto found = findField(headerFields_, field); found != headerFields_.end()) {
    return found->second;
  }
  return std::nullopt;
}

void NSMutableURLRequest::setValue(std::string value, const std::string &field) {
  // Replacing in place keeps one entry per name and its position: setting "accept" and then
  // "Accept" leaves one field, still spelled "accept".
  if (auto found = findField(headerFields_, field); found != headerFields_.end()) {
    found->second = std::move(value);
  } else {
    headerFields_.emplace_back(field, std::move(value));
  }
}

void NSMutableURLRequest::setTimeoutInterval(NSTimeInterval seconds) {
  constexpr NSTimeInterval longest = 1e7; // keeps the deadline arithmetic finite
  // Infinity and NaN fail the isfinite test and give the default of 60, not the longest value; 3e7
  // is cut to 1e7. In nanoseconds 1e7 seconds is 1e16, which fits a 64-bit count.
  timeoutInterval_ = std::isfinite(seconds) && seconds > 0 ? std::min(seconds, longest) : defaultTimeoutInterval;
}

// ---- The session's thread

class NSURLSession::Loop {
public:
  Loop();

  // Any thread.
  void add(std::shared_ptr<NSURLSessionDataTask> task);

private:
  // A finished task's call, made after the transfer is gone.
  struct Outcome {
    // Held by value, so that nothing here refers back to the transfer or its libcurl handle.
    NSURLSessionDataTaskCompletion handler;
    std::shared_ptr<const NSData> data;
    std::shared_ptr<const NSHTTPURLResponse> response;
    std::shared_ptr<const NSURLError> error;
  };

  [[noreturn]] void run();
  void startQueued();
  void start(std::shared_ptr<NSURLSessionDataTask> task);
  bool configure(Transfer &transfer, const NSURLRequest &request, const NSURL &url) const;
  void collectFinished();
  void expireIdle();
  int waitMilliseconds() const;
  void finish(CURL *easy, std::shared_ptr<const NSHTTPURLResponse> response, std::shared_ptr<const NSURLError> error);
  void fail(NSURLSessionDataTask &task, long code);
  void deliverFinished();

  // Driven by the session's thread; other threads may call just curl_multi_wakeup on it.
  CURLM *const multi_;
  const std::string caFile_; // added to the system's trust; empty for none

  std::mutex queuedLock_;
  std::vector<std::shared_ptr<NSURLSessionDataTask>> queued_; // guarded by queuedLock_

  // The session's thread only.
  std::unordered_map<CURL *, std::unique_ptr<Transfer>> transfers_;
  // Filled by finish() and fail(), emptied by deliverFinished(), so handlers run outside the code
  // that walks transfers_.
  std::vector<Outcome> finished_;
};

namespace {

CURLM *startLibcurl() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM *multi = curl_multi_init();
  if (multi == nullptr) {
    throw std::runtime_error("libcurl cannot start");
  }
  // Keep idle connections for reuse even when few transfers run; libcurl's
  // own cache shrinks with the number of transfers.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 64L);
  return multi;
}

} // namespace

NSURLSession::Loop::Loop() : multi_(startLibcurl()), caFile_(platform::settings::caFile()) {
  // The thread starts in the constructor body, when the members are all initialised. It is
  // detached and uses this object without end, so a Loop must not be destroyed.
  std::thread([this] { run(); }).detach();
}

void NSURLSession::Loop::add(std::shared_ptr<NSURLSessionDataTask> task) {
  {
    std::lock_guard hold(queuedLock_);
    queued_.push_back(std::move(task));
  }
  // The task is queued before the wake-up, and libcurl remembers a wake-up sent while nobody
  // polls. A task added between startQueued and the poll therefore makes that poll return at once
  // instead of waiting out its time.
  curl_multi_wakeup(multi_);
}

void NSURLSession::Loop::run() {
  for (;;) {
    // The try sits inside the loop so that an exception costs one pass; escaping the thread
    // function would terminate the process.
    try {
      startQueued();
      int running = 0;
      curl_multi_perform(multi_, &running);
      // Runs before expireIdle so that a transfer which completed in this pass reports its result
      // even if its deadline has just gone by.
      collectFinished();
      expireIdle();
      // Comes after the steps that produce outcomes and before the poll, so a result does not wait
      // for the next wake-up.
      deliverFinished();
      curl_multi_poll(multi_, nullptr, 0, waitMilliseconds(), nullptr);
    } catch (const std::exception &e) {
      NSLog("NSURLSession: session thread error: %s", e.what());
    } catch (...) {
      NSLog("NSURLSession: session thread error");
    }
  }
}

void NSURLSession::Loop::startQueued() {
  std::vector<std::shared_ptr<NSURLSessionDataTask>> tasks;
  {
    std::lock_guard hold(queuedLock_);
    // Takes the whole queue in one swap, so callers of resume() are not held up while transfers
    // are set up.
    tasks.swap(queued_);
  }
  for (auto &task : tasks) {
    start(std::move(task));
  }
}

void NSURLSession::Loop::start(std::shared_ptr<NSURLSessionDataTask> task) {
  const NSURLRequest &request = task->request_;
  const auto &url = request.URL();
  if (!url || !isHttpScheme(url->scheme())) {
    fail(*task, NSURLErrorUnsupportedURL);
    return;
  }
  // The task is copied, not moved: request refers into it, and the failure path below still needs
  // it.
  auto transfer = std::make_unique<Transfer>(task, request.timeoutInterval());
  transfer->easy = curl_easy_init();
  if (transfer->easy == nullptr || !configure(*transfer, request, *url) ||
      curl_multi_add_handle(multi_, transfer->easy) != CURLM_OK) {
    // On this path the local transfer is destroyed on return, which frees the handle and the
    // header list.
    fail(*task, NSURLErrorUnknown);
    return;
  }
  CURL *easy = transfer->easy;
  // The map takes over the pointer while the Transfer stays at the same heap address. That matters
  // because configure() has given its address to libcurl's callbacks.
  transfers_.emplace(easy, std::move(transfer));
}

// False when an option that keeps the transfer safe cannot be set: such a
// transfer is never started.
bool NSURLSession::Loop::configure(Transfer &transfer, const NSURLRequest &request, const NSURL &url) const {
  CURL *easy = transfer.easy;
  for (const auto &[field, value] : request.allHTTPHeaderFields()) {
    if (std::string line = wireLine(field, value); !line.empty()) {
      // On failure curl_slist_append returns null and leaves the old list intact, so headerLines
      // is overwritten only after the check and the destructor can still free it.
      curl_slist *longer = curl_slist_append(transfer.headerLines, line.c_str());
      if (longer == nullptr) {
        return false;
      }
      transfer.headerLines = longer;
    }
  }
  bool safe = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_URL, url.normalized_.c_str()) == CURLE_OK;
  // libcurl keeps its default certificate folder beside this file, so the
  // file adds trust rather than replacing it.
  if (!caFile_.empty()) {
    safe = safe && curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str()) == CURLE_OK;
  }
  if (!safe) {
    return false;
  }
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
  // Keeps libcurl from using signals for its time-outs, which does not suit a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // One redirect more ends the transfer with CURLE_TOO_MANY_REDIRECTS, reported as
  // NSURLErrorHTTPTooManyRedirects.
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, ""); // every encoding libcurl decodes
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerLines);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receiveBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, receiveHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  return true;
}

void NSURLSession::Loop::collectFinished() {
  int left = 0;
  while (CURLMsg *message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) {
      continue;
    }
    // Copied out of the message before finish(), because removing the handle from the multi handle
    // invalidates the message.
    CURL *easy = message->easy_handle;
    const CURLcode result = message->data.result;
    if (result != CURLE_OK) {
      finish(easy, nullptr, makeError(errorCodeFor(result, easy)));
      continue;
    }
    long statusCode = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &statusCode);
    // HTTP error statuses arrive here as well: a 404 is a completed transfer for libcurl, so it
    // gets a response and no error. The fields are read before finish() frees the handle that owns
    // them.
    finish(easy, std::make_shared<NSHTTPURLResponse>(statusCode, responseFields(easy)), nullptr);
  }
}

void NSURLSession::Loop::expireIdle() {
  const auto now = Clock::now();
  std::vector<CURL *> expired;
  for (const auto &[easy, transfer] : transfers_) {
    if (transfer->idleDeadline <= now) {
      // Gathered first and finished afterwards, since finish() erases from the map this loop
      // walks.
      expired.push_back(easy);
    }
  }
  for (CURL *easy : expired) {
    finish(easy, nullptr, makeError(NSURLErrorTimedOut));
  }
}

int NSURLSession::Loop::waitMilliseconds() const {
  if (transfers_.empty()) {
    return 60'000; // until a task is added
  }
  auto next = Clock::time_point::max();
  for (const auto &entry : transfers_) {
    next = std::min(next, entry.second->idleDeadline);
  }
  // Rounded up so the poll does not end just short of the deadline: 0.4 ms left gives 1, whereas 0
  // would make the loop spin until the deadline passed.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  // A deadline already past gives 0. The upper bound also keeps the cast in range, as the longest
  // time-out of 1e7 seconds is 1e10 ms, too large for a 32-bit int.
  return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 60'000));
}

// Ends a transfer in one way for success, failure and time-out. The entry leaves the map first, so
// a second call with the same handle finds nothing and does not queue another outcome.
void NSURLSession::Loop::finish(CURL *easy, std::shared_ptr<const NSHTTPURLResponse> response,
                                std::shared_ptr<const NSURLError> error) {
  auto entry = transfers_.find(easy);
  if (entry == transfers_.end()) {
    return;
  }
  std::unique_ptr<Transfer> transfer = std::move(entry->second);
  transfers_.erase(entry);
  // Must come before the Transfer is destroyed at the end of this function, because libcurl
  // requires a handle to leave the multi handle before its clean-up.
  curl_multi_remove_handle(multi_, easy);
  std::shared_ptr<const NSData> data;
  // After an error the part of the body already received is dropped, and data stays null.
  if (!error) {
    data = std::move(transfer->body);
  }
  finished_.push_back(
      {std::move(transfer->task->completionHandler_), std::move(data), std::move(response), std::move(error)});
}

// For tasks that never became a running transfer. The outcome still goes through finished_, so the
// handler is called from the same place as for other tasks.
void NSURLSession::Loop::fail(NSURLSessionDataTask &task, long code) {
  finished_.push_back({std::move(task.completionHandler_), nullptr, nullptr, makeError(code)});
}

// One completion at a time, holding no lock, so that a handler may resume
// new tasks. What a handler captured is released before the next one runs.
void NSURLSession::Loop::deliverFinished() {
  std::vector<Outcome> outcomes;
  // Handlers run from a local list, leaving finished_ empty while they do.
  outcomes.swap(finished_);
  for (auto &outcome : outcomes) {
    // One try for each outcome, so a handler that throws does not keep the remaining ones from
    // being called.
    try {
      if (outcome.handler) {
        auto handler = std::move(outcome.handler);
        handler(std::move(outcome.data), std::move(outcome.response), std::move(outcome.error));
      }
    } catch (const std::exception &e) {
      NSLog("NSURLSession: a completion handler threw: %s", e.what());
    } catch (...) {
      NSLog("NSURLSession: a completion handler threw");
    }
  }
}

// ---- NSURLSession, NSURLSessionDataTask

NSURLSession::NSURLSession() : loop_(new Loop) {}

NSURLSession &NSURLSession::sharedSession() {
  static dispatch_once_t pred;
  static NSURLSession *shared = nullptr;
  // Left undeleted on purpose of lifetime: the detached thread goes on using the Loop that this
  // session points to.
  dispatch_once(&pred, [] { shared = new NSURLSession; });
  return *shared;
}

std::shared_ptr<NSURLSessionDataTask>
NSURLSession::dataTaskWithRequest(const NSURLRequest &request, NSURLSessionDataTaskCompletion completionHandler) {
  // The private constructor rules out std::make_shared. The task holds its own copy of the
  // request, so changing a mutable request afterwards does not affect it; the copy loses nothing,
  // as NSMutableURLRequest adds no fields.
  return std::shared_ptr<NSURLSessionDataTask>(new NSURLSessionDataTask(request, std::move(completionHandler)));
}

void NSURLSessionDataTask::resume() {
  // exchange returns the previous value, so of several threads resuming together exactly one sees
  // false and queues the task. The handler is moved out when the task ends, so it could not run a
  // second time.
  if (resumed_.exchange(true)) {
    return;
  }
  // The queue shares ownership, so the caller may drop its pointer right after this call.
  // shared_from_this needs the task to be held by a shared_ptr, as dataTaskWithRequest provides.
  NSURLSession::sharedSession().loop_->add(shared_from_this());
}
