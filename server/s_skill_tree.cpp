/*
 * Builds a skill tree from the static catalogue below: families hold skills, skills hold levels,
 * and every level gets one flat binary index, counted in catalogue order across all families.
 * SkillTreeCreate fills the tree in three passes: first the skilled-action set and an instruction
 * lookup of -1 entries, then the families with their skills and levels, and last the requirement
 * pass, which turns each required skill name and level into that level's binary index. Each level
 * also marks its skilled action and its instructions with its own binary index. The queries are
 * linear scans over these arrays, and they are valid between SkillTreeCreate and SkillTreeDestroy.
 */
#include "s_skill_tree.h"

#include <cstring>

#include "cs_error.h"
#include "cs_roman_numerals.h"

static const error_module_t error_module[] = { "server\\s_skill_tree.cpp" };

// One level of the catalogue: what it requires (skill name and level, in
// order), the skilled action it unlocks (-1 for none) and the instructions it
// grants, by exact name, in order.
struct requirement_definition_t {
    // Must match the name of a skill somewhere in the catalogue, because the requirement pass
    // asserts that the lookup succeeds.
    const char *skill_name;
    // One-based level of the required skill; the requirement pass turns it into index level - 1 of
    // that skill's levels.
    uint8_t level;
};

struct level_definition_t {
    // At most two requirements per level; the first entry with a NULL name ends the list.
    requirement_definition_t requirements[ 2 ];  // { NULL, 0 } ends the list
    // A SKILLED_ACTION_ id, which must fit in a uint8_t because it is stored as one, or NO_ACTION.
    int32_t skilled_action;
    // The largest list below has 11 names; a full list of 12 also works, because the range loop
    // stops at the array end.
    const char *instructions[ 12 ];  // NULL ends the list
};

struct skill_definition_t {
    const char *name;
    // Must equal the length of level_definitions, because SkillFamilyAppendSkill reads exactly
    // this many entries.
    int32_t levels;
    const char *description;
    const level_definition_t *level_definitions;
};

struct skill_family_definition_t {
    const char *name;
    const char *description;
    const skill_definition_t *skills;
    // Must equal the length of skills, because SkillTreeCreate reads exactly this many entries.
    int32_t skill_count;
};

// Both requirement slots empty, so SkillLevelConfigure stops at the first slot.
#define NO_REQUIREMENT { { NULL, 0 }, { NULL, 0 } }
#define NO_ACTION ( -1 )

// Level II requires Invocation I, a skill defined later in the catalogue; this forward reference
// is why requirements are resolved only after every family exists.
static const level_definition_t arithmancy_levels[] = {
    { NO_REQUIREMENT, SKILLED_ACTION_NUMERIC_VARIABLES,
      { "set number", "set fractional", "add number", "add fractional", "subtract number", "subtract fractional" } },
    { { { "Invocation", 1 }, { NULL, 0 } }, NO_ACTION,
      { "increase number", "increase fractional", "decrease number", "decrease fractional", "is equal to boolean",
        "is equal to number", "is less than number", "is greater than number", "is equal to fractional",
        "is less than fractional", "is greater than fractional" } },
    { NO_REQUIREMENT, NO_ACTION,
      { "is less than or equal to number", "is greater than or equal to number",
        "is less than or equal to fractional", "is greater than or equal to fractional", "random integer",
        "random fractional", "constrain" } },
};
// Level III requires two skills at once; no level here unlocks more than one skilled action.
static const level_definition_t invocation_levels[] = {
    { NO_REQUIREMENT, SKILLED_ACTION_LABELS, { "go to label", "if true go to label", "if false go to label" } },
    { NO_REQUIREMENT, SKILLED_ACTION_SUB_SCRIPT_INVOCATION, { "return", "wait" } },
    { { { "Arithmancy", 1 }, { "Expression", 2 } }, SKILLED_ACTION_PARAMETRIC_SCRIPTS, { NULL } },
};
static const level_definition_t expression_levels[] = {
    { NO_REQUIREMENT, NO_ACTION,
      { "message number", "message fractional", "message text", "message new line", "show message" } },
    { NO_REQUIREMENT, SKILLED_ACTION_TEXT_VARIABLES,
      { "set text", "append text", "append number", "append fractional" } },
};
static const level_definition_t focus_levels[] = {
    { NO_REQUIREMENT, NO_ACTION, { "select entity in front", "select block in front", "select in front" } },
    { { { "Awareness", 1 }, { NULL, 0 } }, NO_ACTION,
      { "select position in front", "select position around", "select self", "selection keep first",
        "is selected" } },
    { NO_REQUIREMENT, NO_ACTION, { "list children", "list parents", "filter by link type" } },
    { NO_REQUIREMENT, NO_ACTION, { "select clear", "filter reset", "sort reset" } },
};
static const level_definition_t sight_levels[] = {
    { NO_REQUIREMENT, NO_ACTION, { "list visible", "filter free moving" } },
    { { { "Expanse", 1 }, { NULL, 0 } }, NO_ACTION, { "filter reachable", "sort", "filter closer than" } },
    { NO_REQUIREMENT, NO_ACTION, { "filter by entity type", "filter by flag", "filter by capability" } },
};
static const level_definition_t hearing_levels[] = {
    { NO_REQUIREMENT, NO_ACTION, { "hear any sounds" } },
};
static const level_definition_t awareness_levels[] = {
    { { { "Arithmancy", 1 }, { NULL, 0 } }, NO_ACTION, { "get attribute" } },
    { { { "Focus", 1 }, { NULL, 0 } }, NO_ACTION, { "filter self", "filter by holding hand" } },
};
static const level_definition_t survival_levels[] = {
    { { { "Arithmancy", 1 }, { "Awareness", 1 } }, NO_ACTION, { "filter edible" } },
    { NO_REQUIREMENT, NO_ACTION, { "filter alive", "filter threatening" } },
};
static const level_definition_t expanse_levels[] = {
    { { { "Arithmancy", 1 }, { "Awareness", 1 } }, NO_ACTION,
      { "get position", "get in front chest", "get in front head" } },
    { NO_REQUIREMENT, NO_ACTION, { "get pitch", "get yaw", "get x", "get y", "get z" } },
    { NO_REQUIREMENT, NO_ACTION, { "cubic expansion", "spherical expansion", "cylindrical expansion" } },
};
static const level_definition_t corporeal_levels[] = {
    { NO_REQUIREMENT, NO_ACTION, { "move", "turn speed", "turn", "head tilt" } },
    { NO_REQUIREMENT, NO_ACTION, { "attack", "sound", "eat" } },
    { NO_REQUIREMENT, NO_ACTION, { "lie down", "stand up", "roll", "sleep" } },
    { NO_REQUIREMENT, NO_ACTION, { "drop", "pack", "take", "put on" } },
};
static const level_definition_t elementalism_levels[] = {
    { NO_REQUIREMENT, NO_ACTION, { "set element", "draw", "examine storage" } },
    { NO_REQUIREMENT, NO_ACTION, { "store", "extract" } },
};
static const level_definition_t kinetics_levels[] = {
    { NO_REQUIREMENT, NO_ACTION, { "push away", "pull" } },
    { NO_REQUIREMENT, NO_ACTION, { "anchor" } },
};
static const level_definition_t alteration_levels[] = {
    { NO_REQUIREMENT, NO_ACTION, { "manifest", "bind" } },
    { NO_REQUIREMENT, NO_ACTION, { "terrain volume" } },
};
static const level_definition_t imprinting_levels[] = {
    { NO_REQUIREMENT, SKILLED_ACTION_IMPRINTING_BASICS, { NULL } },
    { NO_REQUIREMENT, SKILLED_ACTION_ENCHANTING, { "select subject" } },
};

// The order of these entries fixes the binary indices: Arithmancy 0..2, Invocation 3..5,
// Expression 6..7, Focus 8..11.
static const skill_definition_t spellcraft_skills[] = {
    { "Arithmancy", 3,
      "An obscure magical skill dealing with numbers and their relationships: the cold logic of comparison and the "
      "chaotic randomness of chance.",
      arithmancy_levels },
    { "Invocation", 3,
      "Branches in spells, calling other scripts, wait periods, and scripts that behave differently depending on "
      "their parameters.",
      invocation_levels },
    { "Expression", 2, "This interactive skill allows crafting various messages for the invoker.", expression_levels },
    { "Focus", 4,
      "Selecting oneself or objects in the vicinity, and manipulating and constraining the selection through its "
      "relationships with other objects.",
      focus_levels },
};
// Following Spellcraft's 12 levels: Sight 12..14, Hearing 15, Awareness 16..17, Survival 18..19,
// Expanse 20..22.
static const skill_definition_t perception_skills[] = {
    { "Sight", 3,
      "Creating a current selection by the sense of sight: visible items filtered or sorted by type, distance and "
      "properties.",
      sight_levels },
    { "Hearing", 1, "This skill allows incorporating the sense of hearing into one's spells.", hearing_levels },
    { "Awareness", 2, "The Awareness skill provides the means to perceive one's condition and inborn attributes.",
      awareness_levels },
    { "Survival", 2, "Tapping the body's knowledge to tell whether something is edible, alive or threatening.",
      survival_levels },
    { "Expanse", 3,
      "Obtaining and manipulating positions and volumetric expansions of them, through the innate knowledge of "
      "space.",
      expanse_levels },
};
// Following Perception's 11 levels: Corporeal 23..26, Elementalism 27..28, Kinetics 29..30,
// Alteration 31..32, Imprinting 33..34, for 35 levels in all.
static const skill_definition_t inception_skills[] = {
    { "Corporeal", 4,
      "Controlling body functions such as moving, changing position, manipulating objects, eating, sleeping and "
      "making sounds.",
      corporeal_levels },
    { "Elementalism", 2,
      "A major branch of dezav, the Elementalism skill allows drawing elemental energy or storing it for later use.",
      elementalism_levels },
    { "Kinetics", 2, "The Kinetics skill permits physical interaction with other objects at a distance.",
      kinetics_levels },
    { "Alteration", 2,
      "The Alteration skill enables modification of object properties, element manifestation, and more.",
      alteration_levels },
    { "Imprinting", 2,
      "One of the most advanced skills: manipulating the inception, perception and sentience abilities of other "
      "entities, that is, creating enchanted objects.",
      imprinting_levels },
};

// The family order fixes each family's first_binary_index: 0, 12 and 23.
static const skill_family_definition_t skill_families[] = {
    { "Spellcraft",
      "Spell composition: binding spell fragments together into smart, dynamic spells that adapt to the "
      "environment, interactive control, multi-layered scripts and the manipulation of the current selection.",
      spellcraft_skills, 4 },
    { "Perception",
      "Examining the surroundings or oneself: the physical and magical senses, space and time, and self-awareness "
      "as a bridge between a spell and the world.",
      perception_skills, 5 },
    { "Inception",
      "The twin of the Perception discipline, the Inception skills allow one to act upon the physical and the "
      "magical world.",
      inception_skills, 5 },
};

// Entry i becomes the skilled action with id i, because SkillLevelConfigure indexes the set by the
// SKILLED_ACTION_ value. No level unlocks "Advanced triggers", so its binary index stays -1.
static const char *const skilled_action_names[ SKILLED_ACTION_QTY ] = {
    "Text variables",    "Numeric variables", "Labels",     "Sub-script invocation",
    "Parametric scripts", "Imprinting basics", "Enchanting", "Advanced triggers" };

// The tree is never dumped: the dumper slots do nothing.
static void SkillDumpNothing( const void *, int32_t, FILE * ) {}

// --- Type operations -----------------------------------------------------------

static void SkillRequirementInit( SkillRequirement *requirement ) {
    MStringInit( &requirement->skill_name );
    requirement->level = 0;
    // Stays -1 until the requirement pass of SkillTreeCreate resolves the skill name.
    requirement->binary_index = -1;
}

static void SkillRequirementDestroy( SkillRequirement *requirement ) {
    MStringDestroy( &requirement->skill_name );
}

// The string object counts inside sizeof; only its heap part is added.
static int32_t SkillRequirementMemorySize( const SkillRequirement *requirement ) {
    return (int32_t)sizeof( SkillRequirement ) + MStringHeapSize( &requirement->skill_name );
}

// The constructor slot is ClassMethodSucceed because initialization alone leaves a requirement
// ready.
const ClassMethods skill_requirement_class_methods = {
    CLASS_METHOD( initializer, SkillRequirementInit ), ClassMethodSucceed,
    CLASS_METHOD( destructor, SkillRequirementDestroy ), NULL, NULL, NULL, SkillDumpNothing, NULL,
    CLASS_METHOD( memory_size, SkillRequirementMemorySize ),
};

static void SkillLevelInit( SkillLevel *level ) {
    // SkillFamilyAppendSkill sets the real index right after appending the level.
    level->binary_index = 0;
    MArrayInit( &level->skilled_action_ids );
    MArrayInit( &level->instruction_ids );
    MArrayInit( &level->requirements );
}

static int32_t SkillLevelCreate( SkillLevel *level ) {
    // Action ids are kept as single bytes, matching the uint8_t cast in SkillLevelConfigure.
    MArrayCreate( &level->skilled_action_ids, (int32_t)sizeof( uint8_t ), NULL );
    MArrayCreate( &level->instruction_ids, (int32_t)sizeof( int32_t ), NULL );
    // Given the requirement class methods, the array runs each element's initializer and
    // destructor, so the element strings are handled with it.
    MArrayCreate( &level->requirements, (int32_t)sizeof( SkillRequirement ), &skill_requirement_class_methods );
    return SUCCESS;
}

static void SkillLevelDestroy( SkillLevel *level ) {
    MArrayDestroy( &level->skilled_action_ids );
    MArrayDestroy( &level->instruction_ids );
    MArrayDestroy( &level->requirements );
}

static int32_t SkillLevelMemorySize( const SkillLevel *level ) {
    // The three embedded arrays are taken out of sizeof and counted through MArrayMemorySize
    // instead.
    return (int32_t)( sizeof( SkillLevel ) - 3 * sizeof( MArray ) ) + MArrayMemorySize( &level->skilled_action_ids ) +
           MArrayMemorySize( &level->instruction_ids ) + MArrayMemorySize( &level->requirements );
}

const ClassMethods skill_level_class_methods = {
    CLASS_METHOD( initializer, SkillLevelInit ), CLASS_METHOD( constructor, SkillLevelCreate ),
    CLASS_METHOD( destructor, SkillLevelDestroy ), NULL, NULL, NULL, SkillDumpNothing, NULL,
    CLASS_METHOD( memory_size, SkillLevelMemorySize ),
};

static void SkillInit( Skill *skill ) {
    MStringInit( &skill->name );
    MStringInit( &skill->description );
    MArrayInit( &skill->skill_levels );
    // SkillFamilyAppendSkill sets this before any level is appended.
    skill->first_binary_index = 0;
}

static int32_t SkillCreate( Skill *skill ) {
    return MArrayCreate( &skill->skill_levels, (int32_t)sizeof( SkillLevel ), &skill_level_class_methods );
}

static void SkillDestroy( Skill *skill ) {
    MStringDestroy( &skill->name );
    MStringDestroy( &skill->description );
    MArrayDestroy( &skill->skill_levels );
}

static int32_t SkillMemorySize( const Skill *skill ) {
    return (int32_t)( sizeof( Skill ) - sizeof( MArray ) ) + MStringHeapSize( &skill->name ) +
           MStringHeapSize( &skill->description ) + MArrayMemorySize( &skill->skill_levels );
}

const ClassMethods skill_class_methods = {
    CLASS_METHOD( initializer, SkillInit ), CLASS_METHOD( constructor, SkillCreate ), CLASS_METHOD( destructor, SkillDestroy ), NULL, NULL, NULL,
    SkillDumpNothing, NULL, CLASS_METHOD( memory_size, SkillMemorySize ),
};

static void SkillFamilyInit( SkillFamily *family ) {
    MStringInit( &family->name );
    MStringInit( &family->description );
    MArrayInit( &family->skills );
    // Both fields grow or are set as skills are appended and the family is placed in the tree.
    family->number_of_levels = 0;
    family->first_binary_index = 0;
}

static int32_t SkillFamilyCreate( SkillFamily *family ) {
    return MArrayCreate( &family->skills, (int32_t)sizeof( Skill ), &skill_class_methods );
}

static void SkillFamilyDestroy( SkillFamily *family ) {
    MStringDestroy( &family->name );
    MStringDestroy( &family->description );
    MArrayDestroy( &family->skills );
}

static int32_t SkillFamilyMemorySize( const SkillFamily *family ) {
    return (int32_t)( sizeof( SkillFamily ) - sizeof( MArray ) ) + MStringHeapSize( &family->name ) +
           MStringHeapSize( &family->description ) + MArrayMemorySize( &family->skills );
}

const ClassMethods skill_family_class_methods = {
    CLASS_METHOD( initializer, SkillFamilyInit ), CLASS_METHOD( constructor, SkillFamilyCreate ), CLASS_METHOD( destructor, SkillFamilyDestroy ), NULL, NULL,
    NULL, SkillDumpNothing, NULL, CLASS_METHOD( memory_size, SkillFamilyMemorySize ),
};

// The initializer sets binary_index to -1, which stays until a level that unlocks this action is
// configured.
static void SkilledActionInit( SkilledAction *action ) {
    MStringInit( &action->name );
    action->binary_index = -1;
}

static void SkilledActionDestroy( SkilledAction *action ) {
    MStringDestroy( &action->name );
}

static int32_t SkilledActionMemorySize( const SkilledAction *action ) {
    return (int32_t)sizeof( SkilledAction ) + MStringHeapSize( &action->name );
}

const ClassMethods skilled_action_class_methods = {
    CLASS_METHOD( initializer, SkilledActionInit ), ClassMethodSucceed,
    CLASS_METHOD( destructor, SkilledActionDestroy ), NULL, NULL, NULL, SkillDumpNothing, NULL,
    CLASS_METHOD( memory_size, SkilledActionMemorySize ),
};

// --- Creation --------------------------------------------------------------------

void SkillTreeInit( SkillTree *tree ) {
    MArrayInit( &tree->skill_families );
    tree->number_of_binary_skills = 0;
    MArrayInit( &tree->skilled_action_set.skilled_actions );
    MArrayInit( &tree->skill_instruction_lookup );
    tree->instruction_set = NULL;
}

// Appends one action per entry of skilled_action_names, in order. This must run before any level
// is configured, because levels write into these entries by id.
static int32_t SkilledActionSetConfigure( SkilledActionSet *set ) {
    for ( const char *name : skilled_action_names ) {
        if ( MArrayAppendEmpty( &set->skilled_actions ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The element that was just appended; its name is still empty after the initializer.
        SkilledAction *action = (SkilledAction *)MArrayGetLast( &set->skilled_actions );
        if ( MStringCopyChars( &action->name, name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// What one level unlocks, requires and grants, as its definition says.
static int32_t SkillLevelConfigure( SkillTree *tree, SkillLevel *level, const level_definition_t *definition ) {
    // Copies the requirements by name and level; their binary_index stays -1 until the requirement
    // pass.
    for ( const requirement_definition_t &required : definition->requirements ) {
        if ( required.skill_name == NULL ) {
            break;
        }
        if ( MArrayAppendEmpty( &level->requirements ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        SkillRequirement *requirement = (SkillRequirement *)MArrayGetLast( &level->requirements );
        requirement->level = required.level;
        if ( MStringCopyChars( &requirement->skill_name, required.skill_name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( definition->skilled_action != NO_ACTION ) {
        // The id is both the byte stored in the level and the index into the tree's action set.
        const uint8_t id = (uint8_t)definition->skilled_action;
        if ( MArrayAppend( &level->skilled_action_ids, &id ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The action records which level unlocks it, so SkillTreeGetBinaryIndexForSkilledAction
        // can answer without a search.
        MARRAY_AT( &tree->skilled_action_set.skilled_actions, SkilledAction, id ).binary_index = level->binary_index;
    }
    // Without an instruction set the levels get requirements and actions but no instruction ids,
    // and the lookup stays empty.
    if ( tree->instruction_set == NULL ) {
        return SUCCESS;
    }
    for ( const char *name : definition->instructions ) {
        if ( name == NULL ) {
            break;
        }
        // Lookup by exact name, so every catalogue name must match an instruction of the set, as
        // the next assert demands.
        const int32_t instruction_id =
            InstructionSetFindInstructionChars( tree->instruction_set, name, (int32_t)strlen( name ) );
        M_ASSERT( instruction_id >= 0 );
        if ( MArrayAppendInt32( &level->instruction_ids, instruction_id ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The lookup has one entry per instruction of the set, each filled with -1 by
        // SkillTreeCreate before any level is configured.
        int32_t *granted = &MARRAY_AT( &tree->skill_instruction_lookup, int32_t, instruction_id );
        // An instruction is granted by one level only.
        M_ASSERT( *granted == -1 );
        *granted = level->binary_index;
    }
    return SUCCESS;
}

// Appends a skill of n levels; its levels take the next binary indices of the family.
static int32_t SkillFamilyAppendSkill( SkillTree *tree, SkillFamily *family, const skill_definition_t *definition ) {
    if ( MArrayAppendEmpty( &family->skills ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    Skill *skill = (Skill *)MArrayGetLast( &family->skills );
    // For example, Focus in Spellcraft gets 0 + (3 + 3 + 2) = 8, and Awareness in Perception gets
    // 12 + 3 + 1 = 16.
    skill->first_binary_index = family->first_binary_index + family->number_of_levels;
    if ( MStringCopyChars( &skill->name, definition->name ) != SUCCESS ||
         MStringCopyChars( &skill->description, definition->description ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The constructor leaves the level array empty, so level i lands at index i.
    M_ASSERT( MArraySize( &skill->skill_levels ) == 0 );
    for ( int32_t i = 0; i < definition->levels; i++ ) {
        if ( MArrayAppendEmpty( &skill->skill_levels ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        SkillLevel *level = (SkillLevel *)MArrayGetLast( &skill->skill_levels );
        // Level i + 1 of the skill; Focus level III is 8 + 2 = 10.
        level->binary_index = skill->first_binary_index + i;
        if ( SkillLevelConfigure( tree, level, &definition->level_definitions[ i ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // Advances the count, so the next skill starts right after this one.
    family->number_of_levels += definition->levels;
    return SUCCESS;
}

// The requirement's binary index from its skill name and level; false when no
// skill has the name.
static bool SkillTreeFinalizeRequirement( const SkillTree *tree, SkillRequirement *requirement ) {
    // Searches the families in order and takes the first skill with this name.
    const Skill *skill = SkillTreeGetSkillByName( tree, MStringText( &requirement->skill_name ) );
    if ( skill == NULL ) {
        return false;
    }
    const int32_t skill_level_idx = (int32_t)requirement->level - 1;
    M_ASSERT( skill_level_idx >= 0 && skill_level_idx < MArraySize( &skill->skill_levels ) );
    requirement->binary_index = MARRAY_AT( &skill->skill_levels, SkillLevel, skill_level_idx ).binary_index;
    return true;
}

// A NULL instruction_set builds the tree without any instruction grants.
int32_t SkillTreeCreate( SkillTree *tree, const InstructionSet *instruction_set ) {
    MArrayCreate( &tree->skill_families, (int32_t)sizeof( SkillFamily ), &skill_family_class_methods );
    MArrayCreate( &tree->skilled_action_set.skilled_actions, (int32_t)sizeof( SkilledAction ),
                  &skilled_action_class_methods );
    MArrayCreate( &tree->skill_instruction_lookup, (int32_t)sizeof( int32_t ), NULL );
    tree->number_of_binary_skills = 0;
    // The actions must exist before the families, because SkillLevelConfigure indexes them.
    if ( SkilledActionSetConfigure( &tree->skilled_action_set ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Set before the families are built, because SkillLevelConfigure reads it to decide whether to
    // map instructions.
    tree->instruction_set = instruction_set;
    if ( instruction_set != NULL ) {
        // One -1 per instruction, meaning no level grants it yet; levels then overwrite their own
        // entries.
        const int32_t count = InstructionSetInstructionCount( instruction_set );
        for ( int32_t i = 0; i < count; i++ ) {
            if ( MArrayAppendInt32( &tree->skill_instruction_lookup, -1 ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    for ( const skill_family_definition_t &definition : skill_families ) {
        if ( MArrayAppendEmpty( &tree->skill_families ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        SkillFamily *family = (SkillFamily *)MArrayGetLast( &tree->skill_families );
        // The families run on from each other: Spellcraft at 0, Perception at 12, Inception at 23.
        family->first_binary_index = tree->number_of_binary_skills;
        if ( MStringCopyChars( &family->name, definition.name ) != SUCCESS ||
             MStringCopyChars( &family->description, definition.description ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        for ( int32_t i = 0; i < definition.skill_count; i++ ) {
            if ( SkillFamilyAppendSkill( tree, family, &definition.skills[ i ] ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        // Adds this family's levels to the running total, which becomes the next family's starting
        // index.
        tree->number_of_binary_skills += family->number_of_levels;
    }
    // The total must match the size used elsewhere for a player's binary skill set.
    M_ASSERT( tree->number_of_binary_skills == SKILL_TREE_BINARY_SKILLS );
    // A second pass, because a requirement may name a skill that appears later in the catalogue,
    // such as Arithmancy II requiring Invocation I.
    for ( int32_t f = 0; f < MArraySize( &tree->skill_families ); f++ ) {
        SkillFamily *family = &MARRAY_AT( &tree->skill_families, SkillFamily, f );
        for ( int32_t s = 0; s < MArraySize( &family->skills ); s++ ) {
            Skill *skill = &MARRAY_AT( &family->skills, Skill, s );
            for ( int32_t l = 0; l < MArraySize( &skill->skill_levels ); l++ ) {
                SkillLevel *level = &MARRAY_AT( &skill->skill_levels, SkillLevel, l );
                for ( int32_t r = 0; r < MArraySize( &level->requirements ); r++ ) {
                    const bool check_result =
                        SkillTreeFinalizeRequirement( tree, &MARRAY_AT( &level->requirements, SkillRequirement, r ) );
                    M_ASSERT( check_result );
                }
            }
        }
    }
    return SUCCESS;
}

// Releases the families, with their skills, levels and requirements, through their class methods,
// then releases the action set and the lookup.
void SkillTreeDestroy( SkillTree *tree ) {
    MArrayDestroy( &tree->skill_families );
    MArrayDestroy( &tree->skilled_action_set.skilled_actions );
    MArrayDestroy( &tree->skill_instruction_lookup );
    tree->number_of_binary_skills = 0;
    tree->instruction_set = NULL;
}

// --- Queries -----------------------------------------------------------------------

int32_t SkillTreeGetNumberOfSkillFamilies( const SkillTree *tree ) {
    return MArraySize( &tree->skill_families );
}

// Exact name match, first hit in family order; NULL when no family has the name.
const SkillFamily *SkillTreeGetSkillFamilyByName( const SkillTree *tree, const char *name ) {
    for ( int32_t i = 0; i < MArraySize( &tree->skill_families ); i++ ) {
        const SkillFamily *family = &MARRAY_AT( &tree->skill_families, SkillFamily, i );
        if ( MStringIsEqualChars( &family->name, name ) ) {
            return family;
        }
    }
    return NULL;
}

// Only this family's skills are searched; NULL when none has the name.
const Skill *SkillFamilyGetSkillByName( const SkillFamily *family, const char *name ) {
    for ( int32_t i = 0; i < MArraySize( &family->skills ); i++ ) {
        const Skill *skill = &MARRAY_AT( &family->skills, Skill, i );
        if ( MStringIsEqualChars( &skill->name, name ) ) {
            return skill;
        }
    }
    return NULL;
}

// Scans family by family and returns the first match, or NULL when no skill has the name.
const Skill *SkillTreeGetSkillByName( const SkillTree *tree, const char *name ) {
    for ( int32_t i = 0; i < MArraySize( &tree->skill_families ); i++ ) {
        const Skill *skill = SkillFamilyGetSkillByName( &MARRAY_AT( &tree->skill_families, SkillFamily, i ), name );
        if ( skill != NULL ) {
            return skill;
        }
    }
    return NULL;
}

int32_t SkillGetNumberOfLevels( const Skill *skill ) {
    return MArraySize( &skill->skill_levels );
}

// Levels are one-based: 1 gives element 0, and 0 or a level past the last gives NULL.
const SkillLevel *SkillGetSkillLevel( const Skill *skill, int32_t level ) {
    if ( level < 1 || level > SkillGetNumberOfLevels( skill ) ) {
        return NULL;
    }
    return &MARRAY_AT( &skill->skill_levels, SkillLevel, level - 1 );
}

// Outputs stay NULL, NULL, 0 when no skill's range holds binary_index, such as a negative index or
// one of 35 and above.
void SkillTreeGetSkillLevelForBinaryIndex( const SkillTree *tree, int32_t binary_index, const SkillFamily **family,
                                           const Skill **skill, int32_t *level ) {
    *family = NULL;
    *skill = NULL;
    *level = 0;
    for ( int32_t f = 0; f < MArraySize( &tree->skill_families ); f++ ) {
        const SkillFamily *candidate_family = &MARRAY_AT( &tree->skill_families, SkillFamily, f );
        for ( int32_t s = 0; s < MArraySize( &candidate_family->skills ); s++ ) {
            const Skill *candidate = &MARRAY_AT( &candidate_family->skills, Skill, s );
            // A skill covers first_binary_index through first_binary_index + levels - 1; for
            // example 17 falls in Awareness (16..17) and gives level 17 - 16 + 1 = 2.
            if ( candidate->first_binary_index <= binary_index &&
                 binary_index <= candidate->first_binary_index + SkillGetNumberOfLevels( candidate ) - 1 ) {
                *family = candidate_family;
                *skill = candidate;
                *level = binary_index - candidate->first_binary_index + 1;
                return;
            }
        }
    }
}

// Returns the family itself, not only its name; index is the position in catalogue order.
const SkillFamily *SkillTreeGetSkillFamilyNameByIndex( const SkillTree *tree, int32_t index ) {
    M_ASSERT( index >= 0 && index < MArraySize( &tree->skill_families ) );
    return &MARRAY_AT( &tree->skill_families, SkillFamily, index );
}

const Skill *SkillFamilyGetSkillByIndex( const SkillFamily *family, int32_t skill_index ) {
    M_ASSERT( skill_index >= 0 && skill_index < MArraySize( &family->skills ) );
    return &MARRAY_AT( &family->skills, Skill, skill_index );
}

// The sum of the family's skill level counts, kept by SkillFamilyAppendSkill; for example 11 for
// Perception.
int32_t SkillFamilyGetNumberOfLevels( const SkillFamily *family ) {
    return family->number_of_levels;
}

int32_t SkillTreeGetNumberOfSkilledActions( const SkillTree *tree ) {
    return MArraySize( &tree->skilled_action_set.skilled_actions );
}

// Returns the binary index of the level that unlocks the action, or -1 when no level does.
int32_t SkillTreeGetBinaryIndexForSkilledAction( const SkillTree *tree, int32_t skilled_action_id ) {
    M_ASSERT( skilled_action_id >= 0 && skilled_action_id < MArraySize( &tree->skilled_action_set.skilled_actions ) );
    return MARRAY_AT( &tree->skilled_action_set.skilled_actions, SkilledAction, skilled_action_id ).binary_index;
}

// Returns the granting level's binary index, or -1 when no level grants the instruction. If the
// tree was built without an instruction set, the lookup is empty and every id fails the assert.
int32_t SkillTreeGetBinaryIndexForInstruction( const SkillTree *tree, int32_t instruction_id ) {
    M_ASSERT( instruction_id >= 0 && instruction_id < MArraySize( &tree->skill_instruction_lookup ) );
    return MARRAY_AT( &tree->skill_instruction_lookup, int32_t, instruction_id );
}

// Appends the skill name, a space and then the level through RomanNumeralsAppend; for example
// Sight with level 2 gives "Sight " followed by the numeral for 2.
int32_t SkillAppendSkillLevelNameDirect( const Skill *skill, int32_t skill_level, MString *text ) {
    M_ASSERT( skill != NULL );
    // The level must lie within the range that RomanNumeralsAppend accepts.
    M_ASSERT( skill_level >= ROMAN_NUMERAL_MIN && skill_level <= ROMAN_NUMERAL_MAX );
    if ( MStringAppend( text, &skill->name ) != SUCCESS || MStringAppendChars( text, " " ) != SUCCESS ||
         RomanNumeralsAppend( text, (uint16_t)skill_level ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t SkillTreeAppendSkillLevelNameForBinaryIndex( const SkillTree *tree, int32_t binary_index, MString *text ) {
    const SkillFamily *family = NULL;
    const Skill *skill = NULL;
    int32_t level = 0;
    SkillTreeGetSkillLevelForBinaryIndex( tree, binary_index, &family, &skill, &level );
    // An index that belongs to no skill appends nothing and still reports success.
    if ( skill == NULL ) {
        return SUCCESS;
    }
    if ( SkillAppendSkillLevelNameDirect( skill, level, text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Like the name variant, but appends only the level numeral; an unknown index appends nothing.
int32_t SkillTreeAppendSkillLevelNumberForBinaryIndex( const SkillTree *tree, int32_t binary_index, MString *text ) {
    const SkillFamily *family = NULL;
    const Skill *skill = NULL;
    int32_t level = 0;
    SkillTreeGetSkillLevelForBinaryIndex( tree, binary_index, &family, &skill, &level );
    if ( skill == NULL ) {
        return SUCCESS;
    }
    if ( RomanNumeralsAppend( text, (uint16_t)level ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
