// The transactional HUD elements, their containers and expiry, their drawing
// with the energy bars, and the short screen effects (see the header).
#include "c_transactional_hud_element.h"

#include <GL/glew.h>

#include <cstring>

#include "c_bbox.h"
#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_gal_assert.h"
#include "c_gal_mtocpertexture.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_texture_manager.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_mstring.h"

// Keeps the heads-up display's timed messages and draws them. Each element holds an icon resource,
// an id, a death frame and a text, and is reached through a ClassMethods table so that generic
// containers can create, copy, serialize and compare it. Elements sit in containers chosen by
// anchor. TransactionalHudAppend caps a container before adding to it. TransactionalHudDraw first
// expires elements against the frame counter, then lays out each anchor's container and the energy
// bars, scaling reference-screen units to pixels. Short screen effects are a small timed state in
// client.ui_state, which ShortSfxDraw advances on each call and draws over the whole screen.
static const error_module_t error_module[] = { "client\\c_transactional_hud_element.cpp" };

// --- The element record -------------------------------------------------------------

void transactional_hud_element_tInit( transactional_hud_element_t *element ) {
    // Only the text is set up here; the integer fields are left as they are, so a caller that
    // needs them zeroed must set them itself.
    M_ASSERT( element != NULL );
    MStringInit( &element->text );
}

void transactional_hud_element_tDestroy( transactional_hud_element_t *element ) {
    M_ASSERT( element != NULL );
    MStringDestroy( &element->text );
}

int32_t transactional_hud_element_tSerialize( const transactional_hud_element_t *element, MArray *bytes ) {
    M_ASSERT( element != NULL && bytes != NULL );
    // The fields are written as icon_resource, id, target_death_timestamp, then text;
    // transactional_hud_element_tDeserialize reads them back in exactly this order, so the two
    // must change together.
    if ( MArrayUint8AppendInt32( bytes, element->icon_resource ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, element->id ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, element->target_death_timestamp ) != SUCCESS ||
         MStringSerialize( &element->text, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t transactional_hud_element_tDeserialize( transactional_hud_element_t *element, const MArray *bytes,
                                                int32_t *cursor, bool *valid ) {
    M_ASSERT( element != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // A field is read only while the ones before it were there: a short
    // record leaves the rest as it was.
    int32_t value = 0;
    // Each read advances *cursor. A short buffer still returns SUCCESS with *valid false, so a
    // caller tells a truncated record from a hard failure by the flag, not by the result.
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &value ) ) {
        *valid = false;
        return SUCCESS;
    }
    element->icon_resource = value;
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &value ) ) {
        *valid = false;
        return SUCCESS;
    }
    element->id = value;
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &value ) ) {
        *valid = false;
        return SUCCESS;
    }
    element->target_death_timestamp = value;
    // Only the string read can fail the call outright; its failure pushes a trace and returns 1.
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &element->text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t transactional_hud_element_tCopy( transactional_hud_element_t *target,
                                         const transactional_hud_element_t *source ) {
    M_ASSERT( target != NULL && source != NULL );
    // MStringCopy writes the target's text in place, so the target must own a writable string, not
    // a literal.
    M_ASSERT( MSTRING_IS_NOT_LITERAL( &target->text ) );
    // Copying an element onto itself changes nothing and returns before the string copy.
    if ( target == source ) {
        return SUCCESS;
    }
    target->icon_resource = source->icon_resource;
    target->id = source->id;
    target->target_death_timestamp = source->target_death_timestamp;
    if ( MStringCopy( &target->text, &source->text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void transactional_hud_element_tDump( const transactional_hud_element_t *element, int32_t indentation, FILE *file ) {
    M_ASSERT( element != NULL && file != NULL );
    // Plain fields show their names only; the text is the one value written.
    for ( const char *name : { "icon_resource", "id", "target_death_timestamp", "text" } ) {
        fprintf( file, "%*s: ", (int)indentation, name );
    }
    MStringDump( &element->text, indentation + 4, file );
    fflush( file );
}

bool transactional_hud_element_tIsEqual( const transactional_hud_element_t *a, const transactional_hud_element_t *b ) {
    // Two null pointers count as equal; a single null does not.
    if ( a == b ) {
        return true;
    }
    if ( a == NULL || b == NULL ) {
        return false;
    }
    return a->icon_resource == b->icon_resource && a->id == b->id &&
           a->target_death_timestamp == b->target_death_timestamp && MStringIsEqual( &a->text, &b->text );
}

int32_t transactional_hud_element_tMemorySize( const transactional_hud_element_t *element ) {
    M_ASSERT( element != NULL );
    // The record's own size plus the heap its text holds; the integer fields add nothing beyond
    // sizeof.
    return (int32_t)sizeof( *element ) + MStringHeapSize( &element->text );
}

// These wrappers turn the table's untyped pointers into element pointers and only forward the
// call.
static void InitSlot( void *element ) {
    transactional_hud_element_tInit( (transactional_hud_element_t *)element );
}
static void DestroySlot( void *element ) {
    transactional_hud_element_tDestroy( (transactional_hud_element_t *)element );
}
static int32_t SerializeSlot( const void *element, MArray *bytes ) {
    return transactional_hud_element_tSerialize( (const transactional_hud_element_t *)element, bytes );
}
static int32_t DeserializeSlot( void *element, const MArray *bytes, int32_t *cursor, bool *valid ) {
    return transactional_hud_element_tDeserialize( (transactional_hud_element_t *)element, bytes, cursor, valid );
}
static int32_t CopySlot( void *target, const void *source ) {
    return transactional_hud_element_tCopy( (transactional_hud_element_t *)target,
                                            (const transactional_hud_element_t *)source );
}
static void DumpSlot( const void *element, int32_t indentation, FILE *file ) {
    transactional_hud_element_tDump( (const transactional_hud_element_t *)element, indentation, file );
}
static bool IsEqualSlot( const void *a, const void *b ) {
    return transactional_hud_element_tIsEqual( (const transactional_hud_element_t *)a,
                                               (const transactional_hud_element_t *)b );
}
static int32_t MemorySizeSlot( const void *element ) {
    return transactional_hud_element_tMemorySize( (const transactional_hud_element_t *)element );
}

// The entries follow the field order of ClassMethods. The second entry is the generic
// ClassMethodSucceed, so that hook does nothing for this type and reports success.
const ClassMethods transactional_hud_element_t_class_methods = {
    InitSlot, ClassMethodSucceed, DestroySlot, SerializeSlot, DeserializeSlot,
    CopySlot, DumpSlot,           IsEqualSlot, MemorySizeSlot,
};

// --- The containers -----------------------------------------------------------------

// The low 32 bits of the frame counter, as the elements' stamps hold them.
static uint32_t HudFrame( void ) {
    // A relaxed load is enough here because only the value matters, not its ordering against other
    // memory; the cast keeps the low 32 bits.
    return (uint32_t)client.frame_counter.load( std::memory_order_relaxed );
}

int32_t HudDeathFrame( int32_t lifetime ) {
    // The sum wraps in unsigned arithmetic before it becomes signed: at frame 1000, a lifetime of
    // 300 gives death frame 1300.
    return (int32_t)( HudFrame() + (uint32_t)lifetime );
}

int32_t TransactionalHudAppend( MArray *container, int32_t anchor, int32_t *index ) {
    M_ASSERT( container != NULL && index != NULL );
    // MArrayRemoveRange takes an inclusive range. A container holding exactly
    // HUD_CONTAINER_CAPACITY elements therefore loses its oldest (0 .. 0), and the append brings
    // it back to capacity; the log line names the anchor.
    if ( container->nb_elements >= HUD_CONTAINER_CAPACITY ) {
        MArrayRemoveRange( container, 0, container->nb_elements - HUD_CONTAINER_CAPACITY );
        if ( client.log_file != nullptr ) {
            LogPrintf( client.log_file, HUD_CONTAINER_FULL_FORMAT, (int)anchor );
            LogFlush( client.log_file );
        }
    }
    // The new element goes at the end with its fields unset; the caller fills it through *index.
    if ( MArrayAppendManyEmpty( container, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *index = container->nb_elements - 1;
    return SUCCESS;
}

void TransactionalHudClear( void ) {
    // Empties the containers of anchors 4, 5 and 6 and ends any short screen effect.
    for ( int32_t anchor = 4; anchor <= 6; anchor++ ) {
        MArrayEmpty( HudContainerByAnchor( anchor ) );
    }
    client.ui_state.short_sfx_type = SHORT_SFX_NONE;
}

static int32_t DeathOf( const MArray *container, int32_t i ) {
    // An element stamped 1300 counts as expired from frame 1300 on, because callers compare with
    // <=.
    return MARRAY_AT( container, transactional_hud_element_t, i ).target_death_timestamp;
}

// The last three stay, expired or not; then the expired elements at the front
// go, up to the first one still alive.
static void ExpireLeadingRun( MArray *container, int32_t frame ) {
    // The range is inclusive: with 10 elements it removes 0 .. 6, seven in all, which leaves the
    // last three.
    if ( container->nb_elements > 3 ) {
        MArrayRemoveRange( container, 0, container->nb_elements - 4 );
    }
    int32_t run = 0;
    while ( run < container->nb_elements && DeathOf( container, run ) <= frame ) {
        run++;
    }
    if ( run > 0 ) {
        // Removes indices 0 .. run - 1, exactly the run counted. A live element stops the scan, so
        // expired elements behind it stay.
        MArrayRemoveRange( container, 0, run - 1 );
    }
}

void TransactionalHudExpire( void ) {
    // Anchors 3 and 7 lose only their expired leading run, and anchor 6 loses every expired
    // element wherever it sits; no other anchor is expired here.
    const int32_t frame = (int32_t)HudFrame();
    ExpireLeadingRun( HudContainerByAnchor( 3 ), frame );
    ExpireLeadingRun( HudContainerByAnchor( 7 ), frame );
    MArray *bottom_right = HudContainerByAnchor( 6 );
    for ( int32_t i = 0; i < bottom_right->nb_elements; ) {
        if ( DeathOf( bottom_right, i ) <= frame ) {
            // After a removal the next element has moved down to i, so i advances only when the
            // element stays.
            MArrayRemoveRange( bottom_right, i, i );
        } else {
            i++;
        }
    }
}

// --- Drawing ------------------------------------------------------------------------

int32_t HudRefToPixels( int32_t v ) {
    // Scales a reference length by the height in use and rounds to the nearest pixel. The same
    // factor serves both x and y, so the layout keeps its proportions.
    return RasterNearest( (double)v * (double)client.screen_ref.used_height / (double)SCREEN_REF_HEIGHT );
}

int32_t HudRefToPixelsMin1( int32_t v ) {
    const int32_t pixels = HudRefToPixels( v );
    // Sizes and gaps stay visible on a tiny window: a length that rounds to 0 becomes 1 pixel.
    return pixels == 0 ? 1 : pixels;
}

int16_t EnergyBarWidth( uint16_t value ) {
    // Adding 0.5 before the truncating cast rounds to the nearest value: 0 gives 0, and
    // HUD_ATTRIBUTE_MAX gives exactly HUD_BAR_LENGTH_REF.
    return (int16_t)( (double)value / (double)HUD_ATTRIBUTE_MAX * (double)HUD_BAR_LENGTH_REF + 0.5 );
}

uint16_t DrawnEnergyBarValue( int32_t drawn_energy ) {
    // Unsigned: a negative drawn energy counts as full.
    uint32_t energy = (uint32_t)drawn_energy;
    // Anything above HUD_DRAWN_ENERGY_FULL, including every negative input, is clamped to full, so
    // the result never exceeds HUD_ATTRIBUTE_MAX. Half of full gives half of HUD_ATTRIBUTE_MAX,
    // rounded down.
    if ( energy > HUD_DRAWN_ENERGY_FULL ) {
        energy = HUD_DRAWN_ENERGY_FULL;
    }
    const uint32_t scaled_drawn_energy_value = energy * HUD_ATTRIBUTE_MAX / HUD_DRAWN_ENERGY_FULL;
    M_ASSERT( scaled_drawn_energy_value <= HUD_ATTRIBUTE_MAX );
    return (uint16_t)scaled_drawn_energy_value;
}

// The texture of an interface picture; TEXTURE_ID_INVALID when the list is
// shorter or its texture is not live.
static int32_t HudUiTexture( int32_t image ) {
    // Both the list index and the slot are checked, so callers get TEXTURE_ID_INVALID instead of
    // an index past either array.
    if ( image < 0 || image >= MArraySize( &client.textures_ui ) ) {
        return TEXTURE_ID_INVALID;
    }
    const int32_t id = MARRAY_AT( &client.textures_ui, int32_t, image );
    texture_manager_t *tm = &GalSingleton.texture_manager;
    if ( id < 0 || id >= MArraySize( &tm->managed_textures ) || !TextureManagerSlot( tm, id )->valid_gl_texture_id ) {
        return TEXTURE_ID_INVALID;
    }
    return id;
}

// Red text with face 1's own shadow, the pen on whole pixels.
static void HudTextStyle( void ) {
    // Face 1 is selected only when more than one face is rendered; otherwise the current face
    // stays.
    if ( font_manager.rendered_faces.nb_elements > 1 ) {
        FontManagerSelectFace( 1, true );
    }
    print_state.uniforms.text_color[ 0 ] = 1.0f;
    print_state.uniforms.text_color[ 1 ] = 0.0f;
    print_state.uniforms.text_color[ 2 ] = 0.0f;
    print_state.uniforms.text_alpha = 1.0f;
    print_state.pixel_aligned = 1;
}

static int32_t Clamp32( int64_t v ) {
    // Saturates instead of wrapping, so a far off-screen position computed in 64 bits stays
    // off-screen after narrowing.
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// The icon square with the icon on it.
static int32_t DrawHudIcon( int32_t resource, int32_t x, int32_t y, int32_t width, int32_t height ) {
    // The square is drawn first so the icon lands over it, in the same rectangle.
    if ( GalRasterDrawAlphaClipped( HudUiTexture( HUD_IMAGE_ICON_SQUARE ), x, y, width, height, 1.0f, 1.0f,
                                    &screen_bbox, 0 ) != SUCCESS ||
         GalRasterDrawResource( resource, x, y, width, height ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The element's text from the pen, whole and clipped to the window: a server
// text may be longer than a formatted print takes.
static int32_t DrawHudText( const MString *text, int64_t x, int32_t y ) {
    print_state.pixel_aligned = 1;
    // x arrives in 64 bits from the layout and is saturated; y is already a pixel row.
    print_state.x = Clamp32( x );
    print_state.y = y;
    if ( GalPrintCharsClipped( MStringText( text ), text->len, &screen_bbox ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t DrawHudVerticalStack( const MArray *container, int16_t icon_width, int16_t icon_height, int16_t char_width,
                              int16_t gap, int16_t text_x, int16_t edge_x, int16_t base_y, int16_t row_height,
                              int16_t row_gap, int32_t alignment, int32_t direction ) {
    int16_t step = 0;
    int16_t first_y = 0;
    // UP starts at base_y and adds row_height + row_gap for each row; DOWN starts at base_y -
    // row_height and subtracts it. With base 100, rows of 40 and a gap of 2, UP gives 100, 142,
    // 184 and DOWN gives 60, 18, -24.
    if ( direction == HUD_DIRECTION_UP ) {
        step = (int16_t)( row_height + row_gap );
        first_y = base_y;
    } else if ( direction == HUD_DIRECTION_DOWN ) {
        step = (int16_t)( -( row_height + row_gap ) );
        first_y = (int16_t)( base_y - row_height );
    } else {
        M_ASSERT( 0 );
    }
    for ( int32_t i = 0; i < container->nb_elements; i++ ) {
        const transactional_hud_element_t *element = &MARRAY_AT( container, transactional_hud_element_t, i );
        const int32_t y = first_y + i * step;
        // Widths are computed in 64 bits, so a long text times char_width cannot overflow before
        // Clamp32.
        const int64_t len = element->text.len;
        const bool has_icon = element->icon_resource != RESOURCE_ID_INVALID;
        int64_t icon_x = 0;
        int64_t text_at = 0;
        // LEFT puts the icon at edge_x and the text at text_x, or at edge_x when there is no icon.
        // RIGHT ends the icon at edge_x and ends the text where LEFT would start it.
        if ( alignment == HUD_ALIGN_LEFT ) {
            icon_x = edge_x;
            text_at = has_icon ? text_x : edge_x;
        } else if ( alignment == HUD_ALIGN_RIGHT ) {
            icon_x = edge_x - icon_width;
            text_at = ( has_icon ? text_x : edge_x ) - char_width * len;
        } else if ( alignment == HUD_ALIGN_CENTRE ) {
            // The icon, the text and one gap are centred on text_x. With icon 40, char 10, gap 20
            // and three letters, the total is 90, the icon starts at text_x - 45 and the text at
            // text_x + 15.
            int64_t total = char_width * len + ( has_icon ? icon_width : 0 );
            if ( total != 0 ) {
                total += gap;
            }
            const int64_t start = text_x - total / 2;
            icon_x = start;
            text_at = has_icon ? start + icon_width + gap : start;
        } else {
            M_ASSERT( 0 );
        }
        if ( has_icon && DrawHudIcon( element->icon_resource, Clamp32( icon_x ), y, icon_width, icon_height ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( DrawHudText( &element->text, text_at, y ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t DrawHudHorizontalStack( const MArray *container, int16_t icon_width, int16_t icon_height,
                                int16_t char_width, int16_t gap, int16_t centre_x, int16_t y ) {
    const int32_t count = container->nb_elements;
    if ( count == 0 ) {
        return SUCCESS;
    }
    // The total counts one gap between neighbours, plus each icon and a gap after it when it has
    // text, plus the text widths. With icon 40, char 10 and gap 20, an icon with "ab" followed by
    // "c" alone gives 20 + 60 + 20 + 10 = 110.
    int64_t total = (int64_t)gap * ( count - 1 );
    for ( int32_t i = 0; i < count; i++ ) {
        const transactional_hud_element_t *element = &MARRAY_AT( container, transactional_hud_element_t, i );
        if ( element->icon_resource != RESOURCE_ID_INVALID ) {
            total += icon_width + ( element->text.len > 0 ? gap : 0 );
        }
        total += (int64_t)char_width * element->text.len;
    }
    // The walk below adds exactly the widths counted above, so in that example the row spans
    // centre_x - 55 to centre_x + 55.
    int64_t x = centre_x - total / 2;
    for ( int32_t i = 0; i < count; i++ ) {
        const transactional_hud_element_t *element = &MARRAY_AT( container, transactional_hud_element_t, i );
        if ( i > 0 ) {
            x += gap;
        }
        if ( element->icon_resource != RESOURCE_ID_INVALID ) {
            if ( DrawHudIcon( element->icon_resource, Clamp32( x ), y, icon_width, icon_height ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            x += icon_width;
            if ( element->text.len > 0 ) {
                x += gap;
            }
        }
        if ( DrawHudText( &element->text, x, y ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        x += (int64_t)char_width * element->text.len;
    }
    return SUCCESS;
}

int32_t EnergyBarDraw( int32_t image, int32_t y_ref, uint16_t value ) {
    // A zero value draws nothing, not even the cap.
    if ( value == 0 ) {
        return SUCCESS;
    }
    const int16_t w = EnergyBarWidth( value );
    // The bar is w reference units long from HUD_BAR_X_REF and 13 high from y_ref; the box is
    // converted to pixels in place.
    bbox_ref_t box = { HUD_BAR_X_REF, y_ref, HUD_BAR_X_REF + w, y_ref + 13, true };
    ScreenRefRectToPixels( &box, &client.screen_ref );
    const int32_t texture_id = HudUiTexture( image );
    if ( texture_id == TEXTURE_ID_INVALID ) {
        return SUCCESS;
    }
    // A full bar is the whole picture stretched over the box.
    if ( value == HUD_ATTRIBUTE_MAX ) {
        if ( GalRasterDrawAlphaClipped( texture_id, box.x_min, box.y_min, box.x_max - box.x_min, box.y_max - box.y_min,
                                        1.0f, 1.0f, &screen_bbox, 0 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Two quads, so that the left cap and the right end keep their look at any
    // length: the cap shows the picture's first two units, the body its
    // rightmost part, never less than two units.
    const int32_t c = HudRefToPixelsMin1( 2 );
    const float x0 = (float)box.x_min, y0 = (float)box.y_min, y1 = (float)box.y_max;
    float body_end = (float)box.x_max;
    // With w = 50, the body maps u from 1 - 48 / HUD_BAR_LENGTH_REF to 1, which is the picture's
    // rightmost 48 units.
    float u0 = 1.0f - (float)( w - 2 ) / (float)HUD_BAR_LENGTH_REF;
    // A box narrower than two caps still gets a body two caps wide starting from x_min, showing
    // the picture's last two units.
    if ( box.x_max - box.x_min < 2 * c ) {
        body_end = (float)( box.x_min + 2 * c );
        u0 = 1.0f - 2.0f / (float)HUD_BAR_LENGTH_REF;
    }
    toc_t *toc = &client.toc_dynamic_2d;
    // The shared dynamic TOC is emptied first, so quads from an earlier draw are not rendered with
    // these.
    GalTocEmpty( toc );
    if ( GalSetCurrentTexture2( toc, texture_id ) != SUCCESS ||
         GalAddQuadTxt( toc, x0, x0 + (float)c, y0, y1, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f,
                        2.0f / (float)HUD_BAR_LENGTH_REF, 0.0f, 1.0f ) != SUCCESS ||
         GalAddQuadTxt( toc, x0 + (float)c, body_end, y0, y1, 1.0f, 1.0f, 1.0f, 1.0f, u0, 1.0f, 0.0f, 1.0f ) !=
             SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    toc->valid_toc = 1;
    // When the gal_raster_seam hook is set and returns false, nothing is sent to GL and the call
    // still succeeds. The same holds for a TOC without GPU resources.
    if ( gal_raster_seam != nullptr && !gal_raster_seam( toc ) ) {
        return SUCCESS;
    }
    if ( !toc->has_gpu_resources ) {
        return SUCCESS;
    }
    GalAssertNoError();
    GalCommitTocData( toc );
    // bound_shader is kept in step with glUseProgram, and reset to -1 after unbinding so later
    // code does not assume the raster program is still bound.
    GalSingleton.bound_shader = PROGRAM_RASTER;
    glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_RASTER ) );
    glEnable( GL_DEPTH_TEST );
    GalRenderToc( toc, nullptr );
    GalSingleton.bound_shader = -1;
    glUseProgram( 0 );
    GalAssertNoError();
    return SUCCESS;
}

int32_t EnergyBarsDraw( void ) {
    // The panel spans 668 .. 1060 by 4 .. 37 reference units and is drawn first so the bars land
    // on it. The bars sit at y 7, 21 and 35, and the || chain stops at the first failure.
    bbox_ref_t panel = { 668, 4, 1060, 37, true };
    ScreenRefRectToPixels( &panel, &client.screen_ref );
    if ( GalRasterDrawAlphaClipped( HudUiTexture( HUD_IMAGE_PANEL ), panel.x_min, panel.y_min,
                                    panel.x_max - panel.x_min, panel.y_max - panel.y_min, 1.0f, 1.0f, &screen_bbox,
                                    0 ) != SUCCESS ||
         EnergyBarDraw( HUD_IMAGE_BAR_LIGHT, 7, client.energy_values[ HUD_ENERGY_SPIRIT ] ) != SUCCESS ||
         EnergyBarDraw( HUD_IMAGE_BAR_DARK, 21, client.energy_values[ HUD_ENERGY_STAMINA ] ) != SUCCESS ||
         EnergyBarDraw( HUD_IMAGE_BAR_LIGHT, 35, DrawnEnergyBarValue( (int32_t)client.energy_value_2 ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t TransactionalHudDraw( void ) {
    // Expiry runs before layout, so an element past its death frame is not drawn this frame.
    TransactionalHudExpire();
    const int32_t ox = client.screen_ref.offset_x, oy = client.screen_ref.offset_y;
    // Icon size, character advance and gaps are fixed reference lengths scaled to pixels, at least
    // 1; each position adds the screen offset to a scaled reference coordinate.
    const int16_t icon = (int16_t)HudRefToPixelsMin1( 40 );
    const int16_t char_width = (int16_t)HudRefToPixelsMin1( 30 );
    const int16_t gap = (int16_t)HudRefToPixelsMin1( 20 );
    const int16_t row_gap = (int16_t)HudRefToPixelsMin1( 2 );
    const int16_t x_0 = (int16_t)ox;
    const int16_t x_60 = (int16_t)( HudRefToPixels( 60 ) + ox );
    const int16_t x_864 = (int16_t)( HudRefToPixels( 864 ) + ox );
    const int16_t x_1668 = (int16_t)( HudRefToPixels( 1668 ) + ox );
    const int16_t x_1728 = (int16_t)( HudRefToPixels( 1728 ) + ox );
    const int16_t y_0 = (int16_t)oy;
    const int16_t y_120 = (int16_t)( HudRefToPixels( 120 ) + oy );
    const int16_t y_144 = (int16_t)( HudRefToPixels( 144 ) + oy );
    const int16_t y_810 = (int16_t)( HudRefToPixels( 810 ) + oy );
    const int16_t y_1080 = (int16_t)( HudRefToPixels( 1080 ) + oy );
    int32_t result = SUCCESS;
    // The style is set again before each stack, so each one starts from the same colour, face and
    // alignment.
    HudTextStyle();
    // Anchor 4 is left-aligned from x 0, with its text at 60, rows stepping from y 144.
    result = DrawHudVerticalStack( HudContainerByAnchor( 4 ), icon, icon, char_width, gap, x_60, x_0, y_144, icon,
                                   row_gap, HUD_ALIGN_LEFT, HUD_DIRECTION_UP );
    if ( result == SUCCESS ) {
        HudTextStyle();
        // Anchor 6 is right-aligned to 1728, its icon text ending at 1668, starting from y 120.
        result = DrawHudVerticalStack( HudContainerByAnchor( 6 ), icon, icon, char_width, gap, x_1668, x_1728, y_120,
                                       icon, row_gap, HUD_ALIGN_RIGHT, HUD_DIRECTION_UP );
    }
    if ( result == SUCCESS ) {
        HudTextStyle();
        // Anchor 5 is one row centred on 864 at y 0.
        result = DrawHudHorizontalStack( HudContainerByAnchor( 5 ), icon, icon, char_width, gap, x_864, y_0 );
    }
    if ( result == SUCCESS ) {
        HudTextStyle();
        // Anchor 7 is centred on 864 and goes DOWN from 810; centring ignores edge_x.
        result = DrawHudVerticalStack( HudContainerByAnchor( 7 ), icon, icon, char_width, gap, x_864, 0, y_810, icon,
                                       row_gap, HUD_ALIGN_CENTRE, HUD_DIRECTION_DOWN );
    }
    if ( result == SUCCESS ) {
        HudTextStyle();
        // Anchor 3 is right-aligned like anchor 6 but goes DOWN from y 1080.
        result = DrawHudVerticalStack( HudContainerByAnchor( 3 ), icon, icon, char_width, gap, x_1668, x_1728, y_1080,
                                       icon, row_gap, HUD_ALIGN_RIGHT, HUD_DIRECTION_DOWN );
    }
    if ( result == SUCCESS ) {
        // The energy bars come last, over any HUD text.
        result = EnergyBarsDraw();
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Short screen effects -------------------------------------------------------------

double ( *short_sfx_clock )( void ) = nullptr;

// One row of timing and look for each short effect kind; max_opacity scales the computed opacity.
struct short_sfx_kind_t {
    double duration;
    int32_t image;
    float max_opacity;
    bool stays;  // held at full opacity once its time is up
    bool fades;  // opacity falls as it goes on
};

// Row k serves short_sfx_type k + 1, so the rows must follow the type values from SHORT_SFX_HURT
// to SHORT_SFX_WAKE.
static const short_sfx_kind_t short_sfx_kinds[] = {
    { 0.2, HUD_IMAGE_FLASH, 0.8f, false, true },   // hurt
    { 3.0, HUD_IMAGE_SLEEP, 1.0f, true, false },   // falling asleep
    { 0.8, HUD_IMAGE_SLEEP, 1.0f, false, true },   // waking up
};

bool ShortSfxAdvance( ui_state_t *ui, double now, int32_t *image, float *opacity ) {
    // With no effect there is nothing to advance, and *image and *opacity stay unwritten.
    if ( ui->short_sfx_type == SHORT_SFX_NONE ) {
        return false;
    }
    M_ASSERT( ui->short_sfx_type >= SHORT_SFX_HURT && ui->short_sfx_type <= SHORT_SFX_WAKE );
    const short_sfx_kind_t *kind = &short_sfx_kinds[ ui->short_sfx_type - 1 ];
    double t = 0.0;
    // A fresh start takes now as its start time and the kind's duration, with t = 0.
    if ( ui->short_sfx_restart && !ui->short_sfx_ending ) {
        ui->short_sfx_start = now;
        ui->short_sfx_duration = kind->duration;
        ui->short_sfx_restart = 0;
    } else if ( ui->short_sfx_restart ) {
        // The server ended it: it plays backward from where it got to, within
        // 0.8 s. An end that came no later than the start has nothing to play.
        const double elapsed = now - ui->short_sfx_start;
        ui->short_sfx_restart = 0;
        if ( !( elapsed > 0.0 ) ) {
            ui->short_sfx_type = SHORT_SFX_NONE;
            return false;
        }
        // Example: hurt starts at 10.0 and is ended at 10.1. Then t = 0.1, the start moves to
        // 10.2, and the duration stays 0.1 × 0.2 / 0.1 = 0.2. So p is 0.5 on both sides of the
        // turn, and t then counts down to 0.
        t = elapsed < SHORT_SFX_ENDING_MAX ? elapsed : SHORT_SFX_ENDING_MAX;
        ui->short_sfx_start = now + t;
        ui->short_sfx_duration = t * ui->short_sfx_duration / elapsed;
    } else {
        // Running forward, t is the time since the start; when ending, t is the time left until
        // the moved start, counting down.
        t = ui->short_sfx_ending ? ui->short_sfx_start - now : now - ui->short_sfx_start;
    }
    ui->short_sfx_timer = t;
    float p = 0.0f;
    // At or past the duration, a fading kind ends while a staying kind holds p = 1; a negative t
    // means a backward run has reached its beginning.
    if ( t >= ui->short_sfx_duration ) {
        if ( !kind->stays ) {
            ui->short_sfx_type = SHORT_SFX_NONE;
            return false;
        }
        p = 1.0f;
    } else if ( t < 0.0 ) {
        ui->short_sfx_type = SHORT_SFX_NONE;
        return false;
    } else {
        // Falling asleep at 1.5 s of 3.0 gives p = 0.5 and opacity 0.5. Hurt at 0.05 s of 0.2
        // gives p = 0.25 and opacity (1 - 0.25) × 0.8 = 0.6.
        p = (float)t / (float)ui->short_sfx_duration;
    }
    *image = kind->image;
    *opacity = ( kind->fades ? 1.0f - p : p ) * kind->max_opacity;
    return true;
}

int32_t ShortSfxDraw( void ) {
    // When the short_sfx_clock hook is set, it replaces the frame start time as the clock.
    const double now = short_sfx_clock != nullptr ? short_sfx_clock() : client.frame_start_time;
    int32_t image = 0;
    float opacity = 0.0f;
    if ( !ShortSfxAdvance( &client.ui_state, now, &image, &opacity ) ) {
        return SUCCESS;
    }
    // The effect's picture covers the whole screen, with its opacity passed to the draw.
    if ( GalRasterDrawAlphaClipped( HudUiTexture( image ), 0, 0, client.screen_ref.width, client.screen_ref.height,
                                    1.0f, opacity, &screen_bbox, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
