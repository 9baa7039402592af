/*
 * Turns C calls into calls on the one ZHWVideo object. zvideo_set_video only stores a name and its
 * kind; nothing shows until zvideo_play reads them. Exceptions end here, since the callers are not
 * C++.
 */
#include "zvideo.h"

#include "ZHWVideo.h"
#include "foundation/utf8.h"

#include <optional>
#include <string>

namespace {

// NSString stringWithCString:encoding: with UTF-8: none for text that is not
// well-formed UTF-8.
std::optional<std::string> stringWithUTF8CString(const char *text) {
  // Constructing a std::string from a null pointer is undefined, hence the empty text.
  std::string copy = text != nullptr ? text : "";
  if (!platform::isValidUTF8(copy)) {
    return std::nullopt;
  }
  return copy;
}

} // namespace

extern "C" int zvideo_initialize(void) {
  try {
    ZHWVideo::shared();
  } catch (...) {
  }
  return 1;
}

extern "C" void zvideo_shutdown(void) {
  try {
    ZHWVideo::shared().stop();
  } catch (...) {
  }
}

extern "C" void zvideo_set_video(const char *name, bool absolute) {
  try {
    ZHWVideo &video = ZHWVideo::shared();
    // Text that is not UTF-8 replaces the old name with none.
    video.setVideoName(stringWithUTF8CString(name));
    video.setVideoNameAbsolute(absolute);
  } catch (...) {
  }
}

extern "C" void zvideo_play(void) {
  try {
    ZHWVideo::shared().play();
  } catch (...) {
  }
}

extern "C" void zvideo_stop(void) {
  try {
    ZHWVideo::shared().stop();
  } catch (...) {
  }
}

extern "C" bool zvideo_is_finished(void) {
  try {
    return ZHWVideo::shared().finished();
  } catch (...) {
    return false;
  }
}
