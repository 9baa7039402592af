// The video service's exported functions, which the scripts declare with
// ffi.cdef and call through ffi.C. Each runs on the main thread, returns at
// once, reaches the video object through ZHWVideo::shared (so none needs
// zvideo_initialize first) and lets no exception out.
#pragma once

extern "C" {

// Makes the video object if it does not exist yet. Returns 1, always.
int zvideo_initialize(void);

// Stops the movie (as zvideo_stop); the object stays.
void zvideo_shutdown(void);

// Names the movie for the next zvideo_play: `name` is copied during the call
// (a null pointer is the empty text; text that is not UTF-8 names no movie);
// `absolute` true makes it a URL's text, false the whole file name of a
// bundle resource, extension included. A movie on screen goes on.
void zvideo_set_video(const char *name, bool absolute);

// Shows the named movie from its beginning over the game, replacing any
// movie on screen. Without a name, resource, URL or window it shows nothing.
void zvideo_play(void);

// Takes the movie off the screen.
void zvideo_stop(void);

// True from the current movie's end until the next zvideo_stop or
// zvideo_play; false otherwise.
bool zvideo_is_finished(void);
}
