// Damage and living attributes: what hurts, feeds, tires, heals and kills
// entities.
//
// Physical damage of five kinds meets the victim model's sensitivities
// (cut, pierce and bite the slash sensitivity, hit the hit sensitivity, burn
// trunc( burn_damage x 0.015 )), with blood, pain sounds, wake-ups and meat
// that falls off carcasses. The living pass advances wounds and poison
// healing, hunger, stamina, spirit, drawn energy and sleepiness over the
// ticks since the previous pass; attribute changes that cross a category
// boundary become heads-up-display notices; death is one-way.
//
// Every living attribute lies in 0 .. 32768. Server thread only.
#pragma once

#include <cstdint>

#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_sim_thread.h"

struct InteractiveSocket;

#define DAMAGE_KIND_CUT 0
#define DAMAGE_KIND_PIERCE 1
#define DAMAGE_KIND_HIT 2
#define DAMAGE_KIND_BITE 3
#define DAMAGE_KIND_BURN 4

// A burn sensitivity is the model's burn_damage scaled by this.
#define DAMAGE_BURN_SCALE 0.015
// Bit of log_level that traces the damage an entity receives.
#define ENTITY_LOG_DAMAGE ( 1 << 26 )
// A burning creature cries out on one step in 64 at most.
#define DAMAGE_BURN_CRY_MASK 63

// The body parts the living processes throw.
#define ENTITY_TYPE_TREE 6
#define ENTITY_TYPE_BLOOD 13
#define ENTITY_TYPE_LOG 18
#define ENTITY_TYPE_BRANCH 22
// Between death_level and 32768 a carcass holds this many slabs of meat,
// one per eleventh of the way (the last eleventh keeps its bones).
#define MEAT_SLABS_MAX 10
#define MEAT_SLAB_STEPS 11
#define TREE_LOGS 4
#define TREE_BRANCHES 6

// The living pass runs on every 128th step of an entity.
#define LIVING_RATE_SCALE 0.015
// PerMinuteToPerThrottledTick: a rate per minute over this many ticks.
#define LIVING_PER_MINUTE_SCALE 0.00025
// Drawn energy held back, and drawn energy let go, per pass of n ticks.
#define LIVING_ENERGY_HOLD_RATE 256
#define LIVING_ENERGY_RELEASE_RATE 10240
// An energy container that dies or breaks splashes fire this far.
#define ENERGY_SPLASH_RADIUS 2.0f
#define ENERGY_SPLASH_BUDGET_DIVISOR 256

// The HUD kind of the attribute notices and of the pain flash.
#define ATTRIBUTE_HUD_ANCHOR 4
#define PAIN_HUD_EFFECT 1

// Neither decorative nor invulnerable.
bool EntityCanReceivePhysicalDamage( const entity_t *entity );
// points of damage of a kind (DAMAGE_KIND_*) to the entity neid names, which
// must be able to receive it. damaged grows by min( points x s, 32768 ),
// never past 32768; a creature crossing its death_level, or anything reaching
// 32768, is registered as updated; otherwise a living one cries (burns once
// per 64 steps) and a player's socket gets the pain flash. 0/1.
int32_t EntityReceivePhysicalDamage( const neid_t *neid, int32_t kind, uint16_t points,
                                     simulation_thread_t *context );
// Slabs of meat a cut throws when damaged goes from old to now, with the
// model's death level d: ( now - d ) / step less ( old - d ) / step, each
// limited to 0 .. 10, step = ( 32768 - d ) / 11.
int32_t MeatSlabsToThrow( uint16_t death_level, uint16_t old_damaged, uint16_t new_damaged );

// Attribute 1 .. 5: when the category of its value left the one of its last
// announced value, the socket's notice follows (posted, replaced or removed);
// the announced value takes the current one. A wounds maximum of 0 (a model
// without death level) does nothing. socket NULL: nothing sent. 0/1.
int32_t PostAttributeModificationMessage( entity_t *entity, int32_t attribute, InteractiveSocket *socket );
// Attributes 1 to 5 in order. 0/1.
int32_t PostLivingAttributeModificationMessages( entity_t *entity, InteractiveSocket *socket );

// The living pass over elapsed ticks: healing, hunger, stamina, spirit,
// drawn energy and, for sentient entities, sleepiness (with the decision to
// sleep). 0/1.
int32_t PhysicsAlive( entity_t *entity, uint16_t elapsed, InteractiveSocket *socket );
// Whether a conscious sentient entity that is not already falling asleep must
// try to sleep now: its sleepiness category c (1 .. 5) sets an idle limit of
// 40, 20, 10 or 5 game minutes (c = 5: 5 upright, 1 lying); it tries when c is
// 5 or it lies, and it has idled past the limit. The player reads "You go to
// sleep.\n". 0/1.
int32_t EntityMustSleep( entity_t *entity, InteractiveSocket *socket );
// Death and destruction at the end of an entity step: a creature whose
// wounds reach its death level, or whose poison or hunger is full, dies (the
// corpse stays unless its damage is 32768); a thing at 32768 is removed. A
// tree throws 4 logs then 6 branches, an energy container splashes fire; the
// fire of a removed entity goes with it. 0/1.
int32_t PhysicsDeath( simulation_thread_t *context, const neid_t *neid );
// The dying sequence: death sound, no longer a player's, sentient or alive,
// updated, falls down. 0/1.
int32_t EntityDie( simulation_thread_t *context, const neid_t *neid );

// Where a broken energy container's fire splash goes: the splash of entity
// heat and fire (SplashFire) from the entity's position with the radius and
// budget; a test may put a watcher here.
extern int32_t ( *living_splash_fire )( simulation_thread_t *context, const neid_t *neid, float radius,
                                        int32_t budget );

// trunc( rate x ticks x 0.00025 ), saturated at 65535: a model's rate may
// reach it over a long absence.
uint16_t PerMinuteToPerThrottledTick( int32_t rate_per_minute, int32_t ticks );
// The ticks a living or heat pass catches up on: at most 65535, so that a
// long absence catches up on the most it can and not on the low 16 bits.
uint16_t ElapsedTicksForPass( int64_t elapsed );
