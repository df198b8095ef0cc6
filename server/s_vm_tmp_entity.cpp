/*
 * Keeps a script thread's temporary entity entry: a reference to an entity by chunk pointer, index
 * and list, together with an array of 4-byte keys, and the class methods an array of entries uses
 * to create, copy, compare, size and save them. A chunk pointer cannot be saved, so serialization
 * writes the chunk's ucid, and deserialization looks that chunk up again in the active domain. A
 * reference to a chunk that is not there becomes the empty reference.
 */
#include "s_vm_tmp_entity.h"

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "s_active_domain.h"

static const error_module_t error_module[] = { "server\\s_vm_tmp_entity.cpp" };

void vm_tmp_entity_tInit( vm_tmp_entity_t *entry ) {
    // NULL chunk, index -1 and list 0 form the empty reference, which Deserialize also produces
    // when the chunk is missing.
    entry->entity = neid_t{ NULL, -1, 0 };
    MArrayInit( &entry->keys );
}

int32_t vm_tmp_entity_tCreate( vm_tmp_entity_t *entry ) {
    vm_tmp_entity_tInit( entry );
    // Keys are 4-byte elements with no class methods.
    return MArrayCreate( &entry->keys, 4, NULL );
}

void vm_tmp_entity_tDestroy( vm_tmp_entity_t *entry ) { MArrayDestroy( &entry->keys ); }

int32_t vm_tmp_entity_tCopy( vm_tmp_entity_t *target, const vm_tmp_entity_t *source ) {
    // Only the chunk pointer is copied, not the chunk; the keys get their own storage.
    target->entity = source->entity;
    if ( MArrayCopy( &target->keys, &source->keys ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Compares the reference field by field and the keys by content.
bool vm_tmp_entity_tIsEqual( const vm_tmp_entity_t *a, const vm_tmp_entity_t *b ) {
    return a->entity.chunk == b->entity.chunk && a->entity.entity_idx == b->entity.entity_idx &&
           a->entity.list == b->entity.list && MArrayIsEqual( &a->keys, &b->keys );
}

int32_t vm_tmp_entity_tMemorySize( const vm_tmp_entity_t *entry ) {
    return (int32_t)sizeof( entry->entity ) + MArrayMemorySize( &entry->keys );
}

// Writes nothing.
static void vm_tmp_entity_tDump( const vm_tmp_entity_t *entry, int32_t indentation, FILE *file ) {
    (void)entry;
    (void)indentation;
    (void)file;
}

int32_t vm_tmp_entity_tSerialize( const vm_tmp_entity_t *entry, MArray *bytes ) {
    const neid_t *e = &entry->entity;
    // With no chunk, the ucid written has m = -1, which Deserialize never looks up; an empty entry
    // writes (0, 0, 0, -1), index -1 and list 0.
    const ucid_t none = { 0, 0, 0, -1 };
    const ucid_t ucid = e->chunk != NULL ? e->chunk->ucid : none;
    if ( MArrayUint8AppendInt16( bytes, ucid.cx ) != SUCCESS || MArrayUint8AppendInt16( bytes, ucid.cy ) != SUCCESS ||
         MArrayUint8AppendInt16( bytes, ucid.cz ) != SUCCESS || MArrayUint8AppendInt16( bytes, ucid.m ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, e->entity_idx ) != SUCCESS ||
         MArrayUint8AppendUint8( bytes, e->list ) != SUCCESS || MArraySerialize( &entry->keys, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vm_tmp_entity_tDeserialize( vm_tmp_entity_t *entry, const MArray *bytes, int32_t *cursor, bool *valid ) {
    // Input that is already invalid leaves the entry unchanged.
    if ( ! *valid ) {
        return SUCCESS;
    }
    ucid_t ucid;
    int32_t index = -1;
    uint8_t list = 0;
    MArrayUint8ReadInt16( bytes, cursor, valid, &ucid.cx );
    MArrayUint8ReadInt16( bytes, cursor, valid, &ucid.cy );
    MArrayUint8ReadInt16( bytes, cursor, valid, &ucid.cz );
    MArrayUint8ReadInt16( bytes, cursor, valid, &ucid.m );
    MArrayUint8ReadInt32( bytes, cursor, valid, &index );
    MArrayUint8ReadUint8( bytes, cursor, valid, &list );
    if ( ! *valid ) {
        return SUCCESS;
    }
    // Only ids with m == 0 are looked up. Any other m, or a chunk that is not found, yields the
    // empty reference without clearing *valid.
    Chunk3d *chunk = ucid.m == 0 ? ActiveDomainGetChunk3dByUcid( &ucid ) : NULL;
    if ( chunk != NULL ) {
        // Any list other than NEID_LIST_STABLE selects volatile_entities; a list above
        // NEID_LIST_STABLE is then refused, as is an index outside the chosen list.
        const MArray *entities =
            list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities : &chunk->persistent.volatile_entities;
        if ( list > NEID_LIST_STABLE || index < 0 || index >= MArraySize( entities ) ) {
            *valid = false;
            return SUCCESS;
        }
    }
    entry->entity = chunk != NULL ? neid_t{ chunk, index, list } : neid_t{ NULL, -1, 0 };
    // The keys are read last, after the reference has been set.
    if ( MArrayUint8ReadArrayField( bytes, cursor, valid, &entry->keys ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

const ClassMethods vm_tmp_entity_class_methods = {
    CLASS_METHOD( initializer, vm_tmp_entity_tInit ),
    CLASS_METHOD( constructor, vm_tmp_entity_tCreate ),
    CLASS_METHOD( destructor, vm_tmp_entity_tDestroy ),
    CLASS_METHOD( serializer, vm_tmp_entity_tSerialize ),
    CLASS_METHOD( deserializer, vm_tmp_entity_tDeserialize ),
    CLASS_METHOD( copy_operator, vm_tmp_entity_tCopy ),
    CLASS_METHOD( dumper, vm_tmp_entity_tDump ),
    CLASS_METHOD( comparator, vm_tmp_entity_tIsEqual ),
    CLASS_METHOD( memory_size, vm_tmp_entity_tMemorySize ) };
