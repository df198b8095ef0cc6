// Entities: the record, tags, links and handles, queries, sounds, removal and
// moves, and flag changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "s_chunk_is_specific.h"
#include "s_chunk_sounds.h"
#include "s_entity.h"
#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_entity_tags.h"
#include "s_main.h"
#include "s_sim_collision.h"
#include "s_vm_sentient.h"
#include "test_entity_support.h"
#include "test_support.h"

namespace {

// Exercises the entity layer of the simulation through gtest cases: tag arrays, attribute
// arithmetic and pushes, consciousness and threads, links and handles, removal and moves between
// lists and chunks, sound handles and their notifications, flag changes and entity creation. Most
// tests use the Entities fixture and build chunks, bare entities, threads and playing sockets
// through fixture helpers. The two tag tests use the plain world fixture and work on free-standing
// arrays. The small helpers read fields out of byte arrays and capture an entity's dump line. Many
// tests end by releasing handles or removing sentience, and some then check that the thread or
// entity pool has emptied.
class Entities : public TestEntityWorld {};
// Used by the tag tests, which build free-standing tag arrays with EntityTagsCreate rather than
// entities.
class EntityTags : public TestWorld {};

// Reads a 4-byte integer at a byte offset in host byte order; memcpy keeps offsets such as 4 or 20
// free of alignment and aliasing trouble. There is no bounds check, so the caller keeps offset + 4
// within nb_elements.
int32_t ReadInt32( const MArray *bytes, int32_t offset ) {
    int32_t value = 0;
    memcpy( &value, (const uint8_t *)bytes->elements + offset, 4 );
    return value;
}

// Float counterpart of ReadInt32, used for the position float stored at byte 24 of a sound move
// notification.
float ReadFloat( const MArray *bytes, int32_t offset ) {
    float value = 0;
    memcpy( &value, (const uint8_t *)bytes->elements + offset, 4 );
    return value;
}

// Returns the single text line entity_tDumpMStream writes for the entity, captured from the FILE
// stream so that tests can compare or search it as a std::string.
std::string Dump( const entity_t *entity ) {
    return Capture( [ & ]( FILE *f ) {
        StreamDumpWrapper( (stream_dumper_t)entity_tDumpMStream, entity, 0, f );
    } );
}

// Copies a tag array into a vector of 16-bit words for whole-array comparisons; it reads the
// elements as uint16_t, which matches the arrays EntityTagsCreate makes here.
std::vector<uint16_t> Words( const MArray *tags ) {
    const uint16_t *w = (const uint16_t *)tags->elements;
    return std::vector<uint16_t>( w, w + tags->nb_elements );
}

}  // namespace

// --- Tags --------------------------------------------------------------------------------

TEST_F( EntityTags, SearchesNeverReadValueWords ) {
    // The cases pin the word layout the search walks: a tag below 0x8000, up to 0x7FFF, is
    // followed by one value word; tags from 0x8000 such as 0x8001 stand alone; 0xC002 is followed
    // by a count word and that many data words. A search that stepped one word at a time would
    // match value, count or data words, and the first and last two cases rule that out.
    MArray tags;
    EntityTagsCreate( &tags );
    struct {
        const char *name;
        std::vector<uint16_t> words;
        uint16_t tag;
        int32_t at;  // -1: not found
    } cases[] = {
        { "a value word equal to the tag is not an entry", { 0x0001, 0x0005 }, 0x0005, -1 },
        { "a plain tag at the start", { 0x0001, 0x0005 }, 0x0001, 0 },
        { "an empty array has nothing", {}, 0x0001, -1 },
        { "a presence tag is one word", { 0x8001, 0x8002 }, 0x8002, 1 },
        { "0x8000 is the first presence tag", { 0x8000, 0x0003, 9 }, 0x0003, 1 },
        { "0x7FFF is the last tag with a value", { 0x7FFF, 0x8004, 0x8004 }, 0x8004, 2 },
        { "data words of a multi-word tag are skipped", { 0xC002, 2, 0x8003, 0x0007, 0x8003 }, 0x8003, 4 },
        { "the count word is not a tag either", { 0xC002, 1, 0x0000, 0x0001, 0x0002 }, 0x0001, 3 },
    };
    // One array is reused for every case. Emptying it first keeps the words of an earlier case
    // from leaking into the next one.
    for ( const auto &c : cases ) {
        MArrayEmpty( &tags );
        // The empty case skips the append, so no append is ever made with a count of zero.
        if ( ! c.words.empty() ) {
            ASSERT_EQ( SUCCESS, MArrayAppendMany( &tags, c.words.data(), (int32_t)c.words.size() ) );
        }
        // Worked case: 0xC002 at index 0 with count 2 covers indices 0 to 3. The walk resumes at
        // index 4, so the 0x8003 stored as data at index 2 is never taken for an entry.
        const uint16_t *entry = EntityTagsFindTagEntry( &tags, c.tag );
        if ( c.at < 0 ) {
            EXPECT_EQ( nullptr, entry ) << c.name;
        } else {
            // Found entries are compared by address, so the search must return a pointer into the
            // array itself rather than into a copy.
            EXPECT_EQ( (const uint16_t *)tags.elements + c.at, entry ) << c.name;
        }
    }
    MArrayDestroy( &tags );
}

TEST_F( EntityTags, MultiWordInsertion ) {
    // The multi-word update takes its data size in bytes and stores a count of 16-bit words after
    // the tag word, so 8 bytes become count 4. The presence tag placed first shows that a new tag
    // is appended after the existing entries.
    MArray tags;
    EntityTagsCreate( &tags );
    const uint16_t presence = 0x8001;
    ASSERT_EQ( SUCCESS, MArrayAppend( &tags, &presence ) );
    const uint16_t data[ 4 ] = { 10, 20, 30, 40 };
    bool inserted = false;
    // inserted reports whether the tag was new; the first update of 0xC002 must set it.
    ASSERT_EQ( SUCCESS, EntityTagsUpdateMultiTag( &tags, 0xC002, data, 8, &inserted ) );
    EXPECT_TRUE( inserted );
    EXPECT_EQ( ( std::vector<uint16_t>{ 0x8001, 0xC002, 4, 10, 20, 30, 40 } ), Words( &tags ) )
        << "presence tag then a 4-word tag: 7 words";
    EXPECT_EQ( (const uint16_t *)tags.elements + 0, EntityTagsFindTagEntry( &tags, 0x8001 ) );
    EXPECT_EQ( (const uint16_t *)tags.elements + 1, EntityTagsFindTagEntry( &tags, 0xC002 ) );
    // EntityTagsGetMultiTag returns a pointer to the data words just past the count word and
    // writes the count. got[2] is therefore the third data word, 30.
    int32_t count = 0;
    const uint16_t *got = EntityTagsGetMultiTag( &tags, 0xC002, &count );
    ASSERT_NE( nullptr, got );
    EXPECT_EQ( 4, count );
    EXPECT_EQ( 30, got[ 2 ] );

    const uint16_t other[ 2 ] = { 1, 2 };
    // Updating a multi-word tag that already exists returns SUCCESS but reports inserted as false
    // and leaves the array word for word as it was, even though the new data has another length.
    ASSERT_EQ( SUCCESS, EntityTagsUpdateMultiTag( &tags, 0xC002, other, 4, &inserted ) );
    EXPECT_FALSE( inserted ) << "a repeated tag is refused";
    EXPECT_EQ( ( std::vector<uint16_t>{ 0x8001, 0xC002, 4, 10, 20, 30, 40 } ), Words( &tags ) )
        << "even with other data the array is unchanged";

    // A copy must compare equal to its source under EntityTagsIsEqual.
    MArray copy;
    EntityTagsCreate( &copy );
    ASSERT_EQ( SUCCESS, EntityTagsCopy( &copy, &tags ) );
    EXPECT_TRUE( EntityTagsIsEqual( &copy, &tags ) );
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    // The serialized form starts with two 32-bit fields, element count and then element size,
    // followed by the raw words: 4 + 4 + 7 x 2 = 22 bytes.
    ASSERT_EQ( SUCCESS, EntityTagsSerialize( &tags, &bytes ) );
    EXPECT_EQ( 8 + 14, bytes.nb_elements ) << "count, element size 2, seven words";
    EXPECT_EQ( 7, ReadInt32( &bytes, 0 ) );
    EXPECT_EQ( 2, ReadInt32( &bytes, 4 ) );
    MArrayDestroy( &bytes );
    MArrayDestroy( &copy );
    MArrayDestroy( &tags );
}

// --- Record ------------------------------------------------------------------------------

TEST_F( Entities, AttributesSaturateAtTheirBounds ) {
    // AttributeAdd clamps at 32768 and AttributeSubtract at 0. For example 32000 + 1000 = 33000
    // comes back as 32768, and 10 - 20 comes back as 0. The last case shows that 32768 itself is
    // reachable and that subtracting from it is ordinary.
    struct {
        const char *name;
        uint16_t value;
        int32_t amount;
        uint16_t added;
        uint16_t subtracted;
    } cases[] = {
        { "ordinary", 100, 50, 150, 50 },
        { "addition stops at 32768, not 65535", 32000, 1000, 32768, 31000 },
        { "subtraction stops at 0", 10, 20, 30, 0 },
        { "full plus anything is full", 32768, 1, 32768, 32767 },
    };
    for ( const auto &c : cases ) {
        EXPECT_EQ( c.added, AttributeAdd( c.value, c.amount ) ) << c.name;
        EXPECT_EQ( c.subtracted, AttributeSubtract( c.value, c.amount ) ) << c.name;
    }
    // The second half checks how EntityGetAttributeValue maps attribute numbers to record fields.
    // Each field gets a distinct value, so a wrong mapping shows up.
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    const neid_t n = Bare( chunk, NEID_LIST_VOLATILE, 9 );
    entity_t *e = E( n );
    e->damaged = 100;
    e->poisoned = 200;
    e->hunger = 300;
    e->sleepy = 400;
    const struct {
        int32_t attribute;
        uint16_t value;
    } reads[] = { { 1, 100 }, { 2, 200 }, { 3, 300 }, { 4, 100 }, { 5, 400 } };
    // Attribute 4 reads 100, the same value as attribute 1, so two attribute numbers share the
    // damaged field.
    for ( const auto &r : reads ) {
        EXPECT_EQ( r.value, EntityGetAttributeValue( e, r.attribute ) ) << "attribute " << r.attribute;
    }
}

TEST_F( Entities, KineticEnergyPushes ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    entity_t *e = E( Bare( chunk, NEID_LIST_VOLATILE, 4 ) );
    // Mass 2 makes the mass term of the formula visible in the result; a mass of 0 is covered at
    // the end of the test.
    e->matters.mass = 2.0f;
    // v = 2 x 0.000225 x sqrt( 60 x 30 / 2 ) = 0.00045 x 30 = 0.0135
    EntityReceiveCineticEnergy( e, 30.0f, 1.0f, 0.0f, 0.0f );
    EXPECT_FLOAT_EQ( 0.0135f, e->push[ 0 ] );
    EXPECT_EQ( 0.0f, e->push[ 1 ] );
    // A fresh push lasts 33 ticks. When a new push arrives, the remaining push_ticks decide how
    // much of the earlier push survives.
    EXPECT_EQ( 33, e->push_ticks );
    // A second push before any step keeps all of the first (33 / 33).
    EntityReceiveCineticEnergy( e, 30.0f, 0.0f, 1.0f, 0.0f );
    EXPECT_FLOAT_EQ( 0.0135f, e->push[ 0 ] );
    EXPECT_FLOAT_EQ( 0.0135f, e->push[ 1 ] );
    // With 11 of 33 ticks left, the old x push is scaled by 11 / 33, so 0.0135 / 3 = 0.0045. The
    // new z push comes in whole at 0.0135.
    e->push_ticks = 11;  // a third of it left
    EntityReceiveCineticEnergy( e, 30.0f, 0.0f, 0.0f, 1.0f );
    EXPECT_FLOAT_EQ( 0.0045f, e->push[ 0 ] );
    EXPECT_FLOAT_EQ( 0.0135f, e->push[ 2 ] );

    // A second entity checks the zero-mass guard: neither the push nor its duration is set.
    entity_t *ash = E( Bare( chunk, NEID_LIST_VOLATILE, 4 ) );
    ash->matters.mass = 0.0f;
    EntityReceiveCineticEnergy( ash, 30.0f, 1.0f, 0.0f, 0.0f );
    EXPECT_EQ( 0.0f, ash->push[ 0 ] ) << "an entity without mass is not pushed";
    EXPECT_EQ( 0, ash->push_ticks );
}

TEST_F( Entities, FirstLegValueFollowsTheTriangle ) {
    // The cases fit a triangle wave of period 1 that peaks at 1 at phase 0.25. Phase 0.1 gives
    // 0.4, 0.5 gives 0, 0.9 gives -0.4, and 1.1 gives the same value as 0.1.
    const struct {
        float phase;
        float t;
    } cases[] = { { 0.1f, 0.4f }, { 0.5f, 0.0f }, { 0.9f, -0.4f }, { 1.1f, 0.4f }, { 0.25f, 1.0f } };
    for ( const auto &c : cases ) {
        EXPECT_NEAR( c.t, EntityWalkTriangle( c.phase ), 1e-6f ) << "phase " << c.phase;
    }
}

TEST_F( Entities, ConsciousnessSuspendsAndResumesThreads ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // One thread for each of four states lets the test follow the state encoding through sleep and
    // waking.
    const neid_t n = Bare( chunk, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
    entity_t *e = E( n );
    const int32_t states[] = { -1, 0, 1, 2 };
    for ( int32_t s : states ) {
        Thread( n, 1, ACTION_ON_RETURN_RELAUNCH, s );
    }
    e->commands.motion = 5;
    // Going unconscious rewrites each thread state s as -s - 2: 0 becomes -2, 2 becomes -4, and -1
    // maps to itself. The map is its own inverse, and waking restores the original states, as the
    // second loop checks.
    EntitySetUnconscious( e );
    const int32_t asleep[] = { -1, -2, -3, -4 };
    for ( int32_t i = 0; i < 4; i++ ) {
        EXPECT_EQ( asleep[ i ],
                   MARRAY_AT( &e->thread_pointers, vm_thread_context_sentient_t *, i )->base.state )
            << "thread " << i;
    }
    EXPECT_EQ( 0, e->conscious );
    EntitySetConscious( e );
    for ( int32_t i = 0; i < 4; i++ ) {
        EXPECT_EQ( states[ i ], MARRAY_AT( &e->thread_pointers, vm_thread_context_sentient_t *, i )->base.state )
            << "thread " << i;
    }
    EXPECT_EQ( 5, e->commands.motion ) << "a non-walker keeps its commands";
    // Setting ENTITY_FLAG_ACTOR_WALK and waking again shows that only a walker has its motion
    // command cleared on waking.
    e->flags |= ENTITY_FLAG_ACTOR_WALK;
    EntitySetConscious( e );
    EXPECT_EQ( 0, e->commands.motion ) << "a walker's motion is cleared";
    // Removing sentience aborts the four threads made here.
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlag( &n, ENTITY_FLAG_SENTIENT ) );
}

TEST_F( Entities, BrainTooBusyAfterTenThreads ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    const neid_t n = Bare( chunk, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
    TestText error;
    // Fills the thread list to one below ENTITY_THREADS_MAX with waiting threads, so the next
    // start is the last one that fits.
    for ( int32_t i = 0; i < ENTITY_THREADS_MAX - 1; i++ ) {
        Thread( n, 1, ACTION_ON_RETURN_RELAUNCH, THREAD_WAITING_FIRST + 100 );
    }
    // The tenth is still accepted: a script that only returns runs at once
    // and ends.
    entity_t *e = E( n );
    e->conscious = 1;  // a sleeper refuses every start
    // A filler word followed by INSTR_RETURN makes the script at object-space address 1 a script
    // that only returns.
    MArrayAppendInt32( &e->parser.byte_code, PARSER_BYTE_CODE_FILLER );
    MArrayAppendInt32( &e->parser.byte_code, INSTR_RETURN );
    // Event 0 is marked running first, so the thread's ACTION_ON_RETURN_CLEAR_EVENT ending has a
    // mark to clear.
    e->event_handlers[ 0 ] = 1 | ADDR_OBJECT_SPACE;
    EntitySetEvent( e, 0 );
    {
        // This start gets a SimulationContext scoped to this block; the later start that hits the
        // limit passes nullptr instead.
        SimulationContext context;
        ASSERT_EQ( SUCCESS, EntityStartThread( &n, 1 | ADDR_OBJECT_SPACE, ACTION_ON_RETURN_CLEAR_EVENT, -1, 1, &error,
                                               &context ) );
    }
    EXPECT_EQ( "", error.str() );
    EXPECT_FALSE( EntityIsEventRunning( e, 0 ) ) << "the thread ran at once and its end cleared the event";
    // The count stays one below the limit because the accepted thread ran, ended and left the
    // list.
    EXPECT_EQ( ENTITY_THREADS_MAX - 1, MArraySize( &e->thread_pointers ) );
    // One more waiting thread fills the list up to the limit, so the next start is refused.
    Thread( n, 1, ACTION_ON_RETURN_RELAUNCH, THREAD_WAITING_FIRST + 100 );
    // The refusal comes back as text in error while the call still returns SUCCESS. A caller has
    // to read the text, not only the status.
    ASSERT_EQ( SUCCESS, EntityStartThread( &n, 1, ACTION_ON_RETURN_RELAUNCH, -1, 0, &error, nullptr ) );
    EXPECT_EQ( "Brain is too busy.\n", error.str() );
    EXPECT_EQ( ENTITY_THREADS_MAX, MArraySize( &E( n )->thread_pointers ) );
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlag( &n, ENTITY_FLAG_SENTIENT ) );
    EXPECT_EQ( 0, world()->thread_context_pool.total_count ) << "aborted threads go back to the pool";
}

TEST_F( Entities, DumpLine ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // Bag contains apple through a LINK_CONTAIN link made with a null context, so the apple's dump
    // line shows a parent.
    const neid_t bag = Bare( chunk, NEID_LIST_VOLATILE, 5 );
    const neid_t apple = Bare( chunk, NEID_LIST_VOLATILE, 3 );
    E( apple )->position[ 0 ] = 1.5f;
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( nullptr, &bag, &apple, LINK_CONTAIN, -1 ) );
    // The expected line pins the dump format field by field: the name, the position with two
    // decimals, Refp, Refc, P for parent links, C for child links, and Sounds.
    EXPECT_EQ( " apple - 1.50 0.00 0.00; Refp : none; Refc : none; P : contain 1.0.1.0:0voff; C : none; "
               "Sounds : none\n",
               Dump( E( apple ) ) )
        << "a non-sentient entity prints none after Refc";
    // A terrain anchor to a block of another chunk prints that chunk's coordinates followed by the
    // block as x, y, z.
    Chunk3d *other = Leaf( 2, 0, 1 );
    ASSERT_EQ( SUCCESS, EntityLinkCreateWithTerrainParent( other, BlockIndex( 15, 0, 1 ), &apple,
                                                           LINK_ANCHOR_TERRAIN, 3 ) );
    // BlockIndex(15, 0, 1) = 271 shows the index layout x + 16 y + 256 z: 15 + 0 + 256 = 271.
    EXPECT_EQ( 271, BlockIndex( 15, 0, 1 ) );
    const std::string line = Dump( E( apple ) );
    EXPECT_NE( std::string::npos, line.find( "anchor terrain 2.0.1.0+( 15,  0,  1 )" ) ) << line;
    // Breaking the terrain parent link also removes the chunk's record of it, which is why the
    // other chunk's links_to_entities ends empty.
    EntityParentLinkBreakAllOfType( &apple, LINK_ANCHOR_TERRAIN );
    EXPECT_EQ( 0, other->persistent.links_to_entities.nb_elements );
}

// --- Prefetch signature -------------------------------------------------------------------

TEST_F( Entities, SignatureMarksTheEightBlockMargins ) {
    // The signature holds six bits per level. For x, the low-face bit is at 6 x level and the
    // high-face bit at 6 x level + 1. A bit is set when the position lies within the eight-block
    // margin of that face, that is at a distance of 7 or less.
    const ucid_t chunk0 = { 0, 1, 0, 0 };
    struct {
        const char *name;
        float x;
        int32_t level;
        uint64_t low_bit;
        uint64_t high_bit;
    } cases[] = {
        { "x 8 at level 0: high distance 7", 8.0f, 0, 0, 1 },
        { "x 7 at level 0: low distance 7", 7.0f, 0, 1, 0 },
        { "x 8 at level 1: 8 and 23 from the faces", 8.0f, 1, 0, 0 },
        { "x 7 at level 1: 7 from the low face", 7.0f, 1, 1, 0 },
    };
    for ( const auto &c : cases ) {
        const float position[ 3 ] = { c.x, 8.0f, 8.0f };
        const uint64_t signature = PrefetchSignature( &chunk0, position );
        // Worked case: x 8 at level 1 lies 8 blocks from the low face and 32 - 1 - 8 = 23 from the
        // high face, so neither bit is set. At level 0 the high distance is 16 - 1 - 8 = 7, so the
        // high bit is set.
        EXPECT_EQ( c.low_bit, ( signature >> ( 6 * c.level ) ) & 1 ) << c.name;
        EXPECT_EQ( c.high_bit, ( signature >> ( 6 * c.level + 1 ) ) & 1 ) << c.name;
    }
    // At the world origin the position is 0 on every axis and level, so each level contributes
    // 0x15, which is bits 0, 2 and 4, the low bit of each pair. That pattern repeats over levels 0
    // to 6.
    const float corner[ 3 ] = { 0.0f, 0.0f, 0.0f };
    const ucid_t origin = { 0, 0, 0, 0 };
    uint64_t every_low_face = 0;
    for ( int32_t level = 0; level < 7; level++ ) {
        every_low_face |= 0x15ull << ( 6 * level );
    }
    EXPECT_EQ( every_low_face, PrefetchSignature( &origin, corner ) ) << "the world's corner lies on every low face";
}

// --- Links -------------------------------------------------------------------------------

TEST_F( Entities, InventoryFlagsFollowLinks ) {
    // The chain is owner holds bag, bag contains box, box contains apple. The socket names owner
    // as its monster, so an interactive entity sits at the top of the chain.
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    InteractiveSocket *socket = Play( 0, { 1, 0, 1, 0 }, { chunk } );
    const neid_t owner = Bare( chunk, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT | ENTITY_FLAG_INTERACTIVE );
    const neid_t bag = Bare( chunk, NEID_LIST_VOLATILE, 5 );
    const neid_t box = Bare( chunk, NEID_LIST_VOLATILE, 4 );
    const neid_t apple = Bare( chunk, NEID_LIST_VOLATILE, 3 );
    socket->monster_neid = owner;
    SimulationContext dummy;
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &owner, &bag, LINK_HOLD, 1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &bag, &box, LINK_CONTAIN, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &box, &apple, LINK_CONTAIN, -1 ) );
    // Being held by the interactive owner gives only IN_INVENTORY_OF_INTERACTIVE. Being contained
    // anywhere below also adds IN_OPAQUE_CONTAINER, which the box and the apple get.
    const uint64_t both = ENTITY_FLAG_IN_OPAQUE_CONTAINER | ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE;
    EXPECT_EQ( ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE, E( bag )->flags & both ) << "held, not contained";
    EXPECT_EQ( both, E( box )->flags & both );
    EXPECT_EQ( both, E( apple )->flags & both ) << "contained under a contained parent of an interactive owner";
    // The box's uuid is put on the hotbar, so the later child-link break can be seen removing it.
    Uuid id = { 1, 2, 3, 4 };
    E( box )->uuid = id;
    ASSERT_EQ( SUCCESS, MArrayAppend( &socket->hotbar_item_uuids, &id ) );

    // EntityLinkBreakBetweenExtra removes both link entries but leaves the derived flags as they
    // were. The link is then recreated to restore the chain.
    EntityLinkBreakBetweenExtra( &owner, &bag, LINK_HOLD, -1 );
    EXPECT_EQ( 0, E( owner )->child_links.nb_elements );
    EXPECT_NE( 0u, E( bag )->flags & ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE )
        << "the break between two ends runs no after-removal steps";
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &owner, &bag, LINK_HOLD, 1 ) );

    // EntityChildLinkBreak, by contrast, runs the after-removal steps: the flags are recomputed
    // over the sub-tree, the parent gets LINKS_MODIFIED, and the box's hotbar entry is dropped.
    const int32_t i = EntityFindChildLinkIndexByNeid( E( bag ), &box, LINK_CONTAIN );
    ASSERT_GE( i, 0 );
    EntityChildLinkBreak( &bag, i );
    EXPECT_EQ( 0u, E( box )->flags & both ) << "the broken child loses both";
    EXPECT_EQ( ENTITY_FLAG_IN_OPAQUE_CONTAINER, E( apple )->flags & both )
        << "the whole sub-tree leaves the inventory; the apple is still in the box";
    EXPECT_NE( 0u, E( bag )->flags & ENTITY_FLAG_LINKS_MODIFIED );
    EXPECT_EQ( 0, socket->hotbar_item_uuids.nb_elements ) << "the box's shortcut left the hotbar";
    // Breaking a contain link does not touch hand_changed; only the later break of the held bag
    // does.
    EXPECT_EQ( 0, socket->hand_changed[ 0 ] );

    // Breaking every LINK_HOLD of the owner frees the bag, which was held with extra 1, and the
    // change is recorded in hand_changed[0].
    EntityChildLinkBreakAllOfType( &owner, LINK_HOLD );
    EXPECT_EQ( 1, socket->hand_changed[ 0 ] ) << "hand 1's display is refreshed";
    EXPECT_EQ( 0, E( owner )->child_links.nb_elements );
    EXPECT_EQ( 0, E( bag )->parent_links.nb_elements );
    // The socket reference and the interactive flag are cleared before sentience is removed, so
    // the owner ends as a plain entity.
    socket->monster_neid = { nullptr, -1, 0 };
    E( owner )->flags &= ~ENTITY_FLAG_INTERACTIVE;
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlag( &owner, ENTITY_FLAG_SENTIENT ) );
}

TEST_F( Entities, OnlineBindingLinkBreaksTouchLinks ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // Each case makes touch links from stone to stick and from stick to log, then links hand to
    // stick with a varying context and type, and counts the touch links left on the stick.
    const neid_t hand = Bare( chunk, NEID_LIST_VOLATILE, 1 );
    const neid_t stick = Bare( chunk, NEID_LIST_VOLATILE, 22 );
    const neid_t stone = Bare( chunk, NEID_LIST_VOLATILE, 31 );
    const neid_t log = Bare( chunk, NEID_LIST_VOLATILE, 18 );
    SimulationContext dummy;
    struct {
        const char *name;
        void *context;
        int32_t type;
        int32_t touches_left;
    } cases[] = {
        { "offline binding link keeps touches", nullptr, LINK_ANCHOR, 2 },
        { "online support link keeps touches", &dummy, LINK_SUPPORT, 2 },
        { "online binding link breaks both directions", &dummy, LINK_HOLD, 0 },
    };
    for ( const auto &c : cases ) {
        // The touch links are always made with a context, so only the hand link's context and type
        // vary from case to case.
        ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &stone, &stick, LINK_TOUCH, -1 ) );
        ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &stick, &log, LINK_TOUCH, -1 ) );
        // A null context makes an offline link. Per the cases, only an online binding link such as
        // LINK_HOLD breaks the stick's touch links, in both directions. An offline LINK_ANCHOR and
        // an online LINK_SUPPORT both keep them.
        ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( c.context, &hand, &stick, c.type, 1 ) );
        int32_t touches = 0;
        // Touch links are counted in both of the stick's lists, because the stick is the child of
        // the stone and the parent of the log.
        for ( const MArray *links : { &E( stick )->parent_links, &E( stick )->child_links } ) {
            for ( int32_t i = 0; i < links->nb_elements; i++ ) {
                touches += MARRAY_AT( links, entity_link_t, i ).type == LINK_TOUCH;
            }
        }
        EXPECT_EQ( c.touches_left, touches ) << c.name;
        if ( c.touches_left == 0 ) {
            EXPECT_EQ( 0, E( stone )->child_links.nb_elements ) << "the partners' entries go too";
            EXPECT_EQ( 0, E( log )->parent_links.nb_elements );
        }
        // Reset: every link of the four, offline or online, goes.
        for ( neid_t n : { hand, stick, stone, log } ) {
            // Emptying the arrays directly skips every link-break step, so the next case starts
            // from four entities with no links at all.
            MArrayEmpty( &E( n )->parent_links );
            MArrayEmpty( &E( n )->child_links );
        }
    }
}

TEST_F( Entities, AnchorsBreakByKey ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // The mage anchors the rock with key 7 and is itself anchored to terrain block 5 with key 7,
    // so one break by key covers both an entity link and a terrain link.
    const neid_t mage = Bare( chunk, NEID_LIST_VOLATILE, 1 );
    const neid_t rock = Bare( chunk, NEID_LIST_VOLATILE, 31 );
    SimulationContext dummy;
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &mage, &rock, LINK_ANCHOR, 7 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateWithTerrainParent( chunk, 5, &mage, LINK_ANCHOR_TERRAIN, 7 ) );
    // Key 8 matches neither link, so both must stay.
    EntityAnchorLinksBreakByKey( &mage, 8 );
    EXPECT_EQ( 1, E( mage )->child_links.nb_elements ) << "a key no link carries changes nothing";
    EXPECT_EQ( 1, E( mage )->parent_links.nb_elements );
    // Key 7 removes the mage's entries and each partner's entry: the rock's parent entry and the
    // chunk's terrain link record.
    EntityAnchorLinksBreakByKey( &mage, 7 );
    EXPECT_EQ( 0, E( mage )->child_links.nb_elements );
    EXPECT_EQ( 0, E( mage )->parent_links.nb_elements );
    EXPECT_EQ( 0, chunk->persistent.links_to_entities.nb_elements );
    EXPECT_EQ( 0, E( rock )->parent_links.nb_elements );
}

// A break takes the link out of the list: two matching links side by side
// must both go, and the one after them with another key must stay.
TEST_F( Entities, AnchorsBreakByKeyTakesNeighbouringLinks ) {
    // Anchors made in the order keys 7, 7, 8 put two matches at child indices 0 and 1, with a
    // non-match after them.
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    const neid_t mage = Bare( chunk, NEID_LIST_VOLATILE, 1 );
    const neid_t rock1 = Bare( chunk, NEID_LIST_VOLATILE, 31 );
    const neid_t rock2 = Bare( chunk, NEID_LIST_VOLATILE, 31 );
    const neid_t rock3 = Bare( chunk, NEID_LIST_VOLATILE, 31 );
    SimulationContext dummy;
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &mage, &rock1, LINK_ANCHOR, 7 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &mage, &rock2, LINK_ANCHOR, 7 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &mage, &rock3, LINK_ANCHOR, 8 ) );
    ASSERT_EQ( 3, E( mage )->child_links.nb_elements );
    // Trace: removing index 0 shifts rock2's link to index 0 and rock3's to index 1, so index 0
    // has to be examined again. In the end only the key-8 link is left, at index 0.
    EntityAnchorLinksBreakByKey( &mage, 7 );
    ASSERT_EQ( 1, E( mage )->child_links.nb_elements ) << "a link right after a broken one was skipped";
    EXPECT_EQ( 8, MARRAY_AT( &E( mage )->child_links, entity_link_t, 0 ).extra );
    EXPECT_EQ( 0, E( rock1 )->parent_links.nb_elements );
    EXPECT_EQ( 0, E( rock2 )->parent_links.nb_elements );
    EXPECT_EQ( 1, E( rock3 )->parent_links.nb_elements );
}

TEST_F( Entities, HandleCounts ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // Handles live on the holder's links_ref_child with an id and a use count. Each one is paired
    // with an entry in the target's links_ref_parent.
    const neid_t holder = Bare( chunk, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
    const neid_t target = Bare( chunk, NEID_LIST_VOLATILE, 3 );
    const neid_t other = Bare( chunk, NEID_LIST_VOLATILE, 4 );
    // id starts at -2, so the 0 returned by the first insertion is seen to be written.
    int32_t id = -2;
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &holder, &target, &id ) );
    EXPECT_EQ( 0, id );
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &holder, &other, &id ) );
    EXPECT_EQ( 1, id );
    // Inserting a target that is already held returns the same id and raises its count, which is
    // why handle 0 ends with count 2.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &holder, &target, &id ) );
    EXPECT_EQ( 0, id ) << "a second use of a held entity shares its handle";
    // A null target yields id -1 and adds no handle, so links_ref_child keeps two entries.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &holder, nullptr, &id ) );
    EXPECT_EQ( -1, id );
    EXPECT_EQ( 2, MARRAY_AT( &E( holder )->links_ref_child, entity_handle_t, 0 ).count );

    // Each EntityHandleReduceCount lowers the count by one. The handle and its pair in the target
    // go only when the count reaches 0.
    EntityHandleReduceCount( &holder, 0 );
    EXPECT_EQ( 2, MArraySize( &E( holder )->links_ref_child ) ) << "count 2 -> 1 keeps the handle";
    EXPECT_EQ( 1, E( target )->links_ref_parent.nb_elements ) << "and the target's reference";
    EntityHandleReduceCount( &holder, 0 );
    EXPECT_EQ( 1, MArraySize( &E( holder )->links_ref_child ) ) << "count 0 removes the handle";
    EXPECT_EQ( 0, E( target )->links_ref_parent.nb_elements ) << "and its pair";
    // With id 0 free and id 1 taken, the new handle gets 0. The list stays sorted by handle_id, so
    // the new handle sits at index 0.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &holder, &target, &id ) );
    EXPECT_EQ( 0, id ) << "the smallest free id";
    EXPECT_EQ( 0, MARRAY_AT( &E( holder )->links_ref_child, entity_handle_t, 0 ).handle_id ) << "sorted";

    // The target removed: the handle dies, its count kept.
    neid_t gone = target;
    // Removing target, at index 1, moves the last volatile entity, other at index 2, into the
    // freed slot 1. Every handle that names other is rewritten to index 1, while the handle to
    // target stays as a dead handle.
    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &gone ) );
    // ChunkRemoveEntity clears the caller's reference by setting chunk to nullptr.
    EXPECT_EQ( nullptr, gone.chunk );
    const neid_t other_now = { chunk, 1, NEID_LIST_VOLATILE };
    EXPECT_EQ( 4, E( other_now )->type ) << "the last entity took the freed slot";
    EXPECT_EQ( nullptr, EntityGetEntityFromHandle( &holder, 0 ).chunk ) << "a dead handle names nothing";
    EXPECT_EQ( other_now.entity_idx, EntityGetEntityFromHandle( &holder, 1 ).entity_idx )
        << "the moved entity's handle followed it";
    EXPECT_EQ( 1, E( other_now )->links_ref_parent.nb_elements );
    // Reducing the dead handle removes only the holder's entry, because there is no live target
    // with a pair to remove.
    EntityHandleReduceCount( &holder, 0 );
    EXPECT_EQ( 1, MArraySize( &E( holder )->links_ref_child ) ) << "a dead handle goes alone";
    EXPECT_EQ( 1, E( other_now )->links_ref_parent.nb_elements ) << "touching no other entity";
    // The remaining handle is released before sentience goes.
    EntityHandleReduceCount( &holder, 1 );
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlag( &holder, ENTITY_FLAG_SENTIENT ) );
}

TEST_F( Entities, ConversionAcrossTwoChunks ) {
    // Bush in chunk a is joined to berry in chunk b and rests on a block of b. It also holds
    // handles to berry and to an entity that is then removed, so both chunks carry cross-chunk
    // links and one handle is dead.
    Chunk3d *a = Leaf( 1, 0, 1 );
    Chunk3d *b = Leaf( 2, 0, 1 );
    Play( 0, { 1, 0, 1, 0 }, { a, b } );
    const neid_t bush = Bare( a, NEID_LIST_STABLE, 24, ENTITY_FLAG_SENTIENT );
    const neid_t berry = Bare( b, NEID_LIST_VOLATILE, 23 );
    const neid_t dead = Bare( b, NEID_LIST_VOLATILE, 3 );
    SimulationContext dummy;
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &bush, &berry, LINK_JOIN, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateWithTerrainParent( b, 9, &bush, LINK_SUPPORT_TERRAIN, -1 ) );
    int32_t id = -1;
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &bush, &berry, &id ) );
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &bush, &dead, &id ) );
    neid_t gone = dead;
    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &gone ) );
    // Both chunks are marked online by hand, as if their links had already been converted.
    a->flags |= CHUNK_FLAG_LINKS_ONLINE;
    b->flags |= CHUNK_FLAG_LINKS_ONLINE;

    // Converting a to offline also turns offline the partner entries kept in b and clears b's
    // flag, as the checks below show.
    Chunk3dConvertLinksToOffline( a );
    const entity_link_t *to_berry = &MARRAY_AT( &E( bush )->child_links, entity_link_t, 0 );
    const entity_link_t *to_bush = &MARRAY_AT( &E( berry )->parent_links, entity_link_t, 0 );
    const entity_link_t *block_side = &MARRAY_AT( &b->persistent.links_to_entities, entity_link_t, 0 );
    EXPECT_EQ( 0, to_berry->multilink.online );
    EXPECT_EQ( 0, to_bush->multilink.online ) << "the neighbour's entry goes offline too";
    EXPECT_EQ( 0, block_side->multilink.online );
    // In the offline form a partner is named by chunk coordinates: the berry's parent entry points
    // at chunk a, whose cx is 1.
    EXPECT_EQ( 1, to_bush->multilink.link.eid.ucid.cx );
    EXPECT_EQ( 0, a->flags & CHUNK_FLAG_LINKS_ONLINE );
    EXPECT_EQ( 0, b->flags & CHUNK_FLAG_LINKS_ONLINE ) << "the neighbour lost its flag";
    // The handle to the removed entity converts to its dead offline form, with entity_idx -1.
    const entity_handle_t *handle = &MARRAY_AT( &E( bush )->links_ref_child, entity_handle_t, 1 );
    EXPECT_EQ( 0, handle->multilink.online ) << "the dead handle went offline without asserting";
    EXPECT_EQ( -1, handle->multilink.link.eid.entity_idx ) << "in its dead form";

    // The partner chunk's cell waiting for its chunk: the relation stays offline.
    world()->interactive_sockets[ 0 ].active_context_p->chunks[ ActiveContextCellIndex(
        world()->interactive_sockets[ 0 ].active_context_p, &b->ucid ) ] = nullptr;
    // With b's cell emptied, converting back to online fails as a whole: a's flag stays clear and
    // its links stay offline.
    Chunk3dConvertLinksToOnline( a );
    EXPECT_EQ( 0, a->flags & CHUNK_FLAG_LINKS_ONLINE );
    EXPECT_EQ( 0, to_berry->multilink.online );
    // Out of the cube altogether.
    Play( 0, { -3, 0, 1, 0 }, { a } );
    // Centred at cx -3, the context no longer covers b, so the conversion is refused again.
    Chunk3dConvertLinksToOnline( a );
    EXPECT_EQ( 0, a->flags & CHUNK_FLAG_LINKS_ONLINE );
    EXPECT_EQ( 0, to_berry->multilink.online );
    // With the context holding both chunks again, a goes online; the dead handle is not treated as
    // a partner that must be present.
    Play( 0, { 1, 0, 1, 0 }, { a, b } );
    Chunk3dConvertLinksToOnline( a );
    EXPECT_NE( 0, a->flags & CHUNK_FLAG_LINKS_ONLINE ) << "the dead handle does not hold the chunk back";
    EXPECT_EQ( 1, to_berry->multilink.online );
    EXPECT_EQ( 1, to_bush->multilink.online );
    EXPECT_EQ( 1, block_side->multilink.online );
    // Once online, the berry's entry names the bush by its live chunk pointer again.
    EXPECT_EQ( a, to_bush->multilink.link.neid.chunk );
    // b gets its own conversion before its flag is checked.
    Chunk3dConvertLinksToOnline( b );
    EXPECT_NE( 0, b->flags & CHUNK_FLAG_LINKS_ONLINE );

    // Both handles are released, and the berry's parent reference goes with them.
    EntityHandleReduceCount( &bush, 0 );
    EntityHandleReduceCount( &bush, 1 );
    EXPECT_EQ( 0, E( berry )->links_ref_parent.nb_elements );
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlag( &bush, ENTITY_FLAG_SENTIENT ) );
}

// --- Removal and moves -------------------------------------------------------------------

TEST_F( Entities, RemovalCompactsAndReferencesFollow ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // Socket 1 plays with spawn chunk {1, 0, 0}, so the removed references can be checked as
    // coordinates relative to it.
    InteractiveSocket *socket = Play( 1, { 1, 0, 1, 0 }, { chunk } );
    socket->spawn_ucid = { 1, 0, 0, 0 };
    // Volatile order is first at 0, holder at 1 and player at 2, and the bag sits alone in the
    // stable list. Removing first moves the player, the last entry, into slot 0.
    const neid_t first = Bare( chunk, NEID_LIST_VOLATILE, 3 );
    const neid_t holder = Bare( chunk, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
    const neid_t player = Bare( chunk, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT | ENTITY_FLAG_INTERACTIVE );
    const neid_t bag = Bare( chunk, NEID_LIST_STABLE, 5 );
    socket->monster_neid = player;
    SimulationContext dummy;
    // The player is reachable through every kind of reference a move has to update: the socket's
    // monster_neid, the bag's parent link, the holder's handle, a self-handle and a looping
    // sound's owner index.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &player, &bag, LINK_HOLD, 1 ) );
    int32_t id = -1;
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &holder, &player, &id ) );
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &player, &player, &id ) );
    sound_handle_t loop = {};
    loop.loop = 1;
    int32_t tracking = -1;
    // The looping sound is registered with owner index 2 in the volatile list, which is the
    // player's slot before the move.
    ASSERT_EQ( SUCCESS,
               ChunkAddSoundEvent2( chunk, &loop, E( player )->position, 2, NEID_LIST_VOLATILE, 0, &tracking ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &E( player )->sounds, tracking ) );

    neid_t gone = first;
    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &gone ) );
    const neid_t moved = { chunk, 0, NEID_LIST_VOLATILE };
    // The comparison is by entity pointer: the socket must name the slot that now holds the
    // player's record.
    EXPECT_EQ( E( moved ), socket->monster_neid.chunk ? E( socket->monster_neid ) : nullptr )
        << "the socket's reference followed the player";
    EXPECT_EQ( 0, socket->monster_neid.entity_idx );
    // entity_moved records that the socket's own entity changed slot.
    EXPECT_EQ( 1, socket->entity_moved );
    EXPECT_TRUE( NeidIsEqual( &MARRAY_AT( &E( bag )->parent_links, entity_link_t, 0 ).multilink, &moved ) )
        << "the held bag names the new slot";
    EXPECT_EQ( 0, EntityGetEntityFromHandle( &holder, 0 ).entity_idx ) << "the holder's handle followed";
    // The self-handle has both of its entries on the same entity, so both must be updated; the
    // parent search by the moved neid then finds the entry.
    EXPECT_EQ( 0, EntityGetEntityFromHandle( &moved, 0 ).entity_idx ) << "the self-handle stays paired";
    EXPECT_EQ( 2, E( moved )->links_ref_parent.nb_elements );
    EXPECT_GE( EntityFindParentReferenceIndexByNeid( E( moved ), &moved ), 0 );
    const sound_handle_t *h = &MARRAY_AT( &chunk->persistent.sound_handles, sound_handle_t, 0 );
    EXPECT_EQ( 0, h->entity_idx ) << "the looping sound's owner index followed";
    // last_move_tick + 1 is not 0, so the tick is no longer -1 after the move.
    EXPECT_NE( 0, E( moved )->last_move_tick + 1 );
    MArray *removed = &socket->removed_entities[ NEID_LIST_VOLATILE ];
    // The removal reports two references to the socket: index 0 for the removed entity and index 2
    // for the player's old slot.
    ASSERT_EQ( 2, removed->nb_elements ) << "the removed reference and the moved one's old reference";
    EXPECT_EQ( 0, MARRAY_AT( removed, eid_t, 0 ).entity_idx );
    EXPECT_EQ( 2, MARRAY_AT( removed, eid_t, 1 ).entity_idx );
    // Coordinates are relative to spawn_ucid: chunk {1, 0, 1} minus spawn {1, 0, 0} gives cx 0 and
    // cz 1.
    EXPECT_EQ( 0, MARRAY_AT( removed, eid_t, 0 ).ucid.cx ) << "relative to the spawn chunk";
    EXPECT_EQ( 1, MARRAY_AT( removed, eid_t, 0 ).ucid.cz );

    // Removing the last entity moves nothing.
    MArrayEmpty( removed );
    neid_t last = { chunk, 1, NEID_LIST_VOLATILE };
    // The holder's handle and its sentience are cleared first, so the removal runs on a plain
    // entity.
    EntityHandleReduceCount( &last, 0 );
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlag( &last, ENTITY_FLAG_SENTIENT ) );
    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &last ) );
    EXPECT_EQ( 1, removed->nb_elements );
    EXPECT_EQ( 0, socket->monster_neid.entity_idx );

    // Moving the player to its chunk's stable list and back.
    neid_t p = socket->monster_neid;
    // Moving the player to the stable list appends it after the bag, at stable index 1. The socket
    // and the bag's link follow both the new list and the new index.
    ASSERT_EQ( SUCCESS, ChunkChangeEntityStableStatus( &p, true ) );
    EXPECT_EQ( NEID_LIST_STABLE, p.list );
    EXPECT_EQ( 1, p.entity_idx );
    EXPECT_EQ( p.list, socket->monster_neid.list );
    EXPECT_TRUE( NeidIsEqual( &MARRAY_AT( &E( bag )->parent_links, entity_link_t, 0 ).multilink, &p ) );
    // The player goes back to volatile, and then a second volatile request must leave its index
    // unchanged.
    neid_t same = p;
    ASSERT_EQ( SUCCESS, ChunkChangeEntityStableStatus( &same, false ) );
    neid_t again = same;
    ASSERT_EQ( SUCCESS, ChunkChangeEntityStableStatus( &again, false ) );
    EXPECT_EQ( same.entity_idx, again.entity_idx ) << "volatile to volatile changes nothing";

    // Cleanup releases the self-handle, then the interactive flag, then sentience.
    EntityHandleReduceCount( &again, 0 );
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlagInteractive( &again, MAKE_NON_INTERACTIVE_ON_EXIT ) );
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlag( &again, ENTITY_FLAG_SENTIENT ) );
}

TEST_F( Entities, StableEntityLeavingItsListEndsSupports ) {
    // Table and cup are stable entities in a. The table supports the cup and rests on block 3 of
    // a.
    Chunk3d *a = Leaf( 1, 0, 1 );
    Chunk3d *b = Leaf( 1, 0, 2 );
    Play( 0, { 1, 0, 1, 0 }, { a, b } );
    const neid_t table = Bare( a, NEID_LIST_STABLE, 21 );
    const neid_t cup = Bare( a, NEID_LIST_STABLE, 3 );
    SimulationContext dummy;
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &table, &cup, LINK_SUPPORT, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateWithTerrainParent( a, 3, &table, LINK_SUPPORT_TERRAIN, -1 ) );
    neid_t n = table;
    // Position z 17 becomes 1 in chunk b, which lies one chunk further along z: 17 - 16 = 1.
    E( n )->position[ 2 ] = 17.0f;
    // ChunkMoveEntityWrapper moves the table into b through b's volatile list and ends its
    // supports in both directions.
    ASSERT_EQ( SUCCESS, ChunkMoveEntityWrapper( &world()->interactive_sockets[ 0 ], &n, &b->ucid ) );
    EXPECT_EQ( b, n.chunk );
    EXPECT_EQ( NEID_LIST_VOLATILE, n.list ) << "an entity arrives through the volatile list";
    EXPECT_FLOAT_EQ( 1.0f, E( n )->position[ 2 ] );
    EXPECT_EQ( 0, E( n )->parent_links.nb_elements ) << "its own support ended";
    EXPECT_EQ( 0, E( n )->child_links.nb_elements ) << "and the support it gave";
    // The cup, last in a's stable list, took slot 0. Its support parent is gone, and so is a's
    // terrain link record for the table.
    const neid_t cup_now = { a, 0, NEID_LIST_STABLE };
    EXPECT_EQ( E( cup_now ), MARRAY_AT( &a->persistent.stable_entities, entity_t *, 0 ) );
    EXPECT_EQ( 3, E( cup_now )->type ) << "the cup took the freed slot";
    EXPECT_EQ( 0, E( cup_now )->parent_links.nb_elements );
    EXPECT_EQ( 0, a->persistent.links_to_entities.nb_elements );
    (void)cup;
}

TEST_F( Entities, PositionToBlockAcrossChunks ) {
    // Positions are relative to base chunk {5, 2, 5}, and the block index is x + 16 y + 256 z.
    // First case: x -0.5 falls in cx 4 at block x 15, z 17 falls in cz 6 at block z 1, and y 3.2
    // gives block y 3, so the index is 15 + 48 + 256 = 319.
    struct {
        const char *name;
        float position[ 3 ];
        ucid_t ucid;
        int32_t index;
    } cases[] = {
        { "negative x and z past 16", { -0.5f, 3.2f, 17.0f }, { 4, 2, 6, 0 }, 319 },
        { "inside", { 15.0f, 0.0f, 1.0f }, { 5, 2, 5, 0 }, 271 },
        { "exactly 16 is the next chunk", { 16.0f, 0.0f, 0.0f }, { 6, 2, 5, 0 }, 0 },
    };
    // The third case shows that exactly 16 already belongs to the next chunk, at block index 0.
    const ucid_t base = { 5, 2, 5, 0 };
    for ( const auto &c : cases ) {
        ucid_t ucid;
        int32_t index = -1;
        PositionToChunkAndBlockIndex( &base, c.position, &ucid, &index );
        EXPECT_EQ( c.index, index ) << c.name;
        EXPECT_TRUE( UcidIsEqual( &c.ucid, &ucid ) ) << c.name;
    }
}

// --- Sounds --------------------------------------------------------------------------------

TEST_F( Entities, RemovingAHandleMovesTheLastOne ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // Two one-off sounds with last 500 and no owner, then a looping one owned by stable entity 0,
    // give handles 0, 1 and 2.
    const neid_t owner = Bare( chunk, NEID_LIST_STABLE, 9 );
    sound_handle_t sound = {};
    sound.last = 500;
    int32_t id = -1;
    for ( int32_t i = 0; i < 2; i++ ) {
        ASSERT_EQ( SUCCESS, ChunkAddSoundEvent2( chunk, &sound, E( owner )->position, -1, 0, -1, &id ) );
    }
    sound.loop = 1;
    ASSERT_EQ( SUCCESS, ChunkAddSoundEvent2( chunk, &sound, E( owner )->position, 0, NEID_LIST_STABLE, 0, &id ) );
    EXPECT_EQ( 2, id );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &E( owner )->sounds, id ) );
    // Before Play nobody simulates the chunk, and no notification is counted.
    EXPECT_EQ( 0, chunk->sound_notification_count ) << "nobody simulates the chunk";

    Play( 0, { 1, 0, 1, 0 }, { chunk } );
    // Removing handle 0 moves the last handle, the looping one, into slot 0 and rewrites its
    // owner's sounds entry from 2 to 0.
    ASSERT_EQ( SUCCESS, ChunkRemoveSoundEvent( chunk, 0 ) );
    EXPECT_EQ( 2, chunk->persistent.sound_handles.nb_elements );
    EXPECT_EQ( 1, MARRAY_AT( &chunk->persistent.sound_handles, sound_handle_t, 0 ).loop ) << "handle 2 moved to 0";
    EXPECT_EQ( 0, MARRAY_AT( &E( owner )->sounds, int32_t, 0 ) ) << "its owner's entry follows";
    ASSERT_EQ( 1, chunk->sound_notification_count );
    // One removal record of SOUND_NOTIFICATION_REMOVE_SIZE bytes is queued. Its second word is the
    // removed id, 0.
    ASSERT_EQ( SOUND_NOTIFICATION_REMOVE_SIZE, chunk->sound_notifications.nb_elements );
    EXPECT_EQ( 3, ReadInt32( &chunk->sound_notifications, 0 ) );
    EXPECT_EQ( 0, ReadInt32( &chunk->sound_notifications, 4 ) );

    // One-off sounds die 200 ticks after their issue.
    world()->tick = 500;
    ASSERT_EQ( SUCCESS, ChunkRemoveObsoleteSoundEvents( chunk ) );
    EXPECT_EQ( 2, chunk->persistent.sound_handles.nb_elements ) << "last 500 is not earlier than tick 500";
    world()->tick = 501;
    ASSERT_EQ( SUCCESS, ChunkRemoveObsoleteSoundEvents( chunk ) );
    EXPECT_EQ( 1, chunk->persistent.sound_handles.nb_elements ) << "the looping sound stays";
    // The obsolete-sound removal queues a second notification.
    EXPECT_EQ( 2, chunk->sound_notification_count );
    // The looping handle and the owner's entry are cleared by hand before the name checks below.
    ASSERT_EQ( SUCCESS, ChunkRemoveSoundEvent( chunk, 0 ) );
    MArrayEmpty( &E( owner )->sounds );

    const size_t handles_before = (size_t)chunk->persistent.sound_handles.nb_elements;
    // IssueSound with an empty name and with a name not among the sounds both return SUCCESS and
    // add no handle.
    ASSERT_EQ( SUCCESS, IssueSound( chunk, E( owner ), "" ) );
    ASSERT_EQ( SUCCESS, IssueSound( chunk, E( owner ), "no such sound here.wav" ) );
    EXPECT_EQ( handles_before, (size_t)chunk->persistent.sound_handles.nb_elements )
        << "an empty or unknown name plays nothing and does not assert";
}

TEST_F( Entities, LoopingSoundFollowsItsOwner ) {
    Chunk3d *a = Leaf( 1, 0, 1 );
    Chunk3d *b = Leaf( 2, 0, 1 );
    // far, at cx 6, is not among the chunks given to Play, so a move there is seen by no one.
    Chunk3d *far = Leaf( 6, 0, 1 );
    const neid_t wolf = Bare( a, NEID_LIST_VOLATILE, 9 );
    // An unrelated sound in b gives b one handle already, so the moved handle gets id 1 there.
    sound_handle_t other = {};
    ASSERT_EQ( SUCCESS, ChunkAddSoundEvent2( b, &other, E( wolf )->position, -1, 0, -1, nullptr ) );
    sound_handle_t loop = {};
    loop.loop = 1;
    loop.snd = 42;
    int32_t id = -1;
    ASSERT_EQ( SUCCESS, ChunkAddSoundEvent2( a, &loop, E( wolf )->position, 0, NEID_LIST_VOLATILE, 0, &id ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &E( wolf )->sounds, id ) );
    Play( 0, { 1, 0, 1, 0 }, { a, b } );

    neid_t n = wolf;
    // Moving from a to b queues a move record in a and a new-sound record in b; both are checked
    // byte by byte below.
    E( n )->position[ 0 ] = 1.25f;
    ASSERT_EQ( SUCCESS, ChunkMoveEntity( &n, b, false ) );
    ASSERT_EQ( 1, a->sound_notification_count );
    ASSERT_EQ( SOUND_NOTIFICATION_MOVE_SIZE, a->sound_notifications.nb_elements );
    const MArray *moves = &a->sound_notifications;
    // The move record holds the old id 0, the chunk delta 1, 0, 0 because b is one chunk along x,
    // the new id 1, and the position 1.25 as a float at byte 24.
    EXPECT_EQ( 2, ReadInt32( moves, 0 ) );
    EXPECT_EQ( 0, ReadInt32( moves, 4 ) ) << "old tracking id";
    EXPECT_EQ( 1, ReadInt32( moves, 8 ) ) << "dcx";
    EXPECT_EQ( 0, ReadInt32( moves, 12 ) );
    EXPECT_EQ( 0, ReadInt32( moves, 16 ) );
    EXPECT_EQ( 1, ReadInt32( moves, 20 ) ) << "new id: the new chunk's former count";
    EXPECT_EQ( 1.25f, ReadFloat( moves, 24 ) );
    ASSERT_EQ( 1, b->sound_notification_count );
    ASSERT_EQ( SOUND_NOTIFICATION_NEW_SIZE, b->sound_notifications.nb_elements );
    const MArray *news = &b->sound_notifications;
    // The new-sound record carries the resource 42 at byte 16 and the loop flag at byte 24, with
    // byte 32 holding the new id 1. Bytes 4 and 25 to 31 must be zero.
    EXPECT_EQ( 4, ReadInt32( news, 0 ) );
    EXPECT_EQ( 0, ReadInt32( news, 4 ) ) << "reserved bytes are zero";
    EXPECT_EQ( 42, ReadInt32( news, 16 ) ) << "the handle's resource";
    EXPECT_EQ( 1, ((const uint8_t *)news->elements)[ 24 ] ) << "loop";
    for ( int32_t i = 25; i < 32; i++ ) {
        EXPECT_EQ( 0, ( (const uint8_t *)news->elements )[ i ] ) << "padding byte " << i;
    }
    EXPECT_EQ( 1, ReadInt32( news, 32 ) );
    EXPECT_EQ( 1, MARRAY_AT( &E( n )->sounds, int32_t, 0 ) );
    EXPECT_EQ( 0, a->persistent.sound_handles.nb_elements );

    // Out of view: only a removal.
    MArrayEmpty( &b->sound_notifications );
    b->sound_notification_count = 0;
    // Moving to far queues only a removal in b and nothing in far, since no one sees far. The
    // handle still moves with its owner, becoming id 0 there.
    ASSERT_EQ( SUCCESS, ChunkMoveEntity( &n, far, false ) );
    ASSERT_EQ( 1, b->sound_notification_count );
    EXPECT_EQ( 3, ReadInt32( &b->sound_notifications, 0 ) );
    EXPECT_EQ( 1, ReadInt32( &b->sound_notifications, 4 ) );
    EXPECT_EQ( 0, far->sound_notification_count );
    EXPECT_EQ( 0, MARRAY_AT( &E( n )->sounds, int32_t, 0 ) ) << "the handle still followed";
    EXPECT_EQ( 1, far->persistent.sound_handles.nb_elements );

    // Removing the owner removes its sound handles as well.
    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &n ) );
    EXPECT_EQ( 0, far->persistent.sound_handles.nb_elements ) << "the owner's handles go before it";
}

// --- Flags -------------------------------------------------------------------------------

TEST_F( Entities, WrittenSpellsAddedTwiceMakeOneParser ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // The book is given CAP_WRITTEN_SPELLS before the flag is added.
    const neid_t book = Bare( chunk, NEID_LIST_VOLATILE, 29 );
    E( book )->capabilities = CAP_WRITTEN_SPELLS;
    ASSERT_EQ( SUCCESS, EntityModifyAddFlag( ENTITY_FLAG_HAS_WRITTEN_SPELLS, &book ) );
    // The appended byte-code word marks the parser. If the second add built a fresh parser, the
    // byte code would be empty again.
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &E( book )->written_spells->byte_code, 1 ) );
    ASSERT_EQ( SUCCESS, EntityModifyAddFlag( ENTITY_FLAG_HAS_WRITTEN_SPELLS, &book ) );
    EXPECT_EQ( 1, E( book )->written_spells->byte_code.nb_elements ) << "the second add keeps the first parser";
    // Adding ENTITY_FLAG_INVULNERABLE is checked only for its bit.
    ASSERT_EQ( SUCCESS, EntityModifyAddFlag( ENTITY_FLAG_INVULNERABLE, &book ) );
    EXPECT_NE( 0u, E( book )->flags & ENTITY_FLAG_INVULNERABLE );
    neid_t n = book;
    // Removing the book returns its record, and the entity pool ends empty.
    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &n ) );
    EXPECT_EQ( 0, world()->entity_pool.total_count );
}

// A chunk list emptied at unload gives its records back with whatever the
// scripts made: the records handed out next (a stone, a blade of grass) come
// without a parser, threads, skills or written spells, and get them again
// only when asked (a spell's augment, a loaded sentient record), on the same
// record.
TEST_F( Entities, ARecordGivenBackWithItsScriptsComesBackWithout ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // The mage gets sentience, two threads and a menu handle entry. The book gets a written-spells
    // parser with one byte-code word. Both records are remembered by address.
    const neid_t mage = Bare( chunk, NEID_LIST_VOLATILE, 1 );
    ASSERT_EQ( SUCCESS, EntityModifyAddFlag( ENTITY_FLAG_SENTIENT, &mage ) );
    Thread( mage, 1, ACTION_ON_RETURN_RELAUNCH, 0 );
    Thread( mage, 1, ACTION_ON_RETURN_RELAUNCH, 0 );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &E( mage )->menu_entity_handles, 7 ) );
    const neid_t book = Bare( chunk, NEID_LIST_VOLATILE, 29 );
    E( book )->capabilities = CAP_WRITTEN_SPELLS;
    ASSERT_EQ( SUCCESS, EntityModifyAddFlag( ENTITY_FLAG_HAS_WRITTEN_SPELLS, &book ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &E( book )->written_spells->byte_code, 1 ) );
    const std::set<const entity_t *> given_back = { E( mage ), E( book ) };
    ASSERT_FALSE( EntitySentientIsNull( E( mage ) ) );
    ASSERT_FALSE( EntityWrittenSpellsIsNull( E( book ) ) );

    // EntityArrayEmpty gives every record of the volatile list back to the pool, and the mage's
    // threads go back with them.
    EntityArrayEmpty( &chunk->persistent.volatile_entities );
    EXPECT_EQ( 0, world()->entity_pool.total_count );
    EXPECT_EQ( 0, world()->thread_context_pool.total_count ) << "the mage's threads went with it";

    // The next two entities reuse those very records, as the set comparison shows, so every
    // script-made sub-record must come back null or empty.
    const neid_t stone = Bare( chunk, NEID_LIST_VOLATILE, 31 );
    const neid_t grass = Bare( chunk, NEID_LIST_VOLATILE, 11 );
    EXPECT_EQ( given_back, ( std::set<const entity_t *>{ E( stone ), E( grass ) } ) )
        << "the pool hands out the records given back";
    for ( const neid_t &n : { stone, grass } ) {
        const entity_t *e = E( n );
        EXPECT_TRUE( EntitySentientIsNull( e ) ) << EntityGetName( e );
        EXPECT_TRUE( EntityWrittenSpellsIsNull( e ) ) << EntityGetName( e );
        EXPECT_EQ( nullptr, e->parser.byte_code.elements );
        EXPECT_EQ( nullptr, e->written_spells ) << "no parser kept for written spells";
        EXPECT_EQ( nullptr, e->thread_pointers.elements );
        EXPECT_EQ( nullptr, e->menu_entity_handles.elements );
        EXPECT_EQ( nullptr, e->skill_set.words.elements );
        EXPECT_EQ( 0, e->skill_set.number_of_bits );
        // The parser's restore point is reset to PARSER_NO_RESTORE_POINT as well.
        EXPECT_EQ( PARSER_NO_RESTORE_POINT, e->parser.restore_point_code_length );
    }

    // Asked again, the stone gets a working sub-record of its own.
    E( stone )->capabilities = 0;
    // Adding sentience to the reused record builds a new sub-record: a parser with an
    // instruction_set, an empty thread list that accepts a thread, and a skill set with a nonzero
    // element size.
    ASSERT_EQ( SUCCESS, EntityModifyAddFlag( ENTITY_FLAG_SENTIENT, &stone ) );
    EXPECT_FALSE( EntitySentientIsNull( E( stone ) ) );
    EXPECT_NE( nullptr, E( stone )->parser.instruction_set ) << "the parser is set up for the entity scripts";
    EXPECT_EQ( 0, MArraySize( &E( stone )->thread_pointers ) );
    Thread( stone, 1, ACTION_ON_RETURN_RELAUNCH, 0 );
    EXPECT_EQ( 1, MArraySize( &E( stone )->thread_pointers ) );
    EXPECT_NE( 0, E( stone )->skill_set.words.element_size ) << "a skill set of its own";
}

TEST_F( Entities, RemovingSentienceAbortsAndReleases ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    const neid_t mage = Bare( chunk, NEID_LIST_VOLATILE, 1 );
    const neid_t target = Bare( chunk, NEID_LIST_VOLATILE, 3 );
    // CAP_STABLE is set before sentience is added, so the add can be seen clearing it.
    E( mage )->capabilities = CAP_STABLE;
    ASSERT_EQ( SUCCESS, EntityModifyAddFlag( ENTITY_FLAG_SENTIENT, &mage ) );
    EXPECT_EQ( 0, E( mage )->capabilities & CAP_STABLE ) << "a sentient entity does not rest";
    EXPECT_EQ( 1, E( mage )->conscious );
    // The pool count is taken before the threads are made, so the three additions can be checked.
    const int32_t started = world()->thread_context_pool.total_count;
    for ( int32_t i = 0; i < 3; i++ ) {
        // Three threads with states -2, -3 and -4; the pool check after the removal covers all
        // three.
        Thread( mage, 1, ACTION_ON_RETURN_RELAUNCH, -2 - i );
    }
    int32_t id = -1;
    // A menu entry holding a handle to target is the reference that the removal must release.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &mage, &target, &id ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &E( mage )->menu_entity_handles, id ) );
    ASSERT_EQ( started + 3, world()->thread_context_pool.total_count );

    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlag( &mage, ENTITY_FLAG_SENTIENT ) );
    EXPECT_EQ( 0, world()->thread_context_pool.total_count ) << "every thread aborted";
    EXPECT_EQ( 0, E( target )->links_ref_parent.nb_elements ) << "the menu's handle released";
    EXPECT_TRUE( EntitySentientIsNull( E( mage ) ) );
    EXPECT_EQ( 0u, E( mage )->flags & ENTITY_FLAG_SENTIENT );
    EXPECT_EQ( 0, E( mage )->conscious );
    EXPECT_EQ( 0, E( mage )->capabilities & CAP_STABLE ) << "only the model variant gives rest back";
}

TEST_F( Entities, StoppingSocketsSettleTheWorld ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // Each case sets the states and stopping reasons of four sockets and the world state, then
    // runs InteractiveSocketsStopFinalizeIfNeeded. Stopping sockets must become CONNECTED, and the
    // world must end in the listed state: NONE, RUNNING or SUSPENDED.
    struct {
        const char *name;
        int32_t world_state;
        int32_t states[ 4 ];
        int32_t reasons[ 4 ];
        int32_t expected;
    } cases[] = {
        { "reasons 0 and 1, no other player", WORLD_STATE_RUNNING,
          { IS_STATE_STOPPING, IS_STATE_STOPPING, IS_STATE_CONNECTED, IS_STATE_EMPTY }, { 0, 1, 0, 0 },
          WORLD_STATE_NONE },
        { "one still playing", WORLD_STATE_RUNNING,
          { IS_STATE_STOPPING, IS_STATE_PLAYING, IS_STATE_EMPTY, IS_STATE_EMPTY }, { 1, 0, 0, 0 },
          WORLD_STATE_RUNNING },
        { "death alone suspends", WORLD_STATE_RUNNING,
          { IS_STATE_STOPPING, IS_STATE_EMPTY, IS_STATE_EMPTY, IS_STATE_EMPTY }, { 1, 0, 0, 0 },
          WORLD_STATE_SUSPENDED },
        { "a saving world with nobody ends", WORLD_STATE_SAVING,
          { IS_STATE_CONNECTED, IS_STATE_EMPTY, IS_STATE_EMPTY, IS_STATE_EMPTY }, { 0, 0, 0, 0 },
          WORLD_STATE_NONE },
        { "a running world with nobody is suspended", WORLD_STATE_RUNNING,
          { IS_STATE_CONNECTED, IS_STATE_EMPTY, IS_STATE_EMPTY, IS_STATE_EMPTY }, { 0, 0, 0, 0 },
          WORLD_STATE_SUSPENDED },
    };
    for ( const auto &c : cases ) {
        for ( int32_t i = 0; i < 4; i++ ) {
            InteractiveSocket *s = &world()->interactive_sockets[ i ];
            s->state = c.states[ i ];
            s->stopping_reason = c.reasons[ i ];
            // Every context is centred on chunk {1, 0, 1}, so the chunk's cell index is the same
            // in each of them.
            s->active_context_p->center_ucid = { 1, 0, 1, 0 };
        }
        // The dying player's context still holds its chunk.
        InteractiveSocket *dying = &world()->interactive_sockets[ 0 ];
        const int32_t cell = ActiveContextCellIndex( dying->active_context_p, &chunk->ucid );
        // Socket 0 holds the chunk only in cases with reason 1, yet its cell must be empty after
        // finalizing in every case.
        dying->active_context_p->chunks[ cell ] = c.reasons[ 0 ] == 1 ? chunk : nullptr;
        // The mask starts with socket 0's bit; a stopping socket with reason 1 must clear it.
        chunk->simulated_interactive_sockets_mask = 1;
        world()->state = c.world_state;
        ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() ) << c.name;
        EXPECT_EQ( c.expected, world()->state ) << c.name;
        for ( int32_t i = 0; i < 4; i++ ) {
            if ( c.states[ i ] == IS_STATE_STOPPING ) {
                EXPECT_EQ( IS_STATE_CONNECTED, world()->interactive_sockets[ i ].state ) << c.name;
            }
        }
        EXPECT_EQ( nullptr, dying->active_context_p->chunks[ cell ] ) << c.name;
        if ( c.reasons[ 0 ] == 1 && c.states[ 0 ] == IS_STATE_STOPPING ) {
            EXPECT_EQ( 0, chunk->simulated_interactive_sockets_mask ) << c.name;
        }
    }
    // The server message that removes interactive entity 1 is compared with eight fixed bytes.
    world()->state = WORLD_STATE_SUSPENDED;
    uint8_t message[ 8 ];
    ServerRemoveInteractiveEntityMessage( 1, message );
    const uint8_t expected[ 8 ] = { 18, 0, 0, 0, 1, 0, 0, 0 };
    EXPECT_EQ( 0, memcmp( expected, message, 8 ) );
}

TEST_F( Entities, PlayerReleaseClearsTheInventory ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // Socket 2 gets the player through InteractiveSocketAssignMonster, which sets the player's
    // interactive flag.
    InteractiveSocket *socket = Play( 2, { 1, 0, 1, 0 }, { chunk } );
    const neid_t player = Bare( chunk, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
    const neid_t bag = Bare( chunk, NEID_LIST_VOLATILE, 5 );
    const neid_t apple = Bare( chunk, NEID_LIST_VOLATILE, 3 );
    ASSERT_EQ( SUCCESS, InteractiveSocketAssignMonster( socket, &player ) );
    EXPECT_NE( 0u, E( player )->flags & ENTITY_FLAG_INTERACTIVE );
    SimulationContext dummy;
    // The player wears the bag and the bag contains the apple. Socket handle list 1 then gets a
    // handle to the apple.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &player, &bag, LINK_WEAR, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &bag, &apple, LINK_CONTAIN, -1 ) );
    int32_t id = -1;
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &player, &apple, &id ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &socket->handle_ids[ 1 ], id ) );
    // EntityFindInteractiveParent walks up from the apple to the player. Starting from the player
    // itself, it finds nothing unless accept_self is true.
    EXPECT_EQ( player.entity_idx, EntityFindInteractiveParent( &apple, false ).entity_idx );
    EXPECT_EQ( nullptr, EntityFindInteractiveParent( &player, false ).chunk )
        << "an interactive entity outside any inventory without accept_self";
    // EntityIsAChildOf2 also sees the apple two links below the player.
    EXPECT_TRUE( EntityIsAChildOf2( E( apple ), E( player ), 0 ) );

    // Removing the interactive flag with reason 1 puts the socket into STOPPING with that reason
    // and drops its monster. It also clears the inventory flags down the tree and releases the
    // socket's handles.
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlagInteractive( &player, 1 ) );
    EXPECT_EQ( IS_STATE_STOPPING, socket->state );
    EXPECT_EQ( 1, socket->stopping_reason );
    EXPECT_EQ( nullptr, socket->monster_neid.chunk );
    EXPECT_EQ( 0u, E( player )->flags & ENTITY_FLAG_INTERACTIVE );
    EXPECT_EQ( 0u, E( apple )->flags & ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE );
    EXPECT_EQ( 0u, E( bag )->flags & ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE );
    EXPECT_EQ( 0, socket->handle_ids[ 1 ].nb_elements );
    EXPECT_EQ( 0, E( apple )->links_ref_parent.nb_elements ) << "the socket's handles released";
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlag( &player, ENTITY_FLAG_SENTIENT ) );
}

// --- Events --------------------------------------------------------------------------------

TEST_F( Entities, EventHandlersAndMarks ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // Event handlers are looked up in the entity's own symbol table. Two global function symbols
    // that resolve to byte-code address 1 are added by hand.
    const neid_t mage = Bare( chunk, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
    entity_t *m = E( mage );
    m->conscious = 1;  // a sleeper's events start nothing
    // A parameterless script and one with a parameter in the entity's own parser.
    MArrayAppendInt32( &m->parser.byte_code, 1 );
    // with_param gets a parameter type in slot 0, which the insert then refuses.
    for ( const char *name : { "on_hit", "with_param" } ) {
        ASSERT_EQ( SUCCESS, MArrayAppendEmpty( &m->parser.symbol_table.table ) );
        symbol_t *s = (symbol_t *)MArrayGetLast( &m->parser.symbol_table.table );
        MStringCopyChars( &s->name, name );
        MStringCopyChars( &s->scope, "global" );
        s->supertype = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
        s->symbol_type = SYMBOL_TYPE_FUNCTION;
        s->scope_ip = GLOBAL_SCOPE_IP;
        s->resolving_value = 1;
        s->param_types[ 0 ] = std::string( name ) == "with_param" ? 1 : 0;
    }
    struct {
        const char *name;
        const char *script;
        int32_t event;
        std::string text;
        int32_t handler;
    } cases[] = {
        { "missing script", "nothing", 0, "script 'nothing' not found", -1 },
        { "script with parameters", "with_param", 0, "script 'with_param' can not be activated: it has parameters",
          -1 },
        { "own script: object space", "on_hit", 1, "", 1 | ADDR_OBJECT_SPACE },
        { "the slot is taken", "on_hit", 1, "this event already has an activated script", 1 | ADDR_OBJECT_SPACE },
    };
    // The cases run in order: the third sets event 1, so the fourth finds that slot taken. Each
    // failure returns SUCCESS and reports through error.
    for ( const auto &c : cases ) {
        TestText error;
        TestText name( c.script );
        ASSERT_EQ( SUCCESS, EntityInsertEventHandler( m, c.event, &name, &error ) ) << c.name;
        EXPECT_EQ( c.text, error.str() ) << c.name;
        EXPECT_EQ( c.handler, m->event_handlers[ c.event ] ) << c.name;
    }
    TestText on_hit( "on_hit" );
    // EntityFindEventIdByScriptName returns slot 1, the slot that holds on_hit.
    EXPECT_EQ( 1, EntityFindEventIdByScriptName( m, &on_hit ) );
    EXPECT_TRUE( EntityHasEventWithScriptName( m, &on_hit ) );
    EntitySetEvent( m, 1 );
    EXPECT_TRUE( EntityIsEventRunning( m, 1 ) );
    // Marking event 1 sets bit 1 of event_running_mask: 1 << 1 = 2.
    EXPECT_EQ( 2u, m->event_running_mask );

    // A handler thread that ends clears its mark through the machine.
    vm_thread_context_sentient_t *thread = Thread( mage, 1 | ADDR_OBJECT_SPACE, ACTION_ON_RETURN_CLEAR_EVENT,
                                                   THREAD_RUNNING );
    // EntityScriptsEnvironment fills env for this entity and thread from the sentient host table.
    // vmReturn2 then uses env when the thread's ACTION_ON_RETURN_CLEAR_EVENT applies.
    const vm_handler_table_t *table = SentientHostHandlerTable();
    ASSERT_NE( nullptr, table );
    vmh_specific_context env;
    EntityScriptsEnvironment( &mage, thread, table, &env );
    uint8_t popped = 1;
    // Returning from the thread's only frame sets popped to 0 and removes both the thread and the
    // event mark.
    ASSERT_EQ( SUCCESS, vmReturn2( &thread->base, &popped, &env, 1 ) );
    EXPECT_EQ( 0, popped );
    EXPECT_FALSE( EntityIsEventRunning( m, 1 ) ) << "EntityClearEvent ran when the handler returned";
    EXPECT_EQ( 0, MArraySize( &m->thread_pointers ) );

    // Processing the event: a handler that only returns runs and ends at once.
    MArrayAppendInt32( &m->parser.byte_code, INSTR_RETURN );
    // The byte code is now [1, INSTR_RETURN], so handler address 1 with ADDR_OBJECT_SPACE lands on
    // the return.
    m->event_handlers[ 1 ] = 1 | ADDR_OBJECT_SPACE;
    TestText said;
    {
        SimulationContext context;
        // Processing event 1 with a context runs the handler to its end at once, leaving no thread
        // and no mark.
        ASSERT_EQ( SUCCESS, EntityProcessEvent( &mage, 1, nullptr, &said, &context ) );
    }
    EXPECT_EQ( "", said.str() );
    EXPECT_FALSE( EntityIsEventRunning( m, 1 ) );
    EXPECT_EQ( 0, MArraySize( &m->thread_pointers ) );
    // When the event is already marked running, processing it is refused with a message and starts
    // no thread.
    EntitySetEvent( m, 1 );
    ASSERT_EQ( SUCCESS, EntityProcessEvent( &mage, 1, nullptr, &said, nullptr ) );
    EXPECT_EQ( "the enchantment is already triggered", said.str() );
    EXPECT_EQ( 0, MArraySize( &m->thread_pointers ) ) << "no second handler";
    // The mark is cleared by hand before sentience is removed.
    EntityClearEvent( m, 1 );
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlag( &mage, ENTITY_FLAG_SENTIENT ) );
}

// --- Creation -----------------------------------------------------------------------------

namespace {

// Shared arguments for the creation calls: an orientation of four floats and a zero vector.
const float kOrientation[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
const float kZero[ 3 ] = { 0.0f, 0.0f, 0.0f };

// Counts a chunk's entities across both lists, so a creation is counted wherever it lands.
int32_t Count( const Chunk3d *chunk ) {
    return chunk->persistent.volatile_entities.nb_elements + chunk->persistent.stable_entities.nb_elements;
}

}  // namespace

TEST_F( Entities, CreationDefaults ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    const float position[ 3 ] = { 4.0f, 5.0f, 6.0f };
    neid_t wolf;
    int32_t result = -1;
    // The second argument false leaves the wolf in the volatile list; the apple below passes true
    // and lands in the stable list.
    ASSERT_EQ( SUCCESS, ChunkAddEntity( false, false, 9, 0, chunk, position, kOrientation, kZero, &wolf, &result ) );
    ASSERT_EQ( SPAWN_RESULT_OK, result );
    const entity_t *w = E( wolf );
    EXPECT_EQ( 9, w->type );
    EXPECT_EQ( 10000, w->sleepy ) << "wolves start sleepy";
    EXPECT_EQ( 10000, w->sleepy_announced );
    EXPECT_EQ( 14745, w->hunger );
    EXPECT_EQ( 32768, w->stamina );
    EXPECT_EQ( 32768, w->spirit );
    EXPECT_EQ( 3, w->reserved_state );
    EXPECT_EQ( 1, w->body_position );
    EXPECT_EQ( 1, w->conscious ) << "a sentient entity wakes";
    // Event slot 2 holds -1, so no handler is set there at creation.
    EXPECT_EQ( -1, w->event_handlers[ 2 ] );
    // The model's main script starts as one waiting thread.
    EXPECT_EQ( 1, MArraySize( &w->thread_pointers ) ) << "wolf_main started and waits";
    EXPECT_EQ( 4.0f, w->position[ 0 ] );
    EXPECT_EQ( world()->tick, w->creation_tick );
    // Bits 12 to 15 of w0 hold the version nibble, which must be 4 for a random identifier.
    EXPECT_EQ( 4u, ( w->uuid.w0 >> 12 ) & 0xFu ) << "a version-4 identifier";

    neid_t apple;
    ASSERT_EQ( SUCCESS, ChunkAddEntity( false, true, 3, 0, chunk, position, kOrientation, kZero, &apple, &result ) );
    EXPECT_EQ( NEID_LIST_STABLE, apple.list );
    EXPECT_EQ( 0, E( apple )->sleepy );
    EXPECT_TRUE( EntitySentientIsNull( E( apple ) ) );
    EXPECT_EQ( 0, E( apple )->icon_variant );
}

TEST_F( Entities, GemEnergyFixedByPositionAndChunk ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // Gem energy is fixed by the chunk seed and the position: the same seed gives the same value
    // and another seed gives another. Each gem type has its own range, as the case names give.
    chunk->seed = 12345;
    const float position[ 3 ] = { 3.5f, 2.25f, 7.0f };
    struct {
        const char *name;
        int32_t type;
        uint32_t seed;
        int32_t energy;
    } cases[] = {
        { "sapphire: r mod 2000 + 8000", 28, 12345, 8712 },
        { "the same place gives the same energy", 28, 12345, 8712 },
        { "another chunk seed another energy", 28, 12346, 8832 },
        { "ruby: r mod 800 + 200", 27, 12345, 512 },
    };
    for ( const auto &c : cases ) {
        chunk->seed = c.seed;
        neid_t gem;
        int32_t result = -1;
        ASSERT_EQ( SUCCESS, ChunkAddEntity( false, false, c.type, 0, chunk, position, kOrientation, kZero, &gem,
                                            &result ) );
        int32_t count = 0;
        // TAG_HAS_ENERGY_STORAGE holds four 16-bit words, read here as two int32 values, current
        // and maximum; both are equal at creation.
        const uint16_t *data = EntityTagsGetMultiTag( &E( gem )->tags, TAG_HAS_ENERGY_STORAGE, &count );
        ASSERT_NE( nullptr, data ) << c.name;
        ASSERT_EQ( 4, count ) << c.name;
        int32_t stored[ 2 ];
        memcpy( stored, data, 8 );
        EXPECT_EQ( c.energy, stored[ 0 ] ) << c.name;
        EXPECT_EQ( c.energy, stored[ 1 ] ) << c.name << ": current and maximum";
    }
}

TEST_F( Entities, BushGetsItsBerries ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    // The bush model's fruit anchor count is read first, and only 2 or 3 are accepted, since the
    // counts table gives 3 berries for both.
    const int32_t anchors = MArraySize( &ServerModelsGetSubtype( 24, 0 )->root_group.fruit_positions );
    ASSERT_TRUE( anchors == 2 || anchors == 3 ) << "the yew bush's model has " << anchors << " anchors";
    const float position[ 3 ] = { 8.0f, 2.0f, 8.0f };
    neid_t bush;
    int32_t result = -1;
    ASSERT_EQ( SUCCESS, ChunkAddNotMovingEntity( false, true, 24, 0, chunk, position, 0.0f, &bush, &result, false,
                                                 false, false ) );
    ASSERT_EQ( SPAWN_RESULT_OK, result );
    const entity_t *b = E( bush );
    // Each berry hangs from the bush by a LINK_HOLD whose extra is its index. The link is offline
    // and is resolved through EntityLinkToEcCoreOffline.
    ASSERT_EQ( 3, b->child_links.nb_elements ) << "2 or 3 anchors give exactly 3 berries";
    for ( int32_t i = 0; i < 3; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &b->child_links, entity_link_t, i );
        EXPECT_EQ( LINK_HOLD, link->type );
        EXPECT_EQ( i, link->extra ) << "berry " << i;
        EXPECT_EQ( 0, link->multilink.online ) << "made during generation: offline";
        const entity_t *berry = EntityLinkToEcCoreOffline( link, chunk );
        EXPECT_EQ( 23, berry->type );
        EXPECT_EQ( 1, berry->parent_links.nb_elements );
    }
    // Pins BushChildrenCount for several anchor counts and random values r.
    const struct {
        int32_t anchors;
        uint32_t r;
        int32_t count;
    } counts[] = { { 2, 7, 3 }, { 3, 7, 3 }, { 6, 0, 3 }, { 6, 5, 4 }, { 6, 7, 6 } };
    for ( const auto &c : counts ) {
        EXPECT_EQ( c.count, BushChildrenCount( c.anchors, c.r ) ) << c.anchors << " anchors, r " << c.r;
    }
    // Removal during generation takes the bush with its offline links.
    neid_t n = bush;
    // ChunkRemoveEntityDuringGeneration removes the bush together with the berries' offline parent
    // entries. The three berries stay in the stable list, one of them now at index 0.
    ASSERT_EQ( SUCCESS, ChunkRemoveEntityDuringGeneration( &n ) );
    const neid_t berry0 = { chunk, 0, NEID_LIST_STABLE };
    EXPECT_EQ( 0, E( berry0 )->parent_links.nb_elements );
    EXPECT_EQ( 3, chunk->persistent.stable_entities.nb_elements );
}

TEST_F( Entities, HalfMadeEntitiesStayOrGo ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    Play( 0, { 1, 0, 1, 0 }, { chunk } );
    const float position[ 3 ] = { 4.0f, 5.0f, 6.0f };
    // The wolf's name and the fire's background sound are replaced by values with no matching
    // script or sound, and restored after the loop from the copies saved in TestText.
    server_model_t *wolf = ServerModelsGet( 9 );
    server_model_t *fire = ServerModelsGet( 20 );
    TestText wolf_name;
    TestText fire_sound;
    ASSERT_EQ( SUCCESS, MStringCopy( &wolf_name, &wolf->base_model.name ) );
    ASSERT_EQ( SUCCESS, MStringCopy( &fire_sound, &fire->base_model.background_sound_filename ) );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &wolf->base_model.name, "lone wolf" ) );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &fire->base_model.background_sound_filename, "data\\sounds\\none.wav" ) );
    struct {
        const char *name;
        int32_t type;
        int32_t result;
        int32_t sounds;
    } cases[] = {
        { "no main script \"lone_wolf_main\"", 9, SPAWN_RESULT_NO_MAIN, 0 },
        { "no background sound in the manifest", 20, SPAWN_RESULT_NO_BACKGROUND_SOUND, 0 },
    };
    for ( const auto &c : cases ) {
        const int32_t before = Count( chunk );
        neid_t neid = { nullptr, -1, 0 };
        int32_t result = -1;
        // ChunkAddEntity reports the failure in result but keeps the half-made entity and hands
        // out no reference.
        ASSERT_EQ( SUCCESS, ChunkAddEntity( false, false, c.type, 0, chunk, position, kOrientation, kZero, &neid,
                                            &result ) );
        EXPECT_EQ( c.result, result ) << c.name;
        EXPECT_EQ( nullptr, neid.chunk ) << c.name << ": the reference is not handed out";
        EXPECT_EQ( before + 1, Count( chunk ) ) << c.name << ": the entity stays";
        EXPECT_EQ( c.sounds, chunk->persistent.sound_handles.nb_elements ) << c.name;

        // Spawn2, with its last argument true, takes the half-made entity back on failure, so the
        // count stays at before + 1 instead of growing.
        ASSERT_EQ( SUCCESS, Spawn2( false, false, c.type, 0, &result, nullptr, chunk, position, kZero, kZero,
                                    kOrientation, false, false, true ) );
        EXPECT_EQ( SPAWN_RESULT_FAILED, result ) << c.name;
        EXPECT_EQ( before + 1, Count( chunk ) ) << c.name << ": the spawn took its half-made entity back";
    }
    ASSERT_EQ( SUCCESS, MStringCopy( &wolf->base_model.name, &wolf_name.s ) );
    ASSERT_EQ( SUCCESS, MStringCopy( &fire->base_model.background_sound_filename, &fire_sound.s ) );
    neid_t flame;
    int32_t result = -1;
    // With the sound restored, the fire gets one looping handle that names its owner index, with
    // sound_idx 0 and added set.
    ASSERT_EQ( SUCCESS, ChunkAddEntity( false, false, 20, 0, chunk, position, kOrientation, kZero, &flame, &result ) );
    ASSERT_EQ( SPAWN_RESULT_OK, result );
    ASSERT_EQ( 1, E( flame )->sounds.nb_elements );
    const sound_handle_t *loop =
        &MARRAY_AT( &chunk->persistent.sound_handles, sound_handle_t, MARRAY_AT( &E( flame )->sounds, int32_t, 0 ) );
    EXPECT_EQ( 1, loop->loop );
    EXPECT_EQ( flame.entity_idx, loop->entity_idx );
    EXPECT_EQ( 0, loop->sound_idx );
    EXPECT_EQ( 1, loop->added );
}

TEST_F( Entities, PlacementCarriesIntoNeighbours ) {
    // The wrapper places a position relative to origin and carries it into the neighbouring chunk
    // when it crosses a face.
    Chunk3d *origin = Leaf( 1, 0, 1 );
    Chunk3d *east = Leaf( 2, 0, 1 );
    struct {
        const char *name;
        float position[ 3 ];
        bool online;
        int32_t answer;
        Chunk3d *chunk;
        float local_x;
    } cases[] = {
        { "inside the origin", { 3.0f, 1.0f, 1.0f }, false, 0, origin, 3.0f },
        { "carried east", { 17.5f, 1.0f, 1.0f }, false, 0, east, 1.5f },
        { "two chunks away is not loaded", { 33.0f, 1.0f, 1.0f }, false, SPAWN_RESULT_NOT_LOADED, nullptr, 0.0f },
        { "a neighbour never made", { -1.0f, 1.0f, 1.0f }, false, SPAWN_RESULT_NOT_LOADED, nullptr, 0.0f },
        { "online into a chunk nobody simulates", { 17.5f, 1.0f, 1.0f }, true, SPAWN_RESULT_NOT_SIMULATED, nullptr,
          0.0f },
    };
    for ( const auto &c : cases ) {
        Chunk3d *chunk = nullptr;
        // local starts at -99, so a write to it can be seen.
        vec3_t local = { -99, -99, -99 };
        const vec3_t at = { c.position[ 0 ], c.position[ 1 ], c.position[ 2 ] };
        const vec3_t no_offset = { 0, 0, 0 };
        // The chunk carrying alone: no collision check (the checks are the
        // collision suite's).
        EXPECT_EQ( c.answer, PotentialEntityHasCollisionWrapper( origin, &at, &no_offset, 3, 0, nullptr, &chunk,
                                                                 &local, false, false, nullptr, c.online ) )
            << c.name;
        // Worked cases: x 17.5 from cx 1 lands in east at 17.5 - 16 = 1.5. x 33 needs cx 3 and x
        // -1 needs cx 0, and neither chunk was made.
        EXPECT_EQ( c.chunk, chunk ) << c.name;
        if ( c.chunk != nullptr ) {
            EXPECT_EQ( c.local_x, local.x ) << c.name;
        }
    }
    // x 40 also lies beyond the chunks made, so ChunkAddNotMovingEntitySimple reports
    // SPAWN_RESULT_NOT_LOADED and creates nothing.
    int32_t result = -1;
    const float far[ 3 ] = { 40.0f, 1.0f, 1.0f };
    ASSERT_EQ( SUCCESS, ChunkAddNotMovingEntitySimple( origin, far, 3, &result, nullptr ) );
    EXPECT_EQ( SPAWN_RESULT_NOT_LOADED, result );
    EXPECT_EQ( 0, Count( origin ) );
}

TEST_F( Entities, FountainThrowsOrGivesUp ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    const neid_t tree = Bare( chunk, NEID_LIST_STABLE, 6 );
    E( tree )->position[ 0 ] = 8.0f;
    E( tree )->position[ 1 ] = 4.0f;
    E( tree )->position[ 2 ] = 8.0f;
    InteractiveSocket *socket = Play( 0, { 1, 0, 1, 0 }, { chunk } );
    bool spawned = true;
    // With a simulated mask of 0, every candidate is refused, yet the call still returns SUCCESS
    // with spawned false.
    chunk->simulated_interactive_sockets_mask = 0;
    ASSERT_EQ( SUCCESS, ChunkAddEntityFountainAboveNeid( &tree, 3, &spawned, 1.0f, 2.0f, 1.0f ) );
    EXPECT_FALSE( spawned ) << "five refused candidates: nothing spawned, still a success";
    EXPECT_EQ( 1, Count( chunk ) );
    chunk->simulated_interactive_sockets_mask = 1;
    // With distance 0 and height 1, the apple starts straight above the tree at y 4 + 1 = 5 and
    // must leave with the fixed launch speed, pointing upward.
    ASSERT_EQ( SUCCESS, ChunkAddEntityFountainAboveNeid( &tree, 3, &spawned, 0.0f, 0.0f, 1.0f ) );
    EXPECT_TRUE( spawned );
    ASSERT_EQ( 1, chunk->persistent.volatile_entities.nb_elements );
    const neid_t apple = { chunk, 0, NEID_LIST_VOLATILE };
    EXPECT_EQ( 3, E( apple )->type );
    EXPECT_EQ( 5.0f, E( apple )->position[ 1 ] ) << "raised by the height, thrown from distance 0";
    const float *v = E( apple )->speed;
    EXPECT_NEAR( 0.019994998f, sqrtf( v[ 0 ] * v[ 0 ] + v[ 1 ] * v[ 1 ] + v[ 2 ] * v[ 2 ] ), 1e-6f )
        << "launched at the fixed speed along a unit direction";
    EXPECT_GE( v[ 1 ], 0.0f ) << "upwards: the elevation lies in [0, pi / 2)";
    (void)socket;
}

TEST_F( Entities, SoundsFollowTheirOwnerWithNobodyWatching ) {
    Chunk3d *a = Leaf( 1, 0, 1 );
    Chunk3d *b = Leaf( 2, 0, 1 );
    // The same move as in LoopingSoundFollowsItsOwner but without Play: the handle still moves,
    // its id is 0 because b has no other handles, and no notification is queued.
    const neid_t wolf = Bare( a, NEID_LIST_VOLATILE, 9 );
    sound_handle_t loop = {};
    loop.loop = 1;
    int32_t id = -1;
    ASSERT_EQ( SUCCESS, ChunkAddSoundEvent2( a, &loop, E( wolf )->position, 0, NEID_LIST_VOLATILE, 0, &id ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &E( wolf )->sounds, id ) );
    neid_t n = wolf;
    ASSERT_EQ( SUCCESS, ChunkMoveEntity( &n, b, false ) );
    EXPECT_EQ( 0, a->persistent.sound_handles.nb_elements ) << "no handle left behind in the old chunk";
    ASSERT_EQ( 1, b->persistent.sound_handles.nb_elements );
    EXPECT_EQ( 0, MARRAY_AT( &E( n )->sounds, int32_t, 0 ) );
    EXPECT_EQ( 0, a->sound_notification_count + b->sound_notification_count ) << "and nobody told";
    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &n ) );
    EXPECT_EQ( 0, b->persistent.sound_handles.nb_elements );
}

TEST_F( Entities, ModelGetters ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    const float position[ 3 ] = { 4.0f, 5.0f, 6.0f };
    neid_t human;
    int32_t result = -1;
    // Created with the first argument true; the last check shows that no main thread starts.
    ASSERT_EQ( SUCCESS, ChunkAddEntity( true, false, 1, 0, chunk, position, kOrientation, kZero, &human, &result ) );
    ASSERT_EQ( SPAWN_RESULT_OK, result );
    const entity_t *h = E( human );
    // Hand 0 means no hand selected and gives 0. Hand 3 takes the larger reach of hands 1 and 2.
    EXPECT_EQ( 0.0f, EntityGetHandReach( h, 0 ) ) << "no hand selected";
    const float one = EntityGetHandReach( h, 1 );
    const float two = EntityGetHandReach( h, 2 );
    EXPECT_EQ( one > two ? one : two, EntityGetHandReach( h, 3 ) ) << "both hands: the larger reach";
    EXPECT_NE( RESOURCE_ID_INVALID, EntityGetIconResourceId( h ) );
    // A copy whose icon_variant of 7 lies past the model's icons gives RESOURCE_ID_INVALID.
    entity_t copy = *h;
    copy.icon_variant = 7;
    EXPECT_EQ( RESOURCE_ID_INVALID, EntityGetIconResourceId( &copy ) ) << "beyond the icon list";
    EXPECT_EQ( 0, MArraySize( &h->thread_pointers ) ) << "no_main starts nothing";
}

// The names the console lines put together: an article by the first sound,
// "the" before a name, and a plural that English would write. Each row is a
// name whose shape a letter rule gets wrong ("boxs", "wolfs", "slab of meats").
TEST( EntityNames, ArticlesAndPluralsReadAsEnglish ) {
    // Each row gives the type, the article ArticleFor picks, the AName and TheName texts, and the
    // plural from EntityTypeGetPluralName. Low grass keeps its singular form, and slab of meat
    // pluralises its first noun.
    const struct {
        int32_t type;
        const char *article;
        const char *a_name;
        const char *the;
        const char *plural;
    } cases[] = {
        { 17, "an", "an axe", "the axe", "axes" },
        { 3, "an", "an apple", "the apple", "apples" },
        { 4, "a", "a box", "the box", "boxes" },
        { 9, "a", "a wolf", "the wolf", "wolves" },
        { 15, "a", "a slab of meat", "the slab of meat", "slabs of meat" },
        { 23, "a", "a yew berry", "the yew berry", "yew berries" },
        { 26, "a", "a white currant bush", "the white currant bush", "white currant bushes" },
        { 10, "a", "a low grass", "the low grass", "low grass" },
        { 20, "a", "a fire entity", "the fire entity", "fire entities" },
        { 27, "a", "a ruby", "the ruby", "rubies" },
    };
    for ( const auto &c : cases ) {
        const char *name = EntityTypeGetName( c.type );
        EXPECT_STREQ( c.article, ArticleFor( name ) ) << name;
        EXPECT_STREQ( c.a_name, AName( name ).text ) << name;
        EXPECT_STREQ( c.the, TheName( name ).text ) << name;
        EXPECT_STREQ( c.plural, EntityTypeGetPluralName( c.type ) ) << name;
    }
}
