// Server HUD messages: the record and its serialized form (laid out in the
// header).
#include "cs_server_hud_message.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "common\\cs_server_hud_message.cpp" };

// --- Dumps -------------------------------------------------------------------------

static void DumpLabel( FILE *file, int32_t indentation, const char *label )
{
    // %*s right-aligns the label in a field of indentation characters, padding on the left; a
    // longer label is printed whole. The file is flushed after each label.
    fprintf( file, "%*s: ", (int)indentation, label );
    fflush( file );
}

// --- Type operations ---------------------------------------------------------------

void server_hud_message_tInit( server_hud_message_t *message )
{
    M_ASSERT( message != NULL );
    // Init leaves both resources and the id at 0, not -1; Create sets those defaults and empties
    // the text set up here.
    memset( message, 0, sizeof( *message ) );
    MStringInit( &message->text );
}

int32_t server_hud_message_tCreate( server_hud_message_t *message )
{
    M_ASSERT( message != NULL );
    // Create assigns every field itself rather than relying on Init's zeroes, and it cannot fail.
    message->type = 0;
    message->anchor = 0;
    message->sound_resource = -1;
    message->icon_resource = -1;
    message->id = -1;
    message->short_sfx = 0;
    message->short_sfx_cancel = 0;
    MStringEmpty( &message->text );
    return SUCCESS;
}

void server_hud_message_tDestroy( server_hud_message_t *message )
{
    M_ASSERT( message != NULL );
    // Only the text is released; the fixed fields keep their values.
    MStringDestroy( &message->text );
}

int32_t server_hud_message_tCopy( server_hud_message_t *target, const server_hud_message_t *source )
{
    M_ASSERT( target != NULL && source != NULL );
    // Copying a record onto itself returns at once. The text is copied first, so if that fails,
    // the target's fixed fields are left as they were.
    if ( target == source ) {
        return SUCCESS;
    }
    if ( MStringCopy( &target->text, &source->text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->type = source->type;
    target->anchor = source->anchor;
    target->sound_resource = source->sound_resource;
    target->icon_resource = source->icon_resource;
    target->id = source->id;
    target->short_sfx = source->short_sfx;
    target->short_sfx_cancel = source->short_sfx_cancel;
    return SUCCESS;
}

int32_t server_hud_message_tSerialize( const server_hud_message_t *message, MArray *bytes )
{
    M_ASSERT( message != NULL && bytes != NULL );
    // Fields are appended in the header's layout order: six int32 and one uint8 make the 25 fixed
    // bytes. The || chain stops at the first failed append, and bytes already appended for earlier
    // fields stay in the array.
    if ( MArrayUint8AppendInt32( bytes, message->type ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, message->anchor ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, message->sound_resource ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, message->icon_resource ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, message->id ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, message->short_sfx ) != SUCCESS ||
         MArrayUint8AppendUint8( bytes, message->short_sfx_cancel ) != SUCCESS ||
         MStringSerialize( &message->text, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t server_hud_message_tDeserialize( server_hud_message_t *message, const MArray *bytes, int32_t *cursor,
                                         bool *valid )
{
    M_ASSERT( message != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // Reads follow the same order as Serialize. The fixed-field reads return nothing checked here;
    // a short buffer shows only through *valid, and only the text read can fail the call.
    MArrayUint8ReadInt32( bytes, cursor, valid, &message->type );
    MArrayUint8ReadInt32( bytes, cursor, valid, &message->anchor );
    MArrayUint8ReadInt32( bytes, cursor, valid, &message->sound_resource );
    MArrayUint8ReadInt32( bytes, cursor, valid, &message->icon_resource );
    MArrayUint8ReadInt32( bytes, cursor, valid, &message->id );
    MArrayUint8ReadInt32( bytes, cursor, valid, &message->short_sfx );
    MArrayUint8ReadUint8( bytes, cursor, valid, &message->short_sfx_cancel );
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &message->text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void server_hud_message_tDump( const server_hud_message_t *message, int32_t indentation, FILE *file )
{
    M_ASSERT( message != NULL && file != NULL );
    DumpLabel( file, indentation, "type" );
    DumpLabel( file, indentation, "anchor" );
    DumpLabel( file, indentation, "sound_resource" );
    DumpLabel( file, indentation, "icon_resource" );
    DumpLabel( file, indentation, "id" );
    DumpLabel( file, indentation, "short_sfx" );
    DumpLabel( file, indentation, "short_sfx_cancel" );
    DumpLabel( file, indentation, "text" );
    MStringDump( &message->text, indentation + 4, file );
}

bool server_hud_message_tIsEqual( const server_hud_message_t *a, const server_hud_message_t *b )
{
    // The same pointer, including two NULLs, is equal; exactly one NULL is not.
    if ( a == b ) {
        return true;
    }
    if ( a == NULL || b == NULL ) {
        return false;
    }
    return a->type == b->type && a->anchor == b->anchor && a->sound_resource == b->sound_resource &&
           a->icon_resource == b->icon_resource && a->id == b->id && a->short_sfx == b->short_sfx &&
           a->short_sfx_cancel == b->short_sfx_cancel && MStringIsEqual( &a->text, &b->text );
}

int32_t server_hud_message_tMemorySize( const server_hud_message_t *message )
{
    M_ASSERT( message != NULL );
    // The struct size already counts the embedded MString once. Subtracting it leaves only what
    // the text's own size adds beyond that record.
    return (int32_t)sizeof( server_hud_message_t ) + MStringMemorySize( &message->text ) - (int32_t)sizeof( MString );
}

// --- The operations table ----------------------------------------------------------

static void InitSlot( void *element ) { server_hud_message_tInit( (server_hud_message_t *)element ); }
// The slot functions cast the untyped element pointers to server_hud_message_t so the typed
// functions fit the table's signatures.
static int32_t CreateSlot( void *element ) { return server_hud_message_tCreate( (server_hud_message_t *)element ); }
static void DestroySlot( void *element ) { server_hud_message_tDestroy( (server_hud_message_t *)element ); }
static int32_t SerializeSlot( const void *element, MArray *bytes )
{
    return server_hud_message_tSerialize( (const server_hud_message_t *)element, bytes );
}
static int32_t DeserializeSlot( void *element, const MArray *bytes, int32_t *cursor, bool *valid )
{
    return server_hud_message_tDeserialize( (server_hud_message_t *)element, bytes, cursor, valid );
}
static int32_t CopySlot( void *target, const void *source )
{
    return server_hud_message_tCopy( (server_hud_message_t *)target, (const server_hud_message_t *)source );
}
static void DumpSlot( const void *element, int32_t indentation, FILE *file )
{
    server_hud_message_tDump( (const server_hud_message_t *)element, indentation, file );
}
static bool IsEqualSlot( const void *a, const void *b )
{
    return server_hud_message_tIsEqual( (const server_hud_message_t *)a, (const server_hud_message_t *)b );
}
static int32_t MemorySizeSlot( const void *element )
{
    return server_hud_message_tMemorySize( (const server_hud_message_t *)element );
}

// Aggregate initialisation is positional, so these entries must follow the member order of
// ClassMethods.
const ClassMethods server_hud_message_t_class_methods = {
    InitSlot, CreateSlot, DestroySlot, SerializeSlot, DeserializeSlot, CopySlot, DumpSlot, IsEqualSlot, MemorySizeSlot,
};
