// SQLite for the platform layer's own files: a connection that owns its
// handle, and prepared statements that take every value as a bound
// parameter. SQL text comes from the program alone (see Sql). For the
// platform layer only: the services never see SQLite. Not thread-safe: a
// connection and its statements are used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::sqlite {

// SQL written into the program. Only a string literal, or a constant array,
// makes one: a value reaches a statement as a bound parameter, never as text.
class Sql {
public:
  template <std::size_t N> consteval Sql(const char (&text)[N]) : text_(text) {
    // Read at compile time, which also turns away an array filled in at run
    // time; SQLite reads the text up to its NUL.
    if (text[N - 1] != '\0') {
      throw "SQL text must end in a NUL";
    }
  }
  const char *text() const { return text_; }

private:
  const char *text_;
};

// Where a step left a statement.
enum class Step {
  row,    // a result row is ready to be read
  done,   // the statement has run to its end
  failed, // the reason is the connection's lastError()
};

// How long a prepared statement is kept.
enum class Keep {
  call,       // for the call that prepares it
  connection, // as long as the connection, to be used again and again
};

// One prepared statement, finalised when it goes; empty when it could not be
// prepared. It is bound, stepped and read through a Use.
class Statement {
public:
  class Use;

  Statement() = default;
  explicit operator bool() const { return statement_ != nullptr; }

  // Begins a use of the statement; one at a time. An empty statement binds
  // nothing, and its steps fail.
  Use use();

private:
  friend class Database;
  struct Finalize {
    void operator()(sqlite3_stmt *statement) const noexcept;
  };

  explicit Statement(sqlite3_stmt *statement) : statement_(statement) {}

  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

// One use of a statement: its parameters bound, its steps taken, its columns
// read. When the use ends the statement is reset and its parameters cleared,
// so that no read stays open between uses (it would hide other connections'
// commits) and no value outlives the use.
class Statement::Use {
public:
  ~Use();
  Use(const Use &) = delete;
  Use &operator=(const Use &) = delete;

  // Each binds parameter `index` (from 1) to a copy of the value; false when
  // it could not.
  bool bindText(int index, const std::string &text);
  bool bindBlob(int index, const std::string &bytes); // empty still binds a blob, never NULL
  bool bindReal(int index, double number);
  bool bindInteger(int index, std::int64_t number);

  Step step();

  // Column `index` (from 0) of the row the last step made ready. A NULL
  // reads as empty, or as 0.
  std::string text(int index);
  std::string blob(int index);
  double real(int index);
  std::int64_t integer(int index);

private:
  friend class Statement;
  explicit Use(sqlite3_stmt *statement) : statement_(statement) {}

  sqlite3_stmt *statement_;
};

// One connection to a SQLite file, closed when it goes.
class Database {
public:
  // Opens `path` to read and write, creating the file and its folder when
  // missing; none when that fails, with the reason in `error`. A statement
  // that finds the file locked by another connection waits up to
  // `busyTimeout`, then fails.
  static std::optional<Database> open(const std::string &path, std::chrono::milliseconds busyTimeout,
                                      std::string &error);

  // Runs each statement of `sql` in turn; false at the first that fails.
  bool execute(Sql sql);

  // Empty when `sql` cannot be prepared.
  Statement prepare(Sql sql, Keep keep = Keep::call);

  // Why the latest call that failed on this connection failed.
  std::string lastError() const;

  // False when the file could be opened for reading only (the system keeps
  // it from being written).
  bool writable() const;

private:
  struct Close {
    void operator()(sqlite3 *db) const noexcept;
  };

  explicit Database(sqlite3 *db) : db_(db) {}

  std::unique_ptr<sqlite3, Close> db_;
};

} // namespace platform::sqlite
