// Static entity tables (laid out in the header).
#include "s_entity_static.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "s_attribute_description.h"
#include "s_entity.h"
#include "s_entity_server_model.h"

static const error_module_t error_module[] = { "server\\s_entity_static.cpp" };

// Both ends count as inside the range, so IN_RANGE( 5, 0, 5 ) is true. Each argument is evaluated
// twice, so pass no expression with side effects.
#define IN_RANGE( value, low, high ) ( ( value ) >= ( low ) && ( value ) <= ( high ) )

// The single global instance. EntityStaticInit empties it, EntityStaticCreate fills it from the
// tables below, the readers further down index into it, and EntityStaticDestroy empties it again.
EntityStatic entity_static;

// --- The tables ----------------------------------------------------------------------

struct action_row_t {
    const char *name;
    // May be NULL in a row. AppendActionDescriptor stores NULL as an empty text, so readers always
    // get a string.
    const char *name_for_formatting;
    const char *id;
    int32_t flags;
};

// Rows are in action order: Action() reads element action - ACTION_MIN, so a row's position is its
// action id. Leaving a row out would zero-fill the last entry with a null id, which
// AppendActionDescriptor asserts against. EntityStaticCreate also asserts ACTION_QTY descriptors
// after filling.
static const action_row_t action_rows[ ACTION_QTY ] = {
    { "", "", "no action", 0x8 },
    { "pack", "pack the %s", "pack action", 0xC },
    { "drop", "drop the %s", "drop action", 0xC },
    { "put on", "put on the %s", "put on action", 0xC },
    { "put down", "put down the %s", "put down action", 0xC },
    { "rotate", "rotate the %s", "rotate action", 0xC },
    { "eat", "eat the %s", "eat held action", 0xC },
    { "examine", "examine the %s", "examine held action", 0xC },
    { "roll", NULL, "roll action", 0x8 },
    { "stand up", NULL, "stand up action", 0x8 },
    { "sleep", NULL, "sleep action", 0x8 },
    { "examine", "examine the %s", "examine action", 0x9 },
    { "lie down", "lie down (the %s)", "lie down action", 0xA },
    { "pick up", "pick up the %s", "take action", 0x9 },
    { "pick up and pack", "pick up the %s and pack it", "take and pack action", 0x9 },
    { "put into", "put the %s into the %s", "put into action", 0xD },
    { "read", "read the %s", "read action", 0x9 },
    { "eat", "eat the %s directly", "direct eat action", 0x9 },
    { "pierce", "pierce with the %s", "pierce action", 0x14 },
    { "slash", "slash with the %s", "slash action", 0x14 },
    { "dig", "dig with the %s", "dig action", 0x14 },
    { "place", "place the %s", "place action", 0x14 },
};

// Each pair is a name, then an id. Row 0 and row 1 are the hand indexes EntityStaticGetHand
// accepts, read without any offset.
static const char *const hand_rows[ HAND_QTY ][ 2 ] = { { "left", "left hand" }, { "right", "right hand" } };

// A NULL sound makes EntityStaticAddOneAttributeCategory skip the manifest lookup, so the category
// keeps RESOURCE_ID_INVALID.
#define SOUND_NONE NULL
#define SOUND_ALERT ATTRIBUTE_SOUND_ALERT
#define SOUND_CRITICAL ATTRIBUTE_SOUND_CRITICAL

struct category_row_t {
    // A share from 0 to 100. Creation turns it into a threshold on the 0 .. ATTRIBUTE_MAX_VALUE
    // scale, which EntityStaticGetAttributeCategory compares against.
    int32_t percent;
    const char *name;
    const char *sound;
    uint8_t message_flag;
};

struct attribute_row_t {
    const char *icon;
    // How many entries of categories are used. Entries past it are zero-filled by the initializer
    // and are never read, so sleepiness lists six and the others nine.
    int32_t count;
    category_row_t categories[ ATTRIBUTE_CATEGORY_MAX + 1 ];
};

// Row order is attribute order, since Attribute() reads element attribute - ATTRIBUTE_MIN. Within
// a row the percents must rise: EntityStaticGetAttributeCategory keeps the last category whose
// threshold is reached. Hunger's category 0, "bloated", carries a critical sound and a message
// flag, so there both ends of the scale are marked.
static const attribute_row_t attribute_rows[ ATTRIBUTE_MAX ] = {
    { "data\\images\\ui\\health.png",
      9,
      { { 0, "not wounded", SOUND_NONE, 0 },
        { 5, "barely wounded", SOUND_NONE, 1 },
        { 10, "slightly wounded", SOUND_NONE, 1 },
        { 20, "wounded", SOUND_ALERT, 1 },
        { 40, "seriously wounded", SOUND_ALERT, 1 },
        { 60, "very seriously wounded", SOUND_CRITICAL, 1 },
        { 85, "critically wounded", SOUND_CRITICAL, 1 },
        { 95, "mortally wounded", SOUND_CRITICAL, 1 },
        { 100, "dead", SOUND_CRITICAL, 1 } } },
    { "data\\images\\ui\\poison.png",
      9,
      { { 0, "not poisoned", SOUND_NONE, 0 },
        { 5, "barely poisoned", SOUND_NONE, 1 },
        { 10, "slightly poisoned", SOUND_NONE, 1 },
        { 20, "poisoned", SOUND_ALERT, 1 },
        { 40, "seriously poisoned", SOUND_ALERT, 1 },
        { 60, "very seriously poisoned", SOUND_CRITICAL, 1 },
        { 80, "gravely poisoned", SOUND_CRITICAL, 1 },
        { 90, "critically poisoned", SOUND_CRITICAL, 1 },
        { 95, "mortally poisoned", SOUND_CRITICAL, 1 } } },
    { "data\\images\\ui\\hunger.png",
      9,
      { { 0, "bloated", SOUND_CRITICAL, 1 },
        { 5, "satiated", SOUND_ALERT, 1 },
        { 15, "not hungry", SOUND_NONE, 0 },
        { 50, "slightly hungry", SOUND_NONE, 1 },
        { 60, "hungry", SOUND_ALERT, 1 },
        { 70, "very hungry", SOUND_CRITICAL, 1 },
        { 80, "ravenous", SOUND_CRITICAL, 1 },
        { 90, "famished", SOUND_CRITICAL, 1 },
        { 95, "starving", SOUND_CRITICAL, 1 } } },
    { "data\\images\\ui\\broken.png",
      9,
      { { 0, "not damaged", SOUND_NONE, 0 },
        { 5, "barely damaged", SOUND_NONE, 1 },
        { 10, "slightly damaged", SOUND_NONE, 1 },
        { 20, "damaged", SOUND_ALERT, 1 },
        { 40, "seriously damaged", SOUND_ALERT, 1 },
        { 60, "very seriously damaged", SOUND_CRITICAL, 1 },
        { 80, "half-broken", SOUND_CRITICAL, 1 },
        { 90, "broken", SOUND_CRITICAL, 1 },
        { 95, "destroyed", SOUND_CRITICAL, 1 } } },
    { "data\\images\\ui\\sleepy.png",
      6,
      { { 0, "well rested", SOUND_NONE, 0 },
        { 15, "rested", SOUND_NONE, 0 },
        { 35, "slightly sleepy", SOUND_NONE, 1 },
        { 45, "sleepy", SOUND_ALERT, 1 },
        { 60, "very sleepy", SOUND_ALERT, 1 },
        { 75, "falling asleep", SOUND_CRITICAL, 1 } } },
};

// Pairs per speed mode. EntityStaticGetSpeedName reads element speed_mode * 2 when body_position
// is 1, and the next element for any other body position.
static const char *const speed_names[ SPEED_NAME_QTY ] = { "walking", "crawling",      "running",
                                                           "fast crawling", "stealth", "slow crawling" };
// Indexed directly by fight mode, from 0 to FIGHT_MODE_QTY - 1.
static const char *const fight_mode_names[ FIGHT_MODE_QTY ] = { "Coward", "Defensive", "Normal", "Aggressive",
                                                                "Berserk" };
// DezavElementStaticCreate copies these in this order and asserts NB_ELEMENTS names afterwards.
static const char *const dezav_element_names[ NB_ELEMENTS ] = { "crystal", "earth", "bloom", "water",
                                                                "fire",    "air",   "metal", "rock" };

// --- Record operations -------------------------------------------------------------------

static void DumpLabelledString( FILE *file, int32_t indentation, const char *label, const MString *text ) {
    // "%*s" with an empty string prints `indentation` spaces, so nested records line up under
    // their parent.
    fprintf( file, "%*s%s: %s\n", (int)indentation, "", label, MStringText( text ) );
}

void action_descriptor_tInit( action_descriptor_t *a ) {
    MStringInit( &a->name );
    MStringInit( &a->name_for_formatting );
    MStringInit( &a->id );
    a->flags = 0;
}

void action_descriptor_tDestroy( action_descriptor_t *a ) {
    MStringDestroy( &a->name );
    MStringDestroy( &a->name_for_formatting );
    MStringDestroy( &a->id );
}

// Stops at the first string that fails to copy. The target is then left partly copied and its
// flags are untouched.
int32_t action_descriptor_tCopy( action_descriptor_t *target, const action_descriptor_t *source ) {
    if ( MStringCopy( &target->name, &source->name ) != SUCCESS ||
         MStringCopy( &target->name_for_formatting, &source->name_for_formatting ) != SUCCESS ||
         MStringCopy( &target->id, &source->id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->flags = source->flags;
    return SUCCESS;
}

// Layout: name, name_for_formatting and id as serialized strings, then flags as a 32-bit integer.
// action_descriptor_tDeserialize reads in the same order, so the two must change together.
int32_t action_descriptor_tSerialize( const action_descriptor_t *a, MArray *bytes ) {
    if ( MStringSerialize( &a->name, bytes ) != SUCCESS ||
         MStringSerialize( &a->name_for_formatting, bytes ) != SUCCESS || MStringSerialize( &a->id, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, a->flags ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A short or malformed buffer is not a failure here. The function returns 0 with *valid false and
// stops at the first string that does not read. Only a string read that itself fails returns 1.
int32_t action_descriptor_tDeserialize( action_descriptor_t *a, const MArray *bytes, int32_t *cursor, bool *valid ) {
    MString *const strings[ 3 ] = { &a->name, &a->name_for_formatting, &a->id };
    for ( MString *s : strings ) {
        if ( MArrayUint8ReadStringField( bytes, cursor, valid, s ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !*valid ) {
            return SUCCESS;
        }
    }
    // The result is not tested: whether flags were read shows only in *valid, which the caller
    // checks.
    MArrayUint8ReadInt32( bytes, cursor, valid, &a->flags );
    return SUCCESS;
}

void action_descriptor_tDump( const action_descriptor_t *a, int32_t indentation, FILE *file ) {
    DumpLabelledString( file, indentation, "name", &a->name );
    DumpLabelledString( file, indentation, "name_for_formatting", &a->name_for_formatting );
    DumpLabelledString( file, indentation, "id", &a->id );
    fprintf( file, "%*sflags: 0x%X\n", (int)indentation, "", (unsigned)a->flags );
}

bool action_descriptor_tIsEqual( const action_descriptor_t *a, const action_descriptor_t *b ) {
    return MStringIsEqual( &a->name, &b->name ) && MStringIsEqual( &a->name_for_formatting, &b->name_for_formatting ) &&
           MStringIsEqual( &a->id, &b->id ) && a->flags == b->flags;
}

// sizeof covers the record itself; the heap sizes add each string's separate storage.
int32_t action_descriptor_tMemorySize( const action_descriptor_t *a ) {
    return (int32_t)sizeof( *a ) + MStringHeapSize( &a->name ) + MStringHeapSize( &a->name_for_formatting ) +
           MStringHeapSize( &a->id );
}

// Entries are positional, so they must follow ClassMethods' field order. The casts let a function
// with the wrong signature compile, so check each slot against the struct when editing. Arrays
// created with this table use these functions for their elements.
const ClassMethods action_descriptor_class_methods = {
    (class_method_initializer_t)action_descriptor_tInit,
    ClassMethodSucceed,
    (class_method_destructor_t)action_descriptor_tDestroy,
    (class_method_serializer_t)action_descriptor_tSerialize,
    (class_method_deserializer_t)action_descriptor_tDeserialize,
    (class_method_copy_operator_t)action_descriptor_tCopy,
    (class_method_dumper_t)action_descriptor_tDump,
    (class_method_comparator_t)action_descriptor_tIsEqual,
    (class_method_memory_size_t)action_descriptor_tMemorySize,
};

void hand_descriptor_tInit( hand_descriptor_t *h ) {
    MStringInit( &h->name );
    MStringInit( &h->id );
}

void hand_descriptor_tDestroy( hand_descriptor_t *h ) {
    MStringDestroy( &h->name );
    MStringDestroy( &h->id );
}

int32_t hand_descriptor_tCopy( hand_descriptor_t *target, const hand_descriptor_t *source ) {
    if ( MStringCopy( &target->name, &source->name ) != SUCCESS || MStringCopy( &target->id, &source->id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t hand_descriptor_tSerialize( const hand_descriptor_t *h, MArray *bytes ) {
    if ( MStringSerialize( &h->name, bytes ) != SUCCESS || MStringSerialize( &h->id, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The id is read only while *valid is still true after the name. A short buffer returns 0 with
// *valid false, and 1 means a read failed.
int32_t hand_descriptor_tDeserialize( hand_descriptor_t *h, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &h->name ) != SUCCESS ||
         ( *valid && MArrayUint8ReadStringField( bytes, cursor, valid, &h->id ) != SUCCESS ) ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void hand_descriptor_tDump( const hand_descriptor_t *h, int32_t indentation, FILE *file ) {
    DumpLabelledString( file, indentation, "name", &h->name );
    DumpLabelledString( file, indentation, "id", &h->id );
}

bool hand_descriptor_tIsEqual( const hand_descriptor_t *a, const hand_descriptor_t *b ) {
    return MStringIsEqual( &a->name, &b->name ) && MStringIsEqual( &a->id, &b->id );
}

int32_t hand_descriptor_tMemorySize( const hand_descriptor_t *h ) {
    return (int32_t)sizeof( *h ) + MStringHeapSize( &h->name ) + MStringHeapSize( &h->id );
}

const ClassMethods hand_descriptor_class_methods = {
    (class_method_initializer_t)hand_descriptor_tInit,
    ClassMethodSucceed,
    (class_method_destructor_t)hand_descriptor_tDestroy,
    (class_method_serializer_t)hand_descriptor_tSerialize,
    (class_method_deserializer_t)hand_descriptor_tDeserialize,
    (class_method_copy_operator_t)hand_descriptor_tCopy,
    (class_method_dumper_t)hand_descriptor_tDump,
    (class_method_comparator_t)hand_descriptor_tIsEqual,
    (class_method_memory_size_t)hand_descriptor_tMemorySize,
};

void attribute_category_tInit( attribute_category_t *c ) {
    c->threshold = 0;
    MStringInit( &c->name );
    // RESOURCE_ID_INVALID is the "no sound" state that SOUND_NONE rows also end in.
    c->sound_resource_id = RESOURCE_ID_INVALID;
    c->message_flag = 0;
}

void attribute_category_tDestroy( attribute_category_t *c ) {
    MStringDestroy( &c->name );
}

int32_t attribute_category_tCopy( attribute_category_t *target, const attribute_category_t *source ) {
    if ( MStringCopy( &target->name, &source->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->threshold = source->threshold;
    target->sound_resource_id = source->sound_resource_id;
    target->message_flag = source->message_flag;
    return SUCCESS;
}

// Layout: threshold as 2 little-endian bytes, the name, the sound id as a 32-bit integer, then the
// message flag as one byte. attribute_category_tDeserialize must read in the same order.
int32_t attribute_category_tSerialize( const attribute_category_t *c, MArray *bytes ) {
    if ( MArrayUint8AppendLE( bytes, c->threshold, 2 ) != SUCCESS || MStringSerialize( &c->name, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, c->sound_resource_id ) != SUCCESS ||
         MArrayUint8AppendUint8( bytes, c->message_flag ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t attribute_category_tDeserialize( attribute_category_t *c, const MArray *bytes, int32_t *cursor, bool *valid ) {
    uint64_t threshold = 0;
    // When this read yields false, the function returns 0 without touching any field, and the
    // verdict is left in *valid.
    if ( !MArrayUint8ReadLE( bytes, cursor, valid, 2, &threshold ) ) {
        return SUCCESS;
    }
    // Two bytes always fit in uint16_t, so this cast loses nothing.
    c->threshold = (uint16_t)threshold;
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &c->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The sound id is read only while *valid holds. The message flag is read only when the sound
    // read yields true, so a buffer that ends early keeps the earlier fields' values.
    if ( *valid && MArrayUint8ReadInt32( bytes, cursor, valid, &c->sound_resource_id ) ) {
        MArrayUint8ReadUint8( bytes, cursor, valid, &c->message_flag );
    }
    return SUCCESS;
}

void attribute_category_tDump( const attribute_category_t *c, int32_t indentation, FILE *file ) {
    fprintf( file, "%*sthreshold: %u\n", (int)indentation, "", (unsigned)c->threshold );
    DumpLabelledString( file, indentation, "name", &c->name );
    fprintf( file, "%*ssound: %d\n%*smessage: %u\n", (int)indentation, "", (int)c->sound_resource_id,
             (int)indentation, "", (unsigned)c->message_flag );
}

bool attribute_category_tIsEqual( const attribute_category_t *a, const attribute_category_t *b ) {
    return a->threshold == b->threshold && MStringIsEqual( &a->name, &b->name ) &&
           a->sound_resource_id == b->sound_resource_id && a->message_flag == b->message_flag;
}

int32_t attribute_category_tMemorySize( const attribute_category_t *c ) {
    return (int32_t)sizeof( *c ) + MStringHeapSize( &c->name );
}

const ClassMethods attribute_category_class_methods = {
    (class_method_initializer_t)attribute_category_tInit,
    ClassMethodSucceed,
    (class_method_destructor_t)attribute_category_tDestroy,
    (class_method_serializer_t)attribute_category_tSerialize,
    (class_method_deserializer_t)attribute_category_tDeserialize,
    (class_method_copy_operator_t)attribute_category_tCopy,
    (class_method_dumper_t)attribute_category_tDump,
    (class_method_comparator_t)attribute_category_tIsEqual,
    (class_method_memory_size_t)attribute_category_tMemorySize,
};

// --- Creation --------------------------------------------------------------------------

void EntityStaticInit( void ) {
    // Puts every member into the empty state that EntityStaticCreate builds on.
    // EntityStaticDestroy ends by calling this again.
    entity_static.manifest = NULL;
    MArrayInit( &entity_static.attributes );
    for ( MString &name : entity_static.speed_names ) {
        MStringInit( &name );
    }
    for ( MString &name : entity_static.fight_mode_names ) {
        MStringInit( &name );
    }
    MArrayInit( &entity_static.action_descriptors );
    MArrayInit( &entity_static.hand_descriptors );
}

// Appends one category to the attribute's list; a sound the manifest does not
// list leaves id -1 and its complaint in the error text.
static int32_t EntityStaticAddOneAttributeCategory( int32_t percent, const char *name, const char *sound_file,
                                                    const Manifest *manifest, attribute_description_t *attribute,
                                                    uint8_t message_flag, MString *error_text ) {
    // The element is appended empty and then filled in place through MArrayGetLast.
    if ( MArrayAppendEmpty( &attribute->categories ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    attribute_category_t *category = (attribute_category_t *)MArrayGetLast( &attribute->categories );
    // The percent is scaled down to a whole threshold. For example, 40 becomes 40 *
    // ATTRIBUTE_MAX_VALUE / 100, rounded down. The result is cast to 16 bits, matching the 2 bytes
    // the serializer writes.
    category->threshold = (uint16_t)( (uint32_t)percent * ATTRIBUTE_MAX_VALUE / 100u );
    category->message_flag = message_flag;
    category->sound_resource_id = RESOURCE_ID_INVALID;
    if ( MStringCopyChars( &category->name, name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // SOUND_NONE rows pass NULL here, which skips the lookup and keeps RESOURCE_ID_INVALID.
    if ( sound_file != NULL ) {
        MString file;
        MStringInit( &file );
        int32_t result = MStringCopyChars( &file, sound_file );
        if ( result == SUCCESS ) {
            category->sound_resource_id = ManifestGetResourceId( manifest, &file );
            // A sound missing from the manifest does not fail this call. It returns 0 with the
            // complaint added to error_text, and the caller decides what to do.
            if ( category->sound_resource_id == RESOURCE_ID_INVALID ) {
                result = MStringPrintf2( true, error_text, "could not find file '%s' in the manifest", sound_file );
            }
        }
        MStringDestroy( &file );
        // Non-zero only when copying the file name or formatting the complaint failed.
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

static int32_t AppendActionDescriptor( const char *name, const char *name_for_formatting, const char *id,
                                       int32_t flags ) {
    // Every row needs an id. The name and name_for_formatting may be NULL and are stored as empty
    // texts.
    M_ASSERT( id );
    if ( MArrayAppendEmpty( &entity_static.action_descriptors ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    action_descriptor_t *a = (action_descriptor_t *)MArrayGetLast( &entity_static.action_descriptors );
    a->flags = flags;
    if ( MStringCopyChars( &a->name, name != NULL ? name : "" ) != SUCCESS ||
         MStringCopyChars( &a->name_for_formatting, name_for_formatting != NULL ? name_for_formatting : "" ) !=
             SUCCESS ||
         MStringCopyChars( &a->id, id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t AppendHandDescriptor( const char *name, const char *id ) {
    if ( MArrayAppendEmpty( &entity_static.hand_descriptors ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    hand_descriptor_t *h = (hand_descriptor_t *)MArrayGetLast( &entity_static.hand_descriptors );
    if ( MStringCopyChars( &h->name, name ) != SUCCESS || MStringCopyChars( &h->id, id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Builds one attribute_description_t per row and then its categories in row order. The first sound
// the manifest lacks stops creation, with the manifest complaint as the trace entry.
static int32_t EntityStaticCreateAttributes( const Manifest *manifest ) {
    MArrayCreate( &entity_static.attributes, (int32_t)sizeof( attribute_description_t ),
                  &attribute_description_class_methods );
    MString error_text;
    MStringInit( &error_text );
    MString icon;
    MStringInit( &icon );
    for ( const attribute_row_t &row : attribute_rows ) {
        // Both scratch strings are freed on every exit path, including this one.
        if ( MArrayAppendEmpty( &entity_static.attributes ) != SUCCESS || MStringCopyChars( &icon, row.icon ) != SUCCESS ) {
            MStringDestroy( &icon );
            MStringDestroy( &error_text );
            ERROR_PUSH_TRACE();
            return 1;
        }
        attribute_description_t *attribute = (attribute_description_t *)MArrayGetLast( &entity_static.attributes );
        attribute->icon_resource_id = ManifestGetResourceId( manifest, &icon );
        for ( int32_t c = 0; c < row.count; c++ ) {
            const category_row_t &category = row.categories[ c ];
            if ( EntityStaticAddOneAttributeCategory( category.percent, category.name, category.sound, manifest,
                                                      attribute, category.message_flag, &error_text ) != SUCCESS ) {
                MStringDestroy( &icon );
                MStringDestroy( &error_text );
                ERROR_PUSH_TRACE();
                return 1;
            }
            // error_text is checked after every category, so creation stops at the first missing
            // sound instead of collecting them all.
            if ( !MStringIsEmpty( &error_text ) ) {
                // The sounds are data the tables cannot do without.
                ErrorAppendTraceEntry( MStringText( &error_text ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
                MStringDestroy( &icon );
                MStringDestroy( &error_text );
                return 1;
            }
        }
    }
    MStringDestroy( &icon );
    MStringDestroy( &error_text );
    return SUCCESS;
}

// Call this after EntityStaticInit. Tables are filled in this order: attributes, speed names,
// fight mode names, actions, hands. A failure returns 1 at that step, leaving the earlier tables
// filled.
int32_t EntityStaticCreate( const Manifest *manifest ) {
    entity_static.manifest = manifest;
    if ( EntityStaticCreateAttributes( manifest ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < SPEED_NAME_QTY; i++ ) {
        if ( MStringCopyChars( &entity_static.speed_names[ i ], speed_names[ i ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    for ( int32_t i = 0; i < FIGHT_MODE_QTY; i++ ) {
        if ( MStringCopyChars( &entity_static.fight_mode_names[ i ], fight_mode_names[ i ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    MArrayCreate( &entity_static.action_descriptors, (int32_t)sizeof( action_descriptor_t ),
                  &action_descriptor_class_methods );
    for ( const action_row_t &row : action_rows ) {
        if ( AppendActionDescriptor( row.name, row.name_for_formatting, row.id, row.flags ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // Confirms the table gave exactly one descriptor per action, which the offset in Action()
    // relies on.
    M_ASSERT( MArraySize( &entity_static.action_descriptors ) == ACTION_QTY );
    MArrayCreate( &entity_static.hand_descriptors, (int32_t)sizeof( hand_descriptor_t ), &hand_descriptor_class_methods );
    for ( const auto &row : hand_rows ) {
        if ( AppendHandDescriptor( row[ 0 ], row[ 1 ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Frees every table and then resets to the EntityStaticInit state. EntityStaticCreate can then
// fill the globals again.
void EntityStaticDestroy( void ) {
    MArrayDestroy( &entity_static.attributes );
    for ( MString &name : entity_static.speed_names ) {
        MStringDestroy( &name );
    }
    for ( MString &name : entity_static.fight_mode_names ) {
        MStringDestroy( &name );
    }
    MArrayDestroy( &entity_static.action_descriptors );
    MArrayDestroy( &entity_static.hand_descriptors );
    EntityStaticInit();
}

// --- Readers ---------------------------------------------------------------------------

static const attribute_description_t *Attribute( int32_t attribute ) {
    M_ASSERT( attribute >= ATTRIBUTE_MIN && attribute <= ATTRIBUTE_MAX );
    // Attribute ids start at ATTRIBUTE_MIN, while the array starts at 0.
    return &MARRAY_AT( &entity_static.attributes, attribute_description_t, attribute - ATTRIBUTE_MIN );
}

int32_t EntityStaticGetAttributeIcon( int32_t attribute ) {
    return Attribute( attribute )->icon_resource_id;
}

// Rescales value to the 0 .. ATTRIBUTE_MAX_VALUE scale of the thresholds and picks the last
// category reached. For health with max_value 100 and value 50, the normalised value lies between
// the 40 and 60 percent thresholds, giving category 4, "seriously wounded".
void EntityStaticGetAttributeCategory( int32_t attribute, uint32_t value, uint32_t max_value, int32_t *category,
                                       uint8_t *message_flag ) {
    const attribute_description_t *a = Attribute( attribute );
    M_ASSERT( max_value > 0 );
    // A value above max_value counts as max_value, so it lands in the highest category, such as
    // "dead" for health.
    const uint32_t clamped = value < max_value ? value : max_value;
    // The product is taken in 64 bits so that clamped * ATTRIBUTE_MAX_VALUE cannot overflow 32
    // bits. The result is rounded down, as the thresholds are.
    const uint32_t normalised = (uint32_t)( (uint64_t)clamped * ATTRIBUTE_MAX_VALUE / max_value );
    // Category 0 when no threshold is reached. Every table row here starts at percent 0, so its
    // first category is always reached.
    int32_t found = 0;
    for ( int32_t c = 0; c < MArraySize( &a->categories ); c++ ) {
        if ( MARRAY_AT( &a->categories, attribute_category_t, c ).threshold <= normalised ) {
            found = c;
        }
    }
    *category = found;
    // message_flag is optional: pass NULL when only the category is needed.
    if ( message_flag != NULL ) {
        *message_flag = MARRAY_AT( &a->categories, attribute_category_t, found ).message_flag;
    }
}

const MString *EntityStaticGetAttributeCategoryName( int32_t attribute, int32_t category ) {
    const attribute_description_t *a = Attribute( attribute );
    M_ASSERT( category >= ATTRIBUTE_CATEGORY_MIN && category <= ATTRIBUTE_CATEGORY_MAX );
    // Sleepiness has six categories only: 6 to 8 would read past its list.
    M_ASSERT( category < MArraySize( &a->categories ) );
    return &MARRAY_AT( &a->categories, attribute_category_t, category ).name;
}

// The sound depends only on the new category. category_old is only range-checked. A SOUND_NONE
// category gives RESOURCE_ID_INVALID.
int32_t EntityStaticGetAttributeChangeSoundId( int32_t attribute, int32_t category_old, int32_t category_new ) {
    const attribute_description_t *a = Attribute( attribute );
    M_ASSERT( category_old >= ATTRIBUTE_CATEGORY_MIN && category_old <= ATTRIBUTE_CATEGORY_MAX );
    M_ASSERT( category_new >= ATTRIBUTE_CATEGORY_MIN && category_new <= ATTRIBUTE_CATEGORY_MAX );
    M_ASSERT( category_new < MArraySize( &a->categories ) );
    return MARRAY_AT( &a->categories, attribute_category_t, category_new ).sound_resource_id;
}

static const action_descriptor_t *Action( int32_t action ) {
    M_ASSERT( IN_RANGE( action, ACTION_MIN, ACTION_MAX ) );
    // Action ids start at ACTION_MIN; the descriptor array starts at 0.
    return &MARRAY_AT( &entity_static.action_descriptors, action_descriptor_t, action - ACTION_MIN );
}

const MString *EntityStaticGetActionName( int32_t action ) {
    return &Action( action )->name;
}

const MString *EntityStaticGetActionNameForFormatting( int32_t action ) {
    return &Action( action )->name_for_formatting;
}

const MString *EntityStaticGetActionId( int32_t action ) {
    return &Action( action )->id;
}

int32_t EntityStaticAppendActionName( MString *text, int32_t action ) {
    if ( MStringAppend( text, &Action( action )->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// For example, speed_mode 1 with body_position 1 reads index 2, "running". With body_position 0 it
// reads index 3, "fast crawling". Mode 2 reads "stealth" or "slow crawling".
const MString *EntityStaticGetSpeedName( int32_t speed_mode, int32_t body_position ) {
    M_ASSERT( speed_mode >= 0 && speed_mode <= 2 );
    return &entity_static.speed_names[ speed_mode * 2 + ( body_position == 1 ? 0 : 1 ) ];
}

const MString *EntityStaticGetFightModeName( int32_t fight_mode ) {
    M_ASSERT( fight_mode >= 0 && fight_mode < FIGHT_MODE_QTY );
    return &entity_static.fight_mode_names[ fight_mode ];
}

const hand_descriptor_t *EntityStaticGetHand( int32_t hand ) {
    M_ASSERT( hand >= 0 && hand < HAND_QTY );
    return &MARRAY_AT( &entity_static.hand_descriptors, hand_descriptor_t, hand );
}

// Looks up the model subtype for the type and variant. Bounds id 0 gives the upright bounds and 1
// the lying bounds.
const bounds_t *EntityStaticGetBounds( int32_t entity_type, int32_t model_variant, int32_t bounds_id ) {
    M_ASSERT( IN_RANGE( entity_type, ENTITY__TYPE_MIN, ENTITY__TYPE_MAX ) );
    const server_model_subtype_t *sms = ServerModelsGetServerSubtype( entity_type, model_variant );
    M_ASSERT( bounds_id == 0 || bounds_id == 1 );
    return bounds_id == 0 ? &sms->bounds_upright : &sms->bounds_lying;
}

// --- Dezav elements ----------------------------------------------------------------------

void DezavElementStaticInit( DezavElementStatic *s ) {
    // Only makes the array empty. DezavElementStaticCreate fills it.
    MArrayInit( &s->names );
}

int32_t DezavElementStaticCreate( DezavElementStatic *s ) {
    // Initialises the array before creating it, so Create does not depend on an earlier
    // DezavElementStaticInit.
    MArrayInit( &s->names );
    MArrayCreate( &s->names, (int32_t)sizeof( MString ), &mstring_class_methods );
    MString name;
    MStringInit( &name );
    for ( const char *element : dezav_element_names ) {
        // One scratch string is refilled for each name and destroyed once, at the end or on
        // failure.
        if ( MStringCopyChars( &name, element ) != SUCCESS || MArrayAppend( &s->names, &name ) != SUCCESS ) {
            MStringDestroy( &name );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    MStringDestroy( &name );
    M_ASSERT( MArraySize( &s->names ) == NB_ELEMENTS );
    return SUCCESS;
}

void DezavElementStaticDestroy( DezavElementStatic *s ) {
    MArrayDestroy( &s->names );
}
