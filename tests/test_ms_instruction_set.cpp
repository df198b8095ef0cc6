// Instruction sets: assembling the layers with their category lists from the
// data folder, unreadable and wrong-length lists, descriptions, lookups by
// whole name, parameter descriptions for the editor, and the base custom types.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_ms_directive_info.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parameter_info.h"
#include "cs_ms_symbol.h"
#include "cs_ms_vm_type.h"
#include "cs_mstring.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

// The fixture brings the core up through TestCoreUp before every test. The death tests share it
// under a name ending in DeathTest, which gtest uses to run those suites before the others.
class InstructionSetTest : public ::testing::Test {
protected:
    void SetUp() override { TestCoreUp(); }
};

using InstructionSetDeathTest = InstructionSetTest;

// Owns one InstructionSet for the scope of a test. The constructor runs Init, Create and then
// Clear. Clear dies on a set that already holds instructions (see BuildingTwiceIsFatal), so it may
// only run here, before anything is loaded. The destructor releases the set.
struct Set {
    InstructionSet s;
    Set() {
        InstructionSetInit( &s );
        InstructionSetCreate( &s );
        InstructionSetClear( &s );
    }
    ~Set() { InstructionSetDestroy( &s ); }
    // Appends the base layer, with its instruction and category counts and its name and icon
    // lists, and returns the read flag for the caller to assert. EXPECT is used instead of ASSERT
    // because a gtest ASSERT can only return from a void function.
    bool LoadBase() {
        bool read = false;
        EXPECT_EQ( SUCCESS, InstructionSetLoadAppend( &s, INSTRUCTION_SET_BASE_INSTRUCTION_QTY, INSTRUCTION_SET_BASE_CATEGORY_QTY,
                                                      INSTRUCTION_CATEGORIES_BASE_FILE, CATEGORY_TEXTURES_BASE_FILE, &read ) );
        return read;
    }
};

// Copies the MString text into a std::string, so EXPECT_EQ compares contents rather than pointers.
std::string Str( const MString *s ) {
    return MStringText( s );
}

// A list file of the given lines in a fresh folder.
std::string WriteList( const std::vector<std::string> &lines ) {
    // Each line gets a trailing newline. Binary mode keeps the bytes exactly as given, so the
    // loader sees one entry per written line.
    std::string path = TestTempDir() + "/list.lst";
    FILE *file = fopen( path.c_str(), "wb" );
    for ( const std::string &line : lines ) {
        fprintf( file, "%s\n", line.c_str() );
    }
    fclose( file );
    return path;
}

// Zero-initialises the description so that parameters two and three keep type 0 and null names.
// Only the first two parameters, the name and the category vary; the help text and icon are always
// "Help." and "icon.png".
instruction_description_t Description( const char *name, int32_t type0, const char *name0, int32_t type1,
                                       const char *name1, int32_t category ) {
    instruction_description_t d = {};
    d.parameter_types[ 0 ] = type0;
    d.parameter_types[ 1 ] = type1;
    d.parameter_names[ 0 ] = name0;
    d.parameter_names[ 1 ] = name1;
    d.description = "Help.";
    d.name = name;
    d.icon = "icon.png";
    d.category = category;
    return d;
}

// --- Assembling --------------------------------------------------------------------

TEST_F( InstructionSetTest, EveryHostAssemblesItsLayersFromTheDataFolder ) {
    // One row per host: the size of the layer it adds on top of the base and its name and icon
    // lists. The self-test row adds no layer, so only the base is loaded and configured.
    struct Row {
        const char *host;
        int32_t instructions, categories;
        const char *names_file, *icons_file;
    } rows[] = {
        { "client", INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY, INSTRUCTION_SET_CLIENT_CATEGORY_QTY,
          INSTRUCTION_CATEGORIES_CLIENT_FILE, CATEGORY_TEXTURES_CLIENT_FILE },
        { "server console", INSTRUCTION_SET_SERVER_INSTRUCTION_QTY, INSTRUCTION_SET_SERVER_CATEGORY_QTY,
          INSTRUCTION_CATEGORIES_SERVER_FILE, CATEGORY_TEXTURES_SERVER_FILE },
        { "sentient", INSTRUCTION_SET_SENTIENT_INSTRUCTION_QTY, INSTRUCTION_SET_SENTIENT_CATEGORY_QTY,
          INSTRUCTION_CATEGORIES_SENTIENT_FILE, CATEGORY_TEXTURES_SENTIENT_FILE },
        { "self-test", 0, 0, nullptr, nullptr },
    };
    // Each row gets a fresh Set, so no counts carry over between hosts.
    for ( const Row &r : rows ) {
        Set set;
        ASSERT_TRUE( set.LoadBase() ) << r.host;
        if ( r.names_file != nullptr ) {
            bool read = false;
            ASSERT_EQ( SUCCESS, InstructionSetLoadAppend( &set.s, r.instructions, r.categories, r.names_file,
                                                          r.icons_file, &read ) );
            ASSERT_TRUE( read ) << r.host;
        }
        ASSERT_EQ( SUCCESS, InstructionSetConfigure( &set.s ) );
        // The base layer holds 90 instructions and 7 categories. For example, a host layer of 156
        // instructions and 14 categories gives 246 and 21.
        EXPECT_EQ( 90 + r.instructions, InstructionSetInstructionCount( &set.s ) ) << r.host;
        EXPECT_EQ( 7 + r.categories, InstructionSetCategoryCount( &set.s ) ) << r.host;
        // One icon path is stored per category, base and host layers alike.
        EXPECT_EQ( 7 + r.categories, MArraySize( &set.s.category_icon_paths ) ) << r.host;
        // Configure adds the same four custom types whichever host layers were loaded.
        EXPECT_EQ( 4, MArraySize( &set.s.instruction_custom_vm_types ) ) << r.host;
        // Every category of every layer must end up with a non-empty name and a .png icon.
        for ( int32_t c = 0; c < InstructionSetCategoryCount( &set.s ); c++ ) {
            EXPECT_FALSE( MStringIsEmpty( InstructionSetGetCategoryName( &set.s, c ) ) ) << r.host << " category " << c;
            EXPECT_TRUE( MStringEndsWithChars( InstructionSetGetCategoryIconPath( &set.s, c ), ".png" ) )
                << r.host << " category " << c;
        }
    }
}

// The sentient layer is appended after the base's seven categories (0 to 6), so its own categories
// begin at index 7.
TEST_F( InstructionSetTest, SentientCategoriesCarryTheSkillNames ) {
    Set set;
    ASSERT_TRUE( set.LoadBase() );
    bool read = false;
    ASSERT_EQ( SUCCESS, InstructionSetLoadAppend( &set.s, 156, 14, INSTRUCTION_CATEGORIES_SENTIENT_FILE,
                                                  CATEGORY_TEXTURES_SENTIENT_FILE, &read ) );
    ASSERT_TRUE( read );
    const char *skills[] = { "Focus",  "Sight",     "Hearing",      "Awareness", "Survival",
                             "Expanse", "Corporeal", "Elementalism", "Kinetics",  "Alteration" };
    // The ten skills occupy categories 8 to 17. Category 7, the first sentient one, is not checked
    // here.
    for ( int32_t i = 0; i < 10; i++ ) {
        EXPECT_EQ( skills[ i ], Str( InstructionSetGetCategoryName( &set.s, 8 + i ) ) );
    }
    // 90 base instructions plus the 156 appended here.
    EXPECT_EQ( 246, InstructionSetInstructionCount( &set.s ) );
}

// An unreadable list is not an error result: the call returns SUCCESS and reports through the read
// flag. The three instructions are still added either way.
TEST_F( InstructionSetTest, UnreadableListsReportThroughTheReadFlag ) {
    std::string good = WriteList( { "a", "b" } );
    std::string missing = TestTempDir() + "/nothing_here.lst";
    struct Row {
        const char *name;
        std::string names_file, icons_file;
        int32_t categories_after;
    } rows[] = {
        { "names list missing", missing, good, 0 },
        { "icons list missing", good, missing, 2 },
    };
    for ( const Row &r : rows ) {
        Set set;
        // Starting at true proves that the call itself writes false.
        bool read = true;
        ASSERT_EQ( SUCCESS, InstructionSetLoadAppend( &set.s, 3, 2, r.names_file.c_str(), r.icons_file.c_str(), &read ) )
            << r.name;
        EXPECT_FALSE( read ) << r.name;
        // Instructions are counted even when neither list could be used.
        EXPECT_EQ( 3, InstructionSetInstructionCount( &set.s ) ) << r.name;
        // With the names list missing no categories appear. With only the icons list missing, the
        // two names are kept but no icon paths are added.
        EXPECT_EQ( r.categories_after, InstructionSetCategoryCount( &set.s ) ) << r.name;
        EXPECT_EQ( 0, MArraySize( &set.s.category_icon_paths ) ) << r.name;
    }
}

// A list whose line count differs from the requested category count trips the length assertion.
// Row one asks for two categories with three name lines (one too many). Row two asks for three
// categories with only two icon lines (one too few).
TEST_F( InstructionSetDeathTest, ListsOfTheWrongLengthAreFatal ) {
    struct Row {
        const char *name;
        int32_t names_lines, icons_lines, categories;
    } rows[] = {
        { "one category line too many", 3, 2, 2 },
        { "one icon line too few", 3, 2, 3 },
    };
    for ( const Row &r : rows ) {
        // The lists are written inside the dying child: a child that exits
        // removes the parent's temporary folders with it.
        EXPECT_DEATH(
            {
                std::string names = WriteList( std::vector<std::string>( r.names_lines, "name" ) );
                std::string icons = WriteList( std::vector<std::string>( r.icons_lines, "icon.png" ) );
                Set set;
                bool read = false;
                InstructionSetLoadAppend( &set.s, 1, r.categories, names.c_str(), icons.c_str(), &read );
            },
            "MArraySize\\( strings \\) - before == nb_lines" )
            << r.name;
    }
}

// Clear requires an empty set, so calling it after the base is loaded dies on its MArrayIsEmpty
// check.
TEST_F( InstructionSetDeathTest, BuildingTwiceIsFatal ) {
    EXPECT_DEATH(
        {
            Set set;
            set.LoadBase();
            InstructionSetClear( &set.s );
        },
        "MArrayIsEmpty" );
}

// --- Descriptions --------------------------------------------------------------------

TEST_F( InstructionSetTest, DescriptionsAlwaysHoldFourParameterNames ) {
    // Opcode 8 lies inside the base's 90 opcodes, so it can be described here.
    Set set;
    ASSERT_TRUE( set.LoadBase() );
    instruction_description_t d = Description( "set number", 1, "Variable to modify", 1, "New value", 4 );
    ASSERT_EQ( SUCCESS, InstructionSetSetOneDescription( &set.s, 8, &d ) );
    const Callable *c = InstructionSetGetDescription( &set.s, 8 );
    // The names array is always padded to four entries. Parameters that are not given become empty
    // strings rather than missing entries.
    ASSERT_EQ( 4, MArraySize( &c->parameter_names ) );
    EXPECT_EQ( "Variable to modify", Str( &MARRAY_AT( &c->parameter_names, MString, 0 ) ) );
    EXPECT_EQ( "New value", Str( &MARRAY_AT( &c->parameter_names, MString, 1 ) ) );
    EXPECT_TRUE( MStringIsEmpty( &MARRAY_AT( &c->parameter_names, MString, 2 ) ) ) << "absent third name";
    EXPECT_TRUE( MStringIsEmpty( &MARRAY_AT( &c->parameter_names, MString, 3 ) ) ) << "absent fourth name";
    EXPECT_EQ( 1, c->parameter_types[ 1 ] );
    // The third type stays 0 because Description zero-initialised it.
    EXPECT_EQ( 0, c->parameter_types[ 2 ] );
    EXPECT_EQ( "set number", Str( &c->name ) );
    EXPECT_EQ( "Help.", Str( &c->description ) );
    EXPECT_EQ( "icon.png", Str( &c->icon ) );
    EXPECT_EQ( 4, c->category );

    // A description with every field zero except the name still gets four names, and its null help
    // text and icon read back as empty strings.
    instruction_description_t bare = {};
    bare.name = "nop";
    ASSERT_EQ( SUCCESS, InstructionSetSetOneDescription( &set.s, 16, &bare ) );
    c = InstructionSetGetDescription( &set.s, 16 );
    EXPECT_EQ( 4, MArraySize( &c->parameter_names ) );
    EXPECT_TRUE( MStringIsEmpty( &c->description ) ) << "absent help text";
    EXPECT_TRUE( MStringIsEmpty( &c->icon ) );
}

// A second description of the same opcode dies: describing requires the callable's names array to
// be empty, so each opcode can be described only once.
TEST_F( InstructionSetDeathTest, DescribingAnOpcodeTwiceIsFatal ) {
    EXPECT_DEATH(
        {
            Set set;
            set.LoadBase();
            instruction_description_t d = Description( "a", 0, nullptr, 0, nullptr, 0 );
            InstructionSetSetOneDescription( &set.s, 3, &d );
            InstructionSetSetOneDescription( &set.s, 3, &d );
        },
        "MArrayIsEmpty\\( & callable->parameter_names \\)" );
    // Opcode 90 is one past the base's last opcode (89), so it fails the opcode range check.
    EXPECT_DEATH(
        {
            Set set;
            set.LoadBase();
            instruction_description_t d = Description( "a", 0, nullptr, 0, nullptr, 0 );
            InstructionSetSetOneDescription( &set.s, 90, &d );
        },
        "opcode" )
        << "an opcode past the set";
}

// Four neighbouring names, some of them prefixes of others, show that a lookup needs the exact
// whole name.
TEST_F( InstructionSetTest, FindInstructionMatchesWholeNamesOnly ) {
    Set set;
    ASSERT_TRUE( set.LoadBase() );
    const char *names[] = { "go to label", "if true go to label", "wait", "wait ticks" };
    int32_t opcodes[] = { 18, 19, 13, 15 };
    for ( int32_t i = 0; i < 4; i++ ) {
        instruction_description_t d = Description( names[ i ], 0, nullptr, 0, nullptr, 3 );
        ASSERT_EQ( SUCCESS, InstructionSetSetOneDescription( &set.s, opcodes[ i ], &d ) );
    }
    struct Row {
        const char *text;
        int32_t expected;
    } rows[] = {
        { "wait", 13 },          { "wait ticks", 15 },         { "go to label", 18 },
        { "if true go to label", 19 },
        { "wait tick", -1 },     // a shorter prefix
        { "go to label now", -1 },  // more words
        { "Wait", -1 },          // names are matched byte for byte
        { "go to", -1 },
    };
    for ( const Row &r : rows ) {
        MString text;
        MStringInit( &text );
        MStringCopyChars( &text, r.text );
        EXPECT_EQ( r.expected, InstructionSetFindInstruction( &set.s, &text ) ) << r.text;
        // The Chars variant takes an explicit length. Passing text.len makes both lookups see the
        // same bytes.
        EXPECT_EQ( r.expected, InstructionSetFindInstructionChars( &set.s, r.text, text.len ) ) << r.text;
        // A null set yields -1 instead of a lookup.
        EXPECT_EQ( -1, InstructionSetFindInstruction( NULL, &text ) ) << "no set";
        MStringDestroy( &text );
    }
    // Undescribed opcodes have an empty name: an empty text finds the first.
    EXPECT_EQ( 0, InstructionSetFindInstructionChars( &set.s, "", 0 ) );
}

// The same name is set at opcode 40 first and then at 30. The lookup still returns 30, so the
// lowest opcode holding a name wins whatever order the descriptions were set in.
TEST_F( InstructionSetTest, LowestOpcodeWinsADuplicateName ) {
    Set set;
    ASSERT_TRUE( set.LoadBase() );
    instruction_description_t d = Description( "twice", 0, nullptr, 0, nullptr, 1 );
    ASSERT_EQ( SUCCESS, InstructionSetSetOneDescription( &set.s, 40, &d ) );
    ASSERT_EQ( SUCCESS, InstructionSetSetOneDescription( &set.s, 30, &d ) );
    EXPECT_EQ( 30, InstructionSetFindInstructionChars( &set.s, "twice", 5 ) );
}

// Three shapes of description: two parameters, none, and a gap where type 0 at the second slot
// hides a third parameter that has a type.
TEST_F( InstructionSetTest, ParameterDescriptionsForTheEditor ) {
    Set set;
    ASSERT_TRUE( set.LoadBase() );
    instruction_description_t two = Description( "add number", 1, "Variable to modify", 1, "Value to add", 4 );
    instruction_description_t none = Description( "return", 0, nullptr, 0, nullptr, 3 );
    instruction_description_t gap = Description( "odd", 3, "First", 0, "Hidden", 1 );
    gap.parameter_types[ 2 ] = 1;
    ASSERT_EQ( SUCCESS, InstructionSetSetOneDescription( &set.s, 31, &two ) );
    ASSERT_EQ( SUCCESS, InstructionSetSetOneDescription( &set.s, 12, &none ) );
    ASSERT_EQ( SUCCESS, InstructionSetSetOneDescription( &set.s, 50, &gap ) );

    MArray descs;
    MArrayCreate( &descs, (int32_t)sizeof( parameter_desc_t ), &parameter_desc_t_class_methods );
    // The output array is emptied first and then gets one entry per leading parameter whose type
    // is not 0.
    ASSERT_EQ( SUCCESS, InstructionSetFillInstructionParametersInfo2( &set.s, 31, &descs ) );
    ASSERT_EQ( 2, MArraySize( &descs ) );
    const parameter_desc_t *second = &MARRAY_AT( &descs, parameter_desc_t, 1 );
    EXPECT_EQ( 1, second->type );
    EXPECT_EQ( "Value to add", Str( &second->name ) );
    // The editor's per-parameter description stays empty, since descriptions carry only names and
    // types.
    EXPECT_TRUE( MStringIsEmpty( &second->description ) );

    ASSERT_EQ( SUCCESS, InstructionSetFillInstructionParametersInfo2( &set.s, 12, &descs ) );
    EXPECT_EQ( 0, MArraySize( &descs ) ) << "emptied first, nothing added";

    ASSERT_EQ( SUCCESS, InstructionSetFillInstructionParametersInfo2( &set.s, 50, &descs ) );
    // The third parameter (type 1) is never reported, because the scan stops at the second one's
    // type 0.
    EXPECT_EQ( 1, MArraySize( &descs ) ) << "stops at the first absent parameter";
    // The same array served all three calls, because each call empties it first.
    MArrayDestroy( &descs );
}

// Only the name is replaced. A NULL name leaves it empty, and the category's icon path is
// untouched.
TEST_F( InstructionSetTest, CategoryNamesCanBeReplaced ) {
    Set set;
    ASSERT_TRUE( set.LoadBase() );
    ASSERT_EQ( SUCCESS, InstructionSetSetCategoryName( &set.s, 3, "Invocation" ) );
    EXPECT_EQ( "Invocation", Str( InstructionSetGetCategoryName( &set.s, 3 ) ) );
    ASSERT_EQ( SUCCESS, InstructionSetSetCategoryName( &set.s, 4, NULL ) );
    EXPECT_TRUE( MStringIsEmpty( InstructionSetGetCategoryName( &set.s, 4 ) ) );
    EXPECT_FALSE( MStringIsEmpty( InstructionSetGetCategoryIconPath( &set.s, 4 ) ) ) << "icons stay";
}

// Category 7 is one past the base's seven categories, so the name setter's range check fails.
TEST_F( InstructionSetDeathTest, CategoryOutOfRangeIsFatal ) {
    EXPECT_DEATH(
        {
            Set set;
            set.LoadBase();
            InstructionSetSetCategoryName( &set.s, 7, "x" );
        },
        "category < MArraySize" );
}

// --- Custom types ----------------------------------------------------------------------

TEST_F( InstructionSetTest, ConfigureAddsTheFourBaseTypes ) {
    // Configure works on a set with nothing loaded and still adds the four base types.
    Set set;
    ASSERT_EQ( SUCCESS, InstructionSetConfigure( &set.s ) );
    struct Row {
        int32_t id;
        const char *name, *display_name;
        int32_t kind;
        std::vector<const char *> literals;
    } rows[] = {
        { VARIABLE_TYPE_BOOLEAN, "boolean", "Boolean", VM_TYPE_ENUMERATED, { "no", "yes" } },
        { VARIABLE_TYPE_ERROR_CONTROL, "error control", "Error control", VM_TYPE_ENUMERATED,
          { "never", "until check", "always" } },
        { VARIABLE_TYPE_WIDGET_STACK_TYPE, "widget stack type", "Widget stack type", VM_TYPE_ENUMERATED,
          { "vertical", "horizontal", "floating" } },
        { VARIABLE_TYPE_WAIT_DURATION, "wait duration", "Wait duration", VM_TYPE_RANGE, {} },
    };
    for ( const Row &r : rows ) {
        const VmType *t = InstructionSetGetVmTypeByVariableType( &set.s, r.id );
        EXPECT_EQ( r.id, t->type_id );
        EXPECT_EQ( r.name, Str( &t->name ) );
        EXPECT_EQ( r.display_name, Str( &t->display_name ) );
        EXPECT_EQ( r.kind, t->type );
        // No base type has an icon resource, so each holds -1.
        EXPECT_EQ( -1, t->icon_resource_id );
        ASSERT_EQ( (int32_t)r.literals.size(), MArraySize( &t->pseudo_literals ) ) << r.name;
        for ( size_t i = 0; i < r.literals.size(); i++ ) {
            const PseudoLiteral *p = &MARRAY_AT( &t->pseudo_literals, PseudoLiteral, i );
            EXPECT_EQ( r.literals[ i ], Str( &p->name ) );
            // Literal values count from ordinal 1 in list order, for example "no" 1 and "yes" 2,
            // so ordinal 0 belongs to no literal.
            EXPECT_EQ( CustomValueFromOrdinal( (int32_t)i + 1 ), p->value );
        }
    }
    // Type ids map to list positions starting at 7000, so 7003 is the fourth entry, the range
    // type.
    const VmType *wait = InstructionSetGetVmTypeByVariableType( &set.s, 7003 );
    EXPECT_EQ( VM_TYPE_RANGE_BASE_FLOAT, wait->base_type );
    EXPECT_EQ( 1.0f, CustomValueToFloat( wait->default_value ) );
    float maximum;
    // range_max is read by copying its four bytes into a float, which reads the stored bits
    // without a pointer cast.
    memcpy( &maximum, &wait->range_max, 4 );
    EXPECT_EQ( 1e9f, maximum );

    VmType *own = NULL;
    // An appended type takes the next id after the four base ones and stays undefined until a
    // setter such as VmTypeSetEnum gives it a kind.
    ASSERT_EQ( SUCCESS, InstructionSetAppendVmType( &set.s, &own ) );
    EXPECT_EQ( 7004, own->type_id ) << "host types follow the base ones";
    EXPECT_EQ( VM_TYPE_UNDEFINED, own->type );
    ASSERT_EQ( SUCCESS, VmTypeSetEnum( own, "hand", "Hand" ) );
}

// Ids outside 7000 to 7003 are fatal. 7004 runs past the four entries and 6999 maps to a negative
// index.
TEST_F( InstructionSetDeathTest, TypeIdsOutsideTheListAreFatal ) {
    EXPECT_DEATH(
        {
            Set set;
            InstructionSetConfigure( &set.s );
            InstructionSetGetVmTypeByVariableType( &set.s, 7004 );
        },
        "index" );
    EXPECT_DEATH(
        {
            Set set;
            InstructionSetConfigure( &set.s );
            InstructionSetGetVmTypeByVariableType( &set.s, 6999 );
        },
        "index >= 0" );
    // A type appended before Configure takes up a slot, so the base types Configure then adds do
    // not land on their fixed ids, and it dies on the id check.
    EXPECT_DEATH(
        {
            Set set;
            VmType *t = NULL;
            InstructionSetAppendVmType( &set.s, &t );
            InstructionSetConfigure( &set.s );
        },
        "type_id == expected_type_id" )
        << "a base type that misses its id";
}

// --- Line descriptions -------------------------------------------------------------------

struct Directive {
    // Owns one directive_info_t: Init then Create on construction, Destroy on destruction.
    directive_info_t d;
    Directive() {
        directive_info_tInit( &d );
        directive_info_tCreate( &d );
    }
    ~Directive() { directive_info_tDestroy( &d ); }
};

// Fills every field with a distinct fixed value, so round trips and equality checks cover all of
// them. An ASSERT failure inside this void helper returns only from the helper, not from the
// calling test.
void AppendParameter( directive_info_t *d, uint8_t is_literal, int32_t type, const char *text ) {
    ASSERT_EQ( SUCCESS, MArrayAppendEmpty( &d->parameters ) );
    parameter_info_t *p = (parameter_info_t *)MArrayGetLast( &d->parameters );
    p->is_literal = is_literal;
    p->variable_type = type;
    p->int_value = -2;
    p->custom_value = 0x1122334455667788ULL;
    p->float_value = 0.5f;
    p->first_token = 3;
    p->value_token = 4;
    MStringCopyChars( &p->text, text );
}

// Serialises one fully set parameter and compares the result with the exact expected bytes. It
// then reads them back and requires equality, which checks the stored form in both directions.
TEST_F( InstructionSetTest, ParameterInfoStoredForm ) {
    parameter_info_t p;
    parameter_info_tInit( &p );
    parameter_info_tCreate( &p );
    p.is_literal = 1;
    p.variable_type = 2;
    p.int_value = 7;
    p.custom_value = 0x0102030405060708ULL;
    p.float_value = 1.0f;
    p.first_token = 1;
    p.value_token = 2;
    MStringCopyChars( &p.text, "x" );
    MArray bytes;
    MArrayCreate( &bytes, 1, NULL );
    ASSERT_EQ( SUCCESS, parameter_info_tSerialize( &p, &bytes ) );
    const uint8_t expected[] = { 1, 2, 0, 0, 0, 7, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0x80, 0x3F,
                                 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 'x', 0 };
    // The byte count must match before the memcmp, so a longer or shorter form fails here with a
    // clear count.
    ASSERT_EQ( (int32_t)sizeof( expected ), bytes.nb_elements );
    EXPECT_EQ( 0, memcmp( expected, bytes.elements, sizeof( expected ) ) );
    parameter_info_t back;
    parameter_info_tInit( &back );
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, parameter_info_tDeserialize( &back, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( parameter_info_tIsEqual( &p, &back ) );
    // The memory size is the struct size plus the text's capacity (size_max), not its length.
    EXPECT_EQ( (int32_t)sizeof( parameter_info_t ) + back.text.size_max, parameter_info_tMemorySize( &back ) );
    parameter_info_tDestroy( &p );
    parameter_info_tDestroy( &back );
    MArrayDestroy( &bytes );
}

// One directive carries two parameters, one of them with empty text, plus a value text, so the
// round trip covers nested arrays and strings.
TEST_F( InstructionSetTest, DirectiveInfoRoundTripCopyAndRefusedInput ) {
    Directive source;
    source.d.type = DIRECTIVE_TYPE_INSTRUCTION_CALL;
    source.d.subtype = 31;
    AppendParameter( &source.d, 0, 1, "count" );
    AppendParameter( &source.d, 1, 1, "" );
    MStringCopyChars( &source.d.value.text, "initial" );

    MArray bytes;
    MArrayCreate( &bytes, 1, NULL );
    ASSERT_EQ( SUCCESS, directive_info_tSerialize( &source.d, &bytes ) );
    Directive back;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, directive_info_tDeserialize( &back.d, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    // Deserialising consumes exactly the bytes that were written.
    EXPECT_EQ( bytes.nb_elements, cursor );
    EXPECT_TRUE( directive_info_tIsEqual( &source.d, &back.d ) );

    // Every proper prefix, from zero bytes up to one byte short, must still return SUCCESS but set
    // valid to false. Truncation is reported through the flag, not the result.
    for ( int32_t length = 0; length < bytes.nb_elements; length++ ) {
        MArray cut;
        MArrayCreate( &cut, 1, NULL );
        // Bytes are appended only for a non-zero length, so the zero case tests a truly empty
        // array.
        if ( length > 0 ) {
            MArrayAppendMany( &cut, bytes.elements, length );
        }
        Directive partial;
        cursor = 0;
        valid = true;
        ASSERT_EQ( SUCCESS, directive_info_tDeserialize( &partial.d, &cut, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << "cut at " << length;
        MArrayDestroy( &cut );
    }
    MArrayDestroy( &bytes );

    // The copy replaces the target's parameters.
    Directive target;
    AppendParameter( &target.d, 1, 3, "dropped" );
    AppendParameter( &target.d, 1, 3, "dropped" );
    AppendParameter( &target.d, 1, 3, "dropped" );
    // Copying replaces the target's three parameters with the source's two instead of appending to
    // them.
    ASSERT_EQ( SUCCESS, directive_info_tCopy( &target.d, &source.d ) );
    EXPECT_EQ( 2, MArraySize( &target.d.parameters ) );
    EXPECT_TRUE( directive_info_tIsEqual( &source.d, &target.d ) );
    // Changing only the last parameter's text breaks equality, which shows that IsEqual compares
    // the parameters too.
    MStringCopyChars( &( (parameter_info_t *)MArrayGetLast( &target.d.parameters ) )->text, "changed" );
    EXPECT_FALSE( directive_info_tIsEqual( &source.d, &target.d ) ) << "parameters are compared";

    Directive fresh;
    // The heap total is sampled just before the copy, so the difference is what the copy
    // allocated. It is compared with the memory size minus the struct itself, which lives on the
    // stack.
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    ASSERT_EQ( SUCCESS, directive_info_tCopy( &fresh.d, &source.d ) );
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before,
               directive_info_tMemorySize( &fresh.d ) - (int64_t)sizeof( directive_info_t ) )
        << "memory size counts exactly the heap bytes the copy owns";
}

}  // namespace
