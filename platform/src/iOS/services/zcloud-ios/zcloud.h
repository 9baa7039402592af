// The cloud save slots' exported functions, which the game's scripts declare
// with ffi.cdef and call through ffi.C.
//
// Every function runs on the main thread, returns at once and lets no
// exception out. Text arguments are NUL-terminated UTF-8, read during the call
// only (a null pointer is the empty text); work that runs later uses copies.
// Sync, push and delete run as requests of the registry on the global queue;
// a script polls zcloud_get_request_status and reads the slot cache with
// zcloud_get_cached_file once a sync is done.
#pragma once

extern "C" {

// Starts the service: needs a signed-in cloud account and a store that
// synchronises. Registers for the store's changes from outside (each call that
// finds an account adds a registration, never removed), writes a start-up
// marker and sets the last sync to the distant past. True when the store is
// ready; the same value is then reported by zcloud_get_status.
bool zcloud_initialize(void);

// Marks the service unavailable, and nothing else: the change mirror, the
// cache and running requests carry on.
void zcloud_shutdown(void);

// Whether the last start-up succeeded and no shutdown followed.
bool zcloud_get_status(void);

// Do nothing: the platform signs in.
void zcloud_do_signin(void);
void zcloud_do_signout(void);

// The cached text of the slot `key`, or the empty text when the cache has
// none; never reads the store. The text is the service's, valid until the
// next call of this function; copy it at once. Never waits for the store:
// while a sync or a change mirror reads it, the cache answers as it was, and
// each one's changes show all at once.
const char *zcloud_get_cached_file(const char *key);

// When the cache was last brought up to date, in seconds since 1970: 0.0
// before any start-up, the distant past (negative) right after one.
double zcloud_get_last_sync(void);

// Copies the store's texts under the slot keys, and the property-list text of
// the objects under the legacy keys, into the cache. Both lists are keys
// separated by ","; empty items name nothing. Copies both lists. Returns the
// request id; the request fails with 9301 when there is no store.
int zcloud_create_request_sync_slots(const char *slot_keys, const char *legacy_keys);

// Writes `text` under `key` in the store; the cache is not changed. The int and
// the bool are not used. Copies the key and the text. Returns the request id;
// the request fails with 9301 when there is no store, or when the key or the
// text is not valid UTF-8 (then nothing is written).
int zcloud_create_request_push_slot(const char *key, int unused_int, const char *text, bool unused_bool);

// Removes `key` from the store and from the cache. Copies the key. Returns the
// request id; the request fails with 9301 when there is no store, or when the
// key is not valid UTF-8 (then nothing is removed).
int zcloud_create_request_delete_file(const char *key);

// The status of any service's request: 1 running, 0 done, the failure code,
// or -1 for an id that is not registered.
int zcloud_get_request_status(int request_id);

// Forgets any service's request; its work, if still to run, runs in full.
void zcloud_delete_request(int request_id);

} // extern "C"
