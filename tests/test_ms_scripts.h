// What the tests of the disassembler, the script editing and the script
// libraries share: the base instruction set, a core and a local parser to
// compile Sigilcode into, listings as lines, and a host that runs a script
// thread with the self-test's callbacks and gives back what it showed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_ms_disasm.h"
#include "cs_ms_edit.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_unit_tests.h"
#include "cs_ms_vm_base.h"
#include "cs_mstring.h"
#include "cs_vm_flow.h"
#include "cs_vm_thread_context_base.h"
#include "test_support.h"

namespace scripts {

inline std::string Str( const MString *s ) {
    return std::string( MStringText( s ), (size_t)s->len );
}

struct Text {
    MString s;
    Text() { MStringInit( &s ); }
    explicit Text( const std::string &chars ) {
        MStringInit( &s );
        MStringCopyChars( &s, chars.c_str() );
    }
    ~Text() { MStringDestroy( &s ); }
    Text( const Text & ) = delete;
    Text &operator=( const Text & ) = delete;
    std::string str() const { return Str( &s ); }
};

struct Lines {
    MArray a;
    Lines() { MArrayCreate( &a, sizeof( MString ), &mstring_class_methods ); }
    ~Lines() { MArrayDestroy( &a ); }
    std::vector<std::string> vec() const {
        std::vector<std::string> v;
        for ( int32_t i = 0; i < a.nb_elements; i++ ) {
            v.push_back( Str( &MARRAY_AT( &a, const MString, i ) ) );
        }
        return v;
    }
    std::string joined() const {
        std::string s;
        for ( const std::string &l : vec() ) {
            s += l;
        }
        return s;
    }
};

// The toolchain's static data, once per test program; the dump folder is a
// folder of the test's own.
inline void ToolchainUp() {
    TestCoreUp();
    if ( parser_static.builtin_vm_types.nb_elements == 0 ) {
        ASSERT_EQ( ParserStaticCreate(), SUCCESS );
        ASSERT_EQ( MStringCopyChars( &parser_static.dump_folder, TestTempDir().c_str() ), SUCCESS );
    }
    VmSetScriptRemover( ParserRemoveSymbol );
}

inline std::vector<int32_t> Code( const parser_t *p ) {
    const int32_t *w = (const int32_t *)p->byte_code.elements;
    return std::vector<int32_t>( w, w + p->byte_code.nb_elements );
}

// The base instruction set with a core parser (common space), a local parser
// (object space) and their scratch parser.
struct ScriptWorld {
    InstructionSet set;
    parser_t core;
    parser_t local;
    parser_t scratch;

    // Builds the whole set, custom types included; *read false when a list
    // file could not be read.
    typedef int32_t ( *set_builder_t )( InstructionSet *set, bool *read );

    static int32_t BuildBaseSet( InstructionSet *set, bool *read ) {
        if ( TestInstructionSetLoad( set, read ) != SUCCESS || !*read ) {
            return 1;
        }
        return InstructionSetConfigure( set );
    }

    explicit ScriptWorld( set_builder_t build = BuildBaseSet ) {
        ToolchainUp();
        InstructionSetInit( &set );
        InstructionSetCreate( &set );
        bool read = false;
        EXPECT_EQ( build( &set, &read ), SUCCESS );
        EXPECT_TRUE( read );
        for ( parser_t *p : { &core, &local, &scratch } ) {
            parser_tCreate( p );
            ParserConfigure( p, nullptr, &set, 0 );
        }
    }
    ~ScriptWorld() {
        parser_tDestroy( &scratch );
        parser_tDestroy( &local );
        parser_tDestroy( &core );
        InstructionSetDestroy( &set );
    }
    ScriptWorld( const ScriptWorld & ) = delete;
    ScriptWorld &operator=( const ScriptWorld & ) = delete;

    // Compiles into the local parser (into_local) or the core parser; the
    // compile message, empty when accepted.
    std::string Compile( const std::string &text, bool into_local = true, int32_t *entry = nullptr ) {
        Text error;
        int32_t e = 0;
        EXPECT_EQ( ParserAppend( &core, into_local ? &local : nullptr, &scratch, text.data(), (int32_t)text.size(),
                                 "test", 0, &e, nullptr, &error.s ),
                   SUCCESS );
        if ( entry != nullptr ) {
            *entry = e;
        }
        return error.str();
    }

    const symbol_t *Script( const parser_t *p, const char *name ) {
        Text n( name );
        return SymbolTableFindFunctionSymbol( &p->symbol_table, &n.s );
    }

    // The listing of a script of the local parser (core as core) or of the
    // core parser (no core).
    std::vector<std::string> List( const char *name, bool in_local = true, bool words = false ) {
        const parser_t *p = in_local ? &local : &core;
        const symbol_t *s = Script( p, name );
        EXPECT_NE( s, nullptr ) << name;
        if ( s == nullptr ) {
            return {};
        }
        Lines lines;
        EXPECT_EQ( ParserDisassembleFunction2( in_local ? &core : nullptr, p, s, &lines.a, words ), SUCCESS );
        return lines.vec();
    }
    std::string ListText( const char *name, bool in_local = true ) {
        std::string s;
        for ( const std::string &l : List( name, in_local ) ) {
            s += l;
        }
        return s;
    }
};

// Globals first, then every script in code order: the text a parser's code
// came from, as the listings give it back.
inline std::string ListWholeParser( ScriptWorld &w ) {
    std::string text;
    const SymbolTable *table = &w.local.symbol_table;
    for ( int32_t i = 0; i < SymbolTableCount( table ); i++ ) {
        const symbol_t *s = SymbolTableAt( table, i );
        if ( s->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && s->scope_ip == GLOBAL_SCOPE_IP &&
             s->symbol_type == SYMBOL_TYPE_VARIABLE ) {
            Text line;
            EXPECT_EQ( print_global_var_symbol( &w.core, &w.local, s, &line.s, &w.local ), SUCCESS );
            text += line.str();
        }
    }
    for ( int32_t address = 0; address < w.local.byte_code.nb_elements; address++ ) {
        const symbol_t *s = SymbolTableFindScriptByAddress( table, address );
        if ( s != nullptr ) {
            Lines lines;
            EXPECT_EQ( ParserDisassembleFunction2( &w.core, &w.local, s, &lines.a, false ), SUCCESS );
            text += lines.joined();
        }
    }
    return text;
}

// The stored form of a parser: equal bytes, equal code, symbols, types and
// variables.
inline std::vector<uint8_t> Stored( const parser_t *p ) {
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    EXPECT_EQ( parser_tSerialize( p, &bytes ), SUCCESS );
    std::vector<uint8_t> v( (const uint8_t *)bytes.elements, (const uint8_t *)bytes.elements + bytes.nb_elements );
    MArrayDestroy( &bytes );
    return v;
}

// Whether the listing of the local parser compiles, in a fresh world with the
// same library, to the same code words: what an edit left behind still reads
// back as the program it is.
inline void ExpectListingRecompiles( ScriptWorld &w, const char *library, const char *fault ) {
    const std::string listing = ListWholeParser( w );
    ScriptWorld fresh;
    if ( library != nullptr ) {
        ASSERT_EQ( fresh.Compile( library, false ), "" ) << fault;
    }
    ASSERT_EQ( fresh.Compile( listing ), "" ) << fault << "\n" << listing;
    EXPECT_EQ( Code( &fresh.local ), Code( &w.local ) ) << fault << "\n" << listing;
}

inline int32_t NoEventToClear( void *, int32_t ) {
    return SUCCESS;
}

// Runs one thread from an entry (ADDR_OBJECT_SPACE for the local parser) with
// the self-test host's callbacks; what it showed.
// A host table may be given in place of the base one.
inline std::string RunThread( ScriptWorld &w, int32_t entry, int32_t action = ACTION_ON_RETURN_REMOVE_SCRIPT,
                              const vm_handler_table_t *host_table = nullptr ) {
    vm_handler_table_t table;
    VmHandlerTableInit( &table );
    EXPECT_EQ( VmHandlerTableCreate( &table, vm_base_handlers, VM_BASE_INSTRUCTION_QTY, nullptr, 0 ), SUCCESS );
    const std::string path = TestTempDir() + "/shown.txt";
    FILE *out = fopen( path.c_str(), "wb" );
    uint32_t random_state[ 4 ] = { 123456789u, 362436069u, 521288629u, 88675123u };
    vm_thread_context_base_t thread;
    vm_thread_context_base_tCreate( &thread );
    vm_thread_context_base_tInitScalar( &thread );
    EXPECT_EQ( vm_thread_context_base_tStartScalar( &thread, entry, action ), SUCCESS );
    vmh_specific_context env = { host_table != nullptr ? host_table : &table,
                                 ADDR_IS_OBJECT_SPACE( entry ) ? &w.local : nullptr,
                                 &w.core,
                                 VmDetachOneThreadTest,
                                 nullptr,
                                 NoEventToClear,
                                 &thread,
                                 nullptr,
                                 VmShowMessageTest,
                                 out,
                                 VmLogMessageTest,
                                 out,
                                 VmSecondsToTicksTest,
                                 nullptr,
                                 nullptr,
                                 random_state,
                                 VmMenuClearTest,
                                 VmMenuSendTest,
                                 VmPropertyGetPointerTest };
    thread.executed = 0;
    while ( thread.executed >= 0 ) {
        if ( ThreadExecuteVmInstructions( &thread, &env ) != SUCCESS ) {
            ADD_FAILURE() << "a handler failed";
            break;
        }
    }
    vm_thread_context_base_tDestroy( &thread );
    VmHandlerTableDestroy( &table );
    fclose( out );
    std::ifstream in( path, std::ios::binary );
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace scripts
