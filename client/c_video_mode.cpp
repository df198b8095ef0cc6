/*
 * Builds the list of display modes the client offers, from a replaceable mode source: the system
 * display by default, or a caller's fixed list through VideoModesCreateFrom. VideoModesCreate
 * fills an aspect-ratio table first, reads the screen's size and rate, and lets VideoModesList
 * group the enumerated 32-bit modes by size into families, each holding its refresh rates. It then
 * sorts the rates and families, names each family and picks a default mode. mode_source is
 * file-level state that every query reads, so a swapped source must be restored before the next
 * creation. The two class-method tables let MArray initialize, copy, serialize, compare and
 * destroy both element types.
 */
#include "c_video_mode.h"

#include <cstdlib>
#include <cstring>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "sys_display.h"

// The module named in the trace entry that VideoModesCreate writes by hand when the display cannot
// be read.
static const error_module_t error_module[] = { "client\\c_video_mode.cpp" };

// --- Where the modes come from ---------------------------------------------------

static int32_t DisplayCurrent( void *, video_display_mode_t *mode, char *error_text, uint32_t error_size ) {
    sys_display_query_mode_t read;
    const int32_t result = SysDisplayCurrentMode( &read, error_text, error_size );
    *mode = { read.width, read.height, read.frequency, read.bits_per_pixel };
    return result;
}

// True while the system has a mode at that index; VideoModesList stops enumerating at the first
// false.
static bool DisplayMode( void *, int32_t index, video_display_mode_t *mode ) {
    sys_display_query_mode_t read;
    const bool filled = SysDisplayMode( index, &read );
    *mode = { read.width, read.height, read.frequency, read.bits_per_pixel };
    return filled;
}

// Forwards the hold and its release; SourceHeld calls it around one creation.
static void DisplayHold( void *, bool held ) {
    SysDisplayHold( held );
}

// The system display needs no context, so the third member is null.
static const video_mode_source_t display_source = { DisplayCurrent, DisplayMode, nullptr, DisplayHold };
// The source every query in this file reads; it starts as the system display.
static video_mode_source_t mode_source = display_source;

// A null source restores the system display. The record is copied, so the caller's struct need not
// outlive the call, but its context must.
void VideoModesSetSource( const video_mode_source_t *source ) {
    mode_source = source != nullptr ? *source : display_source;
}

// --- Aspect-ratio rows --------------------------------------------------------------

void AspectRatioInit( AspectRatio *row ) {
    // Only the strings are set up here; the ratio numbers are written by whoever fills the row.
    MStringInit( &row->name );
    MStringInit( &row->decimal_name );
}

void AspectRatioDestroy( AspectRatio *row ) {
    MStringDestroy( &row->name );
    MStringDestroy( &row->decimal_name );
}

// Layout: width and height as int32, then name and decimal_name. The first failed append stops it,
// leaving what was already written in bytes.
int32_t AspectRatioSerialize( const AspectRatio *row, MArray *bytes ) {
    if ( MArrayUint8AppendInt32( bytes, row->ratio_width ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, row->ratio_height ) != SUCCESS ||
         MStringSerialize( &row->name, bytes ) != SUCCESS ||
         MStringSerialize( &row->decimal_name, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Input too short for the two numbers gives *valid false and SUCCESS. A failure that the string
// reader reports as an error gives 1.
int32_t AspectRatioDeserialize( AspectRatio *row, const MArray *bytes, int32_t *cursor, bool *valid ) {
    *valid = true;
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &row->ratio_width ) ||
         !MArrayUint8ReadInt32( bytes, cursor, valid, &row->ratio_height ) ) {
        *valid = false;
        // A short read leaves the row's strings as they were.
        return SUCCESS;
    }
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &row->name ) != SUCCESS ||
         MArrayUint8ReadStringField( bytes, cursor, valid, &row->decimal_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The numbers are copied first, so a failed string copy leaves the target partly copied.
int32_t AspectRatioCopy( AspectRatio *target, const AspectRatio *source ) {
    target->ratio_width = source->ratio_width;
    target->ratio_height = source->ratio_height;
    if ( MStringCopy( &target->name, &source->name ) != SUCCESS ||
         MStringCopy( &target->decimal_name, &source->decimal_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Equal only when both numbers and both strings match.
bool AspectRatioIsEqual( const AspectRatio *a, const AspectRatio *b ) {
    return a->ratio_width == b->ratio_width && a->ratio_height == b->ratio_height &&
           MStringIsEqual( &a->name, &b->name ) && MStringIsEqual( &a->decimal_name, &b->decimal_name );
}

// The record plus the heap storage of its two strings.
int32_t AspectRatioMemorySize( const AspectRatio *row ) {
    return (int32_t)sizeof( AspectRatio ) + MStringHeapSize( &row->name ) + MStringHeapSize( &row->decimal_name );
}

// The constructor always succeeds because the initializer leaves nothing to allocate; dumping does
// nothing.
const ClassMethods aspect_ratio_class_methods = {
    CLASS_METHOD( initializer, AspectRatioInit ),       CLASS_METHOD( constructor, ClassMethodSucceed ),
    CLASS_METHOD( destructor, AspectRatioDestroy ),     CLASS_METHOD( serializer, AspectRatioSerialize ),
    CLASS_METHOD( deserializer, AspectRatioDeserialize ), CLASS_METHOD( copy_operator, AspectRatioCopy ),
    CLASS_METHOD( dumper, ClassMethodNoOp ),            CLASS_METHOD( comparator, AspectRatioIsEqual ),
    CLASS_METHOD( memory_size, AspectRatioMemorySize ),
};

// --- Families -----------------------------------------------------------------------

void VideoModeFamilyInit( VideoModeFamily *family ) {
    // Deserialize treats a frequencies array with element size 0 as this state, not yet created.
    MStringInit( &family->name );
    MArrayInit( &family->frequencies );
}

int32_t VideoModeFamilyCreate( VideoModeFamily *family ) {
    // A plain array without storage cannot fail to be made.
    return MArrayCreate( &family->frequencies, (int32_t)sizeof( uint32_t ), nullptr );
}

void VideoModeFamilyDestroy( VideoModeFamily *family ) {
    MStringDestroy( &family->name );
    MArrayDestroy( &family->frequencies );
}

// Layout: width and height as uint32, the screen flag as one byte, the row index as int32, then
// the name and the frequencies.
int32_t VideoModeFamilySerialize( const VideoModeFamily *family, MArray *bytes ) {
    if ( MArrayUint8AppendUint32( bytes, family->width ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, family->height ) != SUCCESS ||
         MArrayUint8AppendUint8( bytes, family->is_screen_aspect_ratio ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, family->aspect_ratio ) != SUCCESS ||
         MStringSerialize( &family->name, bytes ) != SUCCESS ||
         MArraySerialize( &family->frequencies, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VideoModeFamilyDeserialize( VideoModeFamily *family, const MArray *bytes, int32_t *cursor, bool *valid ) {
    *valid = true;
    uint8_t is_screen = 0;
    if ( !MArrayUint8ReadUint32( bytes, cursor, valid, &family->width ) ||
         !MArrayUint8ReadUint32( bytes, cursor, valid, &family->height ) ||
         !MArrayUint8ReadUint8( bytes, cursor, valid, &is_screen ) ||
         !MArrayUint8ReadInt32( bytes, cursor, valid, &family->aspect_ratio ) ) {
        *valid = false;
        return SUCCESS;
    }
    // The flag is stored before the range check; a rejected record still carries it.
    family->is_screen_aspect_ratio = is_screen;
    // The row is stored as its place in the table, which every client builds
    // the same way; a place outside it names no row.
    if ( is_screen > 1 || family->aspect_ratio < VIDEO_MODES_ASPECT_RATIO_NONE ||
         family->aspect_ratio >= VIDEO_MODES_ASPECT_RATIO_QTY ) {
        // Resetting the row keeps a rejected record from indexing aspect_ratios if it is named or
        // shown anyway.
        family->aspect_ratio = VIDEO_MODES_ASPECT_RATIO_NONE;
        *valid = false;
        return SUCCESS;
    }
    // A family that was only initialized gets its uint32_t array here, before the reader fills it.
    if ( family->frequencies.element_size == 0 &&
         MArrayCreate( &family->frequencies, (int32_t)sizeof( uint32_t ), nullptr ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &family->name ) != SUCCESS ||
         MArrayUint8ReadArrayField( bytes, cursor, valid, &family->frequencies ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A family needs at least one uint32_t rate: naming reads element 0, and VideoModesCreate's
    // last fallback reads the first family's element 0.
    if ( *valid && ( family->frequencies.element_size != (int32_t)sizeof( uint32_t ) ||
                     family->frequencies.nb_elements == 0 ) ) {
        *valid = false;
    }
    return SUCCESS;
}

// The scalars go first, so a failed string or array copy leaves the target partly copied.
int32_t VideoModeFamilyCopy( VideoModeFamily *target, const VideoModeFamily *source ) {
    target->width = source->width;
    target->height = source->height;
    target->is_screen_aspect_ratio = source->is_screen_aspect_ratio;
    target->aspect_ratio = source->aspect_ratio;
    if ( MStringCopy( &target->name, &source->name ) != SUCCESS ||
         MArrayCopy( &target->frequencies, &source->frequencies ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool VideoModeFamilyIsEqual( const VideoModeFamily *a, const VideoModeFamily *b ) {
    return a->width == b->width && a->height == b->height && a->is_screen_aspect_ratio == b->is_screen_aspect_ratio &&
           a->aspect_ratio == b->aspect_ratio && MStringIsEqual( &a->name, &b->name ) &&
           MArrayIsEqual( &a->frequencies, &b->frequencies );
}

// The embedded array's record is taken out of sizeof so that MArrayMemorySize alone accounts for
// the array.
int32_t VideoModeFamilyMemorySize( const VideoModeFamily *family ) {
    return (int32_t)sizeof( VideoModeFamily ) - (int32_t)sizeof( MArray ) + MStringHeapSize( &family->name ) +
           MArrayMemorySize( &family->frequencies );
}

// Makes families usable as MArray elements: appending an empty one runs the initializer and
// constructor, removing one runs the destructor.
const ClassMethods video_mode_family_class_methods = {
    CLASS_METHOD( initializer, VideoModeFamilyInit ),
    CLASS_METHOD( constructor, VideoModeFamilyCreate ),
    CLASS_METHOD( destructor, VideoModeFamilyDestroy ),
    CLASS_METHOD( serializer, VideoModeFamilySerialize ),
    CLASS_METHOD( deserializer, VideoModeFamilyDeserialize ),
    CLASS_METHOD( copy_operator, VideoModeFamilyCopy ),
    CLASS_METHOD( dumper, ClassMethodNoOp ),
    CLASS_METHOD( comparator, VideoModeFamilyIsEqual ),
    CLASS_METHOD( memory_size, VideoModeFamilyMemorySize ),
};

// --- The group ----------------------------------------------------------------------

static VideoModeFamily *FamilyAt( const VideoModes *video_modes, int32_t i ) {
    // There is no bounds check; callers keep i below families.nb_elements.
    return &MARRAY_AT( &video_modes->families, VideoModeFamily, i );
}

static const AspectRatio *RowAt( const VideoModes *video_modes, int32_t i ) {
    // The index is not checked; it must come from MatchRow or a validated family.
    return &MARRAY_AT( &video_modes->aspect_ratios, AspectRatio, i );
}

// The first row of exactly width:height, products across in 32 bits.
static int32_t MatchRow( const VideoModes *video_modes, uint32_t width, uint32_t height ) {
    // It compares cross products so that no division is needed. For 1920 x 1200, row 0 (16:9)
    // gives 9*1920 = 17280 against 16*1200 = 19200, which fails. Row 2 (16:10, after 16:9's
    // portrait row) gives 10*1920 = 19200 against 16*1200 = 19200, so the result is 2. The first
    // row that matches wins.
    for ( int32_t i = 0; i < video_modes->aspect_ratios.nb_elements; i++ ) {
        const AspectRatio *row = RowAt( video_modes, i );
        if ( (uint32_t)row->ratio_height * width == (uint32_t)row->ratio_width * height ) {
            return i;
        }
    }
    return VIDEO_MODES_ASPECT_RATIO_NONE;
}

// Appends the landscape row and, unless the sides are equal, a portrait row with the sides swapped
// and " V" added to both names. Each non-square entry therefore takes two consecutive indexes: 4:3
// gives 4:3, then 3:4 named "4:3 V". A null name leaves that string empty. On failure, any rows
// already appended stay.
int32_t VideoModesAppendAspectRatio( VideoModes *video_modes, int32_t ratio_width, int32_t ratio_height,
                                     const char *name, const char *decimal_name ) {
    for ( int32_t portrait = 0; portrait < 2; portrait++ ) {
        if ( portrait == 1 && ratio_width == ratio_height ) {
            break;
        }
        if ( MArrayAppendManyEmpty( &video_modes->aspect_ratios, 1 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        AspectRatio *row = (AspectRatio *)MArrayGetLast( &video_modes->aspect_ratios );
        row->ratio_width = portrait == 0 ? ratio_width : ratio_height;
        row->ratio_height = portrait == 0 ? ratio_height : ratio_width;
        if ( ( name != nullptr && MStringCopyChars( &row->name, name ) != SUCCESS ) ||
             ( decimal_name != nullptr && MStringCopyChars( &row->decimal_name, decimal_name ) != SUCCESS ) ||
             ( portrait == 1 && ( MStringAppendChars( &row->name, " V" ) != SUCCESS ||
                                  MStringAppendChars( &row->decimal_name, " V" ) != SUCCESS ) ) ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Stores only the width and height; the rate is read by a separate query in GetScreenFrequency. On
// failure the record is untouched and error_text holds whatever the source wrote.
int32_t GetScreenResolution( VideoModes *video_modes, char *error_text, uint32_t error_size ) {
    video_display_mode_t mode = {};
    if ( mode_source.current( mode_source.context, &mode, error_text, error_size ) != SUCCESS ) {
        return 1;
    }
    video_modes->screen_width = mode.width;
    video_modes->screen_height = mode.height;
    return SUCCESS;
}

// Gives 0 when the source fails; no error text is asked for.
uint32_t GetScreenFrequency( void ) {
    video_display_mode_t mode = {};
    if ( mode_source.current( mode_source.context, &mode, nullptr, 0 ) != SUCCESS ) {
        return 0;
    }
    return mode.frequency;
}

// Families are keyed by exact width and height, so each size has one family. A new family takes
// its row from MatchRow and its screen flag from screen_aspect_ratio, which must be set first.
// When neither the screen nor the family matches a row, both are NONE and the family counts as the
// screen's shape. Rates are added in the order reported; VideoModesList sorts them later.
int32_t VideoModesAppend( VideoModes *video_modes, uint32_t width, uint32_t height, uint32_t frequency ) {
    VideoModeFamily *family = nullptr;
    for ( int32_t i = 0; i < video_modes->families.nb_elements && family == nullptr; i++ ) {
        if ( FamilyAt( video_modes, i )->width == width && FamilyAt( video_modes, i )->height == height ) {
            family = FamilyAt( video_modes, i );
        }
    }
    if ( family == nullptr ) {
        if ( MArrayAppendManyEmpty( &video_modes->families, 1 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        family = (VideoModeFamily *)MArrayGetLast( &video_modes->families );
        family->width = width;
        family->height = height;
        family->aspect_ratio = MatchRow( video_modes, width, height );
        family->is_screen_aspect_ratio = family->aspect_ratio == video_modes->screen_aspect_ratio ? 1 : 0;
    }
    for ( int32_t f = 0; f < family->frequencies.nb_elements; f++ ) {
        if ( MARRAY_AT( &family->frequencies, uint32_t, f ) == frequency ) {
            return SUCCESS;  // a mode reported twice is offered once
        }
    }
    if ( MArrayAppendUint32( &family->frequencies, frequency ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Explicit comparisons, because the difference of two uint32_t values would wrap instead of going
// negative.
static int VideoModesCompareFrequencies( const void *a, const void *b ) {
    const uint32_t x = *(const uint32_t *)a;
    const uint32_t y = *(const uint32_t *)b;
    return x < y ? -1 : ( x > y ? 1 : 0 );
}

// The screen's own ratio first; then wider, then taller.
static int VideoModesCompareFamilies( const void *a, const void *b ) {
    const VideoModeFamily *x = (const VideoModeFamily *)a;
    const VideoModeFamily *y = (const VideoModeFamily *)b;
    // Families with the screen's shape come first, then larger width, then larger height. On a
    // 16:9 screen, 1920 x 1080 sorts into the first group, and 1920 x 1200 goes after it among the
    // other shapes.
    if ( x->is_screen_aspect_ratio != y->is_screen_aspect_ratio ) {
        return x->is_screen_aspect_ratio ? -1 : 1;
    }
    if ( x->width != y->width ) {
        return x->width > y->width ? -1 : 1;
    }
    if ( x->height != y->height ) {
        return x->height > y->height ? -1 : 1;
    }
    return 0;
}

// Names need sorted rates, because the range uses the first and last rate. Example: 1920 x 1080 on
// a 16:9 screen with 59 and 60 Hz gives "1920 x 1080 [16:9 *] @ 59-60 Hz". A size with no row,
// such as 1000 x 700, gives "[~1.4286]".
int32_t VideoModesGenerateNames( VideoModes *video_modes ) {
    MString scratch;
    MStringInit( &scratch );
    for ( int32_t i = 0; i < video_modes->families.nb_elements; i++ ) {
        VideoModeFamily *family = FamilyAt( video_modes, i );
        const int32_t count = family->frequencies.nb_elements;
        // The first call rewrites scratch and the later ones add to it.
        int32_t result = MStringPrintf2( true, &scratch, "%d x %d", (int32_t)family->width, (int32_t)family->height );
        if ( result == SUCCESS && family->aspect_ratio != VIDEO_MODES_ASPECT_RATIO_NONE ) {
            result = MStringPrintf2( false, &scratch, " [%s%s]",
                                     MStringText( &RowAt( video_modes, family->aspect_ratio )->name ),
                                     family->is_screen_aspect_ratio ? " *" : "" );
        } else if ( result == SUCCESS ) {
            result = MStringPrintf2( false, &scratch, " [~%.4f]", (double)family->width / (double)family->height );
        }
        // A single rate is shown alone; two or more are shown as the lowest-highest range.
        if ( result == SUCCESS && count == 1 ) {
            result = MStringPrintf2( false, &scratch, " @ %d Hz", (int32_t)MARRAY_AT( &family->frequencies, uint32_t, 0 ) );
        } else if ( result == SUCCESS ) {
            result = MStringPrintf2( false, &scratch, " @ %d-%d Hz",
                                     (int32_t)MARRAY_AT( &family->frequencies, uint32_t, 0 ),
                                     (int32_t)MARRAY_AT( &family->frequencies, uint32_t, count - 1 ) );
        }
        // One scratch string serves every family and is copied into the family's name. It is
        // destroyed on both the error and the normal path.
        if ( result != SUCCESS || MStringCopy( &family->name, &scratch ) != SUCCESS ) {
            MStringDestroy( &scratch );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    MStringDestroy( &scratch );
    return SUCCESS;
}

// Enumerates until the source has no mode at the next index and keeps only 32 bits per pixel with
// nonzero sides. The rate sort must come before naming, because names read the first and last
// rate.
int32_t VideoModesList( VideoModes *video_modes ) {
    video_display_mode_t mode = {};
    for ( int32_t index = 0; mode_source.mode( mode_source.context, index, &mode ); index++ ) {
        if ( mode.bits_per_pixel != 32 || mode.width == 0 || mode.height == 0 ) {
            continue;
        }
        if ( VideoModesAppend( video_modes, mode.width, mode.height, mode.frequency ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    for ( int32_t i = 0; i < video_modes->families.nb_elements; i++ ) {
        MArray *frequencies = &FamilyAt( video_modes, i )->frequencies;
        qsort( frequencies->elements, (size_t)frequencies->nb_elements, sizeof( uint32_t ),
               VideoModesCompareFrequencies );
    }
    // A single family needs no sort.
    if ( video_modes->families.nb_elements > 1 ) {
        qsort( video_modes->families.elements, (size_t)video_modes->families.nb_elements, sizeof( VideoModeFamily ),
               VideoModesCompareFamilies );
    }
    if ( VideoModesGenerateNames( video_modes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static bool FamilyHasFrequency( const VideoModeFamily *family, uint32_t frequency ) {
    for ( int32_t f = 0; f < family->frequencies.nb_elements; f++ ) {
        if ( MARRAY_AT( &family->frequencies, uint32_t, f ) == frequency ) {
            return true;
        }
    }
    return false;
}

// Only families that fit inside the screen and whose screen flag equals same_aspect_ratio are
// considered. In the same-shape pass the first family with the rate wins, and the sort puts the
// widest first. In the other pass, closeness is the smaller of the two ratios between the family's
// shape and the screen's. On a 1920 x 1080 screen, 1440 x 1080 gives 0.75 and 1280 x 1024 gives
// about 0.70.
bool VideoModesFindDefaultMode( VideoModes *video_modes, bool same_aspect_ratio, uint32_t frequency ) {
    bool found = false;
    bool have_best = false;
    float best = 0.0f;
    for ( int32_t i = 0; i < video_modes->families.nb_elements; i++ ) {
        const VideoModeFamily *family = FamilyAt( video_modes, i );
        if ( ( family->is_screen_aspect_ratio != 0 ) != same_aspect_ratio ||
             family->width > video_modes->screen_width || family->height > video_modes->screen_height ) {
            continue;
        }
        // Returns at the first hit, which is the largest fitting family of the screen's shape.
        if ( same_aspect_ratio ) {
            if ( FamilyHasFrequency( family, frequency ) ) {
                video_modes->default_mode = { (int32_t)family->width, (int32_t)family->height, (int32_t)frequency };
                return true;
            }
            continue;
        }
        // How close the family's shape is to the screen's: 1 is the same shape.
        float r = (float)( family->height * video_modes->screen_width ) /
                  (float)( family->width * video_modes->screen_height );
        if ( r > 1.0f ) {
            r = 1.0f / r;
        }
        // best tracks the closest shape among the fitting families, whether or not they offer the
        // rate. A family must be strictly closer than every earlier one to take the default, so a
        // tie keeps the earlier, larger family.
        if ( have_best && !( r > best ) ) {
            continue;
        }
        have_best = true;
        best = r;
        if ( FamilyHasFrequency( family, frequency ) ) {
            video_modes->default_mode = { (int32_t)family->width, (int32_t)family->height, (int32_t)frequency };
            found = true;
        }
    }
    return found;
}

// Also used on the failure paths of VideoModesCreate. It leaves the numbers as memset and the NONE
// row set them there.
void VideoModesDestroy( VideoModes *video_modes ) {
    MArrayDestroy( &video_modes->families );
    MArrayDestroy( &video_modes->aspect_ratios );
    video_modes->screen_width = 0;
    video_modes->screen_height = 0;
    video_modes->screen_frequency = 0;
    video_modes->default_mode = { 0, 0, 0 };
    video_modes->screen_aspect_ratio = VIDEO_MODES_ASPECT_RATIO_NONE;
}

// Each entry becomes one or two rows, as VideoModesAppendAspectRatio shows. Serialized families
// store row indexes, so changing this order or its contents changes what stored indexes name.
static const struct {
    int32_t ratio_width;
    int32_t ratio_height;
    const char *name;
    const char *decimal_name;
} aspect_ratio_table[] = {
    { 16, 9, "16:9", "~1.78" },      { 16, 10, "16:10", "1.60" },      { 64, 27, "~21:9", "~2.37" },
    { 43, 18, "~21:9", "~2.39" },    { 32, 9, "32:9", "~3.56" },       { 48, 9, "48:9", "~5.33" },
    { 21, 9, "21:9", "~2.33" },      { 4, 3, "4:3", "~1.33" },         { 5, 4, "5:4", "1.25" },
    { 5, 3, "5:3", "~1.67" },        { 3, 2, "3:2", "1.50" },          { 147, 83, "~16:9", "~1.7711" },
    { 85, 48, "~16:9", "~1.7708" },  { 683, 384, "~16:9", "~1.7786" }, { 25, 16, "~3:2", "~1.56" },
    { 16, 18, "16:18", "~0.89" },
};

namespace {
// The source kept ready for the length of one creation.
struct SourceHeld {
    SourceHeld() {
        if ( mode_source.hold != nullptr ) {
            mode_source.hold( mode_source.context, true );
        }
    }
    // Runs on every return of VideoModesCreate, failures included. A source without a hold, such
    // as a listed one, makes both ends do nothing.
    ~SourceHeld() {
        if ( mode_source.hold != nullptr ) {
            mode_source.hold( mode_source.context, false );
        }
    }
};
}  // namespace

// The steps run in a required order. The aspect rows must exist before MatchRow runs. The screen's
// row must be set before VideoModesList, because VideoModesAppend compares each family's row with
// it. The families must be listed and sorted before a default is picked.
int32_t VideoModesCreate( VideoModes *video_modes, FILE *log ) {
    const SourceHeld held;
    // Earlier contents are dropped without being destroyed, so the record must not hold live
    // arrays.
    memset( video_modes, 0, sizeof( *video_modes ) );
    video_modes->screen_aspect_ratio = VIDEO_MODES_ASPECT_RATIO_NONE;
    if ( MArrayCreate( &video_modes->families, (int32_t)sizeof( VideoModeFamily ), &video_mode_family_class_methods ) !=
             SUCCESS ||
         MArrayCreate( &video_modes->aspect_ratios, (int32_t)sizeof( AspectRatio ), &aspect_ratio_class_methods ) !=
             SUCCESS ) {
        VideoModesDestroy( video_modes );
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( const auto &ratio : aspect_ratio_table ) {
        if ( VideoModesAppendAspectRatio( video_modes, ratio.ratio_width, ratio.ratio_height, ratio.name,
                                          ratio.decimal_name ) != SUCCESS ) {
            VideoModesDestroy( video_modes );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    SysDisplaySetDpiAware();
    // Starts empty, so a source that writes no text gets the generic message.
    char reason[ 256 ] = "";
    if ( GetScreenResolution( video_modes, reason, sizeof( reason ) ) != SUCCESS ) {
        // No display at all: the game has nothing to show its window on.
        VideoModesDestroy( video_modes );
        ErrorAppendTraceEntry( reason[ 0 ] != 0 ? reason : "no display could be opened", error_module[ 0 ], __func__,
                               (uint16_t)__LINE__ );
        return 1;
    }
    if ( video_modes->screen_width == 0 || video_modes->screen_height == 0 ) {
        // A window sized from a zero side would be no window; take the common
        // desktop size instead and say so.
        if ( log != nullptr ) {
            LogPrintf( log, "The display reports a current mode of %u x %u; taking %d x %d instead.\n",
                       video_modes->screen_width, video_modes->screen_height, VIDEO_MODE_FALLBACK_WIDTH,
                       VIDEO_MODE_FALLBACK_HEIGHT );
        }
        video_modes->screen_width = VIDEO_MODE_FALLBACK_WIDTH;
        video_modes->screen_height = VIDEO_MODE_FALLBACK_HEIGHT;
    }
    // A failed query leaves the rate at 0; it is not fatal.
    video_modes->screen_frequency = GetScreenFrequency();
    video_modes->screen_aspect_ratio = MatchRow( video_modes, video_modes->screen_width, video_modes->screen_height );
    if ( VideoModesList( video_modes ) != SUCCESS ) {
        VideoModesDestroy( video_modes );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // No usable mode: success, with default_mode still zero from the memset.
    if ( video_modes->families.nb_elements == 0 ) {
        return SUCCESS;
    }
    // 60, then 59, then 50 Hz. All three are tried among the screen's shape before any other
    // shape.
    static const uint32_t frequencies[] = { 60, 59, 50 };
    for ( int32_t same = 1; same >= 0; same-- ) {
        for ( uint32_t frequency : frequencies ) {
            if ( VideoModesFindDefaultMode( video_modes, same == 1, frequency ) ) {
                return SUCCESS;
            }
        }
    }
    // No fitting family offers those rates: the first family after sorting, at its lowest rate,
    // since the rates are ascending.
    const VideoModeFamily *first = FamilyAt( video_modes, 0 );
    video_modes->default_mode = { (int32_t)first->width, (int32_t)first->height,
                                  (int32_t)MARRAY_AT( &first->frequencies, uint32_t, 0 ) };
    return SUCCESS;
}

// --- A display made of a list ------------------------------------------------------------

namespace {
// Borrows the caller's mode array, which VideoModesCreateFrom keeps alive for the one creation.
struct ListedDisplay {
    const video_mode_t *modes;
    int32_t count;
    video_mode_t desktop;
};

// Always succeeds and reports the desktop at 32 bits, so a zero desktop takes the fallback size.
int32_t ListedCurrent( void *context, video_display_mode_t *mode, char *, uint32_t ) {
    const ListedDisplay *display = (const ListedDisplay *)context;
    *mode = { (uint32_t)display->desktop.width, (uint32_t)display->desktop.height,
              (uint32_t)display->desktop.frequency, 32 };
    return SUCCESS;
}

// Every listed mode reports 32 bits, so only zero sides are filtered out. An index outside the
// list ends the enumeration, and a count of 0 or less lists nothing.
bool ListedMode( void *context, int32_t index, video_display_mode_t *mode ) {
    const ListedDisplay *display = (const ListedDisplay *)context;
    if ( index < 0 || index >= display->count ) {
        return false;
    }
    const video_mode_t &m = display->modes[ index ];
    *mode = { (uint32_t)m.width, (uint32_t)m.height, (uint32_t)m.frequency, 32 };
    return true;
}
}  // namespace

// Swaps the listed source in for one creation and then restores the previous one. A null desktop
// becomes 0 x 0 at 0 Hz, so the fallback size is taken and the screen rate is 0. No log is given,
// so the fallback is not reported. The swap goes through the shared mode_source, so a creation
// through the global source must not run in between.
int32_t VideoModesCreateFrom( VideoModes *video_modes, const video_mode_t *modes, int32_t count,
                              const video_mode_t *desktop ) {
    ListedDisplay display = { modes, count, desktop != nullptr ? *desktop : video_mode_t{ 0, 0, 0 } };
    const video_mode_source_t kept = mode_source;
    mode_source = { ListedCurrent, ListedMode, &display, nullptr };
    const int32_t result = VideoModesCreate( video_modes, nullptr );
    mode_source = kept;
    return result;
}

// --- Lookups --------------------------------------------------------------------------

int32_t VideoModesFindFamilyIndex( const VideoModes *video_modes, uint32_t width, uint32_t height,
                                   uint32_t frequency ) {
    // Append merges equal sizes, so only one family can match. The result is -1 when no family has
    // these sides or when it lacks the rate.
    for ( int32_t i = 0; i < video_modes->families.nb_elements; i++ ) {
        const VideoModeFamily *family = FamilyAt( video_modes, i );
        if ( family->width == width && family->height == height ) {
            return FamilyHasFrequency( family, frequency ) ? i : -1;
        }
    }
    return -1;
}

int32_t VideoModesFindFrequencyIndex( const VideoModes *video_modes, uint32_t video_mode_family_index,
                                      uint32_t frequency ) {
    // The index is unsigned, so a negative value cast to it fails the assertion as well.
    const uint32_t nb_families = (uint32_t)video_modes->families.nb_elements;
    M_ASSERT( video_mode_family_index < nb_families );
    const VideoModeFamily *family = FamilyAt( video_modes, (int32_t)video_mode_family_index );
    for ( int32_t f = 0; f < family->frequencies.nb_elements; f++ ) {
        if ( MARRAY_AT( &family->frequencies, uint32_t, f ) == frequency ) {
            return f;
        }
    }
    return -1;
}

// The name points into the family and holds only while families is unchanged.
const MString *VideoModesGetFamilyName( const VideoModes *video_modes, uint32_t video_mode_family_index ) {
    const uint32_t nb_families = (uint32_t)video_modes->families.nb_elements;
    M_ASSERT( video_mode_family_index < nb_families );
    return &FamilyAt( video_modes, (int32_t)video_mode_family_index )->name;
}

// Picks the highest rate not above 60, or index 0 (the lowest) when all are above it. The rates
// {50, 59, 60, 144} give 2; {75, 120} gives 0. A bad family index gives -1.
int32_t VideoModesDefaultFrequencyIndex( const VideoModes *video_modes, int32_t video_mode_family_index ) {
    if ( video_mode_family_index < 0 || video_mode_family_index >= video_modes->families.nb_elements ) {
        return -1;
    }
    const VideoModeFamily *family = FamilyAt( video_modes, video_mode_family_index );
    int32_t chosen = 0;
    for ( int32_t f = 0; f < family->frequencies.nb_elements; f++ ) {
        if ( MARRAY_AT( &family->frequencies, uint32_t, f ) <= 60 ) {
            chosen = f;  // ascending: the last one not above 60 is the highest
        }
    }
    return chosen;
}
