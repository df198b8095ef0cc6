// Physical damage-deal info: one attack an entity is about to make, with the
// verbs that word its messages, its strength, the event it triggers on the
// weapon and the sound to issue.
//
//   attack type   verbs (attack, effect, miss)   event   needs the flag
//   0 swing       "swing", "cut", "hit"          2       SLASHER or ALT_SLASHER
//   1 thrust      "thrust", "pierce", "hit"      2       PIERCER or ALT_PIERCER
//   3 lunge       "lunge", "bite", "bite"        -1      BITER
//
// Serialized form: int32 attack_type, int32 event_id, the three verbs in the
// MString form, int16 damage, then 4 bytes for the sound: 0 without one, 1
// with one (the reference means nothing outside the running server).
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"
#include "s_entity.h"

#define ATTACK_TYPE_SWING 0
#define ATTACK_TYPE_THRUST 1
#define ATTACK_TYPE_LUNGE 3

struct PhysicalDamageDealInfo {
    int32_t attack_type;
    int32_t event_id;  // -1 none
    MString attack_verb;
    MString effect_verb;
    MString miss_verb;
    int16_t damage;
    const MString *sound;  // the model's attack sound name, or NULL
};

extern const ClassMethods physical_damage_deal_info_class_methods;

void PhysicalDamageDealInfoInit( PhysicalDamageDealInfo *info );
void PhysicalDamageDealInfoDestroy( PhysicalDamageDealInfo *info );
int32_t PhysicalDamageDealInfoSerialize( const PhysicalDamageDealInfo *info, MArray *bytes );
int32_t PhysicalDamageDealInfoDeserialize( PhysicalDamageDealInfo *info, const MArray *bytes, int32_t *cursor,
                                           bool *valid );
int32_t PhysicalDamageDealInfoCopy( PhysicalDamageDealInfo *target, const PhysicalDamageDealInfo *source );
bool PhysicalDamageDealInfoIsEqual( const PhysicalDamageDealInfo *a, const PhysicalDamageDealInfo *b );

// Fills the info of an attack of the given type by the attacker (an attack
// type its flags do not allow is fatal). A lunge takes one draw of the random
// state and drops its sound when draw / 2^32 < 0.5. 0/1.
int32_t EntityGetPhysicalDamageDealInfo( const entity_t *attacker, PhysicalDamageDealInfo *info, int32_t attack_type,
                                         uint32_t *random_state );
