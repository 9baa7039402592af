// love.filesystem on PhysicsFS: the game's source (a folder or a .love zip
// archive) and the save folder, one search path over both, and the loader
// that lets `require` find the game's own modules.
//
// The save folder of identity X is <data>/LOVE/X, where <data> is the
// platform settings' data folder. It is mounted before the source, so a saved
// file hides a source file of the same name, as in LÖVE.
#include "common/Exception.h"
#include "common/runtime.h"
#include "modules/modules.h"

#include "foundation/log.h"
#include "foundation/settings.h"

#include <physfs.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace love::filesystem {
namespace {

// One copy serves the whole process, not one per Lua state, and deinit puts it back to these
// defaults. saveMounted and writeDirectorySet are separate because an existing save folder can be
// mounted for reading long before the first write makes it the write folder.
struct State {
  bool initialised = false; // PHYSFS_init succeeded through us
  bool fused = false;
  std::string source;        // as given to setSource
  std::string mountedSource; // the path PhysicsFS mounted for it
  std::string identity;
  std::string saveDirectory; // empty until an identity is set
  bool saveMounted = false;
  bool writeDirectorySet = false;
};

State &state() {
  static State current;
  return current;
}

// Call it right after the failing PhysicsFS call, and once: reading the last error code also
// resets it, so a second call would no longer give the reason.
std::string lastError() {
  const char *text = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
  return text != nullptr ? text : "unknown error";
}

// Throws a love::Exception. w_read, writeOrAppend and w_load catch it and report it in their own
// way; the other callers let it pass out to their guarded wrapper.
void requireInit() {
  if (!PHYSFS_isInit()) {
    throw love::Exception("PhysFS is not initialized.");
  }
}

// Shuts PhysicsFS down only if w_init started it. The state is reset in either case, so a second
// call finds initialised false and skips PHYSFS_deinit, and a later init can set a source again.
void deinit() {
  auto &s = state();
  if (s.initialised && PHYSFS_isInit()) {
    PHYSFS_deinit();
  }
  s = State{};
}

// Creates the save folder, makes it the write folder and (re)mounts it.
void setupWriteDirectory() {
  auto &s = state();
  requireInit();
  // The flag makes repeated writes cheap: the steps below run for the first write after an
  // identity is set, until w_setIdentity clears the flag.
  if (s.writeDirectorySet) {
    return;
  }
  if (s.saveDirectory.empty()) {
    throw love::Exception("Could not set write directory: no identity is set.");
  }
  // The folder must exist before the next two steps, since PhysicsFS can neither write to nor
  // mount a missing one. create_directories reports no error for a folder that is already there.
  std::error_code error;
  std::filesystem::create_directories(s.saveDirectory, error);
  if (error) {
    throw love::Exception("Could not create the save directory %s: %s", s.saveDirectory.c_str(),
                          error.message().c_str());
  }
  if (PHYSFS_setWriteDir(s.saveDirectory.c_str()) == 0) {
    throw love::Exception("Could not set write directory: %s", lastError().c_str());
  }
  // Still unmounted here when w_setIdentity found no folder to mount. Without this step, files
  // just written could not be read back through the search path.
  if (!s.saveMounted) {
    s.saveMounted = PHYSFS_mount(s.saveDirectory.c_str(), nullptr, 0) != 0;
  }
  s.writeDirectorySet = true;
}

// Gives false both when PhysicsFS is not running and when the path is missing, so isFile and
// isDirectory answer false instead of raising an error. stat is meaningful only after true.
bool statPath(const char *path, PHYSFS_Stat &stat) {
  return PHYSFS_isInit() && PHYSFS_stat(path, &stat) != 0;
}

// The whole file, or an exception.
std::string readFile(const char *name, PHYSFS_sint64 limit = -1) {
  // A negative limit means no limit. With limit 20000 the loop asks for 16384 bytes, then 3616,
  // then finds nothing left to want and stops; limit 0 gives an empty string, but the file must
  // still open.
  requireInit();
  PHYSFS_File *file = PHYSFS_openRead(name);
  if (file == nullptr) {
    throw love::Exception("Could not open file %s. Does not exist.", name);
  }
  std::string contents;
  char buffer[16384];
  for (;;) {
    PHYSFS_uint64 want = sizeof buffer;
    if (limit >= 0) {
      const auto left = static_cast<PHYSFS_uint64>(limit) - contents.size();
      want = std::min<PHYSFS_uint64>(want, left);
      if (want == 0) {
        break;
      }
    }
    const PHYSFS_sint64 got = PHYSFS_readBytes(file, buffer, want);
    // The file is closed before the throw, as nothing else would release the handle.
    if (got < 0) {
      PHYSFS_close(file);
      throw love::Exception("Could not read file %s: %s", name, lastError().c_str());
    }
    if (got == 0) {
      break;
    }
    contents.append(buffer, static_cast<size_t>(got));
  }
  PHYSFS_close(file);
  return contents;
}

void writeFile(const char *name, const char *data, size_t size, bool append) {
  // Runs before the open because PhysicsFS opens files for writing only inside the write folder.
  // The game's source is therefore not changed; a file of the same name lands in the save folder.
  setupWriteDirectory();
  PHYSFS_File *file = append ? PHYSFS_openAppend(name) : PHYSFS_openWrite(name);
  if (file == nullptr) {
    throw love::Exception("Could not open file %s for writing: %s", name, lastError().c_str());
  }
  const PHYSFS_sint64 written = PHYSFS_writeBytes(file, data, size);
  // Closing comes before the check so that the handle is released on success and failure alike. A
  // failed close counts as a failed write, since data can still be flushed at that point.
  const bool closed = PHYSFS_close(file) != 0;
  if (written != static_cast<PHYSFS_sint64>(size) || !closed) {
    throw love::Exception("Data could not be written to %s: %s", name, lastError().c_str());
  }
}

// --- Lua functions -------------------------------------------------------

int w_init(lua_State *L) {
  const char *arg0 = luaL_optstring(L, 1, nullptr);
  // When PhysicsFS is already running, this returns with initialised unchanged, so deinit will not
  // shut down an instance that was started elsewhere.
  if (PHYSFS_isInit()) {
    return 0;
  }
  if (PHYSFS_init(arg0) == 0) {
    return luaL_error(L, "Could not initialize PhysFS: %s", lastError().c_str());
  }
  state().initialised = true;
  // Symbolic links inside a game folder are followed, as LÖVE does.
  PHYSFS_permitSymbolicLinks(1);
  return 0;
}

int w_deinit(lua_State * /*L*/) {
  deinit();
  return 0;
}

int w_setFused(lua_State *L) {
  state().fused = lua_toboolean(L, 1) != 0;
  return 0;
}

int w_isFused(lua_State *L) {
  lua_pushboolean(L, state().fused);
  return 1;
}

int w_setSource(lua_State *L) {
  const std::string source = luaL_checkstring(L, 1);
  auto &s = state();
  requireInit();
  // The source can be set once per initialisation; deinit clears it. It is recorded only after the
  // mount succeeds, so a failed attempt can be followed by another.
  if (!s.source.empty()) {
    return luaL_error(L, "Source already set.");
  }
  // A path to a game's main.lua stands for the folder that holds it.
  std::string mount = source;
  const std::filesystem::path path(source);
  std::error_code error;
  // "/games/demo/main.lua" mounts "/games/demo", and a bare "main.lua" mounts ".". The error_code
  // overload keeps a failed lookup from throwing; the path is then mounted as given.
  if (path.filename() == "main.lua" && std::filesystem::is_regular_file(path, error)) {
    mount = path.has_parent_path() ? path.parent_path().string() : ".";
  }
  // The final 1 appends to the search path, which puts the source behind whatever is mounted
  // already.
  if (PHYSFS_mount(mount.c_str(), nullptr, 1) == 0) {
    return luaL_error(L, "Could not set source: %s", lastError().c_str());
  }
  s.source = source;
  s.mountedSource = mount;
  return 0;
}

int w_getSource(lua_State *L) {
  lua_pushstring(L, state().source.c_str());
  return 1;
}

int w_setIdentity(lua_State *L) {
  const std::string identity = luaL_checkstring(L, 1);
  const bool append = lua_toboolean(L, 2) != 0;
  requireInit();
  // The identity becomes one folder name below LOVE, so names that would lead to another level,
  // such as ".." or "a/b", are refused before the current identity is touched.
  if (identity.empty() || identity == "." || identity == ".." || identity.find('/') != std::string::npos) {
    return luaL_error(L, "Invalid filesystem identity: \"%s\"", identity.c_str());
  }
  auto &s = state();
  // The old folder is unmounted while saveDirectory still holds its path; assigning the new path
  // first would lose the name to unmount.
  if (s.saveMounted) {
    PHYSFS_unmount(s.saveDirectory.c_str());
    s.saveMounted = false;
  }
  // Clearing the write folder and its flag makes the next write run setupWriteDirectory again, for
  // the new identity.
  if (s.writeDirectorySet) {
    PHYSFS_setWriteDir(nullptr);
    s.writeDirectorySet = false;
  }
  s.identity = identity;
  s.saveDirectory = platform::settings::dataPath() + "/LOVE/" + identity;
  // A save folder that does not exist yet is made by the first write.
  s.saveMounted = PHYSFS_mount(s.saveDirectory.c_str(), nullptr, append ? 1 : 0) != 0;
  return 0;
}

int w_getIdentity(lua_State *L) {
  lua_pushstring(L, state().identity.c_str());
  return 1;
}

int w_getSaveDirectory(lua_State *L) {
  lua_pushstring(L, state().saveDirectory.c_str());
  return 1;
}

// Returns the contents and their length, or nil and a message, so a missing file does not raise an
// error. The length is passed explicitly because the data may hold zero bytes.
int w_read(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  const lua_Integer limit = luaL_optinteger(L, 2, -1);
  std::string contents;
  try {
    contents = readFile(name, limit);
  } catch (const love::Exception &e) {
    lua_pushnil(L);
    lua_pushstring(L, e.what());
    return 2;
  }
  lua_pushlstring(L, contents.data(), contents.size());
  lua_pushinteger(L, static_cast<lua_Integer>(contents.size()));
  return 2;
}

int writeOrAppend(lua_State *L, bool append) {
  const char *name = luaL_checkstring(L, 1);
  size_t size = 0;
  const char *data = luaL_checklstring(L, 2, &size);
  const lua_Integer limit = luaL_optinteger(L, 3, static_cast<lua_Integer>(size));
  // The limit can only shorten the data: for 10 bytes, a limit of 4 writes 4, while 20 or a
  // negative value writes all 10.
  if (limit >= 0 && static_cast<size_t>(limit) < size) {
    size = static_cast<size_t>(limit);
  }
  // Failures, including a missing identity, come back as false and a message rather than as a Lua
  // error.
  try {
    writeFile(name, data, size, append);
  } catch (const love::Exception &e) {
    lua_pushboolean(L, 0);
    lua_pushstring(L, e.what());
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}

int w_write(lua_State *L) {
  return writeOrAppend(L, false);
}
int w_append(lua_State *L) {
  return writeOrAppend(L, true);
}

int w_exists(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  lua_pushboolean(L, PHYSFS_isInit() && PHYSFS_exists(name) != 0);
  return 1;
}

int w_isFile(lua_State *L) {
  PHYSFS_Stat stat{};
  lua_pushboolean(L, statPath(luaL_checkstring(L, 1), stat) && stat.filetype == PHYSFS_FILETYPE_REGULAR);
  return 1;
}

int w_isDirectory(lua_State *L) {
  PHYSFS_Stat stat{};
  lua_pushboolean(L, statPath(luaL_checkstring(L, 1), stat) && stat.filetype == PHYSFS_FILETYPE_DIRECTORY);
  return 1;
}

int w_getDirectoryItems(lua_State *L) {
  const char *dir = luaL_checkstring(L, 1);
  requireInit();
  // Names are copied and PhysicsFS's list is freed before the Lua table is built, because a Lua
  // call can raise an error and would then skip the release. A null list gives an empty table.
  std::vector<std::string> items;
  if (char **list = PHYSFS_enumerateFiles(dir); list != nullptr) {
    for (char **item = list; *item != nullptr; ++item) {
      items.emplace_back(*item);
    }
    PHYSFS_freeList(list);
  }
  lua_createtable(L, static_cast<int>(items.size()), 0);
  int index = 1;
  for (const auto &item : items) {
    lua_pushlstring(L, item.data(), item.size());
    lua_rawseti(L, -2, index++);
  }
  return 1;
}

int w_createDirectory(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  // With no identity set this throws, whereas a refused mkdir below just returns false. w_remove
  // behaves the same way.
  setupWriteDirectory();
  lua_pushboolean(L, PHYSFS_mkdir(name) != 0);
  return 1;
}

int w_remove(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  setupWriteDirectory();
  lua_pushboolean(L, PHYSFS_delete(name) != 0);
  return 1;
}

// Compiles the file and returns it as a function without running it. The "@" prefix tells Lua that
// the chunk name is a file name, which error messages and tracebacks then show.
int w_load(lua_State *L) {
  const std::string name = luaL_checkstring(L, 1);
  std::string contents;
  try {
    contents = readFile(name.c_str());
  } catch (const love::Exception &e) {
    return luax_ioerror(L, e.what());
  }
  const std::string chunkName = "@" + name;
  const int status = luaL_loadbuffer(L, contents.data(), contents.size(), chunkName.c_str());
  if (status == LUA_ERRSYNTAX) {
    return luaL_error(L, "Syntax error: %s\n", lua_tostring(L, -1));
  }
  // Other failures, such as running out of memory, are raised again with the value luaL_loadbuffer
  // left on the stack.
  if (status != 0) {
    return lua_error(L);
  }
  return 1;
}

// The iterator of lines(): upvalue 1 the contents, upvalue 2 the position.
int linesIterator(lua_State *L) {
  size_t size = 0;
  const char *text = lua_tolstring(L, lua_upvalueindex(1), &size);
  auto position = static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(2)));
  if (text == nullptr || position >= size) {
    return 0;
  }
  size_t end = position;
  while (end < size && text[end] != '\n') {
    ++end;
  }
  size_t lineEnd = end;
  // The first test keeps an empty line from looking at the character before its own start.
  if (lineEnd > position && text[lineEnd - 1] == '\r') {
    --lineEnd;
  }
  lua_pushinteger(L, static_cast<lua_Integer>(end + 1));
  lua_replace(L, lua_upvalueindex(2));
  lua_pushlstring(L, text + position, lineEnd - position);
  return 1;
}

int w_lines(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  // Reading everything up front means no file handle stays open if the Lua loop is left early.
  // Each closure has its own position, so several can run at once.
  std::string contents = readFile(name); // a missing file is an error, as in LÖVE
  lua_pushlstring(L, contents.data(), contents.size());
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, guarded<linesIterator>, 2);
  return 1;
}

// package.loaders entry: "a.b" is looked for as a/b.lua, then a/b/init.lua,
// inside the game's search path.
int w_loader(lua_State *L) {
  std::string module = luaL_checkstring(L, 1);
  std::replace(module.begin(), module.end(), '.', '/');
  if (PHYSFS_isInit()) {
    for (const std::string &candidate : {module + ".lua", module + "/init.lua"}) {
      PHYSFS_Stat stat{};
      // A folder that happens to be called "a.lua" is passed over, and the search goes on to the
      // next candidate.
      if (PHYSFS_stat(candidate.c_str(), &stat) == 0 || stat.filetype != PHYSFS_FILETYPE_REGULAR) {
        continue;
      }
      const std::string contents = readFile(candidate.c_str());
      const std::string chunkName = "@" + candidate;
      // A module that exists but does not compile raises an error here, so that require does not
      // go on to other loaders and hide the real cause.
      if (luaL_loadbuffer(L, contents.data(), contents.size(), chunkName.c_str()) != 0) {
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1), candidate.c_str(),
                          lua_tostring(L, -1));
      }
      return 1;
    }
  }
  // Returning a string tells require that this loader found nothing; it adds the text to its own
  // error message if no loader succeeds.
  lua_pushfstring(L, "\n\tno '%s' in LOVE game directories.", module.c_str());
  return 1;
}

// Puts the loader into package.loaders at position 2, after the preloads.
void registerLoader(lua_State *L) {
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "loaders");
  // Lua 5.1 calls the table loaders, later versions searchers. Both paths leave two values on the
  // stack, which the final lua_pop relies on.
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_getfield(L, -1, "searchers");
  }
  if (lua_istable(L, -1)) {
    const int count = static_cast<int>(lua_objlen(L, -1));
    // Moves from the end downwards so that no entry is overwritten: with 4 loaders, 4 goes to 5, 3
    // to 4 and 2 to 3, leaving slot 2 free.
    for (int i = count; i >= 2; --i) {
      lua_rawgeti(L, -1, i);
      lua_rawseti(L, -2, i + 1);
    }
    lua_pushcfunction(L, guarded<w_loader>);
    lua_rawseti(L, -2, 2);
  }
  lua_pop(L, 2);
}

// Several of these functions let love::Exception out, so a new entry needs the guarded wrapper
// too. The null pair marks the end of the table.
const luaL_Reg functions[] = {
    {"init", guarded<w_init>},
    {"_deinit", guarded<w_deinit>},
    {"setFused", guarded<w_setFused>},
    {"isFused", guarded<w_isFused>},
    {"setSource", guarded<w_setSource>},
    {"getSource", guarded<w_getSource>},
    {"setIdentity", guarded<w_setIdentity>},
    {"getIdentity", guarded<w_getIdentity>},
    {"getSaveDirectory", guarded<w_getSaveDirectory>},
    {"read", guarded<w_read>},
    {"write", guarded<w_write>},
    {"append", guarded<w_append>},
    {"exists", guarded<w_exists>},
    {"isFile", guarded<w_isFile>},
    {"isDirectory", guarded<w_isDirectory>},
    {"getDirectoryItems", guarded<w_getDirectoryItems>},
    {"createDirectory", guarded<w_createDirectory>},
    {"remove", guarded<w_remove>},
    {"load", guarded<w_load>},
    {"lines", guarded<w_lines>},
    {nullptr, nullptr},
};

int open(lua_State *L) {
  luax_atclose(L, "love.filesystem.release", deinit);
  registerLoader(L);
  luax_newmodule(L, "filesystem", functions);
  return 1;
}

} // namespace
} // namespace love::filesystem

extern "C" int luaopen_love_filesystem(lua_State *L) {
  return love::guarded<love::filesystem::open>(L);
}
