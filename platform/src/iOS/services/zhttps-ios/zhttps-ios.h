// The HTTPS service's exported functions, which the game's scripts declare
// with ffi.cdef and call through ffi.C.
//
// Every function runs on the caller's thread (the scripts' main thread),
// returns at once and never waits on the network. Text arguments are read
// during the call; a null text is the empty text. No exception leaves them.
// A transfer's completion runs later on the URL session's thread.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes sure the request registry exists, then gives the service two new,
// empty tables of responses and bodies: everything stored before is dropped,
// and pointers handed out for it become invalid. Returns 1.
int zhttps_init_service(void);

// Registers an HTTPS request (first, so every call consumes an id) and starts
// a GET of `url` with the header lines of `headers` ("Name: value" pieces
// separated by line feeds). Returns the request's id. The first argument is
// never read. `url` and `headers` are read as 8-bit text during the call; the
// service keeps its own copy of the URL text. A transport failure fails the
// request with 9201; any HTTP status is a success.
int zhttps_create_request_https(const char *unused, const char *url, const char *headers);

// The request's status for any id of any service: 1 while running, 0 when
// done, the failure code (9201 for HTTPS), -1 for an id not registered.
int zhttps_get_request_status(int requestId);

// Removes the request from the registry, then the response and body stored
// for the id; both steps run for every id, registered or not.
void zhttps_delete_request(int requestId);

// Removes the response and body stored for the id; the request stays.
void zhttps_delete_https_response(int requestId);

// The stored response's HTTP status code; -1 when none is stored.
int zhttps_get_https_response_code(int requestId);

// The stored response's header lines, "name:value\n" each, as NUL-terminated
// UTF-8 owned by the service: valid until the next call of this function.
// The empty text (a constant, always valid) when none is stored.
const char *zhttps_get_https_response_headers(int requestId);

// The stored body's bytes, its count written to *length (when length is not
// null). The bytes are owned by the service and stay valid until the id's
// response is deleted or the service is initialised again. When no body is
// stored: 0 and a constant empty NUL-terminated text.
const char *zhttps_get_https_response_data(int requestId, size_t *length);

#ifdef __cplusplus
}
#endif
