// The server command instruction set (described in the header).
#include "s_server_instruction_set.h"

#include "cs_error.h"
#include "cs_marray_string.h"
#include "cs_ms_libraries.h"
#include "cs_mstring.h"

static const error_module_t error_module[] = { "server\\s_server_instruction_set.cpp" };

const char *const server_command_names[ INSTRUCTION_SET_SERVER_INSTRUCTION_QTY ] = {
    "pause", "game_save", "replay_record", "replay_save", "replay_load", "replay_step", "wake_up_force",
};

int32_t InstructionListCheckLines( const char *file_name, int32_t expected, bool *read ) {
    *read = false;
    MArray lines;
    MArrayCreate( &lines, (int32_t)sizeof( MString ), &mstring_class_methods );
    MString name;
    MStringInit( &name );
    int32_t result = MStringCopyChars( &name, file_name );
    if ( result == SUCCESS ) {
        result = MArrayStringAppendFromFile( &lines, &name, read );
    }
    const int32_t count = MArraySize( &lines );
    MArrayDestroy( &lines );
    MStringDestroy( &name );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( *read && count != expected ) {
        MString message;
        MStringInit( &message );
        if ( MStringPrintf2( true, &message, "category list '%s' has %d lines, %d expected", file_name, (int)count,
                             (int)expected ) == SUCCESS ) {
            ErrorAppendTraceEntry( MStringText( &message ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        } else {
            ERROR_PUSH_TRACE();
        }
        MStringDestroy( &message );
        return 1;
    }
    return SUCCESS;
}

// Both list files of a layer must have the layer's number of lines.
// *read false when either cannot be read. 0/1.
static int32_t ServerCheckLayerLists( const char *names_file, const char *icons_file, int32_t expected, bool *read ) {
    if ( InstructionListCheckLines( names_file, expected, read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*read ) {
        return SUCCESS;
    }
    if ( InstructionListCheckLines( icons_file, expected, read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// One layer: its lists checked, then appended. *read false: stop. 0/1.
static int32_t ServerLoadLayer( InstructionSet *set, int32_t nb_instructions, int32_t nb_categories,
                                const char *names_file, const char *icons_file, bool *read ) {
    bool checked = false;
    if ( ServerCheckLayerLists( names_file, icons_file, nb_categories, &checked ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A list that cannot be read is left to the loader, which appends the
    // layer's empty descriptions and reports it through *read.
    if ( InstructionSetLoadAppend( set, nb_instructions, nb_categories, names_file, icons_file, read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ServerInstructionSetLoad( InstructionSet *set, bool *files_read ) {
    M_ASSERT( set != NULL && files_read != NULL );
    InstructionSetClear( set );
    if ( ServerLoadLayer( set, INSTRUCTION_SET_BASE_INSTRUCTION_QTY, INSTRUCTION_SET_BASE_CATEGORY_QTY,
                          INSTRUCTION_CATEGORIES_BASE_FILE, CATEGORY_TEXTURES_BASE_FILE, files_read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*files_read ) {
        return SUCCESS;
    }
    if ( ServerLoadLayer( set, INSTRUCTION_SET_SERVER_INSTRUCTION_QTY, INSTRUCTION_SET_SERVER_CATEGORY_QTY,
                          INSTRUCTION_CATEGORIES_SERVER_FILE, CATEGORY_TEXTURES_SERVER_FILE, files_read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*files_read ) {
        return SUCCESS;
    }
    if ( InstructionSetSetBaseDescriptions( set ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < INSTRUCTION_SET_SERVER_INSTRUCTION_QTY; i++ ) {
        instruction_description_t description = {};
        description.name = server_command_names[ i ];
        description.icon = "unknown.png";
        description.category = SERVER_COMMAND_CATEGORY;
        if ( InstructionSetSetOneDescription( set, INSTRUCTION_SET_BASE_INSTRUCTION_QTY + i, &description ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}
