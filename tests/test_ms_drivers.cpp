// The compilation drivers, from Sigilcode text to executed instructions: a
// file of dev_data compiled into a host's common parser and run, one-line
// commands compiled into an entity's parser and run, the rollback of every
// refused text (compared byte for byte through the stored form), the refusal
// of commands that try to reach outside their one-shot script, the spell
// editor's one-line compile and the debug dumps.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_link.h"
#include "cs_ms_parser.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_token.h"
#include "cs_ms_vm_base.h"
#include "cs_vm_flow.h"
#include "cs_var_manager.h"
#include "cs_vm_thread_context_base.h"
#include "test_support.h"

namespace {

// A path relative to the working folder. The tests rely on its scripts main and add up and its
// globals total, step and greeting.
const char *const counting_file = "dev_data/sigilcode/counting.sigil";

using Text = TestText;

// Owns one parser_t for a test's lifetime, creating it on construction and destroying it when the
// test ends.
struct Parser {
    parser_t p;
    Parser() { parser_tCreate( &p ); }
    ~Parser() { parser_tDestroy( &p ); }
};

// --- The base instruction set: names and parameter types ---------------------------

const int32_t N = VARIABLE_TYPE_NUMBER, F = VARIABLE_TYPE_FLOAT, T = VARIABLE_TYPE_TEXT, C = VARIABLE_TYPE_CUSTOM,
              L = VARIABLE_TYPE_LABEL, B = VARIABLE_TYPE_BOOLEAN, E = VARIABLE_TYPE_ERROR_CONTROL,
              W = VARIABLE_TYPE_WIDGET_STACK_TYPE, D = VARIABLE_TYPE_WAIT_DURATION;

// One base instruction: the name scripts write and up to four parameter types, with 0 padding the
// unused ones.
struct BaseRow {
    const char *name;
    int32_t types[ 4 ];
};

// Indexed by opcode, so row order must follow the opcodes. With this order, add number is 31, nop
// 16 and return 12, matching the disassembler's code words.
const BaseRow base_rows[ VM_BASE_INSTRUCTION_QTY ] = {
    { "_halt0", {} }, { "_halt1", {} }, { "_exec", {} }, { "_alloc", { N } }, { "_createi", { N, N } },
    { "_createf", { N, F } }, { "_creates", {} }, { "_createc", {} }, { "set number", { N, N } },
    { "set fractional", { F, F } }, { "set text", { T, T } }, { "set value", { C, C } }, { "return", {} },
    { "wait", { D } }, { "yield", {} }, { "wait ticks", { N } }, { "nop", {} }, { "abort", {} },
    { "go to label", { L } }, { "if true go to label", { L } }, { "if false go to label", { L } },
    { "if error go to label", { L } }, { "if no error go to label", { L } }, { "allow_errors", { E } },
    { "clear_error", {} }, { "make_error", {} }, { "get_last_error", { T } }, { "increase number", { N } },
    { "increase fractional", { F } }, { "decrease number", { N } }, { "decrease fractional", { F } },
    { "add number", { N, N } }, { "add fractional", { F, F } }, { "subtract number", { N, N } },
    { "subtract fractional", { F, F } }, { "is equal to boolean", { B, B } }, { "is equal to number", { N, N } },
    { "is less than number", { N, N } }, { "is less than or equal to number", { N, N } },
    { "is greater than number", { N, N } }, { "is greater than or equal to number", { N, N } },
    { "is equal to fractional", { F, F } }, { "is less than fractional", { F, F } },
    { "is less than or equal to fractional", { F, F } }, { "is greater than fractional", { F, F } },
    { "is greater than or equal to fractional", { F, F } }, { "is equal to custom", { C, C } },
    { "inspect", { T, C } }, { "random integer", { N, N } }, { "random fractional", { F, F } },
    { "constrain", { F, F, F } }, { "append text", { T, T } }, { "append number", { T, N } },
    { "append fractional", { T, F } }, { "is_empty", { T } }, { "capitalize", { T } }, { "message number", { N } },
    { "message fractional", { F } }, { "message text", { T } }, { "msgclear", {} }, { "message new line", {} },
    { "show message", {} }, { "msglog", {} }, { "menu_clear_all", {} }, { "menu_stack", { W, N, N } },
    { "menu_scrollable_stack", { N, N } }, { "menu_set_background", {} }, { "menu_stack_end", {} },
    { "menu_stack_set_padding", { N, N } }, { "menu_stack_set_spacing", { N, N } },
    { "menu_stack_set_alignment", { N, N } }, { "menu_set_position", { N, N } }, { "menu_send", {} },
    { "menu_send_update", {} }, { "menu_close", {} }, { "menu_add_image", { N, N } },
    { "menu_add_button", { T, T, T, T } }, { "menu_add_label", { T, T, T, T } }, { "menu_set_id", { N } },
    { "menu_set_size", { N, N } }, { "menu_set_style", { N } }, { "property_print", { T } },
    { "property_seti", { T, N } }, { "property_setb", { T, B } }, { "property_setf", { T, F } },
    { "property_sets", { T, T } }, { "property_geti", { T, N } }, { "property_getb", { T, B } },
    { "property_getf", { T, F } }, { "property_gets", { T, T } },
};

// Builds the base instruction set once per process and hands the same pointer to every parser
// configured in this file. The set is loaded from the base files, then each description is
// overwritten from base_rows, then configured. Configuring must come last, after all descriptions
// are set.
InstructionSet *BaseSet() {
    static InstructionSet set;
    static bool made = false;
    if ( !made ) {
        made = true;
        InstructionSetInit( &set );
        InstructionSetCreate( &set );
        bool read = false;
        EXPECT_EQ( InstructionSetLoadAppend( &set, VM_BASE_INSTRUCTION_QTY, INSTRUCTION_SET_BASE_CATEGORY_QTY,
                                             INSTRUCTION_CATEGORIES_BASE_FILE, CATEGORY_TEXTURES_BASE_FILE, &read ),
                   SUCCESS );
        // read reports that the base files were actually read, not just that the call returned
        // SUCCESS.
        EXPECT_TRUE( read );
        for ( int32_t op = 0; op < VM_BASE_INSTRUCTION_QTY; op++ ) {
            instruction_description_t d = {};
            for ( int32_t k = 0; k < 4; k++ ) {
                d.parameter_types[ k ] = base_rows[ op ].types[ k ];
                // Only real parameters get a name, so the count of named parameters equals the
                // count of nonzero types.
                d.parameter_names[ k ] = base_rows[ op ].types[ k ] != 0 ? "value" : nullptr;
            }
            d.name = base_rows[ op ].name;
            d.icon = "unknown.png";
            EXPECT_EQ( InstructionSetSetOneDescription( &set, op, &d ), SUCCESS );
        }
        // Must follow all InstructionSetSetOneDescription calls.
        EXPECT_EQ( InstructionSetConfigure( &set ), SUCCESS );
    }
    return &set;
}

// --- A small host that runs script threads ---------------------------------------------

std::vector<std::string> shown;
std::vector<int32_t> removed;  // addresses handed to the script remover

// Records each shown message in order; a test compares the whole vector, so messages gathered
// before one "show message" arrive as one entry.
int32_t HostShow( void *, const MString *text ) {
    shown.push_back( MStringText( text ) );
    return SUCCESS;
}
// Host stubs that succeed without doing anything. HostTicks converts any seconds to 0 ticks.
int32_t HostDetach( vm_thread_context_base_t *, void * ) { return SUCCESS; }
int32_t HostTicks( float ) { return 0; }
int32_t HostClearEvent( void *, int32_t ) { return SUCCESS; }
int32_t HostLog( FILE *, const char *, ... ) { return SUCCESS; }
// Stands in for the spell editor's removal of a one-shot script: the thread
// that ran it asks for it once it returns.
int32_t HostRemove( parser_t *, parser_t *local, int32_t address, MString *error ) {
    // Only records the address it is given; nothing is freed or renamed.
    removed.push_back( address );
    return SUCCESS;
}

// A handler table for the base instructions, built once and shared by every thread this file runs.
vm_handler_table_t *Handlers() {
    static vm_handler_table_t table;
    static bool made = false;
    if ( !made ) {
        made = true;
        VmHandlerTableInit( &table );
        EXPECT_EQ( VmHandlerTableCreate( &table, vm_base_handlers, VM_BASE_INSTRUCTION_QTY, nullptr, 0 ), SUCCESS );
    }
    return &table;
}

// Runs a thread from `entry` to its end, in the given spaces.
void RunThread( parser_t *common, parser_t *object, int32_t entry, int32_t action ) {
    // A fixed seed, so random instructions give the same results on every run.
    uint32_t random_state[ 4 ] = { 123456789, 362436069, 521288629, 88675123 };
    vm_thread_context_base_t context;
    ASSERT_EQ( vm_thread_context_base_tCreate( &context ), SUCCESS );
    vm_thread_context_base_tInitScalar( &context );
    // entry is where the thread starts; action chooses what happens when it returns, such as
    // clearing the event or handing the script to the remover.
    ASSERT_EQ( vm_thread_context_base_tStartScalar( &context, entry, action ), SUCCESS );
    // Zero-initialized, so any host hook not set below is null.
    vmh_specific_context env = {};
    env.handlers = Handlers();
    env.parser_object = object;
    env.parser_common = common;
    env.VmDetachOneThread = HostDetach;
    env.VmClearEvent = HostClearEvent;
    env.thread_context = &context;
    env.VmShowMessage = HostShow;
    env.VmLogMessage = HostLog;
    env.VmSecondsToTicks = HostTicks;
    env.random_state = random_state;
    // A negative state means the thread has ended. A state at or above THREAD_WAITING_FIRST is a
    // wait, which the loop ends at once by marking it as running after the wait, so waits take no
    // time. The cap of 100 runs stops a thread that never ends, and the check after the loop then
    // fails.
    for ( int32_t runs = 0; context.state >= 0 && runs < 100; runs++ ) {
        if ( context.state >= THREAD_WAITING_FIRST ) {
            context.state = THREAD_RUNNING_AFTER_WAIT;
        }
        context.executed = 0;
        // ThreadExecuteVmInstructions is called again until it sets executed negative, which ends
        // one run.
        while ( context.executed >= 0 ) {
            ASSERT_EQ( ThreadExecuteVmInstructions( &context, &env ), SUCCESS ) << ErrorText();
        }
    }
    EXPECT_LT( context.state, 0 );
    vm_thread_context_base_tDestroy( &context );
}

// Serializes a parser to bytes. Two snapshots that compare equal show that a refused text changed
// nothing the stored form keeps.
std::vector<uint8_t> Stored( const parser_t *parser ) {
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    EXPECT_EQ( parser_tSerialize( parser, &bytes ), SUCCESS );
    std::vector<uint8_t> out( (uint8_t *)bytes.elements, (uint8_t *)bytes.elements + bytes.nb_elements );
    MArrayDestroy( &bytes );
    return out;
}

// Looks up a global definition by name in the global scope. Its resolving_value is the index used
// with the parser's var_manager, and -1 means the name is not defined.
int32_t GlobalIndex( const parser_t *parser, const char *name ) {
    Text n( name );
    const symbol_t *s = SymbolTableFindDefinition( &parser->symbol_table, &n.s, SYMBOL_TYPE_VARIABLE, GLOBAL_SCOPE_IP );
    return s != nullptr ? s->resolving_value : -1;
}

class DriversTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ParserStaticCreate runs only when no built-in VM types exist yet, so the shared static
        // data is made once per process.
        TestCoreUp();
        if ( parser_static.builtin_vm_types.nb_elements == 0 ) {
            ASSERT_EQ( ParserStaticCreate(), SUCCESS );
        }
        // Every test installs the recording remover again before any thread runs.
        VmSetScriptRemover( HostRemove );
        // core is the common space, local an entity's parser, and scratch the work parser that
        // each compile driver is handed.
        for ( parser_t *p : { &core.p, &local.p, &scratch.p } ) {
            ParserConfigure( p, nullptr, BaseSet(), 0 );
        }
        // Records from the previous test are cleared so each test starts with none.
        shown.clear();
        removed.clear();
    }
    // The counting library in the common parser.
    void LoadLibrary() {
        // Compiles the counting file into the common parser alone, with scratch as the work
        // parser.
        Text path( counting_file ), error;
        ASSERT_EQ( ParserAppendTextFile( &core.p, nullptr, &scratch.p, &path.s, nullptr, &error.s ), SUCCESS );
        ASSERT_EQ( error.str(), "" );
    }
    // Returns the driver's error text, which is empty when the text is accepted. The driver itself
    // returns SUCCESS even on refusal. address starts at -7, so refused rows that expect 0 prove
    // the driver wrote it.
    std::string Append( parser_t *c, parser_t *l, const std::string &text, int32_t *entry = nullptr ) {
        Text error;
        int32_t address = -7;
        EXPECT_EQ( ParserAppend( c, l, &scratch.p, text.c_str(), (int32_t)text.size(), "test", 0, &address, nullptr,
                                 &error.s ),
                   SUCCESS )
            << ErrorText();
        if ( entry != nullptr ) {
            *entry = address;
        }
        return error.str();
    }
    // Compiles one command line into a one-shot script and reports its entry address through
    // entry, again starting from -7.
    std::string Command( parser_t *c, parser_t *l, const std::string &command, int32_t *entry ) {
        Text line( command ), error;
        *entry = -7;
        EXPECT_EQ( ParserAppendInteractive( c, l, &scratch.p, &line.s, entry, nullptr, &error.s ), SUCCESS )
            << ErrorText();
        return error.str();
    }
    Parser core;
    Parser local;
    Parser scratch;
};

// --- A file from dev_data --------------------------------------------------------------

TEST_F( DriversTest, DevDataFileCompilesAndRuns ) {
    // Compiles the library, runs main in the common space, and checks the messages. One of them is
    // the text of an error made on purpose by make_error.
    LoadLibrary();
    Text main_name( "main" );
    int32_t address = 0;
    // A successful lookup must leave the parser's error message empty.
    ASSERT_EQ( ParserFindCoreFunction( &core.p, &main_name.s, &address ), SUCCESS );
    ASSERT_EQ( std::string( MStringText( &core.p.error_message ) ), "" );
    RunThread( &core.p, nullptr, address, ACTION_ON_RETURN_CLEAR_EVENT );
    EXPECT_EQ( shown, ( std::vector<std::string>{ "Hello, the sum is 15",
                                                  "Error in 'make_error': error made on purpose.\n" } ) );
    // "add up" added into the global through its parameter.
    EXPECT_EQ( VarManagerInt( &core.p.var_manager, GlobalIndex( &core.p, "total" ) ), 15 );
    EXPECT_EQ( VarManagerFloat( &core.p.var_manager, GlobalIndex( &core.p, "step" ) ), 0.5f );
}

// Code in an empty parser starts at 1, because word 0 holds PARSER_BYTE_CODE_FILLER. An entity's
// entry carries ADDR_OBJECT_SPACE. A second text starts at the old code length, so texts are
// appended at the end. A text for the common parser gets an address without the flag.
TEST_F( DriversTest, FirstTextIntoAnEmptyParserStartsAtOne ) {
    int32_t entry = 0;
    ASSERT_EQ( Append( &core.p, &local.p, "script a() { }", &entry ), "" );
    EXPECT_EQ( entry, 1 | ADDR_OBJECT_SPACE );
    EXPECT_EQ( MARRAY_AT( &local.p.byte_code, int32_t, 0 ), PARSER_BYTE_CODE_FILLER );
    const int32_t length = local.p.byte_code.nb_elements;
    ASSERT_EQ( Append( &core.p, &local.p, "script b() { }", &entry ), "" );
    EXPECT_EQ( entry, length | ADDR_OBJECT_SPACE );
    ASSERT_EQ( Append( &core.p, nullptr, "script c() { }", &entry ), "" );
    EXPECT_EQ( entry, 1 );
    // A parser linked alone is a space of its own, entered as the common one.
    Parser alone;
    ParserConfigure( &alone.p, nullptr, BaseSet(), 0 );
    // A parser linked alone, without a common one, gets entry 1 with no object-space flag.
    ASSERT_EQ( Append( nullptr, &alone.p, "script d() { }", &entry ), "" );
    EXPECT_EQ( entry, 1 );
}

// Checks the stored value of each kind of global, then runs a script that shows them all. The four
// messages join into one shown text, "-3-0.250000four1.500000", because only the final "show
// message" sends them. A float prints with six decimals.
TEST_F( DriversTest, GlobalsOfEveryKindGetTheirValues ) {
    ASSERT_EQ( Append( nullptr, &local.p,
                       "global n : number = -3; global f : float = -0.25; global t : text = \"four\";\n"
                       "global open : boolean = yes; global pause : wait duration = 1.5;\n"
                       "script show all() { message number( n ); message fractional( f ); message text( t );\n"
                       "  message fractional( pause ); show message; }" ),
               "" );
    const VarManager *vars = &local.p.var_manager;
    EXPECT_EQ( VarManagerInt( vars, GlobalIndex( &local.p, "n" ) ), -3 );
    EXPECT_EQ( VarManagerFloat( vars, GlobalIndex( &local.p, "f" ) ), -0.25f );
    EXPECT_EQ( std::string( MStringText( VarManagerString( (VarManager *)vars, GlobalIndex( &local.p, "t" ) ) ) ),
               "four" );
    const MCustomVariable *open = VarManagerCustomVariable( (VarManager *)vars, GlobalIndex( &local.p, "open" ) );
    // A boolean global is a custom variable whose type is VARIABLE_TYPE_BOOLEAN and whose second
    // data word holds the value.
    EXPECT_EQ( open->type, VARIABLE_TYPE_BOOLEAN );
    EXPECT_EQ( open->data.words[ 1 ], (uint32_t)BOOLEAN_YES );
    // A range keeps its value as its base type, as a local of that type does,
    // so the instructions of fractionals read it.
    EXPECT_EQ( VarManagerFloat( vars, GlobalIndex( &local.p, "pause" ) ), 1.5f );
    Text name( "show all" );
    const symbol_t *script = SymbolTableFindFunctionSymbol( &local.p.symbol_table, &name.s );
    ASSERT_NE( script, nullptr );
    // Linked alone, the parser runs as the common space.
    RunThread( &local.p, nullptr, script->resolving_value, ACTION_ON_RETURN_CLEAR_EVENT );
    EXPECT_EQ( shown, std::vector<std::string>{ "-3-0.250000four1.500000" } );
}


// --- One-line commands ------------------------------------------------------------------

TEST_F( DriversTest, CommandLineRunsInAnEntity ) {
    // Runs the same command twice in the entity. bonus keeps its value between rounds, so each add
    // up( 4, bonus ) raises it by 10: 100 becomes 110, then 120. Each round, the remover receives
    // the entry's index with the flag bits removed.
    LoadLibrary();
    ASSERT_EQ( Append( &core.p, &local.p, "global bonus : number = 100;\n"
                                          "script boast( n : number ) { message text( \"I have \" ); "
                                          "message number( n ); show message; }" ),
               "" );
    for ( int32_t round = 0; round < 2; round++ ) {
        shown.clear();
        removed.clear();
        int32_t entry = 0;
        ASSERT_EQ( Command( &core.p, &local.p, "add up( 4, bonus ); boast( bonus )", &entry ), "" ) << round;
        // The command was compiled with an entity's parser, so its entry is in object space.
        EXPECT_NE( entry & ADDR_OBJECT_SPACE, 0 );
        RunThread( &core.p, &local.p, entry, ACTION_ON_RETURN_REMOVE_SCRIPT );
        EXPECT_EQ( shown, std::vector<std::string>{ round == 0 ? "I have 110" : "I have 120" } );
        // The thread's end hands its one-shot script to the remover.
        EXPECT_EQ( removed, std::vector<int32_t>{ ADDR_INDEX( entry ) } );
    }
}

// Without an entity's parser, the command compiles into the common space. Its entry is positive
// and lacks the object-space flag, and it reads the library's global greeting.
TEST_F( DriversTest, ConsoleCommandRunsInTheCommonSpace ) {
    LoadLibrary();
    int32_t entry = 0;
    ASSERT_EQ( Command( &core.p, nullptr, "message text( greeting ); show message", &entry ), "" );
    EXPECT_EQ( entry & ADDR_OBJECT_SPACE, 0 );
    EXPECT_GT( entry, 0 );
    RunThread( &core.p, nullptr, entry, ACTION_ON_RETURN_REMOVE_SCRIPT );
    EXPECT_EQ( shown, std::vector<std::string>{ "Hello" } );
}

struct CommandCase {
    const char *fault;  // what the row would catch
    const char *command;
    // Expected error text; an empty string means the command is accepted and run.
    const char *message;  // empty: accepted
};

// A command is compiled as the body of a one-shot script. Braces and the keywords global, script,
// type and object are refused with error 401 on the line where they occur, so no command can close
// that script or define anything lasting. A brace inside a string or after # is accepted. An empty
// command is accepted too.
const CommandCase command_cases[] = {
    { "a brace closes the one-shot script and defines a lasting one",
      "show message; } script evil() { show message", "Line 1 : Compiler error 401: '}' is not allowed in a command" },
    { "a lasting global slipped in after the wrapper",
      "} global stolen : number = 1; script x() {", "Line 1 : Compiler error 401: '}' is not allowed in a command" },
    { "a global inside the body", "global g : number = 1",
      "Line 1 : Compiler error 401: 'global' is not allowed in a command" },
    { "a script keyword", "script", "Line 1 : Compiler error 401: 'script' is not allowed in a command" },
    { "a type keyword", "type", "Line 1 : Compiler error 401: 'type' is not allowed in a command" },
    { "an object keyword", "object", "Line 1 : Compiler error 401: 'object' is not allowed in a command" },
    { "an opening brace", "{ show message }", "Line 1 : Compiler error 401: '{' is not allowed in a command" },
    { "a brace on a later line", "show message;\n}", "Line 2 : Compiler error 401: '}' is not allowed in a command" },
    { "the reserved name belongs to the wrapper alone", "interactivetmp",
      "Line 1 : Parser error 112: unauthorized reserved keyword" },
    { "an unterminated string cannot eat the wrapper", "message text( \"abc",
      "Line 1 : Parser error 103: unexpected end of file within a string" },
    { "a comment does not swallow the wrapper's end", "show message # } and more", "" },
    { "a brace inside a string is text", "message text( \"}\" ); show message", "" },
    { "an instruction name that ends the command", "show message", "" },
    { "an empty command", "", "" },
};

// Tries every command in the entity's parser and in the common one. A refusal must leave entry at
// 0 and the target's stored bytes unchanged. An accepted command is run, and its end must hand
// exactly its own index to the remover.
TEST_F( DriversTest, CommandsCannotReachOutsideTheirScript ) {
    LoadLibrary();
    ASSERT_EQ( Append( &core.p, &local.p, "script own() { }" ), "" );
    for ( const CommandCase &c : command_cases ) {
        for ( int32_t with_local = 0; with_local < 2; with_local++ ) {
            parser_t *target = with_local ? &local.p : &core.p;
            // Snapshot taken before the command, to compare after a refusal.
            const std::vector<uint8_t> stored = Stored( target );
            int32_t entry = 0;
            const std::string message = Command( &core.p, with_local ? &local.p : nullptr, c.command, &entry );
            EXPECT_EQ( message, c.message ) << c.fault;
            // A non-empty expected message means the command must have been refused.
            if ( *c.message != '\0' ) {
                EXPECT_EQ( entry, 0 ) << c.fault;
                EXPECT_EQ( Stored( target ), stored ) << c.fault;
                continue;
            }
            shown.clear();
            removed.clear();
            RunThread( &core.p, with_local ? &local.p : nullptr, entry, ACTION_ON_RETURN_REMOVE_SCRIPT );
            EXPECT_EQ( removed, std::vector<int32_t>{ ADDR_INDEX( entry ) } ) << c.fault;
            // The test host's remover only records its call, and in the
            // common space a one-shot script that stays would clash with the
            // next command: rename it as a removal would have freed the name.
            if ( !with_local ) {
                Text name( LINKER_RESERVED_NAME );
                symbol_t *s = SymbolTableFindFunctionSymbol( &core.p.symbol_table, &name.s );
                ASSERT_NE( s, nullptr ) << c.fault;
                // Appending the entry number makes each renamed script unique across rows.
                MStringCopyChars( &s->name, ( "done " + std::to_string( entry ) ).c_str() );
            }
        }
    }
    // None of the refused commands left a script or a global behind.
    for ( const char *name : { "evil", "x", "stolen", "g" } ) {
        Text n( name );
        // Checks both parsers, since a refused command may have targeted either.
        EXPECT_EQ( SymbolTableFindDefinition( &local.p.symbol_table, &n.s, -1, GLOBAL_SCOPE_IP ), nullptr ) << name;
        EXPECT_EQ( SymbolTableFindDefinition( &core.p.symbol_table, &n.s, -1, GLOBAL_SCOPE_IP ), nullptr ) << name;
    }
}

// --- Rollback ----------------------------------------------------------------------------

struct RefusedText {
    const char *fault;
    const char *text;
    // Expected error text when the text goes to the entity's parser.
    const char *message;
};

// Texts refused at each stage: the tokenizer, the analyzer, the linker after merging, a name that
// clashes with the library in the common parser, and a name that clashes with one already in the
// target.
const RefusedText refused_texts[] = {
    { "a tokenizer error", "script a() { x : text = \"abc }",
      "Line 1 : Parser error 103: unexpected end of file within a string" },
    { "an analyzer error", "global x : float = 1;", "Line 1 : Analyzer error 207: float expected" },
    { "a linker error after the merge", "global g : number = 1; script b() { missing spell; }",
      "Linker error 306: unknown script 'missing spell'" },
    { "a clash with the library", "script main() { }", "Linker error 305: shadow definition for 'main'" },
    { "a clash inside the parser", "script own() { }", "Linker error 302: 'own' is already defined" },
};

// Appends each refused text to the entity's parser, then to the common one. Each time, entry must
// stay 0 and both the stored bytes and the global count must be unchanged. Two rows differ in the
// common space. own is new there and is accepted, and main then clashes in the same parser, so
// error 302 is reported in place of 305.
TEST_F( DriversTest, ARefusedTextLeavesTheTargetByteForByte ) {
    LoadLibrary();
    ASSERT_EQ( Append( &core.p, &local.p, "global mine : text = \"kept\"; script own() { message text( mine ); }" ),
               "" );
    for ( const RefusedText &r : refused_texts ) {
        for ( int32_t with_local = 1; with_local >= 0; with_local-- ) {
            parser_t *target = with_local ? &local.p : &core.p;
            const std::vector<uint8_t> stored = Stored( target );
            // The count of globals is compared too, alongside the stored bytes.
            const int32_t globals = target->global_var_qty;
            int32_t entry = 0;
            std::string message = Append( &core.p, with_local ? &local.p : nullptr, r.text, &entry );
            if ( !with_local && std::string( r.fault ) == "a clash inside the parser" ) {
                // "own" lives in the entity's parser; in the common one it is new.
                EXPECT_EQ( message, "" );
                continue;
            }
            if ( !with_local && std::string( r.fault ) == "a clash with the library" ) {
                EXPECT_EQ( message, "Linker error 302: 'main' is already defined" );
            } else {
                EXPECT_EQ( message, r.message ) << r.fault;
            }
            EXPECT_EQ( entry, 0 ) << r.fault;
            EXPECT_EQ( Stored( target ), stored ) << r.fault << " " << with_local;
            EXPECT_EQ( target->global_var_qty, globals ) << r.fault;
        }
    }
}

// A missing file is a message, not a failed result. The two file drivers word it differently, and
// the common parser's stored bytes stay the same. A file only parsed and analyzed gets code words
// and counts its 3 globals, but no variables are created yet.
TEST_F( DriversTest, FileProblemsAreMessages ) {
    Text missing( "dev_data/sigilcode/no such file.sigil" ), error;
    ASSERT_EQ( ParserLoadParseAndAnalyzeScriptTextFile( &scratch.p, &missing.s, nullptr, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "File 'dev_data/sigilcode/no such file.sigil': 'dev_data/sigilcode/no such file.sigil': "
                            "failed to open file" );
    const std::vector<uint8_t> stored = Stored( &core.p );
    ASSERT_EQ( ParserAppendTextFile( &core.p, nullptr, &scratch.p, &missing.s, nullptr, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "'dev_data/sigilcode/no such file.sigil': failed to open file" );
    EXPECT_EQ( Stored( &core.p ), stored );

    // A file read alone is analyzed, not merged or linked: its call of a
    // script it does not define stays for the link.
    Text path( counting_file );
    ASSERT_EQ( ParserLoadParseAndAnalyzeScriptTextFile( &scratch.p, &path.s, nullptr, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_GT( scratch.p.byte_code.nb_elements, 0 );
    EXPECT_EQ( scratch.p.global_var_qty, 3 );
    EXPECT_EQ( scratch.p.var_manager.list.nb_elements, 0 );
}

// --- The spell editor's line ---------------------------------------------------------------

TEST_F( DriversTest, OneLineCompile ) {
    struct Row {
        const char *line;
        const char *message;
        int32_t tokens;
    } rows[] = {
        { "count : number = 5;", "", 6 },
        { "again >", "", 2 },
        { "add number( count, 2 );", "", 7 },
        { "", "Compiler error 403: empty line", 0 },
        { "x : float = 1;", "Analyzer error 207: float expected", 6 },
        { "\"open", "Line 1 : Parser error 103: unexpected end of file within a string", 0 },
    };
    MArray tokens;
    TokenArrayCreate( &tokens );
    for ( const Row &r : rows ) {
        Text line( r.line ), error;
        ASSERT_EQ( ParseAndAnalyzeOneLine( nullptr, &scratch.p, &tokens, &line.s, &error.s ), SUCCESS ) << r.line;
        EXPECT_EQ( error.str(), r.message ) << r.line;
        EXPECT_EQ( tokens.nb_elements, r.tokens ) << r.line;
    }
    MArrayDestroy( &tokens );
}

// --- Dumps ------------------------------------------------------------------------------------

TEST_F( DriversTest, DumpsUseFlatNamesInTheDumpFolder ) {
    // The dump folder lives in the shared parser_static and is reset at the end of the test.
    const std::string folder = TestTempDir();
    ASSERT_EQ( MStringCopyChars( &parser_static.dump_folder, folder.c_str() ), SUCCESS );
    core.p.dump_files = 1;
    scratch.p.dump_files = 1;
    // The path mixes a backslash and a slash on purpose.
    Text path( "dev_data\\sigilcode/counting.sigil" ), error;
    // The reader takes either separator; the dump name has neither.
    ASSERT_EQ( ParserAppendTextFile( &core.p, nullptr, &scratch.p, &path.s, nullptr, &error.s ), SUCCESS )
        << ErrorText();
    EXPECT_EQ( error.str(), "" );
    // The dump name is "p-" followed by the path, with each separator turned into '-'.
    const std::string base = folder + "/p-dev_data-sigilcode-counting.sigil";
    for ( const char *suffix : { ".tokens.txt", ".linker-0.txt", "-2a-linker.txt", "-2a-commands.txt",
                                 "-3a-linker.txt", "-3a-commands.txt" } ) {
        EXPECT_NE( TestReadFile( base + suffix ), "" ) << suffix;
    }
    // The linker dump after merging must mention the library's script add up.
    EXPECT_NE( TestReadFile( base + "-3a-linker.txt" ).find( " add up " ), std::string::npos );
    // Dumping is turned off again so later tests write no files.
    core.p.dump_files = 0;
    scratch.p.dump_files = 0;
    MStringEmpty( &parser_static.dump_folder );
}

}  // namespace

namespace {

// --- Any text is a message, never an assertion ------------------------------------------

const char *const vocabulary[] = {
    "script", "global", "type", "object", "a", "b", "x", "spell", "number", "float", "text", "boolean", ":", "=",
    ";", ",", "(", ")", "{", "}", ">", "-", "_", ".", "0", "7", "2.5", "\"s\"", "end", "add number", "go to label",
    "if true go to label", "show message", "allow_errors", "until check", "yes", "return", "message text",
    "wait", "#c\n", "\n", "add up", "greeting", "total",
};

// Builds 3000 texts of 1 to 24 vocabulary words from a fixed xorshift sequence. Every third text
// is wrapped in a uniquely named script; odd rounds go in as commands and even rounds are
// appended. Round 3 is both, and the wrapper's script keyword makes it a refused command. Accepted
// texts stay in the entity's parser, so later rounds compile against a growing parser. The test
// expects that at least one text is accepted.
TEST_F( DriversTest, RandomTextsAreRefusedOrLinkedNeverAsserted ) {
    LoadLibrary();
    ASSERT_EQ( Append( &core.p, &local.p, "global mine : number = 1; script own( n : number ) { }" ), "" );
    // A fixed seed, so the same 3000 texts are generated on every run.
    uint32_t state = 2463534242u;
    const int32_t words = (int32_t)( sizeof( vocabulary ) / sizeof( vocabulary[ 0 ] ) );
    int32_t accepted = 0;
    for ( int32_t round = 0; round < 3000; round++ ) {
        std::string text;
        if ( round % 3 == 0 ) {
            text = "script r" + std::to_string( round ) + "() { ";
        }
        // A 32-bit xorshift step with shifts 13, 17 and 5.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // 1 + state % 24 gives a length from 1 to 24 words.
        const int32_t length = 1 + (int32_t)( state % 24 );
        for ( int32_t i = 0; i < length; i++ ) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            text += vocabulary[ state % (uint32_t)words ];
            text += " ";
        }
        if ( round % 3 == 0 ) {
            text += "}";
        }
        const bool command = round % 2 == 1;
        const std::vector<uint8_t> stored = Stored( &local.p );
        std::string message;
        int32_t entry = 0;
        if ( command ) {
            message = Command( &core.p, &local.p, text, &entry );
        } else {
            message = Append( &core.p, &local.p, text, &entry );
        }
        // An accepted text must have landed in the entity's space. A refused one must leave entry
        // at 0 and the stored bytes unchanged.
        if ( message.empty() ) {
            accepted++;
            EXPECT_NE( entry & ADDR_OBJECT_SPACE, 0 ) << text;
        } else {
            EXPECT_EQ( entry, 0 ) << text;
            EXPECT_EQ( Stored( &local.p ), stored ) << text << " -> " << message;
        }
    }
    EXPECT_GT( accepted, 0 );
}

}  // namespace

namespace {

// Cuts a text into fragments at blanks and punctuation, keeping the separators.
std::vector<std::string> Fragments( const std::string &text ) {
    // Each separator is its own fragment, and no character is dropped: "a(b)" gives "a", "(", "b",
    // ")". Joining the fragments therefore gives the text back.
    std::vector<std::string> out;
    std::string word;
    for ( char c : text ) {
        if ( std::strchr( " \n(){};:,=>", c ) != nullptr ) {
            if ( !word.empty() ) {
                out.push_back( word );
            }
            word.clear();
            out.push_back( std::string( 1, c ) );
        } else {
            word += c;
        }
    }
    // Keeps a final word that no separator follows.
    if ( !word.empty() ) {
        out.push_back( word );
    }
    return out;
}

// Damages the library 400 times, with 1 to 3 edits each: erasing a fragment, inserting a copy of
// one, or swapping two. Each damaged text is compiled alone into a fresh parser. A refusal must
// leave that parser with no code words, no symbols and no variables.
TEST_F( DriversTest, DamagedLibraryTextsAreRefusedOrLinkedNeverAsserted ) {
    const std::string library = TestReadFile( counting_file );
    ASSERT_NE( library, "" );
    const std::vector<std::string> fragments = Fragments( library );
    uint32_t state = 88675123u;
    // The same xorshift step as the random-text test, with its own seed.
    auto next = [ &state ]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for ( int32_t round = 0; round < 400; round++ ) {
        std::vector<std::string> damaged = fragments;
        for ( int32_t k = 1 + (int32_t)( next() % 3 ); k > 0; k-- ) {
            const size_t at = next() % damaged.size();
            switch ( next() % 3 ) {
                case 0:
                    damaged.erase( damaged.begin() + (long)at );
                    break;
                case 1:
                    damaged.insert( damaged.begin() + (long)at, damaged[ next() % damaged.size() ] );
                    break;
                default:
                    std::swap( damaged[ at ], damaged[ next() % damaged.size() ] );
                    break;
            }
        }
        std::string text;
        for ( const std::string &p : damaged ) {
            text += p;
        }
        // A fresh parser each round, so a damaged text cannot inherit definitions from an earlier
        // round.
        Parser target;
        ParserConfigure( &target.p, nullptr, BaseSet(), 0 );
        int32_t entry = 0;
        const std::string message = Append( nullptr, &target.p, text, &entry );
        if ( !message.empty() ) {
            // Even the filler word at address 0 must not remain after a refusal.
            EXPECT_EQ( target.p.byte_code.nb_elements, 0 ) << text;
            EXPECT_EQ( SymbolTableCount( &target.p.symbol_table ), 0 ) << text;
            EXPECT_EQ( target.p.var_manager.list.nb_elements, 0 ) << text;
        }
    }
}

}  // namespace
