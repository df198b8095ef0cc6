// What the server's menus cost, on one player's game (BenchPlayingGame at the
// first spawn column). The tabs and the spell editor add their own cases
// here, on the same game and against the same kind of anchor.
//
// The inventory tab. A whole build of the universal menu on its inventory
// tab (UniversalMenu2: the player's handles released and renewed, the paths
// checked, the listings, the tree, its serialised message queued), with 100
// entities around the player, a worn backpack holding a backpack holding a
// backpack, all three opened in the WEARING path, and an apple in each hand.
// The anchor does the same listings in the same order with the same filters
// (the two hands, the path's three checks, the innermost backpack's content
// and what the player sees and reaches: LinkFilterAndSort and
// ListVisibleFilterAndSort) and serialises the finished tree, captured from
// a first build, into a byte array. Both sides alternate, one sample each.
//   build_us, anchor_us  median time of one build, of one anchor
//   ratio              build_us / anchor_us (goal: at most 2)
//   bytes              the menu message's size (goal: under 300,000)
//   rows_around        the rows of AROUND YOU (100 and the drop row)
//
// The spell editor. A whole build of the universal menu on the dezav tab
// with the editor open on one line of a 50-line own spell (state 5: the left
// pane's 50 blocks, each line compiled alone and analysed, and the line's
// editor on the right), its message queued. The anchor lists the spell
// (EntityListScript), compiles its 50 body lines alone
// (ParseAndAnalyzeOneLine) and serialises the finished tree, captured from a
// first build. Both sides alternate, one sample each.
//   build_us, anchor_us, ratio (goal: at most 2), bytes (goal: under
//   3,000,000), blocks (the left pane's 50)
//
// The tabs that describe the examined entity. A whole build of the universal
// menu on each (its message queued) against an anchor that does the tab's
// own listing and serialises the finished tree, captured from a first build.
// Both sides alternate, one sample each; build_us, anchor_us, ratio (goal:
// at most 2), bytes.
//   BM_DezavTab       the player's 50 own spells, one previewed (the details
//                     of one's own spell examine nothing); anchor:
//                     InteractionListSpells
//   BM_HealthTab      the player's condition sheet; the tab lists nothing,
//                     so the anchor is the serialising alone
//   BM_SkillsTab      a chosen family and skill; anchor: the serialising
//                     alone, for the same reason
//   BM_SpellDetails   a wolf's spell that calls 20 others, previewed on the
//                     wolf's dezav tab (so its requirements are listed);
//                     anchor: InteractionListSpells of the wolf and
//                     ParserExamineScriptRecursive of the spell
//
// Shown menus on the client. The same 500-control definition for the three
// cases: a free root stack holding 50 numbered (ids 1 to 50) scrollable
// vertical stacks of 160 x 200 in a grid of 10 x 5, each holding 9 framed,
// selectable stacks of 150 x 40 (content 9 x 40 + 8 x 20 = 520: every stack
// scrolls). Each side alternates with its anchor, one sample each; the
// medians and their ratio are reported.
//   BM_ShownMenuUpdate  MenuCopyFromDefinition2 of the definition with
//                       is_update over the menu shown from it, every stack
//                       scrolled to -200; anchor: MTreeCopy of the
//                       definition's tree. Goal: ratio at most 3.
//   BM_ShownMenuHover   MenuUpdateHover with the pointer alternating between
//                       two framed stacks (one leaves, the other is entered
//                       and selected); anchor: a plain scan of the 500
//                       laid-out boxes (absolute, worked out once) for the
//                       pointer. Goal: ratio at most 2.
//   BM_ShownMenuDraw    MenuDraw at 1920 x 1080 on a virtual display
//                       (scripts/with_virtual_display), Mesa's llvmpipe,
//                       solid interface pictures; anchor: the same quads,
//                       recorded from a first draw, each uploaded once and
//                       drawn by a bare GL loop with the raster program.
//                       Goal: ratio at most 1.5. Skipped with an error
//                       without a display.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <cstdint>
#include <vector>

#include "bench_gl_support.h"
#include "bench_support.h"
#include "c_gal_mtocpertexture.h"
#include "c_gal_programs.h"
#include "c_menu.h"
#include "c_texture_manager.h"
#include "sys_window.h"
#include "cs_marray_uint8.h"
#include "cs_menu_definition.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_static.h"
#include "cs_ms_token.h"
#include "s_ai.h"
#include "s_chunk_is_specific.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_skills.h"
#include "s_entity_spell_edit.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_menu_operations.h"
#include "s_send_queue.h"
#include "s_sim_hands.h"
#include "s_universal_menu.h"
#include "s_vision.h"
#include "s_vm_hud.h"
#include "s_vm_sentient.h"
#include "s_vm_thread_context_sentient.h"
#include "s_vm_tmp_entity.h"
#include "s_vm_spell_edit.h"

namespace {

constexpr int32_t kAround = 100;
constexpr int32_t kAppleType = 3;
constexpr int32_t kBackpackType = 5;

neid_t Place( const neid_t &player, int32_t type, float east, uint32_t capabilities ) {
    const entity_t *body = NeidToEcCore( &player );
    float position[ 3 ] = { body->position[ 0 ] + east, body->position[ 1 ], body->position[ 2 ] };
    if ( position[ 0 ] > 15.5f ) {
        position[ 0 ] = body->position[ 0 ] - east;
    }
    const float orientation[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
    const float speed[ 3 ] = { 0.0f, 0.0f, 0.0f };
    neid_t neid = { nullptr, -1, 0 };
    int32_t result = 0;
    if ( ChunkAddEntity( true, false, type, 0, player.chunk, position, orientation, speed, &neid, &result ) !=
         SUCCESS ) {
        return neid_t{ nullptr, -1, 0 };
    }
    entity_t *e = NeidToEcCore( &neid );
    e->gravity = 0;
    if ( capabilities != 0 ) {  // 0: the type's own
        e->capabilities = (int32_t)capabilities;
    }
    return neid;
}

// The medians of a build and of its anchor in the same run, and their ratio
// beside the goal of at most twice the anchor.
void ReportAgainstAnchor( benchmark::State &state, const std::vector<double> &builds,
                          const std::vector<double> &anchors, bool failed ) {
    if ( failed ) {
        state.SkipWithError( "a build or an anchor failed" );
    }
    const double build = Median( builds );
    const double anchor = Median( anchors );
    state.counters[ "build_us" ] = build * 1e6;
    state.counters[ "anchor_us" ] = anchor * 1e6;
    state.counters[ "ratio" ] = anchor > 0.0 ? build / anchor : 0.0;
    state.counters[ "goal_ratio" ] = 2.0;
}

// The anchor's filter lists, made once.
struct Filters {
    MArray a;
    Filters() { MArrayCreate( &a, (int32_t)sizeof( filter_t ), nullptr ); }
    ~Filters() { MArrayDestroy( &a ); }
    Filters &Add( int32_t type, int32_t value, int32_t key, bool removing ) {
        filter_t f = {};
        f.type = (uint8_t)type;
        f.value_lo = value;
        f.link_key = key;
        f.negate = removing ? 1 : 0;
        MArrayAppend( &a, &f );
        return *this;
    }
};

struct Listing {
    MArray a;
    Listing() { MArrayCreate( &a, (int32_t)sizeof( vm_tmp_entity_t ), &vm_tmp_entity_class_methods ); }
    ~Listing() { MArrayDestroy( &a ); }
};

void BM_InventoryTab( benchmark::State &state ) {
    BenchPlayingGame game;
    if ( !game.Start( { { SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z } }, "menus" ) ) {
        state.SkipWithError( "the game did not start" );
        return;
    }
    for ( int32_t i = 0; i < 4; i++ ) {
        if ( !BenchPlayingGame::Pass() ) {
            state.SkipWithError( "a pass failed" );
            return;
        }
    }
    InteractiveSocket *socket = &server.world.interactive_sockets[ 0 ];
    const neid_t player = socket->monster_neid;
    entity_t *body = NeidToEcCore( &player );
    body->capabilities |= CAP_PARENT_HOLD | CAP_PARENT_WEAR;
    const uint32_t container = CAP_PARENT_CONTAIN | CAP_CHILD_WEAR | CAP_CHILD_CONTAIN | CAP_CHILD_HOLD;
    for ( int32_t i = 0; i < kAround; i++ ) {
        Place( player, kAppleType, 0.5f + 0.01f * (float)i, CAP_CHILD_HOLD | CAP_CHILD_CONTAIN );
    }
    neid_t packs[ 3 ];
    for ( int32_t i = 0; i < 3; i++ ) {
        packs[ i ] = Place( player, kBackpackType, 0.5f, container );
    }
    const neid_t left = Place( player, kAppleType, 0.5f, CAP_CHILD_HOLD );
    const neid_t right = Place( player, kAppleType, 0.5f, CAP_CHILD_HOLD );
    simulation_thread_t *sim = &server.simulation_thread;
    int32_t handles[ 4 ] = { -1, -1, -1, -1 };
    if ( EntityLinkCreateBetween( sim, &player, &packs[ 0 ], LINK_WEAR, -1 ) != SUCCESS ||
         EntityLinkCreateBetween( sim, &packs[ 0 ], &packs[ 1 ], LINK_CONTAIN, -1 ) != SUCCESS ||
         EntityLinkCreateBetween( sim, &packs[ 1 ], &packs[ 2 ], LINK_CONTAIN, -1 ) != SUCCESS ||
         EntityLinkCreateBetween( sim, &player, &left, LINK_HOLD, 1 ) != SUCCESS ||
         EntityLinkCreateBetween( sim, &player, &right, LINK_HOLD, 2 ) != SUCCESS ||
         InsertEntityHandle( &player, &player, &handles[ 3 ] ) != SUCCESS ) {
        state.SkipWithError( "the inventory could not be made" );
        return;
    }
    for ( int32_t i = 0; i < 3; i++ ) {
        if ( InsertEntityHandle( &player, &packs[ i ], &handles[ i ] ) != SUCCESS ||
             MArrayAppendInt32( &socket->handle_ids[ LIST_WEARING ], handles[ i ] ) != SUCCESS ) {
            state.SkipWithError( "the path could not be opened" );
            return;
        }
    }
    MString error;
    MStringInit( &error );
    if ( InteractiveSocketSetNumberVariable( socket, "examined handle", handles[ 3 ], nullptr ) != SUCCESS ||
         InteractiveSocketSetNumberVariable( socket, "active tab", TAB_INVENTORY, nullptr ) != SUCCESS ) {
        state.SkipWithError( "the player's variables" );
        return;
    }

    // A first build gives the finished tree the anchor serialises.
    ServerQueueEmpty();
    if ( UniversalMenu2( socket, sim, &player, &socket->own_menu, &error, 0 ) != SUCCESS ||
         !MStringIsEmpty( &error ) || ServerQueuedCount() != 1 ) {
        state.SkipWithError( "the first build failed" );
        return;
    }
    const MArray *message = &ServerQueuedAt( 0 )->payload;
    const int32_t bytes = MArraySize( message );
    menu_definition_t finished;
    menu_definition_tInit( &finished );
    menu_definition_tCreate( &finished );
    int32_t cursor = 4;
    bool valid = true;
    menu_definition_tDeserialize( &finished, message, &cursor, &valid );
    int32_t rows_around = 0;
    MTreeForEach(
        &finished.tree,
        []( const MTreeNodeVisit *visit, void *out ) -> int32_t {
            const control_definition_t *c = (const control_definition_t *)visit->data;
            // The AROUND YOU area's rows: horizontal stacks one level below it.
            static int32_t area_depth = -1;
            if ( c->scrollable && c->id == LIST_AROUND_YOU ) {
                area_depth = visit->depth;
            } else if ( area_depth >= 0 && visit->depth <= area_depth ) {
                area_depth = -1;
            } else if ( area_depth >= 0 && visit->depth == area_depth + 1 ) {
                ( *(int32_t *)out )++;
            }
            return 0;
        },
        &rows_around );
    ServerQueueEmpty();
    if ( !valid ) {
        state.SkipWithError( "the menu message does not read back" );
        return;
    }

    Filters left_hand, right_hand, worn, inside0, inside1, contents, around;
    left_hand.Add( FILTER_TYPE_HOLDING_HAND, LINK_HOLD, 1, false );
    right_hand.Add( FILTER_TYPE_HOLDING_HAND, LINK_HOLD, 2, false );
    worn.Add( FILTER_TYPE_ENTITY, handles[ 0 ], -1, false ).Add( FILTER_TYPE_HOLDING_HAND, LINK_WEAR, -1, false );
    inside0.Add( FILTER_TYPE_ENTITY, handles[ 1 ], -1, false ).Add( FILTER_TYPE_LINK_TYPE, LINK_CONTAIN, -1, false );
    inside1.Add( FILTER_TYPE_ENTITY, handles[ 2 ], -1, false ).Add( FILTER_TYPE_LINK_TYPE, LINK_CONTAIN, -1, false );
    contents.Add( FILTER_TYPE_LINK_TYPE, LINK_CONTAIN, -1, false );
    around.Add( FILTER_TYPE_SELF, 0, -1, true )
        .Add( FILTER_TYPE_REACHABLE, 0, -1, false )
        .Add( FILTER_TYPE_FREE_MOVING, 0, -1, false );
    MArray sorts;
    MArrayCreate( &sorts, (int32_t)sizeof( sort_t ), nullptr );
    Listing path, listing;
    MArray out;
    MArrayCreate( &out, 1, nullptr );

    std::vector<double> builds;
    std::vector<double> anchors;
    bool failed = false;
    for ( auto _ : state ) {
        const auto b0 = std::chrono::steady_clock::now();
        failed |= UniversalMenu2( socket, sim, &player, &socket->own_menu, &error, 0 ) != SUCCESS;
        const double build = Seconds( b0 );
        ServerQueueEmpty();

        const auto a0 = std::chrono::steady_clock::now();
        const MArray *body_links = &body->child_links;
        failed |= LinkFilterAndSort( &player, body_links, &listing.a, &left_hand.a, &sorts, 0 ) != SUCCESS;
        failed |= LinkFilterAndSort( &player, body_links, &listing.a, &right_hand.a, &sorts, 0 ) != SUCCESS;
        failed |= ListNeids( &path.a, &player, &socket->handle_ids[ LIST_WEARING ] ) != SUCCESS;
        failed |= LinkFilterAndSort( &player, body_links, &listing.a, &worn.a, &sorts, 0 ) != SUCCESS;
        failed |= LinkFilterAndSort( &player, &NeidToEcCore( &packs[ 0 ] )->child_links, &listing.a, &inside0.a,
                                     &sorts, 0 ) != SUCCESS;
        failed |= LinkFilterAndSort( &player, &NeidToEcCore( &packs[ 1 ] )->child_links, &listing.a, &inside1.a,
                                     &sorts, 0 ) != SUCCESS;
        failed |= LinkFilterAndSort( &player, &NeidToEcCore( &packs[ 2 ] )->child_links, &listing.a, &contents.a,
                                     &sorts, 0 ) != SUCCESS;
        failed |= ListNeids( &path.a, &player, &socket->handle_ids[ LIST_AROUND_YOU ] ) != SUCCESS;
        failed |= ListVisibleFilterAndSort( &player, &listing.a, &around.a, &sorts, 0, sim, socket ) != SUCCESS;
        MArrayEmpty( &out );
        failed |= MArrayUint8AppendInt32( &out, SERVER_MESSAGE_SERVER_MENU ) != SUCCESS;
        failed |= menu_definition_tSerialize( &finished, &out ) != SUCCESS;
        const double anchor = Seconds( a0 );
        benchmark::DoNotOptimize( out.elements );
        builds.push_back( build );
        anchors.push_back( anchor );
        state.SetIterationTime( build );
    }
    ReportAgainstAnchor( state, builds, anchors, failed || !MStringIsEmpty( &error ) );
    state.counters[ "bytes" ] = bytes;
    state.counters[ "goal_bytes_below" ] = 300000;
    state.counters[ "anchor_bytes" ] = MArraySize( &out );
    state.counters[ "rows_around" ] = rows_around;
    MArrayDestroy( &out );
    MArrayDestroy( &sorts );
    menu_definition_tDestroy( &finished );
    MStringDestroy( &error );
    VmMenuClearSentient( &player );
}
BENCHMARK( BM_InventoryTab )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 300 );

// A spell of 50 body lines: ten times a number, a fractional, two calls with
// a name and a literal or two names, and a label.
std::string FiftyLineSpell() {
    std::string text = "script long spell()\n{\n";
    for ( int32_t i = 0; i < 10; i++ ) {
        const std::string k = std::to_string( i );
        text += "    n" + k + " : number = " + k + ";\n";
        text += "    f" + k + " : float = 0.5;\n";
        text += "    add number( n" + k + ", 3 );\n";
        text += "    add fractional( f" + k + ", f" + k + " );\n";
        text += "  mark" + k + " >\n";
    }
    return text + "}\n";
}

void BM_SpellEditorLine( benchmark::State &state ) {
    BenchPlayingGame game;
    if ( !game.Start( { { SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z } }, "spell_editor" ) ) {
        state.SkipWithError( "the game did not start" );
        return;
    }
    // The editor's extras come from the list files start-up reads.
    bool read = MArraySize( &parser_static.extra_names ) == SCRIPT_EXTRA_TOTAL_INSERTABLE;
    MString problem;
    MStringInit( &problem );
    if ( !read && ParserStaticLoad( &read, &problem ) != SUCCESS ) {
        read = false;
    }
    MStringDestroy( &problem );
    if ( !read ) {
        state.SkipWithError( "the extras' list files" );
        return;
    }
    InteractiveSocket *socket = &server.world.interactive_sockets[ 0 ];
    const neid_t player = socket->monster_neid;
    entity_t *body = NeidToEcCore( &player );
    simulation_thread_t *sim = &server.simulation_thread;
    const std::string source = FiftyLineSpell();
    MString text;
    MString error;
    MString name;
    MStringInit( &text );
    MStringInit( &error );
    MStringInit( &name );
    int32_t handle = -1;
    if ( MStringCopyChars( &text, source.c_str() ) != SUCCESS || MStringCopyChars( &name, "long spell" ) != SUCCESS ||
         EntityModifyAppendScriptMultiline( &player, &text, &error ) != SUCCESS || !MStringIsEmpty( &error ) ||
         InsertEntityHandle( &player, &player, &handle ) != SUCCESS ||
         InteractiveSocketSetNumberVariable( socket, "examined handle", handle, nullptr ) != SUCCESS ||
         InteractiveSocketSetNumberVariable( socket, "active tab", TAB_DEZAV, nullptr ) != SUCCESS ||
         InteractiveSocketSetTextVariable( socket, SPELL_EDIT_VARIABLE_OPEN, &name, nullptr ) != SUCCESS ||
         InteractiveSocketSetNumberVariable( socket, SPELL_EDIT_VARIABLE_MENU_STATE,
                                             IS_MENU_STATE_SPELL_EDITOR_SINGLE_LINE_EDIT, nullptr ) != SUCCESS ||
         InteractiveSocketSetNumberVariable( socket, SPELL_EDIT_VARIABLE_EXTRA, 27, nullptr ) != SUCCESS ) {
        state.SkipWithError( "the spell or the player's variables" );
        return;
    }

    // A first build gives the finished tree the anchor serialises.
    ServerQueueEmpty();
    if ( UniversalMenu2( socket, sim, &player, &socket->own_menu, &error, 1 ) != SUCCESS ||
         !MStringIsEmpty( &error ) || ServerQueuedCount() != 1 ) {
        state.SkipWithError( "the first build failed" );
        return;
    }
    const MArray *message = &ServerQueuedAt( 0 )->payload;
    const int32_t bytes = MArraySize( message );
    menu_definition_t finished;
    menu_definition_tInit( &finished );
    menu_definition_tCreate( &finished );
    int32_t cursor = 4;
    bool valid = true;
    menu_definition_tDeserialize( &finished, message, &cursor, &valid );
    int32_t blocks = 0;
    MTreeForEach(
        &finished.tree,
        []( const MTreeNodeVisit *visit, void *out ) -> int32_t {
            const control_definition_t *c = (const control_definition_t *)visit->data;
            if ( c->type == CONTROL_STACK_VERTICAL && c->drop_zone_id == SPELL_EDITOR_DROP_ZONE ) {
                ( *(int32_t *)out )++;
            }
            return 0;
        },
        &blocks );
    ServerQueueEmpty();
    if ( !valid ) {
        state.SkipWithError( "the menu message does not read back" );
        return;
    }

    MArray lines;
    MArrayCreate( &lines, (int32_t)sizeof( MString ), &mstring_class_methods );
    MArray tokens;
    TokenArrayCreate( &tokens );
    parser_t line_parser;
    parser_tInit( &line_parser );
    parser_tCreate( &line_parser );
    EntityScriptsConfigureParser( &line_parser, 0 );
    MString line_message;
    MStringInit( &line_message );
    MArray out;
    MArrayCreate( &out, 1, nullptr );

    std::vector<double> builds;
    std::vector<double> anchors;
    bool failed = false;
    for ( auto _ : state ) {
        const auto b0 = std::chrono::steady_clock::now();
        failed |= UniversalMenu2( socket, sim, &player, &socket->own_menu, &error, 1 ) != SUCCESS;
        const double build = Seconds( b0 );
        ServerQueueEmpty();

        const auto a0 = std::chrono::steady_clock::now();
        bool found = false;
        failed |= EntityListScript( body, &name, &lines, nullptr, false, &found ) != SUCCESS || !found;
        for ( int32_t i = 1; i <= 50 && i < MArraySize( &lines ); i++ ) {
            failed |= ParseAndAnalyzeOneLine( EntityScriptsCommonParser(), &line_parser, &tokens,
                                              &MARRAY_AT( &lines, MString, i ), &line_message ) != SUCCESS;
            failed |= !MStringIsEmpty( &line_message );
        }
        MArrayEmpty( &out );
        failed |= MArrayUint8AppendInt32( &out, SERVER_MESSAGE_SERVER_MENU ) != SUCCESS;
        failed |= menu_definition_tSerialize( &finished, &out ) != SUCCESS;
        const double anchor = Seconds( a0 );
        benchmark::DoNotOptimize( out.elements );
        builds.push_back( build );
        anchors.push_back( anchor );
        state.SetIterationTime( build );
    }
    ReportAgainstAnchor( state, builds, anchors, failed || !MStringIsEmpty( &error ) );
    state.counters[ "bytes" ] = bytes;
    state.counters[ "goal_bytes_below" ] = 3000000;
    state.counters[ "blocks" ] = blocks;
    MArrayDestroy( &out );
    MStringDestroy( &line_message );
    parser_tDestroy( &line_parser );
    MArrayDestroy( &tokens );
    MArrayDestroy( &lines );
    menu_definition_tDestroy( &finished );
    MStringDestroy( &name );
    MStringDestroy( &error );
    MStringDestroy( &text );
    VmMenuClearSentient( &player );
}
BENCHMARK( BM_SpellEditorLine )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 100 );

// Builds the examined entity's tab against the anchor: listing() then the
// finished tree serialised. The player's variables are set by the caller.
void MeasureTab( benchmark::State &state, InteractiveSocket *socket, const neid_t &player,
                 const std::function<bool()> &listing ) {
    simulation_thread_t *sim = &server.simulation_thread;
    MString error;
    MStringInit( &error );
    ServerQueueEmpty();
    if ( UniversalMenu2( socket, sim, &player, &socket->own_menu, &error, 1 ) != SUCCESS ||
         !MStringIsEmpty( &error ) || ServerQueuedCount() != 1 ) {
        state.SkipWithError( "the first build failed" );
        MStringDestroy( &error );
        return;
    }
    const MArray *message = &ServerQueuedAt( 0 )->payload;
    const int32_t bytes = MArraySize( message );
    menu_definition_t finished;
    menu_definition_tInit( &finished );
    menu_definition_tCreate( &finished );
    int32_t cursor = 4;
    bool valid = true;
    menu_definition_tDeserialize( &finished, message, &cursor, &valid );
    ServerQueueEmpty();
    MArray out;
    MArrayCreate( &out, 1, nullptr );
    std::vector<double> builds;
    std::vector<double> anchors;
    bool failed = !valid;
    for ( auto _ : state ) {
        const auto b0 = std::chrono::steady_clock::now();
        failed |= UniversalMenu2( socket, sim, &player, &socket->own_menu, &error, 1 ) != SUCCESS;
        const double build = Seconds( b0 );
        ServerQueueEmpty();

        const auto a0 = std::chrono::steady_clock::now();
        failed |= !listing();
        MArrayEmpty( &out );
        failed |= MArrayUint8AppendInt32( &out, SERVER_MESSAGE_SERVER_MENU ) != SUCCESS;
        failed |= menu_definition_tSerialize( &finished, &out ) != SUCCESS;
        const double anchor = Seconds( a0 );
        benchmark::DoNotOptimize( out.elements );
        builds.push_back( build );
        anchors.push_back( anchor );
        state.SetIterationTime( build );
    }
    ReportAgainstAnchor( state, builds, anchors, failed || !MStringIsEmpty( &error ) );
    state.counters[ "bytes" ] = bytes;
    MArrayDestroy( &out );
    menu_definition_tDestroy( &finished );
    MStringDestroy( &error );
}

// The game started and run a few passes; false after a skip.
bool TabGame( benchmark::State &state, BenchPlayingGame &game, const char *name ) {
    if ( !game.Start( { { SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z } }, name ) ) {
        state.SkipWithError( "the game did not start" );
        return false;
    }
    for ( int32_t i = 0; i < 4; i++ ) {
        if ( !BenchPlayingGame::Pass() ) {
            state.SkipWithError( "a pass failed" );
            return false;
        }
    }
    return true;
}

bool Examine( InteractiveSocket *socket, const neid_t &player, const neid_t &examined, int32_t tab ) {
    int32_t handle = -1;
    return InsertEntityHandle( &player, &examined, &handle ) == SUCCESS &&
           InteractiveSocketSetNumberVariable( socket, "examined handle", handle, nullptr ) == SUCCESS &&
           InteractiveSocketSetNumberVariable( socket, "active tab", tab, nullptr ) == SUCCESS;
}

bool SetText( InteractiveSocket *socket, const char *name, const char *value ) {
    MString text;
    MStringInit( &text );
    const bool set = MStringCopyChars( &text, value ) == SUCCESS &&
                     InteractiveSocketSetTextVariable( socket, name, &text, nullptr ) == SUCCESS;
    MStringDestroy( &text );
    return set;
}

bool AppendSpells( const neid_t &holder, const std::string &source ) {
    MString text;
    MString error;
    MStringInit( &text );
    MStringInit( &error );
    const bool appended = MStringCopyChars( &text, source.c_str() ) == SUCCESS &&
                          EntityModifyAppendScriptMultiline( &holder, &text, &error ) == SUCCESS &&
                          MStringIsEmpty( &error );
    MStringDestroy( &error );
    MStringDestroy( &text );
    return appended;
}

void BM_DezavTab( benchmark::State &state ) {
    BenchPlayingGame game;
    if ( !TabGame( state, game, "dezav_tab" ) ) {
        return;
    }
    InteractiveSocket *socket = &server.world.interactive_sockets[ 0 ];
    const neid_t player = socket->monster_neid;
    std::string source;
    for ( int32_t i = 0; i < 50; i++ ) {
        source += "script spell" + std::to_string( i ) + "()\n{\n    n : number = 1;\n}\n";
    }
    if ( !AppendSpells( player, source ) || !Examine( socket, player, player, TAB_DEZAV ) ||
         !SetText( socket, SPELL_EDIT_VARIABLE_PREVIEW, "spell25" ) ) {
        state.SkipWithError( "the spells or the player's variables" );
        return;
    }
    MArray names;
    MArrayCreate( &names, (int32_t)sizeof( MString ), &mstring_class_methods );
    int32_t listed = 0;
    MeasureTab( state, socket, player, [ & ] {
        const bool done = InteractionListSpells( NeidToEcCore( &player ), &names, false, nullptr ) == SUCCESS;
        listed = MArraySize( &names );
        return done;
    } );
    state.counters[ "spells" ] = listed;
    MArrayDestroy( &names );
    VmMenuClearSentient( &player );
}
BENCHMARK( BM_DezavTab )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 300 );

void BM_HealthTab( benchmark::State &state ) {
    BenchPlayingGame game;
    if ( !TabGame( state, game, "health_tab" ) ) {
        return;
    }
    InteractiveSocket *socket = &server.world.interactive_sockets[ 0 ];
    const neid_t player = socket->monster_neid;
    if ( !Examine( socket, player, player, TAB_HEALTH ) ) {
        state.SkipWithError( "the player's variables" );
        return;
    }
    MeasureTab( state, socket, player, [] { return true; } );
    VmMenuClearSentient( &player );
}
BENCHMARK( BM_HealthTab )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 300 );

void BM_SkillsTab( benchmark::State &state ) {
    BenchPlayingGame game;
    if ( !TabGame( state, game, "skills_tab" ) ) {
        return;
    }
    InteractiveSocket *socket = &server.world.interactive_sockets[ 0 ];
    const neid_t player = socket->monster_neid;
    if ( !Examine( socket, player, player, TAB_SKILLS ) || !SetText( socket, "open discipline", "Spellcraft" ) ||
         !SetText( socket, "open skill", "Arithmancy" ) ) {
        state.SkipWithError( "the player's variables" );
        return;
    }
    MeasureTab( state, socket, player, [] { return true; } );
    VmMenuClearSentient( &player );
}
BENCHMARK( BM_SkillsTab )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 300 );

void BM_SpellDetails( benchmark::State &state ) {
    BenchPlayingGame game;
    if ( !TabGame( state, game, "spell_details" ) ) {
        return;
    }
    InteractiveSocket *socket = &server.world.interactive_sockets[ 0 ];
    const neid_t player = socket->monster_neid;
    const neid_t wolf = Place( player, 9, 1.5f, 0 );
    for ( int32_t i = 0; i < 2; i++ ) {
        if ( !BenchPlayingGame::Pass() ) {
            state.SkipWithError( "a pass failed" );
            return;
        }
    }
    if ( wolf.chunk == nullptr || ( NeidToEcCore( &wolf )->flags & ENTITY_FLAG_SENTIENT ) == 0 ) {
        state.SkipWithError( "the wolf did not wake" );
        return;
    }
    // The caller and 20 callees, each with a variable of its own kind.
    std::string source = "script caller()\n{\n";
    for ( int32_t i = 0; i < 20; i++ ) {
        source += "    callee" + std::to_string( i ) + "();\n";
    }
    source += "}\n";
    for ( int32_t i = 0; i < 20; i++ ) {
        source += "script callee" + std::to_string( i ) + "()\n{\n    " +
                  ( i % 2 == 0 ? "n : number = 1;" : "t : text = \"a\";" ) + "\n}\n";
    }
    if ( !AppendSpells( wolf, source ) || !Examine( socket, player, wolf, TAB_DEZAV ) ||
         !SetText( socket, SPELL_EDIT_VARIABLE_PREVIEW, "caller" ) ) {
        state.SkipWithError( "the spells or the player's variables" );
        return;
    }
    MArray names;
    MArray visited;
    MArray requirements;
    MArrayCreate( &names, (int32_t)sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &visited, (int32_t)sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &requirements, (int32_t)sizeof( int32_t ), nullptr );
    MString caller;
    MString message;
    MStringInit( &caller );
    MStringInit( &message );
    MStringCopyChars( &caller, "caller" );
    int32_t examined = 0;
    MeasureTab( state, socket, player, [ & ] {
        const entity_t *holder = NeidToEcCore( &wolf );
        MArrayEmpty( &visited );
        MArrayEmpty( &requirements );
        const bool done =
            InteractionListSpells( holder, &names, false, nullptr ) == SUCCESS &&
            ParserExamineScriptRecursive( &holder->parser, &caller, &visited, &requirements, &message ) == SUCCESS &&
            MStringIsEmpty( &message );
        examined = MArraySize( &visited );
        return done;
    } );
    state.counters[ "spells_examined" ] = examined;
    MStringDestroy( &message );
    MStringDestroy( &caller );
    MArrayDestroy( &requirements );
    MArrayDestroy( &visited );
    MArrayDestroy( &names );
    VmMenuClearSentient( &player );
}
BENCHMARK( BM_SpellDetails )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 300 );

}  // namespace

// --- Shown menus on the client -----------------------------------------------------

namespace {

constexpr int32_t kMenuStacks = 50;
constexpr int32_t kMenuRows = 9;

// The 500-control definition described at the top.
void ShownMenuDefinition( menu_definition_t *definition ) {
    menu_definition_tInit( definition );
    menu_definition_tCreate( definition );
    control_definition_t c;
    control_definition_tInit( &c );
    control_definition_tCreate( &c );
    c.type = CONTROL_STACK_FREE;
    c.x_ref = 0;
    c.y_ref = 0;
    c.width_ref = 1728;
    c.height_ref = 1080;
    MTreeInsert( &definition->tree, &c );
    for ( int32_t i = 0; i < kMenuStacks; i++ ) {
        ControlDefinitionEmpty( &c );
        c.type = CONTROL_STACK_VERTICAL;
        c.id = i + 1;
        c.scrollable = 1;
        c.x_ref = (int16_t)( 10 + ( i % 10 ) * 170 );
        c.y_ref = (int16_t)( 10 + ( i / 10 ) * 210 );
        c.width_ref = 160;
        c.height_ref = 200;
        MTreeInsert( &definition->tree, &c );
        MTreeNode *root = definition->tree.root;
        definition->tree.current_node = (MTreeNode *)( (uint8_t *)MTreeNodeGetDataForChildNode(
                                                           &definition->tree, root, root->nb_children - 1 ) -
                                                       sizeof( MTreeNode ) );
        for ( int32_t r = 0; r < kMenuRows; r++ ) {
            ControlDefinitionEmpty( &c );
            c.type = CONTROL_STACK_FREE;
            c.image_resource_id = 14;
            c.selectable = 1;
            c.width_ref = 150;
            c.height_ref = 40;
            MTreeInsert( &definition->tree, &c );
        }
        definition->tree.current_node = root;
    }
    control_definition_tDestroy( &c );
}

struct ShownMenuBench {
    menu_definition_t definition;
    menu_t menu;
    bool ok = false;
    ShownMenuBench() {
        BenchCoreUp();
        ShownMenuDefinition( &definition );
        menu_tInit( &menu );
        menu_tCreate( &menu );
        ok = MenuCopyFromDefinition( &menu, &definition ) == SUCCESS;
    }
    ~ShownMenuBench() {
        MenuResetInteractionState( &menu );
        menu_tDestroy( &menu );
        menu_definition_tDestroy( &definition );
    }
    void ScrollAll( int32_t offset ) {
        MTreeNode *root = menu.tree.root;
        for ( int32_t i = 0; i < root->nb_children; i++ ) {
            ( (shown_control_t *)MTreeNodeGetDataForChildNode( &menu.tree, root, i ) )->vertical_offset_ref = offset;
        }
    }
};

void ReportMenuRatio( benchmark::State &state, const std::vector<double> &pass, const std::vector<double> &anchor,
                      double goal, const char *what ) {
    const double p = Median( pass );
    const double a = Median( anchor );
    state.counters[ "pass_us" ] = p * 1e6;
    state.counters[ "anchor_us" ] = a * 1e6;
    state.counters[ "ratio" ] = a > 0.0 ? p / a : 0.0;
    state.counters[ "goal_ratio" ] = goal;
    printf( "%s: %.2f us, anchor %.2f us, ratio %.3f (goal at most %.1f)\n", what, p * 1e6, a * 1e6,
            a > 0.0 ? p / a : 0.0, goal );
}

void BM_ShownMenuUpdate( benchmark::State &state ) {
    ShownMenuBench bench;
    bench.definition.is_update = 1;
    MTree copy;
    MTreeInit( &copy );
    MTreeCreate( &copy, (int32_t)sizeof( control_definition_t ), &control_definition_t_class_methods );
    std::vector<double> pass, anchor;
    bool failed = !bench.ok;
    for ( auto _ : state ) {
        if ( failed ) {
            break;
        }
        bench.ScrollAll( -200 );
        auto start = std::chrono::steady_clock::now();
        failed = MenuCopyFromDefinition2( &bench.menu, &bench.definition ) != SUCCESS;
        pass.push_back( Seconds( start ) );
        start = std::chrono::steady_clock::now();
        failed = failed || MTreeCopy( &copy, &bench.definition.tree ) != SUCCESS;
        anchor.push_back( Seconds( start ) );
        state.SetIterationTime( pass.back() );
    }
    shown_control_t *first =
        (shown_control_t *)MTreeNodeGetDataForChildNode( &bench.menu.tree, bench.menu.tree.root, 0 );
    if ( failed || first->vertical_offset_ref != -200 ) {
        state.SkipWithError( "the update failed or lost the kept offset" );
    }
    ReportMenuRatio( state, pass, anchor, 3.0, "menu update" );
    MTreeDestroy( &copy );
}
BENCHMARK( BM_ShownMenuUpdate )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 300 );

// A control's box in absolute reference units.
struct MenuBox {
    int32_t x0, y0, x1, y1;
};

void BM_ShownMenuHover( benchmark::State &state ) {
    ShownMenuBench bench;
    screen_ref_t screen;
    ScreenRefInit( &screen );
    ScreenRefUpdate( &screen, 1920, 1080 );
    // The 500 laid-out boxes, worked out once for the anchor.
    std::vector<MenuBox> boxes;
    MTreeNode *root = bench.menu.tree.root;
    for ( int32_t i = 0; i < root->nb_children; i++ ) {
        MTreeNode *stack_node = MenuNodeOfControl(
            (shown_control_t *)MTreeNodeGetDataForChildNode( &bench.menu.tree, root, i ) );
        const control_definition_t *s = &( (shown_control_t *)MTreeNodeGetData( stack_node ) )->definition;
        boxes.push_back( { s->x_ref, s->y_ref, s->x_ref + s->width_ref, s->y_ref + s->height_ref } );
        for ( int32_t r = 0; r < stack_node->nb_children; r++ ) {
            const control_definition_t *c =
                &( (shown_control_t *)MTreeNodeGetDataForChildNode( &bench.menu.tree, stack_node, r ) )->definition;
            const int32_t x = s->x_ref + c->x_ref;
            const int32_t y = s->y_ref + c->y_ref;
            boxes.push_back( { x, y, x + c->width_ref, y + c->height_ref } );
        }
    }
    // Two framed stacks: the first row of the first and of the twelfth stack.
    const int32_t points[ 2 ][ 2 ] = { { boxes[ 1 ].x0 + 5, boxes[ 1 ].y0 + 5 },
                                      { boxes[ 11 * ( kMenuRows + 1 ) + 1 ].x0 + 5,
                                        boxes[ 11 * ( kMenuRows + 1 ) + 1 ].y0 + 5 } };
    std::vector<double> pass, anchor;
    bool failed = !bench.ok;
    int32_t found = -1;
    int32_t n = 0;
    for ( auto _ : state ) {
        const int32_t *p = points[ n++ % 2 ];
        auto start = std::chrono::steady_clock::now();
        failed = failed || MenuUpdateHover( &bench.menu, p[ 0 ], 1079 - p[ 1 ], &screen ) != SUCCESS;
        pass.push_back( Seconds( start ) );
        start = std::chrono::steady_clock::now();
        for ( int32_t b = 0; b < (int32_t)boxes.size(); b++ ) {
            if ( p[ 0 ] >= boxes[ b ].x0 && p[ 0 ] < boxes[ b ].x1 && p[ 1 ] >= boxes[ b ].y0 && p[ 1 ] < boxes[ b ].y1 ) {
                found = b;
            }
        }
        anchor.push_back( Seconds( start ) );
        benchmark::DoNotOptimize( found );
        state.SetIterationTime( pass.back() );
    }
    if ( failed || (int32_t)boxes.size() != kMenuStacks * ( kMenuRows + 1 ) || bench.menu.control_selected == nullptr ) {
        state.SkipWithError( "the hover failed or selected nothing" );
    }
    ReportMenuRatio( state, pass, anchor, 2.0, "menu hover" );
}
BENCHMARK( BM_ShownMenuHover )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 2000 );

// What the drawing anchor draws: each quad's texture and four vertices.
std::vector<BenchRecordedQuad> menu_quads;

bool RecordMenuQuads( const toc_t *toc ) {
    for ( int32_t t = 0; t < toc->tpts.nb_elements; t++ ) {
        const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, t );
        for ( int32_t v = 0; v + 3 < TptVertexCount( tpt ); v += 4 ) {
            BenchRecordedQuad q;
            q.texture_id = tpt->texture_id;
            memcpy( q.vertices, (const uint8_t *)tpt->vertices.elements + (size_t)v * sizeof( gal_vertex_t ),
                    sizeof( q.vertices ) );
            menu_quads.push_back( q );
        }
    }
    return true;
}

void BM_ShownMenuDraw( benchmark::State &state ) {
    constexpr int32_t kWidth = 1920;
    constexpr int32_t kHeight = 1080;
    ShownMenuBench bench;
    std::string problem;
    sys_window_t *window = nullptr;
    if ( !BenchWindowAndGalUp( 320, 200, &window, &problem ) ) {
        state.SkipWithError( problem.c_str() );
        return;
    }
    BenchInterfaceGraphicsUp( kWidth, kHeight );
    BenchSolidInterfacePicturesUp( 68 );
    toc_t anchor_buffers;
    BenchInterfaceContainersUp( &anchor_buffers );
    ScreenRefUpdate( &client.screen_ref, kWidth, kHeight );
    screen_bbox = { 0, 0, kWidth, kHeight, 1 };
    ui_draw_context_t context = {};
    context.screen_ref = &client.screen_ref;
    BenchOffscreenTarget target = BenchOffscreenTargetBind( kWidth, kHeight );
    glEnable( GL_BLEND );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    glEnable( GL_DEPTH_TEST );
    glDepthFunc( GL_LEQUAL );
    glActiveTexture( GL_TEXTURE0 );

    menu_quads.clear();
    gal_raster_seam = RecordMenuQuads;
    const bool recorded_ok = bench.ok && MenuDraw( &bench.menu, &context ) == SUCCESS;
    gal_raster_seam = nullptr;
    if ( !recorded_ok || menu_quads.empty() ) {
        state.SkipWithError( "the menu did not draw" );
    } else {
        std::vector<double> pass, anchor;
        bool failed = false;
        for ( auto _ : state ) {
            auto start = std::chrono::steady_clock::now();
            glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
            failed = failed || MenuDraw( &bench.menu, &context ) != SUCCESS;
            glFinish();
            pass.push_back( Seconds( start ) );
            start = std::chrono::steady_clock::now();
            glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
            BenchBareDrawQuads( &anchor_buffers, menu_quads );
            glFinish();
            anchor.push_back( Seconds( start ) );
            state.SetIterationTime( pass.back() );
        }
        if ( failed ) {
            state.SkipWithError( "a draw failed" );
        }
        state.counters[ "quads" ] = (double)menu_quads.size();
        ReportMenuRatio( state, pass, anchor, 1.5, "menu draw" );
    }
    glDisable( GL_BLEND );
    BenchOffscreenTargetRelease( &target );
    GalTocReleaseResources( &anchor_buffers );
    toc_tDestroy( &anchor_buffers );
    GalTocReleaseResources( &client.toc_dynamic_2d );
    toc_tDestroy( &client.toc_dynamic_2d );
    BenchInterfaceGraphicsDown();
    SysWindowDestroy( window );
}
BENCHMARK( BM_ShownMenuDraw )->UseManualTime()->Unit( benchmark::kMillisecond )->Iterations( 60 );

}  // namespace
