// Roman numerals, as skill levels and book volumes are shown.
#pragma once

#include <cstdint>

#include "cs_mstring.h"

#define ROMAN_NUMERAL_MIN 1
#define ROMAN_NUMERAL_MAX 3999

// Appends the value in the usual subtractive notation (IV, IX, XL, XC, CD, CM).
// A value outside 1 to 3999 is a fatal assertion.
int32_t RomanNumeralsAppend( MString *string, uint16_t value );
