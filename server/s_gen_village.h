// Building primitives: fixed patterns added to a structure template under
// construction (s_metaobject_type). Columns that reach down to the terrain
// under each cell, the house's cornice corners, window openings with their
// lintels, the tower's pointed windows, a staircase whose steps appear only
// where the ground under them is low enough, and the affixes of the entity
// candidate added last.
//
// Every element takes the template's current flavorer and, unless said
// otherwise, its current y reference for both y bounds; coordinates are
// template coordinates before MotFinalize adds the margin. Each primitive
// appends its elements in a fixed order (the generation draws them in that
// order) and returns 0, or non-zero with its frame on the error trace when an
// element cannot be appended (the elements added before stay).
//
// Called on the server thread while the world is created.
#pragma once

#include <cstdint>

#include "s_metaobject_type.h"

// The handler event of AFFIX_EVENT_HANDLER: the last of the entity events.
#define MOT_AFFIX_EVENT_ID 2

// A wood column from the column's own terrain up to y 1 above the template's
// base: air in those cells becomes wood, solid terrain stays. One group and
// one clear region.
int32_t MotAddYSmartColumn( MetaObjectType *mot, int32_t x, int32_t z );
// A whitestone column of this form (bit 15: the complement form) from the
// column's terrain to y -1, and the same clear region as MotAddYSmartColumn.
int32_t MotAddYSmartColumnForm2( MetaObjectType *mot, int32_t x, int32_t z, uint16_t form,
                                 uint8_t complement_terrain );

// Eight blocks each, at the corners of the 10 x 7 body of the house, y 3 and 4.
int32_t MotAddCorniceCornerNW( MetaObjectType *mot );
int32_t MotAddCorniceCornerNE( MetaObjectType *mot );
int32_t MotAddCorniceCornerSW( MetaObjectType *mot );
int32_t MotAddCorniceCornerSE( MetaObjectType *mot );

// An opening at y 2 over x_min .. x_max of row z, with a wooden lintel at y 3.
int32_t MotAddXVariableWindow( MetaObjectType *mot, int32_t x_min, int32_t x_max, int32_t z );
// The same along z, from z_min to z 4 in column x.
int32_t MotAddZVariableWindow( MetaObjectType *mot, int32_t x, int32_t z_min );

// Pointed windows of the tower: two columns y 40 .. 46 and an arch at y 47.
int32_t MotAddGothicWindowAlongX( MetaObjectType *mot, int32_t x, int32_t z );
int32_t MotAddGothicWindowAlongZ( MetaObjectType *mot, int32_t x, int32_t z );

// Six steps at z 7 .. 8 from x_start (towards lower x when reverse is set),
// one block down every two steps, each only where the lowest terrain under it
// lies below the step. Keeps the flavorer's control fields; resets its y
// condition afterwards. The template's y reference must be a global one.
int32_t MotAddXVariableStairCase( MetaObjectType *mot, int32_t x_start, uint8_t reverse );

// Affixes of the last candidate of the last entity place (it must exist).
int32_t MotLastEntityAddAffixFlag( MetaObjectType *mot, uint64_t flags );
int32_t MotLastEntityAddAffixScript( MetaObjectType *mot, const char *script_filename );
int32_t MotLastEntityAddAffixEventHandler( MetaObjectType *mot, const char *handler_name );
int32_t MotLastEntityAddAffixConscious( MetaObjectType *mot );
int32_t MotLastEntityAddAffixWrittenSpell( MetaObjectType *mot );
// The file's index in the world's script file list (it must be there) with
// this weight; weight 0 appends nothing.
int32_t MotLastEntityAffixWrittenSpellAppend( MetaObjectType *mot, const char *script_filename, int32_t weight );
int32_t MotLastEntityAddAffixLearnableSkills( MetaObjectType *mot );
// The binary index of the level (1-based) of the named skill in the server's
// skill tree (it must exist) with this weight; weight 0 looks nothing up.
int32_t MotLastEntityAffixLearnableSkillsAppend( MetaObjectType *mot, const char *family_name,
                                                 const char *skill_name, int32_t level, int32_t weight );
// Normalizes the last affix's distribution: not empty, not normalized yet.
void MotLastEntityAffixDistributionNormalize( MetaObjectType *mot );
