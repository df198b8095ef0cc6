// Geometry of spells: positions, directions and angles of the selection read back.
#include "s_vm_geometry.h"

#include <cmath>

#include "cs_error.h"
#include "cs_vm_flow.h"
#include "cs_vm_messages.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_selected_item.h"
#include "s_vm_sensors.h"
#include "s_vm_sentient.h"

// Turns the active entity into a vector the spell can read back, and reads it back. GetPosition
// finds the active entity and builds one of three vectors: the offset from the caster to it, or
// the direction its chest or head faces. SetActivePosition then replaces the thread's selection
// with a single relative-position item holding that vector. GetCoordinate later reads the active
// item's end offset as pitch, yaw, x, y or z. vmMsgo appends the active entity's model name to the
// thread's message. VmGeometryInstall registers all nine handlers as sentient rows 179 to 187.
static const error_module_t error_module[] = { "server\\s_vm_geometry.cpp" };

#define GEOMETRY_NOT_RELATIVE "the first selected item is not a relative position"

int32_t SetActivePosition( const neid_t *owner, vm_thread_context_sentient_t *thread, const neid_t *reference,
                           const vec3_t *vector ) {
    // The old selection is emptied before the new item is built, so on any failure below the
    // thread is left with no selection at all.
    SelectionEmpty2( owner, &thread->selected_items );
    thread->active_item = 1;
    selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_RELATIVE_POSITION );
    // The item holds a counted handle on the reference entity. If this insertion fails, nothing
    // has been taken and nothing needs releasing.
    if ( InsertEntityHandle( owner, reference, &item.entity_handle ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    item.shift = 1.0f;
    item.end_offset[ 0 ] = vector->x;
    item.end_offset[ 1 ] = vector->y;
    item.end_offset[ 2 ] = vector->z;
    // If the append fails, the handle count taken above is given back, so a failed call leaves no
    // extra reference behind.
    if ( MArrayAppend( &thread->selected_items, &item ) != SUCCESS ) {
        EntityHandleReduceCount( owner, item.entity_handle );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The local vector turned by the entity's body rotation.
static vec3_t TurnedByBody( const entity_t *entity, vec3_t local ) {
    // The first orientation element and the next three are packed into angle_axis_t in that order.
    const angle_axis_t body = { entity->orientation[ 0 ],
                                { entity->orientation[ 1 ], entity->orientation[ 2 ], entity->orientation[ 3 ] } };
    vec3_t out;
    Vec3RotateByAngleAxis( &body, &local, &out );
    return out;
}

enum position_kind_t { POSITION_OF_ACTIVE, POSITION_IN_FRONT_CHEST, POSITION_IN_FRONT_HEAD };

static int32_t GetPosition( vm_thread_context_base_t *context, vmh_specific_context *env, position_kind_t kind ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    VmSentientSkip( context, env );
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    const neid_t *owner = VmSentientOwner( env );
    neid_t active;
    // With no active entity the instruction ends in a script error. The selection is left
    // untouched, because SetActivePosition is never reached.
    if ( !VmActiveEntity( env, thread, &active ) ) {
        return VmScriptError( context, env, opcode, SENTIENT_NO_ACTIVE_ENTITY );
    }
    const entity_t *target = NeidToEcCore( &active );
    const neid_t *reference = &active;
    vec3_t vector;
    if ( kind == POSITION_OF_ACTIVE ) {
        // Whole chunks first, in float, then the two offsets: the order keeps
        // far positions as exact as the offsets allow.
        const entity_t *actor = NeidToEcCore( owner );
        const ucid_t *t = &active.chunk->ucid;
        const ucid_t *a = &owner->chunk->ucid;
        // Worked example: target chunk cx 3, caster chunk cx 1, target x 2.5, caster x 10.0. That
        // gives (3 - 1) * 16 = 32, then 32 + 2.5 - 10.0 = 24.5.
        vector.x = (float)( ( (int32_t)t->cx - a->cx ) * 16 ) + target->position[ 0 ] - actor->position[ 0 ];
        vector.y = (float)( ( (int32_t)t->cy - a->cy ) * 16 ) + target->position[ 1 ] - actor->position[ 1 ];
        vector.z = (float)( ( (int32_t)t->cz - a->cz ) * 16 ) + target->position[ 2 ] - actor->position[ 2 ];
        // Only this case ties the vector to the caster. The two facing cases keep the active
        // entity as the reference.
        reference = owner;
    } else if ( kind == POSITION_IN_FRONT_CHEST ) {
        // The local forward direction (0, 0, -1) is carried into the world by the body rotation.
        // Head tilt is ignored here.
        vector = TurnedByBody( target, vec3_t{ 0.0f, 0.0f, -1.0f } );
    } else {
        // Tilt is in degrees. Tilt 0 gives local (0, 0, -1), the same as the chest case; tilt 90
        // gives (0, 1, 0), straight up before the body rotation.
        const double tilt = (double)target->head_tilt * QUATERNIONS_PI / 180.0;
        const float s = (float)sin( tilt );
        const float c = (float)cos( tilt );
        vector = TurnedByBody( target, vec3_t{ 0.0f, s, -c } );
    }
    if ( SetActivePosition( owner, thread, reference, &vector ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t vmGetPosition( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return GetPosition( context, env, POSITION_OF_ACTIVE );
}

static int32_t vmGetInFrontChest( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return GetPosition( context, env, POSITION_IN_FRONT_CHEST );
}

static int32_t vmGetInFrontHead( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return GetPosition( context, env, POSITION_IN_FRONT_HEAD );
}

enum coordinate_kind_t { COORDINATE_PITCH, COORDINATE_YAW, COORDINATE_X, COORDINATE_Y, COORDINATE_Z };

// Example: QUATERNIONS_PI / 2 gives 90.
static float Degrees( double radians ) { return (float)( radians * 180.0 / QUATERNIONS_PI ); }

static int32_t GetCoordinate( vm_thread_context_base_t *context, vmh_specific_context *env, coordinate_kind_t kind ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    // Operand 1 must be a float variable before the instruction pointer moves on. If it is not,
    // the thread is marked damaged rather than given a script error.
    if ( VmOperandVariant( context, env, 1, MTYPE_FLOAT ) == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    const selected_item_t *item = VmActiveItem( VmSentientThread( context ) );
    // Only an item made by SetActivePosition or of the same type can be read. A plain entity
    // selection is refused.
    if ( item == NULL || item->selected_item_type != SELECTED_ITEM_TYPE_RELATIVE_POSITION ) {
        return VmScriptError( context, env, opcode, GEOMETRY_NOT_RELATIVE );
    }
    const float x = item->end_offset[ 0 ];
    const float y = item->end_offset[ 1 ];
    const float z = item->end_offset[ 2 ];
    float value = 0.0f;
    switch ( kind ) {
        case COORDINATE_PITCH: {
            const float across = x * x + z * z;
            const float root = (float)sqrt( (double)across );
            // Example: (3, 4, 0) gives a horizontal length of 3 and atan2(4, 3), about 53.13
            // degrees.
            value = Degrees( atan2( (double)y, (double)root ) );
            break;
        }
        // Example: x = -1, z = 0 gives atan2(1, 0), so 90.
        case COORDINATE_YAW: value = Degrees( atan2( -(double)x, -(double)z ) ); break;
        case COORDINATE_X: value = x; break;
        case COORDINATE_Y: value = y; break;
        case COORDINATE_Z: value = z; break;
    }
    VmResultFloat( context, env, 1, value );
    return SUCCESS;
}

static int32_t vmGetPitch( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return GetCoordinate( context, env, COORDINATE_PITCH );
}

static int32_t vmGetYaw( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return GetCoordinate( context, env, COORDINATE_YAW );
}

static int32_t vmGetX( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return GetCoordinate( context, env, COORDINATE_X );
}

static int32_t vmGetY( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return GetCoordinate( context, env, COORDINATE_Y );
}

static int32_t vmGetZ( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return GetCoordinate( context, env, COORDINATE_Z );
}

static int32_t vmMsgo( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    VmSentientSkip( context, env );
    neid_t active;
    if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        return VmScriptError( context, env, opcode, SENTIENT_NO_ACTIVE_ENTITY );
    }
    // The name comes from the server model of the entity's type, not from the entity itself.
    const MString *name = &ServerModelsGet( NeidToEcCore( &active )->type )->base_model.name;
    // The length check comes before the append, so an overlong message is a script error and the
    // message is left unchanged.
    if ( !VmTextCanGrow( &context->message, name->len ) ) {
        return VmScriptError( context, env, opcode, "text is too long" );
    }
    if ( VmTextAppend( &context->message, name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void VmGeometryInstall( vm_instruction_t *rows ) {
    SentientRowSet( rows, 179, vmGetPosition );
    SentientRowSet( rows, 180, vmGetInFrontChest );
    SentientRowSet( rows, 181, vmGetInFrontHead );
    SentientRowSet( rows, 182, vmGetPitch );
    SentientRowSet( rows, 183, vmGetYaw );
    SentientRowSet( rows, 184, vmGetX );
    SentientRowSet( rows, 185, vmGetY );
    SentientRowSet( rows, 186, vmGetZ );
    SentientRowSet( rows, 187, vmMsgo );
}
