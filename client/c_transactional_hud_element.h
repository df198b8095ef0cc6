// The heads-up display that is not a menu: the server's transactional
// elements (short texts with an optional icon, held per screen anchor and
// rewritten or removed by id), the player's three energy bars on their panel,
// and the short screen effects (a picture faded over the whole window when the
// player is hurt, falls asleep or wakes up).
//
// An element's serialized form, little-endian:
//
//   int32    icon_resource           resource id of the icon, -1 none
//   int32    id                      the server's id, 0 anonymous
//   int32    target_death_timestamp  client frame from which it has expired
//   MString  text                    int32 length, then the bytes and a NUL
//                                    (nothing after the length when empty)
//
// The containers (client.ui_state.hud_containers, by anchor):
//
//   anchor  where                                   kept            expiry
//   3       column at the top right, downward       the last three  leading expired run
//   4       column at the bottom left, upward       64 at most      never
//   5       one row at the bottom, centred           64 at most      never
//   6       column at the bottom right, upward      64 at most      every expired element
//   7       centred column from the upper middle    the last three  leading expired run
//
// Frames are the low 32 bits of client.frame_counter, compared signed. The
// drawing functions draw in window pixels (origin bottom left, y up) with
// the 2D state set up by the overlay; each returns 0, or 1 with its own frame
// on the error trace when the 2D geometry cannot grow.
#pragma once

#include <cstdint>
#include <cstdio>

#include "c_ui_state.h"
#include "cs_marray.h"

// --- The element record -------------------------------------------------------------

// Text empty without storage; the integers are left as they are.
void transactional_hud_element_tInit( transactional_hud_element_t *element );
void transactional_hud_element_tDestroy( transactional_hud_element_t *element );
int32_t transactional_hud_element_tSerialize( const transactional_hud_element_t *element, MArray *bytes );
// Short input clears *valid and leaves the fields not reached alone. 0/1.
int32_t transactional_hud_element_tDeserialize( transactional_hud_element_t *element, const MArray *bytes,
                                                int32_t *cursor, bool *valid );
// An empty source text empties the target's. 0/1.
int32_t transactional_hud_element_tCopy( transactional_hud_element_t *target,
                                         const transactional_hud_element_t *source );
// The field names, then the text indented by 4 more; no values, no line end.
void transactional_hud_element_tDump( const transactional_hud_element_t *element, int32_t indentation, FILE *file );
bool transactional_hud_element_tIsEqual( const transactional_hud_element_t *a, const transactional_hud_element_t *b );
// sizeof the record plus the text's heap bytes.
int32_t transactional_hud_element_tMemorySize( const transactional_hud_element_t *element );

extern const ClassMethods transactional_hud_element_t_class_methods;

// --- The containers -----------------------------------------------------------------

// Frames an element of each kind lives; a status element (1) lives until it
// is removed.
#define HUD_LIFETIME_NOTIFICATION 300
#define HUD_LIFETIME_MAJOR_ALERT 420
#define HUD_DEATH_NEVER 1
// No container grows past this: the bottom left and bottom centre never
// expire, and a server or a spell could otherwise fill them without end.
#define HUD_CONTAINER_CAPACITY 64
#define HUD_CONTAINER_FULL_FORMAT "HUD anchor %d full, oldest dropped\n"

// The frame an element set now stops being drawn: the current frame plus the
// lifetime, wrapping as the low 32 bits of the frame counter do.
int32_t HudDeathFrame( int32_t lifetime );
// Appends an empty element to the anchor's container and gives its index; a
// full container first drops its oldest, with a line in the client log. 0/1.
int32_t TransactionalHudAppend( MArray *container, int32_t anchor, int32_t *index );
// TransactionalHudClear is declared with the interface state.
// Drops what has had its time: see the table above.
void TransactionalHudExpire( void );

// --- Drawing ------------------------------------------------------------------------

#define HUD_ALIGN_LEFT 0
#define HUD_ALIGN_RIGHT 1
#define HUD_ALIGN_CENTRE 3
#define HUD_DIRECTION_DOWN 0
#define HUD_DIRECTION_UP 1

// Interface pictures of the HUD (textures_ui entries).
#define HUD_IMAGE_ICON_SQUARE 4
#define HUD_IMAGE_FLASH 7
#define HUD_IMAGE_SLEEP 8
#define HUD_IMAGE_PANEL 11
#define HUD_IMAGE_BAR_LIGHT 12
#define HUD_IMAGE_BAR_DARK 13

#define HUD_ATTRIBUTE_MAX 32768   // a full living attribute
#define HUD_DRAWN_ENERGY_FULL 300  // drawn energy that fills its bar
#define HUD_BAR_LENGTH_REF 384     // a full bar, reference units
#define HUD_BAR_X_REF 672
// client.energy_values by the order the sensor sends them in.
#define HUD_ENERGY_STAMINA 0
#define HUD_ENERGY_SPIRIT 1

// A reference length in pixels at the current used height, halves away from
// zero (s), and the same but never 0 (m).
int32_t HudRefToPixels( int32_t v );
int32_t HudRefToPixelsMin1( int32_t v );
// A bar's width in reference units for a living-attribute value.
int16_t EnergyBarWidth( uint16_t value );
// The third bar's value: drawn energy limited to 300 (a negative one counts
// as 300) and scaled to a living attribute.
uint16_t DrawnEnergyBarValue( int32_t drawn_energy );

// Expires, then draws the five stacks and the energy bars. Called by the
// overlay while a game is played or paused.
int32_t TransactionalHudDraw( void );
// A container as a column of rows; see the alignment and direction values.
// edge_x is the icons' left edge (left) or right edge (right); text_x is
// where text beside an icon starts (left), ends (right), or the rows' centre.
int32_t DrawHudVerticalStack( const MArray *container, int16_t icon_width, int16_t icon_height, int16_t char_width,
                              int16_t gap, int16_t text_x, int16_t edge_x, int16_t base_y, int16_t row_height,
                              int16_t row_gap, int32_t alignment, int32_t direction );
// A container as one row of items centred on centre_x.
int32_t DrawHudHorizontalStack( const MArray *container, int16_t icon_width, int16_t icon_height,
                                int16_t char_width, int16_t gap, int16_t centre_x, int16_t y );
// The panel, then spirit, stamina and drawn energy.
int32_t EnergyBarsDraw( void );
// One bar at x 672 and y (reference units) in the picture given.
int32_t EnergyBarDraw( int32_t image, int32_t y_ref, uint16_t value );

// --- Short screen effects -------------------------------------------------------------

#define SHORT_SFX_NONE 0
#define SHORT_SFX_HURT 1      // 0.2 s flash fading out
#define SHORT_SFX_SLEEP 2     // 3 s fade in, held
#define SHORT_SFX_WAKE 3      // 0.8 s fade out
#define SHORT_SFX_ENDING_MAX 0.8  // seconds an ended effect takes to play backward

// Moves the effect on to now (seconds) and says what to draw: false when
// nothing is drawn (no effect, or it has just ended); otherwise the picture
// and its opacity.
bool ShortSfxAdvance( ui_state_t *ui, double now, int32_t *image, float *opacity );
// Advances the effect to the frame's time and draws it over the whole window.
int32_t ShortSfxDraw( void );
// The clock of the effects; null reads the frame's start time. Tests put a
// stand-in here.
extern double ( *short_sfx_clock )( void );
