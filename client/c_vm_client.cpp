/*
 * Implements the client's own script instructions and the host that runs one-off commands on the
 * client. Each handler reads its operands, moves ip past the instruction and then acts on the
 * global client: menus, game loading, configuration keys, the pending video choices, the model
 * editor, sky and ambient colours, and the visible-chunk window. ClientHandlerTableCreate joins
 * these handlers to a copy of the base set, in which the two menu-send opcodes are refused.
 * Commands arrive through a mutex-guarded queue that ClientCommandQueueExecute drains. Each one
 * runs through ClientSingleCommand, using the environment from ClientCommandEnvironment and
 * reaching client fields by name through client_properties. Problems in the player's input become
 * script errors through a report string, while program failures push a trace entry and return 1;
 * ClientPublishWorkerSettings copies the settings that worker threads need into atomics.
 */
#include "c_vm_client.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <cstdlib>

#include "c_audio_session.h"
#include "c_client_instruction_set.h"
#include "c_gal.h"
#include "c_graphics.h"
#include "c_main.h"
#include "c_menu.h"
#include "c_model_editor.h"
#include "c_stable_renderer.h"
#include "c_vm_thread_context_client.h"
#include "cs_error.h"
#include "cs_json.h"
#include "cs_log.h"
#include "cs_ms_libraries.h"
#include "cs_mutex_array.h"
#include "cs_vm_single_command.h"
#include "cs_ms_vm_type.h"
#include "cs_vm_flow.h"
#include "cs_vm_menu.h"
#include "cs_marray_uint8.h"
#include "cs_win_shell.h"

// The module name that the queue and log functions hand to ErrorAppendTraceEntry when they trace
// by hand instead of through ERROR_PUSH_TRACE.
static const error_module_t error_module[] = { "client\\c_vm_client.cpp" };

// Raises text as the running script's error for opcode. Passing it as the argument of "%s" keeps a
// percent sign in a report from being read as a format directive. Only a failure to raise the
// error counts as the program's and returns 1.
static int32_t ClientScriptError( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                  const char *text ) {
    if ( VmScriptError( context, env, opcode, "%s", text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmExit( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // Every handler here moves ip past its own word and its operands before it acts: one plus the
    // operand count, so vmConfigSetI's two operands give 3.
    context->ip += 1;
    // The quit bit is set before the menu's close request and stays set even if that request
    // fails.
    client.ui_state.mode |= UI_MODE_QUIT;
    if ( RequestQuitMenu() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Shared body of new game, load and respawn. A report left by a successful ClientLoadGame becomes
// the script's error, and the menu stays open. Only a clean load closes the menu.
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
    // Only for a respawn, and only after the close request succeeded, is the transactional HUD
    // cleared.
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
    // Operands sit at positions 1 and 2. A missing or mistyped operand damages the thread instead
    // of raising a script error, and ip then stays on this instruction.
    MVariant *key = VmOperandVariant( context, env, 1, MTYPE_STRING );
    MVariant *value = VmOperandVariant( context, env, 2, MTYPE_CUSTOM_VARIABLE );
    if ( key == NULL || value == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    // The custom variable counts as true only when its value equals BOOLEAN_YES; every other value
    // sets the key to false.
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
    // strtol's reading: blanks, one sign, the digits up to the first other
    // character; no digits give 0, and a number beyond the range its limit.
    const long number = strtol( MStringText( &text->value.as_string ), NULL, 10 );
    // The clamp exists because long may be wider than int32_t. Where long is 64-bit, "99999999999"
    // reads as 99999999999 and is stored as 2147483647, while "-7x" gives -7.
    const int32_t value = number < INT32_MIN ? INT32_MIN : ( number > INT32_MAX ? INT32_MAX : (int32_t)number );
    MString report;
    MStringInit( &report );
    const int32_t result =
        ClientConfigurationSetInteger( MStringText( &key->value.as_string ), value, &report );
    return ClientConfigResult( context, env, CLIENT_OPCODE_CONFIG_SETI_T, result, &report );
}

int32_t vmConfigSave( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    MString report;
    MStringInit( &report );
    // Writes the client configuration to its file; a report from the save becomes the script's
    // error.
    const int32_t result = ConfigurationSave( &client.configuration, &report );
    return ClientConfigResult( context, env, CLIENT_OPCODE_CONFIG_SAVE, result, &report );
}

// A report left in text becomes the thread's error; true when there was one
// (*result then says whether raising it worked).
static bool ClientReportRaised( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                const MString *report, int32_t *result ) {
    *result = SUCCESS;
    if ( MStringIsEmpty( report ) ) {
        return false;
    }
    *result = ClientScriptError( context, env, opcode, MStringText( report ) );
    return true;
}

static bool ClientMenuIsShown( void ) {
    return UiStateIsMenuOpen( &client.ui_state );
}

int32_t vmMenuCancel( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    (void)env;
    context->ip += 1;
    // The pending text entry is dropped without a copy, so whatever was typed is discarded.
    client.ui_state.text_entry_target = NULL;
    if ( RequestQuitMenu() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmMenuOk( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    (void)env;
    context->ip += 1;
    ui_state_t *ui = &client.ui_state;
    // With an entry pending, the menu's text goes into its target before the menu is asked to
    // close. A failed copy returns with both the target and the menu still in place.
    if ( ui->text_entry_target != NULL ) {
        // The entry is dropped whenever the text-entry menu goes, so it is the
        // shown menu here.
        M_ASSERT( ui->text_entry_target->size_max >= 0 );
        if ( MenuCopyText( &ui->menu, ui->text_entry_target ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        ui->text_entry_target = NULL;
    }
    if ( RequestQuitMenu() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Shared by the four menu openers. A failure of OpenMenuById counts as the program's, not the
// script's.
static int32_t vmOpenMenu( vm_thread_context_base_t *context, int32_t menu_id ) {
    context->ip += 1;
    if ( OpenMenuById( menu_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmMenuOptions( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    (void)env;
    return vmOpenMenu( context, MENU_ID_OPTIONS );
}

int32_t vmMenuFeedback( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    (void)env;
    return vmOpenMenu( context, MENU_ID_FEEDBACK );
}

int32_t vmMenuFeedbackSend( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    (void)env;
    return vmOpenMenu( context, MENU_ID_FEEDBACK_SEND );
}

int32_t vmMenuMain( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    (void)env;
    return vmOpenMenu( context, MENU_ID_MAIN );
}

int32_t CreditsStartFromAMenu( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    (void)env;
    context->ip += 1;
    // The credits start first, and if they fail the menu stays open. The swap interval is switched
    // on before the close request.
    if ( CreditsStart() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    GalSetSwapInterval( true );
    if ( RequestQuitMenu() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A number key set or added, unless it holds another type: the JSON layer
// takes a change of type for our bug, the file is the player's.
static int32_t ClientConfigurationPutNumber( const char *key, int32_t value, MString *error ) {
    const JsonValue *existing = JsonObjectGetMember( &client.configuration.json_value, key );
    // Only an existing member of another type is refused; a missing key is added. The refusal is a
    // report with result SUCCESS, and the configuration is left as it was.
    if ( existing != NULL && existing->type != JSON_VALUE_TYPE_NUMBER ) {
        if ( MStringPrintf2( true, error, "unexpected type for key '%s' (expected '%s', found '%s')", key, "number",
                             JsonValueGetTypeName( existing->type ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( JsonModifyOrInsertElementFX( &client.configuration.json_value, key, JSON_VALUE_TYPE_NUMBER, value, NULL,
                                      NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A bounds-checked lookup into the family list. Both -1 and any index past the end give NULL,
// which the caller turns into "invalid video configuration".
static const VideoModeFamily *VideoFamily( int32_t index ) {
    if ( index < 0 || index >= MArraySize( &client.video_modes.families ) ) {
        return NULL;
    }
    return &MARRAY_AT( &client.video_modes.families, VideoModeFamily, index );
}

// The steps of "apply video settings" up to the switch; a problem goes to
// report and ends them. *switch_needed says whether the window must change.
static int32_t ApplyVideoSettingsSteps( MString *report, bool *switch_needed ) {
    *switch_needed = false;
    // The three pending choices are -1 while unset. Otherwise video_fullscreen is 0 or 1, and the
    // other two are indices into the family list and into that family's rates.
    const int32_t pending_full_screen = client.video_fullscreen;
    const int32_t family_index = client.video_mode_index;
    int32_t frequency_index = client.video_frequency_index;
    // 1. Nothing chosen.
    if ( pending_full_screen == -1 && family_index == -1 && frequency_index == -1 ) {
        return SUCCESS;
    }
    // 2. A size without a rate takes the family's usual one.
    if ( family_index != -1 && frequency_index == -1 ) {
        // For example, rates {50, 60, 144} give index 1 (60 Hz), and rates {75, 144} give index 0
        // (75 Hz). The index is stored back at once, so it stays even if a later step stops with a
        // report.
        frequency_index = VideoModesDefaultFrequencyIndex( &client.video_modes, family_index );
        client.video_frequency_index = frequency_index;
        if ( frequency_index == -1 ) {
            return MStringCopyChars( report, "invalid video configuration" );
        }
    }
    const ClientConfigurationValues *current = &client.configuration_values;
    // 3.
    const bool full_screen = pending_full_screen != -1 ? pending_full_screen == 1 : current->video_fullscreen != 0;
    const bool full_screen_changes = full_screen != ( current->video_fullscreen != 0 );
    // 4.
    int32_t width = current->video_width;
    int32_t height = current->video_height;
    int32_t frequency = current->video_frequency;
    // The configured mode is the starting point; a chosen family or rate replaces all three
    // values.
    if ( family_index != -1 || frequency_index != -1 ) {
        const VideoModeFamily *family = VideoFamily( family_index );
        // Here only a rate was chosen, so it is looked up in the first family whose size equals
        // the configured one; the loop stops at that match. With no such family the choice is
        // invalid.
        if ( family_index == -1 ) {
            for ( int32_t i = 0; i < MArraySize( &client.video_modes.families ) && family == NULL; i++ ) {
                const VideoModeFamily *candidate = VideoFamily( i );
                if ( (int32_t)candidate->width == width && (int32_t)candidate->height == height ) {
                    family = candidate;
                }
            }
        }
        // For example, with 1920 x 1080 configured, family -1 and rate index 2, a 1920 x 1080
        // family holding {60, 120, 144} gives 1920 x 1080 at 144 Hz.
        if ( family == NULL || frequency_index < 0 || frequency_index >= MArraySize( &family->frequencies ) ) {
            return MStringCopyChars( report, "invalid video configuration" );
        }
        width = (int32_t)family->width;
        height = (int32_t)family->height;
        frequency = (int32_t)MARRAY_AT( &family->frequencies, uint32_t, frequency_index );
    }
    // A change to any one of the three values counts. Choosing the configured mode again changes
    // nothing.
    const bool mode_changes =
        width != current->video_width || height != current->video_height || frequency != current->video_frequency;
    // 5.
    if ( full_screen_changes ) {
        MString key;
        MStringInit( &key );
        int32_t result = MStringCopyChars( &key, "video_fullscreen" );
        if ( result == SUCCESS ) {
            // A type clash on the key comes back in report and ends the steps before any mode key
            // is written.
            result = JsonObjectModifyOrInsertBoolean( &client.configuration.json_value, &key, full_screen, report );
        }
        MStringDestroy( &key );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( report ) ) {
            return SUCCESS;
        }
    }
    // 6. Every key checked before any is written: a half-written mode would
    // name one the display lacks.
    if ( mode_changes ) {
        const char *keys[ 3 ] = { "video_width", "video_height", "video_frequency" };
        const int32_t values[ 3 ] = { width, height, frequency };
        for ( int32_t k = 0; k < 3; k++ ) {
            const JsonValue *existing = JsonObjectGetMember( &client.configuration.json_value, keys[ k ] );
            // When one key holds another type, PutNumber on that key only writes the type report
            // and returns SUCCESS, so none of the three keys is written.
            if ( existing != NULL && existing->type != JSON_VALUE_TYPE_NUMBER ) {
                return ClientConfigurationPutNumber( keys[ k ], values[ k ], report );
            }
        }
        for ( int32_t k = 0; k < 3; k++ ) {
            if ( ClientConfigurationPutNumber( keys[ k ], values[ k ], report ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    // 7.
    if ( full_screen_changes || mode_changes ) {
        // A report from saving ends the steps here, so the pending choices stay set and no window
        // switch follows.
        if ( ClientConfigurationQuickUpdate() != SUCCESS ||
             ConfigurationSave( &client.configuration, report ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( report ) ) {
            return SUCCESS;
        }
    }
    // 8.
    client.video_fullscreen = -1;
    client.video_mode_index = -1;
    client.video_frequency_index = -1;
    // 9. A windowed size waits in the configuration for full screen.
    *switch_needed = full_screen_changes || ( mode_changes && client.configuration_values.video_fullscreen != 0 );
    return SUCCESS;
}

int32_t vmApplyVideoSettings( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // Read at offset 0 before ip moves, this is the opcode that reached this handler, used when
    // raising the error.
    const int32_t opcode = VmCodeWord( context, env, 0 );
    context->ip += 1;
    MString report;
    MStringInit( &report );
    bool switch_needed = false;
    int32_t result = ApplyVideoSettingsSteps( &report, &switch_needed );
    bool switched = false;
    // The switch runs only when the steps ended with no report. Whenever ChangeVideoMode returns
    // SUCCESS, the options menu is redrawn if it is the active one.
    if ( result == SUCCESS && MStringIsEmpty( &report ) && switch_needed ) {
        // 10, 11.
        result = ChangeVideoMode( &report, &switched );
        if ( result == SUCCESS ) {
            result = UiStateRedrawMenuIfActive( MENU_ID_OPTIONS );
        }
    }
    if ( result != SUCCESS ) {
        MStringDestroy( &report );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 12.
    if ( MStringIsEmpty( &report ) && switch_needed && !switched ) {
        result = MStringCopyChars( &report, "failed to switch video mode" );
    }
    if ( result == SUCCESS ) {
        ClientReportRaised( context, env, opcode, &report, &result );
    }
    MStringDestroy( &report );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// One step of the model editor, then the menu's close request. A problem of
// the model file is the command's error, and the menu then stays open.
static int32_t ModelEditorStepThenCloseMenu( vm_thread_context_base_t *context, vmh_specific_context *env,
                                             int32_t opcode, int32_t ( *step )( model_editor_t *, MString * ) ) {
    MString report;
    MStringInit( &report );
    int32_t result = step( &model_editor, &report );
    if ( result == SUCCESS && ClientReportRaised( context, env, opcode, &report, &result ) ) {
        MStringDestroy( &report );
        return result;
    }
    MStringDestroy( &report );
    if ( result == SUCCESS ) {
        result = RequestQuitMenu();
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmModelEditor( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmCodeWord( context, env, 0 );
    context->ip += 1;
    // When already in the editor, the command only logs the outside-text line and closes the menu.
    // Otherwise the editor mode bit, the hidden cursor and key repeat are all set before
    // ModelEditorStart runs.
    if ( client.ui_state.mode & UI_MODE_MODEL_EDITOR ) {
        if ( ConsoleLog2( MODEL_EDITOR_OUTSIDE_TEXT, TIMESTAMP_CURRENT_FRAME ) != SUCCESS ||
             RequestQuitMenu() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    client.ui_state.mode |= UI_MODE_MODEL_EDITOR;
    InputMouseHideCursor( &client.ui_state.mouse );
    client.key_repeat_enabled = 1;
    return ModelEditorStepThenCloseMenu( context, env, opcode, ModelEditorStart );
}

int32_t vmAudioDump( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    (void)env;
    context->ip += 1;
    MString text;
    MStringInit( &text );
    // The dump goes to the console as one entry stamped with the current frame.
    int32_t result = AudioSessionDump( &text );
    if ( result == SUCCESS ) {
        result = ConsoleLog2( MStringText( &text ), TIMESTAMP_CURRENT_FRAME );
    }
    MStringDestroy( &text );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmHistory( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    (void)env;
    context->ip += 1;
    if ( ConsoleHistoryDump() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmModelLoad( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // ip moves by one before the editor step; the fixed opcode goes along for any error the step
    // reports.
    context->ip += 1;
    return ModelEditorStepThenCloseMenu( context, env, CLIENT_OPCODE_MODEL_LOAD, ModelEditorLoad );
}

int32_t vmModelSave( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    return ModelEditorStepThenCloseMenu( context, env, CLIENT_OPCODE_MODEL_SAVE, ModelEditorSave );
}

int32_t vmMenuAdjustNumber( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *id = VmOperandVariant( context, env, 1, MTYPE_INT32 );
    MVariant *delta = VmOperandVariant( context, env, 2, MTYPE_FLOAT );
    if ( id == NULL || delta == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    MString report;
    MStringInit( &report );
    int32_t result = SUCCESS;
    // Adjusting needs an open menu, and without one "no active menu" becomes the script's error.
    // The id and delta reach MenuAdjustNumber as given.
    if ( ClientMenuIsShown() ) {
        result = MenuAdjustNumber( &client.ui_state.menu, id->value.as_int32, delta->value.as_float, &report );
    } else {
        result = MStringCopyChars( &report, "no active menu" );
    }
    if ( result == SUCCESS ) {
        ClientReportRaised( context, env, CLIENT_OPCODE_MENU_ADJUST_NUMBER, &report, &result );
    }
    MStringDestroy( &report );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ForceStableRefresh( void ) {
    uint8_t refresh[ 4 ];
    // The message is the refresh code written as four little-endian bytes.
    MArrayUint8StoreLE( refresh, (uint32_t)MESH_MESSAGE_REFRESH, 4 );
    bool dropped = false;
    // The message buffer is shared under MUTEX_CLIENT_ENTITY_LISTS, and only the append is held
    // under it.
    MutexLock( MUTEX_CLIENT_ENTITY_LISTS );
    // A refresh never waits: a full buffer drops it, and the next one serves.
    const int32_t result = AddMessageToBuffer( &message_buffer, refresh, 4, &dropped );
    MutexUnlock( MUTEX_CLIENT_ENTITY_LISTS );
    M_ASSERT( result == SUCCESS );
}

int32_t vmSetVisibleChunk( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *x = VmOperandVariant( context, env, 1, MTYPE_INT32 );
    MVariant *y = VmOperandVariant( context, env, 2, MTYPE_INT32 );
    MVariant *z = VmOperandVariant( context, env, 3, MTYPE_INT32 );
    if ( x == NULL || y == NULL || z == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 4;
    // Each axis becomes a one-chunk window, with its value as both the min and the max at
    // positions 2a and 2a+1. For example, (3, -1, 7) gives {3, 3, -1, -1, 7, 7}. Workers see it
    // only after ClientPublishWorkerSettings.
    const int32_t axes[ 3 ] = { x->value.as_int32, y->value.as_int32, z->value.as_int32 };
    for ( int32_t a = 0; a < 3; a++ ) {
        client.visible_chunk_override[ 2 * a ] = axes[ a ];
        client.visible_chunk_override[ 2 * a + 1 ] = axes[ a ];
    }
    ForceStableRefresh();
    return SUCCESS;
}

int32_t vmSetColor( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *index = VmOperandVariant( context, env, 1, MTYPE_INT32 );
    MVariant *red = VmOperandVariant( context, env, 2, MTYPE_INT32 );
    MVariant *green = VmOperandVariant( context, env, 3, MTYPE_INT32 );
    MVariant *blue = VmOperandVariant( context, env, 4, MTYPE_INT32 );
    if ( index == NULL || red == NULL || green == NULL || blue == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 5;
    // The unsigned cast also pushes negative indices above 4, so only 0 to 4 pass. Indices 0 to 3
    // are sky rows and 4 is the ambient colour.
    if ( (uint32_t)index->value.as_int32 > 4u ) {
        if ( VmScriptError( context, env, CLIENT_OPCODE_SET_COLOR, "invalid color index '%d'", index->value.as_int32 ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // A red value outside 0 to 255 becomes the script's error, and no colour changes.
    if ( (uint32_t)red->value.as_int32 > 255u ) {
        if ( VmScriptError( context, env, CLIENT_OPCODE_SET_COLOR, "invalid color value '%d'", red->value.as_int32 ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Each channel is scaled into 0 to 1, so 255 gives 1.0 and 128 gives about 0.502.
    const float rgb[ 3 ] = { (float)( red->value.as_int32 / 255.0 ), (float)( green->value.as_int32 / 255.0 ),
                             (float)( blue->value.as_int32 / 255.0 ) };
    const int32_t row = index->value.as_int32;
    // The ambient colour is set without touching daytime_auto, so the day cycle keeps running.
    if ( row == 4 ) {
        for ( int32_t c = 0; c < 3; c++ ) {
            client.ambient_color[ c ] = rgb[ c ];
        }
        return SUCCESS;
    }
    // The row goes straight into the colours the sky is drawn with, and holds:
    // the day cycle, which would copy its own rows over them every frame,
    // stops until a script turns "daytime_auto" back on.
    client.daytime_auto = false;
    for ( int32_t c = 0; c < 3; c++ ) {
        // Sky rows are four floats wide, RGB then alpha. Row 2 fills sky_colors[8] to [10] and
        // sets [11] to 1.
        GalSingleton.sky_colors[ 4 * row + c ] = rgb[ c ];
    }
    GalSingleton.sky_colors[ 4 * row + 3 ] = 1.0f;
    return SUCCESS;
}

#define DEBUG_FORCE_STABLE_REFRESH "force stable refresh"

int32_t vmDebugClient( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *text = VmOperandVariant( context, env, 1, MTYPE_STRING );
    MVariant *number = VmOperandVariant( context, env, 2, MTYPE_INT32 );
    if ( text == NULL || number == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    const MString *command = &text->value.as_string;
    // The text must match exactly, length first and then bytes. Any other text does nothing, and
    // the number operand is never read.
    if ( command->len == (int32_t)strlen( DEBUG_FORCE_STABLE_REFRESH ) &&
         memcmp( MStringText( command ), DEBUG_FORCE_STABLE_REFRESH, (size_t)command->len ) == 0 ) {
        ForceStableRefresh();
    }
    return SUCCESS;
}

int32_t vmOpenUrl( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *url = VmOperandVariant( context, env, 1, MTYPE_STRING );
    if ( url == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 2;
    bool opened = false;
    // Only the opened flag is used; when it is false, the script's error names the URL in quoted
    // form.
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

// Each call of ClientHandlerTableCreate refills these: client_rows with the client's own
// instructions, and client_base_rows with a copy of the base set.
static vm_instruction_t client_rows[ INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY ];
static vm_instruction_t client_base_rows[ VM_BASE_INSTRUCTION_QTY ];

// The client has no one to send a menu to: the script hears it and goes on
// as its error mode says, instead of reaching the host's send slot.
static int32_t vmClientMenuSendRefused( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmCodeWord( context, env, 0 );
    M_ASSERT( opcode == VM_OP_MENU_SEND || opcode == VM_OP_MENU_SEND_UPDATE );
    // This skips the word and as many operand words as the base row lists for this opcode, so the
    // thread resumes after the instruction when its error mode lets it go on.
    context->ip += 1 + vm_base_handlers[ opcode ].operand_words;
    return ClientScriptError( context, env, opcode, CLIENT_MENUS_CAN_NOT_BE_SENT_TEXT );
}

int32_t ClientHandlerTableCreate( vm_handler_table_t *table ) {
    // In opcode order, 90 .. 115.
    static const vm_handler_t natives[ INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY ] = {
        vmExit,         vmMenuCancel,          vmMenuOk,           vmGameNew,         vmGameLoad,
        vmRespawn,      vmMenuOptions,         vmMenuFeedback,     vmMenuFeedbackSend, CreditsStartFromAMenu,
        vmMenuMain,     vmApplyVideoSettings,  vmModelEditor,      vmAudioDump,       vmHistory,
        vmModelLoad,    vmModelSave,           vmConfigSetB,       vmConfigSetI,      vmConfigSetIT,
        vmConfigSave,   vmMenuAdjustNumber,    vmSetVisibleChunk,  vmSetColor,        vmDebugClient,
        vmOpenUrl,
    };
    // Position i in natives must hold the handler of client_instructions[i], and its opcode is the
    // base count plus i. Operands are the leading non-zero parameter types, at most four, so types
    // {string, int32, 0, 0} give 2.
    for ( int32_t i = 0; i < INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY; i++ ) {
        const client_instruction_t *row = &client_instructions[ i ];
        int32_t operands = 0;
        while ( operands < 4 && row->parameter_types[ operands ] != 0 ) {
            operands++;
        }
        client_rows[ i ] = VM_INSTRUCTION( INSTRUCTION_SET_BASE_INSTRUCTION_QTY + i, row->name, operands, natives[ i ] );
    }
    // The base rows are copied so the two menu-send handlers can be replaced without changing
    // vm_base_handlers.
    for ( int32_t i = 0; i < VM_BASE_INSTRUCTION_QTY; i++ ) {
        client_base_rows[ i ] = vm_base_handlers[ i ];
    }
    client_base_rows[ VM_OP_MENU_SEND ].handler = vmClientMenuSendRefused;
    client_base_rows[ VM_OP_MENU_SEND_UPDATE ].handler = vmClientMenuSendRefused;
    VmHandlerTableInit( table );
    if ( VmHandlerTableCreate( table, client_base_rows, VM_BASE_INSTRUCTION_QTY, client_rows,
                               INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- The script host -------------------------------------------------------------

int32_t ClientScriptHostCreate( client_t *client_record ) {
    // xorshift128's published seed: client scripts draw the same numbers each run.
    const uint32_t seed[ 4 ] = { 123456789u, 362436069u, 521288629u, 88675123u };
    for ( int32_t i = 0; i < 4; i++ ) {
        client_record->random_state[ i ] = seed[ i ];
    }
    // Both parsers get the same log, instruction set and debug flag. The single-command host later
    // receives both of them.
    parser_tCreate( &client_record->parser );
    ParserConfigure( &client_record->parser, client_record->log_file, &client_record->instruction_set,
                     client_record->debug );
    parser_tCreate( &client_record->scratch_parser );
    ParserConfigure( &client_record->scratch_parser, client_record->log_file, &client_record->instruction_set,
                     client_record->debug );
    // active_threads holds pointers to contexts whose storage lives in the thread_contexts pool.
    MArrayCreate( &client_record->active_threads, (int32_t)sizeof( vm_thread_context_client_t * ), NULL );
    MPoolCreate( &client_record->thread_contexts, (int32_t)sizeof( vm_thread_context_client_t ),
                 &vm_thread_context_client_class_methods );
    // Only the subpool setting and the menu definition report failure here, and the parts already
    // built are not undone.
    if ( MPoolConfigure( &client_record->thread_contexts, CLIENT_THREAD_SUBPOOL ) != SUCCESS ||
         menu_definition_tCreate( &client_record->script_menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ClientScriptHostDestroy( client_t *client_record ) {
    // Commands end within their call: none is left listed.
    M_ASSERT( MArraySize( &client_record->active_threads ) == 0 );
    MArrayDestroy( &client_record->active_threads );
    // After it is freed, the array is re-initialised to the empty state, and the menu definition
    // below is treated the same way.
    MArrayInit( &client_record->active_threads );
    MPoolDestroy( &client_record->thread_contexts );
    parser_tDestroy( &client_record->scratch_parser );
    parser_tDestroy( &client_record->parser );
    menu_definition_tDestroy( &client_record->script_menu );
    menu_definition_tInit( &client_record->script_menu );
}

int32_t ClientVmLoad( client_t *client_record, MString *error ) {
    MArray files;
    // The file list handed to LoadVMRoutines is destroyed right after the call, whatever the
    // result.
    MArrayCreate( &files, (int32_t)sizeof( MString ), &mstring_class_methods );
    const int32_t result = LoadVMRoutines( &client_record->parser, MSTRING_LITERAL( CORE_CLIENT_LIBRARY_FILE ),
                                           &files, client_record->log_file, &client_record->instruction_set, NULL,
                                           client_record->debug, error );
    MArrayDestroy( &files );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ClientCommandQueueAppend( const MString *text ) {
    // Any thread may append. The lock covers only the append, and the trace entry is written after
    // the lock is released.
    MutexLock( MUTEX_CLIENT_COMMAND_QUEUE );
    const int32_t result = MArrayAppend( &client.command_queue, text );
    MutexUnlock( MUTEX_CLIENT_COMMAND_QUEUE );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "ClientCommandQueueAppend", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

int32_t ClientCommandQueueFetch( MString *target ) {
    int32_t result = SUCCESS;
    MutexLock( MUTEX_CLIENT_COMMAND_QUEUE );
    // An empty queue empties target, which the caller reads as the end of the queue.
    if ( MArraySize( &client.command_queue ) == 0 ) {
        MStringEmpty( target );
    } else {
        // The oldest entry is copied out and is removed only after a successful copy, so a failed
        // copy leaves it queued.
        result = MStringCopy( target, &MARRAY_AT( &client.command_queue, MString, 0 ) );
        if ( result == SUCCESS ) {
            MArrayRemoveRange( &client.command_queue, 0, 0 );
        }
    }
    MutexUnlock( MUTEX_CLIENT_COMMAND_QUEUE );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "ClientCommandQueueFetch", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

int32_t ClientCommandQueueExecute( void ) {
    MString text;
    MStringInit( &text );
    int32_t result = ClientCommandQueueFetch( &text );
    // Commands run until the queue reads empty, including any queued while an earlier one ran. An
    // entry of empty text also reads as empty, so it ends this call and leaves any entries after
    // it queued.
    while ( result == SUCCESS && !MStringIsEmpty( &text ) ) {
        // The first command that fails stops the loop, and the remaining entries stay queued.
        result = ClientSingleCommand( &text );
        if ( result == SUCCESS ) {
            result = ClientCommandQueueFetch( &text );
        }
    }
    MStringDestroy( &text );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "ClientCommandQueueExecute", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

int32_t DetachOneThreadClient( vm_thread_context_base_t *thread, void *object_pointer ) {
    (void)object_pointer;
    // The machine still reads the thread after its end: its context goes back
    // to the pool when the command's run is over.
    return VmSingleCommandDetach( &client.active_threads, thread );
}

int32_t VmShowMessageClient( void *argument, const MString *text ) {
    (void)argument;
    if ( ConsoleLog2( MStringText( text ), TIMESTAMP_CURRENT_FRAME ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmLogMessageClient( FILE *file, const char *format, ... ) {
    va_list arguments;
    va_start( arguments, format );
    // Each line is stamped with the frame counter, right-aligned in six places: frame 42 gives "[
    // 42] ".
    const int32_t written = LogStampedVPrintf( file, "[%6lld] ", (long long)client.frame_counter.load( std::memory_order_relaxed ), format, arguments );
    va_end( arguments );
    if ( written < 0 ) {
        ErrorAppendTraceEntry( "VmLogMessageClient", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// The client's handler table refuses "menu_send" and "menu_send_update"
// before a menu gets here; anything else that tries is refused the same way.
int32_t VmMenuSendClient( void *argument, MTree *menu_tree, MString *refusal ) {
    (void)argument;
    (void)menu_tree;
    // The function always returns 1. The refusal text is written only when a target is given, and
    // failing to write it just adds a trace entry.
    if ( refusal != NULL && MStringCopyChars( refusal, "menus can not be sent from the client" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return 1;
}

// A script-visible name, its MTYPE, and the byte offset of the field from the start of client_t.
struct client_property_t {
    const char *name;
    int32_t type;  // MTYPE_*
    size_t offset;  // in client_t
};

// Compared in this order, byte for byte.
static const client_property_t client_properties[] = {
    { "daytime", MTYPE_FLOAT, offsetof( client_t, daytime ) },
    { "daytime_auto", MTYPE_BOOL, offsetof( client_t, daytime_auto ) },
    { "saturation", MTYPE_FLOAT, offsetof( client_t, saturation ) },
    { "video_fullscreen", MTYPE_INT32, offsetof( client_t, video_fullscreen ) },
    { "video_mode_index", MTYPE_INT32, offsetof( client_t, video_mode_index ) },
    { "video_frequency_index", MTYPE_INT32, offsetof( client_t, video_frequency_index ) },
    // The interface state's switch, which the overlay reads.
    { "show_time", MTYPE_BOOL, offsetof( client_t, ui_state ) + offsetof( ui_state_t, show_time ) },
    { "feedback_text", MTYPE_STRING, offsetof( client_t, feedback_text ) },
    { "age", MTYPE_INT32, offsetof( client_t, age ) },
    { "fog 1", MTYPE_FLOAT, offsetof( client_t, fog_1 ) },
    { "fog 2", MTYPE_FLOAT, offsetof( client_t, fog_2 ) },
    { "mipmap min", MTYPE_INT32, offsetof( client_t, mipmap_min ) },
    { "mipmap max", MTYPE_INT32, offsetof( client_t, mipmap_max ) },
};

void VmPropertyGetPointerClient( void *object_pointer, const MString *name, void **address, int32_t *type ) {
    (void)object_pointer;
    *address = NULL;
    *type = -1;
    // An unknown or empty name leaves address NULL and type -1. A match needs both the same length
    // and the same bytes.
    if ( name == NULL || name->len == 0 ) {
        return;
    }
    for ( const client_property_t &property : client_properties ) {
        if ( (size_t)name->len == strlen( property.name ) &&
             memcmp( MStringText( name ), property.name, (size_t)name->len ) == 0 ) {
            // The comparison is by offset, so only the "age" row triggers the refresh.
            if ( property.offset == offsetof( client_t, age ) ) {
                // "age" is the frame counter's low half; the run folds a
                // write back into the counter.
                client.age = (int32_t)(uint32_t)client.frame_counter.load( std::memory_order_relaxed );
            }
            *address = (uint8_t *)&client + property.offset;
            *type = property.type;
            return;
        }
    }
}

// These are the worker threads' copies of client fields, and in this file they are written only by
// ClientPublishWorkerSettings.
static std::atomic<int32_t> worker_mipmap_min{ 0 };
static std::atomic<int32_t> worker_mipmap_max{ CLIENT_MIPMAP_LEVEL_MAX };

// Off until a command sets it: every min above its max.
static std::atomic<int32_t> worker_visible_override[ 6 ] = { 0, -1, 0, -1, 0, -1 };

static int32_t ClampMipmapLevel( int32_t level ) {
    // For example, -3 gives 0, and any level above CLIENT_MIPMAP_LEVEL_MAX gives that maximum.
    return level < 0 ? 0 : ( level > CLIENT_MIPMAP_LEVEL_MAX ? CLIENT_MIPMAP_LEVEL_MAX : level );
}

void ClientPublishWorkerSettings( void ) {
    // Release stores pair with the workers' acquire loads. Each of the eight values is stored on
    // its own rather than as one atomic step.
    worker_mipmap_min.store( ClampMipmapLevel( client.mipmap_min ), std::memory_order_release );
    worker_mipmap_max.store( ClampMipmapLevel( client.mipmap_max ), std::memory_order_release );
    for ( int32_t e = 0; e < 6; e++ ) {
        worker_visible_override[ e ].store( client.visible_chunk_override[ e ], std::memory_order_release );
    }
}

// window receives {min x, max x, min y, max y, min z, max z}; before any publish this is {0, -1,
// 0, -1, 0, -1}.
void ClientWorkerVisibleChunkOverride( int32_t window[ 6 ] ) {
    for ( int32_t e = 0; e < 6; e++ ) {
        window[ e ] = worker_visible_override[ e ].load( std::memory_order_acquire );
    }
}

int32_t ClientWorkerMipmapMin( void ) { return worker_mipmap_min.load( std::memory_order_acquire ); }

int32_t ClientWorkerMipmapMax( void ) { return worker_mipmap_max.load( std::memory_order_acquire ); }

// --- Running a command -------------------------------------------------------------

static int32_t ClientSecondsToTicks( float seconds ) {
    (void)seconds;
    // Every duration becomes zero ticks on the client, whatever the number of seconds.
    return 0;
}

// Clearing the menu does nothing on the client.
static void ClientMenuClear( void *object_pointer ) { (void)object_pointer; }

static int32_t ClientCommandShow( void *argument, const char *text ) {
    (void)argument;
    // A ConsoleLog2 failure becomes 1 here with no trace entry of its own.
    return ConsoleLog2( text, TIMESTAMP_CURRENT_FRAME ) == SUCCESS ? SUCCESS : 1;
}

static void ClientCommandEnvironment( void *argument, vm_thread_context_base_t *thread, vmh_specific_context *env ) {
    (void)argument;
    // Every field is zeroed first, so any member not set below is zero. There is no object, world,
    // relaunch or event clearing, and random_state is shared by every command.
    memset( (void *)env, 0, sizeof( *env ) );
    env->handlers = &client.handlers;
    env->parser_object = NULL;
    env->parser_common = &client.parser;
    env->VmDetachOneThread = DetachOneThreadClient;
    env->VmRelaunchThread = NULL;
    env->VmClearEvent = NULL;
    env->thread_context = thread;
    env->object_pointer = NULL;
    env->VmShowMessage = VmShowMessageClient;
    env->message_data = NULL;
    env->VmLogMessage = VmLogMessageClient;
    env->log_file = client.log_file;
    env->VmSecondsToTicks = ClientSecondsToTicks;
    env->world_context = NULL;
    env->menu_tree = &client.script_menu.tree;
    env->random_state = client.random_state;
    env->VmMenuClear = ClientMenuClear;
    env->VmMenuSend = VmMenuSendClient;
    env->VmPropertyGetPointer = VmPropertyGetPointerClient;
}

static vm_single_command_host_t ClientCommandHost( void ) {
    // Pool elements are vm_thread_context_client_t; with base at offset zero, a pointer to one is
    // also a pointer to its base context.
    static_assert( offsetof( vm_thread_context_client_t, base ) == 0, "base first" );
    vm_single_command_host_t host;
    // A fresh host is built on each call, and every pointer in it refers to the global client.
    host.parser = &client.parser;
    host.scratch_parser = &client.scratch_parser;
    host.manifest = NULL;
    host.pool = &client.thread_contexts;
    host.threads = &client.active_threads;
    host.can_not_wait_text = CLIENT_COMMANDS_CAN_NOT_WAIT_TEXT;
    host.single_name = "ClientSingleCommand";
    host.start_name = "ClientStartThread";
    host.execute_name = "ClientExecuteVmInstructions";
    host.show = ClientCommandShow;
    host.show_data = NULL;
    host.environment = ClientCommandEnvironment;
    host.environment_data = NULL;
    return host;
}

int32_t ClientStartThread( int32_t entry, vm_thread_context_base_t **thread ) {
    // Uses the same host as single commands, so the thread draws from the same pool and joins the
    // same active list.
    const vm_single_command_host_t host = ClientCommandHost();
    return VmSingleCommandStartThread( &host, entry, thread );
}

int32_t ClientSingleCommand( const MString *text ) {
    const vm_single_command_host_t host = ClientCommandHost();
    // Before the run, age is loaded from the counter's low 32 bits so that a script reads the
    // current frame.
    client.age = (int32_t)(uint32_t)client.frame_counter.load( std::memory_order_relaxed );
    const int32_t result = VmSingleCommandRun( &host, text );
    // A write to "age" replaces the counter's low half.
    const uint64_t counted = client.frame_counter.load( std::memory_order_relaxed );
    // For example, a counter of 0x0000000500000010 with age set to 7 by a script becomes
    // 0x0000000500000007. An untouched age writes back its own value, and the fold runs whatever
    // the result.
    client.frame_counter.store( ( counted & 0xFFFFFFFF00000000ull ) | (uint32_t)client.age, std::memory_order_relaxed );
    return result;
}
