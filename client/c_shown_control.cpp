#include "c_shown_control.h"

#include <cstdio>

#include "cs_error.h"

static const error_module_t error_module[] = { "client\\c_shown_control.cpp" };

int32_t ShownControlClickCommand( const MString *action, MString *command ) {
    if ( MStringCopy( command, action ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The action's prefix ("!" or "$"), then the declaration, then the rest.
static int32_t ShownControlDeclaredCommand( const MString *action, const char *declaration_head,
                                            const MString *value, const char *number, MString *command ) {
    const char *text = MStringText( action );
    const int32_t prefix = ( action != NULL && action->len > 0 && ( text[ 0 ] == '!' || text[ 0 ] == '$' ) ) ? 1 : 0;
    MStringEmpty( command );
    int32_t result = MStringAppendCharsN( command, text, prefix );
    if ( result == SUCCESS ) {
        result = MStringAppendChars( command, declaration_head );
    }
    if ( result == SUCCESS && value != NULL ) {
        MString escaped;
        MStringInit( &escaped );
        result = MStringEscape( &escaped, value );
        if ( result == SUCCESS ) {
            result = MStringAppend( command, &escaped );
        }
        MStringDestroy( &escaped );
        if ( result == SUCCESS ) {
            result = MStringAppendChars( command, "\"; " );
        }
    }
    if ( result == SUCCESS && number != NULL ) {
        result = MStringAppendChars( command, number );
        if ( result == SUCCESS ) {
            result = MStringAppendChars( command, "; " );
        }
    }
    if ( result == SUCCESS && action != NULL && action->len > prefix ) {
        result = MStringAppendCharsN( command, text + prefix, action->len - prefix );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ShownControlTextEditCommand( const MString *action, const MString *typed, MString *command ) {
    if ( ShownControlDeclaredCommand( action, "value : text = \"", typed, NULL, command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ShownControlDropDownCommand( const MString *action, int32_t entry_index, MString *command ) {
    char number[ 16 ];
    snprintf( number, sizeof( number ), "%d", (int)entry_index );
    if ( ShownControlDeclaredCommand( action, "value : number = ", NULL, number, command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ShownControlDragAndDropCommand( const MString *drag_action, const MString *drop_action, MString *command,
                                        bool *made ) {
    *made = false;
    MStringEmpty( command );
    if ( MStringIsEmpty( drag_action ) || MStringIsEmpty( drop_action ) ) {
        return SUCCESS;
    }
    if ( MStringAppend( command, drag_action ) != SUCCESS || MStringAppendChars( command, ";" ) != SUCCESS ||
         MStringAppend( command, drop_action ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *made = true;
    return SUCCESS;
}
