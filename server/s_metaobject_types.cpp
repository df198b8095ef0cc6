/*
 * Collects the structure templates of a new world into one list per mipmap level, and defines the
 * development templates. MetaObjectTypesDefine builds every template in one work record that it
 * creates and destroys itself. Each MotDefine* function starts that record with MotStart, adds its
 * elements and finalizes it; MetaObjectsTypesAppend then files it under the level that MotFinalize
 * chose in max_mipmap_to_draw. The world mode in the server settings decides which development
 * templates come first, and the house and the tower follow in every mode. MetaObjectTypesGet and
 * MetaObjectTypesGetCount read a level afterwards and assert their indices.
 */
#include "s_metaobject_types.h"

#include "cs_error.h"
#include "cs_process.h"
#include "s_affix_scripts.h"
#include "s_entity.h"
#include "s_entity_server_model.h"
#include "s_gen_village.h"
#include "s_main.h"
#include "s_mot_buildings.h"

static const error_module_t error_module[] = { "server\\s_metaobject_types.cpp" };

// Half-open range check, 0 <= index < quantity. The index is evaluated twice, so pass no
// expression with side effects.
#define IN_ARRAY_RANGE( index, quantity ) ( ( index ) >= 0 && ( index ) < ( quantity ) )

// Development world modes.
#define WORLD_MODE_STARTER 1
#define WORLD_MODE_SIZE_TESTS 2
#define WORLD_MODE_SLOPE_TESTS 3

#define WORD_AIR 1u
#define WORD_WATER 2u
#define WORD_ROCK 3u
#define WORD_BLACKSTONE 5u
#define WORD_WHITESTONE 6u
#define WORD_WOOD 7u

// Entity types of the starter room.
#define ENTITY_BACKPACK 5
#define ENTITY_DAGGER 7
#define ENTITY_SHOVEL 16
#define ENTITY_AXE 17
#define ENTITY_RUBY 27
#define ENTITY_SAPPHIRE 28
#define ENTITY_STONE 31

// The test zone shows the catalogue's forms on a 10-wide grid; its 23 rows of
// z hold 110 of them.
#define TEST_ZONE_FORMS_MAX 110

// --- Type operations ------------------------------------------------------------

static void NoDump( const void *, int32_t, FILE * ) {}

static void MipmapMotCollectionInit( MipmapMotCollection *collection ) {
    MArrayInit( &collection->types );
}

static int32_t MipmapMotCollectionCreate( MipmapMotCollection *collection ) {
    // Each element is a whole MetaObjectType, whose element operations come from
    // metaobject_type_class_methods.
    return MArrayCreate( &collection->types, (int32_t)sizeof( MetaObjectType ), &metaobject_type_class_methods );
}

static void MipmapMotCollectionDestroy( MipmapMotCollection *collection ) {
    MArrayDestroy( &collection->types );
}

static int32_t MipmapMotCollectionSerialize( const MipmapMotCollection *collection, MArray *bytes ) {
    return MArraySerialize( &collection->types, bytes );
}

static int32_t MipmapMotCollectionCopy( MipmapMotCollection *target, const MipmapMotCollection *source ) {
    return MArrayCopy( &target->types, &source->types );
}

static bool MipmapMotCollectionIsEqual( const MipmapMotCollection *a, const MipmapMotCollection *b ) {
    return MArrayIsEqual( &a->types, &b->types );
}

static int32_t MipmapMotCollectionMemorySize( const MipmapMotCollection *collection ) {
    return MArrayMemorySize( &collection->types );
}

// The dump slot gets NoDump, which writes nothing for a collection.
const ClassMethods mipmap_mot_collection_class_methods = {
    CLASS_METHOD( initializer, MipmapMotCollectionInit ),
    CLASS_METHOD( constructor, MipmapMotCollectionCreate ),
    CLASS_METHOD( destructor, MipmapMotCollectionDestroy ),
    CLASS_METHOD( serializer, MipmapMotCollectionSerialize ),
    NULL,
    CLASS_METHOD( copy_operator, MipmapMotCollectionCopy ),
    NoDump,
    CLASS_METHOD( comparator, MipmapMotCollectionIsEqual ),
    CLASS_METHOD( memory_size, MipmapMotCollectionMemorySize ),
};

void MetaObjectTypesInit( MetaObjectTypes *types ) {
    MArrayInit( &types->mipmap_collections );
}

int32_t MetaObjectTypesCreateCustom( MetaObjectTypes *types ) {
    MArrayCreate( &types->mipmap_collections, (int32_t)sizeof( MipmapMotCollection ),
                  &mipmap_mot_collection_class_methods );
    // Appends METAOBJECT_TYPES_LEVELS empty collections at once, so every level from 0 to
    // METAOBJECT_TYPES_LEVELS - 1 exists before any template is filed. MetaObjectsTypesAppend and
    // both getters assert against this count.
    if ( MArrayAppendManyEmpty( &types->mipmap_collections, METAOBJECT_TYPES_LEVELS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void MetaObjectTypesDestroy( MetaObjectTypes *types ) {
    MArrayDestroy( &types->mipmap_collections );
}

int32_t MetaObjectTypesSerialize( const MetaObjectTypes *types, MArray *bytes ) {
    return MArraySerialize( &types->mipmap_collections, bytes );
}

bool MetaObjectTypesIsEqual( const MetaObjectTypes *a, const MetaObjectTypes *b ) {
    return MArrayIsEqual( &a->mipmap_collections, &b->mipmap_collections );
}

int32_t MetaObjectTypesMemorySize( const MetaObjectTypes *types ) {
    return MArrayMemorySize( &types->mipmap_collections );
}

static int32_t MetaObjectTypesCopy( MetaObjectTypes *target, const MetaObjectTypes *source ) {
    return MArrayCopy( &target->mipmap_collections, &source->mipmap_collections );
}

const ClassMethods metaobject_types_class_methods = {
    CLASS_METHOD( initializer, MetaObjectTypesInit ),
    CLASS_METHOD( constructor, MetaObjectTypesCreateCustom ),
    CLASS_METHOD( destructor, MetaObjectTypesDestroy ),
    CLASS_METHOD( serializer, MetaObjectTypesSerialize ),
    NULL,
    CLASS_METHOD( copy_operator, MetaObjectTypesCopy ),
    NoDump,
    CLASS_METHOD( comparator, MetaObjectTypesIsEqual ),
    CLASS_METHOD( memory_size, MetaObjectTypesMemorySize ),
};

// --- Access ---------------------------------------------------------------------------

const MetaObjectType *MetaObjectTypesGet( const MetaObjectTypes *types, int32_t mipmap, int32_t type ) {
    const MetaObjectTypes *metaobject_types = types;
    M_ASSERT( IN_ARRAY_RANGE( mipmap, MArraySize( & metaobject_types->mipmap_collections ) ) );
    const MipmapMotCollection *mipmap_collection =
        &MARRAY_AT( &metaobject_types->mipmap_collections, MipmapMotCollection, mipmap );
    M_ASSERT( IN_ARRAY_RANGE( type, MArraySize( & mipmap_collection->types ) ) );
    // Both indices are asserted, so an out-of-range level or template is fatal instead of yielding
    // NULL.
    return &MARRAY_AT( &mipmap_collection->types, MetaObjectType, type );
}

int32_t MetaObjectTypesGetCount( const MetaObjectTypes *types, int32_t mipmap ) {
    M_ASSERT( IN_ARRAY_RANGE( mipmap, MArraySize( &types->mipmap_collections ) ) );
    return MArraySize( &MARRAY_AT( &types->mipmap_collections, MipmapMotCollection, mipmap ).types );
}

int32_t MetaObjectsTypesAppend( MetaObjectTypes *types, const MetaObjectType *mot ) {
    // The level comes from max_mipmap_to_draw, which MotFinalize sets, so append a template only
    // after MotFinalize. A level outside the collections is fatal.
    M_ASSERT( IN_ARRAY_RANGE( mot->max_mipmap_to_draw, MArraySize( &types->mipmap_collections ) ) );
    MipmapMotCollection *collection =
        &MARRAY_AT( &types->mipmap_collections, MipmapMotCollection, mot->max_mipmap_to_draw );
    if ( MArrayAppend( &collection->types, mot ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Development templates -------------------------------------------------------------

static void MotSetFootprint( MetaObjectType *mot, int16_t x_max, int16_t z_max ) {
    // The footprint always starts at column (0, 0), and x_max and z_max are inclusive; a 5 by 10
    // template passes 4 and 9.
    mot->footprint[ 0 ] = 0;
    mot->footprint[ 1 ] = 0;
    mot->footprint[ 2 ] = x_max;
    mot->footprint[ 3 ] = z_max;
}

// A box of one block word in the template's reference, with or without a
// clear region over it.
static int32_t MotAddTemplateBox( MetaObjectType *mot, int32_t x_min, int32_t x_max, int32_t y_min, int32_t y_max,
                                  int32_t z_min, int32_t z_max, uint32_t word, int32_t fill_method, bool clear ) {
    // Both y bounds use the template's current y reference, and the group neither replaces a
    // terrain (replace_mode 0) nor forces local y. When clear is true, the clear region covers the
    // same box, and it is added only if the group was added, because || stops at the first
    // failure. Returns 1 without a trace frame; the caller pushes one.
    const int32_t ref = mot->y_reference;
    if ( MotAddBlockGroupReference( mot, x_min, x_max, y_min, ref, y_max, ref, z_min, z_max, word, 0, 0, fill_method,
                                    0 ) != SUCCESS ||
         ( clear && MotAddClearRegionReference( mot, x_min, x_max, y_min, ref, y_max, ref, z_min, z_max, 0 ) !=
                        SUCCESS ) ) {
        return 1;
    }
    return SUCCESS;
}

int32_t MotDefineStarterStuff( MetaObjectType *mot ) {
    // Counts y from the lowest terrain height, 5 by 10 by 10, black map colour, test world mode 1,
    // max_height_range -1.
    MotStart( mot, Y_REFERENCE_GLOBAL_MIN, 5, 10, 10, 0, 0, 0, 1, -1 );
    MotSetFootprint( mot, 4, 9 );
    // An air box with a clear region over the whole room, a wood floor at y 0, full-height wood
    // walls at x 0 and z 0, and wood corner columns up to y 8. The && chain stops at the first
    // failed box and leaves ok false.
    bool ok = MotAddTemplateBox( mot, 0, 4, 0, 9, 0, 9, WORD_AIR, 0, true ) == SUCCESS &&
              MotAddTemplateBox( mot, 0, 4, 0, 0, 0, 9, WORD_WOOD, 0, false ) == SUCCESS &&
              MotAddTemplateBox( mot, 0, 0, 0, 9, 0, 9, WORD_WOOD, 0, false ) == SUCCESS &&
              MotAddTemplateBox( mot, 0, 4, 0, 9, 0, 0, WORD_WOOD, 0, false ) == SUCCESS &&
              MotAddTemplateBox( mot, 0, 0, 0, 8, 0, 0, WORD_WOOD, 0, false ) == SUCCESS &&
              MotAddTemplateBox( mot, 4, 4, 0, 8, 0, 0, WORD_WOOD, 0, false ) == SUCCESS &&
              MotAddTemplateBox( mot, 0, 0, 0, 8, 9, 9, WORD_WOOD, 0, false ) == SUCCESS &&
              MotAddTemplateBox( mot, 4, 4, 0, 8, 9, 9, WORD_WOOD, 0, false ) == SUCCESS;
    if ( ok && server.settings.starter_stone_grid ) {
        // One stone of each look in turn: the stone model has fewer looks than
        // the grid has places, so the variants start over.
        const int32_t looks = MArraySize( &ServerModelsGet( ENTITY_STONE )->server_model_subtypes );
        M_ASSERT( looks > 0 );
        int32_t variant = 0;
        // A 4 by 4 grid: j 0..3 and k 1..4 give stones at x 0.5..3.5 and z 1.5..4.5, standing on
        // the floor (y 1.0 with y_is_origin 0). The variant counts over all 16 places and wraps by
        // looks; with 3 looks, the sixth place (j 1, k 2) gets 5 % 3 = 2.
        for ( int32_t j = 0; ok && j < 4; j++ ) {
            for ( int32_t k = 1; ok && k <= 4; k++ ) {
                ok = MotAddEntity( mot, 0, (float)j + 0.5f, 1.0f, (float)k + 0.5f, 0, ENTITY_STONE,
                                   variant++ % looks ) == SUCCESS;
            }
        }
    } else if ( ok ) {
        // The four affix calls follow the dagger's MotAddEntity directly, and their names tie them
        // to the entity added last, so keep that order when inserting entities.
        ok = MotAddEntity( mot, 0, 1.5f, 1.0f, 2.5f, 0, ENTITY_SHOVEL, 0 ) == SUCCESS &&
             MotAddEntity( mot, 0, 3.5f, 1.0f, 2.5f, 0, ENTITY_DAGGER, 0 ) == SUCCESS &&
             MotLastEntityAddAffixFlag( mot, ENTITY_FLAG_SENTIENT ) == SUCCESS &&
             MotLastEntityAddAffixScript( mot, AFFIX_SCRIPT_DAGGER_FILE ) == SUCCESS &&
             MotLastEntityAddAffixEventHandler( mot, "fiery edge" ) == SUCCESS &&
             MotLastEntityAddAffixConscious( mot ) == SUCCESS &&
             MotAddEntity( mot, 0, 2.5f, 1.0f, 2.5f, 0, ENTITY_BACKPACK, 0 ) == SUCCESS &&
             MotAddEntity( mot, 0, 4.5f, 1.0f, 5.5f, 0, ENTITY_RUBY, 0 ) == SUCCESS &&
             MotAddEntity( mot, 0, 4.5f, 1.0f, 4.5f, 0, ENTITY_SAPPHIRE, 0 ) == SUCCESS &&
             MotAddEntity( mot, 0, 1.5f, 1.0f, 6.5f, 0, ENTITY_BACKPACK, 0 ) == SUCCESS &&
             MotAddEntity( mot, 0, 4.5f, 1.0f, 2.5f, 0, ENTITY_AXE, 0 ) == SUCCESS;
    }
    // Elements added before a failure stay in the record. It is not finalized, and since the
    // caller stops, it is not appended.
    if ( ! ok ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MotFinalize( mot );
    return SUCCESS;
}

int32_t MotDefineTestZone( MetaObjectType *mot ) {
    // Heights count from the highest terrain under the footprint here, unlike the other
    // development templates.
    MotStart( mot, Y_REFERENCE_GLOBAL_MAX, 21, 6, 23, 237, 28, 36, 1, -1 );
    MotSetFootprint( mot, 20, 22 );
    // An air box y 2..7 with a clear region, a rock floor at y 2, smart columns at the corners
    // (1,1), (1,21), (19,1) and (19,21), and a whitestone row at z 10, y 0 in the template's
    // reference. A blackstone row at z 12 has its y 0 counted from the lowest terrain height
    // instead.
    bool ok = MotAddTemplateBox( mot, 0, 20, 2, 7, 0, 22, WORD_AIR, 0, true ) == SUCCESS &&
              MotAddTemplateBox( mot, 0, 20, 2, 2, 0, 22, WORD_ROCK, 0, false ) == SUCCESS &&
              MotAddYSmartColumn( mot, 1, 1 ) == SUCCESS && MotAddYSmartColumn( mot, 1, 21 ) == SUCCESS &&
              MotAddYSmartColumn( mot, 19, 1 ) == SUCCESS && MotAddYSmartColumn( mot, 19, 21 ) == SUCCESS &&
              MotAddTemplateBox( mot, 0, 20, 0, 0, 10, 10, WORD_WHITESTONE, 0, false ) == SUCCESS &&
              MotAddBlockGroupReference( mot, 0, 20, 0, Y_REFERENCE_GLOBAL_MIN, 0, Y_REFERENCE_GLOBAL_MIN, 12, 12,
                                         WORD_BLACKSTONE, 0, 0, 0, 0 ) == SUCCESS;
    const int32_t forms = MArraySize( &app.blocks );
    // Form f goes to x = 1 + 2 (f % 10) and z = 1 + 2 (f / 10), so neighbours are 2 apart; f 23
    // lands at (7, 5), and f 109 lands at (19, 21) inside the 21 by 23 size. The loop stops at the
    // smaller of the catalogue size and 110.
    for ( int32_t f = 0; ok && f < forms && f < TEST_ZONE_FORMS_MAX; f++ ) {
        const int32_t x = 1 + 2 * ( f % 10 );
        const int32_t z = 1 + 2 * ( f / 10 );
        // Each form appears twice: at y 3 as soil with air as its complement, and at y 7 as air
        // with wood. Since f stays below 110, bit 15 (MOT_FORM_COMPLEMENT) is never set.
        ok = MotAddBlockReference( mot, x, 3, z, MOT_TERRAIN_SOIL, (uint16_t)f, MOT_TERRAIN_AIR ) == SUCCESS &&
             MotAddBlockReference( mot, x, 7, z, MOT_TERRAIN_AIR, (uint16_t)f, MOT_TERRAIN_WOOD ) == SUCCESS;
    }
    if ( ! ok ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MotFinalize( mot );
    return SUCCESS;
}

int32_t MotDefineSwimmingPool( MetaObjectType *mot ) {
    // 10 by 4 by 10: a rock bottom at y 0, a water layer at y 1 across the box, and wood boxes on
    // its edges x 0, x 9, z 0 and z 9 at that same height. The || chain returns at the first
    // failure.
    MotStart( mot, Y_REFERENCE_GLOBAL_MIN, 10, 4, 10, 237, 28, 36, 1, -1 );
    MotSetFootprint( mot, 9, 9 );
    if ( MotAddTemplateBox( mot, 0, 9, 0, 3, 0, 9, WORD_AIR, 0, true ) != SUCCESS ||
         MotAddTemplateBox( mot, 0, 9, 0, 0, 0, 9, WORD_ROCK, 0, false ) != SUCCESS ||
         MotAddTemplateBox( mot, 0, 9, 1, 1, 0, 9, WORD_WATER, 0, false ) != SUCCESS ||
         MotAddTemplateBox( mot, 0, 0, 1, 1, 0, 9, WORD_WOOD, 0, false ) != SUCCESS ||
         MotAddTemplateBox( mot, 9, 9, 1, 1, 0, 9, WORD_WOOD, 0, false ) != SUCCESS ||
         MotAddTemplateBox( mot, 0, 9, 1, 1, 0, 0, WORD_WOOD, 0, false ) != SUCCESS ||
         MotAddTemplateBox( mot, 0, 9, 1, 1, 9, 9, WORD_WOOD, 0, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MotFinalize( mot );
    return SUCCESS;
}

int32_t MotDefineSizeTest( MetaObjectType *mot, uint16_t size ) {
    // A solid wood cube of the given size on every axis with a clear region over it, in world mode
    // 2. The footprint is size - 1 because its bounds are inclusive, so size 10 gives 0..9.
    MotStart( mot, Y_REFERENCE_GLOBAL_MIN, size, size, size, 255, 242, 0, 2, -1 );
    MotSetFootprint( mot, (int16_t)( size - 1 ), (int16_t)( size - 1 ) );
    if ( MotAddTemplateBox( mot, 0, size - 1, 0, size - 1, 0, size - 1, WORD_WOOD, 0, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MotFinalize( mot );
    return SUCCESS;
}

int32_t MotDefineSlopeTest( MetaObjectType *mot, int32_t fill_method ) {
    // An 8-block wood cube filled with the given slope method, in world mode 3.
    MotStart( mot, Y_REFERENCE_GLOBAL_MIN, 8, 8, 8, 255, 242, 0, 3, -1 );
    MotSetFootprint( mot, 7, 7 );
    if ( MotAddTemplateBox( mot, 0, 7, 0, 7, 0, 7, WORD_WOOD, fill_method, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MotFinalize( mot );
    return SUCCESS;
}

// --- Definition -----------------------------------------------------------------------

static int32_t MetaObjectTypesDefineAll( MetaObjectTypes *types, MetaObjectType *mot ) {
    // Every case reuses the one work record: each MotDefine* empties it with MotStart, and its
    // append follows before the next definition starts. A mode outside the three development modes
    // adds no development template.
    switch ( server.settings.world_mode ) {
    case WORLD_MODE_STARTER:
        if ( MotDefineStarterStuff( mot ) != SUCCESS || MetaObjectsTypesAppend( types, mot ) != SUCCESS ||
             MotDefineTestZone( mot ) != SUCCESS || MetaObjectsTypesAppend( types, mot ) != SUCCESS ||
             MotDefineSwimmingPool( mot ) != SUCCESS || MetaObjectsTypesAppend( types, mot ) != SUCCESS ) {
            return 1;
        }
        break;
    case WORLD_MODE_SIZE_TESTS: {
        // Four cubes from 3 to 50 blocks on a side. MotFinalize picks each one's level, so they
        // may be filed under different collections.
        static const uint16_t sizes[ 4 ] = { 3, 10, 25, 50 };
        for ( uint16_t size : sizes ) {
            if ( MotDefineSizeTest( mot, size ) != SUCCESS || MetaObjectsTypesAppend( types, mot ) != SUCCESS ) {
                return 1;
            }
        }
        break;
    }
    case WORLD_MODE_SLOPE_TESTS:
        // One template per slope fill method from 1 to 6.
        for ( int32_t fill_method = 1; fill_method <= 6; fill_method++ ) {
            if ( MotDefineSlopeTest( mot, fill_method ) != SUCCESS ||
                 MetaObjectsTypesAppend( types, mot ) != SUCCESS ) {
                return 1;
            }
        }
        break;
    default:
        break;
    }
    // The house and the tower are defined in every world mode, after any development templates. A
    // failure anywhere returns 1 without a trace frame, and templates appended before it stay in
    // types.
    if ( MotDefineHouse( mot ) != SUCCESS || MetaObjectsTypesAppend( types, mot ) != SUCCESS ||
         MotDefineTower( mot ) != SUCCESS || MetaObjectsTypesAppend( types, mot ) != SUCCESS ) {
        return 1;
    }
    return SUCCESS;
}

int32_t MetaObjectTypesDefine( MetaObjectTypes *types ) {
    MetaObjectType mot;
    MetaObjectTypeInit( &mot );
    // The work record is local to this call, and Destroy runs on success and on failure alike; the
    // trace frame is pushed only afterwards, when the result is not SUCCESS.
    MetaObjectTypeCreate( &mot );
    const int32_t result = MetaObjectTypesDefineAll( types, &mot );
    MetaObjectTypeDestroy( &mot );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
