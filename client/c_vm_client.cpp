#include "c_vm_client.h"

#include <cerrno>
#include <cstdlib>

#include "c_client_instruction_set.h"
#include "c_main.h"
#include "cs_error.h"
#include "cs_ms_vm_type.h"
#include "cs_vm_flow.h"
#include "cs_win_shell.h"

static const error_module_t error_module[] = { "client\\c_vm_client.cpp" };

static int32_t ClientScriptError( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                  const char *text ) {
    if ( VmScriptError( context, env, opcode, "%s", text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The natives that are still to come: a clear error, the thread goes on.
static int32_t vmClientNotAvailable( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmCodeWord( context, env, 0 );
    M_ASSERT( opcode >= CLIENT_OPCODE_EXIT && opcode <= CLIENT_OPCODE_OPEN_URL );
    const client_instruction_t *row = &client_instructions[ opcode - CLIENT_OPCODE_EXIT ];
    int32_t operands = 0;
    while ( operands < 4 && row->parameter_types[ operands ] != 0 ) {
        operands++;
    }
    context->ip += 1 + operands;
    if ( VmScriptError( context, env, opcode, "instruction '%s' is not available yet", row->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmExit( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    client.interface_mode_flags |= UI_MODE_QUIT;
    if ( RequestQuitMenu() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t vmClientLoadGame( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                 int32_t game_mode ) {
    context->ip += 1;
    MString report;
    MStringInit( &report );
    int32_t result = ClientLoadGame( game_mode, &report );
    if ( result == SUCCESS && !MStringIsEmpty( &report ) ) {
        result = ClientScriptError( context, env, opcode, MStringText( &report ) );
        MStringDestroy( &report );
        return result;
    }
    MStringDestroy( &report );
    if ( result == SUCCESS ) {
        result = RequestQuitMenu();
    }
    if ( result == SUCCESS && game_mode == GAME_MODE_RESPAWN ) {
        TransactionalHudClear();
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmGameNew( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return vmClientLoadGame( context, env, CLIENT_OPCODE_GAME_NEW, GAME_MODE_NEW );
}

int32_t vmGameLoad( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return vmClientLoadGame( context, env, CLIENT_OPCODE_GAME_LOAD, GAME_MODE_LOAD );
}

int32_t vmRespawn( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return vmClientLoadGame( context, env, CLIENT_OPCODE_RESPAWN, GAME_MODE_RESPAWN );
}

// A setter's report becomes the script's error (its entry on the trace, which
// holds a bounded text, stays there harmlessly); a failure is the program's.
static int32_t ClientConfigResult( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                   int32_t result, MString *report ) {
    if ( !MStringIsEmpty( report ) ) {
        result = ClientScriptError( context, env, opcode, MStringText( report ) );
    } else if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    MStringDestroy( report );
    return result;
}

int32_t vmConfigSetB( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *key = VmOperandVariant( context, env, 1, MTYPE_STRING );
    MVariant *value = VmOperandVariant( context, env, 2, MTYPE_CUSTOM_VARIABLE );
    if ( key == NULL || value == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    const bool yes = CustomValueToInt32( MCustomVariableGetValue( &value->value.as_custom ) ) == BOOLEAN_YES;
    MString report;
    MStringInit( &report );
    const int32_t result = ClientConfigurationSetBool( MStringText( &key->value.as_string ), yes, &report );
    return ClientConfigResult( context, env, CLIENT_OPCODE_CONFIG_SETB, result, &report );
}

int32_t vmConfigSetI( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *key = VmOperandVariant( context, env, 1, MTYPE_STRING );
    MVariant *value = VmOperandVariant( context, env, 2, MTYPE_INT32 );
    if ( key == NULL || value == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    MString report;
    MStringInit( &report );
    const int32_t result =
        ClientConfigurationSetInteger( MStringText( &key->value.as_string ), value->value.as_int32, &report );
    return ClientConfigResult( context, env, CLIENT_OPCODE_CONFIG_SETI, result, &report );
}

int32_t vmConfigSetIT( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *key = VmOperandVariant( context, env, 1, MTYPE_STRING );
    MVariant *text = VmOperandVariant( context, env, 2, MTYPE_STRING );
    if ( key == NULL || text == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    // The text is a whole decimal number in the range of a number, or nothing.
    const char *digits = MStringText( &text->value.as_string );
    char *end = NULL;
    errno = 0;
    const long number = strtol( digits, &end, 10 );
    if ( text->value.as_string.len == 0 || end == NULL || *end != 0 || errno != 0 || number < INT32_MIN ||
         number > INT32_MAX ) {
        MStringQuoted quoted;
        if ( VmScriptError( context, env, CLIENT_OPCODE_CONFIG_SETI_T, "invalid number '%s'",
                            MStringQuote( &text->value.as_string, &quoted ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    MString report;
    MStringInit( &report );
    const int32_t result =
        ClientConfigurationSetInteger( MStringText( &key->value.as_string ), (int32_t)number, &report );
    return ClientConfigResult( context, env, CLIENT_OPCODE_CONFIG_SETI_T, result, &report );
}

int32_t vmConfigSave( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    MString report;
    MStringInit( &report );
    const int32_t result = ConfigurationSave( &client.configuration, &report );
    return ClientConfigResult( context, env, CLIENT_OPCODE_CONFIG_SAVE, result, &report );
}

int32_t vmOpenUrl( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *url = VmOperandVariant( context, env, 1, MTYPE_STRING );
    if ( url == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 2;
    bool opened = false;
    MShellOpen( MStringText( &url->value.as_string ), &opened );
    if ( opened ) {
        return SUCCESS;
    }
    MStringQuoted quoted;
    if ( VmScriptError( context, env, CLIENT_OPCODE_OPEN_URL, "could not open URL '%s'",
                        MStringQuote( &url->value.as_string, &quoted ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static vm_instruction_t client_rows[ INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY ];

int32_t ClientHandlerTableCreate( vm_handler_table_t *table ) {
    for ( int32_t i = 0; i < INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY; i++ ) {
        const client_instruction_t *row = &client_instructions[ i ];
        int32_t operands = 0;
        while ( operands < 4 && row->parameter_types[ operands ] != 0 ) {
            operands++;
        }
        client_rows[ i ] = VM_INSTRUCTION( INSTRUCTION_SET_BASE_INSTRUCTION_QTY + i, row->name, operands,
                                           vmClientNotAvailable );
    }
    client_rows[ CLIENT_OPCODE_EXIT - CLIENT_OPCODE_EXIT ].handler = vmExit;
    client_rows[ CLIENT_OPCODE_GAME_NEW - CLIENT_OPCODE_EXIT ].handler = vmGameNew;
    client_rows[ CLIENT_OPCODE_GAME_LOAD - CLIENT_OPCODE_EXIT ].handler = vmGameLoad;
    client_rows[ CLIENT_OPCODE_RESPAWN - CLIENT_OPCODE_EXIT ].handler = vmRespawn;
    client_rows[ CLIENT_OPCODE_CONFIG_SETB - CLIENT_OPCODE_EXIT ].handler = vmConfigSetB;
    client_rows[ CLIENT_OPCODE_CONFIG_SETI - CLIENT_OPCODE_EXIT ].handler = vmConfigSetI;
    client_rows[ CLIENT_OPCODE_CONFIG_SETI_T - CLIENT_OPCODE_EXIT ].handler = vmConfigSetIT;
    client_rows[ CLIENT_OPCODE_CONFIG_SAVE - CLIENT_OPCODE_EXIT ].handler = vmConfigSave;
    client_rows[ CLIENT_OPCODE_OPEN_URL - CLIENT_OPCODE_EXIT ].handler = vmOpenUrl;
    VmHandlerTableInit( table );
    if ( VmHandlerTableCreate( table, vm_base_handlers, VM_BASE_INSTRUCTION_QTY, client_rows,
                               INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
