// The hostile play's stage: a running game with two players, the first one
// typing (its hands, hand spells, paths, menus and hotbar are its
// connection's), the second beside it, creatures and items near them, and a
// wolf four chunks away in the outer ring of the first player's context,
// loaded but not simulated. A play may first carry the typist to where the
// world ends (an edge's last column, the floor, the top): its body dies
// where it stands and the player joins again there. A play is typed turn
// after turn through the player's own intake, the line's target joined to
// its selection, and the world's passes run after each, the main loop's
// own. Nothing may fail a pass, and every handle a body holds for its
// threads, its menus and its connection's paths must be counted in the
// body's records.
//
// The server's bytes in use are read after every pass: the highest is kept,
// and a play that grows them past what it may legitimately make (its
// players' menus, texts and threads, the ground a carried body makes the
// world load) fails as a crash would.
//
// The fuzz target and the hostile-play test share it: the target sets the
// game up itself, the test with its fixture.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "../tests/hostile_spell.h"
#include "cs_threads.h"
#include "cs_ms_edit.h"
#include "cs_ms_symbol_table.h"
#include "s_active_context.h"
#include "s_chunk_is_specific.h"
#include "s_ai.h"
#include "s_client_messages.h"
#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_game_saver.h"
#include "s_hud.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_selected_item.h"
#include "s_universal_menu.h"
#include "s_vm_sentient.h"
#include "s_world_generation.h"

struct HostileScene {
    InteractiveSocket *players[ 2 ] = {};  // A, the typist, and B beside it
    int32_t columns[ 2 ][ 2 ] = {};        // their spawn columns (x, z)
    FILE *echo = nullptr;                  // when set, the consoles' lines go there too
    int64_t memory_peak = 0;               // the most bytes in use seen after a pass, over all plays
    char place = '0';                      // where the typist joined (tests/hostile_spell.h)
};

// What one play may add to the bytes in use, over what the world's pools
// add: two players' menus (each held under one transmission, several times
// that while it is built), their threads' texts, and the ground a body
// carried off makes the world load (some 40 MB for a whole context).
#define HOSTILE_MEMORY_GROWTH_MAX ( 64ll << 20 )
#define HOSTILE_MEMORY_PER_ENTITY ( 8ll << 10 )
#define HOSTILE_MEMORY_PER_CHUNK ( 128ll << 10 )

namespace hostile_scene_detail {

inline int32_t Fail( std::string *failure, const std::string &what ) {
    *failure = what + ": " + ErrorText();
    return 1;
}

// The first entity of one of the types in the chunk; no chunk when none.
inline neid_t FindIn( Chunk3d *chunk, std::initializer_list<int32_t> types ) {
    if ( chunk != nullptr ) {
        for ( int32_t list = 0; list < 2; list++ ) {
            MArray *entities = list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities
                                                        : &chunk->persistent.volatile_entities;
            for ( int32_t i = 0; i < MArraySize( entities ); i++ ) {
                const entity_t *e = MARRAY_AT( entities, entity_t *, i );
                // Creatures count while they live; items as they are.
                const bool creature = e->type == ENTITY_TYPE_WOLF || e->type == ENTITY_TYPE_WILD_SNORKELING;
                if ( std::find( types.begin(), types.end(), e->type ) != types.end() &&
                     ( !creature || ( e->flags & ENTITY_FLAG_ALIVE ) ) ) {
                    return neid_t{ chunk, i, (uint8_t)list };
                }
            }
        }
    }
    return neid_t{ nullptr, -1, 0 };
}

// The typist's chunk and the simulated chunks around it.
inline neid_t FindNear( const InteractiveSocket *socket, std::initializer_list<int32_t> types ) {
    const ActiveContext *context = socket->active_context_p;
    for ( int32_t k = 3; k <= 5; k++ ) {
        for ( int32_t j = 3; j <= 5; j++ ) {
            for ( int32_t i = 3; i <= 5; i++ ) {
                const neid_t found = FindIn( context->chunks[ i + 9 * j + 81 * k ], types );
                if ( NeidIsValid( &found ) ) {
                    return found;
                }
            }
        }
    }
    return neid_t{ nullptr, -1, 0 };
}

// The cell of the outer ring four chunks east of the centre.
inline Chunk3d *FarChunk( const InteractiveSocket *socket ) {
    return socket->active_context_p->chunks[ 8 + 9 * 4 + 81 * 4 ];
}

}  // namespace hostile_scene_detail

// The join of a connected socket at block column (x, z), as a player joins;
// at a place other than the spawn ('0'), where the world ends there instead:
// the last column toward the edge, the lowest chunk (in the floor's rock) or
// the top one (in the air).
inline int32_t HostileJoin( InteractiveSocket *socket, int32_t x, int32_t z, char place = '0' ) {
    neid_t neid = { nullptr, -1, 0 };
    socket->state = IS_STATE_CONNECTED;
    const int32_t last_x = server.world.chunks_x[ 0 ] * CHUNK_XS - 1;
    const int32_t last_z = server.world.chunks_z[ 0 ] * CHUNK_ZS - 1;
    x = place == 'e' ? last_x : place == 'w' ? 0 : x;
    z = place == 's' ? last_z : place == 'n' ? 0 : z;
    if ( InteractiveSocketAssignOriginalSpawnPosition( socket, x, z ) != SUCCESS ) {
        return 1;
    }
    if ( place == 'f' ) {
        socket->spawn_ucid.cy = 0;
        socket->spawn_offset[ 1 ] = 1.5f;
    } else if ( place == 't' ) {
        socket->spawn_ucid.cy = (int16_t)( server.world.chunks_y[ 0 ] - 1 );
        socket->spawn_offset[ 1 ] = 12.0f;
    }
    socket->state = IS_STATE_JOINING;
    if ( InteractiveSocketPrepareActiveContextInitial( socket ) != SUCCESS ||
         InteractiveSocketSpawnPlayerAtSpawnLocation( socket, &neid ) != SUCCESS ||
         InteractiveSocketAssignMonster( socket, &neid ) != SUCCESS ) {
        return 1;
    }
    return SUCCESS;
}

// Every holder of the body's handles (its threads' selections and subjects,
// its menu's entities, its connection's paths) counted in its records.
inline bool HostileHandlesAccounted( const InteractiveSocket *socket, std::string *why ) {
    const entity_t *entity = NeidToEcCore( &socket->monster_neid );
    if ( !( entity->flags & ENTITY_FLAG_SENTIENT ) ) {
        return true;
    }
    if ( !EntityHandlesCoverHolders( entity ) ) {
        *why = "the body's threads or menu hold a handle its records do not count";
        return false;
    }
    std::vector<int32_t> paths;
    for ( int32_t p = 0; p < IS_HANDLE_ARRAYS; p++ ) {
        for ( int32_t i = 0; i < MArraySize( &socket->handle_ids[ p ] ); i++ ) {
            paths.push_back( MARRAY_AT( &socket->handle_ids[ p ], int32_t, i ) );
        }
    }
    for ( const int32_t id : paths ) {
        const int32_t holders =
            EntityHandleHolderCount( entity, id ) + (int32_t)std::count( paths.begin(), paths.end(), id );
        const int32_t r = EntityFindHandleIndexById( entity, id );
        if ( r < 0 || MARRAY_AT( &entity->links_ref_child, entity_handle_t, r ).count < holders ) {
            *why = "a path of the player holds handle " + std::to_string( id ) + " that its body does not count";
            return false;
        }
    }
    return true;
}

// Before a play: both players in the game (one whose body died joins again),
// their threads stopped, a creature and an item beside the typist, a wolf in
// the far cell. 0/1, with what failed.
inline int32_t HostileSceneFurnish( HostileScene *scene, std::string *failure ) {
    using namespace hostile_scene_detail;
    // A game just made runs from the players' first line on, as their start
    // message starts it.
    if ( server.world.state == WORLD_STATE_SUSPENDED ) {
        server.world.state = WORLD_STATE_RUNNING;
    }
    for ( int32_t p = 0; p < 2; p++ ) {
        InteractiveSocket *socket = scene->players[ p ];
        if ( socket->state != IS_STATE_PLAYING || !NeidIsValid( &socket->monster_neid ) ) {
            InteractiveSocketClearOldActiveContext( socket, nullptr );
            socket->monster_neid = { nullptr, -1, 0 };
            const char place = p == 0 ? scene->place : '0';
            if ( HostileJoin( socket, scene->columns[ p ][ 0 ], scene->columns[ p ][ 1 ], place ) != SUCCESS ) {
                return Fail( failure, "a player could not join again" );
            }
            GameSaverWaitIdle();
        }
        const neid_t body = socket->monster_neid;
        if ( EntityAbortAllThreads( &body ) != SUCCESS ) {
            return Fail( failure, "the body's threads could not be stopped" );
        }
        // The player has its own body's menu open (I), so that the spell
        // editor's instructions work on the body, as they do for a player.
        int32_t examined = -1;
        MString name;
        MStringInit( &name );
        MStringCopyChars( &name, "examined handle" );
        MString error;
        MStringInit( &error );
        const bool has = InteractiveSocketGetNumberVariable( socket, &name, &examined, &error ) == SUCCESS &&
                         MStringIsEmpty( &error ) && examined >= 0 &&
                         EntityFindHandleIndexById( NeidToEcCore( &body ), examined ) >= 0;
        MStringEmpty( &error );
        const int32_t set = has || !( NeidToEcCore( &body )->flags & ENTITY_FLAG_SENTIENT )
                                ? SUCCESS
                                : InteractiveSocketSetExaminedHandle( socket, &body, &body, &error );
        MStringDestroy( &name );
        MStringDestroy( &error );
        if ( set != SUCCESS ) {
            return Fail( failure, "the body's menu could not be opened" );
        }
    }
    InteractiveSocket *typist = scene->players[ 0 ];
    const entity_t *body = NeidToEcCore( &typist->monster_neid );
    for ( const int32_t type : { ENTITY_TYPE_WOLF, ENTITY_TYPE_WILD_SNORKELING, ENTITY_TYPE_YEW_BERRY,
                                 ENTITY_TYPE_SLAB_OF_MEAT } ) {
        const neid_t there = FindNear( typist, { type } );
        if ( NeidIsValid( &there ) ) {
            continue;
        }
        const float at[ 3 ] = { std::clamp( body->position[ 0 ] + 2.0f, 0.5f, 15.5f ), body->position[ 1 ] + 0.5f,
                                std::clamp( body->position[ 2 ] + 1.0f, 0.5f, 15.5f ) };
        neid_t made = { nullptr, -1, 0 };
        int32_t result = SPAWN_RESULT_FAILED;
        if ( ActiveContextAddEntityMultiAttempt( type, typist->active_context_p, at, 0.0f, &made, &result ) !=
             SUCCESS ) {
            return Fail( failure, "a creature or an item could not be placed" );
        }
    }
    Chunk3d *far = FarChunk( typist );
    const neid_t far_wolf = FindIn( far, { ENTITY_TYPE_WOLF } );
    if ( far != nullptr && !NeidIsValid( &far_wolf ) ) {
        // A wolf as the world makes one, carried into the far cell, where
        // nothing steps it.
        const float at[ 3 ] = { 8.0f, body->position[ 1 ] + 0.5f, 8.0f };
        neid_t wolf = { nullptr, -1, 0 };
        int32_t result = SPAWN_RESULT_FAILED;
        if ( ActiveContextAddEntityMultiAttempt( ENTITY_TYPE_WOLF, typist->active_context_p, at, 0.0f, &wolf,
                                                 &result ) != SUCCESS ) {
            return Fail( failure, "the far wolf could not be made" );
        }
        if ( result == SPAWN_RESULT_OK && ChunkMoveEntity( &wolf, far, false ) != SUCCESS ) {
            return Fail( failure, "the far wolf could not be carried away" );
        }
    }
    return SUCCESS;
}

// The entity a turn's line starts on; no chunk for none.
inline neid_t HostileSceneTarget( const HostileScene *scene, const HostileTurn &turn ) {
    using namespace hostile_scene_detail;
    const InteractiveSocket *typist = scene->players[ turn.who == 'B' ? 1 : 0 ];
    const InteractiveSocket *other = scene->players[ turn.who == 'B' ? 0 : 1 ];
    switch ( turn.target ) {
        case 's': return typist->monster_neid;
        case 'o': return other->monster_neid;
        case 'c': return FindNear( typist, { ENTITY_TYPE_WOLF, ENTITY_TYPE_WILD_SNORKELING } );
        case 'i': return FindNear( typist, { ENTITY_TYPE_YEW_BERRY, ENTITY_TYPE_SLAB_OF_MEAT, ENTITY_TYPE_RUBY } );
        case 'f': return FindIn( FarChunk( scene->players[ 0 ] ), { ENTITY_TYPE_WOLF } );
        default: return neid_t{ nullptr, -1, 0 };
    }
}

// One pass of the main loop as ServerRunPass runs it (the clock, the
// simulation, the output to the players, the players whose body died let
// go; no client's messages come in), then their consoles taken as sent. 0/1.
inline int32_t HostileScenePass( HostileScene *scene ) {
    if ( server.world.state == WORLD_STATE_SUSPENDED ) {
        server.world.state = WORLD_STATE_RUNNING;
    }
    ServerAdvanceClock();
    server.nc.current_tick = (int32_t)( server.pass_counter & 0x7FFFFFFF );
    if ( ServerSimulatePass() != SUCCESS ) {
        return 1;
    }
    for ( InteractiveSocket *socket : scene->players ) {
        for ( int32_t i = 0; scene->echo != nullptr && i < MArraySize( &socket->hud_messages ); i++ ) {
            const server_hud_message_t *m = &MARRAY_AT( &socket->hud_messages, server_hud_message_t, i );
            fprintf( scene->echo, "%c| %s\n", socket == scene->players[ 0 ] ? 'A' : 'B', MStringText( &m->text ) );
        }
    }
    if ( ServerSendOutput() != SUCCESS ) {
        return 1;
    }
    if ( ( server.world.state == WORLD_STATE_RUNNING || server.world.state == WORLD_STATE_SAVING ) &&
         InteractiveSocketsStopFinalizeIfNeeded() != SUCCESS ) {
        return 1;
    }
    for ( InteractiveSocket *socket : scene->players ) {
        MArrayEmpty( &socket->hud_messages );
        InteractiveSocketConsoleSent( socket );
    }
    return SUCCESS;
}

// Plays the turns: 0, or 1 with what failed in *failure.
inline int32_t HostileScenePlay( HostileScene *scene, const HostilePlayText &play, std::string *failure ) {
    using namespace hostile_scene_detail;
    if ( play.place != scene->place ) {
        // The typist is carried to the play's place: its body dies there
        // where it stands, in its own steps, and the player joins again at
        // the place.
        InteractiveSocket *typist = scene->players[ 0 ];
        for ( int32_t pass = 0; pass < 64 && typist->state == IS_STATE_PLAYING && NeidIsValid( &typist->monster_neid );
              pass++ ) {
            entity_t *body = NeidToEcCore( &typist->monster_neid );
            if ( body->flags & ENTITY_FLAG_ALIVE ) {
                body->damaged = (uint16_t)ServerModelsGetSubtype( body->type, body->model_variant )->death_level;
            }
            if ( HostileScenePass( scene ) != SUCCESS ) {
                return Fail( failure, "a pass failed while the player was carried away" );
            }
        }
        scene->place = play.place;
    }
    if ( HostileSceneFurnish( scene, failure ) != SUCCESS ) {
        return 1;
    }
    if ( !play.source.empty() ) {
        // The generated spell joins the player's spells, as the spell editor
        // adds one; an earlier one of the name goes first.
        const neid_t body = scene->players[ 0 ]->monster_neid;
        entity_t *e = NeidToEcCore( &body );
        MString name, text, error;
        MStringInit( &name );
        MStringInit( &text );
        MStringInit( &error );
        MStringCopyChars( &name, "hostile spell" );
        const symbol_t *old =
            SymbolTableFindDefinition( &e->parser.symbol_table, &name, SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
        if ( old != nullptr && e->flags & ENTITY_FLAG_SENTIENT ) {
            if ( EntityAbortThreadsUnderIp( &body, old->resolving_value | ADDR_OBJECT_SPACE ) != SUCCESS ||
                 ParserRemoveSymbolByName( EntityScriptsCommonParser(), &NeidToEcCore( &body )->parser, &name,
                                           &error ) != SUCCESS ) {
                MStringDestroy( &name );
                MStringDestroy( &text );
                MStringDestroy( &error );
                return Fail( failure, "the earlier generated spell could not be removed" );
            }
        }
        MStringEmpty( &error );
        int32_t result = MStringCopyChars( &text, play.source.c_str() );
        if ( result == SUCCESS && ( NeidToEcCore( &body )->flags & ENTITY_FLAG_SENTIENT ) ) {
            result = EntityModifyAppendScriptMultiline( &body, &text, &error );
        }
        MStringDestroy( &name );
        MStringDestroy( &text );
        MStringDestroy( &error );
        if ( result != SUCCESS ) {
            return Fail( failure, "the generated spell could not be added" );
        }
    }
    // The bytes and the pools at the play's start, after the players came
    // back and the spell went in.
    const int64_t memory_start = ThreadManagerGetTotalAllocatedMemory();
    const World *world = &server.world;
    const int64_t pooled_start = world->entity_pool.total_count * HOSTILE_MEMORY_PER_ENTITY +
                                 ( world->chunk3d_pool.total_count + world->chunk2d_pool.total_count ) *
                                     HOSTILE_MEMORY_PER_CHUNK;
    int32_t turn_number = 0;
    for ( const HostileTurn &turn : play.turns ) {
        turn_number++;
        const std::string where = "turn " + std::to_string( turn_number ) + " (" + turn.line.substr( 0, 300 ) + ")";
        InteractiveSocket *typist = scene->players[ turn.who == 'B' ? 1 : 0 ];
        if ( scene->echo != nullptr ) {
            fprintf( scene->echo, "> %s\n", where.c_str() );
        }
        if ( typist->state != IS_STATE_PLAYING || !NeidIsValid( &typist->monster_neid ) ) {
            if ( HostileSceneFurnish( scene, failure ) != SUCCESS ) {
                return 1;
            }
        }
        const neid_t target = HostileSceneTarget( scene, turn );
        neid_t body = typist->monster_neid;
        entity_t *e = NeidToEcCore( &body );
        const int32_t threads = MArraySize( &e->thread_pointers );
        // The line as the command message hands it over, then taken at once
        // as the body's step takes its queue.
        const std::string bytes = turn.line + '\0';
        int32_t refusal = CLIENT_REFUSAL_NONE;
        if ( bytes.size() <= CLIENT_COMMAND_BYTES_MAX ) {
            if ( ServerProcessCommand( (const uint8_t *)bytes.data(), (int32_t)bytes.size(), typist, &refusal ) !=
                 SUCCESS ) {
                return Fail( failure, where + ": the line was not taken" );
            }
        } else {
            MString text;
            MStringInit( &text );
            const int32_t queued = MStringCopyChars( &text, turn.line.c_str() ) == SUCCESS &&
                                           InteractiveSocketQueueCommand( typist, &text ) == SUCCESS
                                       ? SUCCESS
                                       : 1;
            MStringDestroy( &text );
            if ( queued != SUCCESS ) {
                return Fail( failure, where + ": the line was not queued" );
            }
        }
        if ( AIInteractiveTakeCommands( typist, &body ) != SUCCESS ) {
            return Fail( failure, where + ": the line was not started" );
        }
        body = typist->monster_neid;
        e = NeidToEcCore( &body );
        if ( NeidIsValid( &target ) && ( turn.target != 's' && turn.target != 'n' ) &&
             MArraySize( &e->thread_pointers ) > threads ) {
            // The target joins the line's selection on a handle of the body,
            // as a selection holds it.
            vm_thread_context_sentient_t *thread =
                MARRAY_AT( &e->thread_pointers, vm_thread_context_sentient_t *, MArraySize( &e->thread_pointers ) - 1 );
            selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
            if ( InsertEntityHandle( &body, &target, &item.entity_handle ) != SUCCESS ||
                 MArrayAppend( &thread->selected_items, &item ) != SUCCESS ) {
                return Fail( failure, where + ": the target could not be selected" );
            }
        }
        // Deaths come in the bodies' own steps: their wounds at the death
        // level.
        const neid_t dying[ 2 ] = { turn.target_dies ? target : neid_t{ nullptr, -1, 0 },
                                    turn.typist_dies ? typist->monster_neid : neid_t{ nullptr, -1, 0 } };
        for ( const neid_t &d : dying ) {
            if ( NeidIsValid( &d ) ) {
                entity_t *victim = NeidToEcCore( &d );
                if ( victim->flags & ENTITY_FLAG_ALIVE ) {
                    victim->damaged = (uint16_t)ServerModelsGetSubtype( victim->type, victim->model_variant )->death_level;
                }
            }
        }
        for ( int32_t pass = 0; pass < turn.passes; pass++ ) {
            if ( HostileScenePass( scene ) != SUCCESS ) {
                return Fail( failure, where + ", pass " + std::to_string( pass ) + " failed" );
            }
            const int64_t memory = ThreadManagerGetTotalAllocatedMemory();
            scene->memory_peak = std::max( scene->memory_peak, memory );
            const int64_t pooled = world->entity_pool.total_count * HOSTILE_MEMORY_PER_ENTITY +
                                   ( world->chunk3d_pool.total_count + world->chunk2d_pool.total_count ) *
                                       HOSTILE_MEMORY_PER_CHUNK;
            const int64_t allowed = HOSTILE_MEMORY_GROWTH_MAX + std::max<int64_t>( 0, pooled - pooled_start );
            if ( memory - memory_start > allowed ) {
                *failure = where + ", pass " + std::to_string( pass ) + ": the server's memory grew by " +
                           std::to_string( ( memory - memory_start ) >> 20 ) + " MB, past the " +
                           std::to_string( allowed >> 20 ) + " MB a play may add";
                return 1;
            }
            for ( const InteractiveSocket *socket : scene->players ) {
                if ( socket->state != IS_STATE_PLAYING || !NeidIsValid( &socket->monster_neid ) ) {
                    continue;
                }
                std::string why;
                if ( !HostileHandlesAccounted( socket, &why ) ) {
                    *failure = where + ", pass " + std::to_string( pass ) + ": " + why;
                    return 1;
                }
                const entity_t *b = NeidToEcCore( &socket->monster_neid );
                if ( MArraySize( &b->thread_pointers ) > ENTITY_THREADS_MAX ) {
                    *failure = where + ": more threads than a body may run";
                    return 1;
                }
            }
        }
    }
    return SUCCESS;
}
