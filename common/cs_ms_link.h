// The Sigilcode linker, and the managed variables of global variables.
//
// After a text has been analyzed and merged into its parser, its references
// are still unresolved: calls of scripts, and variables and labels given as
// arguments. The linker checks the definitions for duplicates and shadowing,
// resolves every reference against the definitions visible from it, checks
// types and parameter lists, writes the resolved operand words into the code,
// and then creates the managed variables of the new globals from their
// initial values.
//
// It works on one or two parsers, seen as one sequence of symbols (the first
// parser's entries, then the second's):
//
//   first   the core parser (common space), or the local parser when there is
//           no core parser
//   second  optional: the local parser (an entity's own parser, object space)
//
// Definitions of both are visible; only the second parser's references are
// resolved when it is given (the first one's were resolved when it was
// linked), all of the first one's otherwise.
//
// Operand words written, at the reference's ip_to_fill, in the code of the
// parser that holds the reference:
//
//   script    the script's address, | ADDR_OBJECT_SPACE when it is defined in
//             the second parser
//   variable  a stack slot (ADDR_IN_STACK, as is), or a global's index,
//             | ADDR_OBJECT_SPACE when defined in the second parser
//   label     label address - ip_to_fill + 1: relative to the jump's opcode,
//             which lies one word before the operand
//   "end"     script address + script size - ip_to_fill: relative to the
//             opcode, the script's final "return"
//
// Compile errors are numbered messages without a line number, written into
// the first parser's error_message; one link writes at most one:
//
//   301  symbol type mismatch        306  unknown script
//   302  already defined             307  linker reserved name
//   303  unknown identifier          308  invalid use of 'end' label
//   304  parameter mismatch          309  script has parameters
//   305  shadow definition           310  variable type mismatch
//   311  no room for a new global's managed variable while the owner's
//        scripts hold the slot it needs
//
// Global i of a parser owns managed variable i, so that the operand of a
// global (its index) names its variable. A global is pending until its
// variable is made, then its ip_init_value carries ADDR_IN_STACK; that mark
// travels with the stored parser, so a reloaded parser does not make them
// again.
#pragma once

#include <cstdint>

#include "cs_ms_parser.h"
#include "cs_ms_symbol.h"
#include "cs_mstring.h"

// The script name that only one-shot commands may use, and the name it takes
// once linked into an entity's parser (several of these may coexist there).
#define LINKER_RESERVED_NAME "interactivetmp"
#define LINKER_INTERACTIVE_NAME "_interactive"

// The linker driver: the optional dumps around the checks and resolution,
// then the managed variables of the new globals. `name` labels the dump files.
// A compile message is copied into *error (non-empty = refused; the caller
// restores its parser). Returns 0 also then; non-zero only on an internal
// failure (a copy, a dump file, a managed variable), with a trace frame.
int32_t Link( parser_t *first, parser_t *second, const char *name, MString *error );

// Checks and resolution; at most one message, in first->error_message. 0/1.
int32_t Link2( parser_t *first, parser_t *second );

// Compares the argument types of the script call at entry reference_index of
// local's table with the parameter types of the script `definition`. An
// argument given as a variable takes the parameter's type, and so does the
// variable reference that follows in the table. A mismatch writes error 304
// into *error_message. 0/1.
int32_t MatchFunctionParameters( const parser_t *core, parser_t *local, int32_t reference_index,
                                 const symbol_t *definition, MString *error_message );

// Makes the managed variables of the parser's pending globals, in table order,
// from their initial values; global i gets variable i. A slot that is not
// free for it is a broken invariant here (Link checks first and refuses with
// error 311). On an internal failure nothing is left half made. 0/1.
int32_t ParserCreateGlobalMvars( parser_t *parser );

// The address of the parameterless global script `name` of the core parser.
// Empties core->error_message; the reserved name gives 307, a script with
// parameters 309, no such script 306, in core->error_message, with *address
// 0. Returns 0 then too; non-zero only on an internal failure.
int32_t ParserFindCoreFunction( parser_t *core, const MString *name, int32_t *address );

// Writes the symbol-table listing of `listed` to "%s/%s" (the toolchain's dump
// folder, file_name). core and parser name the types. A file problem is left in
// *error and ends the dump. 0/1.
int32_t ShowLinkerStatus( const char *file_name, const parser_t *core, const parser_t *parser,
                          const parser_t *listed, MString *error );

// The name the dump files of a compilation carry: `name` (NULL: empty) with
// every '\' and '/' made a '-', so a file path gives one flat file name in the
// dump folder. 0/1.
int32_t LinkDumpName( const char *name, MString *dump_name );
