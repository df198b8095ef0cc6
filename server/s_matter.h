// Matter records and their thermodynamics: what an entity is made of, and how
// heat turns into temperature, melting, freezing, boiling, condensing and
// carbonizing, together with cooking and burning.
//
// Every entity carries two matter records (an entity made of one matter carries
// a second record without mass) and one temperature that both share. The two
// phase masses of a record mean what `phases_meaning` says.
//
// Matter record, 16 bytes:
//
//   float   mass_phase1
//   float   mass_phase2
//   float   cooked_level     -1 for a matter that does not cook, else 0 raw .. 1 cooked
//   uint16  matter_id        1 .. 16
//   uint16  phases_meaning   PHASES_MEANING_*
#pragma once

#include <cstdint>

#include "s_matter_descriptor.h"

// Phase 1 solid, phase 2 liquid.
#define PHASES_MEANING_SOLID_LIQUID 0
// Phase 1 liquid, phase 2 gas.
#define PHASES_MEANING_LIQUID_GAS 1
// Phase 1 raw solid, phase 2 carbonized solid.
#define PHASES_MEANING_SOLID_CARBONIZED_SOLID 2

#define PHASE_TRANSITION_FUSION 0
#define PHASE_TRANSITION_VAPORIZATION 1
#define PHASE_TRANSITION_CARBONIZATION 2
#define PHASE_TRANSITION_NONE 3

// Carbonizing matters char at this temperature, one way only: each unit of raw
// mass takes this much heat and leaves this much carbonized mass.
#define MATTER_CARBONIZATION_TEMPERATURE 250
#define MATTER_CARBONIZATION_SLH 225000
#define MATTER_CARBONIZATION_YIELD 0.45f

// Mass that burns away per game second.
#define MATTER_BURNING_RATE 1.318e-4f

// Cooking matters cook from this temperature on; a created entity above it is
// already cooked.
#define MATTER_COOKING_TEMPERATURE 70

struct matter_t {
    float mass_phase1;
    float mass_phase2;
    float cooked_level;
    uint16_t matter_id;
    uint16_t phases_meaning;
};
static_assert( sizeof( matter_t ) == 16, "a matter record is 16 bytes" );

// The matter part of an entity, in the order the entity record holds it.
struct entity_matter_block_t {
    float mass;  // mass of matter1 + mass of matter2
    matter_t matter1;
    matter_t matter2;
    float temperature;   // degrees
    float pending_heat;  // heat handed over by neighbours, applied at the next corporal step
};

// mass_phase1 + mass_phase2.
float MatterGetMass( const matter_t *matter );

// Initial phases and cooked level of a matter of an entity being created with
// that mass at that temperature.
void MatterSetAndCalculateSecondaryData( matter_t *matter, uint16_t matter_id, float mass, float temperature );

// Specific heat capacity at that temperature: gas above the vaporization
// temperature, liquid above the fusion temperature, else solid.
float MatterGetShc( const matter_t *matter, float temperature );
// Latent heat per unit mass of the transition at that temperature, which it
// stores in *transition.
float MatterGetSlh( const matter_t *matter, int32_t *transition, float temperature );
// Whether a phase change must happen at this temperature before the
// temperature can move further in the direction of heating (or cooling).
bool MatterIsAtPhaseTransition( const matter_t *matter, bool heating, float temperature );

// Moves mass from phase 1 to phase 2 (a carbonization delivers only 0.45 of it).
void MatterRedistributePhaseMassesToHigher( matter_t *matter, float mass, int32_t transition );
// Moves mass from phase 2 to phase 1 (never for a carbonization).
void MatterRedistributePhaseMassesToLower( matter_t *matter, float mass, int32_t transition );
// Completes a transition upwards (all mass past it) or downwards.
void MatterExitHigherPhaseTransition( matter_t *matter, int32_t transition );
void MatterExitLowerPhaseTransition( matter_t *matter, int32_t transition );

// Applies heat (positive) or cold (negative) to the entity: its temperature
// and phase masses change. What cannot be absorbed stays in *heat: an entity at
// its ignition temperature, or at the highest temperature, takes no more heat.
void EntityThermodynamicEnergyExchange( entity_matter_block_t *block, float *heat );

// Cooks and burns the matters over that many game seconds at the entity's
// temperature. The heat the fire gives off is added to *released_heat;
// *all_burnt tells whether nothing is left to burn.
void MatterCookAndBurn( entity_matter_block_t *block, float seconds, float *released_heat, bool *all_burnt );

struct entity_t;
// The first of the entity's two matters (primary, then secondary) that has
// mass and whose ignition temperature the entity's temperature has reached:
// the matter that burns. NULL when none does.
const matter_t *EntityGetIgnitedMatter( const entity_t *entity );
