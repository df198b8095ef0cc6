// Entity flag changes with state attached: a sentient entity owns a sentient
// sub-record, script threads and entity handles; an entity with written
// spells owns a parser; the player's entity is bound to an interactive socket
// and marks its whole inventory. These flags change only here, and the
// attached state is made or released in a fixed order. Also the finishing
// stop of the sockets whose player left or whose entity died (whose client is
// told by message 18, s_server_messages.h).
#pragma once

#include <cstdint>

#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_interactive_socket.h"
#include "s_server_messages.h"

// flag_mask: exactly one of SENTIENT, ACTOR_MAKE_POISONED, HAS_WRITTEN_SPELLS,
// INVULNERABLE; any other mask is fatal. 0/1.
int32_t EntityModifyAddFlag( uint64_t flag_mask, const neid_t *neid );
// flag_mask: SENTIENT, ACTOR_WALK, ACTOR_MAKE_POISONED or ALIVE; any other
// mask (INTERACTIVE included) is fatal. 0/1.
int32_t EntityModifyRemoveFlag( const neid_t *neid, uint64_t flag_mask );
// Threads aborted, menu handles released, sub-record freed, flag cleared. 0/1.
int32_t EntityModifyMakeNonSentientDirect( const neid_t *neid );
// Releases the player's entity from its socket (now stopping for the reason). 0/1.
int32_t EntityModifyRemoveFlagInteractive( const neid_t *neid, int32_t stopping_reason );
// The socket (playing or stopping) gives up its player's entity: the reference
// cleared, ENTITY_FLAG_INTERACTIVE removed from the entity and
// ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE from everything it contains, holds
// or wears.
void InteractiveSocketUnassignMonster( InteractiveSocket *is );
// Finishes the stop of every stopping socket and settles the world's state. 0/1.
int32_t InteractiveSocketsStopFinalizeIfNeeded( void );
