// A new player writes the stone bridge with the spell editor's commands typed
// in the console, prepares it in the main hand and casts it, as the game is
// played: no debug instructions, the body's own starting skills and spirit,
// every line run by the game's passes.
#include <gtest/gtest.h>

#include <string>
#include <cmath>
#include <functional>
#include <vector>

#include "cs_marray_string.h"
#include "cs_terrain.h"
#include "s_active_domain.h"
#include "s_entity_skills.h"
#include "s_entity_spell_edit.h"
#include "s_entity_server_model.h"
#include "s_gen_terrain.h"
#include "s_persistent_data_3d.h"
#include "s_interactive_socket.h"
#include "s_sim_collision.h"
#include "s_sim_hands.h"
#include "s_sim_terrain.h"
#include "s_selected_item.h"
#include "s_skill_tree.h"
#include "s_vm_spell_edit.h"
#include "test_spell_support.h"
#include "test_support.h"

namespace {

// What the player types after the I key opened the universal menu on the
// body: the stone bridge built line by line, prepared in a hand and printed.
const char *const kEditorLine =
    "n:text=\"\";create_spell(n);edit(n,0,-130,\"\");edit(n,1,-136,\"\");edit_call_cv(n,1,0,\"3.0\");"
    "edit_call_cv(n,1,3,\"-30.0\");edit(n,2,-137,\"\");edit_call_cv(n,2,0,\"absolute\");edit_call_cv(n,2,1,\"1.5\");"
    "edit_call_cv(n,2,2,\"0.5\");edit_call_cv(n,2,3,\"1.5\");edit(n,3,-241,\"\");edit_call_cv(n,3,0,\"rock "
    "terrain\");prepare_spell(any hand,n);print(n)";

class PlayerStoneBridge : public SpellWorld {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( SpellWorld::SetUp() );
        server.nc.transport_type = fixture_transport_;  // the passes send to the player
        ASSERT_FALSE( server.settings.debug_instructions ) << "a release game runs without them";
    }

    // The I key: "examined handle" names the player's own body.
    void Examine() {
        const neid_t me = Caster();
        int32_t handle = -1;
        ASSERT_EQ( SUCCESS, InsertEntityHandle( &me, &me, &handle ) );
        ASSERT_EQ( SUCCESS, SpellEditSetPlayerNumber( socket_, SPELL_EDIT_VARIABLE_EXAMINED, handle ) );
        ASSERT_EQ( SUCCESS, SpellEditSetPlayerNumber( socket_, "active tab", 0 ) );
    }

    // Lets the game's passes run the body's threads to their end (at most n
    // passes); the console lines they added since line `before`.
    std::string PlayOut( int32_t before, const std::string &what, int32_t n = 20 ) {
        for ( int32_t i = 0; i < n && Threads( socket_ ) > 0; i++ ) {
            Step( 1 );
        }
        EXPECT_EQ( 0, Threads( socket_ ) ) << what << ": still running after " << n << " passes";
        return ConsoleSince( socket_, before );
    }

    std::string Play( const char *line ) {
        const int32_t before = ConsoleLineCount( socket_ );
        Type( socket_, line );
        return PlayOut( before, line );
    }

    std::string Listing( const char *name ) {
        MArray lines;
        MArrayCreate( &lines, sizeof( MString ), &mstring_class_methods );
        TestText text( name );
        bool found = false;
        EXPECT_EQ( SUCCESS, EntityListScript( Body( socket_ ), &text.s, &lines, nullptr, false, &found ) );
        std::string joined = found ? "" : "<none>";
        for ( int32_t i = 0; i < MArraySize( &lines ); i++ ) {
            joined += MStringText( &MARRAY_AT( &lines, MString, i ) );
        }
        MArrayDestroy( &lines );
        return joined;
    }

    // The block word of cell (x, y, z), counted from the corner of the
    // caster's chunk (a neighbour chunk when outside it); none: ~0.
    uint32_t Cell( int32_t x, int32_t y, int32_t z ) {
        ucid_t ucid = Caster().chunk->ucid;
        ucid.cx = (int16_t)( ucid.cx + ( x >> 4 ) );
        ucid.cy = (int16_t)( ucid.cy + ( y >> 4 ) );
        ucid.cz = (int16_t)( ucid.cz + ( z >> 4 ) );
        const Chunk3d *chunk = ActiveDomainGetChunk3dByUcid( &ucid );
        if ( chunk == nullptr || !PersistentData3dHasBlocks( &chunk->persistent ) ) {
            return ~0u;
        }
        return PersistentData3dBlocks( &chunk->persistent )[ ( x & 15 ) + 16 * ( y & 15 ) + 256 * ( z & 15 ) ];
    }

    // The cells of the slab the stone bridge lays for the body where it
    // stands: 3 blocks ahead, 30 degrees below the level, i.e. 1.5 below
    // and 3 cos 30 = 2.598 ahead (a body with no turn looks along -z);
    // a box of half sizes 1.5, 0.5, 1.5 holds the cells whose centres lie
    // strictly inside it.
    std::vector<std::vector<int32_t>> Slab() {
        const entity_t *body = E( Caster() );
        const float centre[ 3 ] = { body->position[ 0 ], body->position[ 1 ] - 1.5f, body->position[ 2 ] - 2.598f };
        const float half[ 3 ] = { 1.5f, 0.5f, 1.5f };
        std::vector<std::vector<int32_t>> cells;
        for ( int32_t z = (int32_t)std::floor( centre[ 2 ] - 2.0f ); z <= (int32_t)std::floor( centre[ 2 ] + 2.0f ); z++ ) {
            for ( int32_t y = (int32_t)std::floor( centre[ 1 ] - 1.0f ); y <= (int32_t)std::floor( centre[ 1 ] + 1.0f ); y++ ) {
                for ( int32_t x = (int32_t)std::floor( centre[ 0 ] - 2.0f ); x <= (int32_t)std::floor( centre[ 0 ] + 2.0f ); x++ ) {
                    const int32_t c[ 3 ] = { x, y, z };
                    bool inside = true;
                    for ( int32_t a = 0; a < 3; a++ ) {
                        inside = inside && std::fabs( (float)c[ a ] + 0.5f - centre[ a ] ) < half[ a ];
                    }
                    if ( inside ) {
                        cells.push_back( { x, y, z } );
                    }
                }
            }
        }
        return cells;
    }

    // The plants (models named ... "grass") rooted on top of the cells.
    int32_t PlantsOn( const std::vector<std::vector<int32_t>> &cells ) {
        int32_t plants = 0;
        for ( const auto &c : cells ) {
            ucid_t ucid = Caster().chunk->ucid;
            ucid.cx = (int16_t)( ucid.cx + ( c[ 0 ] >> 4 ) );
            ucid.cy = (int16_t)( ucid.cy + ( ( c[ 1 ] + 1 ) >> 4 ) );
            ucid.cz = (int16_t)( ucid.cz + ( c[ 2 ] >> 4 ) );
            const Chunk3d *chunk = ActiveDomainGetChunk3dByUcid( &ucid );
            if ( chunk == nullptr ) {
                continue;
            }
            const MArray *stable = &chunk->persistent.stable_entities;
            for ( int32_t i = 0; i < MArraySize( stable ); i++ ) {
                const entity_t *e = MARRAY_AT( stable, entity_t *, i );
                const std::string name = MStringText( &ServerModelsGet( e->type )->base_model.name );
                if ( name.size() >= 5 && name.compare( name.size() - 5, 5, "grass" ) == 0 &&
                     (int32_t)std::floor( e->position[ 0 ] ) == ( c[ 0 ] & 15 ) &&
                     (int32_t)std::floor( e->position[ 1 ] ) == ( ( c[ 1 ] + 1 ) & 15 ) &&
                     (int32_t)std::floor( e->position[ 2 ] ) == ( c[ 2 ] & 15 ) ) {
                    plants++;
                }
            }
        }
        return plants;
    }

    // The bodies standing on or in the cell, as the terrain instructions ask.
    bool Occupied( const std::vector<int32_t> &c ) {
        const ucid_t ucid = Caster().chunk->ucid;
        Chunk3d *neighbourhood[ CHUNK3D_NEIGHBOURHOOD ];
        ServerGetNeighbourhoodByUcid( &ucid, neighbourhood );
        return BlockIsOccupiedByEntity( neighbourhood, c[ 0 ] + 16, c[ 1 ] + 16, c[ 2 ] + 16,
                                        (int32_t)TerrainBlock( TR_TERRAIN_ROCK, 0, 0 ) );
    }

    // A new player's whole road to the cast: the editor's line, then the
    // cast by `cast`; the slab's cells must all hold rock afterwards.
    void WriteAndCast( const char *how, const std::function<std::string()> &cast ) {
        entity_t *body = Body( socket_ );
        // The starting human: Focus, Elementalism, Kinetics and Alteration at
        // level I, nothing of Expanse; a spell runs whatever it was written
        // with (the skills gate learning, not casting).
        const struct {
            const char *skill;
            int32_t level;
        } skills[] = { { "Focus", 1 }, { "Elementalism", 1 }, { "Kinetics", 1 }, { "Alteration", 1 }, { "Expanse", 0 } };
        for ( const auto &s : skills ) {
            EXPECT_EQ( s.level, EntityGetSkillLevelDirect( body, SkillTreeGetSkillByName( &server.skill_tree, s.skill ) ) )
                << s.skill;
        }
        EXPECT_EQ( 32768, body->spirit ) << "a new body's spirit is full";
        ASSERT_EQ( 0.0f, body->orientation[ 0 ] ) << "a new body has no turn";

        ASSERT_NO_FATAL_FAILURE( Examine() );
        EXPECT_EQ( "spell1\n", Play( kEditorLine ) ) << "print( n ) names the new spell, and nothing else is said";
        // The editor keeps what was typed: the reference by its name, the
        // fractions whole.
        EXPECT_EQ( "script spell1(  )\n{\n    select self;\n"
                   "    select position around( 3.000000, 0.000000, 0.000000, -30.000000 );\n"
                   "    cubic expansion( absolute, 1.500000, 0.500000, 1.500000 );\n"
                   "    terrain volume( rock terrain );\n    return;\n}\n",
                   Listing( "spell1" ) );
        const int32_t main_hand = EntityGetMainHand( body );
        EXPECT_STREQ( "spell1", MStringText( &socket_->hand_spell[ main_hand - 1 ] ) ) << "any hand is the main hand";

        const uint32_t rock = TerrainBlock( TR_TERRAIN_ROCK, 0, 0 );
        const std::vector<std::vector<int32_t>> slab = Slab();
        ASSERT_EQ( 9u, slab.size() ) << "a 3 x 1 x 3 slab";
        int32_t held = 0;
        for ( const auto &c : slab ) {
            ASSERT_NE( ~0u, Cell( c[ 0 ], c[ 1 ], c[ 2 ] ) ) << "a chunk of the slab is out of view";
            EXPECT_NE( rock, Cell( c[ 0 ], c[ 1 ], c[ 2 ] ) ) << "the ground is rock already";
            held += Occupied( c ) ? 1 : 0;
        }
        // Where the new player stands, grass grows on the ground ahead and
        // dips into the soil cells the slab replaces; bodies walk through
        // grass, so it keeps no rock out.
        EXPECT_GT( PlantsOn( slab ), 0 ) << "no plant grows on the slab: this world no longer shows the case";
        EXPECT_EQ( 0, held ) << "a cell of the slab is held";

        const std::string shown = cast();
        EXPECT_EQ( "", shown ) << how;
        for ( const auto &c : slab ) {
            EXPECT_EQ( rock, Cell( c[ 0 ], c[ 1 ], c[ 2 ] ) )
                << how << ": cell (" << c[ 0 ] << ", " << c[ 1 ] << ", " << c[ 2 ] << ") of the caster's chunk";
        }
        EXPECT_LT( body->spirit, 32768 ) << "the volume's ticks are paid";
    }
};

TEST_F( PlayerStoneBridge, TypingTheSpellsNameLaysTheWholeSlab ) {
    WriteAndCast( "typed", [ this ] { return Play( "spell1" ); } );
}

TEST_F( PlayerStoneBridge, TheMainHandsTriggerLaysTheWholeSlab ) {
    WriteAndCast( "left button", [ this ] {
        const int32_t before = ConsoleLineCount( socket_ );
        entity_t *body = Body( socket_ );
        body->commands.motion = HAND_TRIGGER_PRIMARY;
        const neid_t me = Caster();
        EXPECT_EQ( SUCCESS, InteractiveSocketUserAction( socket_, &me, &server.simulation_thread ) ) << ErrorText();
        body->commands.motion = 0;
        EXPECT_EQ( 1, Threads( socket_ ) ) << "the hand started its spell";
        return PlayOut( before, "the hand's spell" );
    } );
}

}  // namespace
