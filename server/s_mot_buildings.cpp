/*
 * Builds the house and tower structure templates by appending block groups, clear regions,
 * entities and loot places to a work template, mostly by walking const tables with small helpers
 * for corner posts, wall boxes, roof corners and book and scroll weights. Each helper chains its
 * calls so that the first failure stops the rest and returns 1, and whatever was appended before
 * that stays in the template. Box heights are taken relative to the template's y_reference, so
 * MotStart runs first and MotFinalize last. Loot is built place by place:
 * MotEntityDistributionStart2 opens a place, candidates are added with frequencies, affix setup
 * acts on the last candidate, and the place is normalized once its candidates are in.
 */
#include "s_mot_buildings.h"

#include "cs_error.h"
#include "s_gen_village.h"

static const error_module_t error_module[] = { "server\\s_mot_buildings.cpp" };

#define AIR MOT_TERRAIN_AIR
#define BLACKSTONE MOT_TERRAIN_BLACKSTONE
#define WHITESTONE MOT_TERRAIN_WHITESTONE
#define WOOD MOT_TERRAIN_WOOD

// A block value (terrain of the form's part, form, terrain of the rest).
#define WORD( a, form, b ) ( (uint32_t)( a ) | (uint32_t)( form ) << 8 | (uint32_t)( b ) << 16 )

// Entity types of the loot.
#define ENTITY_NOTHING 0
#define ENTITY_BACKPACK 5
#define ENTITY_SHOVEL 16
#define ENTITY_AXE 17
#define ENTITY_LOG 18
#define ENTITY_WHITE_CURRANT 25
#define ENTITY_RUBY 27
#define ENTITY_SAPPHIRE 28
#define ENTITY_BOOK 29
#define ENTITY_SCROLL 30

#define ROTATION_NONE 0
#define ROTATION_90 4

// --- House corners and walls --------------------------------------------------------

struct mot_corner_cell_t {
    int32_t x, z;
    uint32_t post;  // the post's block value, y 0 .. 5
    // Handed with support_terrain to MotAddYSmartColumnForm2 for the column under the cell. In all
    // four tables only the corner cell itself has non-zero support values; its two neighbours pass
    // 0 and 0.
    uint16_t support_form;
    uint8_t support_terrain;
};

// A single block at y 0, added after the posts and supports. In every table the two blocks sit on
// the same cells as the two neighbour posts, for NW (1, 0) and (0, 1).
struct mot_corner_block_t {
    int32_t x, z;
    uint8_t terrain;
    uint16_t form;
    uint8_t complement_terrain;
};

// Everything one house corner needs. MotAddHouseCorner runs it in the order posts, supports,
// cornice, single blocks.
struct mot_house_corner_t {
    mot_corner_cell_t cells[ 3 ];  // the corner cell, then its two neighbours
    int32_t ( *cornice )( MetaObjectType *mot );
    mot_corner_block_t blocks[ 2 ];  // single blocks at y 0
};

// The corner cells are the four corners of the house body, x 0 or 9 and z 0 or 6. The neighbours
// step one cell along x and one along z towards the middle, so NE uses (9, 0), (8, 0) and (9, 1).
// The four tables differ only in coordinates, forms and cornice function.
static const mot_house_corner_t house_corner_nw = {
    { { 0, 0, WORD( AIR, 49, WHITESTONE ), 0x8031, 1 },
      { 1, 0, WORD( AIR, 50, WHITESTONE ), 0, 0 },
      { 0, 1, WORD( AIR, 52, WHITESTONE ), 0, 0 } },
    MotAddCorniceCornerNW,
    { { 1, 0, 6, 0x8032, 7 }, { 0, 1, 6, 0x8034, 7 } } };
static const mot_house_corner_t house_corner_ne = {
    { { 9, 0, WORD( AIR, 48, WHITESTONE ), 0x8030, 1 },
      { 8, 0, WORD( AIR, 51, WHITESTONE ), 0, 0 },
      { 9, 1, WORD( AIR, 54, WHITESTONE ), 0, 0 } },
    MotAddCorniceCornerNE,
    { { 8, 0, 6, 0x8033, 7 }, { 9, 1, 6, 0x8036, 7 } } };
static const mot_house_corner_t house_corner_sw = {
    { { 0, 6, WORD( AIR, 51, WHITESTONE ), 0x8033, 1 },
      { 1, 6, WORD( AIR, 48, WHITESTONE ), 0, 0 },
      { 0, 5, WORD( AIR, 53, WHITESTONE ), 0, 0 } },
    MotAddCorniceCornerSW,
    { { 1, 6, 6, 0x8030, 7 }, { 0, 5, 6, 0x8035, 7 } } };
static const mot_house_corner_t house_corner_se = {
    { { 9, 6, WORD( AIR, 50, WHITESTONE ), 0x8032, 1 },
      { 8, 6, WORD( AIR, 49, WHITESTONE ), 0, 0 },
      { 9, 5, WORD( AIR, 55, WHITESTONE ), 0, 0 } },
    MotAddCorniceCornerSE,
    { { 8, 6, 6, 0x8031, 7 }, { 9, 5, 6, 0x8037, 7 } } };

// A box of one block value whose y bounds use the template's reference.
static int32_t MotAddBox( MetaObjectType *mot, int32_t x_min, int32_t x_max, int32_t y_min, int32_t y_max,
                          int32_t z_min, int32_t z_max, uint32_t word ) {
    // Both y bounds are paired with mot->y_reference as it stands at the call, so a box needs
    // MotStart to have run first. Bounds are inclusive, which is why a single post passes x, x and
    // z, z.
    return MotAddBlockGroupReference( mot, x_min, x_max, y_min, mot->y_reference, y_max, mot->y_reference, z_min,
                                      z_max, word, 0, 0, MOT_FILL_METHOD_NONE, 0 );
}

// The three posts of height 6.
static int32_t MotAddCorner( MetaObjectType *mot, const mot_house_corner_t *corner ) {
    // Each post is one column from y 0 to 5. The loop returns at the first cell that fails, and
    // the posts added before it stay in the template.
    for ( const mot_corner_cell_t &cell : corner->cells ) {
        if ( MotAddBox( mot, cell.x, cell.x, 0, 5, cell.z, cell.z, cell.post ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// The columns under the three posts, down to each column's terrain.
static int32_t MotAddSmartCornerSupport( MetaObjectType *mot, const mot_house_corner_t *corner ) {
    // Also runs for the neighbour cells, whose support form and terrain are both 0 in every table.
    for ( const mot_corner_cell_t &cell : corner->cells ) {
        if ( MotAddYSmartColumnForm2( mot, cell.x, cell.z, cell.support_form, cell.support_terrain ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

static int32_t MotAddHouseCorner( MetaObjectType *mot, const mot_house_corner_t *corner ) {
    // The || chain stops at the first failure, so a failing post skips the supports, the cornice
    // and the blocks. No trace frame is pushed here; the four public wrappers push it.
    if ( MotAddCorner( mot, corner ) != SUCCESS || MotAddSmartCornerSupport( mot, corner ) != SUCCESS ||
         corner->cornice( mot ) != SUCCESS ) {
        return 1;
    }
    // The single blocks come last, after the posts that already cover the same cells from y 0 up.
    for ( const mot_corner_block_t &block : corner->blocks ) {
        if ( MotAddBlockReference( mot, block.x, 0, block.z, block.terrain, block.form, block.complement_terrain ) !=
             SUCCESS ) {
            return 1;
        }
    }
    return SUCCESS;
}

// Each of the four corner wrappers passes one constant table and pushes its own trace frame on
// failure; all other work is shared.
int32_t MotAddHouseCornerNW( MetaObjectType *mot ) {
    if ( MotAddHouseCorner( mot, &house_corner_nw ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotAddHouseCornerNE( MetaObjectType *mot ) {
    if ( MotAddHouseCorner( mot, &house_corner_ne ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotAddHouseCornerSW( MetaObjectType *mot ) {
    if ( MotAddHouseCorner( mot, &house_corner_sw ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotAddHouseCornerSE( MetaObjectType *mot ) {
    if ( MotAddHouseCorner( mot, &house_corner_se ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Inclusive bounds, passed unchanged to MotAddBox, so y is relative to the template's reference.
struct mot_box_t {
    int32_t x_min, x_max, y_min, y_max, z_min, z_max;
    uint32_t word;
};

// Every wall table has exactly this many boxes, and MotAddBoxes reads that many.
#define WALL_GROUPS 5

// Base row, shaped wall of height 2, middle piece, solid wood row, then the
// inner cornice one cell inside. East mirrors west and south mirrors north by
// trading the two terrains of the same form.
static const mot_box_t house_wall_w[ WALL_GROUPS ] = {
    { 0, 0, 0, 0, 2, 4, WORD( WOOD, 47, WHITESTONE ) }, { 0, 0, 1, 2, 2, 4, WORD( AIR, 47, WOOD ) },
    { 0, 0, 3, 3, 3, 3, WORD( AIR, 44, WOOD ) },        { 0, 0, 4, 4, 2, 4, WORD( WOOD, 0, AIR ) },
    { 1, 1, 4, 4, 2, 4, WORD( AIR, 2, WOOD ) } };
// The corner tables already cover x 0, 1, 8, 9 and z 0, 1, 5, 6, so each wall spans only the cells
// between them: z 2 to 4 on the west and east faces, x 2 to 7 on the north and south faces. The
// middle piece at y 3 is narrower, z 3 alone or x 3 to 6.
static const mot_box_t house_wall_e[ WALL_GROUPS ] = {
    { 9, 9, 0, 0, 2, 4, WORD( WHITESTONE, 47, WOOD ) }, { 9, 9, 1, 2, 2, 4, WORD( WOOD, 47, AIR ) },
    { 9, 9, 3, 3, 3, 3, WORD( AIR, 42, WOOD ) },        { 9, 9, 4, 4, 2, 4, WORD( WOOD, 0, AIR ) },
    { 8, 8, 4, 4, 2, 4, WORD( AIR, 3, WOOD ) } };
static const mot_box_t house_wall_n[ WALL_GROUPS ] = {
    { 2, 7, 0, 0, 0, 0, WORD( WHITESTONE, 46, WOOD ) }, { 2, 7, 1, 2, 0, 0, WORD( WOOD, 46, AIR ) },
    { 3, 6, 3, 3, 0, 0, WORD( AIR, 45, WOOD ) },        { 2, 7, 4, 4, 0, 0, WORD( WOOD, 0, AIR ) },
    { 2, 7, 4, 4, 1, 1, WORD( AIR, 4, WOOD ) } };
static const mot_box_t house_wall_s[ WALL_GROUPS ] = {
    { 2, 7, 0, 0, 6, 6, WORD( WOOD, 46, WHITESTONE ) }, { 2, 7, 1, 2, 6, 6, WORD( AIR, 46, WOOD ) },
    { 3, 6, 3, 3, 6, 6, WORD( AIR, 43, WOOD ) },        { 2, 7, 4, 4, 6, 6, WORD( WOOD, 0, AIR ) },
    { 2, 7, 4, 4, 5, 5, WORD( AIR, 5, WOOD ) } };

// Adds the boxes in array order and stops at the first failure, leaving the earlier boxes in the
// template. count must not exceed the array's length.
static int32_t MotAddBoxes( MetaObjectType *mot, const mot_box_t *boxes, int32_t count ) {
    for ( int32_t i = 0; i < count; i++ ) {
        const mot_box_t *b = &boxes[ i ];
        if ( MotAddBox( mot, b->x_min, b->x_max, b->y_min, b->y_max, b->z_min, b->z_max, b->word ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Like the corner functions, the four wall functions differ only in their table.
int32_t MotAddHouseWallW( MetaObjectType *mot ) {
    if ( MotAddBoxes( mot, house_wall_w, WALL_GROUPS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotAddHouseWallE( MetaObjectType *mot ) {
    if ( MotAddBoxes( mot, house_wall_e, WALL_GROUPS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotAddHouseWallN( MetaObjectType *mot ) {
    if ( MotAddBoxes( mot, house_wall_n, WALL_GROUPS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotAddHouseWallS( MetaObjectType *mot ) {
    if ( MotAddBoxes( mot, house_wall_s, WALL_GROUPS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Books and scrolls -----------------------------------------------------------------

struct mot_book_row_t {
    const char *family;
    const char *skill;
    int32_t level;
    int32_t house_weight;  // kind 1
    int32_t tower_weight;  // every other kind
};

#define BOOK_ROWS 35

// The house weights add up to 136 and the tower weights to 74, so the first row, Arithmancy 1, has
// a share of 12/136 in a house book. Rows whose tower weight is 0 are still appended to a tower
// book, with weight 0.
static const mot_book_row_t book_rows[ BOOK_ROWS ] = {
    { "Spellcraft", "Arithmancy", 1, 12, 0 },  { "Spellcraft", "Arithmancy", 2, 3, 3 },
    { "Spellcraft", "Arithmancy", 3, 2, 2 },   { "Spellcraft", "Invocation", 1, 6, 0 },
    { "Spellcraft", "Invocation", 2, 3, 3 },   { "Spellcraft", "Invocation", 3, 2, 2 },
    { "Spellcraft", "Expression", 1, 9, 0 },   { "Spellcraft", "Expression", 2, 6, 0 },
    { "Spellcraft", "Focus", 1, 6, 0 },        { "Spellcraft", "Focus", 2, 3, 3 },
    { "Spellcraft", "Focus", 3, 2, 2 },        { "Spellcraft", "Focus", 4, 1, 1 },
    { "Perception", "Sight", 1, 4, 3 },        { "Perception", "Sight", 2, 3, 3 },
    { "Perception", "Sight", 3, 2, 2 },        { "Perception", "Hearing", 1, 4, 3 },
    { "Perception", "Awareness", 1, 9, 0 },    { "Perception", "Awareness", 2, 3, 3 },
    { "Perception", "Survival", 1, 4, 3 },     { "Perception", "Survival", 2, 3, 3 },
    { "Perception", "Expanse", 1, 6, 0 },      { "Perception", "Expanse", 2, 3, 3 },
    { "Perception", "Expanse", 3, 2, 2 },      { "Inception", "Corporeal", 1, 4, 3 },
    { "Inception", "Corporeal", 2, 3, 3 },     { "Inception", "Corporeal", 3, 2, 2 },
    { "Inception", "Corporeal", 4, 1, 1 },     { "Inception", "Elementalism", 1, 4, 3 },
    { "Inception", "Elementalism", 2, 3, 3 },  { "Inception", "Kinetics", 1, 4, 3 },
    { "Inception", "Kinetics", 2, 3, 3 },      { "Inception", "Alteration", 1, 4, 3 },
    { "Inception", "Alteration", 2, 3, 3 },    { "Inception", "Imprinting", 1, 4, 3 },
    { "Inception", "Imprinting", 2, 3, 3 } };

int32_t MotConfigureBook( MetaObjectType *mot, int32_t kind ) {
    // The affix goes on the last candidate added to the template, so this call must directly
    // follow the book's MotAddEntityWithFrequency; a candidate added in between would get it
    // instead.
    if ( MotLastEntityAddAffixLearnableSkills( mot ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( const mot_book_row_t &row : book_rows ) {
        // Only kind 1 selects the house weights. MOT_BOOK_KIND_TOWER (2) and any other value, 0
        // included, take the tower column.
        const int32_t weight = kind == MOT_BOOK_KIND_HOUSE ? row.house_weight : row.tower_weight;
        if ( MotLastEntityAffixLearnableSkillsAppend( mot, row.family, row.skill, row.level, weight ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // Normalized once, after all 35 rows are in. On an append failure the function returns before
    // this point, leaving the affix unnormalized with the rows added so far.
    MotLastEntityAffixDistributionNormalize( mot );
    return SUCCESS;
}

struct mot_scroll_row_t {
    const char *script_filename;
    int32_t weight;
};

// The weights sum to 9, so air pull gets 3/9 of the scrolls and fireball 1/9.
static const mot_scroll_row_t scroll_rows[] = {
    { "data/scripts/scrolls/air pull.sigil", 3 },   { "data/scripts/scrolls/empty sphere.sigil", 2 },
    { "data/scripts/scrolls/stone bridge.sigil", 2 }, { "data/scripts/scrolls/fireball.sigil", 1 },
    { "data/scripts/scrolls/draw from gems.sigil", 1 } };

int32_t MotConfigureScroll( MetaObjectType *mot ) {
    // The same order rule holds as for books: the written-spell affix attaches to the last
    // candidate, which is the scroll just added.
    if ( MotLastEntityAddAffixWrittenSpell( mot ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( const mot_scroll_row_t &row : scroll_rows ) {
        if ( MotLastEntityAffixWrittenSpellAppend( mot, row.script_filename, row.weight ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    MotLastEntityAffixDistributionNormalize( mot );
    return SUCCESS;
}

// --- Loot places -------------------------------------------------------------------------

static void MotLastPlaceNormalize( MetaObjectType *mot ) {
    // Acts on the last loot place in entity_distributions, so it must follow the
    // MotEntityDistributionStart2 that opened the place and the candidates added to it.
    MetaObjectEntityDistribution *place =
        (MetaObjectEntityDistribution *)MArrayGetLast( &mot->entity_distributions );
    DistributionNormalize( &place->distribution );
}

// nothing 1, book 2 (with the book kind's skills), scroll 1.
static int32_t MotAddBookOrScroll( MetaObjectType *mot, int32_t book_kind ) {
    // Weights 1, 2 and 1 sum to 4, so half of the draws give a book and a quarter each give
    // nothing or a scroll. Each Configure call sits right after its own candidate because both act
    // on the last one.
    if ( MotAddEntityWithFrequency( mot, ENTITY_NOTHING, 0, 1 ) != SUCCESS ||
         MotAddEntityWithFrequency( mot, ENTITY_BOOK, 0, 2 ) != SUCCESS ||
         MotConfigureBook( mot, book_kind ) != SUCCESS ||
         MotAddEntityWithFrequency( mot, ENTITY_SCROLL, 0, 1 ) != SUCCESS || MotConfigureScroll( mot ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Places sit at x = i + 0.5 for i 1 to 8, that is 1.5 to 8.5: one per cell across the room's air,
// x 1 to 8. All are at y 1.0 and z 1.5, the row next to the north wall.
#define HOUSE_LOOT_PLACES 8

int32_t MotAddHouseEntities( MetaObjectType *mot ) {
    for ( int32_t i = 1; i <= HOUSE_LOOT_PLACES; i++ ) {
        bool ok = MotEntityDistributionStart2( mot, ROTATION_NONE, (float)i + 0.5f, 1.0f, 1.5f, 0 ) == SUCCESS;
        // The first place, at x 1.5, holds a tool, shovel or axe at 1 : 1. Places 2 to 8 hold a
        // book, a scroll or nothing, with the house book weights.
        if ( ok && i == 1 ) {
            ok = MotAddEntityWithFrequency( mot, ENTITY_SHOVEL, 0, 1 ) == SUCCESS &&
                 MotAddEntityWithFrequency( mot, ENTITY_AXE, 0, 1 ) == SUCCESS;
        } else if ( ok ) {
            ok = MotAddBookOrScroll( mot, MOT_BOOK_KIND_HOUSE ) == SUCCESS;
        }
        if ( ! ok ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Each place is normalized right after its candidates and before the next place opens,
        // because the helper only works on the last place.
        MotLastPlaceNormalize( mot );
    }
    // The backpack is a fixed entity, not a distribution, at (1.5, 1.0, 2.5): one cell south of
    // the first loot place.
    if ( MotAddEntity( mot, ROTATION_NONE, 1.5f, 1.0f, 2.5f, 0, ENTITY_BACKPACK, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- The house ---------------------------------------------------------------------------

int32_t MotDefineHouse( MetaObjectType *mot ) {
    MotStart( mot, Y_REFERENCE_GLOBAL_MAX, 13, 6, 9, 0, 0, 0, 0, 3 );
    // The footprint's [2] and [3] equal the largest x and z of the clear region below, 12 and 8.
    mot->footprint[ 0 ] = 0;
    mot->footprint[ 1 ] = 0;
    mot->footprint[ 2 ] = 12;
    mot->footprint[ 3 ] = 8;
    const int32_t ref = mot->y_reference;
    // The chain runs in this order and stops at the first failing call. It lays the solid wood
    // body (x 0 to 9, y 0 to 4, z 0 to 6), then the roof layer and the yard at z 7 to 8 as air,
    // then the clear region. Next it carves the room's air (x 1 to 8, z 1 to 5) inside the body.
    // Only then are the corners, walls, floor and windows laid over its edges.
    bool ok =
        // The body, the air above it and the yard south of it, the whole
        // template cleared, then the room.
        MotAddBox( mot, 0, 9, 0, 4, 0, 6, WORD( WOOD, 0, 0 ) ) == SUCCESS &&
        MotAddBox( mot, 0, 9, 5, 5, 0, 6, WORD( AIR, 0, 0 ) ) == SUCCESS &&
        MotAddBox( mot, 0, 9, 0, 5, 7, 8, WORD( AIR, 0, 0 ) ) == SUCCESS &&
        MotAddClearRegionReference( mot, 0, 12, 0, ref, 5, ref, 0, 8, 0 ) == SUCCESS &&
        MotAddBox( mot, 1, 8, 0, 4, 1, 5, WORD( AIR, 0, 0 ) ) == SUCCESS && MotAddHouseCornerNW( mot ) == SUCCESS &&
        MotAddHouseCornerNE( mot ) == SUCCESS && MotAddHouseCornerSW( mot ) == SUCCESS &&
        MotAddHouseCornerSE( mot ) == SUCCESS && MotAddHouseWallW( mot ) == SUCCESS &&
        MotAddHouseWallE( mot ) == SUCCESS && MotAddHouseWallN( mot ) == SUCCESS &&
        MotAddHouseWallS( mot ) == SUCCESS &&
        // The floor and the ceiling's inner shelf.
        MotAddBox( mot, 1, 8, 0, 0, 1, 5, WORD( AIR, 1, WOOD ) ) == SUCCESS &&
        MotAddBox( mot, 2, 7, 4, 4, 2, 4, WORD( AIR, 1, WOOD ) ) == SUCCESS &&
        MotAddXVariableWindow( mot, 5, 6, 0 ) == SUCCESS && MotAddXVariableWindow( mot, 3, 4, 6 ) == SUCCESS &&
        MotAddZVariableWindow( mot, 0, 2 ) == SUCCESS && MotAddZVariableWindow( mot, 9, 3 ) == SUCCESS &&
        // The door in the south wall.
        MotAddBox( mot, 6, 6, 1, 2, 6, 6, WORD( AIR, 0, 0 ) ) == SUCCESS;
    if ( ok ) {
        // Half of the houses have their landing and staircase going west, the
        // other half going east.
        mot->control_variable_count++;
        MotSetFlavorerControl( mot, 0, 50 );
        // Both landing variants include x 6, the door's column, at z 7 to 8 in the yard outside
        // the south wall: the first spans x 6 to 7, the second x 5 to 6.
        ok = MotAddBox( mot, 6, 7, 0, 0, 7, 8, WORD( WOOD, 1, AIR ) ) == SUCCESS &&
             MotAddXVariableStairCase( mot, 5, 1 ) == SUCCESS;
    }
    if ( ok ) {
        MotSetFlavorerControl( mot, 50, 100 );
        ok = MotAddBox( mot, 5, 6, 0, 0, 7, 8, WORD( WOOD, 1, AIR ) ) == SUCCESS &&
             MotAddXVariableStairCase( mot, 7, 0 ) == SUCCESS;
    }
    if ( ok ) {
        // The reset comes before the logs and loot so that they are not tied to the 50 to 100
        // range set just above. The blocks at x 4 and 5 of y 5 use forms 44 and 42, the forms of
        // the west and east walls' middle pieces. The log entities lie at x 3.5 and 6.5, at z 0.25
        // over the north wall and z 6.75 over the south wall.
        MotFlavorerReset( mot );
        // Logs on top of the north and south walls.
        ok = MotAddBlockReference( mot, 4, 5, 0, WOOD, 44, AIR ) == SUCCESS &&
             MotAddBlockReference( mot, 5, 5, 0, WOOD, 42, AIR ) == SUCCESS &&
             MotAddEntity( mot, ROTATION_90, 3.5f, 5.5f, 0.25f, 1, ENTITY_LOG, 0 ) == SUCCESS &&
             MotAddEntity( mot, ROTATION_90, 6.5f, 5.5f, 0.25f, 1, ENTITY_LOG, 0 ) == SUCCESS &&
             MotAddBlockReference( mot, 4, 5, 6, WOOD, 44, AIR ) == SUCCESS &&
             MotAddBlockReference( mot, 5, 5, 6, WOOD, 42, AIR ) == SUCCESS &&
             MotAddEntity( mot, ROTATION_90, 3.5f, 5.5f, 6.75f, 1, ENTITY_LOG, 0 ) == SUCCESS &&
             MotAddEntity( mot, ROTATION_90, 6.5f, 5.5f, 6.75f, 1, ENTITY_LOG, 0 ) == SUCCESS &&
             MotAddHouseEntities( mot ) == SUCCESS;
    }
    if ( ! ok ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Reached only when every step succeeded. On failure the template is left unfinalized, holding
    // the groups added so far.
    MotFinalize( mot );
    return SUCCESS;
}

// --- The tower -----------------------------------------------------------------------------

#define TOWER_FLOORS 4
// Each floor gets this many places along each of its two walls, x 7.5 and 16.5: 20 per floor and
// 80 over the four floors.
#define TOWER_FLOOR_PLACES_PER_WALL 10

// Kind 0 is gems (nothing 2, ruby 1, sapphire 1, so half of the places stay empty). Kind 1 is
// books or scrolls with the tower book weights. Any other kind is nothing 1, white currant 2.
// MotDefineTower passes the floor index 0 to 3, so floors 2 and 3 both hold currants.
int32_t MotAddTowerEntities( MetaObjectType *mot, int32_t kind, int32_t y ) {
    static const float wall_x[ 2 ] = { 7.5f, 16.5f };
    for ( float x : wall_x ) {
        for ( int32_t j = 0; j < TOWER_FLOOR_PLACES_PER_WALL; j++ ) {
            // Place centres run from z 7.5 to 16.5, the cells 7 to 16 of the floor's air, at x 7.5
            // or 16.5, its first and last columns. y is the bottom of the floor's air.
            bool ok = MotEntityDistributionStart2( mot, ROTATION_NONE, x, (float)y, 7.5f + (float)j, 0 ) == SUCCESS;
            if ( ok && kind == 0 ) {
                ok = MotAddEntityWithFrequency( mot, ENTITY_NOTHING, 0, 2 ) == SUCCESS &&
                     MotAddEntityWithFrequency( mot, ENTITY_RUBY, 0, 1 ) == SUCCESS &&
                     MotAddEntityWithFrequency( mot, ENTITY_SAPPHIRE, 0, 1 ) == SUCCESS;
            } else if ( ok && kind == 1 ) {
                ok = MotAddBookOrScroll( mot, MOT_BOOK_KIND_TOWER ) == SUCCESS;
            } else if ( ok ) {
                ok = MotAddEntityWithFrequency( mot, ENTITY_NOTHING, 0, 1 ) == SUCCESS &&
                     MotAddEntityWithFrequency( mot, ENTITY_WHITE_CURRANT, 0, 2 ) == SUCCESS;
            }
            if ( ! ok ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            MotLastPlaceNormalize( mot );
        }
    }
    return SUCCESS;
}

// One corner of the roof: (cx, cz) the corner column, (dx, dz) the steps inwards.
struct mot_roof_corner_t {
    int32_t cx, cz, dx, dz;
    uint16_t top_form;         // (cx, 53, cz)
    uint16_t crest_form;       // (cx, 54, cz)
    uint16_t x_forms[ 2 ];     // (cx + dx, 52, cz), (cx + 2 dx, 52, cz)
    uint16_t z_forms[ 2 ];     // (cx, 52, cz + dz), (cx, 52, cz + 2 dz)
};

// (cx, cz) are the outer corners of the core, x and z 6 or 17, and dx, dz point inwards. For NE,
// (17, 6) with dx -1 puts the x-side blocks at x 16 and 15 on z 6, and dz 1 puts the z-side ones
// at z 7 and 8 on x 17.
static const mot_roof_corner_t roof_nw = { 6, 6, 1, 1, 15, 42, { 50, 49 }, { 52, 55 } };
static const mot_roof_corner_t roof_ne = { 17, 6, -1, 1, 14, 44, { 51, 48 }, { 54, 53 } };
static const mot_roof_corner_t roof_sw = { 6, 17, 1, -1, 15, 42, { 48, 51 }, { 53, 54 } };
static const mot_roof_corner_t roof_se = { 17, 17, -1, -1, 14, 44, { 49, 50 }, { 55, 52 } };

// The inner cells (one step in) are air in the form, whitestone in the rest;
// the outer ones (two steps in) whitestone in the form.
static int32_t MotAddTowerRoofCorner( MetaObjectType *mot, const mot_roof_corner_t *c ) {
    // Seven blocks: the solid base at y 52, the top and crest forms at 53 and 54, and two steps
    // inward along each axis at y 52. These cells lie in the layer y 52 to 54 that the last tower
    // opening empties, and that opening is added before the roof corners. No trace frame is pushed
    // here; the four wrappers push it.
    if ( MotAddBlockReference( mot, c->cx, 52, c->cz, WHITESTONE, 0, 0 ) != SUCCESS ||
         MotAddBlockReference( mot, c->cx, 53, c->cz, WHITESTONE, c->top_form, AIR ) != SUCCESS ||
         MotAddBlockReference( mot, c->cx, 54, c->cz, WHITESTONE, c->crest_form, AIR ) != SUCCESS ||
         MotAddBlockReference( mot, c->cx + c->dx, 52, c->cz, AIR, c->x_forms[ 0 ], WHITESTONE ) != SUCCESS ||
         MotAddBlockReference( mot, c->cx + 2 * c->dx, 52, c->cz, WHITESTONE, c->x_forms[ 1 ], AIR ) != SUCCESS ||
         MotAddBlockReference( mot, c->cx, 52, c->cz + c->dz, AIR, c->z_forms[ 0 ], WHITESTONE ) != SUCCESS ||
         MotAddBlockReference( mot, c->cx, 52, c->cz + 2 * c->dz, WHITESTONE, c->z_forms[ 1 ], AIR ) != SUCCESS ) {
        return 1;
    }
    return SUCCESS;
}

int32_t MotAddTowerRoofCornerNW( MetaObjectType *mot ) {
    if ( MotAddTowerRoofCorner( mot, &roof_nw ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotAddTowerRoofCornerNE( MetaObjectType *mot ) {
    if ( MotAddTowerRoofCorner( mot, &roof_ne ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotAddTowerRoofCornerSW( MetaObjectType *mot ) {
    if ( MotAddTowerRoofCorner( mot, &roof_sw ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MotAddTowerRoofCornerSE( MetaObjectType *mot ) {
    if ( MotAddTowerRoofCorner( mot, &roof_se ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The core, the four wings, their sloped tops, the rooms, halls, shafts and
// passages, the pointed windows and the battlements.
static const mot_box_t tower_wings[ 5 ] = {
    { 6, 17, 0, 54, 6, 17, WORD( WHITESTONE, 0, 0 ) },  { 0, 5, 0, 23, 8, 15, WORD( BLACKSTONE, 0, 0 ) },
    { 18, 23, 0, 23, 8, 15, WORD( BLACKSTONE, 0, 0 ) }, { 8, 15, 0, 23, 0, 5, WORD( BLACKSTONE, 0, 0 ) },
    { 8, 15, 0, 23, 18, 23, WORD( BLACKSTONE, 0, 0 ) } };
static const mot_box_t tower_wing_tops[ 4 ] = {
    { 0, 5, 24, 35, 8, 15, WORD( BLACKSTONE, 0, 0 ) },  { 18, 23, 24, 35, 8, 15, WORD( BLACKSTONE, 0, 0 ) },
    { 8, 15, 24, 35, 0, 5, WORD( BLACKSTONE, 0, 0 ) },  { 8, 15, 24, 35, 18, 23, WORD( BLACKSTONE, 0, 0 ) } };
static const mot_box_t tower_openings[ 9 ] = {
    { 7, 16, 24, 37, 7, 16, WORD( AIR, 0, 0 ) },   { 7, 16, 39, 50, 7, 16, WORD( AIR, 0, 0 ) },
    { 9, 10, 11, 51, 11, 12, WORD( AIR, 0, 0 ) },  { 13, 14, 11, 51, 11, 12, WORD( AIR, 0, 0 ) },
    { 0, 6, 24, 26, 9, 14, WORD( AIR, 0, 0 ) },    { 17, 23, 24, 26, 9, 14, WORD( AIR, 0, 0 ) },
    { 9, 14, 24, 26, 0, 6, WORD( AIR, 0, 0 ) },    { 9, 14, 24, 26, 17, 23, WORD( AIR, 0, 0 ) },
    { 6, 17, 52, 54, 6, 17, WORD( AIR, 0, 0 ) } };

int32_t MotDefineTower( MetaObjectType *mot ) {
    MotStart( mot, Y_REFERENCE_GLOBAL_MIN, 24, 55, 24, 0, 0, 0, 0, -1 );
    // The footprint ends at 23 in x and z, the far edges of the east and south wings.
    mot->footprint[ 0 ] = 0;
    mot->footprint[ 1 ] = 0;
    mot->footprint[ 2 ] = 23;
    mot->footprint[ 3 ] = 23;
    const int32_t ref = mot->y_reference;
    // First the whitestone core (x and z 6 to 17, y 0 to 54), then the four blackstone wings up to
    // y 23. The loop below clears each box with the same bounds, in the same order.
    bool ok = MotAddBoxes( mot, tower_wings, 5 ) == SUCCESS;
    // Every loop tests ok in its condition, so after a failure no later loop runs and the final
    // check returns 1.
    for ( int32_t i = 0; ok && i < 5; i++ ) {
        const mot_box_t *b = &tower_wings[ i ];
        ok = MotAddClearRegionReference( mot, b->x_min, b->x_max, b->y_min, ref, b->y_max, ref, b->z_min, b->z_max,
                                         0 ) == SUCCESS;
    }
    // Fill methods 9 to 12: slopes one step down every two blocks, away from the core.
    for ( int32_t i = 0; ok && i < 4; i++ ) {
        const mot_box_t *b = &tower_wing_tops[ i ];
        ok = MotAddBlockGroupReference( mot, b->x_min, b->x_max, b->y_min, ref, b->y_max, ref, b->z_min, b->z_max,
                                        b->word, 0, 0, 9 + i, 0 ) == SUCCESS;
    }
    // The tower stands on the lowest ground under it, so on a hillside the
    // wing tops' stone fills ground that grew grass, bushes and trees: they
    // are cleared like the boxes below them, or they would stand inside it.
    for ( int32_t i = 0; ok && i < 4; i++ ) {
        const mot_box_t *b = &tower_wing_tops[ i ];
        ok = MotAddClearRegionReference( mot, b->x_min, b->x_max, b->y_min, ref, b->y_max, ref, b->z_min, b->z_max,
                                         0 ) == SUCCESS;
    }
    for ( int32_t k = 0; ok && k < TOWER_FLOORS; k++ ) {
        // Floors start at y 8, 12, 16 and 20. Each room is three cells high (y to y + 2) inside
        // the core's walls, x and z 7 to 16, with one solid layer between floors. The floor index
        // doubles as the loot kind.
        const int32_t y = 8 + 4 * k;
        ok = MotAddBox( mot, 7, 16, y, y + 2, 7, 16, WORD( AIR, 0, 0 ) ) == SUCCESS &&
             MotAddTowerEntities( mot, k, y ) == SUCCESS;
    }
    // Added after the floors and their loot: the lower hall (y 24 to 37) and upper hall (39 to 50)
    // inside the core, and two shafts through y 11 to 51 that cut every layer between floors. Then
    // come the passages at y 24 to 26, out through each wing top, and the air layer at y 52 to 54
    // where the roof corners go.
    ok = ok && MotAddBoxes( mot, tower_openings, 9 ) == SUCCESS;
    // The upper hall's pointed windows, on the west and east faces, then on
    // the north and south faces.
    for ( int32_t z = 8; ok && z <= 14; z += 2 ) {
        ok = MotAddGothicWindowAlongZ( mot, 6, z ) == SUCCESS && MotAddGothicWindowAlongZ( mot, 17, z ) == SUCCESS;
    }
    for ( int32_t x = 8; ok && x <= 14; x += 2 ) {
        ok = MotAddGothicWindowAlongX( mot, x, 6 ) == SUCCESS && MotAddGothicWindowAlongX( mot, x, 17 ) == SUCCESS;
    }
    ok = ok && MotAddTowerRoofCornerNW( mot ) == SUCCESS && MotAddTowerRoofCornerNE( mot ) == SUCCESS &&
         MotAddTowerRoofCornerSW( mot ) == SUCCESS && MotAddTowerRoofCornerSE( mot ) == SUCCESS;
    if ( ! ok ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MotFinalize( mot );
    return SUCCESS;
}
