// Entity links and references: every relation between two entities, or
// between an entity and a terrain block, is stored twice, once on each side,
// so that either end can find and break it.
//
//   link type                 bit    parent         binding  inventory
//   LINK_CONTAIN              0x1    entity         yes      yes
//   LINK_HOLD                 0x2    entity         yes      yes
//   LINK_WEAR                 0x4    entity         yes      yes
//   LINK_ANCHOR               0x8    entity         yes      no
//   LINK_ANCHOR_TERRAIN       0x10   terrain block  no       no
//   LINK_SPECIAL_ANCHOR_FIRE  0x20   entity         yes      no
//   LINK_SUPPORT              0x40   entity         no       no
//   LINK_SUPPORT_TERRAIN      0x80   terrain block  no       no
//   LINK_JOIN                 0x100  entity         no       no
//   LINK_TOUCH                0x200  entity         no       no
//   LINK_CUT                  0x400  entity         no       no
//
// Pairs: an entity link is an entry of the parent's child_links and one of the
// child's parent_links with the same type and extra, each naming the other
// end; a terrain link is an entry of the child's parent_links (naming the
// block) and one of the block chunk's links_to_entities (naming the child). A
// handle is an entity_handle_t in the holder's links_ref_child and a
// multilink_t in the target's links_ref_parent naming the holder.
//
// While both ends lie in chunks of the active contexts a relation holds the
// online form (chunk pointer); otherwise, and always in saved data, the offline
// form (chunk id). A dead handle (its target removed) is online with a null
// chunk; its offline form has entity index -1 and no pair.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstream.h"
#include "cs_mstring.h"
#include "cs_ucid.h"
#include "s_chunk_3d.h"
#include "s_entity.h"

#define LINK_CONTAIN 0x1
#define LINK_HOLD 0x2
#define LINK_WEAR 0x4
#define LINK_ANCHOR 0x8
#define LINK_ANCHOR_TERRAIN 0x10
#define LINK_SPECIAL_ANCHOR_FIRE 0x20
#define LINK_SUPPORT 0x40
#define LINK_SUPPORT_TERRAIN 0x80
#define LINK_JOIN 0x100
#define LINK_TOUCH 0x200
#define LINK_CUT 0x400

#define LINKS_INVENTORY 0x07
#define LINKS_BINDING 0x2F
#define LINKS_CLASS_TERRAIN 0x90
#define LINKS_CONTACT 0x607

#define LINK_MAX_DEPTH 30

// Online block: chunk and block index x + 16 y + 256 z.
struct nblac_t {
    Chunk3d *chunk;
    int32_t block_index;
};

// Offline block.
struct blac_t {
    ucid_t ucid;
    int32_t block_index;
};

// One side's view of the other end of a relation. Built zeroed, so the
// padding and the unused bytes of the union are zeros.
struct multilink_t {
    uint8_t online;    // link holds neid or nblac
    uint8_t is_block;  // the target is a terrain block
    union {
        neid_t neid;
        eid_t eid;
        nblac_t nblac;
        blac_t blac;
    } link;
};

struct entity_link_t {
    int32_t type;   // one LINK_* bit
    int32_t extra;  // the key: hand or anchor number; -1 for types without
    multilink_t multilink;
};

struct entity_handle_t {
    multilink_t multilink;  // never a block
    int32_t handle_id;
    int32_t count;  // holder-side uses; the handle exists while > 0
};

// Block index of (x, y, z) in 0 .. 15.
inline int32_t BlockIndex( int32_t x, int32_t y, int32_t z ) { return x + 16 * y + 256 * z; }

// The name of one link type ("contain", ...); any other value is fatal.
const char *GetEntityLinkTypeName( int32_t link_type );

// --- Multilinks --------------------------------------------------------------------

multilink_t MultilinkOnlineEntity( const neid_t *neid );
multilink_t MultilinkOfflineEntity( const ucid_t *ucid, int32_t entity_idx, uint8_t list );
multilink_t MultilinkOnlineBlock( Chunk3d *chunk, int32_t block_index );
// The multilink is online, not a block, and names the same chunk, index and
// list. Two null chunks compare equal.
bool NeidIsEqual( const multilink_t *multilink, const neid_t *neid );
// An offline entity multilink naming the same chunk id, index and list.
bool EidIsEqualToNeid( const multilink_t *multilink, const neid_t *neid );
neid_t MultilinkGetNeid( const multilink_t *multilink );
entity_t *MultilinkToEcCore( const multilink_t *multilink );
// NULL when no interactive socket simulates the target's chunk.
entity_t *MultilinkToEcCoreSimulated( const entity_link_t *entity_link );
// The neid held in the entity's i-th child link.
neid_t MultilinkToNeid( const entity_t *entity, int32_t i );
uint8_t MultilinkIsToStable( const multilink_t *multilink );
// The entity an offline link into chunk itself names.
entity_t *EntityLinkToEcCoreOffline( const entity_link_t *entity_link, const Chunk3d *chunk );
// Online to offline; an offline multilink is left alone. A dead handle's
// multilink becomes the offline dead form (index -1).
void multilink_tOnlineToOffline( multilink_t *multilink );
// Offline to online through the active contexts; an online multilink is left
// alone. False (multilink unchanged) when the chunk is in no active context;
// the offline dead form never comes online.
bool BlacInActiveChunkToNblac( multilink_t *multilink );
int32_t multilink_tDumpMStream( const multilink_t *multilink, MStream *stream, MString *error );
int32_t entity_link_tDumpMStream( const entity_link_t *link, MStream *stream, MString *error );

// --- Relations whose far half is offline ---------------------------------------------

// The chunk that an offline relation names, as the server thread may change
// it now: from a context, or, once the saver's run has ended, in memory or
// loaded at once. NULL only when its saved record cannot be read.
Chunk3d *Chunk3dReachOffline( const ucid_t *ucid );
// The record at the far end of an offline entity multilink, its reference in
// far; NULL when the far chunk's list holds no such record.
entity_t *MultilinkToEcCoreFar( const multilink_t *multilink, neid_t *far );
// The far half of every offline relation of the entity comes to name new
// instead of old (a far half that is missing takes the near one with it).
void EntityMoveOfflineRelations( entity_t *entity, const neid_t *old_neid, const neid_t *new_neid );

// --- Links -------------------------------------------------------------------------

// context non-null: an online link (simulation, scripts); null: an offline one
// (generation). The type must not be terrain-class; a child whose teleport
// waits for the step's end takes only a support, a touch or a cut, which the
// teleport ends. 0/1.
int32_t EntityLinkCreateBetween( void *context, const neid_t *parent, const neid_t *child, int32_t type,
                                 int32_t extra );
// Told of every link EntityLinkCreateBetween made, once both halves are in
// place (NULL: nobody); a test may put a watcher here to see a link that
// lives only inside one operation, as a blow's cut does.
extern void ( *entity_link_created_watch )( const neid_t *parent, const neid_t *child, int32_t link_type );
// A terrain-class link of a child to a block of chunk. 0/1.
int32_t EntityLinkCreateWithTerrainParent( Chunk3d *chunk, int32_t block_index, const neid_t *child, int32_t type,
                                           int32_t extra );
void EntityChildLinkBreak( const neid_t *parent, int32_t i );
void EntityParentLinkBreak( const neid_t *child, int32_t i );
void EntityChildLinkBreakAllOfType( const neid_t *entity, int32_t mask );
void EntityParentLinkBreakAllOfType( const neid_t *entity, int32_t mask );
void EntityAnchorLinksBreakByKey( const neid_t *entity, int32_t key );
void EntityLinkBreakBetweenExtra( const neid_t *parent, const neid_t *child, int32_t type, int32_t extra );

// --- Handles -----------------------------------------------------------------------

bool EntityHandleIsValid( const entity_handle_t *handle );
// One use fewer; at 0 the handle and its pair go. A dead handle has no pair.
void EntityHandleReduceCount( const neid_t *holder, int32_t handle_id );
// The index of the holder's handle with that id, -1 when none.
int32_t EntityFindHandleIndexById( const entity_t *holder, int32_t handle_id );
// The target of a removed entity: every holder's handle on it becomes dead
// and the holder entries go.
void EntityParentReferenceBreakAll( const neid_t *target );

// --- Chunk conversion ----------------------------------------------------------------

void Chunk3dConvertLinksToOffline( Chunk3d *chunk );
void Chunk3dConvertLinksToOnline( Chunk3d *chunk );

// The solid-motion step that moves a parent's bound children with it; a
// binding link made online calls it. Its failure is returned. 0/1.
int32_t PhysicsMotionChildren( void *context, const neid_t *parent );
