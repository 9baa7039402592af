// The cloud key-value store on a real SQLite file, with a second connection
// (or the sqlite3 tool) standing in for another device on the same account.
#include "cloudkv/key_value_store.h"
#include "cloudkv/key_value_store_testing.h"
#include "cloudkv/ubiquity.h"
#include "dispatch/dispatch.h"
#include "foundation/notification_center.h"
#include "support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace testsupport;

namespace {

// The tests compare whole documents byte for byte, so this has to match what the store writes down
// to the line breaks.
const std::string kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n";

// The body gets a line of its own: "<string>old</string>" becomes the head, that line, and the
// closing tag with a line break after it.
std::string plistDocument(const std::string &body) {
  return kXmlHead + body + "\n</plist>\n";
}

// Another device: its own connection to the same file.
class Peer {
public:
  // The table is not created here, so the store must have opened the file first; the fixture's
  // SetUp does that.
  explicit Peer(const fs::path &path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    // The store writes to the same file, so a statement that finds it locked retries for up to
    // five seconds before it fails.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Peer() { sqlite3_close(db_); }

  // The value is stored as given, so callers pass a whole plist document and not the bare text.
  void put(const std::string &key, const std::string &value) {
    run("INSERT OR REPLACE INTO entries(key, value) VALUES (?1, ?2)", key, value);
  }
  // With no value the second parameter is left unbound; this statement has only one.
  void remove(const std::string &key) { run("DELETE FROM entries WHERE key = ?1", key, std::nullopt); }
  // BEGIN IMMEDIATE holds the write lock until COMMIT.
  void exec(const char *sql) { EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  std::optional<std::string> value(const std::string &key) {
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT value FROM entries WHERE key = ?1", -1, &statement, nullptr);
    // The length is passed, so the key need not end at a zero byte, and SQLITE_TRANSIENT has
    // SQLite take its own copy.
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    std::optional<std::string> value;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      // The bytes are copied here because SQLite's pointer is good only until the statement steps
      // again or is finalized. A key that has no row leaves the result as nullopt.
      value.emplace(static_cast<const char *>(sqlite3_column_blob(statement, 0)),
                    static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    return value;
  }
  int count() {
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT count(*) FROM entries", -1, &statement, nullptr);
    sqlite3_step(statement);
    const int count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return count;
  }

private:
  void run(const char *sql, const std::string &key, const std::optional<std::string> &value) {
    sqlite3_stmt *statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), SQLITE_OK);
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (value) {
      sqlite3_bind_blob(statement, 2, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    // sqlite3_close refuses to close a connection that still has statements, so each one is
    // finalized where it was made.
    sqlite3_finalize(statement);
  }

  sqlite3 *db_ = nullptr;
};

// Every change announcement, as the watcher thread delivers it.
class Announcements {
public:
  explicit Announcements(NSUbiquitousKeyValueStore *store) {
    // Registered for this store as the object, with `this` as the handle for removal. The handler
    // runs on the watcher's thread while the test reads, hence the lock.
    NSNotificationCenter::defaultCenter().addObserver(
        this,
        [this](const NSNotification &notification) {
          std::lock_guard hold(lock_);
          // A reason of -1 and an empty key list stand for entries that the notification did not
          // carry.
          Seen seen{notification.object, std::this_thread::get_id(), platform::isMainThread(), -1, {}};
          if (auto reason = notification.userInfo.find(NSUbiquitousKeyValueStoreChangeReasonKey);
              reason != notification.userInfo.end()) {
            // any_cast throws when the stored type is another, so this checks the type of the
            // entry as well as its value.
            seen.reason = std::any_cast<int>(reason->second);
          }
          if (auto keys = notification.userInfo.find(NSUbiquitousKeyValueStoreChangedKeysKey);
              keys != notification.userInfo.end()) {
            seen.keys = std::any_cast<std::vector<std::string>>(keys->second);
          }
          seen_.push_back(std::move(seen));
        },
        std::string(NSUbiquitousKeyValueStoreDidChangeExternallyNotification), store);
  }
  ~Announcements() { NSNotificationCenter::defaultCenter().removeObserver(this); }

  struct Seen {
    const void *object;
    std::thread::id thread;
    bool onMainThread;
    int reason;
    std::vector<std::string> keys;
  };

  std::vector<Seen> seen() const {
    // A copy is handed out, so the caller can walk through it without the lock while more
    // announcements arrive.
    std::lock_guard hold(lock_);
    return seen_;
  }
  // Every changed key announced so far, in order.
  std::vector<std::string> keys() const {
    std::vector<std::string> all;
    // seen() takes the lock, and the mutex is not recursive, so this method must not hold it
    // itself. Keys are not merged: one that is announced twice appears twice.
    for (const auto &s : seen()) {
      all.insert(all.end(), s.keys.begin(), s.keys.end());
    }
    return all;
  }

private:
  mutable std::mutex lock_;
  std::vector<Seen> seen_;
};

class KeyValueStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The order matters: the new path is set, the store kept from before is dropped, and only then
    // is the default store asked for, so that it opens this test's file.
    setenv("GAME_HOST_CLOUD_STORE", path().c_str(), 1);
    platform::cloudkv_testing::forgetDefaultStore();
    store_ = NSUbiquitousKeyValueStore::defaultStore();
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override {
    // These settings outlast the test object, so they are put back for the tests that follow. The
    // store is dropped here while the folder still exists, since dir_ goes only with the fixture.
    platform::cloudkv_testing::setSynchronizeFails(false);
    platform::cloudkv_testing::setBusyTimeout(std::nullopt);
    platform::cloudkv_testing::forgetDefaultStore();
  }

  // A store that gives up on a locked file quickly, so that a write that
  // finds it locked fails without holding the test up.
  void reopenWaitingBriefly() {
    // The time-out is set ahead of the reopening so that the new store starts with it. Call this
    // before anything that keeps the store's address: store_ changes here, and Announcements
    // listens to one store only.
    platform::cloudkv_testing::setBusyTimeout(std::chrono::milliseconds(50));
    platform::cloudkv_testing::forgetDefaultStore();
    store_ = NSUbiquitousKeyValueStore::defaultStore();
    ASSERT_NE(store_, nullptr);
  }

  // The "devices" folder does not exist yet, which makes each test depend on the store creating
  // it.
  fs::path path() const { return dir_ / "devices" / "cloud.sqlite3"; }

  TempDir dir_;
  NSUbiquitousKeyValueStore *store_ = nullptr;
};

TEST_F(KeyValueStoreTest, DefaultStoreIsOneObjectOnItsFile) {
  EXPECT_EQ(NSUbiquitousKeyValueStore::defaultStore(), store_);
  EXPECT_TRUE(fs::exists(path())) << "the file and its folder are created";
  EXPECT_TRUE(store_->synchronize());
}

TEST_F(KeyValueStoreTest, NoDefaultStoreWhereTheFileCannotBeCreated) {
  // A plain file in the folder's place stops the creation for any user, where missing permissions
  // would not stop root.
  writeFile(dir_ / "a-file", "not a folder");
  setenv("GAME_HOST_CLOUD_STORE", (dir_ / "a-file" / "cloud.sqlite3").c_str(), 1);
  platform::cloudkv_testing::forgetDefaultStore();
  EXPECT_EQ(NSUbiquitousKeyValueStore::defaultStore(), nullptr);
  EXPECT_EQ(NSUbiquitousKeyValueStore::defaultStore(), nullptr) << "each call tries again";

  // The path changes but forgetDefaultStore is not called, so this passes only if the failed
  // attempts left nothing behind.
  setenv("GAME_HOST_CLOUD_STORE", (dir_ / "later.sqlite3").c_str(), 1);
  EXPECT_NE(NSUbiquitousKeyValueStore::defaultStore(), nullptr) << "a store that can be opened later is";
}

TEST_F(KeyValueStoreTest, TextsAreStoredAsStringDocumentsUnderBoundKeys) {
  // Each pair tries one way to go wrong: a plain one, a key that would end an SQL string together
  // with a text full of XML's special characters, letters beyond ASCII, and an empty key with an
  // empty text.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"slot_0", "{\"level\":3}"},
      {"x'); DROP TABLE entries; --", "it's <b>&amp;</b> \"quoted\""},
      {"@ünïcode ключ", "ваш прогресс ✓"},
      {"", ""},
  };
  for (const auto &[key, text] : entries) {
    store_->setString(text, key);
  }
  Peer peer(path());
  // Four rows: the key with the SQL in it became a row like the others, and the table is still
  // there.
  EXPECT_EQ(peer.count(), static_cast<int>(entries.size()));
  for (const auto &[key, text] : entries) {
    EXPECT_EQ(store_->stringForKey(key), text) << key;
    const auto raw = peer.value(key);
    ASSERT_TRUE(raw) << key;
    // rfind with position 0 can match only at the start, so this asks whether the document begins
    // with the head.
    EXPECT_EQ(raw->rfind(kXmlHead, 0), 0u) << *raw;
    // This holds for the empty text too: it is written as an opening tag and not as a self-closing
    // one.
    EXPECT_NE(raw->find("<string>"), std::string::npos) << *raw;
  }
  EXPECT_EQ(peer.value("slot_0"), plistDocument("<string>{\"level\":3}</string>"));

  store_->setString("again", "slot_0");
  EXPECT_EQ(store_->stringForKey("slot_0"), "again");
  store_->removeObjectForKey("slot_0");
  // Removing a key that is not there changes nothing, so just one of the four rows is gone below.
  store_->removeObjectForKey("never there");
  EXPECT_EQ(store_->stringForKey("slot_0"), std::nullopt);
  EXPECT_EQ(peer.count(), static_cast<int>(entries.size()) - 1);
  EXPECT_TRUE(store_->synchronize());
}

TEST_F(KeyValueStoreTest, AnnouncesChangesFromOutsideOnItsOwnThreadButNotItsOwnWrites) {
  Announcements announcements(store_);
  Peer peer(path());
  peer.put("gone", plistDocument("<string>old</string>"));
  // The first put has to be announced before the key is removed again. Otherwise both could fall
  // between two looks of the watcher, and "gone" would not be announced twice.
  ASSERT_TRUE(waitUntil([&] { return !announcements.keys().empty(); }, std::chrono::seconds(10)));

  store_->setString("mine", "own");
  peer.put("theirs", plistDocument("<string>new</string>"));
  peer.remove("gone");
  store_->removeObjectForKey("own");
  // One key was announced before; "theirs" and the removal of "gone" make three. The store's own
  // write and removal lie among them, so they would show up as extra keys.
  ASSERT_TRUE(waitUntil([&] { return announcements.keys().size() >= 3; }, std::chrono::seconds(10)));

  auto keys = announcements.keys();
  // The two later changes may arrive in one announcement or in two, so the order is left out of
  // the comparison.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"gone", "gone", "theirs"})) << "only the other device's changes";
  for (const auto &seen : announcements.seen()) {
    EXPECT_EQ(seen.object, store_);
    EXPECT_FALSE(seen.onMainThread);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(seen.reason, NSUbiquitousKeyValueStoreServerChange);
  }
  EXPECT_EQ(store_->stringForKey("theirs"), "new");
}

TEST_F(KeyValueStoreTest, AnnouncesWhatTheSqliteToolWrites) {
  Announcements announcements(store_);
  // The document can stand between single quotes as it is, since it contains only double ones. It
  // goes in as text here, where Peer::put binds a blob, so the store has to read both.
  const std::string sql =
      "INSERT OR REPLACE INTO entries VALUES('from-tool', '" + plistDocument("<string>seeded</string>") + "');";
  Process tool({"/usr/bin/sqlite3", path().string(), sql});
  // The tool has exited by now, so its write is committed before the wait for the announcement
  // starts.
  ASSERT_EQ(tool.wait().exitStatus, 0) << tool.err();
  ASSERT_TRUE(waitUntil([&] { return !announcements.keys().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(announcements.keys(), std::vector<std::string>{"from-tool"});
  EXPECT_EQ(store_->stringForKey("from-tool"), "seeded");
}

TEST_F(KeyValueStoreTest, SynchronizeAnswersWhetherTheStoreTakesWrites) {
  EXPECT_TRUE(store_->synchronize());
  platform::cloudkv_testing::setSynchronizeFails(true);
  EXPECT_FALSE(store_->synchronize());
  // The setting changes only the answer of synchronize: a write made meanwhile still reaches the
  // file, as a separate connection sees.
  store_->setString("still written", "k");
  EXPECT_EQ(Peer(path()).value("k"), plistDocument("<string>still written</string>"));
  platform::cloudkv_testing::setSynchronizeFails(false);
  EXPECT_TRUE(store_->synchronize());
}

// A slow write must not hold up a reader: the cloud service reads while it
// holds the slot cache's lock, which the main thread waits for.
TEST_F(KeyValueStoreTest, ReadsDoNotWaitForAWriteThatWaitsForAnotherDevice) {
  store_->setString("before", "k");
  sqlite3 *other = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << "holds the write lock";
  std::atomic<bool> written{false};
  // The write gets a thread of its own because it blocks until the other connection commits; on
  // this thread it would keep the COMMIT below from being reached.
  std::thread writer([&] {
    store_->setString("after", "k");
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100)); // lets the write start waiting

  // The reads must give the last committed value at once, not the one that is waiting.
  EXPECT_EQ(store_->stringForKey("k"), "before");
  EXPECT_EQ(store_->dictionaryRepresentation().size(), 1u);
  // Checked after the reads: had the write gone through already, they would have proved nothing
  // about waiting.
  EXPECT_FALSE(written) << "the reads ran while the write still waited";

  EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  writer.join();
  sqlite3_close(other);
  EXPECT_EQ(store_->stringForKey("k"), "after");
  EXPECT_TRUE(store_->synchronize());
}

// A commit that fails (here: another device holds the write lock past the
// busy time-out) must not lose the change: the cloud service reports a push
// done once setString returns.
TEST_F(KeyValueStoreTest, AChangeThatCannotBeCommittedStaysPendingInOrder) {
  reopenWaitingBriefly();
  store_->setString("before", "k");
  store_->setString("doomed", "old");
  Peer peer(path());
  peer.exec("BEGIN IMMEDIATE");

  // The changes cover the ways a queue can go wrong: "k" is written twice, "old" is in the file
  // and gets removed, "temp" is added and removed again, and "fresh" is new. What must remain is
  // "k" as "second" and "fresh" as "new".
  store_->setString("first", "k");
  store_->setString("second", "k");
  store_->removeObjectForKey("old");
  store_->setString("brief", "temp");
  store_->removeObjectForKey("temp");
  store_->setString("new", "fresh");

  // Run before and after the commit, since a reader must not be able to tell whether a change is
  // still pending or already in the file.
  const auto seenByReads = [&] {
    EXPECT_EQ(store_->stringForKey("k"), "second");
    EXPECT_EQ(store_->objectForKey("old"), std::nullopt);
    EXPECT_EQ(store_->objectForKey("temp"), std::nullopt);
    EXPECT_EQ(store_->stringForKey("fresh"), "new");
    const auto all = store_->dictionaryRepresentation();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(*all.at("k").get<std::string>(), "second");
    EXPECT_EQ(*all.at("fresh").get<std::string>(), "new");
  };
  seenByReads();
  // The other connection shows the file itself, which still has the old value while the store's
  // reads already answer "second".
  EXPECT_EQ(peer.value("k"), plistDocument("<string>before</string>")) << "not in the file yet";
  EXPECT_FALSE(store_->synchronize());
  EXPECT_FALSE(store_->synchronize()) << "still pending, not forgotten by the first answer";

  peer.exec("COMMIT");
  EXPECT_TRUE(store_->synchronize());
  seenByReads();
  EXPECT_EQ(peer.value("k"), plistDocument("<string>second</string>"));
  EXPECT_EQ(peer.value("old"), std::nullopt);
  EXPECT_EQ(peer.value("temp"), std::nullopt);
  EXPECT_EQ(peer.value("fresh"), plistDocument("<string>new</string>"));
  // Two rows, the same as the dictionary gave while the changes were pending; neither "old" nor
  // "temp" is left.
  EXPECT_EQ(peer.count(), 2);
  EXPECT_TRUE(store_->synchronize());
}

TEST_F(KeyValueStoreTest, ALaterWriteCommitsThePendingChangesFirst) {
  reopenWaitingBriefly();
  Peer peer(path());
  peer.exec("BEGIN IMMEDIATE");
  // The file is locked, so this gives up after about 50 ms and the change stays pending.
  store_->setString("one", "a");
  peer.exec("COMMIT");

  // Even the removal of a key that is not there counts as a write, and it takes the pending change
  // along into the file.
  store_->removeObjectForKey("never there");
  EXPECT_EQ(peer.value("a"), plistDocument("<string>one</string>")) << "committed with no synchronize";
  store_->setString("two", "a");
  EXPECT_EQ(peer.value("a"), plistDocument("<string>two</string>"));
  EXPECT_TRUE(store_->synchronize());
}

// The other device commits while this one's change to the same key waits:
// reads keep the local change, which then overwrites the other device's.
TEST_F(KeyValueStoreTest, AChangeFromOutsideDoesNotHideAPendingLocalChange) {
  reopenWaitingBriefly();
  // Made after the reopening, as it listens to the store that store_ points to now.
  Announcements announcements(store_);
  Peer peer(path());
  peer.exec("BEGIN IMMEDIATE");
  store_->setString("local", "k");
  // Both puts belong to the transaction begun above, so they become visible together at the
  // COMMIT. The second key gives the watcher something to announce; without it the wait below
  // would have no end to wait for.
  peer.put("k", plistDocument("<string>theirs</string>"));
  peer.put("other", plistDocument("<string>x</string>"));
  peer.exec("COMMIT");

  ASSERT_TRUE(waitUntil([&] { return !announcements.keys().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(announcements.keys(), std::vector<std::string>{"other"}) << "no change that reads cannot see";
  EXPECT_EQ(store_->stringForKey("k"), "local");
  EXPECT_EQ(*store_->dictionaryRepresentation().at("k").get<std::string>(), "local");
  EXPECT_EQ(store_->stringForKey("other"), "x");

  EXPECT_TRUE(store_->synchronize());
  // The local change is written last and wins, although the other device had committed its own
  // value for the key in the meantime.
  EXPECT_EQ(peer.value("k"), plistDocument("<string>local</string>"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200)); // two looks of the watcher
  EXPECT_EQ(announcements.keys(), std::vector<std::string>{"other"}) << "its own commit announces nothing";
}

// Writes queue up and then drain while another thread reads: a reader never
// sees a value go back to an older one, and never waits for the locked file.
TEST_F(KeyValueStoreTest, ReadersSeeQueuedChangesInOrderWhileTheyDrain) {
  reopenWaitingBriefly();
  constexpr int kWrites = 12;
  // Written before the lock is taken, so the reader finds a value from its first round on.
  store_->setString("0", "n");
  Peer peer(path());
  peer.exec("BEGIN IMMEDIATE");

  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 1; i <= kWrites; ++i) {
      store_->setString(std::to_string(i), "n");
      // Counted after setString returns, so the number says how many writes were handed to the
      // store, whether they reached the file or not.
      written = i;
    }
  });
  std::atomic<bool> stop{false};
  std::atomic<int> backwards{0};
  std::thread reader([&] {
    int last = 0;
    while (!stop) {
      const auto text = store_->stringForKey("n");
      const auto all = store_->dictionaryRepresentation();
      // A missing value counts as -1, lower than any written one, so a key that vanishes for a
      // moment is caught as well.
      const int now = text ? std::stoi(*text) : -1;
      const int whole = all.contains("n") ? std::stoi(*all.at("n").get<std::string>()) : -1;
      // Each round reads the single value first and the dictionary after it, so the second may be
      // newer but not older, and the next round must not fall behind it. Reading 5 and then 4 in
      // either place counts as a step back.
      if (now < last || whole < now) {
        ++backwards;
      }
      last = whole;
    }
  });

  // The lock goes when about half of the writes are queued, so the later ones arrive while the
  // earlier ones drain.
  ASSERT_TRUE(waitUntil([&] { return written >= kWrites / 2; }, std::chrono::seconds(30)));
  peer.exec("COMMIT");
  // The writer is joined before the reader is told to stop, so the reader watches the whole run.
  writer.join();
  stop = true;
  reader.join();
  EXPECT_EQ(backwards, 0);
  EXPECT_TRUE(store_->synchronize());
  EXPECT_EQ(peer.value("n"), plistDocument("<string>" + std::to_string(kWrites) + "</string>"));
}

TEST(UbiquityIdentityToken, IsThereOnlyWhileSignedIn) {
  setenv("GAME_HOST_CLOUD_ACCOUNT", "signed-out", 1);
  EXPECT_EQ(ubiquityIdentityToken(NSFileManager::defaultManager()), std::nullopt);
  setenv("GAME_HOST_CLOUD_ACCOUNT", "signed-in", 1);
  const auto token = ubiquityIdentityToken(NSFileManager::defaultManager());
  // Unset ahead of the assertion, which would leave the test on failure and the variable behind.
  // The last check also needs it gone: with no setting, the token must be the same as when signed
  // in.
  unsetenv("GAME_HOST_CLOUD_ACCOUNT");
  ASSERT_TRUE(token);
  EXPECT_EQ(ubiquityIdentityToken(NSFileManager::defaultManager()), token) << "signed in by default, same account";
}

} // namespace
