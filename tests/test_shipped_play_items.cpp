// The shipped models and spells in play: each value of data/ whose behaviour
// a player meets at the start of a game, worked out by hand in play's units
// and checked through the real simulation, spells and actions on the game's
// own world (the models and scripts loaded from data/, nothing invented):
// limbs that swing with the walk, the starting spells and scrolls on what
// lies around the spawn, the poisonous berry, the pieces a dug cube throws,
// and where a worn pack and a held item sit on the body.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cs_model_io.h"
#include "cs_move_flags.h"
#include "cs_terrain.h"
#include "s_active_domain.h"
#include "s_chunk_sounds.h"
#include "s_entity_link.h"
#include "s_entity_queries.h"
#include "s_entity_server_model.h"
#include "s_entity_static.h"
#include "s_entity_tags.h"
#include "s_eyeline.h"
#include "s_matter_descriptor.h"
#include "s_persistent_data_3d.h"
#include "s_sim_hands.h"
#include "s_sim_living.h"
#include "s_vm_item_handling.h"
#include "test_dezav_support.h"

namespace {

const int32_t kHuman = 1;
const int32_t kBackpack = 5;
const int32_t kWildSnorkeling = 8;
const int32_t kWolf = 9;
const int32_t kLowGrass = 10;
const int32_t kGrass = 11;
const int32_t kHighGrass = 12;
const int32_t kSword = 14;
const int32_t kShovel = 16;
const int32_t kBlock = 19;
const int32_t kYewBerry = 23;
const int32_t kWhiteCurrant = 25;
const int32_t kRuby = 27;
const int32_t kSapphire = 28;

// One control's rotation as the client draws it: the skeleton that the
// shipped model finalizes to, the angle a control value turns the group by
// (drawn angle = value x factor) and the axis.
struct ControlRotation {
    bool found = false;
    float factor = 0.0f;
    float axis_x = 0.0f;
};

ControlRotation RotationOfControl( int32_t type, int32_t control ) {
    MArray steps;
    MArray triangles;
    MArrayCreate( &steps, (int32_t)sizeof( skeleton_step_t ), nullptr );
    MArrayCreate( &triangles, (int32_t)sizeof( model_vertex_block_t ), nullptr );
    EXPECT_EQ( SUCCESS, ModelSubtypeFinalize( ServerModelsGetSubtype( type, 0 ), &steps, &triangles ) );
    ControlRotation found;
    // The first step of each rotated group turns it; the second, after its
    // triangles, turns it back.
    for ( int32_t i = 0; i < MArraySize( &steps ) && !found.found; i++ ) {
        const skeleton_step_t &step = MARRAY_AT( &steps, skeleton_step_t, i );
        if ( step.kind == SKELETON_STEP_ROTATE && step.control_index == control ) {
            found.found = true;
            found.axis_x = step.step_values[ 0 ];
            found.factor = step.step_values[ 3 ];
        }
    }
    MArrayDestroy( &steps );
    MArrayDestroy( &triangles );
    return found;
}

// v turned about the x axis by a degrees (y towards z).
vec3_t TurnAboutX( vec3_t v, float degrees ) {
    const double a = (double)degrees * 3.141592653589793 / 180.0;
    return vec3_t{ v.x, (float)( v.y * std::cos( a ) - v.z * std::sin( a ) ),
                   (float)( v.y * std::sin( a ) + v.z * std::cos( a ) ) };
}

class ShippedPlay : public DezavWorld {
  protected:
    // The player's body faces -z with no turn (the spawn's orientation):
    // body-frame offsets are world offsets, which the rows below rely on.
    void StartUnturned() {
        Start();
        const entity_t *me = Me();
        ASSERT_FLOAT_EQ( 0.0f, me->orientation[ 0 ] ) << "the spawn turned the body";
    }

    // Where the thing stands from the body, in blocks (both in the same
    // chunk frame: the chunk offsets are added).
    vec3_t Offset( const neid_t &from, const neid_t &to ) {
        const entity_t *a = NeidToEcCore( &from );
        const entity_t *b = NeidToEcCore( &to );
        const float dc[ 3 ] = { (float)( to.chunk->ucid.cx - from.chunk->ucid.cx ),
                                (float)( to.chunk->ucid.cy - from.chunk->ucid.cy ),
                                (float)( to.chunk->ucid.cz - from.chunk->ucid.cz ) };
        return vec3_t{ b->position[ 0 ] + 16.0f * dc[ 0 ] - a->position[ 0 ],
                       b->position[ 1 ] + 16.0f * dc[ 1 ] - a->position[ 1 ],
                       b->position[ 2 ] + 16.0f * dc[ 2 ] - a->position[ 2 ] };
    }

    // The body's eyes turned down or up onto the thing's position.
    void LookAt( int32_t handle ) {
        const vec3_t d = Offset( socket_->monster_neid, Neid( handle ) );
        const float down = d.y - Me()->eye[ 1 ];
        const float ahead = Me()->eye[ 2 ] - d.z;
        Me()->head_tilt = std::atan2( down, ahead ) * 57.29578f;
    }

    // One action of the player on the thing in front, as a hand trigger
    // resolves it: the refusal text ("" when none).
    std::string Act( int32_t action, const neid_t &front ) {
        EyelineResultReset( &eyeline_ );
        eyeline_.hits[ EYELINE_SLOT_ANY ].neid = front;
        eyeline_.hits[ EYELINE_SLOT_ANY ].distance = 1.0f;
        const neid_t none = { nullptr, -1, 0 };
        MString error;
        MStringInit( &error );
        neid_t player = socket_->monster_neid;
        EXPECT_EQ( SUCCESS, ActionDispatch( action, socket_, &server.simulation_thread, &error, nullptr, nullptr,
                                            nullptr, &player, &none, &eyeline_, HAND_RIGHT, 0 ) )
            << ErrorText();
        const std::string refusal = MStringText( &error );
        MStringDestroy( &error );
        return refusal;
    }

    // A gem made to hold so many units and room for no more (its storage's
    // two words written in place): its recharge, which never passes the
    // room, adds nothing before the spell takes them.
    void Store( int32_t gem, int32_t units ) {
        int32_t words = 0;
        const uint16_t *data = EntityTagsGetMultiTag( &Of( gem )->tags, TAG_HAS_ENERGY_STORAGE, &words );
        ASSERT_NE( nullptr, data ) << "the gem has no storage";
        ASSERT_EQ( 4, words );
        const int32_t storage[ 2 ] = { units, units };
        memcpy( const_cast<uint16_t *>( data ), storage, sizeof( storage ) );
        int32_t now = -1;
        int32_t room = -1;
        EntityTagsGetTagHasEnergyStorage( Of( gem ), &now, &room );
        ASSERT_EQ( units, now );
        ASSERT_EQ( units, room );
    }

    // A thing of the type held in the right hand, then packed into the worn
    // pack as a full hand packs what it holds; its handle.
    int32_t Packed( int32_t type ) {
        const int32_t thing = Spawn( type, 0.0f, 0.0f, 0.5f );
        EXPECT_GE( thing, 0 );
        if ( thing < 0 ) {
            return thing;
        }
        const neid_t held = Neid( thing );
        neid_t me = socket_->monster_neid;
        EXPECT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &me, &held, LINK_HOLD, HAND_RIGHT ) );
        MString refusal;
        MStringInit( &refusal );
        EXPECT_EQ( SUCCESS, FreeHand( &server.simulation_thread, &refusal, socket_, &me, HAND_RIGHT ) );
        EXPECT_EQ( "", std::string( MStringText( &refusal ) ) );
        MStringDestroy( &refusal );
        const neid_t still_held = EntityGetHeldInHand( Me(), HAND_RIGHT );
        EXPECT_FALSE( NeidIsValid( &still_held ) ) << "not packed";
        return thing;
    }

    int32_t Status( int32_t action, const neid_t &front ) {
        EyelineResultReset( &eyeline_ );
        eyeline_.hits[ EYELINE_SLOT_ANY ].neid = front;
        eyeline_.hits[ EYELINE_SLOT_ANY ].distance = 1.0f;
        MString text;
        MStringInit( &text );
        uint8_t flag = 0;
        int32_t status = -1;
        const neid_t none = { nullptr, -1, 0 };
        neid_t player = socket_->monster_neid;
        EXPECT_EQ( SUCCESS, ActionDispatch( action, socket_, &server.simulation_thread, nullptr, &text, &flag, &status,
                                            &player, &none, &eyeline_, HAND_RIGHT, 0 ) );
        MStringDestroy( &text );
        return status;
    }

    void AimSimulationAtBody() {
        const neid_t me = socket_->monster_neid;
        ServerGetNeighbourhoodByUcid( &me.chunk->ucid, server.simulation_thread.neighbourhood );
        server.simulation_thread.center = me.chunk;
    }

    EyelineResult eyeline_;
};

// --- Limbs ------------------------------------------------------------------------------------

// A walker's four leg angles are c(phase) x walk_angle_multiplier (degrees),
// c peaking at +-1 at the quarters of the cycle; the client draws a group
// turned by its control's value times its rot_angle about its axis. The
// shipped walkers swing each limb by their multiplier, in degrees: the legs'
// is the leg_max_angle their stride is worked out from.
//
// At full speed the phase moves by walk_cycles_per_tick = 1 / (period x 66)
// a tick: 1 / (0.8 x 66) = 0.018939 for the human, 1 / (0.5 x 66) = 0.030303
// for the quadrupeds; the sampled phase nearest a quarter is at most half a
// step off, so the largest angle seen over a cycle is at least
// A x (1 - 4 x step / 2): human 30 x (1 - 0.037879) = 28.86, human arms
// 20 x 0.962121 = 19.24, quadrupeds 35 x (1 - 0.060606) = 32.88.
TEST_F( ShippedPlay, LimbsSwingInStepWithTheWalk ) {
    StartUnturned();
    struct Row {
        const char *limb;
        int32_t type;
        int32_t control;  // the model's control index: walk_state[ control + 1 ]
        float amplitude;  // degrees
        float least;      // the worked floor of the largest angle sampled
        int32_t partner;  // the control that swings against it
        float partner_ratio;  // partner's angle = ratio x this one's
    } rows[] = {
        { "human left leg", kHuman, 0, 30.0f, 28.86f, 1, -1.0f },
        { "human right leg", kHuman, 1, 30.0f, 28.86f, 3, -20.0f / 30.0f },
        { "human left arm", kHuman, 2, 20.0f, 19.24f, 3, -1.0f },
        { "human right arm", kHuman, 3, 20.0f, 19.24f, 1, -30.0f / 20.0f },
        { "wolf hind left leg", kWolf, 0, 35.0f, 32.88f, 1, -1.0f },
        { "wolf front left leg", kWolf, 2, 35.0f, 32.88f, 3, -1.0f },
        { "wild snorkeling hind right leg", kWildSnorkeling, 1, 35.0f, 32.88f, 0, -1.0f },
        { "wild snorkeling front right leg", kWildSnorkeling, 3, 35.0f, 32.88f, 2, -1.0f },
    };
    // The player walks forward on the spawn's ground; a wolf and a wild
    // snorkeling (no script of their own) walk beside it.
    const int32_t wolf = Spawn( kWolf, 3.0f, 0.5f, 0.0f );
    const int32_t snorkeling = Spawn( kWildSnorkeling, -3.0f, 0.5f, 0.0f );
    ASSERT_GE( wolf, 0 );
    ASSERT_GE( snorkeling, 0 );
    Step( 20 );  // settled on the ground
    socket_->motion_flags = MOVE_FLAG_FORWARD;
    std::vector<float> largest( sizeof( rows ) / sizeof( rows[ 0 ] ), 0.0f );
    std::vector<bool> both_ways( largest.size(), false );
    std::vector<float> most_forward( largest.size(), 0.0f ), most_back( largest.size(), 0.0f );
    for ( int32_t tick = 0; tick < 150; tick++ ) {
        Of( wolf )->commands.motion = MOVE_FLAG_FORWARD;
        Of( snorkeling )->commands.motion = MOVE_FLAG_FORWARD;
        Step( 1 );
        for ( size_t r = 0; r < largest.size(); r++ ) {
            const Row &row = rows[ r ];
            const entity_t *body = row.type == kHuman ? Me() : Of( row.type == kWolf ? wolf : snorkeling );
            ASSERT_NE( nullptr, body );
            const ControlRotation rotation = RotationOfControl( row.type, row.control );
            ASSERT_TRUE( rotation.found ) << row.limb << ": no group turns with control " << row.control;
            // The value the client gets (the position-and-entities record's
            // pose) times the factor, signed about +x: forward is +.
            const float value = body->walk_state[ row.control + 1 ];
            const float drawn = value * rotation.factor * rotation.axis_x;
            const float partner_value = body->walk_state[ row.partner + 1 ];
            const ControlRotation partner = RotationOfControl( row.type, row.partner );
            const float partner_drawn = partner_value * partner.factor * partner.axis_x;
            EXPECT_NEAR( row.partner_ratio * drawn, partner_drawn, 1e-4f ) << row.limb << " at tick " << tick;
            largest[ r ] = std::fmax( largest[ r ], std::fabs( drawn ) );
            most_forward[ r ] = std::fmax( most_forward[ r ], drawn );
            most_back[ r ] = std::fmin( most_back[ r ], drawn );
        }
    }
    socket_->motion_flags = 0;
    for ( size_t r = 0; r < largest.size(); r++ ) {
        const Row &row = rows[ r ];
        EXPECT_LE( largest[ r ], row.amplitude + 1e-4f ) << row.limb;
        EXPECT_GE( largest[ r ], row.least ) << row.limb << ": the limb did not swing its full angle";
        EXPECT_GE( most_forward[ r ], row.least ) << row.limb << " never swung forward";
        EXPECT_LE( most_back[ r ], -row.least ) << row.limb << " never swung back";
    }
}

// A quadruped lying on its belly holds its leg angles at 90, -90, -90, 90
// (hind left, hind right, front left, front right): with the left legs
// turning about -x, every front leg is drawn stretched forward (+90 about
// +x: the foot at -z) and every hind leg back (-90).
TEST_F( ShippedPlay, AQuadrupedLyingStretchesItsLegs ) {
    StartUnturned();
    const float lying[ 4 ] = { 90.0f, -90.0f, -90.0f, 90.0f };
    const float drawn[ 4 ] = { -90.0f, -90.0f, 90.0f, 90.0f };
    for ( int32_t type : { kWolf, kWildSnorkeling } ) {
        for ( int32_t control = 0; control < 4; control++ ) {
            const ControlRotation rotation = RotationOfControl( type, control );
            ASSERT_TRUE( rotation.found );
            EXPECT_FLOAT_EQ( drawn[ control ], lying[ control ] * rotation.factor * rotation.axis_x )
                << "type " << type << " control " << control;
        }
    }
}

// --- Starting spells and scrolls ------------------------------------------------------------

// A wild snorkeling (40 + 4 kg) stands 4 blocks in front of the player
// (70 + 5 kg), at the height of the body; the player looks at it and casts.
// "pull" releases E units split by mass: the snorkeling gets
// K = E x 75 / 119 and a push of s = 2 x 0.000225 x sqrt( 60 K / 44 ) a
// tick for 33 ticks, towards the caster, walking held off meanwhile; then a
// walker given no motion loses a tenth of its speed a tick and stops below
// 0.00075. Moved: s x (1 + 2 + ... + 33) = 561 s, then 33 s x (0.9 + 0.81
// + ...) until the stop.
//   "pull closer", E = 10: K = 6.302521, s = 0.0013192, 561 s = 0.74009,
//     33 s = 0.043534, 39 more steps: 0.38538; 1.12546 blocks.
//   "air pull", E = 30: K = 18.907563, s = 0.0022850, 561 s = 1.28187,
//     33 s = 0.075404, 44 more steps: 0.67205; 1.95392 blocks.
// The caster is drawn the other way by the rest, E x 44 / 119.
struct PullRow {
    const char *spell;
    const char *source;  // the scroll's file, compiled as the player learns it; "" for an own spell
    float push;          // s, blocks per tick per tick
    float moved;         // blocks towards the caster
};

class ShippedPull : public ShippedPlay, public ::testing::WithParamInterface<PullRow> {};

TEST_P( ShippedPull, ThePullSpellsMoveACreatureInFront ) {
    const PullRow &row = GetParam();
    StartUnturned();
    if ( row.source[ 0 ] != 0 ) {
        const std::string text = TestReadFile( TestSourceDir() + "/" + row.source );
        ASSERT_EQ( "", Compile( socket_->monster_neid, text.c_str() ) );
    }
    const int32_t target = Spawn( kWildSnorkeling, 0.0f, 0.5f, -4.0f );
    ASSERT_GE( target, 0 );
    Step( 30 );  // settled on the ground
    ASSERT_TRUE( Me()->flags & ENTITY_FLAG_ACTOR_TELEKINESIS ) << "the body can not pull";
    const vec3_t before = Offset( socket_->monster_neid, Neid( target ) );
    const float start_z = Of( target )->position[ 2 ];
    LookAt( target );
    Me()->spirit = 32768;
    const int32_t lines = Lines();
    ASSERT_EQ( "", Cast( row.spell ) );
    // Draw: one tick reaches the amount, the next sees it; pull: one tick
    // charges it, the next releases it.
    bool released = false;
    for ( int32_t tick = 0; tick < 8 && !released; tick++ ) {
        Step( 1 );
        released = Of( target )->push_ticks != 0;
    }
    ASSERT_TRUE( released ) << "nothing was pulled: " << Shown( lines );
    const entity_t *pulled = Of( target );
    const float push = std::sqrt( pulled->push[ 0 ] * pulled->push[ 0 ] + pulled->push[ 1 ] * pulled->push[ 1 ] +
                                  pulled->push[ 2 ] * pulled->push[ 2 ] );
    EXPECT_NEAR( row.push, push, 2e-7f );
    EXPECT_GT( pulled->push[ 2 ], 0.0f ) << "pulled away from the caster";
    Step( 150 );
    EXPECT_EQ( "", Shown( lines ) );
    EXPECT_NEAR( row.moved, Of( target )->position[ 2 ] - start_z, 0.01f );
    const vec3_t after = Offset( socket_->monster_neid, Neid( target ) );
    EXPECT_LT( std::fabs( after.z ), std::fabs( before.z ) - row.moved ) << "the caster was not drawn in too";
}

INSTANTIATE_TEST_SUITE_P( StartingSpellAndScroll, ShippedPull,
                          ::testing::Values( PullRow{ "pull closer", "", 0.0013192f, 1.12546f },
                                             PullRow{ "air pull", "data/scripts/scrolls/air pull.sigil", 0.0022850f,
                                                      1.95392f } ),
                          []( const ::testing::TestParamInfo<PullRow> &info ) {
                              return std::string( info.param.source[ 0 ] != 0 ? "Scroll" : "StartingSpell" );
                          } );

// The other starting spells and scrolls on what a new player finds, each
// from its own source as the player holds it (a scroll's as learnt):
//   "hello" says "Hello!" on a line of its own: cast twice, two lines;
//   "pull closer" with nothing in front (the eyes turned to the sky) says so
//     and pulls nothing;
//   "look around" names the nearest creature it sees, the wild snorkeling 3
//     blocks ahead;
//   "fireball" at a wild snorkeling 3 blocks ahead: 60 units drawn, then
//     manifested at full spirit 10 units a tick (a share of 200 spirit, 2560
//     sub-units), each adding 10 x 80 = 800 to the target's fire: 4800 in
//     six ticks, of which its own steps burn 14 a tick (trunc( 960 x 0.015 )):
//     14 steps after the cast it burns at between 4800 - 14 x 14 = 4604 and
//     4800, and a fire is linked to it;
//   "empty sphere": every cell whose centre lies less than 2 blocks from the
//     point 4 blocks ahead of the body becomes air;
//   "draw from gems" with no gem about the body says so; with a ruby in
//     hand holding n units: one extraction moves min( n << 8, the 76800
//     sub-units of room ) into the empty drawn energy, and the ruby loses
//     that >> 8: min( n, 300 ) units; with only that ruby, emptied, it says
//     the gems hold nothing; with a ruby of 100 and a sapphire of 40 packed
//     into the worn backpack (grandchildren of the body), it empties both
//     beside the empty ruby: ( 100 + 40 ) x 256 = 35840 sub-units drawn.
TEST_F( ShippedPlay, TheOtherStartingSpellsAndScrollsDoWhatTheySay ) {
    StartUnturned();
    AimSimulationAtBody();
    for ( const char *scroll : { "fireball", "empty sphere", "draw from gems" } ) {
        const std::string text = TestReadFile( TestSourceDir() + "/data/scripts/scrolls/" + scroll + ".sigil" );
        ASSERT_EQ( "", Compile( socket_->monster_neid, text.c_str() ) ) << scroll;
    }
    auto cast = [ & ]( const char *spell, int32_t steps ) {
        Me()->spirit = 32768;
        const int32_t lines = Lines();
        EXPECT_EQ( "", Cast( spell ) ) << spell;
        Step( steps );
        return Shown( lines );
    };
    const int32_t greeted = Lines();
    EXPECT_EQ( "", Cast( "hello" ) );
    EXPECT_EQ( "", Cast( "hello" ) );
    Step( 2 );
    EXPECT_EQ( ( std::vector<std::string>{ "Hello!\n", "Hello!\n" } ), ConsoleLines( socket_, greeted ) )
        << "two greetings on one line";
    Me()->head_tilt = 80.0f;
    const uint32_t energy = Me()->energy;
    EXPECT_EQ( "There is nothing in front of you.\n", cast( "pull closer", 2 ) );
    EXPECT_EQ( energy, Me()->energy ) << "nothing in front, nothing drawn";

    const int32_t target = Spawn( kWildSnorkeling, 0.0f, 0.5f, -3.0f );
    ASSERT_GE( target, 0 );
    Step( 30 );
    LookAt( target );
    EXPECT_EQ( "The nearest creature you see is a wild snorkeling.\n", cast( "look around", 2 ) );
    EXPECT_EQ( "", cast( "fireball", 14 ) );
    ASSERT_NE( nullptr, Of( target ) );
    EXPECT_GE( Of( target )->burning, 4604 );
    EXPECT_LE( Of( target )->burning, 4800 );
    EXPECT_NE( nullptr, EntityFindChildLinkNeid( Of( target ) ).chunk ) << "no fire on the snorkeling";
    Of( target )->position[ 0 ] += 3.0f;  // out of the next spells' way

    EXPECT_EQ( "You carry no gems to draw from.\n", cast( "draw from gems", 5 ) );
    const int32_t ruby = Spawn( kRuby, 0.5f, 0.0f, 0.0f );
    ASSERT_GE( ruby, 0 );
    const neid_t r = Neid( ruby );
    neid_t me = socket_->monster_neid;
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &me, &r, LINK_HOLD, HAND_LEFT ) );
    int32_t stored = -1;
    int32_t most = -1;
    EntityTagsGetTagHasEnergyStorage( Of( ruby ), &stored, &most );
    ASSERT_GT( stored, 0 ) << "a new ruby holds nothing";
    const int32_t taken = stored < 300 ? stored : 300;
    Me()->energy = 0;
    EXPECT_EQ( "", cast( "draw from gems", 5 ) );
    EXPECT_EQ( (uint32_t)taken * 256u, Me()->energy );
    int32_t left = -1;
    EntityTagsGetTagHasEnergyStorage( Of( ruby ), &left, &most );
    EXPECT_EQ( stored - taken, left );

    // The held ruby emptied: nothing to take.
    Store( ruby, 0 );
    Me()->energy = 0;
    EXPECT_EQ( "The gems you carry hold no energy.\n", cast( "draw from gems", 5 ) );
    EXPECT_EQ( 0u, Me()->energy );

    // A ruby and a sapphire packed into the worn backpack, as a full hand
    // packs what it holds, with the empty ruby still in the other hand.
    const int32_t pack = Spawn( kBackpack, -0.5f, 0.0f, 0.0f );
    ASSERT_GE( pack, 0 );
    const neid_t p = Neid( pack );
    me = socket_->monster_neid;
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &me, &p, LINK_WEAR, -1 ) );
    const int32_t packed[ 2 ] = { Packed( kRuby ), Packed( kSapphire ) };
    const int32_t units[ 2 ] = { 100, 40 };
    ASSERT_GE( packed[ 0 ], 0 );
    ASSERT_GE( packed[ 1 ], 0 );
    Step( 1 );
    Store( packed[ 0 ], units[ 0 ] );
    Store( packed[ 1 ], units[ 1 ] );
    Me()->energy = 0;
    EXPECT_EQ( "", cast( "draw from gems", 10 ) );
    EXPECT_EQ( 35840u, Me()->energy );
    EXPECT_LT( Stored( packed[ 0 ] ), units[ 0 ] ) << "the packed ruby kept its energy";
    EXPECT_LT( Stored( packed[ 1 ] ), units[ 1 ] ) << "the packed sapphire kept its energy";

    Me()->head_tilt = 0.0f;
    const neid_t body = socket_->monster_neid;
    const vec3_t centre = { Me()->position[ 0 ], Me()->position[ 1 ], Me()->position[ 2 ] - 4.0f };
    EXPECT_EQ( "", cast( "empty sphere", 120 ) );
    int32_t cells = 0;
    for ( int32_t z = (int32_t)std::floor( centre.z - 2.0f ); z <= (int32_t)std::floor( centre.z + 2.0f ); z++ ) {
        for ( int32_t y = (int32_t)std::floor( centre.y - 2.0f ); y <= (int32_t)std::floor( centre.y + 2.0f ); y++ ) {
            for ( int32_t x = (int32_t)std::floor( centre.x - 2.0f ); x <= (int32_t)std::floor( centre.x + 2.0f ); x++ ) {
                const float d[ 3 ] = { ( (float)x + 0.5f - centre.x ) / 2.0f, ( (float)y + 0.5f - centre.y ) / 2.0f,
                                       ( (float)z + 0.5f - centre.z ) / 2.0f };
                if ( d[ 0 ] * d[ 0 ] + d[ 1 ] * d[ 1 ] + d[ 2 ] * d[ 2 ] >= 1.0f ) {
                    continue;
                }
                ucid_t ucid = body.chunk->ucid;
                ucid.cx = (int16_t)( ucid.cx + ( x >> 4 ) );
                ucid.cy = (int16_t)( ucid.cy + ( y >> 4 ) );
                ucid.cz = (int16_t)( ucid.cz + ( z >> 4 ) );
                const Chunk3d *chunk = ActiveDomainGetChunk3dByUcid( &ucid );
                ASSERT_NE( nullptr, chunk );
                const uint32_t cell =
                    PersistentData3dBlocks( &chunk->persistent )[ ( x & 15 ) + 16 * ( y & 15 ) + 256 * ( z & 15 ) ];
                EXPECT_EQ( (uint32_t)TR_TERRAIN_AIR, cell & 0xFF ) << "cell " << x << " " << y << " " << z;
                cells++;
            }
        }
    }
    EXPECT_GT( cells, 0 );
}

// "draw from gems" looked at every child again for each gem and never
// waited: with 28 or more drawn gems in the pack it ran past its tick's
// budget ("The spell was running for too long, it failed.") and showed the
// code's addresses; with full energy it said nothing. Drawn gems never
// refill, and a pack holds many: with any number of them the spell ends in
// one of its sentences, and with full energy (76800 sub-units, 300 units)
// it says so and takes nothing.
TEST_F( ShippedPlay, DrawFromGemsEndsInOneOfItsSentencesWithAnyNumberOfGems ) {
    StartUnturned();
    const std::string text = TestReadFile( TestSourceDir() + "/data/scripts/scrolls/draw from gems.sigil" );
    ASSERT_EQ( "", Compile( socket_->monster_neid, text.c_str() ) );
    const int32_t pack = Spawn( kBackpack, -0.5f, 0.0f, 0.0f );
    ASSERT_GE( pack, 0 );
    const neid_t p = Neid( pack );
    neid_t me = socket_->monster_neid;
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &me, &p, LINK_WEAR, -1 ) );
    const struct Row {
        int32_t gems;       // empty ones in the pack, rubies and sapphires in turn
        uint32_t energy;    // the caster's drawn energy before the cast
        int32_t full_gems;  // of 50 units each, packed after the empty ones
        const char *said;
    } rows[] = {
        { 0, 0, 0, "You carry no gems to draw from.\n" },
        { 10, 0, 0, "The gems you carry hold no energy.\n" },
        { 30, 0, 0, "The gems you carry hold no energy.\n" },
        { 45, 0, 0, "The gems you carry hold no energy.\n" },
        { 45, 76800, 1, "Your energy is already full.\n" },
        { 45, 0, 1, "" },
    };
    int32_t packed = 0;
    std::vector<int32_t> full;
    for ( const Row &row : rows ) {
        for ( ; packed < row.gems; packed++ ) {
            const int32_t gem = Packed( packed % 2 == 0 ? kRuby : kSapphire );
            ASSERT_GE( gem, 0 );
            Store( gem, 0 );
        }
        while ( (int32_t)full.size() < row.full_gems ) {
            full.push_back( Packed( kRuby ) );
            ASSERT_GE( full.back(), 0 );
        }
        for ( const int32_t gem : full ) {
            Store( gem, 50 );
        }
        Step( 1 );
        Me()->spirit = 32768;
        Me()->energy = row.energy;
        const int32_t lines = Lines();
        EXPECT_EQ( "", Cast( "draw from gems" ) ) << row.gems;
        for ( int32_t tick = 0; tick < 40 && Threads( socket_ ) > 0; tick++ ) {
            Step( 1 );
        }
        EXPECT_EQ( 0, Threads( socket_ ) ) << row.gems << " gems: the spell still runs";
        EXPECT_EQ( row.said, Shown( lines ) ) << row.gems << " gems, energy " << row.energy;
        const uint32_t drawn = row.full_gems > 0 && row.energy == 0 ? 50u * 256u : 0u;
        EXPECT_EQ( row.energy + drawn, Me()->energy ) << row.gems << " gems, energy " << row.energy;
    }
}

// --- Eating -------------------------------------------------------------------------------------

// A human eats meat, rich plants and water (its diet, 0x601). The yew berry
// and the white currant are rich plants: both are eaten. A yew berry relieves
// 3276 / 4 = 819 hunger and poisons by 3276; a currant relieves 3276 and
// does not poison.
TEST_F( ShippedPlay, TheYewBerryPoisonsWhoEatsIt ) {
    StartUnturned();
    AimSimulationAtBody();
    struct Row {
        int32_t type;
        const char *line;
        int32_t relief;
        int32_t poison;
    } rows[] = {
        { kYewBerry, "You eat a yew berry.\n", 819, 3276 },
        { kWhiteCurrant, "You eat a white currant.\n", 3276, 0 },
    };
    for ( const Row &row : rows ) {
        const int32_t food = Spawn( row.type, 0.0f, 0.0f, -1.0f );
        ASSERT_GE( food, 0 );
        const neid_t f = Neid( food );
        Me()->hunger = 20000;
        Me()->poisoned = 100;
        EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Status( ACTION_EAT_DIRECT, f ) ) << row.line;
        const int32_t lines = Lines();
        EXPECT_EQ( "", Act( ACTION_EAT_DIRECT, f ) ) << row.line;
        EXPECT_EQ( row.line, Shown( lines ) );
        EXPECT_EQ( 20000 - row.relief, Me()->hunger ) << row.line;
        EXPECT_EQ( 100 + row.poison, Me()->poisoned ) << row.line;
        Of( food )->position[ 0 ] += 1.5f;
    }
}

// A wild snorkeling eats poor plants (water, poor and rich plants): a bite is
// a hit of 130 points, and a tuft's hit sensitivity 256 takes 33,280, all it
// has (32,768), so the tuft goes at once, as an apple does, and no tuft feeds
// a creature for ever. The bite relieves 3,276 of hunger.
TEST_F( ShippedPlay, ASnorkelingEatsATuftOfGrassInOneBite ) {
    StartUnturned();
    AimSimulationAtBody();
    const int32_t snorkeling = Spawn( kWildSnorkeling, 2.5f, 0.0f, 0.0f );
    ASSERT_GE( snorkeling, 0 );
    Of( snorkeling )->flags |= ENTITY_FLAG_ROOTED;
    struct Row {
        int32_t type;
        const char *name;
    } rows[] = { { kLowGrass, "low grass" }, { kGrass, "grass" }, { kHighGrass, "high grass" } };
    for ( const Row &row : rows ) {
        const int32_t tuft = Spawn( row.type, 2.5f, 0.0f, -1.2f );
        ASSERT_GE( tuft, 0 ) << row.name;
        const neid_t food = Neid( tuft );
        neid_t eater = Neid( snorkeling );
        Of( snorkeling )->hunger = 20000;
        EyelineResultReset( &eyeline_ );
        eyeline_.hits[ EYELINE_SLOT_ANY ].neid = food;
        eyeline_.hits[ EYELINE_SLOT_ANY ].distance = 1.0f;
        const neid_t none = { nullptr, -1, 0 };
        TestText refusal;
        ASSERT_EQ( SUCCESS, ActionDispatch( ACTION_EAT_DIRECT, socket_, &server.simulation_thread, &refusal.s, nullptr,
                                            nullptr, nullptr, &eater, &none, &eyeline_, HAND_RIGHT, 0 ) );
        EXPECT_EQ( "", refusal.str() ) << row.name;
        EXPECT_EQ( 20000 - 3276, Of( snorkeling )->hunger ) << row.name;
        ASSERT_NE( nullptr, Of( tuft ) ) << row.name;
        EXPECT_EQ( 32768, Of( tuft )->damaged ) << row.name << ": one bite takes the whole tuft";
        Step( 2 );
        EXPECT_EQ( nullptr, Of( tuft ) ) << row.name << ": the eaten tuft is gone";
    }
}

// --- Pain ---------------------------------------------------------------------------------------

// A sword's cut hurts every creature without killing it (20 x slash 100 =
// 2,000 below the wild snorkeling's 7,000 and the wolf's 9,000; 20 x 11 = 220
// below the human's 1,000): each cries the pain sound its model names, which
// reaches the player as a new sound of the struck body's chunk, the record
// the sound sensor sends (kind 0, the resource id at byte 16).
TEST_F( ShippedPlay, AHurtCreatureCriesItsPainSound ) {
    StartUnturned();
    AimSimulationAtBody();
    const int32_t sword = Spawn( kSword, 0.5f, 0.0f, 0.0f );
    ASSERT_GE( sword, 0 );
    neid_t me = socket_->monster_neid;
    const neid_t held = Neid( sword );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &me, &held, LINK_HOLD, HAND_RIGHT ) );
    struct Row {
        int32_t type;
        float dx;
        const char *name;
        const char *pain;
        uint16_t hurt;
    } rows[] = {
        { kWolf, -1.2f, "wolf", "data\\sounds\\creatures\\wolf_pain.wav", 2000 },
        { kWildSnorkeling, 0.0f, "wild snorkeling", "data\\sounds\\creatures\\snorkeling_pain.wav", 2000 },
        { kHuman, 1.2f, "human", "data\\sounds\\creatures\\human_pain.wav", 220 },
    };
    for ( const Row &row : rows ) {
        const int32_t creature = Spawn( row.type, row.dx, 0.0f, -1.5f );
        ASSERT_GE( creature, 0 ) << row.pain;
        const neid_t struck = Neid( creature );
        TestText name( row.pain );
        const int32_t pain = ManifestGetResourceId( &server.manifest, &name.s );
        ASSERT_NE( RESOURCE_ID_INVALID, pain ) << row.pain << " is not in the manifest";
        MArrayEmpty( &struck.chunk->sound_notifications );
        struck.chunk->sound_notification_count = 0;
        // The player turns to the creature and looks at its middle.
        const vec3_t d = Offset( socket_->monster_neid, struck );
        const float ahead = std::sqrt( d.x * d.x + d.z * d.z );
        Me()->orientation[ 0 ] = std::atan2( -d.x, -d.z ) * 57.29578f;
        Me()->orientation[ 1 ] = 0.0f;
        Me()->orientation[ 2 ] = 1.0f;
        Me()->orientation[ 3 ] = 0.0f;
        Me()->head_tilt = std::atan2( d.y - Me()->eye[ 1 ], ahead ) * 57.29578f;
        EyelineResultReset( &eyeline_ );
        const int32_t lines = Lines();
        TestText refusal;
        me = socket_->monster_neid;
        EXPECT_EQ( SUCCESS, ActionDispatch( ACTION_SLASH, socket_, &server.simulation_thread, &refusal.s, nullptr,
                                            nullptr, nullptr, &me, &held, &eyeline_, HAND_RIGHT, 0 ) );
        EXPECT_EQ( "", refusal.str() ) << row.pain;
        EXPECT_EQ( std::string( "You cut the " ) + row.name + " with your sword.\n", Shown( lines ) );
        EXPECT_EQ( row.hurt, Of( creature )->damaged ) << row.pain;
        int32_t cries = 0;
        const MArray *posted = &struck.chunk->sound_notifications;
        const uint8_t *bytes = (const uint8_t *)posted->elements;
        for ( int32_t at = 0; at < posted->nb_elements; ) {
            int32_t kind = 0;
            int32_t snd = 0;
            memcpy( &kind, bytes + at, 4 );
            const int32_t size = kind == SOUND_NOTIFICATION_NEW || kind == SOUND_NOTIFICATION_NEW_AFTER_MOVE
                                     ? SOUND_NOTIFICATION_NEW_SIZE
                                 : kind == SOUND_NOTIFICATION_UPDATE ? SOUND_NOTIFICATION_UPDATE_SIZE
                                 : kind == SOUND_NOTIFICATION_MOVE   ? SOUND_NOTIFICATION_MOVE_SIZE
                                                                     : SOUND_NOTIFICATION_REMOVE_SIZE;
            if ( kind == SOUND_NOTIFICATION_NEW ) {
                memcpy( &snd, bytes + at + 16, 4 );
                cries += snd == pain ? 1 : 0;
            }
            at += size;
        }
        EXPECT_EQ( 1, cries ) << row.pain << ": the hurt creature's cry reaches the player";
    }
}

// The blood a cut spills springs a unit ahead of the victim's eyes, at
// position + eye + (0, sin t, -cos t) turned by the body (a wolf's eyes 0.3
// above its position, head level: 0.2998047 read as 614 / 2048), then falls
// and lies on the ground below: at rest over the last 100 of 450 ticks, on the
// block under it (solid, or the solid part of a surface form), well below the
// eyes it came from.
TEST_F( ShippedPlay, SpiltBloodFallsAndLiesOnTheGround ) {
    StartUnturned();
    AimSimulationAtBody();
    const int32_t sword = Spawn( kSword, 0.5f, 0.0f, 0.0f );
    const int32_t wolf = Spawn( kWolf, 0.0f, 0.0f, -1.5f );
    ASSERT_GE( sword, 0 );
    ASSERT_GE( wolf, 0 );
    neid_t me = socket_->monster_neid;
    const neid_t held = Neid( sword );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &me, &held, LINK_HOLD, HAND_RIGHT ) );
    Of( wolf )->flags |= ENTITY_FLAG_ROOTED;
    Step( 40 );
    const entity_t *victim = Of( wolf );
    ASSERT_EQ( 0.0f, victim->head_tilt );
    const float victim_y = victim->position[ 1 ];
    const vec3_t d = Offset( socket_->monster_neid, Neid( wolf ) );
    Me()->head_tilt = std::atan2( d.y - Me()->eye[ 1 ], -d.z ) * 57.29578f;
    EyelineResultReset( &eyeline_ );
    me = socket_->monster_neid;
    TestText refusal;
    ASSERT_EQ( SUCCESS, ActionDispatch( ACTION_SLASH, socket_, &server.simulation_thread, &refusal.s, nullptr, nullptr,
                                        nullptr, &me, &held, &eyeline_, HAND_RIGHT, 0 ) );
    ASSERT_EQ( "", refusal.str() );
    auto blood = [ & ]() {
        std::vector<std::pair<const Chunk3d *, const entity_t *>> found;
        ForEachEntityInContext( socket_, [ & ]( const Chunk3d *c, const entity_t *e ) {
            if ( e->type == ENTITY_TYPE_BLOOD ) {
                found.emplace_back( c, e );
            }
        } );
        return found;
    };
    ASSERT_EQ( 1u, blood().size() ) << "the cut spills blood";
    const float spilt = blood()[ 0 ].second->position[ 1 ];
    EXPECT_FLOAT_EQ( victim_y + 0.2998047f, spilt ) << "spilt at the eyes' height";
    float last[ 3 ] = {};
    for ( int32_t tick = 0; tick < 450; tick++ ) {
        Step( 1 );
        const auto now = blood();
        ASSERT_EQ( 1u, now.size() ) << "tick " << tick;
        const entity_t *b = now[ 0 ].second;
        if ( tick >= 350 ) {
            EXPECT_EQ( 0, memcmp( last, b->position, sizeof( last ) ) ) << "still at rest at tick " << tick;
        }
        memcpy( last, b->position, sizeof( last ) );
    }
    const auto [ chunk, b ] = blood()[ 0 ];
    EXPECT_LT( b->position[ 1 ], spilt - 0.2f ) << "fell from the eyes";
    const float under = b->position[ 1 ] - 0.01f;
    ASSERT_GE( under, 0.0f ) << "the ground below lies in the same chunk";
    const uint32_t ground = MARRAY_AT( &chunk->persistent.block_array, uint32_t,
                                       (int32_t)b->position[ 0 ] + 16 * (int32_t)under + 256 * (int32_t)b->position[ 2 ] );
    EXPECT_FALSE( ( ground & 0xFF ) == TR_TERRAIN_AIR && ( ( ground >> 8 ) & 0xFF ) == 0 )
        << "lying on the ground, not over air: block " << ground;
    EXPECT_EQ( 0.0f, b->speed[ 1 ] );
}

// --- Digging ------------------------------------------------------------------------------------

// A full cube counts four quarters: digging one throws four "block" pieces,
// each a quarter of the cube. The shipped piece is a cube 0.63 on a side,
// its half side 0.315 read as 645 / 2048 (a model file's numbers are whole
// 2048ths): 0.6298828 on a side, 0.2499075 of a block, the four 0.9996300
// blocks; and 400 kg each, a clod of earth, the four the 1600 kg of a cube
// of earth, whatever was dug: placing a piece builds soil.
TEST_F( ShippedPlay, DiggingACubeThrowsFourQuarterPieces ) {
    StartUnturned();
    AimSimulationAtBody();
    const int32_t shovel = Spawn( kShovel, 0.5f, 0.0f, 0.0f );
    ASSERT_GE( shovel, 0 );
    const neid_t held = Neid( shovel );
    neid_t me = socket_->monster_neid;
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &me, &held, LINK_HOLD, HAND_RIGHT ) );
    // The player looks down at the ground two steps ahead.
    Me()->head_tilt = -60.0f;
    EyelineResultReset( &eyeline_ );
    FindBlockOnEyeline( server.simulation_thread.neighbourhood, Me(), &eyeline_ );
    ASSERT_NE( nullptr, eyeline_.terrain_closest.chunk ) << "no ground in front";
    ASSERT_EQ( (uint32_t)TR_TERRAIN_SOIL, (uint32_t)eyeline_.terrain_closest.block_value )
        << "the spawn's ground is a full cube of soil";
    auto pieces = [ & ]() {
        std::vector<const entity_t *> found;
        ForEachEntityInContext( socket_, [ & ]( const Chunk3d *, const entity_t *e ) {
            if ( e->type == kBlock ) {
                found.push_back( e );
            }
        } );
        return found;
    };
    const size_t before = pieces().size();
    MString error;
    MStringInit( &error );
    EXPECT_EQ( SUCCESS, ActionDispatch( ACTION_DIG, socket_, &server.simulation_thread, &error, nullptr, nullptr,
                                        nullptr, &me, &held, &eyeline_, HAND_RIGHT, 0 ) );
    EXPECT_EQ( "", std::string( MStringText( &error ) ) );
    MStringDestroy( &error );
    const std::vector<const entity_t *> thrown = pieces();
    ASSERT_EQ( before + 4, thrown.size() ) << "a full cube throws its four quarters";
    const bounds_t *b = EntityStaticGetBounds( kBlock, 0, 0 );
    const float sides[ 3 ] = { b->max_x - b->min_x, b->max_y - b->min_y, b->max_z - b->min_z };
    for ( float side : sides ) {
        EXPECT_FLOAT_EQ( 0.6298828f, side ) << "a piece of a dug cube";
    }
    EXPECT_NEAR( 0.9996300f, 4.0f * sides[ 0 ] * sides[ 1 ] * sides[ 2 ], 1e-6f ) << "four pieces make one cube";
    float mass = 0.0f;
    for ( size_t i = before; i < thrown.size(); i++ ) {
        mass += thrown[ i ]->matters.mass;
        EXPECT_EQ( MATTER_EARTH, thrown[ i ]->matters.matter1.matter_id ) << "a clod of earth, not of rock";
    }
    EXPECT_NEAR( 1600.0f, mass, 0.01f );
}

// --- Worn and held ------------------------------------------------------------------------------

// The human's torso spans x -0.25 .. 0.25, y -0.1 .. 0.5, z -0.12 .. 0.12
// (its back at +z). It wears at (0, 0.2, 0.12), the middle of its back; a
// backpack is worn by (0, 0, -0.1), the middle of its front face: the pack
// sits at (0, 0.2, 0.22), its front against the back, spanning z 0.12 ..
// 0.32. The model files' numbers are whole 2048ths, truncated: 0.2 is
// 409 / 2048 = 0.1997070, 0.12 is 245 / 2048 and -0.1 is -204 / 2048, so
// the pack sits at (0, 0.1997070, (245 + 204) / 2048 = 0.2192383).
//
// A hand holds at its arm's hold point: the right arm turns at (0, 0.5, 0)
// and its hand is at (0.325, -0.62, -0.1) from there, at the arm's end (the
// arm spans x 0.25 .. 0.4, y -0.6 .. 0 below the shoulder): read as
// (665, -1269, -204) / 2048 = (0.3247070, -0.6196289, -0.0996094). A sword
// is held by the middle of its hilt, (0, -0.1, 0) read as (0, -204 / 2048,
// 0): its origin (the guard) sits at the hand point less that, (0.3247070,
// -1065 / 2048 = -0.5200195, -0.0996094) from the shoulder, so at rest at
// (0.3247070, 0.5 - 0.5200195 = -0.0200195, -0.0996094); with the right arm
// swung by a degrees about +x, at (0.3247070, 0.5 + y', z') with (y', z')
// that offset turned about x. A ruby is held by its centre: in the left
// hand, mirrored, at (-0.3247070, 0.5 - 0.6196289 = -0.1196289, -0.0996094).
TEST_F( ShippedPlay, AWornPackSitsOnTheBackAndAHeldSwordInTheHand ) {
    StartUnturned();
    AimSimulationAtBody();
    neid_t me = socket_->monster_neid;
    const int32_t pack = Spawn( kBackpack, 1.0f, 0.0f, 0.0f );
    const int32_t right = Spawn( kSword, -1.0f, 0.0f, 0.0f );
    const int32_t left = Spawn( kRuby, 0.0f, 0.0f, 1.0f );
    ASSERT_GE( pack, 0 );
    ASSERT_GE( right, 0 );
    ASSERT_GE( left, 0 );
    const neid_t p = Neid( pack ), r = Neid( right ), l = Neid( left );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &me, &p, LINK_WEAR, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &me, &r, LINK_HOLD, HAND_RIGHT ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &me, &l, LINK_HOLD, HAND_LEFT ) );
    Step( 2 );
    me = socket_->monster_neid;
    struct Row {
        const char *what;
        neid_t item;
        vec3_t at;
    } rows[] = {
        { "the worn backpack", Neid( pack ), { 0.0f, 0.1997070f, 0.2192383f } },
        { "the sword in the right hand", Neid( right ), { 0.3247070f, -0.0200195f, -0.0996094f } },
        { "the ruby in the left hand", Neid( left ), { -0.3247070f, -0.1196289f, -0.0996094f } },
    };
    for ( const Row &row : rows ) {
        const vec3_t d = Offset( me, row.item );
        EXPECT_NEAR( row.at.x, d.x, 1e-4f ) << row.what;
        EXPECT_NEAR( row.at.y, d.y, 1e-4f ) << row.what;
        EXPECT_NEAR( row.at.z, d.z, 1e-4f ) << row.what;
    }
    // Walking: the sword follows the right arm's swing (control 3).
    socket_->motion_flags = MOVE_FLAG_FORWARD;
    int32_t swung = 0;
    for ( int32_t tick = 0; tick < 40; tick++ ) {
        Step( 1 );
        me = socket_->monster_neid;
        const float a = Me()->walk_state[ 3 + 1 ];
        const vec3_t hand = TurnAboutX( vec3_t{ 0.3247070f, -0.5200195f, -0.0996094f }, a );
        const vec3_t d = Offset( me, Neid( right ) );
        EXPECT_NEAR( hand.x, d.x, 1e-4f ) << "tick " << tick;
        EXPECT_NEAR( 0.5f + hand.y, d.y, 1e-4f ) << "tick " << tick;
        EXPECT_NEAR( hand.z, d.z, 1e-4f ) << "tick " << tick;
        swung += std::fabs( a ) > 10.0f ? 1 : 0;
    }
    socket_->motion_flags = 0;
    EXPECT_GT( swung, 0 ) << "the arm never swung";
}

}  // namespace
