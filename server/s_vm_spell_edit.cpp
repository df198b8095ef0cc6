// In-game spell editing: spells, parameters, lines, calls, labels and variables changed from the editor's menus.
#include "s_vm_spell_edit.h"

#include "cs_error.h"
#include "cs_marray_string.h"
#include "cs_mhashtable.h"
#include "cs_ms_edit.h"
#include "cs_ms_getters.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_link.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol_table.h"
#include "cs_var_manager.h"
#include "cs_vm_flow.h"
#include "cs_vm_menu.h"
#include "s_ai.h"
#include "s_entity_scripting.h"
#include "s_entity_spell_edit.h"
#include "s_interactive_socket.h"
#include "s_vm_sensors.h"

// This is the module name given to ErrorAppendTraceEntry. It is the only entry, always used as
// index 0.
static const error_module_t error_module[] = { "server\\s_vm_spell_edit.cpp" };

// These are the eighteen sentient opcodes that VmSpellEditInstall fills. EditStart reads the
// running opcode back and looks up its parameter types by it, so each number must name the
// description whose operands the body reads.
#define SPELL_EDIT_OP_EDIT 217
#define SPELL_EDIT_OP_RENAME_LABEL 218
#define SPELL_EDIT_OP_REMOVE_LABEL 219
#define SPELL_EDIT_OP_RENAME_VAR 220
#define SPELL_EDIT_OP_RESET_VAR 221
#define SPELL_EDIT_OP_RESET_VAR_IDX 222
#define SPELL_EDIT_OP_REMOVE_VAR 223
#define SPELL_EDIT_OP_REMOVE_LINE 224
#define SPELL_EDIT_OP_CREATE_SPELL 225
#define SPELL_EDIT_OP_EDIT_CALL_CV 226
#define SPELL_EDIT_OP_EDIT_CALL_SUGGESTED 227
#define SPELL_EDIT_OP_RETYPE_PARAM 228
#define SPELL_EDIT_OP_RENAME_PARAM 229
#define SPELL_EDIT_OP_REMOVE_PARAM 230
#define SPELL_EDIT_OP_ADD_PARAM 231
#define SPELL_EDIT_OP_EDIT_DESC 232
#define SPELL_EDIT_OP_REMOVE_SCRIPT 233
#define SPELL_EDIT_OP_RENAME_SCRIPT 234

#define SPELL_EDIT_UNEXPECTED "unexpected spell editor error"
#define SPELL_EDIT_UNEXPECTED_WITH "unexpected spell editor error: %s"
// The texts that start with a capital and end in a newline finish the message themselves; the
// lower-case ones are completed when ContextFormatErrorMessage reports them.
#define SPELL_EDIT_UNEXPECTED_RENAME "Unexpected spell editor error.\n"
#define SPELL_EDIT_UNEXPECTED_CV "Unexpected spell editor error: %s\n"
#define SPELL_EDIT_UNEXPECTED_EDITOR "unexpected editor error"
#define SPELL_EDIT_UNEXPECTED_EDITOR_WITH "unexpected editor error: %s"
#define SPELL_EDIT_NO_SPELL_NAME "can not suggest a new spell name"
#define SPELL_EDIT_REMOVE_BUSY "can not remove '%s' while it is being used"
#define SPELL_EDIT_REMOVE_USED "can not remove '%s', it is used by '%s'"
#define SPELL_EDIT_MODIFY_BUSY "can not modify '%s' while it is being used"
#define SPELL_EDIT_MODIFY_USED "can not modify '%s', it is used by '%s'"
#define SPELL_EDIT_PARAMETER_USED_REMOVE "there are references to this parameter, can not remove it"
#define SPELL_EDIT_PARAMETER_USED_RETYPE "there are references to this parameter, can not change its type"
#define SPELL_EDIT_RENAME_LABEL "could not rename label"
#define SPELL_EDIT_RENAME_VARIABLE "could not rename variable"
#define SPELL_EDIT_LABEL_USED "there are references to this label, can not delete"
#define SPELL_EDIT_VARIABLE_USED "there are references to this variable, can not delete"
#define SPELL_EDIT_RESET_FORMAT "could not set the variable value, check the format: %s"
#define SPELL_EDIT_NO_VARIABLE "Function or variable not found.\n"
// This is the source of a new empty spell. For example, the suggested name "fire" gives "script
// fire() {}".
#define SPELL_EDIT_SPELL_FORMAT "script %s() {}"
// For example, index 5 with three compatible names gives "invalid suggestion index '5'".
#define SPELL_EDIT_BAD_SUGGESTION "invalid suggestion index '%d'"

// --- The player's side ----------------------------------------------------------------

int32_t SpellEditExaminedEntity( InteractiveSocket *socket, const neid_t *player, neid_t *out, MString *error ) {
    // The lookup reads the entity that the player's examined variable holds. A problem goes into
    // error and is not a failure; the handle found is not used.
    int32_t handle = -1;
    if ( InteractiveSocketGetEntityFromHandle( socket, player, SPELL_EDIT_VARIABLE_EXAMINED, out, &handle, error ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t SpellEditSetPlayerText( InteractiveSocket *socket, const char *name, const MString *text ) {
    if ( InteractiveSocketSetTextVariable( socket, name, text, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t SpellEditSetPlayerNumber( InteractiveSocket *socket, const char *name, int32_t value ) {
    if ( InteractiveSocketSetNumberVariable( socket, name, value, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The key is a temporary MString. A failed key copy gives NULL, the same as a missing name, so
// callers see "not found" and never a failure.
static const MVariant *PlayerVariable( InteractiveSocket *socket, const char *name ) {
    MString key;
    MStringInit( &key );
    const MVariant *value = NULL;
    if ( MStringCopyChars( &key, name ) == SUCCESS ) {
        value = (const MVariant *)MHashTableGet2( &socket->interactive_variables, &key, NULL, NULL, NULL );
    }
    MStringDestroy( &key );
    return value;
}

int32_t SpellEditGetPlayerText( InteractiveSocket *socket, const char *name, MString *out, bool *found ) {
    const MVariant *value = PlayerVariable( socket, name );
    *found = value != NULL && value->type == MTYPE_STRING;
    if ( *found && MStringCopy( out, &value->value.as_string ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t SpellEditGetPlayerNumber( InteractiveSocket *socket, const char *name, int32_t *out, bool *found ) {
    const MVariant *value = PlayerVariable( socket, name );
    *found = value != NULL && value->type == MTYPE_INT32;
    if ( *found ) {
        *out = value->value.as_int32;
    }
    return SUCCESS;
}

int32_t SpellEditRefreshMenu( InteractiveSocket *socket, vmh_specific_context *env, MString *error ) {
    // The menu rebuilt is the one the running instruction belongs to; when there is none, it is
    // the connection's own menu. Problems from the rebuild go into error.
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        menu = &socket->own_menu;
    }
    if ( UniversalMenu2( socket, env->world_context, VmSentientOwner( env ), menu, error, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- The frame ---------------------------------------------------------------------------

#define SPELL_EDIT_OPERANDS_MAX 4

// This is the frame of one edit instruction, living on the handler's stack for one call. Text
// operands are copied because a compile during the edit can move the variables they were read
// from. reference keeps each operand's variable so that results can be written back.
struct spell_edit_t {
    vm_thread_context_base_t *context;
    vmh_specific_context *env;
    int32_t opcode;
    // For example, a row with 3 operand words gives length 4, and the resumed visit moves ip by 4.
    int32_t length;                                // words of the instruction
    int32_t ip;                                    // where it stands
    int32_t reference[ SPELL_EDIT_OPERANDS_MAX ];  // each operand's variable
    MString text[ SPELL_EDIT_OPERANDS_MAX ];       // the text operands, copied
    int32_t number[ SPELL_EDIT_OPERANDS_MAX ];     // the number operands
    // NULL for an entity without a player connection; EditStart then reports
    // SENTIENT_NOT_INTERACTIVE.
    InteractiveSocket *socket;
    // This starts as the owner's handle -1 entity and is replaced by the player's examined entity
    // when that lookup succeeds.
    neid_t examined;
};

// GO: the operation runs; REPORT: a message (or none) waits for step 6;
// RESUMED: the instruction ended on an earlier visit; DAMAGED: an operand
// names no variable.
enum spell_edit_start_t { SPELL_EDIT_GO, SPELL_EDIT_REPORT, SPELL_EDIT_RESUMED, SPELL_EDIT_DAMAGED };

// The thread's error message is where a refusal is written. A non-empty error is what Failed
// tests, and EditFinish reports it. Text and Number take 1-based operand numbers.
static MString *Error( spell_edit_t *e ) { return &e->context->error_message; }
static bool Failed( spell_edit_t *e ) { return !MStringIsEmpty( Error( e ) ); }
static entity_t *Examined( spell_edit_t *e ) { return NeidToEcCore( &e->examined ); }
static const MString *Text( spell_edit_t *e, int32_t k ) { return &e->text[ k - 1 ]; }
static int32_t Number( spell_edit_t *e, int32_t k ) { return e->number[ k - 1 ]; }

// All four texts are destroyed, including unfilled ones. This works because EditStart initialises
// them all before anything can fail.
static void EditRelease( spell_edit_t *e ) {
    for ( MString &text : e->text ) {
        MStringDestroy( &text );
    }
}

// Writes a text back into the variable of operand k: looked up again, since
// a compile may have moved the variables.
static int32_t EditWriteText( spell_edit_t *e, int32_t k, const MString *text ) {
    // The variable is found again from the saved reference, and a NULL text empties it.
    const int32_t reference = e->reference[ k - 1 ];
    MString *target = VarManagerString( VmVariableParser( e->env, reference ), reference );
    if ( text == NULL ) {
        MStringEmpty( target );
        return SUCCESS;
    }
    return MStringCopy( target, text );
}

// Frame steps 1 and 2: the operands, the quiet flag, the player's connection
// and the examined entity. SPELL_EDIT_GO when the operation may run.
static int32_t EditStart( spell_edit_t *e, vm_thread_context_base_t *context, vmh_specific_context *env, bool quiet,
                          spell_edit_start_t *start ) {
    // First the frame is filled, every text initialised, and the opcode, instruction length, ip,
    // socket and a provisional examined entity are taken. A resumed visit only finishes the
    // instruction. Otherwise the operands are read, then the player's connection and examined
    // entity are required before the body may run.
    e->context = context;
    e->env = env;
    for ( MString &text : e->text ) {
        MStringInit( &text );
    }
    e->opcode = VmSentientOpcode( context, env );
    e->length = 1 + env->handlers->entries[ e->opcode ].operand_words;
    e->ip = context->ip;
    e->socket = VmSentientSocket( env );
    e->examined = EntityGetEntityFromHandle( VmSentientOwner( env ), -1 );
    if ( context->state == THREAD_RUNNING_AFTER_WAIT ) {
        // The tick after a compile: the instruction is over. The loop emptied
        // the message a pending error still needs.
        context->ip += e->length;
        context->state = THREAD_RUNNING;
        *start = SPELL_EDIT_RESUMED;
        if ( context->error_flag != 0 && MStringCopy( &context->error_message, &context->last_error_message ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    const Callable *instruction = InstructionSetGetDescription( env->parser_common->instruction_set, e->opcode );
    // Operands are read until a zero parameter type or the fourth operand. For example, the types
    // {text, number, number, 0} read three operands. Text operands are copied and numbers read. An
    // operand that cannot be read gives SPELL_EDIT_DAMAGED, and no edit happens.
    for ( int32_t k = 1; k <= SPELL_EDIT_OPERANDS_MAX && instruction->parameter_types[ k - 1 ] != 0; k++ ) {
        e->reference[ k - 1 ] = VmResolveVariable( context, env, k );
        if ( instruction->parameter_types[ k - 1 ] == VARIABLE_TYPE_TEXT ) {
            const MString *text = VmOperandText( context, env, k );
            if ( text == NULL ) {
                *start = SPELL_EDIT_DAMAGED;
                return SUCCESS;
            }
            if ( MStringCopy( &e->text[ k - 1 ], text ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        } else if ( !VmOperandInt( context, env, k, &e->number[ k - 1 ] ) ) {
            *start = SPELL_EDIT_DAMAGED;
            return SUCCESS;
        }
    }
    // Quiet is set before anything can be reported. Only vmAddParam and vmRemoveScript ask for it.
    if ( quiet ) {
        context->quiet = 1;
    }
    *start = SPELL_EDIT_REPORT;
    int32_t result = SUCCESS;
    // Without a player the refusal text goes into the error, and the start stays
    // SPELL_EDIT_REPORT, so EditFinish reports it.
    if ( e->socket == NULL ) {
        result = MStringCopyChars( Error( e ), SENTIENT_NOT_INTERACTIVE );
    } else {
        result = SpellEditExaminedEntity( e->socket, VmSentientOwner( env ), &e->examined, Error( e ) );
        // GO requires both a successful lookup and no problem written by it.
        if ( result == SUCCESS && !Failed( e ) ) {
            *start = SPELL_EDIT_GO;
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Frame step 6: the run ends for this tick (ip moves on at the next: an edit
// lists, and mostly compiles, a whole spell, so a loop of edits costs a tick
// each), and a message is reported.
static int32_t EditFinish( spell_edit_t *e ) {
    vm_thread_context_base_t *context = e->context;
    // The edit aborted or restarted the running thread itself (it ran in the
    // edited spell): it is no longer this instruction's.
    if ( context->state == THREAD_STOPPED || context->ip != e->ip ) {
        return SUCCESS;
    }
    // THREAD_WAITING_FIRST ends the run with ip still on this instruction. When the thread comes
    // back to it in THREAD_RUNNING_AFTER_WAIT, EditStart's resumed branch moves ip on.
    context->state = THREAD_WAITING_FIRST;
    // A refusal or problem left in the error is formatted with this opcode only here, once per
    // instruction.
    if ( Failed( e ) && ContextFormatErrorMessage( context, e->env, e->opcode ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Frame step 5 with the thread's error, or with a fresh empty text (the menu
// is then rebuilt even though a failure is reported).
static int32_t EditRefresh( spell_edit_t *e, bool fresh ) {
    // Normally problems from the rebuild go into the thread's error, next to any refusal already
    // there.
    if ( !fresh ) {
        return SpellEditRefreshMenu( e->socket, e->env, Error( e ) );
    }
    MString empty;
    MStringInit( &empty );
    const int32_t result = SpellEditRefreshMenu( e->socket, e->env, &empty );
    MStringDestroy( &empty );
    return result;
}

// Frame step 3 into the thread's error (or the given text).
static int32_t EditRight( spell_edit_t *e, const MString *name, MString *error ) {
    // When an error string is given, the refusal goes there and the thread's error stays empty.
    // BodyEdit uses this to wrap the refusal.
    return EntitySpellEditIsAllowed( Examined( e ), name, error != NULL ? error : Error( e ) );
}

// The common entry of every handler: runs the body between the frame's
// start and finish. body returns 0/1 like a handler.
typedef int32_t ( *spell_edit_body_t )( spell_edit_t *e );

// The steps run in order: start, then the body only when start is GO, then EditFinish unless the
// visit was resumed. A start of REPORT still finishes, so its refusal is reported. A damaged
// operand skips the body and the finish and goes to VmThreadDamaged. The texts are released on
// every path.
static int32_t EditRun( vm_thread_context_base_t *context, vmh_specific_context *env, bool quiet,
                        spell_edit_body_t body ) {
    spell_edit_t e;
    spell_edit_start_t start = SPELL_EDIT_REPORT;
    int32_t result = EditStart( &e, context, env, quiet, &start );
    if ( result == SUCCESS && start == SPELL_EDIT_DAMAGED ) {
        EditRelease( &e );
        return VmThreadDamaged( context, env );
    }
    if ( result == SUCCESS && start == SPELL_EDIT_GO ) {
        result = body( &e );
    }
    // The second visit after a compile has nothing to report again.
    if ( result == SUCCESS && start != SPELL_EDIT_RESUMED ) {
        result = EditFinish( &e );
    }
    EditRelease( &e );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The error becomes the format with the local message.
static int32_t EditWrap( spell_edit_t *e, const char *format, const MString *local ) {
    // local must be a string other than the thread's error, because the error is rewritten while
    // local is read. ResetVar makes a copy for this reason.
    return MStringPrintf2( true, Error( e ), format, MStringText( local ) );
}

// The caller check of the prototype edits and the removal: *refused when a
// message was written.
static int32_t EditCallerCheck( spell_edit_t *e, const MString *name, bool include_self, const char *busy,
                                const char *used ) {
    MString caller;
    MStringInit( &caller );
    // A caller equal to LINKER_INTERACTIVE_NAME gives the busy text. Any other non-empty caller
    // gives the used text, naming both spells. An empty caller writes nothing. include_self is
    // passed through to the lookup.
    int32_t result = EntityGetSpellCaller( Examined( e ), name, &caller, include_self );
    if ( result == SUCCESS && MStringIsEqualChars( &caller, LINKER_INTERACTIVE_NAME ) ) {
        MStringQuoted quoted;
        result = MStringPrintf2( true, Error( e ), busy, MStringQuote( name, &quoted ) );
    } else if ( result == SUCCESS && !MStringIsEmpty( &caller ) ) {
        MStringQuoted quoted, quoted2;
        result =
            MStringPrintf2( true, Error( e ), used, MStringQuote( name, &quoted ), MStringQuote( &caller, &quoted2 ) );
    }
    MStringDestroy( &caller );
    return result;
}

// --- Whole spells ------------------------------------------------------------------------

static int32_t BodyCreateSpell( spell_edit_t *e ) {
    MString name;
    MString text;
    MString local;
    MStringInit( &name );
    MStringInit( &text );
    MStringInit( &local );
    // Operand 1 is emptied first, so a refused or failed creation leaves it empty rather than
    // holding an older name.
    int32_t result = EditWriteText( e, 1, NULL );
    if ( result == SUCCESS ) {
        // name is still empty here, so the right is checked without naming any spell.
        result = EditRight( e, &name, NULL );
    }
    if ( result == SUCCESS && !Failed( e ) ) {
        bool found = false;
        // The suggestion draws on both the common parser and the examined entity's parser. found
        // false means no name could be suggested, which is refused with a text.
        result = ParserSuggestName( EntityScriptsCommonParser(), &Examined( e )->parser, &name, SUGGEST_KIND_SCRIPT,
                                    NULL, &found );
        if ( result == SUCCESS && !found ) {
            result = MStringCopyChars( Error( e ), SPELL_EDIT_NO_SPELL_NAME );
        } else if ( result == SUCCESS ) {
            result = EditWriteText( e, 1, &name );
            if ( result == SUCCESS ) {
                result = MStringPrintf2( true, &text, SPELL_EDIT_SPELL_FORMAT, MStringText( &name ) );
            }
            if ( result == SUCCESS ) {
                result = EntityModifyAppendScriptMultiline( &e->examined, &text, &local );
            }
            if ( result == SUCCESS && !MStringIsEmpty( &local ) ) {
                result = EditWrap( e, SPELL_EDIT_UNEXPECTED_WITH, &local );
            }
        }
    }
    MStringDestroy( &local );
    MStringDestroy( &text );
    MStringDestroy( &name );
    return result;
}

static int32_t BodyRemoveScript( spell_edit_t *e ) {
    const MString *name = Text( e, 1 );
    int32_t result = EditRight( e, name, NULL );
    if ( result == SUCCESS && !Failed( e ) ) {
        // The removal uses false for include_self, while the parameter edits use true.
        result = EditCallerCheck( e, name, false, SPELL_EDIT_REMOVE_BUSY, SPELL_EDIT_REMOVE_USED );
    }
    if ( result == SUCCESS && !Failed( e ) ) {
        result = EntityEditScriptRemoveScript( &e->examined, name, Error( e ) );
        // When the removal stopped the running thread itself, the player's open and preview
        // variables are left as they were.
        if ( result == SUCCESS && !Failed( e ) && e->context->state != THREAD_STOPPED ) {
            result = SpellEditSetPlayerText( e->socket, SPELL_EDIT_VARIABLE_OPEN, NULL );
            if ( result == SUCCESS ) {
                result = SpellEditSetPlayerText( e->socket, SPELL_EDIT_VARIABLE_PREVIEW, NULL );
            }
        }
    }
    return result;
}

static int32_t BodyRenameScript( spell_edit_t *e ) {
    int32_t result = EditRight( e, Text( e, 1 ), NULL );
    if ( result == SUCCESS && Failed( e ) ) {
        // A refused rename still rebuilds the menu. The fresh empty text keeps rebuild problems
        // out of the refusal that EditFinish reports.
        return EditRefresh( e, true );
    }
    MString new_name;
    MStringInit( &new_name );
    bool renamed = false;
    if ( result == SUCCESS ) {
        result = MStringCopy( &new_name, Text( e, 2 ) );
    }
    if ( result == SUCCESS ) {
        result = EntityEditScriptRenameScript( &e->examined, Text( e, 1 ), &new_name, &renamed );
    }
    if ( result == SUCCESS ) {
        // new_name is written back to operand 2 with whatever the rename left in it, whether or
        // not the rename was done.
        result = EditWriteText( e, 2, &new_name );
    }
    if ( result == SUCCESS && !renamed ) {
        // Its own ".\n" stays: the report adds a second one.
        result = MStringCopyChars( Error( e ), SPELL_EDIT_UNEXPECTED_RENAME );
    } else if ( result == SUCCESS ) {
        result = SpellEditSetPlayerText( e->socket, SPELL_EDIT_VARIABLE_OPEN, &new_name );
        if ( result == SUCCESS ) {
            result = SpellEditSetPlayerText( e->socket, SPELL_EDIT_VARIABLE_PREVIEW, &new_name );
        }
        if ( result == SUCCESS ) {
            result = EditRefresh( e, false );
        }
    }
    MStringDestroy( &new_name );
    return result;
}

static int32_t BodyEditDesc( spell_edit_t *e ) {
    const MString *name = Text( e, 1 );
    int32_t result = EditRight( e, name, NULL );
    if ( result == SUCCESS && !Failed( e ) ) {
        // The spell is looked up as a global function definition in the examined entity's own
        // parser. The menu is rebuilt after a refusal as well.
        symbol_t *script = SymbolTableFindDefinition( &Examined( e )->parser.symbol_table, name, SYMBOL_TYPE_FUNCTION,
                                                      GLOBAL_SCOPE_IP );
        if ( script == NULL ) {
            MStringQuoted quoted;
            result = MStringPrintf2( true, Error( e ), SPELL_EDIT_NO_SCRIPT, MStringQuote( name, &quoted ) );
        } else {
            result = MStringCopy( &script->description, Text( e, 2 ) );
            MStringTrim( &script->description );
        }
    }
    if ( result == SUCCESS ) {
        result = EditRefresh( e, false );
    }
    return result;
}

// --- Parameters --------------------------------------------------------------------------

static int32_t BodyAddParam( spell_edit_t *e ) {
    const MString *name = Text( e, 1 );
    int32_t result = EditRight( e, name, NULL );
    if ( result == SUCCESS && !Failed( e ) ) {
        result = EditCallerCheck( e, name, true, SPELL_EDIT_MODIFY_BUSY, SPELL_EDIT_MODIFY_USED );
    }
    if ( result == SUCCESS && !Failed( e ) ) {
        result = EntityEditScriptAddParam( &e->examined, name, Error( e ) );
    }
    if ( result == SUCCESS && e->context->state != THREAD_STOPPED ) {
        result = EditRefresh( e, false );
    }
    return result;
}

// "remove_param" and "retype_param".
static int32_t ChangeParam( spell_edit_t *e, bool retype ) {
    const MString *name = Text( e, 1 );
    int32_t result = EditRight( e, name, NULL );
    if ( result == SUCCESS && !Failed( e ) ) {
        result = EditCallerCheck( e, name, true, SPELL_EDIT_MODIFY_BUSY, SPELL_EDIT_MODIFY_USED );
    }
    if ( result == SUCCESS && !Failed( e ) ) {
        MString local;
        MStringInit( &local );
        int32_t references = 0;
        // Operand 2 is the parameter index for both edits, and operand 3 is the new type for a
        // retype. Remaining references refuse the change with a fixed text. Another problem gives
        // a fixed text for a retype, but a remove wraps the problem.
        result = retype ? EntityEditScriptRetypeParam( &e->examined, name, Number( e, 2 ), Number( e, 3 ), &references,
                                                       &local )
                        : EntityEditScriptRemoveParam( &e->examined, name, Number( e, 2 ), &references, &local );
        if ( result == SUCCESS && references > 0 ) {
            result = MStringCopyChars( Error( e ), retype ? SPELL_EDIT_PARAMETER_USED_RETYPE
                                                          : SPELL_EDIT_PARAMETER_USED_REMOVE );
        } else if ( result == SUCCESS && !MStringIsEmpty( &local ) ) {
            result = retype ? MStringCopyChars( Error( e ), SPELL_EDIT_UNEXPECTED_EDITOR )
                            : EditWrap( e, SPELL_EDIT_UNEXPECTED_EDITOR_WITH, &local );
        }
        MStringDestroy( &local );
    }
    if ( result == SUCCESS && e->context->state != THREAD_STOPPED ) {
        result = EditRefresh( e, false );
    }
    return result;
}

static int32_t BodyRemoveParam( spell_edit_t *e ) { return ChangeParam( e, false ); }
static int32_t BodyRetypeParam( spell_edit_t *e ) { return ChangeParam( e, true ); }

static int32_t BodyRenameParam( spell_edit_t *e ) {
    const MString *name = Text( e, 1 );
    int32_t result = EditRight( e, name, NULL );
    if ( result == SUCCESS && !Failed( e ) ) {
        parser_t *parser = &Examined( e )->parser;
        const symbol_t *script = SymbolTableFindDefinition( &parser->symbol_table, name, SYMBOL_TYPE_FUNCTION,
                                                            GLOBAL_SCOPE_IP );
        MArray descs;
        MArrayCreate( &descs, sizeof( parameter_desc_t ), &parameter_desc_t_class_methods );
        MString new_name;
        MStringInit( &new_name );
        bool done = false;
        const int32_t index = Number( e, 2 );
        if ( script != NULL ) {
            result = ParserFillScriptParametersInfo2( &parser->symbol_table, script, &descs );
        }
        // A missing spell or an index outside the parameter list leaves done false, which reports
        // SPELL_EDIT_UNEXPECTED. For example, index 2 with two parameters is refused.
        if ( result == SUCCESS && script != NULL && index >= 0 && index < MArraySize( &descs ) ) {
            result = MStringCopy( &new_name, Text( e, 3 ) );
            if ( result == SUCCESS ) {
                result = ParserRenameSymbol( EntityScriptsCommonParser(), parser, name,
                                             &MARRAY_AT( &descs, const parameter_desc_t, index ).name, &new_name,
                                             RENAME_KIND_VARIABLE, &done );
            }
            if ( result == SUCCESS ) {
                result = EditWriteText( e, 3, &new_name );
            }
        }
        if ( result == SUCCESS && !done ) {
            result = MStringCopyChars( Error( e ), SPELL_EDIT_UNEXPECTED );
        }
        MStringDestroy( &new_name );
        MArrayDestroy( &descs );
    }
    if ( result == SUCCESS ) {
        result = EditRefresh( e, false );
    }
    return result;
}

// --- Lines and calls ---------------------------------------------------------------------

static int32_t BodyEdit( spell_edit_t *e ) {
    const MString *name = Text( e, 1 );
    MString local;
    MStringInit( &local );
    // A refused right lands in local, so it is wrapped and reported the same way as a failed edit.
    int32_t result = EditRight( e, name, &local );
    if ( result == SUCCESS && MStringIsEmpty( &local ) ) {
        result = EntityEditScript2( &e->examined, name, Number( e, 2 ), Number( e, 3 ), Text( e, 4 ), SPELL_EDIT_INSERT,
                                    &local );
    }
    if ( result == SUCCESS && !MStringIsEmpty( &local ) ) {
        result = EditWrap( e, SPELL_EDIT_UNEXPECTED_WITH, &local );
    } else if ( result == SUCCESS && e->context->state != THREAD_STOPPED ) {
        result = EditRefresh( e, false );
    }
    MStringDestroy( &local );
    return result;
}

// Removes body line `line` (after an optional declaration check) and, done,
// sends the editor back to its root pane.
static int32_t RemoveLineAndReturnToRoot( spell_edit_t *e, const MString *name, int32_t line,
                                          const MString *declared ) {
    MString local;
    MStringInit( &local );
    int32_t result = SUCCESS;
    // The line comes from the editor's menu, which a spell can send too: a
    // variable's removal takes out only the line that declares it, never an
    // unrelated line of the spell that a wrong number names.
    if ( declared != NULL ) {
        result = EntityCheckDeclarationLine( Examined( e ), name, line, declared, &local );
    }
    if ( result == SUCCESS && MStringIsEmpty( &local ) ) {
        result = EntityEditScript2( &e->examined, name, line, 0, NULL, SPELL_EDIT_REMOVE_LINE, &local );
    }
    if ( result == SUCCESS && !MStringIsEmpty( &local ) ) {
        result = EditWrap( e, SPELL_EDIT_UNEXPECTED_WITH, &local );
    } else if ( result == SUCCESS && e->context->state != THREAD_STOPPED ) {
        // The editor goes back to its root pane only after a successful removal, and only while
        // the thread still runs.
        result = SpellEditSetPlayerNumber( e->socket, SPELL_EDIT_VARIABLE_MENU_STATE, IS_MENU_STATE_SPELL_EDITOR_ROOT );
        if ( result == SUCCESS ) {
            result = EditRefresh( e, false );
        }
    }
    MStringDestroy( &local );
    return result;
}

static int32_t BodyRemoveLine( spell_edit_t *e ) {
    const MString *name = Text( e, 1 );
    int32_t result = EditRight( e, name, NULL );
    if ( result == SUCCESS && !Failed( e ) ) {
        result = RemoveLineAndReturnToRoot( e, name, Number( e, 2 ), NULL );
    }
    return result;
}

static int32_t BodyEditCallCv( spell_edit_t *e ) {
    const MString *name = Text( e, 1 );
    int32_t result = EditRight( e, name, NULL );
    if ( result == SUCCESS && !Failed( e ) ) {
        MString local;
        MStringInit( &local );
        result = EntityEditScriptEditCall( &e->examined, name, Number( e, 2 ), Number( e, 3 ), Text( e, 4 ),
                                           PARAMETER_CONTENT_TYPED, &local );
        if ( result == SUCCESS && !MStringIsEmpty( &local ) ) {
            result = EditWrap( e, SPELL_EDIT_UNEXPECTED_CV, &local );
        }
        MStringDestroy( &local );
    }
    if ( result == SUCCESS && e->context->state != THREAD_STOPPED ) {
        result = EditRefresh( e, false );
    }
    return result;
}

static int32_t BodyEditCallSuggested( spell_edit_t *e ) {
    const MString *name = Text( e, 1 );
    int32_t result = EditRight( e, name, NULL );
    if ( result == SUCCESS && !Failed( e ) ) {
        MString local;
        MStringInit( &local );
        MArray names;
        MArrayCreate( &names, sizeof( MString ), &mstring_class_methods );
        int32_t type = 0;
        const int32_t suggestion = Number( e, 4 );
        // The call's parameter type is read first. The suggestion operand then indexes the
        // variables compatible with that type. For example, with three names, index 3 is refused,
        // and the refusal is wrapped like any other problem.
        result = EntityGetCallParameterType( Examined( e ), name, Number( e, 2 ), Number( e, 3 ), &type, &local );
        if ( result == SUCCESS && MStringIsEmpty( &local ) ) {
            result = ParserListCompatibleVariables( EntityScriptsCommonParser(), &Examined( e )->parser, name, type,
                                                    &names );
            if ( result == SUCCESS && ( suggestion < 0 || suggestion >= MArraySize( &names ) ) ) {
                result = MStringPrintf2( true, &local, SPELL_EDIT_BAD_SUGGESTION, suggestion );
            } else if ( result == SUCCESS ) {
                result = EntityEditScriptEditCall( &e->examined, name, Number( e, 2 ), Number( e, 3 ),
                                                   &MARRAY_AT( &names, const MString, suggestion ),
                                                   PARAMETER_CONTENT_SUGGESTION, &local );
            }
        }
        if ( result == SUCCESS && !MStringIsEmpty( &local ) ) {
            result = EditWrap( e, SPELL_EDIT_UNEXPECTED_WITH, &local );
        }
        MArrayDestroy( &names );
        MStringDestroy( &local );
    }
    if ( result == SUCCESS && e->context->state != THREAD_STOPPED ) {
        result = EditRefresh( e, false );
    }
    return result;
}

// --- Labels and variables ----------------------------------------------------------------

static int32_t Rename( spell_edit_t *e, int32_t kind, const char *refusal ) {
    const MString *name = Text( e, 1 );
    int32_t result = EditRight( e, name, NULL );
    if ( result == SUCCESS && !Failed( e ) ) {
        MString new_name;
        MStringInit( &new_name );
        bool done = false;
        result = MStringCopy( &new_name, Text( e, 3 ) );
        if ( result == SUCCESS ) {
            // Operand 2 is the old label or variable name and operand 3 the new one. The new name
            // is written back before done is checked.
            result = ParserRenameSymbol( EntityScriptsCommonParser(), &Examined( e )->parser, name, Text( e, 2 ),
                                         &new_name, kind, &done );
        }
        if ( result == SUCCESS ) {
            result = EditWriteText( e, 3, &new_name );
        }
        if ( result == SUCCESS && !done ) {
            result = MStringCopyChars( Error( e ), refusal );
        }
        MStringDestroy( &new_name );
    }
    if ( result == SUCCESS ) {
        result = EditRefresh( e, false );
    }
    return result;
}

static int32_t BodyRenameLabel( spell_edit_t *e ) { return Rename( e, RENAME_KIND_LABEL, SPELL_EDIT_RENAME_LABEL ); }
static int32_t BodyRenameVar( spell_edit_t *e ) {
    return Rename( e, RENAME_KIND_VARIABLE, SPELL_EDIT_RENAME_VARIABLE );
}

static int32_t BodyRemoveLabel( spell_edit_t *e ) {
    const MString *name = Text( e, 1 );
    const MString *label = Text( e, 2 );
    int32_t result = EditRight( e, name, NULL );
    if ( result != SUCCESS || Failed( e ) ) {
        return result;
    }
    parser_t *parser = &Examined( e )->parser;
    bool found = false;
    int32_t count = 0;
    // A label still referred to is refused, and so is a removal that did not happen. These
    // refusals return before the menu rebuild and the move to the root pane.
    SymbolTableCountLocalReferences( parser, name, label, &found, &count, false );
    if ( count > 0 ) {
        return MStringCopyChars( Error( e ), SPELL_EDIT_LABEL_USED );
    }
    const symbol_t *script =
        SymbolTableFindDefinition( &parser->symbol_table, name, SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
    bool removed = false;
    if ( script != NULL ) {
        result = ParserEditLabel( parser, script, label, &parser_static.end_label_name, true, &removed );
    }
    if ( result == SUCCESS && !removed ) {
        return MStringCopyChars( Error( e ), SPELL_EDIT_UNEXPECTED );
    }
    if ( result == SUCCESS ) {
        result = SpellEditSetPlayerNumber( e->socket, SPELL_EDIT_VARIABLE_MENU_STATE, IS_MENU_STATE_SPELL_EDITOR_ROOT );
    }
    if ( result == SUCCESS ) {
        result = EditRefresh( e, false );
    }
    return result;
}

static int32_t BodyRemoveVar( spell_edit_t *e ) {
    const MString *name = Text( e, 1 );
    const MString *variable = Text( e, 2 );
    int32_t result = EditRight( e, name, NULL );
    if ( result != SUCCESS || Failed( e ) ) {
        return result;
    }
    bool found = false;
    int32_t count = 0;
    // found false means the spell was not found. A variable still referred to is refused.
    // Otherwise only its declaration line, operand 3, is removed after the declaration check.
    SymbolTableCountLocalReferences( &Examined( e )->parser, name, variable, &found, &count, true );
    if ( !found ) {
        return MStringPrintf2( true, Error( e ), SPELL_EDIT_UNEXPECTED_WITH, SPELL_EDIT_SCRIPT_NOT_FOUND );
    }
    if ( count > 0 ) {
        return MStringCopyChars( Error( e ), SPELL_EDIT_VARIABLE_USED );
    }
    return RemoveLineAndReturnToRoot( e, name, Number( e, 3 ), variable );
}

// vmResetVar2: value_text for "reset_var", value_index for "reset_var_idx".
static int32_t ResetVar( spell_edit_t *e, const MString *value_text, int32_t value_index ) {
    // First the right is checked, then that operand 3 declares the variable. A new declaration is
    // then generated and replaces that line. A format problem is re-wrapped with
    // SPELL_EDIT_RESET_FORMAT, and the menu is rebuilt with a fresh error.
    const MString *name = Text( e, 1 );
    const MString *variable = Text( e, 2 );
    const int32_t line = Number( e, 3 );
    int32_t result = EditRight( e, name, NULL );
    if ( result == SUCCESS && Failed( e ) ) {
        return EditRefresh( e, true );
    }
    MString declaration;
    MStringInit( &declaration );
    // As for a removal: the new declaration replaces only the line that
    // declares the variable, never an unrelated line a wrong number names.
    if ( result == SUCCESS ) {
        result = EntityCheckDeclarationLine( Examined( e ), name, line, variable, Error( e ) );
    }
    if ( result == SUCCESS && !Failed( e ) ) {
        bool done = false;
        result = ParserGenerateVariableDeclaration( EntityScriptsCommonParser(), &Examined( e )->parser, &declaration,
                                                    name, variable, value_text, value_index, &done );
        if ( result == SUCCESS && done ) {
            result = EntityEditScript2( &e->examined, name, line, 0, &declaration, SPELL_EDIT_REPLACE_LINE, Error( e ) );
        } else if ( result == SUCCESS ) {
            result = MStringCopyChars( Error( e ), SPELL_EDIT_NO_VARIABLE );
        }
    }
    MStringDestroy( &declaration );
    // When the edit stopped the running thread, nothing more runs: no wrapping and no refresh.
    if ( result == SUCCESS && e->context->state == THREAD_STOPPED ) {
        return SUCCESS;
    }
    if ( result == SUCCESS && Failed( e ) ) {
        // The argument is read before the target is written.
        MString previous;
        MStringInit( &previous );
        result = MStringCopy( &previous, Error( e ) );
        if ( result == SUCCESS ) {
            result = EditWrap( e, SPELL_EDIT_RESET_FORMAT, &previous );
        }
        MStringDestroy( &previous );
        if ( result == SUCCESS ) {
            result = EditRefresh( e, true );
        }
    } else if ( result == SUCCESS ) {
        result = EditRefresh( e, false );
    }
    return result;
}

// "reset_var" passes the text operand and index -1; "reset_var_idx" passes no text and operand 4
// as the index.
static int32_t BodyResetVar( spell_edit_t *e ) { return ResetVar( e, Text( e, 4 ), -1 ); }
static int32_t BodyResetVarIdx( spell_edit_t *e ) { return ResetVar( e, NULL, Number( e, 4 ) ); }

// --- Handlers -----------------------------------------------------------------------------

#define SPELL_EDIT_HANDLER( handler, quiet, body )                                   \
    static int32_t handler( vm_thread_context_base_t *context, vmh_specific_context *env ) { \
        if ( EditRun( context, env, quiet, body ) != SUCCESS ) {                    \
            ERROR_PUSH_TRACE();                                                     \
            return 1;                                                               \
        }                                                                           \
        return SUCCESS;                                                             \
    }

// Every handler runs EditRun with its own body and quiet flag; only vmAddParam and vmRemoveScript
// are quiet. A failed run pushes a trace frame and returns 1.
SPELL_EDIT_HANDLER( vmEdit, false, BodyEdit )
SPELL_EDIT_HANDLER( vmRenameLabel, false, BodyRenameLabel )
SPELL_EDIT_HANDLER( vmRemoveLabel, false, BodyRemoveLabel )
SPELL_EDIT_HANDLER( vmRenameVar, false, BodyRenameVar )
SPELL_EDIT_HANDLER( vmResetVar, false, BodyResetVar )
SPELL_EDIT_HANDLER( vmResetVarIdx, false, BodyResetVarIdx )
SPELL_EDIT_HANDLER( vmRemoveVar, false, BodyRemoveVar )
SPELL_EDIT_HANDLER( vmRemoveLine, false, BodyRemoveLine )
SPELL_EDIT_HANDLER( vmCreateSpell, false, BodyCreateSpell )
SPELL_EDIT_HANDLER( vmEditCallCv, false, BodyEditCallCv )
SPELL_EDIT_HANDLER( vmEditCallSuggested, false, BodyEditCallSuggested )
SPELL_EDIT_HANDLER( vmRetypeParam, false, BodyRetypeParam )
SPELL_EDIT_HANDLER( vmRenameParam, false, BodyRenameParam )
SPELL_EDIT_HANDLER( vmRemoveParam, false, BodyRemoveParam )
SPELL_EDIT_HANDLER( vmAddParam, true, BodyAddParam )
SPELL_EDIT_HANDLER( vmEditDesc, false, BodyEditDesc )
SPELL_EDIT_HANDLER( vmRemoveScript, true, BodyRemoveScript )
SPELL_EDIT_HANDLER( vmRenameScript, false, BodyRenameScript )

void VmSpellEditInstall( vm_instruction_t *rows ) {
    // The eighteen handlers go into the sentient rows at opcodes 217 to 234, one row each.
    SentientRowSet( rows, SPELL_EDIT_OP_EDIT, vmEdit );
    SentientRowSet( rows, SPELL_EDIT_OP_RENAME_LABEL, vmRenameLabel );
    SentientRowSet( rows, SPELL_EDIT_OP_REMOVE_LABEL, vmRemoveLabel );
    SentientRowSet( rows, SPELL_EDIT_OP_RENAME_VAR, vmRenameVar );
    SentientRowSet( rows, SPELL_EDIT_OP_RESET_VAR, vmResetVar );
    SentientRowSet( rows, SPELL_EDIT_OP_RESET_VAR_IDX, vmResetVarIdx );
    SentientRowSet( rows, SPELL_EDIT_OP_REMOVE_VAR, vmRemoveVar );
    SentientRowSet( rows, SPELL_EDIT_OP_REMOVE_LINE, vmRemoveLine );
    SentientRowSet( rows, SPELL_EDIT_OP_CREATE_SPELL, vmCreateSpell );
    SentientRowSet( rows, SPELL_EDIT_OP_EDIT_CALL_CV, vmEditCallCv );
    SentientRowSet( rows, SPELL_EDIT_OP_EDIT_CALL_SUGGESTED, vmEditCallSuggested );
    SentientRowSet( rows, SPELL_EDIT_OP_RETYPE_PARAM, vmRetypeParam );
    SentientRowSet( rows, SPELL_EDIT_OP_RENAME_PARAM, vmRenameParam );
    SentientRowSet( rows, SPELL_EDIT_OP_REMOVE_PARAM, vmRemoveParam );
    SentientRowSet( rows, SPELL_EDIT_OP_ADD_PARAM, vmAddParam );
    SentientRowSet( rows, SPELL_EDIT_OP_EDIT_DESC, vmEditDesc );
    SentientRowSet( rows, SPELL_EDIT_OP_REMOVE_SCRIPT, vmRemoveScript );
    SentientRowSet( rows, SPELL_EDIT_OP_RENAME_SCRIPT, vmRenameScript );
}
