/*
 * Describes the client's own instructions, 26 of them, and files them into an instruction set
 * after its base ones. Each entry of client_instructions gives the name and parameter types for
 * the opcode at INSTRUCTION_SET_BASE_INSTRUCTION_QTY plus its index. ClientInstructionSetLoad
 * first has the base and the client layer loaded from their list files. Only when those files were
 * read does it write each client description into its opcode slot.
 */
#include "c_client_instruction_set.h"

#include <initializer_list>

#include "cs_error.h"
#include "cs_marray_string.h"
#include "cs_ms_libraries.h"
#include "cs_ms_symbol.h"

static const error_module_t error_module[] = { "client\\c_client_instruction_set.cpp" };

// One-letter aliases keep each table row on one line; they are undefined right after the table so
// they cannot leak into later code.
#define N VARIABLE_TYPE_NUMBER
#define F VARIABLE_TYPE_FLOAT
#define T VARIABLE_TYPE_TEXT
#define B VARIABLE_TYPE_BOOLEAN

// Row i describes opcode 90 + i, so the rows must stay in opcode order. Parameter slots not listed
// in the braces are zero-filled, and all four slots are copied into the description.
const client_instruction_t client_instructions[ INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY ] = {
    { "exit", {} },                      // 90
    { "menu_cancel", {} },               // 91
    { "menu_ok", {} },                   // 92
    { "game_new", {} },                  // 93
    { "game_load", {} },                 // 94
    { "respawn", {} },                   // 95
    { "menu_options", {} },              // 96
    { "menu_feedback", {} },             // 97
    { "menu_feedback_send", {} },        // 98
    { "credits", {} },                   // 99
    { "menu_main", {} },                 // 100
    { "apply video settings", {} },      // 101
    { "model_editor", {} },              // 102
    { "audio_dump", {} },                // 103
    { "history", {} },                   // 104
    { "model_load", {} },                // 105
    { "model_save", {} },                // 106
    { "config_setb", { T, B } },         // 107
    { "config_seti", { T, N } },         // 108
    { "config_seti_t", { T, T } },       // 109
    { "config_save", {} },               // 110
    { "menu_adjust_number", { N, F } },  // 111
    { "set_visible_chunk", { N, N, N } },  // 112
    { "set_color", { N, N, N, N } },     // 113
    { "debug", { T, N } },               // 114
    { "open url", { T } },               // 115
};

#undef N
#undef F
#undef T
#undef B

int32_t ClientInstructionSetLoad( InstructionSet *set, bool *files_read ) {
    if ( InstructionSetLoadBaseAndLayer( set, INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY, INSTRUCTION_SET_CLIENT_CATEGORY_QTY, INSTRUCTION_CATEGORIES_CLIENT_FILE,
                                         CATEGORY_TEXTURES_CLIENT_FILE, files_read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // With unread files the call still succeeds but installs no client descriptions; the caller
    // must test files_read before using the set.
    if ( !*files_read ) {
        return SUCCESS;
    }
    // Client entry i lands after the base block, e.g. with 90 base instructions "config_seti" (i =
    // 18) goes to opcode 108.
    for ( int32_t i = 0; i < INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY; i++ ) {
        instruction_description_t description = {};
        for ( int32_t p = 0; p < 4; p++ ) {
            description.parameter_types[ p ] = client_instructions[ i ].parameter_types[ p ];
        }
        description.name = client_instructions[ i ].name;
        description.icon = "unknown.png";
        description.category = CLIENT_INSTRUCTION_CATEGORY;
        // A single failing description aborts the load; the descriptions written before it stay in
        // the set.
        if ( InstructionSetSetOneDescription( set, INSTRUCTION_SET_BASE_INSTRUCTION_QTY + i, &description ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}
