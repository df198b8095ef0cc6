// Sleep and fast-forward: tired sentient creatures fall asleep after a short
// countdown, sleep unconscious (their scripts suspended) until their
// sleepiness is gone or something wakes them, and while every playing
// creature sleeps the server fast-forwards the night.
//
//   state                      conscious   STARTING_SLEEP   CANNOT_SLEEP
//   awake                      1           0                0
//   falling asleep             1           1                0
//   asleep                     0           0                0
//   asleep, woken next step    0           0                1
//
// CANNOT_SLEEP is not cleared on waking; the next attempt clears it.
//
// Fast-forward: the tick advances by 2 per pass (the step counter still by
// 1) and the main loop does not wait out the rest of its 15 ms. It switches
// only when a creature falls asleep or wakes in its own step: the last playing
// creature to fall asleep turns it on, the first to wake turns it off.
//
// Server thread only.
#pragma once

#include <cstdint>

#include "cs_mstring.h"
#include "s_chunk_3d.h"
#include "s_entity.h"

struct InteractiveSocket;
struct World;

// Game days per tick: a day lasts about 96,000 ticks.
#define SLEEP_DAYS_PER_TICK 1.04167e-5f
// Falling asleep takes 3.25 game minutes.
#define SLEEP_COUNTDOWN_DAYS ( 3.25f / 1440.0f )
// Ticks per pass while fast-forwarding, and otherwise.
#define SLEEP_FAST_FORWARD_TICK_INCREMENT 2
// The speed of a pass of 15 ms, in ticks per second.
#define SLEEP_NORMAL_TICKS_PER_SECOND 66.66666666666667
// Slices of the sleep statistics that sections of the entity step time.
#define SLEEP_SLICE_WALKING 4
#define SLEEP_SLICE_FREE_MOTION 5
// Short visual effects of the sleep notices.
#define SLEEP_HUD_EFFECT_SLEEP 2
#define SLEEP_HUD_EFFECT_WAKE 3
// A hand action sets the hand's busy counter to this.
#define SLEEP_HAND_BUSY_TICKS 33
// The hand-trigger bits of a walking actor's motion command, triggers 0 to 2.
#define SLEEP_HAND_TRIGGER_0 0x1000
#define SLEEP_HAND_TRIGGER_1 0x2000
#define SLEEP_HAND_TRIGGER_2 0x4000

#define SLEEP_REFUSAL_UNCONSCIOUS "you are unconscious"
#define SLEEP_REFUSAL_STANDING "you can not sleep while standing"
#define SLEEP_REFUSAL_NOT_TIRED "you are not tired enough to sleep"
#define SLEEP_REFUSAL_ALREADY "you are already going to sleep"
#define SLEEP_SUCCESS_TEXT "You go to sleep.\n"
#define SLEEP_ASLEEP_ACTION_TEXT "You can not do things while sleeping.\n"

// The real-time counter the sleep statistics read (MTimeGetCount); a test
// puts a stand-in clock here.
extern int64_t ( *sleep_statistics_counter )( void );

// Checks whether the entity can sleep: conscious, not upright, tired
// (sleepiness category above 0) and not already falling asleep, first failing
// check wins; a refusal goes into refusal (when given) and *can_sleep is
// false, which is no error. When it can and this is no dry run, it starts
// falling asleep with its player's connection. 0/1.
int32_t EntityTryToSleep( const neid_t *neid, MString *refusal, bool dry_run, MString *success, bool *can_sleep );
// Starts falling asleep without any check: countdown 3.25 game minutes,
// CANNOT_SLEEP cleared, STARTING_SLEEP set; success (when given) becomes
// "You go to sleep.\n"; a player gets the sleep notice and its server menu
// closed. 0/1.
int32_t EntityTryToSleep2( entity_t *entity, MString *success, InteractiveSocket *socket );
// Stops falling asleep: STARTING_SLEEP cleared, idle time 0 (the countdown
// keeps its value); a player gets the cancelled sleep notice. 0/1.
int32_t EntityAbandonSleepingAttempt( const neid_t *neid );
// A disturbed creature: asleep, it gets CANNOT_SLEEP (its next step wakes
// it); falling asleep, it stops trying; awake, nothing. 0/1.
int32_t EntityWakeUpOrAbandonSleepingIfNeeded( const neid_t *neid );
// At the entity step of an unconscious entity with CANNOT_SLEEP: the player's
// sleep statistics, conscious again, fast-forward re-evaluated, the player's
// wake notice. socket: the entity's player connection or NULL. 0/1.
int32_t EntityMakeAwake( const neid_t *neid, entity_t *entity, InteractiveSocket *socket );
// The walking actor's part of its step, dt ticks after the last: idle time
// (reset by any motion command or turn, else dt days' worth more) and the
// countdown of falling asleep, which at 0 makes the entity unconscious and
// re-evaluates fast-forward.
void EntitySleepCountdown( entity_t *entity, int64_t dt );
// Off as soon as a playing connection's creature is conscious; otherwise on,
// from this tick and this counter value, with a lap of the slice timer.
void UpdateSleepFastForward( void );
// Ticks the main loop adds to the world's tick in this pass: 2 while
// fast-forwarding, else 1.
int32_t SleepTickIncrement( const World *world );
// A pass of the world while fast-forwarding laps the sleep slice timer once
// (the first lap of the timer starts it afresh).
void SleepSliceTimerLapIfFastForward( World *world );
// A timed section of the entity step: entering it adds the time since the
// timer's last reading to slice 0 and makes the section's slice current;
// leaving adds the time since then to that slice and makes slice 0 current
// again.
void SleepSliceEnter( World *world, int32_t slice );
void SleepSliceLeave( World *world );
// With "enable_sleep_statistics" on and a connection given, two console
// lines: the time and ticks since fast-forward began with the speed, then the
// sliced profile. 0/1.
int32_t PrintSleepStatistics( InteractiveSocket *socket );
// The hand triggers of a player who sleeps or falls asleep: asleep, any
// trigger gives "You can not do things while sleeping.\n"; falling asleep, any
// trigger abandons the attempt and busies the hand of each trigger set (the
// dominant one for 0 and 1, the other for 2) for 33 ticks, acting on nothing.
// *handled: the triggers were answered here (the caller performs no action).
// 0/1.
int32_t EntitySleepHandTriggers( InteractiveSocket *socket, const neid_t *neid, int32_t triggers, bool *handled );
