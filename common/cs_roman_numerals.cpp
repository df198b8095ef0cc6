// Roman numerals.
#include "cs_roman_numerals.h"

#include "cs_error.h"

static const error_module_t error_module[] = { "common\\cs_roman_numerals.cpp" };

// The ten forms of one digit, for the units, tens and hundreds.
static const char *const roman_units[ 10 ] = { "", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX" };
static const char *const roman_tens[ 10 ] = { "", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC" };
static const char *const roman_hundreds[ 10 ] = { "", "C", "CC", "CCC", "CD", "D", "DC", "DCC", "DCCC", "CM" };
static const char *const roman_thousands[ 4 ] = { "", "M", "MM", "MMM" };

int32_t RomanNumeralsAppend( MString *string, uint16_t value ) {
    // The range check also keeps value / 1000 at most 3, inside the four-entry thousands table.
    M_ASSERT( value >= ROMAN_NUMERAL_MIN && value <= ROMAN_NUMERAL_MAX );
    // Each decimal digit picks its form from its own table: 1994 gives M, CM, XC, IV, so MCMXCIV.
    const char *const parts[ 4 ] = { roman_thousands[ value / 1000 ], roman_hundreds[ ( value / 100 ) % 10 ],
                                     roman_tens[ ( value / 10 ) % 10 ], roman_units[ value % 10 ] };
    for ( const char *part : parts ) {
        // Empty forms are skipped, so a zero digit appends nothing. The first failed append
        // returns 1, and the parts appended before it stay in the string.
        if ( part[ 0 ] != '\0' && MStringAppendChars( string, part ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}
