// The Sigilcode tokenizer: source text in, a list of token_t (cs_ms_token.h)
// and the first entries of a parser's symbol table out, one IDENTIFIER entry
// per name and one STRING entry per string literal.
//
// Names are folded to lower case and may be several words long ("set number",
// "my first spell"): consecutive words and numbers merge into one name with
// single blanks. When a name is followed by a token that is not a word, it is
// looked up as a whole among the instruction set's names and, if found,
// becomes an INSTRUCTION token and loses its symbol-table entry. So a name
// that is the very last token of the text stays an identifier.
//
// A language error is a message, "Line %d : Parser error 1xx: ...", in the
// caller's error text; the scan stops there and still returns 0. Non-zero is
// reserved for internal failures (allocation), with a trace frame.
//
// Limits: a word or number of 250 characters, a multi-word name of 250 with
// its blanks, a string literal of 4,095 bytes, an integer of 2,147,483,639 and
// a fractional part of 9 digits.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ms_name_table.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_token.h"
#include "cs_mstring.h"

struct InstructionSet;

// The reserved name of one-shot commands; refused unless allow_reserved is set.
#define PARSE_RESERVED_INTERACTIVE_NAME "interactivetmp"

#define PARSE_WORD_LENGTH_MAX 250
#define PARSE_MULTI_WORD_LENGTH_MAX 250
#define PARSE_STRING_LENGTH_MAX 4095

// Scans `length` bytes of text. `tokens` must be an empty array of token_t;
// tokens and entries are appended to it and to the symbol table. The error
// message (required) is emptied first; a message means the text was refused,
// and whatever was appended before it stays for the caller to discard. The
// instruction set may be NULL (then no name is an instruction). 0/1.
int32_t SymbolTableParseText( const InstructionSet *instruction_set, SymbolTable *symbol_table, const char *text,
                              int32_t length, MArray *tokens, uint8_t allow_reserved, MString *error_message );

// Adds one finished token: merges it into the previous name when both are
// words, turns the previous name into an instruction when this token ends it,
// appends the symbol-table entry of a name or string. The new token's numbers
// are taken from new_token (its text field is not read); `text` (length bytes)
// is its name or content for KEYWORD_UNRESOLVED and STRING, ignored for other
// types. A name grown past 250 characters writes "Parser error 108" without a
// line prefix. 0/1.
int32_t SymbolTableAppendOrMergeToken( const InstructionSet *instruction_set, SymbolTable *symbol_table,
                                       MArray *tokens, const token_t *new_token, const char *text, int32_t length,
                                       MString *error_message );

// Appends an entry of that name and supertype (IDENTIFIER or STRING) to the
// table and gives its index. 0/1.
int32_t SymbolTableAddKeywordToUnresolvedList( SymbolTable *symbol_table, const char *name, int32_t length,
                                               int32_t supertype, int32_t *index );

// Turns the NUL-terminated digits (at most one dot, with a digit after it)
// into an INT or a FLOAT token (type, data_int, data_float). A too large
// integer part writes "Parser error 111", a too long fractional part "Parser
// error 110", without a line prefix. 0/1.
int32_t RecognizeNumber( const char *digits, token_t *token, MString *error_message );

// --- The index of instruction names -------------------------------------------------
//
// A name is compared with the instruction names once it is whole. A long text
// has thousands of names and a host's set hundreds of instructions, so the
// scanner looks names up in a NameTable of the set's names (value: the
// opcode), built on the first look-up of a scan.

struct parse_instruction_index_t {
    const InstructionSet *instruction_set;  // not owned; NULL: no instruction
    NameTable names;                        // the set's names; value = opcode
    uint8_t lengths[ PARSE_MULTI_WORD_LENGTH_MAX / 8 + 1 ];  // bit n: some name has n bytes
    bool built;
};

// An index of the set's names, empty until the first look-up.
void ParseInstructionIndexInit( parse_instruction_index_t *index, const InstructionSet *instruction_set );
void ParseInstructionIndexDestroy( parse_instruction_index_t *index );
// The opcode of the instruction named exactly so, the lowest one when two
// share the name, else -1: for any name that is not empty, the same answer as
// InstructionSetFindInstructionChars (an empty name finds nothing here).
// Non-zero only when building the index failed (allocation).
int32_t ParseInstructionIndexFind( parse_instruction_index_t *index, const char *chars, int32_t length,
                                   int32_t *opcode );
