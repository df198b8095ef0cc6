// Script libraries and the script self-test: the core libraries load, broken
// libraries leave their parser as it was, the base instruction descriptions
// are what the editor and the compiler read, and the self-test passes in a
// debug start and fails when a script's output or compilation is wrong.
#include "cs_ms_libraries.h"

#include <cstring>
#include <strings.h>
#include <filesystem>

#include "c_client_instruction_set.h"
#include "cs_marray_string.h"
#include "cs_unit_tests_context.h"
#include "s_sentient_instruction_set.h"
#include "test_ms_scripts.h"

using namespace scripts;

namespace fs = std::filesystem;

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// --- Libraries -------------------------------------------------------------------------

static int32_t BuildClientSet( InstructionSet *set, bool *read ) {
    // Has the builder shape that ScriptWorld takes. It returns 1 when the client load fails or its
    // lists were not read, and otherwise configures the set.
    if ( ClientInstructionSetLoad( set, read ) != SUCCESS || !*read ) {
        return 1;
    }
    return InstructionSetConfigure( set );
}

// Each core library is loaded with the instruction set it is compiled against in the game. The
// checks are: no message, the list's two lines handed back, every named script present, and a
// spell that calls "say" linking.
TEST( ScriptLibrariesTest, EveryCoreLibraryLoadsWithoutAMessage ) {
    const struct {
        const char *list;
        std::vector<const char *> scripts;
        ScriptWorld::set_builder_t set;  // the set the library is compiled with in the game
    } cases[] = {
        // The client library runs on the client's host: the client set.
        { CORE_CLIENT_LIBRARY_FILE, { "say", "limit number", "console line", "autoexec client" }, BuildClientSet },
        // The creatures' main procedures move and look: entity instructions.
        { CORE_SENTIENT_LIBRARY_FILE, { "say number", "report last error", "pause for", "wolf_main" },
          SentientInstructionSetBuild },
        { CORE_SERVER_LIBRARY_FILE, { "absolute number", "announce" }, ScriptWorld::BuildBaseSet },
        { CORE_TEST_LIBRARY_FILE, { "show text line", "show check", "double number" }, ScriptWorld::BuildBaseSet },
    };
    for ( const auto &c : cases ) {
        ScriptWorld w( c.set );
        Text list( c.list );
        Lines lines;
        Text error;
        ASSERT_EQ( LoadVMRoutines( &w.core, &list.s, &lines.a, nullptr, &w.set, nullptr, 0, &error.s ), SUCCESS );
        EXPECT_EQ( error.str(), "" ) << c.list;
        // Each core list here is expected to be two lines long.
        EXPECT_EQ( lines.a.nb_elements, 2 ) << c.list << ": the list's lines are handed back";
        for ( const char *script : c.scripts ) {
            EXPECT_NE( w.Script( &w.core, script ), nullptr ) << c.list << " lacks " << script;
        }
        // A spell of an entity links against it.
        EXPECT_EQ( w.Compile( "script spell() { say( \"hello\" ); }\n" ), "" ) << c.list;
    }
}

// The core library of the sentient beings, loaded into the world's core
// parser as the entity host loads it.
static void LoadSentientLibrary( ScriptWorld &w ) {
    // Loads the library with ASSERTs inside a void helper, which is why the caller wraps it in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    Text list( CORE_SENTIENT_LIBRARY_FILE );
    Lines lines;
    Text error;
    ASSERT_EQ( LoadVMRoutines( &w.core, &list.s, &lines.a, nullptr, &w.set, nullptr, 0, &error.s ), SUCCESS );
    ASSERT_EQ( error.str(), "" );
}

// Traced: n is -7 and becomes 7. m becomes the larger of 7 and 3, which is 7. Limiting n to 0 to 5
// gives 5. c goes from 9 to 10 and stays at 10 on the second count. A negative pause returns at
// once.
TEST( ScriptLibrariesTest, LibraryRoutinesRunFromASpell ) {
    ScriptWorld w( SentientInstructionSetBuild );
    ASSERT_NO_FATAL_FAILURE( LoadSentientLibrary( w ) );
    int32_t entry = 0;
    ASSERT_EQ( w.Compile( "script spell() {\n"
                          "  n : number = -7; m : number = 0;\n"
                          "  absolute number( n ); say number( \"abs \", n );\n"
                          "  larger number( m, n, 3 ); say number( \"max \", m );\n"
                          "  limit number( n, 0, 5 ); say number( \"limited \", n );\n"
                          "  c : number = 9; count up to( c, 10 ); count up to( c, 10 ); say number( \"count \", c );\n"
                          "  pause for( -1.0 ); say( \"paused\" );\n"
                          "}\n",
                          true, &entry ),
               "" );
    EXPECT_EQ( RunThread( w, entry ), "abs 7\nmax 7\nlimited 5\ncount 10\npaused\n" );
}

// The value of a global of the core parser, by name.
static int32_t CoreNumber( ScriptWorld &w, const char *name ) {
    // A linear scan for a global variable definition whose name matches regardless of case. The
    // value is read as an int32 from the variable manager at the symbol's resolving_value index.
    const int32_t total = SymbolTableCount( &w.core.symbol_table );
    for ( int32_t i = 0; i < total; i++ ) {
        const symbol_t *symbol = SymbolTableAt( &w.core.symbol_table, i );
        if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->symbol_type == SYMBOL_TYPE_VARIABLE &&
             symbol->scope_ip == GLOBAL_SCOPE_IP && strcasecmp( MStringText( &symbol->name ), name ) == 0 ) {
            return MARRAY_AT( &w.core.var_manager.list, MManagedVar, symbol->resolving_value ).value.value.as_int32;
        }
    }
    // The sentinel -12345 matches no expected value, so a missing global fails twice: once here
    // and once at the comparison.
    ADD_FAILURE() << name << " is no global of the library";
    return -12345;
}

// One player's spell may not change what the library means for every other:
// a write to one of its constants, by any path, is refused with a script
// error (naming it as the compiler folds names), and the next spell reads the
// library's value.
TEST( ScriptLibrariesTest, ASpellCannotChangeTheLibrarysConstants ) {
    // Library constants are kept only after the library is loaded and before any spell is
    // compiled, as in the entity host.
    ScriptWorld w( SentientInstructionSetBuild );
    ASSERT_NO_FATAL_FAILURE( LoadSentientLibrary( w ) );
    ASSERT_EQ( SUCCESS, ParserKeepLibraryConstants( &w.core ) );  // as the entity host does
    // "bump" writes through its parameter. It is compiled once, before the rows, so one row can
    // reach a constant through it.
    ASSERT_EQ( "", w.Compile( "script bump( n : number ) { set number( n, 7 ); }\n" ) );
    const struct {
        const char *spell;  // the body of a spell
        const char *constant;
        int32_t value;  // as the library gives it
        const char *shown;
    } rows[] = {
        { "set number( TAB_HEALTH, 3 );", "TAB_HEALTH", 1,
          "Error in 'set number': 'tab_health' is a constant of the library, no spell may change it.\nSpell "
          "stopped.\n" },
        { "increase number( TAB_SKILLS );", "TAB_SKILLS", 3,
          "Error in 'increase number': 'tab_skills' is a constant of the library, no spell may change it.\nSpell "
          "stopped.\n" },
        { "subtract number( TAB_DEZAV, 5 );", "TAB_DEZAV", 2,
          "Error in 'subtract number': 'tab_dezav' is a constant of the library, no spell may change it.\nSpell "
          "stopped.\n" },
        // A handler of its own, not the loop's.
        { "random integer( TAB_HEALTH, 1 );", "TAB_HEALTH", 1,
          "Error in 'random integer': 'tab_health' is a constant of the library, no spell may change it.\nSpell "
          "stopped.\n" },
        // Through a parameter that refers to it.
        { "bump( IS_MENU_STATE_SPELL_EDITOR_ROOT );", "IS_MENU_STATE_SPELL_EDITOR_ROOT", 1,
          "Error in 'set number': 'is_menu_state_spell_editor_root' is a constant of the library, no spell may "
          "change it.\nSpell stopped.\n" },
        // Errors allowed: the spell goes on, the write stays undone.
        { "allow_errors( always ); set number( TAB_HEALTH, 3 ); say number( \"tab \", TAB_HEALTH );", "TAB_HEALTH",
          1, "tab 1\n" },
        // Reading one is what constants are for.
        { "v : number = 0; set number( v, TAB_SKILLS ); add number( v, TAB_HEALTH ); say number( \"sum \", v );",
          "TAB_SKILLS", 3, "sum 4\n" },
    };
    int32_t k = 0;
    for ( const auto &r : rows ) {
        // A numbered suffix gives every row's spells their own names, since all of them compile
        // into the same world.
        const std::string n = std::to_string( k++ );
        int32_t entry = 0;
        ASSERT_EQ( "", w.Compile( "script spell" + n + "() { " + r.spell + " }\n", true, &entry ) ) << r.spell;
        EXPECT_EQ( r.shown, RunThread( w, entry ) ) << r.spell;
        // The constant still holds the library's value after the refused write.
        EXPECT_EQ( r.value, CoreNumber( w, r.constant ) ) << r.spell;
        // Another player's spell reads the library's value.
        ASSERT_EQ( "", w.Compile( "script other" + n + "() { say number( \"\", " + std::string( r.constant ) + " ); }\n",
                                  true, &entry ) );
        // The prefix is empty, so the output is just the number and a newline.
        EXPECT_EQ( std::to_string( r.value ) + "\n", RunThread( w, entry ) ) << r.spell;
    }
}

// A library folder of the test's own, with its list file.
struct LibraryFiles {
    // The folder comes from TestTempDir. List writes each file there and then a library.lst that
    // names each file by its full path, one per line, and returns that list's path.
    fs::path folder = TestTempDir();
    std::string List( const std::vector<std::pair<std::string, std::string>> &files ) {
        std::string list;
        for ( const auto &f : files ) {
            WriteFile( folder / f.first, f.second );
            list += ( folder / f.first ).string() + "\n";
        }
        WriteFile( folder / "library.lst", list );
        return ( folder / "library.lst" ).string();
    }
};

// One broken library: which fault it has, the files to write, and a part of the message its load
// must report.
struct BrokenLibraryCase {
    const char *fault;
    std::vector<std::pair<std::string, std::string>> files;
    const char *message_part;
};

TEST( ScriptLibrariesTest, ABrokenLibraryLeavesTheParserAsItWas ) {
    // Each case pairs a library fault with the message part its load must produce: an analyzer
    // error, an unknown script, a duplicate script, or an unopenable file.
    const BrokenLibraryCase cases[] = {
        { "a file that does not compile",
          { { "good.sigil", "script fine() { nop; }\n" }, { "bad.sigil", "script broken() { nop }\n" } },
          "Analyzer error" },
        { "a call that does not link",
          { { "good.sigil", "script fine() { nop; }\n" }, { "calls.sigil", "script caller() { missing; }\n" } },
          "Linker error 306: unknown script 'missing'" },
        { "two files defining one script",
          { { "one.sigil", "script twice() { nop; }\n" }, { "two.sigil", "script twice() { nop; }\n" } },
          "Linker error 302" },
        { "a listed file that is missing", { { "good.sigil", "script fine() { nop; }\n" } }, "failed to open file" },
    };
    for ( const BrokenLibraryCase &c : cases ) {
        ScriptWorld w;
        // A global and a script are compiled first, so the snapshot shows whether the failed load
        // disturbed existing state.
        ASSERT_EQ( w.Compile( "global kept : number = 4;\nscript already() { nop; }\n", false ), "" );
        const std::vector<uint8_t> before = Stored( &w.core );
        LibraryFiles files;
        std::string list_path = files.List( c.files );
        // Only this case lists an extra file that is never written.
        if ( std::string( c.fault ) == "a listed file that is missing" ) {
            std::ofstream( list_path, std::ios::app ) << ( files.folder / "absent.sigil" ).string() << "\n";
        }
        Text list( list_path );
        Lines lines;
        Text error;
        // A broken library still returns SUCCESS. The fault reaches the caller only through the
        // error text.
        ASSERT_EQ( LoadVMRoutines( &w.core, &list.s, &lines.a, nullptr, &w.set, nullptr, 0, &error.s ), SUCCESS )
            << c.fault;
        EXPECT_NE( error.str().find( c.message_part ), std::string::npos ) << c.fault << ": " << error.str();
        // The stored bytes and the global count must match the snapshot, so the whole load was
        // undone, not just the failing file.
        EXPECT_EQ( Stored( &w.core ), before ) << c.fault << ": the parser was not rolled back";
        EXPECT_EQ( w.core.global_var_qty, 1 ) << c.fault;
        // And the parser still takes a good library afterwards.
        LibraryFiles good;
        // "fine" calls "kept", which is defined as a script here while the global "kept" from the
        // first compile still exists. The load must report that clash and undo itself as well.
        Text good_list( good.List( { { "fine.sigil", "script fine() { kept; }\nscript kept() { }\n" } } ) );
        ASSERT_EQ( LoadVMRoutines( &w.core, &good_list.s, &lines.a, nullptr, &w.set, nullptr, 0, &error.s ),
                   SUCCESS );
        EXPECT_NE( error.str(), "" ) << c.fault << ": 'kept' is a global variable already, the script must clash";
        EXPECT_EQ( Stored( &w.core ), before ) << c.fault;
    }
}

TEST( ScriptLibrariesTest, AMissingListNamesItselfAndChangesNothing ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "script already() { nop; }\n", false ), "" );
    const std::vector<uint8_t> before = Stored( &w.core );
    // The path is passed as written, and the message quotes it exactly.
    Text list( "data\\scripts\\no_such_library.lst" );
    Lines lines;
    Text error;
    ASSERT_EQ( LoadVMRoutines( &w.core, &list.s, &lines.a, nullptr, &w.set, nullptr, 0, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "Error while loading VM routines from 'data\\scripts\\no_such_library.lst'" );
    EXPECT_EQ( Stored( &w.core ), before );
    // No list lines are handed back when the list itself cannot be opened.
    EXPECT_EQ( lines.a.nb_elements, 0 );
}

TEST( ScriptLibrariesTest, BlankLinesOfAListAreSkipped ) {
    ScriptWorld w;
    LibraryFiles files;
    std::string list_path = files.List( { { "a.sigil", "script from a() { nop; }\n" } } );
    // Appends an empty line, the second file's path and two more newlines, so blank lines sit both
    // between and after entries.
    std::ofstream( list_path, std::ios::app ) << "\n" << ( files.folder / "a2.sigil" ).string() << "\n\n";
    // "from a2" calls "from a" from the earlier file, so the load succeeds only if both listed
    // files are read and linked together.
    WriteFile( files.folder / "a2.sigil", "script from a2() { from a; }\n" );
    Text list( list_path );
    Lines lines;
    Text error;
    ASSERT_EQ( LoadVMRoutines( &w.core, &list.s, &lines.a, nullptr, &w.set, nullptr, 0, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_NE( w.Script( &w.core, "from a2" ), nullptr );
}

// --- Base instruction descriptions ---------------------------------------------------------

TEST( ScriptLibrariesTest, BaseInstructionNamesInOpcodeOrder ) {
    // The names are in opcode order, and the table's length is VM_BASE_INSTRUCTION_QTY.
    ScriptWorld w;
    const char *const names[ VM_BASE_INSTRUCTION_QTY ] = {
        "_halt0", "_halt1", "_exec", "_alloc", "_createi", "_createf", "_creates", "_createc", "set number",
        "set fractional", "set text", "set value", "return", "wait", "yield", "wait ticks", "nop", "abort",
        "go to label", "if true go to label", "if false go to label", "if error go to label",
        "if no error go to label", "allow_errors", "clear_error", "make_error", "get_last_error", "increase number",
        "increase fractional", "decrease number", "decrease fractional", "add number", "add fractional",
        "subtract number", "subtract fractional", "is equal to boolean", "is equal to number", "is less than number",
        "is less than or equal to number", "is greater than number", "is greater than or equal to number",
        "is equal to fractional", "is less than fractional", "is less than or equal to fractional",
        "is greater than fractional", "is greater than or equal to fractional", "is equal to custom", "inspect",
        "random integer", "random fractional", "constrain", "append text", "append number", "append fractional",
        "is_empty", "capitalize", "message number", "message fractional", "message text", "msgclear",
        "message new line", "show message", "msglog", "menu_clear_all", "menu_stack", "menu_scrollable_stack",
        "menu_set_background", "menu_stack_end", "menu_stack_set_padding", "menu_stack_set_spacing",
        "menu_stack_set_alignment", "menu_set_position", "menu_send", "menu_send_update", "menu_close",
        "menu_add_image", "menu_add_button", "menu_add_label", "menu_set_id", "menu_set_size", "menu_set_style",
        "property_print", "property_seti", "property_setb", "property_setf", "property_sets", "property_geti",
        "property_getb", "property_getf", "property_gets",
    };
    ASSERT_EQ( InstructionSetInstructionCount( &w.set ), VM_BASE_INSTRUCTION_QTY );
    ASSERT_EQ( InstructionSetCategoryCount( &w.set ), INSTRUCTION_SET_BASE_CATEGORY_QTY );
    for ( int32_t op = 0; op < VM_BASE_INSTRUCTION_QTY; op++ ) {
        const Callable *c = InstructionSetGetDescription( &w.set, op );
        EXPECT_EQ( Str( &c->name ), names[ op ] ) << "opcode " << op;
        EXPECT_EQ( c->parameter_names.nb_elements, VM_MAX_NB_PARAMS ) << "opcode " << op;
        EXPECT_GE( c->category, 0 );
        EXPECT_LT( c->category, INSTRUCTION_SET_BASE_CATEGORY_QTY );
        // Looking up each name must give back its own opcode. A duplicate would return the lower
        // opcode instead, since the lowest holder wins.
        EXPECT_EQ( op, InstructionSetFindInstruction( &w.set, &c->name ) ) << names[ op ] << " must be unique";
        // The handler table agrees on every opcode.
        EXPECT_STREQ( vm_base_handlers[ op ].name, names[ op ] );
        // A leading underscore marks an internal instruction, which must sit in category 0 with no
        // help text.
        const bool internal = names[ op ][ 0 ] == '_';
        if ( internal ) {
            EXPECT_EQ( c->category, 0 ) << names[ op ];
            EXPECT_EQ( Str( &c->description ), "" ) << names[ op ];
        }
    }
}

// The editor-facing fields of one base opcode: four types, four names, help text, icon and
// category.
struct DescriptionCase {
    int32_t opcode;
    std::vector<int32_t> types;
    std::vector<const char *> parameter_names;
    const char *help;
    const char *icon;
    int32_t category;
};

// The rows cover internal opcodes (empty names, "unknown.png"), typed ones using the custom type
// ids 7000 to 7003, and one that uses all four parameters.
TEST( ScriptLibrariesTest, BaseDescriptionsAsTheEditorShowsThem ) {
    ScriptWorld w;
    const DescriptionCase cases[] = {
        { 4, { 1, 1, 0, 0 }, { "", "", "", "" }, "", "unknown.png", 0 },
        { 8, { 1, 1, 0, 0 }, { "Variable to modify", "New value", "", "" }, "Set the value of a numeric variable.",
          "set.png", 4 },
        { 10, { 3, 3, 0, 0 }, { "Variable to modify", "New value", "", "" }, "Set the value of a text variable.",
          "set.png", 5 },
        { 11, { 4, 4, 0, 0 }, { "Variable to modify", "New value", "", "" },
          "Set the value of a custom type variable.", "unknown.png", 1 },
        { 12, { 0, 0, 0, 0 }, { "", "", "", "" }, "Stop the script and return to a higher-level script.", "return.png",
          3 },
        { 13, { 7003, 0, 0, 0 }, { "Duration (in seconds)", "", "", "" }, "Wait for a given period of time.",
          "wait.png", 3 },
        { 21, { 5, 0, 0, 0 }, { "Label to go to", "", "", "" },
          "If an error occured, continue script from the given label.", "unknown.png", 1 },
        { 23, { 7001, 0, 0, 0 }, { "", "", "", "" }, "", "unknown.png", 1 },
        { 35, { 7000, 7000, 0, 0 }, { "A", "B", "", "" }, "Test if boolean A is equal to boolean B.",
          "is_equal_to.png", 4 },
        { 48, { 1, 1, 0, 0 }, { "Variable to modify", "MAX", "", "" },
          "Set a numeric variable to a random integer value between 0 and MAX-1, inclusive.", "random.png", 4 },
        { 50, { 2, 2, 2, 0 }, { "Value to constrain", "Minimal value", "Maximal value", "" },
          "Constrain a value to the provided range by adding or subtracting a full period value.", "constrain.png",
          4 },
        { 53, { 3, 2, 0, 0 }, { "Variable to modify", "Fractional to append", "", "" },
          "Append a fractional to a text variable.", "append_fractional.png", 5 },
        { 61, { 0, 0, 0, 0 }, { "", "", "", "" }, "Show the current message on screen and then, clear it.",
          "show_message.png", 5 },
        { 64, { 7002, 1, 1, 0 }, { "", "", "", "" }, "", "unknown.png", 6 },
        { 76, { 3, 3, 3, 3 }, { "", "", "", "" }, "", "unknown.png", 6 },
        { 83, { 3, 7000, 0, 0 }, { "", "", "", "" }, "", "unknown.png", 2 },
    };
    for ( const DescriptionCase &c : cases ) {
        const Callable *d = InstructionSetGetDescription( &w.set, c.opcode );
        for ( int32_t i = 0; i < VM_MAX_NB_PARAMS; i++ ) {
            // Each row lists four types and four names, the four that every description holds.
            EXPECT_EQ( d->parameter_types[ i ], c.types[ (size_t)i ] ) << "opcode " << c.opcode << " parameter " << i;
            EXPECT_EQ( Str( &MARRAY_AT( &d->parameter_names, const MString, i ) ), c.parameter_names[ (size_t)i ] )
                << "opcode " << c.opcode << " parameter " << i;
        }
        EXPECT_EQ( Str( &d->description ), c.help ) << "opcode " << c.opcode;
        EXPECT_EQ( Str( &d->icon ), c.icon ) << "opcode " << c.opcode;
        EXPECT_EQ( d->category, c.category ) << "opcode " << c.opcode;
    }
    // Category 4 is the one the numeric instructions above belong to.
    EXPECT_EQ( Str( InstructionSetGetCategoryName( &w.set, 4 ) ), "Numbers" );
}

// The world's set already holds the base layer. Loading the test set again must give the base
// counts, not twice them, so the load empties the set first.
TEST( ScriptLibrariesTest, TestInstructionSetLoadEmptiesTheSetFirst ) {
    ScriptWorld w;
    bool success = false;
    ASSERT_EQ( TestInstructionSetLoad( &w.set, &success ), SUCCESS );
    EXPECT_TRUE( success );
    EXPECT_EQ( InstructionSetInstructionCount( &w.set ), VM_BASE_INSTRUCTION_QTY );
    EXPECT_EQ( InstructionSetCategoryCount( &w.set ), INSTRUCTION_SET_BASE_CATEGORY_QTY );
    // The four custom types are added only by Configure, which is then required to succeed on the
    // reloaded set.
    EXPECT_EQ( w.set.instruction_custom_vm_types.nb_elements, 0 ) << "the custom types come with InstructionSetConfigure";
    ASSERT_EQ( InstructionSetConfigure( &w.set ), SUCCESS );
}

// --- The script self-test ------------------------------------------------------------------

struct SelfTestContext {
    // The self-test context and a temporary folder for its output.
    UnitTestsContext context;
    std::string output_root = TestTempDir();
    // debug selects a debug start (1) or a release start (0). input_base defaults to dev_data
    // under the source folder. Directories are created only when Configure turns on the files
    // flag.
    explicit SelfTestContext( uint8_t debug, const std::string &input_base = TestSourceDir() + "/dev_data" ) {
        ToolchainUp();
        UnitTestsContextInit( &context );
        Text in( input_base );
        Text out( output_root );
        EXPECT_EQ( UnitTestsContextConfigure( &context, debug, 0, &in.s, &out.s ), SUCCESS );
        if ( context.flags & UNIT_TESTS_FLAG_FILES ) {
            EXPECT_EQ( UnitTestsContextCreateDirectories( &context ), SUCCESS );
        }
    }
    ~SelfTestContext() { UnitTestsContextDestroy( &context ); }
    std::string Report() const { return MStringText( &context.report ); }
};

// A debug start runs every single test and then the whole parser suite, each reporting one line.
TEST( ScriptSelfTest, PassesInADebugStart ) {
    SelfTestContext t( 1 );
    ASSERT_EQ( ParserUnitTests( &t.context ), SUCCESS ) << ErrorText();
    std::string expected;
    for ( int i = 0; i < PARSER_UNIT_TEST_QTY; i++ ) {
        // One "4 / 4" line per single test, then a total that includes 16 sub-tests.
        expected += "Parser single: 4 / 4 test(s) passed.\n";
    }
    expected += "Parser: 66 / 66 test(s) passed (including 16 sub-test(s)).\n";
    EXPECT_EQ( t.Report(), expected );
    EXPECT_TRUE( t.context.all_passed );
    // The output file must be closed once the run ends.
    EXPECT_EQ( t.context.output_file, nullptr ) << "every output file is closed";
    // What a script showed, with nothing added.
    EXPECT_EQ( TestReadFile( fs::path( t.output_root ) / "unit_tests_output" / "error1.txt" ),
               "before the error\nError in 'make_error': error made on purpose.\nSpell stopped.\n" );
    // The debug start writes the toolchain's dumps.
    EXPECT_TRUE( fs::exists( std::string( MStringText( &parser_static.dump_folder ) ) + "/p-__test-3b-commands.txt" ) );
}

// A release start runs no test, yet a 0 / 0 run still counts as all passed.
TEST( ScriptSelfTest, ReleaseStartRunsNothing ) {
    SelfTestContext t( 0 );
    ASSERT_EQ( ParserUnitTests( &t.context ), SUCCESS );
    EXPECT_EQ( t.Report(), "Parser: 0 / 0 test(s) passed.\n" );
    EXPECT_TRUE( t.context.all_passed );
}

// An input folder of the test's own with one script and its reference.
std::string InputWith( const std::string &name, const std::string &script, const std::string &reference ) {
    // Lays out unit_tests_input with scripts_in/<name>.sigil and scripts_ref/<name>.txt under a
    // fresh base, and returns that base for SelfTestContext to use as its input.
    const fs::path base = TestTempDir();
    const fs::path input = base / "unit_tests_input";
    fs::create_directories( input / "scripts_in" );
    fs::create_directories( input / "scripts_ref" );
    WriteFile( input / "scripts_in" / ( name + ".sigil" ), script );
    WriteFile( input / "scripts_ref" / ( name + ".txt" ), reference );
    return base.string();
}

// The base set and the test library, as the self-test has them.
struct SelfTestWorld : ScriptWorld {
    // The world's core gets the test library, whose scripts such as "show text line" the single
    // tests call.
    SelfTestWorld() {
        Text list( CORE_TEST_LIBRARY_FILE );
        Lines lines;
        Text error;
        EXPECT_EQ( LoadVMRoutines( &core, &list.s, &lines.a, nullptr, &set, nullptr, 0, &error.s ), SUCCESS );
        EXPECT_EQ( error.str(), "" );
    }
};

struct SingleCase {
    const char *fault;
    const char *script;
    const char *reference;
    const char *report;
};

TEST( ScriptSelfTest, EachCheckOfOneScriptReportsWhatFailed ) {
    // The counts show the four checks run in order and stop at the first failure. A compile
    // failure reports 0 / 1, a link failure 1 / 2, a missing "test" script 2 / 3, and differing
    // output 3 / 4.
    const SingleCase cases[] = {
        { "a script that shows what its reference holds",
          "script test() { show text line( \"fine\" ); }\n", "fine\n", "Parser single: 4 / 4 test(s) passed.\n" },
        { "an output that differs from the reference",
          "script test() { show text line( \"fine\" ); }\n", "not fine\n",
          "Parser single: Test failed: 'identical == true'\nParser single: 3 / 4 test(s) passed.\n" },
        { "a script that does not compile", "script test() { nop }\n", "",
          "single.sigil': Line 1 : Analyzer error 213: unexpected end of script'\n"
          "Parser single: 0 / 1 test(s) passed.\n" },
        { "a script that does not link", "script test() { missing; }\n", "",
          "Parser single: Test failed: 'Linker error 306: unknown script 'missing''\n"
          "Parser single: 1 / 2 test(s) passed.\n" },
        { "no script named test", "script other() { }\n", "",
          "Parser single: Test failed: 'MStringIsEmpty( & parser_cleaned.error_message ) == true'\n"
          "Parser single: 2 / 3 test(s) passed.\n" },
    };
    for ( const SingleCase &c : cases ) {
        SelfTestWorld w;
        SelfTestContext t( 1, InputWith( "single", c.script, c.reference ) );
        ASSERT_EQ( ParserExecuteTest( &t.context, &w.core, &w.set, "single" ), SUCCESS ) << c.fault << ErrorText();
        // A compile message names the file first; the rest is exact.
        const std::string report = t.Report();
        // The report is at least as long as the expected tail, so taking the substring cannot
        // start before the beginning.
        ASSERT_GE( report.size(), strlen( c.report ) ) << c.fault << "\n" << report;
        EXPECT_EQ( report.substr( report.size() - strlen( c.report ) ), c.report ) << c.fault;
        // A "Test failed" line appears exactly in the cases that do not pass all four checks,
        // including the compile case, whose tail begins mid-line.
        EXPECT_EQ( report.find( "Parser single: Test failed: '" ) == std::string::npos,
                   strstr( c.report, "4 / 4" ) != nullptr )
            << c.fault << "\n" << report;
        EXPECT_EQ( t.context.output_file, nullptr ) << c.fault;
    }
}

TEST( ScriptSelfTest, TheSameRandomScriptShowsTheSameTwice ) {
    SelfTestWorld w;
    const std::string script = "script test() { r : number = 0; random integer( r, 1000 ); random integer( r, 1000 );\n"
                               "  show number line( \"\", r ); }\n";
    SelfTestContext t( 1, InputWith( "random", script, "110\n" ) );
    ASSERT_EQ( ParserExecuteTest( &t.context, &w.core, &w.set, "random" ), SUCCESS );
    // The same script runs twice in one context. Both runs must match the one reference, so the
    // random generator is reseeded for each test.
    ASSERT_EQ( ParserExecuteTest( &t.context, &w.core, &w.set, "random" ), SUCCESS );
    EXPECT_EQ( t.Report(), "Parser single: 4 / 4 test(s) passed.\nParser single: 4 / 4 test(s) passed.\n" )
        << "the generator is seeded afresh for every test";
}

TEST( ScriptSelfTest, WaitsEndAtOnce ) {
    SelfTestWorld w;
    SelfTestContext t( 1, InputWith( "waits",
                                     "script test() { wait( 2.5 ); d : wait duration = 60.0; wait( d );\n"
                                     "  wait ticks( 0 ); show text line( \"done\" ); }\n",
                                     "done\n" ) );
    // Waits by seconds, by a wait duration value and by ticks all return at once, and "done" still
    // reaches the output.
    ASSERT_EQ( ParserExecuteTest( &t.context, &w.core, &w.set, "waits" ), SUCCESS );
    EXPECT_EQ( t.Report(), "Parser single: 4 / 4 test(s) passed.\n" );
}

TEST( ScriptSelfTest, AMissingReferenceFailsTheRun ) {
    SelfTestWorld w;
    SelfTestContext t( 1, InputWith( "lonely", "script test() { }\n", "" ) );
    // The reference is removed after the input is written, so only the comparison step can fail.
    fs::remove( fs::path( MStringText( &t.context.input_folder ) ) / "scripts_ref" / "lonely.txt" );
    // A missing reference makes the call itself fail and raises the file comparison error, unlike
    // the script faults, which only fail checks in the report.
    EXPECT_NE( ParserExecuteTest( &t.context, &w.core, &w.set, "lonely" ), SUCCESS );
    EXPECT_NE( std::string( ErrorText() ).find( "Unexpected error during unit test execution (file comparison)." ),
               std::string::npos );
    // The output file is closed even when the run fails.
    EXPECT_EQ( t.context.output_file, nullptr );
}

TEST( ScriptSelfTest, TestScriptsHaveNoMenusAndNoProperties ) {
    SelfTestWorld w;
    // The test host builds no menu: a menu instruction is a script error.
    SelfTestContext t( 1, InputWith( "menu", "script test() { menu_send; }\n",
                                     "Error in 'menu_send': can not create menus in this context.\nSpell stopped.\n" ) );
    ASSERT_EQ( ParserExecuteTest( &t.context, &w.core, &w.set, "menu" ), SUCCESS );
    EXPECT_EQ( t.Report(), "Parser single: 4 / 4 test(s) passed.\n" );
    // A property lookup reaches the host, which has none to give.
    SelfTestContext p( 1, InputWith( "property", "script test() { property_print( \"speed\" ); }\n", "" ) );
    // The lookup ends in an assertion named test_scripts_use_no_properties instead of a script
    // error.
    EXPECT_DEATH( ParserExecuteTest( &p.context, &w.core, &w.set, "property" ), "test_scripts_use_no_properties" );
}

TEST( ScriptSelfTest, HostCallbacks ) {
    ToolchainUp();
    const std::string path = TestTempDir() + "/shown.txt";
    FILE *file = fopen( path.c_str(), "wb" );
    Text text( "plain %d text" );
    // A shown text is written verbatim, so "%d" is not treated as a format.
    EXPECT_EQ( VmShowMessageTest( file, &text.s ), SUCCESS );
    // A null text returns SUCCESS and writes nothing.
    EXPECT_EQ( VmShowMessageTest( file, nullptr ), SUCCESS );
    // The log callback formats printf-style. Its output follows the shown text with no separator
    // in between.
    EXPECT_EQ( VmLogMessageTest( file, "%s=%d\n", "n", 3 ), SUCCESS );
    fclose( file );
    EXPECT_EQ( TestReadFile( path ), "plain %d textn=3\n" ) << "a shown text goes out as it is";
    // 12.5 seconds convert to 0 ticks, which is why waits in the self-test end at once.
    EXPECT_EQ( VmSecondsToTicksTest( 12.5f ), 0 );
    // Logging to a null file dies on its file check.
    EXPECT_DEATH( VmLogMessageTest( nullptr, "%s", "x" ), "file != NULL" );
}

}  // namespace
