// The scripts that structure loot carries: the scrolls' written spells and
// the entity scripts of affixes (the starter dagger's), compiled once when
// the world is created and copied onto each item as it is generated.
//
// Why not compile at generation: the loot is made on the chunk saver, and a
// compile links against the sentient host's library, whose parser the server
// thread uses at the same time; and a script file is outside input, which
// must not stop the saver halfway through a chunk. So world creation reads
// and compiles each file once, the way it will sit on an item (into an empty
// parser of the entity scripts, behind the sentient library), and keeps the
// compiled parser's stored form. Generation only reads these bytes into the
// item's empty parser: nothing shared is written, nothing is compiled.
//
// A file that does not compile is listed in the creation's problems text as
//   "Script '%s': %s\n"   (path as spelled in the data, compiler message)
// and stays in the table as refused; an item whose affix names it, or names
// a file that is not in the table, is logged and left without the script.
//
// Layout: paths[ i ] (as spelled by the templates and the world's scroll
// list, '\' or '/'), starts[ i ] the offset of its stored parser in bytes
// (-1 refused). The table is read-only once the world is made.
#pragma once

#include <cstdint>

#include "cs_manifest.h"
#include "cs_marray.h"
#include "cs_ms_parser.h"
#include "cs_mstring.h"

struct MetaObjectTypes;

#define AFFIX_SCRIPT_REFUSED ( -1 )

// The starter dagger's script, as the starter room's template names it.
#define AFFIX_SCRIPT_DAGGER_FILE "data\\scripts\\dagger.sigil"

struct AffixScripts {
    MArray paths;   // MString
    MArray starts;  // int32: offset in bytes, or AFFIX_SCRIPT_REFUSED
    MArray bytes;   // uint8: the stored parsers, one after the other
};

void AffixScriptsInit( AffixScripts *scripts );
void AffixScriptsDestroy( AffixScripts *scripts );

// Empties the table, then compiles each path once (a path already in the
// table is skipped), each into a fresh parser configured like an entity's
// (EntityScriptsConfigureParser) behind core. Problems are appended to
// error_text; the table keeps the refused path. 0/1 (memory).
int32_t AffixScriptsCompile( AffixScripts *scripts, const MArray *paths, parser_t *core, const Manifest *manifest,
                             MString *error_text );
// The paths world creation compiles: the world's scroll list, the dagger's
// script, then every script affix of the templates, in their order. 0/1.
int32_t AffixScriptsCollectPaths( const MArray *script_filenames, const MetaObjectTypes *types, MArray *paths );

// The index of the path in the table (exact text), or -1.
int32_t AffixScriptsFind( const AffixScripts *scripts, const MString *path );
bool AffixScriptIsCompiled( const AffixScripts *scripts, int32_t index );
// Reads compiled script index into target, a created and configured parser
// that holds no script yet. A refused script, or a target that already holds
// one, leaves target as it was and a reason in *refusal. 0/1 (memory).
int32_t AffixScriptCopyInto( const AffixScripts *scripts, int32_t index, parser_t *target, MString *refusal );
