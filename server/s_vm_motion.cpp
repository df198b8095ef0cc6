// Motion instructions: the body's moves, turns, attacks and waking.
#include "s_vm_motion.h"

#include "cs_error.h"
#include "cs_vm_flow.h"
#include "cs_mcustomvariable.h"
#include "cs_ms_vm_type.h"
#include "s_chunk_sounds.h"
#include "s_entity_server_model.h"
#include "s_interactive_socket.h"
#include "s_physical_damage_deal_info.h"
#include "s_sim_living.h"
#include "s_sim_sleep.h"
#include "s_sim_thread.h"
#include "s_vm_item_handling.h"
#include "s_vm_sensors.h"
#include "s_vm_sentient.h"

static const error_module_t error_module[] = { "server\\s_vm_motion.cpp" };

#define OP_MOVE 107
#define OP_TURN_SPEED 108
#define OP_TURN 109
#define OP_WAIT_TURN_OVER 110
#define OP_HEAD_TILT 111
#define OP_LIE_DOWN 112
#define OP_STAND_UP 113
#define OP_ROLL 114
#define OP_SLEEP 115
#define OP_WAIT_UNTIL_ASLEEP 116
#define OP_WAIT_UNTIL_STATIONARY 117
#define OP_WAKE_UP 118
#define OP_ATTACK 119
#define OP_SOUND 120

// A turn speed in degrees per second becomes degrees per 15 ms tick.
#define MOTION_SECONDS_PER_TICK 0.015f
// The blow lands this many ticks after the attack starts (the state counts
// one more, which the machine takes off as it leaves the run).
#define MOTION_ATTACK_DELAY_STATE 51

// While the player's realtime input drives the body, the player's own spells
// do not move it: they only read their operand.
static bool MotionInputOwnsBody( const vmh_specific_context *env ) {
    const InteractiveSocket *socket = VmSentientSocket( env );
    return socket != NULL && socket->motion_enabled;
}

// A one-tick wait: the instruction runs again at the next step.
static int32_t MotionWaitATick( vm_thread_context_base_t *context ) {
    context->state = THREAD_WAITING_FIRST;
    return SUCCESS;
}

static int32_t MotionWaitOver( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    context->state = THREAD_RUNNING;
    return SUCCESS;
}

static int32_t vmMove( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int64_t flags = 0;
    if ( !VmOperandCustom( context, env, 1, &flags, NULL ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    if ( !MotionInputOwnsBody( env ) ) {
        VmSentientEntity( env )->commands.motion = (int32_t)(uint32_t)( (uint64_t)flags & 0xFFFFFFFFu );
    }
    return SUCCESS;
}

static int32_t vmTurnSpeed( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    float speed = 0.0f;
    if ( !VmOperandRangeFloat( context, env, 1, &speed ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    if ( !MotionInputOwnsBody( env ) ) {
        entity_commands_t *commands = &VmSentientEntity( env )->commands;
        commands->e_delta_turn = speed * MOTION_SECONDS_PER_TICK;
        commands->turn_is_speed = 1;
        commands->turn_from_player = 0;
    }
    return SUCCESS;
}

static int32_t vmTurn( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    float angle = 0.0f;
    if ( !VmOperandRangeFloat( context, env, 1, &angle ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    if ( !MotionInputOwnsBody( env ) ) {
        entity_commands_t *commands = &VmSentientEntity( env )->commands;
        commands->e_delta_turn += angle;
        commands->turn_is_speed = 0;
        commands->turn_from_player = 0;
    }
    return SUCCESS;
}

static int32_t vmWaitTurnOver( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    if ( VmSentientEntity( env )->commands.e_delta_turn == 0.0f ) {
        return MotionWaitOver( context, env );
    }
    return MotionWaitATick( context );
}

static int32_t vmHeadTilt( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    float angle = 0.0f;
    if ( !VmOperandRangeFloat( context, env, 1, &angle ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    if ( !MotionInputOwnsBody( env ) ) {
        VmSentientEntity( env )->commands.e_delta_tilt += angle;
    }
    return SUCCESS;
}

// The body actions, performed as the player's hand would: no held entity,
// no target, no hand.
static int32_t MotionBodyAction( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                 action_handler_t action ) {
    VmSentientSkip( context, env );
    MString refusal;
    MStringInit( &refusal );
    int32_t result = action( VmSentientSocket( env ), (simulation_thread_t *)env->world_context, &refusal, NULL, NULL,
                             NULL, VmSentientOwner( env ), NULL, NULL, -1, 0 );
    if ( result == SUCCESS && !MStringIsEmpty( &refusal ) ) {
        result = VmScriptError( context, env, opcode, "%s", MStringText( &refusal ) );
    }
    MStringDestroy( &refusal );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t vmLieDown( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return MotionBodyAction( context, env, OP_LIE_DOWN, ActionLieDown );
}
static int32_t vmStandUp( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return MotionBodyAction( context, env, OP_STAND_UP, ActionStandUp );
}
static int32_t vmRoll( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return MotionBodyAction( context, env, OP_ROLL, ActionRoll );
}

static int32_t vmSleep( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    MString refusal;
    MString success;
    MStringInit( &refusal );
    MStringInit( &success );
    bool can_sleep = false;
    InteractiveSocket *socket = VmSentientSocket( env );
    int32_t result = EntityTryToSleep( VmSentientOwner( env ), &refusal, false, &success, &can_sleep );
    if ( result == SUCCESS && !can_sleep ) {
        result = VmScriptError( context, env, OP_SLEEP, "%s", MStringText( &refusal ) );
    } else if ( result == SUCCESS && socket != NULL && !MStringIsEmpty( &success ) ) {
        result = InteractiveSocketConsoleLog2( socket, MStringText( &success ) );
    }
    MStringDestroy( &refusal );
    MStringDestroy( &success );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t vmWaitUntilAsleep( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    if ( VmSentientEntity( env )->flags & ENTITY_FLAG_STARTING_SLEEP ) {
        return MotionWaitATick( context );
    }
    return MotionWaitOver( context, env );
}

static int32_t vmWaitUntilStationary( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    if ( !( VmSentientEntity( env )->flags & ENTITY_FLAG_STATIONARY3 ) ) {
        return MotionWaitATick( context );
    }
    return MotionWaitOver( context, env );
}

static int32_t vmWakeUp( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    entity_t *entity = VmSentientEntity( env );
    if ( EntityIsConscious( entity ) ) {
        return VmScriptError( context, env, OP_WAKE_UP, "you are not asleep" );
    }
    entity->flags |= ENTITY_FLAG_CANNOT_SLEEP;
    return SUCCESS;
}

// The attack its flags allow: a thrust with a piercer, a lunge with a biter,
// a swing with a slasher; -1 for none of them.
static int32_t MotionAttackType( const entity_t *attacker ) {
    if ( attacker->flags & ENTITY_FLAG_PIERCER ) {
        return ATTACK_TYPE_THRUST;
    }
    if ( attacker->flags & ENTITY_FLAG_BITER ) {
        return ATTACK_TYPE_LUNGE;
    }
    if ( attacker->flags & ENTITY_FLAG_SLASHER ) {
        return ATTACK_TYPE_SWING;
    }
    return -1;
}

// The blow: the attacker's damage description of its attack, then the strike
// a player's hands make (ActionPhysicalDamage2), with no tool and both hands:
// it plays the attack's sound, cuts and hurts the target, triggers the
// attacker's enchantment and tells a player's console what happened.
static int32_t MetaActionAttack( vmh_specific_context *env, const neid_t *target_neid, int32_t attack_type ) {
    const neid_t attacker = *VmSentientOwner( env );
    PhysicalDamageDealInfo info;
    PhysicalDamageDealInfoInit( &info );
    int32_t result =
        EntityGetPhysicalDamageDealInfo( NeidToEcCore( &attacker ), &info, attack_type, env->random_state );
    if ( result == SUCCESS ) {
        result = ActionPhysicalDamage2( VmSentientSocket( env ), (simulation_thread_t *)env->world_context, 0,
                                        &attacker, NULL, target_neid, HAND_ANY, &info );
    }
    PhysicalDamageDealInfoDestroy( &info );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Two runs: the first starts the blow, which lands 50 ticks later if the
// target is still within reach of both hands.
static int32_t vmAttackRun( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    neid_t target;
    if ( !VmActiveEntity( env, VmSentientThread( context ), &target ) ) {
        return VmScriptError( context, env, OP_ATTACK, SENTIENT_NO_ACTIVE_ENTITY );
    }
    const int32_t attack_type = MotionAttackType( VmSentientEntity( env ) );
    if ( attack_type < 0 ) {
        return VmScriptError( context, env, OP_ATTACK, "you can not attack" );
    }
    if ( context->state == THREAD_RUNNING ) {
        context->ip -= 1;
        context->state = MOTION_ATTACK_DELAY_STATE;
        return SUCCESS;
    }
    context->state = THREAD_RUNNING;
    if ( !EntityIsWithinReach( VmSentientOwner( env ), &target, HAND_ANY ) ) {
        return VmScriptError( context, env, OP_ATTACK, "attack fails, can not reach" );
    }
    if ( MetaActionAttack( env, &target, attack_type ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The strike may start the attacker's enchantment, whose thread can move the
// entity's records: the code space is read again on every way out.
static int32_t vmAttack( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t result = vmAttackRun( context, env );
    VmhSpecificContextReloadParserObject( env );
    return result;
}

static int32_t vmSound( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *variant = VmOperandVariant( context, env, 1, MTYPE_CUSTOM_VARIABLE );
    if ( variant == NULL ) {
        return VmThreadDamaged( context, env );
    }
    // A copy: the error below may not touch the operand, but the check must
    // see the value as it was read.
    const MCustomVariable custom = variant->value.as_custom;
    const int64_t value = MCustomVariableGetValue( &custom );
    VmSentientSkip( context, env );
    MString problem;
    MStringInit( &problem );
    int32_t result = VmTypeCustomVariableValidate( env->parser_common, env->parser_object, &custom, &problem );
    if ( result == SUCCESS && !MStringIsEmpty( &problem ) ) {
        result = VmScriptError( context, env, OP_SOUND, "%s", MStringText( &problem ) );
    } else if ( result == SUCCESS ) {
        const neid_t *owner = VmSentientOwner( env );
        const entity_t *entity = NeidToEcCore( owner );
        const Model *model = &ServerModelsGet( entity->type )->base_model;
        const MString *sounds[ 3 ] = { &model->regular_sound_filename, &model->threat_sound_filename,
                                       &model->attack_sound_filename };
        const int32_t ordinal = (int32_t)CustomValueHighWord( value );
        if ( ordinal >= 1 && ordinal <= 3 ) {
            result = IssueSound( owner->chunk, entity, MStringText( sounds[ ordinal - 1 ] ) );
        }
    }
    MStringDestroy( &problem );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void VmMotionInstall( vm_instruction_t *rows ) {
    SentientRowSet( rows, OP_MOVE, vmMove );
    SentientRowSet( rows, OP_TURN_SPEED, vmTurnSpeed );
    SentientRowSet( rows, OP_TURN, vmTurn );
    SentientRowSet( rows, OP_WAIT_TURN_OVER, vmWaitTurnOver );
    SentientRowSet( rows, OP_HEAD_TILT, vmHeadTilt );
    SentientRowSet( rows, OP_LIE_DOWN, vmLieDown );
    SentientRowSet( rows, OP_STAND_UP, vmStandUp );
    SentientRowSet( rows, OP_ROLL, vmRoll );
    SentientRowSet( rows, OP_SLEEP, vmSleep );
    SentientRowSet( rows, OP_WAIT_UNTIL_ASLEEP, vmWaitUntilAsleep );
    SentientRowSet( rows, OP_WAIT_UNTIL_STATIONARY, vmWaitUntilStationary );
    SentientRowSet( rows, OP_WAKE_UP, vmWakeUp );
    SentientRowSet( rows, OP_ATTACK, vmAttack );
    SentientRowSet( rows, OP_SOUND, vmSound );
}
