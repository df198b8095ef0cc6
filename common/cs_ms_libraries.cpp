/*
 * Holds the descriptions of the 90 base instructions and writes them into an instruction set,
 * builds a set's base layer with one host layer behind it from their list files, and loads a
 * library of scripts into a parser. LoadVMRoutines reads a list of script files, compiles each one
 * alone in a scratch parser configured with the host's instruction set, merges it into the target,
 * and finally links the target. Any failure or message after the list has been read restores the
 * target to its state before the call. Failures are reported in two ways: a return of 1 for
 * internal failures, and a message in error for faults in a list or script.
 */
#include "cs_ms_libraries.h"

#include "cs_error.h"
#include "cs_marray_string.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_link.h"
#include "cs_ms_parser.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_vm_base.h"

// Module name for this file's error trace.
static const error_module_t error_module[] = { "common\\cs_ms_libraries.cpp" };

// --- The base instruction descriptions ---------------------------------------------

// Parameter types as the descriptions write them.
#define P_NUM VARIABLE_TYPE_NUMBER
// Short names keep each table row on a few lines. Each stands for a variable type id, which
// InstructionSetFillInstructionParametersInfo2 copies into parameter records.
#define P_FRA VARIABLE_TYPE_FLOAT
#define P_TXT VARIABLE_TYPE_TEXT
#define P_CUS VARIABLE_TYPE_CUSTOM
#define P_LBL VARIABLE_TYPE_LABEL
// These four are the set's own custom types. They only exist once InstructionSetConfigure has
// appended them, and ParserIsTypeCompatible answers false for type ids that name no type.
#define P_BOO VARIABLE_TYPE_BOOLEAN
#define P_ERR VARIABLE_TYPE_ERROR_CONTROL
#define P_WST VARIABLE_TYPE_WIDGET_STACK_TYPE
#define P_WAI VARIABLE_TYPE_WAIT_DURATION

// One zero per parameter slot. A type 0 ends a parameter list in
// InstructionSetFillInstructionParametersInfo2, so a row with these types has no parameters.
#define NO_TYPES { 0, 0, 0, 0 }
// NULL names are stored as empty strings by InstructionSetSetOneDescription.
#define NO_NAMES { NULL, NULL, NULL, NULL }

// One row per opcode: parameter types, parameter names, help text, name, icon,
// category. The internal instructions list their operand types for what they
// are; the compiler writes their code itself.
static const instruction_description_t base_instruction_descriptions[ VM_BASE_INSTRUCTION_QTY ] = {
    /*  0 */ { NO_TYPES, NO_NAMES, NULL, "_halt0", "unknown.png", 0 },
    /*  1 */ { NO_TYPES, NO_NAMES, NULL, "_halt1", "unknown.png", 0 },
    /*  2 */ { NO_TYPES, NO_NAMES, NULL, "_exec", "unknown.png", 0 },
    /*  3 */ { { P_NUM, 0, 0, 0 }, NO_NAMES, NULL, "_alloc", "unknown.png", 0 },
    /*  4 */ { { P_NUM, P_NUM, 0, 0 }, NO_NAMES, NULL, "_createi", "unknown.png", 0 },
    /*  5 */ { { P_NUM, P_FRA, 0, 0 }, NO_NAMES, NULL, "_createf", "unknown.png", 0 },
    /*  6 */ { NO_TYPES, NO_NAMES, NULL, "_creates", "unknown.png", 0 },
    /*  7 */ { NO_TYPES, NO_NAMES, NULL, "_createc", "unknown.png", 0 },
    /*  8 */ { { P_NUM, P_NUM, 0, 0 }, { "Variable to modify", "New value", NULL, NULL },
               "Set the value of a numeric variable.", "set number", "set.png", 4 },
    /*  9 */ { { P_FRA, P_FRA, 0, 0 }, { "Variable to modify", "New value", NULL, NULL },
               "Set the value of a fractional variable.", "set fractional", "set.png", 4 },
    /* 10 */ { { P_TXT, P_TXT, 0, 0 }, { "Variable to modify", "New value", NULL, NULL },
               "Set the value of a text variable.", "set text", "set.png", 5 },
    /* 11 */ { { P_CUS, P_CUS, 0, 0 }, { "Variable to modify", "New value", NULL, NULL },
               "Set the value of a custom type variable.", "set value", "unknown.png", 1 },
    /* 12 */ { NO_TYPES, NO_NAMES, "Stop the script and return to a higher-level script.", "return", "return.png", 3 },
    /* 13 */ { { P_WAI, 0, 0, 0 }, { "Duration (in seconds)", NULL, NULL, NULL }, "Wait for a given period of time.",
               "wait", "wait.png", 3 },
    /* 14 */ { NO_TYPES, NO_NAMES, NULL, "yield", "wait.png", 1 },
    /* 15 */ { { P_NUM, 0, 0, 0 }, { "Duration (in ticks)", NULL, NULL, NULL }, "Wait for a given number of ticks.",
               "wait ticks", "wait.png", 1 },
    /* 16 */ { NO_TYPES, NO_NAMES, NULL, "nop", "unknown.png", 0 },
    /* 17 */ { NO_TYPES, NO_NAMES, NULL, "abort", "unknown.png", 1 },
    /* 18 */ { { P_LBL, 0, 0, 0 }, { "Label to go to", NULL, NULL, NULL }, "Continue script from the given label.",
               "go to label", "go_to_label.png", 3 },
    /* 19 */ { { P_LBL, 0, 0, 0 }, { "Label to go to", NULL, NULL, NULL },
               "If a test succeeded, continue script from the given label.", "if true go to label",
               "if_true_go_to_label.png", 3 },
    /* 20 */ { { P_LBL, 0, 0, 0 }, { "Label to go to", NULL, NULL, NULL },
               "If a test failed, continue script from the given label.", "if false go to label",
               "if_false_go_to_label.png", 3 },
    /* 21 */ { { P_LBL, 0, 0, 0 }, { "Label to go to", NULL, NULL, NULL },
               "If an error occured, continue script from the given label.", "if error go to label", "unknown.png",
               1 },
    /* 22 */ { { P_LBL, 0, 0, 0 }, { "Label to go to", NULL, NULL, NULL },
               "If no error occured, continue script from the given label.", "if no error go to label",
               "unknown.png", 1 },
    /* 23 */ { { P_ERR, 0, 0, 0 }, NO_NAMES, NULL, "allow_errors", "unknown.png", 1 },
    /* 24 */ { NO_TYPES, NO_NAMES, NULL, "clear_error", "unknown.png", 1 },
    /* 25 */ { NO_TYPES, NO_NAMES, NULL, "make_error", "unknown.png", 1 },
    /* 26 */ { { P_TXT, 0, 0, 0 }, NO_NAMES, NULL, "get_last_error", "unknown.png", 1 },
    /* 27 */ { { P_NUM, 0, 0, 0 }, { "Variable to increase", NULL, NULL, NULL }, "Add 1 to a numeric variable.",
               "increase number", "increase.png", 4 },
    /* 28 */ { { P_FRA, 0, 0, 0 }, { "Variable to increase", NULL, NULL, NULL }, "Add 1 to a fractional variable.",
               "increase fractional", "increase.png", 4 },
    /* 29 */ { { P_NUM, 0, 0, 0 }, { "Variable to decrease", NULL, NULL, NULL },
               "Subtract 1 from a numeric variable.", "decrease number", "decrease.png", 4 },
    /* 30 */ { { P_FRA, 0, 0, 0 }, { "Variable to decrease", NULL, NULL, NULL },
               "Subtract 1 from a fractional variable.", "decrease fractional", "decrease.png", 4 },
    /* 31 */ { { P_NUM, P_NUM, 0, 0 }, { "Variable to modify", "Value to add", NULL, NULL },
               "Add a given value to a numeric variable.", "add number", "add.png", 4 },
    /* 32 */ { { P_FRA, P_FRA, 0, 0 }, { "Variable to modify", "Value to add", NULL, NULL },
               "Add a given value to a fractional variable.", "add fractional", "add.png", 4 },
    /* 33 */ { { P_NUM, P_NUM, 0, 0 }, { "Variable to modify", "Value to subtract", NULL, NULL },
               "Subtract a given value from a numeric variable.", "subtract number", "subtract.png", 4 },
    /* 34 */ { { P_FRA, P_FRA, 0, 0 }, { "Variable to modify", "Value to subtract", NULL, NULL },
               "Subtract a given value from a fractional variable.", "subtract fractional", "subtract.png", 4 },
    /* 35 */ { { P_BOO, P_BOO, 0, 0 }, { "A", "B", NULL, NULL }, "Test if boolean A is equal to boolean B.",
               "is equal to boolean", "is_equal_to.png", 4 },
    /* 36 */ { { P_NUM, P_NUM, 0, 0 }, { "A", "B", NULL, NULL }, "Test if number A is equal to number B.",
               "is equal to number", "is_equal_to.png", 4 },
    /* 37 */ { { P_NUM, P_NUM, 0, 0 }, { "A", "B", NULL, NULL }, "Test if number A is less than number B.",
               "is less than number", "is_less_than.png", 4 },
    /* 38 */ { { P_NUM, P_NUM, 0, 0 }, { "A", "B", NULL, NULL },
               "Test if number A is less than or equal to number B.", "is less than or equal to number",
               "is_less_than_or_equal_to.png", 4 },
    /* 39 */ { { P_NUM, P_NUM, 0, 0 }, { "A", "B", NULL, NULL }, "Test if number A is greater than number B.",
               "is greater than number", "is_greater_than.png", 4 },
    /* 40 */ { { P_NUM, P_NUM, 0, 0 }, { "A", "B", NULL, NULL },
               "Test if number A is greater than or equal to number B.", "is greater than or equal to number",
               "is_greater_than_or_equal_to.png", 4 },
    /* 41 */ { { P_FRA, P_FRA, 0, 0 }, { "A", "B", NULL, NULL }, "Test if fractional A is equal to fractional B.",
               "is equal to fractional", "is_equal_to.png", 4 },
    /* 42 */ { { P_FRA, P_FRA, 0, 0 }, { "A", "B", NULL, NULL }, "Test if fractional A is less than fractional B.",
               "is less than fractional", "is_less_than.png", 4 },
    /* 43 */ { { P_FRA, P_FRA, 0, 0 }, { "A", "B", NULL, NULL },
               "Test if fractional A is less than or equal to fractional B.", "is less than or equal to fractional",
               "is_less_than_or_equal_to.png", 4 },
    /* 44 */ { { P_FRA, P_FRA, 0, 0 }, { "A", "B", NULL, NULL }, "Test if fractional A is greater than fractional B.",
               "is greater than fractional", "is_greater_than.png", 4 },
    /* 45 */ { { P_FRA, P_FRA, 0, 0 }, { "A", "B", NULL, NULL },
               "Test if fractional A is greater than or equal to fractional B.",
               "is greater than or equal to fractional", "is_greater_than_or_equal_to.png", 4 },
    /* 46 */ { { P_CUS, P_CUS, 0, 0 }, { "A", "B", NULL, NULL },
               "Test if the custom variable A is equal to the custom variable B.", "is equal to custom",
               "is_equal_to.png", 1 },
    /* 47 */ { { P_TXT, P_CUS, 0, 0 }, { "Description", "Custom variable", NULL, NULL },
               "Provides the description of the custom variable.", "inspect", "unknown.png", 1 },
    /* 48 */ { { P_NUM, P_NUM, 0, 0 }, { "Variable to modify", "MAX", NULL, NULL },
               "Set a numeric variable to a random integer value between 0 and MAX-1, inclusive.", "random integer",
               "random.png", 4 },
    /* 49 */ { { P_FRA, P_FRA, 0, 0 }, { "Variable to modify", "MAX", NULL, NULL },
               "Set a numeric variable to a random fractional value between 0 and MAX, exclusive.",
               "random fractional", "random.png", 4 },
    /* 50 */ { { P_FRA, P_FRA, P_FRA, 0 }, { "Value to constrain", "Minimal value", "Maximal value", NULL },
               "Constrain a value to the provided range by adding or subtracting a full period value.", "constrain",
               "constrain.png", 4 },
    /* 51 */ { { P_TXT, P_TXT, 0, 0 }, { "Variable to modify", "Text to append", NULL, NULL },
               "Append a text to a text variable.", "append text", "append_text.png", 5 },
    /* 52 */ { { P_TXT, P_NUM, 0, 0 }, { "Variable to modify", "Number to append", NULL, NULL },
               "Append a number to a text variable.", "append number", "append_number.png", 5 },
    /* 53 */ { { P_TXT, P_FRA, 0, 0 }, { "Variable to modify", "Fractional to append", NULL, NULL },
               "Append a fractional to a text variable.", "append fractional", "append_fractional.png", 5 },
    /* 54 */ { { P_TXT, 0, 0, 0 }, NO_NAMES, NULL, "is_empty", "unknown.png", 1 },
    /* 55 */ { { P_TXT, 0, 0, 0 }, NO_NAMES, NULL, "capitalize", "unknown.png", 1 },
    /* 56 */ { { P_NUM, 0, 0, 0 }, { "Number to append", NULL, NULL, NULL }, "Append a number to the current message.",
               "message number", "message_number.png", 5 },
    /* 57 */ { { P_FRA, 0, 0, 0 }, { "Fractional to append", NULL, NULL, NULL },
               "Append a fractional to the current message.", "message fractional", "message_fractional.png", 5 },
    /* 58 */ { { P_TXT, 0, 0, 0 }, { "Text to append", NULL, NULL, NULL }, "Append a text to the current message.",
               "message text", "message_text.png", 5 },
    /* 59 */ { NO_TYPES, NO_NAMES, NULL, "msgclear", "unknown.png", 1 },
    /* 60 */ { NO_TYPES, NO_NAMES, "Append a new line to the current message.", "message new line",
               "message_new_line.png", 5 },
    /* 61 */ { NO_TYPES, NO_NAMES, "Show the current message on screen and then, clear it.", "show message",
               "show_message.png", 5 },
    /* 62 */ { NO_TYPES, NO_NAMES, NULL, "msglog", "unknown.png", 1 },
    /* 63 */ { NO_TYPES, NO_NAMES, NULL, "menu_clear_all", "unknown.png", 6 },
    /* 64 */ { { P_WST, P_NUM, P_NUM, 0 }, NO_NAMES, NULL, "menu_stack", "unknown.png", 6 },
    /* 65 */ { { P_NUM, P_NUM, 0, 0 }, NO_NAMES, NULL, "menu_scrollable_stack", "unknown.png", 6 },
    /* 66 */ { NO_TYPES, NO_NAMES, NULL, "menu_set_background", "unknown.png", 6 },
    /* 67 */ { NO_TYPES, NO_NAMES, NULL, "menu_stack_end", "unknown.png", 6 },
    /* 68 */ { { P_NUM, P_NUM, 0, 0 }, NO_NAMES, NULL, "menu_stack_set_padding", "unknown.png", 6 },
    /* 69 */ { { P_NUM, P_NUM, 0, 0 }, NO_NAMES, NULL, "menu_stack_set_spacing", "unknown.png", 6 },
    /* 70 */ { { P_NUM, P_NUM, 0, 0 }, NO_NAMES, NULL, "menu_stack_set_alignment", "unknown.png", 6 },
    /* 71 */ { { P_NUM, P_NUM, 0, 0 }, NO_NAMES, NULL, "menu_set_position", "unknown.png", 6 },
    /* 72 */ { NO_TYPES, NO_NAMES, NULL, "menu_send", "unknown.png", 6 },
    /* 73 */ { NO_TYPES, NO_NAMES, NULL, "menu_send_update", "unknown.png", 6 },
    /* 74 */ { NO_TYPES, NO_NAMES, NULL, "menu_close", "unknown.png", 6 },
    /* 75 */ { { P_NUM, P_NUM, 0, 0 }, NO_NAMES, NULL, "menu_add_image", "unknown.png", 6 },
    /* 76 */ { { P_TXT, P_TXT, P_TXT, P_TXT }, NO_NAMES, NULL, "menu_add_button", "unknown.png", 6 },
    /* 77 */ { { P_TXT, P_TXT, P_TXT, P_TXT }, NO_NAMES, NULL, "menu_add_label", "unknown.png", 6 },
    /* 78 */ { { P_NUM, 0, 0, 0 }, NO_NAMES, NULL, "menu_set_id", "unknown.png", 6 },
    /* 79 */ { { P_NUM, P_NUM, 0, 0 }, NO_NAMES, NULL, "menu_set_size", "unknown.png", 6 },
    /* 80 */ { { P_NUM, 0, 0, 0 }, NO_NAMES, NULL, "menu_set_style", "unknown.png", 6 },
    /* 81 */ { { P_TXT, 0, 0, 0 }, NO_NAMES, NULL, "property_print", "unknown.png", 2 },
    /* 82 */ { { P_TXT, P_NUM, 0, 0 }, NO_NAMES, NULL, "property_seti", "unknown.png", 2 },
    /* 83 */ { { P_TXT, P_BOO, 0, 0 }, NO_NAMES, NULL, "property_setb", "unknown.png", 2 },
    /* 84 */ { { P_TXT, P_FRA, 0, 0 }, NO_NAMES, NULL, "property_setf", "unknown.png", 2 },
    /* 85 */ { { P_TXT, P_TXT, 0, 0 }, NO_NAMES, NULL, "property_sets", "unknown.png", 2 },
    /* 86 */ { { P_TXT, P_NUM, 0, 0 }, NO_NAMES, NULL, "property_geti", "unknown.png", 2 },
    /* 87 */ { { P_TXT, P_BOO, 0, 0 }, NO_NAMES, NULL, "property_getb", "unknown.png", 2 },
    /* 88 */ { { P_TXT, P_FRA, 0, 0 }, NO_NAMES, NULL, "property_getf", "unknown.png", 2 },
    /* 89 */ { { P_TXT, P_TXT, 0, 0 }, NO_NAMES, NULL, "property_gets", "unknown.png", 2 },
};

// The set must already hold at least the base number of descriptions, which means the base layer
// was appended. InstructionSetSetOneDescription asserts that each opcode is still empty, so
// calling this twice on one set is fatal.
int32_t InstructionSetSetBaseDescriptions( InstructionSet *set ) {
    M_ASSERT( InstructionSetInstructionCount( set ) >= VM_BASE_INSTRUCTION_QTY );
    // Opcode i receives row i, so the table's order is the opcode numbering: row 13, "wait",
    // becomes opcode 13, and moving a row renumbers an instruction. The first failure returns 1,
    // leaving earlier opcodes filled and later ones empty.
    for ( int32_t opcode = 0; opcode < VM_BASE_INSTRUCTION_QTY; opcode++ ) {
        if ( InstructionSetSetOneDescription( set, opcode, &base_instruction_descriptions[ opcode ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Libraries ---------------------------------------------------------------------

// Compiles the listed files one by one into the scratch parser and merges each
// into the target; stops at the first message.
static int32_t LoadVMRoutinesFiles( parser_t *target, parser_t *scratch, const MArray *lines,
                                    const Manifest *manifest, MString *error ) {
    // The loop also ends as soon as error holds a message, so no file after a faulty one is
    // compiled. The caller has emptied error before the first pass.
    for ( int32_t i = 0; i < lines->nb_elements && MStringIsEmpty( error ); i++ ) {
        const MString *path = &MARRAY_AT( lines, const MString, i );
        if ( MStringIsEmpty( path ) ) {
            continue;  // a blank line, often the last one of a list
        }
        // Every file is compiled into the same scratch parser. A return other than SUCCESS is an
        // internal failure. A fault in the script itself is reported through error, and the check
        // on the next line handles it.
        if ( ParserLoadParseAndAnalyzeScriptTextFile( scratch, path, manifest, error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // A file is merged only when it produced no message, so a faulty file never reaches the
        // target. Files merged before it stay in the target here; LoadVMRoutines then restores the
        // target.
        if ( MStringIsEmpty( error ) && ParserMerge( target, scratch ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t LoadVMRoutines( parser_t *target, const MString *list_path, MArray *lines, FILE *log_file,
                        InstructionSet *instruction_set, const Manifest *manifest, uint8_t dump_files,
                        MString *error ) {
    // The target, list path, line array and error string must all be given. The log file,
    // instruction set and manifest are passed through unchecked.
    M_ASSERT( target != NULL && list_path != NULL && lines != NULL && error != NULL );
    // Emptied first, so a message left over from an earlier call can neither stop the loop nor
    // count as a failure.
    MStringEmpty( error );
    // The scratch parser gets the same log file, instruction set and dump flag, so each file
    // compiles against the host's instructions. It is destroyed on every path below.
    parser_t scratch;
    parser_tCreate( &scratch );
    ParserConfigure( &scratch, log_file, instruction_set, dump_files );

    bool read = false;
    // The list's lines are appended to the caller's array, which is not emptied first, so any
    // lines already in it are compiled too. The caller keeps the lines afterwards.
    int32_t result = MArrayStringAppendFromFile( lines, list_path, &read );
    bool restore_point_set = false;
    // An unreadable list is not an internal failure: the message goes into error, and the result
    // is only that of formatting it. The target is untouched, and no restore point exists.
    if ( result == SUCCESS && !read ) {
        result = MStringPrintf2( true, error, "Error while loading VM routines from '%s'", MStringText( list_path ) );
    } else if ( result == SUCCESS ) {
        // The restore point is set once the list is read and before any merge, so it covers every
        // merge and the link.
        ParserSetRestorePoint( target );
        restore_point_set = true;
        result = LoadVMRoutinesFiles( target, &scratch, lines, manifest, error );
        if ( result == SUCCESS && MStringIsEmpty( error ) ) {
            // The library is linked only when all files merged without a message. Link can also
            // leave its own message in error.
            result = Link( target, NULL, CORE_LIBRARY_LINK_NAME, error );
        }
    }
    // A broken library leaves the parser as it was.
    if ( restore_point_set && ( result != SUCCESS || !MStringIsEmpty( error ) ) ) {
        // The restore happens on an internal failure or on a message, but only when a restore
        // point was set; the unreadable-list case returns with its message and nothing to restore.
        ParserRestore( target );
    }
    parser_tDestroy( &scratch );
    // Only an internal failure returns 1. A message alone returns 0, so callers must check error
    // as well as the result.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t InstructionSetLoadBaseAndLayer( InstructionSet *set, int32_t nb_instructions, int32_t nb_categories,
                                        const char *names_file, const char *icons_file, bool *read ) {
    // The set must be created and still empty; this is asserted.
    InstructionSetClear( set );
    // The base layer goes first, so its 90 descriptions take opcodes 0 .. 89 and its 7 categories
    // take indices 0 .. 6. The host's layer is appended behind it: for the sentient set, opcodes
    // 90 .. 245 and categories 7 .. 20.
    if ( InstructionSetLoadCheckedAppend( set, INSTRUCTION_SET_BASE_INSTRUCTION_QTY, INSTRUCTION_SET_BASE_CATEGORY_QTY,
                                          INSTRUCTION_CATEGORIES_BASE_FILE, CATEGORY_TEXTURES_BASE_FILE,
                                          read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // An unreadable base list returns 0 with *read false and no host layer, so callers must check
    // *read as well as the result.
    if ( !*read ) {
        return SUCCESS;
    }
    if ( InstructionSetLoadCheckedAppend( set, nb_instructions, nb_categories, names_file, icons_file, read ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The same applies to the host's lists. The set then holds the base layer and whatever
    // InstructionSetLoadAppend appended before the failing file.
    if ( !*read ) {
        return SUCCESS;
    }
    // The base descriptions are written last, once both layers are in. InstructionSetLoadAppend
    // has already made opcodes 0 .. 89 exist; the host's opcodes stay empty for its own builder.
    // InstructionSetConfigure is still left to the caller.
    if ( InstructionSetSetBaseDescriptions( set ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
