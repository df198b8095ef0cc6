/*
 * Builds, tears down and resets the server's World record. WorldInit and WorldStructureInit only
 * reset fields and headers; WorldCreate fills the per-level sizes, then WorldStructureCreate makes
 * the pools, lists, top-level nodes, grids and global map, and then sockets, anchors, script
 * hosts, physics buffers, static tables, models, templates, script libraries and loot scripts
 * follow in that order. WorldDestroy frees all of it and ends in WorldInit, so the record can be
 * created again. WorldTopLevelLoadOrGenerate seeds and links both top levels, generates the
 * columns and orders every top-level 3D chunk. The locked helpers at the end are the only way into
 * the entity and thread-context pools.
 */
#include "s_world_generation.h"

#include <cstring>


#include "cs_control_definition.h"
#include "cs_error.h"
#include "cs_marray_string.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"
#include "cs_unit_vector_field.h"
#include "cs_uuid.h"
#include "s_entity_server_model.h"
#include "s_entity_static.h"
#include "s_gen_height_map.h"
#include "s_global_map.h"
#include "s_main.h"
#include "sys_thread.h"

// The module name passed with the explicit trace entry that WorldCreateServerModels writes when
// the model list cannot be opened.
static const error_module_t error_module[] = { "server\\s_world_generation.cpp" };

// Chunks per axis at levels 0 to 6.
static const int32_t world_chunks_xz[ WORLD_LEVELS ] = { 256, 128, 64, 32, 16, 8, 4 };
// Both tables halve from each level to the next, and Y has a quarter of the XZ count at every
// level: 256 and 64 at level 0, 4 and 1 at level 6. WorldCreate copies them into chunks_x/y/z.
static const int32_t world_chunks_y[ WORLD_LEVELS ] = { 64, 32, 16, 8, 4, 2, 1 };

// Octaves of the height, forest and grass fields.
static const uint32_t gradient_field_octaves[ WORLD_GRADIENT_FIELDS ] = { 8, 4, 4 };

// Scroll k of the game's loot carries the spell of script k.
static const char *const world_script_filenames[ WORLD_SCRIPT_FILENAMES ] = {
    "data/scripts/scrolls/empty sphere.sigil", "data/scripts/scrolls/fireball.sigil",
    "data/scripts/scrolls/air pull.sigil", "data/scripts/scrolls/draw from gems.sigil",
    "data/scripts/scrolls/stone bridge.sigil" };

// --- Reset -----------------------------------------------------------------------

void WorldStructureInit( World *world ) {
    // Frees nothing. WorldStructureDestroy calls it only after it has freed every part, and the
    // NULL pointers and -1 sizes it leaves make a second destroy find nothing to free.
    MArrayInit( &world->tree2d_top_level );
    MArrayInit( &world->tree3d_top_level );
    MPoolInit( &world->chunk2d_pool );
    MPoolInit( &world->chunk3d_pool );
    MPoolInit( &world->entity_pool );
    MPoolInit( &world->thread_context_pool );
    for ( int32_t i = 0; i < WORLD_LEVELS; i++ ) {
        world->chunk2d_counts[ i ] = 0;
        world->chunk3d_counts[ i ] = 0;
    }
    MArrayInit( &world->timestamp_orders );
    MArrayInit( &world->prefetch_timestamp_orders );
    MArrayInit( &world->ListOfChunksToLoadOrGenerate );
    MArrayInit( &world->SafeListOfChunks2dToSave );
    MArrayInit( &world->SafeListOfChunks3dToSave );
    MArrayInit( &world->load_list_buffers[ 0 ] );
    MArrayInit( &world->load_list_buffers[ 1 ] );
    // NULL until WorldStructureCreate points them at load_list_buffers 0 and 1.
    world->ShadowListOfChunksToLoadOrGenerate = NULL;
    world->PendingListOfChunksToLoadOrGenerate = NULL;
    world->save_before_timestamp = TIMESTAMP_INVALID;
    world->save_requested = false;
    world->global_map.data = NULL;
    // A data_size of -1 marks a record with no buffer. WorldStructureCreate sets the real size
    // only after the allocation succeeds.
    world->global_map.data_size = -1;
    world->global_map.xs = -1;
    world->global_map.zs = -1;
    world->global_map.map_type = -1;
    for ( int32_t i = 0; i < 3; i++ ) {
        // NULL entries let WorldStructureDestroy free only the grids that were actually allocated.
        world->generation_grids[ i ] = NULL;
    }
    for ( int32_t i = 0; i < WORLD_GRADIENT_FIELDS; i++ ) {
        MArrayInit( &world->gradient_fields[ i ] );
    }
    world->day = 0;
    world->daytime = 0.0f;
    world->ambient_temperature = 0.0f;
    world->fast_forward = false;
    world->tick_increment = 0;
    world->fast_forward_start_tick = 0;
    world->fast_forward_start_count = 0;
    // The timer gets no init call here. Zeroing all its bytes is its whole reset.
    memset( (void *)&world->sleep_slice_timer, 0, sizeof( world->sleep_slice_timer ) );
    // NULL lets WorldStructureDestroy skip any mutex that was never created.
    world->entity_pool_lock = NULL;
    world->thread_context_pool_lock = NULL;
}

// Resets the plain fields, then the structure part, then each sub-record through its own Init.
// WorldDestroy ends with this call, so a destroyed world is back in the state a fresh one starts
// in.
void WorldInit( World *world ) {
    world->tick = 0;
    world->simulated_tick_count = 0;
    for ( int32_t i = 0; i < 4; i++ ) {
        // Stays zero until WorldTopLevelLoadOrGenerate loads the fixed seed words.
        world->random_state[ i ] = 0;
    }
    for ( int32_t i = 0; i < WORLD_LEVELS; i++ ) {
        world->chunks_x[ i ] = 0;
        world->chunks_y[ i ] = 0;
        world->chunks_z[ i ] = 0;
    }
    world->blocks_x = 0;
    world->blocks_y = 0;
    world->blocks_z = 0;
    WorldStructureInit( world );
    MTreeInit( &world->server_menu );
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocketInit( &world->interactive_sockets[ i ] );
    }
    MArrayInit( &world->active_anchors );
    ServerScriptHostInit( &world->sentient_host );
    ServerScriptHostInit( &world->server_host );
    AffixScriptsInit( &world->affix_scripts );
    ModelIOInit( &world->model_io );
    MArrayInit( &world->model_list );
    MetaObjectTypesInit( &world->metaobject_types );
    // These two calls take no world argument. They reset module-wide tables, not fields of this
    // record.
    ServerModelsInit();
    EntityStaticInit();
    world->terrain_physics_buffers[ 0 ] = NULL;
    world->terrain_physics_buffers[ 1 ] = NULL;
    MArrayInit( &world->terrain_physics_array );
    MArrayInit( &world->script_filenames );
    // Runs last, so the tunables end at their defaults rather than at zero. fast_forward, already
    // cleared by WorldStructureInit, is cleared again here.
    WorldSettingsDefault( world );
    world->state = WORLD_STATE_NONE;
}

void WorldSettingsDefault( World *world ) {
    world->bind_transfer_amount = 2560;
    world->gravity = 0.002205f;
    world->enable_healing = true;
    world->enable_hunger_evolution = true;
    world->save_enabled = true;
    world->wake_on_sound = true;
    world->enable_sleep_statistics = false;
    world->fast_forward = false;
}

// --- Structure ----------------------------------------------------------------------

static int32_t WorldStructureCreateParts( World *world ) {
    // Fields are only created here. Their size, octaves and seed are set later, in
    // WorldTopLevelLoadOrGenerate.
    for ( int32_t i = 0; i < WORLD_GRADIENT_FIELDS; i++ ) {
        UnitVectorMultiOctaveFieldCreate( &world->gradient_fields[ i ] );
    }
    // The top-level nodes live by value in these arrays, with the chunk class methods, not in the
    // chunk pools.
    MArrayCreate( &world->tree2d_top_level, (int32_t)sizeof( Chunk2d ), &chunk2d_class_methods );
    MArrayCreate( &world->tree3d_top_level, (int32_t)sizeof( Chunk3d ), &chunk3d_class_methods );

    // The locks are made before the pools they guard. If either fails, WorldStructureCreate's
    // cleanup destroys whichever one is non-NULL.
    world->entity_pool_lock = SysMutexCreate();
    world->thread_context_pool_lock = SysMutexCreate();
    if ( world->entity_pool_lock == NULL || world->thread_context_pool_lock == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }

    // The node and entity pools make a slot when generation first takes it:
    // a new world would otherwise zero and construct some 16 MiB of nodes and
    // entities up front, and every further entity sub-pool 8 MiB at once in
    // the middle of generating a chunk.
    MPoolCreate( &world->chunk2d_pool, (int32_t)sizeof( Chunk2d ), &chunk2d_class_methods );
    if ( MPoolConfigureOnDemand( &world->chunk2d_pool, WORLD_CHUNK2D_SUBPOOL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MPoolCreate( &world->chunk3d_pool, (int32_t)sizeof( Chunk3d ), &chunk3d_class_methods );
    if ( MPoolConfigureOnDemand( &world->chunk3d_pool, WORLD_CHUNK3D_SUBPOOL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MPoolCreate( &world->entity_pool, (int32_t)sizeof( entity_t ), &entity_pool_class_methods );
    if ( MPoolConfigureOnDemand( &world->entity_pool, WORLD_ENTITY_SUBPOOL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }

    MArrayCreate( &world->timestamp_orders, (int32_t)sizeof( timestamp_order_t ), NULL );
    MArrayCreate( &world->prefetch_timestamp_orders, (int32_t)sizeof( timestamp_order_t ), NULL );

    MPoolCreate( &world->thread_context_pool, (int32_t)sizeof( vm_thread_context_sentient_t ),
                 &vm_thread_context_sentient_class_methods );
    // Unlike the three pools above, this pool uses MPoolConfigure, not the on-demand variant.
    if ( MPoolConfigure( &world->thread_context_pool, WORLD_THREAD_CONTEXT_SUBPOOL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }

    MArrayCreate( &world->ListOfChunksToLoadOrGenerate, (int32_t)sizeof( chunk_prefetch_order_t ), NULL );
    MArrayCreate( &world->SafeListOfChunks2dToSave, (int32_t)sizeof( Chunk2d * ), NULL );
    MArrayCreate( &world->SafeListOfChunks3dToSave, (int32_t)sizeof( Chunk3d * ), NULL );
    MArrayCreate( &world->load_list_buffers[ 0 ], (int32_t)sizeof( chunk_prefetch_order_t ), NULL );
    MArrayCreate( &world->load_list_buffers[ 1 ], (int32_t)sizeof( chunk_prefetch_order_t ), NULL );
    // Both buffers are created before the pointers are set, so the shadow pointer (buffer 0) and
    // the pending pointer (buffer 1) never name an uncreated array.
    world->ShadowListOfChunksToLoadOrGenerate = &world->load_list_buffers[ 0 ];
    world->PendingListOfChunksToLoadOrGenerate = &world->load_list_buffers[ 1 ];

    // Index CHUNK_MIPMAP_LEVELS is the coarsest level, 4 x 1 x 4 chunks. WorldCreate must have
    // filled chunks_x/y/z before this runs; on a record straight from WorldInit they are 0.
    const int32_t top_x = world->chunks_x[ CHUNK_MIPMAP_LEVELS ];
    const int32_t top_y = world->chunks_y[ CHUNK_MIPMAP_LEVELS ];
    const int32_t top_z = world->chunks_z[ CHUNK_MIPMAP_LEVELS ];
    // 4 x 4 = 16 columns and 4 x 4 x 1 = 16 octree nodes. A column sits at cx + 4·cz, so cx 2, cz
    // 3 gives 14, the same layout WorldTree3dTopLevelPrepare reads.
    if ( MArrayAppendManyEmpty( &world->tree2d_top_level, top_z * top_x ) != SUCCESS ||
         MArrayAppendManyEmpty( &world->tree3d_top_level, top_z * top_x * top_y ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }

    for ( int32_t i = 0; i < 3; i++ ) {
        // If one allocation fails, the grids already made stay in place, and WorldStructureDestroy
        // frees them through its NULL checks.
        world->generation_grids[ i ] = (double *)TrackedMalloc( CHUNK2D_RASTER_BYTES );
        if ( world->generation_grids[ i ] == NULL ) {
            ERROR_PUSH( ERROR_KIND_MEMORY );
            return 1;
        }
    }
    // Reserved once and never resized; its pages are touched only when a debug
    // map is configured, so an ordinary game does not pay for them in memory.
    world->global_map.data = (double *)TrackedMalloc( GLOBAL_MAP_DATA_SIZE );
    // 4097 × 4097 doubles is 16,785,409 × 8 = 134,283,272 bytes, which still fits in the int32
    // size.
    if ( world->global_map.data == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    // Set only once the allocation has succeeded, so a failure above leaves -1 and the destroy
    // path stays consistent.
    world->global_map.data_size = GLOBAL_MAP_DATA_SIZE;
    // The debug picture starts cleared: the structures placed from here on
    // are painted into it. Loading a background from the logs folder is left
    // out, so that a missing development image cannot stop the world.
    if ( server.settings.global_map_debug || server.settings.draw_templates_in_global_map ) {
        GlobalMapConfigure( &world->global_map, GLOBAL_MAP_TYPE_RGB );
        GlobalMapClear( &world->global_map );
    }
    return SUCCESS;
}

// On failure the destroy frees every part that was made and re-initialises the structure. This
// needs WorldStructureInit (through WorldInit) to have run first, so that parts never created read
// as empty.
int32_t WorldStructureCreate( World *world ) {
    if ( WorldStructureCreateParts( world ) != SUCCESS ) {
        WorldStructureDestroy( world );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// No lock is taken here. The pool locks are destroyed only after all four pools.
void WorldStructureDestroy( World *world ) {
    for ( int32_t i = 0; i < WORLD_GRADIENT_FIELDS; i++ ) {
        MArrayDestroy( &world->gradient_fields[ i ] );
    }
    MArrayDestroy( &world->tree2d_top_level );
    MArrayDestroy( &world->tree3d_top_level );
    MPoolDestroy( &world->chunk2d_pool );
    MPoolDestroy( &world->chunk3d_pool );
    MPoolDestroy( &world->entity_pool );
    MPoolDestroy( &world->thread_context_pool );
    MArrayDestroy( &world->timestamp_orders );
    MArrayDestroy( &world->prefetch_timestamp_orders );
    MArrayDestroy( &world->ListOfChunksToLoadOrGenerate );
    MArrayDestroy( &world->SafeListOfChunks2dToSave );
    MArrayDestroy( &world->SafeListOfChunks3dToSave );
    MArrayDestroy( &world->load_list_buffers[ 0 ] );
    MArrayDestroy( &world->load_list_buffers[ 1 ] );
    for ( int32_t i = 0; i < 3; i++ ) {
        if ( world->generation_grids[ i ] != NULL ) {
            TrackedFree( world->generation_grids[ i ] );
        }
    }
    if ( world->global_map.data != NULL ) {
        TrackedFree( world->global_map.data );
    }
    if ( world->entity_pool_lock != NULL ) {
        SysMutexDestroy( world->entity_pool_lock );
    }
    if ( world->thread_context_pool_lock != NULL ) {
        SysMutexDestroy( world->thread_context_pool_lock );
    }
    // Besides the pointers and sizes, this also zeroes the day clock and clears the save
    // configuration.
    WorldStructureInit( world );
}

// Entry k keeps the order of world_script_filenames, which is the scroll order. One MString is
// filled per entry and destroyed on both the success and the failure path. On failure, entries
// already appended stay for WorldDestroy.
int32_t WorldStaticCreate( World *world ) {
    MArrayCreate( &world->script_filenames, (int32_t)sizeof( MString ), &mstring_class_methods );
    MString name;
    MStringInit( &name );
    for ( int32_t i = 0; i < WORLD_SCRIPT_FILENAMES; i++ ) {
        if ( MStringCopyChars( &name, world_script_filenames[ i ] ) != SUCCESS ||
             MArrayAppend( &world->script_filenames, &name ) != SUCCESS ) {
            MStringDestroy( &name );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    MStringDestroy( &name );
    return SUCCESS;
}

// --- Creation -------------------------------------------------------------------------

static int32_t WorldCreateSockets( World *world, uint8_t debug, const MString *games_folder ) {
    // Each socket's replay file is named by its index: folder "games" and socket 2 give
    // "games/player_2.replay". On failure every socket is destroyed, including those not yet
    // created, which relies on WorldInit having initialised all of them. The menu tree is emptied
    // as well.
    MTreeCreate( &world->server_menu, (int32_t)sizeof( control_definition_t ), &control_definition_t_class_methods );
    MString replay_path;
    MStringInit( &replay_path );
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        if ( MStringPrintf2( true, &replay_path, "%s/player_%d.replay", MStringText( games_folder ), (int)i ) !=
                 SUCCESS ||
             InteractiveSocketCreate( &world->interactive_sockets[ i ], debug, &replay_path ) != SUCCESS ) {
            MStringDestroy( &replay_path );
            for ( int32_t j = 0; j < INTERACTIVE_SOCKET_QTY; j++ ) {
                InteractiveSocketDestroy( &world->interactive_sockets[ j ] );
            }
            MTreeEmpty( &world->server_menu );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    MStringDestroy( &replay_path );
    return SUCCESS;
}

// Two 16384-byte buffers, and an array of 4096 uint32, which is also 16384 bytes. All three are
// checked together after allocation.
static int32_t WorldCreateTerrainPhysics( World *world ) {
    world->terrain_physics_buffers[ 0 ] = (uint8_t *)TrackedMalloc( TERRAIN_PHYSICS_BUFFER_BYTES );
    world->terrain_physics_buffers[ 1 ] = (uint8_t *)TrackedMalloc( TERRAIN_PHYSICS_BUFFER_BYTES );
    MArrayCreate( &world->terrain_physics_array, (int32_t)sizeof( uint32_t ), NULL );
    if ( world->terrain_physics_buffers[ 0 ] == NULL || world->terrain_physics_buffers[ 1 ] == NULL ||
         MArraySetSize( &world->terrain_physics_array, TERRAIN_PHYSICS_ARRAY_ELEMENTS ) != SUCCESS ) {
        for ( int32_t i = 0; i < 2; i++ ) {
            if ( world->terrain_physics_buffers[ i ] != NULL ) {
                TrackedFree( world->terrain_physics_buffers[ i ] );
                // Resetting to NULL keeps WorldDestroy from freeing the same buffer a second time.
                world->terrain_physics_buffers[ i ] = NULL;
            }
        }
        MArrayDestroy( &world->terrain_physics_array );
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    return SUCCESS;
}

// The model list, then one server model per line of it.
static int32_t WorldCreateServerModels( World *world ) {
    MArrayCreate( &world->model_list, (int32_t)sizeof( MString ), &mstring_class_methods );
    bool read = false;
    if ( MArrayStringAppendFromFile( &world->model_list, MSTRING_LITERAL( MODELS_LIST_FILE ), &read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The read can succeed without opening the file. That case is reported only through read, and
    // gets its own trace entry naming MODELS_LIST_FILE.
    if ( !read ) {
        ErrorAppendTraceEntry( "Error loading the model list: could not open '" MODELS_LIST_FILE "'",
                               error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    // ServerModelsCreate must come before the load. The load reads model_list through model_io,
    // which WorldCreate has already created.
    if ( ServerModelsCreate() != SUCCESS ||
         ServerModelsLoad( &world->model_list, &world->model_io, &server.manifest ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The scrolls' spells and the templates' entity scripts, compiled once here so
// that generation on the saver only copies them onto the loot.
static int32_t WorldCompileAffixScripts( World *world, MString *error_text ) {
    // The path list comes from script_filenames and the structure templates, so this runs only
    // after WorldStaticCreate and MetaObjectTypesDefine. Compiling uses the sentient host's
    // parser. paths is destroyed on both outcomes.
    MArray paths;
    MArrayCreate( &paths, (int32_t)sizeof( MString ), &mstring_class_methods );
    int32_t result = AffixScriptsCollectPaths( &world->script_filenames, &world->metaobject_types, &paths );
    if ( result == SUCCESS ) {
        result = AffixScriptsCompile( &world->affix_scripts, &paths, &world->sentient_host.common_parser,
                                      &server.manifest, error_text );
    }
    MArrayDestroy( &paths );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Each failure returns at once and leaves what was built for WorldDestroy. The order matters: the
// structure first, models before templates, and the script hosts and templates before the loot
// scripts.
int32_t WorldCreate( World *world, uint8_t debug, const MString *games_folder, MString *error_text ) {
    for ( int32_t i = 0; i < WORLD_LEVELS; i++ ) {
        world->chunks_x[ i ] = world_chunks_xz[ i ];
        world->chunks_y[ i ] = world_chunks_y[ i ];
        world->chunks_z[ i ] = world_chunks_xz[ i ];
    }
    world->blocks_x = world_chunks_xz[ 0 ] * CHUNK_XS;
    world->blocks_y = world_chunks_y[ 0 ] * CHUNK_XS;
    world->blocks_z = world_chunks_xz[ 0 ] * CHUNK_ZS;
    if ( WorldStructureCreate( world ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( WorldCreateSockets( world, debug, games_folder ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The sockets keep pointers into this array, taken only after it reaches its final size of one
    // entry per socket. Resizing it later would move the entries those pointers name.
    MArrayCreate( &world->active_anchors, (int32_t)sizeof( ActiveAnchor ), &active_anchor_class_methods );
    if ( MArrayAppendManyEmpty( &world->active_anchors, INTERACTIVE_SOCKET_QTY ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        world->interactive_sockets[ i ].active_context_p = &MARRAY_AT( &world->active_anchors, ActiveAnchor, i ).context;
    }
    // Both hosts are reset before either is created. If the sentient host fails, the server host
    // is never created but remains initialised for WorldDestroy.
    ServerScriptHostInit( &world->sentient_host );
    ServerScriptHostInit( &world->server_host );
    if ( ServerScriptHostCreateSentient( &world->sentient_host, server.log, debug ) != SUCCESS ||
         ServerScriptHostCreate( &world->server_host, server.log, debug ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ModelIOCreate( &world->model_io ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( WorldCreateTerrainPhysics( world ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( EntityStaticCreate( &server.manifest ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( WorldStaticCreate( world ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( WorldCreateServerModels( world ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MetaObjectTypesCreateCustom( &world->metaobject_types ) != SUCCESS ||
         MetaObjectTypesDefine( &world->metaobject_types ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ServerVmsLoadAll( &world->sentient_host, &world->server_host, &server.manifest, debug, error_text ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Loot scripts are compiled only when error_text is still empty after the libraries. If it is
    // not empty, the function returns success without them, so callers must check error_text as
    // well as the result.
    if ( MStringIsEmpty( error_text ) && WorldCompileAffixScripts( world, error_text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Frees roughly in the reverse order of WorldCreate: scripts, hosts and templates first, the
// structure part last. WorldInit then resets the record for another WorldCreate.
void WorldDestroy( World *world ) {
    AffixScriptsDestroy( &world->affix_scripts );
    ServerScriptHostDestroy( &world->sentient_host );
    ServerScriptHostDestroy( &world->server_host );
    MetaObjectTypesDestroy( &world->metaobject_types );
    ServerModelsDestroy();
    MArrayDestroy( &world->model_list );
    EntityStaticDestroy();
    MArrayDestroy( &world->script_filenames );
    for ( int32_t i = 0; i < 2; i++ ) {
        if ( world->terrain_physics_buffers[ i ] != NULL ) {
            TrackedFree( world->terrain_physics_buffers[ i ] );
        }
    }
    MArrayDestroy( &world->terrain_physics_array );
    ModelIODestroy( &world->model_io );
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocketDestroy( &world->interactive_sockets[ i ] );
    }
    MArrayDestroy( &world->active_anchors );
    MTreeEmpty( &world->server_menu );
    WorldStructureDestroy( world );
    WorldInit( world );
}

// --- A new or loaded game --------------------------------------------------------------

static void WorldTree2dTopLevelCheckCounters( World *world ) {
    // No column may be counted yet at any level. The top level then counts its 16 nodes, narrowed
    // to int16.
    for ( int32_t counter = 0; counter < WORLD_LEVELS; counter++ ) {
        M_ASSERT( world->chunk2d_counts[ counter ] == 0 );
    }
    world->chunk2d_counts[ CHUNK_MIPMAP_LEVELS ] = (int16_t)world->tree2d_top_level.nb_elements;
}

// Needs an empty chunk3d pool and zero counters. Every node gets its id and its column, and its
// neighbour slots are checked. Slot s decodes to offsets (s%3−1, (s/3)%3−1, s/9−1): slot 0 is
// (−1,−1,−1) and slot 13 is (0,0,0), the node itself.
int32_t WorldTree3dTopLevelPrepare( World *world ) {
    M_ASSERT( world->chunk3d_pool.total_count == 0 );
    for ( int32_t counter = 0; counter < WORLD_LEVELS; counter++ ) {
        M_ASSERT( world->chunk3d_counts[ counter ] == 0 );
    }
    world->chunk3d_counts[ CHUNK_MIPMAP_LEVELS ] = (int16_t)world->tree3d_top_level.nb_elements;
    const int32_t side_x = world->chunks_x[ CHUNK_MIPMAP_LEVELS ];
    const int32_t side_y = world->chunks_y[ CHUNK_MIPMAP_LEVELS ];
    const int32_t side_z = world->chunks_z[ CHUNK_MIPMAP_LEVELS ];
    for ( int32_t cz = 0; cz < side_z; cz++ ) {
        for ( int32_t cy = 0; cy < side_y; cy++ ) {
            for ( int32_t cx = 0; cx < side_x; cx++ ) {
                // cx 1, cy 0, cz 2 gives 1 + 4·(0 + 1·2) = 9. Its column is at 1 + 4·2 = 9 too,
                // because Y has a single layer at this level.
                Chunk3d *chunk = &MARRAY_AT( &world->tree3d_top_level, Chunk3d, cx + side_x * ( cy + side_y * cz ) );
                chunk->ucid = { (int16_t)cx, (int16_t)cy, (int16_t)cz, CHUNK_MIPMAP_LEVELS };
                M_ASSERT( ! Chunk3dHasChildren( chunk ) );
                M_ASSERT( chunk->parent == NULL );
                Chunk2d *column = &MARRAY_AT( &world->tree2d_top_level, Chunk2d, cx + side_x * cz );
                // Nothing here sets the column ids. The 2D top level must already carry them.
                M_ASSERT( column->ucid.cx == cx && column->ucid.cz == cz && column->ucid.m == CHUNK_MIPMAP_LEVELS );
                chunk->chunk2d = column;
                for ( int32_t slot = 0; slot < CHUNK3D_NEIGHBOURHOOD; slot++ ) {
                    const int32_t nx = cx + slot % 3 - 1;
                    const int32_t ny = cy + ( slot / 3 ) % 3 - 1;
                    const int32_t nz = cz + slot / 9 - 1;
                    if ( nx >= 0 && nx < side_x && ny >= 0 && ny < side_y && nz >= 0 && nz < side_z ) {
                        ChunkLinkStore( chunk->neighbourhood.data[ slot ],
                                        &MARRAY_AT( &world->tree3d_top_level, Chunk3d,
                                                    nx + side_x * ( ny + side_y * nz ) ) );
                    } else {
                        // With one Y layer, every slot with a nonzero Y offset falls outside the
                        // grid and must already be empty.
                        M_ASSERT( chunk->neighbourhood.data[ slot ] == NULL );
                    }
                }
            }
        }
    }
    return SUCCESS;
}

// The returned chunk is not used here. These are prefetch orders for the terrain layer, and
// WorldTopLevelLoadOrGenerate waits for them through ChunkPrefetchStall.
static int32_t WorldTree3dTopLevelLoadOrGenerateAll( World *world ) {
    const int32_t side_x = world->chunks_x[ CHUNK_MIPMAP_LEVELS ];
    const int32_t side_y = world->chunks_y[ CHUNK_MIPMAP_LEVELS ];
    const int32_t side_z = world->chunks_z[ CHUNK_MIPMAP_LEVELS ];
    for ( int32_t cz = 0; cz < side_z; cz++ ) {
        for ( int32_t cy = 0; cy < side_y; cy++ ) {
            for ( int32_t cx = 0; cx < side_x; cx++ ) {
                const ucid_t ucid = { (int16_t)cx, (int16_t)cy, (int16_t)cz, CHUNK_MIPMAP_LEVELS };
                Chunk3d *chunk = NULL;
                if ( Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_ORDER_PREFETCH, &chunk, CHUNK3D_LAYER_TERRAIN,
                                                 0 ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
            }
        }
    }
    return SUCCESS;
}

int32_t WorldTopLevelLoadOrGenerate( World *world, bool *ready ) {
    // Fixed seeds: one output of the published generator per top-level node,
    // the columns first, so every world, new or loaded, is the same.
    uint32_t seeds[ 4 ] = { RANDOM_SEED_X, RANDOM_SEED_Y, RANDOM_SEED_Z, RANDOM_SEED_W };
    // The 16 columns draw the first 16 outputs of the local generator, and the 16 octree nodes the
    // next 16. The node at index i therefore always gets the same seed.
    for ( int32_t i = 0; i < world->tree2d_top_level.nb_elements; i++ ) {
        MARRAY_AT( &world->tree2d_top_level, Chunk2d, i ).seed = RandomStateNext( seeds );
    }
    for ( int32_t i = 0; i < world->tree3d_top_level.nb_elements; i++ ) {
        MARRAY_AT( &world->tree3d_top_level, Chunk3d, i ).seed = RandomStateNext( seeds );
    }
    // The world's state restarts from the same initial words, not from where the local sequence
    // ended. Each gradient field is configured from it in turn.
    world->random_state[ 0 ] = RANDOM_SEED_X;
    world->random_state[ 1 ] = RANDOM_SEED_Y;
    world->random_state[ 2 ] = RANDOM_SEED_Z;
    world->random_state[ 3 ] = RANDOM_SEED_W;
    for ( int32_t i = 0; i < WORLD_GRADIENT_FIELDS; i++ ) {
        if ( UnitVectorMultiOctaveFieldConfigure( &world->gradient_fields[ i ], WORLD_GRADIENT_BASE_SIZE,
                                                  gradient_field_octaves[ i ], world->random_state ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // The 2D top level is checked and linked before the 3D top level is prepared, because
    // preparing asserts the column ids. Columns are generated before any 3D chunk is ordered.
    WorldTree2dTopLevelCheckCounters( world );
    WorldTree2dTopLevelFillNeighbourPointers( world );
    if ( WorldTree3dTopLevelPrepare( world ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( WorldTree2dTopLevelGenerateAll( world ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( server.settings.dump_global_maps ) {
        const int32_t dumped = ComputeAndDumpGlobalMaps();
        // The game goes on with the top level alone, dump or no dump.
        GlobalMapsDumpForget();
        if ( dumped != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    *ready = true;
    // *ready has already been set at this point, so a failure from here on returns 1 with *ready
    // still true.
    if ( WorldTree3dTopLevelLoadOrGenerateAll( world ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ChunkPrefetchStall( 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Shared pools ------------------------------------------------------------------------

static void PoolLock( SysMutex *lock ) {
    // Lock and unlock results are checked only through M_ASSERT.
    const int32_t res = SysMutexLock( lock );
    M_ASSERT( res == 0 );
}

static void PoolUnlock( SysMutex *lock ) {
    const int32_t res = SysMutexUnlock( lock );
    M_ASSERT( res == 0 );
}

// Both threads take elements from these pools: each allocation and free runs
// under the pool's own lock.
static int32_t PoolAllocateLocked( MPool *pool, SysMutex *lock, void **element ) {
    // Only the pool call runs under the lock. The error trace is pushed after unlocking.
    PoolLock( lock );
    const int32_t result = MPoolAllocate( pool, element, NULL );
    PoolUnlock( lock );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static void PoolFreeLocked( MPool *pool, SysMutex *lock, void *element ) {
    PoolLock( lock );
    MPoolFree( pool, element );
    PoolUnlock( lock );
}

// *entity is written only on success. On failure it keeps whatever the caller had put there.
int32_t WorldEntityAllocate( World *world, entity_t **entity ) {
    void *element = NULL;
    if ( PoolAllocateLocked( &world->entity_pool, world->entity_pool_lock, &element ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *entity = (entity_t *)element;
    return SUCCESS;
}

// The entity must come from WorldEntityAllocate on the same world, since it goes back to that
// world's entity pool.
void WorldEntityFree( World *world, entity_t *entity ) {
    PoolFreeLocked( &world->entity_pool, world->entity_pool_lock, entity );
}

// Same pattern as the entity pool, with the thread-context pool's own lock. *context is left
// untouched on failure.
int32_t WorldThreadContextAllocate( World *world, vm_thread_context_sentient_t **context ) {
    void *element = NULL;
    if ( PoolAllocateLocked( &world->thread_context_pool, world->thread_context_pool_lock, &element ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *context = (vm_thread_context_sentient_t *)element;
    return SUCCESS;
}

void WorldThreadContextFree( World *world, vm_thread_context_sentient_t *context ) {
    PoolFreeLocked( &world->thread_context_pool, world->thread_context_pool_lock, context );
}
