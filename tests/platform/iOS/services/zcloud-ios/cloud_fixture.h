// What the cloud service's tests share: a store file of their own, another
// device on it, and ways to wait for requests and to hold the global queue.
#pragma once

#include "ZCloud.h"
#include "ZRequest.h"
#include "cloudkv/key_value_store.h"
#include "cloudkv/key_value_store_testing.h"
#include "dispatch/dispatch.h"
#include "foundation/log_testing.h"
#include "support.h"
#include "zcloud.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace cloudtest {

namespace fs = std::filesystem;

// Expected texts are compared byte for byte with what the service caches and stores, so this head
// has to match the serialiser's output exactly, line breaks included.
inline const std::string kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                    "<plist version=\"1.0\">\n";

// Wraps one property-list element as a whole document: the body "<integer>7</integer>" becomes the
// head, that line, then the closing plist tag with a newline after it. The body goes in as it is,
// so the caller supplies escaped, well-formed XML.
inline std::string plistDocument(const std::string &body) {
  return kXmlHead + body + "\n</plist>\n";
}

// Another device on the same store file: its own connection.
class Peer {
public:
  // The five-second busy timeout makes a statement wait while the store under test holds the
  // file's lock, instead of failing at once with a busy error. No table is created here, so the
  // store has to have made "entries" before this connection uses it.
  explicit Peer(const fs::path &path) {
    sqlite3_open(path.c_str(), &db_);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Peer() { sqlite3_close(db_); }
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  // Binds by explicit size as a blob, so a document may hold null bytes, as a binary property list
  // does. A row already under the key is replaced.
  void put(const std::string &key, const std::string &document) {
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO entries(key, value) VALUES (?1, ?2)", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(statement, 2, document.data(), static_cast<int>(document.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }
  void putText(const std::string &key, const std::string &text) {
    put(key, plistDocument("<string>" + text + "</string>"));
  }
  // Deleting a key that has no row also ends in SQLITE_DONE, so only a real database error fails
  // the test.
  void remove(const std::string &key) {
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db_, "DELETE FROM entries WHERE key = ?1", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }
  // Gives nullopt for a key without a row. The bytes are copied out before the statement is
  // finalised, because SQLite's column pointer is not valid after that.
  std::optional<std::string> value(const std::string &key) {
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT value FROM entries WHERE key = ?1", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    std::optional<std::string> value;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      value.emplace(static_cast<const char *>(sqlite3_column_blob(statement, 0)),
                    static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    return value;
  }

private:
  sqlite3 *db_ = nullptr;
};

// Waits until the request is no longer running; its status then.
inline int finish(int id) {
  int status = ZRequestStatusPending;
  // Any status but 1 ends the wait, an unknown id's included. If 30 seconds pass first, the last
  // status read is returned, so a caller that expects 0 sees a mismatch rather than a hang.
  testsupport::waitUntil([&] { return (status = zcloud_get_request_status(id)) != 1; }, std::chrono::seconds(30));
  return status;
}

// Keeps every worker of the global queue busy until released, so that work
// posted meanwhile has not run yet.
class GlobalQueueHold {
public:
  GlobalQueueHold() {
    for (int i = 0; i < kMoreThanWorkers; ++i) {
      // Each block owns a share of the gate, so one that wakes or first starts after this object
      // is gone still has a valid lock to use. A block that starts after the release finds the
      // gate open and returns at once.
      dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [gate = gate_] {
        std::unique_lock hold(gate->lock);
        gate->released.wait(hold, [&] { return gate->open; });
      });
    }
  }
  ~GlobalQueueHold() { release(); }
  GlobalQueueHold(const GlobalQueueHold &) = delete;
  GlobalQueueHold &operator=(const GlobalQueueHold &) = delete;

  void release() {
    {
      // The flag changes under the lock; otherwise a block that had just found the gate closed
      // could miss the notification and sleep on.
      std::lock_guard hold(gate_->lock);
      gate_->open = true;
    }
    gate_->released.notify_all();
  }

private:
  static constexpr int kMoreThanWorkers = 64;
  struct Gate {
    std::mutex lock;
    std::condition_variable released;
    bool open = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

inline std::string cached(const char *key) {
  return zcloud_get_cached_file(key);
}

// A store file of the test's own, the default store on it.
class CloudTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The path has to be in the environment before the old default store is forgotten and a new
    // one asked for, or the test would run on another test's file.
    setenv("GAME_HOST_CLOUD_STORE", storePath().c_str(), 1);
    unsetenv("GAME_HOST_CLOUD_ACCOUNT");
    platform::cloudkv_testing::forgetDefaultStore();
    store_ = NSUbiquitousKeyValueStore::defaultStore();
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override {
    // The failure switch outlives a single test, so it is reset here even if an assertion left the
    // test body early.
    platform::cloudkv_testing::setSynchronizeFails(false);
    platform::cloudkv_testing::forgetDefaultStore();
  }

  fs::path storePath() const { return dir_ / "cloud.sqlite3"; }

  // Runs a sync of the lists to its end; its status.
  static int sync(const char *slots, const char *legacy = "") {
    return finish(zcloud_create_request_sync_slots(slots, legacy));
  }

  testsupport::TempDir dir_;
  NSUbiquitousKeyValueStore *store_ = nullptr;
  platform::log_testing::Capture log_;
};

} // namespace cloudtest
