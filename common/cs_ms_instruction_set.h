// InstructionSet: the instructions one script host offers (name as written in
// Sigilcode, parameter types and names, help text, icon and category per
// opcode), the display names and icons of the categories, and the custom
// variable types its instructions use (ids 7000 + index).
//
// Four sets exist, each built once by its owner and read-only afterwards: the
// client's, the server console's, the sentient (entity) set and the base set
// of the script self-test. Building one, in this order:
//
//   1. InstructionSetInit, InstructionSetCreate, InstructionSetClear
//   2. the base layer: InstructionSetLoadAppend with 90 instructions and 7
//      categories from the base list files, then one
//      InstructionSetSetOneDescription per opcode 0 .. 89
//   3. the host's layer behind it, with its own list files
//      (client 26 / 1, server console 7 / 1, sentient 156 / 14, self-test none)
//   4. InstructionSetConfigure (types 7000 .. 7003), then the host's own types
//      with InstructionSetAppendVmType
//
// Instruction names are unique within a set (the lowest opcode wins a lookup)
// and written in lower case with single blanks, as the tokenizer folds them.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ms_symbol.h"
#include "cs_ms_vm_type.h"
#include "cs_mstring.h"

// The base custom types every set starts with.
#define VARIABLE_TYPE_BOOLEAN 7000
#define VARIABLE_TYPE_ERROR_CONTROL 7001
#define VARIABLE_TYPE_WIDGET_STACK_TYPE 7002
#define VARIABLE_TYPE_WAIT_DURATION 7003
#define INSTRUCTION_SET_BASE_VM_TYPE_QTY 4

// Ordinals of the base enumerations (the custom value keeps them in its high word).
#define BOOLEAN_NO 1
#define BOOLEAN_YES 2
#define ERROR_CONTROL_NEVER 1
#define ERROR_CONTROL_UNTIL_CHECK 2
#define ERROR_CONTROL_ALWAYS 3
#define WIDGET_STACK_VERTICAL 1
#define WIDGET_STACK_HORIZONTAL 2
#define WIDGET_STACK_FLOATING 3

// The layers and their list files (one category per line).
#define INSTRUCTION_SET_BASE_INSTRUCTION_QTY 90
#define INSTRUCTION_SET_BASE_CATEGORY_QTY 7
#define INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY 26
#define INSTRUCTION_SET_CLIENT_CATEGORY_QTY 1
#define INSTRUCTION_SET_SERVER_INSTRUCTION_QTY 7
#define INSTRUCTION_SET_SERVER_CATEGORY_QTY 1
#define INSTRUCTION_SET_SENTIENT_INSTRUCTION_QTY 156
#define INSTRUCTION_SET_SENTIENT_CATEGORY_QTY 14

#define INSTRUCTION_CATEGORIES_BASE_FILE "data\\scripts\\instruction_categories_base.lst"
#define CATEGORY_TEXTURES_BASE_FILE "data\\images\\category_textures_base.lst"
#define INSTRUCTION_CATEGORIES_CLIENT_FILE "data\\scripts\\instruction_categories_client.lst"
#define CATEGORY_TEXTURES_CLIENT_FILE "data\\images\\category_textures_client.lst"
#define INSTRUCTION_CATEGORIES_SERVER_FILE "data\\scripts\\instruction_categories_server.lst"
#define CATEGORY_TEXTURES_SERVER_FILE "data\\images\\category_textures_server.lst"
#define INSTRUCTION_CATEGORIES_SENTIENT_FILE "data\\scripts\\instruction_categories_sentient.lst"
#define CATEGORY_TEXTURES_SENTIENT_FILE "data\\images\\category_textures_sentient.lst"

struct InstructionSet {
    MArray instruction_descriptions;     // Callable; index = opcode
    MArray category_names;               // MString; display name per category
    MArray category_icon_paths;          // MString; parallel to category_names
    MArray instruction_custom_vm_types;  // VmType; element i has type id 7000 + i
};

// What a builder hands to InstructionSetSetOneDescription; not stored. Every
// text may be NULL (stored as an empty string).
struct instruction_description_t {
    int32_t parameter_types[ VM_MAX_NB_PARAMS ];         // 0 for an absent parameter
    const char *parameter_names[ VM_MAX_NB_PARAMS ];
    const char *description;
    const char *name;
    const char *icon;
    int32_t category;
};

// --- Lifecycle -------------------------------------------------------------------

// Empties the four arrays (no storage, no element type).
void InstructionSetInit( InstructionSet *set );
// Gives the arrays their element types (Callable, MString, MString, VmType). Always 0.
int32_t InstructionSetCreate( InstructionSet *set );
// Destroys the four arrays and everything in them.
void InstructionSetDestroy( InstructionSet *set );
// Asserts that all four arrays are empty: a set is built once.
void InstructionSetClear( const InstructionSet *set );

// --- Building --------------------------------------------------------------------

// Appends nb_instructions empty descriptions, then the lines of the two list
// files to category_names and category_icon_paths. A file that cannot be read
// sets *read false and returns 0 at once; when read, each must have given
// exactly nb_categories lines (fatal otherwise). 0/1.
int32_t InstructionSetLoadAppend( InstructionSet *set, int32_t nb_instructions, int32_t nb_categories,
                                  const char *category_names_file, const char *category_icons_file, bool *read );
// Counts the lines of a list file. *read false (and 0) when it cannot be
// read; a readable list with other than `expected` lines fails with
// "category list '%s' has %d lines, %d expected" on the trace, where the
// loader would only assert on it. 0/1.
int32_t InstructionListCheckLines( const char *file_name, int32_t expected, bool *read );
// One layer from its two list files: both checked for nb_categories lines
// (InstructionListCheckLines), then appended (InstructionSetLoadAppend).
// *read false when a list cannot be read: stop there. 0/1.
int32_t InstructionSetLoadCheckedAppend( InstructionSet *set, int32_t nb_instructions, int32_t nb_categories,
                                         const char *names_file, const char *icons_file, bool *read );
// Fills the still-empty description of an opcode (fatal if set before). 0/1.
int32_t InstructionSetSetOneDescription( InstructionSet *set, int32_t opcode,
                                         const instruction_description_t *description );
// Replaces a category's display name; NULL empties it. 0/1.
int32_t InstructionSetSetCategoryName( InstructionSet *set, int32_t category, const char *name );
// Appends an UNDEFINED VmType with id 7000 + its index for the caller to set
// up; *vm_type points into the set until the next append. 0/1.
int32_t InstructionSetAppendVmType( InstructionSet *set, VmType **vm_type );
// Appends and sets up the four base types, which must get ids 7000 .. 7003. 0/1.
int32_t InstructionSetConfigure( InstructionSet *set );

// --- Reading ---------------------------------------------------------------------

int32_t InstructionSetInstructionCount( const InstructionSet *set );
int32_t InstructionSetCategoryCount( const InstructionSet *set );
// The description of an opcode (fatal outside the set).
const Callable *InstructionSetGetDescription( const InstructionSet *set, int32_t opcode );
const MString *InstructionSetGetCategoryName( const InstructionSet *set, int32_t category );
const MString *InstructionSetGetCategoryIconPath( const InstructionSet *set, int32_t category );
// Opcode of the first description whose name equals the text exactly (whole
// length, same bytes); -1 when none or when set is NULL.
int32_t InstructionSetFindInstruction( const InstructionSet *set, const MString *text );
// The same for length bytes of chars.
int32_t InstructionSetFindInstructionChars( const InstructionSet *set, const char *chars, int32_t length );
// Empties the array of parameter_desc_t, then appends one per parameter of the
// opcode up to the first absent one: its type, an empty description, its name.
int32_t InstructionSetFillInstructionParametersInfo2( const InstructionSet *set, int32_t opcode,
                                                      MArray *parameter_descs );
// The custom VmType of an id from 7000; beyond the list is fatal.
const VmType *InstructionSetGetVmTypeByVariableType( const InstructionSet *set, int32_t type_id );
