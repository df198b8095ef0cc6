// parser_static: what the Sigilcode toolchain needs beside the instruction sets
// and that is the same for every parser: the five built-in variable types, the
// display names of the basic types, a few reserved words, the extras that the
// spell editor can insert, and the folder of the toolchain's debug dumps.
//
// Built once on the main thread by the application's creation, before any
// parser exists, in this order:
//
//   ParserStaticCreate             types, names and reserved words
//   ParserStaticConfigure          dump folder "%s/sigilcode" in the logs folder
//   ParserStaticCreateDirectories  the dump folder, only with the debug flag
//   ParserStaticLoad               the two extras list files
//
// Afterwards every thread only reads it; the application's destruction frees
// it once every parser is gone.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

// The spell editor offers this many insertable extras (label, number, text and
// fractional variable); each list file gives exactly one line per extra.
#define SCRIPT_EXTRA_TOTAL_INSERTABLE 4

#define SCRIPT_EXTRA_NAMES_FILE "data\\scripts\\sigilcode_extras.lst"
#define SCRIPT_EXTRA_ICONS_FILE "data\\images\\sigilcode_extras.lst"

// The reserved label that jumps to a script's end.
#define PARSER_STATIC_END_LABEL_NAME "end"
// The temporary name of a script that the spell editor is replacing.
#define PARSER_STATIC_DELETED_NAME "_deleted"
// The choice by which the player types a literal of a custom type.
#define PARSER_STATIC_CUSTOM_VALUE_TEXT "<Custom value>"

struct parser_static_t {
    MArray extra_names;       // MString: display names of the insertable extras
    MArray extra_icon_paths;  // MString: their icon files, in the same order
    MArray builtin_vm_types;  // VmType: the built-in types, index = type id - 1
    MArray basic_type_names;  // MString: "Number", "Fractional", "Text", "Custom"
    MString end_label_name;     // "end"
    MString deleted_name;       // "_deleted"
    MString custom_value_text;  // "<Custom value>"
    MString dump_folder;        // empty until ParserStaticConfigure
};

extern parser_static_t parser_static;

// Every field empty, nothing allocated; cannot fail. Part of the application's
// initialisation.
void ParserStaticInit( void );
// Fills the record: the extras arrays empty (of MString), the five built-in
// types in id order, the four basic type names and the three reserved words.
// The dump folder stays empty. 0/1.
int32_t ParserStaticCreate( void );
// dump_folder = "%s/sigilcode" of the application's logs folder. 0/1.
int32_t ParserStaticConfigure( void );
// With create set (the application's debug flag) makes sure the dump folder
// exists; a folder problem is appended to error (non-empty = refused). Without
// the flag it does nothing. 0/1.
int32_t ParserStaticCreateDirectories( uint8_t create, MString *error );
// Reads the two extras list files over what the arrays held. Each file must
// give exactly SCRIPT_EXTRA_TOTAL_INSERTABLE lines. A file that cannot be read
// or gives another count sets *read false, leaves both arrays empty and
// appends to problem the reason with the file's name; the result is still 0
// (start-up then fails with that text):
//   "Could not read the list file '%s'."
//   "The list file '%s' gives %d lines instead of %d."
// 0/1.
int32_t ParserStaticLoad( bool *read, MString *problem );
// ParserStaticLoad from other list files (the self-tests use it).
int32_t ParserStaticLoadFrom( const MString *names_file, const MString *icons_file, bool *read, MString *problem );
// Frees the arrays and strings and leaves the record empty; harmless twice.
void ParserStaticDestroy( void );
