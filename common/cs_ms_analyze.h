// The Sigilcode analyzer: one pass over the token list of a text (cs_ms_parse.h)
// that checks the grammar and writes the text's code words and symbol marks
// into a scratch parser, ready for ParserMerge and the linker.
//
//   text        := { "global" declaration ";" | script }
//   declaration := name ":" type-name "=" [ "-" ] literal
//   script      := "script" name "(" [ name ":" type-name { "," ... } ] ")"
//                  [ "(" string "," string ")" ] "{" { directive } "}"
//   directive   := ";" | declaration ";" | call ";" | name ">"
//   call        := ( instruction | script-name ) [ "(" [ argument { "," argument } ] ")" ]
//   argument    := [ "-" ] ( INT | FLOAT | STRING | pseudo-literal | variable | label )
//
// Code words of a script (opcodes of the base instruction set):
//
//   _alloc L                 L = locals and hidden temporaries, raised as they come
//   _createi/f/s/c slot v    a local, or a hidden temporary for a literal argument
//   opcode operand...        an instruction call, one operand per parameter
//   _exec -1 n operand...    a script call; -1 and name operands are linker work
//   return                   unless the body already ends with "return"
//
// A global variable leaves only its initial value in the code, where the
// declaration stands. Parameter k is the stack slot (k + 2) | ADDR_IN_STACK,
// local j is (P + 2 + j) | ADDR_IN_STACK for a script of P parameters.
//
// Initial values: a number is one word; a fractional its float bits; a text a
// length word n then n / 4 + 1 words of bytes and a NUL, zero-padded; a
// pseudo-literal four words: type id, 8, high word, low word of its value.
//
// A variable of a range type, local or global, is stored as the range's base
// type (number or float), and that is its variable_type; declared with one of
// the range's named values, it starts with the number the name stands for.
// Every name leaves the analysis classified: a definition, an unresolved
// reference for the linker, or a type or pseudo-literal resolved at once.
//
// A language error is a message "Line %d : Analyzer error 2xx: ..." in the
// parser's error_message (201 .. 235, no 224); the analysis stops there and
// still returns 0, leaving the partial result for the caller to discard.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ms_directive_info.h"
#include "cs_ms_parser.h"
#include "cs_ms_token.h"
#include "cs_mstring.h"

struct Manifest;

// The opcodes written are those of the flow instructions (cs_vm_flow.h).

// Words of a pseudo-literal's initial value: type id, data length, high, low.
#define ANALYZE_CUSTOM_VALUE_WORDS 4
#define ANALYZE_CUSTOM_DATA_LENGTH 8

// The script name under which the spell editor compiles one line alone.
#define ANALYZE_SINGLE_LINE_SCRIPT_NAME "__editor_single_line"

// Analyzes the whole token list into `parser` (the scratch parser, whose code,
// symbol table and global count receive the result; its symbol table must be
// the one the tokenizer filled for these tokens). `core` (may be NULL) serves
// type and pseudo-literal lookups beside the parser's own instruction set and
// types; `manifest` (may be NULL) turns script icons into resource ids. A
// message goes into parser->error_message with its "Line %d : " prefix. 0/1.
int32_t AnalyzeProgram( const parser_t *core, parser_t *parser, const MArray *tokens, const Manifest *manifest );

// Analyzes one directive, tokens first_token .. terminating_token, inside the
// script `script_name` that starts at script_address (the word after it is the
// script's local count) and has parameter_count parameters. The terminating
// token should be ";" or ">"; a directive that ends otherwise (a line without
// its semicolon) is refused with error 214, and a lone ";" with error 217 (a
// line of its own must be a declaration, a label or a call). The message is
// written into parser->error_message (emptied first) without a line prefix.
// The one-line compile of the spell editor calls it over a whole line. 0/1.
int32_t AnalyzeDirective( const parser_t *core, parser_t *parser, const MArray *tokens, int32_t first_token,
                          int32_t terminating_token, const MString *script_name, int32_t script_address,
                          int32_t parameter_count );

// Describes one line that ParseAndAnalyzeOneLine compiled without a message:
// a declaration, a label, an instruction call or a script call, with its value
// or arguments (cs_ms_directive_info.h). `spell` (may be NULL) is the parser
// of the spell being edited; with `core` it names custom types and their
// pseudo-literals. The line's names come from line_parser's symbol table.
// A line of any other shape is a fatal assertion. 0/1.
int32_t SingleLineCrudeAnalysis( const parser_t *core, const parser_t *spell, const parser_t *line_parser,
                                 const MArray *tokens, directive_info_t *info );
