// Static entity tables: the 22 actions a player can perform, the two hands,
// the five living attributes with their icons and graded categories, the
// names of the walking speeds and fight modes, and the eight dezav elements.
// Built once when the world is created (after the manifest, because icons and
// sounds are resource ids), read by everybody, destroyed with the world.
//
// A category threshold is given as a percentage p and stored as
// p x 32768 / 100, truncated. Value v of an attribute whose maximum is m lies
// in the category with the highest index whose threshold is at most
// min( v, m ) x 32768 / m.
//
// Serialized forms (little-endian, strings in the MString form):
//   action_descriptor_t    name, name_for_formatting, id, int32 flags
//   hand_descriptor_t      name, id
//   attribute_category_t   uint16 threshold, name, int32 sound id, uint8 message flag
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_manifest.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_quaternions.h"

#define ATTRIBUTE_MAX_VALUE 32768

#define ACTION_MIN 1
#define ACTION_MAX 22
#define ACTION_QTY 22

#define ACTION_FLAG_TARGET_ENTITY 0x1
#define ACTION_FLAG_OPTIONAL_TARGET 0x2
#define ACTION_FLAG_HELD_ENTITIES 0x4
#define ACTION_FLAG_IMMEDIATE 0x8
#define ACTION_FLAG_MAIN_ACTION 0x10

#define HAND_QTY 2

#define ATTRIBUTE_MIN 1
#define ATTRIBUTE_MAX 5
#define ATTRIBUTE_HEALTH 1
#define ATTRIBUTE_POISON 2
#define ATTRIBUTE_HUNGER 3
#define ATTRIBUTE_BREAKAGE 4
#define ATTRIBUTE_SLEEPINESS 5
#define ATTRIBUTE_CATEGORY_MIN 0
#define ATTRIBUTE_CATEGORY_MAX 8

#define SPEED_NAME_QTY 6
#define FIGHT_MODE_QTY 5
#define NB_ELEMENTS 8

#define ATTRIBUTE_SOUND_ALERT "data\\sounds\\ui\\alert.wav"
#define ATTRIBUTE_SOUND_CRITICAL "data\\sounds\\ui\\critical_alert.wav"

struct action_descriptor_t {
    MString name;                 // shown
    MString name_for_formatting;  // shown with the object's name ("%s")
    MString id;                   // the action's script literal
    int32_t flags;                // ACTION_FLAG_*
};

struct hand_descriptor_t {
    MString name;  // shown
    MString id;    // the hand's script literal
};

struct attribute_category_t {
    uint16_t threshold;  // lowest normalised value of the category
    MString name;
    int32_t sound_resource_id;  // played when the category is entered; -1 none
    uint8_t message_flag;       // 1: a heads-up-display message while in it
};

struct EntityStatic {
    const Manifest *manifest;
    MArray attributes;  // attribute_description_t, attributes 1 .. 5 at 0 .. 4
    MString speed_names[ SPEED_NAME_QTY ];
    MString fight_mode_names[ FIGHT_MODE_QTY ];
    MArray action_descriptors;  // action_descriptor_t, actions 1 .. 22 at 0 .. 21
    MArray hand_descriptors;    // hand_descriptor_t
};

struct DezavElementStatic {
    MArray names;  // MString, element i is bit i of an element mask
};

extern EntityStatic entity_static;

extern const ClassMethods action_descriptor_class_methods;
extern const ClassMethods hand_descriptor_class_methods;
extern const ClassMethods attribute_category_class_methods;

void action_descriptor_tInit( action_descriptor_t *a );
void action_descriptor_tDestroy( action_descriptor_t *a );
int32_t action_descriptor_tCopy( action_descriptor_t *target, const action_descriptor_t *source );
int32_t action_descriptor_tSerialize( const action_descriptor_t *a, MArray *bytes );
int32_t action_descriptor_tDeserialize( action_descriptor_t *a, const MArray *bytes, int32_t *cursor, bool *valid );
void action_descriptor_tDump( const action_descriptor_t *a, int32_t indentation, FILE *file );
bool action_descriptor_tIsEqual( const action_descriptor_t *a, const action_descriptor_t *b );
int32_t action_descriptor_tMemorySize( const action_descriptor_t *a );

void hand_descriptor_tInit( hand_descriptor_t *h );
void hand_descriptor_tDestroy( hand_descriptor_t *h );
int32_t hand_descriptor_tCopy( hand_descriptor_t *target, const hand_descriptor_t *source );
int32_t hand_descriptor_tSerialize( const hand_descriptor_t *h, MArray *bytes );
int32_t hand_descriptor_tDeserialize( hand_descriptor_t *h, const MArray *bytes, int32_t *cursor, bool *valid );
void hand_descriptor_tDump( const hand_descriptor_t *h, int32_t indentation, FILE *file );
bool hand_descriptor_tIsEqual( const hand_descriptor_t *a, const hand_descriptor_t *b );
int32_t hand_descriptor_tMemorySize( const hand_descriptor_t *h );

void attribute_category_tInit( attribute_category_t *c );
void attribute_category_tDestroy( attribute_category_t *c );
int32_t attribute_category_tCopy( attribute_category_t *target, const attribute_category_t *source );
int32_t attribute_category_tSerialize( const attribute_category_t *c, MArray *bytes );
int32_t attribute_category_tDeserialize( attribute_category_t *c, const MArray *bytes, int32_t *cursor, bool *valid );
void attribute_category_tDump( const attribute_category_t *c, int32_t indentation, FILE *file );
bool attribute_category_tIsEqual( const attribute_category_t *a, const attribute_category_t *b );
int32_t attribute_category_tMemorySize( const attribute_category_t *c );

// Every array and name empty (the world's initialisation).
void EntityStaticInit( void );
// Builds the tables; a category sound the manifest lacks fails the creation
// with "could not find file '%s' in the manifest" on the error trace. 0/1.
int32_t EntityStaticCreate( const Manifest *manifest );
void EntityStaticDestroy( void );

int32_t EntityStaticGetAttributeIcon( int32_t attribute );
// max_value > 0; message_flag may be NULL.
void EntityStaticGetAttributeCategory( int32_t attribute, uint32_t value, uint32_t max_value, int32_t *category,
                                       uint8_t *message_flag );
const MString *EntityStaticGetAttributeCategoryName( int32_t attribute, int32_t category );
int32_t EntityStaticGetAttributeChangeSoundId( int32_t attribute, int32_t category_old, int32_t category_new );
const MString *EntityStaticGetActionName( int32_t action );
const MString *EntityStaticGetActionNameForFormatting( int32_t action );
const MString *EntityStaticGetActionId( int32_t action );
int32_t EntityStaticAppendActionName( MString *text, int32_t action );
// Speed mode 0 .. 2; body position 1 is upright, any other crawling.
const MString *EntityStaticGetSpeedName( int32_t speed_mode, int32_t body_position );
const MString *EntityStaticGetFightModeName( int32_t fight_mode );
const hand_descriptor_t *EntityStaticGetHand( int32_t hand );
// bounds_id 0 the upright box, 1 the lying box of the type's model variant.
const bounds_t *EntityStaticGetBounds( int32_t entity_type, int32_t model_variant, int32_t bounds_id );

void DezavElementStaticInit( DezavElementStatic *s );
// The eight element names. 0/1.
int32_t DezavElementStaticCreate( DezavElementStatic *s );
void DezavElementStaticDestroy( DezavElementStatic *s );
