// Web requests: an HTTPS POST of a JSON object whose status and body the
// caller judges. The feedback form is the only sender.
//
// One libcurl easy handle serves the whole process: made by AppCreate, cleaned
// up by AppDestroy. It is not guarded, so requests come from one thread at a
// time (the main thread, when the player sends feedback). A request blocks its
// thread until libcurl is done, at most WEB_SERVICES_TOTAL_TIMEOUT_SECONDS.
//
// What goes over the wire:
//
//   POST <url>
//   Content-Type: application/json
//   <the object as the JSON writer lays it out; an empty object is "{\n}">
//
// Problems of the request itself (no connection, time-out, TLS) are reported
// in the caller's error text while the result stays 0; only our own failures
// (memory, a response larger than WEB_SERVICES_RESPONSE_MAX) return 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cs_mstring.h"

struct JsonValue;

// A service that has not answered the connection within this time is taken as
// unreachable, and a whole request never holds the window longer than the
// total: the player must not face a frozen game for a feedback form.
#define WEB_SERVICES_CONNECT_TIMEOUT_SECONDS 10
#define WEB_SERVICES_TOTAL_TIMEOUT_SECONDS 20
// Our services answer with a few bytes; a body beyond this is refused rather
// than letting a stranger's server fill our memory.
#define WEB_SERVICES_RESPONSE_MAX ( 1 << 20 )

struct web_services_t {
    void *curl;  // the easy handle; NULL when not created, then requests are skipped
    // SUCCESS, or the result of the last failed append of received bytes;
    // reset before each request.
    int32_t received_data_result;
};

extern web_services_t web_services;

// No handle; cannot fail.
void WebServicesInit( void );
// Makes the shared handle. 1 when libcurl cannot give one (no trace frame:
// start-up pushes "Failed to initialize web services.").
int32_t WebServicesCreate( void );
// Cleans the handle up; harmless when there is none.
void WebServicesDestroy( void );

// Posts the object to the url. The response body is appended to response and
// the HTTP status written to *response_code, both only for a request that got
// an answer. Without a handle nothing is sent and nothing is written (a caller
// that sees no status treats the request as not sent). A non-empty error text
// on entry, or one that the JSON writer fills, fails the call with that text
// in the trace. 0 or 1.
int32_t WebServicesPost( const JsonValue *object, const MString *url, MString *response, int32_t *response_code,
                         MString *error );

// The answer our services give to a request they took: status 200 and a JSON
// object whose "success" is true. Anything else (no status at all included)
// means the request did not get through.
bool WebServicesResponseIsSuccess( int32_t response_code, const MString *response );

// libcurl's write callback: appends size x count bytes to the MString given as
// write data; returns the bytes taken, 0 to make libcurl stop the transfer.
size_t WebServicesWriteFunction( char *bytes, size_t size, size_t count, void *response );
