// Hostile spells from the fuzzer's bytes: the bytes drive the generator of
// the hostile-script test (tests/hostile_spell.h), which draws ten spells
// from the whole sentient instruction set with hostile operands; they are
// compiled into a sentient entity of a new game and run as its ten threads
// for a few steps. A crash, an assertion, a run past its budget or an entity
// handle its holders do not account for ends the input. The entity's sentient
// part is made for each input and removed after it, so no input sees
// another's scripts.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/hostile_spell.h"
#include "cs_ms_edit.h"
#include "cs_ms_validate.h"
#include "cs_ms_vm_base.h"
#include "cs_mworker.h"
#include "cs_ms_parser_drivers.h"
#include "s_entity_modify.h"
#include "s_entity_scripting.h"
#include "s_game_saver.h"
#include "s_sim_thread.h"
#include "s_vm_sentient.h"
#include "world_host.h"

namespace {

const int32_t kThreads = ENTITY_THREADS_MAX;
const int32_t kCallsPerSpell = 24;
const int32_t kSteps = 6;

// A new game's world with one chunk of entities and a body in it, once per
// process.
neid_t *FuzzCaster() {
    static neid_t caster = [] {
        World *world = FuzzWorldUp();
        // A one-shot script leaves its parser when its thread ends, as the
        // application's start-up arranges.
        VmSetScriptRemover( ParserRemoveSymbol );
        // The server always has its log; spells write to it ("msglog").
        if ( server.log == nullptr ) {
            server.log = FuzzNullFile();
        }
        if ( MWorkerTableCreate() != SUCCESS || GameSaverCreate( &server.game_saver ) != SUCCESS ) {
            abort();
        }
        SimulationThreadInit( &server.simulation_thread );
        if ( SimulationThreadCreate( &server.simulation_thread ) != SUCCESS ) {
            abort();
        }
        bool ready = false;
        if ( WorldTopLevelLoadOrGenerate( world, &ready ) != SUCCESS || !ready ) {
            abort();
        }
        world->state = WORLD_STATE_SUSPENDED;
        GameSaverWaitIdle();
        ucid_t ucid = { 127, 30, 127, 0 };
        Chunk3d *chunk = nullptr;
        if ( Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, 0, 0 ) != SUCCESS ||
             chunk == nullptr ) {
            abort();
        }
        Chunk3dAddLayers( chunk, CHUNK3D_LAYER_ENTITIES );
        entity_t *entity = nullptr;
        if ( WorldEntityAllocate( world, &entity ) != SUCCESS ) {
            abort();
        }
        // A human body as the world makes one: standing, turned by nothing.
        entity->type = 1;
        entity->body_position = BODY_POSITION_UPRIGHT;
        entity->orientation[ 2 ] = 1.0f;
        entity->matters.mass = 1.0f;
        entity->conscious = 1;
        if ( MArrayAppend( &chunk->persistent.volatile_entities, &entity ) != SUCCESS ) {
            abort();
        }
        return neid_t{ chunk, chunk->persistent.volatile_entities.nb_elements - 1, NEID_LIST_VOLATILE };
    }();
    return &caster;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    const neid_t *caster = FuzzCaster();
    entity_t *entity = NeidToEcCore( caster );
    entity->flags |= ENTITY_FLAG_SENTIENT;
    if ( EntityModifyMakeSentientDirect( entity, 0 ) != SUCCESS ) {
        abort();
    }
    HostileChooser choose( data, size );
    for ( int32_t t = 0; t < kThreads; t++ ) {
        const std::string spell =
            HostileSpell( EntityScriptsInstructionSet(), choose, "hostile" + std::string( 1, (char)( 'a' + t ) ),
                          kCallsPerSpell );
        parser_t scratch;
        parser_tInit( &scratch );
        parser_tCreate( &scratch );
        ParserConfigure( &scratch, nullptr, EntityScriptsInstructionSet(), 0 );
        FuzzText error;
        int32_t entry = -1;
        const int32_t compiled = ParserAppend( EntityScriptsCommonParser(), &entity->parser, &scratch, spell.data(),
                                               (int32_t)spell.size(), "fuzz", 0, &entry, nullptr, &error.s );
        parser_tDestroy( &scratch );
        if ( compiled != SUCCESS ) {
            fprintf( stderr, "%s\n", ErrorText() );
            abort();
        }
        if ( !MStringIsEmpty( &error.s ) ) {
            continue;
        }
        const int32_t mode = t < 2 ? ACTION_ON_RETURN_RELAUNCH : ACTION_ON_RETURN_REMOVE_SCRIPT;
        if ( EntityStartThread( caster, entry, mode, -1, 0, nullptr, nullptr ) != SUCCESS ) {
            fprintf( stderr, "%s\n", ErrorText() );
            abort();
        }
        entity = NeidToEcCore( caster );
    }
    // What our compiler and linker wrote, the validator must accept; the
    // threads then run it trusted.
    for ( parser_t *parser : { EntityScriptsCommonParser(), &entity->parser } ) {
        FuzzText problem;
        bool accepted = false;
        if ( parser->byte_code.nb_elements != 0 &&
             ( ParserProveCode( parser, SentientHostHandlerTable(), &accepted, &problem.s ) != SUCCESS ||
               !accepted ) ) {
            fprintf( stderr, "compiled code refused: %s\n%s\n", MStringText( &problem.s ), ErrorText() );
            abort();
        }
    }
    for ( int32_t step = 0; step < kSteps; step++ ) {
        if ( EntityExecuteVmInstructions( nullptr, caster, nullptr, &server.simulation_thread, 1 ) != SUCCESS ) {
            fprintf( stderr, "%s\n", ErrorText() );
            abort();
        }
        entity = NeidToEcCore( caster );
        for ( int32_t t = 0; t < MArraySize( &entity->thread_pointers ); t++ ) {
            const vm_thread_context_sentient_t *thread =
                MARRAY_AT( &entity->thread_pointers, const vm_thread_context_sentient_t *, t );
            if ( thread->base.budget != VM_DEFAULT_BUDGET || thread->base.executed > VM_DEFAULT_BUDGET ) {
                abort();
            }
        }
        if ( MArraySize( &entity->thread_pointers ) > ENTITY_THREADS_MAX || !EntityHandlesCoverHolders( entity ) ) {
            abort();
        }
    }
    if ( EntityModifyMakeNonSentientDirect( caster ) != SUCCESS ) {
        fprintf( stderr, "%s\n", ErrorText() );
        abort();
    }
    return 0;
}
