// The save file's byte format, its allocator and catalog, and the refusal of
// files that are not what they claim, worked out by hand on the world's own
// configuration {256, 64, 256, 6}: a 4 x 1 x 4 top level, so the fixed part
// is 288 + 16 x 8 = 416 bytes and a new file 424.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "s_savefile.h"
#include "test_support.h"

namespace {

int64_t LE( const std::vector<uint8_t> &bytes, size_t at, int count ) {
    uint64_t value = 0;
    for ( int i = count - 1; i >= 0; i-- ) {
        value = ( value << 8 ) | bytes.at( at + (size_t)i );
    }
    if ( count == 4 ) {
        return (int32_t)(uint32_t)value;
    }
    if ( count == 2 ) {
        return (int16_t)(uint16_t)value;
    }
    return (int64_t)value;
}

std::vector<uint8_t> Payload( size_t size, uint8_t seed ) {
    std::vector<uint8_t> bytes( size );
    for ( size_t i = 0; i < size; i++ ) {
        bytes[ i ] = (uint8_t)( seed + 31 * i );
    }
    return bytes;
}

class SaveFileTest : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        folder_ = TestTempDir();
        SaveFileInit( &sf_ );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &folder_text_, folder_.c_str() ) );
    }
    void TearDown() override { SaveFileDestroy( &sf_ ); }

    std::string Path() const { return folder_ + "/shadow.sav"; }
    std::vector<uint8_t> FileBytes() const { return TestReadBytes( Path() ); }

    void CreateNew() {
        const world_sizes_t c = WorldSizesOfNewGame();
        bool created = false;
        bool ok = false;
        ASSERT_EQ( SUCCESS, SaveFileCreateNew( &sf_, &folder_text_, &c, &created, &ok ) );
        ASSERT_TRUE( created );
        ASSERT_TRUE( ok );
    }

    void Save( ucid_t ucid, const std::vector<uint8_t> &payload ) {
        bool ok = false;
        ASSERT_EQ( SUCCESS, SaveFileWriteChunk( &sf_, &ucid, payload.data(), (int32_t)payload.size(), &ok ) );
        ASSERT_TRUE( ok );
    }

    void Commit() {
        bool ok = false;
        SaveFileCommit( &sf_, &ok );
        ASSERT_TRUE( ok );
    }

    void Reopen( bool expect_ok = true ) {
        SaveFileClose( &sf_ );
        const world_sizes_t c = WorldSizesOfNewGame();
        bool exists = false;
        bool ok = false;
        ASSERT_EQ( SUCCESS, SaveFileOpenExisting( &sf_, &folder_text_, &c, &exists, &ok ) );
        ASSERT_TRUE( exists );
        ASSERT_EQ( expect_ok, ok );
    }

    // The tick and the five chunks the second of the crash tests' commits
    // leaves, as the file now reads them.
    void ExpectSecondCommit();

    std::vector<uint8_t> Load( ucid_t ucid, bool *found ) {
        bool ok = false;
        EXPECT_EQ( SUCCESS, SaveFileReadChunkPayload( &sf_, &ucid, 0, found, &ok ) );
        EXPECT_TRUE( ok );
        const uint8_t *p = (const uint8_t *)sf_.load_buffer.elements;
        return *found ? std::vector<uint8_t>( p, p + sf_.load_buffer.nb_elements ) : std::vector<uint8_t>();
    }

    std::string folder_;
    TestText folder_text_;
    SaveFile sf_;
};

// --- A new file -----------------------------------------------------------------------

TEST_F( SaveFileTest, NewFileIsHeaderZeroTableAndEmptyCatalogIn424Bytes ) {
    CreateNew();
    const std::vector<uint8_t> f = FileBytes();
    ASSERT_EQ( 424u, f.size() );
    EXPECT_EQ( "VLD save", std::string( f.begin(), f.begin() + 8 ) );
    struct Row {
        size_t at;
        int count;
        int64_t expected;
        const char *name;
    } rows[] = {
        { 8, 4, 0, "reserved word 8" },        { 12, 4, 0, "reserved word 12" },
        { 16, 4, 1, "format word" },           { 20, 4, 4, "top-level grid x" },
        { 24, 4, 1, "top-level grid y" },      { 28, 4, 4, "top-level grid z" },
        { 32, 4, 6, "levels" },                { 36, 4, 256, "world chunks x" },
        { 40, 4, 64, "world chunks y" },       { 44, 4, 256, "world chunks z" },
        { 48, 4, 16, "chunk size x" },         { 52, 4, 16, "chunk size y" },
        { 56, 4, 16, "chunk size z" },         { 96, 8, 416, "catalog offset right after the table" },
        { 416, 4, 8, "catalog size, no entry" }, { 420, 4, 2, "catalog kind" },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.expected, LE( f, row.at, row.count ) ) << row.name;
    }
    for ( size_t i = 60; i < 416; i++ ) {
        if ( i < 96 || i >= 104 ) {
            ASSERT_EQ( 0, f[ i ] ) << "world state, players, padding and table start zero at byte " << i;
        }
    }
}

TEST_F( SaveFileTest, NewFileReopensWithNoRecordAndNoFreeBlock ) {
    CreateNew();
    Reopen();
    EXPECT_EQ( 0, sf_.garbage_entries.nb_elements );
    bool found = true;
    Load( { 0, 0, 0, 6 }, &found );
    EXPECT_FALSE( found );
}

// --- The first save of a level-0 chunk ---------------------------------------------------------

// Chunk (5, 3, 9, 0): its ancestors are (2,1,4,1) (1,0,2,2) (0,0,1,3) and
// (0,0,0,4..6); the child slots on the way down are 0, 0, 4, 1, 2 and 7.
TEST_F( SaveFileTest, FirstLevel0SaveAddsSixHeaderOnlyAncestorsLinkedDownward ) {
    CreateNew();
    const std::vector<uint8_t> payload = Payload( 100, 7 );
    Save( { 5, 3, 9, 0 }, payload );
    Commit();
    const std::vector<uint8_t> f = FileBytes();
    ASSERT_EQ( 424u + 6 * 80 + 80 + 100, f.size() );
    EXPECT_EQ( 424, LE( f, 288, 8 ) ) << "table entry 0 (cx 0, cy 0, cz 0) points at the top ancestor";
    for ( size_t i = 1; i < 16; i++ ) {
        EXPECT_EQ( 0, LE( f, 288 + 8 * i, 8 ) ) << "other table entries stay empty";
    }
    // In the order they are made (parents first, each appended): levels 6
    // to 1 at 424, 504, ... 824, then the record at 904. Each ancestor's one
    // child slot is the child index of the next one down.
    struct Expected {
        int16_t cx, cy, cz, m;
        int slot;
    } expected[] = { { 0, 0, 0, 6, 0 }, { 0, 0, 0, 5, 0 }, { 0, 0, 0, 4, 4 },
                     { 0, 0, 1, 3, 1 }, { 1, 0, 2, 2, 2 }, { 2, 1, 4, 1, 7 } };
    for ( int level = 0; level < 6; level++ ) {
        const size_t at = 424 + 80 * (size_t)level;
        const Expected &e = expected[ level ];
        EXPECT_EQ( 80, LE( f, at, 4 ) ) << "ancestor " << level << " is a start without payload";
        EXPECT_EQ( 1, LE( f, at + 4, 4 ) );
        EXPECT_EQ( e.cx, LE( f, at + 8, 2 ) );
        EXPECT_EQ( e.cy, LE( f, at + 10, 2 ) );
        EXPECT_EQ( e.cz, LE( f, at + 12, 2 ) );
        EXPECT_EQ( e.m, LE( f, at + 14, 2 ) );
        for ( int slot = 0; slot < 8; slot++ ) {
            const int64_t pointer = LE( f, at + 16 + 8 * (size_t)slot, 8 );
            EXPECT_EQ( slot == e.slot ? (int64_t)( at + 80 ) : 0, pointer )
                << "ancestor " << level << " slot " << slot;
        }
    }
    const size_t record = 904;
    EXPECT_EQ( 180, LE( f, record, 4 ) );
    EXPECT_EQ( 1, LE( f, record + 4, 4 ) );
    EXPECT_EQ( 5, LE( f, record + 8, 2 ) );
    EXPECT_EQ( 3, LE( f, record + 10, 2 ) );
    EXPECT_EQ( 9, LE( f, record + 12, 2 ) );
    EXPECT_EQ( 0, LE( f, record + 14, 2 ) );
    EXPECT_EQ( payload, std::vector<uint8_t>( f.begin() + record + 80, f.end() ) );
    EXPECT_EQ( 416, LE( f, 96, 8 ) ) << "nothing was freed: the catalog stays";
    EXPECT_EQ( 8, LE( f, 416, 4 ) );

    Reopen();
    bool found = false;
    EXPECT_EQ( payload, Load( { 5, 3, 9, 0 }, &found ) );
    EXPECT_TRUE( found );
    Load( { 2, 1, 4, 1 }, &found );
    EXPECT_FALSE( found ) << "an 80-byte ancestor counts as not saved";
}

// --- Re-saves -------------------------------------------------------------------------------------

TEST_F( SaveFileTest, ResaveAtTheSameSizeOverwritesThePayloadInPlace ) {
    CreateNew();
    Save( { 5, 3, 9, 0 }, Payload( 100, 7 ) );
    Commit();
    const std::vector<uint8_t> before = FileBytes();
    const std::vector<uint8_t> second = Payload( 100, 99 );
    Save( { 5, 3, 9, 0 }, second );
    Commit();
    const std::vector<uint8_t> after = FileBytes();
    ASSERT_EQ( before.size(), after.size() );
    EXPECT_EQ( std::vector<uint8_t>( before.begin(), before.begin() + 984 ),
               std::vector<uint8_t>( after.begin(), after.begin() + 984 ) )
        << "header, table, ancestors and the record start are untouched";
    EXPECT_EQ( second, std::vector<uint8_t>( after.begin() + 984, after.end() ) );
}

// The record at 904 (180 bytes) grows to 280: it moves to the end (1084),
// its old block is freed, the catalog (one entry now, 24 bytes) no longer
// fits its 8 bytes at 416 and moves: its old block joins the catalog, so it
// needs 40 bytes, which are cut from the front of the freed record at 904,
// leaving a free block {944, 140}.
TEST_F( SaveFileTest, ResaveAtAnotherSizeMovesTheRecordAndTheCatalog ) {
    CreateNew();
    Save( { 5, 3, 9, 0 }, Payload( 100, 7 ) );
    Commit();
    const std::vector<uint8_t> bigger = Payload( 200, 3 );
    Save( { 5, 3, 9, 0 }, bigger );
    Commit();
    const std::vector<uint8_t> f = FileBytes();
    ASSERT_EQ( 1364u, f.size() );
    struct Row {
        size_t at;
        int count;
        int64_t expected;
        const char *name;
    } rows[] = {
        { 824 + 16 + 8 * 7, 8, 1084, "the parent's child slot 7 follows the record" },
        { 1084, 4, 280, "the moved record's size" },
        { 1084 + 4, 4, 1, "the moved record's kind" },
        { 96, 8, 904, "header field 96 names the moved catalog" },
        { 904, 4, 40, "catalog size for two entries" },
        { 908, 4, 2, "catalog kind" },
        { 912, 8, 944, "entry 0: the rest of the freed record" },
        { 920, 4, 140, "entry 0 length" },
        { 924, 4, 0, "entry 0 zero word" },
        { 928, 8, 416, "entry 1: the old catalog block" },
        { 936, 4, 8, "entry 1 length" },
        { 944, 4, 140, "free-block start of the rest: length" },
        { 948, 4, 0, "free-block start of the rest: kind 0" },
        { 416, 4, 8, "free-block start of the old catalog: length" },
        { 420, 4, 0, "free-block start of the old catalog: kind 0" },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.expected, LE( f, row.at, row.count ) ) << row.name;
    }
    EXPECT_EQ( bigger, std::vector<uint8_t>( f.begin() + 1164, f.end() ) );
    Reopen();
    bool found = false;
    EXPECT_EQ( bigger, Load( { 5, 3, 9, 0 }, &found ) );
    ASSERT_EQ( 2, sf_.garbage_entries.nb_elements );
}

// Continuing from the last case: a sibling of exactly 140 bytes takes the free
// block {944, 140}; the catalog then must move again, frees its own 40 bytes
// at 904 and needs 40, but an exact fit is never the catalog's, so it goes to
// the end of the file (1364).
TEST_F( SaveFileTest, AnExactFreeBlockServesAChunkButNeverTheCatalog ) {
    CreateNew();
    Save( { 5, 3, 9, 0 }, Payload( 100, 7 ) );
    Commit();
    Save( { 5, 3, 9, 0 }, Payload( 200, 3 ) );
    Commit();
    Save( { 4, 3, 9, 0 }, Payload( 60, 5 ) );
    Commit();
    const std::vector<uint8_t> f = FileBytes();
    ASSERT_EQ( 1364u + 40, f.size() );
    EXPECT_EQ( 944, LE( f, 824 + 16 + 8 * 6, 8 ) ) << "slot 6 of (2,1,4,1) names the exact fit";
    EXPECT_EQ( 140, LE( f, 944, 4 ) );
    EXPECT_EQ( 1, LE( f, 948, 4 ) );
    EXPECT_EQ( 1364, LE( f, 96, 8 ) ) << "the catalog went to the end, not into the 40-byte block";
    EXPECT_EQ( 40, LE( f, 1364, 4 ) );
    EXPECT_EQ( 416, LE( f, 1364 + 8, 8 ) );
    EXPECT_EQ( 8, LE( f, 1364 + 16, 4 ) );
    EXPECT_EQ( 904, LE( f, 1364 + 24, 8 ) );
    EXPECT_EQ( 40, LE( f, 1364 + 32, 4 ) );
    Reopen();
}

TEST_F( SaveFileTest, AllocatorTakesTheSmallestFitAndNeverARestOf1To7Bytes ) {
    struct Row {
        std::vector<savefile_free_entry_t> entries;
        int32_t size;
        bool allow_exact;
        int64_t position;  // -1: the end of the file
        const char *name;
    } rows[] = {
        { { { 1000, 104 } }, 100, true, -1, "a rest of 4 bytes is never taken" },
        { { { 1000, 101 } }, 100, true, -1, "a rest of 1 byte is never taken" },
        { { { 1000, 107 } }, 100, true, -1, "a rest of 7 bytes is never taken" },
        { { { 1000, 108 } }, 100, true, 1000, "a rest of 8 bytes can carry its start" },
        { { { 1000, 100 } }, 100, true, 1000, "an exact fit for a record" },
        { { { 1000, 100 } }, 100, false, -1, "no exact fit for the catalog" },
        { { { 1000, 300 }, { 2000, 200 }, { 3000, 200 } }, 100, true, 2000, "smallest, first among equals" },
        { { { 1000, 150 }, { 2000, 100 } }, 100, true, 2000, "exact beats larger" },
    };
    for ( const Row &row : rows ) {
        CreateNew();
        MArrayEmpty( &sf_.garbage_entries );
        for ( const savefile_free_entry_t &e : row.entries ) {
            ASSERT_EQ( SUCCESS, MArrayAppend( &sf_.garbage_entries, &e ) );
        }
        sf_.file_size = 5000;
        ASSERT_EQ( SUCCESS, Savefile_Allocate( &sf_, row.size, row.allow_exact ) ) << row.name;
        EXPECT_EQ( row.position < 0 ? 5000 : row.position, sf_.position ) << row.name;
        // The run is not committed: it dies with the record.
        sf_.failed = true;
        SaveFileClose( &sf_ );
    }
}

TEST_F( SaveFileTest, FreeingMergesWithBothNeighbours ) {
    struct Row {
        std::vector<savefile_free_entry_t> entries;
        int64_t offset;
        uint32_t length;
        std::vector<savefile_free_entry_t> expected;
        const char *name;
    } rows[] = {
        { { { 1000, 100 } }, 2000, 50, { { 1000, 100 }, { 2000, 50 } }, "no neighbour: appended" },
        { { { 1000, 100 } }, 1100, 50, { { 1000, 150 } }, "block before grows" },
        { { { 1150, 100 } }, 1100, 50, { { 1100, 150 } }, "block after starts earlier" },
        { { { 1150, 100 }, { 1000, 100 } }, 1100, 50, { { 1000, 250 } }, "both merge, after's entry removed" },
    };
    for ( const Row &row : rows ) {
        CreateNew();
        MArrayEmpty( &sf_.garbage_entries );
        for ( const savefile_free_entry_t &e : row.entries ) {
            ASSERT_EQ( SUCCESS, MArrayAppend( &sf_.garbage_entries, &e ) );
        }
        bool ok = false;
        ASSERT_EQ( SUCCESS, Savefile_FreeLocation( &sf_, row.length, row.offset, &ok ) );
        EXPECT_TRUE( ok ) << row.name;
        ASSERT_EQ( (int32_t)row.expected.size(), sf_.garbage_entries.nb_elements ) << row.name;
        for ( size_t i = 0; i < row.expected.size(); i++ ) {
            const savefile_free_entry_t &got = MARRAY_AT( &sf_.garbage_entries, savefile_free_entry_t, i );
            EXPECT_EQ( row.expected[ i ].offset, got.offset ) << row.name;
            EXPECT_EQ( row.expected[ i ].length, got.length ) << row.name;
        }
        sf_.failed = true;
        SaveFileClose( &sf_ );
    }
}

// --- Files that are not what they claim ------------------------------------------------------------

TEST_F( SaveFileTest, AnotherConfigurationIsRefusedAndTheFileIsUnchanged ) {
    CreateNew();
    Save( { 5, 3, 9, 0 }, Payload( 100, 7 ) );
    Commit();
    SaveFileClose( &sf_ );
    const std::vector<uint8_t> before = FileBytes();
    struct Row {
        int32_t levels;
        int32_t chunks_x;
        const char *name;
    } rows[] = { { 5, 256, "5 levels" }, { 6, 128, "another world width" } };
    for ( const Row &row : rows ) {
        world_sizes_t c = {};
        c.nb_chunks_x = row.chunks_x;
        c.nb_chunks_y = 64;
        c.nb_chunks_z = 256;
        c.nb_levels = row.levels;
        WorldStructureComputeTopLevelSizes( &c );
        bool exists = false;
        bool ok = true;
        ASSERT_EQ( SUCCESS, SaveFileOpenExisting( &sf_, &folder_text_, &c, &exists, &ok ) );
        EXPECT_TRUE( exists ) << row.name;
        EXPECT_FALSE( ok ) << row.name;
        EXPECT_FALSE( SaveFileIsOpen( &sf_ ) ) << row.name;
        EXPECT_EQ( before, FileBytes() ) << row.name << ": the file must be byte-identical";
    }
}

TEST_F( SaveFileTest, NoFileMeansNoSavedGame ) {
    const world_sizes_t c = WorldSizesOfNewGame();
    bool exists = true;
    bool ok = true;
    ASSERT_EQ( SUCCESS, SaveFileOpenExisting( &sf_, &folder_text_, &c, &exists, &ok ) );
    EXPECT_FALSE( exists );
    EXPECT_FALSE( ok );
}

// A good file with one record (see the first-save case), damaged one field
// at a time: each damage must be refused without a change to the file.
TEST_F( SaveFileTest, DamagedRecordsAndCatalogsAreRefusedUnchanged ) {
    CreateNew();
    Save( { 5, 3, 9, 0 }, Payload( 100, 7 ) );
    Commit();
    Save( { 5, 3, 9, 0 }, Payload( 200, 3 ) );
    Commit();
    SaveFileClose( &sf_ );
    const std::vector<uint8_t> good = FileBytes();  // 1364 bytes, catalog at 904
    struct Row {
        size_t at;
        int count;
        int64_t value;
        const char *name;
    } rows[] = {
        { 0, 1, 'X', "signature" },
        { 8, 4, 1, "reserved word" },
        { 424, 4, 79, "top ancestor smaller than its start" },
        { 424, 4, 100000, "top ancestor past the end of the file" },
        { 428, 4, 2, "top ancestor of the wrong kind" },
        { 432, 2, 1, "top ancestor with another chunk id" },
        { 288, 8, 5000, "table entry past the end" },
        { 288, 8, 100, "table entry inside the fixed part" },
        { 1084 + 16, 8, 424, "a level-0 record with a child" },
        { 824 + 16 + 56, 8, 424, "a child slot naming an ancestor's record" },
        { 96, 8, 5000, "catalog offset past the end" },
        { 904, 4, 44, "catalog size not 8 + 16 n" },
        { 904, 4, 100000, "catalog reaching past the end" },
        { 908, 4, 0, "catalog of the wrong kind" },
        { 912, 8, 1084, "free block on a record" },
        { 912, 8, 900, "free block overlapping the catalog" },
        { 920, 4, 4, "free block shorter than its start" },
        { 912, 8, 1300, "free block reaching past the end" },
        { 928, 8, 944, "two free blocks on the same bytes" },
    };
    for ( const Row &row : rows ) {
        std::vector<uint8_t> bad = good;
        for ( int i = 0; i < row.count; i++ ) {
            bad[ row.at + (size_t)i ] = (uint8_t)( (uint64_t)row.value >> ( 8 * i ) );
        }
        WriteFileBytes( Path(), bad );
        const world_sizes_t c = WorldSizesOfNewGame();
        bool exists = false;
        bool ok = true;
        ASSERT_EQ( SUCCESS, SaveFileOpenExisting( &sf_, &folder_text_, &c, &exists, &ok ) );
        EXPECT_TRUE( exists ) << row.name;
        EXPECT_FALSE( ok ) << row.name;
        EXPECT_FALSE( SaveFileIsOpen( &sf_ ) ) << row.name;
        EXPECT_EQ( bad, FileBytes() ) << row.name << ": the refused file must stay as it was";
    }
    WriteFileBytes( Path(), good );
    Reopen();
}

// Random damage to a file of several records, moved records and free blocks:
// an open never asserts or reads outside the file, and whatever it accepts
// reads back without a fault (ASan watches the reads).
TEST_F( SaveFileTest, RandomByteFlipsAndTruncationsNeverFault ) {
    CreateNew();
    for ( int16_t round = 0; round < 3; round++ ) {
        for ( int16_t i = 0; i < 6; i++ ) {
            Save( { (int16_t)( 10 * i ), i, (int16_t)( 7 * i ), (int16_t)( i % 3 ) },
                  Payload( 50 + 40 * (size_t)( ( i + round ) % 4 ), (uint8_t)( i + round ) ) );
        }
        Commit();
    }
    SaveFileClose( &sf_ );
    const std::vector<uint8_t> good = FileBytes();
    uint32_t state = 12345;
    int accepted = 0;
    for ( int trial = 0; trial < 400; trial++ ) {
        std::vector<uint8_t> bad = good;
        state = state * 1664525u + 1013904223u;
        if ( trial % 5 == 4 ) {
            bad.resize( state % good.size() );
        } else {
            for ( int flips = 0; flips < 1 + trial % 3; flips++ ) {
                state = state * 1664525u + 1013904223u;
                // Past the 60 configuration bytes, which are refused before anything else.
                const size_t at = 60 + ( state >> 8 ) % ( good.size() - 60 );
                bad[ at ] ^= (uint8_t)( 1u << ( state % 8 ) );
            }
        }
        WriteFileBytes( Path(), bad );
        const world_sizes_t c = WorldSizesOfNewGame();
        bool exists = false;
        bool ok = false;
        ASSERT_EQ( SUCCESS, SaveFileOpenExisting( &sf_, &folder_text_, &c, &exists, &ok ) );
        if ( ok ) {
            accepted++;
            for ( int16_t i = 0; i < 6; i++ ) {
                const ucid_t ucid = { (int16_t)( 10 * i ), i, (int16_t)( 7 * i ), (int16_t)( i % 3 ) };
                bool found = false;
                bool read_ok = false;
                ASSERT_EQ( SUCCESS, SaveFileReadChunkPayload( &sf_, &ucid, 0, &found, &read_ok ) );
            }
            SaveFileClose( &sf_ );
        }
    }
    EXPECT_GT( accepted, 0 ) << "flips inside payloads leave a usable file";
}

TEST_F( SaveFileTest, AShortPayloadIsUnreadableNotReadPastItsEnd ) {
    CreateNew();
    Save( { 5, 3, 9, 0 }, Payload( 100, 7 ) );
    Commit();
    const ucid_t ucid = { 5, 3, 9, 0 };
    bool found = true;
    bool ok = true;
    ASSERT_EQ( SUCCESS, SaveFileReadChunkPayload( &sf_, &ucid, 32784, &found, &ok ) );
    EXPECT_FALSE( found );
    EXPECT_FALSE( ok );
}

// --- Header fields and new games ----------------------------------------------------------------------

TEST_F( SaveFileTest, CommitWritesTheWorldStateHandedOver ) {
    CreateNew();
    savefile_world_state_t state = { 21.5f, 3, 0.25f, 123456789012LL, { 1, 2, 3, 4 }, 77, 1 };
    SaveFileSetWorldState( &sf_, &state );
    Commit();
    const std::vector<uint8_t> f = FileBytes();
    EXPECT_EQ( 0x41ac0000, LE( f, 60, 4 ) ) << "21.5f";
    EXPECT_EQ( 3, LE( f, 64, 4 ) );
    EXPECT_EQ( 0x3e800000, LE( f, 68, 4 ) ) << "0.25f";
    EXPECT_EQ( 123456789012LL, LE( f, 72, 8 ) );
    EXPECT_EQ( 1, LE( f, 80, 4 ) );
    EXPECT_EQ( 4, LE( f, 92, 4 ) );
    EXPECT_EQ( 416, LE( f, 96, 8 ) );
    EXPECT_EQ( 77, LE( f, 104, 4 ) );
    EXPECT_EQ( 1, f[ 108 ] );
    Reopen();
    savefile_world_state_t read = {};
    SaveFileGetWorldState( &sf_, &read );
    EXPECT_EQ( 123456789012LL, read.tick );
    EXPECT_EQ( 77, read.simulated_tick_count );
}

TEST_F( SaveFileTest, ANewGameKeepsTheOldFileUntilItsFirstCommit ) {
    CreateNew();
    Save( { 5, 3, 9, 0 }, Payload( 100, 7 ) );
    Commit();
    SaveFileClose( &sf_ );
    const std::vector<uint8_t> old_game = FileBytes();
    CreateNew();
    EXPECT_EQ( old_game, FileBytes() ) << "created, not committed: the old game stays";
    Save( { 1, 1, 1, 0 }, Payload( 50, 1 ) );
    EXPECT_EQ( old_game, FileBytes() );
    SaveFileClose( &sf_ );
    EXPECT_EQ( old_game, FileBytes() ) << "closed before its first commit: the new game never was";
    EXPECT_FALSE( std::filesystem::exists( Path() + ".new" ) );
    CreateNew();
    Save( { 1, 1, 1, 0 }, Payload( 50, 1 ) );
    Commit();
    EXPECT_NE( old_game, FileBytes() );
    Reopen();
    bool found = false;
    EXPECT_EQ( Payload( 50, 1 ), Load( { 1, 1, 1, 0 }, &found ) );
    Load( { 5, 3, 9, 0 }, &found );
    EXPECT_FALSE( found );
}

// --- Journal -------------------------------------------------------------------------------------------

TEST_F( SaveFileTest, ACommitLeavesNoJournalToReplay ) {
    CreateNew();
    Commit();
    Save( { 5, 3, 9, 0 }, Payload( 100, 7 ) );
    Commit();
    Save( { 5, 3, 9, 0 }, Payload( 300, 9 ) );
    Commit();
    const std::vector<uint8_t> committed = FileBytes();
    Reopen();
    EXPECT_EQ( committed, FileBytes() ) << "a spent journal changes nothing at open";
    SaveFileClose( &sf_ );
    EXPECT_FALSE( std::filesystem::exists( Path() + ".journal" ) );
}

// A full disk, made with a file-size limit in a child process: the new
// record cannot be written past the file's end, the commit reports false,
// and the file keeps the last commit byte for byte; what the run got written
// past the end is an unused tail.
TEST_F( SaveFileTest, AFailedWriteKeepsTheLastCommit ) {
    CreateNew();
    Save( { 5, 3, 9, 0 }, Payload( 100, 7 ) );
    Commit();
    const std::vector<uint8_t> committed = FileBytes();
    fflush( NULL );
    const pid_t child = fork();
    ASSERT_GE( child, 0 );
    if ( child == 0 ) {
        signal( SIGXFSZ, SIG_IGN );
        struct rlimit limit = { 4096, 4096 };
        setrlimit( RLIMIT_FSIZE, &limit );
        const std::vector<uint8_t> big = Payload( 20000, 5 );
        const ucid_t ucid = { 5, 3, 9, 0 };
        bool ok = true;
        SaveFileWriteChunk( &sf_, &ucid, big.data(), (int32_t)big.size(), &ok );
        bool committed_ok = true;
        SaveFileCommit( &sf_, &committed_ok );
        const bool refused_after = sf_.failed;
        bool later_ok = true;
        SaveFileWriteChunk( &sf_, &ucid, big.data(), 10, &later_ok );
        _exit( ( ! ok || ! committed_ok ) && refused_after && ! later_ok ? 0 : 1 );
    }
    int status = 0;
    ASSERT_EQ( child, waitpid( child, &status, 0 ) );
    ASSERT_TRUE( WIFEXITED( status ) );
    EXPECT_EQ( 0, WEXITSTATUS( status ) ) << "the failed write must be reported and refuse later writes";
    const std::vector<uint8_t> after = FileBytes();
    ASSERT_GE( after.size(), committed.size() );
    EXPECT_EQ( committed, std::vector<uint8_t>( after.begin(), after.begin() + (ptrdiff_t)committed.size() ) );
    EXPECT_FALSE( std::filesystem::exists( Path() + ".journal" ) ) << "an abandoned run leaves no journal";
    Reopen();
    bool found = false;
    EXPECT_EQ( Payload( 100, 7 ), Load( { 5, 3, 9, 0 }, &found ) );
}

// A commit whose block was made but whose copy into the file stopped half
// way: the file is a mix until the next open, which finishes the commit from
// the log. Only bytes the last commit reads wait for the block's sync, so the
// commit rewrites chunk 1 in place (its payload at 71064..141064, after the
// six ancestors at 424..904 and chunk 0), and the file may not be written
// past 100000: the journal (about 70 KB) fits, the copy stops inside chunk 1.
TEST_F( SaveFileTest, AnInterruptedCopyIsFinishedByTheNextOpen ) {
    CreateNew();
    for ( int16_t i = 0; i < 3; i++ ) {
        Save( { i, 0, 0, 0 }, Payload( 70000, (uint8_t)i ) );
    }
    Commit();
    // Saved and quit: the child's log holds only its own commit, which fits
    // under the limit.
    Reopen();
    const std::vector<uint8_t> first = FileBytes();
    ASSERT_EQ( 71064 - 80, (int64_t)sf_.tree[ 0 ].children[ 0 ]->children[ 0 ]->children[ 0 ]->children[ 0 ]->children[ 0 ]
                               ->children[ 1 ]->offset );
    fflush( NULL );
    const pid_t child = fork();
    ASSERT_GE( child, 0 );
    if ( child == 0 ) {
        signal( SIGXFSZ, SIG_IGN );
        const rlim_t limit_bytes = 100000;
        struct rlimit limit = { limit_bytes, limit_bytes };
        setrlimit( RLIMIT_FSIZE, &limit );
        bool ok = true;
        const std::vector<uint8_t> in_place = Payload( 70000, 200 );
        const ucid_t b = { 1, 0, 0, 0 };
        SaveFileWriteChunk( &sf_, &b, in_place.data(), (int32_t)in_place.size(), &ok );
        savefile_world_state_t state = {};
        state.tick = 2;
        SaveFileSetWorldState( &sf_, &state );
        bool committed = true;
        SaveFileCommit( &sf_, &committed );
        const bool kept = sf_.keep_journal;
        SaveFileClose( &sf_ );
        _exit( ok && ! committed && kept ? 0 : 1 );
    }
    int status = 0;
    ASSERT_EQ( child, waitpid( child, &status, 0 ) );
    ASSERT_TRUE( WIFEXITED( status ) );
    ASSERT_EQ( 0, WEXITSTATUS( status ) ) << "the copy must stop half way and keep its journal";
    EXPECT_NE( first, FileBytes() ) << "the file is a mix of two commits until it is opened";
    // This process's copy of the record must not tidy the child's journal
    // away when it closes: in the game there is only the one record.
    sf_.keep_journal = true;
    Reopen();
    savefile_world_state_t state = {};
    SaveFileGetWorldState( &sf_, &state );
    EXPECT_EQ( 2, state.tick );
    bool found = false;
    EXPECT_EQ( Payload( 70000, 200 ), Load( { 1, 0, 0, 0 }, &found ) );
    EXPECT_EQ( Payload( 70000, 0 ), Load( { 0, 0, 0, 0 }, &found ) );
    EXPECT_EQ( Payload( 70000, 2 ), Load( { 2, 0, 0, 0 }, &found ) );
    SaveFileClose( &sf_ );
    EXPECT_FALSE( std::filesystem::exists( Path() + ".journal" ) ) << "a finished journal is removed";
}

// A journal beside a file it was not made for (another game copied in its
// place) is never replayed onto it.
TEST_F( SaveFileTest, AJournalOfAnotherFileIsDropped ) {
    CreateNew();
    Save( { 5, 3, 9, 0 }, Payload( 100, 7 ) );
    Commit();
    SaveFileClose( &sf_ );
    const std::vector<uint8_t> other_game = FileBytes();
    // A journal that checks out in itself: a header entry of bytes 0..8.
    std::vector<uint8_t> body;
    PutLE( body, 0, 8 );
    PutLE( body, 8, 4 );
    PutLE( body, 0, 4 );
    for ( int i = 0; i < 8; i++ ) {
        body.push_back( 'Z' );
    }
    uint64_t hash = 0xcbf29ce484222325ull;
    for ( uint8_t b : body ) {
        hash = ( hash ^ b ) * 0x100000001b3ull;
    }
    std::vector<uint8_t> journal;
    for ( char c : std::string( "VLD jrnl" ) ) {
        journal.push_back( (uint8_t)c );
    }
    PutLE( journal, 1, 4 );
    PutLE( journal, 1, 4 );
    PutLE( journal, body.size(), 8 );
    PutLE( journal, 0, 8 );
    PutLE( journal, other_game.size(), 8 );  // sizes this file fits
    PutLE( journal, 1, 8 );                  // header hashes of some other file
    PutLE( journal, 2, 8 );
    PutLE( journal, hash, 8 );
    journal.insert( journal.end(), body.begin(), body.end() );
    WriteFileBytes( Path() + ".journal", journal );
    Reopen();
    EXPECT_EQ( other_game, FileBytes() );
}

// A journal left by a killed commit is finished by the next open when its body
// hash checks out in its own format: 2, the one this build writes (FNV-1a over
// little-endian 64-bit words, the hash turned left by 23 bits before each,
// bytes after the last whole word of a piece one at a time), or 1, byte by
// byte, the one older builds left. The entry rewrites the world state at 60
// (20 bytes: two words and a 4-byte rest).
uint64_t ByteHash( uint64_t hash, const std::vector<uint8_t> &bytes, size_t from, size_t count ) {
    for ( size_t i = from; i < from + count; i++ ) {
        hash = ( hash ^ bytes[ i ] ) * 0x100000001b3ull;
    }
    return hash;
}

uint64_t WordHash( uint64_t hash, const std::vector<uint8_t> &bytes, size_t from, size_t count ) {
    size_t i = from;
    for ( ; i + 8 <= from + count; i += 8 ) {
        uint64_t word = 0;
        for ( int b = 7; b >= 0; b-- ) {
            word = ( word << 8 ) | bytes[ i + (size_t)b ];
        }
        hash = ( ( ( hash << 23 ) | ( hash >> 41 ) ) ^ word ) * 0x100000001b3ull;
    }
    return ByteHash( hash, bytes, i, from + count - i );
}

TEST_F( SaveFileTest, AJournalOfEitherFormatIsFinishedWhenItsBodyChecksOut ) {
    struct case_t {
        const char *name;
        uint32_t format;
        bool word_hash;
        bool damaged_after_hashing;
        bool replayed;
    } cases[] = {
        { "format 2 with its word hash", 2, true, false, true },
        { "format 1 with its byte hash", 1, false, false, true },
        { "format 2 with a byte hash", 2, false, false, false },
        { "format 1 with a word hash", 1, true, false, false },
        { "format 2 with a byte changed after hashing", 2, true, true, false },
        { "format 3", 3, true, false, false },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.name );
        CreateNew();
        Save( { 5, 3, 9, 0 }, Payload( 100, 7 ) );
        Commit();
        SaveFileClose( &sf_ );
        const std::vector<uint8_t> before = FileBytes();
        std::vector<uint8_t> after = before;
        std::vector<uint8_t> state;
        PutLE( state, 0x41a00000u, 4 );  // 20.0f
        PutLE( state, 3, 4 );            // day 3
        PutLE( state, 0x3f000000u, 4 );  // 0.5f
        PutLE( state, 4242, 8 );         // tick
        std::copy( state.begin(), state.end(), after.begin() + 60 );
        std::vector<uint8_t> body;
        PutLE( body, 60, 8 );
        PutLE( body, state.size(), 4 );
        PutLE( body, 0, 4 );
        body.insert( body.end(), state.begin(), state.end() );
        const uint64_t offset = 0xcbf29ce484222325ull;
        // Hashed as the writer goes: the entry start, then its bytes.
        const uint64_t body_hash = c.word_hash ? WordHash( WordHash( offset, body, 0, 16 ), body, 16, state.size() )
                                               : ByteHash( offset, body, 0, body.size() );
        if ( c.damaged_after_hashing ) {
            body[ 16 + 9 ] ^= 0x10;
        }
        std::vector<uint8_t> journal;
        for ( char ch : std::string( "VLD jrnl" ) ) {
            journal.push_back( (uint8_t)ch );
        }
        PutLE( journal, c.format, 4 );
        PutLE( journal, 1, 4 );
        PutLE( journal, body.size(), 8 );
        PutLE( journal, before.size(), 8 );
        PutLE( journal, before.size(), 8 );
        PutLE( journal, ByteHash( offset, before, 0, 288 ), 8 );
        PutLE( journal, ByteHash( offset, after, 0, 288 ), 8 );
        PutLE( journal, body_hash, 8 );
        journal.insert( journal.end(), body.begin(), body.end() );
        WriteFileBytes( Path() + ".journal", journal );
        Reopen();
        savefile_world_state_t read = {};
        SaveFileGetWorldState( &sf_, &read );
        EXPECT_EQ( c.replayed ? 4242 : 0, read.tick );
        EXPECT_EQ( c.replayed ? 3 : 0, read.day );
        EXPECT_EQ( c.replayed ? after : before, FileBytes() );
        EXPECT_FALSE( std::filesystem::exists( Path() + ".journal" ) ) << "finished or dropped, it goes";
        SaveFileClose( &sf_ );
    }
}

// --- Grouped commits: direct writes into free space, the rest journaled -------------

// What each commit of a run copies into the file only after its block is
// synced (each entry's 16-byte start in the log and its bytes), seen from
// the commit's first step.
struct commit_route_t {
    int64_t journal_bytes;
    int32_t journal_entries;
    bool direct;
};
std::vector<commit_route_t> commit_routes;

void RecordRoute( SaveFile *sf, int32_t stage ) {
    if ( stage == SAVEFILE_STAGE_BLOCK_READY ) {
        commit_routes.push_back( { sf->late_bytes, sf->journal_entries.nb_elements, sf->run_direct } );
    }
}

// A level-0 chunk A below six header-only ancestors: first saved (every
// record new, at the end of the file), saved again at its size (in place),
// moved to 2000 bytes (the catalog moves into A's old record), then, after a
// reopen, moved to 500 bytes (into the free block the last commit left, the
// catalog with it), and a chunk B added beside it.
struct grouped_step_t {
    const char *name;
    int16_t cx;
    int32_t payload;
    uint8_t seed;
    bool reopen_first;
};
const grouped_step_t grouped_steps[] = {
    { "first save: new records at the end", 5, 1000, 1, false },
    { "same size: the payload in place", 5, 1000, 2, false },
    { "2000 bytes: moved to the end, the catalog into the old record", 5, 2000, 3, false },
    { "500 bytes after a reopen: into the last commit's free block", 5, 500, 4, true },
    { "a second chunk beside it", 4, 700, 5, false },
};

// The file after each step, made with or without the journal for every write.
std::vector<std::vector<uint8_t>> RunGroupedSteps( bool journal_everything, std::vector<commit_route_t> *routes ) {
    const std::string folder = TestTempDir();
    TestText text( folder );
    const world_sizes_t c = WorldSizesOfNewGame();
    SaveFile sf;
    SaveFileInit( &sf );
    std::vector<std::vector<uint8_t>> files;
    bool created = false;
    bool ok = false;
    EXPECT_EQ( SUCCESS, SaveFileCreateNew( &sf, &text.s, &c, &created, &ok ) );
    EXPECT_TRUE( ok );
    commit_routes.clear();
    for ( const grouped_step_t &step : grouped_steps ) {
        if ( step.reopen_first ) {
            SaveFileClose( &sf );
            bool exists = false;
            EXPECT_EQ( SUCCESS, SaveFileOpenExisting( &sf, &text.s, &c, &exists, &ok ) );
            EXPECT_TRUE( ok );
        }
        sf.journal_everything = journal_everything;
        sf.commit_stage_hook = RecordRoute;
        const ucid_t ucid = { step.cx, 3, 9, 0 };
        const std::vector<uint8_t> payload = Payload( (size_t)step.payload, step.seed );
        EXPECT_EQ( SUCCESS, SaveFileWriteChunk( &sf, &ucid, payload.data(), step.payload, &ok ) );
        EXPECT_TRUE( ok ) << step.name;
        SaveFileCommit( &sf, &ok );
        EXPECT_TRUE( ok ) << step.name;
        files.push_back( TestReadBytes( folder + "/shadow.sav" ) );
    }
    SaveFileDestroy( &sf );
    *routes = commit_routes;
    std::filesystem::remove_all( folder );
    return files;
}

TEST_F( SaveFileTest, GroupedWritesLeaveTheBytesOfTheFullyJournaledForm ) {
    std::vector<commit_route_t> grouped_routes;
    std::vector<commit_route_t> journaled_routes;
    const std::vector<std::vector<uint8_t>> grouped = RunGroupedSteps( false, &grouped_routes );
    const std::vector<std::vector<uint8_t>> journaled = RunGroupedSteps( true, &journaled_routes );
    const size_t steps = sizeof( grouped_steps ) / sizeof( grouped_steps[ 0 ] );
    ASSERT_EQ( steps, grouped.size() );
    ASSERT_EQ( steps, journaled.size() );
    ASSERT_EQ( steps, grouped_routes.size() );
    // Worked out by hand: bytes are each entry's 16-byte start and its bytes.
    //  1: the offset table (128) and the header (288); the seven new records
    //     and their child slots lie past the last commit's end.
    //  2: the payload rewritten in place (1000) and the header.
    //  3: the free-block starts of the old catalog (416) and of the rest of
    //     A's old record after the catalog took 40 bytes of it (944), A's
    //     slot in its parent, the catalog (40, at 904) and the header; A's
    //     new start and payload go past the end. The free-block start of A's
    //     old record (904) is never written: the catalog that takes its place
    //     in the same run covers it.
    //  4: A's last record (1984..4064) is freed and merges with the free
    //     block 944..1984 the last commit left; A takes 580 bytes at 944,
    //     so the free-block starts (944, then 1524), A's start and payload
    //     all fall in that block and go direct. The catalog keeps its two
    //     entries and is rewritten in place at 904 (40): journaled, with A's
    //     slot and the header.
    //  5: compared by its bytes only.
    const struct {
        int64_t bytes;
        int32_t entries;
        bool direct;
    } expected[] = {
        { 2 * 16 + 128 + 288, 2, true },
        { 2 * 16 + 1000 + 288, 2, false },
        { 5 * 16 + 2 * 8 + 8 + 40 + 288, 5, true },
        { 3 * 16 + 8 + 40 + 288, 3, true },
    };
    for ( size_t i = 0; i < steps; i++ ) {
        SCOPED_TRACE( grouped_steps[ i ].name );
        EXPECT_EQ( journaled[ i ], grouped[ i ] ) << "the grouped commit must leave the same file";
        EXPECT_FALSE( journaled_routes[ i ].direct ) << "the fully journaled form writes nothing directly";
        if ( i < sizeof( expected ) / sizeof( expected[ 0 ] ) ) {
            EXPECT_EQ( expected[ i ].bytes, grouped_routes[ i ].journal_bytes );
            EXPECT_EQ( expected[ i ].entries, grouped_routes[ i ].journal_entries );
            EXPECT_EQ( expected[ i ].direct, grouped_routes[ i ].direct );
        }
        EXPECT_LT( grouped_routes[ i ].journal_bytes, journaled_routes[ i ].journal_bytes + 1 );
    }
    // The fully journaled first commit: seven record starts (80), the table
    // (128), six child slots (8), the payload (1000) and the header (288),
    // in 16 entries.
    EXPECT_EQ( 16 * 16 + 7 * 80 + 128 + 6 * 8 + 1000 + 288, journaled_routes[ 0 ].journal_bytes );
}

// A commit stopped right after its block is synced, before a byte of the
// file the last commit reads has changed: the file alone (the log lost) is
// still the last commit, every record of it readable; with its log the next
// open finishes the new commit, the same bytes as a commit never stopped.
// The steps are checked as they come, and the log stays whole after the
// commit until the closing folds it in.
std::string crash_copy_folder;
std::vector<int32_t> stages_seen;
bool journal_whole_at_file_sync = false;

bool JournalWhole( const std::string &path ) {
    const std::vector<uint8_t> journal = TestReadBytes( path );
    return journal.size() >= 8 && std::string( journal.begin(), journal.begin() + 8 ) == "VLD jrnl";
}

void StopAfterJournal( SaveFile *sf, int32_t stage ) {
    if ( stage == SAVEFILE_STAGE_JOURNAL_SYNCED ) {
        std::filesystem::copy_file( MStringText( &sf->path ), crash_copy_folder + "/shadow.sav",
                                    std::filesystem::copy_options::overwrite_existing );
        _exit( 0 );
    }
}

void WatchStages( SaveFile *sf, int32_t stage ) {
    stages_seen.push_back( stage );
    if ( stage == SAVEFILE_STAGE_COPIED ) {
        journal_whole_at_file_sync = JournalWhole( MStringText( &sf->journal_path ) );
    }
}

const ucid_t crash_chunks[] = { { 5, 3, 9, 0 }, { 4, 3, 9, 0 }, { 6, 3, 9, 0 }, { 5, 2, 9, 0 }, { 0, 0, 0, 2 } };
const int32_t first_sizes[] = { 3000, 1200, 800, 2500, 640 };
// Moved smaller (into its own or a neighbour's old record), larger (to the
// end), kept (in place), and one new chunk.
const int32_t second_sizes[] = { 900, 5000, 800, 2400, 640 };
const ucid_t new_chunk = { 77, 40, 12, 0 };

void CommitFirst( SaveFile *sf ) {
    bool ok = false;
    for ( int32_t k = 0; k < 5; k++ ) {
        const std::vector<uint8_t> p = Payload( (size_t)first_sizes[ k ], (uint8_t)( 10 + k ) );
        SaveFileWriteChunk( sf, &crash_chunks[ k ], p.data(), (int32_t)p.size(), &ok );
        ASSERT_TRUE( ok );
    }
    savefile_world_state_t state = {};
    state.tick = 1;
    SaveFileSetWorldState( sf, &state );
    SaveFileCommit( sf, &ok );
    ASSERT_TRUE( ok );
}

void WriteSecond( SaveFile *sf, bool *ok ) {
    for ( int32_t k = 0; k < 5; k++ ) {
        const std::vector<uint8_t> p = Payload( (size_t)second_sizes[ k ], (uint8_t)( 20 + k ) );
        SaveFileWriteChunk( sf, &crash_chunks[ k ], p.data(), (int32_t)p.size(), ok );
    }
    const std::vector<uint8_t> p = Payload( 1500, 30 );
    SaveFileWriteChunk( sf, &new_chunk, p.data(), (int32_t)p.size(), ok );
    savefile_world_state_t state = {};
    state.tick = 2;
    SaveFileSetWorldState( sf, &state );
}

void SaveFileTest::ExpectSecondCommit() {
    savefile_world_state_t state = {};
    SaveFileGetWorldState( &sf_, &state );
    EXPECT_EQ( 2, state.tick );
    for ( int32_t k = 0; k < 5; k++ ) {
        bool found = false;
        EXPECT_EQ( Payload( (size_t)second_sizes[ k ], (uint8_t)( 20 + k ) ), Load( crash_chunks[ k ], &found ) )
            << "chunk " << k;
    }
}

TEST_F( SaveFileTest, AStopAfterTheJournalLeavesTheLastCommitAndTheJournalFinishesTheNext ) {
    CreateNew();
    ASSERT_NO_FATAL_FAILURE( CommitFirst( &sf_ ) );
    // The same work, never stopped, in a folder of its own: the bytes the
    // finished commit must leave.
    const std::string reference_folder = TestTempDir();
    std::filesystem::copy_file( Path(), reference_folder + "/shadow.sav" );
    std::vector<uint8_t> reference;
    {
        SaveFile ref;
        SaveFileInit( &ref );
        TestText text( reference_folder );
        const world_sizes_t c = WorldSizesOfNewGame();
        bool exists = false;
        bool ok = false;
        ASSERT_EQ( SUCCESS, SaveFileOpenExisting( &ref, &text.s, &c, &exists, &ok ) );
        ASSERT_TRUE( ok );
        stages_seen.clear();
        journal_whole_at_file_sync = false;
        ref.commit_stage_hook = WatchStages;
        WriteSecond( &ref, &ok );
        ASSERT_TRUE( ok );
        SaveFileCommit( &ref, &ok );
        ASSERT_TRUE( ok );
        EXPECT_EQ( ( std::vector<int32_t>{ SAVEFILE_STAGE_BLOCK_READY, SAVEFILE_STAGE_JOURNAL_SYNCED,
                                           SAVEFILE_STAGE_COPIED } ),
                   stages_seen );
        EXPECT_TRUE( journal_whole_at_file_sync ) << "the log is whole when the entries are copied in";
        EXPECT_TRUE( JournalWhole( reference_folder + "/shadow.sav.journal" ) ) << "and stays until a checkpoint";
        stages_seen.clear();
        SaveFileDestroy( &ref );
        EXPECT_EQ( std::vector<int32_t>{ SAVEFILE_STAGE_CHECKPOINT_SYNCED }, stages_seen )
            << "closing syncs the file before the log goes";
        EXPECT_FALSE( std::filesystem::exists( reference_folder + "/shadow.sav.journal" ) );
        reference = TestReadBytes( reference_folder + "/shadow.sav" );
        std::filesystem::remove_all( reference_folder );
    }
    Reopen();
    crash_copy_folder = TestTempDir();
    fflush( NULL );
    const pid_t child = fork();
    ASSERT_GE( child, 0 );
    if ( child == 0 ) {
        sf_.commit_stage_hook = StopAfterJournal;
        bool ok = true;
        WriteSecond( &sf_, &ok );
        SaveFileCommit( &sf_, &ok );
        _exit( 1 );  // the hook ends the child before the commit returns
    }
    int status = 0;
    ASSERT_EQ( child, waitpid( child, &status, 0 ) );
    ASSERT_TRUE( WIFEXITED( status ) );
    ASSERT_EQ( 0, WEXITSTATUS( status ) ) << "the commit must reach its journal";
    // This process's record must not tidy the child's journal away.
    sf_.keep_journal = true;
    SaveFileClose( &sf_ );

    // The file as the stop left it, without its journal: the first commit.
    {
        SaveFile copy;
        SaveFileInit( &copy );
        TestText text( crash_copy_folder );
        const world_sizes_t c = WorldSizesOfNewGame();
        bool exists = false;
        bool ok = false;
        ASSERT_EQ( SUCCESS, SaveFileOpenExisting( &copy, &text.s, &c, &exists, &ok ) );
        ASSERT_TRUE( ok ) << "the direct writes must leave the last commit whole";
        savefile_world_state_t state = {};
        SaveFileGetWorldState( &copy, &state );
        EXPECT_EQ( 1, state.tick );
        for ( int32_t k = 0; k < 5; k++ ) {
            bool found = false;
            ASSERT_EQ( SUCCESS, SaveFileReadChunkPayload( &copy, &crash_chunks[ k ], 0, &found, &ok ) );
            EXPECT_TRUE( ok && found ) << "chunk " << k;
            const uint8_t *p = (const uint8_t *)copy.load_buffer.elements;
            EXPECT_EQ( Payload( (size_t)first_sizes[ k ], (uint8_t)( 10 + k ) ),
                       std::vector<uint8_t>( p, p + ( found ? copy.load_buffer.nb_elements : 0 ) ) )
                << "chunk " << k << " of the last commit";
        }
        bool found = true;
        ASSERT_EQ( SUCCESS, SaveFileReadChunkPayload( &copy, &new_chunk, 0, &found, &ok ) );
        EXPECT_FALSE( found ) << "the new chunk is not part of the last commit";
        SaveFileDestroy( &copy );
        std::filesystem::remove_all( crash_copy_folder );
    }

    // With its journal: the commit in flight, finished by the open.
    Reopen();
    ExpectSecondCommit();
    bool found = false;
    EXPECT_EQ( Payload( 1500, 30 ), Load( new_chunk, &found ) );
    EXPECT_EQ( reference, FileBytes() ) << "a finished replay leaves the bytes of a commit never stopped";
}

// --- One sync per commit, and the checkpoints ------------------------------------------

void RecordStage( SaveFile *, int32_t stage ) { stages_seen.push_back( stage ); }

// Every kind of commit asks the system for exactly one sync: its block in the
// log. A commit with nothing to write asks for none; a checkpoint (asked for,
// at the log's size bound, or at closing with commits not folded in) for one
// more, of the file.
TEST_F( SaveFileTest, EachCommitSyncsOnceAndACheckpointOnceMore ) {
    CreateNew();
    sf_.checkpoint_bytes = INT64_MAX;
    int64_t tick = 0;
    const auto commit = [ this, &tick ]( const std::vector<std::pair<ucid_t, size_t>> &chunks, bool new_tick ) {
        for ( size_t k = 0; k < chunks.size(); k++ ) {
            Save( chunks[ k ].first, Payload( chunks[ k ].second, (uint8_t)( tick + k ) ) );
        }
        if ( new_tick ) {
            savefile_world_state_t state = {};
            state.tick = ++tick;
            SaveFileSetWorldState( &sf_, &state );
        }
        Commit();
    };
    const ucid_t a = { 5, 3, 9, 0 };
    const ucid_t b = { 4, 3, 9, 0 };
    std::vector<std::pair<ucid_t, size_t>> big;
    for ( int16_t i = 0; i < 64; i++ ) {
        big.push_back( { { (int16_t)( 100 + i % 16 ), 28, (int16_t)( 100 + i / 16 ), 0 }, (size_t)( 66000 + 40 * i ) } );
    }
    const struct {
        const char *name;
        std::vector<std::pair<ucid_t, size_t>> chunks;
        bool new_tick;
        int64_t syncs;
    } cases[] = {
        { "new records at the end", { { a, 3000 }, { b, 1200 } }, true, 1 },
        { "rewritten in place", { { a, 3000 } }, true, 1 },
        { "moved larger, the other smaller into free space", { { a, 5000 }, { b, 900 } }, true, 1 },
        { "the header alone", {}, true, 1 },
        { "nothing to write", {}, false, 0 },
        { "64 records of 66 KB", big, true, 1 },
        { "the same 64 moved", std::vector<std::pair<ucid_t, size_t>>( big.rbegin(), big.rend() ), true, 1 },
    };
    for ( const auto &c : cases ) {
        const int64_t before = sf_.sync_count;
        commit( c.chunks, c.new_tick );
        EXPECT_EQ( c.syncs, sf_.sync_count - before ) << c.name;
    }
    EXPECT_TRUE( std::filesystem::exists( Path() + ".journal" ) );
    const std::vector<uint8_t> before_checkpoint = FileBytes();
    int64_t before = sf_.sync_count;
    bool ok = false;
    SaveFileCheckpoint( &sf_, &ok );
    EXPECT_TRUE( ok );
    EXPECT_EQ( 1, sf_.sync_count - before ) << "a checkpoint syncs the file";
    EXPECT_EQ( SAVEFILE_JOURNAL_HEADER_SIZE, sf_.journal_block_at ) << "and the log starts again";
    EXPECT_EQ( before_checkpoint, FileBytes() ) << "a checkpoint changes no byte of the file";
    before = sf_.sync_count;
    SaveFileCheckpoint( &sf_, &ok );
    EXPECT_EQ( 0, sf_.sync_count - before ) << "nothing to fold in, nothing to sync";
    before = sf_.sync_count;
    commit( { { a, 700 } }, true );
    EXPECT_EQ( 1, sf_.sync_count - before );
    // The size bound: a commit that leaves the log past it ends with a
    // checkpoint, the steps in this order.
    sf_.checkpoint_bytes = 1;
    stages_seen.clear();
    sf_.commit_stage_hook = RecordStage;
    before = sf_.sync_count;
    commit( { { b, 2000 } }, true );
    EXPECT_EQ( 2, sf_.sync_count - before ) << "the block, then the file";
    EXPECT_EQ( ( std::vector<int32_t>{ SAVEFILE_STAGE_BLOCK_READY, SAVEFILE_STAGE_JOURNAL_SYNCED, SAVEFILE_STAGE_COPIED,
                                       SAVEFILE_STAGE_CHECKPOINT_SYNCED, SAVEFILE_STAGE_CHECKPOINT_DONE } ),
               stages_seen );
    sf_.commit_stage_hook = NULL;
    sf_.checkpoint_bytes = INT64_MAX;
    commit( { { a, 800 } }, true );
    before = sf_.sync_count;
    const std::vector<uint8_t> committed = FileBytes();
    SaveFileClose( &sf_ );
    EXPECT_EQ( 1, sf_.sync_count - before ) << "save and quit folds the log in";
    EXPECT_FALSE( std::filesystem::exists( Path() + ".journal" ) );
    const world_sizes_t c = WorldSizesOfNewGame();
    bool exists = false;
    before = sf_.sync_count;
    ASSERT_EQ( SUCCESS, SaveFileOpenExisting( &sf_, &folder_text_, &c, &exists, &ok ) );
    ASSERT_TRUE( ok );
    EXPECT_EQ( 0, sf_.sync_count - before ) << "no log, nothing to redo";
    EXPECT_EQ( committed, FileBytes() );
    bool found = false;
    EXPECT_EQ( Payload( 800, (uint8_t)( tick - 1 ) ), Load( a, &found ) ) << "the last commit, saved before its tick";
}

// The machine stops after three commits since the last checkpoint, and none
// of the file's writes since that checkpoint reached the disk: the log alone
// brings the file to its last whole block, every block in order. A torn or
// damaged block ends the replay before it.
TEST_F( SaveFileTest, TheLogRedoesEveryWholeCommitSinceTheCheckpoint ) {
    CreateNew();
    sf_.checkpoint_bytes = INT64_MAX;
    const ucid_t chunks[] = { { 5, 3, 9, 0 }, { 4, 3, 9, 0 }, { 0, 0, 0, 2 } };
    Save( chunks[ 0 ], Payload( 3000, 1 ) );
    Save( chunks[ 1 ], Payload( 1200, 2 ) );
    Commit();
    Reopen();  // a checkpoint: this is the file on the disk
    sf_.checkpoint_bytes = INT64_MAX;
    const std::vector<uint8_t> at_checkpoint = FileBytes();
    // Moved smaller, in place, larger and new: records move, free blocks
    // merge, the catalog moves.
    const int32_t sizes[ 3 ][ 3 ] = { { 900, 1200, 640 }, { 900, 5000, 640 }, { 4000, 5000, 100 } };
    std::vector<std::vector<uint8_t>> files = { at_checkpoint };
    std::vector<int64_t> block_ends = { SAVEFILE_JOURNAL_HEADER_SIZE };
    for ( int32_t r = 0; r < 3; r++ ) {
        for ( int32_t k = 0; k < 3; k++ ) {
            Save( chunks[ k ], Payload( (size_t)sizes[ r ][ k ], (uint8_t)( 10 * r + k ) ) );
        }
        savefile_world_state_t state = {};
        state.tick = r + 1;
        SaveFileSetWorldState( &sf_, &state );
        Commit();
        files.push_back( FileBytes() );
        block_ends.push_back( sf_.journal_block_at );
    }
    const std::vector<uint8_t> log = TestReadBytes( Path() + ".journal" );
    ASSERT_EQ( block_ends[ 3 ], (int64_t)log.size() );
    // This record must not fold the log in as it closes.
    sf_.keep_journal = true;
    SaveFileClose( &sf_ );
    std::vector<uint8_t> flipped = log;
    flipped[ (size_t)block_ends[ 1 ] + 64 + 20 ] ^= 1;  // in block 2's first entry
    const struct {
        const char *name;
        std::vector<uint8_t> file;
        std::vector<uint8_t> log;
        int32_t commit;
    } cases[] = {
        { "the whole log", at_checkpoint, log, 3 },
        { "the last block torn", at_checkpoint, std::vector<uint8_t>( log.begin(), log.end() - 1 ), 2 },
        { "only the first block and the start of the second",
          at_checkpoint, std::vector<uint8_t>( log.begin(), log.begin() + block_ends[ 1 ] + 100 ), 1 },
        { "a byte of the second block changed", at_checkpoint, flipped, 1 },
        { "the log header alone", at_checkpoint, std::vector<uint8_t>( log.begin(), log.begin() + 64 ), 0 },
        { "onto the file as the last commit left it", files[ 3 ], log, 3 },
    };
    for ( const auto &c : cases ) {
        SCOPED_TRACE( c.name );
        WriteFileBytes( Path(), c.file );
        WriteFileBytes( Path() + ".journal", c.log );
        Reopen();
        savefile_world_state_t state = {};
        SaveFileGetWorldState( &sf_, &state );
        EXPECT_EQ( c.commit, state.tick );
        EXPECT_EQ( files[ (size_t)c.commit ], FileBytes() ) << "the bytes of commit " << c.commit;
        EXPECT_FALSE( std::filesystem::exists( Path() + ".journal" ) ) << "replayed and removed";
        sf_.keep_journal = false;
        SaveFileClose( &sf_ );
    }
}

// A kill during a checkpoint, at each of its steps: the commit before it was
// made, and the next open has it, whichever of the file and the log the
// checkpoint had reached.
void StopAtStage( SaveFile *, int32_t stage ) {
    if ( stage == stages_seen.front() ) {
        _exit( 0 );
    }
}

TEST_F( SaveFileTest, AKillDuringACheckpointKeepsTheCommitItFolds ) {
    for ( const int32_t stop : { SAVEFILE_STAGE_CHECKPOINT_SYNCED, SAVEFILE_STAGE_CHECKPOINT_DONE } ) {
        SCOPED_TRACE( stop );
        CreateNew();
        Save( crash_chunks[ 0 ], Payload( 3000, 1 ) );
        Commit();
        stages_seen = { stop };
        fflush( NULL );
        const pid_t child = fork();
        ASSERT_GE( child, 0 );
        if ( child == 0 ) {
            sf_.commit_stage_hook = StopAtStage;
            sf_.checkpoint_bytes = 1;
            bool ok = true;
            WriteSecond( &sf_, &ok );
            SaveFileCommit( &sf_, &ok );
            _exit( 1 );  // the hook ends the child inside the checkpoint
        }
        int status = 0;
        ASSERT_EQ( child, waitpid( child, &status, 0 ) );
        ASSERT_TRUE( WIFEXITED( status ) );
        ASSERT_EQ( 0, WEXITSTATUS( status ) ) << "the commit must reach its checkpoint";
        sf_.keep_journal = true;
        Reopen();
        ExpectSecondCommit();
        SaveFileClose( &sf_ );
    }
}

}  // namespace
