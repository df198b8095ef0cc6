#include "cs_image_format_bmp.h"

#include <cstring>

#include "cs_color.h"
#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_mfile.h"
#include "sys_file.h"

static const error_module_t error_module[] = { "common\\cs_image_format_bmp.cpp" };

// Field offsets of the 54-byte header (see the layout in the header file).
#define BMP_OFFSET_SIGNATURE 0
#define BMP_OFFSET_FILE_SIZE 2
#define BMP_OFFSET_DATA_OFFSET 10
#define BMP_OFFSET_INFO_SIZE 14
#define BMP_OFFSET_WIDTH 18
#define BMP_OFFSET_HEIGHT 22
#define BMP_OFFSET_PLANES 26
#define BMP_OFFSET_BITS 28
#define BMP_OFFSET_COMPRESSION 30
#define BMP_OFFSET_IMAGE_SIZE 34
#define BMP_OFFSET_COLORS_USED 46

int32_t ImageFormatBmpRowSize( int32_t width ) {
    int32_t bytes = width * 3;
    return bytes + ( 4 - bytes % 4 ) % 4;
}

// Problems are gathered in a text of the loader's own and handed to the
// caller's error text at the end, so a NULL error text still stops the load.
static int32_t BmpProblem( MString *problem, const char *format, const MString *path ) {
    return MStringPrintf2( true, problem, format, MStringText( path ) );
}

// RGB in place: the file's B, G, R become R, G, B; the padding stays.
static void BmpSwapToRgb( uint8_t *pixels, int32_t width, int32_t height, int32_t row_size ) {
    for ( int32_t y = 0; y < height; y++ ) {
        uint8_t *row = pixels + (size_t)y * (size_t)row_size;
        for ( int32_t x = 0; x < width; x++ ) {
            uint8_t blue = row[ 3 * x ];
            row[ 3 * x ] = row[ 3 * x + 2 ];
            row[ 3 * x + 2 ] = blue;
        }
    }
}

// RGBA in place. Every pixel moves to an address at or above its own, so
// working from the last pixel back never overwrites one not yet read: the
// pixel before the current one ends where the current one begins at the
// latest. The current pixel is read whole before it is written.
static void BmpExpandToRgba( uint8_t *pixels, int32_t width, int32_t height, int32_t row_size ) {
    for ( int32_t y = height - 1; y >= 0; y-- ) {
        for ( int32_t x = width - 1; x >= 0; x-- ) {
            const uint8_t *source = pixels + (size_t)y * (size_t)row_size + (size_t)x * 3;
            uint8_t blue = source[ 0 ];
            uint8_t green = source[ 1 ];
            uint8_t red = source[ 2 ];
            uint8_t *target = pixels + ( (size_t)y * (size_t)width + (size_t)x ) * 4;
            if ( red == IMAGE_BMP_KEY_R && green == IMAGE_BMP_KEY_G && blue == IMAGE_BMP_KEY_B ) {
                target[ 0 ] = 0;
                target[ 1 ] = 0;
                target[ 2 ] = 0;
                target[ 3 ] = 0;
            } else {
                target[ 0 ] = red;
                target[ 1 ] = green;
                target[ 2 ] = blue;
                target[ 3 ] = 255;
            }
        }
    }
}

// Everything the file can get wrong is a message in problem; the result is
// non-zero only when a message could not be written.
static int32_t BmpLoadInto( const MString *path, MArray *pixels, int32_t *width_out, int32_t *height_out, bool rgba,
                            MString *problem ) {
    FILE *file = SysFileOpen( MStringText( path ), "rb" );
    if ( file == NULL ) {
        return BmpProblem( problem, "Error opening '%s'.", path );
    }
    uint8_t header[ IMAGE_BMP_HEADER_SIZE ];
    if ( SysFileRead( file, header, sizeof( header ) ) != sizeof( header ) ) {
        SysFileClose( file );
        return BmpProblem( problem, "Error reading from '%s'.", path );
    }
    if ( header[ BMP_OFFSET_SIGNATURE ] != 'B' || header[ BMP_OFFSET_SIGNATURE + 1 ] != 'M' ||
         MArrayUint8LoadUint32( header + BMP_OFFSET_COMPRESSION ) != 0 || MArrayUint8LoadUint16( header + BMP_OFFSET_PLANES ) != 1 ||
         MArrayUint8LoadUint16( header + BMP_OFFSET_BITS ) != 24 || MArrayUint8LoadUint32( header + BMP_OFFSET_COLORS_USED ) != 0 ) {
        SysFileClose( file );
        return BmpProblem( problem, "Unsupported format in '%s'.", path );
    }
    // Signed: a top-down file stores a negative height, which is refused here.
    int32_t width = (int32_t)MArrayUint8LoadUint32( header + BMP_OFFSET_WIDTH );
    int32_t height = (int32_t)MArrayUint8LoadUint32( header + BMP_OFFSET_HEIGHT );
    if ( width < 1 || width > IMAGE_MAX_X_SIZE || height < 1 || height > IMAGE_MAX_Y_SIZE ) {
        SysFileClose( file );
        return BmpProblem( problem, "Unsupported dimensions in '%s'.", path );
    }
    const int32_t row_size = ImageFormatBmpRowSize( width );
    // At most 8192 rows of 24,576 bytes: the products below fit in 32 bits.
    const int64_t computed_size = (int64_t)height * row_size;
    const uint32_t image_size_field = MArrayUint8LoadUint32( header + BMP_OFFSET_IMAGE_SIZE );
    if ( image_size_field != 0 && (int64_t)image_size_field != computed_size ) {
        SysFileClose( file );
        return BmpProblem( problem, "Unexpected data in the header of '%s'.", path );
    }
    // A row never holds more than width x 4 bytes, so the RGBA room also holds
    // the rows as read before they are expanded.
    const int64_t needed = rgba ? (int64_t)width * height * 4 : computed_size;
    if ( needed > (int64_t)pixels->nb_elements ) {
        SysFileClose( file );
        return BmpProblem( problem, "Too large data in '%s'.", path );
    }
    if ( SysFileSeek( file, (int64_t)MArrayUint8LoadUint32( header + BMP_OFFSET_DATA_OFFSET ), SYS_FILE_SEEK_SET ) != 0 ) {
        SysFileClose( file );
        return BmpProblem( problem, "Error seeking in '%s'.", path );
    }
    uint8_t *bytes = (uint8_t *)pixels->elements;
    if ( SysFileRead( file, bytes, (size_t)computed_size ) != (size_t)computed_size ) {
        SysFileClose( file );
        return BmpProblem( problem, "Error reading from '%s'.", path );
    }
    SysFileClose( file );

    if ( rgba ) {
        BmpExpandToRgba( bytes, width, height, row_size );
    } else {
        BmpSwapToRgb( bytes, width, height, row_size );
    }
    *width_out = width;
    *height_out = height;
    return SUCCESS;
}

int32_t ImageFormatBmpLoad( const MString *path, MArray *pixels, MArray *file_buffer, int32_t *width,
                            int32_t *height, bool rgba, MString *error ) {
    M_ASSERT( pixels != NULL && pixels->element_size == 1 );
    M_ASSERT( width != NULL && height != NULL );
    MString problem;
    MStringInit( &problem );
    int32_t result = BmpLoadInto( path, pixels, width, height, rgba, &problem );
    if ( result == SUCCESS && error != NULL && !MStringIsEmpty( &problem ) ) {
        result = MStringAppend( error, &problem );
    }
    MStringDestroy( &problem );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Bytes of one source row of a layout, or 0 for a layout we do not know.
static int64_t BmpSourceRowBytes( int32_t source_type, int32_t width ) {
    switch ( source_type ) {
    case IMAGE_SOURCE_RGB_PADDED:
        return ImageFormatBmpRowSize( width );
    case IMAGE_SOURCE_RGB:
        return (int64_t)width * 3;
    case IMAGE_SOURCE_RGBA:
        return (int64_t)width * 4;
    case IMAGE_SOURCE_GREY:
        return width;
    case IMAGE_SOURCE_DOUBLE:
        return (int64_t)width * (int64_t)sizeof( double );
    case IMAGE_SOURCE_FLOAT:
        return (int64_t)width * (int64_t)sizeof( float );
    default:
        return 0;
    }
}

// One output row, B, G, R a pixel; the padding of the row stays zero.
static void BmpFillRow( uint8_t *out, const uint8_t *source, int32_t width, int32_t source_type,
                        int32_t palette_index, double value_min, double value_max ) {
    for ( int32_t x = 0; x < width; x++ ) {
        uint8_t *pixel = out + 3 * x;
        switch ( source_type ) {
        case IMAGE_SOURCE_RGB_PADDED:
        case IMAGE_SOURCE_RGB:
            pixel[ 0 ] = source[ 3 * x + 2 ];
            pixel[ 1 ] = source[ 3 * x + 1 ];
            pixel[ 2 ] = source[ 3 * x ];
            break;
        case IMAGE_SOURCE_RGBA:
            pixel[ 0 ] = source[ 4 * x + 2 ];
            pixel[ 1 ] = source[ 4 * x + 1 ];
            pixel[ 2 ] = source[ 4 * x ];
            break;
        case IMAGE_SOURCE_GREY:
            pixel[ 0 ] = source[ x ];
            pixel[ 1 ] = source[ x ];
            pixel[ 2 ] = source[ x ];
            break;
        case IMAGE_SOURCE_DOUBLE:
        case IMAGE_SOURCE_FLOAT: {
            // Rasters come from anywhere in a record: no alignment is assumed.
            double value;
            if ( source_type == IMAGE_SOURCE_DOUBLE ) {
                memcpy( &value, source + sizeof( double ) * (size_t)x, sizeof( double ) );
            } else {
                float single;
                memcpy( &single, source + sizeof( float ) * (size_t)x, sizeof( float ) );
                value = single;
            }
            color_rgb_t colour;
            ColorMapD( &colour, palette_index, value, value_min, value_max );
            pixel[ 0 ] = colour.b;
            pixel[ 1 ] = colour.g;
            pixel[ 2 ] = colour.r;
            break;
        }
        default:
            M_ASSERT( 0 );
        }
    }
}

static void BmpFillHeader( uint8_t *header, int32_t width, int32_t height, uint32_t image_size ) {
    memset( header, 0, IMAGE_BMP_HEADER_SIZE );
    header[ BMP_OFFSET_SIGNATURE ] = 'B';
    header[ BMP_OFFSET_SIGNATURE + 1 ] = 'M';
    MArrayUint8StoreUint32( header + BMP_OFFSET_FILE_SIZE, IMAGE_BMP_HEADER_SIZE + image_size );
    MArrayUint8StoreUint32( header + BMP_OFFSET_DATA_OFFSET, IMAGE_BMP_HEADER_SIZE );
    MArrayUint8StoreUint32( header + BMP_OFFSET_INFO_SIZE, IMAGE_BMP_INFO_HEADER_SIZE );
    MArrayUint8StoreUint32( header + BMP_OFFSET_WIDTH, (uint32_t)width );
    MArrayUint8StoreUint32( header + BMP_OFFSET_HEIGHT, (uint32_t)height );
    MArrayUint8StoreUint16( header + BMP_OFFSET_PLANES, 1 );
    MArrayUint8StoreUint16( header + BMP_OFFSET_BITS, 24 );
    MArrayUint8StoreUint32( header + BMP_OFFSET_IMAGE_SIZE, image_size );
}

// A palette layout needs a palette it can map through; checking it here keeps
// a bad index a refused call instead of a half-written file and a fatal stop.
static bool BmpPaletteUsable( int32_t palette_index ) {
    if ( palette_index < 0 || palette_index >= MArraySize( &color_tools.all_palettes ) ) {
        return false;
    }
    return MArraySize( &ColorsGetFullPalette( palette_index )->nodes ) >= 2;
}

int32_t ImageFormatBmpSave( const MString *path, const void *source, int32_t width, int32_t height,
                            int32_t source_type, int32_t palette_index, double value_min, double value_max,
                            MString *error ) {
    if ( path == NULL || source == NULL || width < 1 || width > IMAGE_MAX_X_SIZE || height < 1 ||
         height > IMAGE_MAX_Y_SIZE || BmpSourceRowBytes( source_type, width ) == 0 ||
         ( ( source_type == IMAGE_SOURCE_DOUBLE || source_type == IMAGE_SOURCE_FLOAT ) &&
           !BmpPaletteUsable( palette_index ) ) ) {
        ERROR_PUSH( ERROR_KIND_PARAMETERS );
        return 1;
    }
    const int32_t row_size = ImageFormatBmpRowSize( width );
    const uint32_t image_size = (uint32_t)height * (uint32_t)row_size;
    const int64_t source_row_bytes = BmpSourceRowBytes( source_type, width );

    MFile file;
    MString problem;
    MArray row;
    MFileInit( &file );
    MStringInit( &problem );
    MArrayCreate( &row, 1, NULL );
    int32_t result = MFileOpen( &file, path, MFILE_ACCESS_TYPE_WRITE_NEW, &problem );
    if ( result == SUCCESS && !MFileIsOpened( &file ) ) {
        result = BmpProblem( &problem, "Error opening '%s'.", path );
    } else if ( result == SUCCESS ) {
        if ( MArrayAppendManyEmpty( &row, row_size ) != SUCCESS ) {
            MFileDiscard( &file );
            MArrayDestroy( &row );
            MStringDestroy( &problem );
            MFileDestroy( &file );
            ERROR_PUSH( ERROR_KIND_MEMORY );
            return 1;
        }
        uint8_t header[ IMAGE_BMP_HEADER_SIZE ];
        BmpFillHeader( header, width, height, image_size );
        result = MFileWrite( &file, header, sizeof( header ), &problem );
        for ( int32_t y = height - 1; y >= 0 && result == SUCCESS && MStringIsEmpty( &problem ); y-- ) {
            const uint8_t *source_row = (const uint8_t *)source + (size_t)y * (size_t)source_row_bytes;
            BmpFillRow( (uint8_t *)row.elements, source_row, width, source_type, palette_index, value_min,
                        value_max );
            result = MFileWrite( &file, row.elements, row_size, &problem );
        }
        if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
            result = MFileClose( &file, &problem );
        } else {
            MFileDiscard( &file );
        }
        // The file module's own wording is replaced by ours.
        if ( result == SUCCESS && !MStringIsEmpty( &problem ) ) {
            result = BmpProblem( &problem, "Error writing to '%s'.", path );
        }
    }
    if ( result == SUCCESS && !MStringIsEmpty( &problem ) && error != NULL ) {
        result = MStringAppend( error, &problem );
    }
    MArrayDestroy( &row );
    MStringDestroy( &problem );
    MFileDestroy( &file );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
