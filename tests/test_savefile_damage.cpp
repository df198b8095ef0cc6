// Damaged copies of a played game's save file, loaded the way the game loads
// one (ServerLoadOrNewOrRespawn). Every field of the header, the top-level
// offset table, the free-space catalog, the record starts and the saved
// players is set, one field a copy, to each extreme of its width: 0, -1, the
// largest and the smallest value; for floats also NaN and both infinities;
// for bytes that hold no number (signature, random state, padding) all zero
// and all ones. A copy is either refused with "Error loading the game.\n" and
// left byte for byte as it was, or it loads into a world that its player
// joins, that runs three passes and that saves (save and quit) into a file
// that opens again. A saved player that cannot be used is dropped with a log
// line, and its peer starts at a new game's spawn as a new game's body.
//
// The copies damaged in the header save with the world's chunk writing off:
// what they change (the world's state, the players) is what the header holds,
// while the copies damaged in the table, the catalog and the records write
// every chunk they loaded. That keeps the program to a few hundred loads of
// a 180 MB file.
//
// The save is made once per program, by the game: a new game, one player
// (peer 7) at the new game's spawn column (2038, 2038), three passes, save
// and quit. The offsets below are those of the format:
//
//   header      0 signature "VLD save"; 8, 12 int32 0; 16 int32 1; 20..56 the
//               ten layout int32 (4, 1, 4, 6, 256, 64, 256, 16, 16, 16); 60
//               float temperature; 64 int32 day; 68 float daytime; 72 int64
//               tick; 80 16 bytes random state; 96 int64 catalog offset; 104
//               int32 step counter; 108 uint8 fast-forward; 109 four saved
//               players of 44 bytes; 285 3 zero bytes
//   player      +0 int32 peer id (-1 none); +4 int16 spawn cx, cy, cz, m; +12
//               float spawn x, y, z; +24 int32 body type; +28 int16 entity
//               cx, cy, cz, m; +36 int32 entity index; +40 uint8 stable; +41
//               3 padding bytes
//   table       288 + 8 i: int64 record offset of top-level chunk i
//   catalog     at header 96: int32 size, int32 kind 2, then 16-byte entries
//               {int64 offset, uint32 length, int32 0}
//   record      int32 size, int32 kind 1, int16 cx, cy, cz, m, 8 x int64
//               child offsets at +16, child (z & 1) * 4 + (y & 1) * 2 + (x & 1)
//
// The spawn column lies in level-0 chunk (127, y, 127) (2038 / 16), under the
// top-level chunk (1, 0, 1) of level 6 (127 >> 6), table entry
// 1 + 4 * (0 + 1 * 1) = 5.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "s_game_saver.h"
#include "s_main.h"
#include "s_savefile.h"
#include "s_active_context.h"
#include "s_chunk_is_specific.h"
#include "s_entity_server_model.h"
#include "s_sim_living.h"
#include "test_world_support.h"

namespace {

const int32_t peer = 7;
const int32_t passes = 3;
const char *const load_error = "Error loading the game.\n";

// --- Bytes -------------------------------------------------------------------------

std::vector<uint8_t> LE( uint64_t value, int count ) {
    std::vector<uint8_t> bytes;
    PutLE( bytes, value, count );
    return bytes;
}

std::vector<uint8_t> FloatBytes( float value ) {
    uint32_t bits = 0;
    memcpy( &bits, &value, 4 );
    return LE( bits, 4 );
}

uint64_t LoadLE( const std::vector<uint8_t> &bytes, int64_t at, int count ) {
    uint64_t value = 0;
    for ( int i = count - 1; i >= 0; i-- ) {
        value = ( value << 8 ) | bytes.at( (size_t)( at + i ) );
    }
    return value;
}

uint64_t Fnv1a( const std::vector<uint8_t> &bytes, size_t from, size_t count ) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for ( size_t i = from; i < from + count; i++ ) {
        hash = ( hash ^ bytes[ i ] ) * 0x100000001b3ull;
    }
    return hash;
}

// The save files here are some 180 MB: read and compared in blocks.
std::vector<uint8_t> ReadWhole( const std::string &path ) {
    std::vector<uint8_t> bytes;
    FILE *f = fopen( path.c_str(), "rb" );
    if ( f == nullptr ) {
        return bytes;
    }
    uint8_t block[ 1 << 16 ];
    size_t got;
    while ( ( got = fread( block, 1, sizeof( block ), f ) ) > 0 ) {
        bytes.insert( bytes.end(), block, block + got );
    }
    fclose( f );
    return bytes;
}

bool FileHolds( const std::string &path, const std::vector<uint8_t> &expected ) {
    FILE *f = fopen( path.c_str(), "rb" );
    if ( f == nullptr ) {
        return false;
    }
    std::vector<uint8_t> block( 1 << 20 );
    size_t at = 0;
    bool same = true;
    size_t got;
    while ( same && ( got = fread( block.data(), 1, block.size(), f ) ) > 0 ) {
        same = at + got <= expected.size() && memcmp( block.data(), expected.data() + at, got ) == 0;
        at += got;
    }
    fclose( f );
    return same && at == expected.size();
}

std::vector<uint8_t> ReadHeader( const std::string &path ) {
    std::vector<uint8_t> header( SAVEFILE_HEADER_SIZE );
    FILE *f = fopen( path.c_str(), "rb" );
    if ( f == nullptr || fread( header.data(), 1, header.size(), f ) != header.size() ) {
        header.clear();
    }
    if ( f != nullptr ) {
        fclose( f );
    }
    return header;
}

void WriteAt( const std::string &path, int64_t at, const std::vector<uint8_t> &bytes ) {
    FILE *f = fopen( path.c_str(), "r+b" );
    ASSERT_NE( nullptr, f );
    ASSERT_EQ( 0, fseek( f, (long)at, SEEK_SET ) );
    ASSERT_EQ( bytes.size(), fwrite( bytes.data(), 1, bytes.size(), f ) );
    ASSERT_EQ( 0, fclose( f ) );
}

// --- The table ---------------------------------------------------------------------

// Where a field's offset counts from: the file, the catalog block (header
// field 96), the record of the spawn's top-level chunk (table entry 5), or
// the record of the spawn's level-0 chunk below it.
enum Base { FILE_START, CATALOG, TOP_RECORD, LEVEL0_RECORD };

enum Kind { INT, UINT, FLOAT, BYTES };

struct Width {
    Kind kind;
    int count;  // bytes
};

const Width i16 = { INT, 2 };
const Width i32 = { INT, 4 };
const Width i64 = { INT, 8 };
const Width u8 = { UINT, 1 };
const Width u32 = { UINT, 4 };
const Width f32 = { FLOAT, 4 };

// The extremes of a width, in the order of a row's outcomes.
std::vector<std::vector<uint8_t>> Extremes( Width w ) {
    const int bits = 8 * w.count;
    const uint64_t all = bits >= 64 ? ~0ull : ( 1ull << ( bits & 63 ) ) - 1;
    switch ( w.kind ) {
        case INT:  // 0, -1, largest, smallest
            return { LE( 0, w.count ), LE( all, w.count ), LE( all >> 1, w.count ),
                     LE( 1ull << ( bits - 1 ), w.count ) };
        case UINT:  // 0, largest (= -1)
            return { LE( 0, w.count ), LE( all, w.count ) };
        case FLOAT:
            return { FloatBytes( 0.0f ),
                     FloatBytes( -1.0f ),
                     FloatBytes( FLT_MAX ),
                     FloatBytes( -FLT_MAX ),
                     FloatBytes( std::numeric_limits<float>::quiet_NaN() ),
                     FloatBytes( std::numeric_limits<float>::infinity() ),
                     FloatBytes( -std::numeric_limits<float>::infinity() ) };
        case BYTES:
            return { std::vector<uint8_t>( (size_t)w.count, 0x00 ), std::vector<uint8_t>( (size_t)w.count, 0xFF ) };
    }
    return {};
}

// The extremes' names, in the same order.
std::vector<std::string> ExtremeNames( Width w ) {
    switch ( w.kind ) {
        case INT:
            return { "0", "-1", "largest", "smallest" };
        case UINT:
            return { "0", "largest" };
        case FLOAT:
            return { "0", "-1", "FLT_MAX", "-FLT_MAX", "NaN", "+inf", "-inf" };
        case BYTES:
            return { "all 0x00", "all 0xFF" };
    }
    return {};
}

// Outcomes: 'R' refused, file untouched; 'L' loads, runs and saves with no
// saved player dropped; 'D' the same, with the saved player of the row's
// slot dropped (log line) and socket 0 at a new game's spawn.
struct Field {
    const char *name;
    Base base;
    int64_t at;
    Width width;
    const char *outcomes;  // one per extreme of the width
    int32_t slot = -1;     // the saved player 'D' drops
};

// Saved player k's field at offset f.
constexpr int64_t P( int k, int64_t f ) { return 109 + 44 * k + f; }

const Field fields[] = {
    // Header.
    { "signature", FILE_START, 0, { BYTES, 8 }, "RR" },
    { "word 8 (0)", FILE_START, 8, i32, "RRRR" },
    { "word 12 (0)", FILE_START, 12, i32, "RRRR" },
    { "format word (1)", FILE_START, 16, i32, "RRRR" },
    { "top-level grid x", FILE_START, 20, i32, "RRRR" },
    { "top-level grid y", FILE_START, 24, i32, "RRRR" },
    { "top-level grid z", FILE_START, 28, i32, "RRRR" },
    { "levels", FILE_START, 32, i32, "RRRR" },
    { "world chunks x", FILE_START, 36, i32, "RRRR" },
    { "world chunks y", FILE_START, 40, i32, "RRRR" },
    { "world chunks z", FILE_START, 44, i32, "RRRR" },
    { "chunk size x", FILE_START, 48, i32, "RRRR" },
    { "chunk size y", FILE_START, 52, i32, "RRRR" },
    { "chunk size z", FILE_START, 56, i32, "RRRR" },
    // A temperature the daytime cannot give (5 to 20 degrees).
    { "ambient temperature", FILE_START, 60, f32, "RRRRRRR" },
    // Days count from 1.
    { "day", FILE_START, 64, i32, "RRRR" },
    // A fraction of a day: NaN here once made bodies' mass NaN in play.
    { "daytime", FILE_START, 68, f32, "LRRRRRR" },
    // The clock runs from 1; near its limits a pass's sum overflowed.
    { "tick", FILE_START, 72, i64, "RRRR" },
    // Four zero words would give 0 for ever: the published state is kept.
    { "random state", FILE_START, 80, { BYTES, 16 }, "LL" },
    { "catalog offset", FILE_START, 96, i64, "RRRR" },
    // Only periods are taken from it: it wraps, from any value.
    { "step counter", FILE_START, 104, i32, "LLLL" },
    { "fast-forward flag", FILE_START, 108, u8, "LR" },
    { "header padding", FILE_START, 285, { BYTES, 3 }, "LL" },
    // Saved player 0 (peer 7, playing). A peer id that is not 7 leaves peer
    // 7 with no saved player: a new game's spawn.
    { "player 0 peer id", FILE_START, P( 0, 0 ), i32, "LLLL" },
    { "player 0 spawn cx", FILE_START, P( 0, 4 ), i16, "LDDD", 0 },
    { "player 0 spawn cy", FILE_START, P( 0, 6 ), i16, "LDDD", 0 },
    { "player 0 spawn cz", FILE_START, P( 0, 8 ), i16, "LDDD", 0 },
    { "player 0 spawn level", FILE_START, P( 0, 10 ), i16, "LDDD", 0 },
    { "player 0 spawn x", FILE_START, P( 0, 12 ), f32, "LDDDDDD", 0 },
    { "player 0 spawn y", FILE_START, P( 0, 16 ), f32, "LDDDDDD", 0 },
    { "player 0 spawn z", FILE_START, P( 0, 20 ), f32, "LDDDDDD", 0 },
    { "player 0 body type", FILE_START, P( 0, 24 ), i32, "DDDD", 0 },
    { "player 0 entity cx", FILE_START, P( 0, 28 ), i16, "LDDD", 0 },
    { "player 0 entity cy", FILE_START, P( 0, 30 ), i16, "LDDD", 0 },
    { "player 0 entity cz", FILE_START, P( 0, 32 ), i16, "LDDD", 0 },
    { "player 0 entity level", FILE_START, P( 0, 34 ), i16, "LDDD", 0 },
    // -1: no entity; any other index is only a reference.
    { "player 0 entity index", FILE_START, P( 0, 36 ), i32, "LLLD", 0 },
    { "player 0 entity stable", FILE_START, P( 0, 40 ), u8, "LD", 0 },
    { "player 0 padding", FILE_START, P( 0, 41 ), { BYTES, 3 }, "LL" },
    // Slots without a player (peer -1, zero spawn, body type 0): given a
    // peer id, they hold a player of no body.
    { "player 1 peer id", FILE_START, P( 1, 0 ), i32, "DLDD", 1 },
    { "player 2 peer id", FILE_START, P( 2, 0 ), i32, "DLDD", 2 },
    { "player 3 peer id", FILE_START, P( 3, 0 ), i32, "DLDD", 3 },
    // Offset table: 0 leaves a top-level chunk without record (generated
    // again); any other of these points outside the records.
    { "table entry 0", FILE_START, 288 + 8 * 0, i64, "LRRR" },
    { "table entry 1", FILE_START, 288 + 8 * 1, i64, "LRRR" },
    { "table entry 2", FILE_START, 288 + 8 * 2, i64, "LRRR" },
    { "table entry 3", FILE_START, 288 + 8 * 3, i64, "LRRR" },
    { "table entry 4", FILE_START, 288 + 8 * 4, i64, "LRRR" },
    { "table entry 5", FILE_START, 288 + 8 * 5, i64, "LRRR" },
    { "table entry 6", FILE_START, 288 + 8 * 6, i64, "LRRR" },
    { "table entry 7", FILE_START, 288 + 8 * 7, i64, "LRRR" },
    { "table entry 8", FILE_START, 288 + 8 * 8, i64, "LRRR" },
    { "table entry 9", FILE_START, 288 + 8 * 9, i64, "LRRR" },
    { "table entry 10", FILE_START, 288 + 8 * 10, i64, "LRRR" },
    { "table entry 11", FILE_START, 288 + 8 * 11, i64, "LRRR" },
    { "table entry 12", FILE_START, 288 + 8 * 12, i64, "LRRR" },
    { "table entry 13", FILE_START, 288 + 8 * 13, i64, "LRRR" },
    { "table entry 14", FILE_START, 288 + 8 * 14, i64, "LRRR" },
    { "table entry 15", FILE_START, 288 + 8 * 15, i64, "LRRR" },
    // Catalog block and its first entry (the made save has free blocks).
    { "catalog size", CATALOG, 0, i32, "RRRR" },
    { "catalog kind", CATALOG, 4, i32, "RRRR" },
    { "catalog entry 0 offset", CATALOG, 8, i64, "RRRR" },
    { "catalog entry 0 length", CATALOG, 16, u32, "RR" },
    { "catalog entry 0 zero word", CATALOG, 20, i32, "LLLL" },
    // The spawn's top-level record (1, 0, 1, 6): a child offset of 0 leaves
    // that subtree without records.
    { "top record size", TOP_RECORD, 0, i32, "RRRR" },
    { "top record kind", TOP_RECORD, 4, i32, "RRRR" },
    { "top record cx", TOP_RECORD, 8, i16, "RRRR" },
    { "top record cy", TOP_RECORD, 10, i16, "LRRR" },
    { "top record cz", TOP_RECORD, 12, i16, "RRRR" },
    { "top record level", TOP_RECORD, 14, i16, "RRRR" },
    { "top record child 0", TOP_RECORD, 16 + 8 * 0, i64, "LRRR" },
    { "top record child 1", TOP_RECORD, 16 + 8 * 1, i64, "LRRR" },
    { "top record child 2", TOP_RECORD, 16 + 8 * 2, i64, "LRRR" },
    { "top record child 3", TOP_RECORD, 16 + 8 * 3, i64, "LRRR" },
    { "top record child 4", TOP_RECORD, 16 + 8 * 4, i64, "LRRR" },
    { "top record child 5", TOP_RECORD, 16 + 8 * 5, i64, "LRRR" },
    { "top record child 6", TOP_RECORD, 16 + 8 * 6, i64, "LRRR" },
    { "top record child 7", TOP_RECORD, 16 + 8 * 7, i64, "LRRR" },
    // The spawn's level-0 record (127, y, 127, 0): a level-0 chunk has no
    // children.
    { "level-0 record size", LEVEL0_RECORD, 0, i32, "RRRR" },
    { "level-0 record kind", LEVEL0_RECORD, 4, i32, "RRRR" },
    { "level-0 record cx", LEVEL0_RECORD, 8, i16, "RRRR" },
    { "level-0 record cy", LEVEL0_RECORD, 10, i16, "RRRR" },
    { "level-0 record cz", LEVEL0_RECORD, 12, i16, "RRRR" },
    { "level-0 record level", LEVEL0_RECORD, 14, i16, "LRRR" },
    { "level-0 record child 0", LEVEL0_RECORD, 16 + 8 * 0, i64, "LRRR" },
    { "level-0 record child 7", LEVEL0_RECORD, 16 + 8 * 7, i64, "LRRR" },
};

// Values inside the extremes: the edges of what a load accepts, and the
// body types that cannot carry a player.
struct Value {
    const char *name;
    int64_t at;
    std::vector<uint8_t> bytes;
    char outcome;
    int32_t slot = -1;
};

const Value values[] = {
    { "tick 1, behind every saved entity's clock", 72, LE( 1, 8 ), 'L' },
    { "tick 2^62", 72, LE( 1ull << 62, 8 ), 'L' },
    { "tick 2^62 + 1", 72, LE( ( 1ull << 62 ) + 1, 8 ), 'R' },
    { "day 2^30", 64, LE( 1u << 30, 4 ), 'L' },
    { "day 2^30 + 1", 64, LE( ( 1u << 30 ) + 1, 4 ), 'R' },
    { "daytime just below 1", 68, FloatBytes( 0.99999994f ), 'L' },
    { "daytime 1", 68, FloatBytes( 1.0f ), 'R' },
    { "temperature 20 (daytime 0.7)", 60, FloatBytes( 20.0f ), 'L' },
    { "temperature just above 20", 60, FloatBytes( 20.000002f ), 'R' },
    { "temperature just below 5", 60, FloatBytes( 4.9999995f ), 'R' },
    { "fast-forward flag 1", 108, LE( 1, 1 ), 'L' },
    { "fast-forward flag 2", 108, LE( 2, 1 ), 'R' },
    { "player 0 body: energy binder (2)", P( 0, 24 ), LE( 2, 4 ), 'D', 0 },
    { "player 0 body: box (4)", P( 0, 24 ), LE( 4, 4 ), 'D', 0 },
    { "player 0 body: stone (31)", P( 0, 24 ), LE( 31, 4 ), 'D', 0 },
    { "player 0 body: wild snorkeling (8), sentient", P( 0, 24 ), LE( 8, 4 ), 'L' },
    { "player 0 body: wolf (9), sentient", P( 0, 24 ), LE( 9, 4 ), 'L' },
};

// --- The made save ---------------------------------------------------------------------

struct MadeSave {
    std::vector<uint8_t> bytes;
    ucid_t spawn;
};

MadeSave &Made() {
    static MadeSave made;
    return made;
}

class SaveFileDamage : public TestWorld {
  protected:
    void SetUp() override {
        TestWorld::SetUp();
        log_path_ = TestTempDir() + "/server.log";
        log_ = fopen( log_path_.c_str(), "w+b" );
        ASSERT_NE( nullptr, log_ );
        server.log = log_;
    }
    void TearDown() override {
        TestWorld::TearDown();
        server.log = nullptr;
        if ( log_ != nullptr ) {
            fclose( log_ );
        }
    }

    std::string SavePath() { return GamesFolder() + "/shadow.sav"; }
    InteractiveSocket *Socket( int i ) { return &world()->interactive_sockets[ i ]; }

    // The made save in this test's games folder: made by the first test that
    // asks, copied from memory by the others.
    void PutMadeSave() {
        MadeSave &made = Made();
        if ( made.bytes.empty() ) {
            InteractiveSocket *socket = AddPlayer();
            ASSERT_NE( nullptr, socket );
            ASSERT_EQ( Socket( 0 ), socket );
            socket->peer_id = peer;
            Step( passes );
            ASSERT_NO_FATAL_FAILURE( Quit() );
            made.bytes = ReadWhole( SavePath() );
            made.spawn = socket->spawn_ucid;
            ASSERT_GT( made.bytes.size(), 416u );
        } else {
            WriteFileBytes( SavePath(), made.bytes );
        }
    }

    // Socket 0 as a peer that has just connected to a fresh server; the
    // others empty.
    void FreshConnection() {
        for ( int i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
            InteractiveSocket *s = Socket( i );
            s->state = i == 0 ? IS_STATE_CONNECTED : IS_STATE_EMPTY;
            s->peer_id = i == 0 ? peer : -1;
            s->spawn_ucid = { 0, 0, 0, 0 };
            s->spawn_offset[ 0 ] = s->spawn_offset[ 1 ] = s->spawn_offset[ 2 ] = 0.0f;
            s->player_entity_type = 0;
            s->monster_eid = { { -1, -1, -1, -1 }, -1, 0 };
            s->monster_neid = { nullptr, -1, 0 };
        }
    }

    // The join, then the ready: the saved body the join found, else a new one.
    void Join( InteractiveSocket *socket ) {
        socket->state = IS_STATE_JOINING;
        ASSERT_EQ( SUCCESS, InteractiveSocketPrepareActiveContextInitial( socket ) ) << ErrorText();
        neid_t neid = socket->monster_neid;
        if ( ! NeidIsValid( &neid ) ) {
            ASSERT_EQ( SUCCESS, InteractiveSocketSpawnPlayerAtSpawnLocation( socket, &neid ) ) << ErrorText();
        }
        ASSERT_TRUE( NeidIsValid( &neid ) ) << "no body";
        ASSERT_EQ( SUCCESS, InteractiveSocketAssignMonster( socket, &neid ) );
    }

    void Quit() {
        ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() ) << ErrorText();
        ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
        ASSERT_EQ( WORLD_STATE_NONE, world()->state );
    }

    std::string LogSince( long *at ) {
        fflush( log_ );
        const std::string text = TestReadFile( log_path_ );
        const std::string since = text.substr( std::min( (size_t)*at, text.size() ) );
        *at = (long)text.size();
        return since;
    }

    // Loads the save file as it stands and checks the outcome; after a load,
    // joins, runs the passes and saves, and the saved file must open again.
    // `file` is what the save file holds before the load. Without
    // write_chunks the save writes the header alone (the world's switch that
    // turns chunk writing off).
    void LoadAndCheck( const std::vector<uint8_t> &file, char outcome, int32_t slot, bool write_chunks ) {
        FreshConnection();
        std::filesystem::remove( SavePath() + ".journal" );
        InteractiveSocket *socket = Socket( 0 );
        const int32_t lines = ConsoleLineCount( socket );
        ASSERT_EQ( SUCCESS, ServerLoadOrNewOrRespawn( SERVER_LOAD_SAVED_GAME ) ) << ErrorText();
        const std::string log = LogSince( &log_at_ );
        if ( outcome == 'R' ) {
            ASSERT_EQ( WORLD_STATE_NONE, world()->state ) << "refused";
            ASSERT_EQ( lines + 1, ConsoleLineCount( socket ) );
            EXPECT_STREQ( load_error, ConsoleLine( socket, lines ).c_str() );
            EXPECT_TRUE( FileHolds( SavePath(), file ) ) << "a refused file stays as it was";
            return;
        }
        ASSERT_EQ( WORLD_STATE_SUSPENDED, world()->state ) << "loads";
        ASSERT_EQ( lines, ConsoleLineCount( socket ) );
        const std::string dropped =
            "Saved player " + std::to_string( slot ) + " of the save file is not usable: dropped.\n";
        if ( outcome == 'D' ) {
            EXPECT_NE( std::string::npos, log.find( dropped ) ) << "the drop is logged: " << log;
        } else {
            EXPECT_EQ( std::string::npos, log.find( "is not usable" ) ) << log;
        }
        if ( outcome == 'D' && slot == 0 ) {
            // A new game's spawn: the made save's, which was one.
            EXPECT_EQ( ENTITY_TYPE_HUMAN, socket->player_entity_type );
            EXPECT_TRUE( UcidIsEqual( &Made().spawn, &socket->spawn_ucid ) );
        }
        for ( int i = 0; i < 4; i++ ) {
            if ( world()->random_state[ i ] != 0 ) {
                break;
            }
            ASSERT_LT( i, 3 ) << "a random state of four zero words never leaves zero";
        }
        world()->save_enabled = write_chunks;
        ASSERT_NO_FATAL_FAILURE( Join( socket ) );
        Step( passes );
        ASSERT_FALSE( HasFatalFailure() );
        ASSERT_FALSE( GameSaverFailed() );
        const int64_t tick = world()->tick;
        ASSERT_NO_FATAL_FAILURE( Quit() );
        world()->save_enabled = true;
        SaveFile saved;
        SaveFileInit( &saved );
        TestText folder( GamesFolder() );
        const world_sizes_t configuration = WorldSizesOfNewGame();
        bool exists = false;
        bool ok = false;
        ASSERT_EQ( SUCCESS, SaveFileOpenExisting( &saved, &folder.s, &configuration, &exists, &ok ) );
        EXPECT_TRUE( ok ) << "the saved game opens";
        savefile_world_state_t state = {};
        SaveFileGetWorldState( &saved, &state );
        EXPECT_EQ( tick, state.tick ) << "the save holds the clock the world ran to";
        SaveFileDestroy( &saved );
    }

    // The saved file of the made save with `bytes` at `at`, loaded; the made
    // save is back in place afterwards.
    void Row( const std::string &name, int64_t at, const std::vector<uint8_t> &bytes, char outcome, int32_t slot,
              int *counts ) {
        SCOPED_TRACE( name );
        std::vector<uint8_t> &made = Made().bytes;
        ASSERT_LE( at + (int64_t)bytes.size(), (int64_t)made.size() );
        const std::vector<uint8_t> original( made.begin() + at, made.begin() + at + (int64_t)bytes.size() );
        if ( original == bytes ) {
            counts[ 3 ]++;  // the made save itself: nothing damaged
            return;
        }
        ASSERT_NO_FATAL_FAILURE( WriteAt( SavePath(), at, bytes ) );
        std::copy( bytes.begin(), bytes.end(), made.begin() + at );
        const bool write_chunks = at >= SAVEFILE_HEADER_SIZE;
        LoadAndCheck( made, outcome, slot, write_chunks );
        counts[ outcome == 'R' ? 0 : outcome == 'L' ? 1 : 2 ]++;
        if ( outcome == 'R' && ! HasFailure() ) {
            std::copy( original.begin(), original.end(), made.begin() + at );
            ASSERT_NO_FATAL_FAILURE( WriteAt( SavePath(), at, original ) );
            return;
        }
        if ( ! write_chunks && ! HasFailure() ) {
            // A save that wrote no chunk changed the header alone.
            const std::vector<uint8_t> header( made.begin(), made.begin() + SAVEFILE_HEADER_SIZE );
            const std::vector<uint8_t> saved = ReadHeader( SavePath() );
            std::copy( saved.begin(), saved.end(), made.begin() );
            EXPECT_TRUE( FileHolds( SavePath(), made ) ) << "a save without chunks writes the header alone";
            std::copy( header.begin(), header.end(), made.begin() );
            std::copy( original.begin(), original.end(), made.begin() + at );
            ASSERT_NO_FATAL_FAILURE(
                WriteAt( SavePath(), 0, std::vector<uint8_t>( made.begin(), made.begin() + SAVEFILE_HEADER_SIZE ) ) );
            return;
        }
        std::copy( original.begin(), original.end(), made.begin() + at );
        WriteFileBytes( SavePath(), made );
    }

    FILE *log_ = nullptr;
    std::string log_path_;
    long log_at_ = 0;
};

// The record of chunk id at the given offset, as the format lays it out.
void ExpectRecord( const std::vector<uint8_t> &f, int64_t at, const ucid_t &id ) {
    ASSERT_GT( at, 0 );
    EXPECT_EQ( 1u, LoadLE( f, at + 4, 4 ) ) << "kind";
    EXPECT_EQ( id.cx, (int16_t)LoadLE( f, at + 8, 2 ) );
    EXPECT_EQ( id.cy, (int16_t)LoadLE( f, at + 10, 2 ) );
    EXPECT_EQ( id.cz, (int16_t)LoadLE( f, at + 12, 2 ) );
    EXPECT_EQ( id.m, (int16_t)LoadLE( f, at + 14, 2 ) );
}

TEST_F( SaveFileDamage, EveryFieldAtItsExtremesIsRefusedOrLoadsRunsAndSaves ) {
    // The extremes as bytes, by hand.
    const std::vector<std::vector<uint8_t>> golden_i16 = { { 0x00, 0x00 }, { 0xFF, 0xFF }, { 0xFF, 0x7F },
                                                           { 0x00, 0x80 } };
    ASSERT_EQ( golden_i16, Extremes( i16 ) );
    ASSERT_EQ( ( std::vector<uint8_t>{ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80 } ), Extremes( i64 )[ 3 ] );
    ASSERT_EQ( ( std::vector<uint8_t>{ 0xFF, 0xFF, 0x7F, 0x7F } ), Extremes( f32 )[ 2 ] ) << "FLT_MAX";
    ASSERT_EQ( ( std::vector<uint8_t>{ 0x00, 0x00, 0x80, 0xFF } ), Extremes( f32 )[ 6 ] ) << "-inf";
    ASSERT_EQ( ( std::vector<uint8_t>{ 0xFF } ), Extremes( u8 )[ 1 ] );

    ASSERT_NO_FATAL_FAILURE( PutMadeSave() );
    const std::vector<uint8_t> &f = Made().bytes;
    const ucid_t spawn = Made().spawn;
    ASSERT_EQ( 127, spawn.cx );
    ASSERT_EQ( 127, spawn.cz );
    // The bases, walked by the format from the made file.
    int64_t bases[ 4 ] = { 0, 0, 0, 0 };
    bases[ CATALOG ] = (int64_t)LoadLE( f, 96, 8 );
    ASSERT_GE( LoadLE( f, bases[ CATALOG ], 4 ), 8u + 16u ) << "the made save has a free block";
    bases[ TOP_RECORD ] = (int64_t)LoadLE( f, 288 + 8 * 5, 8 );
    ASSERT_NO_FATAL_FAILURE( ExpectRecord( f, bases[ TOP_RECORD ], { 1, 0, 1, 6 } ) );
    int64_t record = bases[ TOP_RECORD ];
    for ( int m = 5; m >= 0; m-- ) {
        const int x = spawn.cx >> m, y = spawn.cy >> m, z = spawn.cz >> m;
        record = (int64_t)LoadLE( f, record + 16 + 8 * ( ( z & 1 ) * 4 + ( y & 1 ) * 2 + ( x & 1 ) ), 8 );
        ASSERT_NO_FATAL_FAILURE( ExpectRecord( f, record, { (int16_t)x, (int16_t)y, (int16_t)z, (int16_t)m } ) );
    }
    bases[ LEVEL0_RECORD ] = record;
    // The saved player as the game wrote it: peer 7 in slot 0, none after.
    ASSERT_EQ( (uint64_t)peer, LoadLE( f, P( 0, 0 ), 4 ) );
    ASSERT_EQ( 1u, LoadLE( f, P( 0, 24 ), 4 ) ) << "a human";
    for ( int k = 1; k < 4; k++ ) {
        ASSERT_EQ( 0xFFFFFFFFu, LoadLE( f, P( k, 0 ), 4 ) );
    }

    int counts[ 4 ] = { 0, 0, 0, 0 };  // refused, loaded, loaded with a drop, unchanged
    for ( const Field &field : fields ) {
        const std::vector<std::vector<uint8_t>> extremes = Extremes( field.width );
        const std::vector<std::string> names = ExtremeNames( field.width );
        ASSERT_EQ( extremes.size(), strlen( field.outcomes ) ) << field.name;
        for ( size_t e = 0; e < extremes.size(); e++ ) {
            Row( std::string( field.name ) + " = " + names[ e ], bases[ field.base ] + field.at, extremes[ e ],
                 field.outcomes[ e ], field.slot, counts );
            ASSERT_FALSE( HasFatalFailure() );
        }
    }
    for ( const Value &value : values ) {
        Row( value.name, value.at, value.bytes, value.outcome, value.slot, counts );
        ASSERT_FALSE( HasFatalFailure() );
    }
    printf( "%d copies refused, %d loaded, %d loaded with a saved player dropped, %d unchanged\n", counts[ 0 ],
            counts[ 1 ], counts[ 2 ], counts[ 3 ] );
}

// A journal that checks out in itself (signature, sizes, the hash of the
// header it was made from, its body's hash) is replayed before the header is
// read for the game: a header entry of another layout or of a world state no
// game holds finishes that commit, and the file is refused as it then is.
//
// Journal (the save file's own redo log, "shadow.sav.journal"): 64-byte head
// "VLD jrnl", uint32 1 (the format older builds wrote: its body hash takes
// bytes), uint32 entry count, int64 body length, int64 file
// size before and after, uint64 FNV-1a of the header before and after, of
// the body; then entries {int64 offset, uint32 length, uint32 0, bytes}.
TEST_F( SaveFileDamage, AJournalIsCheckedAsTheHeaderItLeaves ) {
    ASSERT_NO_FATAL_FAILURE( PutMadeSave() );
    const std::vector<uint8_t> &made = Made().bytes;
    struct Case {
        const char *name;
        int64_t at;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "levels 5", 32, LE( 5, 4 ) },
        { "chunk size x 32", 48, LE( 32, 4 ) },
        { "world chunks y 128", 40, LE( 128, 4 ) },
        { "daytime NaN", 68, FloatBytes( std::numeric_limits<float>::quiet_NaN() ) },
        { "tick -1", 72, LE( ~0ull, 8 ) },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.name );
        std::vector<uint8_t> header( made.begin(), made.begin() + SAVEFILE_HEADER_SIZE );
        std::copy( c.bytes.begin(), c.bytes.end(), header.begin() + c.at );
        std::vector<uint8_t> body;
        PutLE( body, 0, 8 );
        PutLE( body, SAVEFILE_HEADER_SIZE, 4 );
        PutLE( body, 0, 4 );
        body.insert( body.end(), header.begin(), header.end() );
        std::vector<uint8_t> journal = { 'V', 'L', 'D', ' ', 'j', 'r', 'n', 'l' };
        PutLE( journal, 1, 4 );
        PutLE( journal, 1, 4 );
        PutLE( journal, body.size(), 8 );
        PutLE( journal, made.size(), 8 );
        PutLE( journal, made.size(), 8 );
        PutLE( journal, Fnv1a( made, 0, SAVEFILE_HEADER_SIZE ), 8 );
        PutLE( journal, Fnv1a( header, 0, SAVEFILE_HEADER_SIZE ), 8 );
        PutLE( journal, Fnv1a( body, 0, body.size() ), 8 );
        journal.insert( journal.end(), body.begin(), body.end() );
        ASSERT_EQ( 64u + 16u + SAVEFILE_HEADER_SIZE, journal.size() );
        WriteFileBytes( SavePath() + ".journal", journal );

        FreshConnection();
        InteractiveSocket *socket = Socket( 0 );
        const int32_t lines = ConsoleLineCount( socket );
        ASSERT_EQ( SUCCESS, ServerLoadOrNewOrRespawn( SERVER_LOAD_SAVED_GAME ) ) << ErrorText();
        ASSERT_EQ( WORLD_STATE_NONE, world()->state ) << "refused";
        ASSERT_EQ( lines + 1, ConsoleLineCount( socket ) );
        EXPECT_STREQ( load_error, ConsoleLine( socket, lines ).c_str() );
        EXPECT_EQ( header, ReadHeader( SavePath() ) ) << "the journal's commit is finished";
        EXPECT_FALSE( std::filesystem::exists( SavePath() + ".journal" ) ) << "a replayed journal is spent";
        WriteAt( SavePath(), 0, std::vector<uint8_t>( made.begin(), made.begin() + SAVEFILE_HEADER_SIZE ) );
        EXPECT_TRUE( FileHolds( SavePath(), made ) ) << "only the header was replayed";
    }
}

// The clocks an entity record brings from the file (its last step, its last
// slow step, its creation) at their extremes, against the world's clock: a
// body whose last step lies at the very start of time has been away as long
// as can be (its busy hands are free again), one whose last step lies ahead
// of the world has been away for no time, and a temporary entity made at the
// end of time never lives out its lifetime. The records are changed in
// memory, as a load would have made them.
TEST_F( SaveFileDamage, EntityClocksAtTheirExtremesStepWithoutOverflow ) {
    ASSERT_NO_FATAL_FAILURE( PutMadeSave() );
    FreshConnection();
    InteractiveSocket *socket = Socket( 0 );
    ASSERT_EQ( SUCCESS, ServerLoadOrNewOrRespawn( SERVER_LOAD_SAVED_GAME ) ) << ErrorText();
    ASSERT_EQ( WORLD_STATE_SUSPENDED, world()->state );
    ASSERT_NO_FATAL_FAILURE( Join( socket ) );
    Step( 1 );
    entity_t *body = NeidToEcCore( &socket->monster_neid );

    body->hand_busy_ticks[ 0 ] = body->hand_busy_ticks[ 1 ] = 100;
    body->last_simulation_tick = INT64_MIN;
    body->last_slow_simulation_tick = INT64_MIN;
    Step( 1 );
    EXPECT_EQ( 0, body->hand_busy_ticks[ 0 ] ) << "away since the start of time";
    EXPECT_EQ( 0, body->hand_busy_ticks[ 1 ] );

    body = NeidToEcCore( &socket->monster_neid );
    body->hand_busy_ticks[ 0 ] = body->hand_busy_ticks[ 1 ] = 100;
    body->last_simulation_tick = INT64_MAX;
    body->last_slow_simulation_tick = INT64_MAX;
    Step( 1 );
    EXPECT_EQ( 100, body->hand_busy_ticks[ 0 ] ) << "a step ahead of the world's clock: no time away";
    EXPECT_EQ( 100, body->hand_busy_ticks[ 1 ] );

    // Blood lives 60,000 ms (4,000 ticks); stepped at the latest in its
    // chunk's 64-pass period.
    neid_t neid = { nullptr, -1, 0 };
    int32_t result = SPAWN_RESULT_FAILED;
    ASSERT_EQ( SUCCESS, ActiveContextAddEntityMultiAttempt( ENTITY_TYPE_BLOOD, socket->active_context_p,
                                                            socket->spawn_offset, 0.0f, &neid, &result ) );
    ASSERT_EQ( SPAWN_RESULT_OK, result );
    entity_t *blood = NeidToEcCore( &neid );
    ASSERT_TRUE( blood->flags & ENTITY_FLAG_TEMPORARY );
    blood->creation_tick = INT64_MAX;
    Step( 64 );
    EXPECT_NE( 0, blood->last_simulation_tick ) << "stepped";
    EXPECT_LT( blood->damaged, ATTRIBUTE_MAX_VALUE ) << "made at the end of time: not yet expired";
    ASSERT_NO_FATAL_FAILURE( Quit() );
}

}  // namespace
