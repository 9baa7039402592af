/*
 * Gives tests a throwaway folder, ways to fill it with loose files or a zip, and a function that
 * boots the engine once in a fresh Lua state. A test usually makes a TempDir, writes a game into
 * it, builds the arguments with hostArgs and passes them to runLife. Lua errors come back as
 * fields of the result, while a failure to make the folder is thrown.
 */
#include "engine_life.h"

#include "love.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace engine_test {

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("engine-test-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    // create_directory returns false when the name already exists, and only then does the loop try
    // another random number. Other failures throw at once.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("could not make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void writeFiles(const std::filesystem::path &root, const Files &files) {
  for (const auto &[name, contents] : files) {
    const auto path = root / name;
    // Names may hold subfolders: "tour/00-engine.lua" needs "tour" to exist before the stream can
    // open the file.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
  }
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, not as an exception.
std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

namespace {

uint32_t crc32(const std::string &data) {
  // Built on the first call and then shared: entry i is the remainder left after shifting the
  // eight bits of i out, lowest first.
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  }
  // The final inversion undoes the starting value for empty data, whose checksum is therefore 0.
  return crc ^ 0xFFFFFFFFu;
}

void put16(std::string &out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Low half first, so the bytes come out little-endian on any machine: 0x04034b50 becomes 50 4b 03
// 04.
void put32(std::string &out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

} // namespace

void writeZip(const std::filesystem::path &archive, const Files &files) {
  std::string body;
  std::string directory;
  for (const auto &[name, contents] : files) {
    // Taken before the header is appended, because the directory must point at the header's start.
    // With an 8-letter name and 10 bytes of contents, the first entry fills 30 + 8 + 10 = 48
    // bytes, so the second has offset 48.
    const auto offset = static_cast<uint32_t>(body.size());
    const uint32_t crc = crc32(contents);
    const auto size = static_cast<uint32_t>(contents.size());
    // Local file header.
    put32(body, 0x04034b50);
    put16(body, 20);   // version needed
    put16(body, 0);    // flags
    put16(body, 0);    // stored
    put16(body, 0);    // time
    put16(body, 0x21); // date: 1980-01-01
    put32(body, crc);
    // Stored entries are not compressed, so both size fields hold the same number.
    put32(body, size);
    put32(body, size);
    put16(body, static_cast<uint32_t>(name.size()));
    put16(body, 0);
    body += name;
    body += contents;
    // Central directory entry.
    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, static_cast<uint32_t>(name.size()));
    put16(directory, 0); // extra
    put16(directory, 0); // comment
    put16(directory, 0); // disk
    put16(directory, 0); // internal attributes
    put32(directory, 0); // external attributes
    put32(directory, offset);
    directory += name;
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<uint32_t>(files.size()));
  put16(end, static_cast<uint32_t>(files.size()));
  put32(end, static_cast<uint32_t>(directory.size()));
  // The directory is written straight after the body, so the body's length is also the directory's
  // offset.
  put32(end, static_cast<uint32_t>(body.size()));
  put16(end, 0);
  std::filesystem::create_directories(archive.parent_path());
  std::ofstream out(archive, std::ios::binary);
  out << body << directory << end;
}

namespace {

// Expects the function and its arguments on top of the stack. On failure the error object stays
// there, and its text is copied into the result because Lua's pointer does not outlive lua_close.
bool protectedCall(lua_State *L, int args, int results, LifeResult &result) {
  if (lua_pcall(L, args, results, 0) != 0) {
    result.raised = true;
    const char *message = lua_tostring(L, -1);
    result.error = message != nullptr ? message : "(error object is not a string)";
    return false;
  }
  return true;
}

} // namespace

LifeResult runLife(const Args &arg, const std::function<void(lua_State *)> &beforeBoot) {
  LifeResult result;
  lua_State *L = luaL_newstate();
  if (L == nullptr) {
    result.raised = true;
    result.error = "no Lua state";
    return result;
  }
  luaL_openlibs(L);

  lua_getglobal(L, "package");
  lua_getfield(L, -1, "preload");
  // Registering the linked-in loader under package.preload lets require("love") find it without
  // searching the disk.
  lua_pushcclosure(L, luaopen_love, 0);
  lua_setfield(L, -2, "love");
  lua_settop(L, -3);

  // Filled before the engine is loaded, so boot code can read it. The keys are kept as given,
  // negative ones included.
  lua_createtable(L, 0, 0);
  for (const auto &[index, value] : arg) {
    lua_pushstring(L, value.c_str());
    lua_rawseti(L, -2, index);
  }
  lua_setglobal(L, "arg");

  lua_getglobal(L, "require");
  lua_pushstring(L, "love");
  if (protectedCall(L, 1, 1, result)) {
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "_exe");
    lua_settop(L, -2);

    lua_getglobal(L, "require");
    lua_pushstring(L, "love.boot");
    if (protectedCall(L, 1, 1, result)) {
      // The boot function is already on the stack here, so the hook must leave the stack as it
      // found it.
      if (beforeBoot) {
        beforeBoot(L);
      }
      // The stack height below the boot function. The call replaces the function with its results,
      // so the first lands at base + 1 however many there are.
      const int base = lua_gettop(L) - 1;
      if (protectedCall(L, 0, LUA_MULTRET, result)) {
        const int count = lua_gettop(L) - base;
        if (count >= 1) {
          result.type = lua_type(L, base + 1);
          // Checking the type first keeps a returned "9" a string, since lua_tonumber would
          // convert it.
          if (result.type == LUA_TNUMBER) {
            result.number = lua_tonumber(L, base + 1);
          } else if (result.type == LUA_TSTRING) {
            result.text = lua_tostring(L, base + 1);
          }
        }
        // Exactly one value is expected. Returning none leaves the type unset and reports
        // "returned 0 values"; returning two keeps the first but still counts as raised.
        if (count != 1) {
          result.raised = true;
          result.error = "the boot function returned " + std::to_string(count) + " values";
        }
      }
    }
  }
  // Closing runs the remaining Lua finalizers before the caller's temporary folder is removed.
  lua_close(L);
  return result;
}

// Index 0 is left out. The game path is at 1, and 2 exists only for a fused run.
Args hostArgs(const std::string &source, bool fused) {
  Args arg{{-2, "/bundle/game-host"}, {-1, "embedded boot.lua"}, {1, source}};
  if (fused) {
    arg[2] = "--fused";
  }
  return arg;
}

} // namespace engine_test
