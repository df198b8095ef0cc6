// Books and gems: the learnable-skills and energy tags, their glimpse lines,
// the book menu, the reading rule and the tag dump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cs_menu_definition.h"
#include "cs_mtree.h"
#include "s_entity_tag_kinds.h"
#include "s_entity_tags.h"
#include "test_skills_support.h"

namespace {

// One widget of a built menu, copied out of the control tree so that tests compare plain values
// after the menu has been destroyed; width and height hold the widget's width_ref and height_ref.
struct Control {
    int32_t type;
    std::string text;
    std::string action;
    bool enabled;
    int32_t width;
    int32_t height;
};

// Builds on TestSkillsWorld, whose Sentient, NotSentient, Give, Tree, Text and Dump helpers every
// test here relies on; the helpers below wrap one tag call each and turn the result into strings
// or vectors.
class BooksAndGems : public TestSkillsWorld {
  protected:
    // The menu's widgets in order (the root stack left out).
    std::vector<Control> Menu( const entity_t *reader, const entity_t *book ) {
        menu_definition_t menu;
        menu_definition_tInit( &menu );
        EXPECT_EQ( SUCCESS, menu_definition_tCreate( &menu ) );
        // A vertical root stack of 800 by 600 must be open before the tag call, which adds its
        // widgets inside it.
        EXPECT_EQ( SUCCESS, MenuDefinitionStackStart( &menu, CONTROL_STACK_VERTICAL, 800, 600, 0 ) );
        // The 7 passed here returns in the Read button's action as select_id( 7 ), which is why
        // kReadAction holds that number.
        EXPECT_EQ( SUCCESS, TagContainsLearnableSkillsMenu( reader, book, 7, &menu ) );
        std::vector<Control> controls;
        MTreeForEach(
            &menu.tree,
            []( const MTreeNodeVisit *visit, void *context ) -> int32_t {
                const control_definition_t *c = (const control_definition_t *)visit->data;
                // Depth 0 is the root stack opened above, so element 0 of the result is the first
                // widget the tag itself added.
                if ( visit->depth > 0 ) {
                    ( (std::vector<Control> *)context )
                        ->push_back( { c->type, Text( &c->text ), Text( &c->action ), c->enabled != 0, c->width_ref,
                                       c->height_ref } );
                }
                return SUCCESS;
            },
            &controls );
        // The menu is destroyed before returning; the Control values hold std::string copies, so
        // they outlive it.
        menu_definition_tDestroy( &menu );
        return controls;
    }
    static std::vector<std::string> Texts( const std::vector<Control> &controls ) {
        std::vector<std::string> texts;
        for ( const Control &c : controls ) {
            // Separator lines carry no text the tests care about, so they show as "<line>" and are
            // compared by kind.
            texts.push_back( c.type == CONTROL_LINE ? "<line>" : c.text );
        }
        return texts;
    }
    std::string Glimpse( const entity_t *reader, const entity_t *entity ) {
        MString text;
        MStringInit( &text );
        // Energy is appended before the skills line, which fixes the order that
        // EnergyTagsAndTheDump checks on a book carrying both tags.
        EXPECT_EQ( SUCCESS, TagHasEnergyStorageAppendToGlimpseLine( entity, &text ) );
        EXPECT_EQ( SUCCESS, TagContainsLearnableSkillsAppendToGlimpseLine( reader, entity, &text ) );
        std::string s = Text( &text );
        MStringDestroy( &text );
        return s;
    }
    entity_t *Book( int32_t binary_index ) {
        entity_t *book = NotSentient( 3 );
        EXPECT_EQ( SUCCESS, BookAddLearnableSkillsTag( book, binary_index ) );
        return book;
    }
    // A book whose tag holds exactly these bytes, as a save could bring it.
    entity_t *RawBook( const std::vector<uint8_t> &payload ) {
        entity_t *book = NotSentient( 3 );
        // inserted must come back true: the NotSentient entity starts without this tag, so the
        // given bytes become its only learnable-skills tag.
        bool inserted = false;
        EXPECT_EQ( SUCCESS, EntityTagsUpdateMultiTag( &book->tags, TAG_CONTAINS_LEARNABLE_SKILLS, payload.data(),
                                                      (int32_t)payload.size(), &inserted ) );
        EXPECT_TRUE( inserted );
        return book;
    }
    std::string TagDump( const entity_t *entity ) {
        return Dump( [&]( MStream *s, MString *e ) { return EntityDumpTagsMStream( entity, s, e ); } );
    }
};

// The action the Read button must carry; the 7 is the id that Menu passes in.
const char *const kReadAction = "select_id( 7 ); action on selection( any hand, read action ); universal menu update;";

TEST_F( BooksAndGems, TheBookPayloadIsTwentyBytes ) {
    entity_t *book = Book( 5 );
    int32_t count = 0;
    // count is in 16-bit words, so 10 words are the 20 bytes compared below.
    const uint16_t *data = EntityTagsGetMultiTag( &book->tags, TAG_CONTAINS_LEARNABLE_SKILLS, &count );
    ASSERT_NE( nullptr, data );
    ASSERT_EQ( 10, count );
    const uint8_t expected[ 20 ] = { 1, 0, 0, 0, 8, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 35, 0, 0, 0 };
    EXPECT_EQ( 0, memcmp( expected, data, 20 ) );
    // A second subject replaces the first.
    ASSERT_EQ( SUCCESS, BookAddLearnableSkillsTag( book, 12 ) );
    EXPECT_EQ( 12, MArraySize( &book->tags ) ) << "one tag of 2 + 10 words";
    EXPECT_EQ( " - \"Sight I\"", Glimpse( Sentient( 9 ), book ) );
}

TEST_F( BooksAndGems, InvocationThreeToAReaderWithArithmancyAndInvocationOne ) {
    entity_t *reader = Sentient( 9 );
    Give( reader, { 0, 3 } );
    entity_t *book = Book( 5 );
    const std::vector<Control> menu = Menu( reader, book );
    EXPECT_EQ( ( std::vector<std::string>{ "<line>", "The book's subject: Invocation III (Spellcraft)", "Requirements:",
                                           "    Invocation II: only at level I", "    Arithmancy I: ok",
                                           "    Expression II: missing", "Read" } ),
               Texts( menu ) );
    // Seven widgets: the separator, five labels and the button, which is why the loop checks
    // indices 1 to 5.
    ASSERT_EQ( 7u, menu.size() );
    for ( size_t i = 1; i < 6; i++ ) {
        EXPECT_EQ( CONTROL_LABEL, menu[ i ].type );
        EXPECT_EQ( 745, menu[ i ].width );
        EXPECT_EQ( 40, menu[ i ].height );
    }
    EXPECT_EQ( CONTROL_BUTTON, menu[ 6 ].type );
    // Two requirement lines are not ok, so the button is shown but disabled.
    EXPECT_FALSE( menu[ 6 ].enabled ) << "Read only when every line is ok";
    EXPECT_EQ( kReadAction, menu[ 6 ].action );
    const Skill *missing = nullptr;
    int32_t missing_level = 0;
    // The rule agrees with the menu, and of the two unmet lines it reports Invocation at level 2,
    // the one listed first in the menu.
    EXPECT_FALSE( EntityHasAllRequirementsFor( reader, SkillTreeGetSkillByName( Tree(), "Invocation" ), 3, &missing,
                                               &missing_level ) );
    ASSERT_NE( nullptr, missing );
    EXPECT_EQ( "Invocation", Text( &missing->name ) );
    EXPECT_EQ( 2, missing_level );
    // The glimpse names only the subject; it does not say whether this reader can read the book.
    EXPECT_EQ( " - \"Invocation III\"", Glimpse( reader, book ) );
}

TEST_F( BooksAndGems, ReadingRuleAndMenuRows ) {
    struct Row {
        // Binary indices handed to Give before the book is opened.
        std::initializer_list<int32_t> reader_bits;
        int32_t subject;
        // Menu rows after the separator and the subject line, with the Read button stripped off
        // when the row expects one.
        std::vector<std::string> lines;  // after the subject line
        bool button;
        bool enabled;
        // The expected result of EntityHasAllRequirementsFor for the same reader and subject, so
        // the rule and the menu are checked against each other.
        bool rule;
        const char *fault;
    } rows[] = {
        { {}, 12, { "Requirements:", "    none" }, true, true, true, "level I without requirements" },
        { { 20 }, 13, { "Requirements:", "    Sight I: missing", "    Expanse I: ok" }, true, false, false,
          "the level below decides" },
        { { 20, 12 }, 13, { "Requirements:", "    Sight I: ok", "    Expanse I: ok" }, true, true, true,
          "every line ok" },
        { { 12 }, 12, { "You have already mastered this skill." }, false, false, true, "a mastered level" },
        { { 0, 16 }, 18, { "Requirements:", "    Arithmancy I: ok", "    Awareness I: ok" }, true, true, true,
          "two requirements met" },
        { { 0 }, 18, { "Requirements:", "    Arithmancy I: ok", "    Awareness I: missing" }, true, false, false,
          "the second requirement missing" },
    };
    // Each row gets a fresh reader and book, so bits given in one row do not carry over into the
    // next.
    for ( const Row &r : rows ) {
        entity_t *reader = Sentient( 9 );
        Give( reader, r.reader_bits );
        entity_t *book = Book( r.subject );
        const std::vector<Control> menu = Menu( reader, book );
        std::vector<std::string> texts = Texts( menu );
        ASSERT_GE( texts.size(), 2u ) << r.fault;
        // Drops the "<line>" separator and the subject line; the button, if any, is popped off
        // next, so only the requirement rows remain.
        std::vector<std::string> lines( texts.begin() + 2, texts.end() );
        if ( r.button ) {
            ASSERT_FALSE( lines.empty() ) << r.fault;
            EXPECT_EQ( "Read", lines.back() ) << r.fault;
            EXPECT_EQ( r.enabled, menu.back().enabled ) << r.fault;
            lines.pop_back();
        }
        EXPECT_EQ( r.lines, lines ) << r.fault;
        const SkillFamily *family = nullptr;
        const Skill *skill = nullptr;
        int32_t level = 0;
        // Turns the book's binary index into the skill and level that the rule is asked about.
        SkillTreeGetSkillLevelForBinaryIndex( Tree(), r.subject, &family, &skill, &level );
        const Skill *missing = nullptr;
        // A sentinel: when the rule is met, the outputs must keep their starting values, so -5
        // shows they were never written.
        int32_t missing_level = -5;
        EXPECT_EQ( r.rule, EntityHasAllRequirementsFor( reader, skill, level, &missing, &missing_level ) ) << r.fault;
        if ( r.rule ) {
            EXPECT_EQ( nullptr, missing ) << "outputs untouched when met";
            EXPECT_EQ( -5, missing_level );
        }
    }
    entity_t *reader = Sentient( 9 );
    Give( reader, { 12 } );
    // A mastered subject adds " (mastered)" to the glimpse, while the menu for the same case shows
    // no Read button.
    EXPECT_EQ( " - \"Sight I\" (mastered)", Glimpse( reader, Book( 12 ) ) );
}

TEST_F( BooksAndGems, EmptyAndDamagedBookTags ) {
    entity_t *reader = Sentient( 9 );
    // 35 bits, none set: a book without a subject.
    entity_t *empty = RawBook( { 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 35, 0, 0, 0 } );
    // A well-formed tag with no bit set gives an empty glimpse but still a menu, which says the
    // book is empty.
    EXPECT_EQ( "", Glimpse( reader, empty ) );
    EXPECT_EQ( ( std::vector<std::string>{ "<line>", "This book appears to be empty." } ), Texts( Menu( reader, empty ) ) );
    struct Row {
        std::vector<uint8_t> payload;
        const char *dump;
        const char *fault;
    } rows[] = {
        { { 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 64, 0, 0, 0 },
          "01.00.00.00.08.00.00.00.00.00.00.00.00.01.00.00.40.00.00.00", "a bit beyond the tree's 35" },
        { { 1, 0, 0, 0, 8, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 35, 0, 0, 0, 0, 0 },
          "01.00.00.00.08.00.00.00.20.00.00.00.00.00.00.00.23.00.00.00.00.00", "two bytes too many" },
        { { 1, 0, 0, 0, 8, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0 }, "01.00.00.00.08.00.00.00.20.00.00.00.00.00.00.00",
          "the bit count missing" },
        { { 2, 0, 0, 0, 8, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 35, 0, 0, 0 },
          "02.00.00.00.08.00.00.00.20.00.00.00.00.00.00.00.23.00.00.00", "more words than the bytes hold" },
    };
    // Each damaged payload behaves like a missing tag in the glimpse, the menu and the getter, but
    // the dump still prints its bytes raw.
    for ( const Row &r : rows ) {
        entity_t *book = RawBook( r.payload );
        EXPECT_EQ( "", Glimpse( reader, book ) ) << r.fault;
        EXPECT_TRUE( Menu( reader, book ).empty() ) << r.fault << ": counts as no tag";
        MBitField set;
        MBitFieldInit( &set );
        bool found = true;
        // found starts as true, so the false checked next must have been written by the getter.
        EXPECT_EQ( SUCCESS, EntityTagsGetTagContainsLearnableSkills( book, &set, &found ) );
        EXPECT_FALSE( found ) << r.fault;
        MBitFieldDestroy( &set );
        // Two header words plus the payload: 20 bytes give 12 words (24 bytes), 22 give 13 and 16
        // give 10; the bytes are printed as two-digit hex, so 35 shows as 23 and 64 as 40.
        const int32_t words = 2 + (int32_t)r.payload.size() / 2;
        EXPECT_EQ( "=== Tags: " + std::to_string( words ) + " data elements (" + std::to_string( words * 2 ) +
                       " bytes) ===\n#01 [+00]: Contains learnable skills = " + r.dump + "\n",
                   TagDump( book ) )
            << r.fault << ": shown raw";
    }
}

TEST_F( BooksAndGems, EnergyTagsAndTheDump ) {
    entity_t *reader = Sentient( 9 );
    entity_t *plain = NotSentient( 3 );
    // An entity with no tags still gets the dump header, with zero elements and "No tags.".
    EXPECT_EQ( "=== Tags: 0 data elements (0 bytes) ===\nNo tags.\n", TagDump( plain ) );
    EXPECT_EQ( "", Glimpse( reader, plain ) );

    entity_t *gem = NotSentient( 27 );
    const int32_t storage[ 2 ] = { 300, 500 };
    bool inserted = false;
    // Two int32 values, current then maximum, make an 8-byte payload.
    ASSERT_EQ( SUCCESS, EntityTagsUpdateMultiTag( &gem->tags, TAG_HAS_ENERGY_STORAGE, storage, 8, &inserted ) );
    EXPECT_EQ( " - Energy: 300 / 500", Glimpse( reader, gem ) );
    // Only the current value changes; the getter below still reads 500 as the maximum.
    EXPECT_TRUE( EntityTagsSetEnergyStorageCurrent( gem, 120 ) );
    int32_t current = 0;
    int32_t maximum = 0;
    ASSERT_TRUE( EntityTagsGetTagHasEnergyStorage( gem, &current, &maximum ) );
    EXPECT_EQ( 120, current );
    EXPECT_EQ( 500, maximum );
    menu_definition_t menu;
    menu_definition_tInit( &menu );
    ASSERT_EQ( SUCCESS, menu_definition_tCreate( &menu ) );
    ASSERT_EQ( SUCCESS, MenuDefinitionStackStart( &menu, CONTROL_STACK_VERTICAL, 800, 600, 0 ) );
    ASSERT_EQ( SUCCESS, TagHasEnergyStorageMenu( gem, &menu ) );
    // An entity without the energy tag adds no widget, so the only label is the gem's.
    ASSERT_EQ( SUCCESS, TagHasEnergyStorageMenu( plain, &menu ) );
    std::vector<std::string> labels;
    MTreeForEach(
        &menu.tree,
        []( const MTreeNodeVisit *visit, void *context ) -> int32_t {
            if ( visit->depth > 0 ) {
                ( (std::vector<std::string> *)context )->push_back( Text( &( (const control_definition_t *)visit->data )->text ) );
            }
            return SUCCESS;
        },
        &labels );
    menu_definition_tDestroy( &menu );
    EXPECT_EQ( ( std::vector<std::string>{ "Energy: 120 / 500" } ), labels );

    // A book with an energy tag after its subject, and a value tag and a
    // presence tag in between.
    entity_t *book = Book( 5 );
    // Appended as raw words after the 12-word skills tag: the dump places them at word offsets 12
    // and 14, so the first one spans two words and the second one word.
    const uint16_t extra[] = { 0x0012, 0x0007, 0x8003 };
    for ( uint16_t w : extra ) {
        ASSERT_EQ( SUCCESS, MArrayAppend( &book->tags, &w ) );
    }
    // The energy tag takes 2 header words plus 4 payload words at offset 15, so the total is 12 +
    // 2 + 1 + 6 = 21 words, or 42 bytes; its payload dumps as 300 and 500 in little-endian, 2c.01
    // and f4.01.
    ASSERT_EQ( SUCCESS, EntityTagsUpdateMultiTag( &book->tags, TAG_HAS_ENERGY_STORAGE, storage, 8, &inserted ) );
    // A well-formed skills tag dumps with its family and subject instead of raw bytes, unlike the
    // damaged ones above.
    EXPECT_EQ( "=== Tags: 21 data elements (42 bytes) ===\n"
               "#01 [+00]: Contains learnable skills = Spellcraft: Invocation III\n"
               "#02 [+12]: <Unknown> = 7\n"
               "#03 [+14]: <Unknown>\n"
               "#04 [+15]: Has energy storage = 2c.01.00.00.f4.01.00.00\n",
               TagDump( book ) );
    EXPECT_EQ( " - Energy: 300 / 500 - \"Invocation III\"", Glimpse( reader, book ) ) << "energy first, then the book";
}

// An energy payload of another size can only come from a save: no storage,
// never a failed assertion.
TEST_F( BooksAndGems, AnEnergyTagOfTheWrongSizeIsNoStorage ) {
    entity_t *gem = NotSentient( 28 );
    const int32_t storage[ 1 ] = { 300 };
    bool inserted = false;
    // The 4-byte payload is stored as given; only the readers refuse it.
    ASSERT_EQ( SUCCESS, EntityTagsUpdateMultiTag( &gem->tags, TAG_HAS_ENERGY_STORAGE, storage, 4, &inserted ) );
    int32_t current = -1;
    int32_t maximum = -1;
    // The getter reports false and leaves its outputs alone, so current keeps its -1.
    EXPECT_FALSE( EntityTagsGetTagHasEnergyStorage( gem, &current, &maximum ) );
    EXPECT_EQ( -1, current );
    // Setting the current value fails on the same tag, and the glimpse shows nothing.
    EXPECT_FALSE( EntityTagsSetEnergyStorageCurrent( gem, 5 ) );
    EXPECT_EQ( "", Glimpse( Sentient( 9 ), gem ) );
}

}  // namespace
