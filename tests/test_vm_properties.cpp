// Property instructions on hand-assembled code in the base test host, whose
// property table exposes one variable of each type: printing by type, the
// range rules of the integer instructions, type mismatches, unknown names and
// a host without a lookup.
#include "vm_base_test_host.h"

#include "cs_vm_debug.h"

using namespace vm_test;

namespace {

// The host variables behind the properties.
struct HostVariables {
    // Negative, so printing and reading back must keep the sign; the property instruction tests
    // below expect -12 whenever the variable is left alone.
    int32_t i32 = -12;
    uint32_t u32 = 7;
    float f = 1.5f;
    MString s;
    bool b = true;
    // Starts at the largest uint16 value, so the print test shows the full range without the value
    // being changed first.
    uint16_t u16 = 65535;

    // The MString must be initialised before text is copied into it; the destructor releases it
    // again, so every HostVariables owns its own string.
    HostVariables() {
        MStringInit( &s );
        MStringCopyChars( &s, "stone" );
    }
    ~HostVariables() { MStringDestroy( &s ); }

    // Each entry pairs a variable's address with its type, keyed by the exact property name; the
    // host keeps only the addresses, so these variables must outlive every Execute call on that
    // host.
    void Expose( Host &host ) {
        host.properties[ "count" ] = { &i32, MTYPE_INT32 };
        host.properties[ "seed" ] = { &u32, MTYPE_UINT32 };
        host.properties[ "gravity" ] = { &f, MTYPE_FLOAT };
        host.properties[ "material" ] = { &s, MTYPE_STRING };
        host.properties[ "enabled" ] = { &b, MTYPE_BOOL };
        host.properties[ "port" ] = { &u16, MTYPE_UINT16 };
    }
};

class VmPropertiesTest : public VmBaseTest {};

// A fresh host and variable set per case keeps the shown output to a single print line. The float
// case expects four decimals, so 1.5 is shown as 1.5000, and the text is shown in double quotes.
TEST_F( VmPropertiesTest, PrintFormatsEachType ) {
    const struct {
        const char *name;
        const char *shown;
    } cases[] = {
        { "count", "count = -12\n" },
        { "seed", "seed = 7\n" },
        { "gravity", "gravity = 1.5000\n" },
        { "material", "material = \"stone\"\n" },
        { "enabled", "enabled = true\n" },
        { "port", "port = 65535\n" },
    };
    for ( const auto &c : cases ) {
        Host host;
        HostVariables variables;
        variables.Expose( host );
        ASSERT_EQ( host.Execute( { VM_OP_PROPERTY_PRINT, host.Text( c.name ), INSTR_RETURN } ), SUCCESS ) << c.name;
        EXPECT_EQ( host.shown, c.shown ) << c.name;
    }
}

TEST_F( VmPropertiesTest, PrintShowsLargeUnsignedAndFalse ) {
    Host host;
    HostVariables variables;
    variables.Expose( host );
    // 3000000000 does not fit an int32, so the expected output proves the print treats uint32 as
    // unsigned and does not wrap it to a negative number.
    variables.u32 = 3000000000u;
    variables.b = false;
    ASSERT_EQ( host.Execute( { VM_OP_PROPERTY_PRINT, host.Text( "seed" ), VM_OP_PROPERTY_PRINT, host.Text( "enabled" ),
                               INSTR_RETURN } ),
               SUCCESS );
    EXPECT_EQ( host.shown, "seed = 3000000000\nenabled = false\n" );
}

TEST_F( VmPropertiesTest, PrintOfALongTextValueIsNotCut ) {
    Host host;
    HostVariables variables;
    variables.Expose( host );
    const std::string long_text( 20000, 'q' );  // beyond the formatting buffer
    MStringCopyChars( &variables.s, long_text.c_str() );
    ASSERT_EQ( host.Execute( { VM_OP_PROPERTY_PRINT, host.Text( "material" ), INSTR_RETURN } ), SUCCESS );
    // The whole 20000-character text must appear between the quotes, with nothing dropped at the
    // end.
    EXPECT_EQ( host.shown, "material = \"" + long_text + "\"\n" );
}

TEST_F( VmPropertiesTest, SetIntegerRespectsThePropertyRange ) {
    const struct {
        const char *fault;
        const char *name;
        int32_t value;
        // Cases with an error text expect that message and an unchanged variable.
        std::string error;  // empty: stored
    } cases[] = {
        { "int32 takes any number", "count", -2147483647 - 1, "" },
        { "uint16 takes its largest value", "port", 65535, "" },
        { "uint16 takes 0", "port", 0, "" },
        { "uint16 took 65536", "port", 65536, "value '65536' is out of range for property 'port' ( type = uint16 )" },
        { "uint16 took -1", "port", -1, "value '-1' is out of range for property 'port' ( type = uint16 )" },
        { "uint32 takes the largest number", "seed", 2147483647, "" },
        { "uint32 took -1", "seed", -1, "value '-1' is out of range for property 'seed' ( type = uint32 )" },
    };
    for ( const auto &c : cases ) {
        Host host;
        HostVariables variables;
        variables.Expose( host );
        // A second, untouched HostVariables supplies the default values that a refused store must
        // leave in place.
        const HostVariables before;
        // Execute reports SUCCESS even when the instruction stops with an error; the error shows
        // up only in the host's shown text, built by Stopped.
        ASSERT_EQ( host.Execute( { VM_OP_PROPERTY_SETI, host.Text( c.name ), host.Int( c.value ), INSTR_RETURN } ),
                   SUCCESS )
            << c.fault;
        if ( c.error.empty() ) {
            EXPECT_EQ( host.shown, "" ) << c.fault;
        } else {
            EXPECT_EQ( host.shown, Stopped( "property_seti", c.error ) ) << c.fault;
        }
        const bool stored = c.error.empty();
        // The case name decides which variable to check, since each name is bound to a variable of
        // a different type.
        if ( std::string( c.name ) == "count" ) {
            EXPECT_EQ( variables.i32, stored ? c.value : before.i32 ) << c.fault;
        } else if ( std::string( c.name ) == "port" ) {
            // The int32 operand is cast to the property's own type, so a stored 65535 compares
            // equal to the uint16 field.
            EXPECT_EQ( variables.u16, stored ? (uint16_t)c.value : before.u16 ) << c.fault;
        } else {
            EXPECT_EQ( variables.u32, stored ? (uint32_t)c.value : before.u32 ) << c.fault;
        }
    }
}

TEST_F( VmPropertiesTest, GetIntegerRefusesUnsignedValuesNoNumberHolds ) {
    const struct {
        const char *fault;
        const char *name;
        uint32_t stored;
        int32_t result;
        std::string error;
    } cases[] = {
        { "int32", "count", (uint32_t)-12, -12, "" },
        { "uint16 not zero-extended", "port", 65535, 65535, "" },
        { "uint32 within range", "seed", 2147483647u, 2147483647, "" },
        { "uint32 of three thousand million retrieved", "seed", 3000000000u, 99,
          "value '3000000000' for property 'seed' ( type = uint32 ) is too large to be retrieved" },
    };
    for ( const auto &c : cases ) {
        Host host;
        HostVariables variables;
        variables.Expose( host );
        // One stored number goes into all three integer variables, so whichever name the case
        // reads finds it; (int32_t)(uint32_t)-12 gives back -12 for the count case.
        variables.i32 = (int32_t)c.stored;
        variables.u16 = (uint16_t)c.stored;
        variables.u32 = c.stored;
        // The destination starts at 99, and the refused case expects 99 again, so a failed read
        // must leave the destination untouched.
        const int32_t number = host.Int( 99 );
        ASSERT_EQ( host.Execute( { VM_OP_PROPERTY_GETI, host.Text( c.name ), number, INSTR_RETURN } ), SUCCESS )
            << c.fault;
        EXPECT_EQ( host.IntOf( number ), c.result ) << c.fault;
        // Successful reads print nothing; the uint32 value 3000000000 exceeds the int32 range and
        // stops the instruction with the too-large message.
        EXPECT_EQ( host.shown, c.error.empty() ? "" : Stopped( "property_geti", c.error ) ) << c.fault;
    }
}

TEST_F( VmPropertiesTest, BooleansFractionalsAndTexts ) {
    Host host;
    HostVariables variables;
    variables.Expose( host );
    const int32_t got_bool = host.Custom( 8050, BOOLEAN_YES );  // a parser's own boolean-like type keeps its id
    const int32_t got_float = host.Float( 0.0f );
    const int32_t got_text = host.Text( "" );
    // Each get follows the set of the same property, so the get destinations must receive the
    // newly stored values, not the defaults.
    const std::vector<int32_t> words = {
        VM_OP_PROPERTY_SETB, host.Text( "enabled" ), host.Boolean( false ),
        VM_OP_PROPERTY_GETB, host.Text( "enabled" ), got_bool,
        VM_OP_PROPERTY_SETF, host.Text( "gravity" ), host.Float( -9.75f ),
        VM_OP_PROPERTY_GETF, host.Text( "gravity" ), got_float,
        VM_OP_PROPERTY_SETS, host.Text( "material" ), host.Text( "granite" ),
        VM_OP_PROPERTY_GETS, host.Text( "material" ), got_text,
        INSTR_RETURN,
    };
    ASSERT_EQ( host.Execute( words ), SUCCESS );
    EXPECT_EQ( host.shown, "" );
    EXPECT_FALSE( variables.b );
    // Word 1 of the custom value holds the boolean value, which must now be BOOLEAN_NO after the
    // false was stored.
    EXPECT_EQ( host.CustomOf( got_bool ).data.words[ 1 ], (uint32_t)BOOLEAN_NO );
    EXPECT_EQ( host.CustomOf( got_bool ).type, 8050 ) << "the boolean variable's type id changed";
    EXPECT_EQ( variables.f, -9.75f );
    EXPECT_EQ( host.FloatOf( got_float ), -9.75f );
    EXPECT_STREQ( MStringText( &variables.s ), "granite" );
    EXPECT_EQ( host.TextOf( got_text ), "granite" );
}

TEST_F( VmPropertiesTest, SetBooleanCountsOnlyYesAsTrue ) {
    for ( uint32_t value : { (uint32_t)BOOLEAN_YES, (uint32_t)BOOLEAN_NO, 0u, 9u } ) {
        Host host;
        HostVariables variables;
        variables.Expose( host );
        // The variable starts at the opposite of the expected result, so each case can only pass
        // if the instruction actually wrote to it.
        variables.b = value != BOOLEAN_YES;
        ASSERT_EQ( host.Execute( { VM_OP_PROPERTY_SETB, host.Text( "enabled" ),
                                   host.Custom( VARIABLE_TYPE_BOOLEAN, value ), INSTR_RETURN } ),
                   SUCCESS );
        // Only BOOLEAN_YES yields true; 0 and 9 are neither yes nor no and still count as false.
        EXPECT_EQ( variables.b, value == BOOLEAN_YES ) << "value " << value;
    }
}

TEST_F( VmPropertiesTest, TypeMismatchesAndUnknownNames ) {
    const struct {
        const char *fault;
        const char *instruction;
        int32_t opcode;
        const char *name;
        int32_t value_type;
        std::string error;
    } cases[] = {
        { "setf on an int32", "property_setf", VM_OP_PROPERTY_SETF, "count", MTYPE_FLOAT,
          "invalid type 'float' for property 'count', expected: 'int32'" },
        { "seti on a float", "property_seti", VM_OP_PROPERTY_SETI, "gravity", MTYPE_INT32,
          "invalid type 'int32' for property 'gravity', expected: 'float'" },
        { "gets on a bool", "property_gets", VM_OP_PROPERTY_GETS, "enabled", MTYPE_STRING,
          "invalid type 'string' for property 'enabled', expected: 'bool'" },
        { "getb on a uint16", "property_getb", VM_OP_PROPERTY_GETB, "port", MTYPE_CUSTOM_VARIABLE,
          "invalid type 'bool' for property 'port', expected: 'uint16'" },
        { "unknown name in a set", "property_sets", VM_OP_PROPERTY_SETS, "nothing", MTYPE_STRING,
          "property 'nothing' does not exist" },
        { "unknown name in a get", "property_getf", VM_OP_PROPERTY_GETF, "nothing", MTYPE_FLOAT,
          "property 'nothing' does not exist" },
        { "names are exact", "property_geti", VM_OP_PROPERTY_GETI, "Count", MTYPE_INT32,
          "property 'Count' does not exist" },
    };
    for ( const auto &c : cases ) {
        Host host;
        HostVariables variables;
        variables.Expose( host );
        int32_t value = -1;
        // The operand is built to match value_type; the default branch serves
        // MTYPE_CUSTOM_VARIABLE with a boolean, the type the getb case names in its error.
        switch ( c.value_type ) {
            case MTYPE_INT32: value = host.Int( 5 ); break;
            case MTYPE_FLOAT: value = host.Float( 5.0f ); break;
            case MTYPE_STRING: value = host.Text( "five" ); break;
            default: value = host.Boolean( true ); break;
        }
        ASSERT_EQ( host.Execute( { c.opcode, host.Text( c.name ), value, INSTR_RETURN } ), SUCCESS ) << c.fault;
        EXPECT_EQ( host.shown, Stopped( c.instruction, c.error ) ) << c.fault;
        // Mismatches and unknown names must leave every variable at its starting value, whether
        // the instruction was a set or a get.
        EXPECT_EQ( variables.i32, -12 ) << c.fault;
        EXPECT_EQ( variables.f, 1.5f ) << c.fault;
        EXPECT_STREQ( MStringText( &variables.s ), "stone" ) << c.fault;
    }
}

TEST_F( VmPropertiesTest, PrintOfAnUnknownName ) {
    // No variables are exposed here, so the property table is empty and any name is unknown.
    Host host;
    ASSERT_EQ( host.Execute( { VM_OP_PROPERTY_PRINT, host.Text( "ghost" ), INSTR_RETURN } ), SUCCESS );
    EXPECT_EQ( host.shown, Stopped( "property_print", "property 'ghost' does not exist" ) );
}

TEST_F( VmPropertiesTest, AHostWithoutLookupKnowsNoProperty ) {
    Host host;
    // Without the lookup function, a name the table does hold is reported exactly like a name that
    // does not exist.
    host.env.VmPropertyGetPointer = nullptr;
    ASSERT_EQ( host.Execute( { VM_OP_PROPERTY_SETI, host.Text( "count" ), host.Int( 1 ), INSTR_RETURN } ), SUCCESS );
    EXPECT_EQ( host.shown, Stopped( "property_seti", "property 'count' does not exist" ) );
}

TEST_F( VmPropertiesTest, VeryLongNamesAreCutInErrorTexts ) {
    Host host;
    const std::string name( 20000, 'n' );
    ASSERT_EQ( host.Execute( { VM_OP_PROPERTY_GETI, host.Text( name ), host.Int( 0 ), INSTR_RETURN } ), SUCCESS );
    // The name in the message is cut to VM_PROPERTY_NAME_SHOWN_MAX characters, and "..." marks the
    // cut.
    EXPECT_EQ( host.shown, Stopped( "property_geti", "property '" + std::string( VM_PROPERTY_NAME_SHOWN_MAX, 'n' ) +
                                                         "...' does not exist" ) );
}

// Calls the lookup wrapper directly: an expected int32 accepts uint16 and uint32 properties, while
// an int32 property is refused when uint32 is expected.
TEST_F( VmPropertiesTest, WrapperAcceptsUnsignedPropertiesForInt32 ) {
    HostVariables variables;
    Host host;
    variables.Expose( host );
    const struct {
        const char *name;
        int32_t expected;
        bool accepted;
        int32_t actual;
    } cases[] = {
        { "port", MTYPE_INT32, true, MTYPE_UINT16 },
        { "seed", MTYPE_INT32, true, MTYPE_UINT32 },
        { "count", MTYPE_UINT32, false, MTYPE_INT32 },
        { "gravity", MTYPE_FLOAT, true, MTYPE_FLOAT },
        { "nothing", MTYPE_FLOAT, false, -1 },
    };
    for ( const auto &c : cases ) {
        MString name;
        MStringInit( &name );
        MStringCopyChars( &name, c.name );
        // The pointer starts non-null, so a refusal is visible as the wrapper setting it to null.
        void *pointer = &host;
        int32_t actual = 0;
        ASSERT_EQ( VmPropertyGetPointerWrapper( &host, &name, &pointer, c.expected, &actual, nullptr,
                                                Host::PropertyLookup ),
                   SUCCESS );
        EXPECT_EQ( pointer != nullptr, c.accepted ) << c.name;
        // The property's real type is reported even when the pointer is refused; an unknown name
        // reports -1.
        EXPECT_EQ( actual, c.actual ) << c.name;
        // Each case's name string is released before the next case initialises a new one.
        MStringDestroy( &name );
    }
}

}  // namespace
