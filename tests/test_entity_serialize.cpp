// Saved forms: entity records, their relations and script threads, and the
// chunk payloads that hold them; what the readers refuse from a save file
// that came from elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_marray_uint8.h"
#include "cs_terrain.h"
#include "s_chunk_sounds.h"
#include "s_entity.h"
#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_scripting.h"
#include "s_entity_serialize.h"
#include "s_entity_server_model.h"
#include "s_persistent_data_3d.h"
#include "test_entity_support.h"
#include "test_support.h"

namespace {

// The chunk that every link, holder and sound in these records names as its own. The layout rows
// read its three coordinates and its level back at offsets 304 to 310, and the log lines print it
// as 3.1.4.0.
const ucid_t kHere = { 3, 1, 4, 0 };

// Builds an integer from count bytes starting at offset. It walks from the last byte down, so the
// byte at offset ends up lowest, matching the little-endian records. Below 8 bytes, a set top bit
// is spread over the higher bits. For example, FF FF FF FF with count 4 gives 0xFFFFFFFF; bit 31
// is set, so the result is -1, which is how the handler slot is compared with -1. The caller must
// keep offset + count within nb_elements, because the bytes are read straight from elements.
int64_t ReadLE( const MArray *bytes, int32_t offset, int32_t count ) {
    uint64_t value = 0;
    for ( int32_t i = count - 1; i >= 0; i-- ) {
        value = ( value << 8 ) | ( (const uint8_t *)bytes->elements )[ offset + i ];
    }
    // At count 8 the value already fills the word. The guard also keeps the shift below 64, since
    // shifting a 64-bit value by 64 is undefined in C++.
    if ( count < 8 && ( value >> ( 8 * count - 1 ) ) & 1 ) {
        value |= ~0ull << ( 8 * count );  // sign-extend
    }
    return (int64_t)value;
}

// Writes the low count bytes of value at offset, lowest byte first, and drops the rest. So -1
// written in 4 bytes becomes FF FF FF FF and reads back through ReadLE as -1. Like ReadLE, it
// writes into elements without growing the array, so offset + count must already lie inside it.
void PatchLE( MArray *bytes, int32_t offset, uint64_t value, int32_t count ) {
    for ( int32_t i = 0; i < count; i++ ) {
        ( (uint8_t *)bytes->elements )[ offset + i ] = (uint8_t)( value >> ( 8 * i ) );
    }
}

// A little-endian field a saved layout must hold at offset: expected is its
// value in size bytes, written either unsigned or signed (-1 for all ones).
struct SavedField {
    int32_t offset, size;
    // Held as int64_t so that one table can hold both float bit patterns from FloatBits and
    // negative values such as -1.
    int64_t expected;
    const char *name;
};

// Checks every field of a table against the bytes. The mask keeps the field's size bytes; for 8
// bytes it is all ones, because shifting 1 by 64 is undefined. The first check keeps the table
// honest: the expected value must have no bits above the field, or have all of them set, as a
// sign-extended negative does. With size 4 and expected -1, expected | mask is all ones, so it
// passes, and 0xFFFFFFFF is compared with the read value masked the same way.
template <size_t N>
void ExpectSavedFields( const MArray *bytes, const SavedField ( &fields )[ N ] ) {
    for ( const SavedField &f : fields ) {
        const uint64_t mask = f.size == 8 ? ~0ull : ( 1ull << ( 8 * f.size ) ) - 1;
        const uint64_t expected = (uint64_t)f.expected;
        EXPECT_TRUE( ( expected & ~mask ) == 0 || ( expected | mask ) == ~0ull )
            << f.name << ": the expected value does not fit the field";
        EXPECT_EQ( expected & mask, (uint64_t)ReadLE( bytes, f.offset, f.size ) & mask ) << f.name;
    }
}

// Copies the float's bits with memcpy, not a pointer cast, giving the pattern the records hold.
// The tables compare float fields through it, and the refusal rows use it to patch NaN and
// infinity into records.
uint32_t FloatBits( float f ) {
    uint32_t bits;
    memcpy( &bits, &f, 4 );
    return bits;
}

// Builds an offline entity link. The memset zeroes every byte, padding included, before the fields
// are set. The round trip compares link arrays with memcmp, and the layout expects zero padding at
// 302 and 317, so stray bytes would show up as differences.
entity_link_t OfflineLink( int32_t type, int32_t extra, const ucid_t &ucid, int32_t index, uint8_t list ) {
    entity_link_t link;
    memset( (void *)&link, 0, sizeof( link ) );
    link.type = type;
    link.extra = extra;
    link.multilink = MultilinkOfflineEntity( &ucid, index, list );
    return link;
}

// The block form of a link, set field by field rather than through MultilinkOfflineEntity:
// is_block 1, the chunk and the block index, extra -1. The online byte is left at 0 by the memset,
// which the readers require of anything saved.
entity_link_t OfflineBlockLink( int32_t type, const ucid_t &ucid, int32_t block ) {
    entity_link_t link;
    memset( (void *)&link, 0, sizeof( link ) );
    link.type = type;
    link.extra = -1;
    link.multilink.is_block = 1;
    link.multilink.link.blac.ucid = ucid;
    link.multilink.link.blac.block_index = block;
    return link;
}

// A selection item whose every field follows from type, so rows can tell items apart. Item(2) has
// expansion type 2, reference 42, radii 1.0, 1.5 and 2.0, and reserved 14. The tests pair kind 1
// with an entity handle, kind 2 with a block, kind 3 with a position and kind 4 with relative
// offsets; the memset leaves the rest zero.
selected_item_t Item( int32_t type ) {
    selected_item_t item;
    memset( (void *)&item, 0, sizeof( item ) );
    item.selected_item_type = type;
    item.expansion.expansion_type = type % 4;
    item.expansion.reference_type = 40 + type;
    for ( int32_t i = 0; i < 3; i++ ) {
        item.expansion.radius[ i ] = 0.5f * (float)( i + type );
    }
    item.reserved = 7 * type;
    return item;
}

// Contexts taken from the world's pool and not yet given back. The fixture's tear-down and the
// emptying tests compare it with counts taken earlier.
int32_t UsedThreadContexts( World *world ) { return world->thread_context_pool.total_count; }

}  // namespace

// Entities made from the pool by the test; every one goes back through
// EntityArrayEmpty at the end, so the pools' counts must return to zero.
class EntityBytes : public TestEntityWorld {
  protected:
    // owned_ holds entity_t pointers, hence its element size; EntityArrayEmpty later walks it to
    // give each record back.
    void SetUp() override {
        TestEntityWorld::SetUp();
        MArrayCreate( &owned_, (int32_t)sizeof( entity_t * ), NULL );
    }

    // The order matters. owned_ is emptied first so its records and their thread contexts return
    // to the pools. The counts are then checked while the world still exists, and only after that
    // does the base fixture tear the world down. A test that keeps records in a list of its own
    // must empty that list before this runs.
    void TearDown() override {
        EntityArrayEmpty( &owned_ );
        MArrayDestroy( &owned_ );
        EXPECT_EQ( 0, world()->entity_pool.total_count ) << "entity records not given back";
        EXPECT_EQ( 0, UsedThreadContexts( world() ) ) << "thread contexts not given back";
        TestEntityWorld::TearDown();
    }

    // A pool record in the list given, or in the test's own.
    entity_t *Fresh( MArray *into = nullptr ) {
        // The record goes into into when it is given, so that list (for example a chunk's entity
        // list) owns and frees it; otherwise it goes into owned_. EXPECT is used rather than
        // ASSERT because gtest's ASSERT macros return from the function and so only compile in
        // functions returning void.
        entity_t *e = nullptr;
        EXPECT_EQ( SUCCESS, WorldEntityAllocate( world(), &e ) );
        EXPECT_EQ( SUCCESS, MArrayAppend( into != nullptr ? into : &owned_, &e ) );
        return e;
    }

    // An apple that every check accepts.
    entity_t *Plain( MArray *into = nullptr ) {
        // Values the refusal table shows are accepted. Type 3 has a model with subtypes, and
        // matter id 4 lies between the refused 0 and 17. The body position writes as 1, and
        // position (1.5, 15.75, 0) is inside the chunk. Each refusal row changes exactly one of
        // these.
        entity_t *e = Fresh( into );
        e->type = 3;
        e->model_variant = 0;
        e->body_position = BODY_POSITION_UPRIGHT;
        e->matters.matter1.matter_id = 4;
        e->matters.matter2.matter_id = 4;
        e->matters.mass = 0.2f;
        e->position[ 0 ] = 1.5f;
        e->position[ 1 ] = 15.75f;
        e->position[ 2 ] = 0.0f;
        return e;
    }

    // Type 1 with the sentient flag, then EntityModifyMakeSentientDirect. After that the record
    // writes the sentient sections (skill set, handles, parser, threads, events) whose sizes
    // SentientWithoutThreadsWritesCountZeroThenFour adds up. Everything else is as in Plain.
    entity_t *Sentient( MArray *into = nullptr ) {
        entity_t *e = Plain( into );
        e->type = 1;
        e->flags |= ENTITY_FLAG_SENTIENT;
        EXPECT_EQ( SUCCESS, EntityModifyMakeSentientDirect( e, 0 ) );
        return e;
    }

    // The context comes from the world's pool and goes into the entity's thread list, so emptying
    // the entity gives it back. It starts at entry with ACTION_ON_RETURN_RELAUNCH, and then its
    // state is overwritten. This lets rows save states such as -3 or 5 that starting alone would
    // not produce.
    vm_thread_context_sentient_t *AddThread( entity_t *e, int32_t entry, int32_t state ) {
        vm_thread_context_sentient_t *thread = nullptr;
        EXPECT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &thread ) );
        vm_thread_context_base_tInitScalar( &thread->base );
        EXPECT_EQ( SUCCESS, vm_thread_context_base_tStartScalar( &thread->base, entry, ACTION_ON_RETURN_RELAUNCH ) );
        thread->base.state = state;
        EXPECT_EQ( SUCCESS, MArrayAppend( &e->thread_pointers, &thread ) );
        return thread;
    }

    // Reads bytes into a fresh record; the record stays owned by the test.
    entity_t *Read( const MArray *bytes, bool *valid, int32_t *cursor_out = nullptr ) {
        // Each call makes a new record in owned_, so reads never share a record and all of them
        // are freed at tear-down. valid is set true first, so a false afterwards can only come
        // from the reader. The reader returns SUCCESS even for a refused record and reports the
        // refusal only through valid.
        entity_t *e = Fresh();
        int32_t cursor = 0;
        *valid = true;
        EXPECT_EQ( SUCCESS, EcCoreDeserialize( e, bytes, &cursor, valid ) );
        if ( cursor_out != nullptr ) {
            *cursor_out = cursor;
        }
        return e;
    }

    // The fixture's list of entity_t pointers. TearDown gives back whatever it holds, and long
    // loops empty it themselves to keep the pool small.
    MArray owned_;
};

// --- Layout ------------------------------------------------------------------------------

TEST_F( EntityBytes, NonSentientIsFixedPartFiveHeadersElementsAndCommands ) {
    entity_t *e = Plain();
    const entity_link_t parent = OfflineLink( LINK_HOLD, 1, kHere, 2, NEID_LIST_VOLATILE );
    const entity_link_t child = OfflineLink( LINK_CONTAIN, -1, kHere, 3, NEID_LIST_STABLE );
    const multilink_t holder = MultilinkOfflineEntity( &kHere, 4, NEID_LIST_VOLATILE );
    ASSERT_EQ( SUCCESS, MArrayAppend( &e->parent_links, &parent ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &e->child_links, &child ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &e->links_ref_parent, &holder ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &e->sounds, 7 ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &e->sounds, 8 ) );
    const uint16_t tag[ 2 ] = { 0x0012, 0x3456 };
    ASSERT_EQ( SUCCESS, MArrayAppendMany( &e->tags, tag, 2 ) );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, EcCoreSerialize( e, &bytes.array ) );
    // 284 + 40 + (28 + 28 + 20 + 2 x 4 + 2 x 2) + 20.
    EXPECT_EQ( 432, bytes.array.nb_elements );

    // The record as the rows read it. There are 8 flag bytes, then type at 8 and position at 12,
    // and each of the five arrays writes a count, an element size, then its elements. The parent
    // link at 292 is type, then extra, then a 20-byte multilink from 300 to 319. That multilink
    // holds the online byte, is_block, two padding bytes, the chunk's four 16-bit fields, the
    // index, and the list byte plus three padding bytes. The child array's header at 320 puts its
    // link at 328, its multilink at 336 and its list byte at 352.
    const SavedField fields[] = {
        { 8, 4, 3, "type after the 8 flag bytes" },
        { 12, 4, FloatBits( 1.5f ), "position x at 12" },
        { 16, 4, FloatBits( 15.75f ), "position y at 16" },
        { 77, 2, 4, "matter1 id after three floats of matter1 (65 + 12)" },
        { 93, 2, 4, "matter2 id at 81 + 12" },
        { 276, 4, 1, "body position at 276" },
        { 284, 4, 1, "parent link count at 284" },
        { 288, 4, 28, "a saved link is 28 bytes whatever its memory size" },
        { 292, 4, LINK_HOLD, "link type first" },
        { 296, 4, 1, "then extra" },
        { 300, 1, 0, "saved multilinks are offline" },
        { 301, 1, 0, "an entity, not a block" },
        { 302, 2, 0, "padding zero" },
        { 304, 2, 3, "ucid cx" },
        { 306, 2, 1, "ucid cy" },
        { 308, 2, 4, "ucid cz" },
        { 310, 2, 0, "ucid level" },
        { 312, 4, 2, "entity index" },
        { 316, 1, 0, "volatile list" },
        { 317, 3, 0, "padding zero" },
        { 320, 4, 1, "child link count" },
        { 352, 1, 1, "child link in the stable list (328 + 8 + 16)" },
        { 356, 4, 1, "holder count" },
        { 360, 4, 20, "a holder is a 20-byte multilink" },
        { 384, 4, 2, "sound count" },
        { 388, 4, 4, "sound element size" },
        { 400, 4, 2, "tag word count" },
        { 404, 4, 2, "tag element size" },
        { 408, 2, 0x0012, "first tag word" },
        { 412, 4, 0, "commands follow the tags directly" },
    };
    ExpectSavedFields( &bytes.array, fields );
}

TEST_F( EntityBytes, EmptyPlainEntityIs344Bytes ) {
    ByteArray bytes;
    // The empty form is 284 fixed bytes, five array headers of 8 bytes with no elements, and 20
    // bytes of commands. ENTITY_RECORD_MIN_SIZE is the least a record may take, so it must equal
    // this form.
    ASSERT_EQ( SUCCESS, EcCoreSerialize( Plain(), &bytes.array ) );
    EXPECT_EQ( 284 + 40 + 20, bytes.array.nb_elements );
    EXPECT_EQ( ENTITY_RECORD_MIN_SIZE, bytes.array.nb_elements );
}

TEST_F( EntityBytes, SentientWithoutThreadsWritesCountZeroThenFour ) {
    entity_t *e = Sentient();
    // The parser is written on its own to measure its size, so the expected total holds whatever
    // the parser writes.
    ByteArray parser;
    ASSERT_EQ( SUCCESS, parser_tSerialize( &e->parser, &parser.array ) );
    const int32_t p = parser.array.nb_elements;
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, EcCoreSerialize( e, &bytes.array ) );
    // Fixed part, five headers, the unconfigured skill set (header + bit
    // count: 12), two empty handle headers (16), the parser, thread header (8),
    // three handlers and the mask (16), commands (20).
    EXPECT_EQ( 284 + 40 + 12 + 16 + p + 8 + 16 + 20, bytes.array.nb_elements );
    // The thread section follows the fixed part, the headers, the skill set, the handle headers
    // and the parser. Its count 0 comes first, then the element size 4, then the first handler
    // slot, whose -1 is read back through ReadLE's sign extension.
    const int32_t threads = 284 + 40 + 12 + 16 + p;
    EXPECT_EQ( 0, ReadLE( &bytes.array, threads, 4 ) ) << "thread count";
    EXPECT_EQ( 4, ReadLE( &bytes.array, threads + 4, 4 ) ) << "then the element size 4";
    EXPECT_EQ( -1, ReadLE( &bytes.array, threads + 8, 4 ) ) << "no handler";
}

TEST_F( EntityBytes, LinkArrayOfElementSizeTwentyClearsValid ) {
    entity_t *e = Plain();
    // A distinct tick, so the read can show the fixed part was taken in before the refusal.
    e->creation_tick = 1234;
    const entity_link_t parent = OfflineLink( LINK_HOLD, 1, kHere, 2, NEID_LIST_VOLATILE );
    ASSERT_EQ( SUCCESS, MArrayAppend( &e->parent_links, &parent ) );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, EcCoreSerialize( e, &bytes.array ) );
    // Offset 288 is the parent array's element size (284 holds its count). 20 is the size of a
    // multilink, not of a saved link, and the reader refuses it before reading any element.
    PatchLE( &bytes.array, 288, 20, 4 );
    bool valid = true;
    entity_t *read = Read( &bytes.array, &valid );
    EXPECT_FALSE( valid );
    EXPECT_EQ( 0, read->parent_links.nb_elements ) << "nothing read past the refused header";
    EXPECT_EQ( 1234, read->creation_tick ) << "the fixed part was read before";
}

TEST_F( EntityBytes, CutAfterTheFixedPartKeepsTheFixedFields ) {
    entity_t *e = Plain();
    e->stand_up_delay = 77;
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, EcCoreSerialize( e, &bytes.array ) );
    // The cut falls exactly after the fixed part. The fixed fields can be read but the first array
    // header cannot, so valid is cleared while stand_up_delay and type are already in the record.
    MArrayTruncate( &bytes.array, 284 );
    bool valid = true;
    entity_t *read = Read( &bytes.array, &valid );
    EXPECT_FALSE( valid );
    EXPECT_EQ( 77, read->stand_up_delay );
    EXPECT_EQ( 3, read->type );
}

// --- Round trip --------------------------------------------------------------------------

TEST_F( EntityBytes, RoundTripKeepsEverySavedField ) {
    entity_t *e = Sentient();
    // Bit 40 has no name here; it shows that all 64 bits of the flags are written, not only the
    // named ones.
    e->flags |= ENTITY_FLAG_HAS_WRITTEN_SPELLS | ENTITY_FLAG_MODEL_HAS_EYES | ENTITY_FLAG_ALIVE | ( 1ull << 40 );
    ASSERT_EQ( SUCCESS, EntityModifyMakeWrittenSpellsDirect( e, 0 ) );
    // The written-spells parser gets one word of byte code, so parser_tIsEqual later compares
    // something non-empty.
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &e->written_spells->byte_code, 1 ) );
    // Each axis and each array gets a different value, some negative, so a swapped or dropped axis
    // would show.
    for ( int32_t i = 0; i < 3; i++ ) {
        e->position[ i ] = 0.25f + (float)i;
        e->contact_offset[ i ] = -1.0f - (float)i;
        e->speed[ i ] = 0.001f * (float)( i + 1 );
        e->push[ i ] = -0.002f * (float)( i + 1 );
        e->eye[ i ] = 1.5f + (float)i;
    }
    e->push_ticks = 33;
    // The matter ids 3 and 16 lie within the accepted range; 16 is the highest the refusal rows
    // leave, since 17 for matter2 is refused.
    e->matters = { 2.5f, { 1.0f, 1.5f, 0.25f, 3, 1 }, { 0.5f, 0.0f, 1.0f, 16, 2 }, 36.6f, 12.0f };
    const float orientation[ 4 ] = { 90.0f, 0.0f, 1.0f, 0.0f };
    memcpy( e->orientation, orientation, sizeof( orientation ) );
    e->creation_tick = 1;
    // 1 << 40 needs more than 32 bits, and the -1 below shows the signed ticks keep their sign.
    e->last_move_tick = 1ll << 40;
    e->last_simulation_tick = -1;
    e->last_slow_simulation_tick = 99;
    e->flying = 1;
    e->sleep_countdown = 3.5f;
    e->idle_days = 0.125f;
    e->poisoned = 1;
    e->poisoned_announced = 2;
    // 32768 is the top of the range the refusal rows test: 32769 for poisoned and 0xFFFF for
    // hunger are refused.
    e->hunger = 32768;
    e->hunger_announced = 4;
    e->damaged = 5;
    e->damaged_announced = 6;
    e->sleepy = 7;
    e->sleepy_announced = 8;
    // stamina is read back at 65535, so the 32768 ceiling tested for poisoned, hunger, damage and
    // announced sleepiness is not applied to it.
    e->stamina = 65535;
    e->spirit = 10;
    e->step_counter = 11;
    e->reserved_state = 3;
    e->gravity = 1;
    e->energy = -5;
    e->energy_hold = 12;
    e->element_mask = 0x81;
    e->burning = 13;
    e->hand_busy_ticks[ 0 ] = 14;
    e->hand_busy_ticks[ 1 ] = 15;
    // Four distinct words, so a reordering of the uuid's parts would show.
    e->uuid = { 0x01020304u, 0x05060708u, 0x090a0b0cu, 0x0d0e0f10u };
    e->capabilities = 0x41;
    e->conscious = 0;
    e->walk_phase = 0.75f;
    for ( int32_t i = 0; i < ENTITY_WALK_STATE_VALUES; i++ ) {
        e->walk_state[ i ] = (float)i / 8.0f;
    }
    e->head_tilt = -0.5f;
    e->body_position = 5;
    e->stand_up_delay = 21;
    e->commands = { 0x40, 0.5f, -0.25f, 1, 1, 2 };
    // Both are set non-zero only to show they are not saved; the read record holds 0 in each.
    e->log_level = 3;
    e->latest_state_modification = ENTITY_STATE_TELEPORT;
    // The third link's chunk (255, 63, 255, 0) uses the largest coordinates the refusal rows
    // accept, since cx 256 and cy 64 are refused. Block 4095 is the last cell of a 4096-block
    // chunk.
    const entity_link_t links[ 3 ] = { OfflineLink( LINK_HOLD, 2, kHere, 0, NEID_LIST_STABLE ),
                                       OfflineBlockLink( LINK_SUPPORT_TERRAIN, kHere, 4095 ),
                                       OfflineLink( LINK_CUT, -1, { 255, 63, 255, 0 }, 12, NEID_LIST_VOLATILE ) };
    for ( const entity_link_t &l : links ) {
        ASSERT_EQ( SUCCESS, MArrayAppend( &e->parent_links, &l ) );
    }
    ASSERT_EQ( SUCCESS, MArrayAppend( &e->child_links, &links[ 2 ] ) );
    const multilink_t holder = MultilinkOfflineEntity( &kHere, 9, NEID_LIST_STABLE );
    ASSERT_EQ( SUCCESS, MArrayAppend( &e->links_ref_parent, &holder ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &e->sounds, 3 ) );
    const uint16_t tags[ 5 ] = { 0x8001, 0xC001, 1, 0xABCD, 0x0000 };
    // Only the first four of the five words are appended, and the record reads as valid, so they
    // form whole tags; a multi-word or value tag cut short is refused.
    ASSERT_EQ( SUCCESS, MArrayAppendMany( &e->tags, tags, 4 ) );
    ASSERT_EQ( SUCCESS, MBitFieldConfigure( &e->skill_set, 35 ) );
    // 35 bits are configured. 0x500000003 sets bits 0, 1, 32 and 34, all below 35, so word 0 holds
    // every set bit and none past the configured count.
    MARRAY_AT( &e->skill_set.words, uint64_t, 0 ) = 0x500000003ull;
    // Handle ids must rise through the array, since ids out of order are refused. The dead handle,
    // index -1 in the all-zero chunk, is still written and read with its count. Id 3 is also used
    // by the menu entry and by items[0].
    entity_handle_t handles[ 2 ];
    memset( (void *)handles, 0, sizeof( handles ) );
    handles[ 0 ].multilink = MultilinkOfflineEntity( &kHere, 0, NEID_LIST_STABLE );
    handles[ 0 ].handle_id = 0;
    handles[ 0 ].count = 2;
    const ucid_t none = { 0, 0, 0, 0 };
    handles[ 1 ].multilink = MultilinkOfflineEntity( &none, -1, NEID_LIST_VOLATILE );  // dead
    handles[ 1 ].handle_id = 3;
    handles[ 1 ].count = 2;  // the menu and the first selection element
    ASSERT_EQ( SUCCESS, MArrayAppendMany( &e->links_ref_child, handles, 2 ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &e->menu_entity_handles, 3 ) );
    // Slots 0 and 2 name different scripts, since two slots on one script are refused. Mask 4 is
    // bit 2, within the three events; a mask of 8 is refused.
    e->event_handlers[ 0 ] = 17;
    e->event_handlers[ 2 ] = 40;
    e->event_running_mask = 4;
    vm_thread_context_sentient_t *t1 = AddThread( e, 1, THREAD_RUNNING );
    // A second thread with state -3, which the reader accepts in this record.
    AddThread( e, 5, -3 );
    // One item of each kind. Kind 1 names handle 3, kind 2 names block (15, 0, 7) of the chunk (x
    // 16 would be refused), kind 3 names a position inside the chunk, and kind 4 names handle 0
    // with relative offsets.
    selected_item_t items[ 4 ] = { Item( 1 ), Item( 2 ), Item( 3 ), Item( 4 ) };
    items[ 0 ].entity_handle = 3;
    items[ 1 ].ucid = kHere;
    items[ 1 ].block[ 0 ] = 15;
    items[ 1 ].block[ 1 ] = 0;
    items[ 1 ].block[ 2 ] = 7;
    items[ 2 ].ucid = kHere;
    items[ 2 ].position[ 0 ] = 0.5f;
    items[ 2 ].position[ 1 ] = 15.5f;
    items[ 2 ].position[ 2 ] = 8.0f;
    items[ 3 ].entity_handle = 0;
    for ( int32_t i = 0; i < 3; i++ ) {
        items[ 3 ].base_offset[ i ] = (float)i - 4.5f;
        items[ 3 ].offset[ i ] = (float)i - 1.5f;
        items[ 3 ].end_offset[ i ] = (float)i + 2.5f;
    }
    items[ 3 ].shift = 1.5f;
    ASSERT_EQ( SUCCESS, MArrayAppendMany( &t1->selected_items, items, 4 ) );
    // Iterator 2 lies within the four items and peek 4 sits at their end. An iterator past the
    // selection, or of -2, is refused.
    t1->selected_items_iterator = 2;
    t1->selected_items_peek_iterator = 4;

    ByteArray bytes;
    ASSERT_EQ( SUCCESS, EcCoreSerialize( e, &bytes.array ) );
    bool valid = true;
    int32_t cursor = 0;
    entity_t *r = Read( &bytes.array, &valid, &cursor );
    ASSERT_TRUE( valid );
    // The returned cursor lands exactly on the last byte written, so nothing trails unread and
    // nothing was read twice.
    EXPECT_EQ( bytes.array.nb_elements, cursor ) << "the whole record is read";

    EXPECT_EQ( e->flags, r->flags );
    EXPECT_EQ( e->type, r->type );
    EXPECT_EQ( 0, memcmp( e->position, r->position, sizeof( e->position ) ) );
    EXPECT_EQ( 0, memcmp( e->contact_offset, r->contact_offset, sizeof( e->contact_offset ) ) );
    EXPECT_EQ( 0, memcmp( e->speed, r->speed, sizeof( e->speed ) ) );
    EXPECT_EQ( 0, memcmp( e->push, r->push, sizeof( e->push ) ) );
    EXPECT_EQ( e->push_ticks, r->push_ticks );
    EXPECT_EQ( 0, memcmp( &e->matters, &r->matters, sizeof( e->matters ) ) );
    EXPECT_EQ( 0, memcmp( e->orientation, r->orientation, sizeof( e->orientation ) ) );
    EXPECT_EQ( 0, memcmp( e->eye, r->eye, sizeof( e->eye ) ) );
    EXPECT_EQ( e->creation_tick, r->creation_tick );
    EXPECT_EQ( e->last_move_tick, r->last_move_tick );
    EXPECT_EQ( e->last_simulation_tick, r->last_simulation_tick );
    EXPECT_EQ( e->last_slow_simulation_tick, r->last_slow_simulation_tick );
    EXPECT_EQ( e->flying, r->flying );
    EXPECT_EQ( e->sleep_countdown, r->sleep_countdown );
    EXPECT_EQ( e->idle_days, r->idle_days );
    // Eleven uint16_t values are compared through a pointer from poisoned. This relies on poisoned
    // through step_counter lying next to each other in entity_t; the refusal offsets 174, 178, 182
    // and 188 step through the same words two bytes apart.
    const uint16_t *a = &e->poisoned;
    const uint16_t *b = &r->poisoned;
    for ( int32_t i = 0; i < 11; i++ ) {
        EXPECT_EQ( a[ i ], b[ i ] ) << "living word " << i;
    }
    EXPECT_EQ( e->reserved_state, r->reserved_state );
    EXPECT_EQ( e->gravity, r->gravity );
    EXPECT_EQ( e->energy, r->energy );
    EXPECT_EQ( e->energy_hold, r->energy_hold );
    EXPECT_EQ( e->element_mask, r->element_mask );
    EXPECT_EQ( e->burning, r->burning );
    EXPECT_EQ( e->hand_busy_ticks[ 0 ], r->hand_busy_ticks[ 0 ] );
    EXPECT_EQ( e->hand_busy_ticks[ 1 ], r->hand_busy_ticks[ 1 ] );
    EXPECT_EQ( 0, memcmp( &e->uuid, &r->uuid, sizeof( e->uuid ) ) );
    EXPECT_EQ( e->capabilities, r->capabilities );
    EXPECT_EQ( e->conscious, r->conscious );
    EXPECT_EQ( e->walk_phase, r->walk_phase );
    EXPECT_EQ( 0, memcmp( e->walk_state, r->walk_state, sizeof( e->walk_state ) ) );
    EXPECT_EQ( e->model_variant, r->model_variant );
    EXPECT_EQ( e->head_tilt, r->head_tilt );
    EXPECT_EQ( e->body_position, r->body_position );
    EXPECT_EQ( e->stand_up_delay, r->stand_up_delay );
    EXPECT_EQ( e->commands.motion, r->commands.motion );
    EXPECT_EQ( e->commands.e_delta_tilt, r->commands.e_delta_tilt );
    EXPECT_EQ( e->commands.e_delta_turn, r->commands.e_delta_turn );
    EXPECT_EQ( e->commands.turn_is_speed, r->commands.turn_is_speed );
    EXPECT_EQ( e->commands.turn_from_player, r->commands.turn_from_player );
    EXPECT_EQ( e->commands.speed_mode, r->commands.speed_mode );
    EXPECT_EQ( 0, r->log_level ) << "not saved";
    EXPECT_EQ( 0, r->latest_state_modification ) << "not saved";
    EXPECT_EQ( 1, r->icon_variant ) << "eyes closed: recomputed from the loaded flags and consciousness";

    // Compares counts, then raw bytes including padding, which is why the helpers memset what they
    // build. An empty array stops after the count, so memcmp never touches the elements of an
    // array that holds none. The ASSERT inside the lambda returns from the lambda only.
    auto same_array = [ & ]( const MArray *x, const MArray *y, const char *name ) {
        ASSERT_EQ( x->nb_elements, y->nb_elements ) << name;
        if ( x->nb_elements == 0 ) {
            return;
        }
        EXPECT_EQ( 0, memcmp( x->elements, y->elements, (size_t)x->nb_elements * x->element_size ) ) << name;
    };
    same_array( &e->parent_links, &r->parent_links, "parent links" );
    same_array( &e->child_links, &r->child_links, "child links" );
    same_array( &e->links_ref_parent, &r->links_ref_parent, "holders" );
    same_array( &e->sounds, &r->sounds, "sounds" );
    same_array( &e->tags, &r->tags, "tags" );
    same_array( &e->links_ref_child, &r->links_ref_child, "handles" );
    same_array( &e->menu_entity_handles, &r->menu_entity_handles, "menu handles" );
    EXPECT_TRUE( MBitFieldIsEqual( &e->skill_set, &r->skill_set ) );
    EXPECT_TRUE( parser_tIsEqual( &e->parser, &r->parser ) );
    EXPECT_TRUE( parser_tIsEqual( e->written_spells, r->written_spells ) );
    EXPECT_EQ( 0, memcmp( e->event_handlers, r->event_handlers, sizeof( e->event_handlers ) ) );
    EXPECT_EQ( e->event_running_mask, r->event_running_mask );
    ASSERT_EQ( 2, r->thread_pointers.nb_elements );
    for ( int32_t i = 0; i < 2; i++ ) {
        const vm_thread_context_sentient_t *x = MARRAY_AT( &e->thread_pointers, vm_thread_context_sentient_t *, i );
        const vm_thread_context_sentient_t *y = MARRAY_AT( &r->thread_pointers, vm_thread_context_sentient_t *, i );
        // Each read thread is a new context from the pool, so the pointers differ while their
        // fields match.
        EXPECT_NE( x, y ) << "a context of its own from the pool";
        EXPECT_EQ( x->base.state, y->base.state );
        EXPECT_EQ( x->base.ip, y->base.ip );
        EXPECT_EQ( x->base.sp, y->base.sp );
        same_array( &x->base.stack_trace, &y->base.stack_trace, "stack trace" );
        same_array( &x->selected_items, &y->selected_items, "selection" );
        EXPECT_EQ( x->selected_items_iterator, y->selected_items_iterator );
        EXPECT_EQ( x->selected_items_peek_iterator, y->selected_items_peek_iterator );
    }
    ByteArray again;
    // Writing the read record must give identical bytes, which also catches a field read into a
    // different member than it was written from.
    ASSERT_EQ( SUCCESS, EcCoreSerialize( r, &again.array ) );
    EXPECT_EQ( bytes.Bytes(), again.Bytes() ) << "written again, the same bytes";
}

// The placeable mark read back is the model's, whatever the record held: a
// game saved while the models marked apples and books placeable loads with
// them as they are now, and the clod of earth stays placeable.
TEST_F( EntityBytes, ThePlaceableMarkIsTheModelsWhateverTheRecordHeld ) {
    // Each row gives what the record held and what the read must give. Type 3 is read without the
    // mark whether it was written with it or not, and type 19 gets the mark either way. The only
    // other flag is ENTITY_FLAG_ALIVE, which must survive.
    const struct {
        const char *name;
        int32_t type;
        uint64_t written;
        uint64_t read;
    } rows[] = {
        { "an apple written placeable", 3, ENTITY_FLAG_PLACEABLE, 0 },
        { "an apple written as it is now", 3, 0, 0 },
        { "a clod of earth written without the mark", 19, 0, ENTITY_FLAG_PLACEABLE },
        { "a clod of earth written with it", 19, ENTITY_FLAG_PLACEABLE, ENTITY_FLAG_PLACEABLE },
    };
    for ( const auto &row : rows ) {
        SCOPED_TRACE( row.name );
        entity_t *e = Plain();
        e->type = row.type;
        e->flags = row.written | ENTITY_FLAG_ALIVE;
        ByteArray bytes;
        ASSERT_EQ( SUCCESS, EcCoreSerialize( e, &bytes.array ) );
        // Read sets valid true before reading, so only the reader's clearing counts.
        bool valid = false;
        const entity_t *r = Read( &bytes.array, &valid );
        ASSERT_TRUE( valid );
        EXPECT_EQ( row.read, r->flags & ENTITY_FLAG_PLACEABLE );
        EXPECT_EQ( (uint64_t)ENTITY_FLAG_ALIVE, r->flags & ENTITY_FLAG_ALIVE ) << "the other marks as written";
    }
}

// --- Refusals ----------------------------------------------------------------------------

// Each row changes one saved field of a valid record; the reader must clear
// valid without asserting, whatever later code would have done with it.
// Each row is refused by the reader of one record. Where the layout still
// holds, the reader that tells the refusals apart reads the record to its end
// (where the next record starts) and names what is wrong; where it does not,
// nothing after it can be found.
TEST_F( EntityBytes, RefusesWhatLaterCodeAssertsOn ) {
    // The record has one parent link, so every patched offset lies either in the fixed part or in
    // that link.
    entity_t *e = Plain();
    const entity_link_t parent = OfflineLink( LINK_HOLD, 1, kHere, 2, NEID_LIST_VOLATILE );
    ASSERT_EQ( SUCCESS, MArrayAppend( &e->parent_links, &parent ) );
    ByteArray good;
    ASSERT_EQ( SUCCESS, EcCoreSerialize( e, &good.array ) );
    // 344 bytes of an empty record and the 28 of its one link.
    ASSERT_EQ( 372, good.array.nb_elements );
    // The number of subtypes of model 3. Written as the variant, it is one past the last index, so
    // that row is refused, as is -1.
    const int32_t variants = ServerModelsGet( 3 )->base_model.model_subtypes.nb_elements;
    const uint32_t nan = FloatBits( std::numeric_limits<float>::quiet_NaN() );
    const char *relation = "a relation of a form no save holds";
    const char *outside = "a relation to an entity outside the world";
    const char *link_type = "a link of a type no link has";
    // A patch of size bytes at offset, the reason the checked reader must name (null where the
    // layout breaks), and the row's name.
    struct Row {
        int32_t offset, size;
        uint64_t value;
        const char *unusable;  // nullptr: the layout no longer holds
        const char *fault;
    };
    // Flag rows overwrite all 8 flag bytes, so each row leaves only the flags it names. Offsets: 8
    // is the type; 12, 16 and 20 are position x, y and z; 77 and 93 are the matter ids, with 79
    // just after the first; 174 to 188 are living words; 268 is the model variant; 276 is the body
    // position; the link array starts at 284 as in the layout test.
    const Row rows[] = {
        { 0, 8, ENTITY_FLAG_INTERACTIVE, "a player's body or what a player carries", "a player's body is never saved" },
        { 0, 8, ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE, "a player's body or what a player carries",
          "nor what a player carries" },
        { 0, 8, ENTITY_FLAG_ALIVE | ENTITY_FLAG_DECORATIVE, "a living decorative entity", "alive and decorative" },
        { 8, 4, 0, "an unknown type", "type 0" },
        { 8, 4, 32, "an unknown type", "type past the 31 models" },
        { 8, 4, 0x80000000u, "an unknown type", "negative type" },
        { 12, 4, nan, "a position outside its chunk's neighbourhood", "position not a number" },
        { 16, 4, FloatBits( INFINITY ), "a position outside its chunk's neighbourhood", "infinite position" },
        { 20, 4, FloatBits( 32.0f ), "a position outside its chunk's neighbourhood",
          "position at the far face of the next chunk" },
        { 12, 4, FloatBits( -16.25f ), "a position outside its chunk's neighbourhood",
          "position before the chunk before" },
        { 16, 4, FloatBits( 1.0e30f ), "a position outside its chunk's neighbourhood", "an absurd height" },
        { 77, 2, 0, "an unknown matter", "matter1 id 0" },
        { 93, 2, 17, "an unknown matter", "matter2 id past 16" },
        { 79, 2, 3, "an unknown matter", "unknown phase meaning" },
        { 174, 2, 32769, "a living attribute above its maximum", "poisoned above 32768" },
        { 178, 2, 0xFFFF, "a living attribute above its maximum", "hunger above 32768" },
        { 182, 2, 40000, "a living attribute above its maximum", "damage above 32768" },
        { 188, 2, 32769, "a living attribute above its maximum", "announced sleepiness above 32768" },
        { 268, 4, (uint32_t)variants, "a model variant its type lacks", "a variant the model lacks" },
        { 268, 4, 0xFFFFFFFFu, "a model variant its type lacks", "variant -1" },
        { 276, 4, 0, "an unknown body position", "body position 0" },
        { 276, 4, 6, "an unknown body position", "body position past lying face up" },
        { 284, 4, 0x7FFFFFFF, nullptr, "link count beyond the bytes" },
        { 284, 4, 0xFFFFFFFFu, nullptr, "negative link count" },
        { 288, 4, 20, nullptr, "links of 20 bytes" },
        { 292, 4, LINK_HOLD | LINK_WEAR, link_type, "two link-type bits" },
        { 292, 4, 0, link_type, "no link-type bit" },
        { 292, 4, 0x800, link_type, "a bit past the link types" },
        { 292, 4, LINK_SUPPORT_TERRAIN, link_type, "terrain link naming an entity" },
        { 300, 1, 1, relation, "online multilink in a file" },
        { 301, 1, 1, link_type, "entity link naming a block" },
        { 301, 1, 2, relation, "is_block neither 0 nor 1" },
        { 304, 2, 256, outside, "chunk past the world's x" },
        { 306, 2, 64, outside, "chunk past the world's y" },
        { 308, 2, 0xFFFF, outside, "negative chunk z" },
        { 310, 2, 1, outside, "a chunk of level 1" },
        { 312, 4, 0xFFFFFFFFu, outside, "entity index -1 in a link" },
        { 316, 1, 2, outside, "list neither stable nor volatile" },
    };
    // Each row patches a copy of the good record and reads it twice. The strict reader must clear
    // valid. The checked reader then either keeps valid, names the reason and leaves the cursor at
    // 372 (so a list can go on to the next record), or clears valid where the record's length can
    // no longer be known.
    for ( const Row &row : rows ) {
        ByteArray bad( good.Bytes() );
        PatchLE( &bad.array, row.offset, row.value, row.size );
        bool valid = true;
        Read( &bad.array, &valid );
        EXPECT_FALSE( valid ) << row.fault;

        valid = true;
        int32_t cursor = 0;
        const char *unusable = nullptr;
        // The record comes from Fresh and stays in owned_. The checked reader returns SUCCESS each
        // time and gives its verdict through valid and unusable.
        ASSERT_EQ( SUCCESS, EcCoreDeserializeChecked( Fresh(), &bad.array, &cursor, &valid, &unusable ) );
        if ( row.unusable == nullptr ) {
            EXPECT_FALSE( valid ) << row.fault << ": the record's end is unknown";
        } else {
            EXPECT_TRUE( valid ) << row.fault << ": the layout holds";
            EXPECT_STREQ( row.unusable, unusable ) << row.fault;
            EXPECT_EQ( 372, cursor ) << row.fault << ": read to the record's end";
        }
    }
    bool valid = false;
    Read( &good.array, &valid );
    EXPECT_TRUE( valid ) << "the unchanged record reads";
    int32_t cursor = 0;
    // unusable starts as a non-null string, so the nullptr afterwards proves the checked reader
    // writes it for a good record.
    const char *unusable = "not set";
    ASSERT_EQ( SUCCESS, EcCoreDeserializeChecked( Fresh(), &good.array, &cursor, &valid, &unusable ) );
    EXPECT_EQ( nullptr, unusable );
    EXPECT_EQ( 372, cursor );
}

// The carry step places a carried entity in its parent's frame and keeps it
// in its parent's chunk, and a body moved to the next chunk by a tiny
// negative offset lands on 16 exactly: such records are ours and read back.
// The frame of the simulation, the chunk and a neighbour on each side, is
// [-16, 32) on each axis.
TEST_F( EntityBytes, PositionsPastAFaceWithinTheNeighbourhoodRead ) {
    struct Row {
        int32_t axis;
        float value;
        const char *state;
    } rows[] = {
        { 1, 16.1218f, "a berry its bush holds above the top face" },
        { 2, -0.0130195f, "a berry its bush holds before the near face" },
        { 0, 16.0f, "a body moved into this chunk from x = -1e-7 of the next: -1e-7 + 16 rounds to 16" },
        { 1, 16.4199f, "a book held in the hand of a body standing at y 15.9" },
        { 2, -13.85f, "an entity anchored at the anchor's reach (8 on each axis: below 13.86) before the face" },
        { 0, 29.85f, "the same past the far face of a parent at 16" },
        { 1, -16.0f, "the near face of the chunk before" },
        { 1, 31.999998f, "the last float before the far face of the next chunk" },
    };
    // Each row moves one axis of a Plain entity and expects the exact value back. The frame [-16,
    // 32) is half-open, so -16 and 31.999998 read, while 32 and -16.25 are refused in the table
    // above.
    for ( const Row &row : rows ) {
        entity_t *e = Plain();
        e->position[ row.axis ] = row.value;
        ByteArray bytes;
        ASSERT_EQ( SUCCESS, EcCoreSerialize( e, &bytes.array ) );
        bool valid = false;
        entity_t *r = Read( &bytes.array, &valid );
        EXPECT_TRUE( valid ) << row.state;
        EXPECT_EQ( row.value, r->position[ row.axis ] ) << row.state;
    }
}

TEST_F( EntityBytes, RefusesBrokenTagsThreadsHandlesAndEvents ) {
    struct Row {
        const char *fault;
        void ( *change )( entity_t *e );
    };
    // Each row changes one thing in a sentient entity, since handles and events are written only
    // in the sentient sections. The captureless lambdas convert to the table's function pointers.
    // The writer writes every change; the reader must refuse each one.
    const Row rows[] = {
        { "a multi-word tag cut short",
          []( entity_t *e ) {
              // 0xC001 is followed by a count of 2, but only one word follows it.
              const uint16_t tags[ 3 ] = { 0xC001, 2, 0x1111 };
              MArrayAppendMany( &e->tags, tags, 3 );
          } },
        { "a multi-word tag of no data words",
          []( entity_t *e ) {
              const uint16_t tags[ 2 ] = { 0xC001, 0 };
              MArrayAppendMany( &e->tags, tags, 2 );
          } },
        { "a value tag without its value",
          []( entity_t *e ) {
              const uint16_t tag = 0x0001;
              MArrayAppend( &e->tags, &tag );
          } },
        { "two event slots on one script",
          []( entity_t *e ) {
              e->event_handlers[ 0 ] = 12;
              e->event_handlers[ 1 ] = 12;
          } },
        { "a running mark past the three events", []( entity_t *e ) { e->event_running_mask = 8; } },
        { "a handle used by nobody",
          []( entity_t *e ) {
              entity_handle_t h;
              memset( (void *)&h, 0, sizeof( h ) );
              // List 0 is the volatile list, as the layout test reads it. The fault is count 0: a
              // handle no entry uses.
              h.multilink = MultilinkOfflineEntity( &kHere, 1, 0 );
              h.count = 0;
              MArrayAppend( &e->links_ref_child, &h );
          } },
        { "handles out of id order",
          []( entity_t *e ) {
              // Ids 2 then 1: both handles are otherwise the same, so the order alone is refused.
              entity_handle_t h[ 2 ];
              memset( (void *)h, 0, sizeof( h ) );
              h[ 0 ].multilink = MultilinkOfflineEntity( &kHere, 1, 0 );
              h[ 0 ].handle_id = 2;
              h[ 0 ].count = 1;
              h[ 1 ] = h[ 0 ];
              h[ 1 ].handle_id = 1;
              MArrayAppendMany( &e->links_ref_child, h, 2 );
          } },
    };
    for ( const Row &row : rows ) {
        entity_t *e = Sentient();
        row.change( e );
        ByteArray bytes;
        ASSERT_EQ( SUCCESS, EcCoreSerialize( e, &bytes.array ) );
        bool valid = true;
        Read( &bytes.array, &valid );
        EXPECT_FALSE( valid ) << row.fault;
    }
}

TEST_F( EntityBytes, RefusesElevenThreadsAndBadSelections ) {
    // Eleven threads: one more than a brain may run.
    entity_t *e = Sentient();
    for ( int32_t i = 0; i < ENTITY_THREADS_MAX + 1; i++ ) {
        AddThread( e, 1, THREAD_RUNNING );
    }
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, EcCoreSerialize( e, &bytes.array ) );
    bool valid = true;
    // The count is taken before the read. An unchanged count afterwards shows the reader took no
    // context for a record whose thread count it refused.
    const int32_t used = UsedThreadContexts( world() );
    Read( &bytes.array, &valid );
    EXPECT_FALSE( valid );
    EXPECT_EQ( used, UsedThreadContexts( world() ) ) << "no context taken for a refused count";

    struct Row {
        const char *fault;
        selected_item_t item;
        int32_t iterator;
    };
    // Each item breaks one rule. Block x 16 is past 0 to 15; chunk y 64 is past the world, as for
    // links; a kind 3 has a NaN position or x 16; a kind 4 has an infinite end offset. A selected
    // position must lie inside its own chunk: x 16 is refused here, though entities accept it.
    selected_item_t block = Item( 2 );
    block.ucid = kHere;
    block.block[ 0 ] = 16;
    selected_item_t far = Item( 2 );
    far.ucid = { 3, 64, 4, 0 };
    selected_item_t position = Item( 3 );
    position.ucid = kHere;
    position.position[ 1 ] = NAN;
    selected_item_t outside = Item( 3 );
    outside.ucid = kHere;
    outside.position[ 0 ] = 16.0f;
    selected_item_t relative = Item( 4 );
    relative.end_offset[ 2 ] = INFINITY;
    // A position holds no handle: only the row's own fault can refuse it.
    selected_item_t fine = Item( 3 );
    fine.ucid = kHere;
    // The item rows use iterator -1. The last two rows keep the item fine and break only the
    // iterator: 2 with one item is past the selection, and -2 is below idle.
    const Row rows[] = {
        { "a block outside its chunk", block, -1 },
        { "a block chunk outside the world", far, -1 },
        { "a position that is not a number", position, -1 },
        { "a position outside its chunk", outside, -1 },
        { "an infinite relative offset", relative, -1 },
        { "an iterator past the selection", fine, 2 },
        { "an iterator below idle", fine, -2 },
    };
    for ( const Row &row : rows ) {
        // A fresh sentient entity and thread for each row, all left in owned_ for tear-down.
        entity_t *s = Sentient();
        vm_thread_context_sentient_t *t = AddThread( s, 1, THREAD_RUNNING );
        ASSERT_EQ( SUCCESS, MArrayAppend( &t->selected_items, &row.item ) );
        t->selected_items_iterator = row.iterator;
        ByteArray b;
        ASSERT_EQ( SUCCESS, EcCoreSerialize( s, &b.array ) );
        bool ok = true;
        Read( &b.array, &ok );
        EXPECT_FALSE( ok ) << row.fault;
    }
    // A kind the selection does not know, written by hand over a kind 3.
    entity_t *s = Sentient();
    vm_thread_context_sentient_t *t = AddThread( s, 1, THREAD_RUNNING );
    ASSERT_EQ( SUCCESS, MArrayAppend( &t->selected_items, &fine ) );
    ByteArray b;
    ASSERT_EQ( SUCCESS, EcCoreSerialize( s, &b.array ) );
    ByteArray context;
    ASSERT_EQ( SUCCESS, vm_thread_context_sentient_tSerialize( t, &context.array ) );
    ByteArray base;
    ASSERT_EQ( SUCCESS, vm_thread_context_base_tSerialize( &t->base, &base.array ) );
    // The kind follows the base context and the selection header; the thread
    // sits before the events (16) and the commands (20).
    const int32_t kind_at = b.array.nb_elements - 20 - 16 - context.array.nb_elements + base.array.nb_elements + 8;
    ASSERT_EQ( 3, ReadLE( &b.array, kind_at, 4 ) );
    PatchLE( &b.array, kind_at, 5, 4 );
    bool ok = true;
    Read( &b.array, &ok );
    EXPECT_FALSE( ok ) << "kind 5";
}

TEST_F( EntityBytes, MinimumContextSizeIsWhatAnEmptyContextTakes ) {
    vm_thread_context_sentient_t *t = nullptr;
    ASSERT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &t ) );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, vm_thread_context_sentient_tSerialize( t, &bytes.array ) );
    // 4 + 4 + 880 + 3 x 4, trace header 8, message 4, 4 + 4 + 1, strings
    // header 8, 4, two texts 8, 1 (942); then four array headers 32, seven
    // 32-bit fields 28, the element byte and the anchor's 56 bytes (117).
    EXPECT_EQ( 942 + 117, bytes.array.nb_elements );
    // The reader's minimum may be below what an empty context writes but not above it, or an empty
    // context would be refused on size alone.
    EXPECT_LE( VM_THREAD_CONTEXT_SENTIENT_MIN_BYTES, bytes.array.nb_elements );
    // This context belongs to no entity, so it is given back by hand before tear-down checks the
    // pool.
    WorldThreadContextFree( world(), t );
}

// --- Damaged records never assert or over-allocate ------------------------------------------

TEST_F( EntityBytes, TruncationsAndFlipsOfARecordAreRefusedQuietly ) {
    // A record that fills every kind of section: a link, a multi-word tag, a thread holding a kind
    // 1 item, and the handle 0 that item names, with count 1.
    entity_t *e = Sentient();
    const entity_link_t parent = OfflineLink( LINK_HOLD, 1, kHere, 2, NEID_LIST_VOLATILE );
    ASSERT_EQ( SUCCESS, MArrayAppend( &e->parent_links, &parent ) );
    const uint16_t tags[ 3 ] = { 0xC002, 1, 0x1234 };
    ASSERT_EQ( SUCCESS, MArrayAppendMany( &e->tags, tags, 3 ) );
    vm_thread_context_sentient_t *t = AddThread( e, 1, THREAD_RUNNING );
    entity_handle_t handle;
    memset( (void *)&handle, 0, sizeof( handle ) );
    handle.multilink = MultilinkOfflineEntity( &kHere, 0, NEID_LIST_STABLE );
    handle.count = 1;
    ASSERT_EQ( SUCCESS, MArrayAppend( &e->links_ref_child, &handle ) );
    selected_item_t item = Item( 1 );  // holds handle 0
    ASSERT_EQ( SUCCESS, MArrayAppend( &t->selected_items, &item ) );
    ByteArray good;
    ASSERT_EQ( SUCCESS, EcCoreSerialize( e, &good.array ) );
    const std::vector<uint8_t> bytes = good.Bytes();
    // Every length from 0 to one short of the whole must be refused. The record each read makes is
    // returned at once, so the pool does not grow with the record's length.
    for ( size_t cut = 0; cut < bytes.size(); cut++ ) {
        ByteArray part( std::vector<uint8_t>( bytes.begin(), bytes.begin() + (long)cut ) );
        bool valid = true;
        Read( &part.array, &valid );
        EXPECT_FALSE( valid ) << "cut at " << cut;
        EntityArrayEmpty( &owned_ );
    }
    // A fixed seed makes the flips repeatable. Each trial flips 1 to 4 random bits anywhere. The
    // cursor must never pass the end, any record still accepted must write again, and at least one
    // of the 3000 trials must be refused.
    std::mt19937 random( 22 );
    int32_t accepted = 0;
    for ( int32_t trial = 0; trial < 3000; trial++ ) {
        std::vector<uint8_t> flipped = bytes;
        const int32_t flips = 1 + (int32_t)( random() % 4 );
        for ( int32_t k = 0; k < flips; k++ ) {
            flipped[ random() % flipped.size() ] ^= (uint8_t)( 1u << ( random() % 8 ) );
        }
        ByteArray input( flipped );
        bool valid = true;
        int32_t cursor = 0;
        entity_t *r = Read( &input.array, &valid, &cursor );
        EXPECT_LE( cursor, input.array.nb_elements );
        if ( valid ) {
            accepted++;
            // What is accepted writes again without tripping an assertion.
            ByteArray again;
            EXPECT_EQ( SUCCESS, EcCoreSerialize( r, &again.array ) );
        }
        EntityArrayEmpty( &owned_ );
    }
    EXPECT_LT( accepted, 3000 ) << "flips are noticed";
    EXPECT_EQ( 0, world()->entity_pool.total_count ) << "every record read went back to the pool";
    EXPECT_EQ( 0, UsedThreadContexts( world() ) ) << "with its thread contexts";
}

// --- Chunk payloads ------------------------------------------------------------------------

namespace {

const int32_t kAir = TR_TERRAIN_AIR;
const int32_t kWater = TR_TERRAIN_WATER;
// Form 3 of rock with air for the rest of the block.
const int32_t kRockWedge = TR_TERRAIN_ROCK | ( 3 << 8 ) | ( TR_TERRAIN_AIR << 16 );

// Offsets of a full payload, worked out from the layout: four 4096-element
// arrays of 8 + 16384 bytes with the 8-byte date after the first.
const int32_t kDay = 16392;
// The liquid array follows the 8-byte date: 16392 + 8.
const int32_t kLiquid = 16400;
// The stable count follows the liquid, temperature and energy arrays of 16392 bytes each: 16400 +
// 49176. Temperature comes right after liquid, as the layout row at kLiquid + 16392 shows.
const int32_t kStableCount = 16400 + 3 * 16392;  // 65576

// A sound handle whose owner is entity_idx in the stable or volatile list, with sound_idx indexing
// that owner's sounds; -1 in both is a one-off sound with no owner. last depends on entity_idx so
// handles differ. The memset zeroes the padding the layout expects at 17 and 49. The saved form is
// 56 bytes, with loop at 16, entity index at 24, sound index at 28 and list at 32.
sound_handle_t Handle( int32_t entity_idx, uint8_t stable, int32_t sound_idx, uint8_t loop ) {
    sound_handle_t h;
    memset( (void *)&h, 0, sizeof( h ) );
    h.last = 1000 + entity_idx;
    h.snd = 12;
    h.intensity = 3;
    h.loop = loop;
    h.entity_idx = entity_idx;
    h.sound_idx = sound_idx;
    h.stable = stable;
    h.position[ 0 ] = 1.0f;
    h.position[ 1 ] = 2.0f;
    h.position[ 2 ] = 3.0f;
    h.added = 1;
    return h;
}

}  // namespace

// data_ is filled in SetUp and emptied in TearDown before EntityBytes::TearDown runs, whose pool
// checks would otherwise count data_'s records.
class ChunkPayload : public EntityBytes {
  protected:
    void SetUp() override {
        EntityBytes::SetUp();
        Fill( &data_ );
    }

    void TearDown() override {
        Empty( &data_ );
        EntityBytes::TearDown();
    }

    // The entity lists are emptied first, so the records and their thread contexts go back to the
    // pool; PersistentData3dDestroy then frees the arrays.
    static void Empty( PersistentData3d *data ) {
        EntityArrayEmpty( &data->stable_entities );
        EntityArrayEmpty( &data->volatile_entities );
        PersistentData3dDestroy( data );
    }

    // A chunk of air with one water cell and one wedge, two stable entities
    // (the first resting on a block of the chunk) and a volatile one with a
    // looping sound, a one-off sound and a date.
    void Fill( PersistentData3d *data ) {
        // Init, then Create, then PrepareBlocks, which gives the 4096-cell arrays filled next.
        PersistentData3dInit( data );
        ASSERT_EQ( SUCCESS, PersistentData3dCreate( data ) );
        ASSERT_EQ( SUCCESS, PersistentData3dPrepareBlocks( data ) );
        MArrayFillInt32( &data->block_array, kAir );
        // Cell 5 is water holding 1000 liquid, since a water cell holding none is refused. Cell
        // 4095 is the last of the 4096.
        MARRAY_AT( &data->block_array, int32_t, 5 ) = kWater;
        MARRAY_AT( &data->liquid_qty, uint32_t, 5 ) = 1000;
        MARRAY_AT( &data->block_array, int32_t, 7 ) = kRockWedge;
        MARRAY_AT( &data->temperature_delta, float, 9 ) = -2.5f;
        MARRAY_AT( &data->energy_delta, float, 4095 ) = 7.0f;
        data->last_simulation_date = { 12, 0.375f };
        // Stable 0 rests on block 3. The chunk's half of that relation is the terrain link
        // appended to links_to_entities below, which names stable 0.
        entity_t *resting = Plain( &data->stable_entities );
        const entity_link_t on_block = OfflineBlockLink( LINK_SUPPORT_TERRAIN, kHere, 3 );
        ASSERT_EQ( SUCCESS, MArrayAppend( &resting->parent_links, &on_block ) );
        Plain( &data->stable_entities )->type = 6;
        entity_t *moving = Plain( &data->volatile_entities );
        moving->type = 9;
        // The volatile entity's sounds[0] = 0 names sound handle 0, which names it back as
        // volatile 0, entry 0, looping. Handle 1 has no owner.
        ASSERT_EQ( SUCCESS, MArrayAppendInt32( &moving->sounds, 0 ) );
        const entity_link_t to_child = OfflineLink( LINK_SUPPORT_TERRAIN, -1, kHere, 0, NEID_LIST_STABLE );
        ASSERT_EQ( SUCCESS, MArrayAppend( &data->links_to_entities, &to_child ) );
        const sound_handle_t handles[ 2 ] = { Handle( 0, NEID_LIST_VOLATILE, 0, 1 ), Handle( -1, 0, -1, 0 ) };
        ASSERT_EQ( SUCCESS, MArrayAppendMany( &data->sound_handles, handles, 2 ) );
    }

    // Reads into fresh data; *valid as the reader left it.
    void ReadInto( PersistentData3d *data, const MArray *bytes, bool *valid, bool full = true ) {
        // full says whether the date, the other arrays and the entity lists are expected after the
        // blocks. On a refused payload the cursor may stop early, but never past the end.
        PersistentData3dInit( data );
        ASSERT_EQ( SUCCESS, PersistentData3dCreate( data ) );
        int32_t cursor = 0;
        ASSERT_EQ( SUCCESS, PersistentData3dDeserialize( data, bytes, &cursor, valid, full ) );
        EXPECT_LE( cursor, bytes->nb_elements );
    }

    bool Reads( const MArray *bytes, bool full = true ) {
        // Reads into a local and frees it whatever the verdict, so only the verdict leaves.
        PersistentData3d read;
        bool valid = false;
        ReadInto( &read, bytes, &valid, full );
        Empty( &read );
        return valid;
    }

    PersistentData3d data_;
};

TEST_F( ChunkPayload, FullLayoutPutsStableBeforeVolatile ) {
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &data_, &bytes.array, true ) );
    // Entities: 344 + 28 (the block link), 344, 344 + 4 (the sound); the
    // links header and one link; two 56-byte handles.
    const int32_t volatile_count = kStableCount + 4 + 372 + 344;
    const int32_t links = volatile_count + 4 + 348;
    const int32_t sounds = links + 8 + 28;
    EXPECT_EQ( sounds + 8 + 2 * 56, bytes.array.nb_elements );
    // Each entity's type sits 8 bytes into its record, after the flags. The link's is_block byte
    // comes after its type, its extra and the online byte.
    const SavedField fields[] = {
        { 0, 4, 4096, "block count" },
        { 4, 4, 4, "block element size" },
        { 8 + 5 * 4, 4, kWater, "the water cell" },
        { 8 + 7 * 4, 4, kRockWedge, "the wedge" },
        { kDay, 4, 12, "day after the blocks" },
        { kDay + 4, 4, FloatBits( 0.375f ), "time of day" },
        { kLiquid, 4, 4096, "liquid count" },
        { kLiquid + 8 + 5 * 4, 4, 1000, "the water cell's liquid" },
        { kLiquid + 16392 + 8 + 9 * 4, 4, FloatBits( -2.5f ), "temperature delta of cell 9" },
        { kStableCount, 4, 2, "stable entities first" },
        { kStableCount + 4 + 8, 4, 3, "the first stable entity's type" },
        { kStableCount + 4 + 372 + 8, 4, 6, "the second stable entity's type" },
        { volatile_count, 4, 1, "then the volatile entities" },
        { volatile_count + 4 + 8, 4, 9, "the volatile entity's type" },
        { links, 4, 1, "links to entities" },
        { links + 4, 4, 28, "saved link size" },
        { links + 8, 4, LINK_SUPPORT_TERRAIN, "link type" },
        { links + 8 + 8 + 1, 1, 0, "the link names an entity" },
        { sounds, 4, 2, "handle count" },
        { sounds + 4, 4, 56, "handle size" },
        { sounds + 8 + 16, 1, 1, "loop byte at 16" },
        { sounds + 8 + 17, 4, 0, "padding zero" },
        { sounds + 8 + 24, 4, 0, "entity index at 24" },
        { sounds + 8 + 49, 4, 0, "trailing padding zero" },
        { sounds + 8 + 56 + 24, 4, -1, "the one-off sound has no owner" },
    };
    ExpectSavedFields( &bytes.array, fields );

    PersistentData3d read;
    bool valid = false;
    ReadInto( &read, &bytes.array, &valid );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( MArrayIsEqual( &data_.block_array, &read.block_array ) );
    EXPECT_TRUE( MArrayIsEqual( &data_.liquid_qty, &read.liquid_qty ) );
    EXPECT_TRUE( MArrayIsEqual( &data_.temperature_delta, &read.temperature_delta ) );
    EXPECT_TRUE( MArrayIsEqual( &data_.energy_delta, &read.energy_delta ) );
    EXPECT_EQ( 12u, read.last_simulation_date.day );
    EXPECT_EQ( 0.375f, read.last_simulation_date.daytime );
    ASSERT_EQ( 2, read.stable_entities.nb_elements );
    ASSERT_EQ( 1, read.volatile_entities.nb_elements );
    EXPECT_EQ( 6, MARRAY_AT( &read.stable_entities, entity_t *, 1 )->type );
    EXPECT_EQ( 9, MARRAY_AT( &read.volatile_entities, entity_t *, 0 )->type );
    EXPECT_TRUE( MArrayIsEqual( &data_.links_to_entities, &read.links_to_entities ) );
    EXPECT_TRUE( MArrayIsEqual( &data_.sound_handles, &read.sound_handles ) );
    ByteArray again;
    ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &read, &again.array, true ) );
    EXPECT_EQ( bytes.Bytes(), again.Bytes() );
    Empty( &read );
}

TEST_F( ChunkPayload, WithoutEntitiesOnlyBlocksAndSounds ) {
    PersistentData3d terrain;
    PersistentData3dInit( &terrain );
    ASSERT_EQ( SUCCESS, PersistentData3dCreate( &terrain ) );
    ASSERT_EQ( SUCCESS, PersistentData3dPrepareBlocks( &terrain ) );
    MArrayFillInt32( &terrain.block_array, kRockWedge );
    const sound_handle_t one_off = Handle( -1, 0, -1, 0 );
    ASSERT_EQ( SUCCESS, MArrayAppend( &terrain.sound_handles, &one_off ) );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &terrain, &bytes.array, false ) );
    // Only the block array (8 + 16384 bytes) and the sound array (an 8-byte header and one 56-byte
    // handle) are written: no date, no other arrays, no entity lists.
    EXPECT_EQ( 16392 + 8 + 56, bytes.array.nb_elements );
    PersistentData3d read;
    bool valid = false;
    ReadInto( &read, &bytes.array, &valid, false );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( MArrayIsEqual( &terrain.block_array, &read.block_array ) );
    EXPECT_TRUE( MArrayIsEqual( &terrain.sound_handles, &read.sound_handles ) );
    EXPECT_TRUE( PersistentData3dHasBlocks( &read ) );
    // The arrays missing from this form still hold PERSISTENT_DATA_3D_BLOCKS elements after the
    // read.
    EXPECT_EQ( PERSISTENT_DATA_3D_BLOCKS, read.liquid_qty.nb_elements ) << "the other arrays stay usable";
    Empty( &read );
    Empty( &terrain );
    // The full payload read without its entities is refused: its date and
    // arrays are not sound handles.
    ByteArray full;
    ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &data_, &full.array, true ) );
    // Read without entities, the full payload has its date and liquid array where the sound handle
    // header is expected.
    EXPECT_FALSE( Reads( &full.array, false ) );
}

TEST_F( ChunkPayload, EntityListCounts ) {
    MArray list;
    MArrayCreate( &list, (int32_t)sizeof( entity_t * ), NULL );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, EntityArraySerialize( &list, &bytes.array ) );
    EXPECT_EQ( ( std::vector<uint8_t>{ 0, 0, 0, 0 } ), bytes.Bytes() ) << "an empty list writes its count only";

    // The count before the loop. Each row adds one Plain record to owned_, so after list is
    // emptied the pool holds used + 1 until owned_ is emptied too.
    const int32_t used = world()->entity_pool.total_count;
    struct Row {
        int32_t count;
        const char *fault;
    };
    // Each row writes a count followed by one 344-byte Plain record: a count above the cap, one
    // the bytes cannot hold, two where one is present, and a negative one.
    const Row rows[] = {
        { 250000001, "a count above 250,000,000" },
        { 1000, "a thousand records in a few hundred bytes" },
        { 2, "two records where one is" },
        { -1, "a negative count" },
    };
    for ( const Row &row : rows ) {
        ByteArray input;
        ASSERT_EQ( SUCCESS, MArrayUint8AppendInt32( &input.array, row.count ) );
        ASSERT_EQ( SUCCESS, EcCoreSerialize( Plain(), &input.array ) );
        bool valid = true;
        int32_t cursor = 0;
        ASSERT_EQ( SUCCESS, EntityArrayDeserialize( &list, &input.array, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << row.fault;
        // nb_elements_max of at most 2 shows the list grows only as records are read, not to the
        // claimed count.
        EXPECT_LE( list.nb_elements_max, 2 ) << row.fault << ": nothing allocated for the claim";
        EntityArrayEmpty( &list );
        EXPECT_EQ( used + 1, world()->entity_pool.total_count ) << row.fault;
        EntityArrayEmpty( &owned_ );
    }
    MArrayDestroy( &list );
}

TEST_F( ChunkPayload, RefusesBlocksAndSoundsLaterCodeTripsOver ) {
    ByteArray good;
    ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &data_, &good.array, true ) );
    // The sound handle array is last: an 8-byte header and two 56-byte handles, counted back from
    // the end.
    const int32_t sounds = good.array.nb_elements - 8 - 2 * 56;
    struct Row {
        int32_t offset, size;
        uint64_t value;
        const char *fault;
    };
    // Block cell words follow kRockWedge: material in the low byte, form in the next, second
    // material in the third. Patches at 8 change cell 0, and 8 + 6 * 4 changes cell 6;
    // CUBE_DEFS_QTY as a form is one past the catalogue. The sound rows break the pairing: an
    // owner past the one volatile entity, an entry past its one sound, the stable list whose
    // entity has no sounds, or a second handle naming an entry already named.
    const Row rows[] = {
        { 0, 4, 4095, "a block array one short" },
        { 0, 4, 4097, "a block array one long" },
        { 4, 4, 2, "block element size 2" },
        { 8, 4, 0, "material 0" },
        { 8, 4, 8, "material past wood" },
        { 8, 4, 1 | ( CUBE_DEFS_QTY << 8 ), "a form the catalogue lacks" },
        { 8, 4, 3 | ( 3 << 8 ), "a partial block without a second material" },
        { 8, 4, 3 | ( 3 << 8 ) | ( 9 << 16 ), "a partial block of an unknown second material" },
        { 8, 4, 1 | ( 8 << 16 ), "a full block naming an unknown rest" },
        { kLiquid + 8 + 5 * 4, 4, 0, "a water cell holding nothing" },
        { 8 + 6 * 4, 4, 3 | ( 3 << 8 ) | ( kWater << 16 ), "a wedge with water and no liquid" },
        { kLiquid, 4, 100, "a short liquid array" },
        { kStableCount, 4, 250000001, "too many stable entities" },
        { kStableCount, 4, 3, "one stable entity more than written" },
        { kStableCount + 4 + 8, 4, 0, "an entity of type 0 in the list" },
        { sounds, 4, 3, "one sound handle more than written" },
        { sounds + 4, 4, 48, "sound handle size 48" },
        { sounds + 8 + 16, 1, 2, "loop neither 0 nor 1" },
        { sounds + 8 + 24, 4, 1, "owner past the volatile list" },
        { sounds + 8 + 28, 4, 1, "owner's entry past its sounds" },
        { sounds + 8 + 32, 1, 1, "owner in the other list (whose entity has no sounds)" },
        { sounds + 8 + 56 + 24, 4, 0, "a second handle naming the owner's entry" },
    };
    for ( const Row &row : rows ) {
        ByteArray bad( good.Bytes() );
        PatchLE( &bad.array, row.offset, row.value, row.size );
        EXPECT_FALSE( Reads( &bad.array ) ) << row.fault;
    }
    EXPECT_TRUE( Reads( &good.array ) );
    // data_'s three records are the only ones out, so every refused read gave its records back.
    EXPECT_EQ( 3, world()->entity_pool.total_count ) << "only the written chunk's entities are out";
}

namespace {

// A stable record's relations in short: its type, then "<" and each parent
// link, ">" and each child link: the type's name, its key and the other end
// ("2s": stable record 2 of the chunk; "block 3").
std::string Relations( const entity_t *e ) {
    const auto text = []( const entity_link_t &l ) {
        // Only hold and on are named; any other type prints as ?. An extra of -1 is left out, and
        // an entity end prints its index then s for a non-zero list byte, v otherwise: "hold 1
        // 2s".
        std::string t = l.type == LINK_HOLD ? "hold" : l.type == LINK_SUPPORT_TERRAIN ? "on" : "?";
        if ( l.extra != -1 ) {
            t += " " + std::to_string( l.extra );
        }
        if ( l.multilink.is_block ) {
            return t + " block " + std::to_string( l.multilink.link.blac.block_index );
        }
        return t + " " + std::to_string( l.multilink.link.eid.entity_idx ) + ( l.multilink.link.eid.list ? "s" : "v" );
    };
    std::string r = std::to_string( e->type );
    for ( int32_t i = 0; i < e->parent_links.nb_elements; i++ ) {
        r += " <" + text( MARRAY_AT( &e->parent_links, entity_link_t, i ) );
    }
    for ( int32_t i = 0; i < e->child_links.nb_elements; i++ ) {
        r += " >" + text( MARRAY_AT( &e->child_links, entity_link_t, i ) );
    }
    return r;
}

}  // namespace

// A record that reads whole but holds what no entity of ours holds costs that
// entity alone: the chunk keeps its blocks and its other entities. The last
// record of the list takes the freed slot (as when the game removes an
// entity) and the chunk's own relations follow it; those into the dropped
// record go, a handle on it becomes a dead handle and its sounds end. A record
// whose layout no longer holds still refuses the chunk: nothing after it can
// be found.
//
// The chunk: a yew bush (stable 0) holding two berries (stable 1 and 2, keys
// 0 and 1), the first with a looping sound (handle 0); an apple (stable 3)
// resting on block 3 of the chunk, with a one-off sound (handle 1); a human
// (volatile 0) holding handle 0 on the first berry and handle 1 on the apple,
// each used by a menu entry.
TEST_F( ChunkPayload, ADamagedEntityRecordCostsThatEntityAlone ) {
    PersistentData3d data;
    Fill( &data );
    // The lists Fill made are emptied while its blocks, liquid and date stay; the entities are
    // built again below.
    EntityArrayEmpty( &data.stable_entities );
    EntityArrayEmpty( &data.volatile_entities );
    MArrayEmpty( &data.links_to_entities );
    MArrayEmpty( &data.sound_handles );
    entity_t *bush = Plain( &data.stable_entities );
    bush->type = 24;
    entity_t *berry = Plain( &data.stable_entities );
    berry->type = 23;
    entity_t *other_berry = Plain( &data.stable_entities );
    other_berry->type = 23;
    entity_t *apple = Plain( &data.stable_entities );
    entity_t *human = Sentient( &data.volatile_entities );
    // Each pair: the bush's half, the berry's half.
    const entity_link_t links[][ 2 ] = {
        { OfflineLink( LINK_HOLD, 0, kHere, 1, NEID_LIST_STABLE ),
          OfflineLink( LINK_HOLD, 0, kHere, 0, NEID_LIST_STABLE ) },
        { OfflineLink( LINK_HOLD, 1, kHere, 2, NEID_LIST_STABLE ),
          OfflineLink( LINK_HOLD, 1, kHere, 0, NEID_LIST_STABLE ) },
    };
    for ( int k = 0; k < 2; k++ ) {
        ASSERT_EQ( SUCCESS, MArrayAppend( &bush->child_links, &links[ k ][ 0 ] ) );
    }
    ASSERT_EQ( SUCCESS, MArrayAppend( &berry->parent_links, &links[ 0 ][ 1 ] ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &other_berry->parent_links, &links[ 1 ][ 1 ] ) );
    const entity_link_t on_block = OfflineBlockLink( LINK_SUPPORT_TERRAIN, kHere, 3 );
    ASSERT_EQ( SUCCESS, MArrayAppend( &apple->parent_links, &on_block ) );
    const entity_link_t under_apple = OfflineLink( LINK_SUPPORT_TERRAIN, -1, kHere, 3, NEID_LIST_STABLE );
    ASSERT_EQ( SUCCESS, MArrayAppend( &data.links_to_entities, &under_apple ) );
    // Holder entries on the berry and the apple name the human (volatile 0), matching handles 0
    // and 1, which it holds on stable 1 and 3.
    const multilink_t holder = MultilinkOfflineEntity( &kHere, 0, NEID_LIST_VOLATILE );
    for ( entity_t *target : { berry, apple } ) {
        ASSERT_EQ( SUCCESS, MArrayAppend( &target->links_ref_parent, &holder ) );
    }
    for ( int32_t id = 0; id < 2; id++ ) {
        entity_handle_t handle;
        memset( (void *)&handle, 0, sizeof( handle ) );
        handle.multilink = MultilinkOfflineEntity( &kHere, id == 0 ? 1 : 3, NEID_LIST_STABLE );
        handle.handle_id = id;
        handle.count = 1;
        ASSERT_EQ( SUCCESS, MArrayAppend( &human->links_ref_child, &handle ) );
        ASSERT_EQ( SUCCESS, MArrayAppendInt32( &human->menu_entity_handles, id ) );
    }
    // The sound handles pair with the owners' sounds arrays. The berry's sounds[0] = 0 matches
    // handle 0 (stable 1, entry 0, looping); the apple's sounds[0] = 1 matches handle 1 (stable 3,
    // entry 0, one-off).
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &berry->sounds, 0 ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &apple->sounds, 1 ) );
    const sound_handle_t sounds[ 2 ] = { Handle( 1, NEID_LIST_STABLE, 0, 1 ), Handle( 3, NEID_LIST_STABLE, 0, 0 ) };
    ASSERT_EQ( SUCCESS, MArrayAppendMany( &data.sound_handles, sounds, 2 ) );
    ByteArray good;
    ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &data, &good.array, true ) );

    // Where the stable records lie: 344 bytes each and 28 a link, 20 a
    // holder entry, 4 a sound: the bush 400, the first berry 396, the other
    // 372, the apple 396.
    const int32_t bush_at = kStableCount + 4;
    const int32_t berry_at = bush_at + 400;
    const int32_t apple_at = berry_at + 396 + 372;
    ASSERT_EQ( 3, ReadLE( &good.array, apple_at + 8, 4 ) ) << "the apple's type where it was worked out";
    ASSERT_EQ( 1, ReadLE( &good.array, apple_at + 396, 4 ) ) << "the volatile list's count right after";
    const uint32_t nan = FloatBits( std::numeric_limits<float>::quiet_NaN() );
    const char *position = "a position outside its chunk's neighbourhood";
    struct Patch {
        int32_t offset, size;
        uint64_t value;
    };
    struct Row {
        const char *fault;
        std::vector<Patch> patches;
        bool valid;
        std::vector<std::string> stable;  // Relations() of each stable record
        std::vector<int32_t> handles;     // the record each handle names, -1 dead
        std::vector<int32_t> on_blocks;   // the record each terrain link of the chunk names
        std::vector<std::pair<int32_t, uint8_t>> sounds;  // owner and loop of each sound handle
        std::string log;
    };
    // Each row gives its patches, its verdict, then the stable relations, handle targets,
    // terrain-link targets and sound owners the read must leave, and the exact log. In the first
    // row, handle 0 dies with the berry while handle 1 and the terrain link follow the apple into
    // slot 1. In the second, the apple is last, so nothing moves: handle 1 dies, the terrain link
    // goes, and only the berry's loop still sounds.
    const Row rows[] = {
        { "the first berry's position is not a number",
          { { berry_at + 16, 4, nan } },
          true,
          // The apple, last, moves into slot 1; the bush lets go of the berry.
          { "24 >hold 1 2s", "3 <on block 3", "23 <hold 1 0s" },
          { -1, 1 },
          { 1 },
          { { 1, 0 } },
          std::string( "Dropped entity 1s (yew berry) in chunk 3.1.4.0: its saved record holds " ) + position + ".\n" },
        { "the apple, last of its list, is of type 0",
          { { apple_at + 8, 4, 0 } },
          true,
          { "24 >hold 0 1s >hold 1 2s", "23 <hold 0 0s", "23 <hold 1 0s" },
          { 1, -1 },
          {},
          { { 1, 1 } },
          "Dropped entity 3s (type 0) in chunk 3.1.4.0: its saved record holds an unknown type.\n" },
        { "the bush is of type 99 and the first berry's position not a number",
          { { bush_at + 8, 4, 99 }, { berry_at + 16, 4, nan } },
          true,
          // The berry goes first: the apple takes slot 1; then the bush: the
          // other berry takes slot 0 and has no bush any more.
          { "23", "3 <on block 3" },
          { -1, 1 },
          { 1 },
          { { 1, 0 } },
          std::string( "Dropped entity 0s (type 99) in chunk 3.1.4.0: its saved record holds an unknown type.\n"
                       "Dropped entity 1s (yew berry) in chunk 3.1.4.0: its saved record holds " ) +
              position + ".\n" },
        { "the first berry's links are out of step (20-byte elements)",
          { { berry_at + 288, 4, 20 } },
          false,
          {},
          {},
          {},
          {},
          "" },
    };
    for ( const Row &row : rows ) {
        ByteArray bad( good.Bytes() );
        for ( const Patch &p : row.patches ) {
            PatchLE( &bad.array, p.offset, p.value, p.size );
        }
        // The pool count before the read, so the records kept can be counted.
        const int32_t out = world()->entity_pool.total_count;
        PersistentData3d read;
        PersistentData3dInit( &read );
        ASSERT_EQ( SUCCESS, PersistentData3dCreate( &read ) );
        // valid starts opposite to the expected verdict, so either outcome must be written by the
        // reader.
        bool valid = !row.valid;
        int32_t cursor = 0;
        // Capture hands over a stream; server.log points at it during the read and is restored
        // afterwards, so the drop messages come back as a string.
        const std::string log = Capture( [ & ]( FILE *f ) {
            FILE *previous = server.log;
            server.log = f;
            EXPECT_EQ( SUCCESS, PersistentData3dDeserializeChunk( &read, &kHere, &bad.array, &cursor, &valid, true ) );
            server.log = previous;
        } );
        EXPECT_EQ( row.valid, valid ) << row.fault;
        EXPECT_EQ( row.log, log ) << row.fault;
        // A refused payload has nothing to compare, so read is freed and the next row runs.
        if ( ! row.valid || ! valid ) {
            Empty( &read );
            continue;
        }
        EXPECT_EQ( bad.array.nb_elements, cursor ) << row.fault << ": the payload read to its end";
        EXPECT_TRUE( MArrayIsEqual( &data.block_array, &read.block_array ) ) << row.fault << ": the blocks kept";
        EXPECT_TRUE( MArrayIsEqual( &data.liquid_qty, &read.liquid_qty ) ) << row.fault;
        std::vector<std::string> stable;
        for ( int32_t i = 0; i < read.stable_entities.nb_elements; i++ ) {
            stable.push_back( Relations( MARRAY_AT( &read.stable_entities, entity_t *, i ) ) );
        }
        EXPECT_EQ( row.stable, stable ) << row.fault;
        // The pool holds what was out before, plus the kept stable records and the human; dropped
        // records went back.
        EXPECT_EQ( out + (int32_t)row.stable.size() + 1, world()->entity_pool.total_count )
            << row.fault << ": the dropped records went back to the pool";
        ASSERT_EQ( 1, read.volatile_entities.nb_elements ) << row.fault << ": the human kept";
        const entity_t *reader = MARRAY_AT( &read.volatile_entities, entity_t *, 0 );
        std::vector<int32_t> handles;
        // Handle ids stay 0 and 1, in order, even when one is dead; the target index is -1 for a
        // dead handle.
        for ( int32_t k = 0; k < MArraySize( &reader->links_ref_child ); k++ ) {
            const entity_handle_t *h = &MARRAY_AT( &reader->links_ref_child, entity_handle_t, k );
            EXPECT_EQ( k, h->handle_id ) << row.fault;
            EXPECT_EQ( 1, h->count ) << row.fault << ": a dead handle keeps its uses";
            handles.push_back( h->multilink.link.eid.entity_idx );
        }
        EXPECT_EQ( row.handles, handles ) << row.fault;
        std::vector<int32_t> on_blocks;
        for ( int32_t k = 0; k < read.links_to_entities.nb_elements; k++ ) {
            on_blocks.push_back( MARRAY_AT( &read.links_to_entities, entity_link_t, k ).multilink.link.eid.entity_idx );
        }
        EXPECT_EQ( row.on_blocks, on_blocks ) << row.fault;
        std::vector<std::pair<int32_t, uint8_t>> owners;
        for ( int32_t t = 0; t < read.sound_handles.nb_elements; t++ ) {
            const sound_handle_t *h = &MARRAY_AT( &read.sound_handles, sound_handle_t, t );
            owners.emplace_back( h->entity_idx, h->loop );
            // The owner's entry follows its handle.
            const entity_t *owner = MARRAY_AT( &read.stable_entities, entity_t *, h->entity_idx );
            EXPECT_EQ( t, MARRAY_AT( &owner->sounds, int32_t, h->sound_idx ) ) << row.fault;
        }
        EXPECT_EQ( row.sounds, owners ) << row.fault;
        // What was kept is whole: it writes, and reads back without a drop.
        ByteArray again;
        ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &read, &again.array, true ) ) << row.fault;
        EXPECT_TRUE( Reads( &again.array ) ) << row.fault;
        Empty( &read );
    }
    // The strict reader refuses the first row's payload whole.
    ByteArray bad( good.Bytes() );
    PatchLE( &bad.array, berry_at + 16, nan, 4 );
    EXPECT_FALSE( Reads( &bad.array ) );
    EXPECT_TRUE( Reads( &good.array ) );
    // data's records are freed here, since the fixture's TearDown empties only data_.
    Empty( &data );
}

TEST_F( ChunkPayload, EmptyingGivesThreadContextsBack ) {
    // The brain goes into data_'s volatile list, so TearDown frees it and its threads with data_.
    entity_t *brain = Sentient( &data_.volatile_entities );
    AddThread( brain, 1, THREAD_RUNNING );
    AddThread( brain, 2, -3 );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &data_, &bytes.array, true ) );
    // Two contexts are out before the read; the read's copy of the brain takes two more.
    EXPECT_EQ( 2, UsedThreadContexts( world() ) );
    PersistentData3d read;
    bool valid = false;
    ReadInto( &read, &bytes.array, &valid );
    ASSERT_TRUE( valid );
    EXPECT_EQ( 4, UsedThreadContexts( world() ) ) << "the loaded brain's two threads";
    EntityArrayEmpty( &read.volatile_entities );
    EXPECT_EQ( 2, UsedThreadContexts( world() ) ) << "emptying the list gives them back";
    Empty( &read );
}

TEST_F( ChunkPayload, TruncationsAndFlipsNeverAssert ) {
    // The brain goes into the stable list, so data_ now holds three stable records and one
    // volatile: four in all. Keeping fewer than four means a record was dropped.
    entity_t *brain = Sentient( &data_.stable_entities );
    AddThread( brain, 1, THREAD_RUNNING );
    const uint16_t tags[ 3 ] = { 0xC002, 1, 0x55 };
    ASSERT_EQ( SUCCESS, MArrayAppendMany( &brain->tags, tags, 3 ) );
    ByteArray good;
    ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &data_, &good.array, true ) );
    const std::vector<uint8_t> bytes = good.Bytes();
    const int32_t size = (int32_t)bytes.size();
    // The pool count with data_'s records out; every read must leave it unchanged.
    const int32_t out = world()->entity_pool.total_count;
    // Every cut inside the entities and what follows; every 997th before.
    for ( int32_t cut = 0; cut < size; cut += cut < kStableCount ? 997 : 1 ) {
        ByteArray part( std::vector<uint8_t>( bytes.begin(), bytes.begin() + cut ) );
        EXPECT_FALSE( Reads( &part.array ) ) << "cut at " << cut;
    }
    std::mt19937 random( 2022 );
    int32_t dropped_some = 0;
    // A fixed seed makes the trials repeatable. One trial in four flips anywhere; the rest flip 1
    // to 3 bits from the stable count onward.
    for ( int32_t trial = 0; trial < 1500; trial++ ) {
        std::vector<uint8_t> flipped = bytes;
        const int32_t flips = 1 + (int32_t)( random() % 3 );
        for ( int32_t k = 0; k < flips; k++ ) {
            // Mostly where the records are: flips in the block arrays stop
            // the read at once.
            const int32_t at = trial % 4 == 0 ? (int32_t)( random() % (uint32_t)size )
                                              : kStableCount + (int32_t)( random() % (uint32_t)( size - kStableCount ) );
            flipped[ at ] ^= (uint8_t)( 1u << ( random() % 8 ) );
        }
        ByteArray input( flipped );
        // The strict reader's verdict is not checked here; only the pool count that follows
        // matters.
        Reads( &input.array );
        ASSERT_EQ( out, world()->entity_pool.total_count ) << "trial " << trial << ": records given back";
        // Read as the saver reads a chunk: what it keeps after dropping the
        // records it refused writes again and reads back whole.
        PersistentData3d kept;
        PersistentData3dInit( &kept );
        ASSERT_EQ( SUCCESS, PersistentData3dCreate( &kept ) );
        bool valid = false;
        int32_t cursor = 0;
        ASSERT_EQ( SUCCESS, PersistentData3dDeserializeChunk( &kept, &kHere, &input.array, &cursor, &valid, true ) );
        if ( valid ) {
            // Counts trials where the chunk reader kept the payload but fewer than the four
            // records.
            dropped_some += kept.stable_entities.nb_elements + kept.volatile_entities.nb_elements < 4;
            ByteArray again;
            ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &kept, &again.array, true ) ) << "trial " << trial;
            EXPECT_TRUE( Reads( &again.array ) ) << "trial " << trial;
        }
        Empty( &kept );
        ASSERT_EQ( out, world()->entity_pool.total_count ) << "trial " << trial << ": records given back";
    }
    EXPECT_GT( dropped_some, 0 ) << "some flips cost a record and not the chunk";
}

// --- Relations read back without their other half ---------------------------------------------

class SavedRelations : public TestEntityWorld {};

// Two chunks as a load leaves them: every relation offline. The pairs that a
// damaged file broke are dropped when the chunks come online, each with a
// log line; the whole pairs come online.
TEST_F( SavedRelations, HalvesWithoutTheirOtherHalfAreDropped ) {
    Chunk3d *a = Leaf( 1, 0, 1 );
    Chunk3d *b = Leaf( 2, 0, 1 );
    Play( 0, { 1, 0, 1, 0 }, { a, b } );
    const neid_t bush = Bare( a, NEID_LIST_STABLE, 24 );
    const neid_t berry = Bare( b, NEID_LIST_VOLATILE, 23 );
    const neid_t human = Bare( a, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
    // A whole pair: bush joins berry.
    const entity_link_t join_child = OfflineLink( LINK_JOIN, -1, b->ucid, 0, NEID_LIST_VOLATILE );
    const entity_link_t join_parent = OfflineLink( LINK_JOIN, -1, a->ucid, 0, NEID_LIST_STABLE );
    ASSERT_EQ( SUCCESS, MArrayAppend( &E( bush )->child_links, &join_child ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &E( berry )->parent_links, &join_parent ) );
    // Halves: the bush holds the berry, but the berry knows nothing of it; the
    // berry touches a record past a's volatile list.
    const entity_link_t hold_child = OfflineLink( LINK_HOLD, 1, b->ucid, 0, NEID_LIST_VOLATILE );
    ASSERT_EQ( SUCCESS, MArrayAppend( &E( bush )->child_links, &hold_child ) );
    // Index 7 of a's volatile list, which holds only the human at 0, so no record is there.
    const entity_link_t touch_parent = OfflineLink( LINK_TOUCH, -1, a->ucid, 7, NEID_LIST_VOLATILE );
    ASSERT_EQ( SUCCESS, MArrayAppend( &E( berry )->parent_links, &touch_parent ) );
    // A handle on the berry whose holder entry is missing, and a holder entry
    // on the bush naming the human, who holds no handle on it.
    entity_handle_t handle;
    memset( (void *)&handle, 0, sizeof( handle ) );
    // A handle on the berry with no matching holder entry in the berry's links_ref_parent.
    handle.multilink = MultilinkOfflineEntity( &b->ucid, 0, NEID_LIST_VOLATILE );
    handle.count = 1;
    ASSERT_EQ( SUCCESS, MArrayAppend( &E( human )->links_ref_child, &handle ) );
    const multilink_t holder = MultilinkOfflineEntity( &a->ucid, 0, NEID_LIST_VOLATILE );
    ASSERT_EQ( SUCCESS, MArrayAppend( &E( bush )->links_ref_parent, &holder ) );
    // A terrain link of b whose child (the berry) has no link to the block.
    const entity_link_t on_block = OfflineLink( LINK_SUPPORT_TERRAIN, -1, b->ucid, 0, NEID_LIST_VOLATILE );
    ASSERT_EQ( SUCCESS, MArrayAppend( &b->persistent.links_to_entities, &on_block ) );
    // Clearing CHUNK_FLAG_LINKS_ONLINE leaves the chunks as a load does; the conversion sets it
    // again, as the checks after it show.
    a->flags &= ~CHUNK_FLAG_LINKS_ONLINE;
    b->flags &= ~CHUNK_FLAG_LINKS_ONLINE;

    // Both chunks are converted while server.log writes into the captured stream, which is then
    // searched for one line per dropped half.
    const std::string log = Capture( [ & ]( FILE *f ) {
        FILE *previous = server.log;
        server.log = f;
        Chunk3dConvertLinksToOnline( a );
        Chunk3dConvertLinksToOnline( b );
        server.log = previous;
    } );
    ASSERT_EQ( 1, E( bush )->child_links.nb_elements ) << "the hold without its other half went";
    EXPECT_EQ( LINK_JOIN, MARRAY_AT( &E( bush )->child_links, entity_link_t, 0 ).type );
    EXPECT_EQ( 1, MARRAY_AT( &E( bush )->child_links, entity_link_t, 0 ).multilink.online ) << "the pair came online";
    ASSERT_EQ( 1, E( berry )->parent_links.nb_elements ) << "the touch of a missing record went";
    EXPECT_EQ( 1, MARRAY_AT( &E( berry )->parent_links, entity_link_t, 0 ).multilink.online );
    EXPECT_EQ( 0, E( human )->links_ref_child.nb_elements ) << "the handle without its holder entry went";
    EXPECT_EQ( 0, E( bush )->links_ref_parent.nb_elements ) << "the holder entry without its handle went";
    EXPECT_EQ( 0, b->persistent.links_to_entities.nb_elements ) << "the terrain link without its child's half went";
    EXPECT_NE( 0, a->flags & CHUNK_FLAG_LINKS_ONLINE );
    EXPECT_NE( 0, b->flags & CHUNK_FLAG_LINKS_ONLINE );
    EXPECT_NE( std::string::npos,
               log.find( "Dropped a child link of entity 0s in chunk 1.0.1.0: its other half is missing.\n" ) )
        << log;
    EXPECT_NE( std::string::npos, log.find( "Dropped a parent link of entity 0v in chunk 2.0.1.0" ) ) << log;
    EXPECT_NE( std::string::npos, log.find( "Dropped a handle of entity 0v in chunk 1.0.1.0" ) ) << log;
    EXPECT_NE( std::string::npos, log.find( "Dropped a handle holder of entity 0s in chunk 1.0.1.0" ) ) << log;
    EXPECT_NE( std::string::npos, log.find( "Dropped a terrain link of entity 0v in chunk 2.0.1.0" ) ) << log;
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlag( &human, ENTITY_FLAG_SENTIENT ) );
}

TEST_F( EntityBytes, ThreadsFollowTheMachinesRules ) {
    struct Row {
        const char *fault;
        int32_t entry, ip, state;
        bool valid;
    };
    // Entry 1 with ip 1 is a running thread at its start. A stopped thread's ip is not checked. A
    // running thread or state 5 with ip 999999 is refused, as is entry 999999.
    const Row rows[] = {
        { "a thread started where the library's first script starts", 1, 1, THREAD_RUNNING, true },
        { "a stopped thread may point anywhere", 1, 999999, THREAD_STOPPED, true },
        { "a running thread past the code", 1, 999999, THREAD_RUNNING, false },
        { "a waiting thread past the code", 1, 999999, 5, false },
        { "a running thread whose script entry is no script", 999999, 1, THREAD_RUNNING, false },
    };
    for ( const Row &row : rows ) {
        entity_t *e = Sentient();
        vm_thread_context_sentient_t *t = AddThread( e, row.entry, row.state );
        t->base.ip = row.ip;
        ByteArray bytes;
        ASSERT_EQ( SUCCESS, EcCoreSerialize( e, &bytes.array ) );
        // valid starts opposite to the expected verdict, so the reader must write either outcome.
        bool valid = !row.valid;
        Read( &bytes.array, &valid );
        EXPECT_EQ( row.valid, valid ) << row.fault;
    }
}

// What the game's own generation makes must read back: the reader's checks
// refuse only what no chunk of ours holds.
TEST_F( SavedRelations, GeneratedChunksReadBackWhole ) {
    int32_t with_entities = 0;
    int32_t chunks = 0;
    // Around the first spawn point's column, at its surface.
    const ucid_t column = { 127, -1, 127, 0 };
    Chunk2d *col = nullptr;
    ASSERT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &column, CHUNK_GET_MODE_PERFORM_PREFETCH, &col, CHUNK2D_LAYERS_ALL, 3 ) );
    ASSERT_NE( nullptr, col );
    // The low 16 bits of column_heights at cell (6, 6), shifted right by 4, give the chunk row:
    // 1000 gives row 62. The mask and cast bind before the shift.
    const int surface = (int)( col->column_heights[ 6 * 16 + 6 ] & 0xFFFFu ) >> 4;
    // The three by three chunks around that row and column, at cz 127.
    for ( int cx = 126; cx <= 128; cx++ ) {
        for ( int cy = surface - 1; cy <= surface + 1; cy++ ) {
            const ucid_t ucid = { (int16_t)cx, (int16_t)cy, 127, 0 };
            Chunk3d *chunk = nullptr;
            ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk,
                                                            CHUNK3D_LAYERS_ALL, 3 ) );
            ASSERT_NE( nullptr, chunk );
            // Chunks without blocks are skipped and not counted.
            if ( ! PersistentData3dHasBlocks( &chunk->persistent ) ) {
                continue;
            }
            chunks++;
            // The links go offline as a save leaves them, since the readers refuse online
            // multilinks in saved bytes.
            Chunk3dConvertLinksToOffline( chunk );
            const PersistentData3d *data = &chunk->persistent;
            with_entities += data->stable_entities.nb_elements + data->volatile_entities.nb_elements > 0;
            ByteArray bytes;
            ASSERT_EQ( SUCCESS, PersistentData3dSerialize( data, &bytes.array, true ) );
            PersistentData3d read;
            PersistentData3dInit( &read );
            ASSERT_EQ( SUCCESS, PersistentData3dCreate( &read ) );
            bool valid = false;
            int32_t cursor = 0;
            // The strict reader must accept every generated chunk, read to its end, and write the
            // same bytes back.
            ASSERT_EQ( SUCCESS, PersistentData3dDeserialize( &read, &bytes.array, &cursor, &valid, true ) );
            EXPECT_TRUE( valid ) << "chunk " << cx << "." << cy << ".127";
            EXPECT_EQ( bytes.array.nb_elements, cursor );
            ByteArray again;
            EXPECT_EQ( SUCCESS, PersistentData3dSerialize( &read, &again.array, true ) );
            EXPECT_EQ( bytes.Bytes(), again.Bytes() ) << "chunk " << cx << "." << cy << ".127";
            // The read records go back to the pool before the arrays are destroyed.
            EntityArrayEmpty( &read.stable_entities );
            EntityArrayEmpty( &read.volatile_entities );
            PersistentData3dDestroy( &read );
        }
    }
    // Both counts above zero show the loop checked chunks, some of them with entities.
    EXPECT_GT( chunks, 0 );
    EXPECT_GT( with_entities, 0 ) << "some generated chunk holds entities";
}
