// The debug instructions, typed by a player: refused unless enabled, then
// each sub-command as the developers use it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cs_color.h"
#include "cs_marray_uint8.h"
#include "cs_mstring.h"
#include "s_entity.h"
#include "s_global_map.h"
#include "s_main.h"
#include "s_vm_direct_debug.h"
#include "cs_model_io.h"
#include "s_entity_link.h"
#include "s_entity_server_model.h"
#include "s_send_queue.h"
#include "s_entity_scripting.h"
#include "s_sim_solid.h"
#include "s_sim_thread.h"
#include "test_scripting_support.h"
#include "test_spell_support.h"
#include "test_support.h"

namespace {

// Runs the scripting debug instructions the way a player meets them: a line is typed for a
// player's body and compiled, then one simulation step runs it, and the console lines that step
// added are compared. DebugInstructions turns the instructions on, makes the colour palettes if
// the height-map dump needs them, points app.path_logs at a temporary directory so dumps land
// there, and adds one player; TearDown undoes each of these. Cast opens the network transport only
// for its step, because that pass sends to players. DebugOnSelection builds on SpellWorld for
// commands that act on a spell's selection, and reads removals from the post-processing orders,
// which it empties before and after each test.
class DebugInstructions : public ScriptingWorld {
  protected:
    void SetUp() override {
        ScriptingWorld::SetUp();
        // On for every test; DisabledTheyRefuseWithoutActing clears it again to see the refusal,
        // which shows the flag is read when the instruction runs, not when it compiles.
        server.settings.debug_instructions = true;
        // Height maps are dumped through the colour ramps, as the game has them.
        if ( MArraySize( &color_tools.all_palettes ) <= GLOBAL_MAP_PALETTE ) {
            ASSERT_EQ( SUCCESS, ColorToolsCreate() );
            palettes_made_ = true;
        }
        logs_ = TestTempDir() + "/logs";
        std::filesystem::create_directories( logs_ );
        // The current path string is copied by value into saved_logs_ before a fresh one is
        // initialised, so dumps go to the test's own directory; TearDown destroys the fresh string
        // and puts the saved one back.
        saved_logs_ = app.path_logs;
        MStringInit( &app.path_logs );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &app.path_logs, logs_.c_str() ) );
        // The single player every test acts through; its body, console and view are what the
        // assertions read.
        socket_ = AddPlayer();
        ASSERT_NE( nullptr, socket_ );
    }
    void TearDown() override {
        // Reset so the global setting does not carry into later tests.
        server.settings.debug_instructions = false;
        MStringDestroy( &app.path_logs );
        app.path_logs = saved_logs_;
        if ( palettes_made_ ) {
            ColorToolsDestroy();
        }
        ScriptingWorld::TearDown();
    }
    // Types the line and runs the step that runs it; the console lines it
    // added.
    std::string Cast( const char *line ) {
        // Counting first lets ConsoleSince return only what this line produced, not earlier
        // output.
        const int32_t before = ConsoleLineCount( socket_ );
        const std::string answer = Type( socket_, line );
        // Type answers with an empty string when the line compiled; any other text is the compile
        // error, reported with the line.
        EXPECT_EQ( "", answer ) << line << ": the line did not compile";
        // The pass sends to the players: it needs the fixture's network end.
        server.nc.transport_type = fixture_transport_;
        Step( 1 );
        // Back to no transport, so steps taken outside Cast send nothing.
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        return ConsoleSince( socket_, before );
    }
    // Set by AddPlayer in SetUp; never null once SetUp has passed.
    InteractiveSocket *socket_ = nullptr;
    // The directory app.path_logs points at; "map dump" writes fullmap.bmp here.
    std::string logs_;

  private:
    // The app's log path from before SetUp, restored in TearDown.
    MString saved_logs_;
    // True only when SetUp created the palettes itself.
    bool palettes_made_ = false;
};

// With the flag cleared, both a bare instruction and debug() stop the spell with the same kind of
// error, and neither one changes the body.
TEST_F( DebugInstructions, DisabledTheyRefuseWithoutActing ) {
    server.settings.debug_instructions = false;
    entity_t *body = Body( socket_ );
    // Recorded so the refused "fly" can be shown to leave flying as it was.
    const uint8_t flying = body->flying;
    EXPECT_EQ( "Error in 'fly': debug instructions are disabled.\nSpell stopped.\n", Cast( "fly" ) );
    EXPECT_EQ( flying, body->flying );
    EXPECT_EQ( "Error in 'debug': debug instructions are disabled.\nSpell stopped.\n",
               Cast( "debug( \"qelvy\", 0 )" ) );
    // "qelvy" sets this flag when enabled, as SwitchesSkillsFlagsAndMotion shows, so its absence
    // proves the refusal did not act.
    EXPECT_FALSE( body->flags & ENTITY_FLAG_INVULNERABLE );
}

TEST_F( DebugInstructions, SubCommandsAnswerOnTheConsole ) {
    struct Case {
        const char *name;
        const char *line;
        std::string expected;
    } cases[] = {
        { "names are matched exactly", "debug( \"Map dump\", 0 )", "Unrecognized debug command 'Map dump'.\n" },
        { "a trailing space is another name", "debug( \"aa \", 0 )", "Unrecognized debug command 'aa '.\n" },
        { "type 0 is no entity type", "debug( \"identify type\", 0 )",
          "Error in 'debug': invalid entity type '0'.\nSpell stopped.\n" },
        { "type 32 is no entity type", "debug( \"identify type\", 32 )",
          "Error in 'debug': invalid entity type '32'.\nSpell stopped.\n" },
        { "a map never cleared has nothing to write", "debug( \"map dump\", 0 )",
          "Error in 'debug': the map is not configured.\nSpell stopped.\n" },
        { "only the three map types exist", "debug( \"map clear\", 3 )",
          "Error in 'debug': invalid map type '3'.\nSpell stopped.\n" },
        { "any other value does nothing", "debug( \"command limit\", 7 )", "" },
    };
    // Each case runs in its own step; the expected text is the step's whole console output, so ""
    // means the command printed nothing at all.
    for ( const Case &c : cases ) {
        EXPECT_EQ( c.expected, Cast( c.line ) ) << c.name;
    }
    // The count: what ran so far in this run, against the budget.
    int count = -1;
    int limit = -1;
    // Argument 2 prints the count and the limit. The default limit is 1000, and the count is
    // positive because the work done before the report in this run is already counted.
    ASSERT_EQ( 2, sscanf( Cast( "debug( \"command limit\", 2 )" ).c_str(), "Command count: %d ; Command limit: %d", &count,
                          &limit ) );
    EXPECT_EQ( 1000, limit );
    EXPECT_GT( count, 0 );
    int large = -1;
    // Argument 0 in the same run raises the limit to 1000000, and the report that follows it shows
    // the new value.
    ASSERT_EQ( 2, sscanf( Cast( "debug( \"command limit\", 0 ); debug( \"command limit\", 2 )" ).c_str(),
                          "Command count: %d ; Command limit: %d", &count, &large ) );
    EXPECT_EQ( 1000000, large ) << "limit 0 is large but still a limit";
    int before = -1;
    // Two messages before the report give a count to compare with the next run.
    ASSERT_EQ( 2, sscanf( Cast( "message number( 1 ); message number( 2 ); debug( \"command limit\", 2 )" ).c_str(),
                          "Command count: %d ; Command limit: %d", &before, &limit ) );
    int after = -1;
    // The same work comes before the report, but argument 1 restarts the count between them, so
    // the count read here must be lower.
    ASSERT_EQ( 2, sscanf( Cast( "message number( 1 ); debug( \"command limit\", 1 ); debug( \"command limit\", 2 )" )
                              .c_str(),
                          "Command count: %d ; Command limit: %d", &after, &limit ) );
    // The limit is back to 1000 because each Cast is a new run; the 1000000 set two runs earlier
    // did not carry over.
    EXPECT_EQ( 1000, limit );
    EXPECT_LT( after, before ) << "limit 1 counts again from 0";
    // The report for type 9 opens with a header naming the type and its number.
    const std::string report = Cast( "debug( \"identify type\", 9 )" );
    EXPECT_EQ( 0u, report.find( "*** wolf ( 9 ) ***\n" ) ) << report;
}

// The body goes to the terrain at the middle block of the column's chunk:
// from the player's column (127, 127), chunk (129, 127) is blocks 2064 to
// 2079 east, and its middle block 2072, 2040. Outside the world's 256 x 256
// columns the body stays, and a far column never wraps onto a near one
// (65665 is 129 in 16 bits). Eleven columns on, past the chunks around the
// player, the chunk is loaded for the body and the view follows it there.
TEST_F( DebugInstructions, ATeleportCarriesTheBodyToTheMiddleOfTheColumn ) {
    // The expected blocks in the rows are derived from this starting column, 127, 127.
    const ucid_t home = socket_->monster_neid.chunk->ucid;
    ASSERT_EQ( 127, home.cx );
    ASSERT_EQ( 127, home.cz );
    const struct Row {
        const char *name;
        const char *line;
        int32_t cx, cz;      // where the body's chunk is then
        int32_t bx, bz;      // its global block, -1: unchanged
    } rows[] = {
        { "two columns east", "teleport( 129, 127 )", 129, 127, 2072, 2040 },
        { "one column north of there", "teleport( 129, 126 )", 129, 126, 2072, 2024 },
        { "outside the world", "teleport( 256, 126 )", 129, 126, -1, -1 },
        { "below the world", "teleport( 3, -1 )", 129, 126, -1, -1 },
        { "a far column does not wrap", "teleport( 65665, 127 )", 129, 126, -1, -1 },
        { "beyond the view, into a chunk loaded for it", "teleport( 140, 126 )", 140, 126, 2248, 2024 },
    };
    // Each row starts where the previous one left the body, so the three refused rows must keep
    // chunk 129, 126 from the second row.
    for ( const Row &r : rows ) {
        const entity_t *body = Body( socket_ );
        // Saved so the refused rows can prove x and z did not change; height is not compared.
        const float was[ 3 ] = { body->position[ 0 ], body->position[ 1 ], body->position[ 2 ] };
        EXPECT_EQ( "", Cast( r.line ) ) << r.name;
        body = Body( socket_ );
        const ucid_t at = socket_->monster_neid.chunk->ucid;
        EXPECT_EQ( r.cx, at.cx ) << r.name;
        EXPECT_EQ( r.cz, at.cz ) << r.name;
        if ( r.bx < 0 ) {
            EXPECT_EQ( was[ 0 ], body->position[ 0 ] ) << r.name << ": the body moved";
            EXPECT_EQ( was[ 2 ], body->position[ 2 ] ) << r.name << ": the body moved";
            continue;
        }
        // The global block is 16 times the chunk coordinate plus the floor of the position inside
        // the chunk: 16 × 129 + 8 = 2072, and for z 16 × 127 + 8 = 2040.
        EXPECT_EQ( r.bx, 16 * at.cx + (int32_t)floorf( body->position[ 0 ] ) ) << r.name;
        EXPECT_EQ( r.bz, 16 * at.cz + (int32_t)floorf( body->position[ 2 ] ) ) << r.name;
        // The view follows the body on the next pass.
        server.nc.transport_type = fixture_transport_;
        Step( 1 );
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        // After that pass, the view's centre must be the chunk the body is now in.
        EXPECT_TRUE( UcidIsEqual( &socket_->monster_neid.chunk->ucid, &socket_->active_context_p->center_ucid ) )
            << r.name;
    }
}

// A step that already ordered the body into the next chunk: the teleport
// takes over that order (no fatal assertion) and wins.
TEST_F( DebugInstructions, ATeleportOutranksAChunkChangeAlreadyOrdered ) {
    // Only compiled, not stepped, so the spell's thread stays on the body to be run by hand below.
    ASSERT_EQ( "", Type( socket_, "teleport( 129, 127 )" ) );
    entity_t *body = Body( socket_ );
    ASSERT_EQ( 1, MArraySize( &body->thread_pointers ) );
    vm_thread_context_sentient_t *spell = MARRAY_AT( &body->thread_pointers, vm_thread_context_sentient_t *, 0 );
    simulation_thread_t *simulation = &server.simulation_thread;
    // Emptied first so the only order left afterwards is the one the teleport produces.
    MArrayEmpty( &simulation->post_processing_orders );
    simulation->parent_is = socket_;
    const neid_t me = socket_->monster_neid;
    ucid_t next = me.chunk->ucid;
    next.cx += 1;
    // Registers a move into the chunk one column east before the spell runs; this is the order the
    // teleport meets.
    ASSERT_EQ( SUCCESS,
               SimulationThreadRegisterForPostProcessing( simulation, &me, body, ENTITY_STATE_MUST_CHANGE_CHUNK, &next ) );
    ASSERT_EQ( SUCCESS, EntityExecuteVmInstructions( socket_, &me, spell, simulation, 1 ) ) << ErrorText();
    EXPECT_EQ( ENTITY_STATE_TELEPORT, body->latest_state_modification );
    // Still exactly one order: the teleport replaced the chunk change instead of adding a second
    // order.
    ASSERT_EQ( 1, MArraySize( &simulation->post_processing_orders ) );
    const ucid_t column = { 129, 0, 127, 0 };
    // The surviving order targets the teleport's column 129, 127, not the neighbouring chunk
    // registered above.
    EXPECT_TRUE(
        UcidIsEqual( &column, &MARRAY_AT( &simulation->post_processing_orders, post_processing_order_t, 0 ).target ) );
    // Carrying out the orders moves the body; x block 8 is the middle of the chunk, as in the
    // teleport test above.
    ASSERT_EQ( SUCCESS, SimulationThreadPostProcessing( simulation, socket_ ) ) << ErrorText();
    EXPECT_EQ( 129, socket_->monster_neid.chunk->ucid.cx );
    EXPECT_EQ( 127, socket_->monster_neid.chunk->ucid.cz );
    EXPECT_EQ( 8, (int32_t)floorf( Body( socket_ )->position[ 0 ] ) );
}

// A body that is carried, or that carries, stays where it is and the spell
// says why: a teleport would leave the carrying link pointing nowhere, or
// leave what the body carries behind in the chunk it left (the next step
// would then move it across the world, which no chunk move allows).
TEST_F( DebugInstructions, ACarriedOrCarryingBodyIsNotTeleported ) {
    // Two refusals: one for a body holding or anchoring something, one for a body that is carried
    // or burning.
    const char *carrying = "Error in 'teleport': can not teleport while carrying something.\nSpell stopped.\n";
    const char *carried_or_burning = "Error in 'teleport': can not teleport what is carried or burning.\nSpell stopped.\n";
    // One row per kind of link that ties a body's motion to another body.
    struct Row {
        const char *name;
        int32_t type;
        bool body_is_child;  // else the body is the link's parent
        float dx;            // where the box is spawned, beside the body
        const char *answer;
    };
    const Row rows[] = {
        { "holding a box", LINK_HOLD, false, -1.0f, carrying },
        { "in a box", LINK_CONTAIN, true, 1.0f, carried_or_burning },
        { "a box anchored to it", LINK_ANCHOR, false, -1.0f, carrying },
        { "burning, its flame its child", LINK_SPECIAL_ANCHOR_FIRE, false, 0.0f, carried_or_burning },
    };
    for ( const Row &row : rows ) {
        const neid_t me = socket_->monster_neid;
        // Stays empty for the fire row, where no box is spawned.
        neid_t box = { nullptr, -1, 0 };
        if ( row.type == LINK_SPECIAL_ANCHOR_FIRE ) {
            // Set on fire as a flame sets it: the body holds its flame.
            ASSERT_EQ( SUCCESS, EntitySetOnFire( &server.simulation_thread, &me, 1000 ) ) << ErrorText();
        } else {
            // Type 4 is the box; dx places it beside the body, on the side the row gives.
            box = Spawn( socket_, 4, row.dx );
            ASSERT_NE( nullptr, box.chunk ) << row.name;
            const neid_t parent = row.body_is_child ? box : me;
            const neid_t child = row.body_is_child ? me : box;
            const int32_t slot = row.type == LINK_HOLD ? 1 : -1;  // a hold names the hand
            ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &parent, &child, row.type, slot ) );
        }
        int32_t links = 0;
        const entity_t *body = Body( socket_ );
        // A child body keeps the link in parent_links, a parent in child_links; exactly one link
        // of the row's type must be present, so each refusal is tested with a single link.
        const MArray *kept = row.body_is_child ? &body->parent_links : &body->child_links;
        for ( int32_t i = 0; i < MArraySize( kept ); i++ ) {
            links += MARRAY_AT( kept, entity_link_t, i ).type == row.type ? 1 : 0;
        }
        ASSERT_EQ( 1, links ) << row.name;
        const ucid_t home = socket_->monster_neid.chunk->ucid;
        EXPECT_EQ( row.answer, Cast( "teleport( 129, 127 )" ) ) << row.name;
        // The body's chunk must be unchanged after the refusal.
        EXPECT_TRUE( UcidIsEqual( &home, &socket_->monster_neid.chunk->ucid ) ) << row.name << ": the body went";
        const neid_t now = socket_->monster_neid;
        if ( row.body_is_child ) {
            // Each link is broken so the next row starts unlinked; burning is cleared after every
            // row, which undoes the fire row.
            EntityParentLinkBreakAllOfType( &now, row.type );
        } else {
            EntityChildLinkBreakAllOfType( &now, row.type );
        }
        Body( socket_ )->burning = 0;
    }
}

// "client menu" goes through the server's one network end: a caster with no
// player's connection (a creature, or a player's thread run without it)
// opens it all the same: {17, menu, 1}.
TEST_F( DebugInstructions, ClientMenuIsSentWithoutAPlayersConnection ) {
    // Compiled only, so the thread can be run below without the player's socket.
    ASSERT_EQ( "", Type( socket_, "debug( \"client menu\", 5 )" ) );
    entity_t *body = Body( socket_ );
    ASSERT_EQ( 1, MArraySize( &body->thread_pointers ) );
    vm_thread_context_sentient_t *spell = MARRAY_AT( &body->thread_pointers, vm_thread_context_sentient_t *, 0 );
    // Emptied so the menu is the only send in the queue.
    ServerQueueEmpty();
    const neid_t me = socket_->monster_neid;
    // A null socket runs the thread as a creature's would be run, with no player's connection.
    ASSERT_EQ( SUCCESS, EntityExecuteVmInstructions( nullptr, &me, spell, &server.simulation_thread, 1 ) )
        << ErrorText();
    // No error message was left on the spell.
    EXPECT_EQ( "", std::string( MStringText( &spell->base.last_error_message ) ) );
    ASSERT_EQ( 1, ServerQueuedCount() );
    const pending_send_t *sent = ServerQueuedAt( 0 );
    EXPECT_EQ( -1, sent->socket_index ) << "not a player's: the network end's";
    // Three little-endian 32-bit words: 17, then the 5 passed to debug, then 1.
    ASSERT_EQ( 12, MArraySize( &sent->payload ) );
    const uint8_t *bytes = (const uint8_t *)sent->payload.elements;
    EXPECT_EQ( 17u, MArrayUint8LoadLE( bytes, 4 ) );
    EXPECT_EQ( 5u, MArrayUint8LoadLE( bytes + 4, 4 ) );
    EXPECT_EQ( 1u, MArrayUint8LoadLE( bytes + 8, 4 ) );
    ServerQueueEmpty();
}

// "fly" is a toggle: the first cast turns flying on and gravity off, and the second turns both
// back.
TEST_F( DebugInstructions, FlyTwiceRestoresGravity ) {
    entity_t *body = Body( socket_ );
    ASSERT_EQ( 0, body->flying );
    const uint8_t gravity = body->gravity;
    Cast( "fly" );
    EXPECT_EQ( 1, body->flying );
    EXPECT_EQ( 0, body->gravity ) << "a flyer does not fall";
    Cast( "fly" );
    EXPECT_EQ( 0, body->flying );
    EXPECT_EQ( 1, body->gravity );
    (void)gravity;
}

TEST_F( DebugInstructions, BroadcastShowsTheMessageToEveryPlayerAndEmptiesIt ) {
    // "hello all" appears exactly once: broadcast shows it, and the emptied message adds nothing
    // when "show message" runs after it.
    EXPECT_EQ( "hello all", Cast( "message text( \"hello all\" ); broadcast; show message" ) )
        << "the message went out once and was emptied before \"show message\"";
}

// Each switch is cast in its disable and enable forms, so the checks show that both directions
// act.
TEST_F( DebugInstructions, SwitchesSkillsFlagsAndMotion ) {
    entity_t *body = Body( socket_ );
    Cast( "debug( \"save disable\", 0 ); debug( \"wake on sound disable\", 0 )" );
    EXPECT_FALSE( world()->save_enabled );
    EXPECT_FALSE( world()->wake_on_sound );
    Cast( "debug( \"save enable\", 0 ); debug( \"wake on sound enable\", 0 )" );
    EXPECT_TRUE( world()->save_enabled );
    EXPECT_TRUE( world()->wake_on_sound );
    Cast( "debug( \"qelvy\", 0 )" );
    EXPECT_TRUE( body->flags & ENTITY_FLAG_INVULNERABLE );
    Cast( "debug( \"motion off\", 0 )" );
    EXPECT_EQ( 0, socket_->motion_enabled );
    Cast( "debug( \"motion on\", 0 )" );
    EXPECT_EQ( 1, socket_->motion_enabled );
    // "all skills" runs before "list skills" in the same step, so the list must include
    // "Imprinting"; the report opens with its header.
    const std::string skills = Cast( "debug( \"all skills\", 0 ); debug( \"list skills\", 0 )" );
    EXPECT_EQ( 0u, skills.find( "=== Skills ===\n" ) ) << skills;
    EXPECT_NE( std::string::npos, skills.find( "Imprinting" ) ) << skills;
}

TEST_F( DebugInstructions, TiltTurnsTheBodyAboutItsSideAndAaReportsIt ) {
    entity_t *body = Body( socket_ );
    // A fixed starting orientation, so a 90 degree tilt gives a known angle and axis; "aa" prints
    // them with two and four decimals.
    body->orientation[ 0 ] = 0.0f;
    body->orientation[ 1 ] = 0.0f;
    body->orientation[ 2 ] = 1.0f;
    body->orientation[ 3 ] = 0.0f;
    EXPECT_EQ( "angle 90.00, axis (1.0000, 0.0000, 0.0000)\n", Cast( "debug( \"tilt\", 90 ); debug( \"aa\", 0 )" ) );
}

TEST_F( DebugInstructions, TheMapIsClearedDrawnAndWrittenToTheLogs ) {
    // Map type 0 is cleared, drawn and dumped in one step without printing; the dump is read back
    // from logs_.
    const std::string shown =
        Cast( "debug( \"map clear\", 0 ); debug( \"map update\", 0 ); debug( \"map dump\", 0 )" );
    EXPECT_EQ( "", shown );
    EXPECT_EQ( GLOBAL_MAP_TYPE_RGB, world()->global_map.map_type );
    const std::vector<uint8_t> bytes = TestReadBytes( logs_ + "/fullmap.bmp" );
    // A bitmap file has a 54-byte header starting with "BM", so the file must be larger than that.
    ASSERT_GT( bytes.size(), 54u );
    EXPECT_EQ( 'B', bytes[ 0 ] );
    EXPECT_EQ( 'M', bytes[ 1 ] );
    // A height map dumps with its scale.
    const std::string scale = Cast( "debug( \"map clear\", 1 ); debug( \"map update\", 0 ); debug( \"map dump\", 0 )" );
    EXPECT_EQ( 0u, scale.find( "Scale: " ) ) << scale;
}

TEST_F( DebugInstructions, ListNamesEveryEntityOfTheInnerCube ) {
    const std::string listed = Cast( "debug( \"list\", 0 )" );
    const entity_t *body = Body( socket_ );
    (void)body;
    // One line per entity: "cx.cy.cz.0:index[v|s] 'name'", within three
    // chunks of the player's on every axis.
    const ucid_t home = socket_->monster_neid.chunk->ucid;
    size_t start = 0;
    int32_t lines = 0;
    // Every line must end in a newline; a missing one fails rather than parsing a partial line.
    while ( start < listed.size() ) {
        const size_t end = listed.find( '\n', start );
        ASSERT_NE( std::string::npos, end ) << "the last line has no end";
        const std::string one = listed.substr( start, end - start );
        int cx = 0, cy = 0, cz = 0, m = -1, index = -1, used = 0;
        char list = 0;
        // %n does not count towards sscanf's return value, so 6 means all six fields parsed; the
        // name's closing quote is checked separately.
        ASSERT_EQ( 6, sscanf( one.c_str(), "%d.%d.%d.%d:%d%c '%n", &cx, &cy, &cz, &m, &index, &list, &used ) ) << one;
        EXPECT_EQ( 0, m ) << one;
        EXPECT_TRUE( list == 'v' || list == 's' ) << one;
        EXPECT_EQ( '\'', one.back() ) << one;
        EXPECT_LE( abs( cx - home.cx ), 3 ) << one;
        EXPECT_LE( abs( cy - home.cy ), 3 ) << one;
        EXPECT_LE( abs( cz - home.cz ), 3 ) << one;
        lines++;
        start = end + 1;
    }
    // Over 100 entities in the cube around the player, and the player's own body is one of them.
    EXPECT_GT( lines, 100 );
    EXPECT_NE( std::string::npos, listed.find( "'human'" ) ) << "the player's own body is among them";
}

// The rows that act on the spell's selection.
class DebugOnSelection : public SpellWorld {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( SpellWorld::SetUp() );
        server.settings.debug_instructions = true;
        // Emptied so Removed sees only orders registered by this test.
        MArrayEmpty( &server.simulation_thread.post_processing_orders );
    }
    void TearDown() override {
        server.settings.debug_instructions = false;
        MArrayEmpty( &server.simulation_thread.post_processing_orders );
        SpellWorld::TearDown();
    }
    // The entities registered for removal at the step's post-processing.
    std::vector<neid_t> Removed() {
        std::vector<neid_t> out;
        const MArray *orders = &server.simulation_thread.post_processing_orders;
        for ( int32_t i = 0; i < MArraySize( orders ); i++ ) {
            const post_processing_order_t &order = MARRAY_AT( orders, post_processing_order_t, i );
            // Only orders whose entity's latest state change includes ENTITY_STATE_REMOVE count;
            // any other order is skipped.
            if ( E( order.neid )->latest_state_modification & ENTITY_STATE_REMOVE ) {
                out.push_back( order.neid );
            }
        }
        return out;
    }
};

// Kill uses the death level for a living entity (9000 for the wolf) and 32768 damage for anything
// else; with no selection the spell stops.
TEST_F( DebugOnSelection, KillSetsTheDeathLevelOfTheLivingAndFullDamageOfTheRest ) {
    const neid_t wolf = Spawn( 9, 1.0f );
    const neid_t box = Spawn( 4, -1.0f );
    E( wolf )->flags |= ENTITY_FLAG_ALIVE;
    EXPECT_EQ( "", Spell( "kill", { wolf } ) );
    EXPECT_EQ( 9000, E( wolf )->damaged ) << "the wolf's death level";
    EXPECT_EQ( "", Spell( "kill", { box } ) );
    EXPECT_EQ( 32768, E( box )->damaged ) << "a thing that does not live is destroyed";
    EXPECT_EQ( "Error in 'kill': no active entity.\nSpell stopped.\n", Spell( "kill" ) );
}

TEST_F( DebugOnSelection, PoisonNeedsTheSkillACutAndALivingTarget ) {
    const neid_t wolf = Spawn( 9, 1.0f );
    const neid_t box = Spawn( 4, -1.0f );
    E( wolf )->flags |= ENTITY_FLAG_ALIVE;
    const neid_t caster = Caster();
    // The wolf's poison_damage is set to 10 so each expected level is 10 times the increment; it
    // is restored at the end.
    model_subtype_t *model = ServerModelsGetSubtype( 9, 0 );
    const uint16_t sensitivity = model->poison_damage;
    model->poison_damage = 10;
    // First refusal: the caster lacks ENTITY_FLAG_ACTOR_MAKE_POISONED.
    EXPECT_EQ( "Error in 'poison_increase': you can not increase poison level.\nSpell stopped.\n",
               Spell( "poison_increase( 50 )", { wolf } ) );
    E( caster )->flags |= ENTITY_FLAG_ACTOR_MAKE_POISONED;
    EXPECT_EQ( "Error in 'poison_increase': must be cutting to be able to increase poison level.\nSpell stopped.\n",
               Spell( "poison_increase( 50 )", { wolf } ) );
    // Cut links from the caster to both targets, so the box is refused only because it is not
    // alive.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &caster, &wolf, LINK_CUT, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &caster, &box, LINK_CUT, -1 ) );
    EXPECT_EQ( "Error in 'poison_increase': active entity can not receive poison level.\nSpell stopped.\n",
               Spell( "poison_increase( 50 )", { box } ) );
    struct Case {
        int32_t amount;
        uint16_t expected;
    } cases[] = {
        { 50, 200 },    // floor( 40 x 50 / 100 ) = 20, times 10
        { 250, 600 },   // taken as 100: 40 x 10 more
        { -3, 600 },    // taken as 0: nothing more
        { 1, 600 },     // floor( 0.4 ) = 0
        { 3, 610 },     // floor( 1.2 ) = 1
    };
    // The cases run in order on one wolf, so each expected level adds to the previous one; amounts
    // are clamped to 0..100 before the increment.
    for ( const Case &c : cases ) {
        const std::string line = "poison_increase( " + std::to_string( c.amount ) + " )";
        EXPECT_EQ( "", Spell( line.c_str(), { wolf } ) ) << line;
        EXPECT_EQ( c.expected, E( wolf )->poisoned ) << line;
    }
    model->poison_damage = sensitivity;
}

TEST_F( DebugOnSelection, DeleteTakesEveryEntityOfOneTypeAround ) {
    const neid_t wolf = Spawn( 9, 1.0f );
    const neid_t other_wolf = Spawn( 9, 0.0f, 1.0f );
    const neid_t box = Spawn( 4, -1.0f );
    // Deletes by type around the caster, so every wolf nearby must be registered for removal, and
    // nothing else.
    EXPECT_EQ( "", Spell( "debug( \"delete\", 9 )" ) );
    std::vector<entity_t *> removed;
    for ( const neid_t &n : Removed() ) {
        removed.push_back( E( n ) );
    }
    // The world may have wolves of its own around: they go too, nothing else.
    for ( const entity_t *entity : removed ) {
        EXPECT_EQ( 9, entity->type );
    }
    EXPECT_NE( removed.end(), std::find( removed.begin(), removed.end(), E( wolf ) ) );
    EXPECT_NE( removed.end(), std::find( removed.begin(), removed.end(), E( other_wolf ) ) );
    EXPECT_EQ( removed.end(), std::find( removed.begin(), removed.end(), E( box ) ) ) << "a box is no wolf";
}

TEST_F( DebugOnSelection, SpawnTakesPositionsOnlyAndDeleteSelectedEntitiesOnly ) {
    const neid_t wolf = Spawn( 9, 1.0f );
    // Counted before the spell so the check after it can show that nothing was spawned.
    const int32_t stable = MArraySize( &Caster().chunk->persistent.stable_entities );
    vm_thread_context_sentient_t *thread = nullptr;
    // The wait keeps the thread alive so its selection walk can be read afterwards.
    EXPECT_EQ( "", Spell( "debug( \"spawn\", 4 ); wait ticks( 1000 )", { wolf }, &thread ) );
    EXPECT_EQ( stable, MArraySize( &Caster().chunk->persistent.stable_entities ) ) << "an entity is no place to spawn";
    ASSERT_NE( nullptr, thread );
    EXPECT_EQ( -1, thread->selected_items_iterator ) << "the walk was not reset";
    // A block and an entity: only the entity leaves.
    thread = Typed( "debug( \"delete selected\", 0 )" );
    ASSERT_NE( nullptr, thread );
    // A terrain block in the caster's chunk, placed in the selection next to the wolf.
    selected_item_t block = SelectedItemMake( SELECTED_ITEM_TYPE_TERRAIN );
    block.ucid = Caster().chunk->ucid;
    ASSERT_EQ( SUCCESS, MArrayAppend( &thread->selected_items, &block ) );
    Select( thread, wolf );
    EXPECT_EQ( "", RunThread( thread ) );
    const std::vector<neid_t> removed = Removed();
    // Exactly one removal: the block was skipped and the wolf went.
    ASSERT_EQ( 1u, removed.size() );
    EXPECT_EQ( E( wolf ), E( removed[ 0 ] ) );
}

TEST_F( DebugOnSelection, ASpawnThatDoesNotFitNamesTheTypeWithItsArticle ) {
    // A position 100 blocks out of the body's chunk has no loaded chunk to
    // take the entity: the refusal names the type with "a" or "an" as its
    // name starts. It once read "can not spawn an box here".
    const struct Row {
        int32_t type;
        const char *shown;
    } rows[] = {
        { 3, "Error in 'debug': can not spawn an apple here.\nSpell stopped.\n" },
        { 17, "Error in 'debug': can not spawn an axe here.\nSpell stopped.\n" },
        { 2, "Error in 'debug': can not spawn an energy binder here.\nSpell stopped.\n" },
        { 4, "Error in 'debug': can not spawn a box here.\nSpell stopped.\n" },
        { 9, "Error in 'debug': can not spawn a wolf here.\nSpell stopped.\n" },
    };
    for ( const Row &r : rows ) {
        const std::string line = "debug( \"spawn\", " + std::to_string( r.type ) + " )";
        const int32_t stable = MArraySize( &Caster().chunk->persistent.stable_entities );
        vm_thread_context_sentient_t *thread = Typed( line.c_str() );
        ASSERT_NE( nullptr, thread ) << line;
        selected_item_t far = SelectedItemMake( SELECTED_ITEM_TYPE_POSITION );
        far.ucid = Caster().chunk->ucid;
        // 108 on x is 100 blocks past the middle of the caster's chunk.
        far.position[ 0 ] = 108.0f;
        far.position[ 1 ] = 8.0f;
        far.position[ 2 ] = 8.0f;
        ASSERT_EQ( SUCCESS, MArrayAppend( &thread->selected_items, &far ) );
        EXPECT_EQ( r.shown, RunThread( thread ) ) << line;
        // The refused spawn must not add a stable entity to the caster's chunk.
        EXPECT_EQ( stable, MArraySize( &Caster().chunk->persistent.stable_entities ) ) << line;
    }
}

}  // namespace
