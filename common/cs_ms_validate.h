// The code validator: what the execution loop would check of every code word
// at every step, proved once for a whole parser when its code enters the game
// (compiled and linked, read from a save file or a chunk payload, edited), so
// that the loop can run proved code without those checks.
//
// It walks every script of the parser from its start, instruction by
// instruction, against a handler table, and proves:
//
//   - each script lies inside the code, after the filler word, and no two
//     scripts share a word;
//   - each opcode is in the table and each instruction ends inside its
//     script (a variable-length one by its own length);
//   - each label jump lands on an instruction start of its own script;
//   - no script ends on an instruction after which the loop would go on to
//     the next word by itself (a number step, a comparison, a conditional
//     jump): its last instruction returns, jumps, or is one whose next
//     address the loop checks anyway.
//
// What it cannot prove ahead stays checked by the loop at run time: a call's
// target (it may lie in the other code space, whose scripts come and go), a
// return address, where a handler leaves ip, and every variable operand (a
// variable may be removed, or a frame slot still empty, while a thread waits).
#pragma once

#include <cstdint>

#include "cs_ms_parser.h"
#include "cs_ms_vm_base.h"
#include "cs_mstring.h"

// Checks the parser's code against the table. Returns true when it passes;
// otherwise false with *problem (when not NULL) replaced by a text naming the
// script and the word: "script 'name', word 12: the opcode 300 is no
// instruction". starts, when not NULL, has one byte per code word and
// receives 1 at every instruction start of a script and 0 elsewhere.
bool ParserCheckCode( const parser_t *parser, const vm_handler_table_t *table, uint8_t *starts, MString *problem );

// ParserCheckCode, keeping the proof in parser->code_proof for the loop (or
// the refusal, so that the same code is not checked again). *accepted tells
// which. 0/1 (allocation; then nothing is kept).
int32_t ParserProveCode( parser_t *parser, const vm_handler_table_t *table, bool *accepted, MString *problem );

// Whether parser->code_proof holds for the code as it is now and this table.
inline bool ParserProofIsCurrent( const parser_t *parser, const vm_handler_table_t *table ) {
    const ParserCodeProof *proof = &parser->code_proof;
    return proof->table == table && proof->code == parser->byte_code.elements &&
           proof->words == parser->byte_code.nb_elements;
}

// The instruction starts the loop may trust for this parser and table, proving
// the code first when its proof is missing or stale; NULL when the code was
// refused, is empty, or could not be proved (allocation): then the loop checks
// every word as before.
const uint8_t *ParserTrustedStarts( parser_t *parser, const vm_handler_table_t *table );
