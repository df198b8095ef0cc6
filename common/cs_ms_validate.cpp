/*
 * Proves once that a parser's compiled code can be run without per-word checks, and keeps the
 * result on the parser. ParserCheckCode walks each script twice: first it marks every word as an
 * opcode start or an operand word, then it checks every label jump against those marks. ProveInto
 * stores the marks in parser->code_proof, together with the code pointer, table and word count the
 * proof was made for. ParserProveCode turns a failed allocation into a memory error.
 * ParserTrustedStarts reuses a current proof and proves again only when the proof is stale.
 */
#include "cs_ms_validate.h"

#include <cstring>

#include "cs_error.h"
#include "cs_ms_symbol.h"
#include "cs_ms_symbol_table.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "common\\cs_ms_validate.cpp" };

// Word marks while a parser is walked.
#define WORD_FREE 0
// WORD_START marks an instruction's opcode word and WORD_INSIDE its operand words; jump landings
// and the returned starts use only WORD_START.
#define WORD_START 1
#define WORD_INSIDE 2

// Only global-scope function definitions count as scripts; both passes skip every other symbol.
static bool IsScript( const symbol_t *symbol ) {
    return symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->scope_ip == GLOBAL_SCOPE_IP &&
           symbol->symbol_type == SYMBOL_TYPE_FUNCTION;
}

// Always returns false, so callers write sound = Refuse(...) and break; e.g. "script 'x', word 12:
// the opcode is no instruction: 300".
static bool Refuse( MString *problem, const symbol_t *script, int64_t word, const char *reason, int64_t value ) {
    if ( problem != NULL ) {
        // The text is a diagnostic: if it cannot be written the refusal stands.
        (void)MStringPrintf2( true, problem, "script '%s', word %lld: %s%lld", MStringText( &script->name ),
                              (long long)word, reason, (long long)value );
    }
    return false;
}

bool ParserCheckCode( const parser_t *parser, const vm_handler_table_t *table, uint8_t *starts, MString *problem ) {
    const int32_t *code = (const int32_t *)parser->byte_code.elements;
    const int32_t length = parser->byte_code.nb_elements;
    // The marks live in starts when given, else in a scratch copy.
    uint8_t local_marks[ 256 ];
    uint8_t *marks = starts;
    uint8_t *owned = NULL;
    if ( marks == NULL ) {
        // Code of up to 256 words is marked on the stack; longer code without a caller buffer,
        // e.g. 1000 words, takes a tracked block that is freed before returning.
        if ( length <= (int32_t)sizeof( local_marks ) ) {
            marks = local_marks;
        } else {
            owned = (uint8_t *)TrackedMalloc( (uint32_t)length );
            if ( owned == NULL ) {
                // Without room to walk the code it is not accepted.
                if ( problem != NULL ) {
                    (void)MStringCopyChars( problem, "the code could not be checked" );
                }
                return false;
            }
            marks = owned;
        }
    }
    // Empty code is not cleared; any script then fails the range check below, because its end
    // exceeds 0.
    if ( length > 0 ) {
        memset( marks, WORD_FREE, (size_t)length );
    }
    bool sound = true;
    const MArray *symbols = &parser->symbol_table.table;
    // First every script's instructions, then every jump's landing, which
    // may lie further on in its script.
    for ( int32_t i = 0; i < symbols->nb_elements && sound; i++ ) {
        const symbol_t *script = &MARRAY_AT( symbols, const symbol_t, i );
        if ( !IsScript( script ) ) {
            continue;
        }
        const int64_t start = script->resolving_value;
        const int64_t end = start + script->size;
        // start < 1 keeps word 0 out of every script; e.g. start 5 and size 3 on a 7-word code
        // gives end 8 > 7, so the script is refused.
        if ( start < 1 || script->size < 1 || end > length ) {
            sound = Refuse( problem, script, start, "the script lies outside the code, its size is ", script->size );
            break;
        }
        int64_t last = start;
        for ( int64_t at = start; at < end && sound; ) {
            // A word that is already marked means this script overlaps one walked earlier.
            if ( marks[ at ] != WORD_FREE ) {
                sound = Refuse( problem, script, at, "the word belongs to another script too, it is ", code[ at ] );
                break;
            }
            const int32_t opcode = code[ at ];
            if ( opcode < 0 || opcode >= table->count ) {
                sound = Refuse( problem, script, at, "the opcode is no instruction: ", opcode );
                break;
            }
            // Only the words left in the script are offered, so an instruction that would run past
            // end gets -1.
            const int32_t size = VmInstructionLength( table, code + at, (int32_t)( end - at ) );
            if ( size < 1 ) {
                sound = Refuse( problem, script, at, "the instruction runs past the end of its script, opcode ",
                                opcode );
                break;
            }
            marks[ at ] = WORD_START;
            for ( int64_t k = at + 1; k < at + size; k++ ) {
                if ( marks[ k ] != WORD_FREE ) {
                    sound = Refuse( problem, script, k, "the word belongs to another script too, it is ", code[ k ] );
                    break;
                }
                marks[ k ] = WORD_INSIDE;
            }
            last = at;
            at += size;
        }
        if ( !sound ) {
            break;
        }
        // last is the opcode word of the script's final instruction, so the flow check looks at
        // where that instruction sends control.
        const int32_t flow = VmInstructionFlow( table, code[ last ] );
        if ( flow == VM_FLOW_NEXT || flow == VM_FLOW_JUMP_OR_NEXT ) {
            sound = Refuse( problem, script, last, "the script ends on an instruction that goes on to the next word, opcode ",
                            code[ last ] );
        }
    }
    for ( int32_t i = 0; i < symbols->nb_elements && sound; i++ ) {
        const symbol_t *script = &MARRAY_AT( symbols, const symbol_t, i );
        if ( !IsScript( script ) ) {
            continue;
        }
        const int64_t start = script->resolving_value;
        const int64_t end = start + script->size;
        // Each step here was proved in the first pass, so lengths are at least 1 and the walk ends
        // exactly at end.
        for ( int64_t at = start; at < end; ) {
            const int32_t flow = VmInstructionFlow( table, code[ at ] );
            if ( flow == VM_FLOW_JUMP || flow == VM_FLOW_JUMP_OR_NEXT ) {
                // A label jump's word is relative to its opcode.
                const int64_t target = at + (int64_t)code[ at + 1 ];
                if ( target < start || target >= end || marks[ target ] != WORD_START ) {
                    sound = Refuse( problem, script, at + 1, "the jump lands off an instruction of its script: ",
                                    code[ at + 1 ] );
                    break;
                }
            }
            at += VmInstructionLength( table, code + at, (int32_t)( end - at ) );
        }
    }
    // On success starts receives 1 or 0 per word; on refusal it is zeroed, so a caller never sees
    // partial marks.
    if ( sound && starts != NULL ) {
        for ( int32_t w = 0; w < length; w++ ) {
            starts[ w ] = marks[ w ] == WORD_START ? 1 : 0;
        }
    } else if ( starts != NULL && length > 0 ) {
        memset( starts, 0, (size_t)length );
    }
    if ( owned != NULL ) {
        TrackedFree( owned );
    }
    return sound;
}

// Proves the code and keeps the outcome; false when there was no room for
// the marks (nothing is kept then, and no error is pushed).
static bool ProveInto( parser_t *parser, const vm_handler_table_t *table, bool *accepted, MString *problem ) {
    // On an allocation failure below, the existing proof is left untouched and only *accepted is
    // set.
    ParserCodeChanged( parser );
    *accepted = false;
    const int32_t length = parser->byte_code.nb_elements;
    uint8_t *starts = NULL;
    if ( length > 0 ) {
        starts = (uint8_t *)TrackedMalloc( (uint32_t)length );
        if ( starts == NULL ) {
            return false;
        }
    }
    // Empty code is never accepted: its proof has NULL starts and accepted 0.
    const bool sound = length > 0 && ParserCheckCode( parser, table, starts, problem );
    ParserCodeProof *proof = &parser->code_proof;
    // ParserProofIsCurrent compares these three values, so code that is moved or resized makes the
    // proof stale.
    proof->code = parser->byte_code.elements;
    proof->table = table;
    proof->words = length;
    if ( sound ) {
        // The marks now belong to the proof and are not freed here.
        proof->starts = starts;
        proof->accepted = 1;
    } else {
        if ( starts != NULL ) {
            TrackedFree( starts );
        }
        proof->starts = NULL;
        proof->accepted = 0;
    }
    *accepted = sound;
    return true;
}

int32_t ParserProveCode( parser_t *parser, const vm_handler_table_t *table, bool *accepted, MString *problem ) {
    if ( !ProveInto( parser, table, accepted, problem ) ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    return SUCCESS;
}

const uint8_t *ParserTrustedStarts( parser_t *parser, const vm_handler_table_t *table ) {
    // A current proof, whether accepted or refused, is returned without walking the code again.
    if ( !ParserProofIsCurrent( parser, table ) ) {
        bool accepted = false;
        // No room for the proof: the loop checks every word instead.
        if ( !ProveInto( parser, table, &accepted, NULL ) ) {
            return NULL;
        }
    }
    return parser->code_proof.starts;
}
