// A control definition for the interface's tests: the kind and size (and,
// with five arguments, the place) given, everything else as a new definition
// has it (the place too: placed by its container); the setters chain, e.g. Def( CONTROL_BUTTON, 200, 58 ).Action( "x" ).
#pragma once

#include <gtest/gtest.h>

#include "cs_control_definition.h"
#include "cs_error.h"
#include "cs_mstring.h"

struct Def {
    control_definition_t d;
    explicit Def( int32_t type, int16_t width = 500, int16_t height = 40 ) {
        control_definition_tInit( &d );
        control_definition_tCreate( &d );
        d.type = type;
        d.width_ref = width;
        d.height_ref = height;
    }
    Def( int32_t type, int16_t x, int16_t y, int16_t width, int16_t height ) : Def( type, width, height ) {
        d.x_ref = x;
        d.y_ref = y;
    }
    Def( const Def & ) = delete;
    Def &operator=( const Def & ) = delete;
    ~Def() { control_definition_tDestroy( &d ); }
    Def &Id( int32_t id ) {
        d.id = id;
        return *this;
    }
    Def &Selectable( bool on = true ) {
        d.selectable = on ? 1 : 0;
        return *this;
    }
    Def &Action( const char *text ) {
        EXPECT_EQ( SUCCESS, MStringCopyChars( &d.action, text ) );
        return *this;
    }
    Def &SetText( const char *text ) {
        EXPECT_EQ( SUCCESS, MStringCopyChars( &d.text, text ) );
        return *this;
    }
    // Entries "entry 0" .. "entry count-1".
    Def &Entries( int32_t count ) {
        for ( int32_t i = 0; i < count; i++ ) {
            MString entry;
            MStringInit( &entry );
            EXPECT_EQ( SUCCESS, MStringPrintf2( true, &entry, "entry %d", i ) );
            EXPECT_EQ( SUCCESS, MArrayAppend( &d.entries, &entry ) );
            MStringDestroy( &entry );
        }
        return *this;
    }
};
