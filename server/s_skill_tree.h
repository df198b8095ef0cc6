// The skill tree: the server's fixed catalogue of what a sentient entity can
// learn. Three families ("Spellcraft", "Perception", "Inception") hold
// fourteen skills with 35 levels; every level has a binary skill index 0 to
// 34, consecutive by family, skill and level, which is its bit in a skill set
// and what a book's learnable-skills tag names.
//
// Built once at server creation and read-only afterwards. Besides the levels
// the tree holds the eight skilled actions (abilities of the script language
// that are not instructions: variables, labels, calls, parameters, imprinting),
// the requirements between levels (resolved to binary indices once every
// family is in), and, when built against an instruction set, which level
// grants each instruction. The prerequisite of level n - 1 of the same skill
// is never stored as a requirement: the reading rules add it.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_ms_instruction_set.h"

#define SKILL_TREE_BINARY_SKILLS 35
#define SKILL_TREE_GATED_INSTRUCTIONS 105

// Skilled action ids (their position in the skilled action set).
#define SKILLED_ACTION_TEXT_VARIABLES 0
#define SKILLED_ACTION_NUMERIC_VARIABLES 1
#define SKILLED_ACTION_LABELS 2
#define SKILLED_ACTION_SUB_SCRIPT_INVOCATION 3
#define SKILLED_ACTION_PARAMETRIC_SCRIPTS 4
#define SKILLED_ACTION_IMPRINTING_BASICS 5
#define SKILLED_ACTION_ENCHANTING 6
#define SKILLED_ACTION_ADVANCED_TRIGGERS 7
#define SKILLED_ACTION_QTY 8

struct SkillRequirement {
    MString skill_name;
    uint8_t level;  // 1-based
    int32_t binary_index;  // -1 until the tree resolves it
};

struct SkillLevel {
    int32_t binary_index;
    MArray skilled_action_ids;  // uint8
    MArray instruction_ids;     // int32 opcodes of the tree's instruction set
    MArray requirements;        // SkillRequirement
};

struct Skill {
    MString name;
    MArray skill_levels;  // SkillLevel; level n is element n - 1
    int32_t first_binary_index;
    MString description;
};

struct SkillFamily {
    MString name;
    MArray skills;  // Skill
    int32_t number_of_levels;
    int32_t first_binary_index;
    MString description;
};

struct SkilledAction {
    MString name;
    int32_t binary_index;  // -1 when no level unlocks it
};

struct SkilledActionSet {
    MArray skilled_actions;  // SkilledAction; the id is the position
};

struct SkillTree {
    MArray skill_families;  // SkillFamily
    int32_t number_of_binary_skills;
    SkilledActionSet skilled_action_set;
    // One entry per opcode of instruction_set: the binary index of the level
    // granting it, -1 when the instruction needs no skill. Empty when the tree
    // was built without an instruction set.
    MArray skill_instruction_lookup;  // int32
    const InstructionSet *instruction_set;  // not owned; NULL when none
};

extern const ClassMethods skill_requirement_class_methods;
extern const ClassMethods skill_level_class_methods;
extern const ClassMethods skill_class_methods;
extern const ClassMethods skill_family_class_methods;
extern const ClassMethods skilled_action_class_methods;

void SkillTreeInit( SkillTree *tree );
// The skilled actions and the three families with their skills, levels and
// resolved requirements. With an instruction set (the sentient one), every
// gated instruction is found by its exact name in it (a name the set lacks is
// a broken invariant) and the lookup covers all its opcodes; without one no
// instruction is gated. The set must outlive the tree. 0/1.
int32_t SkillTreeCreate( SkillTree *tree, const InstructionSet *instruction_set = NULL );
// Harmless on a tree that was only initialised.
void SkillTreeDestroy( SkillTree *tree );

int32_t SkillTreeGetNumberOfSkillFamilies( const SkillTree *tree );
// The first record whose name equals the text exactly, or NULL.
const SkillFamily *SkillTreeGetSkillFamilyByName( const SkillTree *tree, const char *name );
const Skill *SkillFamilyGetSkillByName( const SkillFamily *family, const char *name );
const Skill *SkillTreeGetSkillByName( const SkillTree *tree, const char *name );
int32_t SkillGetNumberOfLevels( const Skill *skill );
// Level 1 .. number of levels, else NULL.
const SkillLevel *SkillGetSkillLevel( const Skill *skill, int32_t level );
// The skill holding the binary index and its 1-based level; NULL, NULL, 0 when
// no level has it (also for -1).
void SkillTreeGetSkillLevelForBinaryIndex( const SkillTree *tree, int32_t binary_index, const SkillFamily **family,
                                           const Skill **skill, int32_t *level );

const SkillFamily *SkillTreeGetSkillFamilyNameByIndex( const SkillTree *tree, int32_t index );
const Skill *SkillFamilyGetSkillByIndex( const SkillFamily *family, int32_t index );
int32_t SkillFamilyGetNumberOfLevels( const SkillFamily *family );
int32_t SkillTreeGetNumberOfSkilledActions( const SkillTree *tree );
// -1 when no level unlocks the action. The id must exist (fatal otherwise).
int32_t SkillTreeGetBinaryIndexForSkilledAction( const SkillTree *tree, int32_t skilled_action_id );
// -1 when the instruction needs no skill. The opcode must be within the
// lookup (fatal otherwise).
int32_t SkillTreeGetBinaryIndexForInstruction( const SkillTree *tree, int32_t instruction_id );

// Appends "<skill name> <level in Roman numerals>". The skill must exist and
// the level lie in 1 .. 3999 (fatal otherwise). 0/1.
int32_t SkillAppendSkillLevelNameDirect( const Skill *skill, int32_t level, MString *text );
// The same for the level of a binary index; nothing for -1 or an index no
// level has. 0/1.
int32_t SkillTreeAppendSkillLevelNameForBinaryIndex( const SkillTree *tree, int32_t binary_index, MString *text );
// Only the Roman level of a binary index; nothing for -1 or an index no level
// has. 0/1.
int32_t SkillTreeAppendSkillLevelNumberForBinaryIndex( const SkillTree *tree, int32_t binary_index, MString *text );
