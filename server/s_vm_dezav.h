// Dezav: drawing, storing and extracting energy, binders, anchors, manifestation, pushes, flags, activation, possession and learning.
//
// Units: scripts and energy storages count whole energy units; drawn energy,
// the multi-tick progress and the world's bind transfer amount count
// sub-units of 1/256 unit. Spirit s is worth (int)( s x 256.0 / 20.0 )
// sub-units. Moving energy never makes or destroys it: what leaves one side
// is exactly what reaches the other.
//
// Server thread only.
#pragma once

#include <cstdint>

#include "cs_ms_vm_base.h"
#include "cs_mstring.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_vm_thread_context_sentient.h"

// Drawn energy never goes above 300 units.
#define DEZAV_DRAWN_ENERGY_MAX 76800
// Ticks before fresh drawn energy starts to fade.
#define DEZAV_DISSIPATION_DELAY 2048
// A script amount of this many units or more draws only up to it.
#define DEZAV_DRAW_UNITS_MAX 300

// The spirit a tick of dezav work pays, from the entity's spirit: 50 with
// none, 200 from 24576 up.
uint16_t DezavSpiritPaymentValue( uint16_t spirit );
// Pays it: the spirit loses it (down to 0). Returns what was paid.
uint16_t DezavSpiritPayment( entity_t *entity );
// The sub-units a spirit amount is worth.
int32_t DezavSpiritToEnergy( uint32_t spirit );

// Moves up to amount sub-units of the actor's drawn energy into the thread's
// progress: min( amount, drawn energy ). With no drawn energy at all and an
// amount above 0, "not enough energy" goes to error_text and nothing moves.
// *moved (when given) receives what moved.
void EntityTransferEnergy( entity_t *actor, vm_thread_context_sentient_t *thread, int32_t amount,
                           MString *error_text, int32_t *moved );

// Copies the script called name from source, with every script it calls,
// into the caster's own scripts after checking the caster's skills. Refusals
// go to error_text ("'%s' not found.\n", "missing skill: ...", "you already
// know this spell: '%s'", a link message); a refused copy leaves the
// caster's parser as it was. source must not be the caster's parser. 0/1.
int32_t ParsersCopyScriptRecursive( entity_t *caster, const parser_t *source, const MString *name,
                                    MString *error_text );

// Installs this module's handlers into the sentient rows (SentientRowSet,
// s_vm_sensors.h).
void VmDezavInstall( vm_instruction_t *rows );
