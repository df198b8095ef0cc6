// Sigilcode variable types: records, set-up of custom types, lookups and the
// check of a custom value against its type.
#include "cs_ms_vm_type.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_static.h"

static const error_module_t error_module[] = { "common\\cs_ms_vm_type.cpp" };

// --- Type ids --------------------------------------------------------------------

bool VariableTypeIsCustom( int32_t type_id )
{
    // One check covers both custom ranges as a single span, from the first instruction-set id up
    // to the last parser id, so any id lying between those bounds also counts as custom.
    return type_id >= VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST && type_id <= VARIABLE_TYPE_CUSTOM_PARSER_LAST;
}

bool VariableTypeIsCustomInstructionSet( int32_t type_id )
{
    return type_id >= VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST &&
           type_id <= VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_LAST;
}

bool VariableTypeIsCustomParser( int32_t type_id )
{
    return type_id >= VARIABLE_TYPE_CUSTOM_PARSER_FIRST && type_id <= VARIABLE_TYPE_CUSTOM_PARSER_LAST;
}

// Built-in ids form the contiguous block from VARIABLE_TYPE_NUMBER through VARIABLE_TYPE_LABEL.
// VmTypeDeserialize and the scope lookups rely on this test to send those ids to the built-in
// table rather than to the custom arrays.
static bool VariableTypeIsBuiltIn( int32_t type_id )
{
    return type_id >= VARIABLE_TYPE_NUMBER && type_id <= VARIABLE_TYPE_LABEL;
}

// --- Custom-value encoding ---------------------------------------------------------

int64_t CustomValueFromHighWord( uint32_t high )
{
    // A custom value carries its 32-bit payload in the high word and leaves the low word zero. For
    // example, high 3 gives 0x0000000300000000. Shifting as unsigned avoids signed overflow when
    // the top bit of high is set.
    return (int64_t)( (uint64_t)high << 32 );
}

uint32_t CustomValueHighWord( int64_t value )
{
    // Reverses CustomValueFromHighWord. The low word is dropped, so any bits there do not affect
    // the result.
    return (uint32_t)( (uint64_t)value >> 32 );
}

int64_t CustomValueFromOrdinal( int32_t ordinal )
{
    // Enumerated values store their ordinal in the high word, so ordinal 2 becomes 2 << 32. This
    // matches the values VmTypeEnumAppendPseudoLiteral gives its pseudo-literals and the ordinal
    // VmTypeCheckValue reads back.
    return CustomValueFromHighWord( (uint32_t)ordinal );
}

int64_t CustomValueFromInt32( int32_t value )
{
    return CustomValueFromHighWord( (uint32_t)value );
}

static uint32_t FloatBits( float value )
{
    uint32_t bits;
    // memcpy copies the float's bit pattern into an integer without breaking aliasing rules. The
    // bits are kept exactly, so range bounds can be stored in int32 fields and restored unchanged.
    memcpy( &bits, &value, sizeof( bits ) );
    return bits;
}

static float FloatFromBits( uint32_t bits )
{
    float value;
    memcpy( &value, &bits, sizeof( value ) );
    return value;
}

int64_t CustomValueFromFloat( float value )
{
    // The float's raw bits, not its numeric value, go into the high word. For example, 1.0f has
    // bits 0x3F800000 and becomes 0x3F80000000000000.
    return CustomValueFromHighWord( FloatBits( value ) );
}

int32_t CustomValueToInt32( int64_t value )
{
    return (int32_t)CustomValueHighWord( value );
}

float CustomValueToFloat( int64_t value )
{
    return FloatFromBits( CustomValueHighWord( value ) );
}

int64_t MCustomVariableGetValue( const MCustomVariable *custom )
{
    M_ASSERT( custom != NULL );
    // words[1] is the high half and words[0] the low half, which is the same split
    // MCustomVariableSetValue writes.
    return (int64_t)( ( (uint64_t)custom->data.words[ 1 ] << 32 ) | custom->data.words[ 0 ] );
}

void MCustomVariableSetValue( MCustomVariable *custom, int64_t value )
{
    M_ASSERT( custom != NULL );
    // The low 32 bits go to words[0] and the high 32 bits to words[1], so MCustomVariableGetValue
    // rebuilds the same 64-bit value.
    custom->data.words[ 0 ] = (uint32_t)(uint64_t)value;
    custom->data.words[ 1 ] = (uint32_t)( (uint64_t)value >> 32 );
}

// --- Record operations -----------------------------------------------------------

void VmTypeInit( VmType *vm_type )
{
    M_ASSERT( vm_type != NULL );
    vm_type->type_id = 0;
    vm_type->type = VM_TYPE_UNDEFINED;
    vm_type->base_type = 0;
    // -1 is used as the "no icon" value here and in every VmTypeSet* function.
    vm_type->icon_resource_id = -1;
    vm_type->range_min = 0;
    vm_type->range_max = 0;
    vm_type->default_value = 0;
    MStringInit( &vm_type->name );
    MStringInit( &vm_type->display_name );
    // Init only prepares the members. VmTypeCreate must still create the pseudo-literal array with
    // its element class before any literal is appended.
    MArrayInit( &vm_type->pseudo_literals );
}

int32_t VmTypeCreate( VmType *vm_type )
{
    M_ASSERT( vm_type != NULL );
    // Binding the array to pseudo_literal_class_methods lets the generic array copy, compare,
    // serialize and free each PseudoLiteral, including its strings.
    return MArrayCreate( &vm_type->pseudo_literals, (int32_t)sizeof( PseudoLiteral ), &pseudo_literal_class_methods );
}

void VmTypeDestroy( VmType *vm_type )
{
    M_ASSERT( vm_type != NULL );
    MStringDestroy( &vm_type->name );
    MStringDestroy( &vm_type->display_name );
    MArrayDestroy( &vm_type->pseudo_literals );
}

int32_t VmTypeSerialize( const VmType *vm_type, MArray *bytes )
{
    M_ASSERT( vm_type != NULL && bytes != NULL );
    // The 64-bit default is written as two 32-bit words, low first. VmTypeDeserialize reads them
    // back as words[6] (low) and words[7] (high), so the two orders must stay in step.
    uint64_t default_value = (uint64_t)vm_type->default_value;
    // The write order is type_id, type, base_type, icon, min, max, default low, default high,
    // name, display name, pseudo-literals. It has to match the reading order in VmTypeDeserialize
    // exactly.
    if ( MArrayUint8AppendInt32( bytes, vm_type->type_id ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, vm_type->type ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, vm_type->base_type ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, vm_type->icon_resource_id ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, vm_type->range_min ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, vm_type->range_max ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, (uint32_t)default_value ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, (uint32_t)( default_value >> 32 ) ) != SUCCESS ||
         MStringSerialize( &vm_type->name, bytes ) != SUCCESS ||
         MStringSerialize( &vm_type->display_name, bytes ) != SUCCESS ||
         MArraySerialize( &vm_type->pseudo_literals, bytes ) != SUCCESS ) {
        // If any append fails, the bytes already appended stay in the array; this function does
        // not roll them back.
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmTypeDeserialize( VmType *vm_type, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( vm_type != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    uint32_t words[ 8 ];
    // The fixed fields are read whatever flag comes in (the string reader
    // below sets it afresh), so they answer to a flag of their own.
    bool read = true;
    // Eight 32-bit words hold the six int32 fields plus the two halves of default_value. Input
    // that runs short is reported through *valid as bad data, not as an error return.
    for ( int32_t i = 0; i < 8; i++ ) {
        if ( !MArrayUint8ReadUint32( bytes, cursor, &read, &words[ i ] ) ) {
            *valid = false;
            return SUCCESS;
        }
    }
    int32_t type_id = (int32_t)words[ 0 ];
    int32_t kind = (int32_t)words[ 1 ];
    // The lookups treat a built-in record outside ids 1 .. 5 (or a custom id
    // posing as built-in) as a broken invariant, so a stored type must not
    // bring one in.
    if ( kind < VM_TYPE_ENUMERATED || kind > VM_TYPE_UNDEFINED ||
         ( kind == VM_TYPE_BUILT_IN ) != VariableTypeIsBuiltIn( type_id ) ) {
        *valid = false;
        return SUCCESS;
    }
    // From this point the record is being overwritten. If a later string or array read fails or is
    // invalid, the fixed fields already hold the new values.
    vm_type->type_id = type_id;
    vm_type->type = kind;
    vm_type->base_type = (int32_t)words[ 2 ];
    vm_type->icon_resource_id = (int32_t)words[ 3 ];
    vm_type->range_min = (int32_t)words[ 4 ];
    vm_type->range_max = (int32_t)words[ 5 ];
    vm_type->default_value = (int64_t)( ( (uint64_t)words[ 7 ] << 32 ) | words[ 6 ] );
    // MStringDeserialize resets *valid, so each step checks it before the next read goes on from
    // the cursor.
    if ( MStringDeserialize( &vm_type->name, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MStringDeserialize( &vm_type->display_name, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MArrayDeserialize( &vm_type->pseudo_literals, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmTypeCopy( VmType *target, const VmType *source )
{
    M_ASSERT( target != NULL && source != NULL );
    // Copying a record onto itself returns at once, so the string and array copies below never
    // read from the same members they write into.
    if ( target == source ) {
        return SUCCESS;
    }
    target->type_id = source->type_id;
    target->type = source->type;
    target->base_type = source->base_type;
    target->icon_resource_id = source->icon_resource_id;
    target->range_min = source->range_min;
    target->range_max = source->range_max;
    target->default_value = source->default_value;
    // On failure the scalar fields are already copied, and some strings may be too, so the target
    // can end up part old, part new.
    if ( MStringCopy( &target->name, &source->name ) != SUCCESS ||
         MStringCopy( &target->display_name, &source->display_name ) != SUCCESS ||
         MArrayCopy( &target->pseudo_literals, &source->pseudo_literals ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void VmTypeDump( const VmType *vm_type, int32_t indentation, FILE *file )
{
    (void)vm_type;
    (void)indentation;
    (void)file;
}

bool VmTypeIsEqual( const VmType *a, const VmType *b )
{
    M_ASSERT( a != NULL && b != NULL );
    // Every field is compared, including the pseudo-literal arrays. Two records that differ only
    // in one literal's display name are therefore not equal.
    return a->type_id == b->type_id && a->type == b->type && a->base_type == b->base_type &&
           a->icon_resource_id == b->icon_resource_id && a->range_min == b->range_min &&
           a->range_max == b->range_max && a->default_value == b->default_value &&
           MStringIsEqual( &a->name, &b->name ) && MStringIsEqual( &a->display_name, &b->display_name ) &&
           MArrayIsEqual( &a->pseudo_literals, &b->pseudo_literals );
}

int32_t VmTypeMemorySize( const VmType *vm_type )
{
    M_ASSERT( vm_type != NULL );
    return (int32_t)sizeof( VmType ) + MStringHeapSize( &vm_type->name ) + MStringHeapSize( &vm_type->display_name ) +
           MArrayMemorySize( &vm_type->pseudo_literals ) - (int32_t)sizeof( MArray );
}

// This table lets generic containers of VmType records initialize, create, copy, compare,
// serialize and free them through the functions above. The scope arrays searched below hold such
// records.
const ClassMethods vm_type_class_methods = {
    CLASS_METHOD( initializer, VmTypeInit ),
    CLASS_METHOD( constructor, VmTypeCreate ),
    CLASS_METHOD( destructor, VmTypeDestroy ),
    CLASS_METHOD( serializer, VmTypeSerialize ),
    CLASS_METHOD( deserializer, VmTypeDeserialize ),
    CLASS_METHOD( copy_operator, VmTypeCopy ),
    CLASS_METHOD( dumper, VmTypeDump ),
    CLASS_METHOD( comparator, VmTypeIsEqual ),
    CLASS_METHOD( memory_size, VmTypeMemorySize ),
};

// --- Set-up of a type ------------------------------------------------------------

// An absent name leaves the string empty (its buffer kept for the next name).
static int32_t CopyName( MString *target, const char *name )
{
    if ( name == NULL ) {
        MStringEmpty( target );
        return SUCCESS;
    }
    // A non-null name replaces the string's whole content.
    return MStringCopyChars( target, name );
}

static int32_t VmTypeSetNames( VmType *vm_type, const char *name, const char *display_name )
{
    // If the display name fails, the new name is already stored.
    if ( CopyName( &vm_type->name, name ) != SUCCESS || CopyName( &vm_type->display_name, display_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Appends a pseudo-literal; on failure the type keeps the ones it had.
static int32_t VmTypeAppendPseudoLiteral( VmType *vm_type, int64_t value, const char *name, const char *display_name )
{
    // The size before appending is the index the new entry will have. For example, with 2 literals
    // the new one lands at index 2, and this same count is where the array is truncated back to on
    // failure.
    int32_t count = MArraySize( &vm_type->pseudo_literals );
    if ( MArrayAppendEmpty( &vm_type->pseudo_literals ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The element pointer is taken after the append, because appending may move the array's
    // storage.
    PseudoLiteral *pseudo_literal = &MARRAY_AT( &vm_type->pseudo_literals, PseudoLiteral, count );
    pseudo_literal->value = value;
    pseudo_literal->aux_id = PSEUDO_LITERAL_AUX_ID_NONE;
    if ( CopyName( &pseudo_literal->name, name ) != SUCCESS ||
         CopyName( &pseudo_literal->display_name, display_name ) != SUCCESS ) {
        // Truncating removes the half-built entry, so a failed call leaves exactly the literals
        // that were there before.
        MArrayTruncate( &vm_type->pseudo_literals, count );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmTypeSetBuiltIn( VmType *vm_type, int32_t type_id, const char *name, const char *display_name )
{
    M_ASSERT( vm_type != NULL );
    // Unlike the other setters, this one writes type_id and resets every range and default field.
    // It can therefore overwrite a record of any kind.
    M_ASSERT( VariableTypeIsBuiltIn( type_id ) );
    vm_type->type_id = type_id;
    vm_type->type = VM_TYPE_BUILT_IN;
    vm_type->base_type = 0;
    vm_type->icon_resource_id = -1;
    vm_type->range_min = 0;
    vm_type->range_max = 0;
    vm_type->default_value = 0;
    if ( VmTypeSetNames( vm_type, name, display_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmTypeSetEnum( VmType *vm_type, const char *name, const char *display_name )
{
    M_ASSERT( vm_type != NULL );
    M_ASSERT( vm_type->type == VM_TYPE_UNDEFINED );
    vm_type->type = VM_TYPE_ENUMERATED;
    vm_type->icon_resource_id = -1;
    // Ordinals start at 1, so the default is the first pseudo-literal appended later. Ordinal 0 is
    // never valid; see VmTypeCheckValue.
    vm_type->default_value = CustomValueFromOrdinal( 1 );
    if ( VmTypeSetNames( vm_type, name, display_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmTypeEnumAppendPseudoLiteral( VmType *vm_type, const char *name, const char *display_name )
{
    M_ASSERT( vm_type != NULL );
    M_ASSERT( vm_type->type == VM_TYPE_ENUMERATED );
    // Each literal's ordinal is one more than the current count. The first appended gets ordinal 1
    // and the third gets ordinal 3, so a literal's index is always its ordinal minus 1.
    int32_t ordinal = MArraySize( &vm_type->pseudo_literals ) + 1;
    if ( VmTypeAppendPseudoLiteral( vm_type, CustomValueFromOrdinal( ordinal ), name, display_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmTypeSetFlags( VmType *vm_type, const char *name, const char *display_name, const char *empty_name,
                        const char *empty_display_name )
{
    M_ASSERT( vm_type != NULL );
    M_ASSERT( vm_type->type == VM_TYPE_UNDEFINED );
    // The flags layout needs an empty array here, because the empty-set literal must land at index
    // 0 for the bit numbering below to hold.
    M_ASSERT( MArrayIsEmpty( & vm_type->pseudo_literals ) );
    vm_type->type = VM_TYPE_FLAGS;
    vm_type->icon_resource_id = -1;
    vm_type->default_value = 0;
    if ( VmTypeSetNames( vm_type, name, display_name ) != SUCCESS ||
         VmTypeAppendPseudoLiteral( vm_type, 0, empty_name, empty_display_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmTypeFlagsAppendPseudoLiteral( VmType *vm_type, const char *name, const char *display_name )
{
    M_ASSERT( vm_type != NULL );
    M_ASSERT( vm_type->type == VM_TYPE_FLAGS );
    M_ASSERT( MArraySize( & vm_type->pseudo_literals ) >= 1 );
    // The empty set takes the first place, so flag k is the (k + 2)-th entry.
    int32_t new_bit = MArraySize( &vm_type->pseudo_literals ) - 1;
    // Shifting a 64-bit 1 by 64 or more is undefined, so at most 64 flags fit.
    M_ASSERT( new_bit < 64 );
    // Flag values are plain bit masks in the whole 64-bit value, not in the high word. With only
    // the empty entry present, the first flag gets 1, the next 2, then 4.
    if ( VmTypeAppendPseudoLiteral( vm_type, (int64_t)( (uint64_t)1 << new_bit ), name, display_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmTypeSetRangeInteger( VmType *vm_type, const char *name, const char *display_name, int32_t minimum,
                               int32_t maximum, int32_t default_value )
{
    M_ASSERT( vm_type != NULL );
    M_ASSERT( vm_type->type == VM_TYPE_UNDEFINED );
    vm_type->type = VM_TYPE_RANGE;
    // Integer bounds are stored as plain int32s, while the default goes into the high word.
    // VmTypeCheckValue compares the high word of a value against range_min and range_max.
    vm_type->base_type = VM_TYPE_RANGE_BASE_INTEGER;
    vm_type->icon_resource_id = -1;
    vm_type->range_min = minimum;
    vm_type->range_max = maximum;
    vm_type->default_value = CustomValueFromInt32( default_value );
    if ( VmTypeSetNames( vm_type, name, display_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmTypeSetRangeFloat( VmType *vm_type, const char *name, const char *display_name, float minimum,
                             float maximum, float default_value )
{
    M_ASSERT( vm_type != NULL );
    M_ASSERT( vm_type->type == VM_TYPE_UNDEFINED );
    vm_type->type = VM_TYPE_RANGE;
    // Only the type kind is set here; all other range fields are filled in by
    // VmTypeSetRangeFloat2.
    if ( VmTypeSetRangeFloat2( vm_type, name, display_name, minimum, maximum, default_value ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmTypeSetRangeFloat2( VmType *vm_type, const char *name, const char *display_name, float minimum,
                              float maximum, float default_value )
{
    M_ASSERT( vm_type != NULL );
    // VmTypeSetRangeFloat2 never touches type. That lets VmTypeSetRangeFloat first change an
    // undefined record to a range, and lets VmTypeOverrideRangeFloat re-specify an existing range
    // record, even one that had an integer base.
    vm_type->base_type = VM_TYPE_RANGE_BASE_FLOAT;
    vm_type->icon_resource_id = -1;
    // The bounds are stored as float bit patterns inside the int32 fields. VmTypeCheckValue turns
    // them back into floats before comparing, so they must never be compared as integers.
    vm_type->range_min = (int32_t)FloatBits( minimum );
    vm_type->range_max = (int32_t)FloatBits( maximum );
    vm_type->default_value = CustomValueFromFloat( default_value );
    if ( VmTypeSetNames( vm_type, name, display_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmTypeOverrideRangeFloat( VmType *vm_type, const char *name, const char *display_name, float minimum,
                                  float maximum, float default_value )
{
    M_ASSERT( vm_type != NULL );
    M_ASSERT( vm_type->type == VM_TYPE_RANGE );
    // Names, base type, bounds and default are all replaced; only type_id, type and the
    // pseudo-literals stay.
    if ( VmTypeSetRangeFloat2( vm_type, name, display_name, minimum, maximum, default_value ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Queries on one type -------------------------------------------------------------

int32_t VmTypePseudoLiteralValueToIndex( const VmType *vm_type, int64_t value )
{
    M_ASSERT( vm_type != NULL );
    M_ASSERT( vm_type->type == VM_TYPE_ENUMERATED || vm_type->type == VM_TYPE_FLAGS ||
              vm_type->type == VM_TYPE_RANGE );
    // This is a linear search that returns the index of the first entry with an equal value, or
    // -1. For a flags type, value 0 gives index 0, and a union of several flags gives -1 because
    // no single entry holds it.
    for ( int32_t i = 0; i < MArraySize( &vm_type->pseudo_literals ); i++ ) {
        if ( MARRAY_AT( &vm_type->pseudo_literals, PseudoLiteral, i ).value == value ) {
            return i;
        }
    }
    return -1;
}

const PseudoLiteral *VmTypeFindPseudoLiteralByName( const VmType *vm_type, const MString *name )
{
    M_ASSERT( vm_type != NULL );
    // This returns the first literal whose name matches, or NULL. The pointer points into the
    // array and is valid only while that array is unchanged.
    for ( int32_t i = 0; i < MArraySize( &vm_type->pseudo_literals ); i++ ) {
        const PseudoLiteral *pseudo_literal = &MARRAY_AT( &vm_type->pseudo_literals, PseudoLiteral, i );
        if ( MStringIsEqual( &pseudo_literal->name, name ) ) {
            return pseudo_literal;
        }
    }
    return NULL;
}

int32_t VmTypeListPseudoLiterals( const VmType *vm_type, MArray *string_array )
{
    M_ASSERT( vm_type != NULL && string_array != NULL );
    M_ASSERT( string_array->element_size == (int32_t)sizeof( MString ) );
    // Display names are appended in literal order. If an append fails, the names already added
    // stay in string_array.
    for ( int32_t i = 0; i < MArraySize( &vm_type->pseudo_literals ); i++ ) {
        const PseudoLiteral *pseudo_literal = &MARRAY_AT( &vm_type->pseudo_literals, PseudoLiteral, i );
        if ( MArrayAppend( string_array, &pseudo_literal->display_name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

const VmType *VmTypeArrayFindByName( const MArray *vm_types, const MString *name )
{
    // Types are searched in array order, and the first name match wins.
    for ( int32_t i = 0; i < MArraySize( vm_types ); i++ ) {
        const VmType *vm_type = &MARRAY_AT( vm_types, VmType, i );
        if ( MStringIsEqual( &vm_type->name, name ) ) {
            return vm_type;
        }
    }
    return NULL;
}

const PseudoLiteral *VmTypeArrayFindPseudoLiteralByName( const MArray *vm_types, const MString *name,
                                                         int32_t *type_id )
{
    // Types are tried in array order. The first type owning a literal with that name wins, and
    // *type_id is written only on a match and only when the pointer is given.
    for ( int32_t i = 0; i < MArraySize( vm_types ); i++ ) {
        const VmType *vm_type = &MARRAY_AT( vm_types, VmType, i );
        const PseudoLiteral *pseudo_literal = VmTypeFindPseudoLiteralByName( vm_type, name );
        if ( pseudo_literal != NULL ) {
            if ( type_id != NULL ) {
                *type_id = vm_type->type_id;
            }
            return pseudo_literal;
        }
    }
    return NULL;
}

// --- Lookups in a scope ------------------------------------------------------------

static const VmType *VmTypeArrayFindById( const MArray *vm_types, int32_t type_id )
{
    // Custom arrays must never hold a built-in record; built-ins are found only through the table
    // indexed by id in VmTypeScopeBuiltIn.
    for ( int32_t i = 0; i < MArraySize( vm_types ); i++ ) {
        const VmType *vm_type = &MARRAY_AT( vm_types, VmType, i );
        if ( vm_type->type_id == type_id ) {
            M_ASSERT( vm_type->type != VM_TYPE_BUILT_IN );
            return vm_type;
        }
    }
    return NULL;
}

static const VmType *VmTypeScopeBuiltIn( const vm_type_scope_t *scope, int32_t type_id )
{
    M_ASSERT( scope->builtin_vm_types != NULL );
    M_ASSERT( type_id - 1 < MArraySize( scope->builtin_vm_types ) );
    // The built-in table is indexed by id minus 1. For example, VARIABLE_TYPE_NUMBER at id 1 sits
    // at index 0, and the assertion below checks that the table order matches.
    const VmType *vm_type = &MARRAY_AT( scope->builtin_vm_types, VmType, type_id - 1 );
    M_ASSERT( vm_type->type_id == type_id );
    return vm_type;
}

const VmType *VmTypeScopeFindById( const vm_type_scope_t *scope, int32_t type_id )
{
    M_ASSERT( scope != NULL );
    if ( VariableTypeIsBuiltIn( type_id ) ) {
        return VmTypeScopeBuiltIn( scope, type_id );
    }
    if ( VariableTypeIsCustomInstructionSet( type_id ) ) {
        // Instruction-set types are indexed directly by offset from the first instruction-set id,
        // so their array order fixes their ids. An offset past the end gives NULL here.
        int32_t index = type_id - VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST;
        if ( index >= MArraySize( scope->instruction_set_vm_types ) ) {
            return NULL;
        }
        return &MARRAY_AT( scope->instruction_set_vm_types, VmType, index );
    }
    if ( VariableTypeIsCustomParser( type_id ) ) {
        // The local parser's own types are searched before the core's, so a local type with the
        // same id hides the core one.
        const VmType *vm_type = VmTypeArrayFindById( scope->local_own_vm_types, type_id );
        if ( vm_type == NULL ) {
            vm_type = VmTypeArrayFindById( scope->core_own_vm_types, type_id );
        }
        return vm_type;
    }
    return NULL;
}

const VmType *VmTypeScopeGetById( const vm_type_scope_t *scope, int32_t type_id )
{
    M_ASSERT( scope != NULL );
    // VARIABLE_TYPE_UNKNOWN maps to no record. Any other non-custom, non-built-in id fails the
    // assertion below.
    if ( type_id == VARIABLE_TYPE_UNKNOWN ) {
        return NULL;
    }
    if ( VariableTypeIsBuiltIn( type_id ) ) {
        return VmTypeScopeBuiltIn( scope, type_id );
    }
    if ( VariableTypeIsCustomInstructionSet( type_id ) ) {
        int32_t index = type_id - VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST;
        // Unlike VmTypeScopeFindById, this expects the id to exist and asserts instead of
        // returning NULL. For parser ids, though, it can still return NULL.
        M_ASSERT( index < MArraySize( scope->instruction_set_vm_types ) );
        return &MARRAY_AT( scope->instruction_set_vm_types, VmType, index );
    }
    M_ASSERT( VariableTypeIsCustomParser( type_id ) );
    return VmTypeScopeFindById( scope, type_id );
}

int32_t VmTypeScopeGetBaseType( const vm_type_scope_t *scope, int32_t type_id )
{
    M_ASSERT( scope != NULL );
    // Every id from VARIABLE_TYPE_NUMBER up to VARIABLE_TYPE_UNKNOWN is its own base type and is
    // returned unchanged.
    if ( type_id >= VARIABLE_TYPE_NUMBER && type_id <= VARIABLE_TYPE_UNKNOWN ) {
        return type_id;
    }
    M_ASSERT( VariableTypeIsCustom( type_id ) );
    const VmType *vm_type = VmTypeScopeFindById( scope, type_id );
    if ( vm_type == NULL ) {
        // A custom id that names no type in the scope reports unknown rather than failing.
        return VARIABLE_TYPE_UNKNOWN;
    }
    if ( vm_type->type == VM_TYPE_RANGE ) {
        // A range type answers with its base_type, so callers treat an integer or float range like
        // its underlying kind. Enumerated and flags types answer with their own id.
        return vm_type->base_type;
    }
    M_ASSERT( vm_type->type_id == type_id );
    return type_id;
}

const VmType *VmTypeScopeFindByName( const vm_type_scope_t *scope, const MString *name )
{
    M_ASSERT( scope != NULL );
    // Of the built-in types only these three are declarable; "custom" and
    // "label" serve as instruction parameter types.
    static const int32_t declarable[] = { VARIABLE_TYPE_NUMBER, VARIABLE_TYPE_FLOAT, VARIABLE_TYPE_TEXT };
    for ( int32_t type_id : declarable ) {
        const VmType *vm_type = VmTypeScopeBuiltIn( scope, type_id );
        if ( MStringIsEqual( &vm_type->name, name ) ) {
            return vm_type;
        }
    }
    // After the built-ins, the search goes through the instruction set, then the local parser,
    // then the core. The first match wins, so names earlier in that order hide later ones.
    const VmType *vm_type = VmTypeArrayFindByName( scope->instruction_set_vm_types, name );
    if ( vm_type == NULL ) {
        vm_type = VmTypeArrayFindByName( scope->local_own_vm_types, name );
    }
    if ( vm_type == NULL ) {
        vm_type = VmTypeArrayFindByName( scope->core_own_vm_types, name );
    }
    return vm_type;
}

const PseudoLiteral *VmTypeScopeFindPseudoLiteralByName( const vm_type_scope_t *scope, const MString *name,
                                                         int32_t *type_id )
{
    M_ASSERT( scope != NULL );
    // The search order is the same as for type names: instruction set, then local, then core.
    // *type_id is written by whichever array supplies the match.
    const PseudoLiteral *found = VmTypeArrayFindPseudoLiteralByName( scope->instruction_set_vm_types, name, type_id );
    if ( found == NULL ) {
        found = VmTypeArrayFindPseudoLiteralByName( scope->local_own_vm_types, name, type_id );
    }
    if ( found == NULL ) {
        found = VmTypeArrayFindPseudoLiteralByName( scope->core_own_vm_types, name, type_id );
    }
    return found;
}

// Writes the reason a value does not fit its type into *reason; leaves it
// empty when the value fits. 0/1.
static int32_t VmTypeCheckValue( const VmType *vm_type, int64_t value, MString *reason )
{
    // Enumerated and range values live in the high word, while flags use the whole 64-bit value.
    uint32_t high = CustomValueHighWord( value );
    switch ( vm_type->type ) {
        case VM_TYPE_ENUMERATED: {
            int32_t ordinal = (int32_t)high;
            // The ordinal must lie between 1 and the literal count inclusive. For example, with 3
            // literals, 1 to 3 pass while 0 and 4 fail.
            if ( ordinal < 1 || ordinal > MArraySize( &vm_type->pseudo_literals ) ) {
                return MStringPrintf2( true, reason, "enumerated value '%d' is out of range", ordinal );
            }
            return SUCCESS;
        }
        case VM_TYPE_FLAGS: {
            int32_t n = MArraySize( &vm_type->pseudo_literals );
            // A stored type may claim more flags than a 64-bit set holds.
            if ( n < 2 || n > VM_TYPE_FLAGS_MAX + 1 ) {
                return MStringPrintf2( true, reason, "flags custom type '%d' is not defined correctly",
                                       vm_type->type_id );
            }
            // Any union of defined flags fits; a bit above the highest flag
            // does not.
            uint64_t flags = (uint64_t)value;
            // With n entries there are n - 1 flags, using bits 0 to n - 2. Any value below 1 << (n
            // - 1) is therefore a union of them. For example, n = 4 accepts 0 to 7 and rejects 8.
            // The n - 1 < 64 test avoids an undefined 64-bit shift when all 64 bits are flags, and
            // in that case every value fits.
            if ( n - 1 < 64 && flags >= ( (uint64_t)1 << ( n - 1 ) ) ) {
                return MStringPrintf2( true, reason, "flags value '%llu' is out of range", (unsigned long long)flags );
            }
            return SUCCESS;
        }
        case VM_TYPE_RANGE:
            if ( vm_type->base_type == VM_TYPE_RANGE_BASE_INTEGER ) {
                int32_t v = (int32_t)high;
                // Both bounds are inclusive. For example, with min -5 and max 10, both -5 and 10
                // pass and 11 fails.
                if ( v < vm_type->range_min || v > vm_type->range_max ) {
                    return MStringPrintf2( true, reason, "range value '%d' is out of range", v );
                }
                return SUCCESS;
            }
            if ( vm_type->base_type == VM_TYPE_RANGE_BASE_FLOAT ) {
                // The value and both bounds are turned back from their stored bit patterns before
                // comparing as floats.
                float v = FloatFromBits( high );
                float minimum = FloatFromBits( (uint32_t)vm_type->range_min );
                float maximum = FloatFromBits( (uint32_t)vm_type->range_max );
                if ( v < minimum || v > maximum ) {
                    return MStringPrintf2( true, reason, "range value '%f' is out of range", (double)v );
                }
                return SUCCESS;
            }
            return MStringPrintf2( true, reason, "corrupted data: unknown range base type '%d'", vm_type->base_type );
        // Built-in records put no limit on the value.
        case VM_TYPE_BUILT_IN: return SUCCESS;
        default:
            return MStringPrintf2( true, reason, "corrupted data: unknown custom sub-type '%d'", vm_type->type );
    }
}

int32_t VmTypeScopeCustomVariableValidate( const vm_type_scope_t *scope, const MCustomVariable *value,
                                           MString *error )
{
    M_ASSERT( scope != NULL );
    // Without an error text there is nobody to tell.
    if ( error == NULL ) {
        return SUCCESS;
    }
    MString reason;
    MStringInit( &reason );
    int32_t result = SUCCESS;
    if ( value == NULL ) {
        result = MStringCopyChars( &reason, "no data" );
    } else if ( value->data_length != MCUSTOMVARIABLE_DATA_LENGTH ) {
        result = MStringCopyChars( &reason, "corrupted data" );
    } else {
        // The id comes with the value (a script, a save file): an id that names
        // no type is reported, never asserted.
        const VmType *vm_type = VmTypeScopeFindById( scope, value->type );
        if ( vm_type == NULL ) {
            result = MStringPrintf2( true, &reason, "unknown custom type id '%d'", value->type );
        } else {
            result = VmTypeCheckValue( vm_type, MCustomVariableGetValue( value ), &reason );
        }
    }
    // The reason is written into error, with a prefix, only when the check itself succeeded and
    // found a problem. A fitting value leaves error untouched.
    if ( result == SUCCESS && !MStringIsEmpty( &reason ) ) {
        result = MStringPrintf2( true, error, "assertion failed for a custom type variable: %s", MStringText( &reason ) );
    }
    // The reason string is freed on every path before the result is returned.
    MStringDestroy( &reason );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Lookups across parsers --------------------------------------------------------

void VmTypeScopeFromParsers( vm_type_scope_t *scope, const parser_t *core, const parser_t *local )
{
    // Only the local parser is required. Without a core parser, the core array is NULL, and
    // without an instruction set, the instruction-set array is NULL.
    M_ASSERT( scope != NULL && local != NULL );
    scope->builtin_vm_types = &parser_static.builtin_vm_types;
    scope->instruction_set_vm_types =
        local->instruction_set != NULL ? &local->instruction_set->instruction_custom_vm_types : NULL;
    scope->local_own_vm_types = &local->own_vm_types;
    scope->core_own_vm_types = core != NULL ? &core->own_vm_types : NULL;
}

const VmType *ParserGetOwnVmTypeByTypeId( const parser_t *parser, int32_t type_id )
{
    M_ASSERT( parser != NULL );
    // This searches only this parser's own types, with no instruction-set, built-in or core
    // fallback.
    return VmTypeArrayFindById( &parser->own_vm_types, type_id );
}

const VmType *GetVmTypeByTypeIdWrapper( const parser_t *core, const parser_t *local, int32_t type_id )
{
    vm_type_scope_t scope;
    // The scope holds only pointers into the parsers and shared static data. It is rebuilt on
    // every call, so the result always reflects the parsers' current arrays.
    VmTypeScopeFromParsers( &scope, core, local );
    return VmTypeScopeGetById( &scope, type_id );
}

int32_t GetBaseType( const parser_t *core, const parser_t *local, int32_t type_id )
{
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );
    // Range types resolve to their base through the same local-then-core order as the other
    // lookups.
    return VmTypeScopeGetBaseType( &scope, type_id );
}

const VmType *ParserFindVmTypeByName( const parser_t *core, const parser_t *local, const MString *name )
{
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );
    return VmTypeScopeFindByName( &scope, name );
}

const VmType *ParserFindOwnVmTypeByName( const parser_t *parser, const MString *name )
{
    M_ASSERT( parser != NULL );
    // This searches only this parser's own types; built-in names such as number are not found
    // here.
    return VmTypeArrayFindByName( &parser->own_vm_types, name );
}

const PseudoLiteral *ParserFindPseudoLiteralByName( const parser_t *core, const parser_t *local,
                                                    const MString *name, int32_t *type_id )
{
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );
    return VmTypeScopeFindPseudoLiteralByName( &scope, name, type_id );
}

const PseudoLiteral *ParserFindOwnPseudoLiteralByName( const parser_t *parser, const MString *name,
                                                       int32_t *type_id )
{
    M_ASSERT( parser != NULL );
    // This covers only this parser's own types, whereas ParserFindPseudoLiteralByName also
    // searches the instruction set and the core.
    return VmTypeArrayFindPseudoLiteralByName( &parser->own_vm_types, name, type_id );
}

int32_t VmTypeCustomVariableValidate( const parser_t *core, const parser_t *local, const MCustomVariable *value,
                                      MString *error )
{
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );
    // On failure, the trace is pushed once more here on top of the one pushed inside the scope
    // check.
    if ( VmTypeScopeCustomVariableValidate( &scope, value, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
