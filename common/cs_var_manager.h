// VarManager: the managed variables of one compiled-script container
// (parser_t). A variable's id is its index in `list`; slots never move and are
// never removed, only freed (count 0) and reused first-fit from index 0, so ids
// stay stable across a save and a load.
//
// Every script value goes through here: the linker creates the globals (count
// 1, held by the parser), the create instructions make locals, a call raises
// the count of every argument it shares with the callee and leaving a frame
// lowers them again; a variable that drops to 0 is freed.
//
// The accessors take a reference: an id, possibly carrying the operand bits of
// cs_managed_var.h, which they mask off (ADDR_INDEX). Each accessor comes twice:
// on the parser that owns the manager, and on the manager itself. A reference
// outside the list, a dead variable or a value of another type than the
// accessor's is a fatal assertion: the compiler and linker guarantee that every
// operand names a live variable of its parameter's type.
//
// Serialized form (little-endian, appended to a byte array):
//
//   int32   logfile
//   MArray  list      int32 count, int32 element size (32), each MManagedVar
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_managed_var.h"
#include "cs_marray.h"
#include "cs_mcustomvariable.h"
#include "cs_mstring.h"

struct parser_t;

struct VarManager {
    uint32_t logfile;  // the owner's log word; only copied, compared, stored and dumped here
    MArray list;       // MManagedVar; id = index
};

// --- Record operations -----------------------------------------------------------

// Empty list, no storage, no element type.
void VarManagerInit( VarManager *manager );
// list becomes an array of MManagedVar. Always 0.
int32_t VarManagerCreate( VarManager *manager );
void VarManagerDestroy( VarManager *manager );
// logfile, then the target's list is emptied and receives copies of all source
// variables (free slots included).
int32_t VarManagerCopy( VarManager *target, const VarManager *source );
int32_t VarManagerSerialize( const VarManager *manager, MArray *bytes );
// Does not set *valid first; short input clears it and still returns 0.
int32_t VarManagerDeserialize( VarManager *manager, const MArray *bytes, int32_t *cursor, bool *valid );
void VarManagerDump( const VarManager *manager, int32_t indentation, FILE *file );
bool VarManagerIsEqual( const VarManager *a, const VarManager *b );
// sizeof( VarManager ) - sizeof( MArray ) + the list's memory size.
int32_t VarManagerMemorySize( const VarManager *manager );

extern const ClassMethods var_manager_class_methods;

// --- Variables -------------------------------------------------------------------

// Takes the first free slot, or appends one when none is free; gives it the
// default of the variant type (MTYPE_INT32 0, MTYPE_FLOAT 0.0, MTYPE_STRING
// empty, MTYPE_CUSTOM_VARIABLE type 0 with eight zero bytes) and count 1.
// Writes its id. 0/1 (growing the list or the text may fail).
int32_t VarManagerAddVariable( VarManager *manager, int32_t variant_type, int32_t *id );
// Number of live variables (count above 0); for checks and tests.
int32_t VarManagerLiveCount( const VarManager *manager );

void VarManagerIncreaseCount( VarManager *manager, int32_t reference );
// At 0 the value is released and the slot is free.
void VarManagerDecreaseCount( VarManager *manager, int32_t reference );
// The count of a variable (any, free slots included).
int32_t VarManagerGetCount( const VarManager *manager, int32_t reference );

int32_t VarManagerInt( const VarManager *manager, int32_t reference );
float VarManagerFloat( const VarManager *manager, int32_t reference );
// The variable's own text; handlers may empty or overwrite it in place.
MString *VarManagerString( VarManager *manager, int32_t reference );
MCustomVariable *VarManagerCustomVariable( VarManager *manager, int32_t reference );
// The variant itself, whatever its type (live variables only).
MVariant *VarManagerVariant( VarManager *manager, int32_t reference );

void VarManagerSetInt( VarManager *manager, int32_t reference, int32_t value );
void VarManagerSetFloat( VarManager *manager, int32_t reference, float value );
// A copy of the text; NULL gives an empty text. 0/1.
int32_t VarManagerSetString( VarManager *manager, int32_t reference, const MString *text );
// A copy of size - 1 bytes of chars (size counts the NUL, as in
// MVariantSetString); NULL chars give an empty text. 0/1.
int32_t VarManagerSetChars( VarManager *manager, int32_t reference, const char *chars, int32_t size );
// A custom variable keeps its place and gets all 16 bytes of the value; any
// other variable becomes a custom value of type 0, data length 8, then gets
// the value when one is given. Always 0.
int32_t VarManagerSetCustomVariable( VarManager *manager, int32_t reference, const MCustomVariable *value );

// --- The same on the parser that owns the manager --------------------------------

void VarManagerIncreaseCount( parser_t *parser, int32_t reference );
void VarManagerDecreaseCount( parser_t *parser, int32_t reference );
int32_t VarManagerInt( const parser_t *parser, int32_t reference );
float VarManagerFloat( const parser_t *parser, int32_t reference );
MString *VarManagerString( parser_t *parser, int32_t reference );
MCustomVariable *VarManagerCustomVariable( parser_t *parser, int32_t reference );
void VarManagerSetInt( parser_t *parser, int32_t reference, int32_t value );
void VarManagerSetFloat( parser_t *parser, int32_t reference, float value );
int32_t VarManagerSetString( parser_t *parser, int32_t reference, const MString *text );
int32_t VarManagerSetChars( parser_t *parser, int32_t reference, const char *chars, int32_t size );
int32_t VarManagerSetCustomVariable( parser_t *parser, int32_t reference, const MCustomVariable *value );
