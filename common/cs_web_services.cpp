#include "cs_web_services.h"

#include <curl/curl.h>

#include "cs_error.h"
#include "cs_json.h"

static const error_module_t error_module[] = { "common\\cs_web_services.cpp",
                                                "Failed to receive the response data.",
                                                "The response is larger than the service may send." };

#define ERROR_KIND_RECEIVE_FAILED 100
#define ERROR_KIND_RESPONSE_TOO_LARGE 101

web_services_t web_services;

// libcurl's global state is set up once with the handle and released with it;
// left to curl_easy_init it would be set up lazily, and not thread-safely.
static bool web_services_global_up = false;

void WebServicesInit( void ) {
    web_services.curl = NULL;
    web_services.received_data_result = SUCCESS;
}

int32_t WebServicesCreate( void ) {
    if ( web_services.curl != NULL ) {
        return SUCCESS;
    }
    if ( !web_services_global_up ) {
        if ( curl_global_init( CURL_GLOBAL_DEFAULT ) != CURLE_OK ) {
            return 1;
        }
        web_services_global_up = true;
    }
    web_services.curl = curl_easy_init();
    web_services.received_data_result = SUCCESS;
    if ( web_services.curl == NULL ) {
        WebServicesDestroy();
        return 1;
    }
    return SUCCESS;
}

void WebServicesDestroy( void ) {
    if ( web_services.curl != NULL ) {
        curl_easy_cleanup( (CURL *)web_services.curl );
    }
    if ( web_services_global_up ) {
        curl_global_cleanup();
        web_services_global_up = false;
    }
    WebServicesInit();
}

size_t WebServicesWriteFunction( char *bytes, size_t size, size_t count, void *response_pointer ) {
    // libcurl stops calling once we refused; a call after that is our bug.
    M_ASSERT( web_services.received_data_result == SUCCESS );
    MString *response = (MString *)response_pointer;
    if ( size == 0 || count == 0 ) {
        return 0;
    }
    if ( count > WEB_SERVICES_RESPONSE_MAX / size ||
         (uint64_t)response->len + (uint64_t)( size * count ) > WEB_SERVICES_RESPONSE_MAX ) {
        ERROR_PUSH( ERROR_KIND_RESPONSE_TOO_LARGE );
        web_services.received_data_result = 1;
        return 0;
    }
    const uint32_t taken = (uint32_t)( size * count );
    // A body arrives in many small parts: grow by doubling, not to the exact
    // size of every part, which would copy the body over and over.
    const uint32_t needed = (uint32_t)response->len + taken + 1;
    if ( needed > (uint32_t)( response->size_max > 0 ? response->size_max : 0 ) ) {
        uint32_t doubled = response->size_max > 0 ? (uint32_t)response->size_max * 2 : 0;
        uint32_t grown = doubled > needed ? doubled : needed;
        if ( grown > WEB_SERVICES_RESPONSE_MAX + 1 ) {
            grown = needed;
        }
        if ( MStringSetSizeCopyAndSplit( response, grown, (uint32_t)response->len, 0 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            web_services.received_data_result = 1;
            return 0;
        }
    }
    if ( MStringAppendCharsN( response, bytes, (int32_t)taken ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        web_services.received_data_result = 1;
        return 0;
    }
    return taken;
}

// "POST request failed: %s" with libcurl's description of the code.
static int32_t WebServicesReportCurl( MString *error, CURLcode code ) {
    if ( MStringPrintf2( true, error, "POST request failed: %s", curl_easy_strerror( code ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Options of one request, in the order libcurl gets them. The first refusal
// stops: its code is what the caller is told.
static CURLcode WebServicesSetOptions( CURL *curl, const MString *url, const MString *body, MString *response ) {
    CURLcode code = curl_easy_setopt( curl, CURLOPT_URL, MStringText( url ) );
    if ( code == CURLE_OK ) code = curl_easy_setopt( curl, CURLOPT_POSTFIELDS, MStringText( body ) );
    if ( code == CURLE_OK ) code = curl_easy_setopt( curl, CURLOPT_POSTFIELDSIZE, (long)body->len );
    if ( code != CURLE_OK ) {
        return code;
    }
    web_services.received_data_result = SUCCESS;
    code = curl_easy_setopt( curl, CURLOPT_WRITEFUNCTION, WebServicesWriteFunction );
    if ( code == CURLE_OK ) code = curl_easy_setopt( curl, CURLOPT_WRITEDATA, (void *)response );
    // An unreachable service must not hold the window for minutes.
    if ( code == CURLE_OK ) {
        code = curl_easy_setopt( curl, CURLOPT_CONNECTTIMEOUT, (long)WEB_SERVICES_CONNECT_TIMEOUT_SECONDS );
    }
    if ( code == CURLE_OK ) {
        code = curl_easy_setopt( curl, CURLOPT_TIMEOUT, (long)WEB_SERVICES_TOTAL_TIMEOUT_SECONDS );
    }
    // Time-outs through signals are unsafe beside our other threads.
    if ( code == CURLE_OK ) code = curl_easy_setopt( curl, CURLOPT_NOSIGNAL, 1L );
    // The peer is always verified: the body may carry what the player wrote.
    if ( code == CURLE_OK ) code = curl_easy_setopt( curl, CURLOPT_SSL_VERIFYPEER, 1L );
    if ( code == CURLE_OK ) code = curl_easy_setopt( curl, CURLOPT_SSL_VERIFYHOST, 2L );
    // The address may come from a setting: it speaks the web and nothing else
    // (no file:, no mail), and does not follow a redirection anywhere.
    if ( code == CURLE_OK ) code = curl_easy_setopt( curl, CURLOPT_PROTOCOLS_STR, "http,https" );
    if ( code == CURLE_OK ) code = curl_easy_setopt( curl, CURLOPT_FOLLOWLOCATION, 0L );
    return code;
}

int32_t WebServicesPost( const JsonValue *object, const MString *url, MString *response, int32_t *response_code,
                         MString *error ) {
    CURL *curl = (CURL *)web_services.curl;
    if ( curl == NULL ) {
        return SUCCESS;
    }
    M_ASSERT( object != NULL && object->type == JSON_VALUE_TYPE_OBJECT );
    M_ASSERT( response != NULL && response_code != NULL );
    MString local_error;
    MStringInit( &local_error );
    if ( error == NULL ) {
        error = &local_error;
    }
    MString body;
    MStringInit( &body );
    if ( JsonValueToString( object, &body, error ) != SUCCESS ) {
        MStringDestroy( &body );
        MStringDestroy( &local_error );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        // The object could not be written (or the caller came with a problem):
        // nothing half-made goes out.
        ErrorAppendTraceEntry( MStringText( error ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        MStringDestroy( &body );
        MStringDestroy( &local_error );
        ERROR_PUSH( ERROR_KIND_NONE );
        return 1;
    }

    curl_easy_reset( curl );
    int32_t result = SUCCESS;
    CURLcode code = WebServicesSetOptions( curl, url, &body, response );
    if ( code == CURLE_OK ) {
        struct curl_slist *headers = curl_slist_append( NULL, "Content-Type: application/json" );
        if ( headers == NULL ) {
            if ( MStringCopyChars( error, "POST request failed: could not add a custom header" ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                result = 1;
            }
        } else {
            code = curl_easy_setopt( curl, CURLOPT_HTTPHEADER, headers );
            if ( code == CURLE_OK ) {
                code = curl_easy_perform( curl );
            }
            curl_slist_free_all( headers );
            if ( code == CURLE_OK || code == CURLE_WRITE_ERROR ) {
                if ( web_services.received_data_result != SUCCESS ) {
                    M_ASSERT( code == CURLE_WRITE_ERROR );
                    ERROR_PUSH( ERROR_KIND_RECEIVE_FAILED );
                    result = 1;
                } else {
                    M_ASSERT( code == CURLE_OK );
                    long status = 0;
                    CURLcode info = curl_easy_getinfo( curl, CURLINFO_RESPONSE_CODE, &status );
                    M_ASSERT( info == CURLE_OK );
                    *response_code = (int32_t)status;
                }
            } else if ( WebServicesReportCurl( error, code ) != SUCCESS ) {
                result = 1;
            }
        }
    } else if ( WebServicesReportCurl( error, code ) != SUCCESS ) {
        result = 1;
    }
    MStringDestroy( &body );
    MStringDestroy( &local_error );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool WebServicesResponseIsSuccess( int32_t response_code, const MString *response ) {
    if ( response_code != 200 ) {
        return false;
    }
    JsonValue object;
    JsonValueInit( &object );
    JsonValueCreate( &object );
    object.type = JSON_VALUE_TYPE_OBJECT;
    MString problem;
    MStringInit( &problem );
    bool success = false;
    // A body the reader stops on keeps the members read before the fault, so
    // a broken answer must not count for what it began with.
    if ( JsonValueReadText( &object, MStringText( response ), response != NULL ? (uint32_t)response->len : 0,
                            "response", &problem ) == SUCCESS &&
         MStringIsEmpty( &problem ) ) {
        const JsonValue *member = JsonObjectGetMember( &object, "success" );
        success = member != NULL && member->type == JSON_VALUE_TYPE_TRUE;
    }
    MStringDestroy( &problem );
    JsonValueDestroy( &object );
    return success;
}
