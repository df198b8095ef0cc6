// Physical damage-deal info (laid out in the header).
#include "s_physical_damage_deal_info.h"

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_uuid.h"
#include "s_entity_server_model.h"

// Describes one attack that an entity is about to make. EntityGetPhysicalDamageDealInfo fills it
// from the attack type and the attacker's server model. The class-method table lets generic
// containers init, copy, compare, serialize and measure it. The verbs are MStrings that the info
// owns and Destroy frees. The sound is only a pointer into the model's data: serialization writes
// it as a 0/1 flag, the reader always leaves it NULL, and Copy and IsEqual keep and compare the
// pointer itself.
static const error_module_t error_module[] = { "server\\s_physical_damage_deal_info.cpp" };

// Empty state: event -1 (none), damage 0, no sound and three empty verbs, which is what Copy,
// Destroy and the reader expect to find.
void PhysicalDamageDealInfoInit( PhysicalDamageDealInfo *info ) {
    info->attack_type = 0;
    info->event_id = -1;
    MStringInit( &info->attack_verb );
    MStringInit( &info->effect_verb );
    MStringInit( &info->miss_verb );
    info->damage = 0;
    info->sound = NULL;
}

// Only clears the sound; the verbs stay as Init left them.
static int32_t PhysicalDamageDealInfoCreate( PhysicalDamageDealInfo *info ) {
    info->sound = NULL;
    return SUCCESS;
}

// Frees the verbs alone, since sound points into model data that the info does not own.
void PhysicalDamageDealInfoDestroy( PhysicalDamageDealInfo *info ) {
    MStringDestroy( &info->attack_verb );
    MStringDestroy( &info->effect_verb );
    MStringDestroy( &info->miss_verb );
}

// Stops at the first failing append and returns 1 with a trace; bytes already appended stay in the
// buffer.
int32_t PhysicalDamageDealInfoSerialize( const PhysicalDamageDealInfo *info, MArray *bytes ) {
    if ( MArrayUint8AppendInt32( bytes, info->attack_type ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, info->event_id ) != SUCCESS ||
         MStringSerialize( &info->attack_verb, bytes ) != SUCCESS ||
         MStringSerialize( &info->effect_verb, bytes ) != SUCCESS ||
         MStringSerialize( &info->miss_verb, bytes ) != SUCCESS ||
         MArrayUint8AppendInt16( bytes, info->damage ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, info->sound != NULL ? 1 : 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The sound reference cannot travel: a read gives none.
int32_t PhysicalDamageDealInfoDeserialize( PhysicalDamageDealInfo *info, const MArray *bytes, int32_t *cursor,
                                           bool *valid ) {
    // A short read of either int ends the read with 0 and leaves the verbs untouched, so the
    // caller learns of the problem only through *valid.
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &info->attack_type ) ||
         !MArrayUint8ReadInt32( bytes, cursor, valid, &info->event_id ) ) {
        return SUCCESS;
    }
    // The verbs are read in the order they were written. A memory failure returns 1; a refused
    // field stops the read with 0.
    MString *const verbs[ 3 ] = { &info->attack_verb, &info->effect_verb, &info->miss_verb };
    for ( MString *verb : verbs ) {
        if ( MArrayUint8ReadStringField( bytes, cursor, valid, verb ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !*valid ) {
            return SUCCESS;
        }
    }
    // The flag is read only to move the cursor past its 4 bytes. Whatever it says, sound ends up
    // NULL.
    int32_t sound = 0;
    if ( MArrayUint8ReadInt16( bytes, cursor, valid, &info->damage ) ) {
        MArrayUint8ReadInt32( bytes, cursor, valid, &sound );
    }
    info->sound = NULL;
    return SUCCESS;
}

int32_t PhysicalDamageDealInfoCopy( PhysicalDamageDealInfo *target, const PhysicalDamageDealInfo *source ) {
    // The strings are copied first, so a failed copy returns 1 before any scalar of the target
    // changes.
    if ( MStringCopy( &target->attack_verb, &source->attack_verb ) != SUCCESS ||
         MStringCopy( &target->effect_verb, &source->effect_verb ) != SUCCESS ||
         MStringCopy( &target->miss_verb, &source->miss_verb ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->attack_type = source->attack_type;
    target->event_id = source->event_id;
    target->damage = source->damage;
    // The pointer is shared with the source, not duplicated.
    target->sound = source->sound;
    return SUCCESS;
}

// The sound is compared by address, so two infos are equal only if they name the same model's
// string or both have none.
bool PhysicalDamageDealInfoIsEqual( const PhysicalDamageDealInfo *a, const PhysicalDamageDealInfo *b ) {
    return a->attack_type == b->attack_type && a->event_id == b->event_id &&
           MStringIsEqual( &a->attack_verb, &b->attack_verb ) && MStringIsEqual( &a->effect_verb, &b->effect_verb ) &&
           MStringIsEqual( &a->miss_verb, &b->miss_verb ) && a->damage == b->damage && a->sound == b->sound;
}

// The struct's own size plus the heap bytes of the three verbs.
static int32_t PhysicalDamageDealInfoMemorySize( const PhysicalDamageDealInfo *info ) {
    return (int32_t)sizeof( *info ) + MStringHeapSize( &info->attack_verb ) + MStringHeapSize( &info->effect_verb ) +
           MStringHeapSize( &info->miss_verb );
}

// An attack is never dumped: it lives only while one is made.
static void PhysicalDamageDealInfoDump( const PhysicalDamageDealInfo *info, int32_t indentation, FILE *file ) {
}

// Slots in the order the generic class code expects: init, create, destroy, serialize,
// deserialize, copy, dump, compare, memory size.
const ClassMethods physical_damage_deal_info_class_methods = {
    (class_method_initializer_t)PhysicalDamageDealInfoInit,
    (class_method_constructor_t)PhysicalDamageDealInfoCreate,
    (class_method_destructor_t)PhysicalDamageDealInfoDestroy,
    (class_method_serializer_t)PhysicalDamageDealInfoSerialize,
    (class_method_deserializer_t)PhysicalDamageDealInfoDeserialize,
    (class_method_copy_operator_t)PhysicalDamageDealInfoCopy,
    (class_method_dumper_t)PhysicalDamageDealInfoDump,
    (class_method_comparator_t)PhysicalDamageDealInfoIsEqual,
    (class_method_memory_size_t)PhysicalDamageDealInfoMemorySize,
};

// The attack type picks the verbs and the event, and the asserts require the attacker's flags to
// allow that type. Every type takes its damage from the subtype's deal_slash_damage, truncated to
// int16. For a lunge, a draw of 0x80000000 gives exactly 0.5, so the sound is kept, while
// 0x7FFFFFFF falls just below 0.5 and drops it.
int32_t EntityGetPhysicalDamageDealInfo( const entity_t *attacker, PhysicalDamageDealInfo *info, int32_t attack_type,
                                         uint32_t *random_state ) {
    const char *verbs[ 3 ];
    switch ( attack_type ) {
    case ATTACK_TYPE_SWING:
        M_ASSERT( attacker->flags & ( ENTITY_FLAG_ALT_SLASHER | ENTITY_FLAG_SLASHER ) );
        verbs[ 0 ] = "swing", verbs[ 1 ] = "cut", verbs[ 2 ] = "hit";
        info->event_id = 2;
        break;
    case ATTACK_TYPE_THRUST:
        M_ASSERT( attacker->flags & ( ENTITY_FLAG_ALT_PIERCER | ENTITY_FLAG_PIERCER ) );
        verbs[ 0 ] = "thrust", verbs[ 1 ] = "pierce", verbs[ 2 ] = "hit";
        info->event_id = 2;
        break;
    case ATTACK_TYPE_LUNGE:
        M_ASSERT( attacker->flags & ENTITY_FLAG_BITER );
        verbs[ 0 ] = "lunge", verbs[ 1 ] = "bite", verbs[ 2 ] = "bite";
        info->event_id = -1;
        break;
    default:
        M_ASSERT( !"unexpected enum value for attack_type" );
        return 1;
    }
    const server_model_t *model = ServerModelsGet( attacker->type );
    info->attack_type = attack_type;
    info->damage = (int16_t)ServerModelsGetSubtype( attacker->type, attacker->model_variant )->deal_slash_damage;
    info->sound = &model->base_model.attack_sound_filename;
    // A bite is heard about half of the time.
    if ( attack_type == ATTACK_TYPE_LUNGE && (double)RandomStateNext( random_state ) / 4294967296.0 < 0.5 ) {
        info->sound = NULL;
    }
    // The verbs are copied last, so a failure here returns 1 with the scalar fields already
    // filled.
    if ( MStringCopyChars( &info->attack_verb, verbs[ 0 ] ) != SUCCESS ||
         MStringCopyChars( &info->effect_verb, verbs[ 1 ] ) != SUCCESS ||
         MStringCopyChars( &info->miss_verb, verbs[ 2 ] ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
