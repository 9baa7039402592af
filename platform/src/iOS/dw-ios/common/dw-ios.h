// The host's device queries and the rating prompt: functions that the game's
// scripts declare with ffi.cdef and call through ffi.C.
//
// The scripts call them on the main thread; each returns at once and keeps
// nothing between calls. No exception leaves them.
//
// The text functions copy into the caller's buffer of `capacity` bytes as
// strncpy does and return how many text bytes the buffer then holds:
//   - a text shorter than the capacity is copied whole and the rest of the
//     capacity is set to zero, so it ends with a zero byte;
//   - a longer text, or one of exactly the capacity, fills all of it with
//     its first bytes and gets no terminating zero (the cut may fall inside
//     a multi-byte character); the result is then the capacity;
//   - nothing is written beyond the capacity; a capacity of 0, or a null
//     buffer, writes nothing and gives 0.
// So only a result below the capacity proves the text complete. Nothing is
// kept of the buffer after the call.
#pragma once

#include <cstddef>

extern "C" {

// Hides the status bar. Main thread.
void dw_init_ios(void);

// The current locale's identifier (e.g. "de_DE"), copied into `buffer`; one
// that is not UTF-8 is empty text. The count passes through 32 signed bits.
// Main thread.
long dw_get_current_locale(char *buffer, size_t capacity);

// The device's hardware model identifier (here the machine of uname, e.g.
// "x86_64"), copied into `buffer`. Main thread.
size_t dw_get_device_model(char *buffer, size_t capacity);

// The dictionaries that earlier releases stored in the preferences under
// "slot_0", "slot_1", "slot_2", "privacy_policy_token" and "global_data",
// gathered under those keys into one dictionary and copied into `buffer` as
// its XML property list. Keys that hold no dictionary are left out; with
// none, the text is the document of an empty dictionary. A dictionary that
// cannot be written is empty text, silently. Main thread.
size_t dw_get_nsuserdefaults_data(char *buffer, size_t capacity);

// Asks the platform for the rating prompt; on a system before 10.3 logs
// that it is not available instead. Main thread.
void skw_request_review(void);

} // extern "C"

// The caller-buffer rule above, for `text` (a null pointer is the empty
// text). Any thread.
size_t dwCopyTextToBuffer(const char *text, char *buffer, size_t capacity) noexcept;
