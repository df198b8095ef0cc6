// The heads-up display on the wire: the HUD tree and the HUD messages.
//
// The tree (SERVER_MESSAGE_UI_DATA) is the permanent display, one row of
// controls built from the socket's HUD elements; it goes whole, and only
// after something in it changed (ui_changed). The HUD messages
// (SERVER_MESSAGE_HUD_MESSAGES) are the passing notices and console lines
// queued on the socket; they go as one batch per pass.
//
// Wire forms (int32 type first, little-endian):
//
//   UI data (7)        the serialized menu definition of the tree
//                      (cs_menu_definition.h): a horizontal stack as root,
//                      no background, alignments 0 and 1, one control per
//                      HUD element in element order (none when the socket
//                      has no player entity), is_update 0, next id 1000
//   HUD messages (8)   int32 count, int32 element size (the record's size in
//                      memory, sizeof( server_hud_message_t ): 48 here),
//                      then each message serialized (cs_server_hud_message.h)
//
// Both go through the server's send queue (s_send_queue.h): a refusal keeps
// them waiting in order. A pass whose messages would not fit one transmission (MAX_TRANSMISSION_SIZE)
// sends them as several messages 8, in order; a single notice too long for
// any transmission is dropped with a line in the server log (a spell cannot
// make one: its texts are bounded far below).
//
// Server thread only.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_menu_definition.h"

struct InteractiveSocket;
struct entity_t;
struct network_connection_t;

#define SERVER_MESSAGE_UI_DATA 7
#define SERVER_MESSAGE_HUD_MESSAGES 8
// The most controls a HUD tree holds, root included.
#define HUD_TREE_NODES_MAX 1000

// Sends the socket's queued HUD messages (nothing when none waits) and empties
// the queue; the console's per-send count starts again. *success is set to 1.
// 0, or 1 with a trace frame.
int32_t ServerSendHudMessages( InteractiveSocket *socket, network_connection_t *nc, int32_t *success );
// ServerSendHudMessages for every connected, joining or playing socket, in
// order. 0/1.
int32_t ServerSendHudMessagesAllInteractiveSockets( void );
// When the socket's interface changed: the flag cleared first (a failure
// below does not set it again), the tree built and sent. 0/1.
int32_t ServerSendUIData( int32_t socket_index );
// Fills the tree: emptied, the root stack, and with want_elements one control
// per element of elements (hud_element_t) in order; an element whose kind is
// no widget kind (an element not yet given one) shows as an empty label.
// 0/1.
int32_t HudMenuBuild( menu_definition_t *tree, const MArray *elements, bool want_elements );

// --- What the player reads of an entity's matter ---------------------------------
//
// The percentages shown of a fraction x: 0 for x <= 0, 100 for x >= 1, else
// trunc( 99 x ) + 1 at most 99, so that only nothing shows 0 and only all
// shows 100. The charcoal fraction of the primary matter is
// ( m2 / 0.45 ) / ( m2 / 0.45 + m1 ) with m1 its raw and m2 its carbonized
// mass (0 when both are 0): the charcoal counted as the wood it was.
//
//   cooking matter     "not cooked", "%d%% cooked", and once cooked the
//                      burning time while it burns, else "%d%% burnt" when
//                      it has charcoal, else "cooked"
//   any other matter   "%d%% wet" when its secondary matter is water (the
//                      water's mass over its own, rounded, at least 1, no
//                      upper bound), then the burning time while it burns,
//                      else "%d%% charcoal" when it has charcoal; joined by
//                      " - "
uint8_t HudPercentOfFraction( float fraction );
// The entity's matter text into text (emptied first); may stay empty. 0/1.
int32_t EntityGetMatterStateDescription( const entity_t *entity, MString *text );
// Appends "burns out in " and the time the entity's heavier matter takes to
// burn away at the burning rate (AppendTimePeriod). NULL text: nothing. 0/1.
int32_t AppendRemainingBurningTime( MString *text, const entity_t *entity );
// Appends "%d:%02d", hours and minutes of the seconds raised to the next
// multiple of 300 (an exact multiple gains 300 too): a fire is told in
// five-minute steps and never as over. 0/1.
int32_t AppendTimePeriod( MString *text, double seconds );
