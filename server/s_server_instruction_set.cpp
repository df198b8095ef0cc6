// The server command instruction set (described in the header).
#include "s_server_instruction_set.h"

#include "cs_error.h"
#include "cs_marray_string.h"
#include "cs_ms_libraries.h"
#include "cs_mstring.h"

static const error_module_t error_module[] = { "server\\s_server_instruction_set.cpp" };

// Entry i is opcode 90 + i, so this order must match the SERVER_OPCODE_ numbers.
const char *const server_command_names[ INSTRUCTION_SET_SERVER_INSTRUCTION_QTY ] = {
    "pause", "game_save", "replay_record", "replay_save", "replay_load", "replay_step", "wake_up_force",
};

int32_t ServerInstructionSetLoad( InstructionSet *set, bool *files_read ) {
    M_ASSERT( set != NULL && files_read != NULL );
    if ( InstructionSetLoadBaseAndLayer( set, INSTRUCTION_SET_SERVER_INSTRUCTION_QTY, INSTRUCTION_SET_SERVER_CATEGORY_QTY, INSTRUCTION_CATEGORIES_SERVER_FILE,
                                         CATEGORY_TEXTURES_SERVER_FILE, files_read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // With a list unread, the call returns 0 and leaves *files_read false for the caller to check,
    // with no command described.
    if ( !*files_read ) {
        return SUCCESS;
    }
    for ( int32_t i = 0; i < INSTRUCTION_SET_SERVER_INSTRUCTION_QTY; i++ ) {
        // Zero-initialised, so each command has no parameters and no help text; only the name, the
        // icon and the category are set.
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
