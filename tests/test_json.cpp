// JSON reader, writer, builders and queries.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cs_error.h"
#include "cs_json.h"
#include "cs_mstream.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

// A compact rendering of a tree, so that expected trees fit in a table:
// {a:1,b:"x",c:[true,false,null]}.
std::string Render( const JsonValue *value ) {
    // Each case turns one node into a compact text form, recursing into containers, so that a
    // whole tree can be compared with one expected string; any type not listed gives "?".
    switch ( value->type ) {
    case JSON_VALUE_TYPE_STRING: {
        int32_t length = 0;
        const char *text = JsonValueGetText( value, &length );
        return "\"" + std::string( text, (size_t)length ) + "\"";
    }
    // Numbers print their stored integer, so a fixed-point value shows its scaled form: 2.5 read
    // from text appears here as 5120, not 2.5.
    case JSON_VALUE_TYPE_NUMBER: return std::to_string( value->fxp_number );
    case JSON_VALUE_TYPE_TRUE: return "true";
    case JSON_VALUE_TYPE_FALSE: return "false";
    case JSON_VALUE_TYPE_NULL: return "null";
    case JSON_VALUE_TYPE_OBJECT: {
        std::string out = "{";
        // Members are visited by position, so the rendering keeps the container's order and an
        // object that is read with a repeated key shows that key once.
        for ( int32_t i = 0; i < JsonLength( value ); i++ ) {
            int32_t length = 0;
            const char *key = JsonObjectGetKey( value, i, &length );
            // Keys come back as a pointer plus a length, so the string is built from both and may
            // hold any bytes, including an empty key, which renders as a bare colon.
            out += ( i > 0 ? "," : "" ) + std::string( key, (size_t)length ) + ":" +
                   Render( JsonObjectGetElement( value, i ) );
        }
        return out + "}";
    }
    case JSON_VALUE_TYPE_ARRAY: {
        std::string out = "[";
        for ( int32_t i = 0; i < JsonLength( value ); i++ ) {
            out += ( i > 0 ? "," : "" ) + Render( JsonArrayGetElement( value, i ) );
        }
        return out + "]";
    }
    default: return "?";
    }
}

// An object value that frees itself.
struct Doc {
    // The value is held by value in the struct, so its own bytes are not counted by the tracked
    // allocator; only what it points to is.
    JsonValue value;
    // Init followed by Create prepares the value before its type is forced to object, which the
    // reader and the object builders below expect of a destination.
    Doc() {
        JsonValueInit( &value );
        JsonValueCreate( &value );
        value.type = JSON_VALUE_TYPE_OBJECT;
    }
    // Destroy releases the whole tree under the value, so a test can end or return early on a
    // failed assertion without leaking.
    ~Doc() { JsonValueDestroy( &value ); }
};

using Text = TestText;

// The error kind, the error text and the rendered tree are kept together so that one table row can
// check all three.
struct ReadResult {
    int32_t error_type;
    std::string error;
    std::string tree;
};

// Reads a whole document into a fresh object and reports the outcome. The read call is expected to
// return SUCCESS even for a broken document; the fault shows only in error_type and in the error
// text. The tree is rendered whatever happened, so the tests can see which members survived a
// fault.
ReadResult ReadDocument( const std::string &text ) {
    TestCoreUp();
    Doc doc;
    Text error;
    ReadResult result;
    EXPECT_EQ( JsonValueReadText( &doc.value, text.data(), (uint32_t)text.size(), "test", &error.s,
                                  &result.error_type ),
               SUCCESS );
    result.error = error.str();
    result.tree = Render( &doc.value );
    return result;
}

// Builds a document of the given depth in which each level is an object with one key "k". For
// example, Nested( 3 ) gives {"k":{"k":{}}}: the first level opens with a bare "{", every later
// one with "k":{, and all the braces close at the end.
std::string Nested( int32_t depth ) {
    std::string text;
    for ( int32_t i = 0; i < depth; i++ ) {
        text += i == 0 ? "{" : "\"k\":{";
    }
    for ( int32_t i = 0; i < depth; i++ ) {
        text += "}";
    }
    return text;
}

// --- Accepted documents --------------------------------------------------------

struct AcceptedCase {
    // Each row names its case for the failure message, gives the input text and gives the expected
    // rendering; an empty tree skips the tree comparison.
    const char *name;
    std::string text;
    std::string tree;
};

// Each text must read with no error kind and no error text; the last row reaches JSON_DEPTH_MAX
// levels exactly, and its tree is left unchecked because it is long.
TEST( JsonRead, AcceptedDocuments ) {
    const AcceptedCase cases[] = {
        { "empty object", "{}", "{}" },
        { "blanks tabs and line ends between tokens", " \t\r\n{ \"a\" :\t1 \r\n}\n", "{a:1}" },
        { "every value type", "{\"s\":\"x\",\"n\":-3,\"t\":true,\"f\":false,\"z\":null,\"o\":{},\"a\":[]}",
          "{s:\"x\",n:-3,t:true,f:false,z:null,o:{},a:[]}" },
        { "nested containers keep their order", "{\"a\":[1,[2,{\"b\":[3]}]],\"c\":{\"d\":{\"e\":4}}}",
          "{a:[1,[2,{b:[3]}]],c:{d:{e:4}}}" },
        { "escapes decoded", "{\"s\":\"q\\\" b\\\\ s\\/ \\t|\"}", "{s:\"q\" b\\ s/ \t|\"}" },
        { "utf-8 passes through", "{\"s\":\"\xC3\xA9t\xC3\xA9\"}", "{s:\"\xC3\xA9t\xC3\xA9\"}" },
        { "repeated key keeps the last value", "{\"a\":1,\"a\":2}", "{a:2}" },
        { "repeated key true then false is one type", "{\"a\":true,\"a\":false}", "{a:false}" },
        { "repeated object key replaces the whole member", "{\"o\":{\"x\":1},\"o\":{\"y\":2}}", "{o:{y:2}}" },
        { "empty key and empty string", "{\"\":\"\"}", "{:\"\"}" },
        { "text after the top object is not read", "{\"a\":1} trailing", "{a:1}" },
        { "nesting of exactly the limit", Nested( JSON_DEPTH_MAX ), "" },
    };
    for ( const AcceptedCase &c : cases ) {
        ReadResult r = ReadDocument( c.text );
        EXPECT_EQ( r.error_type, JSON_ERROR_NONE ) << c.name;
        EXPECT_EQ( r.error, "" ) << c.name;
        // An empty expected tree marks a row that checks only that the read succeeds.
        if ( !c.tree.empty() ) {
            EXPECT_EQ( r.tree, c.tree ) << c.name;
        }
    }
}

// --- Numbers -------------------------------------------------------------------

struct NumberCase {
    const char *name;
    const char *literal;
    int32_t stored;
};

TEST( JsonRead, NumbersAreStoredAsInt32OrFixedPoint ) {
    const NumberCase cases[] = {
        { "integer stays as it is", "2", 2 },
        { "a fraction makes it fixed point", "2.0", 4096 },
        { "half", "2.5", 5120 },
        { "negative fraction", "-0.5", -1024 },
        { "fraction truncated toward zero", "0.001", 2 },
        { "negative fraction truncated toward zero", "-0.001", -2 },
        { "zero", "0", 0 },
        { "minus zero", "-0", 0 },
        { "largest int32", "2147483647", 2147483647 },
        { "smallest int32", "-2147483648", (int32_t)-2147483648LL },
        { "largest fixed point below the limit", "1048575.9990234375", 2147483646 },
        { "smallest fixed point", "-1048576.0", (int32_t)-2147483648LL },
        { "one fixed-point step", "0.00048828125", 1 },
        { "just below one step", "0.00048828124999999999999", 0 },
        { "long fraction cut without rounding up", "0.99999999999999999999", 2047 },
    };
    for ( const NumberCase &c : cases ) {
        // Each literal is wrapped as the only member "n" of an object, because the reader refuses
        // anything but an object at the top.
        ReadResult r = ReadDocument( std::string( "{\"n\":" ) + c.literal + "}" );
        EXPECT_EQ( r.error_type, JSON_ERROR_NONE ) << c.name;
        EXPECT_EQ( r.tree, "{n:" + std::to_string( c.stored ) + "}" ) << c.name;
    }
}

// --- Refused documents ---------------------------------------------------------

struct RefusedCase {
    const char *name;
    std::string text;
    int32_t error_type;
};

// Every row is a broken document together with the error kind the reader must give for it. The
// text of the error names only the source, here 'test', and not the kind. The length rows sit one
// byte past the 319 bytes that are accepted, and the number row counts 0. plus 318 digits, which
// makes 320 characters.
TEST( JsonRead, RefusedDocumentsGiveTheirErrorKind ) {
    const RefusedCase cases[] = {
        { "member without a string key", "{1:2}", JSON_ERROR_MISSING_KEY },
        { "trailing comma in an object", "{\"a\":1,}", JSON_ERROR_MISSING_KEY },
        { "missing colon", "{\"a\" 1}", JSON_ERROR_MISSING_COLON },
        { "top-level array", "[1,2]", JSON_ERROR_TOP_NOT_OBJECT },
        { "empty document", "", JSON_ERROR_TOP_NOT_OBJECT },
        { "blank document", "  \n", JSON_ERROR_TOP_NOT_OBJECT },
        { "colon where a value belongs", "{\"a\"::1}", JSON_ERROR_UNEXPECTED_TOKEN },
        { "trailing comma in an array", "{\"a\":[1,]}", JSON_ERROR_UNEXPECTED_TOKEN },
        { "missing comma", "{\"a\":1 \"b\":2}", JSON_ERROR_MISSING_SEPARATOR },
        { "leading zero starts a new number", "{\"a\":01}", JSON_ERROR_MISSING_SEPARATOR },
        { "unclosed object", "{\"a\":1", JSON_ERROR_END_IN_TOKEN },
        { "end where an array value belongs", "{\"a\": 1.5, \"b\": [", JSON_ERROR_UNEXPECTED_TOKEN },
        { "end where a nested key belongs", "{\"a\": {", JSON_ERROR_MISSING_KEY },
        { "end inside a string", "{\"a\":\"xy", JSON_ERROR_END_IN_TOKEN },
        { "end inside an escape", "{\"a\":\"\\", JSON_ERROR_END_IN_TOKEN },
        { "raw tab inside a string", "{\"a\":\"x\ty\"}", JSON_ERROR_BAD_CHARACTER },
        { "raw line feed inside a string", "{\"a\":\"x\ny\"}", JSON_ERROR_BAD_CHARACTER },
        { "upper-case word", "{\"a\":True}", JSON_ERROR_BAD_CHARACTER },
        { "dot without integer part", "{\"a\":.5}", JSON_ERROR_BAD_CHARACTER },
        { "minus without digit", "{\"a\":-x}", JSON_ERROR_BAD_CHARACTER },
        { "dot without fraction digit", "{\"a\":1.}", JSON_ERROR_BAD_CHARACTER },
        { "single quotes", "{'a':1}", JSON_ERROR_BAD_CHARACTER },
        { "exponent", "{\"a\":1e5}", JSON_ERROR_EXPONENT },
        { "exponent after a fraction", "{\"a\":1.5E2}", JSON_ERROR_EXPONENT },
        { "string of 320 bytes", "{\"a\":\"" + std::string( 320, 'x' ) + "\"}", JSON_ERROR_TOKEN_TOO_LONG },
        { "key of 320 bytes", "{\"" + std::string( 320, 'k' ) + "\":1}", JSON_ERROR_TOKEN_TOO_LONG },
        { "number of 320 characters", "{\"a\":0." + std::string( 318, '1' ) + "}", JSON_ERROR_TOKEN_TOO_LONG },
        { "unknown word", "{\"a\":yes}", JSON_ERROR_UNKNOWN_WORD },
        { "backslash-u escape", "{\"a\":\"\\u0041\"}", JSON_ERROR_BAD_ESCAPE },
        { "unknown escape", "{\"a\":\"\\q\"}", JSON_ERROR_BAD_ESCAPE },
        { "integer above int32", "{\"a\":2147483648}", JSON_ERROR_NUMBER_RANGE },
        { "integer below int32", "{\"a\":-2147483649}", JSON_ERROR_NUMBER_RANGE },
        { "huge integer does not wrap", "{\"a\":99999999999999999999999}", JSON_ERROR_NUMBER_RANGE },
        { "fixed point above int32", "{\"a\":1048576.0}", JSON_ERROR_NUMBER_RANGE },
        { "fixed point below int32", "{\"a\":-1048576.001}", JSON_ERROR_NUMBER_RANGE },
        { "nesting one past the limit", Nested( JSON_DEPTH_MAX + 1 ), JSON_ERROR_TOO_DEEP },
        { "deep arrays past the limit", "{\"a\":" + std::string( 100000, '[' ), JSON_ERROR_TOO_DEEP },
    };
    // Every refused row also expects the same text naming the source, so the kind is told apart
    // only through error_type.
    for ( const RefusedCase &c : cases ) {
        ReadResult r = ReadDocument( c.text );
        EXPECT_EQ( r.error_type, c.error_type ) << c.name;
        EXPECT_EQ( r.error, "error when loading JSON from 'test'" ) << c.name;
    }
}

// 319 bytes is the longest string the reader takes, one byte below the 320 that the refused table
// rejects.
TEST( JsonRead, StringOf319BytesIsAccepted ) {
    ReadResult r = ReadDocument( "{\"a\":\"" + std::string( 319, 'x' ) + "\"}" );
    EXPECT_EQ( r.error_type, JSON_ERROR_NONE );
    EXPECT_EQ( r.tree, "{a:\"" + std::string( 319, 'x' ) + "\"}" );
}

// The fault sits inside the object under b, so the rows expect a to stay, the half-built b to be
// dropped, and e, which comes after the fault, never to be read.
TEST( JsonRead, MembersBeforeAFaultStayAndTheBrokenOneIsDropped ) {
    ReadResult r = ReadDocument( "{\"a\":1,\"b\":{\"c\":2,\"d\":?},\"e\":3}" );
    EXPECT_EQ( r.error_type, JSON_ERROR_BAD_CHARACTER );
    // The half-read object under b never joins its parent: keys and values stay paired.
    EXPECT_EQ( r.tree, "{a:1}" );
}

// A repeated key whose new value has a different type does not stop the read: the first member
// stays, the read goes on to y, and only the error text reports the clash.
TEST( JsonRead, TypeClashKeepsTheFirstMemberAndIsReported ) {
    ReadResult r = ReadDocument( "{\"x\":true,\"x\":1,\"y\":2}" );
    EXPECT_EQ( r.error_type, JSON_ERROR_NONE );
    EXPECT_EQ( r.tree, "{x:true,y:2}" );
    EXPECT_EQ( r.error, "unexpected type for key 'x' (expected 'bool', found 'number')" );

    // The clashing object is skipped as a whole, its nested array included, and the reader then
    // resumes at y.
    ReadResult nested = ReadDocument( "{\"x\":\"s\",\"x\":{\"deep\":[1,2]},\"y\":2}" );
    EXPECT_EQ( nested.error_type, JSON_ERROR_NONE );
    EXPECT_EQ( nested.tree, "{x:\"s\",y:2}" );
    EXPECT_EQ( nested.error, "unexpected type for key 'x' (expected 'string', found 'object')" );
}

// --- Files ---------------------------------------------------------------------

// Past a few dozen members the reader finds repeated keys through an index;
// the rules stay those of a short object, also for the members a container
// had before the read.
struct ManyKeysCase {
    const char *name;
    int32_t defaults;     // members k0.. put in before the read
    std::string members;  // read after k<defaults>..k99
    std::string expected_k5;
    std::string expected_k7;
    const char *error;
};

// The object ends with 100 members k0 to k99, where member ki holds i. Some are put in before the
// read and the rest are read from text, followed by the extra members of the row. Because any
// repeat of a key replaces or refuses rather than adds, the length must stay 100.
TEST( JsonRead, RepeatedKeysAmongManyMembers ) {
    TestCoreUp();
    const ManyKeysCase cases[] = {
        { "last of two equal keys wins", 0, ",\"k5\":500", "500", "7", "" },
        { "a key repeated right after the index starts", 0, ",\"k31\":1,\"k5\":-5", "-5", "7", "" },
        { "type clash keeps the first member", 0, ",\"k7\":\"text\"", "5", "7",
          "unexpected type for key 'k7' (expected 'number', found 'string')" },
        { "a member that was there before the read is replaced", 60, ",\"k5\":55", "55", "7", "" },
        { "a member that was there before keeps its type", 60, ",\"k7\":[1]", "5", "7",
          "unexpected type for key 'k7' (expected 'number', found 'array')" },
    };
    for ( const ManyKeysCase &c : cases ) {
        Doc doc;
        // The members k0 up to k<defaults-1> go in before the read, so the reader has to find them
        // among the members it already has.
        for ( int32_t i = 0; i < c.defaults; i++ ) {
            JsonModifyOrInsertElementFX( &doc.value, ( "k" + std::to_string( i ) ).c_str(), JSON_VALUE_TYPE_NUMBER, i,
                                         NULL, NULL );
        }
        std::string text = "{";
        // The first member read has no leading comma; the members that follow each open with one.
        for ( int32_t i = c.defaults; i < 100; i++ ) {
            text += ( i > c.defaults ? ",\"k" : "\"k" ) + std::to_string( i ) + "\":" + std::to_string( i );
        }
        text += c.members + "}";
        Text error;
        int32_t error_type = -1;
        // The same document is read into, not a fresh one, so the members that were put in before
        // the read take part in the repeated-key rules.
        ASSERT_EQ( JsonValueReadText( &doc.value, text.data(), (uint32_t)text.size(), "many", &error.s, &error_type ),
                   SUCCESS );
        EXPECT_EQ( error_type, JSON_ERROR_NONE ) << c.name;
        // 100 members remain in every case, so each repeated key has been merged and none
        // appended.
        EXPECT_EQ( JsonLength( &doc.value ), 100 ) << c.name;
        EXPECT_EQ( Render( JsonObjectGetMember( &doc.value, "k5" ) ), c.expected_k5 ) << c.name;
        EXPECT_EQ( Render( JsonObjectGetMember( &doc.value, "k7" ) ), c.expected_k7 ) << c.name;
        EXPECT_EQ( Render( JsonObjectGetMember( &doc.value, "k99" ) ), "99" ) << c.name;
        EXPECT_EQ( error.str(), c.error ) << c.name;
    }
}

// A file that cannot be opened is not a failure of the call: it sets the missing flag, writes the
// path into the error text, and leaves the members the destination already held.
TEST( JsonFile, MissingFileSetsTheFlagAndLeavesTheDestination ) {
    TestCoreUp();
    Doc doc;
    JsonModifyOrInsertElementFX( &doc.value, "keep", JSON_VALUE_TYPE_NUMBER, 7, NULL, NULL );
    Text path( ( TestTempDir() + "/absent.json" ).c_str() );
    Text error;
    bool missing = false;
    ASSERT_EQ( JsonValueRead( &doc.value, &path.s, &error.s, &missing ), SUCCESS );
    EXPECT_TRUE( missing );
    EXPECT_EQ( error.str(), "could not open '" + path.str() + "'" );
    EXPECT_EQ( Render( &doc.value ), "{keep:7}" );
}

// A file that opens but does not parse clears the missing flag, and its error text names the
// file's path in place of the source name used for texts.
TEST( JsonFile, BrokenFileNamesThePath ) {
    TestCoreUp();
    std::string path = TestTempDir() + "/broken.json";
    WriteFile( path, "[1]" );
    Doc doc;
    Text p( path.c_str() );
    Text error;
    bool missing = true;
    int32_t error_type = -1;
    ASSERT_EQ( JsonValueRead( &doc.value, &p.s, &error.s, &missing, &error_type ), SUCCESS );
    EXPECT_FALSE( missing );
    EXPECT_EQ( error_type, JSON_ERROR_TOP_NOT_OBJECT );
    EXPECT_EQ( error.str(), "error when loading JSON from '" + path + "'" );
}

// An empty file counts as present but not as an object, the same as an empty text in the refused
// table.
TEST( JsonFile, EmptyFileIsNotAnObject ) {
    TestCoreUp();
    std::string path = TestTempDir() + "/empty.json";
    WriteFile( path, "" );
    Doc doc;
    Text p( path.c_str() );
    Text error;
    bool missing = true;
    int32_t error_type = -1;
    ASSERT_EQ( JsonValueRead( &doc.value, &p.s, &error.s, &missing, &error_type ), SUCCESS );
    EXPECT_FALSE( missing );
    EXPECT_EQ( error_type, JSON_ERROR_TOP_NOT_OBJECT );
}

// Builds a = 1, b = { c = "x" }, d = [ 1, 2 ].
void BuildSample( JsonValue *object ) {
    // b and d are local values that are built in full and then handed to the object as sources.
    // The object keeps its own copy of each, which is why both locals can be destroyed at the end
    // while the tree they were copied into still renders in the tests that follow.
    JsonValue b;
    JsonValueInit( &b );
    JsonValueCreate( &b );
    b.type = JSON_VALUE_TYPE_OBJECT;
    JsonModifyOrInsertElementFX( &b, "c", JSON_VALUE_TYPE_STRING, -1, "x", NULL );
    JsonValue d;
    JsonValueInit( &d );
    JsonValueCreate( &d );
    d.type = JSON_VALUE_TYPE_ARRAY;
    // A NULL key appends to an array, so d ends up holding [1,2] in that order.
    JsonModifyOrInsertElementFX( &d, NULL, JSON_VALUE_TYPE_NUMBER, 1, NULL, NULL );
    JsonModifyOrInsertElementFX( &d, NULL, JSON_VALUE_TYPE_NUMBER, 2, NULL, NULL );
    JsonModifyOrInsertElementFX( object, "a", JSON_VALUE_TYPE_NUMBER, 1, NULL, NULL );
    JsonModifyOrInsertElementFX( object, "b", JSON_VALUE_TYPE_OBJECT, -1, NULL, &b );
    JsonModifyOrInsertElementFX( object, "d", JSON_VALUE_TYPE_ARRAY, -1, NULL, &d );
    JsonValueDestroy( &b );
    JsonValueDestroy( &d );
}

// The file puts each member on its own line with two spaces per level and " : " between key and
// value. A container's opening bracket goes on the line after its key, at the key's indent, and
// the file ends with a newline.
TEST( JsonWrite, LayoutIsExactlyTheGamesFormat ) {
    TestCoreUp();
    Doc doc;
    BuildSample( &doc.value );
    std::string path = TestTempDir() + "/sample.json";
    Text p( path.c_str() );
    Text error;
    ASSERT_EQ( JsonValueWrite( &doc.value, &p.s, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_EQ( TestReadFile( path ),
               "{\n  \"a\" : 1,\n  \"b\" :\n  {\n    \"c\" : \"x\"\n  },\n  \"d\" :\n  [\n    1,\n    2\n  ]\n}\n" );
}

// A key goes out as its raw bytes but for what would break it read back (the
// quote, the backslash, a control byte with an escape); a text value also
// escapes "/". Each row: the member's key and its text value, and the line
// the writer makes of them.
TEST( JsonWrite, KeysAreRawButForWhatWouldBreakThem ) {
    // Each row gives a key, a text value, and the exact line the writer must make for that member.
    struct Row {
        const char *fault;
        const char *key;
        const char *value;
        const char *line;
    };
    const Row rows[] = {
        { "a slash in a key is escaped like a text's", "a/b", "a/b", "  \"a/b\" : \"a\\/b\"" },
        { "a quote in a key is left raw", "say \"hi\"", "x", "  \"say \\\"hi\\\"\" : \"x\"" },
        { "a backslash in a key is left raw", "c:\\d", "x", "  \"c:\\\\d\" : \"x\"" },
        { "a tab or a line feed in a key is left raw", "t\tn\n", "x", "  \"t\\tn\\n\" : \"x\"" },
        { "UTF-8 in a key is escaped", "\xC3\xA9t\xC3\xA9", "x", "  \"\xC3\xA9t\xC3\xA9\" : \"x\"" },
        { "a plain key changes", "plain_key", "x", "  \"plain_key\" : \"x\"" },
    };
    for ( const Row &row : rows ) {
        TestCoreUp();
        Doc doc;
        JsonModifyOrInsertElementFX( &doc.value, row.key, JSON_VALUE_TYPE_STRING, -1, row.value, NULL );
        Text text;
        Text error;
        ASSERT_EQ( JsonValueToString( &doc.value, &text.s, &error.s ), SUCCESS ) << row.fault;
        EXPECT_EQ( error.str(), "" ) << row.fault;
        // The string form wraps the member line in "{\n" and "\n}" with no final newline, unlike
        // the file form.
        EXPECT_EQ( text.str(), std::string( "{\n" ) + row.line + "\n}" ) << row.fault;
        // What is written reads back to the same member.
        const std::string tree = Render( &doc.value );
        // The written text is read back and must render the same as the tree that was built,
        // whatever escaping the writer chose.
        ReadResult back = ReadDocument( text.str() );
        EXPECT_EQ( back.error_type, JSON_ERROR_NONE ) << row.fault;
        EXPECT_EQ( back.tree, tree ) << row.fault;
    }
}

// An empty object writes as its two braces on separate lines, and an empty array nested under a
// key writes its brackets on separate lines at the key's indent.
TEST( JsonWrite, EmptyTopObjectAndEmptyNestedContainers ) {
    TestCoreUp();
    Doc doc;
    Text text;
    Text error;
    ASSERT_EQ( JsonValueToString( &doc.value, &text.s, &error.s ), SUCCESS );
    EXPECT_EQ( text.str(), "{\n}" );

    JsonValue empty;
    JsonValueInit( &empty );
    JsonValueCreate( &empty );
    empty.type = JSON_VALUE_TYPE_ARRAY;
    JsonModifyOrInsertElementFX( &doc.value, "e", JSON_VALUE_TYPE_ARRAY, -1, NULL, &empty );
    JsonValueDestroy( &empty );
    ASSERT_EQ( JsonValueToString( &doc.value, &text.s, &error.s ), SUCCESS );
    EXPECT_EQ( text.str(), "{\n  \"e\" :\n  [\n  ]\n}" );
}

// A fixed-point value has no mark of its own once stored, so 2.5 read as 5120 is written as 5120
// and reads back as the integer 5120, not as 2.5.
TEST( JsonWrite, FixedPointIsWrittenAsItsStoredInteger ) {
    ReadResult r = ReadDocument( "{\"v\":2.5}" );
    ASSERT_EQ( r.tree, "{v:5120}" );
    TestCoreUp();
    Doc doc;
    JsonModifyOrInsertElementFX( &doc.value, "v", JSON_VALUE_TYPE_NUMBER, 5120, NULL, NULL );
    Text text;
    Text error;
    ASSERT_EQ( JsonValueToString( &doc.value, &text.s, &error.s ), SUCCESS );
    EXPECT_EQ( text.str(), "{\n  \"v\" : 5120\n}" );
    EXPECT_EQ( ReadDocument( text.str() ).tree, "{v:5120}" );
}

struct RoundTripCase {
    const char *name;
    std::string text;
};

// Each case goes through text, file and text again. It is read from a string, written to a file,
// and read back into a second document, and the two renderings must match; the cases include the
// longest string and the deepest nesting the reader takes.
TEST( JsonWrite, RoundTripsGiveTheSameTree ) {
    const RoundTripCase cases[] = {
        { "scalars", "{\"i\":-2147483648,\"j\":2147483647,\"t\":true,\"f\":false,\"z\":null,\"s\":\"text\"}" },
        { "escaped characters in strings", "{\"s\":\"a\\\"b\\\\c\\/d\\be\\ff\\ng\\rh\\ti\"}" },
        { "keys with quotes and backslashes", "{\"k\\\"ey\\\\\":1,\"a\\/b\":2,\"tab\\tkey\":3}" },
        { "deep mixture", "{\"a\":[{\"b\":[[],{}]},[1,[2,[3]]]],\"c\":{\"d\":{\"e\":{\"f\":\"g\"}}}}" },
        { "utf-8 text", "{\"\xE2\x82\xAC\":\"\xF0\x9F\x99\x82\"}" },
        { "longest string", "{\"s\":\"" + std::string( 319, 'y' ) + "\"}" },
        { "deepest nesting", Nested( JSON_DEPTH_MAX ) },
    };
    for ( const RoundTripCase &c : cases ) {
        TestCoreUp();
        Doc doc;
        Text error;
        int32_t error_type = -1;
        ASSERT_EQ( JsonValueReadText( &doc.value, c.text.data(), (uint32_t)c.text.size(), "case", &error.s,
                                      &error_type ),
                   SUCCESS );
        ASSERT_EQ( error_type, JSON_ERROR_NONE ) << c.name;
        std::string path = TestTempDir() + "/round.json";
        Text p( path.c_str() );
        ASSERT_EQ( JsonValueWrite( &doc.value, &p.s, &error.s ), SUCCESS );
        ASSERT_EQ( error.str(), "" ) << c.name;
        Doc back;
        bool missing = true;
        ASSERT_EQ( JsonValueRead( &back.value, &p.s, &error.s, &missing, &error_type ), SUCCESS );
        EXPECT_EQ( error_type, JSON_ERROR_NONE ) << c.name;
        EXPECT_EQ( Render( &back.value ), Render( &doc.value ) ) << c.name;
    }
}

struct UnwritableCase {
    const char *name;
    const char *key;
    const char *text;
};

// A string or key holding a control byte is not written. The call still returns SUCCESS, but it
// puts a message in the error text and leaves the file that was there before untouched.
TEST( JsonWrite, BytesTheReaderCannotReadBackAreRefused ) {
    const UnwritableCase cases[] = {
        { "control byte in a string", "k", "a\x01z" },
        { "escape byte in a string", "k", "\x1b[0m" },
        { "control byte in a key", "bad\x02key", "v" },
    };
    for ( const UnwritableCase &c : cases ) {
        TestCoreUp();
        std::string path = TestTempDir() + "/keep.json";
        // A known file is written first so that the test can prove the refused write did not
        // replace or truncate it.
        WriteFile( path, "{\n}\n" );
        Doc doc;
        JsonModifyOrInsertElementFX( &doc.value, "first", JSON_VALUE_TYPE_NUMBER, 1, NULL, NULL );
        JsonModifyOrInsertElementFX( &doc.value, c.key, JSON_VALUE_TYPE_STRING, -1, c.text, NULL );
        Text p( path.c_str() );
        Text error;
        ASSERT_EQ( JsonValueWrite( &doc.value, &p.s, &error.s ), SUCCESS ) << c.name;
        EXPECT_NE( error.str().find( "cannot be written in JSON text" ), std::string::npos ) << c.name;
        // The earlier file stays whole; nothing half-written replaces it.
        EXPECT_EQ( TestReadFile( path ), "{\n}\n" ) << c.name;

        Text text;
        Text error2;
        // The string form refuses the same bytes, and it also reports through the error text
        // rather than through its return value.
        ASSERT_EQ( JsonValueToString( &doc.value, &text.s, &error2.s ), SUCCESS );
        EXPECT_NE( error2.str(), "" ) << c.name;
    }
}

// A folder that does not exist makes the write report an error text while it still returns
// SUCCESS.
TEST( JsonWrite, UnwritableFolderIsReportedNotFailed ) {
    TestCoreUp();
    Doc doc;
    Text p( ( TestTempDir() + "/no/such/folder/x.json" ).c_str() );
    Text error;
    ASSERT_EQ( JsonValueWrite( &doc.value, &p.s, &error.s ), SUCCESS );
    EXPECT_NE( error.str(), "" );
}

// --- Building ------------------------------------------------------------------

TEST( JsonBuild, InsertReplaceAndAppend ) {
    TestCoreUp();
    Doc doc;
    JsonModifyOrInsertElementFX( &doc.value, "n", JSON_VALUE_TYPE_NUMBER, 3, NULL, NULL );
    JsonModifyOrInsertElementFX( &doc.value, "s", JSON_VALUE_TYPE_STRING, -1, "one", NULL );
    JsonModifyOrInsertElementFX( &doc.value, "b", JSON_VALUE_TYPE_TRUE, -1, NULL, NULL );
    JsonModifyOrInsertElementFX( &doc.value, "z", JSON_VALUE_TYPE_NULL, -1, NULL, NULL );
    // A NULL text for a string member gives an empty string, as the rendering e:"" shows.
    JsonModifyOrInsertElementFX( &doc.value, "e", JSON_VALUE_TYPE_STRING, -1, NULL, NULL );
    EXPECT_EQ( Render( &doc.value ), "{n:3,s:\"one\",b:true,z:null,e:\"\"}" );
    // Replacing keeps the member's place.
    JsonModifyOrInsertElementFX( &doc.value, "n", JSON_VALUE_TYPE_NUMBER, 4, NULL, NULL );
    JsonModifyOrInsertElementFX( &doc.value, "s", JSON_VALUE_TYPE_STRING, -1, "two", NULL );
    JsonModifyOrInsertElementFX( &doc.value, "b", JSON_VALUE_TYPE_FALSE, -1, NULL, NULL );
    EXPECT_EQ( Render( &doc.value ), "{n:4,s:\"two\",b:false,z:null,e:\"\"}" );

    Text key( "b" );
    Text error;
    // On an existing boolean the call replaces the value, and on a missing key it appends a new
    // member; both calls leave the error text empty.
    ASSERT_EQ( JsonObjectModifyOrInsertBoolean( &doc.value, &key.s, true, &error.s ), SUCCESS );
    Text new_key( "c" );
    ASSERT_EQ( JsonObjectModifyOrInsertBoolean( &doc.value, &new_key.s, false, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    Text number_key( "n" );
    // On a member of another type the call leaves the number 4 as it was and puts the type clash
    // into the error text.
    ASSERT_EQ( JsonObjectModifyOrInsertBoolean( &doc.value, &number_key.s, true, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "unexpected type for key 'n' (expected 'bool', found 'number')" );
    EXPECT_EQ( Render( &doc.value ), "{n:4,s:\"two\",b:true,z:null,e:\"\",c:false}" );
}

TEST( JsonBuild, IntegerAndStringArraysAndBitmasks ) {
    TestCoreUp();
    Doc doc;
    MArray numbers;
    MArrayCreate( &numbers, 4, NULL );
    // An empty integer array adds no member, since "none" does not appear in the rendering checked
    // further down.
    ASSERT_EQ( JsonObjectInsertIntegerArray( &doc.value, "none", &numbers ), SUCCESS );
    MArrayAppendInt32( &numbers, 5 );
    MArrayAppendInt32( &numbers, -6 );
    ASSERT_EQ( JsonObjectInsertIntegerArray( &doc.value, "ints", &numbers ), SUCCESS );
    MArrayAppendInt32( &numbers, 7 );
    // Inserting under "ints" a second time replaces the member with the longer list [5,-6,7]; it
    // does not add a second "ints".
    ASSERT_EQ( JsonObjectInsertIntegerArray( &doc.value, "ints", &numbers ), SUCCESS );

    MArray names;
    MArrayCreate( &names, (int32_t)sizeof( MString ), &mstring_class_methods );
    Text scratch;
    for ( const char *name : { "fire", "water", "air", "earth" } ) {
        MStringCopyChars( &scratch.s, name );
        MArrayAppend( &names, &scratch.s );
    }
    ASSERT_EQ( JsonObjectInsertStringArray( &doc.value, "names", &names ), SUCCESS );
    EXPECT_EQ( Render( &doc.value ), "{ints:[5,-6,7],names:[\"fire\",\"water\",\"air\",\"earth\"]}" );

    JsonValue set;
    JsonValueInit( &set );
    JsonValueCreate( &set );
    // Bit i of the mask selects names[i]. The low bits of 0xFFFFFFFA are 1010, which sets bit 1
    // (water) and bit 3 (earth); the bits above the four names select nothing.
    ASSERT_EQ( JsonSetStringArrayFromBitmask( 0xFFFFFFFAu, &set, &names ), SUCCESS );
    EXPECT_EQ( Render( &set ), "[\"water\",\"earth\"]" );
    uint64_t mask = 99;
    // The mask is rebuilt from the names, water at 1 and earth at 3, giving 0xA; the 99 it held
    // before is overwritten.
    ASSERT_EQ( JsonStringArrayToBitmask( &set, &names, &mask ), SUCCESS );
    EXPECT_EQ( mask, 0xAu );
    // A NULL array gives an empty mask of 0.
    ASSERT_EQ( JsonStringArrayToBitmask( NULL, &names, &mask ), SUCCESS );
    EXPECT_EQ( mask, 0u );

    // A name from a file that is not in the list is reported, not fatal.
    JsonModifyOrInsertElementFX( &set, NULL, JSON_VALUE_TYPE_STRING, -1, "lava", NULL );
    Text error;
    ASSERT_EQ( JsonStringArrayToBitmask( &set, &names, &mask, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "unknown name 'lava'" );
    EXPECT_EQ( mask, 0xAu );
    // The array now holds water, earth, lava and 3, so the number sits at index 3 and the message
    // names that element. The mask of the known names stays 0xA.
    JsonModifyOrInsertElementFX( &set, NULL, JSON_VALUE_TYPE_NUMBER, 3, NULL, NULL );
    ASSERT_EQ( JsonStringArrayToBitmask( &set, &names, &mask, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "element 3 of the array has unexpected type (expected 'string', found 'number')" );
    EXPECT_EQ( mask, 0xAu );
    // Without an error text the caller gets a failure, not a fatal assertion.
    EXPECT_NE( JsonStringArrayToBitmask( &set, &names, &mask ), SUCCESS );

    JsonValueDestroy( &set );
    MArrayDestroy( &names );
    MArrayDestroy( &numbers );
}

// The growth of the tracked allocator during a read or a copy must equal the size the tree reports
// minus sizeof( JsonValue ). That struct lives in Doc or on the stack, so it is counted by the
// size but never allocated.
TEST( JsonBuild, MemorySizeMatchesTheTrackedAllocations ) {
    TestCoreUp();
    Doc doc;
    const std::string text = "{\"a\":[1,2,3,{\"b\":\"text\",\"c\":[true]}],\"d\":\"more text\",\"e\":{}}";
    Text error;
    int32_t error_type = -1;
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    ASSERT_EQ( JsonValueReadText( &doc.value, text.data(), (uint32_t)text.size(), "m", &error.s, &error_type ),
               SUCCESS );
    int64_t after = ThreadManagerGetTotalAllocatedMemory();
    EXPECT_EQ( after - before, (int64_t)JsonValueMemorySize( &doc.value ) - (int64_t)sizeof( JsonValue ) );

    JsonValue copy;
    JsonValueInit( &copy );
    JsonValueCreate( &copy );
    before = ThreadManagerGetTotalAllocatedMemory();
    ASSERT_EQ( JsonValueCopy( &copy, &doc.value ), SUCCESS );
    after = ThreadManagerGetTotalAllocatedMemory();
    EXPECT_EQ( Render( &copy ), Render( &doc.value ) );
    // A copy must take exactly as much tracked memory as the size it reports, just as the read
    // does.
    EXPECT_EQ( after - before, (int64_t)JsonValueMemorySize( &copy ) - (int64_t)sizeof( JsonValue ) );
    JsonValueDestroy( &copy );
}

// Emptying drops the members but keeps the value as an object, so the builders can fill it again
// without a new Create.
TEST( JsonBuild, EmptyKeepsTheTypeForRefilling ) {
    TestCoreUp();
    Doc doc;
    JsonModifyOrInsertElementFX( &doc.value, "a", JSON_VALUE_TYPE_NUMBER, 1, NULL, NULL );
    JsonValueEmpty( &doc.value );
    EXPECT_EQ( doc.value.type, JSON_VALUE_TYPE_OBJECT );
    EXPECT_EQ( JsonLength( &doc.value ), 0 );
    JsonModifyOrInsertElementFX( &doc.value, "b", JSON_VALUE_TYPE_NUMBER, 2, NULL, NULL );
    EXPECT_EQ( Render( &doc.value ), "{b:2}" );
}

TEST( JsonBuild, MembersAreNotAllocatedOneByOne ) {
    TestCoreUp();
    int32_t id = MThreadGetId();
    ASSERT_GE( id, 0 );
    // The per-thread counters are read before the document exists, so the differences count only
    // what its members cost.
    int32_t allocations = thread_descriptors[ id ].allocation_count;
    int32_t releases = thread_descriptors[ id ].release_count;
    {
        Doc doc;
        // A thousand members with short keys and short texts come from a few
        // storage blocks that grow with the document, not from one heap
        // allocation (or a temporary) each.
        for ( int32_t i = 0; i < 1000; i++ ) {
            std::string key = "k" + std::to_string( i );
            JsonModifyOrInsertElementFX( &doc.value, key.c_str(), JSON_VALUE_TYPE_STRING, -1, "value", NULL );
        }
        EXPECT_EQ( JsonLength( &doc.value ), 1000 );
        // A thousand inserts must need fewer than 40 allocations, which rules out one allocation
        // per member, per key or per text.
        EXPECT_LT( thread_descriptors[ id ].allocation_count - allocations, 40 );
    }
    // Once the document has been destroyed at the end of the block, each allocation it made must
    // have a matching release.
    EXPECT_EQ( thread_descriptors[ id ].allocation_count - allocations,
               thread_descriptors[ id ].release_count - releases );
}

// --- Document storage ------------------------------------------------------------

// Bytes the process holds through the tracked allocator.
int64_t Held() {
    // The tests below compare this total before and after a step, so the thread's earlier
    // allocations cancel out.
    return ThreadManagerGetTotalAllocatedMemory();
}

std::string Repeat( char c, size_t n ) {
    return std::string( n, c );
}

struct InlineCase {
    const char *name;
    std::string key;
    std::string text;
};

// Keys up to 12 bytes and texts up to 8 live inside their records; one byte
// more goes to a chunk of the document's storage. Either side of each border
// must keep every byte, be found by its key and tell keys apart that differ
// only in their last byte.
TEST( JsonStorage, KeysAndTextsEitherSideOfTheInlineBorder ) {
    // Each row is read as the second member of a document, after a neighbour whose key differs
    // only in its last byte. The row is then built directly, replaced and copied, and at each step
    // every byte must come back and the lookups must hit the right member.
    TestCoreUp();
    const InlineCase cases[] = {
        { "empty key and text", "", "" },
        { "one byte each", "k", "v" },
        { "text of 8 bytes fills its node", "key", Repeat( 't', JSON_INLINE_TEXT_MAX ) },
        { "text of 9 bytes goes to a chunk", "key", Repeat( 't', JSON_INLINE_TEXT_MAX + 1 ) },
        { "key of 12 bytes fills its record", Repeat( 'k', JSON_INLINE_KEY_MAX ), "v" },
        { "key of 13 bytes goes to a chunk", Repeat( 'k', JSON_INLINE_KEY_MAX + 1 ), "v" },
        { "longest key and text the reader takes", Repeat( 'k', JSON_STRING_LENGTH_MAX ),
          Repeat( 't', JSON_STRING_LENGTH_MAX ) },
        { "utf-8 across the text border", "\xC3\xA9", "abcdefg\xC3\xA9" },
    };
    for ( const InlineCase &c : cases ) {
        Doc doc;
        // A neighbour whose key differs only in the last byte.
        std::string other_key = c.key.empty() ? "x" : c.key.substr( 0, c.key.size() - 1 ) + "#";
        std::string text = "{\"" + other_key + "\":\"other\",\"" + c.key + "\":\"" + c.text + "\"}";
        Text error;
        int32_t error_type = -1;
        ASSERT_EQ( JsonValueReadText( &doc.value, text.data(), (uint32_t)text.size(), "s", &error.s, &error_type ),
                   SUCCESS )
            << c.name;
        ASSERT_EQ( error_type, JSON_ERROR_NONE ) << c.name;
        ASSERT_EQ( JsonLength( &doc.value ), 2 ) << c.name;
        // The row's member is read second, so it must be found at index 1 and the neighbour at
        // index 0.
        EXPECT_EQ( JsonObjectGetElementIndex( &doc.value, c.key.c_str() ), 1 ) << c.name;
        EXPECT_EQ( JsonObjectGetElementIndex( &doc.value, other_key.c_str() ), 0 ) << c.name;
        int32_t length = -1;
        const char *key = JsonObjectGetKey( &doc.value, 1, &length );
        EXPECT_EQ( std::string( key, (size_t)length ), c.key ) << c.name;
        Text value;
        ASSERT_EQ( JsonObjectGetStringDefaultEmpty( &doc.value, c.key.c_str(), &value.s, &error.s ), SUCCESS );
        EXPECT_EQ( value.str(), c.text ) << c.name;

        // The same member built, replaced by a text on the other side of the
        // border, and copied into a document of its own.
        Doc built;
        // "12345678+" is 9 bytes, one past the 8-byte text border, so replacing it with the row's
        // text moves the value from one side of the border to the other, or keeps it on the same
        // side.
        JsonModifyOrInsertElementFX( &built.value, c.key.c_str(), JSON_VALUE_TYPE_STRING, -1, "12345678+", NULL );
        JsonModifyOrInsertElementFX( &built.value, c.key.c_str(), JSON_VALUE_TYPE_STRING, -1, c.text.c_str(), NULL );
        // Only Init is called on the copy, which JsonValueCopy takes as its destination here.
        JsonValue copy;
        JsonValueInit( &copy );
        ASSERT_EQ( JsonValueCopy( &copy, &built.value ), SUCCESS );
        EXPECT_EQ( Render( &copy ), "{" + c.key + ":\"" + c.text + "\"}" ) << c.name;
        JsonValueDestroy( &copy );
    }
}

// A tree written by the game (every value type, nested records) and read back.
std::string EntityDocument( int32_t count ) {
    // The document is built through the builders and returned as its string form, so its size
    // grows with count and every value type is present.
    Doc doc;
    JsonValue *entities = NULL;
    EXPECT_EQ( JsonInsertContainer( &doc.value, "entities", JSON_VALUE_TYPE_ARRAY, &entities ), SUCCESS );
    for ( int32_t i = 0; i < count; i++ ) {
        JsonValue *entity = NULL;
        JsonInsertContainer( entities, NULL, JSON_VALUE_TYPE_OBJECT, &entity );
        std::string name = "entity_" + std::to_string( i );
        JsonModifyOrInsertElementFX( entity, "name", JSON_VALUE_TYPE_STRING, -1, name.c_str(), NULL );
        // The type values cycle through 0 to 30, and the position values are i * 2048 plus 0,
        // 100000 or 200000 for the three axes.
        JsonModifyOrInsertElementFX( entity, "type", JSON_VALUE_TYPE_NUMBER, i % 31, NULL, NULL );
        JsonValue *position = NULL;
        JsonInsertContainer( entity, "position", JSON_VALUE_TYPE_ARRAY, &position );
        for ( int32_t axis = 0; axis < 3; axis++ ) {
            JsonModifyOrInsertElementFX( position, NULL, JSON_VALUE_TYPE_NUMBER, i * 2048 + axis * 100000, NULL,
                                         NULL );
        }
        JsonModifyOrInsertElementFX( entity, "alive", i % 2 ? JSON_VALUE_TYPE_TRUE : JSON_VALUE_TYPE_FALSE, -1, NULL,
                                     NULL );
        JsonModifyOrInsertElementFX( entity, "owner", JSON_VALUE_TYPE_NULL, -1, NULL, NULL );
        JsonValue *stats = NULL;
        JsonInsertContainer( entity, "stats", JSON_VALUE_TYPE_OBJECT, &stats );
        JsonModifyOrInsertElementFX( stats, "health", JSON_VALUE_TYPE_NUMBER, 100 - i % 100, NULL, NULL );
        JsonModifyOrInsertElementFX( stats, "note", JSON_VALUE_TYPE_STRING, -1, "steady as a rock", NULL );
    }
    Text text;
    // A NULL error text is passed here, and nothing in this helper checks for one.
    EXPECT_EQ( JsonValueToString( &doc.value, &text.s, NULL ), SUCCESS );
    return text.str();
}

struct SizeCase {
    const char *name;
    std::string text;
};

// The tree of a document the game reads takes at most twice its text, and
// the memory size is exactly what the tracked allocator handed out for it.
TEST( JsonStorage, ParsedDocumentTakesAtMostTwiceItsText ) {
    TestCoreUp();
    const std::string models = TestSourceDir() + "/data/models/";
    const SizeCase cases[] = {
        { "human model description", TestReadFile( models + "human/main.json" ) },
        { "book model description", TestReadFile( models + "book/main.json" ) },
        { "model list", TestReadFile( models + "main.json" ) },
        { "200 entity records", EntityDocument( 200 ) },
        { "5000 entity records", EntityDocument( 5000 ) },
    };
    for ( const SizeCase &c : cases ) {
        // Each text must be larger than 4000 bytes, so the 2x bound is tested on real sizes rather
        // than on tiny documents where fixed costs dominate.
        ASSERT_GT( c.text.size(), 4000u ) << c.name;
        Doc doc;
        int32_t error_type = -1;
        int64_t before = Held();
        ASSERT_EQ( JsonValueReadText( &doc.value, c.text.data(), (uint32_t)c.text.size(), "m", NULL, &error_type ),
                   SUCCESS );
        ASSERT_EQ( error_type, JSON_ERROR_NONE ) << c.name;
        int64_t size = JsonValueMemorySize( &doc.value );
        // Held() counts the tracked allocations, so the exact match shows that the reported size
        // leaves none of them out and counts none twice.
        EXPECT_EQ( Held() - before, size - (int64_t)sizeof( JsonValue ) ) << c.name;
        // The failure message prints both numbers so that a regression shows how far past the
        // bound the tree went.
        EXPECT_LE( size, 2 * (int64_t)c.text.size() ) << c.name << ": " << size << " bytes for " << c.text.size();
    }
}

// Destroying a document gives back every byte it took, whatever was done to it.
TEST( JsonStorage, DestroyGivesBackEverything ) {
    // The entity text is made before the baseline is taken, so that only the document's own
    // allocations are measured.
    TestCoreUp();
    const std::string text = EntityDocument( 300 );
    // The baseline is taken after the text exists; once the block closes, Held() must be back to
    // exactly this value.
    int64_t before = Held();
    {
        Doc doc;
        ASSERT_EQ( JsonValueReadText( &doc.value, text.data(), (uint32_t)text.size(), "d", NULL, NULL ), SUCCESS );
        // Replacing members, growing tables, a copy of a member into its own
        // document, emptying a nested container, and a long top-level text.
        for ( int32_t i = 0; i < 100; i++ ) {
            std::string long_text = "a text long enough for a chunk " + std::to_string( i );
            JsonModifyOrInsertElementFX( &doc.value, "note", JSON_VALUE_TYPE_STRING, -1, long_text.c_str(), NULL );
            JsonModifyOrInsertElementFX( &doc.value, ( "key number " + std::to_string( i ) ).c_str(),
                                         JSON_VALUE_TYPE_NUMBER, i, NULL, NULL );
        }
        const JsonValue *entities = JsonObjectGetMember( &doc.value, "entities" );
        ASSERT_NE( entities, nullptr );
        // The member that is copied in comes from the same document, entities[0], which puts an
        // object under the new key "first".
        JsonModifyOrInsertElementFX( &doc.value, "first", JSON_VALUE_TYPE_OBJECT, -1, NULL,
                                     JsonArrayGetElement( entities, 0 ) );
        // Emptying reaches into the document through a cast of a const pointer, removing every
        // entity while the array itself stays in place.
        JsonValueEmpty( (JsonValue *)JsonObjectGetMember( &doc.value, "entities" ) );
        JsonValue copy;
        JsonValueInit( &copy );
        ASSERT_EQ( JsonValueCopy( &copy, &doc.value ), SUCCESS );
        JsonValueDestroy( &copy );
        JsonValue lone;
        JsonValueInit( &lone );
        JsonValue source;
        JsonValueInit( &source );
        // source is a lone string copied out of the document, and lone is then copied from source.
        // This covers a copy whose source is a single value rather than a container.
        ASSERT_EQ( JsonValueCopy( &source, JsonObjectGetMember( &doc.value, "note" ) ), SUCCESS );
        EXPECT_EQ( source.type, JSON_VALUE_TYPE_STRING );
        ASSERT_EQ( JsonValueCopy( &lone, &source ), SUCCESS );
        int32_t length = 0;
        // The last of the 100 replacements wrote the text ending in 99, so that is what the member
        // and both copies hold.
        EXPECT_EQ( std::string( JsonValueGetText( &lone, &length ) ), "a text long enough for a chunk 99" );
        JsonValueDestroy( &lone );
        JsonValueDestroy( &source );
    }
    // Every byte taken by the document, its copy and the two lone values has been given back.
    EXPECT_EQ( Held(), before );
}

// A member replaced over and over reuses what its predecessor gave back: the
// document does not grow with the number of changes.
TEST( JsonStorage, ReplacedMembersDoNotGrowTheDocument ) {
    // name alternates between two texts longer than 8 bytes, and list is replaced each round by
    // the same 50-number array. This puts both a chunk-sized text and a whole container through
    // repeated replacement.
    TestCoreUp();
    Doc doc;
    JsonModifyOrInsertElementFX( &doc.value, "name", JSON_VALUE_TYPE_STRING, -1, "the first long text value", NULL );
    JsonValue list;
    JsonValueInit( &list );
    list.type = JSON_VALUE_TYPE_ARRAY;
    for ( int32_t i = 0; i < 50; i++ ) {
        JsonModifyOrInsertElementFX( &list, NULL, JSON_VALUE_TYPE_NUMBER, i, NULL, NULL );
    }
    JsonModifyOrInsertElementFX( &doc.value, "list", JSON_VALUE_TYPE_ARRAY, -1, NULL, &list );
    // While a member is replaced the old and the new one exist together, so
    // the document takes a few rounds to reach its size.
    auto replace = [&]( int32_t i ) {
        JsonModifyOrInsertElementFX( &doc.value, "name", JSON_VALUE_TYPE_STRING, -1,
                                     i % 2 ? "the first long text value" : "another long text", NULL );
        JsonModifyOrInsertElementFX( &doc.value, "list", JSON_VALUE_TYPE_ARRAY, -1, NULL, &list );
    };
    for ( int32_t i = 0; i < 10; i++ ) {
        replace( i );
    }
    // The size is recorded after 10 rounds, once the old and new copies that exist together during
    // a replacement have stopped making it grow.
    int32_t settled = JsonValueMemorySize( &doc.value );
    for ( int32_t i = 0; i < 1000; i++ ) {
        replace( i );
    }
    // A thousand more rounds must leave the size unchanged, so the space freed by each replaced
    // member is reused.
    EXPECT_EQ( JsonValueMemorySize( &doc.value ), settled );
    JsonValueDestroy( &list );
}

// A member may be replaced by a copy of what it holds: the copy is made before
// the old member goes.
TEST( JsonStorage, MemberReplacedByItsOwnChild ) {
    // The source of each replacement lives inside the member that is being replaced, so it has to
    // be copied before the old member is released.
    TestCoreUp();
    Doc doc;
    const std::string text = "{\"o\":{\"inner\":{\"deep\":[1,\"a long text value\",{\"x\":true}]},\"k\":2}}";
    ASSERT_EQ( JsonValueReadText( &doc.value, text.data(), (uint32_t)text.size(), "c", NULL, NULL ), SUCCESS );
    const JsonValue *o = JsonObjectGetMember( &doc.value, "o" );
    // o is replaced by its own child inner, so o ends up holding inner's members directly, and the
    // sibling k goes away with the old o.
    ASSERT_EQ( JsonModifyOrInsertElementFX( &doc.value, "o", JSON_VALUE_TYPE_OBJECT, -1, NULL,
                                            JsonObjectGetMember( o, "inner" ) ),
               SUCCESS );
    EXPECT_EQ( Render( &doc.value ), "{o:{deep:[1,\"a long text value\",{x:true}]}}" );
    // And a whole document by one of its own members.
    ASSERT_EQ( JsonValueCopy( &doc.value, JsonObjectGetMember( &doc.value, "o" ) ), SUCCESS );
    EXPECT_EQ( Render( &doc.value ), "{deep:[1,\"a long text value\",{x:true}]}" );
}

// Containers at every depth the reader allows, read, copied, written and read
// back; members added deep inside after the read find the document's storage.
TEST( JsonStorage, DeepTrees ) {
    // The levels alternate between kinds. Level 0 is "{", each odd level is a keyed array opened
    // inside an object, and each even level above 0 is an object placed in an array. The levels
    // are then closed in reverse, so the brackets match.
    TestCoreUp();
    std::string text;
    for ( int32_t i = 0; i < JSON_DEPTH_MAX; i++ ) {
        text += i == 0 ? "{" : ( i % 2 ? "\"key at this depth\":[" : "{" );
    }
    for ( int32_t i = JSON_DEPTH_MAX - 1; i >= 0; i-- ) {
        text += i == 0 ? "}" : ( i % 2 ? "]" : "}" );
    }
    Doc doc;
    int32_t error_type = -1;
    ASSERT_EQ( JsonValueReadText( &doc.value, text.data(), (uint32_t)text.size(), "deep", NULL, &error_type ),
               SUCCESS );
    ASSERT_EQ( error_type, JSON_ERROR_NONE );
    JsonValue *node = &doc.value;
    int32_t depth = 1;
    // The loop walks down the first child until it reaches an empty container; depth counts the
    // levels and starts at 1 for the top object.
    while ( JsonLength( node ) > 0 ) {
        node = node->type == JSON_VALUE_TYPE_OBJECT ? (JsonValue *)JsonObjectGetElement( node, 0 )
                                                    : (JsonValue *)JsonArrayGetElement( node, 0 );
        depth++;
    }
    EXPECT_EQ( depth, JSON_DEPTH_MAX );
    // The innermost level has index JSON_DEPTH_MAX - 1, and odd indices open arrays, so this
    // assertion holds only when JSON_DEPTH_MAX is even.
    ASSERT_EQ( node->type, JSON_VALUE_TYPE_ARRAY );
    // The text is 19 bytes, past the 8-byte inline border, so it needs storage at the bottom of a
    // tree that was built by the reader.
    ASSERT_EQ( JsonModifyOrInsertElementFX( node, NULL, JSON_VALUE_TYPE_STRING, -1, "at the bottom, long", NULL ),
               SUCCESS );

    JsonValue copy;
    JsonValueInit( &copy );
    // The document is copied and written, and the written form is read back. That must give the
    // same rendering, with the added text inside the deepest array.
    ASSERT_EQ( JsonValueCopy( &copy, &doc.value ), SUCCESS );
    Text written;
    ASSERT_EQ( JsonValueToString( &copy, &written.s, NULL ), SUCCESS );
    JsonValueDestroy( &copy );
    Doc back;
    std::string again = written.str();
    ASSERT_EQ( JsonValueReadText( &back.value, again.data(), (uint32_t)again.size(), "again", NULL, &error_type ),
               SUCCESS );
    EXPECT_EQ( error_type, JSON_ERROR_NONE );
    EXPECT_EQ( Render( &back.value ), Render( &doc.value ) );
    EXPECT_NE( Render( &back.value ).find( "[\"at the bottom, long\"]" ), std::string::npos );
}

// Tables grow while the caller holds a member from an earlier insertion; the
// member handed back by JsonInsertContainer stays usable until its container
// changes.
TEST( JsonStorage, NestedContainersFilledInPlace ) {
    // The pointer list is kept while 40 objects are added to it, each holding one member, and
    // "empty" is added to the top afterwards.
    TestCoreUp();
    Doc doc;
    JsonValue *list = NULL;
    ASSERT_EQ( JsonInsertContainer( &doc.value, "list", JSON_VALUE_TYPE_ARRAY, &list ), SUCCESS );
    std::string expected = "{list:[";
    for ( int32_t i = 0; i < 40; i++ ) {
        JsonValue *item = NULL;
        // A NULL key appends to the array, and item points at the new object, which is filled
        // before the next insertion.
        ASSERT_EQ( JsonInsertContainer( list, NULL, JSON_VALUE_TYPE_OBJECT, &item ), SUCCESS );
        JsonModifyOrInsertElementFX( item, "i", JSON_VALUE_TYPE_NUMBER, i, NULL, NULL );
        expected += std::string( i ? "," : "" ) + "{i:" + std::to_string( i ) + "}";
    }
    expected += "],empty:{}}";
    JsonValue *empty = NULL;
    ASSERT_EQ( JsonInsertContainer( &doc.value, "empty", JSON_VALUE_TYPE_OBJECT, &empty ), SUCCESS );
    EXPECT_EQ( Render( &doc.value ), expected );
    // Putting a container under an existing key empties the member in place.
    ASSERT_EQ( JsonInsertContainer( &doc.value, "list", JSON_VALUE_TYPE_ARRAY, &list ), SUCCESS );
    EXPECT_EQ( Render( &doc.value ), "{list:[],empty:{}}" );
}

// --- Queries -------------------------------------------------------------------

struct QueryFixture : ::testing::Test {
    Doc doc;
    Text error;
    // Members in order: n 0, fx 1, s 2, o 3, sa 4, ia 5, mixed 6, t 7; the tests below rely on
    // these positions and on fx being the fixed-point 1.5.
    void SetUp() override {
        TestCoreUp();
        const std::string text =
            "{\"n\":12,\"fx\":1.5,\"s\":\"str\",\"o\":{\"x\":1},\"sa\":[\"a\",\"b\"],\"ia\":[1,2],\"mixed\":[\"a\",3],"
            "\"t\":true}";
        int32_t error_type = -1;
        ASSERT_EQ( JsonValueReadText( &doc.value, text.data(), (uint32_t)text.size(), "q", &error.s, &error_type ),
                   SUCCESS );
        ASSERT_EQ( error_type, JSON_ERROR_NONE );
    }
};

TEST_F( QueryFixture, Numbers ) {
    int32_t n = -7;
    // The next calls do not clear the error text, yet each message is compared alone, so a new
    // message replaces the old one rather than being added to it.
    ASSERT_EQ( JsonObjectGetNumberFX( &doc.value, "n", &n, &error.s ), SUCCESS );
    EXPECT_EQ( n, 12 );
    EXPECT_EQ( error.str(), "" );
    ASSERT_EQ( JsonObjectGetNumberFX( &doc.value, "missing", &n, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "key 'missing' not found" );
    ASSERT_EQ( JsonObjectGetNumberFX( &doc.value, "s", &n, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "unexpected type for key 's' (expected 'number', found 'string')" );
    // Neither a missing key nor a wrong type changes n, which still holds the 12 read first.
    EXPECT_EQ( n, 12 );

    MStringEmpty( &error.s );
    // With a default, a missing key gives the default and no error text.
    ASSERT_EQ( JsonObjectGetNumberFXDefault( &doc.value, "missing", &n, 99, &error.s ), SUCCESS );
    EXPECT_EQ( n, 99 );
    EXPECT_EQ( error.str(), "" );
    // A wrong type leaves n as it was, 99, instead of applying the default 5, and it reports the
    // clash.
    ASSERT_EQ( JsonObjectGetNumberFXDefault( &doc.value, "t", &n, 5, &error.s ), SUCCESS );
    EXPECT_EQ( n, 99 );
    EXPECT_EQ( error.str(), "unexpected type for key 't' (expected 'number', found 'bool')" );

    float f = -1.0f;
    MStringEmpty( &error.s );
    // fx is stored as 3072, which is 1.5 * 2048, and comes back as the float 1.5.
    ASSERT_EQ( JsonObjectGetFloat( &doc.value, "fx", &f, &error.s ), SUCCESS );
    EXPECT_EQ( f, 1.5f );
    // A missing key sets the float to 0 and adds no error text; a wrong type also sets 0 but does
    // report.
    ASSERT_EQ( JsonObjectGetFloat( &doc.value, "missing", &f, &error.s ), SUCCESS );
    EXPECT_EQ( f, 0.0f );
    EXPECT_EQ( error.str(), "" );
    ASSERT_EQ( JsonObjectGetFloat( &doc.value, "o", &f, &error.s ), SUCCESS );
    EXPECT_EQ( f, 0.0f );
    EXPECT_EQ( error.str(), "unexpected type for key 'o' (expected 'number', found 'object')" );
}

// A missing key empties the destination string with no error text, while a wrong type reports the
// clash.
TEST_F( QueryFixture, StringsObjectsAndIndices ) {
    Text s( "old" );
    ASSERT_EQ( JsonObjectGetStringDefaultEmpty( &doc.value, "s", &s.s, &error.s ), SUCCESS );
    EXPECT_EQ( s.str(), "str" );
    ASSERT_EQ( JsonObjectGetStringDefaultEmpty( &doc.value, "missing", &s.s, &error.s ), SUCCESS );
    EXPECT_EQ( s.str(), "" );
    ASSERT_EQ( JsonObjectGetStringDefaultEmpty( &doc.value, "n", &s.s, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "unexpected type for key 'n' (expected 'string', found 'number')" );

    const JsonValue *o = NULL;
    MStringEmpty( &error.s );
    ASSERT_EQ( JsonObjectGetObject( &doc.value, "o", &o, &error.s ), SUCCESS );
    ASSERT_NE( o, nullptr );
    EXPECT_EQ( Render( o ), "{x:1}" );
    ASSERT_EQ( JsonObjectGetObject( &doc.value, "sa", &o, &error.s ), SUCCESS );
    // A wrong type sets the object pointer to NULL and reports the clash; a missing key reports
    // that the key was not found.
    EXPECT_EQ( o, nullptr );
    EXPECT_EQ( error.str(), "unexpected type for key 'sa' (expected 'object', found 'array')" );
    ASSERT_EQ( JsonObjectGetObject( &doc.value, "nope", &o, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "key 'nope' not found" );

    // Lookups compare the bytes exactly, so "S" is not found and gives -1.
    EXPECT_EQ( JsonObjectGetElementIndex( &doc.value, "s" ), 2 );
    EXPECT_EQ( JsonObjectGetElementIndex( &doc.value, "S" ), -1 );
    EXPECT_EQ( JsonLength( &doc.value ), 8 );
    const JsonValue *second = NULL;
    ASSERT_EQ( JsonObjectGetObject( &doc.value, "o", &o, &error.s ), SUCCESS );
    // Element 4 is sa, ["a","b"], so its element 1 is "b".
    second = JsonArrayGetElement( JsonObjectGetElement( &doc.value, 4 ), 1 );
    EXPECT_EQ( Render( second ), "\"b\"" );
    EXPECT_STREQ( JsonValueGetTypeName( JSON_VALUE_TYPE_FALSE ), "bool" );
    EXPECT_STREQ( JsonValueGetTypeName( JSON_VALUE_TYPE_UNDEFINED ), "undefined" );
}

TEST_F( QueryFixture, Arrays ) {
    MArray texts;
    MArrayCreate( &texts, (int32_t)sizeof( MString ), &mstring_class_methods );
    MArray numbers;
    MArrayCreate( &numbers, 4, NULL );

    // The true and false argument chooses whether a missing key is an error: with false the array
    // is left empty and nothing is reported, and with true the message calls the key mandatory.
    ASSERT_EQ( JsonObjectGetStringArray( &doc.value, "sa", &texts, true, &error.s ), SUCCESS );
    ASSERT_EQ( texts.nb_elements, 2 );
    EXPECT_STREQ( MStringText( &MARRAY_AT( &texts, MString, 1 ) ), "b" );
    EXPECT_EQ( error.str(), "" );
    ASSERT_EQ( JsonObjectGetStringArray( &doc.value, "missing", &texts, false, &error.s ), SUCCESS );
    EXPECT_EQ( texts.nb_elements, 0 );
    ASSERT_EQ( JsonObjectGetStringArray( &doc.value, "missing", &texts, true, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "mandatory key 'missing' not found" );
    ASSERT_EQ( JsonObjectGetStringArray( &doc.value, "s", &texts, true, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "key 's' is not an array" );
    ASSERT_EQ( JsonObjectGetStringArray( &doc.value, "mixed", &texts, true, &error.s ), SUCCESS );
    // The array "mixed" fails at its first element that is not a string, the number at index 1.
    EXPECT_EQ( error.str(), "element 1 of the array 'mixed' has unexpected type (expected 'string', found 'number')" );

    MStringEmpty( &error.s );
    ASSERT_EQ( JsonObjectGetIntegerArray( &doc.value, "ia", &numbers, &error.s ), SUCCESS );
    ASSERT_EQ( numbers.nb_elements, 2 );
    EXPECT_EQ( MARRAY_AT( &numbers, int32_t, 1 ), 2 );
    // For integers the same array fails at once, at the string in element 0.
    ASSERT_EQ( JsonObjectGetIntegerArray( &doc.value, "mixed", &numbers, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "element 0 of the array 'mixed' has unexpected type (expected 'number', found 'string')" );

    MArrayDestroy( &texts );
    MArrayDestroy( &numbers );
}

}  // namespace
