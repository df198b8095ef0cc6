/*
 * Builds the parts of a village meta object type: columns reaching the terrain, cornice corners,
 * windows, gothic windows, a staircase that follows the ground, and affixes on the last entity
 * candidate. Each primitive appends block references, block groups and clear regions to the mot,
 * returning 0 on success or 1 after pushing an error trace. The staircase sets the flavorer's y
 * condition for each step and resets it at the end. Affixes attach to the last entity of the last
 * entity distribution, and the Append and Normalize calls act on the last affix, so an affix must
 * be added before its values, and normalized once after them.
 */
#include "s_gen_village.h"

#include "cs_error.h"
#include "s_main.h"
#include "s_skill_tree.h"

static const error_module_t error_module[] = { "server\\s_gen_village.cpp" };

// Ors the complement bit into a form, so C( 22 ) is form 22 taken as its complement; the cast fits
// the 16-bit form fields below.
#define C( form ) ( (uint16_t)( ( form ) | MOT_FORM_COMPLEMENT ) )

#define AIR MOT_TERRAIN_AIR
#define WHITESTONE MOT_TERRAIN_WHITESTONE
#define WOOD MOT_TERRAIN_WOOD

// Block words the primitives write.
#define WORD_AIR 0x000001u              // air, full cube
#define WORD_WOOD 0x000007u             // wood, full cube
// Bytes follow the block word layout (material, form, rest): this word is 1 | 1 << 8 | 7 << 16,
// and WORD_WOOD_ABOVE_AIR swaps the material and rest bytes over the same form, which is how the
// staircase alternates half steps.
#define WORD_WOOD_BELOW_AIR 0x070101u   // wood in the complement of form 1, air in form 1
#define WORD_WOOD_ABOVE_AIR 0x010107u   // wood in form 1, air in its complement

// Staircase: six steps, one block down every two.
#define STAIRCASE_STEPS 6
// Every staircase group and clear region spans these two z values, so the stairs are two blocks
// wide.
#define STAIRCASE_Z_MIN 7
#define STAIRCASE_Z_MAX 8

// --- Columns ---------------------------------------------------------------------

static int32_t MotAddColumnClearRegion( MetaObjectType *mot, int32_t x, int32_t z ) {
    // A clear region one column wide, from local y 0 to y 1 against the global maximum; both
    // column kinds share it.
    return MotAddClearRegionReference( mot, x, x, 0, Y_REFERENCE_LOCAL, 1, Y_REFERENCE_GLOBAL_MAX, z, z, 1 );
}

// Adds a wood group and then the clear region over one x, z column; if the group fails, the region
// is not added (short-circuit), and 1 is returned with a trace.
int32_t MotAddYSmartColumn( MetaObjectType *mot, int32_t x, int32_t z ) {
    // The group comes first: it widens the gmax limits to y 1, which the
    // clear region then asserts.
    if ( MotAddBlockGroupReference( mot, x, x, 0, Y_REFERENCE_LOCAL, 1, Y_REFERENCE_GLOBAL_MAX, z, z, WORD_WOOD, 1,
                                    AIR, MOT_FILL_METHOD_NONE, 0 ) != SUCCESS ||
         MotAddColumnClearRegion( mot, x, z ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Like the wood column, but of whitestone in the given form with the given complement terrain, and
// the group ends at y -1 against the global maximum, two blocks below the top of the shared clear
// region.
int32_t MotAddYSmartColumnForm2( MetaObjectType *mot, int32_t x, int32_t z, uint16_t form,
                                 uint8_t complement_terrain ) {
    const uint32_t word = MotPackBlock( WHITESTONE, form, complement_terrain );
    if ( MotAddBlockGroupReference( mot, x, x, 0, Y_REFERENCE_LOCAL, -1, Y_REFERENCE_GLOBAL_MAX, z, z, word, 0, 0,
                                    MOT_FILL_METHOD_NONE, 0 ) != SUCCESS ||
         MotAddColumnClearRegion( mot, x, z ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Cornice corners -----------------------------------------------------------

struct mot_block_t {
    // Position in template coordinates, then the three values handed in this order to
    // MotAddBlockReference.
    int32_t x, y, z;
    uint8_t terrain;
    uint16_t form;
    uint8_t complement_terrain;
};

// Each corner adds eight blocks, pairing wood and whitestone at y 3 and y 4.
#define CORNICE_BLOCKS 8

// The NW corner lies in x 0 to 2 and z 0 to 2; NE mirrors it in x (2 to 7, 1 to 8, 0 to 9), SW
// mirrors it in z (0 to 6, 1 to 5, 2 to 4), and SE mirrors both, each with its own forms.
static const mot_block_t cornice_nw[ CORNICE_BLOCKS ] = {
    { 2, 3, 0, WOOD, 63, AIR },           { 1, 3, 0, WHITESTONE, 0, 0 },  { 1, 4, 0, WHITESTONE, C( 50 ), WOOD },
    { 1, 3, 1, WOOD, C( 22 ), AIR },      { 1, 4, 1, WOOD, 0, 0 },        { 0, 3, 1, WHITESTONE, 0, 0 },
    { 0, 4, 1, WHITESTONE, C( 52 ), WOOD }, { 0, 3, 2, WOOD, 72, AIR } };
static const mot_block_t cornice_ne[ CORNICE_BLOCKS ] = {
    { 7, 3, 0, WOOD, 62, AIR },           { 8, 3, 0, WHITESTONE, 0, 0 },  { 8, 4, 0, WHITESTONE, C( 51 ), WOOD },
    { 8, 3, 1, WOOD, C( 23 ), AIR },      { 8, 4, 1, WOOD, 0, 0 },        { 9, 3, 1, WHITESTONE, 0, 0 },
    { 9, 4, 1, WHITESTONE, C( 54 ), WOOD }, { 9, 3, 2, WOOD, 70, AIR } };
static const mot_block_t cornice_sw[ CORNICE_BLOCKS ] = {
    { 2, 3, 6, WOOD, 65, AIR },           { 1, 3, 6, WHITESTONE, 0, 0 },  { 1, 4, 6, WHITESTONE, C( 48 ), WOOD },
    { 1, 3, 5, WOOD, C( 24 ), AIR },      { 1, 4, 5, WOOD, 0, 0 },        { 0, 3, 5, WHITESTONE, 0, 0 },
    { 0, 4, 5, WHITESTONE, C( 53 ), WOOD }, { 0, 3, 4, WOOD, 68, AIR } };
static const mot_block_t cornice_se[ CORNICE_BLOCKS ] = {
    { 7, 3, 6, WOOD, 64, AIR },           { 8, 3, 6, WHITESTONE, 0, 0 },  { 8, 4, 6, WHITESTONE, C( 49 ), WOOD },
    { 8, 3, 5, WOOD, C( 25 ), AIR },      { 8, 4, 5, WOOD, 0, 0 },        { 9, 3, 5, WHITESTONE, 0, 0 },
    { 9, 4, 5, WHITESTONE, C( 55 ), WOOD }, { 9, 3, 4, WOOD, 66, AIR } };

// Adds the blocks in table order and stops at the first failure, returning 1 without a trace;
// blocks added before it stay in the mot, and callers push the trace.
static int32_t MotAddBlocks( MetaObjectType *mot, const mot_block_t *blocks, int32_t count ) {
    for ( int32_t i = 0; i < count; i++ ) {
        const mot_block_t *b = &blocks[ i ];
        if ( MotAddBlockReference( mot, b->x, b->y, b->z, b->terrain, b->form, b->complement_terrain ) != SUCCESS ) {
            return 1;
        }
    }
    return SUCCESS;
}

// The four corner functions differ only in the table they add.
int32_t MotAddCorniceCornerNW( MetaObjectType *mot ) {
    if ( MotAddBlocks( mot, cornice_nw, CORNICE_BLOCKS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotAddCorniceCornerNE( MetaObjectType *mot ) {
    if ( MotAddBlocks( mot, cornice_ne, CORNICE_BLOCKS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotAddCorniceCornerSW( MetaObjectType *mot ) {
    if ( MotAddBlocks( mot, cornice_sw, CORNICE_BLOCKS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotAddCorniceCornerSE( MetaObjectType *mot ) {
    if ( MotAddBlocks( mot, cornice_se, CORNICE_BLOCKS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Windows -----------------------------------------------------------------------

// A group of one block word whose two y bounds use the template's reference.
static int32_t MotAddPlainGroup( MetaObjectType *mot, int32_t x_min, int32_t x_max, int32_t y_min, int32_t y_max,
                                 int32_t z_min, int32_t z_max, uint32_t word ) {
    // Both y bounds use the template's current y_reference, so the y values here are relative to
    // whichever reference the caller has set.
    return MotAddBlockGroupReference( mot, x_min, x_max, y_min, mot->y_reference, y_max, mot->y_reference, z_min,
                                      z_max, word, 0, 0, MOT_FILL_METHOD_NONE, 0 );
}

// Clears row y 2 from x_min to x_max to air, then puts a lintel at y 3: one block of C( 1 ) for
// width 1, otherwise end pieces C( 2 ) and C( 3 ) with a middle group only above width 2. For
// example, x 3 to 6 gives air at x 3 to 6, C( 2 ) at x 3, middle words at x 4 and 5, and C( 3 ) at
// x 6.
int32_t MotAddXVariableWindow( MetaObjectType *mot, int32_t x_min, int32_t x_max, int32_t z ) {
    const int32_t width = x_max - x_min + 1;
    bool ok = MotAddPlainGroup( mot, x_min, x_max, 2, 2, z, z, WORD_AIR ) == SUCCESS;
    if ( ok && width == 1 ) {
        ok = MotAddBlockReference( mot, x_min, 3, z, WOOD, C( 1 ), AIR ) == SUCCESS;
    } else if ( ok ) {
        ok = MotAddBlockReference( mot, x_min, 3, z, WOOD, C( 2 ), AIR ) == SUCCESS &&
             ( width <= 2 || MotAddPlainGroup( mot, x_min + 1, x_max - 1, 3, 3, z, z, WORD_WOOD_BELOW_AIR ) == SUCCESS ) &&
             MotAddBlockReference( mot, x_max, 3, z, WOOD, C( 3 ), AIR ) == SUCCESS;
    }
    if ( ! ok ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The window always ends at z 4 and only its start varies. With z_min 4 it is one block of C( 1 );
// with z_min 2 the width is 3, so the ends are z 2 (C( 4 )) and z 4 (C( 5 )) and the middle is z
// 3.
int32_t MotAddZVariableWindow( MetaObjectType *mot, int32_t x, int32_t z_min ) {
    const int32_t z_max = 4;
    const int32_t width = z_max - z_min + 1;
    bool ok = MotAddPlainGroup( mot, x, x, 2, 2, z_min, z_max, WORD_AIR ) == SUCCESS;
    if ( ok && z_min == z_max ) {
        ok = MotAddBlockReference( mot, x, 3, z_max, WOOD, C( 1 ), AIR ) == SUCCESS;
    } else if ( ok ) {
        ok = MotAddBlockReference( mot, x, 3, z_min, WOOD, C( 4 ), AIR ) == SUCCESS &&
             ( width <= 2 || MotAddPlainGroup( mot, x, x, 3, 3, z_min + 1, z_max - 1, WORD_WOOD_BELOW_AIR ) == SUCCESS ) &&
             MotAddBlockReference( mot, x, 3, z_max, WOOD, C( 5 ), AIR ) == SUCCESS;
    }
    if ( ! ok ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Two adjacent columns at x and x + 1, each with a capped top at y 47 (complemented forms 44 and
// 42) over y 40 to 46. The two columns share a form byte, with material and rest bytes swapped.
int32_t MotAddGothicWindowAlongX( MetaObjectType *mot, int32_t x, int32_t z ) {
    if ( MotAddBlockReference( mot, x, 47, z, WHITESTONE, C( 44 ), AIR ) != SUCCESS ||
         MotAddBlockReference( mot, x + 1, 47, z, WHITESTONE, C( 42 ), AIR ) != SUCCESS ||
         MotAddPlainGroup( mot, x, x, 40, 46, z, z, 0x062f01u ) != SUCCESS ||
         MotAddPlainGroup( mot, x + 1, x + 1, 40, 46, z, z, 0x012f06u ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The same shape as the x version turned to run over z and z + 1, with tops C( 45 ) and C( 43 )
// and a different form byte in the shaft words.
int32_t MotAddGothicWindowAlongZ( MetaObjectType *mot, int32_t x, int32_t z ) {
    if ( MotAddBlockReference( mot, x, 47, z, WHITESTONE, C( 45 ), AIR ) != SUCCESS ||
         MotAddBlockReference( mot, x, 47, z + 1, WHITESTONE, C( 43 ), AIR ) != SUCCESS ||
         MotAddPlainGroup( mot, x, x, 40, 46, z, z, 0x012e06u ) != SUCCESS ||
         MotAddPlainGroup( mot, x, x, 40, 46, z + 1, z + 1, 0x062e01u ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Staircase -----------------------------------------------------------------------

int32_t MotAddXVariableStairCase( MetaObjectType *mot, int32_t x_start, uint8_t reverse ) {
    // The generator evaluates y conditions against the global references only.
    M_ASSERT( mot->y_reference == Y_REFERENCE_GLOBAL_MIN || mot->y_reference == Y_REFERENCE_GLOBAL_MAX );
    // Captured once so every step, and the reset after the loop, use the same reference.
    const int32_t ref = mot->y_reference;
    for ( int32_t i = 0; i < STAIRCASE_STEPS; i++ ) {
        // With reverse set, the stairs run toward decreasing x from x_start.
        const int32_t x = reverse ? x_start - i : x_start + i;
        // Steps 0 to 5 give h 0, 0, 1, 1, 2, 2: each block level holds two half steps.
        const int32_t h = i / 2;
        // A step appears only where the lowest terrain under it lies below it.
        mot->flavorer.y_condition_type = MOT_Y_CONDITION_MIN_BELOW_MAX;
        mot->flavorer.y_condition_min = 0;
        // The step is conditioned on the range from y 0 down to y -h, in the reference's terms.
        mot->flavorer.y_condition_max = -h;
        mot->flavorer.y_condition_reference = ref;
        // Even steps use WORD_WOOD_BELOW_AIR and odd steps WORD_WOOD_ABOVE_AIR, both at y -h - 1,
        // so the pair makes two half steps within one block.
        const uint32_t step = ( i % 2 == 0 ) ? WORD_WOOD_BELOW_AIR : WORD_WOOD_ABOVE_AIR;
        // The air group from -h to -1 clears the space above a lowered step; at h 0 the range
        // would be empty, so it is skipped. For i 4 (h 2): air at y -2 to -1, the step at y -3,
        // and a clear region over y -3 to -1.
        if ( ( h > 0 && MotAddBlockGroupReference( mot, x, x, -h, ref, -1, ref, STAIRCASE_Z_MIN, STAIRCASE_Z_MAX,
                                                   WORD_AIR, 0, 0, MOT_FILL_METHOD_NONE, 1 ) != SUCCESS ) ||
             MotAddBlockGroupReference( mot, x, x, -h - 1, ref, -h - 1, ref, STAIRCASE_Z_MIN, STAIRCASE_Z_MAX, step, 0,
                                        0, MOT_FILL_METHOD_NONE, 1 ) != SUCCESS ||
             MotAddClearRegionReference( mot, x, x, -h - 1, ref, -1, ref, STAIRCASE_Z_MIN, STAIRCASE_Z_MAX, 1 ) !=
                 SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // Resets the condition so primitives added after the staircase are not conditioned on its last
    // step.
    mot->flavorer.y_condition_type = MOT_Y_CONDITION_NONE;
    mot->flavorer.y_condition_min = 0;
    mot->flavorer.y_condition_max = 0;
    mot->flavorer.y_condition_reference = ref;
    return SUCCESS;
}

// --- Affixes ---------------------------------------------------------------------------

static MetaObjectEntity *MotLastEntity( MetaObjectType *mot ) {
    // Both asserts require at least one distribution with at least one entity, so a candidate must
    // be added before any affix call.
    M_ASSERT( ! MArrayIsEmpty( &mot->entity_distributions ) );
    MetaObjectEntityDistribution *place =
        (MetaObjectEntityDistribution *)MArrayGetLast( &mot->entity_distributions );
    M_ASSERT( ! MArrayIsEmpty( &place->entities ) );
    return (MetaObjectEntity *)MArrayGetLast( &place->entities );
}

// Takes the last affix whatever its type; the Append and Normalize calls rely on the caller having
// just added the right kind.
static EntityAffix *MotLastAffix( MetaObjectType *mot ) {
    MetaObjectEntity *entity = MotLastEntity( mot );
    M_ASSERT( ! MArrayIsEmpty( &entity->affixes ) );
    return (EntityAffix *)MArrayGetLast( &entity->affixes );
}

// A new affix of this type on the last candidate: empty text and distribution.
static EntityAffix *MotLastEntityAddAffix( MetaObjectType *mot, int32_t type ) {
    // Returns NULL on append failure without a trace; each caller pushes one.
    MetaObjectEntity *entity = MotLastEntity( mot );
    if ( MArrayAppendEmpty( &entity->affixes ) != SUCCESS ) {
        return NULL;
    }
    EntityAffix *affix = (EntityAffix *)MArrayGetLast( &entity->affixes );
    // Only the type is set here; each caller fills the fields its type uses.
    affix->type = type;
    return affix;
}

int32_t MotLastEntityAddAffixFlag( MetaObjectType *mot, uint64_t flags ) {
    EntityAffix *affix = MotLastEntityAddAffix( mot, AFFIX_ADD_FLAG );
    if ( affix == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    affix->flags = flags;
    return SUCCESS;
}

int32_t MotLastEntityAddAffixScript( MetaObjectType *mot, const char *script_filename ) {
    EntityAffix *affix = MotLastEntityAddAffix( mot, AFFIX_SCRIPT );
    // If the text copy fails, the affix stays appended with its type set and an empty text.
    if ( affix == NULL || MStringCopyChars( &affix->text, script_filename ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotLastEntityAddAffixEventHandler( MetaObjectType *mot, const char *handler_name ) {
    EntityAffix *affix = MotLastEntityAddAffix( mot, AFFIX_EVENT_HANDLER );
    if ( affix == NULL || MStringCopyChars( &affix->text, handler_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Set only after the handler name has been copied.
    affix->event_id = MOT_AFFIX_EVENT_ID;
    return SUCCESS;
}

int32_t MotLastEntityAddAffixConscious( MetaObjectType *mot ) {
    if ( MotLastEntityAddAffix( mot, AFFIX_CONSCIOUS ) == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotLastEntityAddAffixWrittenSpell( MetaObjectType *mot ) {
    if ( MotLastEntityAddAffix( mot, AFFIX_WRITTEN_SPELL ) == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotLastEntityAffixWrittenSpellAppend( MetaObjectType *mot, const char *script_filename, int32_t weight ) {
    EntityAffix *affix = MotLastAffix( mot );
    const MArray *names = &server.world.script_filenames;
    int32_t script_filename_index = -1;
    // A linear search that stops at the first exact match among the world's script filenames; a
    // name not in the list leaves -1 and trips the assert.
    for ( int32_t i = 0; i < MArraySize( names ) && script_filename_index < 0; i++ ) {
        if ( MStringIsEqualChars( &MARRAY_AT( names, MString, i ), script_filename ) ) {
            script_filename_index = i;
        }
    }
    M_ASSERT( script_filename_index >= 0 );
    // The distribution stores the filename's index, not the name, with the given weight.
    if ( DistributionAppendValue( &affix->distribution, script_filename_index, weight ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotLastEntityAddAffixLearnableSkills( MetaObjectType *mot ) {
    if ( MotLastEntityAddAffix( mot, AFFIX_LEARNABLE_SKILLS ) == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotLastEntityAffixLearnableSkillsAppend( MetaObjectType *mot, const char *family_name,
                                                 const char *skill_name, int32_t level, int32_t weight ) {
    // A zero weight returns before any lookup, so a zero-weight entry need not name an existing
    // skill.
    if ( weight == 0 ) {
        return SUCCESS;
    }
    EntityAffix *affix = MotLastAffix( mot );
    int32_t skill_binary_index = -1;
    // Each lookup runs only when the one before it found something; a missing family, skill or
    // level leaves the index at -1 for the assert.
    const SkillFamily *family = SkillTreeGetSkillFamilyByName( &server.skill_tree, family_name );
    const Skill *skill = family == NULL ? NULL : SkillFamilyGetSkillByName( family, skill_name );
    const SkillLevel *skill_level = skill == NULL ? NULL : SkillGetSkillLevel( skill, level );
    if ( skill_level != NULL ) {
        skill_binary_index = skill_level->binary_index;
    }
    M_ASSERT( skill_binary_index >= 0 );
    if ( DistributionAppendValue( &affix->distribution, skill_binary_index, weight ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Asserts a non-empty distribution that is not yet normalized, so it runs once, after every value
// has been appended to the last affix.
void MotLastEntityAffixDistributionNormalize( MetaObjectType *mot ) {
    EntityAffix *affix = MotLastAffix( mot );
    M_ASSERT( ! MArrayIsEmpty( &affix->distribution.values ) );
    M_ASSERT( ! affix->distribution.normalized );
    DistributionNormalize( &affix->distribution );
}
