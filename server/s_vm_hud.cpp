// The player's interface instructions: paths, player variables, menus, descriptions, hotbar, speed, hands, main actions and the context menu.
#include "s_vm_hud.h"

#include <cstring>
#include <utility>

#include "cs_error.h"
#include "cs_manifest.h"
#include "cs_mcustomvariable.h"
#include "cs_menu_definition.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_vm_type.h"
#include "cs_mvarianthashtable.h"
#include "cs_network.h"
#include "cs_vm_flow.h"
#include "cs_vm_menu.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_static.h"
#include "s_eyeline.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_hands.h"
#include "s_vision.h"
#include "s_vm_sensors.h"
#include "s_vm_sentient.h"
#include "s_vm_item_handling.h"
#include "s_vm_tmp_entity.h"
#include "s_cube_iterators.h"

// Runs the sentient VM instructions that act on a player's interface and hands, plus the helpers
// that build and send the context menu. Most handlers follow one order: read and type-check the
// operands, with a bad operand marking the thread damaged; skip past the instruction; require the
// player's InteractiveSocket; validate the values; then act. Library calls leave refusals in
// context->error_message, which HudReportErrorText turns into a script error. Program failures add
// a frame to the error trace through Fail and return 1. The socket holds the shared state these
// handlers change: paths, variables, hotbar, hand spells, custom actions, placement and the menu.
static const error_module_t error_module[] = { "server\\s_vm_hud.cpp" };

// These values are the row indices that VmHudInstall passes to SentientRowSet. They continue from
// the geometry rows, which end at 187.
#define OP_LIST_PATH 188
#define OP_PUSH_PATH 189
#define OP_POP_PATH 190
#define OP_PLAYER_SET_TEXT 191
#define OP_PLAYER_GET_TEXT 192
#define OP_PLAYER_SET_NUMBER 193
#define OP_PLAYER_GET_NUMBER 194
#define OP_UNIVERSAL_MENU_UPDATE 195
#define OP_UNIVERSAL_MENU 196
#define OP_LIST_SPELLS 197
#define OP_LIST_SHORTCUTS 198
#define OP_SPELL_DESCRIBE 199
#define OP_ITEM_DESCRIBE 200
#define OP_SPELL_DESCRIBE_TEXTURE 201
#define OP_ITEM_DESCRIBE_TEXTURE 202
#define OP_QUICKLAUNCH_DESCRIBE_TEXTURE 203
#define OP_GET_TEXTURE_ID 204
#define OP_CLEAR_TEXTURE_ID 205
#define OP_SHORTCUT_DEFINE 206
#define OP_SHORTCUT_SELECT 207
#define OP_SHORTCUT_CYCLE 208
#define OP_SPEED_TOGGLE 209
#define OP_SWAP_HANDS 210
#define OP_SET_MAIN_ACTION 211
#define OP_PREPARE_SPELL 212
#define OP_ACTION 213
#define OP_ACTION_ON_SELECTION 214
#define OP_ROTATE_COMBINED 215
#define OP_CANCEL 216

// Hand operand value that HudMainHand replaces with the entity's main hand.
#define HUD_HAND_ANY 3
// Action value that vmSetMainAction refuses to take as a main action.
#define HUD_ACTION_PUT_DOWN 5
// Placement rotation steps. vmRotateCombined wraps 11 back to 0.
#define HUD_PLACEMENT_ROTATIONS 12
// body_position value at which vmRotateCombined does nothing when no placement is in progress.
#define HUD_UPRIGHT 1

// --- Small helpers ----------------------------------------------------------------------

// A failure of the program: the named function's frame on the error trace.
static int32_t Fail( const char *function ) {
    // Returns 1, the failure value every handler here passes up unchanged.
    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, function );
    return 1;
}

// The refusal already written into the thread's error text.
static int32_t HudReportErrorText( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode ) {
    // Callers come here only after finding context->error_message non-empty. Only a failure to
    // format that text counts as a program failure.
    if ( ContextFormatErrorMessage( context, env, opcode ) != SUCCESS ) {
        return Fail( "HudReportErrorText" );
    }
    return SUCCESS;
}

// The first character after any spaces becomes a capital when it is a to z.
static void HudCapitaliseFirst( MString *text ) {
    // Example: "  fire" becomes "  Fire". "9 lives" is left as it is, because only a to z are
    // changed.
    if ( text->len == 0 ) {
        return;
    }
    char *c = (char *)MStringText( text );
    while ( *c == ' ' ) {
        c++;
    }
    if ( *c >= 'a' && *c <= 'z' ) {
        *c = (char)( *c - 'a' + 'A' );
    }
}

// list must already be 0 or 1, as HudPathIndex checks. Each value selects one of the socket's
// handle_ids arrays.
static MArray *HudPath( InteractiveSocket *socket, int32_t list ) { return &socket->handle_ids[ list ]; }

// A NULL result means the entity has no spells of that kind. Every caller treats that as "not
// found" rather than as an error.
static const parser_t *HudSpellParser( const entity_t *entity, bool use_written_spells ) {
    if ( use_written_spells ) {
        return ( entity->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) ? EntityWrittenSpellsOrEmpty( entity ) : NULL;
    }
    return ( entity->flags & ENTITY_FLAG_SENTIENT ) ? &entity->parser : NULL;
}

// The player's connection for the handlers that require one.
#define HUD_REQUIRE_SOCKET( socket, context, env, opcode )                                   \
    InteractiveSocket *socket = VmSentientSocket( env );                                     \
    if ( socket == NULL ) {                                                                  \
        return VmScriptError( context, env, opcode, "%s", SENTIENT_NOT_INTERACTIVE );        \
    }

// The message 16 of the hands: the placement mode ends and the client's
// Escape key opens its menu again. It goes through the server's send queue,
// where it replaces a waiting one, so a spell that cancels in a loop cannot
// fill the message layer.
static int32_t HudEscapeControl( InteractiveSocket *socket ) {
    if ( ServerEscapeControl( socket ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Paths ------------------------------------------------------------------------------

int32_t ListNeids( MArray *list, const neid_t *entity, const MArray *handles ) {
    // A single temporary record is created, refilled for each handle and appended. It is destroyed
    // after the loop whatever the result.
    vm_tmp_entity_t temporary;
    vm_tmp_entity_tInit( &temporary );
    if ( vm_tmp_entity_tCreate( &temporary ) != SUCCESS ) {
        return Fail( "ListNeids" );
    }
    // The list is emptied only after the temporary is created, so a creation failure leaves the
    // old list as it was.
    MArrayEmpty( list );
    int32_t result = SUCCESS;
    // The loop also stops at the first failed append, and that failure is returned through Fail.
    for ( int32_t i = 0; i < MArraySize( handles ) && result == SUCCESS; i++ ) {
        // Handles are resolved relative to entity. A result with no chunk means the handle no
        // longer names a live entity.
        const neid_t target = EntityGetEntityFromHandle( entity, MARRAY_AT( handles, int32_t, i ) );
        if ( target.chunk == NULL ) {
            break;  // this one and the later ones stay in the path, unlisted
        }
        temporary.entity = target;
        result = MArrayAppend( list, &temporary );
    }
    vm_tmp_entity_tDestroy( &temporary );
    return result == SUCCESS ? SUCCESS : Fail( "ListNeids" );
}

// The list identifier operand as a path index, or a refusal.
static bool HudPathIndex( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                          int32_t list, int32_t *result ) {
    // On a refusal the script error's return value is placed in *result, and the caller returns it
    // as it is.
    if ( list == 0 || list == 1 ) {
        return true;
    }
    *result = VmScriptError( context, env, opcode, "unknown list identifier '%d'", list );
    return false;
}

static int32_t vmListPath( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t list = 0;
    // Operands are read before VmSentientSkip. A missing or mistyped one damages the thread rather
    // than raising a script error.
    if ( !VmOperandInt( context, env, 1, &list ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    int32_t result = SUCCESS;
    if ( !HudPathIndex( context, env, opcode, list, &result ) ) {
        return result;
    }
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    // ListNeids fills thread->tmp_entities first, and CreateHandlesForTmpEntitiesList then makes
    // handles from that list. The order matters.
    if ( ListNeids( &thread->tmp_entities, VmSentientOwner( env ), HudPath( socket, list ) ) != SUCCESS ||
         CreateHandlesForTmpEntitiesList( VmSentientOwner( env ), thread ) != SUCCESS ) {
        return Fail( "vmListPath" );
    }
    return SUCCESS;
}

static int32_t vmPushPath( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t list = 0;
    if ( !VmOperandInt( context, env, 1, &list ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    int32_t result = SUCCESS;
    if ( !HudPathIndex( context, env, opcode, list, &result ) ) {
        return result;
    }
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    neid_t target = { NULL, -1, 0 };
    if ( !VmActiveEntity( env, thread, &target ) ) {
        return VmScriptError( context, env, opcode, "%s", SENTIENT_NO_ACTIVE_ENTITY );
    }
    MArray *path = HudPath( socket, list );
    // A push at IS_PATH_LENGTH_MAX entries is refused before any handle count changes.
    if ( MArraySize( path ) >= IS_PATH_LENGTH_MAX ) {
        return VmScriptError( context, env, opcode, "%s", IS_PATH_FULL_TEXT );
    }
    entity_t *owner = VmSentientEntity( env );
    // The path stores the active item's handle id, not the entity, so later pops and lists resolve
    // it again through the owner.
    const int32_t handle_id = VmActiveItem( thread )->entity_handle;
    const int32_t index = EntityFindHandleIndexById( owner, handle_id );
    // A handle id that the owner no longer holds, or a handle that is no longer valid, is refused
    // instead of being pushed.
    if ( index < 0 || !EntityHandleIsValid( &MARRAY_AT( &owner->links_ref_child, entity_handle_t, index ) ) ) {
        return VmScriptError( context, env, opcode, "active entity disappeared" );
    }
    // The append comes before the count increment, so a failed append leaves the count as it was.
    if ( MArrayAppendInt32( path, handle_id ) != SUCCESS ) {
        return Fail( "vmPushPath" );
    }
    // Each path entry holds one count on the owner's handle, released again by vmPopPath. The
    // index is still usable because only the socket's path array grew.
    MARRAY_AT( &owner->links_ref_child, entity_handle_t, index ).count++;
    return SUCCESS;
}

static int32_t vmPopPath( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t list = 0;
    int32_t levels = 0;
    if ( !VmOperandInt( context, env, 1, &list ) || !VmOperandInt( context, env, 2, &levels ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    int32_t result = SUCCESS;
    if ( !HudPathIndex( context, env, opcode, list, &result ) ) {
        return result;
    }
    MArray *path = HudPath( socket, list );
    const int32_t length = MArraySize( path );
    // levels 0 pops nothing, and levels equal to the length empties the path. Example: length 5,
    // levels 2 releases entries 3 and 4 and truncates to 3.
    if ( levels < 0 || levels > length ) {
        return VmScriptError( context, env, opcode, "number of levels to pop out of bounds: '%d'", levels );
    }
    for ( int32_t i = length - levels; i < length; i++ ) {
        EntityHandleReduceCount( VmSentientOwner( env ), MARRAY_AT( path, int32_t, i ) );
    }
    MArrayTruncate( path, length - levels );
    return SUCCESS;
}

// --- Player variables -------------------------------------------------------------------

static int32_t HudPlayerSet( vm_thread_context_base_t *context, vmh_specific_context *env, bool text ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    const MString *name = VmOperandText( context, env, 1 );
    // The text flag decides whether operand 2 must be text or an integer. Both kinds share one
    // hash table.
    const MString *text_value = text ? VmOperandText( context, env, 2 ) : NULL;
    int32_t number_value = 0;
    if ( name == NULL || ( text ? text_value == NULL : !VmOperandInt( context, env, 2, &number_value ) ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    // Whether the name already exists is checked first. Overwriting an existing variable needs no
    // free room and does not grow the count.
    const bool present = MHashTableGet2( &socket->interactive_variables, name, NULL, NULL, NULL ) != NULL;
    // The IS_INTERACTIVE_VARIABLES_MAX limit applies only to names not yet present.
    if ( !present && socket->interactive_variable_count >= IS_INTERACTIVE_VARIABLES_MAX ) {
        return VmScriptError( context, env, opcode, "%s", IS_TOO_MANY_VARIABLES_TEXT );
    }
    // The name length is always checked; the value length only for text. Number values have no
    // length limit.
    if ( name->len > IS_VARIABLE_TEXT_MAX || ( text_value != NULL && text_value->len > IS_VARIABLE_TEXT_MAX ) ) {
        return VmScriptError( context, env, opcode, "%s", IS_TEXT_TOO_LONG );
    }
    // Emptied so that any text found after the set was written by this set.
    MStringEmpty( &context->error_message );
    const int32_t set =
        text ? MVariantHashTableSetString( &socket->interactive_variables, name, text_value, &context->error_message )
             : MVariantHashTableSetInt32( &socket->interactive_variables, name, number_value,
                                          &context->error_message );
    if ( set != SUCCESS ) {
        return Fail( "HudPlayerSet" );
    }
    if ( !MStringIsEmpty( &context->error_message ) ) {
        return HudReportErrorText( context, env, opcode );
    }
    // The count grows only after a set that neither failed nor refused, so it keeps counting
    // distinct names.
    if ( !present ) {
        socket->interactive_variable_count++;
    }
    return SUCCESS;
}

static int32_t HudPlayerGet( vm_thread_context_base_t *context, vmh_specific_context *env, bool text ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    const MString *name = VmOperandText( context, env, 1 );
    MString *text_target = text ? VmOperandText( context, env, 2 ) : NULL;
    int32_t number_probe = 0;
    // For numbers, operand 2 is read only to check that it is an integer variable. Its old value
    // is not used.
    if ( name == NULL || ( text ? text_target == NULL : !VmOperandInt( context, env, 2, &number_probe ) ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    MStringEmpty( &context->error_message );
    int32_t number = 0;
    // A text result is written straight into operand 2. A number is read into a local and stored
    // by VmResultInt below.
    const int32_t read = text ? InteractiveSocketGetTextVariable( socket, name, text_target, &context->error_message )
                              : InteractiveSocketGetNumberVariable( socket, name, &number, &context->error_message );
    if ( read != SUCCESS ) {
        return Fail( "HudPlayerGet" );
    }
    if ( !MStringIsEmpty( &context->error_message ) ) {
        return HudReportErrorText( context, env, opcode );
    }
    if ( !text ) {
        VmResultInt( context, env, 2, number );
    }
    return SUCCESS;
}

static int32_t vmPlayerSetText( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return HudPlayerSet( context, env, true );
}
static int32_t vmPlayerGetText( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return HudPlayerGet( context, env, true );
}
static int32_t vmPlayerSetNumber( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return HudPlayerSet( context, env, false );
}
static int32_t vmPlayerGetNumber( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return HudPlayerGet( context, env, false );
}

// --- The universal menu ---------------------------------------------------------------------

static int32_t HudUniversalMenu( vm_thread_context_base_t *context, vmh_specific_context *env, uint8_t update ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    // A menu definition from the VM context is used when there is one. Otherwise the socket's own
    // menu is used.
    menu_definition_t *menu = VmMenuDefinition( env );
    if ( menu == NULL ) {
        menu = &socket->own_menu;
    }
    MStringEmpty( &context->error_message );
    // update is 1 from vmUniversalMenuUpdate and 0 from vmUniversalMenu.
    if ( UniversalMenu2( socket, env->world_context, VmSentientOwner( env ), menu, &context->error_message,
                         update ) != SUCCESS ) {
        return Fail( "HudUniversalMenu" );
    }
    if ( !MStringIsEmpty( &context->error_message ) ) {
        return HudReportErrorText( context, env, opcode );
    }
    return SUCCESS;
}

static int32_t vmUniversalMenuUpdate( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return HudUniversalMenu( context, env, 1 );
}
static int32_t vmUniversalMenu( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return HudUniversalMenu( context, env, 0 );
}

// --- Spells of an entity ------------------------------------------------------------------

int32_t ParserListFunctions( const entity_t *entity, MArray *names, bool use_written_spells ) {
    // Names are appended, and names is not emptied first. With no parser nothing is appended and
    // SUCCESS is returned.
    const parser_t *parser = HudSpellParser( entity, use_written_spells );
    if ( parser == NULL ) {
        return SUCCESS;
    }
    const SymbolTable *table = &parser->symbol_table;
    for ( int32_t i = 0; i < SymbolTableCount( table ); i++ ) {
        const symbol_t *symbol = SymbolTableAt( table, i );
        // Only function definitions are listed, and "_interactive" is left out even though it is
        // one.
        if ( symbol->supertype != SYMBOL_ENTRY_SUPERTYPE_DEFINITION || symbol->symbol_type != SYMBOL_TYPE_FUNCTION ||
             MStringIsEqualChars( &symbol->name, "_interactive" ) ) {
            continue;
        }
        if ( MArrayAppend( names, &symbol->name ) != SUCCESS ) {
            return Fail( "ParserListFunctions" );
        }
    }
    return SUCCESS;
}

bool EntitySpellFind( const entity_t *entity, const MString *name, bool use_written_spells, const symbol_t **spell ) {
    const parser_t *parser = HudSpellParser( entity, use_written_spells );
    const symbol_t *found = parser != NULL ? SymbolTableFindFunctionSymbol( &parser->symbol_table, name ) : NULL;
    // spell may be NULL when only existence matters. When it is given, it receives NULL on a miss.
    if ( spell != NULL ) {
        *spell = found;
    }
    return found != NULL;
}

// The common script of that name, or NULL.
static const symbol_t *HudCommonSpell( const MString *name ) {
    const parser_t *common = EntityScriptsCommonParser();
    return common != NULL ? SymbolTableFindFunctionSymbol( &common->symbol_table, name ) : NULL;
}

int32_t EntitySpellDescribe( MString *target, bool use_written_spells, int32_t mode, const entity_t *entity,
                             const MString *name ) {
    // SPELL_DESCRIBE_NAME only copies the name back. Only SPELL_DESCRIBE_BRIEF looks the spell up.
    M_ASSERT( mode == SPELL_DESCRIBE_NAME || mode == SPELL_DESCRIBE_BRIEF );
    if ( mode == SPELL_DESCRIBE_NAME ) {
        if ( MStringCopy( target, name ) != SUCCESS ) {
            return Fail( "EntitySpellDescribe" );
        }
        return SUCCESS;
    }
    const symbol_t *spell = NULL;
    // The common scripts are searched only for the entity's own spells, never for written spells.
    if ( !EntitySpellFind( entity, name, use_written_spells, &spell ) && !use_written_spells ) {
        spell = HudCommonSpell( name );
    }
    // The spell must exist in one of those two places. Callers such as vmSpellDescribe check this
    // first.
    M_ASSERT( spell != NULL );
    if ( MStringCopy( target, &spell->description ) != SUCCESS ) {
        return Fail( "EntitySpellDescribe" );
    }
    return SUCCESS;
}

int32_t EntitySpellGetTextureResourceId( const entity_t *entity, const MString *name, int32_t *texture_id,
                                         bool *found, bool use_written_spells ) {
    const symbol_t *spell = NULL;
    *found = EntitySpellFind( entity, name, use_written_spells, &spell );
    *texture_id = spell != NULL && spell->icon_resource_id != RESOURCE_ID_INVALID ? spell->icon_resource_id
                                                                                   : DefaultSpellIconResourceId();
    return SUCCESS;
}

int32_t InteractionListSpells( const entity_t *entity, MArray *names, bool use_written_spells,
                               const MString *error ) {
    MArrayEmpty( names );
    // names is emptied first, so an error already present from an earlier step leaves the list
    // empty and still returns SUCCESS.
    if ( error != NULL && !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    if ( ParserListFunctions( entity, names, use_written_spells ) != SUCCESS ) {
        return Fail( "InteractionListSpells" );
    }
    return SUCCESS;
}

int32_t InteractionSpellGetTextureResourceId( const MString *name, int32_t *texture_id, bool use_written_spells,
                                              MString *error, const entity_t *entity ) {
    if ( error != NULL && !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    // An empty name gives the default icon without any lookup or error.
    if ( MStringIsEmpty( name ) ) {
        *texture_id = DefaultSpellIconResourceId();
        return SUCCESS;
    }
    bool found = false;
    // On a miss texture_id already holds the default icon. The error text is then added only when
    // the caller passed an error string.
    EntitySpellGetTextureResourceId( entity, name, texture_id, &found, use_written_spells );
    MStringQuoted quoted;
    if ( !found && error != NULL &&
         MStringPrintf2( true, error, "spell '%s' not found", MStringQuote( name, &quoted ) ) != SUCCESS ) {
        return Fail( "InteractionSpellGetTextureResourceId" );
    }
    return SUCCESS;
}

// --- Descriptions and textures -------------------------------------------------------------

static int32_t vmListSpells( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    MStringEmpty( &context->error_message );
    neid_t examined = { NULL, -1, 0 };
    int32_t handle = -1;
    // The examined entity is whatever the socket's "examined handle" refers to. A missing or stale
    // handle leaves its refusal in error_message.
    if ( InteractiveSocketGetEntityFromHandle( socket, VmSentientOwner( env ), "examined handle", &examined, &handle,
                                               &context->error_message ) != SUCCESS ) {
        return Fail( "InteractionListSpells" );
    }
    if ( !MStringIsEmpty( &context->error_message ) ) {
        return HudReportErrorText( context, env, opcode );
    }
    // Only the examined entity's own spells are listed into context->strings. Written spells and
    // common scripts are not included.
    if ( InteractionListSpells( NeidToEcCore( &examined ), &context->strings, false, NULL ) != SUCCESS ) {
        return Fail( "InteractionListSpells" );
    }
    return SUCCESS;
}

static int32_t vmListShortcuts( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    // Every hotbar slot adds its name, empty slots included, so string i matches slot i + 1.
    MArrayEmpty( &context->strings );
    for ( const shortcut_t &shortcut : socket->hotbar ) {
        if ( MArrayAppend( &context->strings, &shortcut.name ) != SUCCESS ) {
            return Fail( "vmListShortcuts" );
        }
    }
    return SUCCESS;
}

static int32_t vmSpellDescribe( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    const MString *operand = VmOperandText( context, env, 1 );
    MString *target = VmOperandText( context, env, 2 );
    if ( operand == NULL || target == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    neid_t active = { NULL, -1, 0 };
    if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        return VmScriptError( context, env, opcode, "%s", SENTIENT_NO_ACTIVE_ENTITY );
    }
    const entity_t *entity = NeidToEcCore( &active );
    // This check uses the same two sources that EntitySpellDescribe searches, so its assertion
    // holds by the time it is called.
    if ( !EntitySpellFind( entity, operand, false, NULL ) && HudCommonSpell( operand ) == NULL ) {
        MStringQuoted quoted;
        return VmScriptError( context, env, opcode, "spell '%s' not found", MStringQuote( operand, &quoted ) );
    }
    // The name and the variable to write may be one variable.
    MString name;
    MStringInit( &name );
    int32_t result = MStringCopy( &name, operand );
    if ( result == SUCCESS ) {
        result = EntitySpellDescribe( target, false, SPELL_DESCRIBE_BRIEF, entity, &name );
    }
    // The copy is freed on both the success and the failure path.
    MStringDestroy( &name );
    if ( result != SUCCESS ) {
        return Fail( "vmSpellDescribe" );
    }
    // Only the description's first letter is capitalised. The rest of the text is kept as written.
    HudCapitaliseFirst( target );
    return SUCCESS;
}

static int32_t vmItemDescribe( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    MString *target = VmOperandText( context, env, 1 );
    if ( target == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    neid_t active = { NULL, -1, 0 };
    if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        return VmScriptError( context, env, opcode, "%s", SENTIENT_NO_ACTIVE_ENTITY );
    }
    if ( MStringCopyChars( target, EntityGetName( NeidToEcCore( &active ) ) ) != SUCCESS ) {
        return Fail( "vmItemDescribe" );
    }
    return SUCCESS;
}

static int32_t vmSpellDescribeTexture( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    const MString *name = VmOperandText( context, env, 1 );
    if ( name == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    neid_t active = { NULL, -1, 0 };
    if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        return VmScriptError( context, env, opcode, "%s", SENTIENT_NO_ACTIVE_ENTITY );
    }
    MStringEmpty( &context->error_message );
    // The result goes into context->texture_id. A spell the active entity lacks is refused with
    // "spell '...' not found".
    if ( InteractionSpellGetTextureResourceId( name, &context->texture_id, false, &context->error_message,
                                               NeidToEcCore( &active ) ) != SUCCESS ) {
        return Fail( "vmSpellDescribeTexture" );
    }
    if ( !MStringIsEmpty( &context->error_message ) ) {
        return HudReportErrorText( context, env, opcode );
    }
    return SUCCESS;
}

static int32_t vmItemDescribeTexture( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    VmSentientSkip( context, env );
    neid_t active = { NULL, -1, 0 };
    if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        return VmScriptError( context, env, opcode, "%s", SENTIENT_NO_ACTIVE_ENTITY );
    }
    context->texture_id = EntityGetIconResourceId( NeidToEcCore( &active ) );
    return SUCCESS;
}

static int32_t vmQuicklaunchDescribeTexture( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t slot = 0;
    if ( !VmOperandInt( context, env, 1, &slot ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    // Slots are numbered from 1 in scripts. Slot 1 is hotbar[0] and HOTBAR_SHORTCUT_QTY is the
    // last one.
    if ( slot < 1 || slot > HOTBAR_SHORTCUT_QTY ) {
        return VmScriptError( context, env, opcode, "invalid shortcut slot '%d'", slot );
    }
    context->texture_id = socket->hotbar[ slot - 1 ].icon_resource_id;
    return SUCCESS;
}

static int32_t vmGetTextureId( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MString *name = VmOperandText( context, env, 1 );
    if ( name == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    // A name from a script is only looked up: no file is ever opened for it.
    context->texture_id = ManifestGetResourceId( &server.manifest, name );
    return SUCCESS;
}

static int32_t vmClearTextureId( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    // RESOURCE_ID_INVALID is the "no texture" value, the same one a cleared hotbar slot gets.
    context->texture_id = RESOURCE_ID_INVALID;
    return SUCCESS;
}

// --- Hotbar, speed and hands ---------------------------------------------------------------

static int32_t vmShortcutDefine( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t slot = 0;
    const MString *operand = VmOperandText( context, env, 2 );
    if ( !VmOperandInt( context, env, 1, &slot ) || operand == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    if ( slot < 1 || slot > HOTBAR_SHORTCUT_QTY ) {
        return VmScriptError( context, env, opcode, "invalid shortcut slot '%d'", slot );
    }
    // There are three outcomes. A non-empty name defines a spell shortcut. An empty name with an
    // entity item active defines an item shortcut. Otherwise the slot is cleared.
    if ( !MStringIsEmpty( operand ) ) {
        bool found = false;
        bool usable = false;
        // The socket call reports whether the spell exists and whether it can be used without
        // parameters. Each lack gets its own refusal.
        if ( InteractiveSocketShortcutDefineSpell( socket, slot - 1, operand, &found, &usable ) != SUCCESS ) {
            return Fail( "vmShortcutDefine" );
        }
        if ( !found ) {
            MStringQuoted quoted;
            return VmScriptError( context, env, opcode, "unknown spell '%s'", MStringQuote( operand, &quoted ) );
        }
        if ( !usable ) {
            MStringQuoted quoted;
            return VmScriptError( context, env, opcode, "script '%s' has parameters, you can not use it directly",
                                  MStringQuote( operand, &quoted ) );
        }
        return SUCCESS;
    }
    const selected_item_t *item = VmActiveItem( VmSentientThread( context ) );
    // An entity_handle of -1 marks an entity item with no handle, which falls through to clearing
    // the slot.
    if ( item != NULL && item->selected_item_type == SELECTED_ITEM_TYPE_ENTITY && item->entity_handle != -1 ) {
        const neid_t target = EntityGetEntityFromHandle( VmSentientOwner( env ), item->entity_handle );
        if ( target.chunk == NULL ) {
            return VmScriptError( context, env, opcode, "%s", SENTIENT_NO_ACTIVE_ENTITY );
        }
        if ( InteractiveSocketShortcutDefineItem( socket, slot - 1, &target ) != SUCCESS ) {
            return Fail( "vmShortcutDefine" );
        }
        return SUCCESS;
    }
    // Clearing resets only the type and the icon. The stored name is kept, so vmListShortcuts
    // still lists it.
    shortcut_t *shortcut = &socket->hotbar[ slot - 1 ];
    shortcut->type = SHORTCUT_TYPE_EMPTY;
    shortcut->icon_resource_id = RESOURCE_ID_INVALID;
    socket->ui_changed = 1;
    return SUCCESS;
}

static int32_t HudShortcutSelect( vm_thread_context_base_t *context, vmh_specific_context *env, bool cycle ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t value = 0;
    if ( !VmOperandInt( context, env, 1, &value ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    context->quiet = 1;
    // Select takes slots 1 to HOTBAR_SHORTCUT_QTY and passes them on from 0, so 3 becomes 2. Cycle
    // takes only -1 or 1 and passes it as it is.
    if ( !cycle && ( value < 1 || value > HOTBAR_SHORTCUT_QTY ) ) {
        return VmScriptError( context, env, opcode, "invalid shortcut slot '%d'", value );
    }
    if ( cycle && value != -1 && value != 1 ) {
        return VmScriptError( context, env, opcode, "invalid shortcut cycle '%d'", value );
    }
    MStringEmpty( &context->error_message );
    if ( InteractiveSocketShortcutSelect( (simulation_thread_t *)env->world_context, VmSentientThread( context ),
                                          socket, cycle ? value : value - 1, cycle ) != SUCCESS ) {
        return Fail( "HudShortcutSelect" );
    }
    if ( !MStringIsEmpty( &context->error_message ) ) {
        return HudReportErrorText( context, env, opcode );
    }
    return SUCCESS;
}

static int32_t vmShortcutSelect( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return HudShortcutSelect( context, env, false );
}
static int32_t vmShortcutCycle( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return HudShortcutSelect( context, env, true );
}

static int32_t vmSpeedToggle( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    context->quiet = 1;
    entity_t *entity = VmSentientEntity( env );
    // Mode 0 becomes 1 and any other mode becomes 0.
    entity->commands.speed_mode = entity->commands.speed_mode == 0 ? 1 : 0;
    MString line;
    MStringInit( &line );
    // The speed's name depends on both the new mode and the body position.
    int32_t result = MStringPrintf2( true, &line, "Speed set to %s.\n",
                                     MStringText( EntityStaticGetSpeedName( entity->commands.speed_mode,
                                                                            entity->body_position ) ) );
    if ( result == SUCCESS ) {
        result = InteractiveSocketConsoleLog2( socket, MStringText( &line ) );
    }
    MStringDestroy( &line );
    // Emptied whatever the outcome, so this instruction never leaves a refusal behind.
    MStringEmpty( &context->error_message );
    return result == SUCCESS ? SUCCESS : Fail( "vmSpeedToggle" );
}

static int32_t vmSwapHands( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    context->quiet = 1;
    entity_t *entity = VmSentientEntity( env );
    // While either hand is busy the swap does nothing and still returns SUCCESS. No refusal is
    // reported.
    if ( entity->hand_busy_ticks[ 0 ] != 0 || entity->hand_busy_ticks[ 1 ] != 0 ) {
        return SUCCESS;
    }
    for ( int32_t i = 0; i < MArraySize( &entity->child_links ); i++ ) {
        entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        // Only hold links on the left or right hand are swapped. Every other link keeps its extra.
        if ( link->type == LINK_HOLD && ( link->extra == HAND_LEFT || link->extra == HAND_RIGHT ) ) {
            link->extra = link->extra == HAND_LEFT ? HAND_RIGHT : HAND_LEFT;
            // The held entity's own record of the link carries the key too.
            entity_t *held = link->multilink.online && !link->multilink.is_block
                                 ? NeidToEcCore( &link->multilink.link.neid )
                                 : NULL;
            // The back link is searched only when the held thing is an online entity. For a block
            // or an offline link, only the holder's side is changed.
            for ( int32_t k = 0; held != NULL && k < MArraySize( &held->parent_links ); k++ ) {
                entity_link_t *back = &MARRAY_AT( &held->parent_links, entity_link_t, k );
                // The first hold link back to the owner whose hand differs from the new one is the
                // old side. It is set and the search stops.
                if ( back->type == LINK_HOLD && NeidIsEqual( &back->multilink, VmSentientOwner( env ) ) &&
                     back->extra != link->extra ) {
                    back->extra = link->extra;
                    break;
                }
            }
        }
    }
    // Both hands become busy for HAND_BUSY_TICKS, so a second swap inside that time is ignored by
    // the check above.
    entity->hand_busy_ticks[ 0 ] = HAND_BUSY_TICKS;
    entity->hand_busy_ticks[ 1 ] = HAND_BUSY_TICKS;
    // Prepared spells, their icons and the custom actions are swapped too, so each one stays with
    // its hand.
    std::swap( socket->hand_spell[ 0 ], socket->hand_spell[ 1 ] );
    std::swap( socket->hand_spell_icon[ 0 ], socket->hand_spell_icon[ 1 ] );
    std::swap( socket->custom_action_left, socket->custom_action_right );
    socket->ui_changed = 1;
    socket->hand_changed[ 0 ] = 1;
    socket->hand_changed[ 1 ] = 1;
    return HudEscapeControl( socket ) == SUCCESS ? SUCCESS : Fail( "vmSwapHands" );
}

// A hand operand (1 left, 2 right, 3 the entity's main hand) or an action
// operand (ACTION_MIN .. ACTION_MAX) checked against its type; false after a
// refusal (*result set). A value of another type's name (a spell may write
// any) is refused with "invalid hand '%d'" or "invalid action '%d'": the
// hands and the action table know nothing past their own.
static bool HudCustomOperand( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode, int32_t k,
                              int32_t first, int32_t last, const char *refusal, int32_t *value, int32_t *result ) {
    // Callers check that operand k is a custom variable before skipping, so it is present here.
    const MVariant *operand = VmOperandVariant( context, env, k, MTYPE_CUSTOM_VARIABLE );
    MStringEmpty( &context->error_message );
    // The value is validated against both the common and the object parser. A bad value leaves a
    // refusal in error_message.
    if ( VmTypeCustomVariableValidate( env->parser_common, env->parser_object, &operand->value.as_custom,
                                       &context->error_message ) != SUCCESS ) {
        *result = Fail( "HudCustomOperand" );
        return false;
    }
    if ( !MStringIsEmpty( &context->error_message ) ) {
        *result = HudReportErrorText( context, env, opcode );
        return false;
    }
    *value = (int32_t)CustomValueHighWord( MCustomVariableGetValue( &operand->value.as_custom ) );
    if ( *value < first || *value > last ) {
        *result = VmScriptError( context, env, opcode, refusal, *value );
        return false;
    }
    return true;
}

static bool HudHandOperand( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode, int32_t k,
                            int32_t *value, int32_t *result ) {
    return HudCustomOperand( context, env, opcode, k, HAND_LEFT, HUD_HAND_ANY, "invalid hand '%d'", value, result );
}

static bool HudActionOperand( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode, int32_t k,
                              int32_t *value, int32_t *result ) {
    return HudCustomOperand( context, env, opcode, k, ACTION_MIN, ACTION_MAX, "invalid action '%d'", value, result );
}

static int32_t HudMainHand( vmh_specific_context *env, int32_t hand ) {
    return hand == HUD_HAND_ANY ? EntityGetMainHand( VmSentientEntity( env ) ) : hand;
}

static int32_t vmSetMainAction( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    if ( VmOperandVariant( context, env, 1, MTYPE_CUSTOM_VARIABLE ) == NULL ||
         VmOperandVariant( context, env, 2, MTYPE_CUSTOM_VARIABLE ) == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    context->quiet = 1;
    int32_t hand = 0;
    int32_t action = 0;
    int32_t result = SUCCESS;
    // The hand is checked first. Its refusal stops the call before the action operand is read.
    if ( !HudHandOperand( context, env, opcode, 1, &hand, &result ) ||
         !HudActionOperand( context, env, opcode, 2, &action, &result ) ) {
        return result;
    }
    hand = HudMainHand( env, hand );
    // The check comes after the main hand is resolved, and it refuses any hand.
    if ( action == HUD_ACTION_PUT_DOWN ) {
        return VmScriptError( context, env, opcode, "%s", HUD_PUT_DOWN_NOT_MAIN );
    }
    // When a placement on this same hand is in progress, it is ended before the hand's action
    // changes.
    if ( socket->placement_hand == hand && socket->placement_rotation != -1 &&
         HudEscapeControl( socket ) != SUCCESS ) {
        return Fail( "vmSetMainAction" );
    }
    ( hand == HAND_LEFT ? socket->custom_action_left : socket->custom_action_right ) = action;
    socket->ui_changed = 1;
    return SUCCESS;
}

static int32_t vmPrepareSpell( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    const MString *name = VmOperandText( context, env, 2 );
    if ( VmOperandVariant( context, env, 1, MTYPE_CUSTOM_VARIABLE ) == NULL || name == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    context->quiet = 1;
    int32_t hand = 0;
    int32_t result = SUCCESS;
    if ( !HudHandOperand( context, env, opcode, 1, &hand, &result ) ) {
        return result;
    }
    hand = HudMainHand( env, hand );
    const symbol_t *spell = NULL;
    // Only the caster's own spells qualify here. Written spells and common scripts are not
    // searched.
    if ( !EntitySpellFind( VmSentientEntity( env ), name, false, &spell ) ) {
        MStringQuoted quoted;
        return VmScriptError( context, env, opcode, "unknown spell '%s'", MStringQuote( name, &quoted ) );
    }
    // A first parameter type other than 0 means the spell takes parameters, which a hand cannot
    // supply.
    if ( spell->param_types[ 0 ] != 0 ) {
        MStringQuoted quoted;
        return VmScriptError( context, env, opcode, "script '%s' has parameters, you can not use it directly",
                              MStringQuote( name, &quoted ) );
    }
    const int32_t icon =
        spell->icon_resource_id != RESOURCE_ID_INVALID ? spell->icon_resource_id : DefaultSpellIconResourceId();
    MStringEmpty( &context->error_message );
    const neid_t owner = *VmSentientOwner( env );
    // The hand is emptied before the spell is stored. A refusal from FreeHand is extended with the
    // hand's name and becomes the instruction's error.
    if ( FreeHand( (simulation_thread_t *)env->world_context, &context->error_message, socket, &owner, hand ) !=
         SUCCESS ) {
        return Fail( "vmPrepareSpell" );
    }
    if ( !MStringIsEmpty( &context->error_message ) ) {
        if ( MStringPrintf2( false, &context->error_message, HANDS_FREE_FIRST_FORMAT,
                             MStringText( &EntityStaticGetHand( hand - 1 )->name ) ) != SUCCESS ) {
            return Fail( "vmPrepareSpell" );
        }
        return HudReportErrorText( context, env, opcode );
    }
    // The symbol's own name: the hand trigger runs exactly a name the entity
    // defines, whatever the script passed.
    const symbol_t *again = NULL;
    EntitySpellFind( NeidToEcCore( &owner ), name, false, &again );
    M_ASSERT( again != NULL );
    if ( MStringCopy( &socket->hand_spell[ hand - 1 ], &again->name ) != SUCCESS ) {
        return Fail( "vmPrepareSpell" );
    }
    // Hands are numbered from 1, so HAND_LEFT's data sits at index 0. The selected shortcut is
    // cleared because the hand now holds a spell.
    socket->hand_spell_icon[ hand - 1 ] = icon;
    socket->selected_shortcut = HOTBAR_NO_SELECTION;
    socket->ui_changed = 1;
    socket->hand_changed[ hand - 1 ] = 1;
    return SUCCESS;
}

int32_t vmAction2( InteractiveSocket *socket, vm_thread_context_sentient_t *thread, const neid_t *actor,
                   simulation_thread_t *context, int32_t hand, int32_t action, bool on_selection ) {
    EyelineResult eyeline;
    EyelineResultReset( &eyeline );
    const entity_t *entity = NeidToEcCore( actor );
    // Without a simulation thread there is no neighbourhood, so the eyeline stays reset and
    // nothing is charged.
    if ( context != NULL ) {
        FindPointedAtOnEyeline( context->neighbourhood, entity, VISION_EYELINE_REACH, &eyeline );
        // The search looked at every entity around: a loop of actions pays
        // for it as a loop of "select in front" does.
        VmChargeExaminedEntities( &thread->base, VmNeighbourhoodEntityCount( context->neighbourhood ) );
    }
    MString *error = &thread->base.error_message;
    if ( !on_selection ) {
        const neid_t held = EntityGetHeldInHand( entity, hand );
        // Without a selection the action applies to what the hand holds. An empty hand gives a
        // reference with no chunk. The final 0 marks this path.
        if ( ActionDispatch( action, socket, context, error, NULL, NULL, NULL, actor, &held, &eyeline, hand, 0 ) !=
             SUCCESS ) {
            return Fail( "vmAction2" );
        }
        return SUCCESS;
    }
    // A refusal on one element does not stop the others: the last refusal
    // left is the instruction's.
    for ( ;; ) {
        neid_t target = { NULL, -1, 0 };
        const int32_t kind = SelectionIteratorGetNext2( actor->chunk, actor, thread, SELECTION_ITERATOR_ENTITY,
                                                        &target, NULL, NULL, false );
        // A kind of 0 means the selection has no further entity.
        if ( kind == 0 ) {
            break;
        }
        if ( ActionDispatch( action, socket, context, error, NULL, NULL, NULL, actor, &target, &eyeline, hand, 1 ) !=
             SUCCESS ) {
            return Fail( "vmAction2" );
        }
    }
    // Both selection iterators are reset, so the next walk over the selection starts from its
    // beginning.
    thread->selected_items_iterator = -1;
    thread->selected_items_peek_iterator = -1;
    return SUCCESS;
}

static int32_t HudAction( vm_thread_context_base_t *context, vmh_specific_context *env, bool on_selection ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    if ( VmOperandVariant( context, env, 1, MTYPE_CUSTOM_VARIABLE ) == NULL ||
         VmOperandVariant( context, env, 2, MTYPE_CUSTOM_VARIABLE ) == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    InteractiveSocket *socket = VmSentientSocket( env );
    // A thread with no socket still runs the action. Only the quiet flag depends on the socket.
    if ( socket != NULL ) {
        context->quiet = 1;
    }
    int32_t hand = 0;
    int32_t action = 0;
    int32_t result = SUCCESS;
    if ( !HudHandOperand( context, env, opcode, 1, &hand, &result ) ||
         !HudActionOperand( context, env, opcode, 2, &action, &result ) ) {
        return result;
    }
    hand = HudMainHand( env, hand );
    const neid_t owner = *VmSentientOwner( env );
    MStringEmpty( &context->error_message );
    result = vmAction2( socket, VmSentientThread( context ), &owner, (simulation_thread_t *)env->world_context, hand,
                        action, on_selection );
    // The action may have moved the entity's record: its code space with it.
    VmhSpecificContextReloadParserObject( env );
    // The parser object is reloaded before the result is checked, so it happens on failure too.
    if ( result != SUCCESS ) {
        return Fail( "HudAction" );
    }
    if ( !MStringIsEmpty( &context->error_message ) ) {
        return HudReportErrorText( context, env, opcode );
    }
    return SUCCESS;
}

static int32_t vmAction( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return HudAction( context, env, false );
}
static int32_t vmActionOnSelection( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return HudAction( context, env, true );
}

static int32_t vmRotateCombined( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    // A placement_rotation of -1 means no placement is in progress. Then the body is rolled,
    // unless it is at HUD_UPRIGHT, where nothing happens.
    if ( socket->placement_rotation == -1 ) {
        entity_t *entity = VmSentientEntity( env );
        if ( entity->body_position == HUD_UPRIGHT ) {
            return SUCCESS;
        }
        const neid_t owner = *VmSentientOwner( env );
        MStringEmpty( &context->error_message );
        // The roll uses the entity's main hand. Its refusal comes back through error_message.
        if ( ActionRoll( socket, (simulation_thread_t *)env->world_context, &context->error_message, NULL, NULL,
                         NULL, &owner, NULL, NULL, EntityGetMainHand( entity ), 0 ) != SUCCESS ) {
            return Fail( "vmRotateCombined" );
        }
        if ( !MStringIsEmpty( &context->error_message ) ) {
            return HudReportErrorText( context, env, opcode );
        }
        return SUCCESS;
    }
    // Example: rotation 11 becomes 0, and rotation 4 becomes 5.
    socket->placement_rotation = ( socket->placement_rotation + 1 ) % HUD_PLACEMENT_ROTATIONS;
    return SUCCESS;
}

static int32_t vmCancel( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    VmSentientSkip( context, env );
    HUD_REQUIRE_SOCKET( socket, context, env, opcode );
    return HudEscapeControl( socket ) == SUCCESS ? SUCCESS : Fail( "vmCancel" );
}

// --- The context menu -----------------------------------------------------------------------

#define CONTEXT_MENU_WIDTH 860
#define CONTEXT_MENU_HEIGHT 820
#define CONTEXT_MENU_ALIGNMENT 3
#define CONTEXT_MENU_ENTRY_WIDTH 800
#define CONTEXT_MENU_X 40
#define CONTEXT_MENU_Y 116

// text becomes the format with each "%s" replaced by the next of the names
// (our own action table's formats hold at most two).
static int32_t HudFill( MString *text, const MString *format, const char *first, const char *second ) {
    // Any other '%' is copied unchanged. Example: "Give %s to %s" with "dagger" and "guard" gives
    // "Give dagger to guard".
    MStringEmpty( text );
    const char *names[ 2 ] = { first, second };
    int32_t used = 0;
    const char *at = MStringText( format );
    int32_t result = SUCCESS;
    while ( *at != 0 && result == SUCCESS ) {
        if ( at[ 0 ] == '%' && at[ 1 ] == 's' ) {
            // The format must hold no more "%s" than non-NULL names were passed.
            M_ASSERT( used < 2 && names[ used ] != NULL );
            result = MStringAppendChars( text, names[ used++ ] );
            at += 2;
        } else {
            result = MStringAppendCharsN( text, at, 1 );
            at++;
        }
    }
    return result;
}

// The entry of one offered action: its label and its command.
static int32_t HudContextEntry( const action_option_t *option, int32_t hand, const char *held_name,
                                const char *front_name, MString *label, MString *command, int32_t *group ) {
    // Action numbers start at 1, so option->action 1 reads descriptor 0.
    const action_descriptor_t *action =
        &MARRAY_AT( &entity_static.action_descriptors, action_descriptor_t, option->action - 1 );
    const int32_t flags = action->flags;
    const bool direct = ( flags & ( ACTION_FLAG_DIRECT_ENTITIES | ACTION_FLAG_DIRECT_ENTITIES_OPTIONAL ) ) != 0;
    *group = ( flags & ACTION_FLAG_IMMEDIATE ) ? ( direct ? 1 : 0 ) : 2;
    int32_t result = SUCCESS;
    if ( *group == 2 ) {
        result = MStringCopy( label, &action->name );
    } else if ( direct ) {
        M_ASSERT( front_name != NULL || !( flags & ACTION_FLAG_DIRECT_ENTITIES ) );
        // An action whose target in front is optional keeps its plain name when nothing is in
        // front.
        if ( ( flags & ACTION_FLAG_DIRECT_ENTITIES_OPTIONAL ) && front_name == NULL ) {
            result = MStringCopy( label, &action->name );
        } else if ( flags & ACTION_FLAG_HELD_ENTITIES ) {
            M_ASSERT( held_name != NULL && front_name != NULL );
            result = HudFill( label, &action->name_for_formatting, held_name, front_name );
        } else {
            result = HudFill( label, &action->name_for_formatting, front_name, NULL );
        }
    } else if ( flags & ACTION_FLAG_HELD_ENTITIES ) {
        M_ASSERT( held_name != NULL );
        result = HudFill( label, &action->name_for_formatting, held_name, NULL );
    } else {
        result = MStringCopy( label, &action->name );
    }
    // Only immediate actions get an availability suffix. Default-only entries keep their bare
    // name.
    if ( result == SUCCESS && *group != 2 ) {
        if ( option->availability == ACTION_AVAILABILITY_BLOCKED ) {
            result = MStringAppendChars( label, " (N/A)" );
        } else if ( option->availability == ACTION_AVAILABILITY_UNKNOWN ) {
            result = MStringAppendChars( label, " (?)" );
        }
    }
    if ( result != SUCCESS ) {
        return 1;
    }
    HudCapitaliseFirst( label );
    const char *hand_id = MStringText( &EntityStaticGetHand( hand - 1 )->id );
    const char *action_id = MStringText( &action->id );
    // With both flags the command is "menu_close; set_main_action( H, A );action( H, A );", where
    // H is the hand's id and A is the action's id.
    result = MStringCopyChars( command, "menu_close;" );
    if ( result == SUCCESS && ( flags & ACTION_FLAG_DEFAULT_ACTION ) ) {
        result = MStringPrintf2( false, command, " set_main_action( %s, %s );", hand_id, action_id );
    }
    if ( result == SUCCESS && ( flags & ACTION_FLAG_IMMEDIATE ) ) {
        result = MStringPrintf2( false, command, "action( %s, %s );", hand_id, action_id );
    }
    return result;
}

int32_t InteractiveSocketBuildAndSendContextMenu( InteractiveSocket *socket, const neid_t *player,
                                                  simulation_thread_t *context, const EyelineResult *eyeline ) {
    menu_definition_t *menu = &socket->own_menu;
    // A menu the player's spells are still building is theirs: it is not
    // thrown away for this one.
    if ( !MenuDefinitionIsEmpty( menu ) ) {
        return SUCCESS;
    }
    // Menu state the sentient VM holds for the player is cleared before the new menu is built.
    VmMenuClearSentient( player );
    const entity_t *entity = NeidToEcCore( player );
    const int32_t hand = EntityGetMainHand( entity );
    const neid_t held = EntityGetHeldInHand( entity, hand );
    const char *held_name = NeidIsValid( &held ) ? EntityGetName( NeidToEcCore( &held ) ) : NULL;
    neid_t front = { NULL, -1, 0 };
    if ( eyeline != NULL ) {
        // The first eyeline hit is used when it names a chunk. Otherwise the second hit is used,
        // which may itself be empty.
        front = eyeline->hits[ 0 ].neid.chunk != NULL ? eyeline->hits[ 0 ].neid : eyeline->hits[ 1 ].neid;
    }
    const char *front_name = NeidIsValid( &front ) ? EntityGetName( NeidToEcCore( &front ) ) : NULL;

    MString label;
    MString command;
    MStringInit( &label );
    MStringInit( &command );
    bool ok = true;
    // An outer horizontal stack gets the background, padding and screen position. An inner
    // scrollable stack holds the entries. The two MenuDefinitionStackEnd calls below close them
    // inner first.
    int32_t result = MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, CONTEXT_MENU_WIDTH,
                                               CONTEXT_MENU_HEIGHT, CONTEXT_MENU_ALIGNMENT );
    if ( result == SUCCESS ) {
        MenuCurrentControlSetBackground( menu, MENU_BACKGROUND_RESOURCE_ID );
        MenuCurrentContainerSetPadding( menu, &ok, 45, 45, 40, 40 );
        control_definition_t *outer = MenuDefinitionFindAndValidateCurrentContainer( menu, &ok );
        M_ASSERT( ok && outer != NULL );
        outer->x_ref = CONTEXT_MENU_X;
        outer->y_ref = CONTEXT_MENU_Y;
        result = MenuDefinitionStackStartScrollable( menu, CONTEXT_MENU_WIDTH, CONTEXT_MENU_HEIGHT,
                                                     CONTEXT_MENU_ALIGNMENT );
    }
    // The title: "Right hand (dagger)", or " (empty)" for a free hand.
    if ( result == SUCCESS ) {
        // The title starts from the main hand's id with its first letter capitalised.
        result = MStringCopy( &label, &EntityStaticGetHand( hand - 1 )->id );
    }
    if ( result == SUCCESS ) {
        HudCapitaliseFirst( &label );
        result = held_name != NULL ? MStringPrintf2( false, &label, " (%s)", held_name )
                                   : MStringAppendChars( &label, " (empty)" );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuAddLabelWidth( menu, &label, CONTEXT_MENU_ENTRY_WIDTH );
    }
    if ( result == SUCCESS ) {
        // An empty hand is a reference with no chunk, as the action table reads it.
        result = EntitySetActionList( player, &held, hand, eyeline, socket, context, NULL );
    }
    // Each group's heading is added once, just before that group's first entry, so headings appear
    // in the order the options first reach each group.
    bool heading_shown[ 3 ] = { false, false, false };
    for ( int32_t i = 0; result == SUCCESS && i < MArraySize( &socket->action_options ); i++ ) {
        const action_option_t *option = &MARRAY_AT( &socket->action_options, action_option_t, i );
        const int32_t flags =
            MARRAY_AT( &entity_static.action_descriptors, action_descriptor_t, option->action - 1 ).flags;
        // Every option must be immediate, a default action, or both. Otherwise its command would
        // be only "menu_close;".
        M_ASSERT( flags & ( ACTION_FLAG_IMMEDIATE | ACTION_FLAG_DEFAULT_ACTION ) );
        int32_t group = 0;
        result = HudContextEntry( option, hand, held_name, front_name, &label, &command, &group );
        if ( result == SUCCESS && !heading_shown[ group ] ) {
            heading_shown[ group ] = true;
            MString heading;
            MStringInit( &heading );
            if ( group == 0 ) {
                result = MStringCopyChars( &heading, "Perform an action:" );
            } else if ( group == 1 ) {
                // The group 1 heading names the entity in front when there is one.
                result = front_name != NULL ? MStringPrintf2( true, &heading, "In front of you: %s", front_name )
                                            : MStringCopyChars( &heading, "In front of you:" );
            } else {
                result = MStringCopyChars( &heading, "Choose default action:" );
            }
            if ( result == SUCCESS ) {
                result = SimpleMenuAddLabelWidth( menu, &heading, CONTEXT_MENU_ENTRY_WIDTH );
            }
            MStringDestroy( &heading );
        }
        if ( result == SUCCESS ) {
            result = SimpleMenuAddButtonWidth( menu, &label, &command, CONTEXT_MENU_ENTRY_WIDTH, 0, false, true );
        }
    }
    // The Cancel button is always last, after every action entry.
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &label, "Cancel" );
    }
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &command, "! menu_cancel" );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuAddButtonWidth( menu, &label, &command, CONTEXT_MENU_ENTRY_WIDTH, 0, false, true );
    }
    MStringDestroy( &label );
    MStringDestroy( &command );
    if ( result == SUCCESS ) {
        MenuDefinitionStackEnd( menu, &ok );
        MenuDefinitionStackEnd( menu, &ok );
        // The finished menu is sent and own_menu is emptied, so the check at the top lets the next
        // context menu be built.
        result = InteractiveSocketSendOwnMenuAndEmpty( socket, NULL );
    } else {
        // On failure the partly built menu is thrown away, so it cannot block later menus through
        // the MenuDefinitionIsEmpty check.
        MenuDefinitionEmpty( menu );
    }
    return result == SUCCESS ? SUCCESS : Fail( "InteractiveSocketBuildAndSendContextMenu" );
}

// --- Handler rows ------------------------------------------------------------------------

void VmHudInstall( vm_instruction_t *rows ) {
    // Each row is set from the OP_ values above, so an opcode changed there moves its handler with
    // it.
    SentientRowSet( rows, OP_LIST_PATH, vmListPath );
    SentientRowSet( rows, OP_PUSH_PATH, vmPushPath );
    SentientRowSet( rows, OP_POP_PATH, vmPopPath );
    SentientRowSet( rows, OP_PLAYER_SET_TEXT, vmPlayerSetText );
    SentientRowSet( rows, OP_PLAYER_GET_TEXT, vmPlayerGetText );
    SentientRowSet( rows, OP_PLAYER_SET_NUMBER, vmPlayerSetNumber );
    SentientRowSet( rows, OP_PLAYER_GET_NUMBER, vmPlayerGetNumber );
    SentientRowSet( rows, OP_UNIVERSAL_MENU_UPDATE, vmUniversalMenuUpdate );
    SentientRowSet( rows, OP_UNIVERSAL_MENU, vmUniversalMenu );
    SentientRowSet( rows, OP_LIST_SPELLS, vmListSpells );
    SentientRowSet( rows, OP_LIST_SHORTCUTS, vmListShortcuts );
    SentientRowSet( rows, OP_SPELL_DESCRIBE, vmSpellDescribe );
    SentientRowSet( rows, OP_ITEM_DESCRIBE, vmItemDescribe );
    SentientRowSet( rows, OP_SPELL_DESCRIBE_TEXTURE, vmSpellDescribeTexture );
    SentientRowSet( rows, OP_ITEM_DESCRIBE_TEXTURE, vmItemDescribeTexture );
    SentientRowSet( rows, OP_QUICKLAUNCH_DESCRIBE_TEXTURE, vmQuicklaunchDescribeTexture );
    SentientRowSet( rows, OP_GET_TEXTURE_ID, vmGetTextureId );
    SentientRowSet( rows, OP_CLEAR_TEXTURE_ID, vmClearTextureId );
    SentientRowSet( rows, OP_SHORTCUT_DEFINE, vmShortcutDefine );
    SentientRowSet( rows, OP_SHORTCUT_SELECT, vmShortcutSelect );
    SentientRowSet( rows, OP_SHORTCUT_CYCLE, vmShortcutCycle );
    SentientRowSet( rows, OP_SPEED_TOGGLE, vmSpeedToggle );
    SentientRowSet( rows, OP_SWAP_HANDS, vmSwapHands );
    SentientRowSet( rows, OP_SET_MAIN_ACTION, vmSetMainAction );
    SentientRowSet( rows, OP_PREPARE_SPELL, vmPrepareSpell );
    SentientRowSet( rows, OP_ACTION, vmAction );
    SentientRowSet( rows, OP_ACTION_ON_SELECTION, vmActionOnSelection );
    SentientRowSet( rows, OP_ROTATE_COMBINED, vmRotateCombined );
    SentientRowSet( rows, OP_CANCEL, vmCancel );
}
