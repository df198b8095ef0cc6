/*
 * Keeps, for each world slot, the entity records received for it in a volatile and a stable list,
 * plus the sounds playing for it, all inside the global client_entities with running totals.
 * ClientEntitiesInit must run before ClientEntitiesCreate, which sizes the slot array;
 * ClientEntitiesDestroy frees it and runs Init again. Adding finds a record by its index and
 * overwrites it or appends it. Volatile records get their position turned into scene coordinates,
 * and stable changes flag the slot's chunk for a mesh rebuild. Removal and clearing keep the
 * totals and the own-entity reference (slot plus position in a volatile list) in step with the
 * lists.
 */
#include "c_monster_list_entry.h"

#include <cstring>

#include "c_audio_session.h"
#include "c_client_world.h"
#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"

static const error_module_t error_module[] = { "client\\c_monster_list_entry.cpp" };

client_entities_t client_entities;

static void MonsterListEntryDestroy( monster_list_entry_t *entry ) {
    MArrayDestroy( &entry->list_volatile );
    MArrayDestroy( &entry->list_stable );
    MArrayDestroy( &entry->list_sounds );
}

static int32_t MonsterListEntryMemorySize( const monster_list_entry_t *entry ) {
    // The three embedded arrays are counted through MArrayMemorySize rather than as bare parts of
    // the entry, so their struct size is taken out of sizeof.
    return (int32_t)sizeof( *entry ) - 3 * (int32_t)sizeof( MArray ) + MArrayMemorySize( &entry->list_volatile ) +
           MArrayMemorySize( &entry->list_stable ) + MArrayMemorySize( &entry->list_sounds );
}

// Registers the entry destructor and memory-size hook for the slot array, so destroying the
// entries array frees each entry's three lists.
static const ClassMethods monster_list_entry_class_methods = {
    nullptr, nullptr, CLASS_METHOD( destructor, MonsterListEntryDestroy ), nullptr, nullptr, nullptr, nullptr, nullptr,
    CLASS_METHOD( memory_size, MonsterListEntryMemorySize ),
};

void ClientEntitiesInit( void ) {
    MArrayInit( &client_entities.entries );
    client_entities.entity_count = 0;
    client_entities.stable_entity_count = 0;
    // -1 marks "none" for the own entity and the target; MonsterListRemoveMonster and the clearing
    // code reset to it.
    client_entities.own_slot = -1;
    client_entities.own_position = -1;
    client_entities.target_slot = -1;
    client_entities.target_position = -1;
    for ( float &value : client_entities.eye_offset ) {
        value = 0.0f;
    }
    MArrayCreate( &client_entities.highlighted_primitives, HIGHLIGHT_PRIMITIVE_SIZE, nullptr );
    MArrayCreate( &client_entities.virtual_entities, VIRTUAL_ENTITY_SIZE, nullptr );
    client_entities.energy_16[ 0 ] = 0;
    client_entities.energy_16[ 1 ] = 0;
    client_entities.energy = 0;
}

int32_t ClientEntitiesCreate( int32_t slot_count ) {
    MArrayCreate( &client_entities.entries, (int32_t)sizeof( monster_list_entry_t ), &monster_list_entry_class_methods );
    // On failure the entries array is already created but holds no usable entries.
    if ( MArrayAppendManyEmpty( &client_entities.entries, slot_count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t s = 0; s < slot_count; s++ ) {
        monster_list_entry_t *entry = MonsterListEntry( s );
        MArrayCreate( &entry->list_volatile, ENTITY_RECORD_SIZE, nullptr );
        MArrayCreate( &entry->list_stable, ENTITY_RECORD_SIZE, nullptr );
        MArrayCreate( &entry->list_sounds, (int32_t)sizeof( sound_tracker ), nullptr );
    }
    return SUCCESS;
}

void ClientEntitiesDestroy( void ) {
    MArrayDestroy( &client_entities.entries );
    MArrayDestroy( &client_entities.highlighted_primitives );
    MArrayDestroy( &client_entities.virtual_entities );
    ClientEntitiesInit();
}

monster_list_entry_t *MonsterListEntry( int32_t slot ) {
    // slot must lie in 0 .. slot_count - 1; there is no range check here.
    return &MARRAY_AT( &client_entities.entries, monster_list_entry_t, slot );
}

static int32_t FindByIndex( const MArray *list, int32_t index ) {
    // Linear scan; the first record with that index wins, -1 when none.
    for ( int32_t i = 0; i < list->nb_elements; i++ ) {
        if ( EntityRecordIndex( &MARRAY_AT( list, entity_record_t, i ) ) == index ) {
            return i;
        }
    }
    return -1;
}

// A slot's stable entities changed: the mesh builder rebuilds their geometry.
static void MarkStableChanged( int16_t x, int16_t y, int16_t z, int16_t level ) {
    const int32_t slot = ClientWorldWorkerSlot( &client_world, x, y, z, level );
    if ( slot >= 0 ) {
        ClientWorldStatusOr( &client_world, slot, CHUNK_STATUS_STABLE_ENTITIES_CHANGED );
        client_world.entities_changed = 1;
    }
}

int32_t MonsterListAddOrUpdateMonster( int32_t slot, const entity_record_t *record, bool is_own,
                                       bool *stable_disagrees ) {
    *stable_disagrees = false;
    monster_list_entry_t *entry = MonsterListEntry( slot );
    // A nonzero selector sends the record to the stable list; the record's own stable flag is only
    // compared against an existing copy.
    const bool stable = EntityRecordSelector( record ) != 0;
    MArray *list = stable ? &entry->list_stable : &entry->list_volatile;
    int32_t position = FindByIndex( list, EntityRecordIndex( record ) );
    if ( position >= 0 ) {
        entity_record_t *found = &MARRAY_AT( list, entity_record_t, position );
        // A copy whose stable flag differs is left untouched; the caller learns of it through
        // *stable_disagrees while the call still succeeds.
        if ( EntityRecordStable( found ) != EntityRecordStable( record ) ) {
            *stable_disagrees = true;
            return SUCCESS;
        }
        *found = *record;
    } else {
        if ( MArrayAppend( list, record ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        position = list->nb_elements - 1;
        client_entities.entity_count++;
        if ( stable ) {
            client_entities.stable_entity_count++;
        }
    }
    entity_record_t *stored = &MARRAY_AT( list, entity_record_t, position );
    // Volatile positions become scene coordinates: chunk 2, visible_terrain 1, local 3.5 gives
    // base (2 + 1) * 16 = 48 and stored value 51.5, written over the float at bytes 4a .. 4a + 3.
    if ( !stable ) {
        for ( int32_t a = 0; a < 3; a++ ) {
            const int32_t base = ( EntityRecordChunk( stored, a ) + client_world.visible_terrain[ a ] ) * 16;
            const float value = EntityRecordPosition( stored, a ) + (float)base;
            memcpy( stored->bytes + 4 * a, &value, 4 );
        }
        // own_position indexes the volatile list, so it stays valid only while removals keep it
        // adjusted.
        if ( is_own ) {
            client_entities.own_slot = slot;
            client_entities.own_position = position;
        }
    } else {
        MarkStableChanged( EntityRecordChunk( stored, 0 ), EntityRecordChunk( stored, 1 ), EntityRecordChunk( stored, 2 ),
                           EntityRecordChunk( stored, 3 ) );
    }
    return SUCCESS;
}

void MonsterListRemoveMonster( const MArray *eids, bool stable, int32_t *disagreements ) {
    for ( int32_t e = 0; e < eids->nb_elements; e++ ) {
        // Each eid has EID_SIZE bytes: four little-endian 16-bit chunk coordinates, a 32-bit index
        // at byte 8 and the stable flag at byte 12.
        const uint8_t *eid = (const uint8_t *)eids->elements + (size_t)e * EID_SIZE;
        int16_t chunk[ 4 ];
        for ( int32_t i = 0; i < 4; i++ ) {
            chunk[ i ] = (int16_t)MArrayUint8LoadLE( eid + 2 * i, 2 );
        }
        const int32_t index = (int32_t)MArrayUint8LoadLE( eid + 8, 4 );
        const uint8_t eid_stable = eid[ 12 ];
        const int32_t slot = ClientWorldReceiverSlot( &client_world, chunk[ 0 ], chunk[ 1 ], chunk[ 2 ], chunk[ 3 ] );
        if ( slot < 0 ) {
            continue;
        }
        monster_list_entry_t *entry = MonsterListEntry( slot );
        // The list is chosen by the stable argument; the eid's own flag only has to agree with the
        // stored record.
        MArray *list = stable ? &entry->list_stable : &entry->list_volatile;
        const int32_t position = FindByIndex( list, index );
        if ( position < 0 ) {
            continue;
        }
        if ( EntityRecordStable( &MARRAY_AT( list, entity_record_t, position ) ) != eid_stable ) {
            ( *disagreements )++;
            continue;
        }
        // Later records shift down one place. With own at 5, removing 2 leaves own at 4; removing
        // 5 itself clears the reference.
        MArrayRemoveRange( list, position, position );
        client_entities.entity_count--;
        if ( stable ) {
            client_entities.stable_entity_count--;
            MarkStableChanged( chunk[ 0 ], chunk[ 1 ], chunk[ 2 ], chunk[ 3 ] );
        } else if ( slot == client_entities.own_slot ) {
            if ( position < client_entities.own_position ) {
                client_entities.own_position--;
            } else if ( position == client_entities.own_position ) {
                client_entities.own_slot = -1;
                client_entities.own_position = -1;
            }
        }
    }
}

static int32_t StopAllSoundsForChunk( monster_list_entry_t *entry ) {
    for ( int32_t i = 0; i < entry->list_sounds.nb_elements; i++ ) {
        sound_tracker *tracker = &MARRAY_AT( &entry->list_sounds, sound_tracker, i );
        // The first failure ends the loop, so trackers after it are neither stopped nor dropped.
        if ( AudioSessionStopSound( &tracker->buffer_descriptor_id, nullptr, nullptr ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t MonsterListClearChunkVolatileStableAndSounds( int32_t slot ) {
    monster_list_entry_t *entry = MonsterListEntry( slot );
    // The totals are lowered before the lists are emptied, while their sizes can still be read.
    client_entities.entity_count -= entry->list_volatile.nb_elements + entry->list_stable.nb_elements;
    client_entities.stable_entity_count -= entry->list_stable.nb_elements;
    MArrayEmpty( &entry->list_volatile );
    MArrayEmpty( &entry->list_stable );
    // The reference would point into an emptied list: the camera and the
    // listener must not read through it.
    if ( slot == client_entities.own_slot ) {
        client_entities.own_slot = -1;
        client_entities.own_position = -1;
    }
    if ( StopAllSoundsForChunk( entry ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Trackers are dropped only once every stop has succeeded; on failure list_sounds keeps them
    // all.
    MArrayEmpty( &entry->list_sounds );
    return SUCCESS;
}

int32_t MonsterListClearAllChunks( void ) {
    // The mesh builder reads the stable lists under this mutex.
    MutexLock( MUTEX_CLIENT_ENTITY_LISTS );
    for ( int32_t s = 0; s < client_entities.entries.nb_elements; s++ ) {
        // On failure, slots before s are already cleared, and the mutex is released before
        // returning.
        if ( MonsterListClearChunkVolatileStableAndSounds( s ) != SUCCESS ) {
            MutexUnlock( MUTEX_CLIENT_ENTITY_LISTS );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    MutexUnlock( MUTEX_CLIENT_ENTITY_LISTS );
    return SUCCESS;
}

int32_t MonsterListFindSound( const MArray *sounds, int32_t tracking_id ) {
    for ( int32_t i = 0; i < sounds->nb_elements; i++ ) {
        // Returns the position of the first tracker with that id, or -1.
        if ( MARRAY_AT( sounds, sound_tracker, i ).tracking_id == tracking_id ) {
            return i;
        }
    }
    return -1;
}

void MonsterListDetachSound( MArray *sounds, int32_t i ) {
    MArrayRemoveOptimized( sounds, i );
    // The tracker now at position i takes i as its tracking id, so MonsterListFindSound finds it
    // by position; removing the last one leaves nothing to renumber.
    if ( i < sounds->nb_elements ) {
        MARRAY_AT( sounds, sound_tracker, i ).tracking_id = i;
    }
}
