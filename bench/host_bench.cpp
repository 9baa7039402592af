// host_bench: the host's benchmarks, each figure measured in this run beside
// the reference it is compared with, printed as one Markdown table.
//
//   1. the main-thread cost of the polling functions, called from LuaJIT
//      through ffi.C in the real game-host, against do-nothing exported
//      functions of the same signatures (libbench_noop, loaded by the game);
//   2. HTTPS GETs to a local server, against the curl tool;
//   3. a cloud sync, and the main thread's longest wait for the slot cache
//      while it runs, against reading the same keys straight from SQLite;
//   4. the longest hold of the main thread by any exported function while
//      transfers, syncs and a movie run in the background.
//
// The game (bench/game/) measures inside the host with love.timer.getTime and
// writes its figures to a file; this driver starts the server, makes each
// game's bundle, data folder and store, runs the references, and prints.
#include "movie_writer.h"
#include "support.h"

#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Every child started here gets this environment, so the NO_PROXY values that Bench sets with
// setenv reach curl as well.
extern char **environ;

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

constexpr int kGets = 2000;
// Handed to the game as BENCH_WINDOW and to curl as --parallel-max. The curl label in the table
// has the 8 written out, so the two must change together.
constexpr int kConnections = 8;
constexpr int kWarmUpGets = 200;
// 64 MiB, or 67108864 bytes. The labels of the rows say "64 MiB" in plain text and do not follow
// this value.
constexpr size_t kBigBody = 64u << 20;
constexpr int kSlots = 1000;
// The length of the text inside each property list. The stored value is longer by its XML
// wrapping.
constexpr size_t kSlotBytes = 1024;
constexpr int kTransfers = 500;
constexpr int kSyncs = 8;
// 128 KiB, or 131072 bytes. With the time below, the game's path becomes /bytes/131072?over=2000,
// which the server sends as 16 pieces of 8192 bytes, sleeping 125 ms before each.
constexpr size_t kTransferBytes = 128u << 10;
constexpr int kTransferMilliseconds = 2000; // as a slow network brings them

// ---- Figures

double median(std::vector<double> values) {
  // Without a sample, the even branch below would read before the start of the vector.
  if (values.empty()) {
    throw std::runtime_error("no samples");
  }
  // The vector was taken by value, so sorting it leaves the caller's samples in their order.
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  // With 1, 2, 3, 4 the middle index is 2 and the result is (2 + 3) / 2 = 2.5; with 1, 3, 5 it is
  // the element at index 1, which is 3.
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// "key=number number ..." lines, as the game writes them.
using Figures = std::map<std::string, std::vector<double>>;

// Lines without "=" are skipped. A key met again adds to its earlier numbers, so "a=1 2" followed
// by "a=3" gives 1, 2, 3.
Figures parseFigures(const std::string &text) {
  Figures figures;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      continue;
    }
    // The entry is made before any number is read, so a line whose value is plain words still
    // leaves its key, with an empty vector. runGame relies on this when it looks for "error".
    std::vector<double> &values = figures[line.substr(0, eq)];
    std::istringstream numbers(line.substr(eq + 1));
    for (double value; numbers >> value;) {
      values.push_back(value);
    }
  }
  return figures;
}

// A missing key and a key without numbers fail alike, so callers may take front() or a median
// without checking. The reference points into `figures`, which must outlive it.
const std::vector<double> &samples(const Figures &figures, const std::string &key) {
  const auto found = figures.find(key);
  if (found == figures.end() || found->second.empty()) {
    throw std::runtime_error("the game wrote no figure " + key);
  }
  return found->second;
}

// The pattern must take exactly one double. Text beyond 63 characters is cut off.
std::string format(const char *pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Takes seconds and picks the unit by size, so 0.00025 becomes "250.0 µs". The unit is chosen
// before rounding, so 0.99999 prints as "1000.0 ms" and not as "1.00 s".
std::string duration(double seconds) {
  if (seconds < 1e-6) {
    return format("%.1f ns", seconds * 1e9);
  }
  if (seconds < 1e-3) {
    return format("%.1f µs", seconds * 1e6);
  }
  if (seconds < 1) {
    return format("%.1f ms", seconds * 1e3);
  }
  return format("%.2f s", seconds);
}

// The argument is in KiB, the unit in which Linux gives ru_maxrss; 65536 becomes "64.0 MiB".
std::string mebibytes(double kibibytes) {
  return format("%.1f MiB", kibibytes / 1024);
}

// Above 1 means that the host took more than the reference. A reference of zero gives a dash, as
// there is nothing to divide by.
std::string ratio(double measured, double reference) {
  return reference > 0 ? format("%.2f", measured / reference) : "–";
}

// The cells are finished text, units included, because printTable writes them as they are. A "|"
// in a cell would split it in two.
struct Row {
  std::string part, figure, measured, reference, ratio;
};

void printTable(const std::vector<Row> &rows) {
  std::cout << "| | figure | game-host | reference | ratio |\n|---|---|---|---|---:|\n";
  for (const Row &row : rows) {
    std::cout << "| " << row.part << " | " << row.figure << " | " << row.measured << " | " << row.reference << " | "
              << row.ratio << " |\n";
  }
}

void progress(const std::string &what) {
  // Progress goes to standard error, so that standard output holds nothing but the table and can
  // be redirected to a file.
  std::cerr << "host_bench: " << what << std::endl;
}

// ---- Commands run beside the host

struct Measured {
  // Wall-clock time from just before the spawn until the child has been reaped, so the program's
  // own start is part of it.
  double seconds = 0;
  double peakKiB = 0; // the peak resident memory
};

// Runs `argv` (found on the PATH) with its output thrown away; fails unless
// it exits with 0.
Measured runCommand(const std::vector<std::string> &argv) {
  // posix_spawnp wants pointers to writable characters, so the arguments are copied. `argp` points
  // into these strings, which must not change until the spawn has returned.
  std::vector<std::string> args = argv;
  std::vector<char *> argp;
  for (auto &arg : args) {
    argp.push_back(arg.data());
  }
  // The argument array must end with a null pointer.
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error is not redirected, so the message of a failing command still reaches the
  // terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw std::runtime_error("cannot run " + args[0]);
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the resource usage of this one child, whereas getrusage with RUSAGE_CHILDREN would
  // report the largest peak among all children so far. A child ended by a signal fails the
  // WIFEXITED test.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " failed");
  }
  Measured measured;
  measured.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  measured.peakKiB = static_cast<double>(usage.ru_maxrss);
  return measured;
}

// ---- The HTTPS server

class BenchServer {
public:
  // Starts the server with its own folder as the argument and blocks until it has announced its
  // port, so a constructed BenchServer can be connected to at once.
  BenchServer() : process_({BENCH_HTTPS_SERVER, folder_.path().string()}) {
    std::string line;
    const bool ready = waitUntil([&] {
      const std::string out = process_.out();
      const auto end = out.find('\n');
      // Only a complete line counts: a half-arrived "ready 43" must not be taken for the port
      // 43210. If the process has ended without a line, the wait stops early with `line` empty,
      // and the check below throws.
      if (end == std::string::npos) {
        return !process_.running();
      }
      line = out.substr(0, end);
      return true;
    });
    std::istringstream words(line);
    std::string word;
    // "ready 43210" puts "ready" in `word` and 43210 in port_. A wait that ran out, a missing
    // number or another first word all end in the same error, which carries the server's standard
    // error.
    if (!ready || !(words >> word >> port_) || word != "ready") {
      throw std::runtime_error("the benchmark's HTTPS server did not start: " + process_.err());
    }
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  fs::path caFile() const { return folder_.path() / "ca.pem"; }

private:
  // Must stay above process_: members are built in this order, and the server's command line needs
  // the folder's path. Destruction runs the other way, so the folder goes last.
  TempDir folder_;
  Process process_;
  int port_ = 0;
};

// ---- The cloud store

std::string slotKey(int index) {
  char key[16];
  std::snprintf(key, sizeof key, "slot_%04d", index);
  return key;
}

// Slots slot_0000... holding texts of `bytes` bytes, as the sqlite3 tool
// would seed them: the table of the store, XML property lists as values.
void seedStore(const fs::path &file, int slots, size_t bytes) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    throw std::runtime_error("cannot create the store " + file.string());
  }
  // Closes the database on every way out from here on, the throws included.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> hold(db, sqlite3_close);
  // One transaction holds all the rows. Without BEGIN each insert would be committed by itself,
  // which is far slower for a thousand slots.
  sqlite3_exec(db, "CREATE TABLE entries(key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL); BEGIN", nullptr, nullptr,
               nullptr);
  sqlite3_stmt *insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO entries VALUES(?1, ?2)", -1, &insert, nullptr);
  // None of the 41 characters is "<" or "&", so the text can stand in the XML without escaping.
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789{}:,\"";
  for (int i = 0; i < slots; ++i) {
    std::string text;
    for (size_t k = 0; text.size() < bytes; ++k) {
      // Steps of 7 through 41 characters visit each of them before repeating, and the slot's
      // number shifts the start: slot 0 begins "aho", slot 1 "bip". Neighbouring slots thus hold
      // different texts.
      text += alphabet[(k * 7 + static_cast<size_t>(i)) % alphabet.size()];
    }
    const std::string value = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                              "<plist version=\"1.0\">\n<string>" +
                              text + "</string>\n</plist>\n";
    const std::string key = slotKey(i);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding does not depend on strings that
    // last for one turn of the loop.
    sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      throw std::runtime_error(std::string("cannot seed the store: ") + sqlite3_errmsg(db));
    }
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // The statement goes before the connection, because sqlite3_close refuses to close while one is
  // still open.
  sqlite3_finalize(insert);
  // Must come before `hold` closes the database, as closing rolls back an open transaction and the
  // rows would be lost.
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// Reads every slot's value straight from the store's file, one query per key
// as a store does, into a text of its own: seconds for all of them.
std::vector<double> readSlotsFromSqlite(const fs::path &file, int slots, int reps) {
  sqlite3 *db = nullptr;
  // Without the CREATE flag a missing file is an error here, and not a new empty database.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open the store " + file.string());
  }
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> hold(db, sqlite3_close);
  sqlite3_stmt *select = nullptr;
  sqlite3_prepare_v2(db, "SELECT value FROM entries WHERE key = ?1", -1, &select, nullptr);
  std::vector<std::string> keys;
  for (int i = 0; i < slots; ++i) {
    // The keys are built ahead of the timed loop, so their formatting is not measured. They also
    // outlive each query, which is what SQLITE_STATIC requires.
    keys.push_back(slotKey(i));
  }
  std::vector<double> times;
  size_t bytes = 0;
  // With `reps` of 11 the loop runs 12 times and returns 11 times.
  for (int rep = 0; rep <= reps; ++rep) { // the first is the warm-up
    const auto start = Clock::now();
    for (const std::string &key : keys) {
      sqlite3_bind_text(select, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      if (sqlite3_step(select) == SQLITE_ROW) {
        // Copying the blob is part of the measured work. The pointer from SQLite is valid only
        // until the statement is stepped or reset, so the copy comes first.
        const std::string value(static_cast<const char *>(sqlite3_column_blob(select, 0)),
                                static_cast<size_t>(sqlite3_column_bytes(select, 0)));
        bytes += value.size();
      }
      sqlite3_reset(select);
    }
    if (rep > 0) {
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  sqlite3_finalize(select);
  // A key without a row adds nothing, so a total of zero means that no key was found and the times
  // would describe empty lookups.
  if (bytes == 0) {
    throw std::runtime_error("the store holds no slots");
  }
  return times;
}

// ---- The game

struct GameRun {
  Figures figures;
  // The file stays after the game has ended, so that cloudSync can read the same rows directly.
  fs::path store;
};

class Bench {
public:
  Bench() {
    // The server is local: no proxy may stand between it and a client.
    setenv("NO_PROXY", "127.0.0.1", 1);
    // Programs differ in which spelling they read, so both are set.
    setenv("no_proxy", "127.0.0.1", 1);
    std::map<std::string, std::string> files;
    for (const char *name : {"main.lua", "common.lua", "polling.lua", "https.lua", "cloud.lua", "load.lua"}) {
      files[name] = readFile(fs::path(BENCH_GAME_DIR) / name);
      // An empty text from readFile is treated as a missing file, so the run stops here with the
      // file's name and not later inside the game.
      if (files[name].empty()) {
        throw std::runtime_error(std::string("missing game file ") + name);
      }
    }
    makeLoveArchive(folder_ / "bundle" / "game.love", files);
    // Ten seconds, replayed when it ends: a movie plays through every round.
    moviewriter::MovieOptions movie;
    movie.width = 640;
    movie.height = 360;
    movie.frames = 240;
    if (!moviewriter::writeTheoraMovie((folder_ / "bundle" / "bench.ogv").string(), movie)) {
      throw std::runtime_error("cannot write the benchmark's movie");
    }
  }

  const BenchServer &server() const { return server_; }

  // Runs the game's benchmark `mode` in a fresh data folder and store.
  GameRun runGame(const std::string &mode, const Environment &settings, bool seeded = false) {
    // The counter makes the folder new for each call, even for the same mode: the first could be
    // "polling-1", the next "https-2". No run sees the data or figures of an earlier one.
    const fs::path run = folder_ / (mode + "-" + std::to_string(++runs_));
    fs::create_directories(run);
    GameRun result;
    result.store = run / "cloud.sqlite3";
    if (seeded) {
      seedStore(result.store, kSlots, kSlotBytes);
    }
    // The fixed variables are set after the copy, so they win over a setting of the same name.
    Environment env = settings;
    env["BENCH_MODE"] = mode;
    env["BENCH_OUT"] = (run / "figures.txt").string();
    env["BENCH_NOOP_LIBRARY"] = BENCH_NOOP_LIBRARY;
    env["BENCH_BASE"] = server_.base();
    env["GAME_HOST_BUNDLE"] = (folder_ / "bundle").string();
    env["GAME_HOST_DATA"] = (run / "data").string();
    env["GAME_HOST_CLOUD_STORE"] = result.store.string();
    env["GAME_HOST_CA_FILE"] = server_.caFile().string();
    Process game({gameHostPath().string()}, env);
    const ProcessResult ended = game.wait(std::chrono::minutes(10));
    // Read before the run is judged, so that the error below can show what the game had written up
    // to its failure.
    const std::string figures = readFile(run / "figures.txt");
    result.figures = parseFigures(figures);
    if (std::getenv("HOST_BENCH_VERBOSE") != nullptr) {
      std::cerr << "-- " << mode << ": what the game wrote\n" << figures << "-- and its log\n" << ended.err;
    }
    // A run fails on a timeout, on an exit status other than 0, or when the game wrote an "error"
    // line, even if it then exited with 0.
    if (ended.timedOut || ended.exitStatus != 0 || result.figures.contains("error")) {
      throw std::runtime_error("the game's " + mode + " benchmark failed" + (ended.timedOut ? " (timed out)" : "") +
                               ":\n" + figures + ended.err);
    }
    return result;
  }

private:
  // Declared before server_, so it is destroyed after the server has gone.
  TempDir folder_;
  BenchServer server_;
  int runs_ = 0;
};

// ---- The benchmarks

void pollingCosts(Bench &bench, std::vector<Row> &rows) {
  progress("1/4 polling functions through ffi.C");
  const int reps = 15;
  const auto run = bench.runGame("polling", {{"BENCH_REPS", std::to_string(reps)}}, true);
  // The label shows the size that the game reported, not the constant used for seeding.
  const auto slotBytes = static_cast<int>(samples(run.figures, "poll.slotBytes").front());
  for (const char *compiler : {"jit", "interpreter"}) {
    for (const char *function :
         {"zhttps_get_request_status", "zcloud_get_cached_file", "gkw_ach_get_cached", "zvideo_is_finished"}) {
      // For example "poll.jit.zvideo_is_finished", with ".noop" added for its reference. Both are
      // needed, and samples throws when either is missing.
      const std::string key = std::string("poll.") + compiler + "." + function;
      // The game's figures are in nanoseconds and duration takes seconds: 25 becomes 2.5e-8 and
      // prints as "25.0 ns".
      const double measured = median(samples(run.figures, key)) * 1e-9;
      const double reference = median(samples(run.figures, key + ".noop")) * 1e-9;
      std::string figure = std::string("`") + function + "`";
      if (std::string(function) == "zcloud_get_cached_file") {
        figure += " (" + std::to_string(slotBytes) + " bytes)";
      }
      figure += std::string(", ") + (std::string(compiler) == "jit" ? "JIT on" : "interpreter");
      rows.push_back({"1", figure + ", per call", duration(measured), "no-op: " + duration(reference),
                      ratio(measured, reference)});
    }
  }
}

// Each run of the host is a game of its own, alternating with a run of
// curl, so that a change in the machine's load reaches both alike.
void httpsTransfers(Bench &bench, std::vector<Row> &rows) {
  const BenchServer &server = bench.server();
  // With --fail an HTTP error gives a non-zero exit status, which runCommand turns into an
  // exception, so a 404 is never timed as a success.
  const std::vector<std::string> curl = {"curl",     "--no-progress-meter",   "--fail", "--noproxy", "*",
                                         "--cacert", server.caFile().string()};
  const int reps = 7;

  TempDir lists;
  const fs::path config = lists / "urls.txt";
  std::string urls;
  for (int i = 1; i <= kGets; ++i) {
    // Each URL has an output line of its own, because curl pairs outputs with URLs one by one and
    // would write the bodies without one to standard output.
    urls += "url = \"" + server.base() + "/id/" + std::to_string(i) + "\"\noutput = \"/dev/null\"\n";
  }
  writeFile(config, urls);
  std::vector<std::string> parallel = curl;
  parallel.insert(parallel.end(),
                  {"--parallel", "--parallel-max", std::to_string(kConnections), "--config", config.string()});
  std::vector<std::string> single = curl;
  single.insert(single.end(), {"-o", "/dev/null", server.base() + "/bytes/" + std::to_string(kBigBody)});
  // The same command as `single`, but for a few bytes, so its time is nearly all start-up and
  // handshake.
  std::vector<std::string> one = curl;
  one.insert(one.end(), {"-o", "/dev/null", server.base() + "/id/1"});

  // How many connections the server has accepted, this query's included.
  auto accepted = [&] {
    std::vector<std::string> query = curl;
    // The answer goes to a file, since runCommand throws standard output away.
    query.insert(query.end(), {"-o", (lists / "connections").string(), server.base() + "/connections"});
    runCommand(query);
    return std::stol(readFile(lists / "connections"));
  };
  long hostConnections = 0, curlConnections = 0;

  progress("2/4 " + std::to_string(kGets) + " HTTPS GETs");
  std::vector<double> hostMany, curlMany;
  // The three counts enclose the two runs: `before` and `between` the host's, `between` and
  // `after` curl's. Nothing else may contact the server in between, or its connections would be
  // charged to one of them.
  for (int rep = 0; rep <= reps; ++rep) { // the first is the warm-up
    const long before = accepted();
    const auto game = bench.runGame("https", {{"BENCH_PART", "many"},
                                              {"BENCH_REPS", "1"},
                                              {"BENCH_COUNT", std::to_string(kGets)},
                                              {"BENCH_WARMUP", std::to_string(kWarmUpGets)},
                                              {"BENCH_WINDOW", std::to_string(kConnections)}});
    const long between = accepted();
    const Measured measured = runCommand(parallel);
    const long after = accepted();
    if (rep > 0) {
      hostMany.push_back(samples(game.figures, "https.many").front());
      curlMany.push_back(measured.seconds);
      // The later query's own connection is taken off. If `before` is 10 and the host opens 8,
      // `between` is 19, and 19 - 10 - 1 = 8.
      hostConnections += between - before - 1;
      curlConnections += after - between - 1;
    }
  }
  // Per kGets GETs; the host's runs also made their warm-up GETs.
  const std::string hostOpened =
      format("%.0f connections", static_cast<double>(hostConnections) * kGets / (reps * (kWarmUpGets + kGets)));
  const std::string curlOpened = format("%.0f connections", static_cast<double>(curlConnections) / reps);
  rows.push_back(
      {"2", std::to_string(kGets) + " GETs, ≤ " + std::to_string(kConnections) + " at a time (connections opened)",
       duration(median(hostMany)) + " (" + hostOpened + ")",
       "`curl --parallel --parallel-max 8`: " + duration(median(curlMany)) + " (" + curlOpened + ")",
       ratio(median(hostMany), median(curlMany))});

  progress("2/4 one 64 MiB body");
  std::vector<double> hostTimes, hostPeaks, hostStarts, curlTimes, curlPeaks, curlStarts;
  for (int rep = 0; rep <= reps; ++rep) {
    const auto game = bench.runGame(
        "https", {{"BENCH_PART", "big"}, {"BENCH_REPS", "1"}, {"BENCH_BIG_BYTES", std::to_string(kBigBody)}});
    const Measured measured = runCommand(single);
    // What every curl figure includes and the host's do not: the tool's
    // start, its TLS handshake and one small GET.
    const Measured started = runCommand(one);
    if (rep > 0) {
      hostTimes.push_back(samples(game.figures, "https.big").front());
      hostPeaks.push_back(samples(game.figures, "https.big.peakKiB").front());
      hostStarts.push_back(samples(game.figures, "https.big.startKiB").front());
      curlTimes.push_back(measured.seconds);
      curlPeaks.push_back(measured.peakKiB);
      // Reported in a row of its own and not subtracted from curl's times, so the ratio of the
      // large body still includes it.
      curlStarts.push_back(started.seconds);
    }
  }
  const double hostTime = median(hostTimes), hostPeak = median(hostPeaks), hostStart = median(hostStarts);
  const double bodyKiB = static_cast<double>(kBigBody) / 1024;
  rows.push_back({"2", "one 64 MiB body, time", duration(hostTime),
                  "`curl -o /dev/null`: " + duration(median(curlTimes)), ratio(hostTime, median(curlTimes))});
  rows.push_back({"2", "included in each curl figure: the tool's start, TLS handshake and one small GET", "–",
                  "`curl`: " + duration(median(curlStarts)), "–"});
  rows.push_back({"2", "one 64 MiB body, peak memory (RSS)", mebibytes(hostPeak),
                  "`curl -o /dev/null`: " + mebibytes(median(curlPeaks)), ratio(hostPeak, median(curlPeaks))});
  // The host's start is the median of what the game itself reported, so this row shows the growth
  // caused by the transfer. A ratio near 1 would mean that the growth is as large as the whole
  // body.
  rows.push_back({"2", "one 64 MiB body, peak memory above the host's own start-up", mebibytes(hostPeak - hostStart),
                  "the body: " + mebibytes(bodyKiB), ratio(hostPeak - hostStart, bodyKiB)});
}

void cloudSync(Bench &bench, std::vector<Row> &rows) {
  progress("3/4 cloud sync of " + std::to_string(kSlots) + " slots");
  const int reps = 11;
  const auto run =
      bench.runGame("cloud", {{"BENCH_REPS", std::to_string(reps)}, {"BENCH_SLOTS", std::to_string(kSlots)}}, true);
  // The direct read starts after the game has ended, so the two do not compete for the file.
  const double direct = median(readSlotsFromSqlite(run.store, kSlots, reps));
  const std::string reference = "SQLite, the same keys: " + duration(direct);
  const double sync = median(samples(run.figures, "cloud.sync"));
  const double wait = median(samples(run.figures, "cloud.wait"));
  rows.push_back({"3",
                  "sync of " + std::to_string(kSlots) + " slot keys (" + std::to_string(kSlotBytes) + " bytes each)",
                  duration(sync), reference, ratio(sync, direct)});
  // Here one call is set against reading all the slots, the time it would take if it had to wait
  // for a whole direct read.
  rows.push_back(
      {"3", "longest `zcloud_get_cached_file` during the sync", duration(wait), reference, ratio(wait, direct)});
}

void mainThreadUnderLoad(Bench &bench, std::vector<Row> &rows) {
  progress("4/4 main thread under load");
  const int reps = 5;
  const auto run = bench.runGame("load",
                                 {{"BENCH_REPS", std::to_string(reps)},
                                  {"BENCH_TRANSFERS", std::to_string(kTransfers)},
                                  {"BENCH_TRANSFER_PATH", "/bytes/" + std::to_string(kTransferBytes) +
                                                              "?over=" + std::to_string(kTransferMilliseconds)},
                                  {"BENCH_SYNCS", std::to_string(kSyncs)},
                                  {"BENCH_SLOTS", std::to_string(kSlots)},
                                  {"BENCH_MOVIE", "bench.ogv"}},
                                 true);
  // Each function's longest hold in a round; the median over the rounds.
  std::vector<std::pair<double, std::string>> holds;
  std::optional<double> noop;
  std::pair<double, std::string> once{0, ""};
  for (const auto &[key, values] : run.figures) {
    const std::string round = "load.round.";
    if (key.starts_with(round)) {
      const std::string name = key.substr(round.size());
      if (name == "(no-op reference)") {
        noop = median(values);
      } else {
        holds.emplace_back(median(values), name);
      }
    } else if (key.starts_with("load.warmup.") && !run.figures.contains("load.round." + key.substr(12))) {
      once = std::max(once, {values.front(), key.substr(12)});
    }
  }
  // Every row below divides by the no-op's figure and the first one needs a hold, so neither may
  // be missing.
  if (!noop || holds.empty()) {
    throw std::runtime_error("the load benchmark wrote no holds");
  }
  // Sorting through reverse iterators puts the longest hold first.
  std::sort(holds.rbegin(), holds.rend());
  const std::string during = std::to_string(kTransfers) + " transfers (" + std::to_string(kTransferBytes >> 10) +
                             " KiB in " + std::to_string(kTransferMilliseconds / 1000) + " s), " +
                             std::to_string(kSyncs) + " syncs of " + std::to_string(kSlots) + " slots and a movie";
  const std::string reference = "no-op, same loop: " + duration(*noop);
  // At most three rows, or fewer when fewer functions were measured.
  for (size_t i = 0; i < std::min<size_t>(3, holds.size()); ++i) {
    rows.push_back(
        {"4", (i == 0 ? "longest hold of the main thread during " + during + ": `" : "next: `") + holds[i].second + "`",
         duration(holds[i].first), reference, ratio(holds[i].first, *noop)});
  }
  // The name stays empty when no function was confined to the warm-up, and the row is then left
  // out.
  if (!once.second.empty()) {
    rows.push_back({"4", "longest call made once, in the warm-up round: `" + once.second + "`", duration(once.first),
                    reference, ratio(once.first, *noop)});
  }
}

} // namespace

// host_bench [polling] [https] [cloud] [load]: the benchmarks named, or all.
// With HOST_BENCH_VERBOSE set, each game's figures and log go to standard
// error.
int main(int argc, char **argv) {
  // This order decides the order of the runs and of the rows, whatever the order of the names on
  // the command line.
  const std::vector<std::pair<std::string, void (*)(Bench &, std::vector<Row> &)>> benchmarks = {
      {"polling", pollingCosts}, {"https", httpsTransfers}, {"cloud", cloudSync}, {"load", mainThreadUnderLoad}};
  std::vector<std::string> chosen(argv + 1, argv + argc);
  for (const std::string &name : chosen) {
    // All names are checked before Bench is built, so a mistyped one ends the program before a
    // server or movie is made.
    if (std::none_of(benchmarks.begin(), benchmarks.end(), [&](const auto &b) { return b.first == name; })) {
      std::cerr << "usage: host_bench [polling] [https] [cloud] [load]\n";
      return 2;
    }
  }
  try {
    // Built inside the try block, so that a failed set-up is also reported and gives exit status
    // 1.
    Bench bench;
    std::vector<Row> rows;
    for (const auto &[name, run] : benchmarks) {
      if (chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end()) {
        run(bench, rows);
      }
    }
    // Reached only when every chosen benchmark has succeeded; after a failure standard output
    // stays empty.
    printTable(rows);
    return 0;
  } catch (const std::exception &e) {
    std::cerr << "host_bench: " << e.what() << "\n";
    return 1;
  }
}
