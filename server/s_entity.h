// Entity records: the creatures, plants, items, block-like objects and the
// players' bodies of the world.
//
// A record lives in one of the two entity lists (stable, volatile) of a
// level-0 chunk and comes from the world's entity pool (WorldEntityAllocate).
// The pool constructs every record once when its sub-pool is made; taking and
// giving back a record runs no type operation, so a released record is left
// empty (arrays emptied, storage kept) for its next user.
//
// The sentient sub-record (skill_set, links_ref_child, menu_entity_handles,
// parser, thread_pointers, event_handlers, event_running_mask) exists only
// while ENTITY_FLAG_SENTIENT is set; the written-spells parser only while
// ENTITY_FLAG_HAS_WRITTEN_SPELLS is set.
//
// Living attributes lie in 0 .. ATTRIBUTE_MAX_VALUE (0x8000, not 0xFFFF):
// every addition saturates at 32768 and every subtraction at 0.
#pragma once

#include <cstdint>

#include "cs_mbitfield.h"
#include "cs_ms_parser.h"
#include "cs_mstream.h"
#include "cs_mstring.h"
#include "cs_uuid.h"
#include "s_matter.h"

#define ENTITY__TYPE_MIN 1
#define ENTITY__TYPE_MAX 31

// Entity flag bits (bit i is name i of the model files' flag table).
#define ENTITY_FLAG_SENTIENT ( 1ull << 0 )
#define ENTITY_FLAG_INTERACTIVE ( 1ull << 1 )
#define ENTITY_FLAG_NATIVE_SINCE_CREATION ( 1ull << 2 )
#define ENTITY_FLAG_NATIVE_SINCE_LOAD ( 1ull << 3 )
#define ENTITY_FLAG_DIRTY ( 1ull << 4 )
#define ENTITY_FLAG_SENSOR_VISION ( 1ull << 5 )
#define ENTITY_FLAG_ACTOR_WALK ( 1ull << 6 )
#define ENTITY_FLAG_TWO_LEG_SETS ( 1ull << 7 )
#define ENTITY_FLAG_ENERGY_CONTAINER ( 1ull << 8 )
#define ENTITY_FLAG_ACTOR_MAKE_POISONED ( 1ull << 9 )
#define ENTITY_FLAG_ALIVE ( 1ull << 10 )
#define ENTITY_FLAG_TEMPORARY ( 1ull << 11 )
#define ENTITY_FLAG_SLASHER ( 1ull << 12 )
#define ENTITY_FLAG_DECORATIVE ( 1ull << 13 )
#define ENTITY_FLAG_ROOTED ( 1ull << 14 )
#define ENTITY_FLAG_PIERCER ( 1ull << 15 )
#define ENTITY_FLAG_ALT_PIERCER ( 1ull << 16 )
#define ENTITY_FLAG_ALT_SLASHER ( 1ull << 17 )
#define ENTITY_FLAG_BITER ( 1ull << 18 )
#define ENTITY_FLAG_BLOOD ( 1ull << 19 )
#define ENTITY_FLAG_SOUND_ON_GROUND_HIT ( 1ull << 20 )
#define ENTITY_FLAG_ACTOR_TELEKINESIS ( 1ull << 21 )
#define ENTITY_FLAG_DIGGER ( 1ull << 22 )
#define ENTITY_FLAG_PLACEABLE ( 1ull << 23 )
#define ENTITY_FLAG_IN_OPAQUE_CONTAINER ( 1ull << 24 )
#define ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE ( 1ull << 25 )
#define ENTITY_FLAG_RIGHT_HANDED ( 1ull << 26 )
#define ENTITY_FLAG_STARTING_SLEEP ( 1ull << 27 )
#define ENTITY_FLAG_CANNOT_SLEEP ( 1ull << 28 )
#define ENTITY_FLAG_MODEL_HAS_EYES ( 1ull << 29 )
#define ENTITY_FLAG_STATIONARY ( 1ull << 30 )
#define ENTITY_FLAG_STATIONARY2 ( 1ull << 31 )
#define ENTITY_FLAG_STATIONARY3 ( 1ull << 32 )
#define ENTITY_FLAG_SENSOR_HEARING ( 1ull << 33 )
#define ENTITY_FLAG_LINKS_MODIFIED ( 1ull << 34 )
#define ENTITY_FLAG_HAS_WRITTEN_SPELLS ( 1ull << 35 )
#define ENTITY_FLAG_CREATE_JOIN_LINKS_ON_FIRST_SIMULATION ( 1ull << 36 )
#define ENTITY_FLAG_INVULNERABLE ( 1ull << 37 )

// Capability bits of a model variant that entity code tests.
#define CAP_PARENT_HOLD ( 1u << 4 )
#define CAP_STABLE ( 1u << 6 )
#define CAP_WRITTEN_SPELLS ( 1u << 7 )

// Living attributes ("attribute" in scripts).
#define ATTRIBUTE_MIN 1
#define ATTRIBUTE_WOUNDED 1
#define ATTRIBUTE_POISONED 2
#define ATTRIBUTE_HUNGER 3
#define ATTRIBUTE_BROKEN 4
#define ATTRIBUTE_SLEEPINESS 5
#define ATTRIBUTE_MAX 5
#define ATTRIBUTE_MAX_VALUE 32768

// Creation defaults of the living attributes.
#define ENTITY_HUNGER_AT_CREATION 0x3999   // 45 % of full
#define ENTITY_WOLF_SLEEPINESS_AT_CREATION 10000
#define ENTITY_RESERVED_STATE_AT_CREATION 3

// Event slots of a sentient entity.
#define EV_MIN 0
#define EV_MAX 2
#define EV_QTY ( EV_MAX - EV_MIN + 1 )

// Post-processing actions of a simulation step (latest_state_modification).
#define ENTITY_STATE_TO_REGISTER 1
#define ENTITY_STATE_UPDATED 2
#define ENTITY_STATE_MUST_CHANGE_CHUNK 4
#define ENTITY_STATE_CHANGE_TO_STABLE 8
#define ENTITY_STATE_TELEPORT 16
#define ENTITY_STATE_POSSESS 32
#define ENTITY_STATE_REMOVE 64

// "body position" of the scripts.
#define BODY_POSITION_UPRIGHT 1

// A push lasts this many motion steps.
#define ENTITY_PUSH_TICKS 33

#define ENTITY_WALK_STATE_VALUES 7

// Entity types the record itself treats specially.
#define ENTITY_TYPE_WOLF 9
#define ENTITY_TYPE_SLAB_OF_MEAT 15
#define ENTITY_TYPE_YEW_BERRY 23
#define ENTITY_TYPE_YEW_BUSH 24
#define ENTITY_TYPE_WHITE_CURRANT 25
#define ENTITY_TYPE_WHITE_CURRANT_BUSH 26
#define ENTITY_TYPE_RUBY 27
#define ENTITY_TYPE_SAPPHIRE 28

struct entity_commands_t {
    int32_t motion;  // motion bits
    float e_delta_tilt;
    float e_delta_turn;
    uint8_t turn_is_speed;
    uint8_t turn_from_player;
    int32_t speed_mode;
};

// Motion bits that count as activity.
#define ENTITY_COMMANDS_ACTIVITY_MASK 0x7fcf

struct entity_t {
    uint64_t flags;  // ENTITY_FLAG_*
    int32_t type;    // ENTITY__TYPE_MIN .. ENTITY__TYPE_MAX; 0 in a record never used
    float position[ 3 ];        // inside the entity's level-0 chunk, in blocks
    float contact_offset[ 3 ];  // walkers: the contact point less (position + 16)
    float speed[ 3 ];
    float push[ 3 ];            // added to speed while push_ticks > 0
    uint8_t push_ticks;
    entity_matter_block_t matters;  // mass, matter1, matter2, temperature, pending_heat
    float orientation[ 4 ];  // angle in degrees, unit axis
    float eye[ 3 ];
    int64_t creation_tick;
    int64_t last_move_tick;
    int64_t last_simulation_tick;
    int64_t last_slow_simulation_tick;
    uint8_t flying;
    float sleep_countdown;
    float idle_days;
    uint16_t poisoned;
    uint16_t poisoned_announced;
    uint16_t hunger;
    uint16_t hunger_announced;
    uint16_t damaged;  // ATTRIBUTE_MAX_VALUE: dead or destroyed
    uint16_t damaged_announced;
    uint16_t sleepy;
    uint16_t sleepy_announced;
    uint16_t stamina;
    uint16_t spirit;
    uint16_t step_counter;
    int32_t reserved_state;
    MArray tags;          // uint16 words (s_entity_tags.h)
    MBitField skill_set;  // sentient only
    uint8_t gravity;
    int32_t energy;
    uint16_t energy_hold;
    uint16_t element_mask;
    uint16_t burning;
    uint16_t hand_busy_ticks[ 2 ];
    Uuid uuid;
    int32_t capabilities;  // CAP_* of the model variant
    uint8_t conscious;     // 1 awake
    float walk_phase;
    float walk_state[ ENTITY_WALK_STATE_VALUES ];
    int32_t model_variant;
    float head_tilt;
    int32_t body_position;
    int32_t stand_up_delay;
    MArray parent_links;         // entity_link_t: links in which this entity is the child
    MArray child_links;          // entity_link_t: links in which it is the parent
    MArray links_ref_parent;     // multilink_t: the holders of handles on it
    MArray links_ref_child;      // entity_handle_t, sentient only: the handles it holds
    MArray sounds;               // int32 tracking ids in its chunk's sound handles
    MArray menu_entity_handles;  // int32 handle ids, sentient only
    parser_t parser;             // sentient only
    MArray thread_pointers;      // vm_thread_context_sentient_t *, sentient only
    int32_t event_handlers[ EV_QTY ];  // script address, -1 none
    uint32_t event_running_mask;
    parser_t *written_spells;  // with ENTITY_FLAG_HAS_WRITTEN_SPELLS, else NULL
    entity_commands_t commands;
    int32_t log_level;
    int32_t latest_state_modification;  // ENTITY_STATE_*
    int32_t icon_variant;
};

// Initializer, constructor, destructor; copy and memory size fatal; dumper
// through entity_tDumpMStream; identity comparator. The serialized form comes
// with the save file.
extern const ClassMethods entity_class_methods;
// The same for the world's entity pool, whose slots come zeroed: the
// initializer only gives the parsers their empty form.
extern const ClassMethods entity_pool_class_methods;

// --- Type operations -------------------------------------------------------------

// Every field zero: array headers, the parser empty, no written spells, flags
// cleared.
void entity_tInit( entity_t *entity );
// On an initialised record: the always-present arrays empty (parent and child
// links, handle holders, sounds, tags). No sentient sub-record, no written
// spells: a record gets those only when its flags ask for them. 0.
int32_t entity_tCreate( entity_t *entity );
void entity_tDestroy( entity_t *entity );
// Not supported: fatal.
int32_t entity_tCopy( entity_t *target, const entity_t *source );
int32_t entity_tMemorySize( const entity_t *entity );
bool entity_tIsEqual( const entity_t *a, const entity_t *b );
// Nothing left that removal must give back: no links, references, sounds or tags.
bool entity_tIsEmpty( const entity_t *entity );
// Neither sentient nor written-spells data.
bool entity_tHasNoComponents( const entity_t *entity );
// Empties tags, sounds, both link arrays and the handle holders (storage
// kept) and clears the two sensor flags.
void EntityEmptyLinksAndSounds( entity_t *entity );

// One line: indentation, "%s - %.2f %.2f %.2f", then "; Refp : ", "; Refc : ",
// "; P : ", "; C : " and "; Sounds : " with their entries or "none". 0/1.
int32_t entity_tDumpMStream( const entity_t *entity, int32_t indentation, MStream *stream, MString *error );

// Gives back everything a record holds beyond its always-present arrays
// (their storage is kept): the record of an emptied chunk list returns to
// the pool this way.
void EntityRecordEmpty( entity_t *entity );

// --- Getters ----------------------------------------------------------------------

// The name of the entity's type ("human", "wolf", ...); a null entity or a
// type outside 1 .. 31 is fatal.
const char *EntityGetName( const entity_t *entity );
// The same for a type number.
const char *EntityTypeGetName( int32_t entity_type );
// The name of many of that type ("boxes", "slabs of meat", "low grass").
const char *EntityTypeGetPluralName( int32_t entity_type );
// The indefinite article of a type's name in the console lines: "an" before
// a vowel ("an apple", "an axe"), "a" before anything else ("a book", "a yew
// berry"). For our types' names the first letter alone decides.
const char *ArticleFor( const char *name );
// A type's name with its article, for the console lines: "an axe", "a box"
// (AName), or "the tree" for an entity the player already has before it
// ("You cut the tree with your axe.", "the backpack is not a container";
// TheName). Our longest name, "white currant bush", fits with room to spare;
// a longer one would be cut short, never overrun.
struct name_phrase_t {
    char text[ 40 ];
};
name_phrase_t AName( const char *name );
name_phrase_t TheName( const char *name );
bool EntityIsAlive( const entity_t *entity );
uint8_t EntityIsConscious( const entity_t *entity );
// Wakes the entity: a walker's motion command cleared, conscious, threads in
// a suspended state s <= -2 resumed to -2 - s, idle days 0.
void EntitySetConscious( entity_t *entity );
// conscious 0; threads in a state s >= 0 suspended to -2 - s. -1 stays.
void EntitySetUnconscious( entity_t *entity );
// The value of attribute 1 .. 5; another id is fatal.
uint16_t EntityGetAttributeValue( const entity_t *entity, int32_t attribute );
// Saturating arithmetic of the living attributes.
uint16_t AttributeAdd( uint16_t value, int32_t amount );
uint16_t AttributeSubtract( uint16_t value, int32_t amount );
// A push: v = 2 x 0.000225 x sqrt( 60 energy / mass ) along the unit
// direction, added to what is left of the previous push; 33 steps. An entity
// without mass (burnt away, awaiting removal) is not pushed.
void EntityReceiveCineticEnergy( entity_t *entity, float energy, float x, float y, float z );
// icon_variant: for a slab of meat 1 once its first matter is cooked; else 1
// for a model with eyes whose entity is not conscious (eyes closed).
void EntityUpdateIconVariant( entity_t *entity );
// The resource id of the icon icon_variant of the type's model;
// RESOURCE_ID_INVALID when the manifest or the model's list lacks it.
int32_t EntityGetIconResourceId( const entity_t *entity );
// Hands 1, 2 or 3 (both): the largest |hold_x|, |hold_y|, |hold_z| of the
// holding groups of those hands; 0 for none.
float EntityGetHandReach( const entity_t *entity, int32_t hands );
// Bit (matter id - 1) of each of the variant's two matters with mass.
int32_t EntityGetFoodTypeMask( const entity_t *entity );
// t(p) of the first leg value: 4p, 2 - 4p, 4p - 4 over the walk cycle.
float EntityWalkTriangle( float walk_phase );

// --- Sub-records ------------------------------------------------------------------

// Creates the sentient sub-record of an entity that has the flag (fatal
// otherwise): empty handles, menu handles and threads, a skill set and a
// parser configured for the entity scripts; event handlers -1. On failure what
// was made is freed. 0/1.
int32_t EntityModifyMakeSentientDirect( entity_t *entity, uint8_t debug );
void EntitySentientDestroy( entity_t *entity );
// True when the sentient sub-record holds nothing.
bool EntitySentientIsNull( const entity_t *entity );
// The written-spells parser of an entity that has the flag (fatal otherwise).
// 0/1.
int32_t EntityModifyMakeWrittenSpellsDirect( entity_t *entity, uint8_t debug );
// Frees the written spells and clears the flag; without the flag the parser
// must already be empty.
void EntityModifyMakeNonWrittenSpellsDirect( entity_t *entity );
bool EntityWrittenSpellsIsNull( const entity_t *entity );
// The written spells of a book or scroll, or an empty parser (never made)
// for an entity without them: readers that list or look up spells need no
// test of their own.
const parser_t *EntityWrittenSpellsOrEmpty( const entity_t *entity );
