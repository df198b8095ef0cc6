// Entity queries and modifications: searches of the link and reference
// arrays, walks up and down inventory chains, the event handlers that scripts
// install with their running marks, and the prefetch signature that tells the
// player code when to order new chunks. Server thread only; each changes
// nothing but what it says.
//
// A multilink "designates" a neid when it is online, not a block, and names
// the same chunk, index and list (NeidIsEqual).
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_entity_link.h"

// A pure script address: nothing above bit 28.
#define IS_PURE_ADDRESS( address ) ( ( (uint32_t)( address ) & ~0x1FFFFFFFu ) == 0 )

// --- Searches (first match in array order; -1 or NULL when none) ---------------------

entity_link_t *EntityFindLinkByNeid( const MArray *links, const neid_t *neid, int32_t mask );
int32_t EntityFindParentLinkIndexByNeid( const entity_t *entity, const neid_t *neid, int32_t mask );
int32_t EntityFindChildLinkIndexByNeid( const entity_t *entity, const neid_t *neid, int32_t mask );
int32_t EntityFindParentLinkIndexByNeidOffline( const entity_t *entity, const neid_t *neid, int32_t mask );
int32_t EntityFindChildLinkIndexByNeidOffline( const entity_t *entity, const neid_t *neid, int32_t mask );
int32_t EntityFindParentCutLinkIndexByNeid( const entity_t *entity, const neid_t *neid );
// extra -1 matches any key.
int32_t EntityFindChildLinkIndexByNeidExtra( const entity_t *entity, const neid_t *neid, int32_t mask,
                                             int32_t extra );
int32_t EntityFindParentReferenceIndexByNeid( const entity_t *entity, const neid_t *neid );
// The holder's valid handle designating neid.
entity_handle_t *EntityFindHandleByNeid( const entity_t *holder, const neid_t *neid );
// The index of the holder's valid handle designating neid, -1 when none.
int32_t EntityFindHandleIndexByNeid( const entity_t *holder, const neid_t *neid );
// The neid of the first parent link of a type in mask; a null chunk when none.
neid_t EntityFindParentLinkNeid( const entity_t *entity, int32_t mask );
// The first "burning" child link's neid.
neid_t EntityFindChildLinkNeid( const entity_t *entity );
// The first LINK_HOLD child with that extra (hand or anchor number).
neid_t EntityFindChildLinkNeidExtra( const entity_t *entity, int32_t extra );
int32_t EntityCountContactChildLinks( const entity_t *entity );
int32_t EntityCountContactParentLinks( const entity_t *entity );
// Some child link of a type in mask names other, online or offline; a
// terrain-class mask is fatal.
bool EntitiesHaveLinkOfType( const entity_t *entity, const neid_t *other, int32_t mask );

// --- Inventory walks ------------------------------------------------------------------

// The interactive entity whose inventory holds this one (or itself with
// accept_self), a null chunk when none.
neid_t EntityFindInteractiveParent( const neid_t *neid, bool accept_self );
// other is an inventory ancestor of entity; depth above 30 is fatal.
bool EntityIsAChildOf2( const entity_t *entity, const entity_t *other, int32_t depth );
// For each child link of a type in mask: the child's own children first, then
// the child's flag. The entity itself is not changed.
void EntityRecursiveSetFlagForChildren2( entity_t *entity, int32_t mask, uint64_t flag, int32_t depth );
void EntityRecursiveRemoveFlagForChildren2( entity_t *entity, int32_t mask, uint64_t flag, int32_t depth );

// --- Events -----------------------------------------------------------------------------

// Installs the script of that name (the entity's own parser first, then the
// common one) as the handler of event_id. Refusals ("script '%s' not found",
// "script '%s' can not be activated: it has parameters", "this event already
// has an activated script" with fail_if_set) go to error_text when given and
// return 0. 0/1 (formatting failed).
int32_t EntityInsertEventHandler2( entity_t *entity, int32_t event_id, const MString *script_name,
                                   MString *error_text, bool fail_if_set );
int32_t EntityInsertEventHandler( entity_t *entity, int32_t event_id, const MString *script_name,
                                  MString *error_text );
int32_t EntityFindEventIdByHandlerAddress( const entity_t *entity, int32_t address );
int32_t EntityFindEventIdByScriptName( const entity_t *entity, const MString *script_name );
bool EntityHasEventWithScriptName( const entity_t *entity, const MString *script_name );
void EntitySetEvent( entity_t *entity, int32_t event_id );
void EntityClearEvent( entity_t *entity, int32_t event_id );
bool EntityIsEventRunning( const entity_t *entity, int32_t event_id );

// --- Prefetch signature -------------------------------------------------------------------

// Six bits per level 0 .. 6 (bits 6i .. 6i + 5): the entity lies within 8
// blocks of the low x, high x, low y, high y, low z, high z face of its
// enclosing chunk at that level.
uint64_t EntityPrefetchSignature( const neid_t *neid );
// The same from a level-0 chunk id and a position inside it.
uint64_t PrefetchSignature( const ucid_t *ucid, const float position[ 3 ] );
