// Control definitions: the record, its defaults, its serialized form (laid out
// in the header) and its one-line dump.
#include "cs_control_definition.h"

#include <cstring>
#include <initializer_list>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_mstream.h"

// Module name for this file's error traces.
static const error_module_t error_module[] = { "common\\cs_control_definition.cpp" };


// --- Kinds -------------------------------------------------------------------------

bool ControlStackTypeIsValid( int32_t type )
{
    // Stack kinds are taken as one contiguous run of values from CONTROL_STACK_VERTICAL to
    // CONTROL_STACK_FREE; a stack kind numbered outside it counts as invalid here and in
    // ControlIsStack.
    return type >= CONTROL_STACK_VERTICAL && type <= CONTROL_STACK_FREE;
}

bool ControlWidgetTypeIsValid( int32_t type )
{
    // Widget kinds likewise run from CONTROL_IMAGE to CONTROL_LINE; the deserializer refuses any
    // record whose kind lies in neither run.
    return type >= CONTROL_IMAGE && type <= CONTROL_LINE;
}

bool ControlTypeIsValid( int32_t type )
{
    return ControlStackTypeIsValid( type ) || ControlWidgetTypeIsValid( type );
}

const char *ControlTypeDumpName( int32_t type )
{
    // Every name is six characters, padded with spaces, so the kind column lines up in the dump; a
    // value outside the known kinds prints UNKNWN instead of failing.
    switch ( type ) {
    case CONTROL_STACK_VERTICAL: return "STACKV";
    case CONTROL_STACK_HORIZONTAL: return "STACKH";
    case CONTROL_STACK_FREE: return "STACKF";
    case CONTROL_IMAGE: return "IMAGE ";
    case CONTROL_LABEL: return "LABEL ";
    case CONTROL_BUTTON: return "BUTTON";
    case CONTROL_IMAGEBUTTON: return "IMGBUT";
    case CONTROL_IMAGEBUTTON_ALT: return "IMGBTA";
    case CONTROL_TEXTEDIT: return "TXTEDT";
    case CONTROL_DROPDOWNLIST: return "DROPDN";
    case CONTROL_CHECKBOX: return "CHECKB";
    case CONTROL_LINE: return "LINE  ";
    default: return "UNKNWN";
    }
}

// --- Defaults ----------------------------------------------------------------------

void ControlDefinitionEmpty( control_definition_t *control )
{
    // Resets every field to its default while keeping the texts and the entries array, which must
    // already exist; Create calls it right after making the array.
    M_ASSERT( control != NULL );
    MStringEmpty( &control->text );
    MStringEmpty( &control->action );
    MStringEmpty( &control->drag_action );
    MStringEmpty( &control->drop_action );
    MArrayEmpty( &control->entries );
    control->type = CONTROL_LABEL;
    // The default range is plus and minus 2147483647, the int32 span without INT32_MIN; Serialize
    // writes both doubles whether or not has_range is set.
    control->range_min = -2147483647.0;
    control->range_max = 2147483647.0;
    control->nb_decimals = 0;
    control->has_range = 0;
    control->enforce_numeric = 0;
    control->enabled = 1;
    control->state_fallthrough = 0;
    control->state_distribute = 0;
    control->x_ref = -1;
    control->y_ref = -1;
    control->width_ref = -1;
    control->height_ref = -1;
    control->spacing_x = 20;
    control->spacing_y = 20;
    control->padding_left = 0;
    control->padding_right = 0;
    control->padding_top = 0;
    control->padding_bottom = 0;
    control->selected_entry = 0;
    control->selectable = 0;
    control->scrollable = 0;
    control->drop_zone_id = 0;
    control->drag_target_zone_mask = 0;
    control->image_resource_id = -1;
    control->color[ 0 ] = 0.25f;
    control->color[ 1 ] = 0.25f;
    control->color[ 2 ] = 0.25f;
    control->style = 0;
    control->id = -1;
    control->horizontal_alignment = 0;
    control->vertical_alignment = 0;
}

// --- Type operations ---------------------------------------------------------------

void control_definition_tInit( control_definition_t *control )
{
    // Leaves every scalar zero and the four texts and the entries array in their initial state,
    // with no array created yet; Create must follow before the record is used.
    M_ASSERT( control != NULL );
    // Zeroing the whole record keeps the padding defined as well.
    memset( control, 0, sizeof( *control ) );
    MStringInit( &control->text );
    MStringInit( &control->action );
    MStringInit( &control->drag_action );
    MStringInit( &control->drop_action );
    MArrayInit( &control->entries );
}

int32_t control_definition_tCreate( control_definition_t *control )
{
    M_ASSERT( control != NULL );
    // Entries are MStrings handled through mstring_class_methods, so copying, comparing and
    // serializing the array work entry by entry.
    MArrayCreate( &control->entries, (int32_t)sizeof( MString ), &mstring_class_methods );
    ControlDefinitionEmpty( control );
    return SUCCESS;
}

void control_definition_tDestroy( control_definition_t *control )
{
    M_ASSERT( control != NULL );
    // Frees the texts and the entries; the scalars need no release.
    MStringDestroy( &control->text );
    MStringDestroy( &control->action );
    MStringDestroy( &control->drag_action );
    MStringDestroy( &control->drop_action );
    MArrayDestroy( &control->entries );
}

int32_t control_definition_tCopy( control_definition_t *target, const control_definition_t *source )
{
    M_ASSERT( target != NULL && source != NULL );
    // Copying a record onto itself is a no-op.
    if ( target == source ) {
        return SUCCESS;
    }
    // The texts and entries go first. If one fails, the call returns 1 with the earlier texts
    // already replaced and every scalar of the target still the old one.
    if ( MStringCopy( &target->text, &source->text ) != SUCCESS ||
         MStringCopy( &target->action, &source->action ) != SUCCESS ||
         MStringCopy( &target->drag_action, &source->drag_action ) != SUCCESS ||
         MStringCopy( &target->drop_action, &source->drop_action ) != SUCCESS ||
         MArrayCopy( &target->entries, &source->entries ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A scalar added to the record must also be added here, to Serialize, Deserialize and IsEqual,
    // and to the dump if it is to be shown.
    target->type = source->type;
    target->range_min = source->range_min;
    target->range_max = source->range_max;
    target->nb_decimals = source->nb_decimals;
    target->has_range = source->has_range;
    target->enforce_numeric = source->enforce_numeric;
    target->enabled = source->enabled;
    target->state_fallthrough = source->state_fallthrough;
    target->state_distribute = source->state_distribute;
    target->x_ref = source->x_ref;
    target->y_ref = source->y_ref;
    target->width_ref = source->width_ref;
    target->height_ref = source->height_ref;
    target->spacing_x = source->spacing_x;
    target->spacing_y = source->spacing_y;
    target->padding_left = source->padding_left;
    target->padding_right = source->padding_right;
    target->padding_top = source->padding_top;
    target->padding_bottom = source->padding_bottom;
    target->selected_entry = source->selected_entry;
    target->selectable = source->selectable;
    target->scrollable = source->scrollable;
    target->drop_zone_id = source->drop_zone_id;
    target->drag_target_zone_mask = source->drag_target_zone_mask;
    target->image_resource_id = source->image_resource_id;
    target->color[ 0 ] = source->color[ 0 ];
    target->color[ 1 ] = source->color[ 1 ];
    target->color[ 2 ] = source->color[ 2 ];
    target->style = source->style;
    target->id = source->id;
    target->horizontal_alignment = source->horizontal_alignment;
    target->vertical_alignment = source->vertical_alignment;
    return SUCCESS;
}

int32_t control_definition_tSerialize( const control_definition_t *control, MArray *bytes )
{
    M_ASSERT( control != NULL && bytes != NULL );
    // The order and width of each write is the wire layout: int32 kind, four texts, entries, two
    // doubles, six bytes, ten int16 values, six int32, three floats, two int32 and two bytes.
    // Deserialize reads the same sequence and control_definition_tSerializedSize counts it, so all
    // three change together.
    bool failed = MArrayUint8AppendInt32( bytes, control->type ) != SUCCESS ||
                  MStringSerialize( &control->text, bytes ) != SUCCESS ||
                  MStringSerialize( &control->action, bytes ) != SUCCESS ||
                  MStringSerialize( &control->drag_action, bytes ) != SUCCESS ||
                  MStringSerialize( &control->drop_action, bytes ) != SUCCESS ||
                  MArraySerialize( &control->entries, bytes ) != SUCCESS ||
                  MArrayUint8AppendDouble( bytes, control->range_min ) != SUCCESS ||
                  MArrayUint8AppendDouble( bytes, control->range_max ) != SUCCESS ||
                  MArrayUint8AppendUint8( bytes, control->nb_decimals ) != SUCCESS ||
                  MArrayUint8AppendUint8( bytes, control->has_range ) != SUCCESS ||
                  MArrayUint8AppendUint8( bytes, control->enforce_numeric ) != SUCCESS ||
                  MArrayUint8AppendUint8( bytes, control->enabled ) != SUCCESS ||
                  MArrayUint8AppendUint8( bytes, control->state_fallthrough ) != SUCCESS ||
                  MArrayUint8AppendUint8( bytes, control->state_distribute ) != SUCCESS ||
                  MArrayUint8AppendInt16( bytes, control->x_ref ) != SUCCESS ||
                  MArrayUint8AppendInt16( bytes, control->y_ref ) != SUCCESS ||
                  MArrayUint8AppendInt16( bytes, control->width_ref ) != SUCCESS ||
                  MArrayUint8AppendInt16( bytes, control->height_ref ) != SUCCESS ||
                  MArrayUint8AppendInt16( bytes, control->spacing_x ) != SUCCESS ||
                  MArrayUint8AppendInt16( bytes, control->spacing_y ) != SUCCESS ||
                  MArrayUint8AppendInt16( bytes, control->padding_left ) != SUCCESS ||
                  MArrayUint8AppendInt16( bytes, control->padding_right ) != SUCCESS ||
                  MArrayUint8AppendInt16( bytes, control->padding_top ) != SUCCESS ||
                  MArrayUint8AppendInt16( bytes, control->padding_bottom ) != SUCCESS ||
                  MArrayUint8AppendInt32( bytes, control->selected_entry ) != SUCCESS ||
                  MArrayUint8AppendInt32( bytes, control->selectable ) != SUCCESS ||
                  MArrayUint8AppendInt32( bytes, control->scrollable ) != SUCCESS ||
                  MArrayUint8AppendInt32( bytes, control->drop_zone_id ) != SUCCESS ||
                  MArrayUint8AppendInt32( bytes, control->drag_target_zone_mask ) != SUCCESS ||
                  MArrayUint8AppendInt32( bytes, control->image_resource_id ) != SUCCESS ||
                  MArrayUint8AppendFloat( bytes, control->color[ 0 ] ) != SUCCESS ||
                  MArrayUint8AppendFloat( bytes, control->color[ 1 ] ) != SUCCESS ||
                  MArrayUint8AppendFloat( bytes, control->color[ 2 ] ) != SUCCESS ||
                  MArrayUint8AppendInt32( bytes, control->style ) != SUCCESS ||
                  MArrayUint8AppendInt32( bytes, control->id ) != SUCCESS ||
                  MArrayUint8AppendUint8( bytes, control->horizontal_alignment ) != SUCCESS ||
                  MArrayUint8AppendUint8( bytes, control->vertical_alignment ) != SUCCESS;
    if ( failed ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t control_definition_tDeserialize( control_definition_t *control, const MArray *bytes, int32_t *cursor,
                                         bool *valid )
{
    M_ASSERT( control != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // A record reached after an earlier failure is skipped. Malformed bytes end with SUCCESS and
    // *valid false; 1 is returned only when reading a text or the entries fails outright.
    if ( !*valid ) {
        return SUCCESS;
    }
    int32_t type = 0;
    MArrayUint8ReadInt32( bytes, cursor, valid, &type );
    if ( !*valid ) {
        return SUCCESS;
    }
    // The client lays out and draws by kind; a kind it does not know has no
    // meaning there, so the whole record is refused.
    if ( !ControlTypeIsValid( type ) ) {
        *valid = false;
        return SUCCESS;
    }
    // The kind is stored only once it is known to be valid.
    control->type = type;
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &control->text ) != SUCCESS ||
         MArrayUint8ReadStringField( bytes, cursor, valid, &control->action ) != SUCCESS ||
         MArrayUint8ReadStringField( bytes, cursor, valid, &control->drag_action ) != SUCCESS ||
         MArrayUint8ReadStringField( bytes, cursor, valid, &control->drop_action ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Each entry takes at least its 4-byte length: a count the bytes left
    // cannot hold is refused before the array reserves room for it.
    if ( *valid ) {
        // The count is peeked on a copy of the cursor, so ReadArrayField still finds it at
        // *cursor.
        int32_t peek = *cursor;
        int32_t count = 0;
        MArrayUint8ReadInt32( bytes, &peek, valid, &count );
        // Worked case: with 110 bytes in all and peek at 100 after the count, a count of 3 needs
        // 12 bytes against 110 - 100 - 4 = 6 left, and is refused. A negative count is refused
        // too, and the int64 product keeps a huge count from wrapping.
        if ( *valid && ( count < 0 || (int64_t)count * 4 > (int64_t)bytes->nb_elements - peek - 4 ) ) {
            *valid = false;
        }
    }
    if ( MArrayUint8ReadArrayField( bytes, cursor, valid, &control->entries ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // These reads' return values are not checked; the caller learns of a short or bad record only
    // through *valid.
    MArrayUint8ReadDouble( bytes, cursor, valid, &control->range_min );
    MArrayUint8ReadDouble( bytes, cursor, valid, &control->range_max );
    MArrayUint8ReadUint8( bytes, cursor, valid, &control->nb_decimals );
    MArrayUint8ReadUint8( bytes, cursor, valid, &control->has_range );
    MArrayUint8ReadUint8( bytes, cursor, valid, &control->enforce_numeric );
    MArrayUint8ReadUint8( bytes, cursor, valid, &control->enabled );
    MArrayUint8ReadUint8( bytes, cursor, valid, &control->state_fallthrough );
    MArrayUint8ReadUint8( bytes, cursor, valid, &control->state_distribute );
    MArrayUint8ReadInt16( bytes, cursor, valid, &control->x_ref );
    MArrayUint8ReadInt16( bytes, cursor, valid, &control->y_ref );
    MArrayUint8ReadInt16( bytes, cursor, valid, &control->width_ref );
    MArrayUint8ReadInt16( bytes, cursor, valid, &control->height_ref );
    MArrayUint8ReadInt16( bytes, cursor, valid, &control->spacing_x );
    MArrayUint8ReadInt16( bytes, cursor, valid, &control->spacing_y );
    MArrayUint8ReadInt16( bytes, cursor, valid, &control->padding_left );
    MArrayUint8ReadInt16( bytes, cursor, valid, &control->padding_right );
    MArrayUint8ReadInt16( bytes, cursor, valid, &control->padding_top );
    MArrayUint8ReadInt16( bytes, cursor, valid, &control->padding_bottom );
    MArrayUint8ReadInt32( bytes, cursor, valid, &control->selected_entry );
    MArrayUint8ReadInt32( bytes, cursor, valid, &control->selectable );
    MArrayUint8ReadInt32( bytes, cursor, valid, &control->scrollable );
    MArrayUint8ReadInt32( bytes, cursor, valid, &control->drop_zone_id );
    MArrayUint8ReadInt32( bytes, cursor, valid, &control->drag_target_zone_mask );
    MArrayUint8ReadInt32( bytes, cursor, valid, &control->image_resource_id );
    MArrayUint8ReadFloat( bytes, cursor, valid, &control->color[ 0 ] );
    MArrayUint8ReadFloat( bytes, cursor, valid, &control->color[ 1 ] );
    MArrayUint8ReadFloat( bytes, cursor, valid, &control->color[ 2 ] );
    MArrayUint8ReadInt32( bytes, cursor, valid, &control->style );
    MArrayUint8ReadInt32( bytes, cursor, valid, &control->id );
    MArrayUint8ReadUint8( bytes, cursor, valid, &control->horizontal_alignment );
    MArrayUint8ReadUint8( bytes, cursor, valid, &control->vertical_alignment );
    return SUCCESS;
}

// Adapts the typed dump to the untyped signature StreamDumpWrapper takes.
static int32_t control_definition_tDumpMStreamSlot( const void *record, int32_t indentation, MStream *stream,
                                                    MString *error )
{
    return control_definition_tDumpMStream( (const control_definition_t *)record, indentation, stream, error );
}

void control_definition_tDump( const control_definition_t *control, int32_t indentation, FILE *file )
{
    // The dump goes to the FILE through StreamDumpWrapper; a stream error has no way back to this
    // caller, which returns nothing.
    StreamDumpWrapper( control_definition_tDumpMStreamSlot, control, indentation, file );
}

// Colours compare bit for bit, so a NaN equals itself and 0 differs from -0:
// equal records serialize to equal bytes.
static bool FloatBitsEqual( float a, float b )
{
    return memcmp( &a, &b, sizeof( float ) ) == 0;
}

// The same bit-for-bit rule applies to the range bounds.
static bool DoubleBitsEqual( double a, double b )
{
    return memcmp( &a, &b, sizeof( double ) ) == 0;
}

bool control_definition_tIsEqual( const control_definition_t *a, const control_definition_t *b )
{
    // The same pointer, two NULLs included, is equal; one NULL alone is not.
    if ( a == b ) {
        return true;
    }
    if ( a == NULL || b == NULL ) {
        return false;
    }
    // Compares every field Serialize writes, the doubles and floats bit by bit, so records equal
    // here give identical bytes.
    return a->type == b->type && MStringIsEqual( &a->text, &b->text ) && MStringIsEqual( &a->action, &b->action ) &&
           MStringIsEqual( &a->drag_action, &b->drag_action ) && MStringIsEqual( &a->drop_action, &b->drop_action ) &&
           MArrayIsEqual( &a->entries, &b->entries ) && DoubleBitsEqual( a->range_min, b->range_min ) &&
           DoubleBitsEqual( a->range_max, b->range_max ) && a->nb_decimals == b->nb_decimals &&
           a->has_range == b->has_range && a->enforce_numeric == b->enforce_numeric && a->enabled == b->enabled &&
           a->state_fallthrough == b->state_fallthrough && a->state_distribute == b->state_distribute &&
           a->x_ref == b->x_ref && a->y_ref == b->y_ref && a->width_ref == b->width_ref &&
           a->height_ref == b->height_ref && a->spacing_x == b->spacing_x && a->spacing_y == b->spacing_y &&
           a->padding_left == b->padding_left && a->padding_right == b->padding_right &&
           a->padding_top == b->padding_top && a->padding_bottom == b->padding_bottom &&
           a->selected_entry == b->selected_entry && a->selectable == b->selectable &&
           a->scrollable == b->scrollable && a->drop_zone_id == b->drop_zone_id &&
           a->drag_target_zone_mask == b->drag_target_zone_mask && a->image_resource_id == b->image_resource_id &&
           FloatBitsEqual( a->color[ 0 ], b->color[ 0 ] ) && FloatBitsEqual( a->color[ 1 ], b->color[ 1 ] ) &&
           FloatBitsEqual( a->color[ 2 ], b->color[ 2 ] ) && a->style == b->style && a->id == b->id &&
           a->horizontal_alignment == b->horizontal_alignment && a->vertical_alignment == b->vertical_alignment;
}

int32_t control_definition_tMemorySize( const control_definition_t *control )
{
    M_ASSERT( control != NULL );
    // Counts the record itself, the heap bytes of the four texts and the entries array; sizeof(
    // MArray ) is taken back off because the array header already lies inside sizeof(
    // control_definition_t ).
    return (int32_t)sizeof( control_definition_t ) + MStringHeapSize( &control->text ) +
           MStringHeapSize( &control->action ) + MStringHeapSize( &control->drag_action ) +
           MStringHeapSize( &control->drop_action ) + MArrayMemorySize( &control->entries ) -
           (int32_t)sizeof( MArray );
}

// An MString's form: its int32 length, then the text and its NUL when not empty.
static int64_t SerializedStringSize( const MString *text )
{
    // For example, "abc" takes 4 + 4 = 8 bytes and an empty text only its 4-byte length.
    return 4 + ( text->len > 0 ? (int64_t)text->len + 1 : 0 );
}

// Must match Serialize byte for byte; the 116 base holds for any record because every scalar has a
// fixed width.
int64_t control_definition_tSerializedSize( const control_definition_t *control )
{
    M_ASSERT( control != NULL );
    // The default definition's 116 bytes hold the four empty texts' and the
    // entries' headers; what they carry comes on top.
    int64_t size = 116;
    // Each text's 4-byte length is already among the 116, so only the rest is added: a text "OK"
    // adds 3.
    for ( const MString *text : { &control->text, &control->action, &control->drag_action, &control->drop_action } ) {
        size += SerializedStringSize( text ) - 4;
    }
    // Each entry counts whole: a single entry "Yes" adds 8, and together with the "OK" text the
    // total is 127.
    for ( int32_t i = 0; i < MArraySize( &control->entries ); i++ ) {
        size += SerializedStringSize( &MARRAY_AT( &control->entries, MString, i ) );
    }
    return size;
}

// Texts go through MStreamWriteMString rather than the formatter: a text from
// the other end may be longer than the formatting buffer, and a dump must not
// fail on it.
static int32_t DumpQuoted( MStream *stream, MString *error, const char *prefix, const MString *text )
{
    // Writes the prefix, an opening quote, the raw text and a closing quote; quotes inside the
    // text are not escaped.
    if ( MStreamWritePrintf( stream, error, "%s'", prefix ) != SUCCESS ||
         MStreamWriteMString( stream, text, error ) != SUCCESS || MStreamWriteChar( stream, '\'', error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t control_definition_tDumpMStream( const control_definition_t *control, int32_t indentation, MStream *stream,
                                         MString *error )
{
    M_ASSERT( control != NULL && stream != NULL );
    // An indentation of 0 or less writes no spaces.
    if ( indentation > 0 && MStreamWriteSpaces( stream, indentation, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // One line of fields: the padded kind, then the id with "% 2d" (5 prints " 5", -1 prints
    // "-1"). Then come position and size, selectable and scrollable as FLAGS, and the two zone
    // values in hex (a mask of 10 prints a). Next are ENA or DIS, F and D or underscores, the
    // image resource id after TXT, the colour to two decimals and both alignments; the four texts
    // follow quoted.
    if ( MStreamWritePrintf( stream, error,
                             "%s id % 2d ( %hd, %hd ) + ( %hd x %hd ) FLAGS %d-%d DZ:%x DRAG:%x %s ST:%c%c TXT %3d RGB "
                             "%.2f, %.2f, %.2f ALIGN %d, %d",
                             ControlTypeDumpName( control->type ), control->id, control->x_ref, control->y_ref,
                             control->width_ref, control->height_ref, control->selectable, control->scrollable,
                             (unsigned int)control->drop_zone_id, (unsigned int)control->drag_target_zone_mask,
                             control->enabled != 0 ? "ENA" : "DIS", control->state_fallthrough != 0 ? 'F' : '_',
                             control->state_distribute != 0 ? 'D' : '_', control->image_resource_id,
                             (double)control->color[ 0 ], (double)control->color[ 1 ], (double)control->color[ 2 ],
                             (int)control->horizontal_alignment, (int)control->vertical_alignment ) != SUCCESS ||
         DumpQuoted( stream, error, " ", &control->text ) != SUCCESS ||
         DumpQuoted( stream, error, " ", &control->action ) != SUCCESS ||
         DumpQuoted( stream, error, " ", &control->drag_action ) != SUCCESS ||
         DumpQuoted( stream, error, " ", &control->drop_action ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The numeric part follows. With enforce_numeric set, two decimals and a range of 0 to 100, it
    // reads " num .2 range 0.000000 _ 100.000000"; has_range 0 gives " no range", and a
    // non-numeric control gives " non-num".
    int32_t result = SUCCESS;
    if ( control->enforce_numeric != 0 ) {
        result = MStreamWritePrintf( stream, error, " num .%d", (int)control->nb_decimals );
        if ( result == SUCCESS ) {
            result = control->has_range != 0
                         ? MStreamWritePrintf( stream, error, " range %f _ %f", control->range_min, control->range_max )
                         : MStreamWritePrintf( stream, error, " no range" );
        }
    } else {
        result = MStreamWritePrintf( stream, error, " non-num" );
    }
    // The entries come last, the first with no separator: entries a and b give " I.e.:'a', 'b'",
    // and none leave the line ending at the colon. No line end is written.
    if ( result != SUCCESS || MStreamWritePrintf( stream, error, " I.e.:" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < control->entries.nb_elements; i++ ) {
        if ( DumpQuoted( stream, error, i == 0 ? "" : ", ", &MARRAY_AT( &control->entries, MString, i ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Setters and queries -----------------------------------------------------------

// NULL empties the field, as a missing command means "none".
static int32_t CopyOrEmpty( MString *target, const MString *source )
{
    if ( source == NULL ) {
        MStringEmpty( target );
        return SUCCESS;
    }
    return MStringCopy( target, source );
}

int32_t ControlDefinitionSetActions( control_definition_t *control, const MString *action,
                                     const MString *drag_action, const MString *drop_action,
                                     int32_t drag_target_zone_mask, int32_t drop_zone_id )
{
    M_ASSERT( control != NULL );
    // The texts are replaced one by one, so a failure can leave action new and the drag and drop
    // texts old; the zone values are set only after all three succeed.
    if ( CopyOrEmpty( &control->action, action ) != SUCCESS ||
         CopyOrEmpty( &control->drag_action, drag_action ) != SUCCESS ||
         CopyOrEmpty( &control->drop_action, drop_action ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    control->drag_target_zone_mask = drag_target_zone_mask;
    control->drop_zone_id = drop_zone_id;
    return SUCCESS;
}

bool ControlDefinitionDragDropIsValid( const control_definition_t *control )
{
    M_ASSERT( control != NULL );
    // A nonzero drag mask needs a drag action and a nonzero drop zone a drop action: a mask of 3
    // with an empty drag_action fails, while a zero mask allows an empty one.
    if ( control->drag_target_zone_mask != 0 && MStringIsEmpty( &control->drag_action ) ) {
        return false;
    }
    if ( control->drop_zone_id != 0 && MStringIsEmpty( &control->drop_action ) ) {
        return false;
    }
    return true;
}

bool ControlIsStack( const control_definition_t *control )
{
    M_ASSERT( control != NULL );
    // Decided by kind alone, through the stack range.
    return ControlStackTypeIsValid( control->type );
}

int16_t ControlGetInnerWidth( const control_definition_t *control )
{
    M_ASSERT( control != NULL );
    // Width minus both paddings, and 32 less when scrollable: 200 wide with 10 on each side and a
    // scroll bar gives 148. Nothing is clamped, so paddings wider than the control, or the default
    // width_ref of -1, give a negative width.
    int16_t width = (int16_t)( control->width_ref - control->padding_left - control->padding_right );
    if ( control->scrollable != 0 ) {
        // Room for the scroll bar.
        width = (int16_t)( width - 32 );
    }
    return width;
}

int32_t ControlDefinitionNumericFormat( control_definition_t *control, double value )
{
    M_ASSERT( control != NULL );
    int32_t result;
    if ( control->nb_decimals == 0 ) {
        // Whole numbers, truncated toward zero. A value beyond int32 (typed or
        // sent by a server) is clamped first: the conversion of an
        // out-of-range double is undefined, and NaN has no whole number at all.
        int32_t whole;
        // Only NaN differs from itself; it prints 0.
        if ( value != value ) {
            whole = 0;
        } else if ( value >= 2147483647.0 ) {
            // A value such as 1e12 prints 2147483647.
            whole = INT32_MAX;
        } else if ( value <= -2147483648.0 ) {
            // -2147483648.0 itself lands here and still prints INT32_MIN, its exact value.
            whole = INT32_MIN;
        } else {
            whole = (int32_t)value;
        }
        result = MStringPrintf2( true, &control->text, "%d", whole );
    } else {
        // %.*f rounds to nb_decimals places; printf accepts any double here, so this branch needs
        // no clamp.
        result = MStringPrintf2( true, &control->text, "%.*f", (int)control->nb_decimals, value );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- The operations table ----------------------------------------------------------

static void InitSlot( void *element ) { control_definition_tInit( (control_definition_t *)element ); }
// Each slot casts the untyped element back to a control_definition_t and forwards it to the
// matching typed function, so generic arrays can hold these records.
static int32_t CreateSlot( void *element ) { return control_definition_tCreate( (control_definition_t *)element ); }
static void DestroySlot( void *element ) { control_definition_tDestroy( (control_definition_t *)element ); }
static int32_t SerializeSlot( const void *element, MArray *bytes )
{
    return control_definition_tSerialize( (const control_definition_t *)element, bytes );
}
static int32_t DeserializeSlot( void *element, const MArray *bytes, int32_t *cursor, bool *valid )
{
    return control_definition_tDeserialize( (control_definition_t *)element, bytes, cursor, valid );
}
static int32_t CopySlot( void *target, const void *source )
{
    return control_definition_tCopy( (control_definition_t *)target, (const control_definition_t *)source );
}
static void DumpSlot( const void *element, int32_t indentation, FILE *file )
{
    control_definition_tDump( (const control_definition_t *)element, indentation, file );
}
static bool IsEqualSlot( const void *a, const void *b )
{
    return control_definition_tIsEqual( (const control_definition_t *)a, (const control_definition_t *)b );
}
static int32_t MemorySizeSlot( const void *element )
{
    return control_definition_tMemorySize( (const control_definition_t *)element );
}

// The slots follow the ClassMethods order: init, create, destroy, serialize, deserialize, copy,
// dump, compare, memory size.
const ClassMethods control_definition_t_class_methods = {
    InitSlot, CreateSlot, DestroySlot, SerializeSlot, DeserializeSlot, CopySlot, DumpSlot, IsEqualSlot, MemorySizeSlot,
};
