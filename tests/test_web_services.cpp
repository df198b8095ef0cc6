// Web requests: the POST against a small HTTP listener of our own on
// 127.0.0.1, the write callback, and the judgement of a service's answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cs_error.h"
#include "cs_json.h"
#include "cs_mstring.h"
#include "cs_web_services.h"
#include "test_http_listener.h"
#include "test_support.h"

namespace {

// Builds an MString holding a copy of text. A failed copy fails the test through EXPECT_EQ but
// still returns the string. The caller owns the result and must pass it to MStringDestroy, as each
// test here does.
MString Text( const std::string &text ) {
    MString string;
    MStringInit( &string );
    EXPECT_EQ( MStringCopyChars( &string, text.c_str() ), SUCCESS );
    return string;
}

// Reads exactly string.len bytes from the buffer, so comparisons cover the whole content. An
// MString of length 0 gives an empty std::string.
std::string Str( const MString &string ) {
    return std::string( MStringText( &string ), (size_t)string.len );
}

// The feedback form's body: {"installation", "message"}.
JsonValue FeedbackObject( const char *message ) {
    // The caller owns the returned value and must call JsonValueDestroy on it. The installation
    // member carries a fixed identifier, so between tests only the message differs.
    JsonValue object;
    JsonValueInit( &object );
    JsonValueCreate( &object );
    // The type is set after JsonValueCreate so that the two inserts below add named members to an
    // object.
    object.type = JSON_VALUE_TYPE_OBJECT;
    EXPECT_EQ( JsonModifyOrInsertElementFX( &object, "installation", JSON_VALUE_TYPE_STRING, -1,
                                            "5b0c6f1e-2a43-4d9e-8f61-0c3b7a9d2e44", nullptr ),
               SUCCESS );
    EXPECT_EQ( JsonModifyOrInsertElementFX( &object, "message", JSON_VALUE_TYPE_STRING, -1, message, nullptr ),
               SUCCESS );
    return object;
}

// Each test gets a fresh error trace, no proxy variables, an open web-services handle and two
// empty MStrings. TearDown destroys the handle and both strings, even when the test has already
// destroyed the handle itself.
class WebServices : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        // The trace keeps only its first 719 characters: each test starts
        // with a fresh one so that its own frames are there to be read.
        ErrorDestroy();
        ASSERT_EQ( ErrorCreate(), SUCCESS );
        // The listener is ours and local: no proxy of the machine may stand
        // between the two.
        for ( const char *name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" } ) {
            // The variables are removed from this process's environment before the handle is
            // created, so neither creation nor any request in the test can read them.
            unsetenv( name );
        }
        // Init comes before Create. Tests that call WebServicesDestroy themselves still go through
        // TearDown's second WebServicesDestroy.
        WebServicesInit();
        ASSERT_EQ( WebServicesCreate(), SUCCESS );
        MStringInit( &response );
        MStringInit( &error );
    }
    void TearDown() override {
        WebServicesDestroy();
        MStringDestroy( &response );
        MStringDestroy( &error );
    }
    // response collects the body that the write callback appends. error receives the text of a
    // request that got no answer. Both live for the whole test.
    MString response;
    MString error;
};

// ---------------------------------------------------------------------------
// Requests against the local listener
// ---------------------------------------------------------------------------

struct AnswerCase {
    // Also becomes the suffix of the test's name through the lambda at the instantiation. It must
    // therefore contain only letters, digits and underscores, as googletest requires.
    const char *name;  // the fault this row would catch
    int status;
    const char *body;
    // The expected result of WebServicesResponseIsSuccess for this status and body. Only the first
    // row expects true.
    bool counts_as_success;
};

// Status and body are judged together. A success body under 500 or 201 is no success, and neither
// is status 200 with success false, an HTML page or nothing at all.
const AnswerCase answer_cases[] = {
    { "accepted_feedback_is_read_as_success", 200, "{\"success\":true}", true },
    { "server_error_with_a_success_body_is_no_success", 500, "{\"success\":true}", false },
    { "refusal_with_status_200_is_no_success", 200, "{\"success\":false}", false },
    { "status_200_without_a_json_body_is_no_success", 200, "<html>ok</html>", false },
    { "empty_body_is_no_success", 200, "", false },
    { "created_is_not_the_status_the_service_promises", 201, "{\"success\":true}", false },
    { "not_found_keeps_its_code_and_body", 404, "{\"error\":\"no such route\"}", false },
};

class WebServicesAnswers : public WebServices, public ::testing::WithParamInterface<AnswerCase> {};

// code starts at -7 so the test can tell that the call wrote it. error must stay empty for every
// row, even 404: an HTTP status of any value is an answer, not a failed request.
TEST_P( WebServicesAnswers, StatusAndBodyReachTheCaller ) {
    const AnswerCase &c = GetParam();
    OneShotListener listener( c.status, c.body );
    JsonValue object = FeedbackObject( "The bridge fell into the river." );
    MString url = Text( listener.Url() );
    int32_t code = -7;
    // On failure the error trace is streamed into the message, showing where the call stopped.
    ASSERT_EQ( WebServicesPost( &object, &url, &response, &code, &error ), SUCCESS ) << ErrorText();
    EXPECT_EQ( Str( error ), "" );
    EXPECT_EQ( code, c.status );
    EXPECT_EQ( Str( response ), c.body );
    // The judgement is checked on exactly what the caller received, not on the row's own values.
    EXPECT_EQ( WebServicesResponseIsSuccess( code, &response ), c.counts_as_success );

    // What went over the wire: a POST of the writer's text as JSON.
    MString expected_body;
    MStringInit( &expected_body );
    // The same object is serialised here so that both the length header and the body on the wire
    // can be compared against the writer's output.
    ASSERT_EQ( JsonValueToString( &object, &expected_body, nullptr ), SUCCESS );
    const std::string &request = listener.Request();
    // rfind with position 0 can only match at the very start, so this checks that the request line
    // comes first. The /feedback path comes from listener.Url().
    EXPECT_EQ( request.rfind( "POST /feedback HTTP/1.1\r\n", 0 ), 0u ) << request;
    EXPECT_NE( request.find( "\r\nContent-Type: application/json\r\n" ), std::string::npos ) << request;
    // Content-Length must equal the serialised length; a body sent with a different length would
    // not match expected_body.len.
    EXPECT_NE( request.find( "\r\nContent-Length: " + std::to_string( expected_body.len ) + "\r\n" ),
               std::string::npos )
        << request;
    EXPECT_EQ( listener.RequestBody(), Str( expected_body ) );
    MStringDestroy( &expected_body );
    MStringDestroy( &url );
    JsonValueDestroy( &object );
}

// The lambda names each instance after its row, for example
// Rows/WebServicesAnswers.StatusAndBodyReachTheCaller/empty_body_is_no_success.
INSTANTIATE_TEST_SUITE_P( Rows, WebServicesAnswers, ::testing::ValuesIn( answer_cases ),
                          []( const ::testing::TestParamInfo<AnswerCase> &info ) { return info.param.name; } );

// An object with no members still goes out as the writer's output, an opening brace, a newline and
// a closing brace, rather than as an empty body.
TEST_F( WebServices, EmptyObjectIsSentAsTheWritersTwoLines ) {
    OneShotListener listener( 200, "{\"success\":true}" );
    JsonValue object;
    JsonValueInit( &object );
    JsonValueCreate( &object );
    object.type = JSON_VALUE_TYPE_OBJECT;
    MString url = Text( listener.Url() );
    int32_t code = 0;
    ASSERT_EQ( WebServicesPost( &object, &url, &response, &code, &error ), SUCCESS );
    EXPECT_EQ( listener.RequestBody(), "{\n}" );
    MStringDestroy( &url );
    JsonValueDestroy( &object );
}

// WebServicesPost appends to response rather than replacing it. A caller that wants only the new
// body must empty response first.
TEST_F( WebServices, ResponseIsAppendedToWhatTheCallerHeld ) {
    OneShotListener listener( 200, "{\"success\":true}" );
    JsonValue object = FeedbackObject( "hello" );
    MString url = Text( listener.Url() );
    ASSERT_EQ( MStringCopyChars( &response, "earlier:" ), SUCCESS );
    int32_t code = 0;
    ASSERT_EQ( WebServicesPost( &object, &url, &response, &code, &error ), SUCCESS );
    EXPECT_EQ( Str( response ), "earlier:{\"success\":true}" );
    MStringDestroy( &url );
    JsonValueDestroy( &object );
}

// The body reads "0,1,2,...", grown until it has at least 300000 bytes, so it arrives through many
// calls of the write callback. Any reordering or loss would change the text.
TEST_F( WebServices, LargeBodyArrivesInPartsAndStaysInOrder ) {
    std::string body;
    for ( int i = 0; body.size() < 300000; i++ ) body += std::to_string( i ) + ",";
    OneShotListener listener( 200, body );
    JsonValue object = FeedbackObject( "hello" );
    MString url = Text( listener.Url() );
    int32_t code = 0;
    ASSERT_EQ( WebServicesPost( &object, &url, &response, &code, &error ), SUCCESS );
    EXPECT_EQ( code, 200 );
    // The comparison is wrapped in EXPECT_TRUE so that a failure does not print both 300 KB
    // strings.
    EXPECT_TRUE( Str( response ) == body );
    MStringDestroy( &url );
    JsonValueDestroy( &object );
}

TEST_F( WebServices, OversizedBodyFailsTheCallWithAFrame ) {
    // The body is 10 bytes over the limit, so the write callback refuses its last part and the
    // transfer fails.
    OneShotListener listener( 200, std::string( WEB_SERVICES_RESPONSE_MAX + 10, 'x' ) );
    JsonValue object = FeedbackObject( "hello" );
    MString url = Text( listener.Url() );
    int32_t code = -7;
    // A body over the limit is a failure of the call itself: the return is 1, not SUCCESS. code
    // keeps its -7, and a frame naming WebServicesPost is added to the trace.
    EXPECT_EQ( WebServicesPost( &object, &url, &response, &code, &error ), 1 );
    EXPECT_EQ( code, -7 );
    // Parts accepted before the refusal may remain, but never more than WEB_SERVICES_RESPONSE_MAX
    // bytes.
    EXPECT_LE( response.len, WEB_SERVICES_RESPONSE_MAX );
    EXPECT_NE( std::string( ErrorText() ).find( "The response is larger than the service may send." ),
               std::string::npos )
        << ErrorText();
    EXPECT_NE( std::string( ErrorText() ).find( "Function: WebServicesPost\n" ), std::string::npos );
    listener.Request();
    MStringDestroy( &url );
    JsonValueDestroy( &object );
}

// ---------------------------------------------------------------------------
// Requests that do not get an answer
// ---------------------------------------------------------------------------

struct RefusedCase {
    const char *name;
    std::string url;
    const char *expected_error;
};

// Requests that get no HTTP answer still return SUCCESS. The failure is reported as "POST request
// failed: " plus the transport's message in error, and code and response are left as they were.
TEST_F( WebServices, RequestsWithoutAnAnswerAreErrorTextsAndLeaveTheOutputs ) {
    const RefusedCase cases[] = {
        { "unreachable_local_port", "http://127.0.0.1:" + std::to_string( ClosedLocalPort() ) + "/feedback",
          "POST request failed: Couldn't connect to server" },
        { "empty_address", "", "POST request failed: URL using bad/illegal format or missing URL" },
        { "address_of_another_protocol_is_not_the_web",
          "ftp://127.0.0.1:" + std::to_string( ClosedLocalPort() ) + "/feedback",
          "POST request failed: Unsupported protocol" },
    };
    for ( const RefusedCase &c : cases ) {
        SCOPED_TRACE( c.name );
        JsonValue object = FeedbackObject( "hello" );
        MString url = Text( c.url );
        // Each row resets response and empties error, so one row's leftovers cannot satisfy the
        // next row's checks.
        ASSERT_EQ( MStringCopyChars( &response, "untouched" ), SUCCESS );
        MStringEmpty( &error );
        int32_t code = -7;
        EXPECT_EQ( WebServicesPost( &object, &url, &response, &code, &error ), SUCCESS );
        EXPECT_EQ( Str( error ), c.expected_error );
        EXPECT_EQ( code, -7 );
        EXPECT_EQ( Str( response ), "untouched" );
        MStringDestroy( &url );
        JsonValueDestroy( &object );
    }
}

// Once the handle is destroyed, Post returns SUCCESS without sending or writing anything. The
// closed port would otherwise have put a connection error into error.
TEST_F( WebServices, WithoutHandleNothingIsSentAndNothingWritten ) {
    WebServicesDestroy();
    JsonValue object = FeedbackObject( "hello" );
    // Had the request gone out, the closed port would have made it an error text.
    MString url = Text( "http://127.0.0.1:" + std::to_string( ClosedLocalPort() ) + "/" );
    ASSERT_EQ( MStringCopyChars( &response, "untouched" ), SUCCESS );
    int32_t code = -7;
    EXPECT_EQ( WebServicesPost( &object, &url, &response, &code, &error ), SUCCESS );
    EXPECT_EQ( code, -7 );
    EXPECT_EQ( Str( response ), "untouched" );
    EXPECT_EQ( Str( error ), "" );
    MStringDestroy( &url );
    JsonValueDestroy( &object );
}

// error must be empty on entry. Text already present makes Post return 1 and record a frame whose
// Expression is that text, so callers have to empty error before each call.
TEST_F( WebServices, ProblemAlreadyInTheErrorTextFailsWithoutSending ) {
    JsonValue object = FeedbackObject( "hello" );
    MString url = Text( "http://127.0.0.1:" + std::to_string( ClosedLocalPort() ) + "/" );
    ASSERT_EQ( MStringCopyChars( &error, "the form was not filled in" ), SUCCESS );
    int32_t code = -7;
    EXPECT_EQ( WebServicesPost( &object, &url, &response, &code, &error ), 1 );
    // Untouched: a request that went out would have said it could not connect.
    EXPECT_EQ( Str( error ), "the form was not filled in" );
    EXPECT_EQ( code, -7 );
    EXPECT_NE( std::string( ErrorText() ).find( "Function: WebServicesPost\nLine: " ), std::string::npos );
    EXPECT_NE( std::string( ErrorText() ).find( "Expression: the form was not filled in\n" ), std::string::npos );
    MStringDestroy( &url );
    JsonValueDestroy( &object );
}

// A message the JSON writer refuses makes Post return 1 and put the writer's text into error. The
// request never leaves, so no transport text appears.
TEST_F( WebServices, ObjectTheWriterRefusesIsNotSent ) {
    // A control byte the reader could not read back stops the writer.
    JsonValue object = FeedbackObject( "bell\x07" );
    MString url = Text( "http://127.0.0.1:" + std::to_string( ClosedLocalPort() ) + "/" );
    int32_t code = -7;
    EXPECT_EQ( WebServicesPost( &object, &url, &response, &code, &error ), 1 );
    EXPECT_NE( Str( error ), "" );
    EXPECT_EQ( Str( error ).find( "POST request failed" ), std::string::npos );
    EXPECT_EQ( code, -7 );
    MStringDestroy( &url );
    JsonValueDestroy( &object );
}

// ---------------------------------------------------------------------------
// The write callback
// ---------------------------------------------------------------------------

TEST_F( WebServices, WriteFunctionAppendsPartsInOrder ) {
    // For each part the callback should take size × count bytes, for example 2 × 3 = 6 for
    // ":true}". A size or count of 0 takes nothing.
    struct Part {
        const char *bytes;
        size_t size;
        size_t count;
        size_t expected_taken;
    };
    const Part parts[] = {
        { "{\"succ", 1, 6, 6 },
        { "", 1, 0, 0 },        // nothing offered, nothing taken
        { "ess\"", 4, 1, 4 },   // one element of four bytes
        { "xyz", 0, 3, 0 },     // elements of no size
        { ":true}", 2, 3, 6 },  // three elements of two bytes
    };
    // The flag must be SUCCESS before the callback runs; the death test below shows what happens
    // otherwise.
    web_services.received_data_result = SUCCESS;
    for ( const Part &part : parts ) {
        // The cast drops const only because the callback takes char *; the bytes are read, not
        // written.
        EXPECT_EQ( WebServicesWriteFunction( (char *)part.bytes, part.size, part.count, &response ),
                   part.expected_taken );
    }
    EXPECT_EQ( Str( response ), "{\"success\":true}" );
    EXPECT_EQ( web_services.received_data_result, SUCCESS );
}

TEST_F( WebServices, WriteFunctionRefusesBeyondTheLimitAndRemembersIt ) {
    web_services.received_data_result = SUCCESS;
    std::string chunk( 4096, 'a' );
    size_t total = 0;
    // 4096-byte chunks are accepted while the running total stays within
    // WEB_SERVICES_RESPONSE_MAX. The first chunk that would pass it is refused whole.
    while ( total + chunk.size() <= WEB_SERVICES_RESPONSE_MAX ) {
        ASSERT_EQ( WebServicesWriteFunction( chunk.data(), 1, chunk.size(), &response ), chunk.size() );
        total += chunk.size();
    }
    // Returning 0, fewer bytes than offered, refuses the chunk. Nothing of it is appended, and
    // received_data_result records the refusal for Post to read.
    EXPECT_EQ( WebServicesWriteFunction( chunk.data(), 1, chunk.size(), &response ), 0u );
    EXPECT_NE( web_services.received_data_result, SUCCESS );
    EXPECT_EQ( (size_t)response.len, total );
    // web_services is shared state, so the flag is put back before the next test's calls find it
    // set.
    web_services.received_data_result = SUCCESS;
}

// EXPECT_EXIT runs the block in a child process, so setting the flag there does not reach later
// tests. The callback checks the flag first and exits with code 1, printing the failed expression.
TEST_F( WebServices, WriteFunctionCalledAfterARefusalIsABug ) {
    EXPECT_EXIT(
        {
            web_services.received_data_result = 1;
            WebServicesWriteFunction( (char *)"x", 1, 1, &response );
        },
        ::testing::ExitedWithCode( 1 ), "Expression: web_services.received_data_result == SUCCESS" );
}

// ---------------------------------------------------------------------------
// Judging an answer
// ---------------------------------------------------------------------------

TEST( WebServicesJudgement, OnlyStatus200WithSuccessTrueCounts ) {
    // No fixture and no handle: judging only reads the code and the body, so only the core needs
    // to be up.
    TestCoreUp();
    struct Row {
        const char *name;
        int32_t code;
        const char *body;
        bool expected;
    };
    // Only status 200 with a JSON object whose success member is the boolean true counts. Layout
    // over several lines does not matter, but a text "true", the number 1, an array or an unclosed
    // object do not count.
    const Row rows[] = {
        { "the_promised_answer", 200, "{\"success\":true}", true },
        { "the_answer_laid_out_over_lines", 200, "{\n  \"success\": true\n}\n", true },
        { "success_false", 200, "{\"success\":false}", false },
        { "success_as_a_text", 200, "{\"success\":\"true\"}", false },
        { "success_as_a_number", 200, "{\"success\":1}", false },
        { "missing_member", 200, "{}", false },
        { "not_json", 200, "success", false },
        { "top_level_array", 200, "[true]", false },
        { "broken_after_the_member", 200, "{\"success\":true", false },
        { "other_status", 503, "{\"success\":true}", false },
        { "no_status_because_nothing_was_sent", 0, "", false },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.name );
        MString body = Text( row.body );
        EXPECT_EQ( WebServicesResponseIsSuccess( row.code, &body ), row.expected );
        MStringDestroy( &body );
    }
}

}  // namespace
