// The suite's stress test: 10,000 HTTPS requests against the local HTTPS
// server, created, polled and deleted at random points of their transfers,
// with cloud syncs, pushes and deletes (and another device writing to the
// store) in between. Everything is driven from this test's main thread
// through the services' exported functions, as the scripts drive them, one
// frame at a time.
//
// Bounded in count, not in time. It checks that every status read is one
// that the request may have at that point, that every stored answer is the
// request's own, that the slot cache only ever holds what was written, and,
// at the end, that every deleted id answers -1 and every kept id its final
// status. The sanitizer presets run it for the rest. STRESS_SEED=<n> repeats
// a run's choices (not its timing).
#include "ZRequest.h"
#include "cloudkv/key_value_store.h"
#include "dispatch/dispatch.h"
#include "foundation/log_testing.h"
#include "foundation/property_list.h"
#include "https_test_server.h"
#include "support.h"
#include "zcloud.h"
#include "zhttps-ios.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::HttpsTestServer;

constexpr int kHttpsRequests = 10000;
// Transfers running at once; this, not the count, keeps the run short under
// ThreadSanitizer.
constexpr int kInFlight = 32;
constexpr int kHttpsPerCloudRequest = 8;
constexpr int kHttpsPerPeerWrite = 400;
constexpr int kSlotKeys = 8;

// ---- What a request may answer

// What an HTTPS request fetches, and what it must end with.
enum class Kind { Body, Drip, NotFound, Refused, Untrusted, BadUrl };

struct KindInfo {
  Kind kind;
  int weight;
  int finalStatus;
  int code;         // when done
  const char *body; // when done; null: "body-<number>"
};

constexpr KindInfo kKinds[] = {
    {Kind::Body, 50, ZRequestStatusDone, 200, nullptr},    // its own body and X-Id field
    {Kind::Drip, 20, ZRequestStatusDone, 200, "ddd"},      // a body that takes a few milliseconds
    {Kind::NotFound, 10, ZRequestStatusDone, 404, "gone"}, // an HTTP error is an answer
    {Kind::Refused, 10, ZRequestErrorHttps, -1, ""},       // no connection
    {Kind::Untrusted, 5, ZRequestErrorHttps, -1, ""},      // a certificate nobody signed
    {Kind::BadUrl, 5, ZRequestErrorHttps, -1, ""},         // no URL at all
};

// When the test deletes a request.
enum class DeleteAt { Created, Running, Finished, Never };

struct Tracked {
  int id = 0;
  int number = 0;                 // the HTTPS request's own number, or the cloud request's
  const KindInfo *kind = nullptr; // HTTPS only
  DeleteAt deleteAt = DeleteAt::Never;
  int pollsLeft = 0;                  // Running: polls before the delete
  int status = ZRequestStatusPending; // the last status read
  bool deleted = false;
  bool deletedRunning = false; // deleted while its work was still going on
};

// Counts every inconsistency and reports the first few in full, so that a
// systematic fault does not print ten thousand failures.
class Faults {
public:
  void operator()(const std::string &what) {
    if (++count_ <= 10) {
      ADD_FAILURE() << what;
    }
  }
  int count() const { return count_; }

private:
  int count_ = 0;
};

std::string describe(const char *service, const Tracked &request) {
  std::ostringstream text;
  text << service << " request " << request.id << " (#" << request.number << ")";
  return text.str();
}

// ---- The cloud store, and another device on it

const std::string kPlistHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                               "<plist version=\"1.0\">\n";

// The legacy entries that earlier releases left in the store: no text among
// them, so a change mirror drops them from the cache and a sync caches their
// legacy save text.
const std::map<std::string, PropertyList> &legacyEntries() {
  static const std::map<std::string, PropertyList> entries = {
      {"legacy0", PropertyList(PropertyList::Dictionary{{"coins", 1234567890123LL}, {"name", "Zoë"}})},
      {"legacy1", PropertyList(PropertyList::Array{PropertyList(true), PropertyList(2.5), PropertyList("x")})},
  };
  return entries;
}

// Another device: its own connection to the store file.
class Device {
public:
  explicit Device(const std::string &path) {
    sqlite3_open(path.c_str(), &db_);
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS entries(key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)", nullptr,
                 nullptr, nullptr);
  }
  ~Device() { sqlite3_close(db_); }
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;

  bool put(const std::string &key, const std::string &document) {
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO entries(key, value) VALUES (?1, ?2)", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(statement, 2, document.data(), static_cast<int>(document.size()), SQLITE_TRANSIENT);
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    return done;
  }

private:
  sqlite3 *db_ = nullptr;
};

// ---- The run

class Stress : public testing::Test {
protected:
  void SetUp() override {
    setenv("GAME_HOST_DATA", (data_ / "data").c_str(), 1);
    setenv("GAME_HOST_CLOUD_STORE", storePath().c_str(), 1);
    unsetenv("GAME_HOST_CLOUD_ACCOUNT");
    device_ = std::make_unique<Device>(storePath());
    for (const auto &[key, object] : legacyEntries()) {
      ASSERT_TRUE(device_->put(key, platform::legacySaveText(object)));
      legacyTexts_[key] = platform::legacySaveText(object);
    }
    for (int i = 0; i < kSlotKeys; ++i) {
      slotKeys_.push_back("slot" + std::to_string(i));
    }

    const char *seed = std::getenv("STRESS_SEED");
    const unsigned value =
        seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : std::random_device{}();
    std::cout << "STRESS_SEED=" << value << "\n";
    random_.seed(value);

    server_ = &HttpsTestServer::shared();
    ASSERT_EQ(zhttps_init_service(), 1);
    ASSERT_TRUE(zcloud_initialize());
  }

  std::string storePath() const { return (data_ / "cloud.sqlite3").string(); }

  int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  const KindInfo &pickKind() {
    int roll = uniform(1, 100);
    for (const KindInfo &kind : kKinds) {
      if ((roll -= kind.weight) <= 0) {
        return kind;
      }
    }
    return kKinds[0];
  }

  DeleteAt pickDeleteAt() {
    const int roll = uniform(1, 100);
    return roll <= 15   ? DeleteAt::Created
           : roll <= 45 ? DeleteAt::Running
           : roll <= 75 ? DeleteAt::Finished
                        : DeleteAt::Never;
  }

  std::string urlFor(const KindInfo &kind, int number) const {
    switch (kind.kind) {
    case Kind::Body:
      return server_->url("/id/" + std::to_string(number));
    case Kind::Drip:
      return server_->url("/drip?chunks=3&ms=2");
    case Kind::NotFound:
      return server_->url("/answer?status=404&body=gone");
    case Kind::Refused:
      return server_->refusedUrl();
    case Kind::Untrusted:
      return server_->untrustedUrl("/id/" + std::to_string(number));
    case Kind::BadUrl:
      return "not a url " + std::to_string(number);
    }
    return {};
  }

  // Either service's delete function removes any service's request.
  void deleteRequest(Tracked &request, bool https) {
    if (uniform(0, 1) == 0) {
      zhttps_delete_request(request.id);
    } else {
      zcloud_delete_request(request.id);
    }
    request.deleted = true;
    request.status = ZRequestStatusNotFound;
    const int status = https ? zhttps_get_request_status(request.id) : zcloud_get_request_status(request.id);
    if (status != ZRequestStatusNotFound) {
      fault_(describe(https ? "HTTPS" : "cloud", request) + " answers " + std::to_string(status) +
             " right after its deletion");
    }
  }

  // The texts are the caller's and are overwritten as soon as the call has
  // returned: a service that read them later would fetch or store garbage.
  Tracked createHttps(int number) {
    Tracked request;
    request.number = number;
    request.kind = &pickKind();
    request.deleteAt = pickDeleteAt();
    request.pollsLeft = uniform(0, 4);
    std::string url = urlFor(*request.kind, number);
    std::string headers = "X-Number: " + std::to_string(number) + "\r\nAccept: */*\r\n";
    request.id = zhttps_create_request_https("", url.c_str(), headers.c_str());
    std::fill(url.begin(), url.end(), 'x');
    std::fill(headers.begin(), headers.end(), ':');
    if (request.kind->finalStatus != ZRequestStatusDone) {
      ++failingHttps_;
    }
    return request;
  }

  Tracked createCloud(int number) {
    Tracked request;
    request.number = number;
    request.deleteAt = pickDeleteAt();
    request.pollsLeft = uniform(0, 4);
    const std::string &key = slotKeys_[uniform(0, kSlotKeys - 1)];
    const int roll = uniform(1, 10);
    if (roll <= 4) {
      std::string slots;
      for (const std::string &slot : slotKeys_) {
        if (uniform(0, 2) != 0) {
          slots += slot + ",";
        }
      }
      std::string legacy = uniform(0, 1) == 0 ? "legacy0,,legacy1" : "legacy1";
      request.id = zcloud_create_request_sync_slots(slots.c_str(), legacy.c_str());
      std::fill(slots.begin(), slots.end(), ',');
      std::fill(legacy.begin(), legacy.end(), 'x');
    } else if (roll <= 8) {
      std::string text = "pushed " + std::to_string(number) + " to " + key;
      written_[key].insert(text);
      std::string keyCopy = key;
      request.id = zcloud_create_request_push_slot(keyCopy.c_str(), number, text.c_str(), number % 2 == 0);
      std::fill(text.begin(), text.end(), '?');
      std::fill(keyCopy.begin(), keyCopy.end(), '?');
    } else {
      std::string keyCopy = key;
      request.id = zcloud_create_request_delete_file(keyCopy.c_str());
      std::fill(keyCopy.begin(), keyCopy.end(), '?');
    }
    return request;
  }

  // A finished HTTPS request that is still registered has its own answer
  // stored, or none after a failure.
  void checkAnswer(const Tracked &request) {
    const KindInfo &kind = *request.kind;
    const std::string body = kind.body != nullptr ? kind.body : "body-" + std::to_string(request.number);
    size_t length = 12345;
    const char *bytes = zhttps_get_https_response_data(request.id, &length);
    const int code = zhttps_get_https_response_code(request.id);
    const std::string headers = zhttps_get_https_response_headers(request.id);
    if (code != kind.code || std::string(bytes, length) != body) {
      fault_(describe("HTTPS", request) + " stored code " + std::to_string(code) + " and body \"" +
             std::string(bytes, length) + "\", not " + std::to_string(kind.code) + " and \"" + body + "\"");
    }
    if (kind.kind == Kind::Body && headers.find("X-Id:" + std::to_string(request.number) + "\n") == std::string::npos) {
      fault_(describe("HTTPS", request) + " stored the header lines of another answer: " + headers);
    }
    if (kind.finalStatus != ZRequestStatusDone && !headers.empty()) {
      fault_(describe("HTTPS", request) + " failed but has header lines");
    }
  }

  // One status read of a request that the test has not deleted. Returns
  // whether the request leaves the frame loop.
  bool poll(Tracked &request, bool https) {
    const int finalStatus = https ? request.kind->finalStatus : ZRequestStatusDone;
    const int status = https ? zhttps_get_request_status(request.id) : zcloud_get_request_status(request.id);
    const bool allowed = request.status == ZRequestStatusPending
                             ? status == ZRequestStatusPending || status == finalStatus
                             : status == request.status; // a final status never changes
    if (!allowed) {
      fault_(describe(https ? "HTTPS" : "cloud", request) + " answered " + std::to_string(status) + " after " +
             std::to_string(request.status) + "; it may end only with " + std::to_string(finalStatus));
    }
    request.status = status;
    if (status == ZRequestStatusPending) {
      if (request.deleteAt == DeleteAt::Created ||
          (request.deleteAt == DeleteAt::Running && request.pollsLeft-- <= 0)) {
        request.deletedRunning = true;
        deleteRequest(request, https);
        return true;
      }
      return false;
    }
    if (https) {
      checkAnswer(request);
    }
    if (request.deleteAt != DeleteAt::Never) {
      deleteRequest(request, https);
    }
    return true;
  }

  // What the main thread reads between frames: the slot cache must only
  // ever hold a text that was written under that key, or a legacy entry's
  // save text.
  void readCache() {
    const std::string &key = slotKeys_[uniform(0, kSlotKeys - 1)];
    const std::string text = zcloud_get_cached_file(key.c_str());
    if (!text.empty() && written_[key].count(text) == 0) {
      fault_("the cache holds \"" + text + "\" under " + key + ", which nobody wrote there");
    }
    const std::string legacyKey = uniform(0, 1) == 0 ? "legacy0" : "legacy1";
    const std::string legacy = zcloud_get_cached_file(legacyKey.c_str());
    if (!legacy.empty() && legacy != legacyTexts_[legacyKey]) {
      fault_("the cache holds another text than the legacy save text under " + legacyKey + ": " + legacy);
    }
  }

  testsupport::TempDir data_;
  std::unique_ptr<Device> device_;
  HttpsTestServer *server_ = nullptr;
  std::mt19937 random_;
  Faults fault_;
  std::vector<std::string> slotKeys_;
  std::map<std::string, std::set<std::string>> written_; // every text written under a slot key
  std::map<std::string, std::string> legacyTexts_;
  int failingHttps_ = 0;
};

TEST_F(Stress, TenThousandRequestsDeletedAtRandomPointsStayConsistent) {
  platform::log_testing::Capture log;
  std::vector<Tracked> https;  // every HTTPS request, in creation order
  std::vector<Tracked> cloud;  // every cloud request
  std::vector<size_t> running; // indices into https of those still in the frame loop
  std::vector<size_t> cloudRunning;

  const auto deadline = std::chrono::steady_clock::now() + 10min; // only against a hang
  int created = 0;
  while ((created < kHttpsRequests || !running.empty() || !cloudRunning.empty()) &&
         std::chrono::steady_clock::now() < deadline) {
    platform::runMainRunLoopSlice();

    while (created < kHttpsRequests && running.size() < static_cast<size_t>(kInFlight)) {
      https.push_back(createHttps(created));
      running.push_back(https.size() - 1);
      if (created % kHttpsPerCloudRequest == 0) {
        cloud.push_back(createCloud(static_cast<int>(cloud.size())));
        cloudRunning.push_back(cloud.size() - 1);
      }
      if (created % kHttpsPerPeerWrite == 0) {
        const std::string &key = slotKeys_[uniform(0, kSlotKeys - 1)];
        const std::string text = "device wrote " + std::to_string(created) + " to " + key;
        written_[key].insert(text);
        EXPECT_TRUE(device_->put(key, kPlistHead + "<string>" + text + "</string>\n</plist>\n"));
      }
      ++created;
    }

    std::erase_if(running, [&](size_t index) { return poll(https[index], true); });
    std::erase_if(cloudRunning, [&](size_t index) { return poll(cloud[index], false); });
    readCache();
    std::this_thread::sleep_for(200us);
  }
  ASSERT_EQ(created, kHttpsRequests);
  ASSERT_TRUE(running.empty() && cloudRunning.empty())
      << running.size() << " HTTPS and " << cloudRunning.size() << " cloud requests never finished";

  // Every transfer's completion runs once, deleted request or not: each
  // failure logs its one line.
  const auto failureLines = [&] { return static_cast<int>(log.matching("HTTPS error: code:").size()); };
  EXPECT_TRUE(testsupport::waitUntil([&] { return failureLines() >= failingHttps_; }, 60s));
  EXPECT_EQ(failureLines(), failingHttps_);

  for (const auto *requests : {&https, &cloud}) {
    const bool isHttps = requests == &https;
    for (const Tracked &request : *requests) {
      const int status = isHttps ? zhttps_get_request_status(request.id) : zcloud_get_request_status(request.id);
      if (status != request.status) {
        fault_(describe(isHttps ? "HTTPS" : "cloud", request) + " answers " + std::to_string(status) +
               " at the end, not " + std::to_string(request.status));
      }
    }
  }

  // Once everything has settled, a sync of every key gives what the store
  // holds: the last of the texts written there, or nothing.
  std::string allSlots;
  for (const std::string &key : slotKeys_) {
    allSlots += key + ",";
  }
  const int last = zcloud_create_request_sync_slots(allSlots.c_str(), "");
  int status = ZRequestStatusPending;
  EXPECT_TRUE(testsupport::waitUntil([&] { return (status = zcloud_get_request_status(last)) != 1; }, 60s));
  EXPECT_EQ(status, ZRequestStatusDone);
  NSUbiquitousKeyValueStore *store = NSUbiquitousKeyValueStore::defaultStore();
  ASSERT_NE(store, nullptr);
  for (const std::string &key : slotKeys_) {
    const std::optional<std::string> stored = store->stringForKey(key);
    EXPECT_EQ(zcloud_get_cached_file(key.c_str()), stored.value_or("")) << key;
    EXPECT_TRUE(!stored || written_[key].count(*stored) == 1) << key << ": " << *stored;
  }

  int whileRunning = 0, kept = 0;
  for (const Tracked &request : https) {
    whileRunning += request.deletedRunning;
    kept += !request.deleted;
  }
  std::cout << https.size() << " HTTPS requests (" << failingHttps_ << " failing, " << whileRunning
            << " deleted while running, " << kept << " kept), " << cloud.size() << " cloud requests\n";
  EXPECT_EQ(fault_.count(), 0) << "inconsistencies in all";
}

} // namespace
