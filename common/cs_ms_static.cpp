/*
 * Builds and holds the one parser_static record that every parser reads. ParserStaticInit empties
 * each field; ParserStaticCreate then fills the built-in types from a table in id order, along
 * with the basic type names and the reserved words. ParserStaticConfigure derives the dump folder
 * from the application's logs path, and ParserStaticCreateDirectories makes that folder when
 * asked. ParserStaticLoadFrom reads the two extras list files: it refuses a bad file by clearing
 * *read and writing a problem text, keeps the result 1 for internal failures only, and leaves both
 * extras arrays empty after any refusal. ParserStaticDestroy frees every field.
 */
#include "cs_ms_static.h"

#include "cs_error.h"
#include "cs_file_system.h"
#include "cs_marray_string.h"
#include "cs_ms_vm_type.h"
#include "cs_process.h"

static const error_module_t error_module[] = { "common\\cs_ms_static.cpp" };

parser_static_t parser_static;

// The built-in types in id order: the spell editor and the analyzer find them
// by index (type id - 1).
struct builtin_type_row_t {
    int32_t type_id;
    const char *name;
    const char *display_name;
};

static const builtin_type_row_t builtin_types[ VARIABLE_TYPE_BUILT_IN_QTY ] = {
    { VARIABLE_TYPE_NUMBER, "number", "Number" },
    { VARIABLE_TYPE_FLOAT, "float", "Fractional" },
    { VARIABLE_TYPE_TEXT, "text", "Text" },
    { VARIABLE_TYPE_CUSTOM, "custom", "Custom" },
    { VARIABLE_TYPE_LABEL, "label", "Label" },
};

// The display names of type ids 1 to 4, offered as the types of new variables.
static const char *const basic_type_names[] = { "Number", "Fractional", "Text", "Custom" };

void ParserStaticInit( void ) {
    MArrayInit( &parser_static.extra_names );
    MArrayInit( &parser_static.extra_icon_paths );
    MArrayInit( &parser_static.builtin_vm_types );
    MArrayInit( &parser_static.basic_type_names );
    MStringInit( &parser_static.end_label_name );
    MStringInit( &parser_static.deleted_name );
    MStringInit( &parser_static.custom_value_text );
    MStringInit( &parser_static.dump_folder );
}

// Each MArrayCreate fixes the element size and class table that the later appends and
// MArrayDestroy use; a failure part way through returns 1 with the record partly filled, and
// ParserStaticDestroy frees it.
int32_t ParserStaticCreate( void ) {
    MArrayCreate( &parser_static.extra_names, sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &parser_static.extra_icon_paths, sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &parser_static.builtin_vm_types, sizeof( VmType ), &vm_type_class_methods );
    MArrayCreate( &parser_static.basic_type_names, sizeof( MString ), &mstring_class_methods );

    // Each row is appended as an empty VmType and then set in place, so the array keeps the
    // table's order, which readers rely on for index = type id - 1.
    for ( const builtin_type_row_t &row : builtin_types ) {
        if ( MArrayAppendEmpty( &parser_static.builtin_vm_types ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        VmType *vm_type = (VmType *)MArrayGetLast( &parser_static.builtin_vm_types );
        if ( VmTypeSetBuiltIn( vm_type, row.type_id, row.name, row.display_name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }

    // One working string serves every append of a basic type name and is freed on both the failure
    // path and the success path.
    MString scratch;
    MStringInit( &scratch );
    for ( const char *name : basic_type_names ) {
        if ( MArrayStringAppendChars( &parser_static.basic_type_names, name, &scratch ) != SUCCESS ) {
            MStringDestroy( &scratch );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    MStringDestroy( &scratch );

    // The three reserved words are copied from their macros; the first failing copy stops the
    // rest.
    if ( MStringCopyChars( &parser_static.end_label_name, PARSER_STATIC_END_LABEL_NAME ) != SUCCESS ||
         MStringCopyChars( &parser_static.deleted_name, PARSER_STATIC_DELETED_NAME ) != SUCCESS ||
         MStringCopyChars( &parser_static.custom_value_text, PARSER_STATIC_CUSTOM_VALUE_TEXT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParserStaticConfigure( void ) {
    // The folder is the logs path with "/sigilcode" after it: a logs path of "logs" gives
    // "logs/sigilcode".
    if ( MStringPrintf2( true, &parser_static.dump_folder, "%s/sigilcode", MStringText( &app.path_logs ) ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParserStaticCreateDirectories( uint8_t create, MString *error ) {
    // Without the flag, the error string is not touched and the folder may not exist, so dumps
    // cannot count on it.
    if ( !create ) {
        return SUCCESS;
    }
    if ( FileSystemCreateOrCheckDirectory( &parser_static.dump_folder, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Appends one list file's lines to lines and checks their count. A file that
// cannot be read or gives another count clears *read and says why in problem.
static int32_t ParserStaticLoadList( MArray *lines, const MString *file_name, bool *read, MString *problem ) {
    // Lines are appended to whatever the array already holds, which is why ParserStaticLoadFrom
    // empties both arrays before loading.
    if ( MArrayStringAppendFromFile( lines, file_name, read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t result = SUCCESS;
    if ( !*read ) {
        // A problem text that fails to print becomes an internal failure below; one that prints
        // leaves the result 0 with *read cleared.
        result = MStringPrintf2( false, problem, "Could not read the list file '%s'.", MStringText( file_name ) );
    } else if ( lines->nb_elements != SCRIPT_EXTRA_TOTAL_INSERTABLE ) {
        // The list files ship with the game, but they are files all the same:
        // a damaged one is refused, not trusted.
        *read = false;
        // With four extras, a three-line file gives "gives 3 lines instead of 4"; the lines
        // already appended stay until the caller empties them.
        result = MStringPrintf2( false, problem, "The list file '%s' gives %d lines instead of %d.",
                                 MStringText( file_name ), (int)lines->nb_elements,
                                 (int)SCRIPT_EXTRA_TOTAL_INSERTABLE );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParserStaticLoadFrom( const MString *names_file, const MString *icons_file, bool *read, MString *problem ) {
    // Both arrays are emptied first, so a reload replaces what an earlier load left instead of
    // adding to it.
    MArrayEmpty( &parser_static.extra_names );
    MArrayEmpty( &parser_static.extra_icon_paths );
    if ( ParserStaticLoadList( &parser_static.extra_names, names_file, read, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The icons file is read only when the names file passed, so problem names at most one file.
    if ( *read && ParserStaticLoadList( &parser_static.extra_icon_paths, icons_file, read, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*read ) {
        // Nothing half loaded stays behind a refusal.
        MArrayEmpty( &parser_static.extra_names );
        MArrayEmpty( &parser_static.extra_icon_paths );
    }
    return SUCCESS;
}

int32_t ParserStaticLoad( bool *read, MString *problem ) {
    if ( ParserStaticLoadFrom( MSTRING_LITERAL( SCRIPT_EXTRA_NAMES_FILE ), MSTRING_LITERAL( SCRIPT_EXTRA_ICONS_FILE ),
                               read, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ParserStaticDestroy( void ) {
    // Every field that ParserStaticInit set up is freed here, so the two calls must bracket the
    // record's whole life.
    MArrayDestroy( &parser_static.extra_names );
    MArrayDestroy( &parser_static.extra_icon_paths );
    MArrayDestroy( &parser_static.builtin_vm_types );
    MArrayDestroy( &parser_static.basic_type_names );
    MStringDestroy( &parser_static.end_label_name );
    MStringDestroy( &parser_static.deleted_name );
    MStringDestroy( &parser_static.custom_value_text );
    MStringDestroy( &parser_static.dump_folder );
}
