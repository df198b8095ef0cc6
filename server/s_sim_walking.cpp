/*
 * Turns a walker's motion bits into this step's speed change, turn angle, head tilt and leg swing,
 * and decides when it jumps or stands up. PhysicsWalking is the entry point. It counts down
 * stand_up_delay, and it stops early for an unconscious or massless body. Otherwise it either
 * flies (roll and pitch bits, full 3D speed) or asks CanWalkExtended for ground; when any ground
 * is found it adds a horizontal speed change and may call StandUpOrJump. LegAnimation then moves
 * the phases kept in walk_phase and walk_state, and TurningAngle and the tilt clamp use up the
 * command deltas. All shared state lives in the entity, and any visible change marks it as updated
 * and to register.
 */
#include "s_sim_walking.h"

#include <cmath>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_model_io.h"
#include "s_chunk_sounds.h"
#include "s_entity_server_model.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_collision.h"
#include "s_sim_hands.h"
#include "s_sim_sleep.h"
#include "s_sim_solid.h"
#include "s_sim_vec3.h"

static const error_module_t error_module[] = { "server\\s_sim_walking.cpp" };

// Pushes a trace frame naming the failing function and returns 1, so callers can write return
// Fail(...).
static int32_t Fail( const char *function ) {
    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, function );
    return 1;
}

// Wraps into [0, 1) for negative inputs too: Frac(-0.1) is 0.9, which lets a phase run backwards
// through 0.
static float Frac( float x ) { return x - std::floor( x ); }

static bool HasTwoLegSets( const entity_t *entity ) { return ( entity->flags & ENTITY_FLAG_TWO_LEG_SETS ) != 0; }

static angle_axis_t Orientation( const entity_t *entity ) {
    return angle_axis_t{ entity->orientation[ 0 ],
                         { entity->orientation[ 1 ], entity->orientation[ 2 ], entity->orientation[ 3 ] } };
}

float WalkLegCurve( float phase ) { return EntityWalkTriangle( phase ); }

// --- Direction and speed ----------------------------------------------------------------

// -1, 0 or +1 from a pair of opposite bits: both or neither cancel.
static float BitPair( int32_t motion, int32_t minus, int32_t plus ) {
    const bool m = ( motion & minus ) != 0;
    const bool p = ( motion & plus ) != 0;
    // For example, LEFT and RIGHT both set give m == p, so the sideways component is 0.
    return m == p ? 0.0f : ( m ? -1.0f : 1.0f );
}

bool GetMotionUnitVector( const entity_t *entity, bool vertical_allowed, vec3_t *out ) {
    const int32_t motion = entity->commands.motion;
    const float side = BitPair( motion, MOTION_LEFT, MOTION_RIGHT );
    const float back = BitPair( motion, MOTION_FORWARD, MOTION_BACKWARD );  // 4 gives -1, 8 gives +1
    const float up = vertical_allowed ? BitPair( motion, MOTION_DOWN, MOTION_UP ) : 0.0f;
    const bool two_leg_sets = HasTwoLegSets( entity );
    vec3_t v = V3( 0.0f, 0.0f, 0.0f );
    // Cases 1, and 2 or 5 with two leg sets, put side on x, up on y and back on z, so a pure
    // forward command yields (0, 0, -1) in the body frame.
    switch ( entity->body_position ) {
        case 1:
            v = V3( side, up, back );
            break;
        case 2:
            // On its front a biped crawls head first along its own y axis.
            v = two_leg_sets ? V3( side, up, back ) : V3( side, -back, up );
            break;
        case 5:
            // Unlike case 2, a biped in position 5 maps back to +y, so forward pushes it towards
            // -y.
            v = two_leg_sets ? V3( side, up, back ) : V3( side, back, up );
            break;
        case 3:
        case 4: {
            // Degrees to radians. With head_tilt 90 and forward (back = -1) this gives v = (0, 1,
            // 0); sideways bits are ignored in positions 3 and 4.
            const float t = entity->head_tilt * 3.14159265358979323846f / 180.0f;
            // Forward follows where the head points; -back is +1 for forward.
            v = V3( 0.0f, -back * std::sin( t ), back * std::cos( t ) );
            // The vertical bits replace the tilt's y component rather than adding to it.
            if ( vertical_allowed ) {
                v.y = up;
            }
            break;
        }
        default:
            M_ASSERT( !"body position outside 1 .. 5" );
    }
    // Normalising keeps diagonals at unit length: forward plus right is (1, 0, -1), of length2 2,
    // giving about ±0.707 per component.
    const float length2 = V3Dot( v, v );
    if ( length2 == 0.0f ) {
        *out = V3( 0.0f, 0.0f, 0.0f );
        return false;
    }
    *out = V3Scale( v, 1.0f / std::sqrt( length2 ) );
    return true;
}

// How much of its walking speed a hurt or poisoned body keeps.
static float HealthFactor( const entity_t *entity ) {
    // The remaining share of health times the remaining share of poison: damaged 25 of death_level
    // 100 and no poison gives 0.75. Past death_level the product goes negative, and the floor in
    // WalkingTarget takes over.
    if ( entity->flags & ENTITY_FLAG_ALIVE ) {
        const float death_level = (float)ServerModelsGetSubtype( entity->type, entity->model_variant )->death_level;
        if ( death_level <= 0.0f ) {
            return 0.0f;  // the speed floor holds it up
        }
        return ( 1.0f - (float)entity->damaged / death_level ) * (float)( ATTRIBUTE_MAX_VALUE - entity->poisoned ) /
               (float)ATTRIBUTE_MAX_VALUE;
    }
    // A body that is not alive keeps the undamaged share of ATTRIBUTE_MAX_VALUE, with poison
    // ignored.
    return (float)( ATTRIBUTE_MAX_VALUE - entity->damaged ) / (float)ATTRIBUTE_MAX_VALUE;
}

static float WalkingTarget( const entity_t *entity, float speed_factor ) {
    const float walk_speed = ServerModelsGetServerSubtype( entity->type, entity->model_variant )->walk_speed;
    // The floor ignores speed_factor: with walk_speed 0.1 and health factor 0, even a crawl gets
    // 0.08 × 0.1 = 0.008.
    return std::fmax( HealthFactor( entity ) * walk_speed * speed_factor, WALK_SPEED_FLOOR_SHARE * walk_speed );
}

void WalkingSpeedChange( const entity_t *entity, const vec3_t *reference_speed, vec3_t *speed_change,
                         bool vertical_allowed, float speed_factor ) {
    const float target = WalkingTarget( entity, speed_factor );
    vec3_t unit;
    const bool moving = GetMotionUnitVector( entity, vertical_allowed, &unit );
    vec3_t direction = V3( 0.0f, 0.0f, 0.0f );
    if ( moving ) {
        const angle_axis_t orientation = Orientation( entity );
        // The body-frame unit vector is rotated into the world by the entity's orientation, then
        // stretched to the target speed.
        Vec3RotateByAngleAxis( &orientation, &unit, &direction );
        direction = V3Scale( direction, target );
    }
    // The current velocity relative to reference_speed: with a zero reference, this is minus the
    // entity's speed.
    vec3_t difference = V3Sub( *reference_speed, V3( entity->speed[ 0 ], entity->speed[ 1 ], entity->speed[ 2 ] ) );
    if ( !vertical_allowed ) {
        difference.y = 0.0f;
    }
    if ( entity->push_ticks != 0 ) {
        return;  // a push carries the body; its legs wait
    }
    // While commanded, or faster than sqrt(5.625e-7) ≈ 0.00075, speed closes a tenth of the gap to
    // the target each step: from rest towards a 0.1 target, the change is 0.01. Below that
    // threshold and uncommanded, the whole difference is added, so the speed lands exactly on
    // reference_speed.
    if ( moving || V3Dot( difference, difference ) >= WALK_STOP_SQUARED_SPEED ) {
        *speed_change = V3Add( *speed_change, V3Scale( V3Add( difference, direction ), 0.1f ) );
    } else {
        *speed_change = V3Add( *speed_change, difference );
    }
}

// --- The ground ---------------------------------------------------------------------------

// The envelope squashed along y into the slab from bottom + low to bottom +
// high, bottom being its lowest vertex: still a box, its faces recomputed.
static void EnvelopeSlab( const envelope_t *envelope, float low, float high, envelope_t *slab ) {
    *slab = *envelope;
    // The lowest and highest vertex y give the envelope's vertical extent, which is rescaled into
    // the slab.
    float bottom = envelope->vertices[ 0 ].y;
    float top = bottom;
    for ( int32_t i = 1; i < envelope->nb_vertices; i++ ) {
        bottom = std::fmin( bottom, envelope->vertices[ i ].y );
        top = std::fmax( top, envelope->vertices[ i ].y );
    }
    const float height = top - bottom;
    // A flat envelope has scale 0, so every vertex lands on bottom + low. Example: bottom 16, top
    // 18, low -0.095, high 0.01 gives scale 0.0525, so y 18 maps to 16.01 and y 16 to 15.905.
    const float scale = height > 0.0f ? ( high - low ) / height : 0.0f;
    vec3_t sum = V3( 0.0f, 0.0f, 0.0f );
    float radius2 = 0.0f;
    for ( int32_t i = 0; i < slab->nb_vertices; i++ ) {
        vec3_t *v = &slab->vertices[ i ];
        v->y = bottom + low + ( v->y - bottom ) * scale;
        sum = V3Add( sum, *v );
        radius2 = std::fmax( radius2, V3Dot( *v, *v ) );
    }
    slab->center = V3Scale( sum, 1.0f / (float)slab->nb_vertices );
    slab->radius = std::sqrt( radius2 );
    // The vertices moved, so the box's projection axes are rebuilt from them; the copied values
    // belonged to the unsquashed envelope.
    cuboid_envelope_compute_projection_axes( slab );
}

int32_t CanWalkExtended( simulation_thread_t *context, const envelope_t *envelope, const vec3_t *probe,
                         bool has_normal_force, entity_t *entity, int32_t *result ) {
    // A contact with normal force answers at once, and no collision query runs.
    if ( has_normal_force ) {
        *result = CAN_WALK_NORMAL_FORCE;
        return SUCCESS;
    }
    M_ASSERT( envelope->nb_vertices == ENVELOPE_VERTEX_STD_QTY && envelope->nb_faces == ENVELOPE_FACE_STD_QTY );
    // The ignore list is reset and given only the walker, so its own body never counts as ground.
    MArrayEmpty( &context->ignore_list );
    if ( MArrayAppend( &context->ignore_list, &entity ) != SUCCESS ) {
        return Fail( "CanWalkExtended" );
    }
    envelope_t slab;
    EnvelopeSlab( envelope, 0.0f, 0.01f, &slab );
    // The thin bottom slab is lifted 0.21 above the probe. If a wall touches the widened footprint
    // that high up, this test fails, so side contact alone yields CAN_WALK_NO.
    const vec3_t raised = V3( probe->x, probe->y + 0.21f, probe->z );
    const bool raised_free =
        PotentialEntityHasCollision( context->neighbourhood, &slab, &raised, &context->ignore_list ) == 0;
    // The second slab reaches 0.095 below the bottom. Touching something there while the raised
    // slab is free means a floor or ledge lies just under the widened footprint.
    EnvelopeSlab( envelope, -0.095f, 0.01f, &slab );
    const bool low_touches =
        PotentialEntityHasCollision( context->neighbourhood, &slab, probe, &context->ignore_list ) != 0;
    *result = raised_free && low_touches ? CAN_WALK_WIDENED : CAN_WALK_NO;
    return SUCCESS;
}

// --- Legs -----------------------------------------------------------------------------------

int32_t IssueStepSoundWhenPuttingWeight( Chunk3d *chunk, const entity_t *entity, float phase, bool forward,
                                         float change, bool *due ) {
    const float next = phase + change;
    // Forward: due when the phase crosses 0.25 or 0.75 upward, e.g. 0.24 + 0.02 = 0.26. Backward,
    // change is negative: 0.76 - 0.02 = 0.74 is due. next is not wrapped, which is enough because
    // no quarter mark lies at 1.
    if ( forward ) {
        *due = ( phase <= 0.25f && 0.25f < next ) || ( phase <= 0.75f && 0.75f < next );
    } else {
        *due = ( phase >= 0.75f && 0.75f > next ) || ( phase >= 0.25f && 0.25f > next );
    }
    // No step sound is named yet: the hook keeps its timing for one.
    if ( *due && IssueSound( chunk, entity, "" ) != SUCCESS ) {
        return Fail( "IssueStepSoundWhenPuttingWeight" );
    }
    return SUCCESS;
}

// A phase at rest drifts to the nearer of 0 and 0.5 by v.
static float PhaseTowardsRest( float p, float v ) {
    // Below 0.25 the phase falls to 0, from 0.25 it rises to 0.5, from 0.5 it falls back to 0.5,
    // and from 0.75 it rises past 1. Example: p 0.8 and v 0.05 give 0.85; reaching 1 snaps to 0.
    if ( p < 0.25f ) {
        return std::fmax( p - v, 0.0f );
    }
    if ( p < 0.5f ) {
        return std::fmin( p + v, 0.5f );
    }
    if ( p < 0.75f ) {
        return std::fmax( p - v, 0.5f );
    }
    p += v;
    return p >= 1.0f ? 0.0f : p;
}

int32_t LegAnimation( Chunk3d *chunk, entity_t *entity, const vec3_t *speed_change, int32_t direction,
                      bool *changed ) {
    const bool two_leg_sets = HasTwoLegSets( entity );
    // The second leg set's phase is kept in walk_state[0]; walk_phase holds the first set's phase.
    float *p2 = &entity->walk_state[ 0 ];
    // Two leg sets in position 2 hold fixed ±90 angles and keep their phases; changed is set only
    // when an angle actually differed.
    if ( two_leg_sets && entity->body_position == 2 ) {
        static const float lying[ 4 ] = { 90.0f, -90.0f, -90.0f, 90.0f };
        for ( int32_t i = 0; i < 4; i++ ) {
            if ( entity->walk_state[ 1 + i ] != lying[ i ] ) {
                entity->walk_state[ 1 + i ] = lying[ i ];
                *changed = true;
            }
        }
        return SUCCESS;
    }
    const server_model_subtype_t *sms = ServerModelsGetServerSubtype( entity->type, entity->model_variant );
    // Only an upright body cycles its legs. In any other position direction is treated as 0, so
    // the legs drift to rest.
    const int32_t d = entity->body_position == BODY_POSITION_UPRIGHT ? direction : 0;
    float v = sms->walk_cycles_per_tick;
    if ( d != 0 && sms->walk_speed > 0.0f ) {
        const vec3_t moved = V3( entity->speed[ 0 ] + speed_change->x, entity->speed[ 1 ] + speed_change->y,
                                 entity->speed[ 2 ] + speed_change->z );
        // The cycle rate follows the speed after this step's change: at half of walk_speed, the
        // legs make half of walk_cycles_per_tick. At rest, v stays the plain rate and sets how
        // fast phases drift.
        v = std::sqrt( V3Dot( moved, moved ) ) / sms->walk_speed * sms->walk_cycles_per_tick;
    }
    const float step = d < 0 ? -v : v;
    const bool forward = d > 0;
    float *p1 = &entity->walk_phase;
    bool due = false;
    if ( d == 0 ) {
        // Nothing is reported as changed when every phase in use is already 0.
        if ( !( *p1 == 0.0f && ( !two_leg_sets || *p2 == 0.0f ) ) ) {
            *changed = true;
        }
        *p1 = PhaseTowardsRest( *p1, v );
        if ( two_leg_sets ) {
            *p2 = PhaseTowardsRest( *p2, v );
            // Once both sets settle on 0 or 0.5, both are set to 0, so 0 is the one resting phase
            // both sets share.
            if ( ( *p1 == 0.0f || *p1 == 0.5f ) && ( *p2 == 0.0f || *p2 == 0.5f ) ) {
                *p1 = 0.0f;
                *p2 = 0.0f;
            }
        } else {
            // With a single set, 0.5 is folded to 0 and the second phase mirrors the first.
            if ( *p1 == 0.5f ) {
                *p1 = 0.0f;
            }
            *p2 = *p1;
        }
    } else if ( !two_leg_sets ) {
        *changed = true;
        if ( IssueStepSoundWhenPuttingWeight( chunk, entity, *p1, forward, step, &due ) != SUCCESS ) {
            return Fail( "LegAnimation" );
        }
        *p1 = Frac( *p1 + step );
        *p2 = *p1;
    } else {
        *changed = true;
        // How far p2 trails p1, wrapped; 0.25 within ±0.001 counts as in step despite float drift.
        const float apart = Frac( *p1 - *p2 );
        if ( apart > 0.249f && apart < 0.251f ) {
            // In step: both sets swing together a quarter cycle apart.
            if ( IssueStepSoundWhenPuttingWeight( chunk, entity, *p1, forward, step, &due ) != SUCCESS ||
                 IssueStepSoundWhenPuttingWeight( chunk, entity, *p2, forward, step, &due ) != SUCCESS ) {
                return Fail( "LegAnimation" );
            }
            *p1 = Frac( *p1 + step );
            *p2 = Frac( *p1 - 0.25f );
        } else if ( forward ) {
            // The front set leads; the hind set waits or catches up.
            if ( IssueStepSoundWhenPuttingWeight( chunk, entity, *p1, forward, step, &due ) != SUCCESS ) {
                return Fail( "LegAnimation" );
            }
            *p1 = Frac( *p1 + step );
            const float target = Frac( *p1 - 0.25f );
            const float e = target - *p2;
            // The hind set moves only when its target is ahead by less than half a cycle, and
            // snaps to it within one step v. Example: p1 goes to 0.6, so the target is 0.35; p2
            // 0.3 gives e 0.05, so p2 steps to 0.32 with v 0.02. With p2 0.4, e is -0.05 and p2
            // waits.
            if ( e >= 0.0f ? e < 0.5f : e < -0.5f ) {
                *p2 = std::fabs( e ) <= v ? target : Frac( *p2 + step );
            }
        } else {
            // Backwards the roles swap: p2 leads, and p1 follows its target p2 + 0.25, moving back
            // only when that target lies behind it within half a cycle.
            if ( IssueStepSoundWhenPuttingWeight( chunk, entity, *p2, forward, step, &due ) != SUCCESS ) {
                return Fail( "LegAnimation" );
            }
            *p2 = Frac( *p2 + step );
            const float target = Frac( *p2 + 0.25f );
            const float e = target - *p1;
            if ( e >= 0.0f ? e >= 0.5f : e >= -0.5f ) {
                *p1 = std::fabs( e ) <= v ? target : Frac( *p1 + step );
            }
        }
    }
    const model_subtype_t *ms = ServerModelsGetSubtype( entity->type, entity->model_variant );
    // multiplier / 2048 sets the swing's amplitude: a curve value of 0.5 with multiplier 4096
    // gives 1.
    const float first = WalkLegCurve( *p1 ) * (float)ms->walk_angle_multiplier_0 / 2048.0f;
    const float second = WalkLegCurve( *p2 ) * (float)ms->walk_angle_multiplier_1 / 2048.0f;
    entity->walk_state[ 1 ] = second;
    entity->walk_state[ 2 ] = second;
    entity->walk_state[ 3 ] = first;
    entity->walk_state[ 4 ] = first;
    return SUCCESS;
}

// --- The step ---------------------------------------------------------------------------------

static float SpeedFactor( const entity_t *entity ) {
    // Position 2 walks at a fifth and positions 3 to 5 at a tenth; speed mode 2 quarters it, mode
    // 1 doubles it, and flying multiplies by 5. Example: position 2 in mode 1 gives 0.4.
    float a = 1.0f;
    if ( entity->body_position == 2 ) {
        a = 0.2f;
    } else if ( entity->body_position >= 3 && entity->body_position <= 5 ) {
        a = 0.1f;
    }
    if ( entity->commands.speed_mode == 2 ) {
        a *= 0.25f;
    } else if ( entity->commands.speed_mode == 1 ) {
        a *= 2.0f;
    }
    if ( entity->flying ) {
        a *= 5.0f;
    }
    return a;
}

// The same target that WalkingSpeedChange aims at, with the entity's own speed factor.
float WalkingPace( const entity_t *entity ) { return WalkingTarget( entity, SpeedFactor( entity ) ); }

static int32_t WalkingDirection( int32_t motion ) {
    const bool forward = ( motion & MOTION_FORWARD ) != 0;
    const bool backward = ( motion & MOTION_BACKWARD ) != 0;
    // Forward and backward together cancel and fall through to the sideways test.
    if ( forward && !backward ) {
        return 1;
    }
    if ( backward && !forward ) {
        return -1;
    }
    const bool left = ( motion & MOTION_LEFT ) != 0;
    const bool right = ( motion & MOTION_RIGHT ) != 0;
    // Any single sideways bit counts as forward for the legs, so strafing swings them forward too.
    return left != right ? 1 : 0;
}

static void ComposeTurn( entity_t *entity, float degrees, vec3_t axis ) {
    const angle_axis_t orientation = Orientation( entity );
    const angle_axis_t turn = { degrees, axis };
    angle_axis_t turned;
    // The turn, in degrees about a body axis, is composed with the current orientation and written
    // back into the entity's four floats.
    AngleAxisCompose( &orientation, &turn, &turned );
    entity->orientation[ 0 ] = turned.angle;
    entity->orientation[ 1 ] = turned.axis.x;
    entity->orientation[ 2 ] = turned.axis.y;
    entity->orientation[ 3 ] = turned.axis.z;
}

// Up on the ground: a lying body tries to stand, an upright one with its
// feet on something jumps. Either waits WALK_STAND_UP_DELAY steps for the next.
static int32_t StandUpOrJump( const neid_t *neid, entity_t *entity, InteractiveSocket *socket, int32_t ground,
                              vec3_t *speed_change ) {
    // A body that is not upright tries to stand, and tells the player when it cannot. The delay is
    // set either way, so a failed try is not repeated every step.
    if ( entity->body_position != BODY_POSITION_UPRIGHT ) {
        bool possible = false;
        if ( EntityStandUp( neid, entity, &possible, false ) != SUCCESS ) {
            return 1;
        }
        if ( !possible && InteractiveSocketConsoleLog2( socket, WALK_CANNOT_STAND_UP_TEXT ) != SUCCESS ) {
            return 1;
        }
        entity->stand_up_delay = WALK_STAND_UP_DELAY;
        return SUCCESS;
    }
    if ( ground != CAN_WALK_NORMAL_FORCE ) {
        return SUCCESS;  // a widened footprint over an edge is no floor to push off
    }
    const model_subtype_t *ms = ServerModelsGetSubtype( entity->type, entity->model_variant );
    // A heavier body gets a smaller impulse: leg_force 2048 and mass 1 add 0.000225 × 37 =
    // 0.008325 to y speed.
    speed_change->y += (float)ms->leg_force / 2048.0f * WALK_JUMP_FACTOR / entity->matters.mass;
    const MString *sound = &ServerModelsGet( entity->type )->base_model.jump_sound_filename;
    if ( IssueSound( neid->chunk, entity, MStringIsEmpty( sound ) ? "" : MStringText( sound ) ) != SUCCESS ) {
        return 1;
    }
    entity->stand_up_delay = WALK_STAND_UP_DELAY;
    return SUCCESS;
}

static float TurningAngle( entity_t *entity ) {
    entity_commands_t *commands = &entity->commands;
    // The request is clamped to ±10.8 degrees. With e_delta_turn 25, this step turns 10.8; a
    // player's request drops the remaining 14.2, a speed request keeps 25 for the next step, and
    // any other request carries 14.2 over.
    const float t = std::fmax( -WALK_TURN_LIMIT, std::fmin( WALK_TURN_LIMIT, commands->e_delta_turn ) );
    if ( commands->turn_from_player ) {
        commands->e_delta_turn = 0.0f;
    } else if ( !commands->turn_is_speed ) {
        commands->e_delta_turn -= t;
    }
    if ( entity->body_position != 3 && entity->body_position != 4 ) {
        return t;
    }
    // On its side a body can only roll its way round with the sideways bits.
    const float s = entity->body_position == 3 ? -WALK_TURN_LIMIT : WALK_TURN_LIMIT;
    const bool left = ( commands->motion & MOTION_LEFT ) != 0;
    const bool right = ( commands->motion & MOTION_RIGHT ) != 0;
    if ( left && right ) {
        return t;
    }
    if ( left ) {
        return WALK_SIDE_TURN_SHARE * s;
    }
    if ( right ) {
        return -WALK_SIDE_TURN_SHARE * s;
    }
    return 0.0f;
}

int32_t PhysicsWalking( simulation_thread_t *context, InteractiveSocket *socket, const neid_t *neid,
                        vec3_t *speed_change, float *turn_angle, bool has_normal_force, const vec3_t *probe ) {
    entity_t *entity = NeidToEcCore( neid );
    *turn_angle = 0.0f;
    // Counted down on every step, before the consciousness test, so the wait also elapses while
    // unconscious.
    if ( entity->stand_up_delay != 0 ) {
        entity->stand_up_delay--;
    }
    entity_commands_t *commands = &entity->commands;
    // Pending tilt and turn are discarded so they do not fire on waking; speed_change is left
    // untouched.
    if ( !entity->conscious ) {
        commands->e_delta_tilt = 0.0f;
        commands->e_delta_turn = 0.0f;
        return SUCCESS;
    }
    // Up or down while falling asleep abandons the attempt; clearing the bits keeps that same
    // press from also jumping this step.
    if ( ( entity->flags & ENTITY_FLAG_STARTING_SLEEP ) && ( commands->motion & ( MOTION_UP | MOTION_DOWN ) ) ) {
        if ( EntityAbandonSleepingAttempt( neid ) != SUCCESS ) {
            return Fail( "PhysicsWalking" );
        }
        commands->motion &= ~( MOTION_UP | MOTION_DOWN );
    }
    // Walking divides by the mass. A body burnt away in this very step has
    // none (it dies at the end of the step); one whose mass is no number
    // (the corporal step sets such a body right, so this is a fault that got
    // past it) is refused with a log line. Neither walks.
    const float mass = entity->matters.mass;
    if ( !( mass > 0.0f && std::isfinite( mass ) ) ) {
        // A mass of exactly 0 passes silently; NaN, infinite or negative values are logged.
        if ( mass != 0.0f && server.log != NULL ) {
            const ucid_t *u = &neid->chunk->ucid;
            LogPrintf( server.log, "Entity %d%c of type %d in chunk %d.%d.%d.%d cannot walk: its mass is %g.\n",
                       (int)neid->entity_idx, neid->list ? 's' : 'v', (int)entity->type, (int)u->cx, (int)u->cy,
                       (int)u->cz, (int)u->m, (double)mass );
        }
        commands->e_delta_tilt = 0.0f;
        commands->e_delta_turn = 0.0f;
        return SUCCESS;
    }
    const float a = SpeedFactor( entity );
    int32_t d = WalkingDirection( commands->motion );
    bool changed = false;
    const vec3_t zero = V3( 0.0f, 0.0f, 0.0f );
    // Each roll or pitch bit turns the body by one degree per step. Flying allows vertical motion
    // and forces direction 0, so the legs drift to rest.
    if ( entity->flying ) {
        static const struct {
            int32_t bit;
            float degrees;
            vec3_t axis;
        } turns[] = {
            { MOTION_ROLL_PLUS, 1.0f, { 0.0f, 0.0f, 1.0f } },
            { MOTION_ROLL_MINUS, -1.0f, { 0.0f, 0.0f, 1.0f } },
            { MOTION_PITCH_PLUS, 1.0f, { 1.0f, 0.0f, 0.0f } },
            { MOTION_PITCH_MINUS, -1.0f, { 1.0f, 0.0f, 0.0f } },
        };
        for ( const auto &turn : turns ) {
            if ( commands->motion & turn.bit ) {
                ComposeTurn( entity, turn.degrees, turn.axis );
                changed = true;
            }
        }
        WalkingSpeedChange( entity, &zero, speed_change, true, a );
        d = 0;
    } else {
        const server_model_subtype_t *sms = ServerModelsGetServerSubtype( entity->type, entity->model_variant );
        // The box for the current posture is widened by 0.1 on each side in x and z, so ground
        // just past the edge still counts.
        bounds_t box = entity->body_position == BODY_POSITION_UPRIGHT ? sms->bounds_upright : sms->bounds_lying;
        box.min_x -= WALK_FOOTPRINT_WIDENING;
        box.max_x += WALK_FOOTPRINT_WIDENING;
        box.min_z -= WALK_FOOTPRINT_WIDENING;
        box.max_z += WALK_FOOTPRINT_WIDENING;
        const angle_axis_t orientation = Orientation( entity );
        // A copy of the kept box: the walk asks about other bodies.
        const envelope_t envelope = BoxEnvelopeKept( &box, &orientation )->envelope;
        int32_t ground = CAN_WALK_NO;
        if ( CanWalkExtended( context, &envelope, probe, has_normal_force, entity, &ground ) != SUCCESS ) {
            return Fail( "PhysicsWalking" );
        }
        // Either answer lets the walker steer. Only normal-force ground lets it jump, and only
        // once stand_up_delay has run out.
        if ( ground != CAN_WALK_NO ) {
            WalkingSpeedChange( entity, &zero, speed_change, false, a );
            if ( ( commands->motion & MOTION_UP ) && entity->stand_up_delay == 0 &&
                 StandUpOrJump( neid, entity, socket, ground, speed_change ) != SUCCESS ) {
                return Fail( "PhysicsWalking" );
            }
        }
    }
    // The legs animate even without ground: in the air, a forward command still swings them at a
    // rate set by the current speed.
    if ( LegAnimation( neid->chunk, entity, speed_change, d, &changed ) != SUCCESS ) {
        return Fail( "PhysicsWalking" );
    }
    *turn_angle = TurningAngle( entity );
    if ( commands->e_delta_tilt != 0.0f ) {
        const bool front_biped = entity->body_position == 2 && !HasTwoLegSets( entity );
        const float low = front_biped ? 0.0f : -90.0f;
        const float high = front_biped ? 180.0f : 90.0f;
        // A front-lying biped looks between 0 and 180 degrees, every other body between -90 and
        // 90: head_tilt 80 plus 20 clamps to 90.
        entity->head_tilt = std::fmax( low, std::fmin( high, entity->head_tilt + commands->e_delta_tilt ) );
        commands->e_delta_tilt = 0.0f;
        changed = true;
    }
    // One wrap per step keeps the angle within ±360: 365 becomes 5.
    if ( entity->orientation[ 0 ] > 360.0f ) {
        entity->orientation[ 0 ] -= 360.0f;
    } else if ( entity->orientation[ 0 ] < -360.0f ) {
        entity->orientation[ 0 ] += 360.0f;
    }
    if ( changed ) {
        entity->latest_state_modification |= ENTITY_STATE_UPDATED | ENTITY_STATE_TO_REGISTER;
    }
    return SUCCESS;
}
