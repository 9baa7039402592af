// Helpers shared by the tests: temporary folders, files, game archives and
// child processes (the real game-host among them).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const fs::path &path() const { return path_; }
  fs::path operator/(const std::string &name) const { return path_ / name; }

private:
  fs::path path_;
};

void writeFile(const fs::path &path, const std::string &contents);
std::string readFile(const fs::path &path); // empty when missing

// Zips `files` (name inside the archive to contents) into `archive`.
void makeLoveArchive(const fs::path &archive, const std::map<std::string, std::string> &files);

// The game-host executable of this build.
fs::path gameHostPath();

struct ProcessResult {
  int exitStatus = -1; // the exit code, or 128 + the signal that ended it
  std::string out;
  std::string err;
  bool timedOut = false;
};

using Environment = std::map<std::string, std::string>;

// A child process with its standard output and error sent to files.
class Process {
public:
  // Runs `argv` with the current environment plus `env` (an empty value
  // removes the variable). SDL and OpenAL are made headless unless `env`
  // says otherwise.
  Process(const std::vector<std::string> &argv, const Environment &env = {});
  ~Process(); // kills the process if it still runs
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void kill(int signal = 9);
  // Waits for the end, killing the process after `limit`.
  ProcessResult wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::string out() const;
  std::string err() const;

private:
  TempDir files_;
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

// Every row of a query of a SQLite file, read-only, each column as text
// ("NULL" for none); nothing when the file is missing.
using Rows = std::vector<std::vector<std::string>>;
Rows queryRows(const fs::path &file, const std::string &sql);

// Polls `condition` every 10 ms until it holds or `limit` passes.
bool waitUntil(const std::function<bool()> &condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace testsupport
