#include "s_sim_heat.h"

#include <algorithm>
#include <cmath>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_terrain.h"
#include "s_entity_queries.h"
#include "s_entity_tag_kinds.h"
#include "s_main.h"
#include "s_matter.h"
#include "s_persistent_data_3d.h"
#include "s_sim_living.h"
#include "s_sim_solid.h"

static const error_module_t error_module[] = { "server\\s_sim_heat.cpp" };

static int32_t Fail( const char *function ) {
    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, function );
    return 1;
}

int32_t FireBurnDown( int64_t ticks ) {
    const double d = std::trunc( (double)FIRE_BURN_RATE * (double)ticks * 0.015 );
    return (int32_t)std::min( d, (double)ATTRIBUTE_MAX_VALUE );
}

// --- Matters of an entity ------------------------------------------------------------------

static float MatterConductivity( const matter_t *matter ) {
    return MatterDescriptorsGetById( matter->matter_id )->conductivity;
}

// The mass-weighted conductivity of the two matters. A body with nothing left
// of either conducts nothing: grass that burns its last in a step still has
// its mass of the step before until the step's end, and 0 / 0 here would
// hand a NaN to its block, which the terrain carries to every body there.
static float EntityConductivity( const entity_matter_block_t *block ) {
    const float m1 = MatterGetMass( &block->matter1 );
    const float m2 = MatterGetMass( &block->matter2 );
    if ( !( m1 + m2 > 0.0f ) ) {
        return 0.0f;
    }
    return ( m1 * MatterConductivity( &block->matter1 ) + m2 * MatterConductivity( &block->matter2 ) ) / ( m1 + m2 );
}

// Heat per degree of the whole body at its temperature.
static float EntityHeatCapacity( const entity_matter_block_t *block ) {
    return MatterGetMass( &block->matter1 ) * MatterGetShc( &block->matter1, block->temperature ) +
           MatterGetMass( &block->matter2 ) * MatterGetShc( &block->matter2, block->temperature );
}

// The coupling g, lowered so that k exchanges of this step cannot carry two
// bodies of capacities a and b past their common temperature.
static float CouplingLimit( float g, float a, float b, int32_t share_count ) {
    if ( (float)share_count * g * ( a + b ) > a * b ) {
        return a * b / ( ( a + b ) * (float)share_count );
    }
    return g;
}

bool EntityHasIgnitedMatter( const entity_t *entity ) {
    const entity_matter_block_t *block = &entity->matters;
    for ( const matter_t *matter : { &block->matter1, &block->matter2 } ) {
        M_ASSERT( IN_RANGE( matter->matter_id, MATTER_MIN, MATTER_MAX ) );
        const matter_descriptor_t *descriptor = MatterDescriptorsGetById( matter->matter_id );
        if ( block->temperature >= (float)descriptor->ignition_temperature && MatterGetMass( matter ) > 0.0f ) {
            return true;
        }
    }
    return false;
}

// --- Heat exchanges --------------------------------------------------------------------------

float EntityLinkedHeatExchange( const entity_matter_block_t *entity, entity_matter_block_t *linked, float seconds,
                                int32_t share_count ) {
    const float g0 = std::min( HEAT_LINK_COUPLING * EntityConductivity( entity ),
                               HEAT_LINK_COUPLING * EntityConductivity( linked ) ) *
                     seconds;
    const float g = CouplingLimit( g0, EntityHeatCapacity( entity ), EntityHeatCapacity( linked ), share_count );
    const float q = ( linked->temperature - entity->temperature ) * g;
    linked->pending_heat -= q;
    return q;
}

float EntityBlockHeatExchange( Chunk3d *const neighbourhood[ CHUNK3D_NEIGHBOURHOOD ], const ucid_t *chunk_ucid,
                               const entity_t *entity, int32_t share_count, float seconds, heat_block_t *block ) {
    *block = { NULL, NULL, NULL, 0.0f };
    const Chunk3d *centre = neighbourhood[ CHUNK3D_SELF_SLOT ];
    if ( centre == NULL ) {
        return 0.0f;
    }
    // Neighbourhood coordinates: the centre chunk spans 16 .. 32, the
    // entity's chunk lies where its id says.
    const int32_t chunk_offset[ 3 ] = { chunk_ucid->cx - centre->ucid.cx, chunk_ucid->cy - centre->ucid.cy,
                                        chunk_ucid->cz - centre->ucid.cz };
    int32_t cell[ 3 ];
    int32_t slot = 0;
    int32_t index = 0;
    const int32_t slot_steps[ 3 ] = { 1, 3, 9 };
    const int32_t index_steps[ 3 ] = { 1, 16, 256 };
    for ( int32_t axis = 0; axis < 3; axis++ ) {
        if ( chunk_offset[ axis ] < -1 || chunk_offset[ axis ] > 1 ) {
            return 0.0f;
        }
        const float p = std::floor( entity->position[ axis ] + 16.0f * (float)( 1 + chunk_offset[ axis ] ) );
        if ( !( p >= 0.0f && p < 48.0f ) ) {
            return 0.0f;
        }
        cell[ axis ] = (int32_t)p;
        slot += slot_steps[ axis ] * ( cell[ axis ] / 16 );
        index += index_steps[ axis ] * ( cell[ axis ] % 16 );
    }
    Chunk3d *chunk = neighbourhood[ slot ];
    // A chunk generated without heat arrays gets them when an entity's heat
    // first reaches its blocks; without memory for them the block stays out
    // of the exchange, as a chunk without blocks does.
    if ( chunk != NULL && PersistentData3dHasBlocks( &chunk->persistent ) &&
         PersistentData3dPrepareHeat( &chunk->persistent ) != SUCCESS ) {
        return 0.0f;
    }
    if ( chunk == NULL || !PersistentData3dHasBlocks( &chunk->persistent ) ||
         MArraySize( &chunk->persistent.temperature_delta ) != PERSISTENT_DATA_3D_BLOCKS ||
         MArraySize( &chunk->persistent.energy_delta ) != PERSISTENT_DATA_3D_BLOCKS ) {
        return 0.0f;
    }
    const uint32_t word = PersistentData3dBlocks( &chunk->persistent )[ index ];
    block->temperature_delta = &MARRAY_AT( &chunk->persistent.temperature_delta, float, index );
    block->energy_delta = &MARRAY_AT( &chunk->persistent.energy_delta, float, index );
    block->descriptor = MatterDescriptorsGetById( TerrainTypeToMatterId( word ) );
    const entity_matter_block_t *matters = &entity->matters;
    if ( matters->mass == 0.0f ) {
        return 0.0f;
    }
    const float g0 = std::min( HEAT_BLOCK_COUPLING * EntityConductivity( matters ),
                               HEAT_BLOCK_COUPLING * block->descriptor->conductivity ) *
                     seconds;
    const float g = CouplingLimit( g0, EntityHeatCapacity( matters ), (float)block->descriptor->bhc, share_count );
    const float block_temperature = server.world.ambient_temperature + *block->temperature_delta;
    const float q = ( block_temperature - matters->temperature ) * g;
    block->heat = -q;
    return q;
}

// The entity at the other end of a contact link when its chunk is simulated.
static entity_t *ContactLinkEntity( const entity_link_t *link ) {
    if ( !( link->type & LINKS_CONTACT ) || !link->multilink.online || link->multilink.is_block ||
         link->multilink.link.neid.chunk == NULL ) {
        return NULL;
    }
    return MultilinkToEcCoreSimulated( link );
}

void EntityShareBurnHeat( const entity_t *entity, float *block_heat, float heat ) {
    if ( heat == 0.0f ) {
        return;
    }
    const int32_t parts = 1 + EntityCountContactChildLinks( entity ) + EntityCountContactParentLinks( entity );
    const float part = heat / (float)parts;
    *block_heat += part;
    for ( const MArray *links : { &entity->child_links, &entity->parent_links } ) {
        for ( int32_t i = 0; i < MArraySize( links ); i++ ) {
            entity_t *other = ContactLinkEntity( &MARRAY_AT( links, entity_link_t, i ) );
            if ( other != NULL ) {
                other->matters.pending_heat += part;
            }
        }
    }
}

int32_t EntityRemoveFire( simulation_thread_t *context, const entity_t *entity ) {
    const neid_t fire = EntityFindChildLinkNeid( entity );
    if ( fire.chunk == NULL ) {
        return SUCCESS;
    }
    if ( SimulationThreadRegisterForPostProcessing( context, &fire, NeidToEcCore( &fire ), ENTITY_STATE_REMOVE,
                                                    NULL ) != SUCCESS ) {
        return Fail( "EntityRemoveFire" );
    }
    return SUCCESS;
}

// --- The corporal step ---------------------------------------------------------------------------

static void EnergyStorageRecharge( entity_t *entity, int64_t ticks ) {
    int32_t current = 0;
    int32_t maximum = 0;
    if ( !EntityTagsGetTagHasEnergyStorage( entity, &current, &maximum ) ) {
        return;
    }
    const uint32_t rate = entity->type == ENTITY_TYPE_SAPPHIRE ? ENERGY_RECHARGE_SAPPHIRE : ENERGY_RECHARGE_OTHER;
    const uint32_t a = PerMinuteToPerThrottledTick( (int32_t)rate, (int32_t)std::min<int64_t>( ticks, INT32_MAX ) );
    const uint32_t now = (uint32_t)current;
    const uint32_t most = (uint32_t)maximum;
    const uint32_t next = ( a > most || now > most - a ) ? most : now + a;
    EntityTagsSetEnergyStorageCurrent( entity, (int32_t)next );
}

static void RecomputeMass( entity_matter_block_t *block ) {
    block->mass = MatterGetMass( &block->matter1 ) + MatterGetMass( &block->matter2 );
}

bool EntityMattersAreNumbers( const entity_matter_block_t *block ) {
    return std::isfinite( block->mass ) && std::isfinite( block->temperature ) && std::isfinite( block->pending_heat ) &&
           std::isfinite( block->matter1.mass_phase1 ) && std::isfinite( block->matter1.mass_phase2 ) &&
           std::isfinite( block->matter2.mass_phase1 ) && std::isfinite( block->matter2.mass_phase2 );
}

// A phase mass that is no number, or below nothing, is nothing.
static void RepairPhaseMass( float *mass ) {
    if ( !( std::isfinite( *mass ) && *mass >= 0.0f ) ) {
        *mass = 0.0f;
    }
}

// Sets right a body whose matters hold a NaN or an infinity: what is no mass
// is none, its temperature is the air's, nothing is pending. Left alone it
// would pass the NaN to its block and to every body it touches, and walk
// with no mass.
static void RepairMatters( const neid_t *neid, entity_t *entity ) {
    entity_matter_block_t *block = &entity->matters;
    if ( server.log != NULL ) {
        const ucid_t *u = &neid->chunk->ucid;
        LogPrintf( server.log,
                   "Entity %d%c of type %d in chunk %d.%d.%d.%d: its matters held no number (mass %g, temperature "
                   "%g); set right.\n",
                   (int)neid->entity_idx, neid->list ? 's' : 'v', (int)entity->type, (int)u->cx, (int)u->cy,
                   (int)u->cz, (int)u->m, (double)block->mass, (double)block->temperature );
    }
    for ( matter_t *matter : { &block->matter1, &block->matter2 } ) {
        RepairPhaseMass( &matter->mass_phase1 );
        RepairPhaseMass( &matter->mass_phase2 );
    }
    if ( !std::isfinite( block->temperature ) ) {
        const float air = server.world.ambient_temperature;
        block->temperature = std::isfinite( air ) ? air : 0.0f;
    }
    if ( !std::isfinite( block->pending_heat ) ) {
        block->pending_heat = 0.0f;
    }
    RecomputeMass( block );
}

int32_t PhysicsCorporal( simulation_thread_t *context, const neid_t *neid, uint16_t ticks ) {
    entity_t *entity = NeidToEcCore( neid );
    entity_matter_block_t *matters = &entity->matters;
    const float seconds = HEAT_SECONDS_PER_TICK * (float)ticks;

    if ( !EntityMattersAreNumbers( matters ) ) {
        RepairMatters( neid, entity );
    }

    EnergyStorageRecharge( entity, ticks );

    const bool was_burning = entity->burning != 0;
    bool fire_ended = false;
    float fire_heat = 0.0f;
    if ( was_burning ) {
        const int32_t d = FireBurnDown( ticks );
        fire_heat = (float)( FIRE_HEAT_PER_POINT * d );
        if ( entity->burning > d ) {
            entity->burning = (uint16_t)( entity->burning - d );
        } else {
            entity->burning = 0;
            fire_ended = true;
        }
    }

    float burn_heat = 0.0f;
    bool all_burnt = false;
    MatterCookAndBurn( matters, seconds, &burn_heat, &all_burnt );

    const int32_t share_count =
        1 + EntityCountContactChildLinks( entity ) + EntityCountContactParentLinks( entity );
    heat_block_t block;
    const float block_flow = EntityBlockHeatExchange( context->neighbourhood, &neid->chunk->ucid, entity, share_count,
                                                     seconds, &block );
    float heat = fire_heat;
    if ( matters->mass != 0.0f ) {
        heat += block_flow;
        for ( int32_t i = 0; i < MArraySize( &entity->child_links ); i++ ) {
            entity_t *child = ContactLinkEntity( &MARRAY_AT( &entity->child_links, entity_link_t, i ) );
            if ( child != NULL && child->matters.mass != 0.0f ) {
                heat += EntityLinkedHeatExchange( matters, &child->matters, seconds, share_count );
            }
        }
    }
    heat += matters->pending_heat;
    matters->pending_heat = 0.0f;

    // Cold arriving while the body burns eats into the fire's heat first.
    if ( ( heat < 0.0f ) != ( burn_heat < 0.0f ) ) {
        const float m = std::min( std::fabs( heat ), std::fabs( burn_heat ) );
        heat += heat < 0.0f ? m : -m;
        burn_heat += burn_heat < 0.0f ? m : -m;
    }
    EntityShareBurnHeat( entity, &block.heat, burn_heat );

    bool burnt_away = false;
    if ( all_burnt ) {
        RecomputeMass( matters );
        burnt_away = true;
    } else {
        if ( heat != 0.0f ) {
            EntityThermodynamicEnergyExchange( matters, &heat );
        }
        // Steam leaves the body.
        for ( matter_t *matter : { &matters->matter1, &matters->matter2 } ) {
            if ( matter->phases_meaning == PHASES_MEANING_LIQUID_GAS ) {
                matter->mass_phase2 = 0.0f;
            }
        }
        RecomputeMass( matters );
        burnt_away = matters->mass == 0.0f;
    }

    if ( block.energy_delta != NULL ) {
        const float taken = block.heat + heat;
        *block.energy_delta += taken;
        *block.temperature_delta += taken * block.descriptor->bhc_inv;
        if ( *block.temperature_delta > BLOCK_TEMPERATURE_DELTA_MAX ) {
            *block.temperature_delta = BLOCK_TEMPERATURE_DELTA_MAX;
            *block.energy_delta = (float)block.descriptor->bhc * BLOCK_TEMPERATURE_DELTA_MAX;
        }
    }

    if ( burnt_away ) {
        entity->damaged = ATTRIBUTE_MAX_VALUE;
        return SUCCESS;
    }

    const bool ignited = EntityHasIgnitedMatter( entity );
    if ( ignited && !was_burning ) {
        if ( EntitySetOnFire( context, neid, 0 ) != SUCCESS ) {
            return Fail( "PhysicsCorporal" );
        }
    } else if ( !ignited && ( fire_ended || !was_burning ) ) {
        if ( EntityRemoveFire( context, entity ) != SUCCESS ) {
            return Fail( "PhysicsCorporal" );
        }
    }

    const int32_t icon = entity->icon_variant;
    EntityUpdateIconVariant( entity );
    if ( entity->icon_variant != icon ) {
        entity->latest_state_modification |= ENTITY_STATE_UPDATED | ENTITY_STATE_TO_REGISTER;
    }
    return SUCCESS;
}

// --- Fire splash -----------------------------------------------------------------------------------

// The amount of fire an entity at distance ratio d gets out of e.
static uint16_t SplashAmount( float d, uint64_t e ) {
    return (uint16_t)( (int64_t)std::floor( ( 1.0f - d ) * (float)e ) + 1 );
}

// Distance of the entity from the centre over the radius; the chunk offset
// places neighbours' entities in the centre chunk's frame.
static float SplashDistance( const entity_t *entity, int32_t slot, float radius, float x, float y, float z ) {
    const float ox = 16.0f * (float)( slot % 3 - 1 );
    const float oy = 16.0f * (float)( ( slot / 3 ) % 3 - 1 );
    const float oz = 16.0f * (float)( slot / 9 - 1 );
    const float dx = entity->position[ 0 ] + ox - x;
    const float dy = entity->position[ 1 ] + oy - y;
    const float dz = entity->position[ 2 ] + oz - z;
    return std::sqrt( dx * dx + dy * dy + dz * dz ) / radius;
}

// A fire can only be added to a chunk that a player simulates (the addition
// is refused elsewhere, which setting on fire takes for a broken invariant):
// the bodies of the frozen chunks at the rim of the players' regions are out
// of the splash's reach.
static bool SplashReachesChunk( const Chunk3d *chunk ) {
    return chunk != NULL && chunk->simulated_interactive_sockets_mask != 0;
}

int32_t SplashFire( simulation_thread_t *context, uint32_t budget, float radius, float x, float y, float z ) {
    if ( !( radius > 0.0f ) ) {
        return SUCCESS;
    }
    uint64_t e = SPLASH_FIRE_CENTRE_AMOUNT;
    uint64_t sum = 0;
    // The fires the second pass adds go to the end of the lists: only the
    // entities there before are set on fire.
    int32_t sizes[ CHUNK3D_NEIGHBOURHOOD ][ 2 ] = {};
    for ( int32_t slot = 0; slot < CHUNK3D_NEIGHBOURHOOD; slot++ ) {
        Chunk3d *chunk = context->neighbourhood[ slot ];
        if ( !SplashReachesChunk( chunk ) ) {
            continue;
        }
        for ( uint8_t list : { (uint8_t)NEID_LIST_VOLATILE, (uint8_t)NEID_LIST_STABLE } ) {
            const MArray *entities = list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities
                                                              : &chunk->persistent.volatile_entities;
            sizes[ slot ][ list ] = MArraySize( entities );
            for ( int32_t i = 0; i < MArraySize( entities ); i++ ) {
                const float d = SplashDistance( MARRAY_AT( entities, entity_t *, i ), slot, radius, x, y, z );
                if ( d <= 1.0f ) {
                    sum += SplashAmount( d, e );
                }
            }
        }
    }
    if ( sum == 0 ) {
        return SUCCESS;
    }
    const uint64_t limit = (uint64_t)SPLASH_FIRE_BUDGET_FACTOR * budget;
    if ( sum > limit ) {
        e = limit * SPLASH_FIRE_CENTRE_AMOUNT / sum;
    }
    for ( int32_t slot = 0; slot < CHUNK3D_NEIGHBOURHOOD; slot++ ) {
        Chunk3d *chunk = context->neighbourhood[ slot ];
        if ( !SplashReachesChunk( chunk ) ) {
            continue;
        }
        for ( uint8_t list : { (uint8_t)NEID_LIST_VOLATILE, (uint8_t)NEID_LIST_STABLE } ) {
            const MArray *entities = list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities
                                                              : &chunk->persistent.volatile_entities;
            for ( int32_t i = 0; i < sizes[ slot ][ list ]; i++ ) {
                const float d = SplashDistance( MARRAY_AT( entities, entity_t *, i ), slot, radius, x, y, z );
                if ( d > 1.0f ) {
                    continue;
                }
                const neid_t neid = { chunk, i, list };
                if ( EntitySetOnFire( context, &neid, SplashAmount( d, e ) ) != SUCCESS ) {
                    return Fail( "SplashFire" );
                }
            }
        }
    }
    return SUCCESS;
}
