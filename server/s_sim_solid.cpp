#include "s_sim_solid.h"

#include <cmath>
#include <cstring>

#include "cs_envelope.h"
#include "cs_error.h"
#include "s_active_context.h"
#include "s_chunk_is_specific.h"
#include "s_entity_link.h"
#include "s_entity_queries.h"
#include "s_entity_server_model.h"
#include "s_game_saver.h"
#include "s_gen_entity_placement.h"
#include "s_gen_height_map.h"
#include "s_chunk_2d.h"
#include "s_interactive_socket.h"
#include "s_sim_living.h"
#include "s_sim_sleep.h"
#include "s_sim_walking.h"
#include "s_main.h"
#include "s_sim_vec3.h"
#include "s_vm_thread_context_sentient.h"

static const error_module_t error_module[] = { "server\\s_sim_solid.cpp" };

// Model lengths are fixed point with 11 fractional bits.
#define MODEL_FIXED_POINT_UNIT 2048.0f
// The largest float below 16: the last coordinate inside a chunk.
#define FIRE_LAST_INSIDE_COORDINATE 15.999999f
// A teleport lands on this block of the column on x and z.
#define TELEPORT_COLUMN_BLOCK 8

static inline bool V3IsZero( const vec3_t &a ) { return a.x == 0.0f && a.y == 0.0f && a.z == 0.0f; }
static inline vec3_t V3Of( const float v[ 3 ] ) { return V3( v[ 0 ], v[ 1 ], v[ 2 ] ); }
static inline void V3Store( float v[ 3 ], const vec3_t &a ) {
    v[ 0 ] = a.x;
    v[ 1 ] = a.y;
    v[ 2 ] = a.z;
}

static inline angle_axis_t OrientationOf( const entity_t *entity ) {
    return angle_axis_t{ entity->orientation[ 0 ],
                         { entity->orientation[ 1 ], entity->orientation[ 2 ], entity->orientation[ 3 ] } };
}

static inline void OrientationStore( entity_t *entity, const angle_axis_t &orientation ) {
    entity->orientation[ 0 ] = orientation.angle;
    entity->orientation[ 1 ] = orientation.axis.x;
    entity->orientation[ 2 ] = orientation.axis.y;
    entity->orientation[ 3 ] = orientation.axis.z;
}

// a first, then b in a's frame.
static inline angle_axis_t Compose( const angle_axis_t &a, const angle_axis_t &b ) {
    angle_axis_t out;
    AngleAxisCompose( &a, &b, &out );
    return out;
}

static inline vec3_t Rotate( const angle_axis_t &rotation, const vec3_t &v ) {
    vec3_t out;
    Vec3RotateByAngleAxis( &rotation, &v, &out );
    return out;
}

// The entity's own step has changed it: the step registers it afterwards.
static inline void MarkUpdated( entity_t *entity ) {
    entity->latest_state_modification |= ENTITY_STATE_UPDATED | ENTITY_STATE_TO_REGISTER;
}

static inline const bounds_t *BodyBounds( const entity_t *entity ) {
    const server_model_subtype_t *sms = ServerModelsGetServerSubtype( entity->type, entity->model_variant );
    return entity->body_position == BODY_POSITION_UPRIGHT ? &sms->bounds_upright : &sms->bounds_lying;
}

static inline bool IsCarryingType( int32_t type ) {
    return ( type & ( LINK_CONTAIN | LINK_HOLD | LINK_WEAR | LINK_ANCHOR | LINK_SPECIAL_ANCHOR_FIRE ) ) != 0;
}

int32_t SolidLandingDamage( float impact, uint16_t threshold ) {
    if ( !( impact > (float)threshold ) ) {
        return 0;
    }
    const float amount = impact - (float)threshold + 0.5f;
    if ( !( amount < (float)ATTRIBUTE_MAX_VALUE ) ) {
        return ATTRIBUTE_MAX_VALUE;  // also a jolt too large to be a number
    }
    return (int32_t)amount;
}

void EntityHandBusyTicksElapse( entity_t *entity, int64_t dt ) {
    // A chunk reloaded after a long absence brings a huge dt: the counters
    // are 16-bit, so anything above 65535 empties them.
    const int64_t elapsed = dt < 0 ? 0 : ( dt > 65535 ? 65535 : dt );
    for ( uint16_t &counter : entity->hand_busy_ticks ) {
        counter = (int64_t)counter <= elapsed ? 0 : (uint16_t)( counter - elapsed );
    }
}

// --- Chunk targets ------------------------------------------------------------------------

ucid_t EntityGetCurrentTargetUcid( const simulation_thread_t *context, const neid_t *neid ) {
    const entity_t *entity = NeidToEcCore( neid );
    if ( !( entity->latest_state_modification & ENTITY_STATE_MUST_CHANGE_CHUNK ) ) {
        return neid->chunk->ucid;
    }
    const int32_t count = MArraySize( &context->post_processing_orders );
    for ( int32_t i = count - 1; i >= 0; i-- ) {
        const post_processing_order_t *order = &MARRAY_AT( &context->post_processing_orders, post_processing_order_t, i );
        if ( order->neid.chunk == neid->chunk && order->neid.entity_idx == neid->entity_idx &&
             order->neid.list == neid->list ) {
            return order->target;
        }
    }
    M_ASSERT( ! "a chunk change without its order" );
    return neid->chunk->ucid;
}

int32_t SetChunkModificationTargetUcid( const neid_t *reference, simulation_thread_t *context, const neid_t *neid ) {
    entity_t *entity = NeidToEcCore( neid );
    ucid_t target;
    if ( reference != NULL ) {
        target = EntityGetCurrentTargetUcid( context, reference );
    } else {
        target = neid->chunk->ucid;
        int16_t *axes[ 3 ] = { &target.cx, &target.cy, &target.cz };
        for ( int32_t i = 0; i < 3; i++ ) {
            if ( entity->position[ i ] < 0.0f ) {
                ( *axes[ i ] )--;
            } else if ( entity->position[ i ] >= 16.0f ) {
                ( *axes[ i ] )++;
            }
        }
    }
    const ucid_t current = EntityGetCurrentTargetUcid( context, neid );
    if ( UcidIsEqual( &current, &target ) ) {
        return SUCCESS;
    }
    if ( SimulationThreadRegisterForPostProcessing( context, neid, entity, ENTITY_STATE_MUST_CHANGE_CHUNK, &target ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Child placement ------------------------------------------------------------------------

void EntitySetChildPositionAndSpeedForWorn( const entity_t *parent, entity_t *child ) {
    const model_subtype_t *pm = ServerModelsGetSubtype( parent->type, parent->model_variant );
    const model_subtype_t *cm = ServerModelsGetSubtype( child->type, child->model_variant );
    const vec3_t local = V3( (float)( pm->wear_x - cm->worn_x ) / MODEL_FIXED_POINT_UNIT,
                             (float)( pm->wear_y - cm->worn_y ) / MODEL_FIXED_POINT_UNIT,
                             (float)( pm->wear_z - cm->worn_z ) / MODEL_FIXED_POINT_UNIT );
    const angle_axis_t p = OrientationOf( parent );
    V3Store( child->position, V3Add( V3Of( parent->position ), Rotate( p, local ) ) );
    memcpy( child->orientation, parent->orientation, sizeof( child->orientation ) );
    memcpy( child->speed, parent->speed, sizeof( child->speed ) );
}

// Group n of a variant's tree, depth first from the root (0), with the sum of
// the frame offsets from the root down to it (its pivot).
static const triangle_group_t *HoldingGroup( const triangle_group_t *group, int32_t *n, vec3_t *pivot ) {
    if ( *n == 0 ) {
        *pivot = V3Add( *pivot, V3( group->dx, group->dy, group->dz ) );
        return group;
    }
    for ( int32_t i = 0; i < group->children_groups.nb_elements; i++ ) {
        ( *n )--;
        const triangle_group_t *found =
            HoldingGroup( &MARRAY_AT( &group->children_groups, triangle_group_t, i ), n, pivot );
        if ( found != NULL ) {
            *pivot = V3Add( *pivot, V3( group->dx, group->dy, group->dz ) );
            return found;
        }
    }
    return NULL;
}

void EntitySetChildPositionAndSpeedForHeld( const entity_t *parent, entity_t *child, int32_t slot ) {
    const model_subtype_t *pm = ServerModelsGetSubtype( parent->type, parent->model_variant );
    const angle_axis_t p = OrientationOf( parent );
    memcpy( child->speed, parent->speed, sizeof( child->speed ) );
    if ( parent->type == ENTITY_TYPE_YEW_BUSH || parent->type == ENTITY_TYPE_WHITE_CURRANT_BUSH ) {
        // Berries hang at the bush's fruit points, counted from 0.
        M_ASSERT( slot >= 0 && slot < MArraySize( &pm->root_group.fruit_positions ) );
        const vec3_t point = MARRAY_AT( &pm->root_group.fruit_positions, vec3_t, slot );
        V3Store( child->position, V3Add( V3Of( parent->position ), Rotate( p, point ) ) );
        OrientationStore( child, p );
        return;
    }
    M_ASSERT( slot >= 1 && slot <= MArraySize( &pm->holding_groups ) );
    int32_t n = MARRAY_AT( &pm->holding_groups, int32_t, slot - 1 );
    vec3_t pivot = V3( 0.0f, 0.0f, 0.0f );
    const triangle_group_t *group = n < 0 ? NULL : HoldingGroup( &pm->root_group, &n, &pivot );
    M_ASSERT( group != NULL );
    // The group turns with the leg angle it follows (one of the four that
    // walking swings), so what a hand holds swings with the arm drawn
    // holding it; a group that follows none stays still.
    const int32_t leg = group->rotation_control_index;
    const float angle = leg >= 0 && leg < 4 ? parent->walk_state[ leg + 1 ] : 0.0f;
    const angle_axis_t g = { angle, { group->rot_axis_x, group->rot_axis_y, group->rot_axis_z } };
    const angle_axis_t pg = Compose( p, g );
    const model_subtype_t *cm = ServerModelsGetSubtype( child->type, child->model_variant );
    const vec3_t hold = V3( group->hold_x - (float)cm->held_x / MODEL_FIXED_POINT_UNIT,
                            group->hold_y - (float)cm->held_y / MODEL_FIXED_POINT_UNIT,
                            group->hold_z - (float)cm->held_z / MODEL_FIXED_POINT_UNIT );
    V3Store( child->position, V3Add( V3Add( V3Of( parent->position ), Rotate( p, pivot ) ), Rotate( pg, hold ) ) );
    OrientationStore( child, pg );
}

void EntitySetChildPositionAndSpeedForAnchored( const entity_t *parent, entity_t *child, int32_t thread_index ) {
    // The placement the parent's anchoring thread recorded. A link whose
    // thread is gone (a save file's key is outside input) places the child
    // as a new thread would, at the eye, rather than stopping the server.
    anchor_placement_t placement;
    AnchorPlacementInit( &placement );
    if ( thread_index >= 0 && thread_index < MArraySize( &parent->thread_pointers ) ) {
        placement = MARRAY_AT( &parent->thread_pointers, const vm_thread_context_sentient_t *, thread_index )->anchor_data;
    }
    const angle_axis_t p = OrientationOf( parent );
    const angle_axis_t tilt = { parent->head_tilt, { 1.0f, 0.0f, 0.0f } };
    vec3_t local = V3Add( V3Of( placement.base_offset ), Rotate( tilt, V3Of( placement.offset ) ) );
    if ( placement.shift != 0.0f ) {
        local = V3Add( local, V3Scale( V3Of( parent->eye ), placement.shift ) );
    }
    V3Store( child->position,
             V3Add( V3Add( Rotate( p, local ), V3Of( placement.end_offset ) ), V3Of( parent->position ) ) );
    const angle_axis_t rotation = { placement.rotation[ 0 ],
                                    { placement.rotation[ 1 ], placement.rotation[ 2 ], placement.rotation[ 3 ] } };
    OrientationStore( child, Compose( Compose( p, tilt ), rotation ) );
    memcpy( child->speed, parent->speed, sizeof( child->speed ) );
}

static void EntitySetChildPositionForBurning( const entity_t *parent, entity_t *child ) {
    const bounds_t *b = BodyBounds( parent );
    const vec3_t centre = V3( ( b->min_x + b->max_x ) * 0.5f, ( b->min_y + b->max_y ) * 0.5f,
                              ( b->min_z + b->max_z ) * 0.5f );
    const angle_axis_t p = OrientationOf( parent );
    V3Store( child->position, V3Add( Rotate( p, centre ), V3Of( parent->position ) ) );
    memcpy( child->orientation, parent->orientation, sizeof( child->orientation ) );
    memcpy( child->speed, parent->speed, sizeof( child->speed ) );
}

int32_t PhysicsMotionChildren( void *context_p, const neid_t *parent_neid ) {
    simulation_thread_t *context = (simulation_thread_t *)context_p;
    entity_t *parent = NeidToEcCore( parent_neid );
    for ( int32_t i = 0; i < MArraySize( &parent->child_links ); i++ ) {
        const entity_link_t link = MARRAY_AT( &parent->child_links, entity_link_t, i );
        if ( !IsCarryingType( link.type ) ) {
            continue;
        }
        M_ASSERT( !( link.type & LINKS_CLASS_TERRAIN ) && !link.multilink.is_block );
        M_ASSERT( link.multilink.online );
        const neid_t child_neid = link.multilink.link.neid;
        entity_t *child = NeidToEcCore( &child_neid );
        float old_position[ 3 ];
        float old_orientation[ 4 ];
        memcpy( old_position, child->position, sizeof( old_position ) );
        memcpy( old_orientation, child->orientation, sizeof( old_orientation ) );
        switch ( link.type ) {
            case LINK_CONTAIN:
                memcpy( child->position, parent->position, sizeof( child->position ) );
                memcpy( child->orientation, parent->orientation, sizeof( child->orientation ) );
                memcpy( child->speed, parent->speed, sizeof( child->speed ) );
                break;
            case LINK_HOLD: EntitySetChildPositionAndSpeedForHeld( parent, child, link.extra ); break;
            case LINK_WEAR: EntitySetChildPositionAndSpeedForWorn( parent, child ); break;
            case LINK_ANCHOR: EntitySetChildPositionAndSpeedForAnchored( parent, child, link.extra ); break;
            case LINK_SPECIAL_ANCHOR_FIRE: EntitySetChildPositionForBurning( parent, child ); break;
            default: M_ASSERT( ! "a carrying link of more than one type" );
        }
        // Computed in the parent's chunk frame.
        const ucid_t *pu = &parent_neid->chunk->ucid;
        const ucid_t *cu = &child_neid.chunk->ucid;
        child->position[ 0 ] += 16.0f * (float)( pu->cx - cu->cx );
        child->position[ 1 ] += 16.0f * (float)( pu->cy - cu->cy );
        child->position[ 2 ] += 16.0f * (float)( pu->cz - cu->cz );
        if ( memcmp( old_position, child->position, sizeof( old_position ) ) != 0 ) {
            EntityIndexNoteMoved( &child_neid );
        }
        if ( memcmp( old_position, child->position, sizeof( old_position ) ) != 0 ||
             memcmp( old_orientation, child->orientation, sizeof( old_orientation ) ) != 0 ) {
            if ( SimulationThreadRegisterForPostProcessing( context, &child_neid, child, ENTITY_STATE_UPDATED,
                                                            NULL ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        if ( SetChunkModificationTargetUcid( parent_neid, context, &child_neid ) != SUCCESS ||
             PhysicsMotionChildren( context, &child_neid ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Touch and join links -------------------------------------------------------------------

int32_t FindNeidInNeidList( const neid_t *neid, const MArray *list ) {
    const int32_t count = MArraySize( list );
    for ( int32_t i = 0; i < count; i++ ) {
        const neid_t *other = &MARRAY_AT( list, neid_t, i );
        if ( other->chunk == neid->chunk && other->entity_idx == neid->entity_idx && other->list == neid->list ) {
            return i;
        }
    }
    return -1;
}

// The index in the list of the body an offline link names, or -1.
static int32_t FindEidInNeidList( const multilink_t *multilink, const MArray *list ) {
    const int32_t count = MArraySize( list );
    for ( int32_t i = 0; i < count; i++ ) {
        if ( EidIsEqualToNeid( multilink, &MARRAY_AT( list, neid_t, i ) ) ) {
            return i;
        }
    }
    return -1;
}

// Keeps the touch links of one side whose partner is in the list (taking it
// out of the list) and breaks the others.
static void KeepTouchedLinks( const neid_t *neid, MArray *touched, bool children ) {
    entity_t *entity = NeidToEcCore( neid );
    MArray *links = children ? &entity->child_links : &entity->parent_links;
    int32_t i = 0;
    while ( i < MArraySize( links ) ) {
        const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
        if ( link->type != LINK_TOUCH ) {
            i++;
            continue;
        }
        // A partner whose chunk left every player's reach (the relation is
        // offline on both sides) is still the same touch when the body meets
        // it again; one it no longer meets is broken like any other, its far
        // half in the far chunk.
        const int32_t found = link->multilink.online
                                  ? FindNeidInNeidList( &link->multilink.link.neid, touched )
                                  : FindEidInNeidList( &link->multilink, touched );
        if ( found >= 0 ) {
            MArrayRemoveRange( touched, found, found );
            i++;
            continue;
        }
        // The break compacts the array: the same index holds the next link.
        if ( children ) {
            EntityChildLinkBreak( neid, i );
        } else {
            EntityParentLinkBreak( neid, i );
        }
    }
}

int32_t EntityBatchLinkUpdate( simulation_thread_t *context, const neid_t *neid, MArray *touched ) {
    KeepTouchedLinks( neid, touched, true );
    KeepTouchedLinks( neid, touched, false );
    const int32_t count = MArraySize( touched );
    for ( int32_t i = 0; i < count; i++ ) {
        const neid_t other = MARRAY_AT( touched, neid_t, i );
        if ( EntityLinkCreateBetween( context, neid, &other, LINK_TOUCH, -1 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Whether the entity has a join child link to the other body, online or
// waiting offline for its chunk to come back.
static bool JoinsTo( const entity_t *entity, const neid_t *other ) {
    for ( int32_t i = 0; i < MArraySize( &entity->child_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        if ( ( link->type & LINK_JOIN ) &&
             ( link->multilink.online ? NeidIsEqual( &link->multilink, other )
                                      : EidIsEqualToNeid( &link->multilink, other ) ) ) {
            return true;
        }
    }
    return false;
}

static bool EntitiesAreJoined( const neid_t *a, const neid_t *b ) {
    return JoinsTo( NeidToEcCore( a ), b ) || JoinsTo( NeidToEcCore( b ), a );
}

int32_t CreateJoinLinks( simulation_thread_t *context, const neid_t *neid ) {
    entity_t *entity = NeidToEcCore( neid );
    const envelope_t envelope = EntityBodyEnvelope( entity )->envelope;
    vec3_t at = V3Add( V3Of( entity->position ), V3( 16.0f, 16.0f, 16.0f ) );
    const vec3_t still = V3( 0.0f, 0.0f, 0.0f );
    // Exactly the bodies the collision would hold against this one, so the
    // join is what keeps them from pushing each other apart: solid ones, in
    // the octant's chunks, neither carried, worn nor held (those travel with
    // their carrier, and a join would travel with them) nor shut in an
    // opaque container. Each body met is set aside and the search goes on
    // until nothing is left in the way.
    MArray *met = &context->ignore_list;
    MArrayEmpty( met );
    if ( MArrayAppend( met, &entity ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( ;; ) {
        neid_t hit = { NULL, -1, 0 };
        int32_t result = COLLISION_RESULT_FREE;
        // No contacts list and no correction: this cannot fail.
        EntityCollision( context->neighbourhood, &still, met, &envelope, NULL, &at, NULL, &hit, false, NULL, NULL,
                         false, NULL, &result );
        if ( result == COLLISION_RESULT_FREE ) {
            return SUCCESS;
        }
        entity_t *other = NeidToEcCore( &hit );
        if ( MArrayAppend( met, &other ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( EntitiesAreJoined( neid, &hit ) ) {
            continue;
        }
        if ( EntityLinkCreateBetween( context, neid, &hit, LINK_JOIN, -1 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
}

// --- Free motion ------------------------------------------------------------------------------

// The entity and every entity joined to it: collision never sees them.
static int32_t FillExclusionList( simulation_thread_t *context, entity_t *entity ) {
    MArrayEmpty( &context->ignore_list );
    if ( MArrayAppend( &context->ignore_list, &entity ) != SUCCESS ) {
        return 1;
    }
    for ( const MArray *links : { &entity->parent_links, &entity->child_links } ) {
        for ( int32_t i = 0; i < MArraySize( links ); i++ ) {
            const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
            // A joined body whose chunk went offline lies outside the
            // neighbourhood: the collision cannot meet it.
            if ( link->type != LINK_JOIN || !link->multilink.online ) {
                continue;
            }
            entity_t *joined = MultilinkToEcCore( &link->multilink );
            if ( MArrayAppend( &context->ignore_list, &joined ) != SUCCESS ) {
                return 1;
            }
        }
    }
    return SUCCESS;
}

// The part of a walking body's turn that the collision could not take this
// pass (a half, a quarter... of it fits where the body is pressed, or none)
// is kept for the next pass instead of being lost, as it was: the mouse had
// to ask again for what the body never did, and a body that walked out of a
// gap came out turned by what fitted in it. A player's rest rides on the
// socket's mouse turn, which the next pass hands to the body with what the
// mouse has added since; the walk's limit per pass holds for the sum, so
// the rest of a body that cannot turn never grows past it, and a body that
// then does not walk (carried, anchored) drops it with that turn. A script's
// rest goes back to the turn it still has to make, but only while the body
// turns at all: a script waiting for its turn to be over would otherwise
// wait for good where the body cannot turn, so a pass that takes none of a
// script's turn spends it as before. A turning speed and a body rolling on
// its side by the keys held ask again every pass by themselves.
static void KeepTurnRest( entity_t *entity, InteractiveSocket *socket, float asked, float taken ) {
    const float rest = asked - taken;
    entity_commands_t *commands = &entity->commands;
    if ( rest == 0.0f || commands->turn_is_speed || entity->body_position == 3 || entity->body_position == 4 ) {
        return;
    }
    const float kept = std::fmax( -WALK_TURN_LIMIT, std::fmin( WALK_TURN_LIMIT, rest ) );
    if ( commands->turn_from_player ) {
        if ( socket != NULL ) {
            socket->yaw_delta += kept;
        }
    } else if ( taken != 0.0f ) {
        commands->e_delta_turn += kept;
    }
}

int32_t PhysicsMotionFreeMoving( simulation_thread_t *context, const neid_t *neid, InteractiveSocket *socket,
                                 const vec3_t *speed_change, float turn_angle, bool has_normal_force,
                                 complex_collision_info_t *hit ) {
    entity_t *entity = NeidToEcCore( neid );
    const server_model_subtype_t *sms = ServerModelsGetServerSubtype( entity->type, entity->model_variant );
    const model_subtype_t *model = ServerModelsGetSubtype( entity->type, entity->model_variant );
    const bool upright = entity->body_position == BODY_POSITION_UPRIGHT;
    const bounds_t *bounds = upright ? &sms->bounds_upright : &sms->bounds_lying;
    const bounds_t *extended = upright ? &sms->bounds_upright_extended : &sms->bounds_lying_extended;
    const bool decorative = ( model->flags & ENTITY_FLAG_DECORATIVE ) != 0;
    const bool walker = ( entity->flags & ENTITY_FLAG_ACTOR_WALK ) && entity->conscious;
    const float gravity = server.world.gravity;
    const vec3_t old_speed = V3Of( entity->speed );
    vec3_t change = *speed_change;

    if ( has_normal_force && !walker && entity->push_ticks == 0 ) {
        const float s = std::sqrt( V3Dot( old_speed, old_speed ) );
        if ( s < SOLID_FRICTION_STOP_SPEED || s < gravity ) {
            change = V3Sub( change, old_speed );
        } else {
            change = V3Sub( change, V3Scale( old_speed, gravity / s ) );
        }
    }
    if ( entity->push_ticks > 0 ) {
        change = V3Add( change, V3Of( entity->push ) );
        entity->push_ticks--;
    }
    vec3_t new_speed;
    if ( entity->last_simulation_tick == 0 ) {
        // A body's first step only carries on what it was given at creation:
        // nothing that the step measured before it applies yet.
        new_speed = old_speed;
        turn_angle = 0.0f;
    } else {
        new_speed = V3Add( old_speed, change );
        if ( entity->gravity ) {
            new_speed.y -= gravity;
        }
    }

    if ( FillExclusionList( context, entity ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    angle_axis_t turn_rotation;
    EntityTurnAxis( entity, turn_angle, &turn_rotation );
    const vec3_t position = V3Of( entity->position );
    const angle_axis_t orientation = OrientationOf( entity );
    vec3_t resolved_speed;
    vec3_t displacement;
    // The collision reports the top of a step it climbed: where the walker's
    // foot last met something. Nothing met leaves the mark.
    vec3_t contact = V3( -1.0f, -1.0f, -1.0f );
    float turn_left = turn_angle;
    const bool evaluate_entities = !decorative && !entity->flying;
    if ( ComplexCollision2( context->neighbourhood, &position, &orientation, bounds, extended, &new_speed, &turn_left,
                            &turn_rotation.axis, &resolved_speed, &displacement, evaluate_entities, true, walker,
                            &context->ignore_list, hit, &contact, &context->collision_contacts,
                            walker ? WalkingPace( entity ) : 0.0f ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    V3Store( entity->speed, resolved_speed );
    if ( walker ) {
        KeepTurnRest( entity, socket, turn_angle, turn_left );
    }

    const bool turned = turn_left != 0.0f;
    if ( turned ) {
        const angle_axis_t turn = { turn_left, turn_rotation.axis };
        OrientationStore( entity, Compose( orientation, turn ) );
        MarkUpdated( entity );
    }
    const bool moved = !V3IsZero( displacement );
    const float before[ 3 ] = { entity->position[ 0 ], entity->position[ 1 ], entity->position[ 2 ] };
    if ( moved ) {
        // The collision tested the body at position + 16, in the frame of the
        // neighbourhood, which holds fewer fraction bits than the chunk's: a
        // coordinate whose plain sum would not come back there as the
        // position found free is taken from that position (exact there), so
        // that a body pressed against terrain never creeps into it by
        // rounding steps.
        const vec3_t origin = V3( 16.0f, 16.0f, 16.0f );
        const vec3_t found = V3Add( V3Add( position, origin ), displacement );
        vec3_t next = V3Add( position, displacement );
        const vec3_t back = V3Add( next, origin );
        if ( back.x != found.x ) {
            next.x = found.x - origin.x;
        }
        if ( back.y != found.y ) {
            next.y = found.y - origin.y;
        }
        if ( back.z != found.z ) {
            next.z = found.z - origin.z;
        }
        V3Store( entity->position, next );
    }
    if ( memcmp( before, entity->position, sizeof( before ) ) != 0 ) {
        EntityIndexNoteMoved( neid );
    }

    const uint64_t still_flags = ENTITY_FLAG_STATIONARY | ENTITY_FLAG_STATIONARY2 | ENTITY_FLAG_STATIONARY3;
    if ( moved || turned ) {
        entity->flags &= ~still_flags;
    } else if ( !( entity->flags & ENTITY_FLAG_STATIONARY ) ) {
        entity->flags |= ENTITY_FLAG_STATIONARY;
    } else if ( !( entity->flags & ENTITY_FLAG_STATIONARY2 ) ) {
        entity->flags |= ENTITY_FLAG_STATIONARY2;
    } else {
        entity->flags |= ENTITY_FLAG_STATIONARY3;
    }

    if ( walker ) {
        const bool found = !( contact.x == -1.0f && contact.y == -1.0f && contact.z == -1.0f );
        const vec3_t offset =
            found ? V3Sub( contact, V3Add( V3Of( entity->position ), V3( 16.0f, 16.0f, 16.0f ) ) ) : V3( 0, 0, 0 );
        V3Store( entity->contact_offset, offset );
    }

    if ( moved || neid->list != NEID_LIST_STABLE ) {
        if ( SetChunkModificationTargetUcid( NULL, context, neid ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // A body at rest on its first step can still be pushed out of terrain it
    // was spawned into: that is a move like any other, not a broken rule.
    if ( moved ) {
        MarkUpdated( entity );
    }

    const vec3_t jolt = V3Sub( resolved_speed, old_speed );
    const float impact = V3Dot( jolt, jolt ) * SOLID_TICKS_PER_SECOND * SOLID_TICKS_PER_SECOND;

    const float one_second_of_gravity = gravity * SOLID_TICKS_PER_SECOND;
    if ( moved && ( entity->flags & ENTITY_FLAG_SENTIENT ) && ( entity->flags & ENTITY_FLAG_ALIVE ) &&
         impact > SOLID_WAKE_SHARE * one_second_of_gravity * one_second_of_gravity ) {
        if ( !entity->conscious ) {
            entity->flags |= ENTITY_FLAG_CANNOT_SLEEP;
        } else if ( ( entity->flags & ENTITY_FLAG_STARTING_SLEEP ) &&
                    EntityAbandonSleepingAttempt( neid ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }

    if ( !( entity->flags & ( ENTITY_FLAG_DECORATIVE | ENTITY_FLAG_INVULNERABLE ) ) &&
         impact > (float)model->deceleration_threshold ) {
        const int32_t damage = SolidLandingDamage( impact, model->deceleration_threshold );
        if ( entity->flags & ENTITY_FLAG_INTERACTIVE ) {
            if ( InteractiveSocketConsoleLog2( socket, "You are hurt.\n" ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        if ( EntityReceivePhysicalDamage( neid, DAMAGE_KIND_HIT, (uint16_t)damage, context ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        MarkUpdated( entity );
    }

    if ( entity->type == ENTITY_TYPE_ENERGY_BINDER && hit->type != COMPLEX_COLLISION_TYPE_NONE ) {
        entity->damaged = ATTRIBUTE_MAX_VALUE;
        MarkUpdated( entity );
    }

    if ( PhysicsMotionChildren( context, neid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }

    if ( ( moved || turned || ( entity->flags & ENTITY_FLAG_LINKS_MODIFIED ) ) && !decorative ) {
        entity->flags &= ~ENTITY_FLAG_LINKS_MODIFIED;
        if ( EntityBatchLinkUpdate( context, neid, &context->collision_contacts ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Body positions -------------------------------------------------------------------------------

int32_t PotentialEntityOrientationHasCollision( const neid_t *neid, const entity_t *entity, float vertical_shift,
                                                const angle_axis_t *orientation, bool lying, bool *collides ) {
    const server_model_subtype_t *sms = ServerModelsGetServerSubtype( entity->type, entity->model_variant );
    envelope_t envelope;
    bounds_and_angle_axis_to_envelope( lying ? &sms->bounds_lying : &sms->bounds_upright, orientation, &envelope );
    MArray ignore;
    MArrayInit( &ignore );
    MArrayCreate( &ignore, (int32_t)sizeof( entity_t * ), NULL );
    if ( MArrayAppend( &ignore, &entity ) != SUCCESS ) {
        MArrayDestroy( &ignore );
        ERROR_PUSH_TRACE();
        return 1;
    }
    const vec3_t position = V3Of( entity->position );
    const vec3_t shift = V3( 0.0f, vertical_shift, 0.0f );
    Chunk3d *chunk = NULL;
    vec3_t inside;
    const int32_t answer = PotentialEntityHasCollisionWrapper( neid->chunk, &position, &shift, entity->type,
                                                               entity->model_variant, &envelope, &chunk, &inside, true,
                                                               true, &ignore, false );
    MArrayDestroy( &ignore );
    *collides = answer != PLACEMENT_FREE;
    return SUCCESS;
}

// Tries the body position change: with room (and not a test) the entity takes
// the position, orientation and rise.
static int32_t TryBodyPosition( const neid_t *neid, entity_t *entity, const angle_axis_t &rotation, float rise,
                                bool lying, int32_t new_position, float head_tilt, bool *possible, bool test_only ) {
    const angle_axis_t candidate = Compose( OrientationOf( entity ), rotation );
    bool collides = true;
    if ( PotentialEntityOrientationHasCollision( neid, entity, rise, &candidate, lying, &collides ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *possible = !collides;
    if ( collides || test_only ) {
        return SUCCESS;
    }
    entity->body_position = new_position;
    OrientationStore( entity, candidate );
    entity->head_tilt = head_tilt;
    entity->position[ 1 ] += rise;
    EntityIndexNoteMoved( neid );
    MarkUpdated( entity );
    return SUCCESS;
}

int32_t EntityStandUp( const neid_t *neid, entity_t *entity, bool *possible, bool test_only ) {
    const server_model_subtype_t *sms = ServerModelsGetServerSubtype( entity->type, entity->model_variant );
    const bounds_t &l = sms->bounds_lying;
    const float upright_min_y = sms->bounds_upright.min_y;
    const bool two_leg_sets = ( entity->flags & ENTITY_FLAG_TWO_LEG_SETS ) != 0;
    angle_axis_t rotation = { 0.0f, { 1.0f, 0.0f, 0.0f } };
    float rise = 0.0f;
    switch ( entity->body_position ) {
        case 2:
            if ( two_leg_sets ) {
                rise = l.min_y - upright_min_y;
            } else {
                rotation = { 90.0f, { 1.0f, 0.0f, 0.0f } };
                rise = l.min_z - upright_min_y;
            }
            break;
        case 3:
            rotation = { 90.0f, { 0.0f, 0.0f, 1.0f } };
            rise = -l.max_x - upright_min_y;
            break;
        case 4:
            rotation = { -90.0f, { 0.0f, 0.0f, 1.0f } };
            rise = l.min_x - upright_min_y;
            break;
        case 5:
            if ( two_leg_sets ) {
                rotation = { 180.0f, { 0.0f, 0.0f, 1.0f } };
                rise = -l.max_y - upright_min_y;
            } else {
                rotation = { -90.0f, { 1.0f, 0.0f, 0.0f } };
                rise = -l.max_z - upright_min_y;
            }
            break;
        default: M_ASSERT( ! "standing up from a position that is not lying" );
    }
    rise += SOLID_RISE_CLEARANCE;
    if ( TryBodyPosition( neid, entity, rotation, rise, false, BODY_POSITION_UPRIGHT, 0.0f, possible, test_only ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityRoll( const neid_t *neid, entity_t *entity, bool *possible, bool test_only ) {
    const server_model_subtype_t *sms = ServerModelsGetServerSubtype( entity->type, entity->model_variant );
    const bounds_t &l = sms->bounds_lying;
    const bool two_leg_sets = ( entity->flags & ENTITY_FLAG_TWO_LEG_SETS ) != 0;
    // A quadruped rolls about its long axis; the others about their height.
    const angle_axis_t rotation =
        two_leg_sets ? angle_axis_t{ -90.0f, { 0.0f, 0.0f, 1.0f } } : angle_axis_t{ 90.0f, { 0.0f, 1.0f, 0.0f } };
    const float w_min = two_leg_sets ? l.min_y : l.min_z;
    const float w_max = two_leg_sets ? l.max_y : l.max_z;
    const float x1 = -l.min_x;
    const float x2 = l.max_x;
    const float w1 = -w_min;
    const float w2 = w_max;
    const float a = std::fmax( 0.0f, std::fmax( w1, w2 ) - std::fmin( x1, x2 ) );
    const float b = std::fmax( 0.0f, std::fmax( x1, x2 ) - std::fmin( w1, w2 ) );
    int32_t next = 0;
    float rise = 0.0f;
    switch ( entity->body_position ) {
        case 2:
            next = 3;
            rise = 2.0f * a + x2 + w_min;
            break;
        case 3:
            next = 5;
            rise = 2.0f * b + w_max - x2;
            break;
        case 5:
            next = 4;
            rise = 2.0f * a + x1 - w_max;
            break;
        case 4:
            next = 2;
            rise = 2.0f * b + l.min_x - w_min;
            break;
        default: M_ASSERT( ! "rolling from a position that is not lying" );
    }
    rise += SOLID_RISE_CLEARANCE;
    const float head_tilt = ( next == 2 && !two_leg_sets ) ? 90.0f : 0.0f;
    if ( TryBodyPosition( neid, entity, rotation, rise, true, next, head_tilt, possible, test_only ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityFallDown( const neid_t *neid ) {
    entity_t *entity = NeidToEcCore( neid );
    if ( !( entity->flags & ENTITY_FLAG_ACTOR_WALK ) || ( entity->flags & ENTITY_FLAG_ROOTED ) ||
         entity->body_position != BODY_POSITION_UPRIGHT ) {
        return SUCCESS;
    }
    const angle_axis_t rotation = { -90.0f, { 0.0f, 0.0f, 1.0f } };
    const angle_axis_t candidate = Compose( OrientationOf( entity ), rotation );
    bool collides = true;
    if ( PotentialEntityOrientationHasCollision( neid, entity, 0.0f, &candidate, false, &collides ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !collides ) {
        entity->body_position = 3;
        OrientationStore( entity, candidate );
        MarkUpdated( entity );
    }
    return SUCCESS;
}

// --- Support links and fire ---------------------------------------------------------------------

void EntityRemoveParentSupportLink( const neid_t *neid ) {
    entity_t *entity = NeidToEcCore( neid );
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        if ( MARRAY_AT( &entity->parent_links, entity_link_t, i ).type & ( LINK_SUPPORT | LINK_SUPPORT_TERRAIN ) ) {
            EntityParentLinkBreak( neid, i );
            break;
        }
    }
    // One support at most: what held it is gone.
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        M_ASSERT( !( MARRAY_AT( &entity->parent_links, entity_link_t, i ).type &
                     ( LINK_SUPPORT | LINK_SUPPORT_TERRAIN ) ) );
    }
}

int32_t EntityRemoveChildSupportLinks( const neid_t *neid ) {
    entity_t *entity = NeidToEcCore( neid );
    int32_t i = 0;
    while ( i < MArraySize( &entity->child_links ) ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        if ( !( link->type & LINK_SUPPORT ) ) {
            i++;
            continue;
        }
        // A body resting on it out of every player's reach loses its support
        // there, in the far chunk, as one in reach does here.
        M_ASSERT( !link->multilink.is_block );
        EntityChildLinkBreak( neid, i );  // the same index now holds the next link
    }
    return SUCCESS;
}

int32_t EntitySetOnFire( simulation_thread_t *context, const neid_t *neid, int32_t heat ) {
    entity_t *entity = NeidToEcCore( neid );
    if ( entity->flags & ( ENTITY_FLAG_DECORATIVE | ENTITY_FLAG_ENERGY_CONTAINER ) ) {
        return SUCCESS;
    }
    const neid_t flame = EntityFindChildLinkNeid( entity );
    if ( flame.chunk != NULL ) {
        // Already on fire. The flame is made to last as long as the fullest
        // fire from the moment it is lit: fed again, its time starts over,
        // or a fire fed late would burn on after its flame is gone.
        if ( heat != 0 ) {
            entity->burning = AttributeAdd( entity->burning, heat );
            NeidToEcCore( &flame )->creation_tick = GameSaverTickOfThread();
        }
        return SUCCESS;
    }
    const bounds_t box = *BodyBounds( entity );
    // The fire starts in the burning body's own chunk even when the body has
    // just stepped over its edge (its chunk change waits for post-processing):
    // a neighbour may be unloaded or unsimulated, and the link below places
    // the fire on the body at once.
    float position[ 3 ];
    for ( int32_t i = 0; i < 3; i++ ) {
        const float p = entity->position[ i ];
        position[ i ] = p < 0.0f ? 0.0f : ( p < 16.0f ? p : FIRE_LAST_INSIDE_COORDINATE );
    }
    neid_t fire_neid = { NULL, -1, 0 };
    int32_t result = SPAWN_RESULT_FAILED;
    if ( ChunkAddNotMovingEntity( false, true, ENTITY_TYPE_FIRE, 0, neid->chunk, position, 0.0f, &fire_neid, &result,
                                  false, false, true ) != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "EntitySetOnFire" );
        return 1;
    }
    // A body in a chunk that nobody simulates (the outer ring of a player's
    // context, still within a spell's reach) can not burn there: no flame is
    // made for it, so it does not catch fire, and whatever set it on fire
    // goes on.
    if ( result != SPAWN_RESULT_OK ) {
        return SUCCESS;
    }
    if ( heat != 0 ) {
        entity->burning = AttributeAdd( entity->burning, heat );
    }
    // The fire's size rides in its pose values (a fire has no legs): the
    // client draws the flames from them.
    entity_t *fire = NeidToEcCore( &fire_neid );
    fire->walk_state[ FIRE_SIZE_POSE_INDEX + 0 ] = ( box.max_x + FIRE_BOX_MARGIN ) - ( box.min_x - FIRE_BOX_MARGIN );
    fire->walk_state[ FIRE_SIZE_POSE_INDEX + 1 ] = ( box.max_y + FIRE_BOX_MARGIN ) - ( box.min_y - FIRE_BOX_MARGIN );
    fire->walk_state[ FIRE_SIZE_POSE_INDEX + 2 ] = ( box.max_z + FIRE_BOX_MARGIN ) - ( box.min_z - FIRE_BOX_MARGIN );
    if ( EntityLinkCreateBetween( context, neid, &fire_neid, LINK_SPECIAL_ANCHOR_FIRE, -1 ) != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "EntitySetOnFire" );
        return 1;
    }
    return SUCCESS;
}

// --- Teleport ---------------------------------------------------------------------------------------

bool ChunkIsInAnActiveContext( const Chunk3d *chunk ) {
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        const InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        if ( socket->state == IS_STATE_EMPTY || socket->active_context_p == NULL ) {
            continue;
        }
        const int32_t cell = ActiveContextCellIndex( socket->active_context_p, &chunk->ucid );
        if ( cell >= 0 && socket->active_context_p->chunks[ cell ] == chunk ) {
            return true;
        }
    }
    return false;
}

static void EntityBreakLinksBeforeTeleport( const neid_t *neid ) {
    EntityParentLinkBreakAllOfType( neid, LINK_ANCHOR | LINK_ANCHOR_TERRAIN );
    EntityParentLinkBreakAllOfType( neid, LINK_SUPPORT | LINK_SUPPORT_TERRAIN | LINK_TOUCH | LINK_CUT );
    EntityChildLinkBreakAllOfType( neid, LINK_TOUCH | LINK_SUPPORT );
    // Carried or burning bodies are never teleported: their carrier moves them.
    const entity_t *entity = NeidToEcCore( neid );
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        M_ASSERT( !( MARRAY_AT( &entity->parent_links, entity_link_t, i ).type &
                     ( LINKS_INVENTORY | LINK_SPECIAL_ANCHOR_FIRE ) ) );
    }
    for ( int32_t i = 0; i < MArraySize( &entity->child_links ); i++ ) {
        M_ASSERT( MARRAY_AT( &entity->child_links, entity_link_t, i ).type != LINK_CUT );
    }
}

// The target chunk with its terrain and entity lists, loaded or generated now.
// The look-up needs no lock of the prefetch list: the saver is idle here.
// GetPositionOnTopGlobal, just before, handed it its orders and waited for it,
// so a run that a context's move woke without waiting (one that lists for the
// save, then frees, every chunk that no context holds and that was asked for
// before the move) has ended, and nothing wakes another before the body is in
// the chunk. The chunk's timestamp order is applied by the next walk of a
// context, which comes before any commit of a save limit.
static int32_t TeleportLoadChunk( const ucid_t *ucid, Chunk3d **out_chunk ) {
    const int64_t timestamp = server.world.tick;
    Chunk3d *chunk = NULL;
    if ( Chunk3dGetOrLoadOrGenerate( ucid, CHUNK_GET_MODE_ORDER_PREFETCH, &chunk, CHUNK3D_LAYERS_ALL, timestamp ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( chunk == NULL ) {
        if ( ChunkPrefetchStall( 0 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        GameSaverWake();
        GameSaverWaitIdle();
        if ( Chunk3dGetOrLoadOrGenerate( ucid, CHUNK_GET_MODE_GET, &chunk, CHUNK3D_LAYERS_ALL, timestamp ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( chunk == NULL ) {
        // A generated chunk whose generators make no bodies has only its
        // terrain: its entity lists are empty, and the body takes them.
        if ( Chunk3dGetOrLoadOrGenerate( ucid, CHUNK_GET_MODE_GET, &chunk, CHUNK3D_LAYER_TERRAIN, timestamp ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        M_ASSERT( chunk != NULL );
        Chunk3dAddLayers( chunk, CHUNK3D_LAYER_ENTITIES );
    }
    *out_chunk = chunk;
    return SUCCESS;
}

int32_t EntityExecutePostponedTeleport( neid_t *neid, bool *chunk_changed, const ucid_t *target ) {
    EntityBreakLinksBeforeTeleport( neid );
    *chunk_changed = false;
    World *world = &server.world;
    // A script can name any column: outside the world there is nowhere to go.
    if ( target->cx < 0 || target->cz < 0 || target->cx >= world->chunks_x[ 0 ] || target->cz >= world->chunks_z[ 0 ] ) {
        return SUCCESS;
    }
    // Standing on the terrain at the column's middle block, as the body's
    // own shape stands there.
    entity_t *entity = NeidToEcCore( neid );
    ucid_t top_ucid;
    float offset[ 3 ];
    if ( GetPositionOnTopGlobal( entity->type, entity->model_variant, CHUNK_XS * target->cx + TELEPORT_COLUMN_BLOCK,
                                 CHUNK_ZS * target->cz + TELEPORT_COLUMN_BLOCK, &top_ucid, offset ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( top_ucid.cx == target->cx && top_ucid.cz == target->cz );
    M_ASSERT( top_ucid.cy >= 0 && top_ucid.cy < world->chunks_y[ 0 ] );
    for ( int32_t i = 0; i < 3; i++ ) {
        entity->position[ i ] = offset[ i ];
    }
    EntityIndexNoteMoved( neid );
    Chunk3d *chunk = neid->chunk;
    if ( !UcidIsEqual( &top_ucid, &neid->chunk->ucid ) ) {
        *chunk_changed = true;
        if ( TeleportLoadChunk( &top_ucid, &chunk ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( ChunkMoveEntity( neid, chunk, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Relations hold chunk addresses only while both ends are in an active
    // context: a chunk that none holds goes to the saver with its relations
    // in the offline form, or the saver would meet the entity's online links.
    if ( !ChunkIsInAnActiveContext( chunk ) ) {
        Chunk3dConvertLinksToOffline( chunk );
    }
    return SUCCESS;
}
