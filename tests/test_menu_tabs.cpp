// The universal menu's tabs that describe the examined entity, read back as
// the client reads message 4: the skills tab's disciplines, the chosen
// family's skills with the examined entity's levels, and the description of
// what is chosen; names typed into the choice variables that the tree lacks;
// the health tab's condition sheet and afflictions; the dezav tab's spell
// lists; and the details of one spell with what learning it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "cs_marray_uint8.h"
#include "cs_mbitfield.h"
#include "s_entity_modify.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "cs_ms_parser_drivers.h"
#include "s_entity_spell_edit.h"
#include "s_vm_hud.h"
#include "s_entity_skills.h"
#include "s_hud_tabs.h"
#include "s_interactive_socket.h"
#include "s_matter_descriptor.h"
#include "s_entity_server_model.h"
#include "s_menu_operations.h"
#include "s_sim_hands.h"
#include "s_skill_tree.h"
#include "test_scripting_support.h"
#include "test_skill_levels.h"
#include "test_support.h"

namespace {

using Text = TestText;
using Controls = std::vector<DecodedControl>;

const int32_t kAppleType = 3;

class MenuTabs : public ScriptingWorld {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( ScriptingWorld::SetUp() );
        socket_ = AddScriptingPlayer();
        ASSERT_NE( nullptr, socket_ );
        player_ = socket_->monster_neid;
    }

    void SetNumber( const char *name, int32_t value ) {
        ASSERT_EQ( SUCCESS, InteractiveSocketSetNumberVariable( socket_, name, value, nullptr ) );
    }
    void SetText( const char *name, const char *value ) {
        Text text( value );
        ASSERT_EQ( SUCCESS, InteractiveSocketSetTextVariable( socket_, name, &text.s, nullptr ) );
    }
    void Examine( const neid_t &target, int32_t tab ) {
        int32_t handle = -1;
        ASSERT_EQ( SUCCESS, InsertEntityHandle( &player_, &target, &handle ) );
        examined_ = handle;
        SetNumber( "examined handle", handle );
        SetNumber( "active tab", tab );
    }

    // The menu a typed "universal menu update" sends; what the console got
    // in *console (else it must be empty).
    Controls Menu( std::string *console = nullptr ) {
        ServerQueueEmpty();
        const int32_t before = ConsoleLineCount( socket_ );
        Type( socket_, "universal menu update" );
        server.nc.transport_type = fixture_transport_;
        Step( 1 );
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        const std::string shown = ConsoleSince( socket_, before );
        if ( console != nullptr ) {
            *console = shown;
        } else {
            EXPECT_EQ( "", shown );
        }
        const MArray *menu = WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU );
        return menu != nullptr ? DecodeMenuMessage( menu ) : Controls();
    }

    // The player's body learns exactly these levels (binary indices).
    void Skills( std::initializer_list<int32_t> levels ) { SetSkills( NeidToEcCore( &player_ ), levels ); }

    int32_t MenuTabsHandle() const { return examined_; }

    InteractiveSocket *socket_ = nullptr;
    neid_t player_ = { nullptr, -1, 0 };
    int32_t examined_ = -1;
};

// The index of the first control with the text from `from` on; -1 when none.
int32_t Find( const Controls &c, const std::string &text, int32_t from = 0 ) {
    for ( int32_t i = from; i < (int32_t)c.size(); i++ ) {
        if ( c[ i ].text == text ) {
            return i;
        }
    }
    return -1;
}

// The labels inside the subtree of the control at `at`.
std::vector<DecodedControl> Under( const Controls &c, int32_t at ) {
    std::vector<DecodedControl> under;
    for ( int32_t i = at + 1; at >= 0 && i < (int32_t)c.size() && c[ i ].depth > c[ at ].depth; i++ ) {
        if ( c[ i ].type == CONTROL_LABEL ) {
            under.push_back( c[ i ] );
        }
    }
    return under;
}

// The scrollable stack right after the title's stack (the title's label is
// at `title`; its stack is its parent, the list that stack's next sibling).
int32_t ListAfterTitle( const Controls &c, const std::string &title ) {
    const int32_t label = Find( c, title );
    if ( label < 0 ) {
        return -1;
    }
    for ( int32_t i = label + 1; i < (int32_t)c.size(); i++ ) {
        if ( c[ i ].scrollable != 0 && c[ i ].depth == c[ label ].depth - 1 ) {
            return i;
        }
    }
    return -1;
}

std::vector<std::string> Texts( const std::vector<DecodedControl> &rows ) {
    std::vector<std::string> texts;
    for ( const DecodedControl &row : rows ) {
        texts.push_back( row.text );
    }
    return texts;
}

TEST_F( MenuTabs, SkillsListTheDisciplinesAndTheChosenFamilysLevels ) {
    Examine( player_, 3 );
    Skills( { SkillLevel( "Arithmancy", 1 ), SkillLevel( "Arithmancy", 2 ), SkillLevel( "Invocation", 1 ) } );
    SetText( "open discipline", "Spellcraft" );
    SetText( "open skill", "Arithmancy" );
    const Controls c = Menu();

    const int32_t disciplines = ListAfterTitle( c, "DISCIPLINES" );
    ASSERT_GE( disciplines, 0 );
    EXPECT_EQ( 745, c[ disciplines ].width );
    EXPECT_EQ( 760, c[ disciplines ].height );
    EXPECT_EQ( 0, c[ disciplines ].spacing[ 0 ] );
    EXPECT_EQ( 2, c[ disciplines ].spacing[ 1 ] );
    const std::vector<DecodedControl> families = Under( c, disciplines );
    EXPECT_EQ( ( std::vector<std::string>{ "Spellcraft", "Perception", "Inception" } ), Texts( families ) );
    for ( const DecodedControl &row : families ) {
        SCOPED_TRACE( row.text );
        // 745 less the scroll bar's 32 is 713, less the 18 of the paddings.
        EXPECT_EQ( 695 + 18, row.width );
        EXPECT_EQ( 40 + 18, row.height );
        EXPECT_EQ( 9, row.padding[ 0 ] );
        EXPECT_EQ( 9, row.padding[ 3 ] );
        EXPECT_EQ( 1, row.selectable );
        EXPECT_EQ( row.text == "Spellcraft" ? 128 : 0, row.style );
        EXPECT_EQ( "player set text( \"open discipline\", \"" + row.text +
                       "\" ); player set text( \"open skill\", \"\" ); universal menu;",
                   row.action );
    }

    const int32_t skills = ListAfterTitle( c, "SKILLS" );
    ASSERT_GE( skills, 0 );
    EXPECT_EQ( 340, c[ skills ].height );
    const std::vector<DecodedControl> rows = Under( c, skills );
    EXPECT_EQ( ( std::vector<std::string>{ "Arithmancy II", "Invocation I", "Expression (unexplored)",
                                           "Focus (unexplored)" } ),
               Texts( rows ) );
    ASSERT_EQ( 4u, rows.size() );
    EXPECT_EQ( 128, rows[ 0 ].style );
    EXPECT_EQ( 0, rows[ 1 ].style );
    EXPECT_EQ( "player set text( \"open skill\", \"Invocation\" ); universal menu;", rows[ 1 ].action );

    const int32_t information = ListAfterTitle( c, "INFORMATION" );
    ASSERT_GE( information, 0 );
    const std::vector<DecodedControl> info = Under( c, information );
    ASSERT_EQ( 1u, info.size() );
    EXPECT_EQ( "An obscure magical skill dealing with numbers and their relationships: the cold logic of comparison "
               "and the chaotic randomness of chance. Max level: III",
               info[ 0 ].text );
    EXPECT_EQ( 713, info[ 0 ].width );
    EXPECT_EQ( 340, info[ 0 ].height );
    EXPECT_EQ( 9, info[ 0 ].padding[ 1 ] );
    EXPECT_EQ( 0, info[ 0 ].padding[ 2 ] );

    // The family alone: its description.
    SetText( "open skill", "" );
    const Controls family = Menu();
    const std::vector<DecodedControl> about = Under( family, ListAfterTitle( family, "INFORMATION" ) );
    ASSERT_EQ( 1u, about.size() );
    EXPECT_EQ( 0u, about[ 0 ].text.rfind( "Spell composition: binding spell fragments", 0 ) );
}

TEST_F( MenuTabs, SkillsOfAnEntityWithoutSkillsAreUnexplored ) {
    const neid_t apple = Spawn( socket_, kAppleType );
    ASSERT_EQ( 0u, NeidToEcCore( &apple )->flags & ENTITY_FLAG_SENTIENT );
    Examine( apple, 3 );
    SetText( "open discipline", "Spellcraft" );
    const Controls c = Menu();
    EXPECT_EQ( ( std::vector<std::string>{ "Arithmancy (unexplored)", "Invocation (unexplored)",
                                           "Expression (unexplored)", "Focus (unexplored)" } ),
               Texts( Under( c, ListAfterTitle( c, "SKILLS" ) ) ) );
}

// What a typed command may leave in the two choices: the places that depend
// on a choice naming nothing stay empty, and the menu is still sent.
TEST_F( MenuTabs, ChoicesThatNameNothingShowNothing ) {
    struct Case {
        const char *discipline;
        const char *skill;
        std::vector<std::string> skills;
        size_t information;  // labels in INFORMATION
    };
    const Case cases[] = {
        { "", "Arithmancy", { "Select a discipline in the left pane." }, 0 },
        { "No such art", "", {}, 0 },
        { "No such art", "Arithmancy", {}, 0 },
        { "Spellcraft", "No such skill", { "Arithmancy (unexplored)", "Invocation (unexplored)",
                                           "Expression (unexplored)", "Focus (unexplored)" }, 0 },
        { "Perception", "Arithmancy", {}, 0 },  // a skill of another family
    };
    Examine( player_, 3 );
    Skills( {} );
    for ( const Case &k : cases ) {
        SCOPED_TRACE( std::string( k.discipline ) + " / " + k.skill );
        SetText( "open discipline", k.discipline );
        SetText( "open skill", k.skill );
        std::string console;
        const Controls c = Menu( &console );
        EXPECT_EQ( "", console );
        ASSERT_FALSE( c.empty() ) << "no menu sent";
        if ( std::string( k.discipline ) == "Perception" ) {
            EXPECT_EQ( 5u, Under( c, ListAfterTitle( c, "SKILLS" ) ).size() );
        } else {
            EXPECT_EQ( k.skills, Texts( Under( c, ListAfterTitle( c, "SKILLS" ) ) ) );
        }
        EXPECT_EQ( k.information, Under( c, ListAfterTitle( c, "INFORMATION" ) ).size() );
        for ( const DecodedControl &row : Under( c, ListAfterTitle( c, "DISCIPLINES" ) ) ) {
            EXPECT_EQ( row.text == k.discipline ? 128 : 0, row.style ) << row.text;
        }
    }
}

// A choice variable of the wrong type stops the build with the reason, and
// nothing is sent.
TEST_F( MenuTabs, MistypedChoiceIsReportedAndNothingSent ) {
    Examine( player_, 3 );
    SetText( "open discipline", "Spellcraft" );
    SetNumber( "open skill", 4 );
    std::string console;
    const Controls c = Menu( &console );
    EXPECT_TRUE( c.empty() );
    EXPECT_NE( std::string::npos, console.find( "'open skill': 'text' expected" ) ) << console;
}

// --- Health ---------------------------------------------------------------------------------

const int32_t kTreeType = 6;
const int32_t kWolfType = 9;
const int32_t kScrollType = 30;

// The column a section title heads: the title's label sits in the title's
// own stack, which sits in the column. -1 when the title is missing.
int32_t ColumnOf( const Controls &c, const std::string &title ) {
    const int32_t label = Find( c, title );
    for ( int32_t i = label - 1; label >= 0 && i >= 0; i-- ) {
        if ( c[ i ].depth == c[ label ].depth - 2 ) {
            return i;
        }
    }
    return -1;
}

// The column's texts in order, a separator line read as "--".
std::vector<std::string> Sheet( const Controls &c, int32_t column ) {
    std::vector<std::string> texts;
    for ( int32_t i = column + 1; column >= 0 && i < (int32_t)c.size() && c[ i ].depth > c[ column ].depth; i++ ) {
        if ( c[ i ].type == CONTROL_LINE ) {
            texts.push_back( "--" );
        } else if ( c[ i ].type == CONTROL_LABEL && !c[ i ].text.empty() ) {
            texts.push_back( c[ i ].text );
        }
    }
    return texts;
}

class HealthTab : public MenuTabs {
  protected:
    // A scroll with the source's spells written on it.
    neid_t Scroll( const std::string &written ) {
        const neid_t scroll = Body( kScrollType, 0 );
        NeidToEcCore( &scroll )->capabilities |= CAP_WRITTEN_SPELLS;
        EXPECT_EQ( SUCCESS, EntityModifyAddFlag( ENTITY_FLAG_HAS_WRITTEN_SPELLS, &scroll ) );
        parser_t scratch;
        parser_tInit( &scratch );
        parser_tCreate( &scratch );
        EntityScriptsConfigureParser( &scratch, 0 );
        Text problem;
        int32_t entry = 0;
        EXPECT_EQ( SUCCESS, ParserAppend( nullptr, NeidToEcCore( &scroll )->written_spells, &scratch, written.data(),
                                          (int32_t)written.size(), "written", 0, &entry, nullptr, &problem.s ) );
        parser_tDestroy( &scratch );
        EXPECT_EQ( "", problem.str() );
        return scroll;
    }

    // A body of the type, alive and rooted as `flags` says, at rest.
    neid_t Body( int32_t type, uint64_t flags ) {
        const neid_t body = Spawn( socket_, type );
        entity_t *e = NeidToEcCore( &body );
        e->flags = ( e->flags & ~( ENTITY_FLAG_ALIVE | ENTITY_FLAG_ROOTED ) ) | flags;
        e->spirit = 0;
        e->damaged = 0;
        e->poisoned = 0;
        e->hunger = 0;
        e->sleepy = 0;
        e->burning = 0;
        e->conscious = 1;
        e->matters.temperature = 20.0f;
        return body;
    }
};

TEST_F( HealthTab, ARootedPlantShowsNoAttributeRowsButItsAfflictions ) {
    const neid_t tree = Body( kTreeType, ENTITY_FLAG_ALIVE | ENTITY_FLAG_ROOTED );
    NeidToEcCore( &tree )->matters.temperature = 12.4f;
    Examine( tree, 1 );
    const Controls c = Menu();
    EXPECT_EQ( ( std::vector<std::string>{ "CONDITION", "Temperature: 12 degrees" } ),
               Sheet( c, ColumnOf( c, "CONDITION" ) ) );
    const int32_t condition = ColumnOf( c, "CONDITION" );
    ASSERT_GE( condition, 0 );
    EXPECT_EQ( 745, c[ condition ].width );
    EXPECT_EQ( 820, c[ condition ].height );
    EXPECT_EQ( 3, c[ condition ].horizontal_alignment );
    ASSERT_GE( condition, 1 );
    EXPECT_EQ( CONTROL_STACK_HORIZONTAL, c[ condition - 1 ].type );
    EXPECT_EQ( 1560, c[ condition - 1 ].width );
    EXPECT_EQ( 70, c[ condition - 1 ].spacing[ 0 ] );
    EXPECT_EQ( ( std::vector<std::string>{ "AFFLICTIONS", "No afflictions" } ),
               Sheet( c, ColumnOf( c, "AFFLICTIONS" ) ) );
}

TEST_F( HealthTab, ADeadAnimalShowsItsDamageItsMatterAndNoAfflictions ) {
    const neid_t wolf = Body( kWolfType, 0 );
    NeidToEcCore( &wolf )->damaged = ATTRIBUTE_MAX_VALUE;
    Step( 1 );  // a dead body loses its mind in its step
    entity_t *body = NeidToEcCore( &wolf );
    ASSERT_EQ( 0u, body->flags & ( ENTITY_FLAG_SENTIENT | ENTITY_FLAG_ALIVE ) );
    body->damaged = 16384;  // 50% of the full 32768, not of the death level
    body->burning = 30;
    Examine( wolf, 1 );
    // The remains' matter closes the sheet, its first letter raised; a matter
    // with nothing to tell adds no line.
    const struct Case {
        uint16_t matter;
        float raw, charred, cooked;
        float water;
        std::vector<std::string> sheet;
    } cases[] = {
        { MATTER_MEAT, 1.0f, 0.0f, 0.0f, 0.0f,
          { "CONDITION", "Seriously damaged", "--", "Temperature: -4 degrees", "On fire", "Not cooked" } },
        // Charcoal (0.045 / 0.45) / (0.045 / 0.45 + 0.4) = 20%.
        { MATTER_MEAT, 0.4f, 0.045f, 1.0f, 0.0f,
          { "CONDITION", "Seriously damaged", "--", "Temperature: -4 degrees", "On fire", "20% burnt" } },
        { MATTER_WOOD, 1.0f, 0.0f, -1.0f, 0.0f,
          { "CONDITION", "Seriously damaged", "--", "Temperature: -4 degrees", "On fire" } },
    };
    for ( const Case &k : cases ) {
        SCOPED_TRACE( k.sheet.back() );
        body->matters.matter1 = { k.raw, k.charred, k.cooked, k.matter, 0 };
        body->matters.matter2 = { k.water, 0.0f, -1.0f, MATTER_WATER, 0 };
        body->matters.temperature = -3.6f;  // too cold for anything to burn
        const Controls c = Menu();
        EXPECT_EQ( k.sheet, Sheet( c, ColumnOf( c, "CONDITION" ) ) );
        EXPECT_EQ( -1, Find( c, "AFFLICTIONS" ) );
    }
}

// Only afflictions that are not 0 are named; wounds count against the
// variant's death level (the wolf's is 9000), poison against the full 32768.
TEST_F( HealthTab, AfflictionsNameOnlyWhatIsNotZero ) {
    struct Case {
        uint16_t damaged, poisoned;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        { 0, 0, { "AFFLICTIONS", "No afflictions" } },
        { 0, 16384, { "AFFLICTIONS", "Seriously poisoned" } },
        { 4500, 0, { "AFFLICTIONS", "Seriously wounded" } },
        { 600, 0, { "AFFLICTIONS", "Barely wounded" } },  // 6.7% of 9000, 1.8% of 32768
        { 8700, 32768, { "AFFLICTIONS", "Mortally wounded", "Mortally poisoned" } },  // 96.7%
    };
    const neid_t wolf = Body( kWolfType, ENTITY_FLAG_ALIVE );
    Examine( wolf, 1 );
    for ( const Case &k : cases ) {
        SCOPED_TRACE( std::to_string( k.damaged ) + " / " + std::to_string( k.poisoned ) );
        NeidToEcCore( &wolf )->damaged = k.damaged;
        NeidToEcCore( &wolf )->poisoned = k.poisoned;
        const Controls c = Menu();
        EXPECT_EQ( k.shown, Sheet( c, ColumnOf( c, "AFFLICTIONS" ) ) );
    }
}

// A variant that dies at its first wound (a death level of 0): its scale is
// one step, so any wound reads as the top category, and none is none. Such a body dies in its next step, so the
// column is built at once, as the menu builds it within a step.
TEST_F( HealthTab, WoundsOfAVariantWithoutADeathLevel ) {
    const neid_t wolf = Body( kWolfType, ENTITY_FLAG_ALIVE );
    entity_t *body = NeidToEcCore( &wolf );
    model_subtype_t *model = ServerModelsGetSubtype( kWolfType, body->model_variant );
    const auto death_level = model->death_level;
    model->death_level = 0;
    const struct Case {
        uint16_t damaged;
        std::vector<std::string> shown;
    } cases[] = {
        { 0, { "AFFLICTIONS", "No afflictions" } },
        { 1, { "AFFLICTIONS", "Dead" } },  // 1 of a one-step scale: 100%
        { 32768, { "AFFLICTIONS", "Dead" } },
    };
    for ( const Case &k : cases ) {
        SCOPED_TRACE( k.damaged );
        body->damaged = k.damaged;
        menu_definition_t menu;
        menu_definition_tInit( &menu );
        ASSERT_EQ( SUCCESS, menu_definition_tCreate( &menu ) );
        EXPECT_EQ( SUCCESS, MenuAfflictions( &menu, body ) );
        MArray message;
        MArrayCreate( &message, 1, nullptr );
        ASSERT_EQ( SUCCESS, MArrayUint8AppendInt32( &message, 4 ) );
        ASSERT_EQ( SUCCESS, menu_definition_tSerialize( &menu, &message ) );
        const Controls c = DecodeMenuMessage( &message );
        EXPECT_EQ( k.shown, Sheet( c, ColumnOf( c, "AFFLICTIONS" ) ) );
        MArrayDestroy( &message );
        menu_definition_tDestroy( &menu );
    }
    model->death_level = death_level;
}

TEST_F( HealthTab, ThePlayerSeesItsHungerSleepStaminaAndSpirit ) {
    entity_t *body = NeidToEcCore( &player_ );
    ASSERT_NE( 0u, body->flags & ENTITY_FLAG_SENTIENT );
    body->flags = ( body->flags | ENTITY_FLAG_ALIVE ) & ~ENTITY_FLAG_ROOTED;
    body->hunger = 0;
    body->sleepy = 0;
    body->stamina = ATTRIBUTE_MAX_VALUE;
    body->spirit = ATTRIBUTE_MAX_VALUE;
    body->burning = 0;
    body->conscious = 1;
    body->matters.temperature = 36.6f;
    Examine( player_, 1 );
    Controls c = Menu();
    EXPECT_EQ( ( std::vector<std::string>{ "CONDITION", "Bloated", "Well rested", "--", "Stamina: 100%",
                                           "Spirit: 100%", "Temperature: 37 degrees" } ),
               Sheet( c, ColumnOf( c, "CONDITION" ) ) );
    const int32_t stamina = Find( c, "Stamina: 100%" );
    ASSERT_GE( stamina, 0 );
    EXPECT_EQ( 745, c[ stamina ].width );
    EXPECT_EQ( 40, c[ stamina ].height );

    // Hungry and tired: the categories move with the values.
    body->hunger = 16384;  // 50%
    body->sleepy = 32768;  // 100%
    body->stamina = 0;
    body->spirit = 16384;
    c = Menu();
    EXPECT_EQ( ( std::vector<std::string>{ "CONDITION", "Slightly hungry", "Falling asleep", "--", "Stamina: 0%",
                                           "Spirit: 50%", "Temperature: 37 degrees" } ),
               Sheet( c, ColumnOf( c, "CONDITION" ) ) );
}

// A living, unrooted body that sleeps says so after its temperature; one
// that burns says so after that.
TEST_F( HealthTab, ASleepingBurningAnimalSaysSo ) {
    const neid_t wolf = Body( kWolfType, ENTITY_FLAG_ALIVE );
    Examine( wolf, 1 );
    NeidToEcCore( &wolf )->conscious = 0;
    NeidToEcCore( &wolf )->burning = 10;
    const std::vector<std::string> sheet = Sheet( Menu(), 0 );
    const auto at = std::find( sheet.begin(), sheet.end(), "Temperature: 20 degrees" );
    ASSERT_NE( sheet.end(), at );
    ASSERT_LE( 3, sheet.end() - at );
    EXPECT_EQ( "Sleeping", *( at + 1 ) );
    EXPECT_EQ( "On fire", *( at + 2 ) );
}

// A scroll with two spells written on it: WRITTEN SPELLS under its
// condition, SPELL DETAILS beside them, no afflictions.
TEST_F( HealthTab, AScrollShowsItsWrittenSpellsAndTheirDetails ) {
    const neid_t scroll = Scroll( "script light()\n{\n}\nscript warmth()\n{\n}\n" );
    NeidToEcCore( &scroll )->damaged = 0;
    Examine( scroll, 1 );
    SetText( "preview spell", "warmth" );
    const Controls c = Menu();
    const std::vector<std::string> sheet = Sheet( c, ColumnOf( c, "CONDITION" ) );
    const auto title = std::find( sheet.begin(), sheet.end(), "WRITTEN SPELLS" );
    ASSERT_NE( sheet.end(), title );
    EXPECT_LT( std::find( sheet.begin(), sheet.end(), "Temperature: 20 degrees" ), title );
    EXPECT_EQ( "Not damaged", sheet[ 1 ] );
    EXPECT_EQ( ( std::vector<std::string>{ "WRITTEN SPELLS", "Light", "Warmth" } ),
               std::vector<std::string>( title, sheet.end() ) );
    const int32_t warmth = Find( c, "Warmth" );
    ASSERT_GE( warmth, 0 );
    EXPECT_EQ( 128, c[ warmth ].style );
    EXPECT_EQ( 0, c[ Find( c, "Light" ) ].style );
    const int32_t details = ColumnOf( c, "SPELL DETAILS" );
    ASSERT_GE( details, 0 );
    EXPECT_EQ( 3, c[ details ].id );
    EXPECT_EQ( 3, c[ details ].horizontal_alignment );
    EXPECT_EQ( -1, Find( c, "AFFLICTIONS" ) );
}

// --- Dezav ----------------------------------------------------------------------------------

const int32_t kLogType = 18;

const char *const kOpenSpell =
    "player set text( \"open spell\", open_spell ); player set number( \"spell editor menu state\", "
    "IS_MENU_STATE_SPELL_EDITOR_PROTOTYPE_EDIT ); universal menu;";

// The rows of the spell list (id 2): each row's label and the row stack
// that carries its commands.
struct SpellRowSeen {
    std::string text, action, drag;
    int32_t mask, style;
};
std::vector<SpellRowSeen> SpellRows( const Controls &c ) {
    std::vector<SpellRowSeen> rows;
    int32_t list = -1;
    for ( int32_t i = 0; i < (int32_t)c.size() && list < 0; i++ ) {
        list = c[ i ].id == 2 && c[ i ].scrollable != 0 ? i : -1;
    }
    for ( int32_t i = list + 1; list >= 0 && i < (int32_t)c.size() && c[ i ].depth > c[ list ].depth; i++ ) {
        if ( c[ i ].depth == c[ list ].depth + 1 ) {
            for ( int32_t j = i + 1; j < (int32_t)c.size() && c[ j ].depth > c[ i ].depth; j++ ) {
                if ( c[ j ].type == CONTROL_LABEL ) {
                    rows.push_back( { c[ j ].text, c[ i ].action, c[ i ].drag, c[ i ].mask, c[ j ].style } );
                    break;
                }
            }
        }
    }
    return rows;
}

class DezavTab : public MenuTabs {
  protected:
    // The player's own spells all removed, as the editor removes one.
    void ForgetSpells() {
        MArray names;
        MArrayCreate( &names, sizeof( MString ), &mstring_class_methods );
        ASSERT_EQ( SUCCESS, ParserListFunctions( NeidToEcCore( &player_ ), &names, false ) );
        for ( int32_t i = 0; i < MArraySize( &names ); i++ ) {
            Text problem;
            EXPECT_EQ( SUCCESS, EntityEditScriptRemoveScript( &player_, &MARRAY_AT( &names, MString, i ), &problem.s ) );
            EXPECT_EQ( "", problem.str() );
        }
        MArrayDestroy( &names );
    }
};

TEST_F( DezavTab, ThePlayerWithoutSpellsMayCreateOne ) {
    ASSERT_NO_FATAL_FAILURE( ForgetSpells() );
    Examine( player_, 2 );
    const Controls c = Menu();
    EXPECT_GE( Find( c, "KNOWN SPELLS" ), 0 );
    const std::vector<SpellRowSeen> rows = SpellRows( c );
    ASSERT_EQ( 1u, rows.size() );
    EXPECT_EQ( "Create a new spell", rows[ 0 ].text );
    EXPECT_EQ( std::string( "open_spell : text = \"\"; create_spell( open_spell ); " ) + kOpenSpell,
               rows[ 0 ].action );
    EXPECT_EQ( 0, rows[ 0 ].mask );
    EXPECT_GE( Find( c, "Select a spell in the left pane" ), 0 );
    EXPECT_GE( Find( c, "SPELL DETAILS" ), 0 );
}

TEST_F( DezavTab, OwnSpellsDragToTheBarAndShowTheirBinding ) {
    ASSERT_NO_FATAL_FAILURE( ForgetSpells() );
    ASSERT_EQ( "", Compile( player_, "script guard()\n{\n}\nscript heal()\n{\n}\n" ) );
    Text guard( "guard" );
    Text problem;
    ASSERT_EQ( SUCCESS, EntityInsertEventHandler( NeidToEcCore( &player_ ), 1, &guard.s, &problem.s ) )
        << problem.str();
    Examine( player_, 2 );
    SetText( "preview spell", "heal" );
    const std::vector<SpellRowSeen> rows = SpellRows( Menu() );
    ASSERT_EQ( 3u, rows.size() );
    EXPECT_EQ( "Guard *", rows[ 0 ].text );
    EXPECT_EQ( "Heal", rows[ 1 ].text );
    EXPECT_EQ( "name : text = \"heal\"", rows[ 1 ].drag );
    EXPECT_EQ( 8, rows[ 1 ].mask );
    EXPECT_EQ( "player set text( \"preview spell\", \"heal\" );  universal menu update;", rows[ 1 ].action );
    EXPECT_EQ( 0, rows[ 0 ].style );
    EXPECT_EQ( 128, rows[ 1 ].style );
    EXPECT_EQ( "Create a new spell", rows[ 2 ].text );

    // A previewed name the store lacks: nothing highlighted, and the details
    // say so.
    SetText( "preview spell", "nothing here" );
    const Controls c = Menu();
    for ( const SpellRowSeen &row : SpellRows( c ) ) {
        EXPECT_EQ( 0, row.style ) << row.text;
    }
    EXPECT_GE( Find( c, "The spell was not found." ), 0 );
}

TEST_F( DezavTab, ALogIsOfferedToBeEnchantedWhenTheSkillAllows ) {
    const neid_t log = Spawn( socket_, kLogType );
    ASSERT_EQ( 0u, NeidToEcCore( &log )->flags & ENTITY_FLAG_SENTIENT );
    Examine( log, 2 );
    const int32_t handle = MenuTabsHandle();
    Skills( {} );
    Controls c = Menu();
    EXPECT_GE( Find( c, "ENCHANTMENTS" ), 0 );
    std::vector<SpellRowSeen> rows = SpellRows( c );
    ASSERT_EQ( 1u, rows.size() );
    EXPECT_EQ( "Enchant the log [locked]", rows[ 0 ].text );
    EXPECT_EQ( "message text( \"Skill required: Imprinting II\" ); message new line; show message;",
               rows[ 0 ].action );

    Skills( { SkillLevel( "Imprinting", 2 ) } );
    rows = SpellRows( Menu() );
    ASSERT_EQ( 1u, rows.size() );
    EXPECT_EQ( "Enchant the log", rows[ 0 ].text );
    EXPECT_EQ( "select_id( " + std::to_string( handle ) + " ); augment( sentient ); universal menu update;",
               rows[ 0 ].action );
}

// Another entity's spells: no drag to the bar, and adding one needs the
// first level of Imprinting.
TEST_F( DezavTab, AnotherEntitysSpellsAreEnchantments ) {
    const neid_t wolf = Spawn( socket_, 9 );
    Step( 1 );
    ASSERT_NE( 0u, NeidToEcCore( &wolf )->flags & ENTITY_FLAG_SENTIENT );
    ASSERT_EQ( "", Compile( wolf, "script howl()\n{\n}\n" ) );
    Examine( wolf, 2 );
    Skills( {} );
    std::vector<SpellRowSeen> rows = SpellRows( Menu() );
    ASSERT_LE( 2u, rows.size() );
    const auto howl = std::find_if( rows.begin(), rows.end(), []( const SpellRowSeen &r ) { return r.text == "Howl"; } );
    ASSERT_NE( rows.end(), howl );
    EXPECT_EQ( "", howl->drag );
    EXPECT_EQ( 0, howl->mask );
    EXPECT_EQ( "Add a new enchantment [locked]", rows.back().text );
    EXPECT_EQ( "message text( \"Skill required: Imprinting I\" ); message new line; show message;",
               rows.back().action );
    Skills( { SkillLevel( "Imprinting", 1 ) } );
    rows = SpellRows( Menu() );
    ASSERT_FALSE( rows.empty() );
    EXPECT_EQ( "Add a new enchantment", rows.back().text );
    EXPECT_EQ( std::string( "open_spell : text = \"\"; create_spell( open_spell ); " ) + kOpenSpell,
               rows.back().action );
}

// The common script the details panel's use buttons send for a spell with
// parameters: it shows its text and nothing else.
TEST_F( DezavTab, PrintShowsItsText ) {
    const int32_t before = ConsoleLineCount( socket_ );
    Type( socket_, "print( \"This script has parameters, you can not use it directly.\" );" );
    Step( 1 );
    EXPECT_EQ( "This script has parameters, you can not use it directly.\n", ConsoleSince( socket_, before ) );
}

// --- Spell details ------------------------------------------------------------------------

// The details pane's texts in order: labels and buttons, a separator read as
// "--".
std::vector<std::string> Panel( const Controls &c ) {
    std::vector<std::string> texts;
    const int32_t column = ColumnOf( c, "SPELL DETAILS" );
    for ( int32_t i = column + 1; column >= 0 && i < (int32_t)c.size() && c[ i ].depth > c[ column ].depth; i++ ) {
        if ( c[ i ].type == CONTROL_LINE ) {
            texts.push_back( "--" );
        } else if ( ( c[ i ].type == CONTROL_LABEL || c[ i ].type == CONTROL_BUTTON ) && !c[ i ].text.empty() ) {
            texts.push_back( c[ i ].text );
        }
    }
    return texts;
}

// The button of that text in the details pane; a failure and an empty one
// when there is none.
DecodedControl Button( const Controls &c, const std::string &text ) {
    const int32_t column = ColumnOf( c, "SPELL DETAILS" );
    for ( int32_t i = column + 1; column >= 0 && i < (int32_t)c.size() && c[ i ].depth > c[ column ].depth; i++ ) {
        if ( c[ i ].type == CONTROL_BUTTON && c[ i ].text == text ) {
            return c[ i ];
        }
    }
    ADD_FAILURE() << "no button " << text;
    return DecodedControl{};
}

const char *const kParameters = "print( \"This script has parameters, you can not use it directly.\" );";

class SpellDetails : public HealthTab {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( HealthTab::SetUp() );
        ForgetOwnSpells( player_ );
    }
    void ForgetOwnSpells( const neid_t &body ) {
        MArray names;
        MArrayCreate( &names, sizeof( MString ), &mstring_class_methods );
        ASSERT_EQ( SUCCESS, ParserListFunctions( NeidToEcCore( &body ), &names, false ) );
        for ( int32_t i = 0; i < MArraySize( &names ); i++ ) {
            Text problem;
            EXPECT_EQ( SUCCESS, EntityEditScriptRemoveScript( &body, &MARRAY_AT( &names, MString, i ), &problem.s ) );
        }
        MArrayDestroy( &names );
    }
    std::string Handle() const { return std::to_string( MenuTabsHandle() ); }
};

// The player's own spell: edit, both hands with the main one first, use,
// and activation; nothing to learn.
TEST_F( SpellDetails, OwnSpellOffersTheHandsMainHandFirst ) {
    ASSERT_EQ( "", Compile( player_, "script heal()( \"\", \"mends a little.\" )\n{\n}\n" ) );
    Examine( player_, 2 );
    SetText( "preview spell", "heal" );
    entity_t *body = NeidToEcCore( &player_ );
    ASSERT_NE( 0u, body->flags & ENTITY_FLAG_RIGHT_HANDED );
    Controls c = Menu();
    EXPECT_EQ( ( std::vector<std::string>{ "SPELL DETAILS", "Heal", "Mends a little.", "Edit",
                                           "Prepare in the right hand", "Prepare in the left hand", "Use now",
                                           "Activate" } ),
               Panel( c ) );
    EXPECT_EQ( std::string( "open_spell : text = \"heal\"; " ) + kOpenSpell, Button( c, "Edit" ).action );
    EXPECT_EQ( "    prepare_spell( right hand, \"heal\" ); menu_close;",
               Button( c, "Prepare in the right hand" ).action );
    EXPECT_EQ( "    prepare_spell( left hand, \"heal\" ); menu_close;", Button( c, "Prepare in the left hand" ).action );
    EXPECT_EQ( "menu_close; heal;", Button( c, "Use now" ).action );
    EXPECT_EQ( "select_id( " + Handle() + " ); activate( \"heal\" ); universal menu update;",
               Button( c, "Activate" ).action );
    const DecodedControl use = Button( c, "Use now" );
    EXPECT_EQ( 500, use.width );
    EXPECT_EQ( 58, use.height );
    // The name row: small and not to be chosen; the description 160 high.
    const int32_t name = Find( c, "Heal", ColumnOf( c, "SPELL DETAILS" ) );
    ASSERT_GE( name, 2 );
    EXPECT_EQ( 0, c[ name - 2 ].selectable );
    EXPECT_EQ( 40, c[ name - 2 ].height );
    EXPECT_EQ( 160, c[ Find( c, "Mends a little." ) ].height );

    // Left-handed: the left hand first. Bound to an event: deactivation.
    body->flags &= ~ENTITY_FLAG_RIGHT_HANDED;
    Text heal( "heal" );
    Text problem;
    ASSERT_EQ( SUCCESS, EntityInsertEventHandler( body, 1, &heal.s, &problem.s ) ) << problem.str();
    c = Menu();
    EXPECT_EQ( ( std::vector<std::string>{ "SPELL DETAILS", "Heal", "Mends a little.", "Edit",
                                           "Prepare in the left hand", "Prepare in the right hand", "Use now",
                                           "Deactivate" } ),
               Panel( c ) );
    EXPECT_EQ( "select_id( " + Handle() + " ); deactivate( \"heal\" ); universal menu update;",
               Button( c, "Deactivate" ).action );
}

// A spell with parameters can not be cast as it stands: its three use
// buttons only say so.
TEST_F( SpellDetails, ASpellWithParametersOnlyPrints ) {
    ASSERT_EQ( "", Compile( player_, "script zap( p : number )\n{\n}\n" ) );
    Examine( player_, 2 );
    SetText( "preview spell", "zap" );
    const Controls c = Menu();
    for ( const char *button : { "Prepare in the right hand", "Prepare in the left hand", "Use now" } ) {
        EXPECT_EQ( kParameters, Button( c, button ).action ) << button;
    }
    EXPECT_EQ( std::string( "open_spell : text = \"zap\"; " ) + kOpenSpell, Button( c, "Edit" ).action );
}

// Another entity's spell: edit and activation need Imprinting I; its
// requirements and "Learn" follow.
TEST_F( SpellDetails, AnotherEntitysSpellIsLockedWithoutImprinting ) {
    const neid_t wolf = Spawn( socket_, kWolfType );
    Step( 1 );
    ASSERT_NE( 0u, NeidToEcCore( &wolf )->flags & ENTITY_FLAG_SENTIENT );
    ASSERT_EQ( "", Compile( wolf, "script howl()\n{\n}\n" ) );
    Examine( wolf, 2 );
    SetText( "preview spell", "howl" );
    Skills( {} );
    const std::string lock = "message text( \"Skill required: Imprinting I\" ); message new line; show message;";
    Controls c = Menu();
    std::vector<std::string> panel = Panel( c );
    ASSERT_LE( 2u, panel.size() );
    EXPECT_EQ( ( std::vector<std::string>{ "Edit [locked]", "Activate [locked]", "--", "Requirements:", "    none",
                                           "Learn" } ),
               std::vector<std::string>( panel.begin() + 2, panel.end() ) );
    EXPECT_EQ( lock, Button( c, "Edit [locked]" ).action );
    EXPECT_EQ( lock, Button( c, "Activate [locked]" ).action );
    EXPECT_EQ( 1, Button( c, "Learn" ).enabled );
    EXPECT_EQ( "select_id( " + Handle() + " ); learn( \"howl\" ); universal menu update", Button( c, "Learn" ).action );

    Skills( { SkillLevel( "Imprinting", 1 ) } );
    Text howl( "howl" );
    Text problem;
    ASSERT_EQ( SUCCESS, EntityInsertEventHandler( NeidToEcCore( &wolf ), 1, &howl.s, &problem.s ) ) << problem.str();
    c = Menu();
    panel = Panel( c );
    ASSERT_LE( 2u, panel.size() );
    EXPECT_EQ( ( std::vector<std::string>{ "Edit", "Deactivate", "--", "Requirements:", "    none", "Learn" } ),
               std::vector<std::string>( panel.begin() + 2, panel.end() ) );
    EXPECT_EQ( std::string( "open_spell : text = \"howl\"; " ) + kOpenSpell, Button( c, "Edit" ).action );
    EXPECT_EQ( "select_id( " + Handle() + " ); deactivate( \"howl\" ); universal menu update;",
               Button( c, "Deactivate" ).action );
}

// A scroll's spell: "View", then what learning it takes against the
// player's levels. A parameter needs Invocation III and, a number,
// Arithmancy I; a call Invocation II, a text variable Expression II; in the
// order the examination meets them.
TEST_F( SpellDetails, AScrollsSpellListsWhatLearningItTakes ) {
    const neid_t scroll = Scroll( "script lamp( p : number )\n{\n}\n"
                                  "script plain()\n{\n}\n"
                                  "script outer()\n{\n    inner();\n}\n"
                                  "script inner()\n{\n    t : text = \"a\";\n}\n" );
    Examine( scroll, 1 );
    const struct Case {
        const char *spell;
        std::vector<int32_t> skills;
        std::vector<std::string> requirements;
        int32_t learn;  // enabled
        const char *fault;
    } cases[] = {
        { "lamp", {}, { "Requirements:", "    Invocation III: missing", "    Arithmancy I: missing" }, 0,
          "a skill not held at all" },
        { "lamp", { SkillLevel( "Invocation", 1 ), SkillLevel( "Arithmancy", 1 ) },
          { "Requirements:", "    Invocation III: only at level I", "    Arithmancy I: ok" }, 0, "a lower level held" },
        { "lamp", { SkillLevel( "Invocation", 1 ), SkillLevel( "Invocation", 2 ) },
          { "Requirements:", "    Invocation III: only at level II", "    Arithmancy I: missing" }, 0,
          "the highest lower level named" },
        { "lamp",
          { SkillLevel( "Invocation", 1 ), SkillLevel( "Invocation", 2 ), SkillLevel( "Invocation", 3 ),
            SkillLevel( "Arithmancy", 1 ) },
          { "Requirements:", "    Invocation III: ok", "    Arithmancy I: ok" }, 1, "every level held" },
        { "plain", {}, { "Requirements:", "    none" }, 1, "nothing needed" },
        { "outer", { SkillLevel( "Invocation", 2 ) },
          { "Requirements:", "    Invocation II: ok", "    Expression II: missing" }, 0,
          "the called spell's needs count" },
    };
    for ( const Case &k : cases ) {
        SCOPED_TRACE( k.fault );
        SetText( "preview spell", k.spell );
        SetSkills( NeidToEcCore( &player_ ), k.skills );
        const Controls c = Menu();
        std::vector<std::string> expected = { "SPELL DETAILS", std::string( 1, (char)( k.spell[ 0 ] - 'a' + 'A' ) ) +
                                                                   ( k.spell + 1 ),
                                              "View", "--" };
        const std::vector<std::string> panel = Panel( c );
        // The description of these spells is empty: no text to read.
        expected.insert( expected.end(), k.requirements.begin(), k.requirements.end() );
        expected.push_back( "Learn" );
        EXPECT_EQ( expected, panel );
        EXPECT_EQ( k.learn, Button( c, "Learn" ).enabled );
        EXPECT_EQ( std::string( "open_spell : text = \"" ) + k.spell + "\"; " + kOpenSpell, Button( c, "View" ).action );
        const int32_t first = Find( c, k.requirements[ 0 ], ColumnOf( c, "SPELL DETAILS" ) );
        ASSERT_GE( first, 0 );
        EXPECT_EQ( 745, c[ first ].width );
        EXPECT_EQ( 40, c[ first ].height );
    }
}

// A spell whose name, or a name it calls, the player's own spells define:
// only the one known name, and nothing to learn.
TEST_F( SpellDetails, AKnownNameIsAllThatIsSaid ) {
    const neid_t scroll = Scroll( "script outer()\n{\n    inner();\n}\n"
                                  "script inner()\n{\n    t : text = \"a\";\n}\n" );
    ASSERT_EQ( "", Compile( player_, "script inner()\n{\n}\n" ) );
    Examine( scroll, 1 );
    SetText( "preview spell", "outer" );
    const Controls c = Menu();
    EXPECT_EQ( ( std::vector<std::string>{ "SPELL DETAILS", "Outer", "View", "--",
                                           "You already know this spell: 'inner'", "Learn" } ),
               Panel( c ) );
    EXPECT_EQ( 0, Button( c, "Learn" ).enabled );
}

// The panel's own entry points: a text already in error adds nothing; an
// examination that can not find the spell reports it instead of adding.
TEST_F( SpellDetails, AnErrorOnEntryOrFromTheExaminationAddsNothing ) {
    ASSERT_EQ( "", Compile( player_, "script heal()\n{\n}\n" ) );
    menu_definition_t menu;
    menu_definition_tInit( &menu );
    ASSERT_EQ( SUCCESS, menu_definition_tCreate( &menu ) );
    ASSERT_EQ( SUCCESS, MenuDefinitionStackStart( &menu, CONTROL_STACK_VERTICAL, 745, 820, 3 ) );
    MArray before;
    MArray after;
    MArrayCreate( &before, 1, nullptr );
    MArrayCreate( &after, 1, nullptr );
    ASSERT_EQ( SUCCESS, menu_definition_tSerialize( &menu, &before ) );
    const entity_t *body = NeidToEcCore( &player_ );
    Text heal( "heal" );
    Text error( "stale" );
    EXPECT_EQ( SUCCESS, InteractionListScriptDetails( body, body, 0, &heal.s, &menu, false, &error.s ) );
    EXPECT_EQ( "stale", error.str() );
    ASSERT_EQ( SUCCESS, menu_definition_tSerialize( &menu, &after ) );
    EXPECT_TRUE( MArrayIsEqual( &before, &after ) ) << "a stale error added controls";

    Text nowhere( "nowhere" );
    Text message;
    bool learnable = true;
    EXPECT_EQ( SUCCESS, MenuLearnRequirements( &menu, body, &body->parser, &nowhere.s, &learnable, &message.s ) );
    EXPECT_EQ( "'nowhere' not found.", message.str() );
    EXPECT_FALSE( learnable );
    MArrayEmpty( &after );
    ASSERT_EQ( SUCCESS, menu_definition_tSerialize( &menu, &after ) );
    EXPECT_TRUE( MArrayIsEqual( &before, &after ) ) << "an examination message added controls";
    MArrayDestroy( &after );
    MArrayDestroy( &before );
    menu_definition_tDestroy( &menu );
}

// Spells come from saves: a listed spell its store can not find (a script
// left inside another's scope) stops the pane with its name, and no menu is
// sent; the tab never asserts.
TEST_F( SpellDetails, AListedSpellTheStoreLacksStopsTheMenu ) {
    ASSERT_EQ( "", Compile( player_, "script heal()\n{\n}\nscript ward()\n{\n}\n" ) );
    const neid_t scroll = Scroll( "script light()\n{\n}\n" );
    const struct Case {
        neid_t holder;
        parser_t *store;
        int32_t tab;
        const char *spell;
    } cases[] = {
        { player_, &NeidToEcCore( &player_ )->parser, 2, "ward" },
        { scroll, NeidToEcCore( &scroll )->written_spells, 1, "light" },
    };
    for ( const Case &k : cases ) {
        SCOPED_TRACE( k.spell );
        Text name( k.spell );
        symbol_t *spell = SymbolTableFindFunctionSymbol( &k.store->symbol_table, &name.s );
        ASSERT_NE( nullptr, spell );
        const int32_t scope = spell->scope_ip;
        spell->scope_ip = scope + 1;
        Examine( k.holder, k.tab );
        SetText( "preview spell", "" );
        std::string console;
        const Controls c = Menu( &console );
        EXPECT_TRUE( c.empty() ) << "a menu was sent";
        EXPECT_NE( std::string::npos, console.find( std::string( "spell '" ) + k.spell + "' not found" ) ) << console;
        spell->scope_ip = scope;
    }
}

}  // namespace
