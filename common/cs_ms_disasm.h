// The disassembler: compiled Sigilcode back into source text.
//
// The spell editor shows a player's spell as the lines of one script and feeds
// edited lines back to the compiler, so every line below is exact, blanks
// included, and listing a script then compiling the listing gives the same
// code words. The debug dumps list a whole parser with one hex line per code
// word.
//
// Every operation takes the local parser whose code is listed and, optionally,
// the core parser of the shared libraries: type names are looked up through
// both, instruction names through the local parser's instruction set.
//
// What a listing reads (each line ends with a line feed):
//
//   script name( a : number, b : text )          first line, then "{"
//   script name(  )( "icon.png", "help" )        with icon or description
//     label >                                    two blanks, a label
//       x : number = 5;                          four blanks, a local
//       add number( x, 3 );                      an instruction
//       other script( x, "text" );               a call of a script
//       return;                                  an instruction without operands
//   }
//
// Literal operands of a call are written by hidden "_create" instructions
// placed before it (one per literal, in operand order); the listing takes them
// back in as the call's operands and shows no line of their own. A "_create"
// whose slot is a declared local of the script is a declaration line.
//
// One code word of a dump ("%3d : %02X %02X %02X %02X : %c%c%c%c : %s%11d : %s"):
//
//   address : the four bytes, lowest first : the same as characters (32..126,
//   else ".") : "S" stack / "O" object space flags and the index : comment
//
// Code that no compiler wrote (an unknown opcode, operands past the end of the
// code, a literal without its "_create", a custom value that names nothing)
// cannot be listed: the operation stops with a failure and, where a note is
// asked for, a "< ... >" note saying why. It never reads outside the code.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

struct parser_t;
struct symbol_t;

// ParserPrintModifiedScriptPrototype2 modes.
#define PROTOTYPE_MODE_UNCHANGED 0
#define PROTOTYPE_MODE_ADD_PARAMETER 1     // a new "number" parameter at the end
#define PROTOTYPE_MODE_REMOVE_PARAMETER 2  // parameter i left out
#define PROTOTYPE_MODE_RETYPE_PARAMETER 3  // parameter i shown with the new type

// The pending-create address when no literal waits for its instruction.
#define DISASM_NO_PENDING_CREATE -1

// Dump file name of a removal, written with the parser's dump flag.
#define DISASM_REMOVAL_COMMANDS_FILE "p-commands-rm.txt"

// --- Lines ---------------------------------------------------------------------

// Replaces *output with the script's first line, its line feed, "{" and a line
// feed, the parameters changed as the mode says (new_name, parameter_index and
// new_type_id serve the modes that need them). A script that already has four
// parameters gets no fifth in mode 1. 0/1.
int32_t ParserPrintModifiedScriptPrototype2( const parser_t *core, const parser_t *local, MString *output,
                                             const symbol_t *script, int32_t mode, const MString *new_name,
                                             int32_t parameter_index, int32_t new_type_id );
// The same for the script of that name. *found (when given) tells whether it
// exists (the output is left alone when not); with found NULL a missing
// script is fatal.
int32_t ParserPrintModifiedScriptPrototype( const parser_t *core, const parser_t *local, MString *output,
                                            const MString *script_name, int32_t mode, const MString *new_name,
                                            int32_t parameter_index, int32_t new_type_id, bool *found );

// Replaces *output (when given) with the literal that starts at code word
// `index`, as source text: "%d" for a number, "%f" for a fractional, a quoted
// escaped text (the word at index is its length), or a custom value's name.
// variable_type must be 1, 2, 3 or custom (fatal otherwise). A literal that
// leaves the code or names nothing fails. 0/1.
int32_t disassemble_var( const parser_t *core, const parser_t *local, const MArray *code, int32_t index,
                         int32_t variable_type, MString *output );
// Replaces *output (when given) with the custom literal whose words at index
// are type id, data length 8, high word, low word: its pseudo-literal's name,
// or for a range without a matching one "%d" / "%f" of the high word. 0/1.
int32_t ParserPairPrintSerializedCustomVariable( const parser_t *core, const parser_t *local, const MArray *code,
                                                 int32_t index, MString *output );

// Replaces *line with the source line of the instruction at *address (empty
// when it shows nothing: "_alloc", a literal's "_create") and moves *address
// past it. script_start is the listed script's start; *pending_create carries
// the first literal "_create" not yet taken in from one call to the next
// (DISASM_NO_PENDING_CREATE at a script's start). *note (when given) becomes
// the instruction's name, or a "< ... >" note when the instruction cannot be
// listed, which fails the call. 0/1.
int32_t disassemble( const parser_t *core, const parser_t *local, const MArray *code, MString *line, MString *note,
                     int32_t *address, int32_t script_start, int32_t *pending_create );

// Replaces *output (when given) with the hex line of the code word at the
// address, which must lie in the parser's code. 0/1.
int32_t print_single_codeword( const parser_t *parser, MString *output, int32_t address, const char *comment );

// Replaces the strings of `lines` (an array of MString) with the listing of one
// script: its first line, one string per shown line (labels before the
// instruction at their address, in table order), and "}\n". With code words,
// each instruction is followed by the hex lines of its words, the first one
// commented with the instruction's name. On a failure the lines added so far
// stay. 0/1.
int32_t ParserDisassembleFunction2( const parser_t *core, const parser_t *local, const symbol_t *script,
                                    MArray *lines, bool with_code_words );

// Replaces *output (when given) with "global %s : %s = %s;\n" for a global
// variable definition (fatal for anything else), its initial value read from
// the code of code_parser. 0/1.
int32_t print_global_var_symbol( const parser_t *core, const parser_t *local, const symbol_t *global,
                                 MString *output, const parser_t *code_parser );

// Writes the listing of all of the local parser's code words to the file of
// that name in the toolchain's dump folder: scripts with their code words,
// global initial values with their declaration, the other words alone
// ("LEADING ZONE" at address 0, "EMPTY ZONE" elsewhere). A file problem goes
// into *error and ends the listing; the call still returns 0. 0/1.
int32_t ShowCommandBuffer( const MString *file_name, const parser_t *core, const parser_t *local, MString *error );
