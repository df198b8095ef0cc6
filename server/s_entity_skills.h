// Entity skills: the skill set of a sentient entity (one bit per level of the
// server's skill tree), its tests and dumps, the levels a new sentient entity
// starts with, and the examination of a compiled script that lists the levels
// the script needs.
//
// The levels an entity has of one skill are always levels 1 to n: a reader
// learns a level only when it has the one below. A skill set read from a save
// may break that, or hold fewer or more bits than the tree: the tests treat a
// bit beyond the set as not held and the dumps name a skill's highest level
// held, so such a set never stops the server.
//
// Requirements lists hold binary indices (int32), without duplicates, in the
// order first met; after the examination at most one level per skill, the
// highest met. The visited list holds the names (MString) of the scripts
// examined, the first one first.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mbitfield.h"
#include "cs_mstream.h"
#include "cs_mstring.h"
#include "cs_ms_parser.h"
#include "s_entity.h"
#include "s_skill_tree.h"

#define EXAMINE_SCRIPT_NOT_FOUND "'%s' not found.\n"

// --- Tests ---------------------------------------------------------------------

// False for an entity that is not sentient or a bit its set does not hold.
bool EntityHasBinarySkill( const entity_t *entity, int32_t binary_skill_index );
bool EntityHasSkilledAction( const entity_t *entity, int32_t skilled_action_id );
// The highest level of the skill the entity has, 0 for none; -1 when the
// entity is not sentient or the skill NULL.
int32_t EntityGetSkillLevelDirect( const entity_t *entity, const Skill *skill );
// For the level of binary_index: the index itself when the entity has it,
// the index of the highest level it has of that skill when lower, -1 when it
// has none. The index must belong to a level (fatal otherwise).
int32_t EntityHasBinarySkillExtended( const entity_t *entity, int32_t binary_index );
// The lowest set bit mapped to its family, skill and level; family and skill
// NULL when no bit is set (level then untouched).
void SkillSetGetFirstSkill( const MBitField *skill_set, const SkillFamily **family, const Skill **skill,
                            int32_t *level );

// --- Changes -------------------------------------------------------------------

void EntitySkillSetAddBinarySkill( MBitField *skill_set, int32_t binary_skill_index );
// Levels min .. max of the skill, both within the skill (fatal otherwise).
void EntitySkillSetAddSkillRangeDirect2( MBitField *skill_set, const Skill *skill, int32_t min_skill_level,
                                         int32_t max_skill_level );
// Every level of the named skill (those the entity's set can hold); *found
// false (and nothing changed) for a name no skill has. The entity must be
// sentient.
void EntityAddSkillFullRangeDirect( entity_t *entity, const char *skill_name, bool *found );
// When an entity becomes sentient: its set configured to the tree's bits, all
// clear; a human (type 1) gets level 1 of Focus, Elementalism, Kinetics and
// Alteration. 0/1.
int32_t EntityConfigureOnSpawnSkills( entity_t *entity );

// --- Dumps ---------------------------------------------------------------------

// "=== Skills ===\n" (after width blanks when width is not 0), then
// "Not sentient.\n" or the skill-set dump at the same width. 0/1.
int32_t EntityDumpSkillsMStream( const entity_t *entity, int32_t width, MStream *stream, MString *error );
// Per family holding a level: "Family: Skill II, Other I". width >= 0: one
// line per family after width blanks; negative: families joined by "; " with
// no line end. An empty set writes nothing. 0/1.
int32_t EntitySkillSetDumpMStream( const MBitField *skill_set, int32_t width, MStream *stream, MString *error );

// --- Script requirements -------------------------------------------------------

// Examines the named script of the parser and the scripts of the parser it
// calls; both lists must be empty. A name the parser lacks sets error_text to
// EXAMINE_SCRIPT_NOT_FOUND with the name and succeeds with empty lists. 0/1.
int32_t ParserExamineScriptRecursive( const parser_t *parser, const MString *script_name, MArray *visited,
                                      MArray *requirements, MString *error_text );
// Empties error_text, then at the first requirement the entity does not meet
// writes "missing skill: <level>" and, when it has a lower level,
// " (only at level <n>)". 0/1.
int32_t EntityHasAllRequirements( const entity_t *entity, const MArray *requirements, MString *error_text );
