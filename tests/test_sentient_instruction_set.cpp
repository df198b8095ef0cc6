// The sentient instruction set: opcodes, names, categories and parameters
// against the published list, the counts of help texts and icons, the icon
// files themselves, the value types row by row, spells compiled against the
// set, and the stand-in handlers of the instructions not built yet.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_image_format_png.h"
#include "cs_manifest.h"
#include "cs_marray.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parameter_info.h"
#include "cs_ms_parser.h"
#include "cs_ms_static.h"
#include "cs_ms_unit_tests.h"
#include "cs_ms_vm_base.h"
#include "cs_ms_vm_type.h"
#include "cs_mstring.h"
#include "cs_vm_flow.h"
#include "s_sentient_instruction_set.h"
#include "test_ms_scripts.h"
#include "test_support.h"

namespace {

using scripts::RunThread;
using scripts::ScriptWorld;
using scripts::Str;
using scripts::ToolchainUp;

// A created set, built by the sentient loader (or left to the test).
struct Set {
    // The instruction set this wrapper creates in its constructor and destroys in its destructor;
    // tests reach into its fields such as category_icon_paths and instruction_custom_vm_types.
    InstructionSet s;
    // Set by SentientInstructionSetBuild through its out parameter; stays false when the
    // constructor is told not to build.
    bool read = false;
    // With build false the set is only initialised and created, so a test can append its own lists
    // or run the loader itself, as the base and partial-folder tests do.
    explicit Set( bool build = true ) {
        InstructionSetInit( &s );
        InstructionSetCreate( &s );
        if ( build ) {
            // gtest fatal assertions cannot be used in a constructor, so a failed build is only
            // recorded and the test goes on with whatever the set holds.
            EXPECT_EQ( SentientInstructionSetBuild( &s, &read ), SUCCESS );
            EXPECT_TRUE( read );
        }
    }
    // Every Set is destroyed exactly once here; the deleted copy operations below keep a copy from
    // destroying the same set twice.
    ~Set() { InstructionSetDestroy( &s ); }
    Set( const Set & ) = delete;
    Set &operator=( const Set & ) = delete;
    // Returns the description stored for an opcode; callers check the instruction count first so
    // the opcode is in range.
    const Callable *At( int32_t opcode ) const { return InstructionSetGetDescription( &s, opcode ); }
    // The name length is passed explicitly from strlen, so the lookup gets the exact characters
    // without the terminator; the whole-name test relies on this to see that a prefix like
    // "select" does not match.
    int32_t Find( const char *name ) const {
        return InstructionSetFindInstructionChars( &s, name, (int32_t)strlen( name ) );
    }
    // Looks a value type up by its variable type id, such as 7003 for the wait duration or 7004
    // for the element type.
    const VmType *Type( int32_t id ) const { return InstructionSetGetVmTypeByVariableType( &s, id ); }
};

// Each test in this fixture builds its own sets, so no instruction set is shared between tests.
class SentientSetTest : public ::testing::Test {
protected:
    // The toolchain is brought up before every test, because the script worlds and parsers used
    // further down depend on it.
    void SetUp() override { ToolchainUp(); }
};

// --- Opcodes, names, categories, parameters -----------------------------------------

struct OpcodeRow {
    // Index into the set's descriptions, from 0 to 245.
    int32_t opcode;
    const char *name;
    // Category index, checked against the 21 categories counted below.
    int32_t category;
    std::vector<int32_t> types;  // the leading parameters; the rest are 0
    // Message streamed after any failed expectation on this row, naming what the mismatch would
    // mean.
    const char *fault;
};

// From the published lists: first and last, the category boundaries, the
// rows given in full and a few of each category.
const OpcodeRow opcode_rows[] = {
    { 0, "_halt0", 0, {}, "the base layer does not start the set" },
    { 7, "_createc", 0, {}, "internal instructions lost their category" },
    { 8, "set number", 4, { 1, 1 }, "base arithmetic is not Arithmancy" },
    { 12, "return", 3, {}, "return is not Invocation" },
    { 13, "wait", 3, { 7003 }, "wait lost its duration type" },
    { 15, "wait ticks", 1, { 1 }, "wait ticks moved out of category 1" },
    { 51, "append text", 5, { 3, 3 }, "texts are not Expression" },
    { 72, "menu_send", 6, {}, "script menus moved" },
    { 89, "property_gets", 2, { 3, 3 }, "the base layer does not end at 89" },
    { 90, "augment", 7, { 7010 }, "the sentient layer does not start at 90" },
    { 95, "learn", 7, { 3 }, "the innate instructions shifted" },
    { 96, "set element", 15, { 7004 }, "the element parameter" },
    { 97, "draw", 15, { 7023 }, "draw's amount of energy" },
    { 98, "examine storage", 15, { 7023, 7023 }, "examine storage has two written amounts" },
    { 101, "bind", 17, {}, "bind takes nothing" },
    { 102, "anchor", 16, { 7023 }, "anchor is Kinetics" },
    { 103, "manifest", 17, { 7023 }, "manifest is Alteration" },
    { 106, "push in front", 7, { 7023 }, "push in front is innate" },
    { 107, "move", 14, { 7005 }, "move takes motion flags" },
    { 108, "turn speed", 14, { 7028 }, "turn speed's range" },
    { 109, "turn", 14, { 7029 }, "turn's angle" },
    { 111, "head tilt", 14, { 7030 }, "head tilt's angle" },
    { 120, "sound", 14, { 7015 }, "sound's id type" },
    { 121, "find_free_hand", 7, { 7007, 1 }, "find_free_hand writes a hand and a number" },
    { 125, "put into", 7, { 1, 7007 }, "put into takes the container first" },
    { 127, "eat", 14, {}, "eat takes nothing" },
    { 130, "select self", 8, {}, "select self is 130 in Focus" },
    { 131, "select subject", 7, {}, "select subject is the Imprinting one, in 7" },
    { 135, "select position in front", 8, { 7024, 7025 }, "distance and shift" },
    { 136, "select position around", 8, { 7024, 7025, 7029, 7030 }, "four parameters around" },
    { 137, "cubic expansion", 13, { 7016, 7026, 7026, 7026 }, "reference and three radii" },
    { 139, "cylindrical expansion", 13, { 7016, 7026, 7026, 7026 }, "the last expansion" },
    { 142, "selection set active", 7, { 7027 }, "selection quantity" },
    { 144, "select_hybrid_shortcut", 7, { 1, 3 }, "slot and text" },
    { 150, "list visible", 9, {}, "list visible is Sight" },
    { 151, "hear any sounds", 10, {}, "the one Hearing instruction" },
    { 155, "has_cap", 7, { 7011 }, "has_cap takes capabilities" },
    { 156, "filter self", 11, { 7012 }, "a filter's action comes first" },
    { 160, "filter threatening", 12, { 7012 }, "the last one-parameter filter" },
    { 161, "filter by entity type", 9, { 7012, 7006 }, "entity type filter" },
    { 162, "filter by holding hand", 11, { 7012, 7007 }, "holding hand filter" },
    { 163, "filter edible", 12, { 7012, 7008 }, "edible takes matter flags" },
    { 164, "filter by link type", 8, { 7012, 7009 }, "link type filter is Focus" },
    { 167, "filter closer than", 9, { 7012, 2 }, "a fractional distance" },
    { 168, "filter by entity", 7, { 7012, 1 }, "a handle number" },
    { 170, "sort", 9, { 7013, 7014 }, "sort type and order" },
    { 174, "get body position", 7, { 7022 }, "body position variable" },
    { 175, "get attribute", 11, { 7021, 1 }, "attribute then number" },
    { 178, "get_string", 7, { 1, 3 }, "the last of category 7" },
    { 179, "get position", 13, {}, "get position takes nothing" },
    { 183, "get yaw", 13, { 2 }, "a fractional variable" },
    { 186, "get z", 13, { 2 }, "the last Expanse instruction" },
    { 187, "msgo", 18, {}, "the interface starts at 187" },
    { 190, "pop_path", 18, { 1, 1 }, "two numbers" },
    { 194, "player get number", 18, { 3, 1 }, "name and number" },
    { 211, "set_main_action", 18, { 7007, 7020 }, "hand and action type" },
    { 214, "action on selection", 18, { 7007, 7020 }, "the interface's own command" },
    { 216, "cancel", 18, {}, "the interface ends at 216" },
    { 217, "edit", 19, { 3, 1, 1, 3 }, "spell editing starts at 217" },
    { 227, "edit_call_suggested", 19, { 3, 1, 1, 1 }, "four parameters" },
    { 234, "rename_script", 19, { 3, 3 }, "spell editing ends at 234" },
    { 235, "kill", 20, {}, "debugging starts at 235" },
    { 236, "debug", 20, { 3, 1 }, "command and value" },
    { 241, "terrain volume", 17, { 7017 }, "terrain volume is Alteration amid the debug ones" },
    { 242, "terrain_surface", 20, { 7017, 7018, 7019 }, "three unnamed" },
    { 244, "teleport", 20, { 1, 1 }, "x and z" },
    { 245, "log_set_level", 20, { 1 }, "the last opcode" },
};

// The count is asserted first, because every row's opcode is used as an index into the
// descriptions.
TEST_F( SentientSetTest, OpcodesNamesCategoriesAndParametersAreAsPublished ) {
    Set set;
    ASSERT_EQ( 246, InstructionSetInstructionCount( &set.s ) );
    for ( const OpcodeRow &r : opcode_rows ) {
        const Callable *c = set.At( r.opcode );
        // The name is compared exactly, including case, spaces and underscores.
        EXPECT_EQ( r.name, Str( &c->name ) ) << r.fault;
        EXPECT_EQ( r.category, c->category ) << r.fault;
        for ( int32_t k = 0; k < 4; k++ ) {
            // Slots past the listed types must be zero; for example row 98 lists {7023, 7023}, so
            // k 0 and 1 expect 7023 and k 2 and 3 expect 0.
            const int32_t expected = k < (int32_t)r.types.size() ? r.types[ (size_t)k ] : 0;
            EXPECT_EQ( expected, c->parameter_types[ k ] ) << r.fault << " (parameter " << k << ")";
        }
        // Looking the name up again must give back the same opcode, which also shows that no
        // earlier opcode has the same name.
        EXPECT_EQ( r.opcode, set.Find( r.name ) ) << r.fault;
    }
}

TEST_F( SentientSetTest, EveryCategoryHoldsItsPublishedNumberOfInstructions ) {
    Set set;
    // The expected counts add up to 246, the full instruction count, so every opcode is in exactly
    // one category; the first seven add up to 90, the same number as the base opcodes below 90.
    const int32_t expected[ 21 ] = { 9, 16, 9, 5, 24, 9, 18, 32, 14, 8, 1, 3, 3, 11, 15, 5, 3, 3, 30, 18, 10 };
    int32_t counted[ 21 ] = {};
    for ( int32_t op = 0; op < InstructionSetInstructionCount( &set.s ); op++ ) {
        const int32_t category = set.At( op )->category;
        // The range is asserted before the category is used as an index, so a bad category stops
        // the test instead of writing outside counted.
        ASSERT_TRUE( category >= 0 && category < 21 ) << op;
        counted[ category ]++;
    }
    for ( int32_t c = 0; c < 21; c++ ) {
        EXPECT_EQ( expected[ c ], counted[ c ] ) << "category " << c;
    }
}

TEST_F( SentientSetTest, CategoriesAreRenamedAfterTheSkills ) {
    Set set;
    ASSERT_EQ( 21, InstructionSetCategoryCount( &set.s ) );
    // There is one icon path per category, so the icon array and the category list cannot drift
    // apart in length.
    ASSERT_EQ( 21, MArraySize( &set.s.category_icon_paths ) );
    // A null entry skips that category; only the categories given a skill name are checked, and
    // the others keep the names from their lists.
    const char *names[ 21 ] = { nullptr,    nullptr,     nullptr,   "Invocation", "Arithmancy",   "Expression",
                                nullptr,    nullptr,     "Focus",   "Sight",      "Hearing",      "Awareness",
                                "Survival", "Expanse",   "Corporeal", "Elementalism", "Kinetics", "Alteration",
                                nullptr,    nullptr,     nullptr };
    for ( int32_t c = 0; c < 21; c++ ) {
        if ( names[ c ] != nullptr ) {
            EXPECT_EQ( names[ c ], Str( InstructionSetGetCategoryName( &set.s, c ) ) ) << "category " << c;
        }
    }
    // The same base list read without the sentient loader keeps its own line.
    Set base( false );
    bool read = false;
    ASSERT_EQ( SUCCESS, InstructionSetLoadAppend( &base.s, 90, 7, INSTRUCTION_CATEGORIES_BASE_FILE,
                                                  CATEGORY_TEXTURES_BASE_FILE, &read ) );
    ASSERT_TRUE( read );
    // Category 3 of the base-only set must not read "Invocation"; if it does, the sentient
    // renaming was written somewhere shared.
    EXPECT_NE( "Invocation", Str( InstructionSetGetCategoryName( &base.s, 3 ) ) ) << "the rename leaked into the list";
}

TEST_F( SentientSetTest, LookupsByWholeNameOnly ) {
    Set set;
    struct Row {
        const char *name;
        int32_t opcode;
        const char *fault;
    } rows[] = {
        { "select self", 130, "the published lookup" },
        { "Select self", -1, "case folded in the lookup" },
        { "select", -1, "a prefix matched" },
        { "log_set_level", 245, "the last name" },
        { "augment", 90, "the first sentient name" },
    };
    // Unknown names give -1, so each negative row expects the lookup to fail instead of finding a
    // near match.
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.opcode, set.Find( r.name ) ) << r.fault;
    }
    // Every name is unique within the set: the skill tree finds each by name.
    std::set<std::string> names;
    // Inserting into a std::set returns false in .second for a name already present, which flags
    // the later opcode of any duplicate pair.
    for ( int32_t op = 0; op < 246; op++ ) {
        EXPECT_TRUE( names.insert( Str( &set.At( op )->name ) ).second ) << "duplicate name at " << op;
    }
}

TEST_F( SentientSetTest, HelpTextsIconsAndParameterNamesCountAsPublished ) {
    Set set;
    int32_t help = 0, icons = 0, base_help = 0, base_icons = 0;
    for ( int32_t op = 0; op < 246; op++ ) {
        const Callable *c = set.At( op );
        const std::string name = Str( &c->name );
        // An empty description counts as no help text.
        const bool has_help = !MStringIsEmpty( &c->description );
        // "unknown.png" is the icon given to instructions without one of their own, so any other
        // file counts as an icon.
        const bool has_icon = Str( &c->icon ) != "unknown.png";
        help += has_help;
        icons += has_icon;
        // Opcodes below 90 belong to the base layer, so these two counters keep its share of the
        // totals apart.
        if ( op < 90 ) {
            base_help += has_help;
            base_icons += has_icon;
        }
        // Every description has four name slots, even when the instruction takes fewer parameters;
        // unused slots hold empty strings.
        ASSERT_EQ( 4, MArraySize( &c->parameter_names ) ) << name;
        // Names with an underscore are internal instructions, and each of them must be without
        // help and without an icon.
        if ( name.find( '_' ) != std::string::npos ) {
            EXPECT_FALSE( has_help ) << name << ": help on a plumbing name";
            EXPECT_FALSE( has_icon ) << name << ": icon on a plumbing name";
        }
        // No description leaves a hole between used parameter slots.
        for ( int32_t k = 1; k < 4; k++ ) {
            // This fails when slot k-1 is zero and slot k is used, so the used parameters always
            // form a prefix of the four slots; the handler test relies on this when it counts
            // operand words.
            EXPECT_FALSE( c->parameter_types[ k - 1 ] == 0 && c->parameter_types[ k ] != 0 ) << name;
        }
    }
    // Totals over all 246 opcodes: 117 with help and 112 with an icon, of which 44 and 41 are in
    // the base layer.
    EXPECT_EQ( 117, help );
    EXPECT_EQ( 112, icons );
    EXPECT_EQ( 44, base_help );
    EXPECT_EQ( 41, base_icons );

    struct Row {
        int32_t opcode;
        std::vector<std::string> names;
        const char *help;
        const char *icon;
    } rows[] = {
        { 97, { "Amount of energy", "", "", "" },
          "Draw energy from your surroundings until you have at least the specified amount thereof.", "draw.png" },
        { 108, { "New turning speed (in degrees per second).", "", "", "" }, "Set your turning speed.",
          "turn_speed.png" },
        { 136,
          { "Distance (in blocks)", "Relative shift toward the eyes", "Angle (horizontal)", "Angle (vertical)" },
          "For the entities provided by the current selection, select relative positions around them. The new "
          "selection replaces the previous one.",
          "select_position_in_front.png" },
        { 145, { "", "", "", "" }, "Test if there is at least one element in the current selection.", "unknown.png" },
        { 156, { "Filter action", "", "", "" },
          "The following list fragments will keep or remove the player himself. Multiple filters can be combined.",
          "simple_filter.png" },
        { 179, { "", "", "", "" }, nullptr, nullptr },
        { 242, { "", "", "", "" }, "", "unknown.png" },
    };
    // Rows with a null help text, such as 179, only have their parameter names checked; for the
    // others the description and icon must match exactly.
    for ( const Row &r : rows ) {
        const Callable *c = set.At( r.opcode );
        for ( int32_t k = 0; k < 4; k++ ) {
            // MARRAY_AT reads slot k of the parameter names as an MString, and it is compared with
            // the row's string for that slot, empty strings included.
            EXPECT_EQ( r.names[ (size_t)k ], Str( &MARRAY_AT( &c->parameter_names, MString, k ) ) ) << r.opcode;
        }
        if ( r.help != nullptr ) {
            EXPECT_EQ( r.help, Str( &c->description ) ) << r.opcode;
            EXPECT_EQ( r.icon, Str( &c->icon ) ) << r.opcode;
        }
    }
}

// Collects every icon named in the set, checks that each is listed in the shipped manifest, then
// decodes it from the source tree and expects a 160 by 160 image.
TEST_F( SentientSetTest, EveryIconFileIsShippedListedAndDecodes ) {
    Set set;
    Manifest manifest;
    ManifestInit( &manifest );
    MString list;
    MStringInit( &list );
    // Manifest paths use backslashes, so the list path and the resource names below are written
    // that way, while the file paths opened from disk use forward slashes.
    ASSERT_EQ( SUCCESS, MStringCopyChars( &list, "data\\manifest.txt" ) );
    ASSERT_EQ( SUCCESS, ManifestCreate( &manifest, &list ) );
    // The shared icon is put in the set from the start, so it is checked whether or not some
    // instruction names it.
    std::set<std::string> files = { "unknown.png" };
    for ( int32_t op = 0; op < 246; op++ ) {
        files.insert( Str( &set.At( op )->icon ) );
    }
    MArray pixels, buffer;
    MArrayCreate( &pixels, 1, nullptr );
    MArrayCreate( &buffer, 1, nullptr );
    // The room given for the file and the pixels is their element count. An
    // instruction's icon fills a 40-unit box at 4 image pixels a unit.
    ASSERT_EQ( SUCCESS, MArrayAppendManyEmpty( &buffer, 1 << 16 ) );
    // 40 units at 4 pixels a unit gives 160 pixels a side; with four elements for each pixel the
    // room is 160 * 160 * 4 = 102400 elements.
    ASSERT_EQ( SUCCESS, MArrayAppendManyEmpty( &pixels, 160 * 160 * 4 ) );
    // The same two arrays are reused for every file, which works only while every icon fits in the
    // room made above.
    for ( const std::string &file : files ) {
        MString name, path, error;
        MStringInit( &name );
        MStringInit( &path );
        MStringInit( &error );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &name, ( "data\\images\\sigilcode\\" + file ).c_str() ) );
        // RESOURCE_ID_INVALID means the manifest has no entry for that path, so the icon would not
        // ship with the game.
        EXPECT_NE( RESOURCE_ID_INVALID, ManifestGetResourceId( &manifest, &name ) ) << file << " not in the manifest";
        ASSERT_EQ( SUCCESS, MStringCopyChars( &path, ( TestSourceDir() + "/data/images/sigilcode/" + file ).c_str() ) );
        int32_t width = 0, height = 0;
        // The load may still return SUCCESS while writing a message, so the error text is checked
        // to be empty as well.
        EXPECT_EQ( SUCCESS, ImageFormatPngLoad( &path, &pixels, &buffer, &width, &height, true, &error ) ) << file;
        EXPECT_TRUE( MStringIsEmpty( &error ) ) << file << ": " << Str( &error );
        EXPECT_EQ( 160, width ) << file;
        EXPECT_EQ( 160, height ) << file;
        MStringDestroy( &name );
        MStringDestroy( &path );
        MStringDestroy( &error );
    }
    MArrayDestroy( &pixels );
    MArrayDestroy( &buffer );
    MStringDestroy( &list );
    ManifestDestroy( &manifest );
}

TEST_F( SentientSetTest, MissingSentientListStopsTheLoadWithTheReadFlag ) {
    // From a folder holding only the base lists, the loader stops after the
    // base layer's descriptions were appended.
    const std::string root = TestTempDir() + "/partial";
    // Only the category and texture lists are copied; the sentient instruction list is left out on
    // purpose, so the loader is missing one of its inputs.
    for ( const char *file : { "data/scripts/instruction_categories_base.lst", "data/images/category_textures_base.lst",
                               "data/images/category_textures_sentient.lst" } ) {
        std::FILE *in = std::fopen( ( TestSourceDir() + "/" + file ).c_str(), "rb" );
        ASSERT_NE( in, nullptr ) << file;
        std::string content;
        char chunk[ 4096 ];
        size_t got = 0;
        while ( ( got = std::fread( chunk, 1, sizeof( chunk ), in ) ) > 0 ) {
            content.append( chunk, got );
        }
        std::fclose( in );
        // The folder layout under the temporary root is the same as the source tree's, because the
        // loader opens its lists by relative path.
        std::filesystem::create_directories( std::filesystem::path( root + "/" + file ).parent_path() );
        WriteFile( root + "/" + file, content );
    }
    // The working directory is changed only around the load and put back right away; no assertion
    // in between can return early and leave it changed.
    const std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path( root );
    Set set( false );
    // Starting at true shows that the loader itself cleared the flag.
    bool read = true;
    const int32_t result = SentientInstructionSetLoad( &set.s, &read );
    std::filesystem::current_path( here );
    EXPECT_EQ( SUCCESS, result );
    EXPECT_FALSE( read );
    // The set still reports 246 instructions and the seven base categories, yet opcode 0 has no
    // name, so the loader appended the slots but filled no descriptions when a list was missing.
    EXPECT_EQ( 246, InstructionSetInstructionCount( &set.s ) );
    EXPECT_EQ( 7, InstructionSetCategoryCount( &set.s ) );
    EXPECT_TRUE( MStringIsEmpty( &set.At( 0 )->name ) ) << "descriptions were filled without every list";
}

// --- Value types --------------------------------------------------------------------

struct TypeRow {
    int32_t id;
    // A value type kind, or the negated base variable type for a range; for example
    // -VARIABLE_TYPE_FLOAT means a range whose values are floats.
    int32_t kind;
    const char *name;
    const char *display;
    std::vector<std::pair<int64_t, std::string>> values;  // raw 64-bit value and name; ranges: none
    double minimum, maximum, default_value;               // ranges only
};

// Enumerated values keep their ordinal in the upper 32 bits, so Ord(5) is 5 << 32 = 21474836480;
// flag types use their plain bit values instead.
int64_t Ord( int64_t k ) {
    return k << 32;
}

const std::vector<TypeRow> &TypeRows() {
    // Built once on the first call and kept for the rest of the run; each row gives a type id with
    // its kind, names, literals in order and, for ranges only, the minimum, maximum and default.
    static const std::vector<TypeRow> rows = {
        { 7004, VM_TYPE_ENUMERATED, "element", "Element",
          { { Ord( 1 ), "crystal" }, { Ord( 2 ), "earth" }, { Ord( 3 ), "bloom" }, { Ord( 4 ), "water" },
            { Ord( 5 ), "fire" }, { Ord( 6 ), "air" }, { Ord( 7 ), "metal" }, { Ord( 8 ), "rock" } },
          0, 0, 0 },
        { 7005, VM_TYPE_FLAGS, "motion", "Motion",
          { { 0, "no motion" }, { 1, "strafe left" }, { 2, "strafe right" }, { 4, "step forward" },
            { 8, "step backward" }, { 16, "jump" }, { 32, "crouch" }, { 64, "roll left" }, { 128, "roll right" },
            { 256, "tilt forward" }, { 512, "tilt backward" }, { 1024, "primary action" },
            { 2048, "secondary action" }, { 4096, "tertiary action" } },
          0, 0, 0 },
        { 7006, VM_TYPE_ENUMERATED, "entity type", "Entity type",
          { { Ord( 1 ), "human" },           { Ord( 2 ), "energy binder" },   { Ord( 3 ), "apple" },
            { Ord( 4 ), "box" },             { Ord( 5 ), "backpack" },        { Ord( 6 ), "tree" },
            { Ord( 7 ), "dagger" },          { Ord( 8 ), "wild snorkeling" }, { Ord( 9 ), "wolf" },
            { Ord( 10 ), "low grass" },      { Ord( 11 ), "grass" },          { Ord( 12 ), "high grass" },
            { Ord( 13 ), "blood" },          { Ord( 14 ), "sword" },          { Ord( 15 ), "slab of meat" },
            { Ord( 16 ), "shovel" },         { Ord( 17 ), "axe" },            { Ord( 18 ), "log" },
            { Ord( 19 ), "block" },          { Ord( 20 ), "fire entity" },    { Ord( 21 ), "cube" },
            { Ord( 22 ), "branch" },         { Ord( 23 ), "yew berry" },      { Ord( 24 ), "yew bush" },
            { Ord( 25 ), "white currant" },  { Ord( 26 ), "white currant bush" }, { Ord( 27 ), "ruby" },
            { Ord( 28 ), "sapphire" },       { Ord( 29 ), "book" },           { Ord( 30 ), "scroll" },
            { Ord( 31 ), "stone" } },
          0, 0, 0 },
        { 7007, VM_TYPE_ENUMERATED, "hand", "Hand",
          { { Ord( 1 ), "left hand" }, { Ord( 2 ), "right hand" }, { Ord( 3 ), "any hand" } }, 0, 0, 0 },
        { 7008, VM_TYPE_FLAGS, "matter", "Matter",
          { { 0, "no matter" }, { 1, "water" }, { 2, "wood" }, { 4, "air" }, { 8, "brick" }, { 16, "earth" },
            { 32, "metal" }, { 64, "energy" }, { 128, "cloth" }, { 256, "plant (poor)" }, { 512, "plant (rich)" },
            { 1024, "meat" }, { 2048, "rock" }, { 4096, "crystal" }, { 8192, "paper" } },
          0, 0, 0 },
        { 7009, VM_TYPE_FLAGS, "entity link", "Entity link",
          { { 0, "no entity link" }, { 1, "contain" }, { 2, "hold" }, { 4, "wear" }, { 8, "anchor" },
            { 16, "terrain anchor" }, { 32, "fire anchor" }, { 64, "support" }, { 128, "terrain support" },
            { 256, "touch" }, { 512, "cut" } },
          0, 0, 0 },
        { 7010, VM_TYPE_FLAGS, "entity flag", "Entity flag", { { 0, "no entity flag" }, { 1, "sentient" } }, 0, 0, 0 },
        { 7011, VM_TYPE_FLAGS, "capability", "Capability",
          { { 0, "no capability" }, { 1, "can be contained" }, { 2, "can be held" }, { 4, "can be worn" },
            { 8, "is a container" }, { 16, "can hold" }, { 32, "can wear" } },
          0, 0, 0 },
        { 7012, VM_TYPE_ENUMERATED, "filter action", "Filter action",
          { { Ord( 1 ), "keep matching" }, { Ord( 2 ), "remove matching" } }, 0, 0, 0 },
        { 7013, VM_TYPE_ENUMERATED, "sort type", "Sort type", { { Ord( 1 ), "by distance" } }, 0, 0, 0 },
        { 7014, VM_TYPE_ENUMERATED, "sort order", "Sort order",
          { { Ord( 1 ), "small first" }, { Ord( 2 ), "large first" } }, 0, 0, 0 },
        { 7015, VM_TYPE_ENUMERATED, "sound", "Sound",
          { { Ord( 1 ), "regular sound" }, { Ord( 2 ), "threat sound" }, { Ord( 3 ), "attack sound" } }, 0, 0, 0 },
        { 7016, VM_TYPE_ENUMERATED, "reference", "Reference",
          { { Ord( 1 ), "world" }, { Ord( 2 ), "absolute" }, { Ord( 3 ), "body" }, { Ord( 4 ), "head" } }, 0, 0, 0 },
        { 7017, VM_TYPE_ENUMERATED, "terrain", "Terrain",
          { { Ord( 1 ), "empty terrain" }, { Ord( 2 ), "water terrain" }, { Ord( 3 ), "rock terrain" },
            { Ord( 4 ), "soil terrain" }, { Ord( 5 ), "blackstone terrain" }, { Ord( 6 ), "whitestone terrain" },
            { Ord( 7 ), "wood terrain" } },
          0, 0, 0 },
        { 7018, VM_TYPE_ENUMERATED, "surface", "Surface",
          { { Ord( 1 ), "flat" }, { Ord( 2 ), "half slope" }, { Ord( 3 ), "slope" }, { Ord( 4 ), "double slope" } },
          0, 0, 0 },
        { 7019, VM_TYPE_ENUMERATED, "surface orientation", "Surface orientation",
          { { Ord( 1 ), "no orientation" }, { Ord( 2 ), "x rising" }, { Ord( 3 ), "x falling" },
            { Ord( 4 ), "z rising" }, { Ord( 5 ), "z falling" } },
          0, 0, 0 },
        { 7020, VM_TYPE_ENUMERATED, "action type", "Action type",
          { { Ord( 1 ), "no action" },         { Ord( 2 ), "pack action" },        { Ord( 3 ), "drop action" },
            { Ord( 4 ), "put on action" },     { Ord( 5 ), "put down action" },    { Ord( 6 ), "rotate action" },
            { Ord( 7 ), "eat held action" },   { Ord( 8 ), "examine held action" }, { Ord( 9 ), "roll action" },
            { Ord( 10 ), "stand up action" },  { Ord( 11 ), "sleep action" },      { Ord( 12 ), "examine action" },
            { Ord( 13 ), "lie down action" },  { Ord( 14 ), "take action" },       { Ord( 15 ), "take and pack action" },
            { Ord( 16 ), "put into action" },  { Ord( 17 ), "read action" },       { Ord( 18 ), "direct eat action" },
            { Ord( 19 ), "pierce action" },    { Ord( 20 ), "slash action" },      { Ord( 21 ), "dig action" },
            { Ord( 22 ), "place action" } },
          0, 0, 0 },
        { 7021, VM_TYPE_ENUMERATED, "attribute", "Attribute",
          { { Ord( 1 ), "wounded" }, { Ord( 2 ), "poisoned" }, { Ord( 3 ), "hunger" }, { Ord( 4 ), "broken" },
            { Ord( 5 ), "sleepiness" } },
          0, 0, 0 },
        { 7022, VM_TYPE_ENUMERATED, "body position", "Body position",
          { { Ord( 1 ), "upright" }, { Ord( 2 ), "lying face down" }, { Ord( 3 ), "lying on right side" },
            { Ord( 4 ), "lying on left side" }, { Ord( 5 ), "lying face up" } },
          0, 0, 0 },
        { 7023, -VARIABLE_TYPE_NUMBER, "amount of energy", "Amount of energy", {}, 1, 10000, 20 },
        { 7024, -VARIABLE_TYPE_FLOAT, "selection distance", "Selection distance", {}, 0.1, 64, 1.2 },
        { 7025, -VARIABLE_TYPE_FLOAT, "selection shift", "Selection shift", {}, -5, 5, 0 },
        { 7026, -VARIABLE_TYPE_FLOAT, "expansion radius", "Expansion radius", {}, 0.1, 64, 2 },
        { 7027, -VARIABLE_TYPE_NUMBER, "selection quantity", "Selection quantity", {}, 0, 100, 1 },
        { 7028, -VARIABLE_TYPE_FLOAT, "turn speed", "Turn speed", {}, 0, 720, 45 },
        { 7029, -VARIABLE_TYPE_FLOAT, "turn angle", "Turn angle", {}, -360, 360, 0 },
        { 7030, -VARIABLE_TYPE_FLOAT, "head tilt angle", "Head tilt angle", {}, -90, 90, 0 },
    };
    return rows;
}

// A range's bound or default as a double, read by its base type.
double RangeValue( const VmType *t, int32_t bits ) {
    if ( t->base_type == VARIABLE_TYPE_FLOAT ) {
        float f;
        std::memcpy( &f, &bits, sizeof( f ) );
        return f;
    }
    return bits;
}

TEST_F( SentientSetTest, EveryValueTypeIsAsPublished ) {
    Set set;
    // The set holds 31 custom types, while TypeRows lists 27 of them, 7004 to 7030; 7003, the wait
    // duration, is checked in its own test below.
    ASSERT_EQ( 31, MArraySize( &set.s.instruction_custom_vm_types ) );
    for ( const TypeRow &r : TypeRows() ) {
        const VmType *t = set.Type( r.id );
        const std::string at = std::string( r.name ) + " (" + std::to_string( r.id ) + ")";
        EXPECT_EQ( r.id, t->type_id ) << at;
        EXPECT_EQ( r.name, Str( &t->name ) ) << at;
        EXPECT_EQ( r.display, Str( &t->display_name ) ) << at;
        // A negative kind marks a range; it must have no literals and is checked only by its base
        // type, bounds and default.
        if ( r.kind < 0 ) {
            EXPECT_EQ( VM_TYPE_RANGE, t->type ) << at;
            EXPECT_EQ( -r.kind, t->base_type ) << at;
            // Bounds are compared as floats, because the stored values are 32 bits wide and a
            // double compare would fail on 0.1.
            EXPECT_FLOAT_EQ( (float)r.minimum, (float)RangeValue( t, t->range_min ) ) << at;
            EXPECT_FLOAT_EQ( (float)r.maximum, (float)RangeValue( t, t->range_max ) ) << at;
            // The default's bits are taken from the word CustomValueHighWord returns and read like
            // the bounds, so row 7024 expects 1.2.
            EXPECT_FLOAT_EQ( (float)r.default_value,
                             (float)RangeValue( t, (int32_t)CustomValueHighWord( t->default_value ) ) )
                << at;
            EXPECT_EQ( 0, MArraySize( &t->pseudo_literals ) ) << at;
            continue;
        }
        EXPECT_EQ( r.kind, t->type ) << at;
        // Enumerated types default to the first literal, Ord(1), while flag types default to 0,
        // the "no ..." literal.
        EXPECT_EQ( r.kind == VM_TYPE_ENUMERATED ? Ord( 1 ) : 0, t->default_value ) << at;
        // The literal count is asserted before the loop, because the loop reads each literal by
        // its index.
        ASSERT_EQ( (int32_t)r.values.size(), MArraySize( &t->pseudo_literals ) ) << at;
        for ( size_t i = 0; i < r.values.size(); i++ ) {
            const PseudoLiteral *p = &MARRAY_AT( &t->pseudo_literals, const PseudoLiteral, (int32_t)i );
            const std::string &name = r.values[ i ].second;
            std::string display = name;
            // The display name is the name with its first letter capitalised, so "x rising"
            // becomes "X rising"; this works for names that start with a lowercase ASCII letter,
            // as every name in the rows does.
            display[ 0 ] = (char)( display[ 0 ] - 'a' + 'A' );
            EXPECT_EQ( r.values[ i ].first, p->value ) << at << " " << name;
            EXPECT_EQ( name, Str( &p->name ) ) << at;
            EXPECT_EQ( display, Str( &p->display_name ) ) << at;
        }
    }
}

TEST_F( SentientSetTest, PublishedEdgeValuesOfTheTypes ) {
    Set set;
    struct Row {
        const char *literal;
        int32_t type_id;
        int64_t value;
        const char *display;
    } rows[] = {
        { "fire", 7004, Ord( 5 ), "Fire" },
        { "any hand", 7007, Ord( 3 ), "Any hand" },
        { "no motion", 7005, 0, "No motion" },
        { "tertiary action", 7005, 4096, "Tertiary action" },
        { "stone", 7006, Ord( 31 ), "Stone" },
        { "plant (rich)", 7008, 512, "Plant (rich)" },
        { "x rising", 7019, Ord( 2 ), "X rising" },
    };
    for ( const Row &r : rows ) {
        MString name;
        MStringInit( &name );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &name, r.literal ) );
        int32_t type_id = 0;
        // The search runs over all custom types at once and reports in type_id the type where the
        // literal was found, so each row also checks that the name belongs to only one expected
        // type.
        const PseudoLiteral *p = VmTypeArrayFindPseudoLiteralByName( &set.s.instruction_custom_vm_types, &name,
                                                                     &type_id );
        MStringDestroy( &name );
        ASSERT_NE( p, nullptr ) << r.literal;
        EXPECT_EQ( r.type_id, type_id ) << r.literal;
        EXPECT_EQ( r.value, p->value ) << r.literal;
        EXPECT_EQ( r.display, Str( &p->display_name ) ) << r.literal;
    }
    // The largest enumerations hold 31 entity types and 22 action types, the same counts as the
    // rows in TypeRows.
    EXPECT_EQ( 31, MArraySize( &set.Type( 7006 )->pseudo_literals ) );
    EXPECT_EQ( 22, MArraySize( &set.Type( 7020 )->pseudo_literals ) );
}

TEST_F( SentientSetTest, WaitDurationIsNarrowedOnlyInTheSentientSet ) {
    Set sentient;
    // This set is built by hand from the base lists and then configured, so the wait type it ends
    // up with is the one the base layer gives.
    Set base( false );
    bool read = false;
    ASSERT_EQ( SUCCESS, InstructionSetLoadAppend( &base.s, 90, 7, INSTRUCTION_CATEGORIES_BASE_FILE,
                                                  CATEGORY_TEXTURES_BASE_FILE, &read ) );
    ASSERT_EQ( SUCCESS, InstructionSetConfigure( &base.s ) );
    struct Row {
        const Set *set;
        float minimum, maximum, default_value;
        const char *fault;
    } rows[] = {
        { &sentient, 0.1f, 1440.0f, 1.0f, "the sentient set kept the base bounds" },
        { &base, 0.0f, 1000000000.0f, 1.0f, "the narrowing leaked into another set" },
    };
    for ( const Row &r : rows ) {
        // The same type id 7003 must keep its name, display name and float base in both sets; only
        // the bounds differ.
        const VmType *t = r.set->Type( 7003 );
        EXPECT_EQ( 7003, t->type_id ) << r.fault;
        EXPECT_EQ( VM_TYPE_RANGE, t->type ) << r.fault;
        EXPECT_EQ( VARIABLE_TYPE_FLOAT, t->base_type ) << r.fault;
        EXPECT_EQ( "wait duration", Str( &t->name ) ) << r.fault;
        EXPECT_EQ( "Wait duration", Str( &t->display_name ) ) << r.fault;
        EXPECT_FLOAT_EQ( r.minimum, (float)RangeValue( t, t->range_min ) ) << r.fault;
        EXPECT_FLOAT_EQ( r.maximum, (float)RangeValue( t, t->range_max ) ) << r.fault;
        EXPECT_FLOAT_EQ( r.default_value, (float)RangeValue( t, (int32_t)CustomValueHighWord( t->default_value ) ) )
            << r.fault;
    }
}

// --- Spells compiled against the set ----------------------------------------------------

int32_t BuildSentientSet( InstructionSet *set, bool *read ) {
    return SentientInstructionSetBuild( set, read );
}

// Uses a sentient type name, several sentient literals, and range values that fit their bounds: 20
// is within draw's 1 to 10000 and 1.5 within wait's 0.1 to 1440.
const char *const spell_with_sentient_literals =
    "script look around() {\n"
    "    chosen hand : hand = any hand;\n"
    "    list visible;\n"
    "    filter by entity type( keep matching, stone );\n"
    "    action on selection( chosen hand, read action );\n"
    "    draw( 20 );\n"
    "    wait( 1.5 );\n"
    "}\n";

TEST_F( SentientSetTest, SentientLiteralsCompileAgainstTheSentientSetOnly ) {
    {
        // A world built with the sentient set compiles the spell with an empty message, meaning no
        // errors.
        ScriptWorld w( BuildSentientSet );
        EXPECT_EQ( "", w.Compile( spell_with_sentient_literals ) );
    }
    struct Row {
        const char *text;
        const char *message;
        const char *fault;
    } rows[] = {
        { "script s() { chosen hand : hand = any hand; }", "Analyzer error 227: unknown type name",
          "a sentient type name in a declaration" },
        { "script s() { wait( fire ); }", "Linker error 303: unknown identifier 'fire' used within 's'",
          "a sentient literal for a base parameter" },
        { spell_with_sentient_literals, "Analyzer error 227: unknown type name", "the whole spell" },
    };
    for ( const Row &r : rows ) {
        // A ScriptWorld built without a build function compiles against a set without the sentient
        // types.
        ScriptWorld w;
        // The stream after the expectation is evaluated only on failure, so the second Compile
        // runs only to show the message.
        EXPECT_NE( std::string::npos, w.Compile( r.text ).find( r.message ) ) << r.fault << ": " << w.Compile( r.text );
    }
}

TEST_F( SentientSetTest, RangeLiteralsAreCheckedAgainstTheNarrowedBounds ) {
    struct Row {
        const char *text;
        bool accepted;
        const char *fault;
    } rows[] = {
        { "script s() { wait( 0.1 ); }", true, "the lower bound of the narrowed wait" },
        { "script s() { wait( 1440.0 ); }", true, "the upper bound of the narrowed wait" },
        { "script s() { wait( 1441.0 ); }", false, "a wait beyond the narrowed bound" },
        { "script s() { wait( 0.0 ); }", false, "a wait below the narrowed bound" },
        { "script s() { draw( 10000 ); }", true, "the most energy" },
        { "script s() { draw( 0 ); }", false, "no energy at all" },
        { "script s() { selection keep first( 100 ); }", true, "the largest quantity" },
        { "script s() { selection keep first( 101 ); }", false, "one more than the largest quantity" },
    };
    for ( const Row &r : rows ) {
        // A new world for each row, so one row's failed compile cannot affect the next.
        ScriptWorld w( BuildSentientSet );
        const std::string message = w.Compile( r.text );
        EXPECT_EQ( r.accepted, message.empty() ) << r.fault << ": " << message;
    }
}

// A script compiled against the sentient set, called with a literal from a
// parser whose set has no such type: a refusal, not a crash.
TEST_F( SentientSetTest, ALiteralForATypeTheSetDoesNotKnowIsACompileError ) {
    ScriptWorld sentient( BuildSentientSet );
    // zap takes a parameter of the sentient "amount of energy" type.
    ASSERT_EQ( "", sentient.Compile( "script zap( amount : amount of energy ) { draw( amount ); }", false ) );
    ScriptWorld base;
    const std::string text = "script s() { zap( 20 ); }";
    scripts::Text error;
    int32_t entry = 0;
    // The call is made with the sentient world's core and the base world's local and scratch
    // state; ParserAppend still returns SUCCESS, and the problem shows up only in the error text.
    EXPECT_EQ( SUCCESS, ParserAppend( &sentient.core, &base.local, &base.scratch, text.data(), (int32_t)text.size(),
                                      "test", 0, &entry, nullptr, &error.s ) );
    // The caller's 20 is a number, and the parameter's type is reported as 'unknown' because the
    // sentient type cannot be resolved; the call is refused with linker error 304.
    EXPECT_EQ( "Linker error 304: parameter mismatch for spell 'zap', parameter 1 ('number' instead of 'unknown')",
               error.str() );
}

// --- Handlers -------------------------------------------------------------------------

TEST_F( SentientSetTest, HandlerRowsFollowTheDescriptions ) {
    // The set is needed only for the parameter info read in the last loop.
    Set set;
    vm_handler_table_t table;
    VmHandlerTableInit( &table );
    ASSERT_EQ( SUCCESS, SentientHandlerTableCreate( &table ) );
    // The table has a slot for every opcode, so it lines up with the 246 descriptions.
    ASSERT_EQ( 246, table.count );
    for ( const OpcodeRow &r : opcode_rows ) {
        // For sentient rows the operand word count equals the number of listed types; for example
        // 136 lists four types, so four words are read.
        if ( r.opcode >= 90 ) {
            EXPECT_EQ( (int32_t)r.types.size(), table.entries[ r.opcode ].operand_words ) << r.fault;
        }
        // Names are checked for every row, base rows included, so the table and the descriptions
        // agree on the name at each opcode.
        EXPECT_STREQ( r.name, table.entries[ r.opcode ].name ) << r.fault;
    }
    for ( int32_t op = 0; op < 90; op++ ) {
        // Below 90 the table reuses the base handlers slot by slot.
        EXPECT_EQ( vm_base_handlers[ op ].handler, table.entries[ op ].handler ) << "base opcode " << op;
    }
    for ( int32_t op = 90; op < 246; op++ ) {
        // Every entity instruction has its own handler: no stand-in is left.
        EXPECT_NE( nullptr, table.entries[ op ].handler ) << "sentient opcode " << op;
        // vmSentientNotAvailable is what a row without its own handler would get, so no sentient
        // row may still hold it.
        EXPECT_NE( &vmSentientNotAvailable, table.entries[ op ].handler ) << "sentient opcode " << op;
        // The host reads as many operand words as the description lists
        // parameters: the examination of a spell steps by that count.
        MArray parameters;
        // The array is created with the parameter descriptor's element size and class methods, so
        // the fill call can put descriptors into it and destroy frees them.
        MArrayCreate( &parameters, (int32_t)sizeof( parameter_desc_t ), &parameter_desc_t_class_methods );
        ASSERT_EQ( SUCCESS, InstructionSetFillInstructionParametersInfo2( &set.s, op, &parameters ) );
        // The count of described parameters must match the operand words, or a spell would be
        // stepped through with the wrong stride.
        EXPECT_EQ( MArraySize( &parameters ), table.entries[ op ].operand_words ) << "sentient opcode " << op;
        MArrayDestroy( &parameters );
    }
    VmHandlerTableDestroy( &table );
}

TEST_F( SentientSetTest, AStandInHandlerStopsItsThreadWithAScriptError ) {
    struct Row {
        const char *text;
        const char *shown;
        const char *fault;
    } rows[] = {
        { "script s() { create_spell( \"x\" ); message text( \"after\" ); show message; }",
          "Error in 'create_spell': instruction 'create_spell' is not available yet.\nSpell stopped.\n",
          "the thread ran past the stand-in" },
        { "script s() { allow_errors( always ); add_param( \"x\" ); message text( \"after\" ); show message; }",
          "Error in 'add_param': instruction 'add_param' is not available yet.\nSpell stopped.\n",
          "allowed errors let the spell run on as if the instruction had worked" },
        { "script s() { message text( \"before\" ); show message; remove_script( \"x\" ); }",
          "beforeError in 'remove_script': instruction 'remove_script' is not available yet.\nSpell stopped.\n",
          "base instructions before the stand-in lost their handlers" },
    };
    // Every row has its handler today: the stand-in, kept for instructions
    // added before their handlers, is put in three rows by hand.
    vm_handler_table_t table;
    // A fresh table is built and then changed locally; the shared set of handlers is left alone.
    VmHandlerTableInit( &table );
    ASSERT_EQ( SUCCESS, SentientHandlerTableCreate( &table ) );
    // Rows are found by name among the sentient opcodes, so the test does not depend on the
    // opcodes these three instructions have.
    for ( int32_t op = 90; op < 246; op++ ) {
        const std::string name = table.entries[ op ].name;
        if ( name == "create_spell" || name == "add_param" || name == "remove_script" ) {
            // The not-available handler is placed by hand, so its behaviour can be tested while no
            // row uses it.
            table.entries[ op ].handler = vmSentientNotAvailable;
        }
    }
    for ( const Row &r : rows ) {
        ScriptWorld w( BuildSentientSet );
        int32_t entry = 0;
        // Each spell must compile without errors first, so any failure below comes from running
        // the spell.
        ASSERT_EQ( "", w.Compile( r.text, true, &entry ) ) << r.fault;
        // RunThread runs the entry with the changed table and returns what the spell showed;
        // "after" never appears, so the thread stopped at the failing instruction even with
        // allow_errors set, and output written before it is kept.
        EXPECT_EQ( r.shown, RunThread( w, entry, ACTION_ON_RETURN_REMOVE_SCRIPT, &table ) ) << r.fault;
    }
    VmHandlerTableDestroy( &table );
}

}  // namespace
