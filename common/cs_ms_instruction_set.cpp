// Instruction sets: what one script host's instructions are called, take and
// show, and the custom types they use.
#include "cs_ms_instruction_set.h"

#include <initializer_list>

#include "cs_error.h"
#include "cs_marray_string.h"
#include "cs_mstring.h"

// Module name for this file's error trace; InstructionListCheckLines passes it to
// ErrorAppendTraceEntry together with its own formatted message.
static const error_module_t error_module[] = { "common\\cs_ms_instruction_set.cpp" };

// --- Lifecycle -------------------------------------------------------------------

void InstructionSetInit( InstructionSet *set )
{
    // Init only empties the arrays. InstructionSetCreate must follow before anything is appended,
    // because the element sizes and class methods are only given there.
    M_ASSERT( set != NULL );
    MArrayInit( &set->instruction_descriptions );
    MArrayInit( &set->category_names );
    MArrayInit( &set->category_icon_paths );
    MArrayInit( &set->instruction_custom_vm_types );
}

int32_t InstructionSetCreate( InstructionSet *set )
{
    M_ASSERT( set != NULL );
    // Each array gets its element size and class methods, so it knows how large a Callable,
    // MString or VmType element is and which methods belong to it. No call here reports failure,
    // so the result is always SUCCESS.
    MArrayCreate( &set->instruction_descriptions, (int32_t)sizeof( Callable ), &callable_class_methods );
    MArrayCreate( &set->category_names, (int32_t)sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &set->category_icon_paths, (int32_t)sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &set->instruction_custom_vm_types, (int32_t)sizeof( VmType ), &vm_type_class_methods );
    return SUCCESS;
}

void InstructionSetDestroy( InstructionSet *set )
{
    // Releases the four arrays with their elements. Every pointer handed out by the getters or by
    // InstructionSetAppendVmType is invalid afterwards.
    M_ASSERT( set != NULL );
    MArrayDestroy( &set->instruction_descriptions );
    MArrayDestroy( &set->category_names );
    MArrayDestroy( &set->category_icon_paths );
    MArrayDestroy( &set->instruction_custom_vm_types );
}

void InstructionSetClear( const InstructionSet *set )
{
    // Changes nothing: it only checks the precondition that the set is still empty, so loading a
    // set a second time fails here. InstructionSetLoadBaseAndLayer calls it first.
    M_ASSERT( set != NULL );
    M_ASSERT( MArrayIsEmpty( &set->instruction_descriptions ) );
    M_ASSERT( MArrayIsEmpty( &set->category_names ) );
    M_ASSERT( MArrayIsEmpty( &set->category_icon_paths ) );
    M_ASSERT( MArrayIsEmpty( &set->instruction_custom_vm_types ) );
}

// --- Building --------------------------------------------------------------------

// Appends a list file's lines and checks their number. *read false: the file
// could not be read and nothing was checked. 0/1.
static int32_t InstructionSetAppendListFile( MArray *strings, const char *file_name, int32_t nb_lines, bool *read )
{
    // The file reader takes an MString, so the C text is copied into one. It is destroyed right
    // after the read.
    MString name;
    MStringInit( &name );
    if ( MStringCopyChars( &name, file_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The size before the read lets the check count only this file's lines. For example,
    // category_names already holds the 7 base lines; a host list of 1 line makes the size 8, and 8
    // − 7 = 1 matches nb_lines 1.
    int32_t before = MArraySize( strings );
    int32_t result = MArrayStringAppendFromFile( strings, &name, read );
    MStringDestroy( &name );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( *read ) {
        // The category indices of the descriptions are fixed in code: a list
        // of another length is a broken build, not player input.
        M_ASSERT( MArraySize( strings ) - before == nb_lines );
    }
    return SUCCESS;
}

int32_t InstructionSetLoadAppend( InstructionSet *set, int32_t nb_instructions, int32_t nb_categories,
                                  const char *category_names_file, const char *category_icons_file, bool *read )
{
    M_ASSERT( set != NULL && read != NULL && category_names_file != NULL && category_icons_file != NULL );
    M_ASSERT( nb_instructions >= 0 && nb_categories >= 0 );
    *read = false;
    // Empty descriptions are appended before either list file is read, so this layer's opcodes
    // exist even when a list then proves unreadable. With zero instructions the append is skipped.
    // Opcodes continue from the previous layer: after the base layer's 90, a client layer of 26
    // takes opcodes 90 .. 115.
    if ( nb_instructions > 0 && MArrayAppendManyEmpty( &set->instruction_descriptions, nb_instructions ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Names are read first. An unreadable names file returns 0 with *read false and the icons file
    // is not touched, so category_names and category_icon_paths only stay parallel when both files
    // were read.
    if ( InstructionSetAppendListFile( &set->category_names, category_names_file, nb_categories, read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*read ) {
        return SUCCESS;
    }
    // The same *read is reused. An unreadable icons file therefore ends with *read false even
    // though the names were already appended.
    if ( InstructionSetAppendListFile( &set->category_icon_paths, category_icons_file, nb_categories, read ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// An absent text leaves the string empty.
static int32_t CopyText( MString *target, const char *text )
{
    // NULL empties the target rather than leaving it as it was, so a reused string never keeps an
    // older text.
    if ( text == NULL ) {
        MStringEmpty( target );
        return SUCCESS;
    }
    return MStringCopyChars( target, text );
}

int32_t InstructionSetSetOneDescription( InstructionSet *set, int32_t opcode,
                                         const instruction_description_t *description )
{
    M_ASSERT( set != NULL && description != NULL );
    // The opcode must already exist, that is, it was appended by InstructionSetLoadAppend.
    M_ASSERT( opcode >= 0 && opcode < MArraySize( &set->instruction_descriptions ) );
    // The pointer stays valid through the whole function, because nothing is appended to
    // instruction_descriptions here.
    Callable *callable = &MARRAY_AT( &set->instruction_descriptions, Callable, opcode );
    // A description is set once; a second one means two builders claim the opcode.
    M_ASSERT( MArrayIsEmpty( & callable->parameter_names ) );
    // A working string lent to every name append and destroyed once after the loop.
    MString scratch;
    MStringInit( &scratch );
    int32_t result = SUCCESS;
    // All VM_MAX_NB_PARAMS slots are copied, absent ones too: a slot of type 0 still gets a name,
    // "" when NULL. After success, parameter_names holds one entry per slot, and entry i matches
    // parameter_types[ i ]. The loop stops at the first failed append.
    for ( int32_t i = 0; i < VM_MAX_NB_PARAMS && result == SUCCESS; i++ ) {
        callable->parameter_types[ i ] = description->parameter_types[ i ];
        result = MArrayStringAppendChars( &callable->parameter_names,
                                          description->parameter_names[ i ] != NULL ? description->parameter_names[ i ] : "",
                                          &scratch );
    }
    MStringDestroy( &scratch );
    // The three texts are copied only once all names succeeded. The || chain stops at the first
    // failure and leaves the later texts untouched.
    if ( result != SUCCESS || CopyText( &callable->description, description->description ) != SUCCESS ||
         CopyText( &callable->name, description->name ) != SUCCESS ||
         CopyText( &callable->icon, description->icon ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The category is stored as given; it is not checked against the number of loaded categories.
    callable->category = description->category;
    return SUCCESS;
}

int32_t InstructionSetSetCategoryName( InstructionSet *set, int32_t category, const char *name )
{
    M_ASSERT( set != NULL );
    // The category must be an existing line of category_names, loaded by InstructionSetLoadAppend.
    // Its icon path is left as it was loaded.
    M_ASSERT( category >= 0 && category < MArraySize( &set->category_names ) );
    if ( CopyText( &MARRAY_AT( &set->category_names, MString, category ), name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t InstructionSetAppendVmType( InstructionSet *set, VmType **vm_type )
{
    M_ASSERT( set != NULL && vm_type != NULL );
    // The size before the append becomes the new type's index, and its id is FIRST + index. For
    // example, after InstructionSetConfigure has appended four types, the first host type gets
    // index 4 and id FIRST + 4.
    int32_t index = MArraySize( &set->instruction_custom_vm_types );
    // Checked before appending, so an id beyond the range is caught before the array grows.
    M_ASSERT( VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST + index <= VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_LAST );
    if ( MArrayAppendEmpty( &set->instruction_custom_vm_types ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The pointer is taken after the append because growing may move the elements. Pointers
    // returned by earlier calls may be stale from here on.
    VmType *appended = &MARRAY_AT( &set->instruction_custom_vm_types, VmType, index );
    appended->type_id = VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST + index;
    // Stays UNDEFINED until the caller sets the type up, as InstructionSetConfigure does with
    // VmTypeSetEnum or VmTypeSetRangeFloat.
    appended->type = VM_TYPE_UNDEFINED;
    *vm_type = appended;
    return SUCCESS;
}

// Appends one base type and checks the id it receives.
static int32_t InstructionSetAppendBaseType( InstructionSet *set, int32_t expected_type_id, VmType **vm_type )
{
    if ( InstructionSetAppendVmType( set, vm_type ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // This ties the base type macros to the order of appends. If any type were appended before
    // InstructionSetConfigure, the boolean type would receive a later id and this check fails.
    M_ASSERT( ( *vm_type )->type_id == expected_type_id );
    return SUCCESS;
}

int32_t InstructionSetConfigure( InstructionSet *set )
{
    M_ASSERT( set != NULL );
    // Each group below short-circuits: the first failing call ends it, and the function returns 1
    // with the types appended so far left in the set. The groups must stay in the order 7000,
    // 7001, 7002, 7003. The pseudo-literals are appended in the same order as the ordinals the
    // header defines for them.
    VmType *vm_type = NULL;
    // Each type is set up completely before the next append, which may move it.
    if ( InstructionSetAppendBaseType( set, VARIABLE_TYPE_BOOLEAN, &vm_type ) != SUCCESS ||
         VmTypeSetEnum( vm_type, "boolean", "Boolean" ) != SUCCESS ||
         VmTypeEnumAppendPseudoLiteral( vm_type, "no", "No" ) != SUCCESS ||
         VmTypeEnumAppendPseudoLiteral( vm_type, "yes", "Yes" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( InstructionSetAppendBaseType( set, VARIABLE_TYPE_ERROR_CONTROL, &vm_type ) != SUCCESS ||
         VmTypeSetEnum( vm_type, "error control", "Error control" ) != SUCCESS ||
         VmTypeEnumAppendPseudoLiteral( vm_type, "never", "Never" ) != SUCCESS ||
         VmTypeEnumAppendPseudoLiteral( vm_type, "until check", "Until check" ) != SUCCESS ||
         VmTypeEnumAppendPseudoLiteral( vm_type, "always", "Always" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( InstructionSetAppendBaseType( set, VARIABLE_TYPE_WIDGET_STACK_TYPE, &vm_type ) != SUCCESS ||
         VmTypeSetEnum( vm_type, "widget stack type", "Widget stack type" ) != SUCCESS ||
         VmTypeEnumAppendPseudoLiteral( vm_type, "vertical", "Vertical" ) != SUCCESS ||
         VmTypeEnumAppendPseudoLiteral( vm_type, "horizontal", "Horizontal" ) != SUCCESS ||
         VmTypeEnumAppendPseudoLiteral( vm_type, "floating", "Floating" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( InstructionSetAppendBaseType( set, VARIABLE_TYPE_WAIT_DURATION, &vm_type ) != SUCCESS ||
         VmTypeSetRangeFloat( vm_type, "wait duration", "Wait duration", 0.0f, 1000000000.0f, 1.0f ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Reading ---------------------------------------------------------------------

int32_t InstructionSetInstructionCount( const InstructionSet *set )
{
    M_ASSERT( set != NULL );
    return MArraySize( &set->instruction_descriptions );
}

int32_t InstructionSetCategoryCount( const InstructionSet *set )
{
    M_ASSERT( set != NULL );
    // The category count is the number of names. The icon paths have the same length only when
    // both lists were read.
    return MArraySize( &set->category_names );
}

const Callable *InstructionSetGetDescription( const InstructionSet *set, int32_t opcode )
{
    M_ASSERT( set != NULL );
    // An opcode outside the set is fatal here, for every caller of this getter.
    M_ASSERT( opcode >= 0 && opcode < MArraySize( &set->instruction_descriptions ) );
    return &MARRAY_AT( &set->instruction_descriptions, Callable, opcode );
}

const MString *InstructionSetGetCategoryName( const InstructionSet *set, int32_t category )
{
    M_ASSERT( set != NULL );
    M_ASSERT( category >= 0 && category < MArraySize( &set->category_names ) );
    return &MARRAY_AT( &set->category_names, MString, category );
}

const MString *InstructionSetGetCategoryIconPath( const InstructionSet *set, int32_t category )
{
    M_ASSERT( set != NULL );
    M_ASSERT( category >= 0 && category < MArraySize( &set->category_icon_paths ) );
    return &MARRAY_AT( &set->category_icon_paths, MString, category );
}

int32_t InstructionSetFindInstructionChars( const InstructionSet *set, const char *chars, int32_t length )
{
    // A NULL set answers -1 before any assert, so a caller without an instruction set can still
    // look up a name.
    if ( set == NULL ) {
        return -1;
    }
    // chars may be NULL only when length is 0.
    M_ASSERT( length >= 0 && ( chars != NULL || length == 0 ) );
    for ( int32_t opcode = 0; opcode < MArraySize( &set->instruction_descriptions ); opcode++ ) {
        const MString *name = &MARRAY_AT( &set->instruction_descriptions, Callable, opcode ).name;
        // Lengths are compared first, so "wait" (4 bytes) is skipped against "wait ticks" (10
        // bytes) without reading a byte. The bytes must then match exactly; no case folding
        // happens here.
        if ( name->len != length ) {
            continue;
        }
        const char *text = MStringText( name );
        int32_t i = 0;
        // i reaches length only when every byte matched.
        while ( i < length && text[ i ] == chars[ i ] ) {
            i++;
        }
        // The first match wins, so with duplicate names the lowest opcode is returned.
        if ( i == length ) {
            return opcode;
        }
    }
    return -1;
}

int32_t InstructionSetFindInstruction( const InstructionSet *set, const MString *text )
{
    // A NULL text is passed to MStringText as is and searched with length 0.
    return InstructionSetFindInstructionChars( set, MStringText( text ), text != NULL ? text->len : 0 );
}

int32_t InstructionSetFillInstructionParametersInfo2( const InstructionSet *set, int32_t opcode,
                                                      MArray *parameter_descs )
{
    // The array must have been created for parameter_desc_t elements, since records are written
    // through that type.
    M_ASSERT( parameter_descs != NULL && parameter_descs->element_size == (int32_t)sizeof( parameter_desc_t ) );
    // InstructionSetGetDescription asserts that the opcode exists.
    const Callable *callable = InstructionSetGetDescription( set, opcode );
    // Emptied first, so the result holds only this opcode's parameters.
    MArrayEmpty( parameter_descs );
    // Stops at the first type 0. For example, "constrain" (opcode 50) has types FRA, FRA, FRA, 0,
    // so it gives three records and the loop ends at i = 3.
    for ( int32_t i = 0; i < VM_MAX_NB_PARAMS && callable->parameter_types[ i ] != 0; i++ ) {
        if ( MArrayAppendEmpty( parameter_descs ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The record is fetched after each append because the append may move earlier records.
        // Only type and name are written; the description stays as the append left it.
        parameter_desc_t *desc = (parameter_desc_t *)MArrayGetLast( parameter_descs );
        desc->type = callable->parameter_types[ i ];
        // The guard matters for a description that was never set, which has no names; it then
        // passes NULL to MStringCopy.
        const MString *name =
            i < MArraySize( &callable->parameter_names ) ? &MARRAY_AT( &callable->parameter_names, MString, i ) : NULL;
        if ( MStringCopy( &desc->name, name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

const VmType *InstructionSetGetVmTypeByVariableType( const InstructionSet *set, int32_t type_id )
{
    M_ASSERT( set != NULL );
    // With the header's ids, 7003 gives index 3, which is the wait duration type when
    // InstructionSetConfigure appended first.
    int32_t index = type_id - VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST;
    M_ASSERT( index >= 0 && index < MArraySize( &set->instruction_custom_vm_types ) );
    return &MARRAY_AT( &set->instruction_custom_vm_types, VmType, index );
}

// --- Layers from list files -----------------------------------------------------

int32_t InstructionListCheckLines( const char *file_name, int32_t expected, bool *read ) {
    *read = false;
    // A local array used only for counting. It is destroyed before the check, and only the count
    // is kept.
    MArray lines;
    MArrayCreate( &lines, (int32_t)sizeof( MString ), &mstring_class_methods );
    MString name;
    MStringInit( &name );
    // The file is read only if the name copy succeeded. On a failure of either step, everything is
    // still cleaned up before 1 is returned.
    int32_t result = MStringCopyChars( &name, file_name );
    if ( result == SUCCESS ) {
        result = MArrayStringAppendFromFile( &lines, &name, read );
    }
    const int32_t count = MArraySize( &lines );
    MArrayDestroy( &lines );
    MStringDestroy( &name );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // An unreadable list is not an error here: the result is 0 with *read false. Only a readable
    // list of the wrong length fails.
    if ( *read && count != expected ) {
        MString message;
        MStringInit( &message );
        // The formatted message is attached with this module, function and line. If formatting
        // itself fails, a plain trace is pushed instead. Either way the result is 1.
        if ( MStringPrintf2( true, &message, "category list '%s' has %d lines, %d expected", file_name, (int)count,
                             (int)expected ) == SUCCESS ) {
            ErrorAppendTraceEntry( MStringText( &message ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        } else {
            ERROR_PUSH_TRACE();
        }
        MStringDestroy( &message );
        return 1;
    }
    return SUCCESS;
}

int32_t InstructionSetLoadCheckedAppend( InstructionSet *set, int32_t nb_instructions, int32_t nb_categories,
                                         const char *names_file, const char *icons_file, bool *read ) {
    // The loader takes a list of another length for a bug; it is the
    // installation's fault, and the player is told which file.
    for ( const char *file_name : { names_file, icons_file } ) {
        // Both files are checked against nb_categories. An unreadable names file breaks out before
        // the icons file; an unreadable icons file ends the loop. In both cases control falls
        // through to InstructionSetLoadAppend, which resets *read and reads both files again.
        if ( InstructionListCheckLines( file_name, nb_categories, read ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !*read ) {
            break;
        }
    }
    // A list that cannot be read is left to the loader, which appends the
    // layer's empty descriptions and reports it through *read.
    if ( InstructionSetLoadAppend( set, nb_instructions, nb_categories, names_file, icons_file, read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
