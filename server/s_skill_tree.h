// The skill tree: the server's fixed catalogue of what a sentient entity can
// learn. Three families ("Spellcraft", "Perception", "Inception") hold
// fourteen skills with 35 levels; every level has a binary skill index 0 to
// 34, consecutive by family, skill and level, which is its bit in a skill set
// and what a book's learnable-skills tag names.
//
// Built once at server creation and read-only afterwards. For now the tree
// holds the families, skills and levels with their names and binary indices;
// the descriptions, the skilled actions, the instructions each level grants and
// the requirements between levels join it with the entities' skills.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

#define SKILL_TREE_BINARY_SKILLS 35

struct SkillLevel {
    int32_t binary_index;
};

struct Skill {
    MString name;
    MArray skill_levels;  // SkillLevel; level n is element n - 1
    int32_t first_binary_index;
};

struct SkillFamily {
    MString name;
    MArray skills;  // Skill
    int32_t number_of_levels;
    int32_t first_binary_index;
};

struct SkillTree {
    MArray skill_families;  // SkillFamily
    int32_t number_of_binary_skills;
};

extern const ClassMethods skill_class_methods;
extern const ClassMethods skill_family_class_methods;

void SkillTreeInit( SkillTree *tree );
// The three families with their skills and levels. 0/1.
int32_t SkillTreeCreate( SkillTree *tree );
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
