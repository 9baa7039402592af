// The cloud save slots against a real store file: start-up, the slot cache,
// the change mirror and the sync, push and delete requests.
#include "cloud_fixture.h"

#include "ZRequestManager.h"
#include "foundation/date.h"
#include "foundation/notification_center.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

using namespace cloudtest;
using testsupport::waitUntil;

namespace {

// The last sync after a start-up that no sync has followed. It is compared exactly, so it has to
// be the very value the service sets.
constexpr double kDistantPast = -62135769600.0;
// These four are the function names that open the service's log lines. They are matched as text,
// so a changed signature in the service has to be followed here.
constexpr const char *kInitialize = "_Bool zcloud_initialize()";
constexpr const char *kSync = "int zcloud_create_request_sync_slots(const char *, const char *)_block_invoke";
constexpr const char *kPush =
    "int zcloud_create_request_push_slot(const char *, int, const char *, _Bool)_block_invoke";
constexpr const char *kDelete = "int zcloud_create_request_delete_file(const char *)_block_invoke";

// The service object is shared by the whole process and registrations add up, so tests compare
// with a count taken earlier instead of expecting a fixed number.
size_t registrations() {
  return NSNotificationCenter::defaultCenter().observationCount(&ZCloud::shared());
}

// The start-up markers in the store: keys of decimal digits holding "random".
std::vector<std::string> markers(NSUbiquitousKeyValueStore &store) {
  std::vector<std::string> keys;
  for (const auto &[key, object] : store.dictionaryRepresentation()) {
    // The empty key is ruled out first because all_of is true for an empty range. Characters go in
    // as unsigned because isdigit is undefined for negative values, which bytes above 127 may have
    // as plain char.
    if (!key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isdigit(c); }) &&
        store.stringForKey(key) == "random") {
      keys.push_back(key);
    }
  }
  return keys;
}

// A binary property list of one date that no XML document can hold: some
// 31,700 years after 2001.
std::string unwritableDateDocument() {
  const double seconds = 1e12;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &seconds, sizeof bits);
  std::string plist = "bplist00";
  // Appends eight bytes, the most significant first, as the binary format wants: 17 becomes seven
  // zero bytes and then 0x11.
  const auto bigEndian = [&plist](std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
      plist += static_cast<char>(value >> shift);
    }
  };
  // The header fills bytes 0 to 7, the marker is byte 8 and the eight bytes of the date end at 16,
  // which puts the offset table at 17. With that one-byte table and the 32-byte trailer the
  // document has 50 bytes.
  plist += '\x33'; // the date object, at offset 8
  bigEndian(bits);
  plist += '\x08';                            // the offset table, at 17
  // Appended by count, since a string literal added with += would end at its first null byte.
  plist.append(6, '\0');                      // trailer: unused bytes,
  plist += "\x01\x01";                        // one-byte offsets and references,
  for (std::uint64_t field : {1u, 0u, 17u}) { // one object, the top one, the table
    bigEndian(field);
  }
  return plist;
}

// ---- Start-up and shutdown -------------------------------------------------

using StartUp = CloudTest;

TEST_F(StartUp, RegistersWritesAMarkerAndStartsTheLastSyncInTheDistantPast) {
  const size_t before = registrations();
  ASSERT_TRUE(zcloud_initialize());
  EXPECT_TRUE(zcloud_get_status());
  EXPECT_EQ(zcloud_get_last_sync(), kDistantPast);
  EXPECT_EQ(registrations(), before + 1);
  const auto first = markers(*store_);
  ASSERT_EQ(first.size(), 1u);
  // Read through a second connection, which shows that the marker is in the file and not just in
  // the store object's memory.
  EXPECT_EQ(Peer(storePath()).value(first[0]), plistDocument("<string>random</string>"));

  // Gives the cache an entry and the last sync a real time, so that the second start-up has
  // something to reset or to leave alone.
  store_->setString("kept", "slot");
  ASSERT_EQ(sync("slot"), 0);
  ASSERT_GT(zcloud_get_last_sync(), 0.0);

  ASSERT_TRUE(zcloud_initialize()) << "every step runs again";
  EXPECT_EQ(registrations(), before + 2);
  // Had the second marker used the first one's key, it would have replaced that entry and the
  // count would have stayed at 1.
  EXPECT_EQ(markers(*store_).size(), 2u) << "under the next pseudo-random number";
  EXPECT_EQ(zcloud_get_last_sync(), kDistantPast);
  EXPECT_EQ(cached("slot"), "kept") << "start-up neither clears nor fills the cache";
}

TEST_F(StartUp, SignedOutFailsBeforeRegisteringOrWriting) {
  // Starts from a successful initialisation, so the status is true and one marker exists. The
  // failing call then has to turn the status to false while registrations and markers keep their
  // counts.
  ASSERT_TRUE(zcloud_initialize());
  const size_t before = registrations();
  setenv("GAME_HOST_CLOUD_ACCOUNT", "signed-out", 1);
  EXPECT_FALSE(zcloud_initialize());
  EXPECT_FALSE(zcloud_get_status());
  EXPECT_EQ(registrations(), before);
  EXPECT_EQ(markers(*store_).size(), 1u);
  EXPECT_EQ(log_.matching(std::string(kInitialize) +
                          " - could not get iCloud ubiquity token. zcloud could not be initialized.")
                .size(),
            1u);
}

// Shows the order of start-up: the observer is registered before the store is synchronised, and
// the marker is written only after that succeeds. A failure in between therefore leaves one more
// registration and no marker.
TEST_F(StartUp, AStoreThatDoesNotSynchroniseFailsButStaysObserved) {
  platform::cloudkv_testing::setSynchronizeFails(true);
  const size_t before = registrations();
  EXPECT_FALSE(zcloud_initialize());
  EXPECT_FALSE(zcloud_get_status());
  EXPECT_EQ(registrations(), before + 1);
  EXPECT_TRUE(markers(*store_).empty());
  EXPECT_EQ(log_.matching(std::string(kInitialize) + " - error syncrhonizing store").size(), 1u);

  // The registration that remains is enough for mirroring, even with the status false. The poll is
  // needed because the change arrives asynchronously.
  Peer(storePath()).putText("from-elsewhere", "still mirrored");
  EXPECT_TRUE(waitUntil([] { return cached("from-elsewhere") == "still mirrored"; }));
}

TEST_F(StartUp, ShutdownChangesOnlyTheStatus) {
  ASSERT_TRUE(zcloud_initialize());
  store_->setString("v1", "slot");
  ASSERT_EQ(sync("slot"), 0);
  const double lastSync = zcloud_get_last_sync();
  zcloud_shutdown();
  EXPECT_FALSE(zcloud_get_status());
  EXPECT_EQ(zcloud_get_last_sync(), lastSync);
  EXPECT_EQ(cached("slot"), "v1");

  // The push leaves the cache at "v1", so the "v2" below can only come from a store that still
  // takes writes and a sync that still reads them.
  EXPECT_EQ(finish(zcloud_create_request_push_slot("slot", 0, "v2", false)), 0);
  Peer(storePath()).putText("other", "mirrored after shutdown");
  EXPECT_TRUE(waitUntil([] { return cached("other") == "mirrored after shutdown"; }));
  EXPECT_EQ(sync("slot"), 0);
  EXPECT_EQ(cached("slot"), "v2");
  zcloud_do_signin();
  zcloud_do_signout();
  EXPECT_FALSE(zcloud_get_status());
}

// ---- The change mirror -----------------------------------------------------

using ChangeMirror = CloudTest;

TEST_F(ChangeMirror, CopiesTheWholeStoreWhenAnotherDeviceWrites) {
  ASSERT_TRUE(zcloud_initialize());
  const std::string marker = markers(*store_).at(0);
  // Cached as a legacy key first, so the entry holds a whole XML document. The mirror later
  // replaces it with the bare text, which is how the test can tell that the entry was rewritten.
  store_->setString("legacy text", "legacy");
  ASSERT_EQ(sync("", "legacy"), 0);
  ASSERT_EQ(cached("legacy"), plistDocument("<string>legacy text</string>"));
  store_->setString("was a text", "becomes-number");
  store_->setString("kept", "removed-elsewhere");
  ASSERT_EQ(sync("becomes-number,removed-elsewhere"), 0);

  // Three separate writes, each committed by itself, so the mirror may run between them and pick
  // them up in different passes.
  Peer peer(storePath());
  peer.putText("@slot", "written elsewhere");
  peer.put("becomes-number", plistDocument("<integer>7</integer>"));
  peer.remove("removed-elsewhere");
  ASSERT_TRUE(waitUntil([] { return cached("@slot") == "written elsewhere"; })) << "no request needed";
  // Waits again, as the pass that brought "@slot" need not be the one that drops this entry. A
  // value that is no longer a text loses its cached text.
  EXPECT_TRUE(waitUntil([] { return cached("becomes-number").empty(); }));

  EXPECT_EQ(cached("legacy"), "legacy text") << "the mirror knows nothing of legacy keys";
  EXPECT_EQ(cached(marker.c_str()), "random") << "markers are mirrored like slots";
  EXPECT_EQ(cached("removed-elsewhere"), "kept") << "a key the store lost keeps its text";
  EXPECT_GT(zcloud_get_last_sync(), 0.0);
}

// ---- Sync ------------------------------------------------------------------

class Sync : public CloudTest {
protected:
  void SetUp() override {
    // The base has to run first, since it opens the store that the loop writes to. The key with a
    // leading space stands beside plain "a" so that trimming of list items would show.
    CloudTest::SetUp();
    for (const char *key : {"a", "b", " a", "@x"}) {
      store_->setString(std::string("text of ") + key, key);
    }
  }
};

TEST_F(Sync, KeyListsNameTheirNonEmptyItems) {
  struct Case {
    const char *slots;
    std::vector<std::string> cached;    // keys that end up cached
    std::vector<std::string> notCached; // keys that stay out
  };
  // Items are split at commas, empty ones are dropped and spaces are kept: "a,,b," names "a" and
  // "b", while "b, a" names "b" and " a" but not "a". A repeated item does no harm.
  const std::vector<Case> cases = {
      {"a,,b,", {"a", "b"}, {" a", "@x"}},
      {" a", {" a"}, {"a", "b"}},
      {"b, a", {"b", " a"}, {"a", "@x"}},
      {"a,a", {"a"}, {"b"}},
      {"@x", {"@x"}, {"a"}},
  };
  for (const Case &c : cases) {
    // Deleting all four keys empties their cache entries, so that one case cannot pass on what an
    // earlier one cached. The texts are then put back for the sync to find.
    for (const char *key : {"a", "b", " a", "@x"}) {
      ASSERT_EQ(finish(zcloud_create_request_delete_file(key)), 0);
      store_->setString(std::string("text of ") + key, key); // the delete took it from the store too
    }
    EXPECT_EQ(sync(c.slots), 0) << c.slots;
    for (const auto &key : c.cached) {
      EXPECT_EQ(cached(key.c_str()), "text of " + key) << "list '" << c.slots << "', key '" << key << "'";
    }
    for (const auto &key : c.notCached) {
      EXPECT_EQ(cached(key.c_str()), "") << "list '" << c.slots << "', key '" << key << "'";
    }
  }
}

// Covers empty lists, lists of commas alone, null lists and lists that are not valid UTF-8. The
// bad legacy list begins with the existing key "b", which still must not be cached: such a list is
// dropped whole. The last sync must stay exactly equal, so a pass without keys does not count as
// one.
TEST_F(Sync, ListsThatNameNoKeyChangeNothing) {
  ASSERT_EQ(sync("a"), 0);
  const double lastSync = zcloud_get_last_sync();
  for (auto [slots, legacy] : std::vector<std::pair<const char *, const char *>>{
           {"", ""}, {",,,", ","}, {nullptr, nullptr}, {"\xff\xfe", "b\xc0\xaf"}}) {
    EXPECT_EQ(sync(slots, legacy), 0);
    EXPECT_EQ(zcloud_get_last_sync(), lastSync);
    EXPECT_EQ(cached("a"), "text of a");
    EXPECT_EQ(cached("b"), "");
  }
}

// Three ways to have no text: "a" becomes a number, "b" a dictionary, and "missing" was never
// stored. The sync still succeeds and removes the old entries.
TEST_F(Sync, SlotKeysWithoutATextLoseTheirEntryAndStillMoveTheLastSync) {
  Peer peer(storePath());
  ASSERT_EQ(sync("a,b"), 0);
  peer.put("a", plistDocument("<integer>3</integer>"));
  peer.put("b", plistDocument("<dict>\n\t<key>k</key>\n\t<string>v</string>\n</dict>"));
  const double before = zcloud_get_last_sync();
  ASSERT_EQ(sync("a,b,missing"), 0);
  EXPECT_EQ(cached("a"), "");
  EXPECT_EQ(cached("b"), "");
  // Not strictly greater, since two syncs close together may read the same clock value.
  EXPECT_GE(zcloud_get_last_sync(), before);
  EXPECT_GT(zcloud_get_last_sync(), 0.0);
}

// Each body is written just as the serialiser lays it out, with its tabs, line breaks and data
// padding, because the cached result has to equal the stored document. Even a plain text comes
// back as a document here, unlike a slot key's.
TEST_F(Sync, LegacyObjectsOfEveryKindAreCachedAsTheirPropertyListText) {
  Peer peer(storePath());
  const std::vector<std::pair<std::string, std::string>> legacy = {
      {"dict",
       "<dict>\n\t<key>coins</key>\n\t<integer>12</integer>\n\t<key>name</key>\n\t<string>Ann</string>\n</dict>"},
      {"text", "<string>just a text</string>"},
      {"number", "<integer>-5</integer>"},
      {"real", "<real>1.5</real>"},
      {"date", "<date>2001-01-01T00:00:00Z</date>"},
      {"data", "<data>\naGVsbG8gd29ybGQ=\n</data>"},
      {"bool", "<true/>"},
      {"array", "<array>\n\t<string>x</string>\n\t<integer>1</integer>\n</array>"},
  };
  std::string keys;
  for (const auto &[key, body] : legacy) {
    peer.put(key, plistDocument(body));
    keys += key + ",";
  }
  ASSERT_EQ(sync("", keys.c_str()), 0);
  for (const auto &[key, body] : legacy) {
    EXPECT_EQ(cached(key.c_str()), plistDocument(body)) << key;
  }

  peer.remove("number");
  ASSERT_EQ(sync("", "number"), 0);
  EXPECT_EQ(cached("number"), "") << "a legacy key the store lacks loses its entry";
}

TEST_F(Sync, ALegacyObjectTheSerialiserRefusesIsLoggedAndSkipped) {
  store_->setString("cached before", "bad");
  ASSERT_EQ(sync("bad"), 0);
  Peer(storePath()).put("bad", unwritableDateDocument());
  // The object has to be readable, or the test would be exercising a missing key, which removes
  // the entry, instead of a failed serialisation, which keeps it.
  ASSERT_TRUE(store_->objectForKey("bad")) << "the store reads it";
  log_.clear();
  // The refused key comes first in the list, so a cached "a" proves that the pass did not stop at
  // the error.
  ASSERT_EQ(sync("", "bad,a"), 0);
  EXPECT_EQ(cached("bad"), "cached before") << "its entry is left as it was";
  EXPECT_EQ(cached("a"), plistDocument("<string>text of a</string>")) << "the pass goes on";
  EXPECT_EQ(log_.matching(std::string(kSync) + " - error serializing legacy save to xml. ignoring...").size(), 1u);
}

// The second sync names the key as a slot only and gets the bare text back, so an entry's form
// depends on the latest pass and not on how the key was cached before.
TEST_F(Sync, AKeyInBothListsEndsWithTheLegacyOutcome) {
  ASSERT_EQ(sync("a", "a"), 0);
  EXPECT_EQ(cached("a"), plistDocument("<string>text of a</string>"));
  ASSERT_EQ(sync("a"), 0);
  EXPECT_EQ(cached("a"), "text of a");
}

// ---- Push and delete -------------------------------------------------------

using Push = CloudTest;

TEST_F(Push, WritesTheStoreButNotTheCache) {
  store_->setString("old", "slot");
  ASSERT_EQ(sync("slot"), 0);
  // The number and the flag vary over unlike values, the largest int included, to show that
  // neither affects the stored text or the result.
  for (auto [number, flag] : std::vector<std::pair<int, bool>>{{0, false}, {-1, true}, {INT32_MAX, false}}) {
    const std::string text = "new " + std::to_string(number);
    EXPECT_EQ(finish(zcloud_create_request_push_slot("slot", number, text.c_str(), flag)), 0);
    EXPECT_EQ(store_->stringForKey("slot"), text);
    EXPECT_EQ(cached("slot"), "old");
  }
  EXPECT_EQ(finish(zcloud_create_request_push_slot("fresh", 0, "x", true)), 0);
  EXPECT_EQ(cached("fresh"), "") << "nothing was cached before the push";

  // Both the key and the text are null, so the push lands under the empty key with an empty text
  // and still succeeds.
  EXPECT_EQ(finish(zcloud_create_request_push_slot(nullptr, 0, nullptr, false)), 0);
  EXPECT_EQ(store_->stringForKey(""), "") << "null texts are the empty text";
  EXPECT_TRUE(log_.matching("error").empty());
}

// One bad text, one bad key to push and one bad key to delete, hence three log lines. The bytes
// are a lead byte without its continuation, a byte that UTF-8 never uses, and an encoded
// surrogate.
TEST_F(Push, TextThatIsNotUtf8FailsAndLeavesTheSlotAlone) {
  store_->setString("saved game", "slot");
  EXPECT_EQ(finish(zcloud_create_request_push_slot("slot", 0, "bad \xc3\x28 bytes", false)), ZRequestErrorCloud);
  EXPECT_EQ(finish(zcloud_create_request_push_slot("sl\xffot", 0, "fine", false)), ZRequestErrorCloud);
  EXPECT_EQ(finish(zcloud_create_request_delete_file("slot\xed\xa0\x80")), ZRequestErrorCloud);
  EXPECT_EQ(store_->stringForKey("slot"), "saved game");
  // A key that cannot be decoded must not fall back to the empty key, as a null one does.
  EXPECT_EQ(store_->stringForKey(""), std::nullopt);
  EXPECT_EQ(log_.matching("not valid UTF-8").size(), 3u);
}

// The text is set in the store before the synchronise, so it can be read back although that step
// fails; the failure shows in the log and not in the request's status.
TEST_F(Push, ASynchroniseThatFailsIsLoggedAndTheRequestIsDone) {
  platform::cloudkv_testing::setSynchronizeFails(true);
  EXPECT_EQ(finish(zcloud_create_request_push_slot("slot", 0, "text", false)), 0);
  EXPECT_EQ(store_->stringForKey("slot"), "text");
  EXPECT_EQ(log_.matching(std::string(kPush) + " - error syncrhonizing store").size(), 1u);
}

using Delete = CloudTest;

TEST_F(Delete, RemovesTheSlotFromStoreAndCacheEvenWhenSynchroniseFails) {
  // The order matters: the log capture is not cleared between rounds, so the round without a
  // failure has to come first for the counts to be 0 and then 1.
  for (bool synchronizeFails : {false, true}) {
    store_->setString("text", "slot");
    ASSERT_EQ(sync("slot,other"), 0);
    ASSERT_EQ(cached("slot"), "text");
    // The failure is switched on around the delete alone, so that the reads and writes of the next
    // round run normally.
    platform::cloudkv_testing::setSynchronizeFails(synchronizeFails);
    EXPECT_EQ(finish(zcloud_create_request_delete_file("slot")), 0);
    platform::cloudkv_testing::setSynchronizeFails(false);
    EXPECT_EQ(store_->stringForKey("slot"), std::nullopt);
    EXPECT_EQ(cached("slot"), "");
    EXPECT_EQ(log_.matching(std::string(kDelete) + " - error syncrhonizing store").size(), synchronizeFails ? 1u : 0u);
  }
}

// ---- Requests --------------------------------------------------------------

using Requests = CloudTest;

TEST_F(Requests, WithoutADefaultStoreEachFailsWithItsLineAndChangesNothing) {
  store_->setString("cached", "slot");
  ASSERT_EQ(sync("slot"), 0);
  const double lastSync = zcloud_get_last_sync();

  // A plain file stands where the path needs a folder, so no store can be opened there, whatever
  // rights the test runs with.
  testsupport::writeFile(dir_ / "not-a-folder", "");
  setenv("GAME_HOST_CLOUD_STORE", (dir_ / "not-a-folder" / "cloud.sqlite3").c_str(), 1);
  // Without this the default store already open would go on being used, and the requests would
  // succeed in spite of the new path.
  platform::cloudkv_testing::forgetDefaultStore();
  log_.clear();
  EXPECT_EQ(finish(zcloud_create_request_sync_slots("slot", "slot")), ZRequestErrorCloud);
  EXPECT_EQ(finish(zcloud_create_request_push_slot("slot", 0, "new", false)), ZRequestErrorCloud);
  EXPECT_EQ(finish(zcloud_create_request_delete_file("slot")), ZRequestErrorCloud);
  for (const char *function : {kSync, kPush, kDelete}) {
    EXPECT_EQ(log_.matching(std::string(function) + " - could not get default store").size(), 1u) << function;
  }
  EXPECT_EQ(cached("slot"), "cached");
  EXPECT_EQ(zcloud_get_last_sync(), lastSync);
  EXPECT_EQ(store_->stringForKey("slot"), "cached") << "the old store file was not touched";
}

TEST_F(Requests, ARequestDeletedBeforeItsWorkRanStillDoesAllOfIt) {
  store_->setString("cached", "gone");
  ASSERT_EQ(sync("gone"), 0);
  int push, erase, refresh;
  {
    // With the workers blocked, neither request can have begun, so the pending status is certain
    // and both deletions come before the work. Leaving the block releases the queue.
    GlobalQueueHold hold;
    push = zcloud_create_request_push_slot("pushed", 0, "text", false);
    erase = zcloud_create_request_delete_file("gone");
    EXPECT_EQ(zcloud_get_request_status(push), ZRequestStatusPending);
    zcloud_delete_request(push);
    zcloud_delete_request(erase);
    EXPECT_EQ(zcloud_get_request_status(push), ZRequestStatusNotFound);
    refresh = zcloud_create_request_sync_slots("pushed", "");
  }
  EXPECT_EQ(finish(refresh), 0);
  // The deleted ids can no longer be waited on, and the refresh may end before the other two, so
  // the test polls for their effects instead.
  EXPECT_TRUE(waitUntil([&] { return store_->stringForKey("pushed") == "text"; }));
  EXPECT_TRUE(waitUntil([&] { return cached("gone").empty() && !store_->stringForKey("gone"); }));
  EXPECT_EQ(zcloud_get_request_status(push), ZRequestStatusNotFound);
  EXPECT_EQ(zcloud_get_request_status(erase), ZRequestStatusNotFound);
}

TEST_F(Requests, WorkItemsUseCopiesOfTheCallersTexts) {
  store_->setString("one", "s1");
  store_->setString("kept", "gone");
  ASSERT_EQ(sync("gone"), 0);
  char key[] = "pushed", text[] = "text", erase[] = "gone", slots[] = "s1";
  int ids[3];
  {
    GlobalQueueHold hold;
    ids[0] = zcloud_create_request_push_slot(key, 0, text, false);
    ids[1] = zcloud_create_request_delete_file(erase);
    ids[2] = zcloud_create_request_sync_slots(slots, nullptr);
    for (char *buffer : {key, text, erase, slots}) {
      // Only the characters are overwritten and the terminator stays, so work that read a buffer
      // late would find a valid but different key, such as "xxxxxx" for "pushed", and the checks
      // below would fail.
      std::memset(buffer, 'x', std::strlen(buffer)); // the caller reuses its buffers at once
    }
  }
  for (int id : ids) {
    EXPECT_EQ(finish(id), 0);
  }
  EXPECT_EQ(store_->stringForKey("pushed"), "text");
  EXPECT_EQ(store_->stringForKey("gone"), std::nullopt);
  EXPECT_EQ(cached("gone"), "");
  EXPECT_EQ(cached("s1"), "one");
}

// Request ids are shared between services: one created directly in the manager as an HTTPS request
// can be queried and deleted through the cloud functions, and the manager then no longer knows it.
TEST_F(Requests, StatusAndDeleteWorkOnAnyServicesIds) {
  auto https = ZRequestManager::shared().createRequestWithType(ZRequestTypeHttps);
  EXPECT_EQ(zcloud_get_request_status(https->mId()), ZRequestStatusPending);
  https->setErrorCode(ZRequestErrorHttps, std::string("code:-1 url:x"));
  EXPECT_EQ(zcloud_get_request_status(https->mId()), ZRequestErrorHttps);
  zcloud_delete_request(https->mId());
  EXPECT_EQ(ZRequestManager::shared().getRequestStatus(https->mId()), ZRequestStatusNotFound);
  // Ids that belong to no request. Deleting them has no result to check; the loop only has to get
  // through it.
  for (int id : {0, -1, 1 << 30}) {
    EXPECT_EQ(zcloud_get_request_status(id), ZRequestStatusNotFound);
    zcloud_delete_request(id);
  }

  const int created = zcloud_create_request_sync_slots("", "");
  // The work may already be done by now, so the check is merely that the id is known, not that it
  // is still pending.
  EXPECT_NE(zcloud_get_request_status(created), ZRequestStatusNotFound) << "registered before the call returns";
  EXPECT_EQ(finish(created), 0);
}

TEST_F(Requests, CachedReadsOfUnknownOrBadKeysAreEmpty) {
  ASSERT_TRUE(zcloud_initialize());
  // A text under the empty key makes the null read telling: if null were taken for the empty key,
  // it would return this text instead of nothing.
  Peer(storePath()).putText("", "under the empty key");
  ASSERT_TRUE(waitUntil([] { return cached("") == "under the empty key"; }));
  EXPECT_STREQ(zcloud_get_cached_file(nullptr), "") << "a null key finds nothing, not the empty key";
  EXPECT_STREQ(zcloud_get_cached_file("\xff"), "");
  EXPECT_STREQ(zcloud_get_cached_file("unknown"), "");
}

TEST_F(Requests, ACachedTextStaysValidUntilTheNextCall) {
  store_->setString("first text", "slot");
  ASSERT_EQ(sync("slot"), 0);
  // Calls the function directly because cached() would copy the text. The delete removes the entry
  // while the pointer is held, so the returned text cannot be the entry's own storage; the status
  // polls in between must leave it valid too.
  const char *text = zcloud_get_cached_file("slot");
  ASSERT_EQ(finish(zcloud_create_request_delete_file("slot")), 0);
  EXPECT_STREQ(text, "first text");
}

} // namespace
