// Spell state: the saved form of a script thread and its selection elements,
// entity handles, the list filters, sort keys, linked-entity lists and the ray
// test against the faces of a block form.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_marray_uint8.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_serialize.h"
#include "s_entity_server_model.h"
#include "s_persistent_data_3d.h"
#include "s_vm_sentient.h"
#include "test_entity_support.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads count bytes from at as a little-endian unsigned value, starting with the highest byte and
// shifting it left. b.at throws on a read past the end, so a wrong offset fails the test rather
// than reading stray memory. For example, bytes 04 03 02 01 give 0x01020304.
uint64_t Get( const Bytes &b, size_t at, int count ) {
    uint64_t v = 0;
    for ( int i = count - 1; i >= 0; i-- ) {
        v = ( v << 8 ) | b.at( at + (size_t)i );
    }
    return v;
}

// Writes the low count bytes of value at at, lowest byte first, and drops the rest. Put( b, at,
// 0xFFFFFFFE, 4 ) writes FE FF FF FF, the saved form of handle -2.
void Put( Bytes &b, size_t at, uint64_t value, int count ) {
    for ( int i = 0; i < count; i++ ) {
        b.at( at + (size_t)i ) = (uint8_t)( value >> ( 8 * i ) );
    }
}

// Returns the IEEE bit pattern of f, copied with memcpy rather than a pointer cast. Bits( 1.0f )
// is 0x3F800000, the anchor value the first test expects. Filters take their float thresholds in
// this form.
uint32_t Bits( float f ) {
    uint32_t u = 0;
    memcpy( &u, &f, sizeof( u ) );
    return u;
}

// The chunk id given to terrain and position elements and to the offline handle target in the
// handle tests.
const ucid_t kHere = { 3, 1, 4, 0 };
// The capability bit of holding a child (bit 1).
const int32_t kChildHold = 2;

// Every thread context and entity record that a test makes through these helpers is kept here, so
// TearDown can give them back whatever the test's outcome.
class SpellState : public TestEntityWorld {
  protected:
    // Threads are freed first, then the records array is emptied and destroyed, and the base world
    // is torn down last, because contexts and records both come from that world's pools.
    void TearDown() override {
        for ( vm_thread_context_sentient_t *t : contexts_ ) {
            EntityScriptsFreeThread( t );
        }
        contexts_.clear();
        EntityArrayEmpty( &records_ );
        MArrayDestroy( &records_ );
        TestEntityWorld::TearDown();
    }

    // A context from the world's pool, as a starting thread gets it.
    vm_thread_context_sentient_t *Context() {
        // A failed allocation is only a non-fatal expectation, so the test carries on. Each
        // context goes into contexts_ for TearDown.
        vm_thread_context_sentient_t *t = nullptr;
        EXPECT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &t ) );
        contexts_.push_back( t );
        return t;
    }

    // The base part is written before the sentient fields, so every offset the tests read into
    // these bytes is counted from BaseSize.
    static Bytes Save( const vm_thread_context_sentient_t *t ) {
        ByteArray b;
        EXPECT_EQ( SUCCESS, vm_thread_context_sentient_tSerialize( t, &b.array ) );
        return b.Bytes();
    }

    // Serializes only the shared base part, whose length the sentient fields follow. The tests add
    // their offsets to this length instead of hard-coding it.
    static size_t BaseSize( const vm_thread_context_sentient_t *t ) {
        ByteArray b;
        EXPECT_EQ( SUCCESS, vm_thread_context_base_tSerialize( &t->base, &b.array ) );
        return (size_t)b.array.nb_elements;
    }

    // Reads bytes into the context; the valid flag.
    static bool Load( vm_thread_context_sentient_t *t, const Bytes &bytes, int32_t *cursor_out = nullptr ) {
        // cursor starts at 0 and valid at true, so a false return means the reader cleared the
        // flag itself. The reader is expected to return SUCCESS even for damaged bytes: damage
        // shows only in the flag.
        ByteArray b( bytes );
        bool valid = true;
        int32_t cursor = 0;
        EXPECT_EQ( SUCCESS, vm_thread_context_sentient_tDeserialize( t, &b.array, &cursor, &valid ) );
        if ( cursor_out != nullptr ) {
            *cursor_out = cursor;
        }
        return valid;
    }

    // A free-standing sentient pool record that every check of the entity
    // reader accepts; emptied at the end of the test.
    entity_t *SentientRecord() {
        // records_ starts zeroed, so an element size of 0 marks the first call, and the array is
        // made then. It holds entity_t pointers, not records.
        if ( records_.element_size == 0 ) {
            MArrayCreate( &records_, (int32_t)sizeof( entity_t * ), NULL );
        }
        entity_t *e = nullptr;
        EXPECT_EQ( SUCCESS, WorldEntityAllocate( world(), &e ) );
        EXPECT_EQ( SUCCESS, MArrayAppend( &records_, &e ) );
        e->type = 1;
        e->model_variant = 0;
        e->body_position = BODY_POSITION_UPRIGHT;
        e->matters.matter1.matter_id = 4;
        e->matters.matter2.matter_id = 4;
        e->matters.mass = 0.2f;
        e->position[ 0 ] = 1.5f;
        e->position[ 1 ] = 15.75f;
        e->flags |= ENTITY_FLAG_SENTIENT;
        EXPECT_EQ( SUCCESS, EntityModifyMakeSentientDirect( e, 0 ) );
        return e;
    }

    // A stopped thread of the record (its code is not looked at).
    vm_thread_context_sentient_t *StoppedThread( entity_t *e ) {
        // The thread goes into the record's thread_pointers, so saving the record saves this
        // thread with it. It is not added to contexts_.
        vm_thread_context_sentient_t *t = nullptr;
        EXPECT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &t ) );
        EXPECT_EQ( SUCCESS, MArrayAppend( &e->thread_pointers, &t ) );
        return t;
    }

    // Saves the record and reads it into a new one; the valid flag.
    bool EntityRoundTrip( const entity_t *e ) {
        // The copy is read into a second pool record, also kept in records_, so teardown empties
        // both. SUCCESS is expected whatever the bytes hold; only the valid flag tells whether
        // they were accepted.
        ByteArray b;
        EXPECT_EQ( SUCCESS, EcCoreSerialize( e, &b.array ) );
        entity_t *r = nullptr;
        EXPECT_EQ( SUCCESS, WorldEntityAllocate( world(), &r ) );
        EXPECT_EQ( SUCCESS, MArrayAppend( &records_, &r ) );
        bool valid = true;
        int32_t cursor = 0;
        EXPECT_EQ( SUCCESS, EcCoreDeserialize( r, &b.array, &cursor, &valid ) );
        return valid;
    }

    // Each context from Context(), freed one by one in TearDown.
    std::vector<vm_thread_context_sentient_t *> contexts_;
    // Pointers to the entity records made here. The array is created on first use and emptied in
    // TearDown.
    MArray records_ = {};
};

// Builds a selection element of the given kind with a distinct value in each field that kind uses.
// Every kind gets the same expansion group and reserved word, so the byte test can find them at
// the element's end whatever came before.
selected_item_t Element( int32_t kind ) {
    selected_item_t item = SelectedItemMake( kind );
    item.expansion.expansion_type = EXPANSION_TYPE_CYLINDRICAL;
    item.expansion.reference_type = 2;
    item.expansion.radius[ 0 ] = 1.5f;
    item.expansion.radius[ 1 ] = 2.5f;
    item.expansion.radius[ 2 ] = 3.5f;
    // A word with four different bytes: a reader that dropped, moved or reordered it would not
    // give back 0x01020304.
    item.reserved = 0x01020304;
    switch ( kind ) {
        case SELECTED_ITEM_TYPE_ENTITY: item.entity_handle = 6; break;
        case SELECTED_ITEM_TYPE_TERRAIN:
            item.ucid = kHere;
            item.block[ 0 ] = 15;
            item.block[ 1 ] = 0;
            item.block[ 2 ] = 9;
            break;
        case SELECTED_ITEM_TYPE_POSITION:
            item.ucid = kHere;
            item.position[ 0 ] = 0.25f;
            item.position[ 1 ] = 8.0f;
            item.position[ 2 ] = 15.5f;
            break;
        // Every other kind, including the relative position used by the handle tests, gets an
        // entity handle, all three offset triples and the shift.
        default:
            item.entity_handle = 2;
            for ( int32_t a = 0; a < 3; a++ ) {
                // For a = 0, 1, 2 this gives base offsets 0.5, 1.5, 2.5, offsets -1, -2, -3 and
                // end offsets 0, 4, 8. That is nine distinct values, so a field saved into the
                // wrong slot shows.
                item.base_offset[ a ] = 0.5f + (float)a;
                item.offset[ a ] = -1.0f - (float)a;
                item.end_offset[ a ] = 4.0f * (float)a;
            }
            item.shift = 1.0f;
            break;
    }
    return item;
}

}  // namespace

// --- Records and bytes -------------------------------------------------------------------

TEST_F( SpellState, FreshContextIsTheBasePlus117Bytes ) {
    // A new context saves 117 bytes after the base. The table gives each field's offset and
    // default; several of these defaults are the ones vm_thread_context_sentient_tInitScalar
    // restores in ResetForgetsWhatTheThreadChose.
    vm_thread_context_sentient_t *t = Context();
    const Bytes bytes = Save( t );
    const size_t base = BaseSize( t );
    // 4 headers of 8 bytes plus 7 fields of 4, plus 1, plus 56 gives 32 + 28 + 1 + 56 = 117. With
    // no elements, each array header is just its count and element size.
    ASSERT_EQ( base + 117, bytes.size() ) << "four array headers, seven 32-bit fields, one byte, 56 anchor bytes";
    struct Field {
        const char *name;
        size_t at;
        int size;
        uint64_t expected;
    };
    // Offsets are counted after the base. The single byte at 32 puts every later 32-bit field on
    // an odd offset, 33 to 53. The 14 anchor floats fill 57 to 112, before the last field at 113.
    const Field fields[] = {
        { "selection count", 0, 4, 0 },
        { "selection element size", 4, 4, 72 },
        { "new selection count", 8, 4, 0 },
        { "new selection element size", 12, 4, 72 },
        { "iterator idle", 16, 4, 0xFFFFFFFFu },
        { "look-ahead idle", 20, 4, 0xFFFFFFFFu },
        { "active item 1", 24, 4, 1 },
        { "multi-tick spirit", 28, 4, 0 },
        { "no element: 255", 32, 1, 255 },
        { "list limit", 33, 4, 0 },
        { "filter count", 37, 4, 0 },
        { "filter size", 41, 4, 16 },
        { "sort count", 45, 4, 0 },
        { "sort size", 49, 4, 2 },
        { "no event subject", 53, 4, 0xFFFFFFFFu },
        { "anchor shift 1.0", 57 + 4 * 6, 4, 0x3F800000u },
        { "anchor axis y 1.0", 57 + 4 * 12, 4, 0x3F800000u },
        { "multi-tick progress", 113, 4, 0 },
    };
    // Each value is read as little-endian at its own width, and its name is printed when it
    // differs.
    for ( const Field &f : fields ) {
        EXPECT_EQ( f.expected, Get( bytes, base + f.at, f.size ) ) << f.name;
    }
    // The other twelve of the 14 anchor floats must be zero; indices 6 and 12 hold the 1.0 values
    // checked above.
    for ( int32_t i = 0; i < 14; i++ ) {
        if ( i != 6 && i != 12 ) {
            EXPECT_EQ( 0u, Get( bytes, base + 57 + 4 * (size_t)i, 4 ) ) << "anchor float " << i;
        }
    }
}

TEST_F( SpellState, EachKindSavesItsOwnBytesAndReadsBack ) {
    struct Row {
        int32_t kind;
        size_t bytes;
    };
    // Saved size per kind, without the array header. The first element starts 8 bytes after the
    // base, after the selection count and the element size.
    const Row rows[] = { { 1, 32 }, { 2, 48 }, { 3, 48 }, { 4, 72 } };
    for ( const Row &row : rows ) {
        vm_thread_context_sentient_t *t = Context();
        const selected_item_t item = Element( row.kind );
        ASSERT_EQ( SUCCESS, MArrayAppend( &t->selected_items, &item ) );
        const Bytes bytes = Save( t );
        const size_t base = BaseSize( t );
        // One element adds exactly its own bytes to the fresh 117, because the selection header is
        // already counted there.
        ASSERT_EQ( base + 117 + row.bytes, bytes.size() ) << "kind " << row.kind;
        // The selection count sits at the base and its element size at base + 4, so base + 8 is
        // the first element's kind word.
        EXPECT_EQ( (uint64_t)row.kind, Get( bytes, base + 8, 4 ) ) << "the kind first";
        // The expansion group and the reserved word close every element.
        const size_t end = base + 8 + row.bytes;
        // Counting back from the end: reserved at -4, radius z at -8, y at -12, x at -16,
        // reference type at -20 and expansion type at -24. The closing group is therefore 24 bytes
        // in every kind.
        EXPECT_EQ( 0x01020304u, Get( bytes, end - 4, 4 ) ) << "reserved kept, kind " << row.kind;
        EXPECT_EQ( Bits( 3.5f ), Get( bytes, end - 8, 4 ) ) << "radius z, kind " << row.kind;
        EXPECT_EQ( (uint64_t)EXPANSION_TYPE_CYLINDRICAL, Get( bytes, end - 24, 4 ) ) << "type, kind " << row.kind;

        // A second context from the pool, so nothing of t can reach it except through the bytes.
        vm_thread_context_sentient_t *r = Context();
        int32_t cursor = 0;
        ASSERT_TRUE( Load( r, bytes, &cursor ) ) << "kind " << row.kind;
        // The cursor ending at the size shows the reader took every byte and no more.
        EXPECT_EQ( bytes.size(), (size_t)cursor );
        ASSERT_EQ( 1, MArraySize( &r->selected_items ) );
        // memcmp covers the whole struct. So the fields a kind does not save, and any padding,
        // must come back exactly as SelectedItemMake left them in the original.
        EXPECT_EQ( 0, memcmp( &item, &MARRAY_AT( &r->selected_items, selected_item_t, 0 ), sizeof( item ) ) )
            << "kind " << row.kind << " reads back whole";
        // Handles are the entity's business: the thread's own records go.
        MArrayEmpty( &t->selected_items );
        MArrayEmpty( &r->selected_items );
    }
}

TEST_F( SpellState, AFullContextReadsBackToTheSameBytes ) {
    vm_thread_context_sentient_t *t = Context();
    // Kinds 1 and 3 go into the selection and kinds 2 and 4 into the new selection, so both arrays
    // carry elements of two sizes.
    for ( int32_t kind = 1; kind <= 4; kind++ ) {
        const selected_item_t item = Element( kind );
        ASSERT_EQ( SUCCESS, MArrayAppend( kind % 2 ? &t->selected_items : &t->new_selection, &item ) );
    }
    TestText error;
    // The value is the bit pattern of 2.0, with key -1. Action 1 leaves the filter un-negated, as
    // FiltersAddRefusesUnknownTypes shows.
    ASSERT_EQ( SUCCESS, FiltersAdd( FILTER_TYPE_CLOSER_THAN, -1, Bits( 2.0f ), 1, &t->filters, &error ) );
    // Key 3 with value 2. The remove-matching action is saved as negate 1, which is checked after
    // the read.
    ASSERT_EQ( SUCCESS,
               FiltersAdd( FILTER_TYPE_HOLDING_HAND, 3, 2, FILTER_ACTION_REMOVE_MATCHING, &t->filters, &error ) );
    const sort_t sort = { SORT_TYPE_DISTANCE, 1 };
    ASSERT_EQ( SUCCESS, MArrayAppend( &t->sorts, &sort ) );
    // Every scalar is moved off its default, so a field the reader skipped would show in the byte
    // comparison.
    t->selected_items_iterator = 1;
    t->selected_items_peek_iterator = 2;
    t->active_item = 2;
    t->multitick_spirit = 150;
    t->element = 5;
    t->list_limit = 7;
    t->anchor_data.offset[ 0 ] = -2.5f;
    t->multitick_progress = 40;
    const Bytes bytes = Save( t );
    vm_thread_context_sentient_t *r = Context();
    ASSERT_TRUE( Load( r, bytes ) );
    // Writing the read-back context again and comparing the bytes checks every saved field at
    // once. The field checks below then confirm a few of them by value.
    EXPECT_EQ( bytes, Save( r ) ) << "written again, the same bytes";
    EXPECT_EQ( 5, r->element );
    EXPECT_EQ( 7, r->list_limit );
    EXPECT_EQ( 2, MArraySize( &r->filters ) );
    EXPECT_EQ( 1, MARRAY_AT( &r->filters, filter_t, 1 ).negate );
    EXPECT_EQ( 1, MARRAY_AT( &r->sorts, sort_t, 0 ).descending );
    EXPECT_EQ( -2.5f, r->anchor_data.offset[ 0 ] );
    // Both contexts' element arrays are emptied before TearDown frees the threads, the same step
    // as in the per-kind test.
    for ( vm_thread_context_sentient_t *c : { t, r } ) {
        MArrayEmpty( &c->selected_items );
        MArrayEmpty( &c->new_selection );
    }
}

TEST_F( SpellState, FilterPaddingIsSavedAsZeros ) {
    // Two saves of one state are the same bytes, whatever the padding held.
    vm_thread_context_sentient_t *t = Context();
    TestText error;
    // A flag filter with value 1 and no key. Its two padding bytes are checked first.
    ASSERT_EQ( SUCCESS, FiltersAdd( FILTER_TYPE_FLAG, -1, 1, 1, &t->filters, &error ) );
    filter_t *f = &MARRAY_AT( &t->filters, filter_t, 0 );
    EXPECT_EQ( 0, f->padding[ 0 ] | f->padding[ 1 ] ) << "zeroed when made";
    const Bytes clean = Save( t );
    // Two arbitrary bytes go into the padding. A writer that copied the struct raw would make this
    // save differ from clean.
    f->padding[ 0 ] = 0xAB;
    f->padding[ 1 ] = 0xCD;
    EXPECT_EQ( clean, Save( t ) );
}

TEST_F( SpellState, DamagedContextsAreRefused ) {
    // One entity element, one filter, one sort order: the offsets after the
    // base, worked out from the layout.
    const size_t kKind = 8, kSize = 4, kCount = 0, kElement = 8 + 32 + 8 + 16, kFilterType = kElement + 1 + 4 + 8 + 12,
                 kNegate = kFilterType + 1, kSortType = kFilterType + 4 + 8;
    vm_thread_context_sentient_t *t = Context();
    const selected_item_t item = Element( SELECTED_ITEM_TYPE_ENTITY );
    ASSERT_EQ( SUCCESS, MArrayAppend( &t->selected_items, &item ) );
    TestText error;
    ASSERT_EQ( SUCCESS, FiltersAdd( FILTER_TYPE_ALIVE, -1, 0, 1, &t->filters, &error ) );
    const sort_t sort = { SORT_TYPE_DISTANCE, 0 };
    ASSERT_EQ( SUCCESS, MArrayAppend( &t->sorts, &sort ) );
    t->element = 3;
    t->list_limit = 4;
    const Bytes good = Save( t );
    // The thread's element is dropped right after the save; the bytes already hold it.
    MArrayEmpty( &t->selected_items );
    const size_t base = BaseSize( t );
    // The entity element takes base + 8 up to 40, the new selection header 40 to 48, and iterator,
    // look-ahead, active item and spirit 48 to 64. So the element byte is at 64, the list limit at
    // 65 and the filter header at 69. The 16-byte filter starts at 77, with its type at byte 12
    // (89) and negate at byte 13 (90). After the filter's last two bytes and the 8-byte sort
    // header, the sort type is at 101. These asserts check the arithmetic before any byte is
    // damaged.
    ASSERT_EQ( 3u, Get( good, base + kElement, 1 ) ) << "the element where the layout puts it";
    ASSERT_EQ( (uint64_t)FILTER_TYPE_ALIVE, Get( good, base + kFilterType, 1 ) );
    ASSERT_EQ( (uint64_t)SORT_TYPE_DISTANCE, Get( good, base + kSortType, 1 ) );
    {
        vm_thread_context_sentient_t *r = Context();
        // The undamaged bytes must be accepted, so each refusal below comes from its one change.
        EXPECT_TRUE( Load( r, good ) ) << "the undamaged form";
        MArrayEmpty( &r->selected_items );
    }

    struct Row {
        const char *fault;
        size_t at;  // after the base; cut there when size is 0
        int size;
        uint64_t value;
    };
    // Each row changes one thing; rows with size 0 cut the bytes at at instead. kKind + 4 is the
    // entity element's handle and kKind + 8 its expansion type. 0xFFFFFFFF is -1 as a count, and
    // 0xFFFFFFFE is -2 as a handle.
    const Row rows[] = {
        { "cut right after the element", kElement + 1, 0, 0 },
        { "kind 5", kKind, 4, 5 },
        { "kind 0", kKind, 4, 0 },
        { "element size 71", kSize, 4, 71 },
        { "a count beyond the bytes", kCount, 4, 1000 },
        { "a negative count", kCount, 4, 0xFFFFFFFFu },
        { "element 9", kElement, 1, 9 },
        { "element 0", kElement, 1, 0 },
        { "filter type 13", kFilterType, 1, 13 },
        { "negate 2", kNegate, 1, 2 },
        { "sort type 2", kSortType, 1, 2 },
        { "expansion type 4", kKind + 8, 4, 4 },
        { "a negative handle", kKind + 4, 4, 0xFFFFFFFEu },
    };
    for ( const Row &row : rows ) {
        // A fresh copy of the good bytes for each row, so each damage stands alone.
        Bytes bad = good;
        if ( row.size == 0 ) {
            bad.resize( base + row.at );
        } else {
            Put( bad, base + row.at, row.value, row.size );
        }
        vm_thread_context_sentient_t *r = Context();
        // 77 is a marker: a reader that reaches the list limit overwrites it.
        r->list_limit = 77;
        EXPECT_FALSE( Load( r, bad ) ) << row.fault;
        // For the cut, the reader has taken the element byte (3) and stops at the missing list
        // limit. The limit and the filters stay as they were, so a refused read is not rolled
        // back.
        if ( row.size == 0 ) {
            EXPECT_EQ( 3, r->element ) << "read before the cut";
            EXPECT_EQ( 77, r->list_limit ) << "kept: the read stopped before it";
            EXPECT_EQ( 0, MArraySize( &r->filters ) ) << "kept";
        }
        // The reader may have appended the entity element before refusing, so the array is emptied
        // as in the other tests.
        MArrayEmpty( &r->selected_items );
    }
}

TEST_F( SpellState, SavedHandlesMustCoverTheirHolders ) {
    struct Row {
        const char *fault;  // empty: accepted
        bool record;        // handle 0 exists
        int32_t count;
        bool in_selection, in_new_selection, as_event, in_menu;
    };
    // An empty fault marks an accepted row. When present, the record of handle 0 carries the
    // count. The holders are the selection element, the new selection element, the event subject
    // and the menu entry. Rows whose count equals their holders (3 for three, 2 for two) are
    // accepted. A count of 1 under two holders is refused, and so is any holder when no record
    // exists.
    const Row rows[] = {
        { "", true, 3, true, true, true, false },
        { "", true, 2, true, false, false, true },
        { "a handle no record holds", false, 0, true, false, false, false },
        { "an event subject no record holds", false, 0, false, false, true, false },
        { "a count below its holders", true, 1, true, false, true, false },
        { "menu and selection beyond the count", true, 1, true, false, false, true },
    };
    for ( const Row &row : rows ) {
        entity_t *e = SentientRecord();
        if ( row.record ) {
            entity_handle_t handle;
            // Zeroed first, so the fields not set below, padding included, are saved as zeros.
            memset( (void *)&handle, 0, sizeof( handle ) );
            // The target is named as an offline entity by chunk kHere, index 0 and the stable
            // list. The handle's own number is 0.
            handle.multilink = MultilinkOfflineEntity( &kHere, 0, NEID_LIST_STABLE );
            handle.handle_id = 0;
            handle.count = row.count;
            ASSERT_EQ( SUCCESS, MArrayAppend( &e->links_ref_child, &handle ) );
        }
        vm_thread_context_sentient_t *t = StoppedThread( e );
        // The relative-position kind carries an entity handle, and 0 points it at the record
        // above.
        selected_item_t item = Element( SELECTED_ITEM_TYPE_RELATIVE_POSITION );
        item.entity_handle = 0;
        if ( row.in_selection ) {
            ASSERT_EQ( SUCCESS, MArrayAppend( &t->selected_items, &item ) );
        }
        if ( row.in_new_selection ) {
            ASSERT_EQ( SUCCESS, MArrayAppend( &t->new_selection, &item ) );
        }
        if ( row.as_event ) {
            // Event subject 0 is one more holder of the handle; its default is -1, written as
            // 0xFFFFFFFF in the fresh layout.
            t->event_param_entity_handle = 0;
        }
        if ( row.in_menu ) {
            // The menu list belongs to the entity, not the thread, yet it counts against the same
            // handle.
            ASSERT_EQ( SUCCESS, MArrayAppendInt32( &e->menu_entity_handles, 0 ) );
        }
        const bool accepted = row.fault[ 0 ] == 0;
        // The round trip saves the whole entity, including the thread through thread_pointers, and
        // reports the reader's valid flag.
        EXPECT_EQ( accepted, EntityRoundTrip( e ) ) << ( accepted ? "covered holders" : row.fault );
    }
}

TEST_F( SpellState, FiltersAddRefusesUnknownTypes ) {
    vm_thread_context_sentient_t *t = Context();
    TestText error;
    // An unknown type still returns SUCCESS. The refusal shows only in the error text and the
    // unchanged array.
    EXPECT_EQ( SUCCESS, FiltersAdd( 13, -1, 1, 1, &t->filters, &error ) );
    EXPECT_EQ( "invalid filter type '13'", error.str() );
    EXPECT_EQ( 0, MArraySize( &t->filters ) ) << "nothing appended";

    TestText none;
    // 0x123456789 is wider than 32 bits, so it splits into value_lo 0x23456789 and value_hi 1.
    ASSERT_EQ( SUCCESS,
               FiltersAdd( FILTER_TYPE_LINK_TYPE, -1, (int64_t)0x123456789ll, FILTER_ACTION_REMOVE_MATCHING,
                           &t->filters, &none ) );
    // -2 as a 64-bit value has all ones in its high half, so value_hi is -1.
    ASSERT_EQ( SUCCESS, FiltersAdd( FILTER_TYPE_ALIVE, -1, -2, 1, &t->filters, &none ) );
    EXPECT_EQ( "", none.str() );
    ASSERT_EQ( 2, MArraySize( &t->filters ) );
    const filter_t &a = MARRAY_AT( &t->filters, filter_t, 0 );
    EXPECT_EQ( 0x23456789, a.value_lo );
    EXPECT_EQ( 1, a.value_hi );
    EXPECT_EQ( FILTER_TYPE_LINK_TYPE, a.type );
    EXPECT_EQ( 1, a.negate ) << "action 2 removes what matches";
    const filter_t &b = MARRAY_AT( &t->filters, filter_t, 1 );
    EXPECT_EQ( -2, b.value_lo );
    EXPECT_EQ( -1, b.value_hi ) << "a negative value fills the high half";
    EXPECT_EQ( 0, b.negate );
}

TEST_F( SpellState, ResetForgetsWhatTheThreadChose ) {
    vm_thread_context_sentient_t *t = Context();
    TestText error;
    // Each field below is moved off its default before the reset, including the anchor shift,
    // which goes to 0.
    ASSERT_EQ( SUCCESS, FiltersAdd( FILTER_TYPE_SELF, -1, 0, 1, &t->filters, &error ) );
    t->element = 4;
    t->active_item = 3;
    t->list_limit = 9;
    t->selected_items_iterator = 2;
    t->multitick_spirit = 10;
    t->multitick_progress = 11;
    t->anchor_data.shift = 0.0f;
    t->anchor_data.base_offset[ 0 ] = 5.0f;
    // Resets the scalars and empties the filters. The defaults match the fresh layout: element
    // 255, active item 1, iterator -1 and shift 1.0.
    vm_thread_context_sentient_tInitScalar( t );
    EXPECT_EQ( 255, t->element );
    EXPECT_EQ( 1, t->active_item );
    EXPECT_EQ( 0, t->list_limit );
    EXPECT_EQ( 0, MArraySize( &t->filters ) );
    EXPECT_EQ( -1, t->selected_items_iterator );
    EXPECT_EQ( 0u, t->multitick_spirit );
    EXPECT_EQ( 0, t->multitick_progress );
    EXPECT_EQ( 0.0f, t->anchor_data.base_offset[ 0 ] );
    EXPECT_EQ( 1.0f, t->anchor_data.shift );
    // rotation[ 2 ] is another anchor default of 1.0, beside the shift.
    EXPECT_EQ( 1.0f, t->anchor_data.rotation[ 2 ] );
}

// --- Handles ----------------------------------------------------------------------------

TEST_F( SpellState, HandlesTakeTheSmallestFreeNumber ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    ASSERT_NE( nullptr, chunk );
    // The owner is a sentient entity of type 1. Its handles live in its links_ref_child, and each
    // target keeps a back reference in its links_ref_parent.
    const neid_t owner = Bare( chunk, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
    neid_t targets[ 4 ];
    for ( neid_t &target : targets ) {
        target = Bare( chunk, NEID_LIST_VOLATILE, 3 );
    }
    int32_t ids[ 4 ] = { -1, -1, -1, -1 };
    // While no number is free, numbers are handed out from 0 upward: 0, 1, 2.
    for ( int32_t i = 0; i < 3; i++ ) {
        ASSERT_EQ( SUCCESS, InsertEntityHandle( &owner, &targets[ i ], &ids[ i ] ) );
        EXPECT_EQ( i, ids[ i ] );
    }
    // Handle 1 had count 1, so one release removes both the record and the target's back
    // reference.
    EntityHandleReduceCount( &owner, 1 );
    EXPECT_EQ( 0, MArraySize( &E( targets[ 1 ] )->links_ref_parent ) ) << "the released target forgets its holder";
    // The smallest free number is 1, which is below the next unused number, 3.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &owner, &targets[ 3 ], &ids[ 3 ] ) );
    EXPECT_EQ( 1, ids[ 3 ] ) << "the freed number is taken again";
    const MArray *records = &E( owner )->links_ref_child;
    ASSERT_EQ( 3, MArraySize( records ) );
    // Records stay sorted by number, so number 1 goes back to index 1, between 0 and 2.
    EXPECT_EQ( 1, MARRAY_AT( records, entity_handle_t, 1 ).handle_id ) << "inserted between 0 and 2";
    EXPECT_EQ( 2, MARRAY_AT( records, entity_handle_t, 2 ).handle_id );
    // Looking up a number gives its target's chunk and index. An unknown or negative number gives
    // a null chunk.
    const neid_t found = EntityGetEntityFromHandle( &owner, 1 );
    EXPECT_TRUE( found.chunk == targets[ 3 ].chunk && found.entity_idx == targets[ 3 ].entity_idx );
    EXPECT_EQ( nullptr, EntityGetEntityFromHandle( &owner, 7 ).chunk ) << "no such handle";
    EXPECT_EQ( nullptr, EntityGetEntityFromHandle( &owner, -1 ).chunk ) << "negative handle";

    // One target twice: one number, two references.
    int32_t again = -1;
    // A target that already has a handle gets its existing number. Its count rises to 2 and no
    // record is added.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &owner, &targets[ 0 ], &again ) );
    EXPECT_EQ( 0, again );
    EXPECT_EQ( 2, MARRAY_AT( records, entity_handle_t, 0 ).count );
    EXPECT_EQ( 1, MArraySize( &E( targets[ 0 ] )->links_ref_parent ) ) << "one back reference per record";
    // The first release lowers the count to 1; the record and the back reference stay until the
    // second release.
    EntityHandleReduceCount( &owner, 0 );
    EXPECT_EQ( 3, MArraySize( records ) ) << "released once, the handle stays";
    EntityHandleReduceCount( &owner, 0 );
    EXPECT_EQ( 2, MArraySize( records ) ) << "the last release removes the record";
    EXPECT_EQ( 0, MArraySize( &E( targets[ 0 ] )->links_ref_parent ) ) << "and the back reference";
    // Handles 1 and 2 are released too, so the owner holds none at teardown.
    EntityHandleReduceCount( &owner, 1 );
    EntityHandleReduceCount( &owner, 2 );
}

TEST_F( SpellState, SelectionsHoldAndReleaseHandles ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    ASSERT_NE( nullptr, chunk );
    const neid_t owner = Bare( chunk, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
    const neid_t a = Bare( chunk, NEID_LIST_VOLATILE, 3 );
    const neid_t b = Bare( chunk, NEID_LIST_VOLATILE, 3 );
    vm_thread_context_sentient_t *t = Context();
    // a appears twice in the list and b once.
    for ( const neid_t &n : { a, b, a } ) {
        vm_tmp_entity_t entry;
        vm_tmp_entity_tInit( &entry );
        vm_tmp_entity_tCreate( &entry );
        entry.entity = n;
        ASSERT_EQ( SUCCESS, MArrayAppend( &t->tmp_entities, &entry ) );
        vm_tmp_entity_tDestroy( &entry );
    }
    t->active_item = 3;
    // One element is made per list entry. The same entity gets one handle with one count per
    // element, so a's record counts 2, and active_item goes back to 1.
    ASSERT_EQ( SUCCESS, CreateHandlesForTmpEntitiesList( &owner, t ) );
    EXPECT_EQ( 1, t->active_item );
    ASSERT_EQ( 3, MArraySize( &t->selected_items ) );
    const int32_t first = MARRAY_AT( &t->selected_items, selected_item_t, 0 ).entity_handle;
    EXPECT_EQ( first, MARRAY_AT( &t->selected_items, selected_item_t, 2 ).entity_handle ) << "one handle for a";
    const MArray *records = &E( owner )->links_ref_child;
    ASSERT_EQ( 2, MArraySize( records ) );
    // The records hold numbers 0 and 1 with none freed, so an element's handle is also its record
    // index.
    EXPECT_EQ( 2, MARRAY_AT( records, entity_handle_t, first ).count );

    // The active entity: the list's references go, the new one stays.
    int32_t handle = -1;
    // b already has a handle, so this returns the same number and raises its count from 1 to 2.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &owner, &b, &handle ) );
    // The selection becomes one plain entity element with no expansion. Every old element releases
    // its handle: a's record drops from 2 to 0 and goes, and b's count drops from 2 to 1, the one
    // left for the new element.
    ASSERT_EQ( SUCCESS, SelectionSetActiveEntity( &owner, t, handle ) );
    ASSERT_EQ( 1, MArraySize( &t->selected_items ) );
    EXPECT_EQ( SELECTED_ITEM_TYPE_ENTITY, MARRAY_AT( &t->selected_items, selected_item_t, 0 ).selected_item_type );
    EXPECT_EQ( EXPANSION_TYPE_NONE, MARRAY_AT( &t->selected_items, selected_item_t, 0 ).expansion.expansion_type );
    ASSERT_EQ( 1, MArraySize( records ) ) << "a's handle released by both elements";
    EXPECT_EQ( 1, MARRAY_AT( records, entity_handle_t, 0 ).count );
    // Emptying releases the last element's handle, which removes b's record and its back
    // reference.
    SelectionEmpty2( &owner, &t->selected_items );
    EXPECT_EQ( 0, MArraySize( records ) );
    EXPECT_EQ( 0, MArraySize( &E( b )->links_ref_parent ) );
}

// --- Filters ------------------------------------------------------------------------------

class SpellFilters : public SpellState {
  protected:
    // Adds a chunk at leaf 1, 0, 1, a sentient owner at 1, 1, 1 within it and an empty filter
    // array. Every filter test measures from this owner.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( SpellState::SetUp() );
        chunk_ = Leaf( 1, 0, 1 );
        ASSERT_NE( nullptr, chunk_ );
        owner_ = At( 1, 1.0f, 1.0f, 1.0f, ENTITY_FLAG_SENTIENT );
        MArrayCreate( &filters_, (int32_t)sizeof( filter_t ), NULL );
    }
    void TearDown() override {
        MArrayDestroy( &filters_ );
        SpellState::TearDown();
    }

    // Makes a bare entity of the given type at a position inside chunk_; the flags go to Bare.
    neid_t At( int32_t type, float x, float y, float z, uint64_t flags = 0 ) {
        const neid_t n = Bare( chunk_, NEID_LIST_VOLATILE, type, flags );
        E( n )->position[ 0 ] = x;
        E( n )->position[ 1 ] = y;
        E( n )->position[ 2 ] = z;
        return n;
    }

    // Whether the entity passes the one filter.
    bool Passes( int32_t type, int64_t value, int32_t action, const neid_t &tested, int32_t provenance = LINK_CONTAIN,
                 int32_t link_key = -1, int32_t filter_key = -1 ) {
        // The array is emptied first, so each call tests exactly one filter. Provenance and link
        // key describe how the entity was found and are passed straight through.
        MArrayEmpty( &filters_ );
        TestText error;
        EXPECT_EQ( SUCCESS, FiltersAdd( type, filter_key, value, action, &filters_, &error ) );
        return EntityIsFilterOk( &filters_, &tested, provenance, link_key, &owner_ );
    }

    // Returns the first model type from 1 to 31 that the predicate accepts, or -1 when none does.
    static int32_t TypeWhere( bool ( *test )( int32_t type ) ) {
        for ( int32_t type = 1; type <= 31; type++ ) {
            if ( test( type ) ) {
                return type;
            }
        }
        return -1;
    }

    Chunk3d *chunk_ = nullptr;
    neid_t owner_ = {};
    MArray filters_ = {};
};

TEST_F( SpellFilters, EachTypeAtItsEdge ) {
    const int32_t kDecorative = TypeWhere(
        []( int32_t t ) { return ( ServerModelsGetSubtype( t, 0 )->flags & ENTITY_FLAG_DECORATIVE ) != 0; } );
    // The first type that has food and is not decorative, since a decorative entity fails every
    // filter.
    const int32_t kFood = TypeWhere( []( int32_t t ) {
        entity_t e = {};
        e.type = t;
        return EntityGetFoodTypeMask( &e ) != 0 &&
               ( ServerModelsGetSubtype( t, 0 )->flags & ENTITY_FLAG_DECORATIVE ) == 0;
    } );
    // No model is free of food: one is emptied of its matters for the test.
    const int32_t kNoFood = kFood == 1 ? 2 : 1;
    // kNoFood is 1 unless 1 is the food type, in which case it is 2. It must not be decorative
    // either.
    ASSERT_GT( kDecorative, 0 ) << "the models hold a decorative type";
    ASSERT_GT( kFood, 0 );
    ASSERT_EQ( 0u, ServerModelsGetSubtype( kNoFood, 0 )->flags & ENTITY_FLAG_DECORATIVE );
    // Zeroes both masses of kNoFood's first variant for the rest of the test and restores them
    // when starved goes out of scope, so later tests see the model unchanged. With no mass, the
    // type's food mask is 0, as the block below asserts.
    struct Starved {
        model_subtype_t *v;
        decltype( v->mass1 ) mass1, mass2;
        explicit Starved( model_subtype_t *variant ) : v( variant ), mass1( variant->mass1 ), mass2( variant->mass2 ) {
            v->mass1 = 0;
            v->mass2 = 0;
        }
        ~Starved() {
            v->mass1 = mass1;
            v->mass2 = mass2;
        }
    } starved( ServerModelsGetSubtype( kNoFood, 0 ) );
    {
        entity_t plain = {};
        plain.type = kNoFood;
        ASSERT_EQ( 0, EntityGetFoodTypeMask( &plain ) );
    }
    entity_t food_record = {};
    food_record.type = kFood;
    // food_mask is the full mask of kFood's type, used in the two edible rows.
    const int32_t food_mask = EntityGetFoodTypeMask( &food_record );

    // The owner stands at 1, 1, 1. at_two is 2.0 away along x, inside 1.99 along y, food 1.0 away
    // and wolf sqrt 2 away.
    const neid_t at_two = At( kNoFood, 3.0f, 1.0f, 1.0f );         // exactly 2.0 along x
    const neid_t inside = At( kNoFood, 1.0f, 2.99f, 1.0f );        // 1.99
    const neid_t ornament = At( kDecorative, 1.0f, 1.0f, 1.5f );
    const neid_t food = At( kFood, 2.0f, 1.0f, 1.0f, ENTITY_FLAG_ALIVE | ENTITY_FLAG_ROOTED );
    const neid_t wolf = At( kNoFood, 2.0f, 2.0f, 1.0f, ENTITY_FLAG_ALIVE );
    E( wolf )->capabilities = kChildHold;
    SimulationContext dummy;
    // The owner holds food with a LINK_HOLD of key 1, so food is not free-moving. The wolf gets a
    // handle for the ENTITY rows.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &owner_, &food, LINK_HOLD, 1 ) );
    int32_t wolf_handle = -1;
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &owner_, &wolf, &wolf_handle ) );

    // Only the last three fields have defaults, so most rows give six values. Each row's text is
    // printed when its expectation fails.
    struct Row {
        const char *fault;
        int32_t type;
        int64_t value;
        int32_t action;
        neid_t tested;
        bool expected;
        int32_t provenance = LINK_CONTAIN;
        int32_t link_key = -1;
        int32_t filter_key = -1;
    };
    // Closer-than thresholds are given as float bit patterns.
    const uint32_t two = Bits( 2.0f );
    // The rows fix these results. Closer-than is strict: 2.0 fails and 1.99 passes. A decorative
    // entity fails under either action. Edible fails on mask 0 under action 1 and passes when
    // negated; it fails when the value clears the lowest bit of the food mask and passes with the
    // whole mask. ENTITY passes only its handle's target. For hold links, hand key 3 passes keys 1
    // and 2 and key 1 passes only 1, while wear links need the exact key.
    const Row rows[] = {
        { "closer than 2.0 keeps exactly 2.0", FILTER_TYPE_CLOSER_THAN, two, 1, at_two, false },
        { "closer than 2.0 drops 1.99", FILTER_TYPE_CLOSER_THAN, two, 1, inside, true },
        { "a decorative entity passes", FILTER_TYPE_ALIVE, 0, 1, ornament, false },
        { "a decorative entity passes a negated filter", FILTER_TYPE_ALIVE, 0, 2, ornament, false },
        { "food mask 0 is edible", FILTER_TYPE_EDIBLE, -1, 1, at_two, false },
        { "food mask 0 fails the negated edible", FILTER_TYPE_EDIBLE, -1, 2, at_two, true },
        { "food outside the mask is edible", FILTER_TYPE_EDIBLE, food_mask & ( food_mask - 1 ), 1, food, false },
        { "food inside the mask is not edible", FILTER_TYPE_EDIBLE, food_mask, 1, food, true },
        { "handle of another entity", FILTER_TYPE_ENTITY, wolf_handle, 1, food, false },
        { "own handle's target refused", FILTER_TYPE_ENTITY, wolf_handle, 1, wolf, true },
        { "a handle nobody has", FILTER_TYPE_ENTITY, 9, 1, wolf, false },
        { "self not the owner", FILTER_TYPE_SELF, 0, 1, owner_, true },
        { "someone else is self", FILTER_TYPE_SELF, 0, 1, wolf, false },
        { "a held entity moves freely", FILTER_TYPE_FREE_MOVING, 0, 1, food, false },
        { "a loose entity is bound", FILTER_TYPE_FREE_MOVING, 0, 1, wolf, true },
        { "seen counts as reachable", FILTER_TYPE_REACHABLE, 0, 1, wolf, false, PROVENANCE_SEEN_ON_EYELINE },
        { "within reach is not reachable", FILTER_TYPE_REACHABLE, 0, 1, wolf, true, PROVENANCE_SEEN_IN_REACH },
        { "reach on the eyeline", FILTER_TYPE_REACHABLE, 0, 1, wolf, true, PROVENANCE_IN_REACH_ON_EYELINE },
        { "alive", FILTER_TYPE_ALIVE, 0, 1, wolf, true },
        { "not alive", FILTER_TYPE_ALIVE, 0, 1, at_two, false },
        { "rooted life threatens", FILTER_TYPE_THREATENING, 0, 1, food, false },
        { "a wolf does not threaten", FILTER_TYPE_THREATENING, 0, 1, wolf, true },
        { "link type bits", FILTER_TYPE_LINK_TYPE, LINK_HOLD | LINK_WEAR, 1, wolf, true, LINK_HOLD },
        { "link type without common bit", FILTER_TYPE_LINK_TYPE, LINK_WEAR, 1, wolf, false, LINK_HOLD },
        { "flag bits", FILTER_TYPE_FLAG, (int64_t)ENTITY_FLAG_ROOTED, 1, food, true },
        { "missing flag", FILTER_TYPE_FLAG, (int64_t)ENTITY_FLAG_ROOTED, 1, wolf, false },
        { "capability in the low half", FILTER_TYPE_CAPABILITY, kChildHold, 1, wolf, true },
        { "capability only in the high half", FILTER_TYPE_CAPABILITY, (int64_t)kChildHold << 32, 1, wolf, false },
        { "entity type", FILTER_TYPE_ENTITY_TYPE, kFood, 1, food, true },
        { "other entity type", FILTER_TYPE_ENTITY_TYPE, kFood, 1, wolf, false },
        { "hand 3 keeps hand 1", FILTER_TYPE_HOLDING_HAND, LINK_HOLD, 1, wolf, true, LINK_HOLD, 1, 3 },
        { "hand 3 keeps hand 2", FILTER_TYPE_HOLDING_HAND, LINK_HOLD, 1, wolf, true, LINK_HOLD, 2, 3 },
        { "hand 1 keeps hand 1", FILTER_TYPE_HOLDING_HAND, LINK_HOLD, 1, wolf, true, LINK_HOLD, 1, 1 },
        { "hand 1 keeps hand 2", FILTER_TYPE_HOLDING_HAND, LINK_HOLD, 1, wolf, false, LINK_HOLD, 2, 1 },
        { "hand filter on a contained entity", FILTER_TYPE_HOLDING_HAND, LINK_HOLD, 1, wolf, false, LINK_CONTAIN, 1,
          3 },
        { "other link bits need the exact key", FILTER_TYPE_HOLDING_HAND, LINK_WEAR, 1, wolf, false, LINK_WEAR, 2, 3 },
        { "other link bits with the key", FILTER_TYPE_HOLDING_HAND, LINK_WEAR, 1, wolf, true, LINK_WEAR, 2, 2 },
    };
    // Each row runs alone through Passes, with its own provenance, link key and filter key.
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.expected,
                   Passes( row.type, row.value, row.action, row.tested, row.provenance, row.link_key, row.filter_key ) )
            << row.fault;
    }
    // An empty filter list passes every entity except a decorative one.
    MArrayEmpty( &filters_ );
    EXPECT_TRUE( EntityIsFilterOk( &filters_, &wolf, PROVENANCE_SEEN, -1, &owner_ ) )
        << "no filters: everything passes";
    EXPECT_FALSE( EntityIsFilterOk( &filters_, &ornament, PROVENANCE_SEEN, -1, &owner_ ) ) << "but the decorative";
    // The wolf's handle and the hold link on food are given back, so the owner holds nothing at
    // teardown.
    EntityHandleReduceCount( &owner_, wolf_handle );
    EntityChildLinkBreakAllOfType( &owner_, LINK_HOLD );
}

TEST_F( SpellFilters, DistanceCountsWholeChunks ) {
    // The owner at x = 17 of the world; one entity in the next chunk along x.
    Chunk3d *next = Leaf( 2, 0, 1 );
    // The owner is at x = 1 of chunk 1, the next chunk starts 16 further along, and far lies at
    // 0.5 inside it: 15.5 apart across the border.
    ASSERT_NE( nullptr, next );
    const neid_t far = Bare( next, NEID_LIST_VOLATILE, 3 );
    E( far )->position[ 0 ] = 0.5f;  // x = 32.5: 15.5 from the owner
    E( far )->position[ 1 ] = 1.0f;
    E( far )->position[ 2 ] = 1.0f;
    // 15.75 passes and 15.5 fails, because closer-than is strict.
    EXPECT_TRUE( Passes( FILTER_TYPE_CLOSER_THAN, Bits( 15.75f ), 1, far ) );
    EXPECT_FALSE( Passes( FILTER_TYPE_CLOSER_THAN, Bits( 15.5f ), 1, far ) );
    // The same sort order is added twice, so each entry gets two keys.
    const sort_t sort = { SORT_TYPE_DISTANCE, 0 };
    MArray sorts;
    MArrayCreate( &sorts, (int32_t)sizeof( sort_t ), NULL );
    ASSERT_EQ( SUCCESS, MArrayAppend( &sorts, &sort ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &sorts, &sort ) );
    vm_tmp_entity_t entry;
    vm_tmp_entity_tInit( &entry );
    vm_tmp_entity_tCreate( &entry );
    entry.entity = far;
    // Keys are squared distances rounded to whole numbers: 15.5 × 15.5 = 240.25 gives 240.
    ASSERT_EQ( SUCCESS, Get_Sort_Keys( &sorts, &entry, &owner_ ) );
    ASSERT_EQ( 2, MArraySize( &entry.keys ) ) << "one key per sort order";
    EXPECT_EQ( 240, MARRAY_AT( &entry.keys, int32_t, 0 ) ) << "15.5 squared is 240.25";
    E( far )->position[ 1 ] = 1.5f;  // 240.25 + 0.25 = 240.5 rounds up
    // A second call writes the keys again instead of appending; otherwise key 1 would still be
    // 240. 240.5 now gives 241, so halves round up.
    ASSERT_EQ( SUCCESS, Get_Sort_Keys( &sorts, &entry, &owner_ ) );
    EXPECT_EQ( 241, MARRAY_AT( &entry.keys, int32_t, 1 ) );
    vm_tmp_entity_tDestroy( &entry );
    MArrayDestroy( &sorts );
}

// --- Lists of linked entities -------------------------------------------------------------

class SpellLists : public SpellFilters {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( SpellFilters::SetUp() );
        MArrayCreate( &links_, (int32_t)sizeof( entity_link_t ), NULL );
        MArrayCreate( &sorts_, (int32_t)sizeof( sort_t ), NULL );
        // out_ is created with the tmp-entity class methods for its entries, which carry keys
        // arrays.
        MArrayCreate( &out_, (int32_t)sizeof( vm_tmp_entity_t ), &vm_tmp_entity_class_methods );
    }
    void TearDown() override {
        MArrayDestroy( &links_ );
        MArrayDestroy( &sorts_ );
        MArrayDestroy( &out_ );
        SpellFilters::TearDown();
    }

    // A contain link to an entity at squared distance d2 from the owner (on x).
    neid_t Child( float d2 ) {
        // The owner is at x = 1, so x = 1 + sqrt( d2 ) gives a squared distance of d2; Child( 4.0f
        // ) stands at x = 3. Only the link type, the extra -1 and the target are set.
        const neid_t child = At( 3, 1.0f + std::sqrt( d2 ), 1.0f, 1.0f );
        entity_link_t link;
        memset( (void *)&link, 0, sizeof( link ) );
        link.type = LINK_CONTAIN;
        link.extra = -1;
        link.multilink = MultilinkOnlineEntity( &child );
        EXPECT_EQ( SUCCESS, MArrayAppend( &links_, &link ) );
        return child;
    }

    void Sort( uint8_t descending ) {
        // Each call adds one distance sort order; descending 1 puts the farthest first.
        const sort_t sort = { SORT_TYPE_DISTANCE, descending };
        ASSERT_EQ( SUCCESS, MArrayAppend( &sorts_, &sort ) );
    }

    // The indices (in link order) of the listed children.
    std::vector<int32_t> Listed( int32_t limit ) {
        // The result holds entities, so each is mapped back to its link index by entity index.
        // Block links are skipped in this mapping.
        EXPECT_EQ( SUCCESS, LinkFilterAndSort( &owner_, &links_, &out_, &filters_, &sorts_, limit ) );
        std::vector<int32_t> order;
        for ( int32_t i = 0; i < MArraySize( &out_ ); i++ ) {
            const neid_t n = MARRAY_AT( &out_, vm_tmp_entity_t, i ).entity;
            for ( int32_t k = 0; k < MArraySize( &links_ ); k++ ) {
                const multilink_t &m = MARRAY_AT( &links_, entity_link_t, k ).multilink;
                if ( ! m.is_block && m.link.neid.entity_idx == n.entity_idx ) {
                    order.push_back( k );
                }
            }
        }
        return order;
    }

    MArray links_ = {};
    MArray sorts_ = {};
    MArray out_ = {};
};

TEST_F( SpellLists, LimitsFollowTheSortOrders ) {
    struct Row {
        int32_t list_limit;
        int32_t sorts;
        int32_t expected;
    };
    // With no sort, the limit is kept up to 100, and 0, a negative value or anything above 100
    // gives 100. With sort orders, 0 or a negative value gives 1, and any limit stops at 10, so 50
    // gives 10.
    const Row rows[] = { { 0, 0, 100 }, { 0, 1, 1 },  { 5, 1, 5 },    { 50, 2, 10 },
                         { 50, 0, 50 }, { 150, 0, 100 }, { -3, 0, 100 }, { -3, 1, 1 } };
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.expected, ListLimit( row.list_limit, row.sorts ) )
            << "limit " << row.list_limit << " with " << row.sorts << " sort orders";
    }
}

TEST_F( SpellLists, HundredFiftyChildren ) {
    // Child k stands at squared distance 150 - k: the last is the nearest.
    for ( int32_t k = 0; k < 150; k++ ) {
        // Child k stands at squared distance 150 - k: child 0 at 150 and child 149 at 1.
        Child( (float)( 150 - k ) );
    }
    // A terrain link among them is passed over, never read as an entity.
    entity_link_t terrain;
    memset( (void *)&terrain, 0, sizeof( terrain ) );
    terrain.type = LINK_ANCHOR_TERRAIN;
    terrain.multilink = MultilinkOnlineBlock( chunk_, 5 );
    // Inserted at index 3, the terrain link moves each child k from 3 on to link k + 1, which
    // child() maps.
    ASSERT_EQ( SUCCESS, MArrayInsert( &links_, 3, &terrain ) );
    auto child = []( int32_t k ) { return k < 3 ? k : k + 1; };  // link index of child k

    std::vector<int32_t> first_hundred;
    for ( int32_t k = 0; k < 100; k++ ) {
        first_hundred.push_back( child( k ) );
    }
    // Without a sort no keys matter: the result is the first 100 children in link order, the
    // limit's default.
    EXPECT_EQ( first_hundred, Listed( 0 ) ) << "no sort, no limit: the first 100 in link order";
    Sort( 0 );
    // One sort order with limit 0 gives a single entry: child 149, at squared distance 1.
    EXPECT_EQ( std::vector<int32_t>{ child( 149 ) }, Listed( 0 ) ) << "one sort order: the nearest alone";
    EXPECT_EQ( ( std::vector<int32_t>{ child( 149 ), child( 148 ), child( 147 ), child( 146 ), child( 145 ) } ),
               Listed( 5 ) )
        << "limit 5 and a sort: the 5 nearest";
    // 40 exceeds the sorted cap of 10.
    EXPECT_EQ( 10u, Listed( 40 ).size() ) << "sorted lists stop at 10";
    // The ascending order is removed first; otherwise two orders would apply.
    MArrayEmpty( &sorts_ );
    Sort( 1 );
    // Descending with limit 3 gives children 0, 1, 2, at 150, 149 and 148.
    EXPECT_EQ( ( std::vector<int32_t>{ child( 0 ), child( 1 ), child( 2 ) } ), Listed( 3 ) ) << "large first";
}

TEST_F( SpellLists, ALinkIntoAChunkOutOfReachIsPassedOver ) {
    Child( 4.0f );
    // A join whose partner's chunk left every player's reach: offline.
    entity_link_t far;
    memset( (void *)&far, 0, sizeof( far ) );
    far.type = LINK_JOIN;
    far.extra = -1;
    const ucid_t away = { 20, 4, 20, 0 };
    // The partner is given only as an offline reference. The list skips it without error, leaving
    // the child at link index 1.
    far.multilink = MultilinkOfflineEntity( &away, 9999, NEID_LIST_VOLATILE );
    ASSERT_EQ( SUCCESS, MArrayInsert( &links_, 0, &far ) );
    EXPECT_EQ( std::vector<int32_t>{ 1 }, Listed( 0 ) ) << "the child alone";
}

TEST_F( SpellLists, EqualKeysKeepLinkOrderAndFiltersApply ) {
    // Squared distances are 9, 16, 9, 4, 9 for links 0 to 4.
    Child( 9.0f );
    Child( 16.0f );
    Child( 9.0f );
    const neid_t held = Child( 4.0f );
    Child( 9.0f );
    Sort( 0 );
    E( held )->flags |= ENTITY_FLAG_ALIVE;
    // Ascending order puts link 3 (at 4) first, then the three ties 0, 2, 4 in link order. Limit 4
    // cuts link 1, at 16.
    EXPECT_EQ( ( std::vector<int32_t>{ 3, 0, 2, 4 } ), Listed( 4 ) ) << "ties in link order";
    TestText error;
    // Removes the entities that are alive, which drops held at link 3.
    ASSERT_EQ( SUCCESS, FiltersAdd( FILTER_TYPE_ALIVE, -1, 0, FILTER_ACTION_REMOVE_MATCHING, &filters_, &error ) );
    // Distances are 3, 4, 3, 2, 3, so the strict closer-than 4.0 drops link 1. Limit 5 then leaves
    // the three ties at 3 in link order.
    ASSERT_EQ( SUCCESS, FiltersAdd( FILTER_TYPE_CLOSER_THAN, -1, Bits( 4.0f ), 1, &filters_, &error ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 0, 2, 4 } ), Listed( 5 ) ) << "the living one and the one at 4.0 filtered out";
}

// --- Ray against block faces ------------------------------------------------------------

namespace {

vec3_t V( float x, float y, float z ) { return vec3_t{ x, y, z }; }

// The envelope face whose normal is n.
int32_t FaceWithNormal( const envelope_t *envelope, vec3_t n ) {
    // Normals are compared exactly, so only a face whose normal equals n in every component is
    // found; -1 is returned when none does.
    for ( int32_t f = 0; f < envelope->nb_faces; f++ ) {
        const vec3_t &m = envelope->faces[ f ].normal;
        if ( m.x == n.x && m.y == n.y && m.z == n.z ) {
            return f;
        }
    }
    return -1;
}

}  // namespace

TEST_F( SpellState, RayAgainstTheFacesOfAForm ) {
    // The full cube's west face has normal -x and its east face +x. The rays below show the cube
    // spans x from 0 to 1.
    const envelope_t *cube = &CubeDefsGet( FORM_FULL_CUBE )->envelope;
    const int32_t west = FaceWithNormal( cube, V( -1.0f, 0.0f, 0.0f ) );
    const int32_t east = FaceWithNormal( cube, V( 1.0f, 0.0f, 0.0f ) );
    ASSERT_GE( west, 0 );
    ASSERT_GE( east, 0 );

    int32_t face = -77;
    bool quad = false;
    bool behind = true;
    vec3_t origin = V( -1.0f, 0.5f, 0.5f );
    vec3_t along_y = V( 0.0f, 1.0f, 0.0f );
    // A ray along y from x = -1 never meets the cube. The miss returns the largest float and
    // leaves face, quad and behind as they were.
    EXPECT_EQ( 3.4028235e38f, RayIntersectsTerrain2( cube, &origin, &along_y, &face, &quad, &behind ) ) << "a miss";
    EXPECT_EQ( -77, face ) << "outputs untouched by a miss";
    EXPECT_FALSE( quad );
    EXPECT_TRUE( behind );

    vec3_t along_x = V( 1.0f, 0.0f, 0.0f );
    // From x = -1 along +x, the west face is met at x = 0, one unit away. It is a four-cornered
    // face, met from its front.
    EXPECT_FLOAT_EQ( 1.0f, RayIntersectsTerrain2( cube, &origin, &along_x, &face, &quad, &behind ) ) << "from outside";
    // face reports the envelope face's source_index, not its position in faces.
    EXPECT_EQ( cube->faces[ west ].source_index, face );
    EXPECT_TRUE( quad );
    EXPECT_FALSE( behind );

    vec3_t inside = V( 0.25f, 0.5f, 0.5f );
    // From x = 0.25 inside the cube, the east face at x = 1 is 0.75 away and is met from behind,
    // because the ray leaves through it.
    EXPECT_FLOAT_EQ( 0.75f, RayIntersectsTerrain2( cube, &inside, &along_x, &face, &quad, &behind ) ) << "from inside";
    EXPECT_EQ( cube->faces[ east ].source_index, face );
    EXPECT_TRUE( behind ) << "the far face is met from behind";

    // A point near the third corner of the west face lies only in the quad's
    // second triangle (corners 1, 3, 2).
    const envelope_face_t *w = &cube->faces[ west ];
    // Walking four half-edges from the first one gives the west face's corners in order.
    vec3_t corner[ 4 ];
    int32_t h = w->first_half_edge;
    for ( vec3_t &c : corner ) {
        c = cube->vertices[ cube->half_edges[ h ].origin ];
        h = cube->half_edges[ h ].next;
    }
    // The target lies 80% of the way from the face centre 0.5, 0.5 towards corner 2 in y and z, on
    // the plane x = 0.
    const vec3_t target = V( 0.0f, 0.5f + 0.8f * ( corner[ 2 ].y - 0.5f ), 0.5f + 0.8f * ( corner[ 2 ].z - 0.5f ) );
    vec3_t from = V( -2.0f, target.y, target.z );
    face = -1;
    // Starting at x = -2, the hit comes back 2.0 away only if the quad's second triangle is tested
    // too.
    EXPECT_FLOAT_EQ( 2.0f, RayIntersectsTerrain2( cube, &from, &along_x, &face, &quad, &behind ) ) << "second half";
    EXPECT_EQ( w->source_index, face );

    // Triangle faces count too.
    const envelope_t *form = nullptr;
    int32_t triangle = -1;
    // Searches every block form in order for the first face with three corners whose normal is
    // exactly +x or -x. The outer loop stops once one is found.
    for ( int32_t f = 0; f < MArraySize( &app.blocks ) && triangle < 0; f++ ) {
        const envelope_t *e = &CubeDefsGet( f )->envelope;
        for ( int32_t k = 0; k < e->nb_faces; k++ ) {
            const vec3_t &n = e->faces[ k ].normal;
            if ( e->faces[ k ].nb_face_vertices == 3 && std::fabs( n.x ) == 1.0f ) {
                form = e;
                triangle = k;
                break;
            }
        }
    }
    ASSERT_GE( triangle, 0 ) << "a form with a triangle facing along x";
    const envelope_face_t *t = &form->faces[ triangle ];
    vec3_t centre = V( 0.0f, 0.0f, 0.0f );
    h = t->first_half_edge;
    // The centroid of the triangle's three corners lies inside it, on its plane.
    for ( int32_t k = 0; k < 3; k++ ) {
        const vec3_t &c = form->vertices[ form->half_edges[ h ].origin ];
        centre = V( centre.x + c.x / 3.0f, centre.y + c.y / 3.0f, centre.z + c.z / 3.0f );
        h = form->half_edges[ h ].next;
    }
    // Starts three units out from the centroid along the face's normal, moving on x only. Since
    // the normal lies along x, the face plane has a fixed x, and the distance back is 3.
    vec3_t start = V( centre.x + 3.0f * t->normal.x, centre.y, centre.z );
    vec3_t towards = V( -t->normal.x, 0.0f, 0.0f );
    EXPECT_NEAR( 3.0f, RayIntersectsTerrain2( form, &start, &towards, &face, &quad, &behind ), 1e-5f );
    // quad false marks a three-cornered face.
    EXPECT_FALSE( quad );
    EXPECT_EQ( t->source_index, face );
}

TEST_F( SpellState, ListEntriesWriteTheirReferenceFieldByField ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    ASSERT_NE( nullptr, chunk );
    const neid_t apple = Bare( chunk, NEID_LIST_VOLATILE, 3 );
    vm_tmp_entity_t entry;
    vm_tmp_entity_tInit( &entry );
    vm_tmp_entity_tCreate( &entry );
    entry.entity = apple;
    // One sort key, 41.
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &entry.keys, 41 ) );
    ByteArray b;
    ASSERT_EQ( SUCCESS, vm_tmp_entity_tSerialize( &entry, &b.array ) );
    const Bytes bytes = b.Bytes();
    // Chunk id 8, index 4, list 1, then the keys: 8 + 4. No address anywhere.
    ASSERT_EQ( 8u + 4 + 1 + 8 + 4, bytes.size() );
    // The 8-byte chunk id is four little-endian 16-bit words. Leaf( 1, 0, 1 ) gives 1, 0, 1 and a
    // fourth word of 0.
    const uint64_t expected[] = { 1, 0, 1, 0 };
    for ( int32_t k = 0; k < 4; k++ ) {
        EXPECT_EQ( expected[ k ], Get( bytes, 2 * (size_t)k, 2 ) ) << "chunk id word " << k;
    }
    // The index is at 8 and the list byte at 12. The keys array follows at 13 as an 8-byte header,
    // then its one 4-byte key at 21: 8 + 4 + 1 + 8 + 4 = 25 bytes.
    EXPECT_EQ( (uint64_t)apple.entity_idx, Get( bytes, 8, 4 ) );
    EXPECT_EQ( (uint64_t)NEID_LIST_VOLATILE, Get( bytes, 12, 1 ) );
    EXPECT_EQ( 41u, Get( bytes, 21, 4 ) ) << "the key";

    // Read where the chunk is not active: no entity, the keys kept; a short
    // read is refused.
    vm_tmp_entity_t back;
    vm_tmp_entity_tInit( &back );
    vm_tmp_entity_tCreate( &back );
    bool valid = true;
    int32_t cursor = 0;
    ASSERT_EQ( SUCCESS, vm_tmp_entity_tDeserialize( &back, &b.array, &cursor, &valid ) );
    // valid stays true and the cursor reaches the end, even though no entity is resolved.
    EXPECT_TRUE( valid );
    EXPECT_EQ( (int32_t)bytes.size(), cursor );
    EXPECT_EQ( nullptr, back.entity.chunk );
    ASSERT_EQ( 1, MArraySize( &back.keys ) );
    EXPECT_EQ( 41, MARRAY_AT( &back.keys, int32_t, 0 ) );
    // The first 12 bytes end before the list byte, so the reader stops short and clears valid.
    ByteArray cut( Bytes( bytes.begin(), bytes.begin() + 12 ) );
    valid = true;
    cursor = 0;
    ASSERT_EQ( SUCCESS, vm_tmp_entity_tDeserialize( &back, &cut.array, &cursor, &valid ) );
    EXPECT_FALSE( valid );
    // After the short read, back differs from entry. Copying entry into back makes the two equal.
    EXPECT_FALSE( vm_tmp_entity_tIsEqual( &entry, &back ) );
    ASSERT_EQ( SUCCESS, vm_tmp_entity_tCopy( &back, &entry ) );
    EXPECT_TRUE( vm_tmp_entity_tIsEqual( &entry, &back ) );
    // Both entries are destroyed to release their keys arrays.
    vm_tmp_entity_tDestroy( &back );
    vm_tmp_entity_tDestroy( &entry );
}

TEST_F( SpellState, InventorySearchFollowsContainersToTheDepthLimit ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    ASSERT_NE( nullptr, chunk );
    // A chain of bags, each holding the next: the owner, then LINK_MAX_DEPTH + 1
    // levels below it.
    std::vector<neid_t> chain;
    // chain[0] is the owner, of type 1, and the rest are bags of type 5. Each uuid ends in its
    // level k, so a search can name any one level.
    for ( int32_t k = 0; k <= LINK_MAX_DEPTH + 1; k++ ) {
        chain.push_back( Bare( chunk, NEID_LIST_VOLATILE, k == 0 ? 1 : 5 ) );
        E( chain.back() )->uuid = Uuid{ 7u, 0u, 0u, (uint32_t)k };
    }
    SimulationContext dummy;
    // The owner holds chain[1] with key 1, and each deeper bag is contained, with key -1, in the
    // one above it.
    for ( size_t k = 1; k < chain.size(); k++ ) {
        const int32_t type = k == 1 ? LINK_HOLD : LINK_CONTAIN;
        ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &dummy, &chain[ k - 1 ], &chain[ k ], type, k == 1 ? 1 : -1 ) );
    }
    struct Row {
        const char *fault;
        uint32_t depth;
        bool found;
    };
    // From the owner, levels 0 (the owner itself) to LINK_MAX_DEPTH are found, and LINK_MAX_DEPTH
    // + 1 is not. Each row's text prints on a mismatch.
    const Row rows[] = {
        { "the entity itself is missed", 0, true },
        { "what a hand holds is missed", 1, true },
        { "the deepest level searched is missed", (uint32_t)LINK_MAX_DEPTH, true },
        { "a chain past the depth limit is followed", (uint32_t)LINK_MAX_DEPTH + 1, false },
    };
    for ( const Row &row : rows ) {
        const Uuid id = { 7u, 0u, 0u, row.depth };
        // out starts with a null chunk, so the index of a found entity can be checked.
        neid_t out = { nullptr, -1, 0 };
        EXPECT_EQ( row.found, EntityFindByUuidInInventory( &chain[ 0 ], &id, &out ) ) << row.fault;
        if ( row.found ) {
            EXPECT_EQ( chain[ row.depth ].entity_idx, out.entity_idx ) << row.fault;
        }
    }
    const Uuid parent_id = { 7u, 0u, 0u, 0u };
    neid_t out = { nullptr, -1, 0 };
    // Searching from chain[1] for the owner's uuid fails, because the search goes only down the
    // links.
    EXPECT_FALSE( EntityFindByUuidInInventory( &chain[ 1 ], &parent_id, &out ) ) << "parents are not searched";
    // Each level's inventory links are broken, so no entity holds another at teardown.
    for ( size_t k = 1; k < chain.size(); k++ ) {
        EntityChildLinkBreakAllOfType( &chain[ k - 1 ], LINKS_INVENTORY );
    }
}
