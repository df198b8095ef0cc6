// The code validator: each check the loop no longer makes on proved code,
// with a word damaged to break it (refused, naming the script and the word;
// the same code run anyway is still stopped by the loop's own checks); the
// counting loop the loop runs as one step, against the handlers; and the
// changes of code that make the loop prove it again.
#include "vm_base_test_host.h"

#include <string>
#include <vector>

#include "cs_ms_edit.h"
#include "cs_ms_validate.h"
#include "cs_vm_math.h"

using namespace vm_test;

namespace {

class ValidateTest : public VmBaseTest {};

const char damaged[] = "The spell is damaged, it failed.\n";

// A script's symbol claiming `size` words from `start`, whatever the code holds.
void AddScriptSymbol( parser_t *parser, const char *name, int32_t start, int32_t size ) {
    ASSERT_EQ( MArrayAppendEmpty( &parser->symbol_table.table ), SUCCESS );
    symbol_t *s = (symbol_t *)MArrayGetLast( &parser->symbol_table.table );
    MStringCopyChars( &s->name, name );
    MStringCopyChars( &s->scope, "global" );
    s->supertype = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
    s->symbol_type = SYMBOL_TYPE_FUNCTION;
    s->scope_ip = GLOBAL_SCOPE_IP;
    s->resolving_value = start;
    s->size = size;
}

TEST_F( ValidateTest, EachDroppedCheckHasAWordThatBreaksItRefused ) {
    // Scripts start at 1 (after the filler word); the damaged one is the
    // last in the code, so that the loop's own checks meet the code's end.
    struct Case {
        const char *check;
        std::vector<int32_t> words;
        int32_t claimed_size;  // 0: the words' own count
        const char *message;   // what the refusal must say, after "script 'bad', word "
        bool run_is_damaged;   // the loop's own check stops it when run unproved
    };
    const int32_t x = 0;  // the first common variable, a number (made below)
    const Case cases[] = {
        { "opcode in its table", { VM_OP_NOP, 500, VM_OP_RETURN }, 0, "2: the opcode is no instruction: 500", true },
        { "negative opcode", { VM_OP_NOP, -7, VM_OP_RETURN }, 0, "2: the opcode is no instruction: -7", true },
        { "fixed words inside the script",
          { VM_OP_NOP, VM_OP_ADD_NUMBER, x },
          0,
          "2: the instruction runs past the end of its script, opcode 31",
          true },
        { "jump lands on an instruction start",
          { VM_OP_GO_TO_LABEL, 3, VM_OP_ADD_NUMBER, 1000000, x, VM_OP_RETURN },
          0,
          "2: the jump lands off an instruction of its script: 3",
          true },
        { "jump stays in its script",
          { VM_OP_GO_TO_LABEL, 40, VM_OP_RETURN },
          0,
          "2: the jump lands off an instruction of its script: 40",
          true },
        { "conditional jump backwards out of its script",
          { VM_OP_IF_FALSE_GO_TO_LABEL, -1, VM_OP_RETURN },
          0,
          "2: the jump lands off an instruction of its script: -1",
          false },
        { "no script runs off its end",
          { VM_OP_NOP, VM_OP_INCREASE_NUMBER, x },
          0,
          "2: the script ends on an instruction that goes on to the next word, opcode 27",
          true },
        { "script inside the code", { VM_OP_NOP, VM_OP_NOP }, 5, "1: the script lies outside the code, its size is 5",
          true },
    };
    for ( const Case &c : cases ) {
        Host host;
        ASSERT_EQ( host.Int( 7 ), x );
        const int32_t size = c.claimed_size != 0 ? c.claimed_size : (int32_t)c.words.size();
        MArrayAppendInt32( &host.common.byte_code, PARSER_BYTE_CODE_FILLER );
        for ( int32_t w : c.words ) {
            MArrayAppendInt32( &host.common.byte_code, w );
        }
        AddScriptSymbol( &host.common, "bad", 1, size );

        MString problem;
        MStringInit( &problem );
        EXPECT_FALSE( ParserCheckCode( &host.common, &host.table, nullptr, &problem ) ) << c.check;
        EXPECT_EQ( std::string( MStringText( &problem ) ), std::string( "script 'bad', word " ) + c.message )
            << c.check;
        bool accepted = true;
        ASSERT_EQ( ParserProveCode( &host.common, &host.table, &accepted, &problem ), SUCCESS );
        EXPECT_FALSE( accepted ) << c.check;
        EXPECT_EQ( host.common.code_proof.starts, nullptr ) << c.check << ": refused code keeps no proof";
        // A save file holding it is refused too.
        bool valid = true;
        ParserValidateCode( &host.common, &host.table, &valid );
        EXPECT_FALSE( valid ) << c.check;
        MStringDestroy( &problem );

        // Run anyway (the loop proves it, is refused, and checks every word).
        host.Start( 1 );
        ASSERT_EQ( host.Run(), SUCCESS ) << c.check;
        if ( c.run_is_damaged ) {
            EXPECT_EQ( host.shown, damaged ) << c.check;
            EXPECT_EQ( host.thread.state, THREAD_STOPPED ) << c.check;
        }
    }
}

TEST_F( ValidateTest, CompiledShapesAreAcceptedWithTheirInstructionStarts ) {
    Host host;
    const int32_t n = host.Int( 3 );
    // A loop with every label jump, a call of the next script and its return.
    const int32_t first = host.Script( { VM_OP_ALLOC, 1,                                 // 1
                                         VM_OP_CREATEI, ADDR_IN_STACK | 2, 0,            // 3
                                         VM_OP_INCREASE_NUMBER, ADDR_IN_STACK | 2,       // 6
                                         VM_OP_IS_LESS_THAN_NUMBER, ADDR_IN_STACK | 2, n,  // 8
                                         VM_OP_IF_TRUE_GO_TO_LABEL, -5,                  // 11: to 6
                                         VM_OP_IF_FALSE_GO_TO_LABEL, 2,                  // 13: to 15
                                         VM_OP_IF_ERROR_GO_TO_LABEL, 2,                  // 15: to 17
                                         VM_OP_IF_NO_ERROR_GO_TO_LABEL, 2,               // 17: to 19
                                         VM_OP_EXEC, 23, 0,                              // 19
                                         VM_OP_RETURN } );                               // 22
    const int32_t second = host.AddScript( &host.common, "second", { VM_OP_NOP, VM_OP_GO_TO_LABEL, -1 } );
    ASSERT_EQ( first, 1 );
    ASSERT_EQ( second, 23 );
    std::vector<uint8_t> starts( host.common.byte_code.nb_elements, 9 );
    MString problem;
    MStringInit( &problem );
    EXPECT_TRUE( ParserCheckCode( &host.common, &host.table, starts.data(), &problem ) ) << MStringText( &problem );
    MStringDestroy( &problem );
    // Worked out from the layout above: the filler, then each instruction's
    // opcode word.
    const std::vector<uint8_t> expected = { 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0,
                                            1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0 };
    EXPECT_EQ( starts, expected );
}

// The counting loop the loop runs as one step in proved code, beside the same
// words run by every handler: same record, variables and texts, with the
// budget running out at each of the three instructions.
TEST_F( ValidateTest, CountingLoopStepMatchesTheHandlers ) {
    struct Case {
        const char *shape;
        int32_t compare;
        int32_t start, bound;
        bool same_variable;  // the comparison reads the increased number first
    };
    const Case cases[] = {
        { "i < n", VM_OP_IS_LESS_THAN_NUMBER, 0, 5, true },
        { "i <= n", VM_OP_IS_LESS_THAN_OR_EQUAL_TO_NUMBER, 0, 5, true },
        { "i = n", VM_OP_IS_EQUAL_TO_NUMBER, 4, 5, true },
        { "i > n", VM_OP_IS_GREATER_THAN_NUMBER, 6, 5, true },
        { "i >= n", VM_OP_IS_GREATER_THAN_OR_EQUAL_TO_NUMBER, 4, 5, true },
        { "n < i (another first operand)", VM_OP_IS_LESS_THAN_NUMBER, 0, 5, false },
        { "wrapping at the top", VM_OP_IS_LESS_THAN_NUMBER, 2147483646, 2147483647, true },
    };
    for ( const Case &c : cases ) {
        // Budgets ending at the increase, the comparison, the jump, and one
        // that lets the loop finish.
        for ( int32_t budget : { 5, 6, 7, 1000 } ) {
            RunState runs[ 2 ];
            for ( int32_t through_handlers = 0; through_handlers < 2; through_handlers++ ) {
                Host host( false, false, through_handlers != 0 );
                const int32_t i = host.Int( c.start );
                const int32_t n = host.Int( c.bound );
                const int32_t a = c.same_variable ? i : n;
                const int32_t b = c.same_variable ? n : i;
                host.Start( host.Script( { VM_OP_NOP, VM_OP_NOP, VM_OP_NOP,  // 1
                                           VM_OP_INCREASE_NUMBER, i,         // 4
                                           c.compare, a, b,                   // 6
                                           VM_OP_IF_TRUE_GO_TO_LABEL, -5,     // 9
                                           VM_OP_RETURN } ) );
                host.thread.budget = budget;
                ASSERT_EQ( host.Run(), SUCCESS );
                runs[ through_handlers ] = host.Snapshot();
            }
            EXPECT_EQ( runs[ 0 ], runs[ 1 ] ) << c.shape << ", budget " << budget;
        }
    }
}

TEST_F( ValidateTest, ChangedCodeIsProvedAgainBeforeItIsTrusted ) {
    // Every way our own code changes code words drops the proof.
    struct Change {
        const char *name;
        void ( *change )( Host *host, int32_t script );
    };
    const Change changes[] = {
        { "restore point", []( Host *host, int32_t ) {
             ParserSetRestorePoint( &host->common );
             ParserRestore( &host->common );
         } },
        { "code word changed in place", []( Host *host, int32_t ) { ParserCodeChanged( &host->common ); } },
        { "script removed", []( Host *host, int32_t script ) {
             MString error;
             MStringInit( &error );
             EXPECT_EQ( ParserRemoveSymbol( nullptr, &host->common, script, &error ), SUCCESS );
             MStringDestroy( &error );
         } },
        { "read back from its stored form", []( Host *host, int32_t ) {
             MArray bytes;
             MArrayCreate( &bytes, 1, NULL );
             EXPECT_EQ( parser_tSerialize( &host->common, &bytes ), SUCCESS );
             int32_t cursor = 0;
             bool valid = true;
             EXPECT_EQ( parser_tDeserialize( &host->common, &bytes, &cursor, &valid ), SUCCESS );
             EXPECT_TRUE( valid );
             MArrayDestroy( &bytes );
         } },
    };
    for ( const Change &c : changes ) {
        Host host;
        host.Script( { VM_OP_NOP, VM_OP_RETURN } );
        const int32_t script = host.AddScript( &host.common, "other", { VM_OP_NOP, VM_OP_RETURN } );
        bool accepted = false;
        ASSERT_EQ( ParserProveCode( &host.common, &host.table, &accepted, nullptr ), SUCCESS );
        ASSERT_TRUE( accepted );
        ASSERT_TRUE( ParserProofIsCurrent( &host.common, &host.table ) );
        c.change( &host, script );
        EXPECT_FALSE( ParserProofIsCurrent( &host.common, &host.table ) ) << c.name;
        EXPECT_EQ( host.common.code_proof.starts, nullptr ) << c.name;
    }

    // Proved code damaged in place, as an edit would change it: the loop
    // proves it again, is refused, and its own check stops the thread.
    Host host;
    const int32_t script = host.Script( { VM_OP_NOP, VM_OP_GO_TO_LABEL, -1, VM_OP_RETURN } );
    bool accepted = false;
    ASSERT_EQ( ParserProveCode( &host.common, &host.table, &accepted, nullptr ), SUCCESS );
    ASSERT_TRUE( accepted );
    MARRAY_AT( &host.common.byte_code, int32_t, script + 2 ) = 100;  // the jump now leaves the code
    ParserCodeChanged( &host.common );
    host.Start( script );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.shown, damaged );
    EXPECT_FALSE( host.common.code_proof.accepted );
}

}  // namespace
