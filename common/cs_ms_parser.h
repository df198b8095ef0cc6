// parser_t: the container of compiled Sigilcode. It holds the code words that
// the virtual machine runs, the symbol table that names scripts, labels,
// variables and types, the parser's own custom types (ids 8000 .. 9999) and the
// managed variables of its globals.
//
// Every script host owns parsers: the client (its parser and a scratch parser),
// the server (a console parser with its scratch parser, and "__common" with the
// core libraries), every player socket (a scratch parser) and every scripted
// entity (its own parser). A parser is changed only on its owner's thread.
//
// Two code spaces meet at run time: the common space (a host's shared parser)
// and the object space (an entity's own parser). Addresses and variable
// operands carry ADDR_OBJECT_SPACE for the object space and ADDR_IN_STACK for a
// frame slot (cs_managed_var.h).
//
// Address 0 of non-empty code holds the filler word 1 (the opcode of "_halt1"),
// written by the merges when the target is empty, so no script starts at 0 and
// 0 never serves as a script address.
//
// Stored form (little-endian, appended to a byte array); the restore point,
// global_var_qty, the error message, the instruction set, the dump flag, the
// code proof and a library's constants are not part of it:
//
//   MArray      byte_code       int32 count, int32 element size 4, the words
//   MArray      symbol table    int32 count, int32 element size, each symbol_t
//   MArray      own_vm_types    int32 count, int32 element size, each VmType
//   VarManager  var_manager     int32 logfile, then the MArray of MManagedVar
//
// Reading it back recomputes global_var_qty from the symbol table (global i
// owns managed variable i), so a parser read from a save file can take further
// appends; entries and types that could not have come from our own compiler
// clear the valid flag.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_ms_symbol_table.h"
#include "cs_mstring.h"
#include "cs_mvariant.h"
#include "cs_var_manager.h"

struct InstructionSet;

// The word at address 0 of non-empty code: the opcode of "_halt1".
#define PARSER_BYTE_CODE_FILLER 1
// restore_point_code_length when no restore point is set.
#define PARSER_NO_RESTORE_POINT -1

// What the code validator proved of a parser's code (cs_ms_validate.h), kept
// for the execution loop. Every change of the code made by the parser, link,
// merge and edit functions drops it; the loop also trusts it only while the
// code still has the address and length it was proved on, and only for the
// handler table it was proved against.
struct ParserCodeProof {
    uint8_t *starts;    // one byte per word: 1 where an instruction of a checked script starts
    const void *code;   // byte_code.elements when proved
    const void *table;  // the handler table it was proved against
    int32_t words;      // byte_code.nb_elements when proved
    int32_t accepted;   // 0: refused (starts NULL), not tried again until the code changes
};

struct parser_t {
    MArray byte_code;             // int32 code words; index = code address
    SymbolTable symbol_table;     // its table holds symbol_t
    MArray own_vm_types;          // VmType: ids 8000 .. 9999
    VarManager var_manager;       // managed variables; id = index
    int32_t restore_point_code_length;     // PARSER_NO_RESTORE_POINT: none
    int32_t restore_point_symbol_count;
    int32_t restore_point_global_var_qty;
    int32_t global_var_qty;        // global variable definitions; global i owns variable i
    MString error_message;         // message of the last compilation; empty = none
    InstructionSet *instruction_set;  // not owned; the host's set
    uint8_t dump_files;               // write the toolchain's debug dumps
    ParserCodeProof code_proof;       // none (all zero) until the validator runs
    // A library's constants (ParserKeepLibraryConstants), indexed by managed
    // variable id: 1 for a constant, and the value the library gave it. Not
    // stored; none (NULL, 0) but in a parser that a library was loaded into.
    uint8_t *constant_flags;
    MVariant *constant_values;
    int32_t constant_count;  // entries of both: the highest constant's id + 1
};

// --- A library's constants -----------------------------------------------------
//
// A host whose library's globals are constants (it gives each a value and
// never writes it, and every spell of the host reads the same value) keeps
// them once the library is loaded. A spell's write to one is then refused
// with a script error and leaves the value as it was (the execution loop,
// cs_ms_vm_base.h). A library whose globals are shared state (the
// self-test's, whose scripts change them) keeps none.

// Marks every global variable of the parser as a constant and keeps its
// current value (after the library's link has created them); replaces what
// an earlier call kept. 0/1.
int32_t ParserKeepLibraryConstants( parser_t *parser );
// Forgets the constants (the values kept are freed).
void ParserDropLibraryConstants( parser_t *parser );
// The name of the global whose managed variable is id, or NULL.
const MString *ParserConstantName( const parser_t *parser, int32_t id );

// --- Record operations -------------------------------------------------------

// The four arrays empty without element types, no restore point, no globals,
// no error message, no instruction set.
void parser_tInit( parser_t *parser );
// parser_tInit, then the arrays get their element types (int32 words,
// symbol_t, VmType, MManagedVar). Always 0.
int32_t parser_tCreate( parser_t *parser );
// Stores the host's log word, its instruction set and the dump flag (the
// application's debug flag). The var manager keeps a 32-bit word that travels
// in the stored form, so a log file is recorded as 1 and none as 0: the
// file's address would differ from run to run.
void ParserConfigure( parser_t *parser, FILE *log_file, InstructionSet *instruction_set, uint8_t dump_files );
// Destroys the arrays with their elements and the error message, then
// parser_tInit.
void parser_tDestroy( parser_t *parser );
// Appends the stored form. 0/1.
int32_t parser_tSerialize( const parser_t *parser, MArray *bytes );
// Reads the stored form into a created parser, replacing its four parts.
// Stops as soon as *valid is cleared (set it true before the read, as for
// any record read field by field). Afterwards no restore point is set and
// global_var_qty is recomputed. 0/1.
int32_t parser_tDeserialize( parser_t *parser, const MArray *bytes, int32_t *cursor, bool *valid );
// The stored parts compare equal: code, symbols, own types, var manager.
bool parser_tIsEqual( const parser_t *a, const parser_t *b );
// sizeof( parser_t ) plus every heap byte the parser owns.
int32_t parser_tMemorySize( const parser_t *parser );

// Forgets what the validator proved of the code: called by whatever changes
// the code words in place (the code is proved again before it is trusted).
void ParserCodeChanged( parser_t *parser );

// --- Merges and the restore point --------------------------------------------

// Appends the filler word when the code is empty. 0/1.
int32_t ParserByteCodeFillerIfNecessary( parser_t *parser );
// Remembers the code length, the symbol count and global_var_qty for
// ParserRestore (the compilation drivers set it before a merge).
void ParserSetRestorePoint( parser_t *parser );
// Appends an analyzed, unlinked parser to another: its code behind the
// target's, its definitions and unresolved references with their addresses
// moved by the target's code length and global indices by the target's
// global count, its own types; resolved type names and string literals are
// dropped. 0/1.
int32_t ParserMerge( parser_t *target, const parser_t *source );
// ParserMerge that moves the entries' texts instead of copying them: the
// source's carried entries keep their numbers but are left with empty texts.
// For a scratch parser whose content is not read again before it is emptied
// (the compilation drivers). 0/1.
int32_t ParserMergeTaking( parser_t *target, parser_t *source );
// Copies the scripts named in `script_names` (MString) of a linked parser
// without globals into p_main (a scroll's spells into an entity). The caller
// sets the restore point before and links p_main alone afterwards. Calls
// between copied scripts land on the copies in p_main's object space; calls
// of common-space scripts stay as they are; a call of a script of p_to_insert
// that was not copied becomes unresolved again for the link to settle. 0/1.
int32_t ParserMergePrelinked( parser_t *p_main, const parser_t *p_to_insert, const MArray *script_names );
// Rolls back code, symbols and global_var_qty to the restore point (which
// must be set); own types and managed variables added since stay.
void ParserRestore( parser_t *parser );

// Number of global variable definitions in the symbol table.
int32_t ParserCountGlobalVariables( const parser_t *parser );
