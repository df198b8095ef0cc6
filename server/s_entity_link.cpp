#include "s_entity_link.h"

#include <cstring>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_mutex_array.h"
#include "s_entity_queries.h"
#include "s_game_saver.h"
#include "s_interactive_socket.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_entity_link.cpp" };

// Only the single link types have names. Any other value, such as several type bits or-ed
// together, fails the assertion, and the function then returns NULL.
const char *GetEntityLinkTypeName( int32_t link_type ) {
    switch ( link_type ) {
        case LINK_CONTAIN: return "contain";
        case LINK_HOLD: return "hold";
        case LINK_WEAR: return "wear";
        case LINK_ANCHOR: return "anchor";
        case LINK_ANCHOR_TERRAIN: return "anchor terrain";
        case LINK_SPECIAL_ANCHOR_FIRE: return "burning";
        case LINK_SUPPORT: return "support";
        case LINK_SUPPORT_TERRAIN: return "support terrain";
        case LINK_JOIN: return "join";
        case LINK_TOUCH: return "touch";
        case LINK_CUT: return "cut";
        default:
            M_ASSERT( ! "unexpected enum value for " "link_type" );
            return NULL;
    }
}

// --- Multilinks --------------------------------------------------------------------

static multilink_t MultilinkZero() {
    // Every byte, padding and unused union storage included, starts at zero. Each builder then
    // sets only the fields of its own form, and online and is_block default to an offline entity.
    multilink_t multilink;
    memset( (void *)&multilink, 0, sizeof( multilink ) );
    return multilink;
}

multilink_t MultilinkOnlineEntity( const neid_t *neid ) {
    multilink_t multilink = MultilinkZero();
    multilink.online = 1;
    multilink.link.neid.chunk = neid->chunk;
    multilink.link.neid.entity_idx = neid->entity_idx;
    multilink.link.neid.list = neid->list;
    return multilink;
}

// online and is_block stay zero from MultilinkZero. An entity_idx of -1 is the offline dead form
// that the handle code writes and later skips.
multilink_t MultilinkOfflineEntity( const ucid_t *ucid, int32_t entity_idx, uint8_t list ) {
    multilink_t multilink = MultilinkZero();
    multilink.link.eid.ucid = *ucid;
    multilink.link.eid.entity_idx = entity_idx;
    multilink.link.eid.list = list;
    return multilink;
}

multilink_t MultilinkOnlineBlock( Chunk3d *chunk, int32_t block_index ) {
    multilink_t multilink = MultilinkZero();
    multilink.online = 1;
    multilink.is_block = 1;
    multilink.link.nblac.chunk = chunk;
    multilink.link.nblac.block_index = block_index;
    return multilink;
}

// Offline and block multilinks never match. Two null chunks match whatever their indices are, so a
// dead handle (online, chunk NULL) equals a neid with a null chunk. Two live sides must carry real
// indices, never -1.
bool NeidIsEqual( const multilink_t *multilink, const neid_t *neid ) {
    if ( ! multilink->online || multilink->is_block ) {
        return false;
    }
    const neid_t *neid1 = &multilink->link.neid;
    const neid_t *neid2 = neid;
    if ( neid1->chunk == NULL && neid2->chunk == NULL ) {
        return true;
    }
    if ( neid1->chunk != NULL && neid2->chunk != NULL ) {
        M_ASSERT( neid1->entity_idx != -1 && neid2->entity_idx != -1 );
    }
    return neid1->chunk == neid2->chunk && neid1->entity_idx == neid2->entity_idx && neid1->list == neid2->list;
}

bool EidIsEqualToNeid( const multilink_t *multilink, const neid_t *neid ) {
    // The offline form holds only a chunk id, so it is compared against the id of the live neid's
    // chunk. A neid with no chunk can never be named this way.
    if ( multilink->online || multilink->is_block || neid->chunk == NULL ) {
        return false;
    }
    const eid_t *eid = &multilink->link.eid;
    return eid->entity_idx == neid->entity_idx && eid->list == neid->list &&
           UcidIsEqual( &eid->ucid, &neid->chunk->ucid );
}

neid_t MultilinkGetNeid( const multilink_t *multilink ) {
    // Only an online entity multilink carries a neid. Offline and block forms hold other data in
    // link.
    M_ASSERT( multilink->online );
    M_ASSERT( ! multilink->is_block );
    return multilink->link.neid;
}

entity_t *MultilinkToEcCore( const multilink_t *multilink ) {
    M_ASSERT( multilink->online );
    M_ASSERT( ! multilink->is_block );
    return NeidToEcCore( &multilink->link.neid );
}

// Gives NULL when the target's chunk has no bit in simulated_interactive_sockets_mask, so callers
// pass over entities of chunks that no interactive socket simulates. The chunk pointer is read
// without a check, so a dead handle must not come here.
entity_t *MultilinkToEcCoreSimulated( const entity_link_t *entity_link ) {
    const multilink_t *multilink = &entity_link->multilink;
    M_ASSERT( multilink->online );
    M_ASSERT( ! multilink->is_block );
    if ( multilink->link.neid.chunk->simulated_interactive_sockets_mask == 0 ) {
        return NULL;
    }
    return NeidToEcCore( &multilink->link.neid );
}

neid_t MultilinkToNeid( const entity_t *entity, int32_t i ) {
    // The i-th child link must be an online entity link, because MultilinkGetNeid asserts it.
    return MultilinkGetNeid( &MARRAY_AT( &entity->child_links, entity_link_t, i ).multilink );
}

// Returns the list byte itself, read as a truth value; OnlineEntityOrNull and the log lines read
// it the same way.
uint8_t MultilinkIsToStable( const multilink_t *multilink ) {
    M_ASSERT( multilink->online );
    M_ASSERT( ! multilink->is_block );
    return multilink->link.neid.list;
}

// Resolves an offline entity half against a chunk the caller already holds. The chunk must be the
// one the half names, and the index must lie inside the list, or the assertions stop it.
entity_t *EntityLinkToEcCoreOffline( const entity_link_t *entity_link, const Chunk3d *chunk ) {
    M_ASSERT( ! entity_link->multilink.online );
    M_ASSERT( ! entity_link->multilink.is_block );
    const eid_t *eid = &entity_link->multilink.link.eid;
    M_ASSERT( UcidIsEqual( &eid->ucid, &chunk->ucid ) );
    const MArray *entity_list =
        eid->list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities : &chunk->persistent.volatile_entities;
    M_ASSERT( eid->entity_idx >= 0 );
    M_ASSERT( eid->entity_idx < MArraySize( entity_list ) );
    return MARRAY_AT( entity_list, entity_t *, eid->entity_idx );
}

void multilink_tOnlineToOffline( multilink_t *multilink ) {
    // An offline multilink is left as it is, so calling this twice on the same half does no harm.
    if ( ! multilink->online ) {
        return;
    }
    if ( multilink->is_block ) {
        const nblac_t *nblac = &multilink->link.nblac;
        M_ASSERT( nblac->chunk );
        // Copied out first. The record is rebuilt from zero just below, and nblac points into that
        // record.
        const ucid_t ucid = nblac->chunk->ucid;
        const int32_t block_index = nblac->block_index;
        *multilink = MultilinkZero();
        multilink->is_block = 1;
        multilink->link.blac.ucid = ucid;
        multilink->link.blac.block_index = block_index;
        return;
    }
    const neid_t neid = multilink->link.neid;
    // A live entity half must have a chunk. Only a dead handle reaches this branch.
    if ( neid.chunk == NULL ) {
        // A dead handle: its target was removed. The offline dead form names no
        // chunk and never comes back online.
        const ucid_t none = { 0, 0, 0, 0 };
        *multilink = MultilinkOfflineEntity( &none, -1, NEID_LIST_VOLATILE );
        return;
    }
    // The offline form keeps the chunk id, index and list, so the half can be found again once the
    // chunk is loaded.
    M_ASSERT( NeidIsValid( &neid ) );
    *multilink = MultilinkOfflineEntity( &neid.chunk->ucid, neid.entity_idx, neid.list );
    M_ASSERT( multilink->link.eid.ucid.m >= 0 );
}

// Brings an offline half, entity or block, back online when the chunk it names is held by an
// active context. An online half returns true untouched. An offline dead form (index below 0), or
// a chunk outside every context, returns false and leaves the half offline.
bool BlacInActiveChunkToNblac( multilink_t *multilink ) {
    if ( multilink->online ) {
        return true;
    }
    eid_t eid;
    // Zeroed so the fields that a block probe leaves unset carry nothing into the look-up.
    memset( (void *)&eid, 0, sizeof( eid ) );
    if ( multilink->is_block ) {
        eid.ucid = multilink->link.blac.ucid;
        // The block index rides in entity_idx only to survive the look-up, and it is read back
        // from eid below. Of the look-up's result, only the chunk is used for a block.
        eid.entity_idx = multilink->link.blac.block_index;
    } else {
        if ( multilink->link.eid.entity_idx < 0 ) {
            return false;
        }
        eid = multilink->link.eid;
    }
    neid_t neid;
    // On failure nothing has been written, so the half stays exactly as it was.
    if ( ! UcidInActiveContextToChunk( &eid, &neid ) ) {
        return false;
    }
    if ( multilink->is_block ) {
        *multilink = MultilinkOnlineBlock( neid.chunk, eid.entity_idx );
    } else {
        *multilink = MultilinkOnlineEntity( &neid );
    }
    return true;
}

// --- The far half of an offline relation --------------------------------------------
//
// A relation goes offline with the first of its two chunks that leaves every
// player's reach, and the body on the near side goes on living: it moves,
// changes list, is picked up or removed. Each of those changes the far half
// too, in its offline form, in the far chunk. A chunk that a context holds
// belongs to the server thread; any other one the saver may be writing or
// freeing, so the server first waits for the saver's run to end, then finds
// the chunk in memory or has the saver load it now, as a teleport loads its
// target. The far chunk needs no mark afterwards: the saver writes every chunk
// it unloads, and this one, outside every context, goes with the next run
// whose save limit passes its last request (or with the game's save).

Chunk3d *Chunk3dReachOffline( const ucid_t *ucid ) {
    // Zeroed so the fields other than the chunk id carry nothing into the context look-up.
    eid_t probe;
    memset( (void *)&probe, 0, sizeof( probe ) );
    probe.ucid = *ucid;
    neid_t in_context;
    // A chunk held by a context belongs to this thread, so it is returned at once with no waiting
    // on the saver.
    if ( UcidInActiveContextToChunk( &probe, &in_context ) ) {
        return in_context.chunk;
    }
    // Must come before the look-up below. Until the saver's run ends, a chunk outside every
    // context may be under its write or free.
    GameSaverWaitIdle();
    // The stall's commit asks for loads only: nothing is freed under the
    // caller. The look-ups' timestamp orders are applied at once (the saver
    // idles), so that none waits in the list for a chunk that a later run may
    // free.
    const int64_t timestamp = server.world.tick;
    Chunk3d *chunk = NULL;
    // The prefetch mode either finds the chunk in memory or only orders its load, which leaves
    // chunk NULL with SUCCESS. The stall then completes the orders, and the plain get picks up the
    // loaded chunk.
    int32_t result =
        Chunk3dGetOrLoadOrGenerate( ucid, CHUNK_GET_MODE_ORDER_PREFETCH, &chunk, CHUNK3D_LAYERS_ALL, timestamp );
    if ( result == SUCCESS && chunk == NULL ) {
        result = ChunkPrefetchStall( TIMESTAMP_INVALID );
        if ( result == SUCCESS ) {
            result = Chunk3dGetOrLoadOrGenerate( ucid, CHUNK_GET_MODE_GET, &chunk, CHUNK3D_LAYERS_ALL, timestamp );
        }
    }
    // Only a failed growth of the order lists ends here: the relation cannot
    // be kept whole without its far half.
    M_ASSERT( result == SUCCESS );
    // The look-ups' timestamp orders are applied under the prefetch mutex, while the saver is
    // still idle.
    MutexLock( MUTEX_CHUNK_PREFETCH );
    ChunkTimestampsApply( true );
    MutexUnlock( MUTEX_CHUNK_PREFETCH );
    return chunk;
}

// far is filled in even when NULL is returned, so the caller always knows which chunk and index
// were named. NULL means the far chunk could not be had, or its list is shorter than the saved
// index.
entity_t *MultilinkToEcCoreFar( const multilink_t *multilink, neid_t *far ) {
    M_ASSERT( ! multilink->online );
    M_ASSERT( ! multilink->is_block );
    const eid_t *eid = &multilink->link.eid;
    M_ASSERT( eid->entity_idx >= 0 );
    far->chunk = Chunk3dReachOffline( &eid->ucid );
    far->entity_idx = eid->entity_idx;
    far->list = eid->list;
    if ( far->chunk == NULL ) {
        return NULL;
    }
    const PersistentData3d *data = &far->chunk->persistent;
    const MArray *list = eid->list == NEID_LIST_STABLE ? &data->stable_entities : &data->volatile_entities;
    // A saved relation may name a record that its chunk no longer holds. That case counts as a
    // missing far half, not a fault.
    if ( eid->entity_idx >= list->nb_elements ) {
        return NULL;
    }
    return MARRAY_AT( list, entity_t *, eid->entity_idx );
}

// The index of the offline entry of links (of an intersecting type, not a
// block) that names x, or -1.
static int32_t FindOfflineInverseIndex( const MArray *links, const neid_t *x, int32_t type ) {
    // A link type is matched by any shared bit. The first offline entry that names x wins, and
    // online entries never match because EidIsEqualToNeid rejects them.
    for ( int32_t k = 0; k < links->nb_elements; k++ ) {
        const entity_link_t *entry = &MARRAY_AT( links, entity_link_t, k );
        if ( ( entry->type & type ) && EidIsEqualToNeid( &entry->multilink, x ) ) {
            return k;
        }
    }
    return -1;
}

// The index of the far holder's offline handle on x, or -1 (a dead one names
// nothing).
static int32_t FindOfflineHandleIndex( const entity_t *holder, const neid_t *x ) {
    for ( int32_t k = 0; k < MArraySize( &holder->links_ref_child ); k++ ) {
        const entity_handle_t *eh = &MARRAY_AT( &holder->links_ref_child, entity_handle_t, k );
        // Dead entries carry index -1 and are skipped first. Only a live offline handle can name
        // x.
        if ( eh->multilink.link.eid.entity_idx >= 0 && EidIsEqualToNeid( &eh->multilink, x ) ) {
            return k;
        }
    }
    return -1;
}

// The target's links_ref_parent entry, of offline form, that names holder x; -1 when there is
// none.
static int32_t FindOfflineReferenceIndex( const entity_t *target, const neid_t *x ) {
    for ( int32_t k = 0; k < target->links_ref_parent.nb_elements; k++ ) {
        if ( EidIsEqualToNeid( &MARRAY_AT( &target->links_ref_parent, multilink_t, k ), x ) ) {
            return k;
        }
    }
    return -1;
}

// The log line names the near entity by index, list letter and chunk id. x must have a chunk,
// because its ucid is read without a check.
static void LogMissingFarHalf( const char *what, const neid_t *x ) {
    if ( server.log == NULL ) {
        return;
    }
    const ucid_t *u = &x->chunk->ucid;
    LogPrintf( server.log, "Dropped %s of entity %d%c in chunk %d.%d.%d.%d: its other half is missing.\n", what,
               (int)x->entity_idx, x->list ? 's' : 'v', (int)u->cx, (int)u->cy, (int)u->cz, (int)u->m );
}

// The far half of the entity's offline relations follows it from old to new.
// False when the far half is missing (a damaged save): the caller drops its
// own half.
static bool FarHalfFollows( const multilink_t *to_far, bool far_is_child, int32_t type, const neid_t *old_neid,
                            const neid_t *new_neid ) {
    // The new name of the near entity that the far half must now carry.
    const multilink_t to_new = MultilinkOfflineEntity( &new_neid->chunk->ucid, new_neid->entity_idx, new_neid->list );
    // A block far end means the near entity is a child of terrain. Its far half sits in that
    // chunk's links_to_entities.
    if ( to_far->is_block ) {
        Chunk3d *chunk = Chunk3dReachOffline( &to_far->link.blac.ucid );
        const int32_t k =
            chunk == NULL ? -1 : FindOfflineInverseIndex( &chunk->persistent.links_to_entities, old_neid, type );
        if ( k < 0 ) {
            return false;
        }
        // Only the name changes. The entry's type and extra, and its place in the far list, stay
        // as they were.
        MARRAY_AT( &chunk->persistent.links_to_entities, entity_link_t, k ).multilink = to_new;
        return true;
    }
    neid_t far;
    entity_t *m_far = MultilinkToEcCoreFar( to_far, &far );
    // When the far end is the child, its half of the relation lies in its parent_links, and
    // otherwise in its child_links.
    MArray *inverse_links = m_far == NULL ? NULL : ( far_is_child ? &m_far->parent_links : &m_far->child_links );
    const int32_t k = inverse_links == NULL ? -1 : FindOfflineInverseIndex( inverse_links, old_neid, type );
    if ( k < 0 ) {
        return false;
    }
    MARRAY_AT( inverse_links, entity_link_t, k ).multilink = to_new;
    return true;
}

// For each offline relation of the entity, rewrites the far half so that it names new_neid instead
// of old_neid, and drops or kills the near half when the far one cannot be found. Online relations
// are left alone here. The entity must already be reachable as new_neid, because its chunk is read
// for the new id.
void EntityMoveOfflineRelations( entity_t *entity, const neid_t *old_neid, const neid_t *new_neid ) {
    const multilink_t to_new = MultilinkOfflineEntity( &new_neid->chunk->ucid, new_neid->entity_idx, new_neid->list );
    bool any = false;
    for ( int32_t side = 0; side < 2; side++ ) {
        // On side 0 the entity is the parent, so the far end is the child (far_is_child true).
        MArray *links = side == 0 ? &entity->child_links : &entity->parent_links;
        for ( int32_t i = 0; i < links->nb_elements; i++ ) {
            const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
            if ( link->multilink.online ) {
                continue;
            }
            if ( ! FarHalfFollows( &link->multilink, side == 0, link->type, old_neid, new_neid ) ) {
                LogMissingFarHalf( side == 0 ? "a child link" : "a parent link", old_neid );
                // Removing shifts the later entries down, so i steps back to read the entry now in
                // this slot.
                MArrayRemoveRange( links, i, i );
                i--;
                continue;
            }
            any = true;
        }
    }
    // Holders out of reach that keep a handle on this entity. Each holder's links_ref_child entry
    // for old_neid is renamed.
    for ( int32_t i = 0; i < entity->links_ref_parent.nb_elements; i++ ) {
        const multilink_t *erp = &MARRAY_AT( &entity->links_ref_parent, multilink_t, i );
        if ( erp->online ) {
            continue;
        }
        neid_t far;
        entity_t *holder = MultilinkToEcCoreFar( erp, &far );
        const int32_t k = holder == NULL ? -1 : FindOfflineHandleIndex( holder, old_neid );
        if ( k < 0 ) {
            LogMissingFarHalf( "a handle holder", old_neid );
            MArrayRemoveRange( &entity->links_ref_parent, i, i );
            i--;
            continue;
        }
        MARRAY_AT( &holder->links_ref_child, entity_handle_t, k ).multilink = to_new;
        any = true;
    }
    for ( int32_t i = 0; i < MArraySize( &entity->links_ref_child ); i++ ) {
        const entity_handle_t *eh = &MARRAY_AT( &entity->links_ref_child, entity_handle_t, i );
        // Online handles need nothing here. Dead ones name no target, so there is no far half to
        // follow.
        if ( eh->multilink.online || eh->multilink.link.eid.entity_idx < 0 ) {
            continue;
        }
        neid_t far;
        entity_t *target = MultilinkToEcCoreFar( &eh->multilink, &far );
        const int32_t k = target == NULL ? -1 : FindOfflineReferenceIndex( target, old_neid );
        if ( k < 0 ) {
            // Its id stays in use on this side: the handle goes dead.
            LogMissingFarHalf( "a handle", old_neid );
            const ucid_t none = { 0, 0, 0, 0 };
            // The dead offline form carries index -1, so every later pass skips it, and
            // EntityHandleReduceCount removes it without a target.
            MARRAY_AT( &entity->links_ref_child, entity_handle_t, i ).multilink =
                MultilinkOfflineEntity( &none, -1, NEID_LIST_VOLATILE );
            continue;
        }
        MARRAY_AT( &target->links_ref_parent, multilink_t, k ) = to_new;
        any = true;
    }
    // The chunk it arrives in holds a relation to bring online again.
    if ( any ) {
        // With the flag cleared, Chunk3dConvertLinksToOnline no longer returns early for this
        // chunk. Its next call tries the renamed halves.
        new_neid->chunk->flags &= ~CHUNK_FLAG_LINKS_ONLINE;
    }
}

static int32_t UcidDump( const ucid_t *ucid, MStream *stream, MString *error ) {
    return MStreamWritePrintf( stream, error, "%d.%d.%d.%d", (int)ucid->cx, (int)ucid->cy, (int)ucid->cz,
                               (int)ucid->m );
}

static int32_t BlockDump( int32_t index, MStream *stream, MString *error ) {
    // Unpacks the block index as three fields: four bits, four bits, then the rest. For example,
    // 291 prints "+(  3,  2,  1 )".
    return MStreamWritePrintf( stream, error, "+( %2d, %2d, %2d )", (int)( index & 15 ), (int)( ( index >> 4 ) & 15 ),
                               (int)( index >> 8 ) );
}

int32_t multilink_tDumpMStream( const multilink_t *multilink, MStream *stream, MString *error ) {
    if ( multilink->online && ! multilink->is_block ) {
        return neid_tDumpMStream( &multilink->link.neid, 0, stream, error );
    }
    if ( multilink->is_block ) {
        const ucid_t *ucid = multilink->online ? &multilink->link.nblac.chunk->ucid : &multilink->link.blac.ucid;
        const int32_t index = multilink->online ? multilink->link.nblac.block_index : multilink->link.blac.block_index;
        if ( UcidDump( ucid, stream, error ) != SUCCESS || BlockDump( index, stream, error ) != SUCCESS ) {
            return 1;
        }
        return multilink->online ? SUCCESS : MStreamWritePrintf( stream, error, "off" );
    }
    const eid_t *eid = &multilink->link.eid;
    if ( eid->entity_idx < 0 ) {
        return MStreamWritePrintf( stream, error, "?.?.?.?:??off" );
    }
    if ( UcidDump( &eid->ucid, stream, error ) != SUCCESS ) {
        return 1;
    }
    return MStreamWritePrintf( stream, error, ":%d%soff", (int)eid->entity_idx,
                               eid->list == NEID_LIST_STABLE ? "s" : "v" );
}

int32_t entity_link_tDumpMStream( const entity_link_t *link, MStream *stream, MString *error ) {
    // The type is printed as a number, so a combined mask prints as well, unlike with
    // GetEntityLinkTypeName.
    if ( MStreamWritePrintf( stream, error, "type %d extra %d ", (int)link->type, (int)link->extra ) != SUCCESS ||
         multilink_tDumpMStream( &link->multilink, stream, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Creating links -------------------------------------------------------------------

static entity_link_t LinkRecord( int32_t type, int32_t extra, const multilink_t *multilink ) {
    // Zeroed first so that padding and any field not set here are zero in every stored record.
    entity_link_t link;
    memset( (void *)&link, 0, sizeof( link ) );
    link.type = type;
    link.extra = extra;
    link.multilink = *multilink;
    return link;
}

static void EntityLinkOnCreate( const entity_t *parent, entity_t *child, int32_t link_type ) {
    // An inventory link to a player, or to something already in a player's inventory, puts the
    // child in that inventory too. Only the child's own flag is set; its contents are not walked.
    if ( link_type & LINKS_INVENTORY ) {
        if ( parent->flags & ( ENTITY_FLAG_INTERACTIVE | ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE ) ) {
            child->flags |= ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE;
        }
        // LINK_CONTAIN closes the child in. Any inventory link from a parent that is itself closed
        // in also does.
        if ( link_type == LINK_CONTAIN || ( parent->flags & ENTITY_FLAG_IN_OPAQUE_CONTAINER ) ) {
            child->flags |= ENTITY_FLAG_IN_OPAQUE_CONTAINER;
        }
    }
    // Nothing inside a closed container touches, supports, joins or cuts.
    if ( parent->flags & ENTITY_FLAG_IN_OPAQUE_CONTAINER ) {
        M_ASSERT( link_type & LINKS_BINDING );
    }
}

// Called after both halves are stored and the flags set, but before the binding side effects. NULL
// calls nothing.
void ( *entity_link_created_watch )( const neid_t *parent, const neid_t *child, int32_t link_type ) = NULL;

// The contacts a teleport breaks on the body before it moves: a body whose
// teleport waits for the step's end may still be struck (a cut), touched or
// stood on meanwhile, and the link goes with the teleport. Any other link
// made to it would be left behind or carried off wrongly.
#define LINKS_ENDED_BY_TELEPORT ( LINK_SUPPORT | LINK_TOUCH | LINK_CUT )

int32_t EntityLinkCreateBetween( void *context, const neid_t *parent, const neid_t *child, int32_t link_type,
                                 int32_t extra ) {
    M_ASSERT( ! ( link_type & LINKS_CLASS_TERRAIN ) );
    entity_t *m_parent = NeidToEcCore( parent );
    entity_t *m_child = NeidToEcCore( child );
    // A child whose teleport is pending may take only support, touch or cut links: any bit outside
    // LINKS_ENDED_BY_TELEPORT fails here.
    M_ASSERT( ! ( m_child->latest_state_modification & ENTITY_STATE_TELEPORT ) ||
              ( link_type & ~LINKS_ENDED_BY_TELEPORT ) == 0 );
    multilink_t to_parent;
    multilink_t to_child;
    // With a context, both halves name the other end online. Without one, both are written in
    // offline form, by chunk id, index and list.
    if ( context != NULL ) {
        to_parent = MultilinkOnlineEntity( parent );
        to_child = MultilinkOnlineEntity( child );
    } else {
        to_parent = MultilinkOfflineEntity( &parent->chunk->ucid, parent->entity_idx, parent->list );
        to_child = MultilinkOfflineEntity( &child->chunk->ucid, child->entity_idx, child->list );
    }
    const entity_link_t child_entry = LinkRecord( link_type, extra, &to_parent );
    const entity_link_t parent_entry = LinkRecord( link_type, extra, &to_child );
    // The child's half goes first, so on failure of the parent's half the truncate below takes
    // back exactly the entry just added.
    if ( MArrayAppend( &m_child->parent_links, &child_entry ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MArrayAppend( &m_parent->child_links, &parent_entry ) != SUCCESS ) {
        // A half pair would break the two-sided invariant: take the first back.
        MArrayTruncate( &m_child->parent_links, m_child->parent_links.nb_elements - 1 );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The flags are updated only after both halves are in place.
    EntityLinkOnCreate( m_parent, m_child, link_type );
    if ( entity_link_created_watch != NULL ) {
        entity_link_created_watch( parent, child, link_type );
    }
    // Only with a context does a binding link break every touch link of the child, on both sides,
    // and set the parent's children moving. A failure of that last step returns 1 with the link
    // already made.
    if ( context != NULL && ( link_type & LINKS_BINDING ) ) {
        EntityParentLinkBreakAllOfType( child, LINK_TOUCH );
        EntityChildLinkBreakAllOfType( child, LINK_TOUCH );
        if ( PhysicsMotionChildren( context, parent ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Always makes an online pair: the child's parent_links names the block, and the chunk's
// links_to_entities names the child. No flags are set and the watch is not called.
int32_t EntityLinkCreateWithTerrainParent( Chunk3d *chunk, int32_t block_index, const neid_t *child,
                                           int32_t link_type, int32_t extra ) {
    M_ASSERT( link_type & LINKS_CLASS_TERRAIN );
    entity_t *m_child = NeidToEcCore( child );
    const multilink_t to_block = MultilinkOnlineBlock( chunk, block_index );
    const multilink_t to_child = MultilinkOnlineEntity( child );
    const entity_link_t child_entry = LinkRecord( link_type, extra, &to_block );
    const entity_link_t chunk_entry = LinkRecord( link_type, extra, &to_child );
    if ( MArrayAppend( &m_child->parent_links, &child_entry ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // On failure the child's half, the last entry of its list, is truncated away, so no half pair
    // is left.
    if ( MArrayAppend( &chunk->persistent.links_to_entities, &chunk_entry ) != SUCCESS ) {
        MArrayTruncate( &m_child->parent_links, m_child->parent_links.nb_elements - 1 );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Breaking links -------------------------------------------------------------------

static bool LeadsToInteractive( const entity_t *child ) {
    // Looks one level up only. It relies on the parents' own flags to tell whether they lie in a
    // player's inventory.
    for ( int32_t i = 0; i < child->parent_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &child->parent_links, entity_link_t, i );
        // A holder out of every player's reach is no player's, nor in one's
        // inventory: a player's body is the centre of its own context.
        if ( ! ( link->type & LINKS_INVENTORY ) || ! link->multilink.online ) {
            continue;
        }
        const entity_t *parent = MultilinkToEcCore( &link->multilink );
        if ( parent->flags & ( ENTITY_FLAG_INTERACTIVE | ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE ) ) {
            return true;
        }
    }
    return false;
}

// Runs after both halves of an online link are gone. The order of its steps matters: the hotbar
// step reads the inventory flag that the first step may just have cleared.
static void EntitiesAfterRemoveLink( const neid_t *parent, const neid_t *child, int32_t link_type, int32_t extra ) {
    entity_t *m_parent = NeidToEcCore( parent );
    entity_t *m_child = NeidToEcCore( child );
    // When no remaining inventory parent leads to a player, the flag goes from the child and,
    // through inventory links, from everything it carries.
    if ( ( m_child->flags & ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE ) && ! LeadsToInteractive( m_child ) ) {
        EntityRecursiveRemoveFlagForChildren2( m_child, LINKS_INVENTORY, ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE, 0 );
        m_child->flags &= ~ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE;
    }
    if ( link_type & LINKS_INVENTORY ) {
        // Walks up the chain of interactive holders from the parent, one step per loop, bounded by
        // LINK_MAX_DEPTH. Each holder must have an interactive socket.
        neid_t holder = EntityFindInteractiveParent( parent, true );
        int32_t depth = 0;
        while ( holder.chunk != NULL ) {
            M_ASSERT( depth <= LINK_MAX_DEPTH );
            InteractiveSocket *is = FindInteractiveSocketByNeid( &holder );
            M_ASSERT( is );
            // Shortcuts to the child are removed only when the child has left every player's
            // inventory. An item that moved between two of one player's containers keeps them.
            if ( ! ( m_child->flags & ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE ) ) {
                HotbarRemoveItemShortcuts( is, &m_child->uuid );
            }
            holder = EntityFindInteractiveParent( &holder, false );
            depth++;
        }
    }
    if ( link_type == LINK_HOLD ) {
        InteractiveSocket *is = FindInteractiveSocketByNeid( parent );
        if ( is != NULL ) {
            // extra 1 marks hand 0, and any other value marks hand 1. For example, extra 2 sets
            // hand_changed[ 1 ].
            is->hand_changed[ extra == 1 ? 0 : 1 ] = 1;
        }
    }
    if ( link_type & LINKS_BINDING ) {
        // Only the child's own flag is cleared here, not those of its contents.
        m_child->flags &= ~ENTITY_FLAG_IN_OPAQUE_CONTAINER;
    }
    (void)m_parent;
}

// After-removal steps when one end lies out of every player's reach: that
// end is no player's and in no player's hands, so only the child's flags
// change; the flag walk goes down the near child's own inventory.
static void EntitiesAfterRemoveFarLink( entity_t *m_child, bool child_is_near, int32_t link_type ) {
    // NULL comes from a missing far half: there is nothing to update.
    if ( m_child == NULL ) {
        return;
    }
    if ( ( m_child->flags & ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE ) && ! LeadsToInteractive( m_child ) ) {
        // A far child lies in a chunk out of reach, so only its own flag changes. The walk through
        // its contents is done only for a near child.
        if ( child_is_near ) {
            EntityRecursiveRemoveFlagForChildren2( m_child, LINKS_INVENTORY, ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE,
                                                   0 );
        }
        m_child->flags &= ~ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE;
    }
    if ( link_type & LINKS_BINDING ) {
        m_child->flags &= ~ENTITY_FLAG_IN_OPAQUE_CONTAINER;
    }
}

// Takes out the far half, in the far entity's links of the given side, of a
// relation whose near half names it offline; the far entity, or NULL when its
// half is missing (a damaged save: the near half goes alone).
static entity_t *FarHalfBreak( const neid_t *near, const multilink_t *to_far, bool far_is_child, int32_t type ) {
    // m_far is dereferenced only when k is at least 0, which needs a non-null inverse list.
    neid_t far;
    entity_t *m_far = MultilinkToEcCoreFar( to_far, &far );
    MArray *inverse_links = m_far == NULL ? NULL : ( far_is_child ? &m_far->parent_links : &m_far->child_links );
    const int32_t k = inverse_links == NULL ? -1 : FindOfflineInverseIndex( inverse_links, near, type );
    if ( k < 0 ) {
        LogMissingFarHalf( far_is_child ? "a child link" : "a parent link", near );
        return NULL;
    }
    // The far entity is marked as changed, like both ends in the online breaks.
    MArrayRemoveRange( inverse_links, k, k );
    m_far->flags |= ENTITY_FLAG_LINKS_MODIFIED;
    return m_far;
}

void EntityChildLinkBreak( const neid_t *parent, int32_t i ) {
    entity_t *m_parent = NeidToEcCore( parent );
    // Copied by value: the entry is removed below, and its type and extra are still needed
    // afterwards.
    const entity_link_t link = MARRAY_AT( &m_parent->child_links, entity_link_t, i );
    M_ASSERT( ! ( link.type & LINKS_CLASS_TERRAIN ) );
    // Offline child: its half is taken out in the far chunk, and the near half goes even when the
    // far one is missing.
    if ( ! link.multilink.online ) {
        entity_t *m_child = FarHalfBreak( parent, &link.multilink, true, link.type );
        MArrayRemoveRange( &m_parent->child_links, i, i );
        m_parent->flags |= ENTITY_FLAG_LINKS_MODIFIED;
        EntitiesAfterRemoveFarLink( m_child, false, link.type );
        return;
    }
    const neid_t child = MultilinkGetNeid( &link.multilink );
    entity_t *m_child = NeidToEcCore( &child );
    // The child's half must exist. A missing inverse of an online link breaks the two-sided rule
    // and fails the assertion.
    const int32_t child_to_parent_link_no = EntityFindParentLinkIndexByNeid( m_child, parent, link.type );
    M_ASSERT( child_to_parent_link_no != -1 );
    MArrayRemoveRange( &m_child->parent_links, child_to_parent_link_no, child_to_parent_link_no );
    m_child->flags |= ENTITY_FLAG_LINKS_MODIFIED;
    MArrayRemoveRange( &m_parent->child_links, i, i );
    m_parent->flags |= ENTITY_FLAG_LINKS_MODIFIED;
    // The after-effects need both ends online, so they are called only on this path.
    EntitiesAfterRemoveLink( parent, &child, link.type, link.extra );
}

// Matches by any shared type bit and by NeidIsEqual, so only online halves that name the child are
// found.
static int32_t FindChunkLinkToChild( const Chunk3d *chunk, const neid_t *child, int32_t type ) {
    const MArray *links = &chunk->persistent.links_to_entities;
    for ( int32_t k = 0; k < links->nb_elements; k++ ) {
        const entity_link_t *entry = &MARRAY_AT( links, entity_link_t, k );
        if ( ( entry->type & type ) && NeidIsEqual( &entry->multilink, child ) ) {
            return k;
        }
    }
    return -1;
}

// Handles four cases: an offline block, an offline entity, an online block and an online entity
// parent. Only the entity cases run the after-removal flag steps.
void EntityParentLinkBreak( const neid_t *child, int32_t i ) {
    entity_t *m_child = NeidToEcCore( child );
    const entity_link_t link = MARRAY_AT( &m_child->parent_links, entity_link_t, i );
    if ( ! link.multilink.online ) {
        if ( link.type & LINKS_CLASS_TERRAIN ) {
            M_ASSERT( link.multilink.is_block );
            // The terrain chunk is reached like any far chunk. When its half is missing, the
            // child's half is dropped anyway and a line is logged.
            Chunk3d *chunk = Chunk3dReachOffline( &link.multilink.link.blac.ucid );
            MArray *links = chunk == NULL ? NULL : &chunk->persistent.links_to_entities;
            const int32_t k = links == NULL ? -1 : FindOfflineInverseIndex( links, child, link.type );
            if ( k >= 0 ) {
                MArrayRemoveRange( links, k, k );
            } else {
                LogMissingFarHalf( "a terrain link", child );
            }
            MArrayRemoveRange( &m_child->parent_links, i, i );
            m_child->flags |= ENTITY_FLAG_LINKS_MODIFIED;
            return;
        }
        // The far parent's child_links entry is removed, and the flags are fixed on the near
        // child, whose contents are walked.
        FarHalfBreak( child, &link.multilink, false, link.type );
        MArrayRemoveRange( &m_child->parent_links, i, i );
        m_child->flags |= ENTITY_FLAG_LINKS_MODIFIED;
        EntitiesAfterRemoveFarLink( m_child, true, link.type );
        return;
    }
    if ( link.type & LINKS_CLASS_TERRAIN ) {
        M_ASSERT( link.multilink.online );
        M_ASSERT( link.multilink.is_block );
        Chunk3d *chunk = link.multilink.link.nblac.chunk;
        // The chunk's entry naming this child must exist, or the assertion fails.
        const int32_t parent_to_child_link_no = FindChunkLinkToChild( chunk, child, link.type );
        M_ASSERT( parent_to_child_link_no != -1 );
        MArrayRemoveRange( &chunk->persistent.links_to_entities, parent_to_child_link_no, parent_to_child_link_no );
        MArrayRemoveRange( &m_child->parent_links, i, i );
        m_child->flags |= ENTITY_FLAG_LINKS_MODIFIED;
        return;
    }
    M_ASSERT( link.multilink.online );
    M_ASSERT( ! link.multilink.is_block );
    const neid_t parent = link.multilink.link.neid;
    entity_t *m_parent = NeidToEcCore( &parent );
    const int32_t parent_to_child_link_no = EntityFindChildLinkIndexByNeid( m_parent, child, link.type );
    M_ASSERT( parent_to_child_link_no != -1 );
    MArrayRemoveRange( &m_parent->child_links, parent_to_child_link_no, parent_to_child_link_no );
    m_parent->flags |= ENTITY_FLAG_LINKS_MODIFIED;
    MArrayRemoveRange( &m_child->parent_links, i, i );
    m_child->flags |= ENTITY_FLAG_LINKS_MODIFIED;
    // The parent's neid was copied out of the link before the removals, so it stays valid here.
    EntitiesAfterRemoveLink( &parent, child, link.type, link.extra );
}

// Breaks every link of one of the entity's lists that the test picks; a break
// takes the link out of the list, so the index moves on only past a kept one.
template <typename Picks>
static void EntityLinksBreakWhere( const neid_t *entity, MArray *links, void ( *link_break )( const neid_t *, int32_t ),
                                   Picks picks ) {
    for ( int32_t i = 0; i < links->nb_elements; ) {
        // The record is read from the live list before the break, because the break removes it and
        // shifts the rest.
        if ( picks( MARRAY_AT( links, entity_link_t, i ) ) ) {
            link_break( entity, i );
        } else {
            i++;
        }
    }
}

// Breaks every child link sharing any bit with mask. Offline ones are broken too, in the far
// chunk.
void EntityChildLinkBreakAllOfType( const neid_t *entity, int32_t mask ) {
    entity_t *m = NeidToEcCore( entity );
    EntityLinksBreakWhere( entity, &m->child_links, EntityChildLinkBreak,
                           [ mask ]( const entity_link_t &link ) { return ( link.type & mask ) != 0; } );
}

void EntityParentLinkBreakAllOfType( const neid_t *entity, int32_t mask ) {
    entity_t *m = NeidToEcCore( entity );
    EntityLinksBreakWhere( entity, &m->parent_links, EntityParentLinkBreak,
                           [ mask ]( const entity_link_t &link ) { return ( link.type & mask ) != 0; } );
}

// Matches the exact type and the key in extra, not a mask. Anchors to entities are broken from the
// child side, and anchors to terrain from the parent side.
void EntityAnchorLinksBreakByKey( const neid_t *entity, int32_t key ) {
    entity_t *m = NeidToEcCore( entity );
    EntityLinksBreakWhere( entity, &m->child_links, EntityChildLinkBreak, [ key ]( const entity_link_t &link ) {
        return link.type == LINK_ANCHOR && link.extra == key;
    } );
    EntityLinksBreakWhere( entity, &m->parent_links, EntityParentLinkBreak, [ key ]( const entity_link_t &link ) {
        return link.type == LINK_ANCHOR_TERRAIN && link.extra == key;
    } );
}

// Removes one online pair and only that pair, without the inventory, hotbar or hand steps of
// EntityChildLinkBreak. The parent's half is found by type and extra, but the child's half by type
// alone.
void EntityLinkBreakBetweenExtra( const neid_t *parent, const neid_t *child, int32_t link_type, int32_t extra ) {
    entity_t *m_parent = NeidToEcCore( parent );
    entity_t *m_child = NeidToEcCore( child );
    int32_t parent_to_child_link_no = EntityFindChildLinkIndexByNeidExtra( m_parent, child, link_type, extra );
    M_ASSERT( parent_to_child_link_no >= 0 );
    int32_t child_to_parent_link_no = EntityFindParentLinkIndexByNeid( m_child, parent, link_type );
    M_ASSERT( child_to_parent_link_no >= 0 );
    MArrayRemoveRange( &m_parent->child_links, parent_to_child_link_no, parent_to_child_link_no );
    MArrayRemoveRange( &m_child->parent_links, child_to_parent_link_no, child_to_parent_link_no );
    m_parent->flags |= ENTITY_FLAG_LINKS_MODIFIED;
    m_child->flags |= ENTITY_FLAG_LINKS_MODIFIED;
    // The searches after removal must find nothing. Two links of this type between the same pair,
    // even with different extras, would fail here.
    parent_to_child_link_no = EntityFindChildLinkIndexByNeidExtra( m_parent, child, link_type, extra );
    M_ASSERT( parent_to_child_link_no < 0 );
    child_to_parent_link_no = EntityFindParentLinkIndexByNeid( m_child, parent, link_type );
    M_ASSERT( child_to_parent_link_no < 0 );
}

// --- Handles ---------------------------------------------------------------------------

bool EntityHandleIsValid( const entity_handle_t *eh ) {
    // Offline handles and dead handles (online with no chunk) are both not valid.
    M_ASSERT( ! eh->multilink.is_block );
    return eh->multilink.online && eh->multilink.link.neid.chunk != NULL;
}

// A linear search by id. -1 when the holder has no such handle.
int32_t EntityFindHandleIndexById( const entity_t *holder, int32_t handle_id ) {
    for ( int32_t i = 0; i < MArraySize( &holder->links_ref_child ); i++ ) {
        if ( MARRAY_AT( &holder->links_ref_child, entity_handle_t, i ).handle_id == handle_id ) {
            return i;
        }
    }
    return -1;
}

// Each use of a handle lowers its count by one. At zero both halves go: the target's entry is
// removed in the far chunk or online, and the holder's entry after it.
void EntityHandleReduceCount( const neid_t *holder, int32_t handle_id ) {
    M_ASSERT( handle_id >= 0 );
    entity_t *m_holder = NeidToEcCore( holder );
    const int32_t eh_idx = EntityFindHandleIndexById( m_holder, handle_id );
    M_ASSERT( eh_idx >= 0 );
    entity_handle_t *eh = &MARRAY_AT( &m_holder->links_ref_child, entity_handle_t, eh_idx );
    M_ASSERT( eh->count > 0 );
    M_ASSERT( ! eh->multilink.is_block );
    eh->count--;
    if ( eh->count > 0 ) {
        return;
    }
    // A live offline handle: its target's half lies in a far chunk. A missing half is logged, and
    // the holder's entry still goes.
    if ( ! eh->multilink.online && eh->multilink.link.eid.entity_idx >= 0 ) {
        // The target is out of every player's reach: its entry goes there.
        neid_t far;
        entity_t *target = MultilinkToEcCoreFar( &eh->multilink, &far );
        const int32_t k = target == NULL ? -1 : FindOfflineReferenceIndex( target, holder );
        if ( k >= 0 ) {
            MArrayRemoveRange( &target->links_ref_parent, k, k );
        } else {
            LogMissingFarHalf( "a handle", holder );
        }
    } else if ( EntityHandleIsValid( eh ) ) {
        entity_t *target = MultilinkToEcCore( &eh->multilink );
        const int32_t ref_link_idx = EntityFindParentReferenceIndexByNeid( target, holder );
        M_ASSERT( ref_link_idx >= 0 );
        MArrayRemoveRange( &target->links_ref_parent, ref_link_idx, ref_link_idx );
    }
    MArrayRemoveRange( &m_holder->links_ref_child, eh_idx, eh_idx );
}

// Called when the target goes away. Every holder's handle turns dead but keeps its entry and
// count, so that EntityHandleReduceCount can remove it later without a target. The target's list
// ends empty.
void EntityParentReferenceBreakAll( const neid_t *target ) {
    entity_t *m = NeidToEcCore( target );
    // Walked from the end, so removing entry i leaves the entries still to visit in place.
    for ( int32_t i = m->links_ref_parent.nb_elements - 1; i >= 0; i-- ) {
        const multilink_t erp = MARRAY_AT( &m->links_ref_parent, multilink_t, i );
        M_ASSERT( ! erp.is_block );
        if ( ! erp.online ) {
            // A holder out of every player's reach: its handle goes dead in
            // the offline dead form, its count kept for the uses still out.
            neid_t far;
            entity_t *m_holder = MultilinkToEcCoreFar( &erp, &far );
            const int32_t k = m_holder == NULL ? -1 : FindOfflineHandleIndex( m_holder, target );
            if ( k >= 0 ) {
                const ucid_t none = { 0, 0, 0, 0 };
                MARRAY_AT( &m_holder->links_ref_child, entity_handle_t, k ).multilink =
                    MultilinkOfflineEntity( &none, -1, NEID_LIST_VOLATILE );
            } else {
                LogMissingFarHalf( "a handle holder", target );
            }
            MArrayRemoveRange( &m->links_ref_parent, i, i );
            continue;
        }
        const neid_t holder = erp.link.neid;
        entity_t *m_holder = NeidToEcCore( &holder );
        // An online holder must hold a handle on the target, or the assertion fails.
        entity_handle_t *eh = EntityFindHandleByNeid( m_holder, target );
        M_ASSERT( eh );
        // Dead: online with no chunk, its count kept for the uses still out.
        eh->multilink.link.neid.chunk = NULL;
        MArrayRemoveRange( &m->links_ref_parent, i, i );
    }
}

// --- Chunk conversion --------------------------------------------------------------------

static void ClearLinksOnline( Chunk3d *chunk ) { chunk->flags &= ~CHUNK_FLAG_LINKS_ONLINE; }

// For each online relation of x, the inverse half is turned offline first, because finding it, and
// reading the other end's neid from x's half, need x's half still online. Each other chunk touched
// loses CHUNK_FLAG_LINKS_ONLINE, so its next online pass retries.
static void EntityConvertToOffline( Chunk3d *chunk, const neid_t *x ) {
    entity_t *m = NeidToEcCore( x );
    // a. Parent links.
    for ( int32_t i = 0; i < m->parent_links.nb_elements; i++ ) {
        entity_link_t *link = &MARRAY_AT( &m->parent_links, entity_link_t, i );
        if ( ! link->multilink.online ) {
            continue;
        }
        if ( link->type & LINKS_CLASS_TERRAIN ) {
            M_ASSERT( link->multilink.is_block );
            Chunk3d *block_chunk = link->multilink.link.nblac.chunk;
            // The block chunk's entry for x is found by NeidIsEqual, which matches only while that
            // entry is still online.
            const int32_t k = FindChunkLinkToChild( block_chunk, x, link->type );
            entity_link_t *inverse_link =
                k < 0 ? NULL : &MARRAY_AT( &block_chunk->persistent.links_to_entities, entity_link_t, k );
            M_ASSERT( inverse_link != NULL );
            M_ASSERT( inverse_link->multilink.online );
            multilink_tOnlineToOffline( &inverse_link->multilink );
            ClearLinksOnline( block_chunk );
        } else {
            const neid_t parent = MultilinkGetNeid( &link->multilink );
            entity_t *m_parent = NeidToEcCore( &parent );
            const int32_t parent_to_child_link_no = EntityFindChildLinkIndexByNeid( m_parent, x, link->type );
            M_ASSERT( parent_to_child_link_no != -1 );
            multilink_tOnlineToOffline(
                &MARRAY_AT( &m_parent->child_links, entity_link_t, parent_to_child_link_no ).multilink );
            ClearLinksOnline( parent.chunk );
        }
        // Last, once the inverse is done: after this the half no longer yields a neid.
        multilink_tOnlineToOffline( &link->multilink );
    }
    // b. Child links.
    for ( int32_t i = 0; i < m->child_links.nb_elements; i++ ) {
        entity_link_t *link = &MARRAY_AT( &m->child_links, entity_link_t, i );
        if ( ! link->multilink.online ) {
            continue;
        }
        M_ASSERT( ! ( link->type & LINKS_CLASS_TERRAIN ) );
        const neid_t child = MultilinkGetNeid( &link->multilink );
        entity_t *m_child = NeidToEcCore( &child );
        const int32_t child_to_parent_link_no = EntityFindParentLinkIndexByNeid( m_child, x, link->type );
        M_ASSERT( child_to_parent_link_no != -1 );
        multilink_tOnlineToOffline(
            &MARRAY_AT( &m_child->parent_links, entity_link_t, child_to_parent_link_no ).multilink );
        ClearLinksOnline( child.chunk );
        multilink_tOnlineToOffline( &link->multilink );
    }
    // c. Holders of handles on X.
    for ( int32_t i = 0; i < m->links_ref_parent.nb_elements; i++ ) {
        multilink_t *erp = &MARRAY_AT( &m->links_ref_parent, multilink_t, i );
        if ( ! erp->online ) {
            continue;
        }
        M_ASSERT( ! erp->is_block );
        const neid_t holder = erp->link.neid;
        entity_handle_t *inverse_eh = EntityFindHandleByNeid( NeidToEcCore( &holder ), x );
        M_ASSERT( inverse_eh != NULL );
        multilink_tOnlineToOffline( &inverse_eh->multilink );
        ClearLinksOnline( holder.chunk );
        multilink_tOnlineToOffline( erp );
    }
    // d. X's own handles. A dead one has no pair: it goes straight to the
    // offline dead form, touching no target.
    for ( int32_t i = 0; i < MArraySize( &m->links_ref_child ); i++ ) {
        entity_handle_t *eh = &MARRAY_AT( &m->links_ref_child, entity_handle_t, i );
        if ( ! eh->multilink.online ) {
            continue;
        }
        M_ASSERT( ! eh->multilink.is_block );
        // A live handle: the target's entry naming x goes offline too. A dead one only changes
        // form below.
        if ( eh->multilink.link.neid.chunk != NULL ) {
            const neid_t target = eh->multilink.link.neid;
            entity_t *m_target = NeidToEcCore( &target );
            const int32_t inverse_erp_idx = EntityFindParentReferenceIndexByNeid( m_target, x );
            M_ASSERT( inverse_erp_idx != -1 );
            multilink_tOnlineToOffline( &MARRAY_AT( &m_target->links_ref_parent, multilink_t, inverse_erp_idx ) );
            ClearLinksOnline( target.chunk );
        }
        multilink_tOnlineToOffline( &eh->multilink );
    }
}

// Only chunks whose ucid.m is 0 are converted, and only when at least one layer is present.
// Entities are converted with their entity layer, and block links with the terrain layer.
void Chunk3dConvertLinksToOffline( Chunk3d *chunk ) {
    if ( chunk->ucid.m != 0 ) {
        return;
    }
    const int32_t layers = Chunk3dGetLayers( chunk );
    if ( ! ( layers & CHUNK3D_LAYERS_ALL ) ) {
        return;
    }
    if ( layers & CHUNK3D_LAYER_ENTITIES ) {
        // Both lists, so stable and volatile entities are converted alike.
        const uint8_t lists[ 2 ] = { NEID_LIST_VOLATILE, NEID_LIST_STABLE };
        for ( uint8_t list : lists ) {
            const MArray *entities =
                list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities : &chunk->persistent.volatile_entities;
            for ( int32_t i = 0; i < entities->nb_elements; i++ ) {
                const neid_t x = { chunk, i, list };
                EntityConvertToOffline( chunk, &x );
            }
        }
    }
    if ( layers & CHUNK3D_LAYER_TERRAIN ) {
        MArray *links = &chunk->persistent.links_to_entities;
        // Converts the children's halves of the chunk's own block links. Children in this chunk
        // were already done above and are skipped as offline.
        for ( int32_t k = 0; k < links->nb_elements; k++ ) {
            entity_link_t *link = &MARRAY_AT( links, entity_link_t, k );
            if ( ! link->multilink.online ) {
                continue;
            }
            M_ASSERT( link->type & LINKS_CLASS_TERRAIN );
            const neid_t child = MultilinkGetNeid( &link->multilink );
            entity_t *m_child = NeidToEcCore( &child );
            int32_t child_to_parent_link_no = -1;
            // Picks the child's first parent link with a shared type bit, without checking which
            // block it names.
            for ( int32_t j = 0; j < m_child->parent_links.nb_elements; j++ ) {
                if ( MARRAY_AT( &m_child->parent_links, entity_link_t, j ).type & link->type ) {
                    child_to_parent_link_no = j;
                    break;
                }
            }
            M_ASSERT( child_to_parent_link_no != -1 );
            multilink_tOnlineToOffline(
                &MARRAY_AT( &m_child->parent_links, entity_link_t, child_to_parent_link_no ).multilink );
            ClearLinksOnline( child.chunk );
            multilink_tOnlineToOffline( &link->multilink );
        }
    }
    // The chunk itself now holds only offline halves.
    ClearLinksOnline( chunk );
}

// The entity an online multilink names, or NULL when the chunk's list is
// shorter: a relation read from a save file may name a record that its chunk
// never held.
static entity_t *OnlineEntityOrNull( const multilink_t *multilink ) {
    // The list byte is read as a truth value, nonzero for the stable list. A negative index is
    // also rejected.
    const neid_t *neid = &multilink->link.neid;
    const MArray *list = neid->list ? &neid->chunk->persistent.stable_entities : &neid->chunk->persistent.volatile_entities;
    if ( neid->entity_idx < 0 || neid->entity_idx >= list->nb_elements ) {
        return NULL;
    }
    return MARRAY_AT( list, entity_t *, neid->entity_idx );
}

// A saved relation whose other half is missing (a damaged or edited save
// file) is dropped rather than trusted: later code follows both halves.
static void LogDroppedRelation( const char *what, const neid_t *x ) {
    // Skips the line when the server has no log. x must have a chunk, because its id is printed.
    if ( server.log == NULL ) {
        return;
    }
    const ucid_t *u = &x->chunk->ucid;
    LogPrintf( server.log, "Dropped %s of entity %d%c in chunk %d.%d.%d.%d: its other half is missing.\n", what,
               (int)x->entity_idx, x->list ? 's' : 'v', (int)u->cx, (int)u->cy, (int)u->cz, (int)u->m );
}

// The offline entry of links (of an intersecting type) that designates x.
static entity_link_t *FindOfflineInverse( MArray *links, const neid_t *x, int32_t type ) {
    // The same search as FindOfflineInverseIndex, but it gives a pointer into the list so the
    // caller can bring the entry online in place.
    for ( int32_t k = 0; k < links->nb_elements; k++ ) {
        entity_link_t *entry = &MARRAY_AT( links, entity_link_t, k );
        if ( ( entry->type & type ) && EidIsEqualToNeid( &entry->multilink, x ) ) {
            return entry;
        }
    }
    return NULL;
}

// For each offline relation of x whose far chunk is active, brings x's half online, then finds the
// offline inverse naming x and brings it online too. A half whose inverse is missing is dropped.
// Returns false when any far chunk is out of every context, and those halves stay offline. A
// relation already brought online from the other side is skipped, because x's half is then online.
static bool EntityConvertToOnline( const neid_t *x ) {
    entity_t *m = NeidToEcCore( x );
    bool all = true;
    for ( int32_t i = 0; i < m->parent_links.nb_elements; i++ ) {
        entity_link_t *link = &MARRAY_AT( &m->parent_links, entity_link_t, i );
        if ( link->multilink.online ) {
            continue;
        }
        // This also rewrites the half in place. Past this point it is online, so
        // OnlineEntityOrNull and the block chunk can be read from it.
        if ( ! BlacInActiveChunkToNblac( &link->multilink ) ) {
            all = false;
            continue;
        }
        entity_link_t *inverse = NULL;
        if ( link->type & LINKS_CLASS_TERRAIN ) {
            M_ASSERT( link->multilink.is_block );
            inverse = FindOfflineInverse( &link->multilink.link.nblac.chunk->persistent.links_to_entities, x,
                                          link->type );
        } else {
            // A saved half may name an index past the list's end. That counts as a missing
            // inverse.
            entity_t *m_parent = OnlineEntityOrNull( &link->multilink );
            inverse = m_parent != NULL ? FindOfflineInverse( &m_parent->child_links, x, link->type ) : NULL;
        }
        if ( inverse == NULL ) {
            LogDroppedRelation( "a parent link", x );
            MArrayRemoveRange( &m->parent_links, i, i );
            // The removal shifts the list, so i steps back to read the entry now in this slot.
            i--;
            continue;
        }
        // The inverse names x's own chunk, which is being brought online, so this is asserted to
        // succeed.
        const bool success = BlacInActiveChunkToNblac( &inverse->multilink );
        M_ASSERT( success );
    }
    for ( int32_t i = 0; i < m->child_links.nb_elements; i++ ) {
        entity_link_t *link = &MARRAY_AT( &m->child_links, entity_link_t, i );
        if ( link->multilink.online ) {
            continue;
        }
        if ( ! BlacInActiveChunkToNblac( &link->multilink ) ) {
            all = false;
            continue;
        }
        entity_t *m_child = OnlineEntityOrNull( &link->multilink );
        entity_link_t *inverse = m_child != NULL ? FindOfflineInverse( &m_child->parent_links, x, link->type ) : NULL;
        if ( inverse == NULL ) {
            LogDroppedRelation( "a child link", x );
            MArrayRemoveRange( &m->child_links, i, i );
            i--;
            continue;
        }
        const bool success = BlacInActiveChunkToNblac( &inverse->multilink );
        M_ASSERT( success );
    }
    for ( int32_t i = 0; i < m->links_ref_parent.nb_elements; i++ ) {
        multilink_t *erp = &MARRAY_AT( &m->links_ref_parent, multilink_t, i );
        if ( erp->online ) {
            continue;
        }
        M_ASSERT( ! erp->is_block );
        if ( ! BlacInActiveChunkToNblac( erp ) ) {
            all = false;
            continue;
        }
        entity_t *m_holder = OnlineEntityOrNull( erp );
        entity_handle_t *inverse_eh = NULL;
        for ( int32_t k = 0; m_holder != NULL && k < MArraySize( &m_holder->links_ref_child ); k++ ) {
            entity_handle_t *eh = &MARRAY_AT( &m_holder->links_ref_child, entity_handle_t, k );
            // Dead handles (index -1) are skipped before comparing. Only a live offline handle can
            // be the inverse.
            if ( eh->multilink.link.eid.entity_idx >= 0 && EidIsEqualToNeid( &eh->multilink, x ) ) {
                inverse_eh = eh;
                break;
            }
        }
        if ( inverse_eh == NULL ) {
            LogDroppedRelation( "a handle holder", x );
            MArrayRemoveRange( &m->links_ref_parent, i, i );
            i--;
            continue;
        }
        const bool success = BlacInActiveChunkToNblac( &inverse_eh->multilink );
        M_ASSERT( success );
    }
    for ( int32_t i = 0; i < MArraySize( &m->links_ref_child ); i++ ) {
        entity_handle_t *eh = &MARRAY_AT( &m->links_ref_child, entity_handle_t, i );
        if ( eh->multilink.online ) {
            continue;
        }
        M_ASSERT( ! eh->multilink.is_block );
        if ( eh->multilink.link.eid.entity_idx < 0 ) {
            // The offline dead form has nothing to come back to; it stays
            // offline and never holds the chunk back.
            continue;
        }
        if ( ! BlacInActiveChunkToNblac( &eh->multilink ) ) {
            all = false;
            continue;
        }
        entity_t *m_target = OnlineEntityOrNull( &eh->multilink );
        int32_t inverse_erp_idx = -1;
        for ( int32_t k = 0; m_target != NULL && k < m_target->links_ref_parent.nb_elements; k++ ) {
            if ( EidIsEqualToNeid( &MARRAY_AT( &m_target->links_ref_parent, multilink_t, k ), x ) ) {
                inverse_erp_idx = k;
                break;
            }
        }
        if ( inverse_erp_idx == -1 ) {
            LogDroppedRelation( "a handle", x );
            MArrayRemoveRange( &m->links_ref_child, i, i );
            i--;
            continue;
        }
        const bool success =
            BlacInActiveChunkToNblac( &MARRAY_AT( &m_target->links_ref_parent, multilink_t, inverse_erp_idx ) );
        M_ASSERT( success );
    }
    // true only when every offline half of x, other than dead handles, came online or was dropped.
    return all;
}

// Skipped for chunks whose ucid.m is not 0, and for chunks already flagged online. Entities come
// first, then the chunk's own block links. The flag is set only when nothing stayed offline, so a
// later call retries the rest.
void Chunk3dConvertLinksToOnline( Chunk3d *chunk ) {
    if ( chunk->ucid.m != 0 || ( chunk->flags & CHUNK_FLAG_LINKS_ONLINE ) ) {
        return;
    }
    bool all = true;
    const uint8_t lists[ 2 ] = { NEID_LIST_VOLATILE, NEID_LIST_STABLE };
    for ( uint8_t list : lists ) {
        const MArray *entities =
            list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities : &chunk->persistent.volatile_entities;
        for ( int32_t i = 0; i < entities->nb_elements; i++ ) {
            const neid_t x = { chunk, i, list };
            // Every entity is still converted after a failure: &= only records that one failed.
            all &= EntityConvertToOnline( &x );
        }
    }
    MArray *links = &chunk->persistent.links_to_entities;
    for ( int32_t k = 0; k < links->nb_elements; k++ ) {
        entity_link_t *link = &MARRAY_AT( links, entity_link_t, k );
        if ( link->multilink.online ) {
            continue;
        }
        M_ASSERT( link->type & LINKS_CLASS_TERRAIN );
        // A child's chunk out of every context stops the pass at once. The remaining block links
        // wait, offline, for a later call.
        if ( ! BlacInActiveChunkToNblac( &link->multilink ) ) {
            ClearLinksOnline( chunk );
            return;
        }
        entity_t *m_child = OnlineEntityOrNull( &link->multilink );
        int32_t child_to_parent_link_no = -1;
        // Like the offline pass, it takes the child's first parent link with a shared type bit.
        for ( int32_t j = 0; m_child != NULL && j < m_child->parent_links.nb_elements; j++ ) {
            if ( MARRAY_AT( &m_child->parent_links, entity_link_t, j ).type & link->type ) {
                child_to_parent_link_no = j;
                break;
            }
        }
        if ( child_to_parent_link_no == -1 ) {
            // The link was just brought online, so its neid names the child in the log.
            LogDroppedRelation( "a terrain link", &link->multilink.link.neid );
            MArrayRemoveRange( links, k, k );
            k--;
            continue;
        }
        const bool success = BlacInActiveChunkToNblac(
            &MARRAY_AT( &m_child->parent_links, entity_link_t, child_to_parent_link_no ).multilink );
        M_ASSERT( success );
    }
    if ( all ) {
        // Set only after every half came back. EntityMoveOfflineRelations and the offline
        // conversion clear it again.
        chunk->flags |= CHUNK_FLAG_LINKS_ONLINE;
    } else {
        ClearLinksOnline( chunk );
    }
}
