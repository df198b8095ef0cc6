// The compilation drivers: Sigilcode text in, code in a host's parser out.
// Every script host calls them: the client and the server for their consoles
// and core libraries, the players' and the entities' hosts for spells and
// one-line commands, the spell editor for one line alone.
//
// A compilation involves up to three parsers:
//
//   core     the common space: the host's shared parser with its libraries
//   local    the object space: an entity's own parser; optional
//   scratch  where one text is tokenized and analyzed before it is merged
//            into the local parser, or into the core parser without one
//
// Pipeline of an append:
//
//   tokenize -> analyze (into scratch) -> restore point on the target
//   -> merge scratch into target -> link -> kept, or rolled back
//
// Compile errors are not failures: a numbered message ("Line %d : Parser error
// 1xx", "Line %d : Analyzer error 2xx", "Linker error 3xx", or a "Compiler
// error 4xx" of the drivers below) lands in the caller's error string and the
// call returns 0. A non-empty error string means the text was refused and the
// target parser is byte for byte what it was before the call: its code,
// symbols, own types and managed variables. Non-zero results are internal
// failures (allocation, a dump), also rolled back, with a trace frame.
//
// The drivers' own messages:
//
//   401  a one-line command holds "{", "}" or a keyword that opens a script,
//        a global, a type or an object: a command is only ever the body of
//        its one-shot script
//   402  a name the analyzer left unclassified (it would break the merge)
//   403  an empty line given to the one-line compile
//
// A parser is compiled only on its owner's thread; the drivers take no locks.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ms_parser.h"
#include "cs_mstring.h"

struct Manifest;

// The format a one-shot command is presented as. The command's own tokens go
// between the wrapper's, never its raw text (see ParserAppendInteractive).
#define PARSER_INTERACTIVE_FORMAT "script %s() { %s; }"
// The compilation name of one-shot commands (dumps, linker).
#define PARSER_INTERACTIVE_COMPILATION_NAME "__interactive"
// The dump name of the spell editor's one-line compile.
#define PARSER_SINGLE_LINE_DUMP_NAME "single_line"

// Tokenizes and analyzes one text into the scratch parser, which is emptied
// first (its code, symbols and global count; its own types and managed
// variables stay). core (may be NULL) serves scripts and types defined there;
// local is not read. A message goes into *error. 0/1.
int32_t ParseAndAnalyze( const parser_t *core, const parser_t *local, parser_t *scratch, const char *text,
                         int32_t length, const char *name, uint8_t allow_reserved, const Manifest *manifest,
                         MString *error );

// Compiles a text and adds it to the local parser, or to the core parser when
// there is no local one (one of them must be given), then links. *entry_address
// gets the address where the text's code begins, with ADDR_OBJECT_SPACE when
// it went into a local parser behind a core parser, or 0 when nothing was
// added. A local parser given alone is linked as a space of its own, like a
// core parser: its code runs as the common space, so its entry carries no
// object-space bit. 0/1.
int32_t ParserAppend( parser_t *core, parser_t *local, parser_t *scratch, const char *text, int32_t length,
                      const char *name, uint8_t allow_reserved, int32_t *entry_address, const Manifest *manifest,
                      MString *error );

// ParserAppend of a whole file (at most 256,000 bytes), named by its path. A
// file that cannot be read leaves "'%s': %s" (path, reason) in *error. 0/1.
int32_t ParserAppendTextFile( parser_t *core, parser_t *local, parser_t *scratch, const MString *path,
                              const Manifest *manifest, MString *error );

// Compiles one command line as the one-shot script "interactivetmp" and adds
// it like ParserAppend; *entry_address is the script's entry. The command is
// tokenized alone, without the right to the reserved name, and refused (401)
// when it could be anything but the script's body; only then are its tokens
// placed between the wrapper's. Linked into a local parser, the script is
// renamed "_interactive"; the host runs it with a thread whose end removes
// it. 0/1.
int32_t ParserAppendInteractive( parser_t *core, parser_t *local, parser_t *scratch, const MString *command,
                                 int32_t *entry_address, const Manifest *manifest, MString *error );

// Reads a file and tokenizes and analyzes it into the parser itself (emptied
// first; no merge, no link): how libraries are loaded file by file before one
// merge and link. A message gets "File '%s': " with the path in front. 0/1.
int32_t ParserLoadParseAndAnalyzeScriptTextFile( parser_t *parser, const MString *path, const Manifest *manifest,
                                                 MString *error );

// The spell editor's compile of one source line alone, as a line of the script
// "__editor_single_line", into the line parser (its code, symbols and global
// count emptied first). The tokens stay in `tokens` (an array of token_t,
// emptied first) for the editor to read. 0/1.
int32_t ParseAndAnalyzeOneLine( const parser_t *core, parser_t *line_parser, MArray *tokens, const MString *line,
                                MString *error );
