// Hands, reach, worn containers, the player actions and the item instructions of spells.
//
// The 22 actions (ACTION_MIN .. ACTION_MAX) share one handler shape,
// action_handler_t. A handler runs in one of two modes:
//   describe  description given (error_message absent): decides the
//             availability without changing the world, appends the action's
//             name to description, sets *preview_shown (1 only while put
//             down shows its own preview) and *availability, returns 0;
//   perform   description absent, error_message given: a refusal overwrites
//             error_message (lower case, no final period) and changes
//             nothing; success usually puts a line on the player's console
//             (capital first, ".\n" last). Callers tell the two apart by
//             whether error_message is empty afterwards.
// Non-zero only when a step fails internally (memory); the handler's frame is
// then on the error trace and what it already changed stays changed.
//
// Reach: an entity reaches a target in its own or an adjacent chunk (levels
// not compared) when reach^2 > d^2, reach 2.0, or 3.3 x its hand reach with
// CAP_PARENT_HOLD. No square root and no allocation.
//
// Server thread only.
#pragma once

#include <cstdint>

#include "cs_ms_vm_base.h"
#include "cs_mstring.h"
#include "cs_quaternions.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_entity_static.h"
#include "s_sim_thread.h"

struct InteractiveSocket;
struct EyelineResult;

// --- Actions ------------------------------------------------------------------------------

#define ACTION_NONE 1
#define ACTION_PACK 2
#define ACTION_DROP 3
#define ACTION_PUT_ON 4
#define ACTION_PUT_DOWN 5
#define ACTION_ROTATE 6
#define ACTION_EAT_HELD 7
#define ACTION_EXAMINE_HELD 8
#define ACTION_ROLL 9
#define ACTION_STAND_UP 10
#define ACTION_SLEEP 11
#define ACTION_EXAMINE 12
#define ACTION_LIE_DOWN 13
#define ACTION_TAKE 14
#define ACTION_TAKE_AND_PACK 15
#define ACTION_PUT_INTO 16
#define ACTION_READ 17
#define ACTION_EAT_DIRECT 18
#define ACTION_PIERCE 19
#define ACTION_SLASH 20
#define ACTION_DIG 21
#define ACTION_PLACE 22

// Eating refuses the eater itself (a body is always within its own reach).
#define EAT_YOURSELF_TEXT "you can not eat yourself"

// The descriptor flags under the names the action code uses.
#define ACTION_FLAG_DIRECT_ENTITIES ACTION_FLAG_TARGET_ENTITY
#define ACTION_FLAG_DIRECT_ENTITIES_OPTIONAL ACTION_FLAG_OPTIONAL_TARGET
#define ACTION_FLAG_DEFAULT_ACTION ACTION_FLAG_MAIN_ACTION

// A handler's answer in describe mode.
#define ACTION_AVAILABILITY_NONE 0      // does not apply: not offered
#define ACTION_AVAILABILITY_BLOCKED 1   // applies, but not here and now
#define ACTION_AVAILABILITY_UNKNOWN 2   // shown as "(?)"
#define ACTION_AVAILABILITY_POSSIBLE 3

#define HAND_ANY 3

#define ACTION_NOTHING_TO_DO_TEXT "nothing to do"
#define ACTION_NOT_INTERACTIVE_TEXT "must be called from an interactive entity"
#define PUT_DOWN_START_TEXT "Press E to rotate, Escape to cancel.\n"
#define LIE_DOWN_TEXT "Press E to roll, Space to stand up.\n"

// socket: the acting player's connection, NULL for an entity no player
// controls. eyeline may be NULL (no entity and no block in front).
typedef int32_t ( *action_handler_t )( InteractiveSocket *socket, simulation_thread_t *simulation_thread,
                                       MString *error_message, MString *description, uint8_t *preview_shown,
                                       int32_t *availability, const neid_t *player_neid, const neid_t *held_entity,
                                       const EyelineResult *eyeline, int32_t hand, int32_t on_selection );

// The handlers by action number - 1.
extern const action_handler_t action_handler_table[ ACTION_QTY ];

// Calls the action's handler (an action outside 1 .. 22 or an invalid actor
// is fatal). 0/1.
int32_t ActionDispatch( int32_t action, InteractiveSocket *socket, simulation_thread_t *simulation_thread,
                        MString *error_message, MString *description, uint8_t *preview_shown, int32_t *availability,
                        const neid_t *player_neid, const neid_t *held_entity, const EyelineResult *eyeline,
                        int32_t hand, int32_t on_selection );

int32_t ActionNone( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                    const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionPack( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                    const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionDrop( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                    const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionPutOn( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                     const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionPutDown( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                       const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionRotate( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                      const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionRoll( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                    const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionStandUp( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                       const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionSleep( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                     const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionLieDown( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                       const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionTake( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                    const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionTakeAndPack( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                           const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t PutIntoDirect2( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                        const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
// The scripts' form: the container is given instead of the entity in front;
// perform mode only.
int32_t PutIntoDirect2Container( InteractiveSocket *socket, simulation_thread_t *simulation_thread,
                                 MString *error_message, const neid_t *player_neid, const neid_t *held_entity,
                                 const neid_t *container, int32_t hand );

// The handlers of the actions of the players' interface: examining (the
// universal menu on the held entity or the one in front), eating, reading a
// book, and the tools (slash, pierce, dig within 4 blocks, place into the
// free cell within 4 blocks).
int32_t ActionEatHeld( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                       const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionExamineHeld( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                           const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionExamine( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                       const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionRead( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                    const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionEatDirect( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                         const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionPierce( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                      const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionSlash( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                     const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionDig( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                   const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
int32_t ActionPlace( InteractiveSocket *, simulation_thread_t *, MString *, MString *, uint8_t *, int32_t *,
                     const neid_t *, const neid_t *, const EyelineResult *, int32_t, int32_t );
// The eater eats the food: describe mode (error_message NULL) sets
// *out_status; perform mode leaves a refusal in error_message or eats: the
// console line and the eating sound, hunger relieved (never below 0), poison
// added (never above ATTRIBUTE_MAX_VALUE), 130 points of hit damage to the
// food. Relief / poison: cooked meat 9828 / 0, raw meat 3276 / 1638, a yew
// berry 819 / 3276, other food 3276 / 0. 0/1.
int32_t ActionEat2( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                    int32_t *out_status, const neid_t *eater, const neid_t *food );

// A strike of the attacker, with the tool it holds in the hand (NULL: bare),
// on the target (NULL: the nearest entity on its eyeline within reach):
// "You %s %s with your %s.\n" (or without a tool "You %s %s.\n"), the struck
// entity named with "the", and the damage when the struck entity can take
// it, else "You %s %s but fail to %s anything.\n", the tool named with its
// article ("an axe") (without a tool "You %s but fail to %s anything.\n"). A
// target beyond the neighbouring chunks or the reach is not struck. The
// tool's enchantment is triggered with the struck entity as its subject.
// The strike's sound plays at the tool (or the attacker): the attack's own,
// a swing's swoosh without one, the wood cutting sound on a tree, a log or
// a branch. 0/1.
struct PhysicalDamageDealInfo;
int32_t ActionPhysicalDamage2( InteractiveSocket *socket, simulation_thread_t *simulation_thread, int32_t unused,
                               const neid_t *attacker, const neid_t *tool, const neid_t *target, int32_t hand,
                               const PhysicalDamageDealInfo *info );

// --- The actions offered to a hand ----------------------------------------------------------

// Asks the action's handler in describe mode and, unless it answers none,
// appends {action, availability, priority}: if_possible for
// ACTION_AVAILABILITY_POSSIBLE, otherwise. best (may be NULL) moves to the
// new entry when it has none yet or a lower priority. 0/1.
int32_t ActionOptionsAppendWrapper( int32_t action, int32_t if_possible, int32_t otherwise, InteractiveSocket *socket,
                                    simulation_thread_t *simulation_thread, MString *scratch,
                                    const neid_t *player_neid, const neid_t *held_entity,
                                    const EyelineResult *eyeline, int32_t hand, int32_t *best );
// Refills socket->action_options for the hand: the actions in the order 2, 3,
// 4, 5, 7, 8, 13, 11, 10, 9, 12, 15, 14, 16, 17 .. 22 with their priorities.
// With best (an index into action_options, -1 none): only put down {5, 3, 110}
// while the hand is placing, "no action" {1, 3, 3} last, and *best the first
// entry of the highest priority. 0/1.
int32_t EntitySetActionList( const neid_t *player_neid, const neid_t *held_entity, int32_t hand,
                             const EyelineResult *eyeline, InteractiveSocket *socket,
                             simulation_thread_t *simulation_thread, int32_t *best );

// --- Hands and reach ------------------------------------------------------------------------

// The offsets in blocks of the neighbourhood slot's chunk origin from the
// centre chunk's: 16 dx, 16 dy, 16 dz.
int32_t NeighbourOffset( int32_t slot, int32_t axis );
// Whether target lies within the actor's reach with the hands (1, 2 or 3).
bool EntityIsWithinReach( const neid_t *actor, const neid_t *target, int32_t hands );
// The entity held in the hand is reference (an empty hand: false).
bool EntityIsHoldingInHand( const entity_t *entity, const neid_t *reference, int32_t hand );
// The vector from the entity to a terrain cell (its chunk, any level, and a
// position inside it): per axis (cell - entity) + 16 ((p.c << p.m) - (e.c << e.m)).
void EntityDirectTerrainGetDistanceFar( const neid_t *entity, const Chunk3d *cell_chunk, const float cell_position[ 3 ],
                                        float out[ 3 ] );
// out (vm_tmp_entity_t) becomes the worn containers among links, in link
// order. 0/1.
int32_t LinkFilter( MArray *out, const neid_t *entity, const MArray *links );

// --- Moving items ---------------------------------------------------------------------------

// Moves the item held in the hand into the container (or onto the wearer)
// with a new link of type link_type. Refusals in error_message (NULL: silent).
// 0/1.
int32_t Put2( simulation_thread_t *simulation_thread, InteractiveSocket *socket, const neid_t *actor,
              const neid_t *container, const neid_t *item, int32_t parent_mask, int32_t child_mask,
              int32_t link_type, int32_t hand, MString *error_message );
int32_t ActionTakeIsPossible( const neid_t *actor, const neid_t *item, int32_t hand, MString *error_message,
                              bool *take_allowed, bool *already_holding );
int32_t ActionPackIsPossible( const neid_t *actor, const neid_t *item, MString *error_message, neid_t *found_pack );
int32_t ActionPutOnIsPossible( const neid_t *wearer, const neid_t *item, MString *error_message,
                               bool *put_on_allowed );

// --- Putting down -----------------------------------------------------------------------------

#define PLACEMENT_ROTATION_QTY 12
// The grid direction (0 .. 15) of an orientation's heading.
int32_t PlacementHeadingIndex( const float orientation[ 4 ] );
// The twelve placement rotations by rotation_id.
const angle_axis_t *PlacementRotation( int32_t rotation_id );
// Moves p to the nearest corner of the quarter-block grid on the outer side
// of the surface with normal n.
void vec3_snap_constrained( vec3_t *p, const vec3_t *n );

// --- Item instructions --------------------------------------------------------------------

// Installs this module's handlers into the sentient rows (SentientRowSet,
// s_vm_sensors.h).
void VmItemHandlingInstall( vm_instruction_t *rows );
