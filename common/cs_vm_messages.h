// Base instructions, text and messages: building text variables and the
// thread's message (opcodes 10 and 51 .. 62). A script composes a message
// a bit at a time in its thread's `message` and then shows it through the
// host's VmShowMessage or writes it to the host's script log (VmLogMessage).
//
// Texts are bytes. Failed allocations and failing callbacks are failures of
// the instruction; a text that would outgrow the text limit (VM_TEXT_LENGTH_MAX
// bytes) is refused as the script error "text is too long" before anything
// grows, so a spell that keeps doubling a text stops long before it can eat
// the host's memory: ten threads of a hundred entities each holding a few
// such texts stay within tens of megabytes.
#pragma once

#include <cstdint>

#include "cs_ms_vm_base.h"

// The most bytes a text built by a script's instructions may hold.
#define VM_TEXT_LENGTH_MAX 65536

#define VM_OP_SET_TEXT 10
#define VM_OP_APPEND_TEXT 51
#define VM_OP_APPEND_NUMBER 52
#define VM_OP_APPEND_FRACTIONAL 53
#define VM_OP_IS_EMPTY 54
#define VM_OP_CAPITALIZE 55
#define VM_OP_MESSAGE_NUMBER 56
#define VM_OP_MESSAGE_FRACTIONAL 57
#define VM_OP_MESSAGE_TEXT 58
#define VM_OP_MSGCLEAR 59
#define VM_OP_MESSAGE_NEW_LINE 60
#define VM_OP_SHOW_MESSAGE 61
#define VM_OP_MSGLOG 62

int32_t vmSetText( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmAppendText( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmAppendNumber( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmAppendFractional( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIsEmpty( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmCapitalize( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMessageNumber( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMessageFractional( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMessageText( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMsgClear( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMessageNewLine( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmShowMessage( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMsgLog( vm_thread_context_base_t *context, vmh_specific_context *env );

// Whether a text can take `extra` more bytes within VM_TEXT_LENGTH_MAX.
bool VmTextCanGrow( const MString *text, int64_t extra );
// Appends source to target; the same text may be both (the result is the
// text twice). 0/1.
int32_t VmTextAppend( MString *target, const MString *source );
