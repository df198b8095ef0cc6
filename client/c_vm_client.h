// The client's script natives, opcodes 90 .. 115 of the client's instruction
// set, and the client's handler table (the 90 base rows, then these 26).
//
// A native reports a player's mistake as the thread's error ("Error in '%s':
// %s.\n", then the thread stops) and returns 0; non-zero is the client's own
// failure. Most end by asking the open menu to close, which the frame does
// before it draws.
//
// Refusals of input the game cannot take (each a script error, nothing
// changed):
//   "config_setb", "config_seti", "config_seti_t" on a key of another type,
//   and "apply video settings" over such a key:
//       "unexpected type for key '%s' (expected '%s', found '%s')"
//   "menu_adjust_number" on a control that is not an enabled number field:
//       "control id '%d' is not a number"
//   "open url" on anything but an http or https address under 250 bytes
//       (it never passes through a shell): "could not open URL '%s'"
//   "model_load", "model_save": a model file's problem is the command's error
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_ms_vm_base.h"
#include "cs_mstring.h"
#include "cs_mtree.h"

// The handler table by opcode (116 rows). 0/1.
int32_t ClientHandlerTableCreate( vm_handler_table_t *table );

int32_t vmExit( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmGameNew( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmGameLoad( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmRespawn( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmConfigSetB( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmConfigSetI( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmConfigSetIT( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmConfigSave( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmOpenUrl( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuCancel( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuOk( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuOptions( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuFeedback( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuFeedbackSend( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t CreditsStartFromAMenu( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuMain( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmApplyVideoSettings( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmModelEditor( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmAudioDump( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmHistory( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmModelLoad( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmModelSave( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMenuAdjustNumber( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmSetVisibleChunk( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmSetColor( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmDebugClient( vm_thread_context_base_t *context, vmh_specific_context *env );

// Posts a refresh record {4, 6} to the mesh builder, under mutex 11 then 8;
// never waits (a full buffer drops it).
void ForceStableRefresh( void );

// --- The script host -------------------------------------------------------------
//
// Client commands (console lines and menu actions that begin with "!", given
// without it, and "autoexec client" at start-up) wait in the command queue
// until the next frame, which runs every text queued before or during its
// pass: each is compiled as the one-shot script "interactivetmp" against the
// client parser and run to its end on a pooled thread (c_vm_thread_context_client).
//
// Execution environment of a command (vmh_specific_context, in field order):
//
//   handlers           the client table: the 90 base rows, then the 26 natives
//   parser_object      none            parser_common  the client parser
//   VmDetachOneThread  DetachOneThreadClient
//   VmRelaunchThread   none            VmClearEvent   none
//   thread_context     the command's thread
//   object_pointer     none
//   VmShowMessage      VmShowMessageClient, to the console; message_data none
//   VmLogMessage       VmLogMessageClient, to the client log
//   VmSecondsToTicks   0 for every duration: "wait" goes on at once
//   world_context      none
//   menu_tree          the script menu          random_state  the client's
//   VmMenuClear        does nothing             VmMenuSend    VmMenuSendClient
//   VmPropertyGetPointer  VmPropertyGetPointerClient
//
// What a player would expect where the host cannot follow a script:
// - "menu_send" and "menu_send_update" have no one to send to: the thread
//   gets the error "menus can not be sent from the client" and the client
//   runs on (VmMenuSendClient refuses with the same text if reached).
// - A command still waiting at the end of its run would never run again: it
//   is aborted there, its script leaves the parser, its context returns to
//   the pool and the console reads "Client commands can not wait.\n".
// - "mipmap min" and "mipmap max" take any number; the mesh builder reads
//   only the copies ClientPublishWorkerSettings makes, clamped to 0 .. 6.

#define CLIENT_COMMANDS_CAN_NOT_WAIT_TEXT "Client commands can not wait.\n"
#define CLIENT_MENUS_CAN_NOT_BE_SENT_TEXT "menus can not be sent from the client"
#define CLIENT_THREAD_SUBPOOL 8
#define CLIENT_MIPMAP_LEVEL_MAX 6

struct client_t;

// The host's records: parsers (with the client log), the list, the pool, the
// script menu and the random state. Needs the instruction set. 0/1.
int32_t ClientScriptHostCreate( client_t *client_record );
// Frees them; harmless on a host only initialised.
void ClientScriptHostDestroy( client_t *client_record );
// The client library (CORE_CLIENT_LIBRARY_FILE) into the client parser; a
// problem with the files goes to error. 0/1.
int32_t ClientVmLoad( client_t *client_record, MString *error );

// A copy of the text joins the queue. 0/1.
int32_t ClientCommandQueueAppend( const MString *text );
// The oldest text moves into target (emptied when none waits); a failed copy
// leaves it queued. 0/1.
int32_t ClientCommandQueueFetch( MString *target );
// One pass: every text up to the first empty one. 0/1.
int32_t ClientCommandQueueExecute( void );
// Compiles and runs one command. Compile errors and script errors go to the
// console. Non-zero only for a failure of the program. 0/1.
int32_t ClientSingleCommand( const MString *text );
// Takes, lists, resets and starts a context at entry. 0/1.
int32_t ClientStartThread( int32_t entry, vm_thread_context_base_t **thread );

int32_t DetachOneThreadClient( vm_thread_context_base_t *thread, void *object_pointer );
int32_t VmShowMessageClient( void *argument, const MString *text );
int32_t VmLogMessageClient( FILE *file, const char *format, ... ) __attribute__( ( format( printf, 2, 3 ) ) );
int32_t VmMenuSendClient( void *argument, MTree *menu_tree, MString *refusal );
void VmPropertyGetPointerClient( void *object_pointer, const MString *name, void **address, int32_t *type );

// The mesh builder's copies of the mipmap bounds, clamped to 0 .. 6, written
// after each frame's commands; the readers may run on any thread.
void ClientPublishWorkerSettings( void );
int32_t ClientWorkerMipmapMin( void );
int32_t ClientWorkerMipmapMax( void );
// The builder's copy of visible_chunk_override (six int32, in its order).
void ClientWorkerVisibleChunkOverride( int32_t window[ 6 ] );
