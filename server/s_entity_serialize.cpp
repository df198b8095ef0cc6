#include "s_entity_serialize.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_ms_vm_base.h"
#include "cs_process.h"
#include "s_entity.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_entity_tags.h"
#include "s_main.h"
#include "s_matter.h"
#include "s_matter_descriptor.h"
#include "s_vm_sentient.h"
#include "s_vm_thread_context_sentient.h"
#include "s_world_generation.h"

static const error_module_t error_module[] = { "server\\s_entity_serialize.cpp" };

bool UcidIsLevel0InWorld( const ucid_t *ucid ) {
    const World *world = &server.world;
    return ucid->m == 0 && ucid->cx >= 0 && ucid->cx < world->chunks_x[ 0 ] && ucid->cy >= 0 &&
           ucid->cy < world->chunks_y[ 0 ] && ucid->cz >= 0 && ucid->cz < world->chunks_z[ 0 ];
}

// --- Small field helpers ------------------------------------------------------------

// Appending goes through one result word: the first failure sticks and the
// rest of the appends are skipped.
struct Writer {
    MArray *bytes;
    int32_t result;

    void U8( uint8_t v ) {
        if ( result == SUCCESS ) result = MArrayUint8AppendUint8( bytes, v );
    }
    void U16( uint16_t v ) {
        if ( result == SUCCESS ) result = MArrayUint8AppendLE( bytes, v, 2 );
    }
    void I16( int16_t v ) {
        if ( result == SUCCESS ) result = MArrayUint8AppendInt16( bytes, v );
    }
    void I32( int32_t v ) {
        if ( result == SUCCESS ) result = MArrayUint8AppendInt32( bytes, v );
    }
    void U32( uint32_t v ) {
        if ( result == SUCCESS ) result = MArrayUint8AppendUint32( bytes, v );
    }
    void I64( int64_t v ) {
        if ( result == SUCCESS ) result = MArrayUint8AppendUint64( bytes, (uint64_t)v );
    }
    void U64( uint64_t v ) {
        if ( result == SUCCESS ) result = MArrayUint8AppendUint64( bytes, v );
    }
    void F( float v ) {
        if ( result == SUCCESS ) result = MArrayUint8AppendFloat( bytes, v );
    }
    void Fs( const float *v, int32_t n ) {
        for ( int32_t i = 0; i < n; i++ ) F( v[ i ] );
    }
    void Zeros( int32_t n ) {
        for ( int32_t i = 0; i < n; i++ ) U8( 0 );
    }
    void Ucid( const ucid_t &u ) {
        I16( u.cx );
        I16( u.cy );
        I16( u.cz );
        I16( u.m );
    }
};

// Two ways a record can fail. Bytes that do not hold the layout (a short
// read, an array header out of step) clear *valid: where the record ends is
// unknown from there on. Bytes that hold the layout but a value no record of
// ours holds (an unknown type, a relation into a chunk outside the world)
// only mark the record unusable, with the first reason found, and the read
// goes on to the record's end, so that the records after it can still be read.
struct Reader {
    const MArray *bytes;
    int32_t *cursor;
    bool *valid;
    const char **unusable;

    void U8( uint8_t *v ) { MArrayUint8ReadUint8( bytes, cursor, valid, v ); }
    void U16( uint16_t *v ) {
        uint64_t w = 0;
        if ( MArrayUint8ReadLE( bytes, cursor, valid, 2, &w ) ) *v = (uint16_t)w;
    }
    void I16( int16_t *v ) { MArrayUint8ReadInt16( bytes, cursor, valid, v ); }
    void I32( int32_t *v ) { MArrayUint8ReadInt32( bytes, cursor, valid, v ); }
    void U32( uint32_t *v ) { MArrayUint8ReadUint32( bytes, cursor, valid, v ); }
    void I64( int64_t *v ) {
        uint64_t w = 0;
        if ( MArrayUint8ReadUint64( bytes, cursor, valid, &w ) ) *v = (int64_t)w;
    }
    void U64( uint64_t *v ) { MArrayUint8ReadUint64( bytes, cursor, valid, v ); }
    void F( float *v ) { MArrayUint8ReadFloat( bytes, cursor, valid, v ); }
    void Fs( float *v, int32_t n ) {
        for ( int32_t i = 0; i < n; i++ ) F( &v[ i ] );
    }
    void Skip( int32_t n ) {
        uint64_t ignored = 0;
        MArrayUint8ReadLE( bytes, cursor, valid, n, &ignored );
    }
    void Ucid( ucid_t *u ) {
        I16( &u->cx );
        I16( &u->cy );
        I16( &u->cz );
        I16( &u->m );
    }
    int64_t Left() const { return (int64_t)bytes->nb_elements - *cursor; }
    void Refuse() { *valid = false; }
    void Drop( const char *why ) {
        if ( *unusable == NULL ) {
            *unusable = why;
        }
    }
    bool Usable() const { return *unusable == NULL; }
};

// An array header of the saved form: the element size must be the saved
// record's and the count must fit in the bytes left at min_bytes each, so
// that nothing is allocated for what the input merely claims.
static bool ReadHeader( Reader &r, int32_t element_size, int32_t min_bytes, int32_t *count ) {
    int32_t claimed = 0;
    int32_t size = 0;
    r.I32( &claimed );
    r.I32( &size );
    if ( !*r.valid ) {
        return false;
    }
    if ( size != element_size || claimed < 0 || (int64_t)claimed * min_bytes > r.Left() ) {
        r.Refuse();
        return false;
    }
    *count = claimed;
    return true;
}

// Room for count elements without giving back what a pool record kept.
static int32_t Reserve( MArray *array, int32_t count ) {
    if ( count <= array->nb_elements_max ) {
        return SUCCESS;
    }
    return MArraySetSize( array, count );
}

// --- Multilinks -------------------------------------------------------------------------

static void WriteMultilink( Writer &w, const multilink_t *multilink ) {
    M_ASSERT( ! multilink->online );
    w.U8( 0 );
    w.U8( multilink->is_block ? 1 : 0 );
    w.Zeros( 2 );
    if ( multilink->is_block ) {
        w.Ucid( multilink->link.blac.ucid );
        w.I32( multilink->link.blac.block_index );
        w.Zeros( 4 );
    } else {
        w.Ucid( multilink->link.eid.ucid );
        w.I32( multilink->link.eid.entity_idx );
        w.U8( multilink->link.eid.list );
        w.Zeros( 3 );
    }
}

// What the other end may be.
enum MultilinkKind { MULTILINK_ENTITY, MULTILINK_ENTITY_OR_DEAD, MULTILINK_ANY };

// True when the multilink read is one of ours; false when it was refused or
// the bytes ran out (*multilink is then left as it was).
static bool ReadMultilink( Reader &r, multilink_t *multilink, MultilinkKind kind ) {
    uint8_t online = 1;
    uint8_t is_block = 2;
    ucid_t ucid = { 0, 0, 0, 0 };
    int32_t index = 0;
    uint8_t list = 0;
    r.U8( &online );
    r.U8( &is_block );
    r.Skip( 2 );
    r.Ucid( &ucid );
    r.I32( &index );
    r.U8( &list );
    r.Skip( 3 );
    if ( !*r.valid ) {
        return false;
    }
    // A saved relation is always offline: an online flag would make later
    // code read the chunk id as an address.
    if ( online != 0 || is_block > 1 || ( is_block && kind != MULTILINK_ANY ) ) {
        r.Drop( "a relation of a form no save holds" );
        return false;
    }
    if ( is_block ) {
        if ( ! UcidIsLevel0InWorld( &ucid ) || index < 0 || index >= CHUNK_NB_BLOCKS ) {
            r.Drop( "a relation to a block outside the world" );
            return false;
        }
        memset( (void *)multilink, 0, sizeof( *multilink ) );
        multilink->is_block = 1;
        multilink->link.blac.ucid = ucid;
        multilink->link.blac.block_index = index;
        return true;
    }
    const bool dead = index == -1 && kind == MULTILINK_ENTITY_OR_DEAD;
    if ( ! dead && ( ! UcidIsLevel0InWorld( &ucid ) || index < 0 || list > 1 ) ) {
        r.Drop( "a relation to an entity outside the world" );
        return false;
    }
    if ( dead ) {
        // The one offline dead form, whatever the file held around it.
        const ucid_t none = { 0, 0, 0, 0 };
        *multilink = MultilinkOfflineEntity( &none, -1, 0 );
        return true;
    }
    *multilink = MultilinkOfflineEntity( &ucid, index, list );
    return true;
}

// --- Arrays of relations -------------------------------------------------------------

static void WriteLinks( Writer &w, const MArray *links ) {
    w.I32( links->nb_elements );
    w.I32( ENTITY_LINK_SAVED_SIZE );
    for ( int32_t i = 0; i < links->nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
        M_ASSERT( ! link->multilink.online );
        w.I32( link->type );
        w.I32( link->extra );
        WriteMultilink( w, &link->multilink );
    }
}

static bool IsOneLinkType( int32_t type ) {
    return type > 0 && type <= LINK_CUT && ( type & ( type - 1 ) ) == 0;
}

static int32_t ReadLinks( Reader &r, MArray *links, bool terrain_parents ) {
    M_ASSERT( MArrayIsEmpty( links ) );
    int32_t count = 0;
    if ( ! ReadHeader( r, ENTITY_LINK_SAVED_SIZE, ENTITY_LINK_SAVED_SIZE, &count ) ) {
        return SUCCESS;
    }
    if ( Reserve( links, count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < count && *r.valid; i++ ) {
        entity_link_t link;
        memset( (void *)&link, 0, sizeof( link ) );
        r.I32( &link.type );
        r.I32( &link.extra );
        if ( ! ReadMultilink( r, &link.multilink, terrain_parents ? MULTILINK_ANY : MULTILINK_ENTITY ) ) {
            continue;
        }
        const bool terrain = ( link.type & LINKS_CLASS_TERRAIN ) != 0;
        // An entity's own link names a block exactly when it is of the terrain
        // class; a chunk's terrain link names the entity it holds.
        const bool matches = terrain_parents ? terrain == ( link.multilink.is_block != 0 ) : terrain;
        if ( ! IsOneLinkType( link.type ) || ! matches ) {
            r.Drop( "a link of a type no link has" );
            continue;
        }
        if ( MArrayAppend( links, &link ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t EntityLinkArraySerialize( const MArray *links, MArray *bytes ) {
    Writer w = { bytes, SUCCESS };
    WriteLinks( w, links );
    if ( w.result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityLinkArrayDeserialize( MArray *links, const MArray *bytes, int32_t *cursor, bool *valid,
                                    bool terrain_parents ) {
    if ( !*valid ) {
        return SUCCESS;
    }
    const char *unusable = NULL;
    Reader r = { bytes, cursor, valid, &unusable };
    if ( ReadLinks( r, links, terrain_parents ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( unusable != NULL ) {
        *valid = false;
    }
    return SUCCESS;
}

static void WriteHolders( Writer &w, const MArray *holders ) {
    w.I32( holders->nb_elements );
    w.I32( MULTILINK_RECORD_SIZE );
    for ( int32_t i = 0; i < holders->nb_elements; i++ ) {
        WriteMultilink( w, &MARRAY_AT( holders, multilink_t, i ) );
    }
}

static int32_t ReadHolders( Reader &r, MArray *holders ) {
    M_ASSERT( MArrayIsEmpty( holders ) );
    int32_t count = 0;
    if ( ! ReadHeader( r, MULTILINK_RECORD_SIZE, MULTILINK_RECORD_SIZE, &count ) ) {
        return SUCCESS;
    }
    if ( Reserve( holders, count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < count && *r.valid; i++ ) {
        multilink_t multilink;
        if ( ReadMultilink( r, &multilink, MULTILINK_ENTITY ) && MArrayAppend( holders, &multilink ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

static void WriteHandles( Writer &w, const MArray *handles ) {
    w.I32( handles->nb_elements );
    w.I32( ENTITY_HANDLE_SAVED_SIZE );
    for ( int32_t i = 0; i < handles->nb_elements; i++ ) {
        const entity_handle_t *handle = &MARRAY_AT( handles, entity_handle_t, i );
        WriteMultilink( w, &handle->multilink );
        w.I32( handle->handle_id );
        w.I32( handle->count );
    }
}

static int32_t ReadHandles( Reader &r, MArray *handles ) {
    M_ASSERT( MArrayIsEmpty( handles ) );
    int32_t count = 0;
    if ( ! ReadHeader( r, ENTITY_HANDLE_SAVED_SIZE, ENTITY_HANDLE_SAVED_SIZE, &count ) ) {
        return SUCCESS;
    }
    if ( Reserve( handles, count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < count && *r.valid; i++ ) {
        entity_handle_t handle;
        memset( (void *)&handle, 0, sizeof( handle ) );
        const bool ours = ReadMultilink( r, &handle.multilink, MULTILINK_ENTITY_OR_DEAD );
        r.I32( &handle.handle_id );
        r.I32( &handle.count );
        if ( !*r.valid ) {
            break;
        }
        if ( ! ours ) {
            continue;
        }
        // Handles are kept sorted by id, each id once, and exist while used.
        const int32_t n = handles->nb_elements;
        const bool sorted = n == 0 || MARRAY_AT( handles, entity_handle_t, n - 1 ).handle_id < handle.handle_id;
        if ( handle.handle_id < 0 || handle.count < 1 || ! sorted ) {
            r.Drop( "handles out of order or unused" );
            continue;
        }
        if ( MArrayAppend( handles, &handle ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Fixed part ---------------------------------------------------------------------------

static void WriteMatter( Writer &w, const matter_t &m ) {
    w.F( m.mass_phase1 );
    w.F( m.mass_phase2 );
    w.F( m.cooked_level );
    w.U16( m.matter_id );
    w.U16( m.phases_meaning );
}

static void ReadMatter( Reader &r, matter_t *m ) {
    r.F( &m->mass_phase1 );
    r.F( &m->mass_phase2 );
    r.F( &m->cooked_level );
    r.U16( &m->matter_id );
    r.U16( &m->phases_meaning );
}

static void WriteFixed( Writer &w, const entity_t *e ) {
    w.U64( e->flags );
    w.I32( e->type );
    w.Fs( e->position, 3 );
    w.Fs( e->contact_offset, 3 );
    w.Fs( e->speed, 3 );
    w.Fs( e->push, 3 );
    w.U8( e->push_ticks );
    w.F( e->matters.mass );
    WriteMatter( w, e->matters.matter1 );
    WriteMatter( w, e->matters.matter2 );
    w.F( e->matters.temperature );
    w.F( e->matters.pending_heat );
    w.Fs( e->orientation, 4 );
    w.Fs( e->eye, 3 );
    w.I64( e->creation_tick );
    w.I64( e->last_move_tick );
    w.I64( e->last_simulation_tick );
    w.I64( e->last_slow_simulation_tick );
    w.U8( e->flying );
    w.F( e->sleep_countdown );
    w.F( e->idle_days );
    const uint16_t words[ 11 ] = { e->poisoned, e->poisoned_announced, e->hunger, e->hunger_announced,
                                   e->damaged,  e->damaged_announced,  e->sleepy, e->sleepy_announced,
                                   e->stamina,  e->spirit,             e->step_counter };
    for ( uint16_t word : words ) {
        w.U16( word );
    }
    w.I32( e->reserved_state );
    w.U8( e->gravity );
    w.I32( e->energy );
    w.U16( e->energy_hold );
    w.U16( e->element_mask );
    w.U16( e->burning );
    w.U16( e->hand_busy_ticks[ 0 ] );
    w.U16( e->hand_busy_ticks[ 1 ] );
    // The four words in order, each lowest byte first: the record's 16 bytes.
    w.U32( e->uuid.w0 );
    w.U32( e->uuid.w1 );
    w.U32( e->uuid.w2 );
    w.U32( e->uuid.w3 );
    w.I32( e->capabilities );
    w.U8( e->conscious );
    w.F( e->walk_phase );
    w.Fs( e->walk_state, ENTITY_WALK_STATE_VALUES );
    w.I32( e->model_variant );
    w.F( e->head_tilt );
    w.I32( e->body_position );
    w.I32( e->stand_up_delay );
}

static void ReadFixed( Reader &r, entity_t *e ) {
    r.U64( &e->flags );
    r.I32( &e->type );
    r.Fs( e->position, 3 );
    r.Fs( e->contact_offset, 3 );
    r.Fs( e->speed, 3 );
    r.Fs( e->push, 3 );
    r.U8( &e->push_ticks );
    r.F( &e->matters.mass );
    ReadMatter( r, &e->matters.matter1 );
    ReadMatter( r, &e->matters.matter2 );
    r.F( &e->matters.temperature );
    r.F( &e->matters.pending_heat );
    r.Fs( e->orientation, 4 );
    r.Fs( e->eye, 3 );
    r.I64( &e->creation_tick );
    r.I64( &e->last_move_tick );
    r.I64( &e->last_simulation_tick );
    r.I64( &e->last_slow_simulation_tick );
    r.U8( &e->flying );
    r.F( &e->sleep_countdown );
    r.F( &e->idle_days );
    uint16_t *words[ 11 ] = { &e->poisoned, &e->poisoned_announced, &e->hunger, &e->hunger_announced,
                              &e->damaged,  &e->damaged_announced,  &e->sleepy, &e->sleepy_announced,
                              &e->stamina,  &e->spirit,             &e->step_counter };
    for ( uint16_t *word : words ) {
        r.U16( word );
    }
    r.I32( &e->reserved_state );
    r.U8( &e->gravity );
    r.I32( &e->energy );
    r.U16( &e->energy_hold );
    r.U16( &e->element_mask );
    r.U16( &e->burning );
    r.U16( &e->hand_busy_ticks[ 0 ] );
    r.U16( &e->hand_busy_ticks[ 1 ] );
    r.U32( &e->uuid.w0 );
    r.U32( &e->uuid.w1 );
    r.U32( &e->uuid.w2 );
    r.U32( &e->uuid.w3 );
    r.I32( &e->capabilities );
    r.U8( &e->conscious );
    r.F( &e->walk_phase );
    r.Fs( e->walk_state, ENTITY_WALK_STATE_VALUES );
    r.I32( &e->model_variant );
    r.F( &e->head_tilt );
    r.I32( &e->body_position );
    r.I32( &e->stand_up_delay );
}

static bool MatterIsSound( const matter_t &m ) {
    return m.matter_id >= MATTER_MIN && m.matter_id <= MATTER_MAX &&
           m.phases_meaning <= PHASES_MEANING_SOLID_CARBONIZED_SOLID;
}

// A position is kept in its chunk's frame, normally in [0, 16), but the game
// leaves some past a face: the carry step places a carried child (a berry on
// its bush, a book in a hand, what a backpack holds, an anchored entity) in
// its parent's frame and keeps it in its parent's chunk, and a body moved to
// the next chunk by a tiny negative offset lands on 16 exactly. The
// simulation's frame is the chunk and one neighbour on each side; no state of
// ours lies beyond it, so only a damaged file holds such a position.
static bool PositionInNeighbourhood( float value ) {
    return std::isfinite( value ) && value >= -(float)CHUNK_XS && value < 2.0f * (float)CHUNK_XS;
}

// The fields that later code indexes with or asserts on: NULL when sound,
// else what is wrong.
static const char *FixedPartFault( const entity_t *e ) {
    if ( e->type < ENTITY__TYPE_MIN || e->type > ENTITY__TYPE_MAX ) {
        return "an unknown type";
    }
    const server_model_t *model = ServerModelsGet( e->type );
    if ( e->model_variant < 0 || e->model_variant >= model->base_model.model_subtypes.nb_elements ||
         e->model_variant >= model->server_model_subtypes.nb_elements ) {
        return "a model variant its type lacks";
    }
    if ( e->body_position < BODY_POSITION_UPRIGHT || e->body_position > BODY_POSITION_MAX ) {
        return "an unknown body position";
    }
    if ( ! MatterIsSound( e->matters.matter1 ) || ! MatterIsSound( e->matters.matter2 ) ) {
        return "an unknown matter";
    }
    const uint16_t attributes[ 8 ] = { e->poisoned, e->poisoned_announced, e->hunger, e->hunger_announced,
                                       e->damaged,  e->damaged_announced,  e->sleepy, e->sleepy_announced };
    for ( uint16_t value : attributes ) {
        if ( value > ATTRIBUTE_MAX_VALUE ) {
            return "a living attribute above its maximum";
        }
    }
    for ( int32_t i = 0; i < 3; i++ ) {
        if ( ! PositionInNeighbourhood( e->position[ i ] ) ) {
            return "a position outside its chunk's neighbourhood";
        }
    }
    if ( e->flags & ( ENTITY_FLAG_INTERACTIVE | ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE ) ) {
        return "a player's body or what a player carries";
    }
    if ( ( e->flags & ENTITY_FLAG_ALIVE ) && ( e->flags & ENTITY_FLAG_DECORATIVE ) ) {
        return "a living decorative entity";
    }
    return NULL;
}

// Every entry whole: the walk of the tag searches must land on the end.
static bool TagsAreWhole( const MArray *tags ) {
    int32_t i = 0;
    const int32_t n = tags->nb_elements;
    while ( i < n ) {
        const uint16_t word = MARRAY_AT( tags, uint16_t, i );
        if ( TAG_IS_PRESENCE( word ) ) {
            i += 1;
        } else if ( TAG_IS_MULTI( word ) ) {
            if ( i + 1 >= n ) {
                return false;
            }
            const int32_t count = MARRAY_AT( tags, uint16_t, i + 1 );
            if ( count < 1 ) {
                return false;
            }
            i += 2 + count;
        } else {
            i += 2;
        }
    }
    return i == n;
}

// --- The record -------------------------------------------------------------------------

int32_t EcCoreSerialize( const entity_t *entity, MArray *bytes ) {
    M_ASSERT( ! ( entity->flags & ( ENTITY_FLAG_INTERACTIVE | ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE ) ) );
    Writer w = { bytes, SUCCESS };
    WriteFixed( w, entity );
    WriteLinks( w, &entity->parent_links );
    WriteLinks( w, &entity->child_links );
    WriteHolders( w, &entity->links_ref_parent );
    if ( w.result == SUCCESS ) {
        w.result = MArraySerialize( &entity->sounds, bytes );
    }
    if ( w.result == SUCCESS ) {
        w.result = EntityTagsSerialize( &entity->tags, bytes );
    }
    if ( entity->flags & ENTITY_FLAG_SENTIENT ) {
        if ( w.result == SUCCESS ) {
            w.result = MBitFieldSerialize( &entity->skill_set, bytes );
        }
        WriteHandles( w, &entity->links_ref_child );
        if ( w.result == SUCCESS ) {
            w.result = MArraySerialize( &entity->menu_entity_handles, bytes );
        }
        if ( w.result == SUCCESS ) {
            w.result = parser_tSerialize( &entity->parser, bytes );
        }
        const int32_t threads = MArraySize( &entity->thread_pointers );
        w.I32( threads );
        w.I32( 4 );
        for ( int32_t i = 0; i < threads && w.result == SUCCESS; i++ ) {
            w.result = vm_thread_context_sentient_tSerialize(
                MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, i ), bytes );
        }
        for ( int32_t i = 0; i < EV_QTY; i++ ) {
            w.I32( entity->event_handlers[ i ] );
        }
        w.U32( entity->event_running_mask );
    }
    if ( ( entity->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) && w.result == SUCCESS ) {
        w.result = parser_tSerialize( EntityWrittenSpellsOrEmpty( entity ), bytes );
    }
    w.I32( entity->commands.motion );
    w.F( entity->commands.e_delta_tilt );
    w.F( entity->commands.e_delta_turn );
    w.U8( entity->commands.turn_is_speed );
    w.U8( entity->commands.turn_from_player );
    w.Zeros( 2 );
    w.I32( entity->commands.speed_mode );
    if ( w.result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t ReadThreads( Reader &r, entity_t *entity ) {
    M_ASSERT( MArrayIsEmpty( &entity->thread_pointers ) );
    int32_t count = 0;
    if ( ! ReadHeader( r, 4, VM_THREAD_CONTEXT_SENTIENT_MIN_BYTES, &count ) ) {
        return SUCCESS;
    }
    if ( count > ENTITY_THREADS_MAX ) {
        r.Refuse();
        return SUCCESS;
    }
    if ( Reserve( &entity->thread_pointers, count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < count && *r.valid; i++ ) {
        vm_thread_context_sentient_t *thread = NULL;
        if ( WorldThreadContextAllocate( &server.world, &thread ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // In the list at once, so that emptying the record gives it back
        // whatever the read below finds.
        if ( MArrayAppend( &entity->thread_pointers, &thread ) != SUCCESS ) {
            EntityScriptsFreeThread( thread );
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( vm_thread_context_sentient_tDeserialize( thread, r.bytes, r.cursor, r.valid ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

static bool EventsAreSound( const entity_t *entity ) {
    // EntityFindEventIdByHandlerAddress finds one slot per script.
    for ( int32_t i = 0; i < EV_QTY; i++ ) {
        for ( int32_t j = i + 1; j < EV_QTY; j++ ) {
            if ( entity->event_handlers[ i ] != -1 && entity->event_handlers[ i ] == entity->event_handlers[ j ] ) {
                return false;
            }
        }
    }
    return ( entity->event_running_mask & ~( ( 1u << EV_QTY ) - 1 ) ) == 0;
}

// What needs the code: the entity's scripts walk instruction by instruction
// through the table, and each thread runs or waits on an instruction of its
// space with a stack that names live variables (the machine's own checks).
static int32_t CheckScripts( Reader &r, const entity_t *entity ) {
    const vm_handler_table_t *table = SentientHostHandlerTable();
    if ( table == NULL ) {
        return 1;
    }
    ParserValidateCode( &entity->parser, table, r.valid );
    for ( int32_t i = 0; *r.valid && i < entity->thread_pointers.nb_elements; i++ ) {
        const vm_thread_context_sentient_t *thread =
            MARRAY_AT( &entity->thread_pointers, const vm_thread_context_sentient_t *, i );
        VmContextValidate( &thread->base, &entity->parser, EntityScriptsCommonParser(), table, r.valid );
    }
    return SUCCESS;
}

static int32_t ReadSentient( Reader &r, entity_t *entity ) {
    if ( EntityModifyMakeSentientDirect( entity, app.debug ) != SUCCESS ) {
        return 1;
    }
    if ( MBitFieldDeserialize( &entity->skill_set, r.bytes, r.cursor, r.valid ) != SUCCESS ) {
        return 1;
    }
    if ( !*r.valid ) {
        return SUCCESS;
    }
    if ( ReadHandles( r, &entity->links_ref_child ) != SUCCESS ) {
        return 1;
    }
    if ( MArrayUint8ReadArrayField( r.bytes, r.cursor, r.valid, &entity->menu_entity_handles ) != SUCCESS ) {
        return 1;
    }
    if ( !*r.valid ) {
        return SUCCESS;
    }
    if ( parser_tDeserialize( &entity->parser, r.bytes, r.cursor, r.valid ) != SUCCESS ) {
        return 1;
    }
    if ( !*r.valid ) {
        return SUCCESS;
    }
    if ( ReadThreads( r, entity ) != SUCCESS ) {
        return 1;
    }
    for ( int32_t i = 0; i < EV_QTY; i++ ) {
        r.I32( &entity->event_handlers[ i ] );
    }
    r.U32( &entity->event_running_mask );
    if ( !*r.valid || ! r.Usable() ) {
        return SUCCESS;
    }
    if ( ! EventsAreSound( entity ) ) {
        r.Drop( "event handlers no script has" );
        return SUCCESS;
    }
    // A damaged save must never reach the release of a handle nobody holds.
    if ( ! EntityHandlesCoverHolders( entity ) ) {
        r.Drop( "a selection naming a handle it lacks" );
        return SUCCESS;
    }
    // The machine's checks clear the flag they are given: a refused script
    // leaves the bytes read whole.
    bool scripts_sound = true;
    Reader checked = { r.bytes, r.cursor, &scripts_sound, r.unusable };
    if ( CheckScripts( checked, entity ) != SUCCESS ) {
        return 1;
    }
    if ( ! scripts_sound ) {
        r.Drop( "scripts the machine refuses" );
    }
    return SUCCESS;
}

// The layout drives the read; a value found unusable on the way marks the
// record and the read goes on to its end (the flags alone say which parts
// follow the arrays).
static int32_t ReadRecord( Reader &r, entity_t *entity ) {
    ReadFixed( r, entity );
    if ( !*r.valid ) {
        return SUCCESS;
    }
    const char *fault = FixedPartFault( entity );
    if ( fault != NULL ) {
        r.Drop( fault );
    } else {
        // Whether an item is placed as a block is its model's to say: a record
        // written while the models marked books, scrolls and tools placeable
        // must not turn what a player carries into earth once it is loaded.
        const server_model_t *model = ServerModelsGet( entity->type );
        const uint64_t placeable =
            MARRAY_AT( &model->base_model.model_subtypes, model_subtype_t, entity->model_variant ).flags &
            ENTITY_FLAG_PLACEABLE;
        entity->flags = ( entity->flags & ~ENTITY_FLAG_PLACEABLE ) | placeable;
    }
    if ( ReadLinks( r, &entity->parent_links, true ) != SUCCESS ||
         ( *r.valid && ReadLinks( r, &entity->child_links, true ) != SUCCESS ) ||
         ( *r.valid && ReadHolders( r, &entity->links_ref_parent ) != SUCCESS ) ) {
        return 1;
    }
    // A child link names its child, never a block.
    for ( int32_t i = 0; *r.valid && i < entity->child_links.nb_elements; i++ ) {
        if ( MARRAY_AT( &entity->child_links, entity_link_t, i ).multilink.is_block ) {
            r.Drop( "a child link naming a block" );
        }
    }
    if ( MArrayUint8ReadArrayField( r.bytes, r.cursor, r.valid, &entity->sounds ) != SUCCESS ) {
        return 1;
    }
    if ( *r.valid && EntityTagsDeserialize( &entity->tags, r.bytes, r.cursor, r.valid ) != SUCCESS ) {
        return 1;
    }
    if ( !*r.valid ) {
        return SUCCESS;
    }
    if ( ! TagsAreWhole( &entity->tags ) ) {
        r.Drop( "tags cut inside an entry" );
    }
    if ( entity->flags & ENTITY_FLAG_SENTIENT ) {
        if ( ReadSentient( r, entity ) != SUCCESS ) {
            return 1;
        }
        if ( !*r.valid ) {
            return SUCCESS;
        }
    }
    if ( entity->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) {
        if ( EntityModifyMakeWrittenSpellsDirect( entity, app.debug ) != SUCCESS ||
             parser_tDeserialize( entity->written_spells, r.bytes, r.cursor, r.valid ) != SUCCESS ) {
            return 1;
        }
        if ( !*r.valid ) {
            return SUCCESS;
        }
        if ( r.Usable() ) {
            const vm_handler_table_t *table = SentientHostHandlerTable();
            if ( table == NULL ) {
                return 1;
            }
            bool spells_sound = true;
            ParserValidateCode( entity->written_spells, table, &spells_sound );
            if ( ! spells_sound ) {
                r.Drop( "written spells the machine refuses" );
            }
        }
    }
    r.I32( &entity->commands.motion );
    r.F( &entity->commands.e_delta_tilt );
    r.F( &entity->commands.e_delta_turn );
    r.U8( &entity->commands.turn_is_speed );
    r.U8( &entity->commands.turn_from_player );
    r.Skip( 2 );
    r.I32( &entity->commands.speed_mode );
    if ( !*r.valid || ! r.Usable() ) {
        return SUCCESS;
    }
    EntityUpdateIconVariant( entity );
    entity->latest_state_modification = 0;
    entity->log_level = 0;
    return SUCCESS;
}

int32_t EcCoreDeserializeChecked( entity_t *entity, const MArray *bytes, int32_t *cursor, bool *valid,
                                  const char **unusable ) {
    M_ASSERT( entity_tIsEmpty( entity ) && entity_tHasNoComponents( entity ) );
    *unusable = NULL;
    if ( !*valid ) {
        return SUCCESS;
    }
    Reader r = { bytes, cursor, valid, unusable };
    if ( ReadRecord( r, entity ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EcCoreDeserialize( entity_t *entity, const MArray *bytes, int32_t *cursor, bool *valid ) {
    const char *unusable = NULL;
    if ( EcCoreDeserializeChecked( entity, bytes, cursor, valid, &unusable ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( unusable != NULL ) {
        *valid = false;
    }
    return SUCCESS;
}
