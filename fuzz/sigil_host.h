// The Sigilcode targets' host: the base instruction set and handler table,
// the real one-shot script remover, and a runner that gives each thread a
// bounded number of runs (each run is bounded by the machine's own budget),
// so a script that loops or waits for ever still ends the input.
#pragma once

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "cs_menu_definition.h"
#include "cs_ms_edit.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_libraries.h"
#include "cs_ms_parser.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_validate.h"
#include "cs_ms_vm_base.h"
#include "cs_vm_flow.h"
#include "cs_vm_thread_context_base.h"
#include "fuzz_support.h"

// Runs of one thread; waits are skipped by handing each run this many ticks.
#define SIGIL_RUNS_MAX 16
#define SIGIL_TICKS_PER_RUN 100000
// Scripts of one input that get a thread.
#define SIGIL_SCRIPTS_RUN_MAX 8
// The library that the object-space and command targets compile against.
#define SIGIL_CORE_LIBRARY "dev_data/sigilcode/counting.sigil"

struct SigilHost {
    InstructionSet set;
    vm_handler_table_t table;
};

inline SigilHost *SigilHostUp() {
    static SigilHost *host = [] {
        FuzzCoreUp();
        static SigilHost h;
        if ( ParserStaticCreate() != SUCCESS ) {
            abort();
        }
        InstructionSetInit( &h.set );
        InstructionSetCreate( &h.set );
        bool read = false;
        if ( InstructionSetLoadAppend( &h.set, VM_BASE_INSTRUCTION_QTY, INSTRUCTION_SET_BASE_CATEGORY_QTY,
                                       INSTRUCTION_CATEGORIES_BASE_FILE, CATEGORY_TEXTURES_BASE_FILE,
                                       &read ) != SUCCESS ||
             !read || InstructionSetSetBaseDescriptions( &h.set ) != SUCCESS ||
             InstructionSetConfigure( &h.set ) != SUCCESS ) {
            abort();
        }
        VmHandlerTableInit( &h.table );
        if ( VmHandlerTableCreate( &h.table, vm_base_handlers, VM_BASE_INSTRUCTION_QTY, nullptr, 0 ) != SUCCESS ) {
            abort();
        }
        // The game's own removal of one-shot scripts, as start-up installs it.
        VmSetScriptRemover( ParserRemoveSymbol );
        return &h;
    }();
    return host;
}

// A parser of the host, freed with the owner.
struct SigilParser {
    parser_t p;
    SigilParser() {
        parser_tCreate( &p );
        ParserConfigure( &p, nullptr, &SigilHostUp()->set, 0 );
    }
    ~SigilParser() { parser_tDestroy( &p ); }
};

namespace sigil_host {

inline int32_t Show( void *, const MString * ) { return SUCCESS; }
inline int32_t Log( FILE *, const char *, ... ) { return SUCCESS; }
inline int32_t Detach( vm_thread_context_base_t *, void * ) { return SUCCESS; }
inline int32_t ClearEvent( void *, int32_t ) { return SUCCESS; }
inline int32_t Ticks( float seconds ) {
    // What a 20-tick server makes of it, kept in range for any float.
    const float ticks = seconds * 20.0f;
    return ticks > 1.0e6f ? 1000000 : ticks < 0.0f ? 0 : (int32_t)ticks;
}
inline void MenuClear( void * ) {}
inline int32_t MenuSend( void *, MTree *, MString * ) { return SUCCESS; }
inline void NoProperty( void *, const MString *, void **, int32_t *type ) { *type = -1; }

}  // namespace sigil_host

// Runs a thread from entry in the given spaces for a bounded number of runs.
inline void SigilRun( parser_t *common, parser_t *object, int32_t entry, int32_t action ) {
    SigilHost *host = SigilHostUp();
    uint32_t random_state[ 4 ] = { 123456789, 362436069, 521288629, 88675123 };
    menu_definition_t menu;
    menu_definition_tInit( &menu );
    menu_definition_tCreate( &menu );
    vm_thread_context_base_t context;
    vm_thread_context_base_tInit( &context );
    if ( vm_thread_context_base_tCreate( &context ) != SUCCESS ) {
        abort();
    }
    vm_thread_context_base_tInitScalar( &context );
    if ( vm_thread_context_base_tStartScalar( &context, entry, action ) != SUCCESS ) {
        abort();
    }
    vmh_specific_context env = {};
    env.handlers = &host->table;
    env.parser_object = object;
    env.parser_common = common;
    env.VmDetachOneThread = sigil_host::Detach;
    env.VmClearEvent = sigil_host::ClearEvent;
    env.thread_context = &context;
    env.VmShowMessage = sigil_host::Show;
    env.VmLogMessage = sigil_host::Log;
    env.VmSecondsToTicks = sigil_host::Ticks;
    env.menu_tree = &menu.tree;
    env.random_state = random_state;
    env.VmMenuClear = sigil_host::MenuClear;
    env.VmMenuSend = sigil_host::MenuSend;
    env.VmPropertyGetPointer = sigil_host::NoProperty;
    for ( int32_t runs = 0; context.state >= 0 && runs < SIGIL_RUNS_MAX; runs++ ) {
        // With an object space, the runs alternate between the two host
        // contracts: one instruction per call (always checked) and an
        // entity's whole run (proved code runs trusted).
        const int32_t result = object != nullptr && ( runs & 1 ) != 0
                                   ? VmHostRunEntityThread( &context, &env, SIGIL_TICKS_PER_RUN, nullptr )
                                   : VmHostRunThread( &context, &env, SIGIL_TICKS_PER_RUN );
        // A failing handler is an internal failure, which no script may cause.
        if ( result != SUCCESS ) {
            fprintf( stderr, "%s\n", ErrorText() );
            abort();
        }
    }
    vm_thread_context_base_tDestroy( &context );
    menu_definition_tDestroy( &menu );
}

// Gives every script of the parser that takes no parameters a thread, as a
// host starts a player's entry points; object_space tells which space the
// parser is.
inline void SigilRunScripts( parser_t *common, parser_t *object, bool object_space ) {
    // What our compiler and linker wrote, the validator must accept.
    for ( parser_t *parser : { common, object } ) {
        if ( parser == nullptr || parser->byte_code.nb_elements == 0 ) {
            continue;
        }
        FuzzText problem;
        bool accepted = false;
        if ( ParserProveCode( parser, &SigilHostUp()->table, &accepted, &problem.s ) != SUCCESS || !accepted ) {
            fprintf( stderr, "compiled code refused: %s\n%s\n", MStringText( &problem.s ), ErrorText() );
            abort();
        }
    }
    parser_t *owner = object_space ? object : common;
    int32_t started = 0;
    for ( int32_t i = 0; i < owner->symbol_table.table.nb_elements && started < SIGIL_SCRIPTS_RUN_MAX; i++ ) {
        const symbol_t *s = &MARRAY_AT( &owner->symbol_table.table, symbol_t, i );
        if ( s->supertype != SYMBOL_ENTRY_SUPERTYPE_DEFINITION || s->symbol_type != SYMBOL_TYPE_FUNCTION ||
             s->scope_ip != GLOBAL_SCOPE_IP || s->param_types[ 0 ] != 0 ) {
            continue;
        }
        const int32_t entry = s->resolving_value | ( object_space ? ADDR_OBJECT_SPACE : 0 );
        started++;
        SigilRun( common, object, entry, ACTION_ON_RETURN_CLEAR_EVENT );
    }
}

// The core library in a fresh common parser. It is compiled once; each input
// gets a fresh parser read back from its stored form, which is much quicker
// and leaves nothing of an earlier input's run behind.
inline void SigilLoadCore( parser_t *core ) {
    static MArray *stored = [] {
        SigilParser compiled, scratch;
        FuzzText path( SIGIL_CORE_LIBRARY, strlen( SIGIL_CORE_LIBRARY ) );
        FuzzText error;
        if ( ParserAppendTextFile( &compiled.p, nullptr, &scratch.p, &path.s, nullptr, &error.s ) != SUCCESS ||
             !MStringIsEmpty( &error.s ) ) {
            fprintf( stderr, "%s\n%s\n", MStringText( &error.s ), ErrorText() );
            abort();
        }
        static MArray bytes;
        MArrayCreate( &bytes, 1, nullptr );
        if ( parser_tSerialize( &compiled.p, &bytes ) != SUCCESS ) {
            abort();
        }
        return &bytes;
    }();
    int32_t cursor = 0;
    bool valid = true;
    if ( parser_tDeserialize( core, stored, &cursor, &valid ) != SUCCESS || !valid ) {
        abort();
    }
}
