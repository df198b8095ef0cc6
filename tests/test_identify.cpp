// The identification reports of the debug tools, checked against the model
// files' values worked out by hand.
#include <gtest/gtest.h>

#include <string>

#include "cs_model_io.h"
#include "s_entity.h"
#include "s_entity_server_model.h"
#include "s_interactive_socket.h"
#include "s_vm_direct_debug.h"
#include "test_world_support.h"

namespace {

#define TYPE_BOX 4
#define TYPE_DAGGER 7
#define TYPE_WOLF 9
#define TYPE_BLOOD 13
#define TYPE_SWORD 14

// Builds each type's identification report and cuts it at a marker line. It also reaches the
// loaded model of a type so a test can change it and read the report again.
class Identification : public TestWorld {
  protected:
    // Calls IdentifyType for subtype 0 and copies the text into a std::string before the MString
    // is destroyed. A failed call is recorded as a non-fatal failure, so the report, possibly
    // partial, is still returned.
    std::string TypeReport( int32_t type ) {
        MString text;
        MStringInit( &text );
        EXPECT_EQ( SUCCESS, IdentifyType( &text, type, 0 ) ) << ErrorText();
        std::string report = MStringText( &text );
        MStringDestroy( &text );
        return report;
    }
    // The report from its first line starting with the text.
    static std::string From( const std::string &report, const char *start ) {
        // Returns everything from the first occurrence of the text to the end of the report. When
        // the text is absent, it returns a marker naming the missing text, so the comparison fails
        // with a readable message instead of an empty string.
        const size_t at = report.find( start );
        return at == std::string::npos ? std::string( "<no line starts with " ) + start + ">" : report.substr( at );
    }
    // Returns the model itself, not a copy. An edit made through it shows in later reports, which
    // the slash test relies on, and it stays in place for the rest of the run unless it is
    // restored.
    model_subtype_t *Model( int32_t type ) { return ServerModelsGetSubtype( type, 0 ); }
};

TEST_F( Identification, TypeReportsFollowTheClassOfTheType ) {
    struct Case {
        const char *name;
        int32_t type;
        const char *from;
        std::string expected;
    } cases[] = {
        // Threshold 90, hit 4: minor 90, death 9000 / 4 + 90 = 2340, destroy
        // 60 / 4 + 90 = 105, over 19.6 and square-rooted; slash 100 against
        // sword 20 and dagger 12: ceil( 9000 / 2000 ) = 5 and ceil( 9000 /
        // 1200 ) = 8 hits, robustness 60 one hit each.
        { "a living type prints its lifetimes, a three-column fall and its slash hits", TYPE_WOLF, "Class:",
          "Class: Non-decorative > Alive > Non-rooted\nRobustness: 60\nDeath level: 9000\n"
          "Healing full period: 3277 seconds\nSleep increase full period: 16384 seconds\n"
          "Sleep decrease full period: 5462 seconds\nStamina regeneration full period: 1639 seconds\n"
          "Spirit regeneration full period: infinite\nHunger full period: 983040 seconds\n"
          "Hit damage: fall range, minor/death/destroy:\n    distance (m): 4.6 - 119.4 - 5.4\n"
          "    speeds (m/s): 9.49 - 48.37 - 10.25\nSlash resistance until dead: 5 - 8 hits\n"
          "Slash resistance until destroyed: 1 - 1 hits\n" },
        { "a box contains and is held; a dead type prints the two-column fall; a fall divisor of 0 makes it unbounded",
          TYPE_BOX,
          "Capabilities",
          "Capabilities (parent/child): contain yes/no, hold no/yes, wear no/no\nCan be stable: yes\n"
          "Gravity: yes\nCollisions: yes\nTemporary: no\nClass: Non-decorative > Dead\nRobustness: 0\n"
          "Hit damage: fall range, minor/destroy:\n    distance (m): 0.0 - inf\n    speeds (m/s): 0.00 - inf\n"
          "Slash resistance: infinite\n" },
        { "a decorative type stops at its class line", TYPE_BLOOD, "Class:", "Class: Decorative\n" },
        { "a slasher compares its damage with the sword's and the dagger's", TYPE_SWORD, "Slash resistance",
          "Slash resistance: infinite\nDeal slash damage (relative): 1.00 vs. sword ; 1.67 vs. dagger\n" },
        { "masses and temperature are fixed point over 2048", TYPE_WOLF, "Mass 1:",
          "Mass 1: 35.000 kilograms ( meat )\nMass 2: 3.500 kilograms ( water )\n" },
    };
    // Most cases compare the whole tail from the marker to the end of the report, so the expected
    // text must hold every line that follows the marker.
    for ( const Case &c : cases ) {
        const std::string report = TypeReport( c.type );
        const std::string tail = From( report, c.from );
        // The mass lines are followed by other lines, so only a prefix is compared. The
        // temperature line is then searched for anywhere in the report.
        if ( std::string( c.from ) == "Mass 1:" ) {
            EXPECT_EQ( c.expected, tail.substr( 0, c.expected.size() ) ) << c.name;
            EXPECT_NE( std::string::npos, report.find( "Temperature: 38.0 degrees\n" ) ) << c.name;
        } else {
            EXPECT_EQ( c.expected, tail ) << c.name;
        }
    }
    // The report opens with the type's name and number in a starred header, followed directly by
    // the sorted extent.
    EXPECT_EQ( 0u, TypeReport( TYPE_WOLF ).find( "*** wolf ( 9 ) ***\nSorted extent: " ) );
}

TEST_F( Identification, SlashHitsAreCeiledAndAWeaponOfNoDamageIsInfinite ) {
    model_subtype_t *wolf = Model( TYPE_WOLF );
    model_subtype_t *sword = Model( TYPE_SWORD );
    // The two model fields are saved here and written back at the end. Only EXPECT checks come in
    // between, so the restore runs even when a check fails.
    const uint16_t sensitivity = wolf->slash_damage;
    const uint16_t sword_damage = sword->deal_slash_damage;
    // Sword 20, dagger 12, sensitivity 3: death 9000 takes 150 and 250 hits,
    // robustness 60 takes 1 and 2.
    wolf->slash_damage = 3;
    EXPECT_EQ( "Slash resistance until dead: 150 - 250 hits\nSlash resistance until destroyed: 1 - 2 hits\n",
               From( TypeReport( TYPE_WOLF ), "Slash resistance" ) );
    // With the sword dealing 0, its column prints infinite while the dagger's column is unchanged.
    // In the sword's own report, the comparison of 0 against its own 0 also prints infinite, and 0
    // against 12 prints 0.00.
    sword->deal_slash_damage = 0;
    EXPECT_EQ( "Slash resistance until dead: infinite - 250 hits\nSlash resistance until destroyed: infinite - 2 hits\n",
               From( TypeReport( TYPE_WOLF ), "Slash resistance" ) );
    EXPECT_EQ( "Deal slash damage (relative): infinite vs. sword ; 0.00 vs. dagger\n",
               From( TypeReport( TYPE_SWORD ), "Deal slash damage" ) );
    wolf->slash_damage = sensitivity;
    sword->deal_slash_damage = sword_damage;
}

// These cases show the full scale is 32768 times the multiplier, divided by the rate and rounded
// up. Rate 32768 at multiplier 1 gives exactly 1 second, and a rate of 0 prints infinite whatever
// the multiplier.
TEST_F( Identification, LifetimesAreCeiledSecondsOfAFullScale ) {
    struct Case {
        uint16_t rate;
        int32_t multiplier;
        const char *expected;
    } cases[] = {
        { 0, 1, "Healing full period: infinite\n" },
        { 0, 60, "Healing full period: infinite\n" },
        { 1, 1, "Healing full period: 32768 seconds\n" },
        { 7, 60, "Healing full period: 280869 seconds\n" },  // 1966080 / 7 = 280868.57
        { 32768, 1, "Healing full period: 1 seconds\n" },
    };
    for ( const Case &c : cases ) {
        MString text;
        MStringInit( &text );
        ASSERT_EQ( SUCCESS, PrintFullPeriod2( &text, "Healing", c.rate, c.multiplier ) );
        EXPECT_STREQ( c.expected, MStringText( &text ) ) << "rate " << c.rate;
        MStringDestroy( &text );
    }
    // A null text is accepted and still reports SUCCESS.
    EXPECT_EQ( SUCCESS, PrintFullPeriod2( nullptr, "Healing", 1, 1 ) ) << "no text: nothing to do";
}

TEST_F( Identification, TheLivingStateLines ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    // The player's body is reached through the monster id held by the socket that AddPlayer
    // returned.
    entity_t *body = NeidToEcCore( &socket->monster_neid );
    body->damaged = 5;
    body->poisoned = 16384;
    body->hunger = 1;
    body->sleepy = 32767;
    // The death level is read from the body's model, so the expected line does not hard-code a
    // value tied to the player's type.
    const int32_t death = Model( body->type )->death_level;
    MString text;
    MStringInit( &text );
    ASSERT_EQ( SUCCESS, Identify( body, &text ) );
    char expected[ 128 ];
    // Each value is right-aligned in five columns, so the line's layout is checked together with
    // its numbers.
    snprintf( expected, sizeof( expected ), "damaged =     5 (death at %5d) ; poisoned = 16384 ; hunger =     1\n",
              death );
    EXPECT_STREQ( expected, MStringText( &text ) );
    MStringDestroy( &text );
    // The perceived percentages: only 0 shows 0, only full shows 100.
    EXPECT_EQ( 0, PercentPerceptual( 0 ) );
    // 1 shows 1 and 32767 shows 99, where plain rounding of a share of 32768 would give 0 and 100.
    // Only the two ends of the scale reach 0 and 100.
    EXPECT_EQ( 1, PercentPerceptual( 1 ) );
    EXPECT_EQ( 50, PercentPerceptual( 16384 ) );
    EXPECT_EQ( 99, PercentPerceptual( 32767 ) );
    EXPECT_EQ( 100, PercentPerceptual( 32768 ) );
}

}  // namespace
