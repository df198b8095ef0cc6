// Matter records and their thermodynamics (the record is laid out in the header).
#include "s_matter.h"

#include <cmath>
#include <initializer_list>

#include "cs_error.h"
#include "s_entity.h"

static const error_module_t error_module[] = { "server\\s_matter.cpp" };

// An exchange passes at most this many temperatures and transitions: two per
// transition of each of the two matters, and the final stop.
#define MATTER_EXCHANGE_STEPS_MAX 9

// Cooking per game second, spread over the matter's mass.
#define MATTER_COOKING_RATE 9.72e-5f
// The heat each unit of burnt mass gives off.
#define MATTER_BURNING_HEAT 5e7f

// Counts both phases together, whatever they stand for in the current phases meaning.
float MatterGetMass( const matter_t *matter ) {
    return matter->mass_phase1 + matter->mass_phase2;
}

// An exact float comparison: the exchange reaches this temperature only by setting the block to
// MATTER_CARBONIZATION_TEMPERATURE as a stop, so being near it is not enough.
static bool IsCarbonizationTemperature( const matter_descriptor_t *d, float temperature ) {
    return d->does_carbonize && temperature == (float)MATTER_CARBONIZATION_TEMPERATURE;
}

// Puts a matter of this id at rest at the temperature: the whole mass goes into one phase, and
// which phase depends on where the temperature lies against the descriptor's fusion, vaporization
// and carbonization temperatures; nothing is left half converted.
void MatterSetAndCalculateSecondaryData( matter_t *matter, uint16_t matter_id, float mass, float temperature ) {
    const matter_descriptor_t *d = MatterDescriptorsGetById( matter_id );
    matter->matter_id = matter_id;
    // A temperature exactly at fusion counts as all solid, so a later heating meets the fusion
    // there with all of it still to melt.
    if ( temperature <= (float)d->fusion_temperature ) {
        if ( d->does_carbonize && d->fusion_temperature > MATTER_CARBONIZATION_TEMPERATURE ) {
            matter->phases_meaning = PHASES_MEANING_SOLID_CARBONIZED_SOLID;
            // Exactly at the carbonization temperature the matter is still raw. Above it, all of
            // it is char with the full mass, without MATTER_CARBONIZATION_YIELD, because no
            // conversion took place here.
            const bool raw = temperature <= (float)MATTER_CARBONIZATION_TEMPERATURE;
            matter->mass_phase1 = raw ? mass : 0.0f;
            matter->mass_phase2 = raw ? 0.0f : mass;
        } else {
            matter->phases_meaning = PHASES_MEANING_SOLID_LIQUID;
            matter->mass_phase1 = mass;
            matter->mass_phase2 = 0.0f;
        }
    } else if ( temperature <= (float)d->vaporization_temperature ) {
        // A matter that carbonizes is only ever set solid or char, never liquid.
        M_ASSERT( !d->does_carbonize );
        matter->phases_meaning = PHASES_MEANING_LIQUID_GAS;
        matter->mass_phase1 = mass;
        matter->mass_phase2 = 0.0f;
    } else {
        // Above vaporization it is all gas, held in phase 2 of the liquid and gas meaning.
        matter->phases_meaning = PHASES_MEANING_LIQUID_GAS;
        matter->mass_phase1 = 0.0f;
        matter->mass_phase2 = mass;
    }
    if ( !d->does_cook ) {
        // -1 marks a matter that never cooks. MatterCookAndBurn leaves it alone through its
        // does_cook test.
        matter->cooked_level = -1.0f;
    } else {
        M_ASSERT( d->does_carbonize );
        // Only matter that also carbonizes may cook. It starts raw (0) at or below the cooking
        // temperature and fully cooked (1) above it.
        matter->cooked_level = temperature <= (float)MATTER_COOKING_TEMPERATURE ? 0.0f : 1.0f;
    }
}

// The capacity comes from the temperature alone, not from the phase masses. Exactly at a
// transition temperature the lower phase's value is used, e.g. at the vaporization temperature
// shc_liquid.
float MatterGetShc( const matter_t *matter, float temperature ) {
    const matter_descriptor_t *d = MatterDescriptorsGetById( matter->matter_id );
    if ( temperature > (float)d->vaporization_temperature ) {
        return (float)d->shc_gas_isochoric;
    }
    if ( temperature > (float)d->fusion_temperature ) {
        return (float)d->shc_liquid;
    }
    return (float)d->shc_solid;
}

// The latent heat of the transition met at this temperature, with its kind written to *transition.
// Carbonization is tested first because at that temperature the matter is in its solid and char
// meaning, which the later tests would not recognize.
float MatterGetSlh( const matter_t *matter, int32_t *transition, float temperature ) {
    const matter_descriptor_t *d = MatterDescriptorsGetById( matter->matter_id );
    if ( IsCarbonizationTemperature( d, temperature ) ) {
        *transition = PHASE_TRANSITION_CARBONIZATION;
        return (float)MATTER_CARBONIZATION_SLH;
    }
    // Outside carbonization, the phases meaning decides the transition: solid and liquid melt,
    // liquid and gas boil.
    if ( matter->phases_meaning == PHASES_MEANING_SOLID_LIQUID ) {
        *transition = PHASE_TRANSITION_FUSION;
        return (float)d->slh_fusion;
    }
    M_ASSERT( matter->phases_meaning == PHASES_MEANING_LIQUID_GAS );
    *transition = PHASE_TRANSITION_VAPORIZATION;
    return (float)d->slh_vaporization;
}

// Tells whether heat at this temperature must go into changing phase rather than into temperature:
// heating needs mass in the lower phase, cooling needs mass in the upper one.
bool MatterIsAtPhaseTransition( const matter_t *matter, bool heating, float temperature ) {
    const float p1 = matter->mass_phase1;
    const float p2 = matter->mass_phase2;
    // A matter without mass never changes phase, so the exchange puts all the heat into
    // temperature, or keeps it.
    if ( p1 + p2 == 0.0f ) {
        return false;
    }
    const matter_descriptor_t *d = MatterDescriptorsGetById( matter->matter_id );
    if ( temperature == (float)d->fusion_temperature ) {
        if ( matter->phases_meaning == PHASES_MEANING_LIQUID_GAS ) {
            // Just molten: nothing to melt any more, but all of it can freeze.
            M_ASSERT( p2 == 0.0f );
            return !heating;
        }
        M_ASSERT( matter->phases_meaning == PHASES_MEANING_SOLID_LIQUID );
        // Heating at fusion in the solid and liquid meaning always counts, even with no solid
        // left. The exchange then finds too little mass, and MatterExitHigherPhaseTransition
        // switches the matter to liquid and gas.
        return heating ? true : p2 != 0.0f;
    }
    // At the boiling point the liquid boils when heated and the gas condenses when cooled.
    if ( temperature == (float)d->vaporization_temperature ) {
        M_ASSERT( matter->phases_meaning == PHASES_MEANING_LIQUID_GAS );
        return heating ? p1 != 0.0f : p2 != 0.0f;
    }
    // Carbonization runs only one way: heating converts what is still raw, and cooling never
    // undoes it.
    if ( IsCarbonizationTemperature( d, temperature ) ) {
        M_ASSERT( matter->phases_meaning == PHASES_MEANING_SOLID_CARBONIZED_SOLID );
        return heating ? p1 != 0.0f : false;
    }
    return false;
}

// Moves mass from phase 1 up to phase 2. For carbonization only MATTER_CARBONIZATION_YIELD of it
// arrives, so converting 2 units takes 2 from the raw mass and adds 2 × yield of char.
void MatterRedistributePhaseMassesToHigher( matter_t *matter, float mass, int32_t transition ) {
    if ( transition == PHASE_TRANSITION_CARBONIZATION ) {
        M_ASSERT( matter->mass_phase1 > 0.0f );
        M_ASSERT( matter->phases_meaning == PHASES_MEANING_SOLID_CARBONIZED_SOLID );
        matter->mass_phase1 -= mass;
        matter->mass_phase2 += MATTER_CARBONIZATION_YIELD * mass;
        return;
    }
    matter->mass_phase1 -= mass;
    matter->mass_phase2 += mass;
}

// Moves mass down from phase 2 to phase 1, only for fusion or vaporization.
void MatterRedistributePhaseMassesToLower( matter_t *matter, float mass, int32_t transition ) {
    M_ASSERT( transition != PHASE_TRANSITION_CARBONIZATION );
    matter->mass_phase2 -= mass;
    matter->mass_phase1 += mass;
}

// Completes a transition while heating, once the heat left would convert more than remains. The
// matter ends wholly in the upper phase.
void MatterExitHigherPhaseTransition( matter_t *matter, int32_t transition ) {
    switch ( transition ) {
    case PHASE_TRANSITION_FUSION:
        // All molten: from now on the phases are liquid and gas.
        matter->phases_meaning = PHASES_MEANING_LIQUID_GAS;
        matter->mass_phase1 = matter->mass_phase1 + matter->mass_phase2;
        matter->mass_phase2 = 0.0f;
        break;
    case PHASE_TRANSITION_VAPORIZATION:
        // All of the liquid becomes gas, and the meaning stays liquid and gas.
        matter->mass_phase2 += matter->mass_phase1;
        matter->mass_phase1 = 0.0f;
        break;
    case PHASE_TRANSITION_CARBONIZATION:
        M_ASSERT( matter->mass_phase1 > 0.0f );
        M_ASSERT( matter->phases_meaning == PHASES_MEANING_SOLID_CARBONIZED_SOLID );
        // The rest of the raw mass turns into char at the yield, so the total mass drops.
        matter->mass_phase2 += MATTER_CARBONIZATION_YIELD * matter->mass_phase1;
        matter->mass_phase1 = 0.0f;
        break;
    default:
        M_ASSERT( !"unexpected enum value for transition" );
    }
}

// Completes a freezing or condensation: all mass goes to phase 1. That is all solid or all liquid,
// depending on the meaning the matter keeps.
void MatterExitLowerPhaseTransition( matter_t *matter, int32_t transition ) {
    M_ASSERT( transition == PHASE_TRANSITION_FUSION || transition == PHASE_TRANSITION_VAPORIZATION );
    matter->mass_phase1 += matter->mass_phase2;
    matter->mass_phase2 = 0.0f;
}

// A matter that has just molten and is cooled again at its fusion temperature
// freezes: it goes back to solid and liquid phases, all liquid, so that the
// transition it meets is its fusion.
static void MatterPrepareFreezing( matter_t *matter, float temperature ) {
    const matter_descriptor_t *d = MatterDescriptorsGetById( matter->matter_id );
    // Phase 2 has to hold the liquid because MatterRedistributePhaseMassesToLower and
    // MatterIsAtPhaseTransition read the mass that can freeze from phase 2.
    if ( matter->phases_meaning == PHASES_MEANING_LIQUID_GAS && temperature == (float)d->fusion_temperature ) {
        M_ASSERT( matter->mass_phase2 == 0.0f );
        matter->phases_meaning = PHASES_MEANING_SOLID_LIQUID;
        matter->mass_phase2 = matter->mass_phase1;
        matter->mass_phase1 = 0.0f;
    }
}

// The next temperature above at which something happens to this matter, and
// its heat capacity on the way there.
static float MatterNextTransitionAbove( const matter_t *matter, float temperature, float *shc ) {
    const matter_descriptor_t *d = MatterDescriptorsGetById( matter->matter_id );
    float target;
    if ( temperature < (float)d->fusion_temperature ) {
        // A matter that chars below its melting point stops first at the carbonization
        // temperature, and only while it is below that temperature. From exactly there the next
        // stop is fusion.
        const bool chars_first = d->does_carbonize && d->fusion_temperature > MATTER_CARBONIZATION_TEMPERATURE &&
                                 temperature < (float)MATTER_CARBONIZATION_TEMPERATURE;
        target = chars_first ? (float)MATTER_CARBONIZATION_TEMPERATURE : (float)d->fusion_temperature;
        *shc = (float)d->shc_solid;
    } else if ( temperature < (float)d->vaporization_temperature ) {
        target = (float)d->vaporization_temperature;
        *shc = (float)d->shc_liquid;
    } else {
        // Gas has no further transition above it: MATTER_TEMPERATURE_NEVER works as an end stop.
        target = (float)MATTER_TEMPERATURE_NEVER;
        *shc = (float)d->shc_gas_isochoric;
    }
    // A matter stops at its ignition temperature: from there on it burns.
    if ( target > (float)d->ignition_temperature && temperature <= (float)d->ignition_temperature ) {
        // For example, with a target of 800 and an ignition of 500, a matter at 300 stops at 500.
        // At exactly 500 the target is 500 itself, which the exchange treats as nowhere further to
        // go.
        target = (float)d->ignition_temperature;
    }
    return target;
}

// The next temperature below at which something happens to this matter, the
// transition met there, and its heat capacity on the way there. Carbonization
// never runs backwards.
static float MatterNextTransitionBelow( const matter_t *matter, float temperature, float *shc, int32_t *transition ) {
    // Has no ignition stop and no carbonization. A solid cools down to MATTER_TEMPERATURE_FLOOR
    // with no transition.
    const matter_descriptor_t *d = MatterDescriptorsGetById( matter->matter_id );
    if ( temperature > (float)d->vaporization_temperature ) {
        *transition = PHASE_TRANSITION_VAPORIZATION;
        *shc = (float)d->shc_gas_isochoric;
        return (float)d->vaporization_temperature;
    }
    if ( temperature > (float)d->fusion_temperature ) {
        *transition = PHASE_TRANSITION_FUSION;
        *shc = (float)d->shc_liquid;
        return (float)d->fusion_temperature;
    }
    *transition = PHASE_TRANSITION_NONE;
    *shc = (float)d->shc_solid;
    return (float)MATTER_TEMPERATURE_FLOOR;
}

// The heating target of the two matters: the lower one, counting only a matter
// that has mass.
static float ExchangeTargetAbove( const entity_matter_block_t *block, float temperature, float *capacity ) {
    float shc1 = 0.0f;
    float shc2 = 0.0f;
    const float t1 = MatterNextTransitionAbove( &block->matter1, temperature, &shc1 );
    const float t2 = MatterNextTransitionAbove( &block->matter2, temperature, &shc2 );
    const float m1 = MatterGetMass( &block->matter1 );
    const float m2 = MatterGetMass( &block->matter2 );
    *capacity = m1 * shc1 + m2 * shc2;
    // Matter 1 is chosen when matter 2 is empty, or when it has mass and the lower stop. Otherwise
    // matter 2 is chosen, including when both are empty, which the caller catches through a
    // capacity of 0.
    return ( m2 == 0.0f || ( m1 != 0.0f && t1 < t2 ) ) ? t1 : t2;
}

// Adds *heat to the block, where a positive value heats and a negative one cools, in at most
// MATTER_EXCHANGE_STEPS_MAX steps. Each step either puts heat into the transition one or both
// matters are at, or moves the shared temperature to the next stop. What could not be absorbed is
// left in *heat: 0 when all was used, nonzero when nothing with mass takes it or a stop such as
// the ignition temperature holds it back.
void EntityThermodynamicEnergyExchange( entity_matter_block_t *block, float *heat ) {
    M_ASSERT( block != NULL && heat != NULL );
    matter_t *matters[ 2 ] = { &block->matter1, &block->matter2 };
    float q = *heat;
    float t = block->temperature;
    const bool heating = q > 0.0f;
    // Zero heat leaves the block untouched.
    if ( q == 0.0f ) {
        return;
    }
    bool at_transition[ 2 ] = { MatterIsAtPhaseTransition( matters[ 0 ], heating, t ),
                                MatterIsAtPhaseTransition( matters[ 1 ], heating, t ) };
    for ( int32_t step_count = 1;; step_count++ ) {
        M_ASSERT( step_count <= MATTER_EXCHANGE_STEPS_MAX );
        if ( at_transition[ 0 ] && at_transition[ 1 ] ) {
            // Both change phase at once: the heat goes to both in proportion to
            // the mass each has left to convert.
            if ( !heating ) {
                MatterPrepareFreezing( matters[ 0 ], t );
                MatterPrepareFreezing( matters[ 1 ], t );
            }
            int32_t transition1 = PHASE_TRANSITION_NONE;
            int32_t transition2 = PHASE_TRANSITION_NONE;
            const float l1 = MatterGetSlh( matters[ 0 ], &transition1, t );
            const float l2 = MatterGetSlh( matters[ 1 ], &transition2, t );
            const float a1 = heating ? matters[ 0 ]->mass_phase1 : matters[ 0 ]->mass_phase2;
            const float a2 = heating ? matters[ 1 ]->mass_phase1 : matters[ 1 ]->mass_phase2;
            // Nothing left to convert in either: split evenly, both complete below.
            const float r = a1 + a2 > 0.0f ? a1 / ( a1 + a2 ) : 0.5f;
            // The latent heat is mixed by the share each matter converts. For example, a1 = 3 and
            // a2 = 1 give r = 0.75, l = 0.75 l1 + 0.25 l2, and c1 = 0.75 c, c2 = 0.25 c of the
            // total convertible mass c.
            const float l = ( 1.0f - r ) * l2 + r * l1;
            const float c = std::fabs( q ) / l;
            const float c1 = c * r;
            const float c2 = c - c1;
            // If either matter would convert more than it has, both complete together. The heat
            // drops by the mixed latent heat of everything they had left, and the loop goes on
            // with the temperature unchanged.
            if ( a1 < c1 || a2 < c2 ) {
                if ( heating ) {
                    q = std::fmax( 0.0f, q - l * ( a1 + a2 ) );
                    MatterExitHigherPhaseTransition( matters[ 0 ], transition1 );
                    MatterExitHigherPhaseTransition( matters[ 1 ], transition2 );
                } else {
                    q = std::fmin( 0.0f, q + l * ( a1 + a2 ) );
                    MatterExitLowerPhaseTransition( matters[ 0 ], transition1 );
                    MatterExitLowerPhaseTransition( matters[ 1 ], transition2 );
                }
                at_transition[ 0 ] = false;
                at_transition[ 1 ] = false;
                continue;
            }
            if ( heating ) {
                MatterRedistributePhaseMassesToHigher( matters[ 0 ], c1, transition1 );
                MatterRedistributePhaseMassesToHigher( matters[ 1 ], c2, transition2 );
            } else {
                MatterRedistributePhaseMassesToLower( matters[ 0 ], c1, transition1 );
                MatterRedistributePhaseMassesToLower( matters[ 1 ], c2, transition2 );
            }
            q = 0.0f;
            break;
        }
        if ( at_transition[ 0 ] || at_transition[ 1 ] ) {
            // Only one matter is at a transition, and it takes all the heat until it completes,
            // while the temperature stays put.
            const int32_t i = at_transition[ 0 ] ? 0 : 1;
            matter_t *m = matters[ i ];
            if ( !heating ) {
                MatterPrepareFreezing( m, t );
            }
            int32_t transition = PHASE_TRANSITION_NONE;
            const float l = MatterGetSlh( m, &transition, t );
            if ( heating ) {
                // c is the mass this heat converts. For example, q = 10 and l = 2 give c = 5. With
                // only 3 units left to melt, q falls to 10 − 3 × 2 = 4, the transition completes,
                // and the loop continues with 4.
                const float c = q / l;
                if ( m->mass_phase1 < c ) {
                    q = std::fmax( 0.0f, q - m->mass_phase1 * l );
                    MatterExitHigherPhaseTransition( m, transition );
                    at_transition[ i ] = false;
                    continue;
                }
                MatterRedistributePhaseMassesToHigher( m, c, transition );
            } else {
                const float c = -q / l;
                if ( m->mass_phase2 < c ) {
                    q = std::fmin( 0.0f, q + m->mass_phase2 * l );
                    MatterExitLowerPhaseTransition( m, transition );
                    at_transition[ i ] = false;
                    continue;
                }
                MatterRedistributePhaseMassesToLower( m, c, transition );
            }
            q = 0.0f;
            break;
        }
        if ( heating ) {
            float w = 0.0f;
            // Heating with no transition: w is the heat capacity of both matters together on the
            // way to the nearest stop.
            const float target = ExchangeTargetAbove( block, t, &w );
            if ( w <= 0.0f ) {
                // Nothing with mass to take the heat: all of it is left over.
                break;
            }
            // The heat runs out before the stop. For example, q = 100 and w = 50 raise the
            // temperature by 2.
            if ( t + q / w < target ) {
                t = t + q / w;
                q = 0.0f;
                break;
            }
            // Spends what it takes to reach the stop and keeps the rest.
            q = std::fmax( 0.0f, q - ( target - t ) * w );
            // Already standing on the stop, as at the ignition temperature: nothing further can be
            // reached, so the rest of the heat is kept.
            if ( t == target ) {
                break;
            }
            t = target;
            // Reaching the end stop of a gas absorbs the remaining heat.
            if ( target == (float)MATTER_TEMPERATURE_NEVER ) {
                q = 0.0f;
                break;
            }
            // At the new temperature, each matter is checked for whether it now changes phase.
            at_transition[ 0 ] = MatterIsAtPhaseTransition( matters[ 0 ], heating, t );
            at_transition[ 1 ] = MatterIsAtPhaseTransition( matters[ 1 ], heating, t );
            // A stop where nothing changes phase and nothing lies further up
            // (the ignition temperature) keeps the rest of the heat now rather
            // than spending one more step to find that out.
            if ( !at_transition[ 0 ] && !at_transition[ 1 ] ) {
                float w_next = 0.0f;
                if ( ExchangeTargetAbove( block, t, &w_next ) == t ) {
                    break;
                }
            }
            continue;
        }
        // Cooling, neither matter changing phase: down to the next temperature
        // at which one of them does.
        float shc1 = 0.0f;
        float shc2 = 0.0f;
        int32_t transition1 = PHASE_TRANSITION_NONE;
        int32_t transition2 = PHASE_TRANSITION_NONE;
        const float t1 = MatterNextTransitionBelow( matters[ 0 ], t, &shc1, &transition1 );
        const float t2 = MatterNextTransitionBelow( matters[ 1 ], t, &shc2, &transition2 );
        const float m1 = MatterGetMass( matters[ 0 ] );
        const float m2 = MatterGetMass( matters[ 1 ] );
        const float w = m1 * shc1 + m2 * shc2;
        // Cooling goes to the higher of the two stops, counting only a matter that has mass.
        const float target = ( m2 == 0.0f || ( m1 != 0.0f && t1 > t2 ) ) ? t1 : t2;
        if ( w <= 0.0f ) {
            break;
        }
        // q is negative here. For example, q = −30 and w = 10 lower the temperature by 3 when the
        // stop lies further below.
        if ( t + q / w > target ) {
            t = t + q / w;
            q = 0.0f;
            break;
        }
        // Takes away the heat released on the way down to the stop, keeping q at or below 0.
        q = std::fmin( 0.0f, q + ( t - target ) * w );
        t = target;
        // Reaching the floor uses up the remaining cooling.
        if ( target == (float)MATTER_TEMPERATURE_FLOOR ) {
            q = 0.0f;
            break;
        }
        // Each matter whose own stop is this temperature is arranged so that
        // MatterIsAtPhaseTransition sees mass it can convert downwards.
        const float targets[ 2 ] = { t1, t2 };
        const int32_t transitions[ 2 ] = { transition1, transition2 };
        for ( int32_t i = 0; i < 2; i++ ) {
            if ( targets[ i ] != target ) {
                continue;
            }
            if ( transitions[ i ] == PHASE_TRANSITION_VAPORIZATION ) {
                // Cooled down to its boiling point as gas: it condenses next.
                M_ASSERT( matters[ i ]->mass_phase1 == 0.0f );
            } else if ( transitions[ i ] == PHASE_TRANSITION_FUSION ) {
                // Cooled down to its melting point as liquid: it freezes next.
                M_ASSERT( matters[ i ]->mass_phase2 == 0.0f );
                // The liquid moves into phase 2 of the solid and liquid meaning, where freezing
                // draws from it.
                matters[ i ]->phases_meaning = PHASES_MEANING_SOLID_LIQUID;
                matters[ i ]->mass_phase2 = matters[ i ]->mass_phase1;
                matters[ i ]->mass_phase1 = 0.0f;
            }
        }
        at_transition[ 0 ] = MatterIsAtPhaseTransition( matters[ 0 ], heating, t );
        at_transition[ 1 ] = MatterIsAtPhaseTransition( matters[ 1 ], heating, t );
    }
    // The block takes the final temperature, and the caller gets the heat that could not be
    // absorbed.
    block->temperature = t;
    *heat = q;
}

// Cooks and burns both matters for a span of game seconds at the block's current temperature,
// which this call does not change. The heat from burning is added to *released_heat rather than
// assigned.
void MatterCookAndBurn( entity_matter_block_t *block, float seconds, float *released_heat, bool *all_burnt ) {
    M_ASSERT( block != NULL && released_heat != NULL && all_burnt != NULL );
    matter_t *matters[ 2 ] = { &block->matter1, &block->matter2 };
    const float t = block->temperature;
    for ( matter_t *m : matters ) {
        const matter_descriptor_t *d = MatterDescriptorsGetById( m->matter_id );
        const float mass = MatterGetMass( m );
        // The cooked level rises by seconds × MATTER_COOKING_RATE / mass, capped at 1. A mass of 1
        // needs about 1 / 9.72e-5 ≈ 10,288 s to cook fully, and a mass of 2 needs twice that.
        if ( d->does_cook && t >= (float)MATTER_COOKING_TEMPERATURE && m->cooked_level < 1.0f && mass > 0.0f ) {
            m->cooked_level = std::fmin( 1.0f, m->cooked_level + seconds * MATTER_COOKING_RATE / mass );
        }
    }
    // Each burning matter loses the same mass b, whatever its own mass.
    const float b = seconds * MATTER_BURNING_RATE;
    float heat = 0.0f;
    bool burnt[ 2 ] = { false, false };
    for ( int32_t i = 0; i < 2; i++ ) {
        matter_t *m = matters[ i ];
        if ( MatterGetMass( m ) <= 0.0f ) {
            continue;
        }
        const matter_descriptor_t *d = MatterDescriptorsGetById( m->matter_id );
        if ( t < (float)d->ignition_temperature ) {
            continue;
        }
        // Only one phase burns per call: phase 1 while it has mass, then phase 2. Whatever is left
        // of b after phase 1 burns out does not pass on to phase 2.
        float *phase = m->mass_phase1 != 0.0f ? &m->mass_phase1 : &m->mass_phase2;
        const float had = *phase;
        *phase -= b;
        if ( *phase <= 0.0f ) {
            *phase = 0.0f;
            // A phase that burns out gives heat only for the mass it had. For example, 0.04 left
            // against b = 0.1 gives 0.04 × 5e7 = 2e6.
            heat += had * MATTER_BURNING_HEAT;
            // Burnt out only once nothing of it is left: the other phase (the
            // char of half-burnt wood) still burns on.
            burnt[ i ] = MatterGetMass( m ) <= 0.0f;
        } else {
            heat += b * MATTER_BURNING_HEAT;
        }
    }
    *all_burnt = ( burnt[ 0 ] && MatterGetMass( matters[ 1 ] ) <= 0.0f ) ||
                 ( burnt[ 1 ] && MatterGetMass( matters[ 0 ] ) <= 0.0f );
    *released_heat += heat;
}

// Returns the first matter with mass whose ignition temperature the block has reached, so matter 1
// wins when both qualify. Returns NULL when neither does.
const matter_t *EntityGetIgnitedMatter( const entity_t *entity ) {
    M_ASSERT( entity != NULL );
    const entity_matter_block_t *block = &entity->matters;
    for ( const matter_t *m : { &block->matter1, &block->matter2 } ) {
        // A record without mass may carry no matter at all: it is never read.
        if ( MatterGetMass( m ) == 0.0f ) {
            continue;
        }
        if ( block->temperature >= (float)MatterDescriptorsGetById( m->matter_id )->ignition_temperature ) {
            return m;
        }
    }
    return NULL;
}
