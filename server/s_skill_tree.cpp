#include "s_skill_tree.h"

#include <cstring>

#include "cs_error.h"

static const error_module_t error_module[] = { "server\\s_skill_tree.cpp" };

// The skills of each family in order, with their number of levels.
struct skill_definition_t {
    const char *name;
    int32_t levels;
};

struct skill_family_definition_t {
    const char *name;
    const skill_definition_t *skills;
    int32_t skill_count;
};

static const skill_definition_t spellcraft_skills[] = {
    { "Arithmancy", 3 }, { "Invocation", 3 }, { "Expression", 2 }, { "Focus", 4 } };
static const skill_definition_t perception_skills[] = {
    { "Sight", 3 }, { "Hearing", 1 }, { "Awareness", 2 }, { "Survival", 2 }, { "Expanse", 3 } };
static const skill_definition_t inception_skills[] = {
    { "Corporeal", 4 }, { "Elementalism", 2 }, { "Kinetics", 2 }, { "Alteration", 2 }, { "Imprinting", 2 } };

static const skill_family_definition_t skill_families[] = {
    { "Spellcraft", spellcraft_skills, 4 }, { "Perception", perception_skills, 5 }, { "Inception", inception_skills, 5 } };

// Templates and skills are never dumped: the dumper slot does nothing.
static void SkillDumpNothing( const void *, int32_t, FILE * ) {}

// --- Type operations -----------------------------------------------------------

static void SkillInit( Skill *skill ) {
    MStringInit( &skill->name );
    MArrayInit( &skill->skill_levels );
    skill->first_binary_index = 0;
}

static int32_t SkillCreate( Skill *skill ) {
    return MArrayCreate( &skill->skill_levels, (int32_t)sizeof( SkillLevel ), NULL );
}

static void SkillDestroy( Skill *skill ) {
    MStringDestroy( &skill->name );
    MArrayDestroy( &skill->skill_levels );
}

static int32_t SkillMemorySize( const Skill *skill ) {
    return (int32_t)( sizeof( Skill ) - sizeof( MArray ) ) + MStringHeapSize( &skill->name ) +
           MArrayMemorySize( &skill->skill_levels );
}

const ClassMethods skill_class_methods = {
    CLASS_METHOD( initializer, SkillInit ), CLASS_METHOD( constructor, SkillCreate ), CLASS_METHOD( destructor, SkillDestroy ), NULL, NULL, NULL,
    SkillDumpNothing, NULL, CLASS_METHOD( memory_size, SkillMemorySize ),
};

static void SkillFamilyInit( SkillFamily *family ) {
    MStringInit( &family->name );
    MArrayInit( &family->skills );
    family->number_of_levels = 0;
    family->first_binary_index = 0;
}

static int32_t SkillFamilyCreate( SkillFamily *family ) {
    return MArrayCreate( &family->skills, (int32_t)sizeof( Skill ), &skill_class_methods );
}

static void SkillFamilyDestroy( SkillFamily *family ) {
    MStringDestroy( &family->name );
    MArrayDestroy( &family->skills );
}

static int32_t SkillFamilyMemorySize( const SkillFamily *family ) {
    return (int32_t)( sizeof( SkillFamily ) - sizeof( MArray ) ) + MStringHeapSize( &family->name ) +
           MArrayMemorySize( &family->skills );
}

const ClassMethods skill_family_class_methods = {
    CLASS_METHOD( initializer, SkillFamilyInit ), CLASS_METHOD( constructor, SkillFamilyCreate ), CLASS_METHOD( destructor, SkillFamilyDestroy ), NULL, NULL,
    NULL, SkillDumpNothing, NULL, CLASS_METHOD( memory_size, SkillFamilyMemorySize ),
};

// --- Creation --------------------------------------------------------------------

void SkillTreeInit( SkillTree *tree ) {
    MArrayInit( &tree->skill_families );
    tree->number_of_binary_skills = 0;
}

// Appends a skill of n levels; its levels take the next binary indices of the family.
static int32_t SkillFamilyAppendSkill( SkillFamily *family, const char *name, int32_t levels ) {
    if ( MArrayAppendEmpty( &family->skills ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    Skill *skill = (Skill *)MArrayGetLast( &family->skills );
    skill->first_binary_index = family->first_binary_index + family->number_of_levels;
    if ( MStringCopyChars( &skill->name, name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < levels; i++ ) {
        SkillLevel level = { skill->first_binary_index + i };
        if ( MArrayAppend( &skill->skill_levels, &level ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    family->number_of_levels += levels;
    return SUCCESS;
}

int32_t SkillTreeCreate( SkillTree *tree ) {
    MArrayCreate( &tree->skill_families, (int32_t)sizeof( SkillFamily ), &skill_family_class_methods );
    tree->number_of_binary_skills = 0;
    for ( const skill_family_definition_t &definition : skill_families ) {
        if ( MArrayAppendEmpty( &tree->skill_families ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        SkillFamily *family = (SkillFamily *)MArrayGetLast( &tree->skill_families );
        family->first_binary_index = tree->number_of_binary_skills;
        if ( MStringCopyChars( &family->name, definition.name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        for ( int32_t i = 0; i < definition.skill_count; i++ ) {
            if ( SkillFamilyAppendSkill( family, definition.skills[ i ].name, definition.skills[ i ].levels ) !=
                 SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        tree->number_of_binary_skills += family->number_of_levels;
    }
    M_ASSERT( tree->number_of_binary_skills == SKILL_TREE_BINARY_SKILLS );
    return SUCCESS;
}

void SkillTreeDestroy( SkillTree *tree ) {
    MArrayDestroy( &tree->skill_families );
    tree->number_of_binary_skills = 0;
}

// --- Queries -----------------------------------------------------------------------

int32_t SkillTreeGetNumberOfSkillFamilies( const SkillTree *tree ) {
    return MArraySize( &tree->skill_families );
}

const SkillFamily *SkillTreeGetSkillFamilyByName( const SkillTree *tree, const char *name ) {
    for ( int32_t i = 0; i < MArraySize( &tree->skill_families ); i++ ) {
        const SkillFamily *family = &MARRAY_AT( &tree->skill_families, SkillFamily, i );
        if ( MStringIsEqualChars( &family->name, name ) ) {
            return family;
        }
    }
    return NULL;
}

const Skill *SkillFamilyGetSkillByName( const SkillFamily *family, const char *name ) {
    for ( int32_t i = 0; i < MArraySize( &family->skills ); i++ ) {
        const Skill *skill = &MARRAY_AT( &family->skills, Skill, i );
        if ( MStringIsEqualChars( &skill->name, name ) ) {
            return skill;
        }
    }
    return NULL;
}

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

const SkillLevel *SkillGetSkillLevel( const Skill *skill, int32_t level ) {
    if ( level < 1 || level > SkillGetNumberOfLevels( skill ) ) {
        return NULL;
    }
    return &MARRAY_AT( &skill->skill_levels, SkillLevel, level - 1 );
}

void SkillTreeGetSkillLevelForBinaryIndex( const SkillTree *tree, int32_t binary_index, const SkillFamily **family,
                                           const Skill **skill, int32_t *level ) {
    *family = NULL;
    *skill = NULL;
    *level = 0;
    for ( int32_t f = 0; f < MArraySize( &tree->skill_families ); f++ ) {
        const SkillFamily *candidate_family = &MARRAY_AT( &tree->skill_families, SkillFamily, f );
        for ( int32_t s = 0; s < MArraySize( &candidate_family->skills ); s++ ) {
            const Skill *candidate = &MARRAY_AT( &candidate_family->skills, Skill, s );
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
