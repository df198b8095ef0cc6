/*
 * Implements the entity record's type operations, its one-line dump, the name and article helpers,
 * saturating attribute arithmetic, waking and sleeping, pushes, and the optional sentient and
 * written-spells sub-records. A record is zeroed by its initializer, gets its always-present link,
 * sound and tag arrays from entity_tCreate, and gains the sentient sub-record or a heap
 * written-spells parser only through the EntityModify*Direct functions. Whether a sub-record
 * exists is read from the record itself: zero element sizes for the sentient arrays and parser, a
 * null pointer for the written spells. The last getters look up the record's type and
 * model_variant in the server models to find its icon, hand reach and food matters.
 */
#include "s_entity.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cs_error.h"
#include "cs_threads.h"
#include "s_entity_link.h"
#include "s_entity_server_model.h"
#include "s_main.h"
#include "s_entity_scripting.h"
#include "s_entity_tags.h"
#include "s_vm_thread_context_sentient.h"

static const error_module_t error_module[] = { "server\\s_entity.cpp" };

// Entity types 1 to 31 in order; the model of type t is line t of the model list.
static const char *const entity_type_names[ ENTITY__TYPE_MAX + 1 ] = {
    NULL,           "human",         "energy binder", "apple",        "box",
    "backpack",     "tree",          "dagger",        "wild snorkeling", "wolf",
    "low grass",    "grass",         "high grass",    "blood",        "sword",
    "slab of meat", "shovel",        "axe",           "log",          "block",
    "fire entity",  "cube",          "branch",        "yew berry",    "yew bush",
    "white currant", "white currant bush", "ruby",    "sapphire",     "book",
    "scroll",       "stone" };

// The same names for many of a kind, for the lines that speak of the kind
// ("you can not eat boxes"): English plurals, not a letter added.
static const char *const entity_type_plural_names[ ENTITY__TYPE_MAX + 1 ] = {
    NULL,            "humans",         "energy binders", "apples",          "boxes",
    "backpacks",     "trees",          "daggers",        "wild snorkelings", "wolves",
    "low grass",     "grass",          "high grass",     "blood",           "swords",
    "slabs of meat", "shovels",        "axes",           "logs",            "blocks",
    "fire entities", "cubes",          "branches",       "yew berries",     "yew bushes",
    "white currants", "white currant bushes", "rubies",  "sapphires",       "books",
    "scrolls",       "stones" };

// Adapts the stream dumper to the FILE-based dumper slot of the class table; the record is written
// as one line through entity_tDumpMStream.
static void EntityDumpToFile( const entity_t *entity, int32_t indentation, FILE *file ) {
    StreamDumpWrapper( (stream_dumper_t)entity_tDumpMStream, entity, indentation, file );
}

// Both tables share every operation except the initializer, so records made either way are built,
// torn down, dumped and compared alike.
const ClassMethods entity_class_methods = {
    CLASS_METHOD( initializer, entity_tInit ),
    CLASS_METHOD( constructor, entity_tCreate ),
    CLASS_METHOD( destructor, entity_tDestroy ),
    NULL,
    NULL,
    CLASS_METHOD( copy_operator, entity_tCopy ),
    CLASS_METHOD( dumper, EntityDumpToFile ),
    CLASS_METHOD( comparator, entity_tIsEqual ),
    CLASS_METHOD( memory_size, entity_tMemorySize ),
};

// Declared ahead so that entity_pool_class_methods can name it before its definition.
static void EntityPoolSlotInit( entity_t *entity );

// The world's entity pool: the same operations, but the slot's initializer
// counts on the zeroed slot the pool hands it.
const ClassMethods entity_pool_class_methods = {
    CLASS_METHOD( initializer, EntityPoolSlotInit ),
    CLASS_METHOD( constructor, entity_tCreate ),
    CLASS_METHOD( destructor, entity_tDestroy ),
    NULL,
    NULL,
    CLASS_METHOD( copy_operator, entity_tCopy ),
    CLASS_METHOD( dumper, EntityDumpToFile ),
    CLASS_METHOD( comparator, entity_tIsEqual ),
    CLASS_METHOD( memory_size, entity_tMemorySize ),
};

// --- Type operations -------------------------------------------------------------

void entity_tInit( entity_t *entity ) {
    // A record on the stack or fresh from a pool slot holds whatever was
    // there: every field starts from zero, which is already the empty form of
    // every array, of the skill set and of the written spells (none). Only
    // the parser's empty form has words of its own (no restore point).
    memset( (void *)entity, 0, sizeof( *entity ) );
    // Runs after the memset because the zeroed bytes alone are not the parser's empty form.
    parser_tInit( &entity->parser );
}

// The pool zeroes a slot before its initializer: the record is then zero but
// for the parser's empty form, the same as after entity_tInit without a
// second pass over the record.
static void EntityPoolSlotInit( entity_t *entity ) { parser_tInit( &entity->parser ); }

// Always returns SUCCESS: the MArrayCreate results are not checked.
int32_t entity_tCreate( entity_t *entity ) {
    // The record is in its initialised form (the pool and every other maker
    // run the initializer first): only the always-present arrays are made.
    MArrayCreate( &entity->parent_links, (int32_t)sizeof( entity_link_t ), NULL );
    MArrayCreate( &entity->child_links, (int32_t)sizeof( entity_link_t ), NULL );
    MArrayCreate( &entity->links_ref_parent, (int32_t)sizeof( multilink_t ), NULL );
    MArrayCreate( &entity->sounds, (int32_t)sizeof( int32_t ), NULL );
    EntityTagsCreate( &entity->tags );
    return SUCCESS;
}

// The written spells' parser given back, with its record; none is left.
static void EntityWrittenSpellsFree( entity_t *entity ) {
    // Safe to call twice or on a record that never had written spells: the pointer is reset to
    // NULL after the free.
    if ( entity->written_spells != NULL ) {
        parser_tDestroy( entity->written_spells );
        TrackedFree( entity->written_spells );
        entity->written_spells = NULL;
    }
}

// Most records (grass, stones, branches) never had a sentient sub-record or
// written spells: giving back what was never made would still walk both
// parsers' arrays and the handle and thread arrays for every one of them.
static void EntityDestroyComponents( entity_t *entity ) {
    // The test lets the destroy path skip records that never became sentient.
    if ( ! EntitySentientIsNull( entity ) ) {
        EntitySentientDestroy( entity );
    }
    EntityWrittenSpellsFree( entity );
}

// The components go first, then the arrays every constructed record owns.
void entity_tDestroy( entity_t *entity ) {
    EntityDestroyComponents( entity );
    MArrayDestroy( &entity->tags );
    MArrayDestroy( &entity->parent_links );
    MArrayDestroy( &entity->child_links );
    MArrayDestroy( &entity->links_ref_parent );
    MArrayDestroy( &entity->sounds );
}

// Copying is not supported and stops at the assertion; the return value is reached only if
// assertions are compiled out.
int32_t entity_tCopy( entity_t *target, const entity_t *source ) {
    (void)target;
    (void)source;
    M_ASSERT( 0 );
    return 1;
}

int32_t entity_tMemorySize( const entity_t *entity ) {
    (void)entity;
    M_ASSERT( 0 );
    return 0;
}

// Identity, not content: two records compare equal only when they are the same address.
bool entity_tIsEqual( const entity_t *a, const entity_t *b ) { return a == b; }

bool entity_tIsEmpty( const entity_t *entity ) {
    // Looks only at the five always-present arrays; sentient data and written spells are checked
    // separately by entity_tHasNoComponents.
    return MArrayIsEmpty( &entity->parent_links ) && MArrayIsEmpty( &entity->child_links ) &&
           MArrayIsEmpty( &entity->links_ref_parent ) && MArrayIsEmpty( &entity->sounds ) &&
           MArrayIsEmpty( &entity->tags );
}

bool entity_tHasNoComponents( const entity_t *entity ) {
    return EntitySentientIsNull( entity ) && EntityWrittenSpellsIsNull( entity );
}

void EntityEmptyLinksAndSounds( entity_t *entity ) {
    MArrayEmpty( &entity->tags );
    MArrayEmpty( &entity->sounds );
    MArrayEmpty( &entity->parent_links );
    MArrayEmpty( &entity->child_links );
    MArrayEmpty( &entity->links_ref_parent );
    // The sensor flags go with the arrays because they are cleared whenever the record's links and
    // sounds are emptied.
    entity->flags &= ~( ENTITY_FLAG_SENSOR_VISION | ENTITY_FLAG_SENSOR_HEARING );
}

// --- Dump -------------------------------------------------------------------------

static int32_t DumpLinkArray( const MArray *links, MStream *stream, MString *error ) {
    // An empty array prints "none", so that no section of the line is left blank.
    if ( MArrayIsEmpty( links ) ) {
        return MStreamWritePrintf( stream, error, "none" );
    }
    for ( int32_t i = 0; i < links->nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
        // Terrain-class links point at blocks, every other link at an entity.
        M_ASSERT( ( ( link->type & LINKS_CLASS_TERRAIN ) != 0 ) == ( link->multilink.is_block != 0 ) );
        // Entries are separated by ", " before every entry but the first; any failed write stops
        // the dump with 1 and leaves the line partly written.
        if ( ( i > 0 && MStreamWritePrintf( stream, error, ", " ) != SUCCESS ) ||
             MStreamWritePrintf( stream, error, "%s ", GetEntityLinkTypeName( link->type ) ) != SUCCESS ||
             multilink_tDumpMStream( &link->multilink, stream, error ) != SUCCESS ) {
            return 1;
        }
    }
    return SUCCESS;
}

static int32_t EntityDumpBody( const entity_t *entity, int32_t indentation, MStream *stream, MString *error ) {
    // "%*c" pads a single space to the given width, so indentation 4 writes four spaces, and 0 or
    // a negative value still writes one.
    if ( MStreamWritePrintf( stream, error, "%*c", indentation > 0 ? indentation : 1, ' ' ) != SUCCESS ||
         MStreamWritePrintf( stream, error, "%s - %.2f %.2f %.2f", EntityGetName( entity ),
                             (double)entity->position[ 0 ], (double)entity->position[ 1 ],
                             (double)entity->position[ 2 ] ) != SUCCESS ||
         MStreamWritePrintf( stream, error, "; Refp : " ) != SUCCESS ) {
        return 1;
    }
    if ( MArrayIsEmpty( &entity->links_ref_parent ) ) {
        if ( MStreamWritePrintf( stream, error, "none" ) != SUCCESS ) {
            return 1;
        }
    }
    for ( int32_t i = 0; i < entity->links_ref_parent.nb_elements; i++ ) {
        if ( ( i > 0 && MStreamWritePrintf( stream, error, ", " ) != SUCCESS ) ||
             multilink_tDumpMStream( &MARRAY_AT( &entity->links_ref_parent, multilink_t, i ), stream, error ) !=
                 SUCCESS ) {
            return 1;
        }
    }
    if ( MStreamWritePrintf( stream, error, "; Refc : " ) != SUCCESS ) {
        return 1;
    }
    // links_ref_child is read here for every record, sentient or not.
    if ( MArraySize( &entity->links_ref_child ) == 0 ) {
        if ( MStreamWritePrintf( stream, error, "none" ) != SUCCESS ) {
            return 1;
        }
    }
    for ( int32_t i = 0; i < MArraySize( &entity->links_ref_child ); i++ ) {
        const entity_handle_t *handle = &MARRAY_AT( &entity->links_ref_child, entity_handle_t, i );
        if ( ( i > 0 && MStreamWritePrintf( stream, error, ", " ) != SUCCESS ) ||
             multilink_tDumpMStream( &handle->multilink, stream, error ) != SUCCESS ||
             MStreamWritePrintf( stream, error, "(i=%d #=%d)", (int)handle->handle_id, (int)handle->count ) !=
                 SUCCESS ) {
            return 1;
        }
    }
    if ( MStreamWritePrintf( stream, error, "; P : " ) != SUCCESS ||
         DumpLinkArray( &entity->parent_links, stream, error ) != SUCCESS ||
         MStreamWritePrintf( stream, error, "; C : " ) != SUCCESS ||
         DumpLinkArray( &entity->child_links, stream, error ) != SUCCESS ||
         MStreamWritePrintf( stream, error, "; Sounds : " ) != SUCCESS ) {
        return 1;
    }
    if ( MArrayIsEmpty( &entity->sounds ) ) {
        if ( MStreamWritePrintf( stream, error, "none" ) != SUCCESS ) {
            return 1;
        }
    }
    for ( int32_t i = 0; i < entity->sounds.nb_elements; i++ ) {
        // Sounds are written with no separator, for example "[0]=7[1]=12".
        if ( MStreamWritePrintf( stream, error, "[%d]=%d", (int)i, (int)MARRAY_AT( &entity->sounds, int32_t, i ) ) !=
             SUCCESS ) {
            return 1;
        }
    }
    return MStreamWritePrintf( stream, error, "\n" );
}

int32_t entity_tDumpMStream( const entity_t *entity, int32_t indentation, MStream *stream, MString *error ) {
    if ( EntityDumpBody( entity, indentation, stream, error ) != SUCCESS ) {
        // Adds this function to the error trace so that a failed dump can be located.
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Getters ----------------------------------------------------------------------

const char *EntityTypeGetName( int32_t entity_type ) {
    // The tables are indexed directly by the type number; slot 0 is NULL and is kept out by the
    // assertion.
    M_ASSERT( entity_type >= ENTITY__TYPE_MIN && entity_type <= ENTITY__TYPE_MAX );
    return entity_type_names[ entity_type ];
}

const char *EntityTypeGetPluralName( int32_t entity_type ) {
    M_ASSERT( entity_type >= ENTITY__TYPE_MIN && entity_type <= ENTITY__TYPE_MAX );
    return entity_type_plural_names[ entity_type ];
}

const char *EntityGetName( const entity_t *entity ) {
    M_ASSERT( entity != NULL );
    return EntityTypeGetName( entity->type );
}

const char *ArticleFor( const char *name ) {
    // A NULL or empty name gets "a"; otherwise only the first letter is tested, so "apple" gives
    // "an" and "yew berry" gives "a".
    return name != NULL && name[ 0 ] != '\0' && strchr( "aeiouAEIOU", name[ 0 ] ) != NULL ? "an" : "a";
}

name_phrase_t AName( const char *name ) {
    name_phrase_t phrase;
    // snprintf truncates to the 40-byte buffer; a NULL name gives "a " with a trailing space.
    snprintf( phrase.text, sizeof( phrase.text ), "%s %s", ArticleFor( name ), name != NULL ? name : "" );
    return phrase;
}

name_phrase_t TheName( const char *name ) {
    name_phrase_t phrase;
    snprintf( phrase.text, sizeof( phrase.text ), "the %s", name != NULL ? name : "" );
    return phrase;
}

bool EntityIsAlive( const entity_t *entity ) { return ( entity->flags & ENTITY_FLAG_ALIVE ) != 0; }

uint8_t EntityIsConscious( const entity_t *entity ) { return entity->conscious; }

// The pointer array holds thread contexts; this returns the address of one context's state so it
// can be rewritten in place.
static int32_t *ThreadState( entity_t *entity, int32_t i ) {
    vm_thread_context_sentient_t *thread = MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, i );
    return &thread->base.state;
}

void EntitySetConscious( entity_t *entity ) {
    if ( entity->flags & ENTITY_FLAG_ACTOR_WALK ) {
        // A walker wakes with no motion, turn, tilt or speed mode carried over from before it
        // slept.
        entity->commands.motion = 0;
        entity->commands.e_delta_tilt = 0.0f;
        entity->commands.e_delta_turn = 0.0f;
        entity->commands.speed_mode = 0;
    }
    entity->conscious = 1;
    for ( int32_t i = 0; i < MArraySize( &entity->thread_pointers ); i++ ) {
        int32_t *state = ThreadState( entity, i );
        // Suspension maps a state s >= 0 to -2 - s (0 to -2, 3 to -5), and this reverses it (-5
        // back to 3); -1 is in neither range and is left alone.
        if ( *state <= -2 ) {
            *state = -2 - *state;
        }
    }
    entity->idle_days = 0.0f;
}

void EntitySetUnconscious( entity_t *entity ) {
    entity->conscious = 0;
    for ( int32_t i = 0; i < MArraySize( &entity->thread_pointers ); i++ ) {
        int32_t *state = ThreadState( entity, i );
        // States that are already suspended (-2 and below) and -1 are skipped, so calling this
        // twice does not double-encode a thread.
        if ( *state >= 0 ) {
            *state = -2 - *state;
        }
    }
}

uint16_t EntityGetAttributeValue( const entity_t *entity, int32_t attribute ) {
    switch ( attribute ) {
        // Wounded and broken share the one damaged counter.
        case ATTRIBUTE_WOUNDED:
        case ATTRIBUTE_BROKEN:
            return entity->damaged;
        case ATTRIBUTE_POISONED:
            return entity->poisoned;
        case ATTRIBUTE_HUNGER:
            return entity->hunger;
        case ATTRIBUTE_SLEEPINESS:
            return entity->sleepy;
        default:
            // Any id outside 1 .. 5 stops here; the 0 is returned only when assertions are
            // compiled out.
            M_ASSERT( ! "unexpected enum value for " "attribute" );
            return 0;
    }
}

uint16_t AttributeAdd( uint16_t value, int32_t amount ) {
    // The sum is taken in 32 bits so it cannot wrap: 32000 + 1000 = 33000 is clamped to 32768, and
    // 100 + (-300) gives 0.
    const int32_t sum = (int32_t)value + amount;
    if ( sum >= ATTRIBUTE_MAX_VALUE ) {
        return ATTRIBUTE_MAX_VALUE;
    }
    return sum < 0 ? 0 : (uint16_t)sum;
}

uint16_t AttributeSubtract( uint16_t value, int32_t amount ) {
    // A negative amount adds: 32700 - (-100) = 32800 is clamped to 32768; 100 - 300 gives 0.
    const int32_t difference = (int32_t)value - amount;
    if ( difference <= 0 ) {
        return 0;
    }
    return difference > ATTRIBUTE_MAX_VALUE ? ATTRIBUTE_MAX_VALUE : (uint16_t)difference;
}

void EntityReceiveCineticEnergy( entity_t *entity, float energy, float x, float y, float z ) {
    // A body burnt down to nothing waits for its removal; a push spell that
    // reaches it must not divide by its mass.
    if ( entity->matters.mass == 0.0f ) {
        return;
    }
    // Example: energy 30 and mass 2 give sqrt(60 x 30 / 2) = 30, so v = 2 x 0.000225 x 30 =
    // 0.0135. The direction is used as given, not normalised.
    const float v = (float)( 2.0 * 0.000225 * sqrt( 60.0 * (double)energy / (double)entity->matters.mass ) );
    // The old push keeps the share of its steps still to run: with push_ticks at 33 all of it is
    // kept, at 0 none.
    const float remaining = (float)entity->push_ticks / (float)ENTITY_PUSH_TICKS;
    const float direction[ 3 ] = { x, y, z };
    for ( int32_t i = 0; i < 3; i++ ) {
        entity->push[ i ] = v * direction[ i ] + remaining * entity->push[ i ];
    }
    // Every new push restarts the full count of steps.
    entity->push_ticks = ENTITY_PUSH_TICKS;
}

float EntityWalkTriangle( float walk_phase ) {
    // Only one cycle is taken off, so phases from 0 up to 2 are folded into one cycle.
    const float p = walk_phase >= 1.0f ? walk_phase - 1.0f : walk_phase;
    if ( p < 0.25f ) {
        // A triangle wave: 0 at p = 0, 1 at 0.25, 0 at 0.5, -1 at 0.75 and 0 again at 1; for
        // example p = 0.9 gives 3.6 - 4 = -0.4.
        return 4.0f * p;
    }
    if ( p < 0.75f ) {
        return 2.0f - 4.0f * p;
    }
    return 4.0f * p - 4.0f;
}

// --- Sub-records ------------------------------------------------------------------

static int32_t EntitySentientCreate( entity_t *entity ) {
    // The three arrays are made first; if the skill set or the parser then fails,
    // EntitySentientDestroy tears down the partly made sub-record before the error is traced.
    MArrayCreate( &entity->links_ref_child, (int32_t)sizeof( entity_handle_t ), NULL );
    MArrayCreate( &entity->menu_entity_handles, (int32_t)sizeof( int32_t ), NULL );
    MArrayCreate( &entity->thread_pointers, (int32_t)sizeof( vm_thread_context_sentient_t * ), NULL );
    if ( MBitFieldCreate( &entity->skill_set ) != SUCCESS || parser_tCreate( &entity->parser ) != SUCCESS ) {
        EntitySentientDestroy( entity );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityModifyMakeSentientDirect( entity_t *entity, uint8_t debug ) {
    // The caller must set the sentient flag before calling this.
    M_ASSERT( entity->flags & ENTITY_FLAG_SENTIENT );
    if ( EntitySentientCreate( entity ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Done only after the sub-record exists, since it configures the parser that sub-record holds.
    EntityScriptsConfigureParser( &entity->parser, debug );
    for ( int32_t i = 0; i < EV_QTY; i++ ) {
        // -1 marks an event with no handler; the running mask starts with no event running.
        entity->event_handlers[ i ] = -1;
    }
    entity->event_running_mask = 0;
    // The starting skills are granted here once the skill tree lands.
    return SUCCESS;
}

void EntitySentientDestroy( entity_t *entity ) {
    parser_tDestroy( &entity->parser );
    MBitFieldDestroy( &entity->skill_set );
    MArrayDestroy( &entity->thread_pointers );
    MArrayDestroy( &entity->menu_entity_handles );
    MArrayDestroy( &entity->links_ref_child );
}

// A parser that was never made, or was given back: it owns no byte.
static bool ParserHoldsNothing( const parser_t *parser ) {
    // A destroyed or never created array has no element size.
    return parser->byte_code.element_size == 0 && parser->instruction_set == NULL &&
           parser->symbol_table.table.element_size == 0 && parser->own_vm_types.element_size == 0 &&
           parser->var_manager.list.element_size == 0 && parser->error_message.text == NULL &&
           parser->code_proof.starts == NULL;
}

// True only when every part of the sentient sub-record is in its never-made or destroyed form,
// which is how EntityDestroyComponents decides whether there is anything to free.
bool EntitySentientIsNull( const entity_t *entity ) {
    return entity->links_ref_child.element_size == 0 && entity->menu_entity_handles.element_size == 0 &&
           entity->thread_pointers.element_size == 0 && entity->skill_set.words.element_size == 0 &&
           ParserHoldsNothing( &entity->parser );
}

int32_t EntityModifyMakeWrittenSpellsDirect( entity_t *entity, uint8_t debug ) {
    M_ASSERT( entity->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS );
    // The first call allocates the parser record on the heap; a later call reuses that allocation.
    if ( entity->written_spells == NULL ) {
        entity->written_spells = (parser_t *)TrackedMalloc( (uint32_t)sizeof( parser_t ) );
        if ( entity->written_spells == NULL ) {
            ERROR_PUSH( ERROR_KIND_MEMORY );
            return 1;
        }
    } else {
        // Made again: the new parser replaces the old one.
        parser_tDestroy( entity->written_spells );
    }
    // On failure the allocation is freed and the pointer reset to NULL, so the record is left with
    // no written spells while the flag stays set.
    if ( parser_tCreate( entity->written_spells ) != SUCCESS ) {
        EntityWrittenSpellsFree( entity );
        ERROR_PUSH_TRACE();
        return 1;
    }
    EntityScriptsConfigureParser( entity->written_spells, debug );
    return SUCCESS;
}

bool EntityWrittenSpellsIsNull( const entity_t *entity ) { return entity->written_spells == NULL; }

const parser_t *EntityWrittenSpellsOrEmpty( const entity_t *entity ) {
    // Built once, the first time it is needed, as a static parser in its initialised form; all
    // entities without written spells share it, read only through the const pointer.
    static const parser_t *const empty = [] {
        static parser_t never_made;
        parser_tInit( &never_made );
        return &never_made;
    }();
    return entity->written_spells != NULL ? entity->written_spells : empty;
}

void EntityModifyMakeNonWrittenSpellsDirect( entity_t *entity ) {
    // With the flag set the parser is freed and the flag cleared together; without it, the pointer
    // must already be NULL.
    if ( entity->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) {
        EntityWrittenSpellsFree( entity );
        entity->flags &= ~ENTITY_FLAG_HAS_WRITTEN_SPELLS;
        return;
    }
    M_ASSERT( EntityWrittenSpellsIsNull( entity ) );
}

void EntityRecordEmpty( entity_t *entity ) {
    // The threads are freed through their pointers before the array is emptied or destroyed, since
    // after that the pointers can no longer be reached.
    for ( int32_t i = 0; i < MArraySize( &entity->thread_pointers ); i++ ) {
        EntityScriptsFreeThread( MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, i ) );
    }
    MArrayEmpty( &entity->thread_pointers );
    // Frees the sentient sub-record and the written spells when present; the always-present arrays
    // are only emptied next, so their storage is kept for reuse.
    EntityDestroyComponents( entity );
    EntityEmptyLinksAndSounds( entity );
    // All flags are dropped, including sentient and written spells, matching the sub-records just
    // freed.
    entity->flags = 0;
}

// --- Getters that read the model ---------------------------------------------------

void EntityUpdateIconVariant( entity_t *entity ) {
    // For a slab of meat only its first matter's cooked level counts: 1.0 or more selects the
    // second icon.
    if ( entity->type == ENTITY_TYPE_SLAB_OF_MEAT ) {
        entity->icon_variant = entity->matters.matter1.cooked_level >= 1.0f ? 1 : 0;
        return;
    }
    // For other types the second icon stands for closed eyes: a model with eyes whose entity is
    // not conscious.
    entity->icon_variant = ( ( entity->flags & ENTITY_FLAG_MODEL_HAS_EYES ) && entity->conscious == 0 ) ? 1 : 0;
}

int32_t EntityGetIconResourceId( const entity_t *entity ) {
    const server_model_t *model = ServerModelsGet( entity->type );
    const MArray *icons = &model->base_model.icon_filenames;
    // The list may be shorter than the variants the entity can take.
    if ( entity->icon_variant < 0 || entity->icon_variant >= icons->nb_elements ) {
        // A negative variant or one past the end of the model's icon list gives no resource rather
        // than reading outside the list.
        return RESOURCE_ID_INVALID;
    }
    return ManifestGetResourceId( &server.manifest, &MARRAY_AT( icons, MString, entity->icon_variant ) );
}

// Group number n of a variant's tree, counted depth first from the root (0).
static const triangle_group_t *FindGroup( const triangle_group_t *group, int32_t *n ) {
    // n is shared across the whole search and counts down once per group visited before the match
    // is found.
    if ( *n == 0 ) {
        return group;
    }
    for ( int32_t i = 0; i < group->children_groups.nb_elements; i++ ) {
        ( *n )--;
        // Numbering is pre-order: with a root, child A holding child A1, and child B, n = 1 is A,
        // 2 is A1 and 3 is B. An n larger than the count of groups gives NULL.
        const triangle_group_t *found =
            FindGroup( &MARRAY_AT( &group->children_groups, triangle_group_t, i ), n );
        if ( found != NULL ) {
            return found;
        }
    }
    return NULL;
}

float EntityGetHandReach( const entity_t *entity, int32_t hands ) {
    const model_subtype_t *v = ServerModelsGetSubtype( entity->type, entity->model_variant );
    float reach = 0.0f;
    // Bit 1 of hands is the first hand and bit 2 the second, so hands = 3 takes the larger reach
    // of both.
    for ( int32_t h = 1; h <= 2; h++ ) {
        // A variant listing fewer holding groups than this hand number contributes nothing for
        // that hand.
        if ( ! ( hands & h ) || v->holding_groups.nb_elements < h ) {
            continue;
        }
        int32_t n = MARRAY_AT( &v->holding_groups, int32_t, h - 1 );
        // A negative group number means the hand has no holding group; n is a copy because
        // FindGroup uses it up.
        const triangle_group_t *group = n < 0 ? NULL : FindGroup( &v->root_group, &n );
        if ( group == NULL ) {
            continue;
        }
        // The reach is the largest absolute hold offset on any axis, for example hold (-0.3, 0.1,
        // 0.2) gives 0.3.
        const float values[ 3 ] = { fabsf( group->hold_x ), fabsf( group->hold_y ), fabsf( group->hold_z ) };
        for ( float value : values ) {
            reach = value > reach ? value : reach;
        }
    }
    return reach;
}

int32_t EntityGetFoodTypeMask( const entity_t *entity ) {
    const model_subtype_t *v = ServerModelsGetSubtype( entity->type, entity->model_variant );
    int32_t mask = 0;
    // Matter ids start at 1, so matter 3 with mass sets bit 2 (value 4); a matter without mass, or
    // with an id below 1, adds no bit.
    if ( v->mass1 != 0 && v->matter1 >= 1 ) {
        mask |= 1 << ( v->matter1 - 1 );
    }
    if ( v->mass2 != 0 && v->matter2 >= 1 ) {
        mask |= 1 << ( v->matter2 - 1 );
    }
    return mask;
}
