// The compiler's name table: names that share a slot, growth past half full,
// names that differ only in length or in one byte, and the hash it probes by.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cs_ms_name_table.h"
#include "test_support.h"

namespace {

class NameTableTest : public ::testing::Test {
  protected:
    void SetUp() override { TestCoreUp(); }
};

struct Table {
    NameTable t;
    Table() { NameTableInit( &t ); }
    ~Table() { NameTableDestroy( &t ); }
};

int32_t Find( const NameTable *table, const std::string &name ) {
    const NameTableSlot *slot = NameTableFind( table, name.data(), (int32_t)name.size() );
    return slot != nullptr ? slot->value : -1;
}

TEST_F( NameTableTest, TheHashIsFnv1a ) {
    // Published FNV-1a 32-bit values.
    EXPECT_EQ( NameTableHash( "", 0 ), 0x811C9DC5u );
    EXPECT_EQ( NameTableHash( "a", 1 ), 0xE40C292Cu );
    EXPECT_EQ( NameTableHash( "foobar", 6 ), 0xBF9CF968u );
}

TEST_F( NameTableTest, AnEmptyTableFindsNothingAndOwnsNoStorage ) {
    Table table;
    EXPECT_EQ( Find( &table.t, "x" ), -1 );
    EXPECT_EQ( Find( &table.t, "" ), -1 );
    EXPECT_EQ( table.t.slots, nullptr );
    EXPECT_EQ( table.t.slot_count, 0u );
}

TEST_F( NameTableTest, NamesThatShareASlotAreAllFound ) {
    // Names whose hashes fall on one slot of the first 16-slot table, found
    // through the hash itself, so each probe has to walk past the others.
    std::vector<std::string> names;
    const uint32_t slot = NameTableHash( "x", 1 ) & 15u;
    for ( int32_t i = 0; names.size() < 7; i++ ) {
        const std::string name = "n" + std::to_string( i );
        if ( ( NameTableHash( name.data(), (int32_t)name.size() ) & 15u ) == slot ) {
            names.push_back( name );
        }
    }
    Table table;
    for ( size_t i = 0; i < names.size(); i++ ) {
        ASSERT_EQ( NameTableAdd( &table.t, names[ i ].data(), (int32_t)names[ i ].size(), (int32_t)i, nullptr ), SUCCESS );
    }
    ASSERT_EQ( table.t.slot_count, 16u ) << "seven names must not have grown a 16-slot table";
    for ( size_t i = 0; i < names.size(); i++ ) {
        EXPECT_EQ( Find( &table.t, names[ i ] ), (int32_t)i ) << names[ i ] << " was lost behind a name of its slot";
    }
    EXPECT_EQ( Find( &table.t, "x" ), -1 ) << "a name absent from a crowded slot was found";
}

TEST_F( NameTableTest, NamesDifferingInLengthOrOneByteAreDistinct ) {
    struct Row {
        std::string name;
        int32_t value;
    };
    const Row rows[] = { { "set", 1 }, { "set number", 2 }, { "set numbes", 3 }, { "Set", 4 }, { "", 5 }, { "se", 6 } };
    Table table;
    for ( const Row &r : rows ) {
        ASSERT_EQ( NameTableAdd( &table.t, r.name.data(), (int32_t)r.name.size(), r.value, &r ), SUCCESS );
    }
    for ( const Row &r : rows ) {
        const NameTableSlot *slot = NameTableFind( &table.t, r.name.data(), (int32_t)r.name.size() );
        ASSERT_NE( slot, nullptr ) << "'" << r.name << "'";
        EXPECT_EQ( slot->value, r.value ) << "'" << r.name << "'";
        EXPECT_EQ( slot->data, &r ) << "'" << r.name << "'";
    }
    EXPECT_EQ( Find( &table.t, "set n" ), -1 ) << "a prefix of a name was found";
    EXPECT_EQ( Find( &table.t, "sets" ), -1 );
}

TEST_F( NameTableTest, GrowthKeepsEveryNameAndStaysBelowHalfFull ) {
    // The keys are not owned: they live in this vector for the table's life.
    std::vector<std::string> names;
    for ( int32_t i = 0; i < 1000; i++ ) {
        names.push_back( "spell " + std::to_string( i ) );
    }
    Table table;
    struct Step {
        int32_t after;         // names added
        uint32_t slot_count;   // smallest power of two >= 16 holding them at most half full
    };
    // A table may be half full; the add that would pass half doubles it first.
    const Step steps[] = { { 1, 16 },     { 8, 16 },     { 9, 32 },      { 16, 32 },
                           { 17, 64 },    { 500, 1024 }, { 513, 2048 },  { 1000, 2048 } };
    int32_t added = 0;
    for ( const Step &step : steps ) {
        for ( ; added < step.after; added++ ) {
            ASSERT_EQ( NameTableAdd( &table.t, names[ added ].data(), (int32_t)names[ added ].size(), added, nullptr ),
                       SUCCESS );
        }
        EXPECT_EQ( table.t.count, step.after );
        EXPECT_EQ( table.t.slot_count, step.slot_count ) << "after " << step.after << " names";
        for ( int32_t i = 0; i < added; i++ ) {
            ASSERT_EQ( Find( &table.t, names[ i ] ), i ) << names[ i ] << " was lost by a growth";
        }
    }
    EXPECT_EQ( Find( &table.t, "spell 1000" ), -1 );
    NameTableDestroy( &table.t );
    EXPECT_EQ( table.t.count, 0 );
    EXPECT_EQ( Find( &table.t, names[ 0 ] ), -1 ) << "a destroyed table still answered";
}

using NameTableDeathTest = NameTableTest;

TEST_F( NameTableDeathTest, AddingANameTwiceIsFatal ) {
    EXPECT_DEATH(
        {
            Table table;
            NameTableAdd( &table.t, "x", 1, 1, nullptr );
            NameTableAdd( &table.t, "x", 1, 2, nullptr );
        },
        "" );
}

}  // namespace
