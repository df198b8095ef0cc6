// The built-in buildings that world generation scatters over every world: the
// house (a wooden cabin with its windows, door, outside staircase, logs on
// the roof and loot inside) and the tower (a whitestone keep with blackstone
// wings, four loot floors, halls, shafts and battlements), with the books'
// learnable skills and the scrolls' written spells of their loot.
//
// Every definition fills a work template from MotStart to MotFinalize; the
// template table appends a copy of it. Each function returns 0, or non-zero
// with its frame on the error trace when an array cannot grow (the template
// keeps what was added before).
#pragma once

#include <cstdint>

#include "s_metaobject_type.h"

// MotConfigureBook: kind 1 gives the house's weights, every other kind the tower's.
#define MOT_BOOK_KIND_HOUSE 1
#define MOT_BOOK_KIND_TOWER 2

// The house's corner posts, each with its supports down to the terrain, its
// cornice corner and two single blocks.
int32_t MotAddHouseCornerNW( MetaObjectType *mot );
int32_t MotAddHouseCornerNE( MetaObjectType *mot );
int32_t MotAddHouseCornerSW( MetaObjectType *mot );
int32_t MotAddHouseCornerSE( MetaObjectType *mot );
// The house's outer walls: five block groups each.
int32_t MotAddHouseWallW( MetaObjectType *mot );
int32_t MotAddHouseWallE( MetaObjectType *mot );
int32_t MotAddHouseWallN( MetaObjectType *mot );
int32_t MotAddHouseWallS( MetaObjectType *mot );

// A learnable-skills affix on the last candidate, a book: one of the 35 skill
// levels by the weights of this kind.
int32_t MotConfigureBook( MetaObjectType *mot, int32_t kind );
// A written-spell affix on the last candidate, a scroll: one of the five
// starter scroll scripts, 3 : 2 : 2 : 1 : 1.
int32_t MotConfigureScroll( MetaObjectType *mot );

int32_t MotDefineHouse( MetaObjectType *mot );
// The eight loot places and the backpack of the house's room.
int32_t MotAddHouseEntities( MetaObjectType *mot );
int32_t MotDefineTower( MetaObjectType *mot );
// The 20 loot places of one tower floor at height y.
int32_t MotAddTowerEntities( MetaObjectType *mot, int32_t kind, int32_t y );
// The seven roof blocks of each corner of the tower's core.
int32_t MotAddTowerRoofCornerNW( MetaObjectType *mot );
int32_t MotAddTowerRoofCornerNE( MetaObjectType *mot );
int32_t MotAddTowerRoofCornerSW( MetaObjectType *mot );
int32_t MotAddTowerRoofCornerSE( MetaObjectType *mot );
