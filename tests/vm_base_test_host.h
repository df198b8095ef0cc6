// A small script host for the tests of the base instructions: the base
// instruction set (names from the base handler table, the four base custom
// types), the base handler table, a common and an optional object space, a
// menu tree when asked for, a property table, and callbacks that record what
// the instructions show, log, send and clear.
//
// Tests assemble code words by hand: AddScript() appends a script to a
// parser, Global*() create variables and return the operand that names them.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_menu_definition.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_static.h"
#include "cs_ms_vm_base.h"
#include "cs_ms_vm_type.h"
#include "cs_mvariant.h"
#include "cs_uuid.h"
#include "cs_var_manager.h"
#include "cs_vm_debug.h"
#include "cs_vm_flow.h"
#include "cs_vm_math.h"
#include "cs_vm_menu.h"
#include "cs_vm_messages.h"
#include "test_support.h"

namespace vm_test {

// A script of the given words at the end of a parser's code, with its
// definition in the symbol table; returns its index in that code.
inline int32_t AppendScript( parser_t *parser, const char *name, const std::vector<int32_t> &words ) {
    if ( parser->byte_code.nb_elements == 0 ) {
        MArrayAppendInt32( &parser->byte_code, PARSER_BYTE_CODE_FILLER );
    }
    const int32_t start = parser->byte_code.nb_elements;
    for ( int32_t w : words ) {
        MArrayAppendInt32( &parser->byte_code, w );
    }
    EXPECT_EQ( MArrayAppendEmpty( &parser->symbol_table.table ), SUCCESS );
    symbol_t *s = (symbol_t *)MArrayGetLast( &parser->symbol_table.table );
    MStringCopyChars( &s->name, name );
    MStringCopyChars( &s->scope, "global" );
    s->supertype = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
    s->symbol_type = SYMBOL_TYPE_FUNCTION;
    s->scope_ip = GLOBAL_SCOPE_IP;
    s->resolving_value = start;
    s->size = (int32_t)words.size();
    return start;
}

struct Host;
inline Host *current_host = nullptr;

// A host variable exposed as a property.
struct Property {
    void *address;
    int32_t type;
};

struct Host {
    parser_t common;
    parser_t object;
    InstructionSet set;
    vm_handler_table_t table;
    vm_thread_context_base_t thread;
    vmh_specific_context env;
    uint32_t random_state[ RANDOM_STATE_WORDS ];
    menu_definition_t menu;
    bool has_menu;

    std::string shown;
    std::string logged;
    int32_t detached = 0;
    int32_t removed = 0;
    int32_t menus_sent = 0;
    int32_t menus_cleared = 0;
    std::vector<uint8_t> sent_is_update;
    std::vector<int32_t> sent_node_counts;
    int32_t ticks_per_second = 0;
    bool fail_show = false;
    bool fail_log = false;
    bool fail_send = false;
    std::map<std::string, Property> properties;

    explicit Host( bool with_object_space = false, bool with_menu = false ) : has_menu( with_menu ) {
        current_host = this;
        parser_tCreate( &common );
        parser_tCreate( &object );
        BuildSet();
        ParserConfigure( &common, nullptr, &set, 0 );
        ParserConfigure( &object, nullptr, &set, 0 );
        VmHandlerTableInit( &table );
        EXPECT_EQ( VmHandlerTableCreate( &table, vm_base_handlers, VM_BASE_INSTRUCTION_QTY, nullptr, 0 ), SUCCESS );
        vm_thread_context_base_tCreate( &thread );
        menu_definition_tInit( &menu );
        menu_definition_tCreate( &menu );
        random_state[ 0 ] = RANDOM_SEED_X;
        random_state[ 1 ] = RANDOM_SEED_Y;
        random_state[ 2 ] = RANDOM_SEED_Z;
        random_state[ 3 ] = RANDOM_SEED_W;
        env = {};
        env.handlers = &table;
        env.parser_object = with_object_space ? &object : nullptr;
        env.parser_common = &common;
        env.VmDetachOneThread = Detach;
        env.thread_context = &thread;
        env.object_pointer = this;
        env.VmShowMessage = Show;
        env.message_data = this;
        env.VmLogMessage = Log;
        env.log_file = nullptr;
        env.VmSecondsToTicks = SecondsToTicks;
        env.menu_tree = with_menu ? &menu.tree : nullptr;
        env.random_state = random_state;
        env.VmMenuClear = MenuClear;
        env.VmMenuSend = MenuSend;
        env.VmPropertyGetPointer = PropertyLookup;
        VmSetScriptRemover( Remove );
    }
    ~Host() {
        menu_definition_tDestroy( &menu );
        vm_thread_context_base_tDestroy( &thread );
        VmHandlerTableDestroy( &table );
        parser_tDestroy( &common );
        parser_tDestroy( &object );
        InstructionSetDestroy( &set );
        current_host = nullptr;
    }

    void BuildSet() {
        const std::string dir = TestTempDir();
        {
            std::ofstream names( dir + "/base_names.lst" );
            std::ofstream icons( dir + "/base_icons.lst" );
            for ( int32_t i = 0; i < INSTRUCTION_SET_BASE_CATEGORY_QTY; i++ ) {
                names << "category " << i << "\n";
                icons << "category_" << i << ".png\n";
            }
        }
        InstructionSetInit( &set );
        InstructionSetCreate( &set );
        bool read = false;
        EXPECT_EQ( InstructionSetLoadAppend( &set, VM_BASE_INSTRUCTION_QTY, INSTRUCTION_SET_BASE_CATEGORY_QTY,
                                             ( dir + "/base_names.lst" ).c_str(), ( dir + "/base_icons.lst" ).c_str(),
                                             &read ),
                   SUCCESS );
        EXPECT_TRUE( read );
        for ( int32_t op = 0; op < VM_BASE_INSTRUCTION_QTY; op++ ) {
            instruction_description_t d = {};
            d.name = vm_base_handlers[ op ].name;
            EXPECT_EQ( InstructionSetSetOneDescription( &set, op, &d ), SUCCESS );
        }
        EXPECT_EQ( InstructionSetConfigure( &set ), SUCCESS );
    }

    // --- Callbacks --------------------------------------------------------------

    static int32_t Show( void *data, const MString *text ) {
        Host *host = static_cast<Host *>( data );
        if ( host->fail_show ) {
            return 1;
        }
        host->shown += MStringText( text );
        return SUCCESS;
    }
    static int32_t Log( FILE *file, const char *format, ... ) {
        if ( current_host->fail_log ) {
            return 1;
        }
        char buffer[ 4096 ];
        va_list arguments;
        va_start( arguments, format );
        vsnprintf( buffer, sizeof( buffer ), format, arguments );
        va_end( arguments );
        current_host->logged += buffer;
        return SUCCESS;
    }
    static int32_t SecondsToTicks( float seconds ) {
        return (int32_t)( seconds * (float)current_host->ticks_per_second + 0.5f );
    }
    static int32_t Detach( vm_thread_context_base_t *thread, void *object ) {
        static_cast<Host *>( object )->detached++;
        return SUCCESS;
    }
    static int32_t Remove( parser_t *core, parser_t *local, int32_t address, MString *error ) {
        current_host->removed++;
        return SUCCESS;
    }
    static void MenuClear( void *object ) { static_cast<Host *>( object )->menus_cleared++; }
    static int32_t CountNodes( const MTreeNodeVisit *visit, void *context ) {
        ( *static_cast<int32_t *>( context ) )++;
        return 0;
    }
    static int32_t MenuSend( void *data, MTree *tree ) {
        Host *host = static_cast<Host *>( data );
        if ( host->fail_send ) {
            return 1;
        }
        EXPECT_EQ( tree, &host->menu.tree );
        host->menus_sent++;
        host->sent_is_update.push_back( host->menu.is_update );
        int32_t nodes = 0;
        if ( tree->root != nullptr ) {
            MTreeForEach( tree, CountNodes, &nodes );
        }
        host->sent_node_counts.push_back( nodes );
        return SUCCESS;
    }
    static void PropertyLookup( void *object, const MString *name, void **address, int32_t *type ) {
        Host *host = static_cast<Host *>( object );
        auto found = host->properties.find( MStringText( name ) );
        if ( found == host->properties.end() ) {
            *type = -1;
            return;
        }
        *address = found->second.address;
        *type = found->second.type;
    }

    // --- Code and variables -----------------------------------------------------

    // AppendScript(), with the object space bit on the address for the
    // object parser.
    int32_t AddScript( parser_t *parser, const char *name, const std::vector<int32_t> &words ) {
        return AppendScript( parser, name, words ) | ( parser == &object ? ADDR_OBJECT_SPACE : 0 );
    }

    // A script in the common space.
    int32_t Script( const std::vector<int32_t> &words ) { return AddScript( &common, "test", words ); }

    // A variable of the common space; returns its operand word.
    int32_t NewVariable( int32_t variant_type ) {
        int32_t id = -1;
        EXPECT_EQ( VarManagerAddVariable( &common.var_manager, variant_type, &id ), SUCCESS );
        return id;
    }
    int32_t Int( int32_t value ) {
        const int32_t id = NewVariable( MTYPE_INT32 );
        VarManagerSetInt( &common, id, value );
        return id;
    }
    int32_t Float( float value ) {
        const int32_t id = NewVariable( MTYPE_FLOAT );
        VarManagerSetFloat( &common, id, value );
        return id;
    }
    int32_t Text( const std::string &value ) {
        const int32_t id = NewVariable( MTYPE_STRING );
        EXPECT_EQ( VarManagerSetChars( &common, id, value.data(), (int32_t)value.size() + 1 ), SUCCESS );
        return id;
    }
    int32_t Custom( int32_t type_id, uint32_t high, uint32_t low = 0 ) {
        const int32_t id = NewVariable( MTYPE_CUSTOM_VARIABLE );
        MCustomVariable value;
        MCustomVariableCreate( &value );
        value.type = type_id;
        value.data.words[ 1 ] = high;
        value.data.words[ 0 ] = low;
        VarManagerSetCustomVariable( &common, id, &value );
        return id;
    }
    int32_t Boolean( bool yes ) { return Custom( VARIABLE_TYPE_BOOLEAN, yes ? BOOLEAN_YES : BOOLEAN_NO ); }
    int32_t WaitSeconds( float seconds ) {
        uint32_t bits;
        memcpy( &bits, &seconds, sizeof( bits ) );
        return Custom( VARIABLE_TYPE_WAIT_DURATION, bits );
    }

    // Reading variables by their operand word (stack operands are resolved in
    // the outermost frame).
    MVariant *Variable( int32_t operand ) {
        if ( ADDR_IS_IN_STACK( operand ) ) {
            operand = thread.stack[ ADDR_INDEX( operand ) ];
        }
        parser_t *owner = ADDR_IS_OBJECT_SPACE( operand ) ? &object : &common;
        return VarManagerVariant( &owner->var_manager, ADDR_INDEX( operand ) );
    }
    int32_t IntOf( int32_t operand ) { return Variable( operand )->value.as_int32; }
    float FloatOf( int32_t operand ) { return Variable( operand )->value.as_float; }
    std::string TextOf( int32_t operand ) { return MStringText( &Variable( operand )->value.as_string ); }
    MCustomVariable CustomOf( int32_t operand ) { return Variable( operand )->value.as_custom; }

    // --- Running ----------------------------------------------------------------

    void Start( int32_t entry ) {
        vm_thread_context_base_tInitScalar( &thread );
        ASSERT_EQ( vm_thread_context_base_tStartScalar( &thread, entry, ACTION_ON_RETURN_REMOVE_SCRIPT ), SUCCESS );
    }
    // One run of the host contract.
    int32_t Run( int32_t elapsed = 1 ) { return VmHostRunThread( &thread, &env, elapsed ); }
    // Starts the words as a common-space script and runs until the thread
    // ends or waits.
    int32_t Execute( const std::vector<int32_t> &words ) {
        Start( Script( words ) );
        return Run();
    }
    // Execute with the thread's test flag set first: what a comparison must
    // overwrite and a conditional jump reads.
    int32_t ExecuteWithTest( const std::vector<int32_t> &words, int32_t test ) {
        Start( Script( words ) );
        thread.test = test;
        return Run();
    }
    // Runs of one tick each until the thread stops, at most `most` of them;
    // -1 when a run fails.
    int32_t RunsUntilStopped( int32_t most ) {
        int32_t runs = 0;
        while ( thread.state != THREAD_STOPPED && runs < most ) {
            if ( Run( 1 ) != SUCCESS ) {
                return -1;
            }
            runs++;
        }
        return runs;
    }
};

class VmBaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        if ( parser_static.builtin_vm_types.nb_elements == 0 ) {
            ASSERT_EQ( ParserStaticCreate(), SUCCESS );
        }
    }
};

// The error text a failing instruction shows in error mode "never".
inline std::string Stopped( const std::string &instruction, const std::string &text ) {
    return "Error in '" + instruction + "': " + text + ".\nSpell stopped.\n";
}

}  // namespace vm_test
