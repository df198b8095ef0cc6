// Active contexts and the active domain: the record's type operations, the
// order-only and filling calls, the sound trigger, and the lookups that reach
// chunks through the players' contexts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cs_marray_uint8.h"
#include "s_active_context.h"
#include "s_active_domain.h"
#include "s_chunk_3d.h"
#include "s_chunk_is_specific.h"
#include "s_entity.h"
#include "s_entity_modify.h"
#include "s_entity_queries.h"
#include "s_game_saver.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "test_entity_support.h"
#include "test_support.h"

namespace {

// Fixture on an entity world. It reaches a socket's context directly and looks chunks up without
// loading them, so a test can check what the context calls brought in without bringing anything in
// itself.
class ActiveContexts : public TestEntityWorld {
  protected:
    // Returns the socket's own context pointer, not a copy, so cells set through it are what the
    // code under test reads.
    ActiveContext *Context( int32_t i ) { return world()->interactive_sockets[ i ].active_context_p; }

    // The chunk of an id, if the octree has it with both layers.
    Chunk3d *Lookup( int x, int y, int z, int m ) {
        // Each int is narrowed to the id's 16-bit fields; every id used in these tests fits.
        ucid_t ucid = { (int16_t)x, (int16_t)y, (int16_t)z, (int16_t)m };
        Chunk3d *chunk = nullptr;
        // The call is expected to succeed whether or not the chunk is there. An absent chunk comes
        // back as null, and callers assert on the pointer.
        EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_GET, &chunk, CHUNK3D_LAYERS_ALL,
                                                        world()->tick ) );
        // Null when the octree lacks the id, or lacks one of its layers.
        return chunk;
    }
};

// Fixture with only the core up and no world, for checks on a context record on its own.
class ActiveContextRecord : public ::testing::Test {
  protected:
    void SetUp() override { TestCoreUp(); }
};

// Builds an event at block coordinates. The fourth field is the same in every event here, so
// events differ only by position.
ai_sound_event_t Sound( int32_t x, int32_t y, int32_t z ) { return ai_sound_event_t{ x, y, z, 7 }; }

// A stand-in address for a cell: compared, never followed.
Chunk3d *Marker( uintptr_t n ) { return reinterpret_cast<Chunk3d *>( n * 64 ); }

}  // namespace

// --- The record ----------------------------------------------------------------------

TEST_F( ActiveContextRecord, ConstructionCopyAndBytes ) {
    // Each context here goes through Init and then Create before use, and through Destroy at the
    // end.
    ActiveContext a;
    ActiveContextInit( &a );
    ASSERT_EQ( SUCCESS, ActiveContextCreate( &a ) );
    // The centre's level starts at -1. Real ids here have levels 0 to 6, so a fresh centre matches
    // no chunk.
    EXPECT_EQ( -1, a.center_ucid.m );
    // Both selectors point into the record's own two-list array, so a tick's swap exchanges two
    // pointers and copies no events.
    EXPECT_EQ( &a.sound_event_lists[ 0 ], a.ai_sound_events ) << "this tick's list is the first at creation";
    EXPECT_EQ( &a.sound_event_lists[ 1 ], a.previous_ai_sound_events );
    // Every cell of all seven 9 x 9 x 9 levels starts empty.
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        ASSERT_EQ( nullptr, a.chunks[ i ] ) << i;
    }

    // The arrangement after a tick's swap, with a few cells and events.
    a.center_ucid = { 12, 3, 40, 0 };
    // The first cell, the centre cell and the last cell are set, so a copy or round trip that
    // drops either end or the middle shows up.
    a.chunks[ 0 ] = Marker( 1 );
    a.chunks[ ACTIVE_CENTRE_CELL ] = Marker( 2 );
    a.chunks[ ACTIVE_CONTEXT_CELLS - 1 ] = Marker( 3 );
    const ai_sound_event_t e1 = Sound( 1, 2, 3 ), e2 = Sound( -4, 5, 6 );
    // Events go into list 1, and then the selectors are exchanged. List 1 becomes this tick's and
    // list 0 last tick's, the reverse of creation.
    ASSERT_EQ( SUCCESS, MArrayAppend( &a.sound_event_lists[ 1 ], &e1 ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &a.sound_event_lists[ 1 ], &e2 ) );
    a.ai_sound_events = &a.sound_event_lists[ 1 ];
    a.previous_ai_sound_events = &a.sound_event_lists[ 0 ];

    ActiveContext b;
    ActiveContextInit( &b );
    ASSERT_EQ( SUCCESS, ActiveContextCreate( &b ) );
    // The target is already created. The copy replaces its cells, centre, lists and selectors, and
    // re-aims the selectors at the target's own array.
    ASSERT_EQ( SUCCESS, ActiveContextCopy( &b, &a ) );
    EXPECT_EQ( &b.sound_event_lists[ 1 ], b.ai_sound_events ) << "a copy reads its own lists, not the source's";
    EXPECT_EQ( &b.sound_event_lists[ 0 ], b.previous_ai_sound_events );
    EXPECT_EQ( Marker( 2 ), b.chunks[ ACTIVE_CENTRE_CELL ] );
    // Equality holds across two records whose selectors are different addresses, so the comparison
    // goes by which list each selector names.
    EXPECT_TRUE( ActiveContextIsEqual( &a, &b ) );
    b.previous_ai_sound_events = &b.sound_event_lists[ 1 ];
    EXPECT_FALSE( ActiveContextIsEqual( &a, &b ) ) << "a selector is part of the value";
    b.previous_ai_sound_events = &b.sound_event_lists[ 0 ];
    // Cell 17 is a level-0 cell that is empty in a.
    b.chunks[ 17 ] = Marker( 9 );
    EXPECT_FALSE( ActiveContextIsEqual( &a, &b ) ) << "so is every cell";
    // Restored so that b matches a again for any later use.
    b.chunks[ 17 ] = nullptr;

    // Layout: 5103 eight-byte cells, the centre, two arrays (8-byte header each,
    // 16-byte events), two selectors.
    MArray bytes;
    MArrayInit( &bytes );
    // Element size 1 and no class methods: nb_elements counts bytes.
    ASSERT_EQ( SUCCESS, MArrayCreate( &bytes, 1, nullptr ) );
    ASSERT_EQ( SUCCESS, ActiveContextSerialize( &a, &bytes ) );
    // 5103 x 8 = 40824 bytes of cells, plus 8 of centre, 8 for empty list 0, 40 for list 1's
    // header and two events, and 8 of selectors: 40888 in all.
    const int32_t expected_size = 5103 * 8 + 8 + 8 + ( 8 + 2 * 16 ) + 4 + 4;
    ASSERT_EQ( expected_size, bytes.nb_elements );
    const uint8_t *raw = (const uint8_t *)bytes.elements;
    // Each centre field takes two bytes: cx at +0, cy at +2, cz at +4 and m at +6 from the end of
    // the cells.
    EXPECT_EQ( 12u, MArrayUint8LoadUint16( raw + 5103 * 8 ) ) << "the centre follows the cells";
    EXPECT_EQ( 40u, MArrayUint8LoadUint16( raw + 5103 * 8 + 4 ) );
    // The selectors close the record, this tick's first. The values are 1 and 0 because list 1
    // holds this tick's events.
    EXPECT_EQ( 1u, MArrayUint8LoadUint32( raw + expected_size - 8 ) ) << "this tick's list is the second";
    EXPECT_EQ( 0u, MArrayUint8LoadUint32( raw + expected_size - 4 ) );

    ActiveContext c;
    ActiveContextInit( &c );
    ASSERT_EQ( SUCCESS, ActiveContextCreate( &c ) );
    // Deserialize advances cursor and reports bad input through valid, so both are reset before
    // every call.
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, ActiveContextDeserialize( &c, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    // The reader consumes exactly what the writer wrote, no more.
    EXPECT_EQ( expected_size, cursor );
    EXPECT_TRUE( ActiveContextIsEqual( &a, &c ) );
    // The restored selector names c's own list 1, not an address carried over from a.
    EXPECT_EQ( &c.sound_event_lists[ 1 ], c.ai_sound_events );

    // Every cut of the bytes is refused, never read past.
    const int32_t cuts[] = { 0, 7, 5103 * 8 - 1, 5103 * 8 + 3, 5103 * 8 + 8 + 4, expected_size - 5, expected_size - 1 };
    for ( int32_t cut : cuts ) {
        // A fresh byte array and a fresh context for each cut, so no cut sees what an earlier one
        // left.
        MArray shorter;
        MArrayInit( &shorter );
        ASSERT_EQ( SUCCESS, MArrayCreate( &shorter, 1, nullptr ) );
        ASSERT_EQ( SUCCESS, MArrayAppendMany( &shorter, bytes.elements, cut ) );
        ActiveContext d;
        ActiveContextInit( &d );
        ASSERT_EQ( SUCCESS, ActiveContextCreate( &d ) );
        cursor = 0;
        valid = true;
        // The call still returns SUCCESS. A short input is reported only by clearing valid.
        EXPECT_EQ( SUCCESS, ActiveContextDeserialize( &d, &shorter, &cursor, &valid ) ) << cut;
        EXPECT_FALSE( valid ) << "cut at " << cut;
        ActiveContextDestroy( &d );
        MArrayDestroy( &shorter );
    }
    // A selector that names no list.
    MArrayUint8StoreUint32( (uint8_t *)bytes.elements + expected_size - 4, 2 );
    cursor = 0;
    valid = true;
    // c is reused, and every other byte is the same as in the good read, so the refusal can come
    // only from the selector.
    EXPECT_EQ( SUCCESS, ActiveContextDeserialize( &c, &bytes, &cursor, &valid ) );
    EXPECT_FALSE( valid ) << "selector 2";

    // Memory: the record without its two list headers, plus both lists.
    EXPECT_EQ( (int32_t)sizeof( ActiveContext ) + MArrayMemorySize( &a.sound_event_lists[ 1 ] ) -
                   (int32_t)sizeof( MArray ) + MArrayMemorySize( &a.sound_event_lists[ 0 ] ) -
                   (int32_t)sizeof( MArray ),
               ActiveContextMemorySize( &a ) );
    // A floor that holds however the lists grow: the record plus the two 16-byte events of list 1.
    EXPECT_GE( ActiveContextMemorySize( &a ), (int32_t)sizeof( ActiveContext ) + 2 * 16 );

    // Everything created in this test is destroyed, including c after its refused read.
    MArrayDestroy( &bytes );
    ActiveContextDestroy( &a );
    ActiveContextDestroy( &b );
    ActiveContextDestroy( &c );
}

// An MArray given active_anchor_class_methods sets each element up on append. Anchors made empty
// therefore come out holding created contexts, not zeroed bytes.
TEST_F( ActiveContextRecord, AnchorArrayBuildsContexts ) {
    MArray anchors;
    MArrayInit( &anchors );
    ASSERT_EQ( SUCCESS, MArrayCreate( &anchors, (int32_t)sizeof( ActiveAnchor ), &active_anchor_class_methods ) );
    // Four anchors, each checked on its own.
    ASSERT_EQ( SUCCESS, MArrayAppendManyEmpty( &anchors, 4 ) );
    for ( int32_t i = 0; i < 4; i++ ) {
        ActiveContext *c = &MARRAY_AT( &anchors, ActiveAnchor, i ).context;
        EXPECT_EQ( &c->sound_event_lists[ 0 ], c->ai_sound_events ) << i;
        // The sound list's element size shows that each anchor ran the context's creation, not
        // just its zero-initialisation.
        EXPECT_EQ( (int32_t)sizeof( ai_sound_event_t ), c->sound_event_lists[ 0 ].element_size ) << i;
        // The centre's x is -1 as well, not only its level.
        EXPECT_EQ( -1, c->center_ucid.cx ) << i;
    }
    MArrayDestroy( &anchors );
}

// --- Ordering and filling -------------------------------------------------------------

TEST_F( ActiveContexts, CentreAtTheWorldsCornerRequestsNothingOutside ) {
    // The tick is set so that the timestamp on every order can be checked against it.
    world()->tick = 5;
    ActiveContext *context = Context( 0 );
    // Centred at the world's corner: every negative offset falls outside the world and must be
    // skipped.
    context->center_ucid = { 0, 0, 0, 0 };
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        // Every cell gets a distinct non-null value (i + 1), so an overwrite of any cell, even
        // with null, is caught.
        context->chunks[ i ] = Marker( i + 1 );
    }
    const ucid_t centre = { 0, 0, 0, 0 };
    // The queue starts empty, so every entry counted below came from this one call.
    ASSERT_TRUE( MArrayIsEmpty( &world()->ListOfChunksToLoadOrGenerate ) );

    // Order only, extended by one chunk towards +x at level 0.
    ASSERT_EQ( SUCCESS, ActiveContextOrderPrefetch( context->chunks, &centre, ACTIVE_EXTEND_X_HIGH, 0,
                                                    CHUNK_GET_MODE_ORDER_PREFETCH ) );
    // The order-only mode must leave the cells untouched.
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        ASSERT_EQ( Marker( i + 1 ), context->chunks[ i ] ) << "an order-only call changed cell " << i;
    }
    // The top-level chunks already exist, and even those must not get a socket's bit from an
    // order.
    for ( int32_t i = 0; i < world()->tree3d_top_level.nb_elements; i++ ) {
        EXPECT_EQ( 0, MARRAY_AT( &world()->tree3d_top_level, Chunk3d, i ).simulated_interactive_sockets_mask )
            << "an order-only call marked top-level chunk " << i;
    }
    // Every in-world id of the non-negative part of each cube: 5 x 5 x 5 at
    // levels 0 to 3, 5 x 4 x 5 at level 4 (4 chunks high), 5 x 2 x 5 at level
    // 5, the 4 x 1 x 4 top level (its chunks lack the entity layer), and the
    // 5 x 5 chunks at x = 5 of the widened level-0 border.
    const MArray *orders = &world()->ListOfChunksToLoadOrGenerate;
    // 4 x 125 + 100 + 50 + 16 + 25 = 691. Together with the bound checks below, the exact count
    // means nothing in the cubes is left out or ordered twice.
    EXPECT_EQ( 4 * 125 + 100 + 50 + 16 + 25, orders->nb_elements );
    int32_t border = 0;
    for ( int32_t i = 0; i < orders->nb_elements; i++ ) {
        const chunk_prefetch_order_t *o = &MARRAY_AT( orders, chunk_prefetch_order_t, i );
        ASSERT_TRUE( o->ucid.cx >= 0 && o->ucid.cy >= 0 && o->ucid.cz >= 0 ) << "an id outside the world was ordered";
        // Each order carries the tick it was made in.
        EXPECT_EQ( 5, o->timestamp );
        EXPECT_EQ( CHUNK3D_LAYERS_ALL, o->layers );
        // Counts the level-0 ids one past the cube's +x face. The cube reaches x = 4 from a centre
        // at 0, so x = 5 exists only because of the extension.
        if ( o->ucid.m == 0 && o->ucid.cx == 5 ) {
            border++;
        }
        // At level 0, only x reaches 5. y and z stay within the cube's half-width of 4.
        EXPECT_FALSE( o->ucid.m == 0 && ( o->ucid.cx > 5 || o->ucid.cy > 4 || o->ucid.cz > 4 ) );
        EXPECT_FALSE( o->ucid.m > 0 && o->ucid.cx > 4 ) << "the extension bit of level 0 widened level " << o->ucid.m;
    }
    // 5 x 5: y and z each run 0 to 4 at x = 5.
    EXPECT_EQ( 25, border );

    // The configuration is committed and the saver woken, then the test waits until it is idle.
    // The orders queued above are then handled before the filling call runs.
    ASSERT_EQ( SUCCESS, GameSaverCommitConfiguration( world()->tick ) );
    GameSaverWake();
    GameSaverWaitIdle();

    // Now fill.
    world()->tick = 6;
    // The same centre and extension, now in a mode that fills cells at tick 6.
    ASSERT_EQ( SUCCESS, ActiveContextOrderPrefetch( context->chunks, &centre, ACTIVE_EXTEND_X_HIGH, 0,
                                                    CHUNK_GET_MODE_REGULAR_ALLOW_STALL ) );
    int32_t filled = 0;
    // Seven levels. Each level's cube is 9 wide on every axis, with offsets -4 to 4 from that
    // level's centre.
    for ( int32_t m = 0; m < 7; m++ ) {
        for ( int32_t dz = -4; dz <= 4; dz++ ) {
            for ( int32_t dy = -4; dy <= 4; dy++ ) {
                for ( int32_t dx = -4; dx <= 4; dx++ ) {
                    // The cell index is m x 729 + (dz + 4) x 81 + (dy + 4) x 9 + (dx + 4). For
                    // example, level 1 at offset 0 is 729 + 364 = 1093.
                    Chunk3d *chunk = context->chunks[ m * 729 + ( dz + 4 ) * 81 + ( dy + 4 ) * 9 + dx + 4 ];
                    // The world's size differs by level, so each level is checked against its own
                    // bounds.
                    const bool inside = dx >= 0 && dy >= 0 && dz >= 0 && dx < world()->chunks_x[ m ] &&
                                        dy < world()->chunks_y[ m ] && dz < world()->chunks_z[ m ];
                    if ( ! inside ) {
                        ASSERT_EQ( nullptr, chunk ) << m << " " << dx << " " << dy << " " << dz;
                        continue;
                    }
                    ASSERT_NE( nullptr, chunk ) << m << " " << dx << " " << dy << " " << dz;
                    filled++;
                    const ucid_t expected = { (int16_t)dx, (int16_t)dy, (int16_t)dz, (int16_t)m };
                    EXPECT_TRUE( UcidIsEqual( &expected, &chunk->ucid ) );
                    EXPECT_EQ( 6, chunk->ordered_after_timestamp ) << "the filling renews the timestamp";
                    // Offsets 0 to 3 form the inner cube and get socket 0's bit (mask 1). The face
                    // at offset 4 is in the cube but not simulated, at every level.
                    const bool inner = dx <= 3 && dy <= 3 && dz <= 3;
                    EXPECT_EQ( inner ? 1 : 0, chunk->simulated_interactive_sockets_mask )
                        << m << " " << dx << " " << dy << " " << dz;
                }
            }
        }
    }
    // 691 orders minus the 25 border ids, which lie in no cell: 666 filled cells.
    EXPECT_EQ( 4 * 125 + 100 + 50 + 16, filled );
    // The border chunk was loaded but lies in no cell, and nobody simulates it.
    Chunk3d *beyond = Lookup( 5, 0, 0, 0 );
    ASSERT_NE( nullptr, beyond );
    EXPECT_EQ( 0, beyond->simulated_interactive_sockets_mask );
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        ASSERT_NE( beyond, context->chunks[ i ] ) << i;
    }
    // Every chunk was present after the saver's pass, so the filling call added nothing to the
    // queue.
    EXPECT_TRUE( MArrayIsEmpty( &world()->ListOfChunksToLoadOrGenerate ) )
        << "nothing was missing: the filling ordered nothing";
    // Socket 0 lets its context go before the fixture ends.
    InteractiveSocketClearOldActiveContext( &world()->interactive_sockets[ 0 ], nullptr );
}

TEST_F( ActiveContexts, FillingWithoutOrdersWaitsForTheSaverOnce ) {
    // Tick 3, and socket 1's context, so the bit being checked is socket 1's.
    world()->tick = 3;
    ActiveContext *context = Context( 1 );
    const ucid_t centre = { 0, 0, 0, 0 };
    // The fourth argument is 1 here and 0 in the test above. It matches the socket whose bit the
    // inner chunks get: mask 2 here, mask 1 there.
    context->center_ucid = centre;
    // Nothing below the top level exists: the first missing chunk stalls, and
    // that one wait must bring every other chunk of the cubes too.
    ASSERT_EQ( SUCCESS, ActiveContextOrderPrefetch( context->chunks, &centre, 0, 1,
                                                    CHUNK_GET_MODE_REGULAR_ALLOW_STALL ) );
    // Probes at level 0 (the centre and the far corner), at level 1, at level 4 (whose y stops at
    // 3) and at level 6. Each must have been filled by the single stall.
    const int32_t probes[][ 4 ] = { { 0, 0, 0, 0 }, { 4, 4, 4, 0 }, { 3, 0, 2, 1 }, { 4, 3, 4, 4 }, { 3, 0, 3, 6 } };
    for ( const auto &p : probes ) {
        const ucid_t ucid = { (int16_t)p[ 0 ], (int16_t)p[ 1 ], (int16_t)p[ 2 ], (int16_t)p[ 3 ] };
        // Level-0 probes go through the context's lookup. Higher levels read the cell directly at
        // ActiveContextCellIndex.
        Chunk3d *chunk = ucid.m == 0 ? ActiveContextGetActiveChunkByUcid( context, &ucid )
                                     : context->chunks[ ActiveContextCellIndex( context, &ucid ) ];
        ASSERT_NE( nullptr, chunk ) << p[ 0 ] << " " << p[ 1 ] << " " << p[ 2 ] << " " << p[ 3 ];
        EXPECT_TRUE( UcidIsEqual( &ucid, &chunk->ucid ) );
        // Only offsets up to 3 on every axis are inner, so the probe (4, 4, 4) and the level-4 one
        // with x = 4 expect no bit.
        const bool inner = p[ 0 ] <= 3 && p[ 1 ] <= 3 && p[ 2 ] <= 3;
        EXPECT_EQ( inner ? 2 : 0, chunk->simulated_interactive_sockets_mask ) << "socket 1's bit";
    }
    InteractiveSocketClearOldActiveContext( &world()->interactive_sockets[ 1 ], nullptr );
}

// --- Sounds ----------------------------------------------------------------------------

TEST_F( ActiveContexts, SoundsWakeSleepersWithinFiveBlocks ) {
    // The sleeper's chunk. It is linked into the context's cell below, because the trigger finds
    // chunks through the cells.
    Chunk3d *chunk = Leaf( 20, 30, 40 );
    ActiveContext *context = Context( 0 );
    // An inner cell that is not the middle one: (dx, dy, dz) = (-3, 2, 1).
    const ucid_t centre = { 23, 28, 39, 0 };
    // Chunk (20, 30, 40) minus centre (23, 28, 39) gives offsets (-3, 2, 1).
    context->center_ucid = centre;
    const int32_t cell = ActiveContextCellIndex( context, &chunk->ucid );
    // (1 + 4) x 81 + (2 + 4) x 9 + (-3 + 4) = 405 + 54 + 1 = 460.
    ASSERT_EQ( ( 1 + 4 ) * 81 + ( 2 + 4 ) * 9 + ( -3 + 4 ), cell );
    context->chunks[ cell ] = chunk;
    // The sleeper's block: (16 x 20 + 3, 16 x 30 + 2, 16 x 40 + 7) = (323, 482, 647).
    const int32_t bx = 323, by = 482, bz = 647;

    // One row per case: the sound, the entity's state and the world switch, and whether the
    // sleeper should wake.
    struct Case {
        const char *name;
        ai_sound_event_t event;
        bool conscious;
        bool sentient;
        bool wake_on_sound;
        bool wakes;
    } cases[] = {
        { "5 blocks away on each axis", Sound( bx + 5, by + 5, bz + 5 ), false, true, true, true },
        { "5 blocks below and behind", Sound( bx - 5, by - 5, bz - 5 ), false, true, true, true },
        { "6 blocks along x", Sound( bx + 6, by, bz ), false, true, true, false },
        { "6 blocks along y", Sound( bx, by - 6, bz ), false, true, true, false },
        { "6 blocks along z", Sound( bx, by, bz + 6 ), false, true, true, false },
        { "waking on sound switched off", Sound( bx, by, bz ), false, true, false, false },
        { "an awake entity is left alone", Sound( bx, by, bz ), true, true, true, false },
        { "only sentient entities hear", Sound( bx, by, bz ), false, false, true, false },
    };
    for ( const Case &c : cases ) {
        // A new bare entity per case in the same chunk. It is sentient only when the case asks for
        // it.
        neid_t neid = Bare( chunk, NEID_LIST_VOLATILE, 9, c.sentient ? ENTITY_FLAG_SENTIENT : 0 );
        entity_t *e = E( neid );
        e->position[ 0 ] = 3.5f;
        // 2.99 rounds down to block 2, not up to 3, which gives the y of 482 used by the cases.
        e->position[ 1 ] = 2.99f;
        e->position[ 2 ] = 7.0f;
        // The conscious flag is what the trigger reads as awake.
        e->conscious = c.conscious ? 1 : 0;
        // wake_on_sound is a world-wide switch, so it is set on every pass and restored after the
        // loop.
        world()->wake_on_sound = c.wake_on_sound;
        MArrayEmpty( context->ai_sound_events );
        // Exactly one event in this tick's list.
        ASSERT_EQ( SUCCESS, MArrayAppend( context->ai_sound_events, &c.event ) );
        // A sound of last tick never counts.
        const ai_sound_event_t old = Sound( bx, by, bz );
        // The old event sits at the sleeper's own block. It must never wake anything, including in
        // the cases that expect no wake.
        ASSERT_EQ( SUCCESS, MArrayAppend( context->previous_ai_sound_events, &old ) );
        ASSERT_EQ( SUCCESS, ActiveContextTriggerHandlersForRegisteredSoundEvents( context ) );
        // Waking shows as the CANNOT_SLEEP flag being set.
        EXPECT_EQ( c.wakes, ( e->flags & ENTITY_FLAG_CANNOT_SLEEP ) != 0 ) << c.name;
        EXPECT_EQ( c.sentient, ( e->flags & ENTITY_FLAG_SENTIENT ) != 0 ) << c.name << ": nothing else changes";
        // The old event and the entity are removed, so the next case starts with neither.
        MArrayEmpty( context->previous_ai_sound_events );
        ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &neid ) );
    }
    // Back to the world's default of waking on sound.
    world()->wake_on_sound = true;
}

// --- Lookups through the contexts --------------------------------------------------------

TEST_F( ActiveContexts, NeighbourhoodsGatherFromEveryContextWithinItsCube ) {
    // a is the chunk whose neighbourhood is gathered. b and c are its -x and +z neighbours, d its
    // (-1, -1, 0) neighbour, and w and far are not neighbours of a.
    Chunk3d *a = Leaf( 14, 10, 10 );
    Chunk3d *b = Leaf( 13, 10, 10 );
    Chunk3d *c = Leaf( 14, 10, 11 );
    Chunk3d *d = Leaf( 13, 9, 10 );
    Chunk3d *w = Leaf( 6, 11, 10 );
    Chunk3d *far = Leaf( 40, 10, 10 );
    // Socket 0 around (10, 10, 10): a sits on its +x face, so the cell after
    // a's is the next row's first (w), which is no neighbour of a.
    Play( 0, { 10, 10, 10, 0 }, { a, b, c, w } );
    // Socket 1 around (16, 10, 10) holds a and d but not c.
    Play( 1, { 16, 10, 10, 0 }, { a, d } );
    // Every slot starts at a marker, so a slot the call leaves unwritten is told apart from one
    // set to null.
    Chunk3d *n[ 27 ];
    for ( Chunk3d *&slot : n ) {
        slot = Marker( 99 );
    }
    // The neighbourhood goes by each context's cube, not by cells next to each other in the array.
    ServerGetNeighbourhoodByUcid( &a->ucid, n );
    for ( int32_t i = 0; i < 27; i++ ) {
        // Slots run x fastest, then y, then z: slot = (dz + 1) x 9 + (dy + 1) x 3 + (dx + 1). b at
        // dx -1 gives 12, c at dz +1 gives 22, d at (-1, -1, 0) gives 9, and slot 14 (a's +x side)
        // holds nothing.
        Chunk3d *expected = i == 13 ? a : i == 12 ? b : i == 22 ? c : i == 9 ? d : nullptr;
        EXPECT_EQ( expected, n[ i ] ) << "slot " << i;
    }
    EXPECT_EQ( a, ActiveDomainGetChunk3dByUcid( &a->ucid ) );
    EXPECT_EQ( nullptr, ActiveDomainGetChunk3dByUcid( &far->ucid ) ) << "held by no context";
    // A cell a context has not filled (a chunk still loading, or one past the
    // world's bounds) is no chunk: another context may hold it loaded.
    EXPECT_EQ( d, ActiveDomainGetChunk3dByUcid( &d->ucid ) ) << "empty in the first context, held by the second";
    // (14, 10, 12) is inside both cubes but set in neither context.
    const ucid_t unfilled = { 14, 10, 12, 0 };
    EXPECT_EQ( nullptr, ActiveDomainGetChunk3dByUcid( &unfilled ) ) << "empty in both contexts";
    EXPECT_EQ( b, ActiveContextGetActiveChunkByUcid( Context( 0 ), &b->ucid ) );
    // Context 1's cube contains c's id, but its cell for c is empty.
    EXPECT_EQ( nullptr, ActiveContextGetActiveChunkByUcid( Context( 1 ), &c->ucid ) ) << "an empty cell";
    EXPECT_EQ( nullptr, ActiveContextGetActiveChunkByUcid( Context( 0 ), &far->ucid ) ) << "outside the cube";
}

// --- The context that follows the player -------------------------------------------------

TEST_F( ActiveContexts, ContextFollowsThePlayersChunk ) {
    // The tick is set so that moves happen at a known tick.
    world()->tick = 10;
    InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
    // The socket must be playing for its context to follow the player.
    socket->state = IS_STATE_PLAYING;
    ActiveContext *context = socket->active_context_p;
    Chunk3d *start = Leaf( 10, 10, 10 );
    // The walker starts in the chunk at (10, 10, 10).
    neid_t walker = Bare( start, NEID_LIST_VOLATILE, 9 );
    E( walker )->position[ 0 ] = 15.5f;
    E( walker )->position[ 1 ] = 4.0f;
    E( walker )->position[ 2 ] = 8.5f;

    // The first move has no old centre: forced or not, it orders and fills.
    ASSERT_EQ( SUCCESS, InteractiveSocketMoveActiveContext( socket, &walker, false ) );
    const ucid_t first = { 10, 10, 10, 0 };
    EXPECT_TRUE( UcidIsEqual( &first, &context->center_ucid ) );
    EXPECT_EQ( start, context->chunks[ ACTIVE_CENTRE_CELL ] );
    // The socket records the walker's prefetch signature at the move.
    EXPECT_EQ( EntityPrefetchSignature( &walker ), socket->prefetch_signature );
    // Offset -4 is the cube's back face: active and linked, but not simulated.
    Chunk3d *back_face = Lookup( 6, 10, 10, 0 );     // offset -4: in the cube, not inner
    Chunk3d *behind = Lookup( 7, 10, 10, 0 );        // offset -3: inner
    ASSERT_TRUE( back_face && behind );
    EXPECT_EQ( 0, back_face->simulated_interactive_sockets_mask );
    EXPECT_EQ( 1, behind->simulated_interactive_sockets_mask );
    EXPECT_TRUE( back_face->flags & CHUNK_FLAG_LINKS_ONLINE );
    // The queue is empty after the move because the move handed its orders on.
    EXPECT_TRUE( MArrayIsEmpty( &world()->ListOfChunksToLoadOrGenerate ) ) << "the orders went to the saver";

    // One chunk along +x: the chunk 4 behind the new centre stays active, the
    // old back face (5 behind) is let go.
    const ucid_t next = { 11, 10, 10, 0 };
    E( walker )->position[ 0 ] = 16.5f;
    ASSERT_EQ( SUCCESS, ChunkMoveEntityWrapper( socket, &walker, &next ) );
    // The context moves with the walker's new chunk. Nothing forces it here.
    ASSERT_EQ( SUCCESS, InteractiveSocketMoveActiveContext( socket, &walker, false ) );
    EXPECT_TRUE( UcidIsEqual( &next, &context->center_ucid ) );
    EXPECT_EQ( walker.chunk, context->chunks[ ACTIVE_CENTRE_CELL ] );
    // From centre 11, x = 6 is at offset -5, outside the cube, so the context has no cell for it.
    EXPECT_EQ( -1, ActiveContextCellIndex( context, &back_face->ucid ) );
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        ASSERT_NE( back_face, context->chunks[ i ] ) << i;
    }
    EXPECT_FALSE( back_face->flags & CHUNK_FLAG_LINKS_ONLINE ) << "five behind: deactivated";
    EXPECT_EQ( 0, back_face->simulated_interactive_sockets_mask );
    // x = 7 is now at offset -4: on the face, still linked, but no longer simulated.
    EXPECT_TRUE( behind->flags & CHUNK_FLAG_LINKS_ONLINE ) << "four behind: still active";
    EXPECT_EQ( behind, ActiveContextGetActiveChunkByUcid( context, &behind->ucid ) );
    EXPECT_EQ( 0, behind->simulated_interactive_sockets_mask ) << "no longer inner";
    // x = 10 is at offset -1, still inner.
    EXPECT_EQ( 1, start->simulated_interactive_sockets_mask );
    // x = 15 is the new +x face at offset +4. It was brought in by the move.
    Chunk3d *front = Lookup( 15, 10, 10, 0 );
    ASSERT_NE( nullptr, front ) << "the new face was brought in";
    EXPECT_EQ( front, ActiveContextGetActiveChunkByUcid( context, &front->ucid ) );

    // A jump of many chunks: everything of the old cube goes offline.
    Chunk3d *far = Leaf( 30, 10, 10 );
    neid_t jumper = Bare( far, NEID_LIST_VOLATILE, 9 );
    E( jumper )->position[ 1 ] = 4.0f;
    // This move is forced, and the walker is no longer the entity followed.
    ASSERT_EQ( SUCCESS, InteractiveSocketMoveActiveContext( socket, &jumper, true ) );
    EXPECT_EQ( far, context->chunks[ ACTIVE_CENTRE_CELL ] );
    // The old centre's chunk loses both its bit and its links.
    EXPECT_EQ( 0, start->simulated_interactive_sockets_mask );
    EXPECT_FALSE( start->flags & CHUNK_FLAG_LINKS_ONLINE );
    EXPECT_FALSE( behind->flags & CHUNK_FLAG_LINKS_ONLINE );
    // The new centre is simulated by socket 0.
    EXPECT_EQ( 1, far->simulated_interactive_sockets_mask );

    // Letting the whole context go.
    InteractiveSocketClearOldActiveContext( socket, nullptr );
    // Clearing empties every cell of all seven levels.
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        ASSERT_EQ( nullptr, context->chunks[ i ] ) << i;
    }
    // Chunks that were held lose the socket's bit and their links.
    EXPECT_EQ( 0, far->simulated_interactive_sockets_mask );
    EXPECT_FALSE( far->flags & CHUNK_FLAG_LINKS_ONLINE );
}

// --- A new game's player ------------------------------------------------------------------

namespace {

// Fixture on a whole world with players added through the game's own path.
class Players : public TestWorld {
  protected:
    void SetUp() override {
        // Set before the base setup runs, so the world comes up with no network transport.
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        TestWorld::SetUp();
    }

    // Entities in the level-0 cells of a context.
    static int32_t EntitiesInContext( const ActiveContext *context ) {
        int32_t count = 0;
        for ( int32_t i = 0; i < ACTIVE_TOTAL_CUBE_SIZE; i++ ) {
            if ( context->chunks[ i ] != nullptr ) {
                count += context->chunks[ i ]->persistent.volatile_entities.nb_elements +
                         context->chunks[ i ]->persistent.stable_entities.nb_elements;
            }
        }
        return count;
    }

    // Every level-0 chunk of the context simulated by the socket, or by nobody.
    static void SetSimulated( ActiveContext *context, bool simulated, int32_t only_cx = -1 ) {
        for ( int32_t i = 0; i < ACTIVE_TOTAL_CUBE_SIZE; i++ ) {
            Chunk3d *chunk = context->chunks[ i ];
            if ( chunk != nullptr && ( only_cx < 0 || chunk->ucid.cx == only_cx ) ) {
                chunk->simulated_interactive_sockets_mask = simulated ? 1 : 0;
            }
        }
    }
};

}  // namespace

TEST_F( Players, NewGamePlacesAHumanAtTheSpawnColumn ) {
    // The default spawn column; the other test below passes its own.
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    // A new game stops suspended, with its clock and weather at their starting values.
    EXPECT_EQ( WORLD_STATE_SUSPENDED, world()->state );
    EXPECT_EQ( 1, world()->tick );
    EXPECT_EQ( 1, world()->simulated_tick_count );
    EXPECT_EQ( 1, world()->day );
    EXPECT_EQ( 0.25f, world()->daytime );
    EXPECT_EQ( 6.5f, world()->ambient_temperature );
    EXPECT_EQ( IS_STATE_PLAYING, socket->state );
    EXPECT_EQ( 1, socket->player_entity_type );
    // Block column 2038 is block 6 of chunk 127.
    EXPECT_EQ( 127, socket->spawn_ucid.cx );
    EXPECT_EQ( 127, socket->spawn_ucid.cz );
    EXPECT_EQ( 0, socket->spawn_ucid.m );
    EXPECT_EQ( 6.5f, socket->spawn_offset[ 0 ] );
    EXPECT_EQ( 6.5f, socket->spawn_offset[ 2 ] );
    // The spawn height is decided by the world, so only its range within a chunk is checked.
    EXPECT_TRUE( socket->spawn_offset[ 1 ] >= 0.0f && socket->spawn_offset[ 1 ] < 16.0f );

    const neid_t *player = &socket->monster_neid;
    ASSERT_TRUE( NeidIsValid( player ) );
    const entity_t *human = NeidToEcCore( player );
    EXPECT_EQ( 1, human->type );
    EXPECT_TRUE( human->flags & ENTITY_FLAG_INTERACTIVE );
    EXPECT_TRUE( human->flags & ENTITY_FLAG_SENTIENT );
    EXPECT_TRUE( UcidIsEqual( &player->chunk->ucid, &socket->spawn_ucid ) ) << "the first attempt stands it there";
    for ( int32_t i = 0; i < 3; i++ ) {
        // The player stands exactly at the spawn offset within the spawn chunk.
        EXPECT_EQ( socket->spawn_offset[ i ], human->position[ i ] ) << i;
    }
    // The player's entity id maps back to its socket.
    EXPECT_EQ( socket, FindInteractiveSocketByNeid( player ) );

    ActiveContext *context = socket->active_context_p;
    EXPECT_TRUE( UcidIsEqual( &context->center_ucid, &player->chunk->ucid ) );
    EXPECT_EQ( player->chunk, context->chunks[ ACTIVE_CENTRE_CELL ] );
    EXPECT_EQ( 1, player->chunk->simulated_interactive_sockets_mask );
    // Every cell inside the world is filled, every other one empty.
    for ( int32_t m = 0; m < 7; m++ ) {
        for ( int32_t i = 0; i < ACTIVE_TOTAL_CUBE_SIZE; i++ ) {
            // Each level halves the coordinates, so level m's centre is the level-0 centre shifted
            // right by m. For example, 127 >> 2 = 31. i % 9, (i / 9) % 9 and i / 81 give x, y and
            // z plus 4.
            const int32_t x = ( context->center_ucid.cx >> m ) + i % 9 - 4;
            const int32_t y = ( context->center_ucid.cy >> m ) + ( i / 9 ) % 9 - 4;
            const int32_t z = ( context->center_ucid.cz >> m ) + i / 81 - 4;
            const bool inside = x >= 0 && y >= 0 && z >= 0 && x < world()->chunks_x[ m ] &&
                                y < world()->chunks_y[ m ] && z < world()->chunks_z[ m ];
            ASSERT_EQ( inside, context->chunks[ m * 729 + i ] != nullptr ) << "level " << m << " cell " << i;
        }
    }
    Chunk3d *around[ 27 ];
    // All 27 neighbours of the player's chunk must be present, x fastest and z slowest.
    ServerGetNeighbourhoodByUcid( &player->chunk->ucid, around );
    for ( int32_t i = 0; i < 27; i++ ) {
        ASSERT_NE( nullptr, around[ i ] ) << i;
        EXPECT_EQ( ( i % 3 ) - 1, around[ i ]->ucid.cx - player->chunk->ucid.cx ) << i;
        EXPECT_EQ( ( i / 9 ) - 1, around[ i ]->ucid.cz - player->chunk->ucid.cz ) << i;
    }
    // The domain finds the player's chunk through the socket's context.
    EXPECT_EQ( player->chunk, ActiveDomainGetChunk3dByUcid( &player->chunk->ucid ) );
}

TEST_F( Players, AnotherSpawnColumn ) {
    // Block columns 100 and 3000.
    InteractiveSocket *socket = AddPlayer( 100, 3000 );
    ASSERT_NE( nullptr, socket );
    // 100 = 16 x 6 + 4, 3000 = 16 x 187 + 8.
    EXPECT_EQ( 6, socket->spawn_ucid.cx );
    EXPECT_EQ( 187, socket->spawn_ucid.cz );
    // Block 4 and block 8, each taken at its middle.
    EXPECT_EQ( 4.5f, socket->spawn_offset[ 0 ] );
    EXPECT_EQ( 8.5f, socket->spawn_offset[ 2 ] );
    ASSERT_TRUE( NeidIsValid( &socket->monster_neid ) );
    // The context is centred on the chunk the player ended up in.
    EXPECT_TRUE( UcidIsEqual( &socket->monster_neid.chunk->ucid, &socket->active_context_p->center_ucid ) );
}

TEST_F( Players, MultiAttemptPlacement ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    ActiveContext *context = socket->active_context_p;
    const ucid_t centre = context->center_ucid;
    const float y = socket->spawn_offset[ 1 ];
    // Entities already in level 0 before any attempt, so each attempt's effect is counted against
    // this.
    const int32_t before = EntitiesInContext( context );

    // Nothing simulated: the point and its 12 candidates are all refused.
    SetSimulated( context, false );
    // Starts invalid, so a valid id afterwards can only come from the call.
    neid_t neid = { nullptr, -1, 0 };
    // -1 is neither of the results checked below.
    int32_t result = -1;
    const float at[ 3 ] = { 8.0f, y, 8.0f };
    // 100 is the result every refused call gives in these cases.
    ASSERT_EQ( SUCCESS, ActiveContextAddEntityMultiAttempt( 9, context, at, 0.0f, &neid, &result ) );
    // None of the point or its twelve candidates passed.
    EXPECT_EQ( 100, result );
    EXPECT_EQ( before, EntitiesInContext( context ) ) << "a refused attempt leaves nothing behind";

    // Only the +x neighbours simulated: the point (15, 8) is refused, and the
    // first candidate (2 blocks towards +x) lands at block 1 of chunk cx + 1.
    SetSimulated( context, true, centre.cx + 1 );
    const float edge[ 3 ] = { 15.0f, y, 8.0f };
    ASSERT_EQ( SUCCESS, ActiveContextAddEntityMultiAttempt( 9, context, edge, 0.0f, &neid, &result ) );
    // 0 names candidate k 0, the first one tried after the point.
    EXPECT_EQ( 0, result );
    ASSERT_TRUE( NeidIsValid( &neid ) );
    EXPECT_EQ( centre.cx + 1, neid.chunk->ucid.cx );
    EXPECT_EQ( centre.cz, neid.chunk->ucid.cz );
    // The entity's position is local to the new chunk.
    EXPECT_EQ( 1.5f, NeidToEcCore( &neid )->position[ 0 ] );
    EXPECT_EQ( 8.5f, NeidToEcCore( &neid )->position[ 2 ] );
    EXPECT_EQ( 9, NeidToEcCore( &neid )->type );
    // Exactly one entity was added.
    EXPECT_EQ( before + 1, EntitiesInContext( context ) );

    // A point 75 blocks behind the centre chunk: the point lies in no
    // neighbour and every candidate's chunk lies 5 or 6 chunks away, outside
    // the context, even with every chunk simulated.
    SetSimulated( context, true );
    // -75 = 16 x -5 + 5: chunk -5 from the centre at block 5, outside the 3 x 3 of neighbours.
    const float far[ 3 ] = { -75.0f, y, 8.0f };
    ASSERT_EQ( SUCCESS, ActiveContextAddEntityMultiAttempt( 9, context, far, 0.0f, &neid, &result ) );
    // Refused even with every chunk simulated, and with nothing added.
    EXPECT_EQ( 100, result );
    EXPECT_EQ( before + 1, EntitiesInContext( context ) );
}

// The cases imply the twelve candidates come in groups of four: radius 2, 4 and 6. Each group goes
// +x, +z, -x, -z in turn.
TEST( ScatterAround, CandidatesCarryIntoNeighbouringChunks ) {
    struct Case {
        const char *name;
        int32_t k, bx, bz;
        int32_t dcx, dcz, subx, subz;
    } cases[] = {
        { "k 0: 2 towards +x", 0, 8, 8, 0, 0, 10, 8 },
        { "k 1: 2 towards +z", 1, 8, 8, 0, 0, 8, 10 },
        { "k 2: 2 towards -x", 2, 8, 8, 0, 0, 6, 8 },
        { "k 3: 2 towards -z", 3, 8, 8, 0, 0, 8, 6 },
        { "k 4: radius 4", 4, 8, 8, 0, 0, 12, 8 },
        { "k 11: radius 6 towards -z", 11, 8, 8, 0, 0, 8, 2 },
        { "carry into +x", 0, 15, 3, 1, 0, 1, 3 },
        { "carry into -x", 2, 1, 3, -1, 0, 15, 3 },
        { "carry into -z at radius 4", 7, 5, 2, 0, -1, 5, 14 },
        { "a negative start", 8, -75, 8, -5, 0, 11, 8 },
    };
    for ( const Case &c : cases ) {
        // 99 is no expected value, so an output left unwritten fails.
        int32_t dcx = 99, dcz = 99, subx = 99, subz = 99;
        // Outputs are a chunk step and a block within the chunk. For example, 15 + 2 = 17 gives
        // step 1, block 1, and 5 - 4 = 1 on z.
        LocalIxScatterAround( c.k, c.bx, c.bz, &dcx, &dcz, &subx, &subz );
        EXPECT_EQ( c.dcx, dcx ) << c.name;
        EXPECT_EQ( c.dcz, dcz ) << c.name;
        EXPECT_EQ( c.subx, subx ) << c.name;
        // -75 + 6 = -69 = 16 x -5 + 11: rounding down, not towards zero.
        EXPECT_EQ( c.subz, subz ) << c.name;
    }
}

// --- Save and quit, and load ------------------------------------------------------------

TEST_F( Players, SaveAndQuitThenLoadGiveTheGameBack ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    // A known peer id, so it can be found in the file.
    socket->peer_id = 7;
    World *w = world();
    // The tick needs more than 32 bits, so a narrower save would lose part of it.
    w->tick = 123456789012LL;
    w->simulated_tick_count = 4321;
    w->day = 3;
    w->daytime = 0.625f;
    w->ambient_temperature = 9.25f;
    w->fast_forward = true;
    // Arbitrary random-generator state that the load must restore word for word.
    const uint32_t random_state[ 4 ] = { 11, 22, 33, 44 };
    memcpy( w->random_state, random_state, sizeof( random_state ) );
    w->state = WORLD_STATE_RUNNING;
    const ucid_t spawn = socket->spawn_ucid;
    float offset[ 3 ];
    memcpy( offset, socket->spawn_offset, sizeof( offset ) );
    // The player's chunk and index, to compare with what the load restores.
    const ucid_t player_chunk = socket->monster_neid.chunk->ucid;
    const int32_t player_index = socket->monster_neid.entity_idx;

    // The world saves and the player is removed in the same call.
    ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() );
    EXPECT_EQ( WORLD_STATE_SAVING, w->state );
    EXPECT_EQ( IS_STATE_STOPPING, socket->state ) << "the player left; the world still saves";
    EXPECT_FALSE( NeidIsValid( &socket->monster_neid ) );
    // Finalizing the stop returns the socket to connected, and then no one plays.
    ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
    EXPECT_EQ( WORLD_STATE_NONE, w->state ) << "nobody plays: the saving world ends";
    EXPECT_EQ( IS_STATE_CONNECTED, socket->state );
    // The header as the file holds it: the world's fields, then socket 0's player.
    const std::vector<uint8_t> bytes = TestReadBytes( GamesFolder() + "/shadow.sav" );
    // Enough bytes for every offset read below. The furthest read starts at 109 + 44 = 153.
    ASSERT_GE( bytes.size(), 288u );
    // The simulated tick count sits at offset 104.
    EXPECT_EQ( 4321u, MArrayUint8LoadUint32( bytes.data() + 104 ) );
    EXPECT_EQ( 7u, MArrayUint8LoadUint32( bytes.data() + 109 ) ) << "socket 0's peer id";
    EXPECT_EQ( 1u, MArrayUint8LoadUint32( bytes.data() + 109 + 24 ) ) << "a human";
    EXPECT_EQ( (uint32_t)player_index, MArrayUint8LoadUint32( bytes.data() + 109 + 36 ) );
    // All ones marks a socket with no player.
    EXPECT_EQ( 0xFFFFFFFFu, MArrayUint8LoadUint32( bytes.data() + 109 + 44 ) ) << "socket 1: nobody";

    // Forget everything the file must give back.
    w->tick = 0;
    w->simulated_tick_count = 0;
    w->day = 0;
    w->daytime = 0.0f;
    w->ambient_temperature = 0.0f;
    w->fast_forward = false;
    memset( w->random_state, 0, sizeof( w->random_state ) );
    socket->spawn_ucid = { 0, 0, 0, 0 };
    memset( socket->spawn_offset, 0, sizeof( socket->spawn_offset ) );
    socket->player_entity_type = 0;

    // Loading restores the world as suspended, whatever state it was saved in.
    ASSERT_EQ( SUCCESS, ServerLoadOrNewOrRespawn( SERVER_LOAD_SAVED_GAME ) );
    EXPECT_EQ( WORLD_STATE_SUSPENDED, w->state );
    EXPECT_EQ( 123456789012LL, w->tick );
    EXPECT_EQ( 4321, w->simulated_tick_count );
    EXPECT_EQ( 3, w->day );
    EXPECT_EQ( 0.625f, w->daytime );
    EXPECT_EQ( 9.25f, w->ambient_temperature );
    EXPECT_TRUE( w->fast_forward );
    EXPECT_EQ( 0, memcmp( random_state, w->random_state, sizeof( random_state ) ) );
    // Connected, not playing: the peer is back but has not yet re-entered.
    EXPECT_EQ( IS_STATE_CONNECTED, socket->state ) << "the same peer takes its place back";
    EXPECT_TRUE( UcidIsEqual( &spawn, &socket->spawn_ucid ) );
    EXPECT_EQ( 0, memcmp( offset, socket->spawn_offset, sizeof( offset ) ) );
    EXPECT_EQ( 1, socket->player_entity_type );
    // After a load the player is known by chunk id and index, not by a live entity id.
    EXPECT_TRUE( UcidIsEqual( &player_chunk, &socket->monster_eid.ucid ) );
    EXPECT_EQ( player_index, socket->monster_eid.entity_idx );
    // A successful load writes nothing to the console.
    EXPECT_EQ( 0, ConsoleLineCount( socket ) );
}

TEST_F( Players, LoadingWithoutAUsableFileSaysWhy ) {
    InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
    // A connected socket, so the failure message has a console to reach.
    socket->state = IS_STATE_CONNECTED;
    struct Case {
        const char *name;
        std::vector<uint8_t> file;  // empty: no file
        const char *text;
    } cases[] = {
        { "no file", {}, "There is no saved game.\n" },
        { "a file of another game", std::vector<uint8_t>( 424, 0x5A ), "Error loading the game.\n" },
    };
    // The cases run in order, and the second leaves its bytes in the save file.
    for ( const Case &c : cases ) {
        if ( ! c.file.empty() ) {
            FILE *f = fopen( ( GamesFolder() + "/shadow.sav" ).c_str(), "wb" );
            ASSERT_NE( nullptr, f );
            ASSERT_EQ( c.file.size(), fwrite( c.file.data(), 1, c.file.size(), f ) );
            fclose( f );
        }
        // The line count before the call, so the one new line can be picked out.
        const int32_t lines = ConsoleLineCount( socket );
        ASSERT_EQ( SUCCESS, ServerLoadOrNewOrRespawn( SERVER_LOAD_SAVED_GAME ) ) << c.name;
        // A failed load leaves no world running.
        EXPECT_EQ( WORLD_STATE_NONE, world()->state ) << c.name;
        ASSERT_EQ( lines + 1, ConsoleLineCount( socket ) ) << c.name;
        EXPECT_STREQ( c.text, ConsoleLine( socket, lines ).c_str() ) << c.name;
        if ( ! c.file.empty() ) {
            // The refused file is left unchanged.
            EXPECT_EQ( c.file, TestReadBytes( GamesFolder() + "/shadow.sav" ) ) << "an unusable file stays as it was";
        }
    }
    // The socket goes back to empty for the next test.
    socket->state = IS_STATE_EMPTY;
}
