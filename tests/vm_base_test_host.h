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

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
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
// Every host alive: a script removal is counted by the host that owns the parser.
inline std::vector<Host *> live_hosts;

// The base handlers reached through a function of their own: a table of these
// rows has the base layouts at the base opcodes, but the loop calls every
// handler, as it does for any host instruction. The yardstick for the
// instructions the loop runs itself.
template <int32_t opcode>
int32_t CalledBaseHandler( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return vm_base_handlers[ opcode ].handler( context, env );
}

template <size_t... opcodes>
std::array<vm_instruction_t, VM_BASE_INSTRUCTION_QTY> CalledBaseRows( std::index_sequence<opcodes...> ) {
    return { vm_instruction_t{ CalledBaseHandler<(int32_t)opcodes>, vm_base_handlers[ opcodes ].operand_words,
                               (int32_t)opcodes, vm_base_handlers[ opcodes ].name,
                               vm_base_handlers[ opcodes ].variable_length }... };
}

inline const vm_instruction_t *CalledBaseTable() {
    static const std::array<vm_instruction_t, VM_BASE_INSTRUCTION_QTY> rows =
        CalledBaseRows( std::make_index_sequence<VM_BASE_INSTRUCTION_QTY>() );
    return rows.data();
}

// Everything a script or its host can see of a thread after a run: the
// record, both variable lists and what the callbacks received.
struct RunState {
    int32_t state, ip, sp, bp, test, error_flag, error_mode, executed;
    std::vector<int32_t> stack, trace;
    std::string error_message, last_error_message, shown;
    int32_t detached, removed;
    std::vector<std::string> common_variables, object_variables;

    bool operator==( const RunState &o ) const {
        return state == o.state && ip == o.ip && sp == o.sp && bp == o.bp && test == o.test &&
               error_flag == o.error_flag && error_mode == o.error_mode && executed == o.executed &&
               stack == o.stack && trace == o.trace && error_message == o.error_message &&
               last_error_message == o.last_error_message && shown == o.shown && detached == o.detached &&
               removed == o.removed && common_variables == o.common_variables &&
               object_variables == o.object_variables;
    }
};

inline std::ostream &operator<<( std::ostream &out, const RunState &r ) {
    out << "state " << r.state << " ip " << r.ip << " sp " << r.sp << " bp " << r.bp << " test " << r.test
        << " error " << r.error_flag << "/" << r.error_mode << " executed " << r.executed << " detached "
        << r.detached << " removed " << r.removed << "\n  stack";
    for ( int32_t w : r.stack ) {
        out << " " << w;
    }
    out << "\n  trace";
    for ( int32_t w : r.trace ) {
        out << " " << w;
    }
    out << "\n  error '" << r.error_message << "' last '" << r.last_error_message << "' shown '" << r.shown
        << "'\n  common";
    for ( const std::string &v : r.common_variables ) {
        out << " [" << v << "]";
    }
    out << "\n  object";
    for ( const std::string &v : r.object_variables ) {
        out << " [" << v << "]";
    }
    return out;
}

// count:type:value, the value by its bits.
inline std::vector<std::string> VariablesOf( const parser_t *parser ) {
    std::vector<std::string> out;
    for ( int32_t i = 0; i < parser->var_manager.list.nb_elements; i++ ) {
        const MManagedVar *v = &MARRAY_AT( &parser->var_manager.list, const MManagedVar, i );
        std::string text = std::to_string( v->count ) + ":" + std::to_string( v->value.type ) + ":";
        if ( v->count > 0 ) {
            switch ( v->value.type ) {
                case MTYPE_INT32:
                    text += std::to_string( v->value.value.as_int32 );
                    break;
                case MTYPE_FLOAT: {
                    uint32_t bits;
                    memcpy( &bits, &v->value.value.as_float, sizeof( bits ) );
                    text += std::to_string( bits );
                    break;
                }
                case MTYPE_STRING:
                    text += MStringText( &v->value.value.as_string );
                    break;
                case MTYPE_CUSTOM_VARIABLE:
                    text += std::to_string( v->value.value.as_custom.type ) + "," +
                            std::to_string( v->value.value.as_custom.data_length ) + "," +
                            std::to_string( v->value.value.as_custom.data.words[ 1 ] ) + "," +
                            std::to_string( v->value.value.as_custom.data.words[ 0 ] );
                    break;
                default:
                    break;
            }
        }
        out.push_back( text );
    }
    return out;
}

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
    std::string refuse_send;  // not empty: the host will not send a menu, and says this
    std::map<std::string, Property> properties;

    // through_handlers: every base instruction is run by calling its handler
    // (CalledBaseTable), none by the loop itself.
    explicit Host( bool with_object_space = false, bool with_menu = false, bool through_handlers = false )
        : has_menu( with_menu ) {
        current_host = this;
        live_hosts.push_back( this );
        parser_tCreate( &common );
        parser_tCreate( &object );
        BuildSet();
        ParserConfigure( &common, nullptr, &set, 0 );
        ParserConfigure( &object, nullptr, &set, 0 );
        VmHandlerTableInit( &table );
        EXPECT_EQ( VmHandlerTableCreate( &table, through_handlers ? CalledBaseTable() : vm_base_handlers,
                                         VM_BASE_INSTRUCTION_QTY, nullptr, 0 ),
                   SUCCESS );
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
        std::erase( live_hosts, this );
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
        for ( Host *host : live_hosts ) {
            if ( local == &host->common || local == &host->object ) {
                host->removed++;
            }
        }
        return SUCCESS;
    }
    static void MenuClear( void *object ) { static_cast<Host *>( object )->menus_cleared++; }
    static int32_t CountNodes( const MTreeNodeVisit *visit, void *context ) {
        ( *static_cast<int32_t *>( context ) )++;
        return 0;
    }
    static int32_t MenuSend( void *data, MTree *tree, MString *refusal ) {
        Host *host = static_cast<Host *>( data );
        if ( host->fail_send ) {
            return 1;
        }
        EXPECT_EQ( 0, refusal->len ) << "a refusal must come empty";
        if ( !host->refuse_send.empty() ) {
            return MStringCopyChars( refusal, host->refuse_send.c_str() );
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

    RunState Snapshot() const {
        RunState r;
        r.state = thread.state;
        r.ip = thread.ip;
        r.sp = thread.sp;
        r.bp = thread.bp;
        r.test = thread.test;
        r.error_flag = thread.error_flag;
        r.error_mode = thread.error_mode;
        r.executed = thread.executed;
        for ( int32_t i = 0; i < thread.sp && i < VM_STACK_SIZE; i++ ) {
            r.stack.push_back( thread.stack[ i ] );
        }
        for ( int32_t i = 0; i < thread.stack_trace.nb_elements; i++ ) {
            r.trace.push_back( MARRAY_AT( &thread.stack_trace, const int32_t, i ) );
        }
        r.error_message = MStringText( &thread.error_message );
        r.last_error_message = MStringText( &thread.last_error_message );
        r.shown = shown;
        r.detached = detached;
        r.removed = removed;
        r.common_variables = VariablesOf( &common );
        r.object_variables = VariablesOf( &object );
        return r;
    }

    void Start( int32_t entry ) {
        vm_thread_context_base_tInitScalar( &thread );
        ASSERT_EQ( vm_thread_context_base_tStartScalar( &thread, entry, ACTION_ON_RETURN_REMOVE_SCRIPT ), SUCCESS );
    }
    // One run of the host contract.
    int32_t Run( int32_t elapsed = 1 ) { return VmHostRunThread( &thread, &env, elapsed ); }
    // One run as an entity host runs it (one call for the whole run).
    int32_t RunEntity( int32_t elapsed = 1 ) { return VmHostRunEntityThread( &thread, &env, elapsed, nullptr ); }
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

// --- Operands of every kind ------------------------------------------------------

// Where an instruction's variable operand lives:
//   stack    a parameter: the script is called with globals as its arguments
//   global   a variable of the common space named by its id
//   literal  a hidden temporary made by a create instruction just before, as
//            the compiler does for a literal argument
//   object   a variable of the object space (the host has one)
enum class OperandKind { stack, global, literal, object };

inline const char *OperandKindName( OperandKind kind ) {
    switch ( kind ) {
        case OperandKind::stack:
            return "stack";
        case OperandKind::global:
            return "global";
        case OperandKind::literal:
            return "literal";
        case OperandKind::object:
            return "object";
    }
    return "?";
}

inline const OperandKind every_operand_kind[] = { OperandKind::stack, OperandKind::global, OperandKind::literal,
                                                  OperandKind::object };

// A number, fractional or custom value.
struct Value {
    int32_t type;
    int32_t number;
    float fractional;
    int32_t custom_type;
    uint32_t high;
    uint32_t low;
};

inline Value NumberValue( int32_t n ) {
    return { MTYPE_INT32, n, 0.0f, 0, 0, 0 };
}
inline Value FractionalValue( float f ) {
    return { MTYPE_FLOAT, 0, f, 0, 0, 0 };
}
inline Value CustomValue( int32_t type_id, uint32_t high, uint32_t low = 0 ) {
    return { MTYPE_CUSTOM_VARIABLE, 0, 0.0f, type_id, high, low };
}

// Whether a variable holds the value, bit for bit.
inline bool Holds( const MVariant *variable, const Value &v ) {
    if ( variable == nullptr || variable->type != v.type ) {
        return false;
    }
    switch ( v.type ) {
        case MTYPE_INT32:
            return variable->value.as_int32 == v.number;
        case MTYPE_FLOAT:
            return memcmp( &variable->value.as_float, &v.fractional, sizeof( float ) ) == 0;
        case MTYPE_CUSTOM_VARIABLE:
            return variable->value.as_custom.type == v.custom_type && variable->value.as_custom.data_length == 8 &&
                   variable->value.as_custom.data.words[ 1 ] == v.high &&
                   variable->value.as_custom.data.words[ 0 ] == v.low;
    }
    return false;
}

// A new variable of a parser holding the value; returns its id.
inline int32_t MakeVariable( parser_t *parser, const Value &v ) {
    int32_t id = -1;
    EXPECT_EQ( VarManagerAddVariable( &parser->var_manager, v.type, &id ), SUCCESS );
    switch ( v.type ) {
        case MTYPE_INT32:
            VarManagerSetInt( parser, id, v.number );
            break;
        case MTYPE_FLOAT:
            VarManagerSetFloat( parser, id, v.fractional );
            break;
        default: {
            MCustomVariable custom;
            MCustomVariableCreate( &custom );
            custom.type = v.custom_type;
            custom.data.words[ 1 ] = v.high;
            custom.data.words[ 0 ] = v.low;
            VarManagerSetCustomVariable( parser, id, &custom );
            break;
        }
    }
    return id;
}

// The create instruction that gives slot its value.
inline std::vector<int32_t> CreateWords( int32_t slot, const Value &v ) {
    switch ( v.type ) {
        case MTYPE_INT32:
            return { VM_OP_CREATEI, ADDR_IN_STACK | slot, v.number };
        case MTYPE_FLOAT: {
            int32_t bits;
            memcpy( &bits, &v.fractional, sizeof( bits ) );
            return { VM_OP_CREATEF, ADDR_IN_STACK | slot, bits };
        }
        default:
            return { VM_OP_CREATEC, ADDR_IN_STACK | slot, v.custom_type, VM_CUSTOM_LITERAL_LENGTH, (int32_t)v.high,
                     (int32_t)v.low };
    }
}

// Starts a script that runs `opcode` on operands of one kind holding
// `values`, then yields (so that the operands can be looked at) and returns.
// Returns the operand words. An object kind needs a host with an object space.
inline std::vector<int32_t> StartOnOperands( Host &host, OperandKind kind, int32_t opcode,
                                             const std::vector<Value> &values ) {
    const int32_t m = (int32_t)values.size();
    std::vector<int32_t> operands, code, arguments;
    switch ( kind ) {
        case OperandKind::global:
            for ( const Value &v : values ) {
                operands.push_back( MakeVariable( &host.common, v ) );
            }
            break;
        case OperandKind::object:
            for ( const Value &v : values ) {
                operands.push_back( ADDR_OBJECT_SPACE | MakeVariable( &host.object, v ) );
            }
            break;
        case OperandKind::literal:
            code = { VM_OP_ALLOC, m };
            for ( int32_t j = 0; j < m; j++ ) {
                const std::vector<int32_t> create = CreateWords( 2 + j, values[ j ] );
                code.insert( code.end(), create.begin(), create.end() );
                operands.push_back( ADDR_IN_STACK | ( 2 + j ) );
            }
            break;
        case OperandKind::stack:
            for ( int32_t j = 0; j < m; j++ ) {
                arguments.push_back( MakeVariable( &host.common, values[ j ] ) );
                operands.push_back( ADDR_IN_STACK | ( 2 + j ) );
            }
            break;
    }
    code.push_back( opcode );
    code.insert( code.end(), operands.begin(), operands.end() );
    code.push_back( VM_OP_YIELD );
    code.push_back( INSTR_RETURN );
    if ( kind != OperandKind::stack ) {
        host.Start( host.Script( code ) );
        return operands;
    }
    const int32_t callee = host.AddScript( &host.common, "callee", code );
    std::vector<int32_t> caller = { VM_OP_EXEC, callee, m };
    caller.insert( caller.end(), arguments.begin(), arguments.end() );
    caller.push_back( INSTR_RETURN );
    host.Start( host.AddScript( &host.common, "test", caller ) );
    return operands;
}

// Words after the last script of both spaces: the loop checks an
// instruction that starts near the end of its code more closely than one
// further in, and runs comparisons and their jumps apart there; the tests run
// scripts both at the end of the code and padded.
inline void PadCode( Host &host ) {
    const std::vector<int32_t> padding( 8, VM_OP_NOP );
    AppendScript( &host.common, "padding", padding );
    AppendScript( &host.object, "padding", padding );
}

// The variable behind an operand word in the current frame.
inline MVariant *OperandVariable( Host &host, int32_t word ) {
    if ( ADDR_IS_IN_STACK( word ) ) {
        word = host.thread.stack[ host.thread.bp + ADDR_INDEX( word ) ];
    }
    parser_t *owner = ADDR_IS_OBJECT_SPACE( word ) ? &host.object : &host.common;
    if ( ADDR_INDEX( word ) >= owner->var_manager.list.nb_elements ) {
        return nullptr;
    }
    return VarManagerVariant( &owner->var_manager, ADDR_INDEX( word ) );
}

// One run of a host with operands of this kind: an object-space host runs as
// an entity host does.
inline int32_t RunFor( Host &host, OperandKind kind ) {
    return kind == OperandKind::object ? host.RunEntity() : host.Run();
}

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
