#include "s_sim_terrain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_process.h"
#include "cs_terrain.h"
#include "s_entity.h"
#include "s_entity_link.h"
#include "s_gen_terrain.h"
#include "s_main.h"
#include "s_matter_descriptor.h"
#include "s_persistent_data_3d.h"

static const error_module_t error_module[] = { "server\\s_sim_terrain.cpp" };

static int32_t Fail( const char *function ) {
    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, function );
    return 1;
}

static const int32_t kSide = 16;
static const int32_t kRow = 16;     // index step of y
static const int32_t kSlice = 256;  // index step of z

// Neighbourhood slots of the six face neighbours.
static const int32_t kSlotLowX = 12;
static const int32_t kSlotHighX = 14;
static const int32_t kSlotLowY = 10;
static const int32_t kSlotHighY = 16;
static const int32_t kSlotLowZ = 4;
static const int32_t kSlotHighZ = 22;

static inline int32_t Slot( int32_t dx, int32_t dy, int32_t dz ) { return dx + 3 * dy + 9 * dz + CHUNK3D_SELF_SLOT; }

// A chunk of the neighbourhood whose block arrays the terrain processes can
// read, NULL when the slot is empty or the chunk has no blocks yet.
static Chunk3d *TerrainChunk( Chunk3d *const neighbourhood[ CHUNK3D_NEIGHBOURHOOD ], int32_t slot ) {
    Chunk3d *chunk = neighbourhood[ slot ];
    if ( chunk == NULL || !PersistentData3dHasBlocks( &chunk->persistent ) ) {
        return NULL;
    }
    return chunk;
}

static inline const uint32_t *Blocks( const Chunk3d *chunk ) { return PersistentData3dBlocks( &chunk->persistent ); }
static inline uint32_t *Liquid( Chunk3d *chunk ) { return (uint32_t *)chunk->persistent.liquid_qty.elements; }

static inline bool HoldsWater( uint32_t word ) {
    return TR_BLOCK_MATERIAL( word ) == TR_TERRAIN_WATER || TR_BLOCK_COMPLEMENT( word ) == TR_TERRAIN_WATER;
}

static inline bool IsPlainAir( uint32_t word ) {
    return TR_BLOCK_MATERIAL( word ) == TR_TERRAIN_AIR && TR_BLOCK_FORM( word ) == FORM_FULL_CUBE;
}

static inline bool CanTakeWater( uint32_t word ) { return IsPlainAir( word ) || HoldsWater( word ); }

// --- Changing blocks ---------------------------------------------------------------------

int32_t ChunkBroadcastTerrainModification( Chunk3d *chunk, int32_t block_index ) {
    if ( MArraySize( &chunk->blockwise_notifications ) >= TERRAIN_NOTIFICATIONS_MAX ) {
        // Dropping the change would leave the players looking at the old block
        // until something else made them reload the chunk.
        chunk->flags |= CHUNK_FLAG_TERRAIN_RESEND;
        return SUCCESS;
    }
    const uint32_t index = (uint32_t)block_index;
    if ( MArrayAppend( &chunk->blockwise_notifications, &index ) != SUCCESS ) {
        return Fail( "ChunkBroadcastTerrainModification" );
    }
    return SUCCESS;
}

// Whether a block of that word closes all six sides of its cube: its solid
// parts together cover every cell of every side.
static bool BlockIsFullSolid( uint32_t word ) {
    const uint32_t form = TR_BLOCK_FORM( word );
    const block_def_t *def = CubeDefsGet( (int32_t)form );
    const bool first_solid = TR_BLOCK_MATERIAL( word ) > TR_TERRAIN_WATER;
    const bool second_solid = form != FORM_FULL_CUBE && TR_BLOCK_COMPLEMENT( word ) > TR_TERRAIN_WATER;
    for ( int32_t side = 0; side < BLOCK_SIDE_QTY; side++ ) {
        uint64_t mask = 0;
        if ( first_solid ) {
            mask |= def->side_masks[ side ];
        }
        if ( second_solid ) {
            mask |= def->complement_side_masks[ side ];
        }
        if ( ( mask & BLOCK_SIDE_MASK_FULL ) != BLOCK_SIDE_MASK_FULL ) {
            return false;
        }
    }
    return true;
}

// The index of the entity's first parent link of that type, -1 when none.
static int32_t FirstParentLinkOfType( const entity_t *entity, int32_t type ) {
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        if ( MARRAY_AT( &entity->parent_links, entity_link_t, i ).type == type ) {
            return i;
        }
    }
    return -1;
}

static bool LinkIsToBlock( const entity_t *entity, int32_t i, const Chunk3d *chunk, int32_t block_index ) {
    const multilink_t *multilink = &MARRAY_AT( &entity->parent_links, entity_link_t, i ).multilink;
    return multilink->online && multilink->is_block && multilink->link.nblac.chunk == chunk &&
           multilink->link.nblac.block_index == block_index;
}

// The entities of one chunk that hang on the changed block let go of it.
static int32_t ReleaseEntitiesOfChunk( simulation_thread_t *context, Chunk3d *list_chunk, const Chunk3d *chunk,
                                       int32_t block_index ) {
    for ( uint8_t list : { (uint8_t)NEID_LIST_VOLATILE, (uint8_t)NEID_LIST_STABLE } ) {
        MArray *entities = list == NEID_LIST_STABLE ? &list_chunk->persistent.stable_entities
                                                    : &list_chunk->persistent.volatile_entities;
        for ( int32_t e = 0; e < MArraySize( entities ); e++ ) {
            entity_t *entity = MARRAY_AT( entities, entity_t *, e );
            const neid_t neid = { list_chunk, e, list };
            const int32_t anchor = FirstParentLinkOfType( entity, LINK_ANCHOR_TERRAIN );
            if ( anchor >= 0 && LinkIsToBlock( entity, anchor, chunk, block_index ) ) {
                EntityParentLinkBreak( &neid, anchor );
            }
            if ( list != NEID_LIST_STABLE ) {
                continue;
            }
            const int32_t support = FirstParentLinkOfType( entity, LINK_SUPPORT_TERRAIN );
            if ( support >= 0 && LinkIsToBlock( entity, support, chunk, block_index ) ) {
                EntityParentLinkBreak( &neid, support );
                // Updated, it leaves the stable list and falls at its next step.
                if ( SimulationThreadRegisterForPostProcessing( context, &neid, entity, ENTITY_STATE_UPDATED, NULL ) !=
                     SUCCESS ) {
                    return 1;
                }
            }
        }
    }
    return SUCCESS;
}

// Whether the values make a block; when not, error_text (when given) says why.
static bool BlockValuesAreValid( int32_t block_index, int32_t material1, int32_t form, int32_t material2,
                                 MString *error_text ) {
    const char *format = NULL;
    int32_t value = 0;
    if ( block_index < 0 || block_index >= PERSISTENT_DATA_3D_BLOCKS ) {
        format = "invalid block index %d";
        value = block_index;
    } else if ( material1 < TR_TERRAIN_MIN || material1 > TR_TERRAIN_MAX ) {
        format = "invalid terrain material %d";
        value = material1;
    } else if ( form < 0 || form >= MArraySize( &app.blocks ) ) {
        format = "invalid block form %d";
        value = form;
    } else if ( form == FORM_FULL_CUBE ? ( material2 < 0 || material2 > TR_TERRAIN_MAX )
                                       : ( material2 < TR_TERRAIN_MIN || material2 > TR_TERRAIN_MAX ) ) {
        format = "invalid terrain material %d";
        value = material2;
    }
    if ( format == NULL ) {
        return true;
    }
    if ( error_text != NULL && MStringPrintf2( true, error_text, format, value ) != SUCCESS ) {
        // The refusal stands without its text.
        MStringEmpty( error_text );
    }
    return false;
}

int32_t ChunkModifyTerrain( simulation_thread_t *context, Chunk3d *chunk, int32_t block_index, int32_t material1,
                            int32_t form, int32_t material2, Chunk3d *const neighbourhood[ CHUNK3D_NEIGHBOURHOOD ],
                            MString *error_text ) {
    M_ASSERT( chunk != NULL );
    Chunk3d *own[ CHUNK3D_NEIGHBOURHOOD ];
    if ( neighbourhood == NULL ) {
        for ( int32_t slot = 0; slot < CHUNK3D_NEIGHBOURHOOD; slot++ ) {
            own[ slot ] = slot == CHUNK3D_SELF_SLOT ? chunk : ChunkLinkLoad( chunk->neighbourhood.data[ slot ] );
        }
        neighbourhood = own;
    }
    M_ASSERT( neighbourhood[ CHUNK3D_SELF_SLOT ] == chunk );
    M_ASSERT( PersistentData3dHasBlocks( &chunk->persistent ) );
    // A word the water and heat steps cannot read would stop the server
    // there, long after the player or script that made it.
    if ( !BlockValuesAreValid( block_index, material1, form, material2, error_text ) ) {
        return SUCCESS;
    }
    const uint32_t word = TerrainWord( (uint32_t)material1, (uint32_t)form, (uint32_t)material2 );
    if ( Blocks( chunk )[ block_index ] == word ) {
        return SUCCESS;
    }
    uint32_t *blocks = PersistentData3dBlocksForWrite( &chunk->persistent );
    if ( blocks == NULL ) {
        return Fail( "ChunkModifyTerrain" );
    }
    // A chunk generated dry has no liquid array until water comes into it.
    if ( HoldsWater( word ) && PersistentData3dPrepareLiquid( &chunk->persistent ) != SUCCESS ) {
        return Fail( "ChunkModifyTerrain" );
    }
    blocks[ block_index ] = word;
    if ( HoldsWater( word ) && Liquid( chunk )[ block_index ] == 0 ) {
        // Every water cell holds some water; a placed one is a full one.
        Liquid( chunk )[ block_index ] = GENERATED_WATER_QTY;
    }
    // Only an entity with a terrain-class link to a block of this chunk can
    // hang on it, and every such link has its entry in the chunk's list: a
    // chunk without any (most of the underground and all of the sky) has no
    // one to release, and its entities need not be walked.
    if ( !BlockIsFullSolid( word ) && !MArrayIsEmpty( &chunk->persistent.links_to_entities ) ) {
        const int32_t x = block_index & 15;
        const int32_t y = ( block_index >> 4 ) & 15;
        const int32_t z = block_index >> 8;
        // An entity hangs on a block of its own chunk or of a neighbour
        // towards the half of the chunk the block lies in.
        const int32_t toward[ 3 ] = { x < 8 ? -1 : 1, y < 8 ? -1 : 1, z < 8 ? -1 : 1 };
        for ( int32_t corner = 0; corner < 8; corner++ ) {
            const int32_t dx = ( corner & 1 ) ? toward[ 0 ] : 0;
            const int32_t dy = ( corner & 2 ) ? toward[ 1 ] : 0;
            const int32_t dz = ( corner & 4 ) ? toward[ 2 ] : 0;
            Chunk3d *list_chunk = neighbourhood[ Slot( dx, dy, dz ) ];
            if ( list_chunk == NULL ) {
                continue;
            }
            if ( ReleaseEntitiesOfChunk( context, list_chunk, chunk, block_index ) != SUCCESS ) {
                return Fail( "ChunkModifyTerrain" );
            }
        }
    }
    if ( ChunkBroadcastTerrainModification( chunk, block_index ) != SUCCESS ) {
        return Fail( "ChunkModifyTerrain" );
    }
    return SUCCESS;
}

// --- Water ---------------------------------------------------------------------------------

uint32_t FluidUpperShare( uint32_t n ) {
    if ( n <= TERRAIN_WATER_CELL_FULL ) {
        return 0;
    }
    if ( n <= TERRAIN_WATER_COLUMN_PRESSURE ) {
        return n - TERRAIN_WATER_CELL_FULL;
    }
    return ( TERRAIN_WATER_COLUMN_PRESSURE - TERRAIN_WATER_CELL_FULL ) + ( n - TERRAIN_WATER_COLUMN_PRESSURE ) / 2;
}

// The share of a pair's total that the lower cell keeps.
static inline uint32_t FluidLowerShare( uint32_t n ) { return n - FluidUpperShare( n ); }

// A cell that water may move into: its word and its quantity.
struct fluid_cell_t {
    uint32_t word;
    uint32_t *quantity;  // NULL: no such cell (its chunk is not there)
};

static fluid_cell_t FluidCell( Chunk3d *chunk, int32_t index ) {
    if ( chunk == NULL ) {
        return { 0, NULL };
    }
    return { Blocks( chunk )[ index ], &Liquid( chunk )[ index ] };
}

static bool FluidChunkIsWhole( const Chunk3d *chunk ) {
    return chunk == NULL || ( MArraySize( &chunk->persistent.liquid_qty ) == PERSISTENT_DATA_3D_BLOCKS );
}

// A cell holding water it should not, or none it should, takes the material
// its quantity says. The word it gets, or the same word.
static uint32_t FluidBringInLine( uint32_t word, uint32_t quantity ) {
    const uint32_t first = TR_BLOCK_MATERIAL( word );
    const uint32_t form = TR_BLOCK_FORM( word );
    const uint32_t second = TR_BLOCK_COMPLEMENT( word );
    if ( quantity == 0 ) {
        if ( first == TR_TERRAIN_WATER ) {
            return form == FORM_FULL_CUBE ? TR_TERRAIN_AIR : ( word & ~0xFFu ) | TR_TERRAIN_AIR;
        }
        if ( second == TR_TERRAIN_WATER ) {
            return ( word & ~0xFF0000u ) | ( (uint32_t)TR_TERRAIN_AIR << 16 );
        }
        return word;
    }
    if ( first == TR_TERRAIN_AIR ) {
        return form == FORM_FULL_CUBE ? TR_TERRAIN_WATER : ( word & ~0xFFu ) | TR_TERRAIN_WATER;
    }
    if ( first != TR_TERRAIN_WATER && second == TR_TERRAIN_AIR ) {
        return ( word & ~0xFF0000u ) | ( (uint32_t)TR_TERRAIN_WATER << 16 );
    }
    return word;
}

// Generation leaves the liquid and heat arrays of a chunk unmade until they
// are needed: the physics of a chunk makes them for the chunk and for the
// face neighbours with blocks whose cells it reads and writes. 0/1 (memory).
static int32_t TerrainPhysicsPrepare( Chunk3d *const neighbourhood[ CHUNK3D_NEIGHBOURHOOD ] ) {
    const int32_t slots[] = { CHUNK3D_SELF_SLOT, kSlotLowX, kSlotHighX, kSlotLowY, kSlotHighY, kSlotLowZ, kSlotHighZ };
    for ( int32_t slot : slots ) {
        Chunk3d *chunk = slot == CHUNK3D_SELF_SLOT ? neighbourhood[ slot ] : TerrainChunk( neighbourhood, slot );
        if ( chunk == NULL ) {
            continue;
        }
        if ( PersistentData3dPrepareLiquid( &chunk->persistent ) != SUCCESS ||
             PersistentData3dPrepareHeat( &chunk->persistent ) != SUCCESS ) {
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ChunkFluidSimulation( Chunk3d *const neighbourhood[ CHUNK3D_NEIGHBOURHOOD ] ) {
    Chunk3d *chunk = neighbourhood[ CHUNK3D_SELF_SLOT ];
    M_ASSERT( chunk != NULL );
    if ( TerrainPhysicsPrepare( neighbourhood ) != SUCCESS ) {
        return Fail( "ChunkFluidSimulation" );
    }
    M_ASSERT( MArraySize( &chunk->persistent.block_array ) == PERSISTENT_DATA_3D_BLOCKS );
    M_ASSERT( MArraySize( &chunk->persistent.liquid_qty ) == PERSISTENT_DATA_3D_BLOCKS );
    Chunk3d *low_x = TerrainChunk( neighbourhood, kSlotLowX );
    Chunk3d *high_x = TerrainChunk( neighbourhood, kSlotHighX );
    Chunk3d *low_y = TerrainChunk( neighbourhood, kSlotLowY );
    Chunk3d *high_y = TerrainChunk( neighbourhood, kSlotHighY );
    Chunk3d *low_z = TerrainChunk( neighbourhood, kSlotLowZ );
    Chunk3d *high_z = TerrainChunk( neighbourhood, kSlotHighZ );
    for ( const Chunk3d *n : { low_x, high_x, low_y, high_y, low_z, high_z } ) {
        M_ASSERT( FluidChunkIsWhole( n ) );
    }
    // Read through the shared words of a uniform chunk; expanded at the first
    // cell whose word the water changes.
    const uint32_t *blocks = Blocks( chunk );
    uint32_t *quantity = Liquid( chunk );
    uint32_t movable[ PERSISTENT_DATA_3D_BLOCKS ];
    memset( movable, 0, sizeof( movable ) );

    // Vertical pass, in place: each water cell first presses its surplus up,
    // then lets what the cell below can hold run down.
    for ( int32_t i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
        if ( !HoldsWater( blocks[ i ] ) ) {
            continue;
        }
        const int32_t y = ( i >> 4 ) & 15;
        uint32_t v = quantity[ i ];
        M_ASSERT( v > 0 );  // central_qty > 0
        const fluid_cell_t above = y < kSide - 1 ? fluid_cell_t{ blocks[ i + kRow ], &quantity[ i + kRow ] }
                                                 : FluidCell( high_y, i - ( kSide - 1 ) * kRow );
        if ( above.quantity != NULL && CanTakeWater( above.word ) ) {
            const uint32_t kept = FluidLowerShare( *above.quantity + v );
            if ( kept < v ) {
                *above.quantity += v - kept;
                v = kept;
            }
        }
        const fluid_cell_t below = y > 0 ? fluid_cell_t{ blocks[ i - kRow ], &quantity[ i - kRow ] }
                                         : FluidCell( low_y, i + ( kSide - 1 ) * kRow );
        if ( below.quantity != NULL && CanTakeWater( below.word ) ) {
            const uint32_t kept = FluidUpperShare( *below.quantity + v );
            if ( kept < v ) {
                *below.quantity += v - kept;
                v = kept;
            }
        }
        quantity[ i ] = v;
        movable[ i ] = v;
    }

    // Horizontal pass: each cell halves its difference with each lower side
    // neighbour, on new quantities so that water an earlier cell gave counts.
    uint32_t next[ PERSISTENT_DATA_3D_BLOCKS ];
    memcpy( next, quantity, sizeof( next ) );
    for ( int32_t i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
        uint32_t m = movable[ i ];
        if ( m == 0 ) {
            continue;
        }
        const int32_t x = i & 15;
        const int32_t z = i >> 8;
        const fluid_cell_t sides[ 4 ] = {
            z < kSide - 1 ? fluid_cell_t{ blocks[ i + kSlice ], &next[ i + kSlice ] }
                          : FluidCell( high_z, i - ( kSide - 1 ) * kSlice ),
            z > 0 ? fluid_cell_t{ blocks[ i - kSlice ], &next[ i - kSlice ] }
                  : FluidCell( low_z, i + ( kSide - 1 ) * kSlice ),
            x > 0 ? fluid_cell_t{ blocks[ i - 1 ], &next[ i - 1 ] } : FluidCell( low_x, i + ( kSide - 1 ) ),
            x < kSide - 1 ? fluid_cell_t{ blocks[ i + 1 ], &next[ i + 1 ] } : FluidCell( high_x, i - ( kSide - 1 ) ),
        };
        for ( const fluid_cell_t &side : sides ) {
            if ( m == 0 ) {
                break;
            }
            if ( side.quantity == NULL || !CanTakeWater( side.word ) ) {
                continue;
            }
            const uint32_t q = *side.quantity;
            if ( q + 1 < m ) {
                const uint32_t gain = ( m - q ) / 2;
                *side.quantity += gain;
                next[ i ] -= gain;
                m -= gain;
            }
        }
    }

    memcpy( quantity, next, sizeof( next ) );
    for ( int32_t i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
        const uint32_t word = FluidBringInLine( blocks[ i ], quantity[ i ] );
        if ( word == blocks[ i ] ) {
            continue;
        }
        uint32_t *own = PersistentData3dBlocksForWrite( &chunk->persistent );
        if ( own == NULL ) {
            return Fail( "ChunkFluidSimulation" );
        }
        blocks = own;
        own[ i ] = word;
        if ( ChunkBroadcastTerrainModification( chunk, i ) != SUCCESS ) {
            return Fail( "ChunkFluidSimulation" );
        }
    }
    return SUCCESS;
}

// --- Heat ----------------------------------------------------------------------------------

static bool HeatChunkIsWhole( const Chunk3d *chunk ) {
    return MArraySize( &chunk->persistent.temperature_delta ) == PERSISTENT_DATA_3D_BLOCKS &&
           MArraySize( &chunk->persistent.energy_delta ) == PERSISTENT_DATA_3D_BLOCKS;
}

static inline float *Temperatures( Chunk3d *chunk ) { return (float *)chunk->persistent.temperature_delta.elements; }
static inline float *Energies( Chunk3d *chunk ) { return (float *)chunk->persistent.energy_delta.elements; }

int32_t ChunkTemperatureSimulation( Chunk3d *const neighbourhood[ CHUNK3D_NEIGHBOURHOOD ], float elapsed_seconds ) {
    Chunk3d *chunk = neighbourhood[ CHUNK3D_SELF_SLOT ];
    M_ASSERT( chunk != NULL );
    if ( TerrainPhysicsPrepare( neighbourhood ) != SUCCESS ) {
        return Fail( "ChunkTemperatureSimulation" );
    }
    M_ASSERT( PersistentData3dHasBlocks( &chunk->persistent ) && HeatChunkIsWhole( chunk ) );
    // The time comes from the chunk's saved date: one later than the clock
    // (a save from elsewhere) would run the heat backwards, from cold to hot.
    if ( !( elapsed_seconds > 0.0f ) ) {
        return SUCCESS;
    }
    // Slots in the order of the faces: low x, high x, low y, high y, low z, high z.
    Chunk3d *faces[ 6 ];
    const int32_t slots[ 6 ] = { kSlotLowX, kSlotHighX, kSlotLowY, kSlotHighY, kSlotLowZ, kSlotHighZ };
    for ( int32_t f = 0; f < 6; f++ ) {
        faces[ f ] = TerrainChunk( neighbourhood, slots[ f ] );
        // Without a neighbour's temperatures its faces would act as a wall at
        // the ambient temperature: better to wait until it is loaded.
        if ( faces[ f ] == NULL || !HeatChunkIsWhole( faces[ f ] ) ) {
            return SUCCESS;
        }
    }

    // The coupling of every pair of matters over this time.
    float coupling[ MATTER_MAX + 1 ][ MATTER_MAX + 1 ];
    for ( int32_t f = MATTER_MIN; f <= MATTER_MAX; f++ ) {
        const matter_descriptor_t *d = MatterDescriptorsGetById( (uint16_t)f );
        for ( int32_t g = MATTER_MIN; g <= MATTER_MAX; g++ ) {
            coupling[ f ][ g ] = std::min( d->terrain_pair_conductivities_max[ g ],
                                           elapsed_seconds * d->terrain_pair_conductivities[ g ] );
        }
    }

    // A block whose heat is no number (a save written before bodies were kept
    // from handing one over) would pass it to its neighbours pass after pass
    // and to every body standing in it: it starts the step at the air's
    // temperature, with one log line for the chunk.
    int32_t repaired = 0;
    {
        float *own_energy = Energies( chunk );
        float *own_temperature = Temperatures( chunk );
        for ( int32_t i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
            if ( !std::isfinite( own_energy[ i ] ) || !std::isfinite( own_temperature[ i ] ) ) {
                own_energy[ i ] = 0.0f;
                own_temperature[ i ] = 0.0f;
                repaired++;
            }
        }
    }

    const uint32_t *blocks = Blocks( chunk );
    const float *temperature = Temperatures( chunk );
    uint8_t matter[ PERSISTENT_DATA_3D_BLOCKS ];
    for ( int32_t i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
        matter[ i ] = (uint8_t)TerrainTypeToMatterId( blocks[ i ] );
    }
    float work[ PERSISTENT_DATA_3D_BLOCKS ];
    memcpy( work, Energies( chunk ), sizeof( work ) );

    // Per axis: the steps of the index along it and along the other two.
    const int32_t steps[ 3 ][ 3 ] = { { 1, kRow, kSlice }, { kRow, 1, kSlice }, { kSlice, 1, kRow } };
    for ( int32_t axis = 0; axis < 3; axis++ ) {
        const int32_t step = steps[ axis ][ 0 ];
        const int32_t across = ( kSide - 1 ) * step;
        const Chunk3d *low = faces[ 2 * axis ];
        const Chunk3d *high = faces[ 2 * axis + 1 ];
        const uint32_t *low_blocks = PersistentData3dBlocks( &low->persistent );
        const uint32_t *high_blocks = PersistentData3dBlocks( &high->persistent );
        const float *low_temperature = (const float *)low->persistent.temperature_delta.elements;
        const float *high_temperature = (const float *)high->persistent.temperature_delta.elements;
        for ( int32_t v = 0; v < kSide; v++ ) {
            for ( int32_t u = 0; u < kSide; u++ ) {
                const int32_t first = u * steps[ axis ][ 1 ] + v * steps[ axis ][ 2 ];
                const int32_t last = first + across;
                // Faces inside the chunk along the row: F the lower cell, G
                // the upper one.
                for ( int32_t i = first; i < last; i += step ) {
                    const int32_t j = i + step;
                    const float flow = coupling[ matter[ i ] ][ matter[ j ] ] * ( temperature[ j ] - temperature[ i ] );
                    work[ i ] += flow;
                    work[ j ] -= flow;
                }
                // Faces with the neighbours change only this chunk's cell. At
                // the low end the neighbour's cell is F and this one G, which
                // loses the flow.
                const uint16_t f = TerrainTypeToMatterId( low_blocks[ last ] );
                work[ first ] -= coupling[ f ][ matter[ first ] ] * ( temperature[ first ] - low_temperature[ last ] );
                const uint16_t g = TerrainTypeToMatterId( high_blocks[ first ] );
                work[ last ] += coupling[ matter[ last ] ][ g ] * ( high_temperature[ first ] - temperature[ last ] );
            }
        }
    }

    float bhc_inv[ MATTER_MAX + 1 ] = { 0.0f };
    for ( int32_t f = MATTER_MIN; f <= MATTER_MAX; f++ ) {
        bhc_inv[ f ] = MatterDescriptorsGetById( (uint16_t)f )->bhc_inv;
    }
    float *energy = Energies( chunk );
    float *temperature_out = Temperatures( chunk );
    memcpy( energy, work, sizeof( work ) );
    // What a neighbour's block that is no number brought across a face goes
    // too (the neighbour sets its own right at its own step).
    for ( int32_t i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
        if ( !std::isfinite( energy[ i ] ) ) {
            energy[ i ] = 0.0f;
            repaired++;
        }
        temperature_out[ i ] = energy[ i ] * bhc_inv[ matter[ i ] ];
    }
    if ( repaired > 0 && server.log != NULL ) {
        LogPrintf( server.log, "Chunk %d.%d.%d.%d: the heat of %d blocks was no number; set to the air's.\n",
                   (int)chunk->ucid.cx, (int)chunk->ucid.cy, (int)chunk->ucid.cz, (int)chunk->ucid.m, (int)repaired );
    }
    return SUCCESS;
}

int32_t TerrainPhysicsStep( Chunk3d *const neighbourhood[ CHUNK3D_NEIGHBOURHOOD ], float elapsed_seconds ) {
    if ( ChunkFluidSimulation( neighbourhood ) != SUCCESS ||
         ChunkTemperatureSimulation( neighbourhood, elapsed_seconds ) != SUCCESS ) {
        return Fail( "TerrainPhysicsStep" );
    }
    return SUCCESS;
}
