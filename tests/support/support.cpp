/*
 * Gives tests scratch folders, archives, child processes and SQLite reads. A Process owns a
 * temporary folder that receives the child's output, so both streams can be read while it runs and
 * vanish with the object. Its wait polls running through waitUntil, and whichever of the two
 * collects the child records the status and sets reaped_, which stops later signals to that pid.
 */
#include "support.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace testsupport {

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so pattern holds the real folder name
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / "game-host-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::error_code error;
  fs::remove_all(path_, error);
}

void writeFile(const fs::path &path, const std::string &contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void makeLoveArchive(const fs::path &archive, const std::map<std::string, std::string> &files) {
  TempDir staging;
  for (const auto &[name, contents] : files) {
    writeFile(staging / name, contents);
  }
  fs::create_directories(archive.parent_path());
  // zip updates an existing archive and would keep its old entries.
  fs::remove(archive);
  // Changing folder first makes the entry names relative to the staging root, which is why the
  // archive path has to be absolute.
  const std::string command =
      "cd '" + staging.path().string() + "' && zip -q -r -X '" + fs::absolute(archive).string() + "' .";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("zip failed: " + command);
  }
}

fs::path gameHostPath() { return GAME_HOST_EXE; }

Process::Process(const std::vector<std::string> &argv, const Environment &env) {
  // Later layers win: these defaults, then the inherited environment, then env. An inherited
  // SDL_VIDEODRIVER=x11 therefore replaces dummy unless env sets or removes it.
  Environment merged{{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"ALSOFT_DRIVERS", "null"}};
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) {
      merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  for (const auto &[key, value] : env) {
    if (value.empty()) {
      merged.erase(key);
    } else {
      merged[key] = value;
    }
  }
  std::vector<std::string> envText;
  for (const auto &[key, value] : merged) {
    envText.push_back(key + "=" + value);
  }
  // These pointers refer into envText, so it must be complete before this point and outlive the
  // spawn call.
  std::vector<char *> envp;
  for (auto &e : envText) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char *> argp;
  for (auto &a : args) {
    argp.push_back(a.data());
  }
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (files_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (files_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // posix_spawn does not search PATH, so argv must start with a path to the executable. It returns
  // the error number directly.
  const int rc = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw std::runtime_error("posix_spawn failed for " + args[0]);
  }
}

Process::~Process() {
  if (!reaped_) {
    kill(SIGKILL);
    wait(std::chrono::seconds(10));
  }
}

bool Process::running() {
  if (reaped_) {
    return false;
  }
  int status = 0;
  // With WNOHANG the call returns 0 while the child lives. Success collects the exit status, which
  // can be done only once, so it is stored for wait.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    reaped_ = true;
    return false;
  }
  return true;
}

void Process::kill(int signal) {
  if (!reaped_) {
    ::kill(pid_, signal);
  }
}

ProcessResult Process::wait(std::chrono::milliseconds limit) {
  ProcessResult result;
  if (!waitUntil([this] { return !running(); }, limit)) {
    result.timedOut = true;
    kill(SIGKILL);
    // This blocks until the killed child is collected. On a later call running returns false at
    // once and the stored status is reused.
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = status;
    reaped_ = true;
  }
  if (WIFEXITED(status_)) {
    result.exitStatus = WEXITSTATUS(status_);
  } else if (WIFSIGNALED(status_)) {
    // A child ended by SIGKILL, signal 9, gives 137.
    result.exitStatus = 128 + WTERMSIG(status_);
  }
  result.out = out();
  result.err = err();
  return result;
}

std::string Process::out() const { return readFile(files_ / "out"); }
std::string Process::err() const { return readFile(files_ / "err"); }

Rows queryRows(const fs::path &file, const std::string &sql) {
  Rows rows;
  if (!fs::exists(file)) {
    return rows;
  }
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        auto &row = rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          // SQLite returns a null pointer for SQL NULL, so the result looks the same as the text
          // NULL.
          const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, i));
          row.emplace_back(text ? text : "NULL");
        }
      }
    }
    // Statements must be finalized before sqlite3_close, which otherwise refuses to close.
    // Finalizing a null statement after a failed prepare does nothing.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit) {
  // The steady clock ignores system time changes. The condition is tested before the deadline, so
  // a zero limit still tests it once.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

} // namespace testsupport
