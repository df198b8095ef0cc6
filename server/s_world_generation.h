// The world: the root of everything the server simulates. The clock, the
// random state, the world's size per level, the top levels of the column
// quadtree and the chunk octree, the pools that every node, entity and entity
// script thread comes from, the lists through which the server thread and
// the chunk saver exchange work, the day clock and the tunables.
//
// The world is fixed in size: 4096 x 1024 x 4096 blocks, 256 x 64 x 256
// chunks at level 0 halving per level to 4 x 1 x 4 at level 6. Nothing
// chooses a seed per game: the top-level nodes take successive outputs of
// xorshift128 from its published state, so every new world is the same world.
//
// Threads: the server thread owns the record. The saver touches the trees
// below the top level and the top-level nodes' links, layers and timestamps,
// the pools, prefetch_timestamp_orders, the load and save lists and the saver
// configuration. Mutex 13 guards the pending and shadow lists and the save
// configuration; mutex 25 the request timestamps and the saver's listing and
// unlinking. The entity and thread-context pools are used by both threads and
// are taken and given back only under their own locks (WorldEntityAllocate,
// WorldThreadContextAllocate and their frees).
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_model_io.h"
#include "cs_mpool.h"
#include "cs_mstring.h"
#include "cs_mtimer.h"
#include "cs_mtree.h"
#include "cs_ucid.h"
#include "s_active_context.h"
#include "s_affix_scripts.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_game_saver.h"
#include "s_interactive_socket.h"
#include "s_metaobject_types.h"
#include "s_server_vms.h"
#include "s_vm_thread_context_sentient.h"

struct SysMutex;

#define WORLD_STATE_NONE 0
#define WORLD_STATE_RUNNING 1
#define WORLD_STATE_SUSPENDED 2
#define WORLD_STATE_SAVING 3

#define WORLD_LEVELS ( CHUNK_MIPMAP_LEVELS + 1 )

// Elements per sub-pool.
#define WORLD_CHUNK2D_SUBPOOL 600
#define WORLD_CHUNK3D_SUBPOOL 6000
#define WORLD_ENTITY_SUBPOOL 4096
#define WORLD_THREAD_CONTEXT_SUBPOOL 800

// The global map: (4096 + 1)^2 doubles, allocated with the world; written
// only when a debug map is configured.
#define GLOBAL_MAP_SIDE ( 4096 + 1 )
#define GLOBAL_MAP_DATA_SIZE ( GLOBAL_MAP_SIDE * GLOBAL_MAP_SIDE * (int32_t)sizeof( double ) )

// Gradient noise of the column generation: base cell size and octaves of the
// height, forest and grass fields.
#define WORLD_GRADIENT_BASE_SIZE 1639
#define WORLD_GRADIENT_FIELDS 3

#define TERRAIN_PHYSICS_BUFFER_BYTES 16384
#define TERRAIN_PHYSICS_ARRAY_ELEMENTS 4096

#define WORLD_SCRIPT_FILENAMES 5

struct GlobalMap {
    double *data;
    int32_t data_size;  // bytes; -1 without buffer
    int32_t xs;         // -1 until a debug map is configured
    int32_t zs;
    int32_t map_type;
};

struct World {
    int64_t tick;                  // 15 ms units; advanced only while running
    int32_t simulated_tick_count;  // passes in which the tick advanced
    int32_t state;                 // WORLD_STATE_*
    uint32_t random_state[ 4 ];    // xorshift128; the server thread's alone
    int32_t chunks_x[ WORLD_LEVELS ];
    int32_t chunks_y[ WORLD_LEVELS ];
    int32_t chunks_z[ WORLD_LEVELS ];
    int32_t blocks_x;
    int32_t blocks_y;
    int32_t blocks_z;
    MArray tree2d_top_level;  // Chunk2d by value, index cx + 4 cz
    MArray tree3d_top_level;  // Chunk3d by value, index cx + 4 (cy + cz)
    MPool chunk2d_pool;
    MPool chunk3d_pool;
    MPool entity_pool;  // WorldEntityAllocate / WorldEntityFree only
    int16_t chunk2d_counts[ WORLD_LEVELS ];  // live nodes per level
    int16_t chunk3d_counts[ WORLD_LEVELS ];
    MPool thread_context_pool;  // WorldThreadContextAllocate / WorldThreadContextFree only
    MArray timestamp_orders;           // timestamp_order_t, server thread
    MArray prefetch_timestamp_orders;  // timestamp_order_t, saver
    MArray ListOfChunksToLoadOrGenerate;  // chunk_prefetch_order_t, server thread
    MArray SafeListOfChunks2dToSave;   // Chunk2d *, saver
    MArray SafeListOfChunks3dToSave;   // Chunk3d *, saver
    MArray load_list_buffers[ 2 ];     // chunk_prefetch_order_t
    MArray *ShadowListOfChunksToLoadOrGenerate;   // mutex 13
    MArray *PendingListOfChunksToLoadOrGenerate;  // mutex 13
    int64_t save_before_timestamp;  // mutex 13
    bool save_requested;            // mutex 13
    GlobalMap global_map;
    double *generation_grids[ 3 ];  // 17 x 17 work rasters
    // Day clock.
    int32_t day;
    float daytime;
    float ambient_temperature;
    bool fast_forward;
    int32_t tick_increment;
    int64_t fast_forward_start_tick;
    int64_t fast_forward_start_count;  // the real-time counter when fast-forward began
    MTimer sleep_slice_timer;          // the sliced profile of the fast-forwarded passes
    MArray script_filenames;  // MString: the starter scroll scripts
    MArray gradient_fields[ WORLD_GRADIENT_FIELDS ];  // UnitVectorField: height, forest, grass
    // Tunables.
    uint32_t bind_transfer_amount;
    float gravity;
    bool enable_healing;
    bool enable_hunger_evolution;
    bool save_enabled;
    bool wake_on_sound;
    bool enable_sleep_statistics;  // "enable_sleep_statistics": waking players are told how fast the night went
    // Sub-records.
    MTree server_menu;  // control_definition_t, the server's shared menu tree
    InteractiveSocket interactive_sockets[ INTERACTIVE_SOCKET_QTY ];
    MArray active_anchors;  // ActiveAnchor, one per socket
    ServerScriptHost sentient_host;  // entities' scripts
    ServerScriptHost server_host;    // the server's one-line commands
    ModelIO model_io;
    MArray model_list;  // MString: line t - 1 of "data\models\models.lst" names the model of type t
    MetaObjectTypes metaobject_types;  // the structure templates by level; read-only once created
    AffixScripts affix_scripts;        // the loot's compiled scripts; read-only once created
    uint8_t *terrain_physics_buffers[ 2 ];
    MArray terrain_physics_array;  // uint32
    SysMutex *entity_pool_lock;
    SysMutex *thread_context_pool_lock;
};

// Resets the record without allocating: structure part, sub-records, the
// tunables' defaults (WorldSettingsDefault), state NONE.
void WorldInit( World *world );
// The world's settings as a new world has them: bind transfer amount 2560,
// gravity 0.002205, healing, hunger, saving and waking on sound on, sleep
// statistics off, not fast-forwarding. A new game starts from them, and a
// loaded game from them and what its file kept (the day clock): nothing a
// spell or the debugger changed in another game carries over.
void WorldSettingsDefault( World *world );
// Every container header of the structure part zero; no buffers; no save
// configuration; day clock zero.
void WorldStructureInit( World *world );
// Fields, pools (first sub-pool of each made), lists, the 16 + 16 top-level
// nodes, the generation grids and the global map buffer. On failure every
// part is undone. 0/1.
int32_t WorldStructureCreate( World *world );
// The structure part freed; the trees must hold only their top levels.
// Harmless on a record that was only initialised.
void WorldStructureDestroy( World *world );
// The five starter scroll scripts, in their fixed order. 0/1.
int32_t WorldStaticCreate( World *world );
// The whole world: sizes, structure, sockets (replay files in games_folder),
// active domain, script hosts, model-file name tables, terrain physics
// buffers, static entity tables (from the server's manifest), starter
// scrolls, server models, structure templates (they read the server's skill
// tree, which must exist), script libraries, then the loot's scripts (only
// when the libraries left no problem). Problems in script libraries and loot
// scripts go to error_text and leave the world made; a refused model file or list fails
// the creation with its message on the error trace. What a failed step built
// stays for WorldDestroy. 0/1.
int32_t WorldCreate( World *world, uint8_t debug, const MString *games_folder, MString *error_text );
// Frees everything WorldCreate built and resets the record (WorldInit).
void WorldDestroy( World *world );
// A new or loaded game: fixed top-level seeds, the world's random state, the
// gradient fields, both top levels linked, and every top-level 3D chunk
// ordered with its terrain and waited for. *ready true on success. 0/1.
int32_t WorldTopLevelLoadOrGenerate( World *world, bool *ready );
// The 16 top-level octree nodes: ids, columns and neighbour slots. 0.
int32_t WorldTree3dTopLevelPrepare( World *world );

// The pools both threads use. 0/1 (no sub-pool could be added).
int32_t WorldEntityAllocate( World *world, entity_t **entity );
void WorldEntityFree( World *world, entity_t *entity );
int32_t WorldThreadContextAllocate( World *world, vm_thread_context_sentient_t **context );
void WorldThreadContextFree( World *world, vm_thread_context_sentient_t *context );
