// The movie player against movies written for the test with libtheora's
// encoder: frames, timing, the end of an item, and movies that never end.
#include "avfoundation/theora_decoder.h"
#include "https_test_server.h"
#include "player_fixture.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <regex>

namespace {

using namespace playertest;
using namespace std::chrono_literals;
using moviewriter::MovieOptions;
using testsupport::TempDir;

// The frame is assigned inside the wait's condition, so the one returned is the very frame that
// ended the wait and not a second, perhaps later, read. If the wait runs out, the result is null,
// so callers check it before use.
std::shared_ptr<const platform::VideoFrame> waitForFrame(const AVPlayer &player) {
  std::shared_ptr<const platform::VideoFrame> frame;
  testsupport::waitUntil([&] { return (frame = player.currentFrame()) != nullptr; });
  return frame;
}

// The luma is flat and the chroma two flat areas: a few levels of coding
// error at most.
void expectPicture(const platform::VideoFrame &frame, const MovieOptions &options) {
  // The sizes come first because front() and back() below need planes that are not empty. A failed
  // ASSERT here returns from this helper only; the test that called it goes on.
  ASSERT_EQ(frame.width, options.width);
  ASSERT_EQ(frame.height, options.height);
  ASSERT_EQ(frame.y.size(), size_t(options.width * options.height));
  ASSERT_EQ(frame.u.size(), size_t(frame.chromaWidth() * frame.chromaHeight()));
  // The expected luma follows from the frame's own number, so a picture that carries another
  // frame's number fails here too.
  const int luma = moviewriter::movieLuma(int(frame.number));
  EXPECT_NEAR(frame.y.front(), luma, 3);
  EXPECT_NEAR(frame.y.back(), luma, 3);
  // The first chroma sample is the top left one and the last is the bottom right one, so these
  // four lines look at one sample in each of the two colour areas.
  EXPECT_NEAR(frame.u.front(), moviewriter::kBlueCb, 4) << "blue on the left";
  EXPECT_NEAR(frame.v.front(), moviewriter::kBlueCr, 4);
  EXPECT_NEAR(frame.u.back(), moviewriter::kRedCb, 4) << "red on the right";
  EXPECT_NEAR(frame.v.back(), moviewriter::kRedCr, 4);
}

TEST(Player, PlaysEveryFrameAtItsRateAndPausesOnTheLast) {
  TempDir dir;
  const MovieOptions options{64, 32, 6, 30, 1};
  auto player = AVPlayer::playerWithURL(fileURL(makeMovie(dir, "movie.ogv", options)));
  // The watch is registered before play, so the end cannot be posted before anyone listens.
  EndWatch watch(player->currentItem());

  // Before play: the first picture, held.
  auto first = waitForFrame(*player);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->number, 0);
  expectPicture(*first, options);
  // 100 ms is three frame times at 30 frames a second, long enough for a player that ran without
  // play to have moved on. The comparison after it is of pointers: the player must still hold the
  // same frame object.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(player->currentFrame(), first);
  EXPECT_EQ(player->rate(), 0.0f);
  EXPECT_EQ(watch.ends(), 0);

  // The clock is read before play, so the measured time can only be longer than the playing time.
  // Six frames at 30 a second give 1000 * 6 * 1 / 30 = 200 ms as the lower bound; there is no
  // upper one, since a busy machine may run late.
  const auto started = std::chrono::steady_clock::now();
  player->play();
  EXPECT_EQ(player->rate(), 1.0f);
  ASSERT_TRUE(watch.waitForEnd());
  EXPECT_GE(std::chrono::steady_clock::now() - started, movieLength(options));
  EXPECT_TRUE(watch.postedOffMainThread());

  // This read follows the end notification with no further wait, so the player must have its last
  // frame in place before it posts. The same holds for the rate below. Frames count from 0, so the
  // last of six is number 5.
  auto last = player->currentFrame();
  EXPECT_EQ(last->number, options.frames - 1);
  expectPicture(*last, options);
  EXPECT_EQ(player->rate(), 0.0f);

  // Paused on the last frame: nothing moves or ends again, not even on play.
  player->play();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(player->currentFrame(), last);
  EXPECT_EQ(player->rate(), 0.0f);
  EXPECT_EQ(watch.ends(), 1);
}

TEST(Player, DecodesThePictureRegionOfAnOddSizedFrame) {
  TempDir dir;
  // Theora codes whole macroblocks of 16x16, so 38x22 takes 3 by 2 of them. The frame handed out
  // must hold the picture region alone, without that padding.
  const MovieOptions options{38, 22, 2, 30, 1}; // coded as 48x32
  auto player = AVPlayer::playerWithURL(fileURL(makeMovie(dir, "movie.ogv", options)));
  auto frame = waitForFrame(*player);
  ASSERT_TRUE(frame);
  // Chroma is halved both ways: 38 / 2 = 19 and 22 / 2 = 11. expectPicture then wants 38 * 22 =
  // 836 luma samples and 19 * 11 = 209 for the chroma, where the coded frame would have 48 * 32 =
  // 1536 luma samples.
  EXPECT_EQ(frame->chromaWidth(), 19);
  EXPECT_EQ(frame->chromaHeight(), 11);
  expectPicture(*frame, options);
  EXPECT_EQ(frame->pixelAspect, 1.0);
}

TEST(Player, ActionAtItemEnd) {
  struct Case {
    AVPlayerActionAtItemEnd set;
    AVPlayerActionAtItemEnd kept;
    float rateAtEnd;
  };
  // `set` is what the test asks for and `kept` is what the getter must answer afterwards; they
  // differ only for Advance, which is turned into Pause.
  const Case cases[] = {
      {AVPlayerActionAtItemEndPause, AVPlayerActionAtItemEndPause, 0.0f},
      {AVPlayerActionAtItemEndNone, AVPlayerActionAtItemEndNone, 1.0f},
      // A single-item player has nothing to advance to.
      {AVPlayerActionAtItemEndAdvance, AVPlayerActionAtItemEndPause, 0.0f},
  };
  TempDir dir;
  const MovieOptions options{64, 32, 3, 30, 1};
  const auto url = fileURL(makeMovie(dir, "movie.ogv", options));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.set);
    // A new player for each case, as one that has reached its end does not play again, and the
    // default has to be seen before anything is set.
    auto player = AVPlayer::playerWithURL(url);
    EXPECT_EQ(player->actionAtItemEnd(), AVPlayerActionAtItemEndPause) << "the default";
    player->setActionAtItemEnd(c.set);
    EXPECT_EQ(player->actionAtItemEnd(), c.kept);
    EndWatch watch(player->currentItem());
    player->play();
    ASSERT_TRUE(watch.waitForEnd());
    // With None the rate stays at 1 after the end, yet the picture still rests on the last frame,
    // number 2 of three.
    EXPECT_EQ(player->rate(), c.rateAtEnd);
    EXPECT_EQ(player->currentFrame()->number, options.frames - 1);
  }
}

// The Ogg pages of `bytes`, whole.
std::vector<std::string> oggPages(const std::string &bytes) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  // The buffer belongs to libogg: the bytes are copied into it, and ogg_sync_wrote then tells how
  // many of them count. The whole file goes in at once, so the loop below needs no refill.
  char *buffer = ogg_sync_buffer(&sync, long(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, long(bytes.size()));
  std::vector<std::string> pages;
  ogg_page page;
  // A result of 1 is a whole page. 0 (more data needed) and -1 (bytes skipped to find a page) both
  // end the loop, so the list stops at the first gap in the input.
  while (ogg_sync_pageout(&sync, &page) == 1) {
    // The page only points into the sync state's buffer, so header and body are copied out before
    // the next call or the clear can change what lies there.
    pages.push_back(std::string(reinterpret_cast<char *>(page.header), size_t(page.header_len)) +
                    std::string(reinterpret_cast<char *>(page.body), size_t(page.body_len)));
  }
  ogg_sync_clear(&sync);
  return pages;
}

// A movie with a second stream (as a soundtrack would be): its first page
// before the picture's, its other pages between the picture's.
TEST(Player, PlaysThePictureOfAMovieWithAnotherStream) {
  TempDir dir;
  const MovieOptions options{64, 32, 6, 30, 1};
  const auto picture = oggPages(testsupport::readFile(makeMovie(dir, "picture.ogv", options)));
  std::vector<std::string> other;
  ogg_stream_state stream;
  // Ogg tells the streams of one file apart by serial number; 99 is the second stream's.
  ogg_stream_init(&stream, 99);
  // One packet more than there are frames: for six frames, packet 0 marks the beginning of the
  // stream and packet 6 its end. With a page for each packet, that is one page to go ahead of the
  // picture and one to follow each of its frames.
  for (int i = 0; i <= options.frames; ++i) {
    std::string data = i == 0 ? "\x01vorbis, or so it says" : "sound " + std::to_string(i);
    ogg_packet packet{
        reinterpret_cast<unsigned char *>(data.data()), long(data.size()), i == 0, i == options.frames, i, i};
    ogg_stream_packetin(&stream, &packet);
    ogg_page page;
    // Flush closes a page after each packet, where ogg_stream_pageout would gather small packets
    // until a page fills up and leave too few pages to interleave.
    while (ogg_stream_flush(&stream, &page) != 0) {
      other.push_back(std::string(reinterpret_cast<char *>(page.header), size_t(page.header_len)) +
                      std::string(reinterpret_cast<char *>(page.body), size_t(page.body_len)));
    }
  }
  ogg_stream_clear(&stream);
  // Ogg wants the first page of each stream ahead of any other page, so the second stream's goes
  // before the picture's.
  std::string muxed = other[0];
  for (size_t i = 0; i < picture.size(); ++i) {
    muxed += picture[i];
    // Picture pages 0 to 2 are the headers. From page 3 on, page i is followed by the other
    // stream's page i - 2: 3 by 1, up to 8 by 6. The muxed file thus ends on a page that is not
    // the picture's, and the player must still find the end. Testing i >= 3 first keeps the
    // unsigned subtraction from wrapping.
    if (i >= 3 && i - 2 < other.size()) {
      muxed += other[i - 2];
    }
  }
  testsupport::writeFile(dir / "muxed.ogv", muxed);

  auto player = AVPlayer::playerWithURL(fileURL(dir / "muxed.ogv"));
  EndWatch watch(player->currentItem());
  player->play();
  ASSERT_TRUE(watch.waitForEnd());
  EXPECT_EQ(player->currentFrame()->number, options.frames - 1);
  expectPicture(*player->currentFrame(), options);
}

// Bytes of a good movie changed by `damage`.
std::string damaged(const fs::path &movie, const std::function<void(std::string &)> &damage) {
  // The file is read anew for each damage, so the good movie on disk stays as it is and no change
  // builds on another.
  std::string bytes = testsupport::readFile(movie);
  damage(bytes);
  return bytes;
}

// The identification header (alone on the first page) made to claim coded
// frames of 65535 x 65535 macroblocks around the same small picture, with
// the page's checksum made right again.
void claimHugeFrames(std::string &bytes) {
  // An Ogg page header is 27 fixed bytes, the last of which counts the segments, followed by one
  // length byte for each segment. Those lengths add up to the body's size. The casts matter where
  // char is signed: a length of 255 would otherwise count as -1.
  const size_t headerLength = 27 + static_cast<unsigned char>(bytes[26]);
  size_t bodyLength = 0;
  for (size_t i = 27; i < headerLength; ++i) {
    bodyLength += static_cast<unsigned char>(bytes[i]);
  }
  // The packet opens with a type byte, "theora" and three version bytes, 10 in all; the two 16-bit
  // sizes in macroblocks follow. Four bytes replace four, so the page keeps its length and its
  // segment table stays true.
  bytes.replace(headerLength + 10, 4, "\xff\xff\xff\xff"); // FMBW, FMBH
  ogg_page page{reinterpret_cast<unsigned char *>(bytes.data()), long(headerLength),
                reinterpret_cast<unsigned char *>(bytes.data() + headerLength), long(bodyLength)};
  // With the old checksum libogg would drop the page, and the decoder would never get to see the
  // sizes.
  ogg_page_checksum_set(&page);
}

TEST(Player, MoviesThatCannotBeReadOrDecodedNeverEnd) {
  TempDir dir;
  const MovieOptions options{64, 32, 12, 60, 1};
  const fs::path good = makeMovie(dir, "good.ogv", options);
  const std::string bytes = testsupport::readFile(good);
  // The Ogg pages' offsets (a page per frame after three of headers).
  std::vector<size_t> pages;
  for (size_t at = bytes.find("OggS"); at != std::string::npos; at = bytes.find("OggS", at + 4)) {
    pages.push_back(at);
  }
  // The indices below need this many: with five pages, size - 4 is 1 and size / 2 + 1 is 3, and
  // pages[3] exists.
  ASSERT_GE(pages.size(), 5u);

  // With 12 frames there are 15 pages, and frame n is on page n + 3. The truncated file breaks off
  // in page 11, so it has frames 0 to 7 whole. The lost page is number 7, frame 4; the pages
  // around it are intact, and only the gap between them is wrong.
  const std::map<std::string, std::string> files = {
      {"empty.ogv", ""},
      {"text.ogv", "this is not a movie\n"},
      {"truncated.ogv", bytes.substr(0, pages[pages.size() - 4] + 10)}, // inside the fourth page from the end
      {"lost-page.ogv", bytes.substr(0, pages[pages.size() / 2]) + bytes.substr(pages[pages.size() / 2 + 1])},
      {"bad-header.ogv", damaged(good, [](std::string &b) { b.replace(b.find("theora"), 6, "THEORA"); })},
      {"huge-frames.ogv", damaged(good, claimHugeFrames)},
      {"garbled.ogv", damaged(good,
                              [&](std::string &b) {
                                // The change starts at the first frame's page, so the three header
                                // pages stay good and the movie opens; XOR with a value that is
                                // not zero alters each byte it meets.
                                for (size_t i = pages[3]; i < b.size(); i += 7) {
                                  b[i] = char(b[i] ^ 0x5a);
                                }
                              })},
  };
  std::map<std::string, std::shared_ptr<NSURL>> urls = {
      {"no URL", nullptr},
      {"missing.ogv", fileURL(dir / "missing.ogv")},
      {"ftp", NSURL::URLWithString("ftp://127.0.0.1/movie.ogv")},
  };
  for (const auto &[name, contents] : files) {
    testsupport::writeFile(dir / name, contents);
    urls[name] = fileURL(dir / name);
  }

  // Members go in reverse order, so a watch stops observing before its player is released. The
  // watch is held by pointer because it registers its own address and cannot be copied.
  struct Playing {
    std::shared_ptr<AVPlayer> player;
    std::unique_ptr<EndWatch> watch;
  };
  std::map<std::string, Playing> players;
  for (const auto &[name, url] : urls) {
    // Even a null URL must give a player, as it is used on the next line without a check.
    auto player = AVPlayer::playerWithURL(url);
    players[name] = {player, std::make_unique<EndWatch>(player->currentItem())};
    player->play();
  }
  // That nothing happens can only be shown by waiting. The players all run at once, so a single
  // wait of 200 + 400 ms, well past the movie's length, serves for them all.
  std::this_thread::sleep_for(movieLength(options) + 400ms);
  for (const auto &[name, playing] : players) {
    SCOPED_TRACE(name);
    EXPECT_EQ(playing.watch->ends(), 0);
  }
  // The truncated movie showed what it had, up to where it breaks off.
  const auto truncated = players["truncated.ogv"].player->currentFrame();
  ASSERT_TRUE(truncated);
  EXPECT_GT(truncated->number, 0);
  EXPECT_LT(truncated->number, options.frames - 1);
}

TEST(Player, AReleasedPlayerPostsNothing) {
  TempDir dir;
  const MovieOptions options{64, 32, 9, 30, 1};
  const auto url = fileURL(makeMovie(dir, "movie.ogv", options));
  auto playing = AVPlayer::playerWithURL(url);
  auto paused = AVPlayer::playerWithURL(url);
  EndWatch playingWatch(playing->currentItem());
  EndWatch pausedWatch(paused->currentItem());
  playing->play();
  // The movie lasts 300 ms, so this releases the playing one about 100 ms in. The wait after the
  // release is 600 ms, longer than what was left to play.
  std::this_thread::sleep_for(movieLength(options) / 3);
  playing.reset();
  paused.reset();
  std::this_thread::sleep_for(movieLength(options) + 300ms);
  // The watches may outlive the players and their items: they only compare the item's address and
  // never follow it.
  EXPECT_EQ(playingWatch.ends(), 0);
  EXPECT_EQ(pausedWatch.ends(), 0);
}

// The release of a player meets the delivery of its end on the other thread.
TEST(Player, ReleaseWaitsForTheDeliveryOfTheEndUnderWay) {
  TempDir dir;
  auto player = AVPlayer::playerWithURL(fileURL(makeMovie(dir, "movie.ogv", {64, 32, 2, 30, 1})));
  std::atomic<bool> entered = false;
  std::atomic<bool> returned = false;
  int observer = 0;
  NSNotificationCenter::defaultCenter().addObserver(
      &observer,
      [&](const NSNotification &) {
        entered = true;
        std::this_thread::sleep_for(150ms);
        returned = true;
      },
      AVPlayerItemDidPlayToEndTimeNotification, player->currentItem().get());
  player->play();
  // The release must come while the observer is still running, so the test waits until it is
  // inside. The observer then sleeps for 150 ms: a release that did not wait would come back long
  // before `returned` is set.
  ASSERT_TRUE(testsupport::waitUntil([&] { return entered.load(); }));
  player.reset();
  EXPECT_TRUE(returned);
  // The observer refers to locals of this test, so it is removed before they go.
  NSNotificationCenter::defaultCenter().removeObserver(&observer);
}

// An observer that throws still ends the delivery, so the release that waits
// for it returns.
TEST(Player, AThrowingEndObserverDoesNotHoldUpTheRelease) {
  TempDir dir;
  auto player = AVPlayer::playerWithURL(fileURL(makeMovie(dir, "movie.ogv", {64, 32, 2, 30, 1})));
  EndWatch watch(player->currentItem());
  int observer = 0;
  NSNotificationCenter::defaultCenter().addObserver(
      &observer, [](const NSNotification &) { throw std::runtime_error("a faulty observer"); },
      AVPlayerItemDidPlayToEndTimeNotification, player->currentItem().get());
  player->play();
  // Made while the player's thread runs, so that it cannot take over that
  // thread's id (a release on the player's own thread does not wait).
  auto go = std::make_shared<std::promise<void>>();
  auto released = std::make_shared<std::atomic<bool>>(false);
  // The thread takes over the test's own reference, so its reset is the release. It is detached
  // because a join would hang along with a release that never returns, where the time limit below
  // reports a failure.
  std::thread([go, released, last = std::move(player)]() mutable {
    go->get_future().wait();
    last.reset();
    *released = true;
  }).detach();
  ASSERT_TRUE(watch.waitForEnd());
  go->set_value();
  EXPECT_TRUE(testsupport::waitUntil([&] { return released->load(); }, std::chrono::seconds(5)));
  NSNotificationCenter::defaultCenter().removeObserver(&observer);
}

TEST(Player, AnEndObserverMayReleaseThePlayer) {
  TempDir dir;
  std::mutex mutex;
  auto player = AVPlayer::playerWithURL(fileURL(makeMovie(dir, "movie.ogv", {64, 32, 2, 30, 1})));
  // The address is taken while the player is there, as the observer is registered for this one
  // item.
  const void *item = player->currentItem().get();
  std::atomic<bool> released = false;
  int observer = 0;
  NSNotificationCenter::defaultCenter().addObserver(
      &observer,
      [&](const NSNotification &) {
        // Declared outside the locked block, so the player is released after the mutex is free
        // again.
        std::shared_ptr<AVPlayer> last;
        {
          std::lock_guard lock(mutex);
          last = std::move(player);
        }
        last.reset(); // on the player's own thread
        released = true;
      },
      AVPlayerItemDidPlayToEndTimeNotification, item);
  {
    // The lock is held across play, so an end that comes early has to wait with moving `player`
    // away until the call on it has returned.
    std::lock_guard lock(mutex);
    player->play();
  }
  // A release that waited for the delivery it is itself part of would never return, and `released`
  // would stay false.
  EXPECT_TRUE(testsupport::waitUntil([&] { return released.load(); }));
  NSNotificationCenter::defaultCenter().removeObserver(&observer);
}

// A plain HTTP server for a folder (Python's), on a port of its own.
class FolderServer {
public:
  // Port 0 lets the system pick a free one, which the server then prints; -u keeps Python from
  // buffering that line, so it can be read at once. The process starts before the body runs, with
  // port_ still 0.
  explicit FolderServer(const fs::path &folder)
      : process_({"/usr/bin/env", "python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                  folder.string(), "0"}) {
    const std::regex ready("port ([0-9]+)");
    std::smatch match;
    testsupport::waitUntil([&] {
      const std::string out = process_.out();
      // The match points into `out`, so the number is read here, while that string lives: "port
      // 40123" gives 40123. If the line never comes, port_ stays 0, which the test checks for.
      if (std::regex_search(out, match, ready)) {
        port_ = std::stoi(match[1]);
      }
      return port_ != 0;
    });
  }

  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

private:
  testsupport::Process process_;
  int port_ = 0;
};

TEST(Player, StreamsAMovieOverHttpAndHttps) {
  const auto &https = testsupport::HttpsTestServer::shared(); // before the first transfer
  TempDir dir;
  const MovieOptions options{64, 32, 6, 30, 1};
  makeMovie(dir, "movie.ogv", options);
  testsupport::writeFile(dir / "text.ogv", "not a movie");
  FolderServer server(dir.path());
  ASSERT_NE(server.port(), 0);

  // Over plain HTTP, and over HTTPS redirected to it.
  for (const std::string &url : {server.url("/movie.ogv"), https.url("/redirect?to=" + server.url("/movie.ogv"))}) {
    SCOPED_TRACE(url);
    auto player = AVPlayer::playerWithURL(NSURL::URLWithString(url));
    EndWatch watch(player->currentItem());
    player->play();
    ASSERT_TRUE(watch.waitForEnd());
    EXPECT_EQ(player->currentFrame()->number, options.frames - 1);
    expectPicture(*player->currentFrame(), options);
  }

  // A missing movie (404), one that is no movie, a server that refuses and
  // one that is not trusted.
  std::vector<std::shared_ptr<AVPlayer>> failing;
  std::vector<std::unique_ptr<EndWatch>> watches;
  for (const std::string &url : {server.url("/missing.ogv"), server.url("/text.ogv"), https.refusedUrl(),
                                 https.untrustedUrl("/redirect?to=" + server.url("/movie.ogv"))}) {
    failing.push_back(AVPlayer::playerWithURL(NSURL::URLWithString(url)));
    watches.push_back(std::make_unique<EndWatch>(failing.back()->currentItem()));
    failing.back()->play();
  }
  // These players started together and share one wait of 200 + 700 ms, which leaves time for the
  // connections to fail.
  std::this_thread::sleep_for(movieLength(options) + 700ms);
  for (const auto &w : watches) {
    EXPECT_EQ(w->ends(), 0);
  }
  for (const auto &p : failing) {
    // Unlike the truncated movie, which shows the frames it has, none of these may show a picture.
    EXPECT_FALSE(p->currentFrame());
  }
}

} // namespace
