/*
 * Builds, stores and imprints landmarks: chains of square peaks that top-level chunks scatter over
 * their area and that chunks at every mipmap level later pick up. Chunk2dGenerateLandmarks seeds a
 * generator from the chunk seed, drops two peaks per landmark and lets LandmarkPeakChainRefine
 * insert peaks into gaps between neighbours until a pass adds none. The landmark is then filed as
 * internal or border-zone by how close it lies to the chunk's edges. HeightMapAddLandmarks walks a
 * chunk's ancestors and their neighbours, and RasterApplyLandmark sums each landmark's peak discs
 * into a scratch raster, shapes the sum and adds it to the heights. The type functions serialize,
 * copy and compare a landmark with its peak array and are exposed through landmark_class_methods.
 */
#include "s_landmark.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_uuid.h"
#include "s_chunk_2d.h"
#include "s_gen_height_map.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_landmark.cpp" };

// --- Type operations ------------------------------------------------------------

void LandmarkInit( Landmark *landmark ) {
    landmark->type = 0;
    landmark->x = 0;
    landmark->z = 0;
    landmark->max_mipmap_to_draw_landmark = 0;
    landmark->size_x = 0;
    landmark->size_z = 0;
    // The peak array is only initialised here; LandmarkCreate must follow before peaks are added,
    // as it sets the element size to one LandmarkPeak.
    MArrayInit( &landmark->peaks );
}

int32_t LandmarkCreate( Landmark *landmark ) {
    MArrayCreate( &landmark->peaks, (int32_t)sizeof( LandmarkPeak ), NULL );
    return SUCCESS;
}

void LandmarkDestroy( Landmark *landmark ) { MArrayDestroy( &landmark->peaks ); }

// Scalar fields are copied before the peaks, so when MArrayCopy fails the target already holds the
// source's header fields next to whatever peaks the copy left, and 1 is returned.
int32_t LandmarkCopy( Landmark *target, const Landmark *source ) {
    target->type = source->type;
    target->x = source->x;
    target->z = source->z;
    target->max_mipmap_to_draw_landmark = source->max_mipmap_to_draw_landmark;
    target->size_x = source->size_x;
    target->size_z = source->size_z;
    if ( MArrayCopy( &target->peaks, &source->peaks ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Writes type, x, z, a one-byte max_mipmap_to_draw_landmark, size_x and size_z, then the peak
// array header, then per peak a double, five int32 values, a one-byte max_mipmap and three zero
// bytes. LandmarkDeserialize reads exactly this order, so the two must change together.
int32_t LandmarkSerialize( const Landmark *landmark, MArray *bytes ) {
    // Errors from each append are ORed together, so one failing write makes result nonzero; all
    // header writes still run, and the peak loop stops at the first failure.
    int32_t result = MArrayUint8AppendInt32( bytes, landmark->type );
    result |= MArrayUint8AppendInt32( bytes, landmark->x );
    result |= MArrayUint8AppendInt32( bytes, landmark->z );
    result |= MArrayUint8AppendUint8( bytes, landmark->max_mipmap_to_draw_landmark );
    result |= MArrayUint8AppendInt32( bytes, landmark->size_x );
    result |= MArrayUint8AppendInt32( bytes, landmark->size_z );
    result |= MArraySaveHeader( &landmark->peaks, landmark->peaks.nb_elements, bytes );
    for ( int32_t i = 0; i < landmark->peaks.nb_elements && result == SUCCESS; i++ ) {
        const LandmarkPeak *peak = &MARRAY_AT( &landmark->peaks, LandmarkPeak, i );
        result |= MArrayUint8AppendDouble( bytes, peak->height_factor );
        result |= MArrayUint8AppendInt32( bytes, peak->x );
        result |= MArrayUint8AppendInt32( bytes, peak->z );
        result |= MArrayUint8AppendInt32( bytes, peak->size_x );
        result |= MArrayUint8AppendInt32( bytes, peak->height );
        result |= MArrayUint8AppendInt32( bytes, peak->size_z );
        result |= MArrayUint8AppendUint8( bytes, peak->max_mipmap );
        // Three zero bytes close each peak record; the reader reads them into pad and discards
        // them.
        for ( int32_t k = 0; k < 3; k++ ) {
            result |= MArrayUint8AppendUint8( bytes, 0 );
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Malformed or short input returns SUCCESS with *valid false; only a failing header load or peak
// append returns 1. A short header leaves the fields read so far overwritten and the peak array
// untouched, and a short peak leaves the peaks read before it appended.
int32_t LandmarkDeserialize( Landmark *landmark, const MArray *bytes, int32_t *cursor, bool *valid ) {
    *valid = true;
    if ( ! MArrayUint8ReadInt32( bytes, cursor, valid, &landmark->type ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &landmark->x ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &landmark->z ) ||
         ! MArrayUint8ReadUint8( bytes, cursor, valid, &landmark->max_mipmap_to_draw_landmark ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &landmark->size_x ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &landmark->size_z ) ) {
        *valid = false;
        return SUCCESS;
    }
    int32_t count = 0;
    // Cleared before the header load, so the array ends up holding only what this stream contains.
    MArrayEmpty( &landmark->peaks );
    if ( MArrayLoadHeader( &landmark->peaks, bytes, cursor, valid, &count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A header judged invalid ends the read with the peak array empty.
    if ( ! *valid ) {
        return SUCCESS;
    }
    for ( int32_t i = 0; i < count; i++ ) {
        LandmarkPeak peak;
        // Zeroed so that every byte of the appended element is defined, not only the fields read
        // below.
        memset( &peak, 0, sizeof( peak ) );
        uint8_t pad = 0;
        if ( ! MArrayUint8ReadDouble( bytes, cursor, valid, &peak.height_factor ) ||
             ! MArrayUint8ReadInt32( bytes, cursor, valid, &peak.x ) ||
             ! MArrayUint8ReadInt32( bytes, cursor, valid, &peak.z ) ||
             ! MArrayUint8ReadInt32( bytes, cursor, valid, &peak.size_x ) ||
             ! MArrayUint8ReadInt32( bytes, cursor, valid, &peak.height ) ||
             ! MArrayUint8ReadInt32( bytes, cursor, valid, &peak.size_z ) ||
             ! MArrayUint8ReadUint8( bytes, cursor, valid, &peak.max_mipmap ) ||
             ! MArrayUint8ReadUint8( bytes, cursor, valid, &pad ) ||
             ! MArrayUint8ReadUint8( bytes, cursor, valid, &pad ) ||
             ! MArrayUint8ReadUint8( bytes, cursor, valid, &pad ) ) {
            *valid = false;
            return SUCCESS;
        }
        if ( MArrayAppend( &landmark->peaks, &peak ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

bool LandmarkIsEqual( const Landmark *a, const Landmark *b ) {
    return a->type == b->type && a->x == b->x && a->z == b->z &&
           a->max_mipmap_to_draw_landmark == b->max_mipmap_to_draw_landmark && a->size_x == b->size_x &&
           a->size_z == b->size_z && MArrayIsEqual( &a->peaks, &b->peaks );
}

// The embedded MArray is subtracted from the struct size so its share is counted only through what
// MArrayMemorySize reports for the peak array.
int32_t LandmarkMemorySize( const Landmark *landmark ) {
    return (int32_t)( sizeof( Landmark ) - sizeof( MArray ) ) + MArrayMemorySize( &landmark->peaks );
}

// The table is positional, so the NULL entry holds its slot and keeps comparator and memory_size
// in their places.
const ClassMethods landmark_class_methods = {
    CLASS_METHOD( initializer, LandmarkInit ),
    CLASS_METHOD( constructor, LandmarkCreate ),
    CLASS_METHOD( destructor, LandmarkDestroy ),
    CLASS_METHOD( serializer, LandmarkSerialize ),
    CLASS_METHOD( deserializer, LandmarkDeserialize ),
    CLASS_METHOD( copy_operator, LandmarkCopy ),
    NULL,
    CLASS_METHOD( comparator, LandmarkIsEqual ),
    CLASS_METHOD( memory_size, LandmarkMemorySize ) };

// --- Generation -----------------------------------------------------------------

uint8_t LandmarkPeakMaxMipmap( const LandmarkPeak *peak ) {
    // Each dimension is taken as 16 bits, and best starts at 16, the widest bit length such a
    // value can have.
    const uint16_t values[ 3 ] = { (uint16_t)peak->size_x, (uint16_t)peak->height, (uint16_t)peak->size_z };
    int32_t best = 16;
    for ( int32_t k = 0; k < 3; k++ ) {
        int32_t bits = 0;
        // Counts the bit length of v: 40 (binary 101000) gives 6, 20 gives 5, 0 gives 0.
        for ( uint32_t v = values[ k ]; v != 0; v >>= 1 ) {
            bits++;
        }
        if ( bits < best ) {
            best = bits;
        }
    }
    // The smallest bit length wins, so sizes 40, 20, 40 give 5 before the cap at
    // CHUNK_MIPMAP_LEVELS; any zero dimension gives 0.
    return (uint8_t)( best < CHUNK_MIPMAP_LEVELS ? best : CHUNK_MIPMAP_LEVELS );
}

// Builds a square peak with corner (x, z) and side size, height being size times height_ratio
// truncated (size 30, ratio 0.5 give 15). It inserts the peak at position and raises the
// landmark's max_mipmap_to_draw_landmark so HeightMapAddLandmarksFromList never filters out a
// landmark at a level one of its peaks still draws at.
static int32_t LandmarkPeakChainAdd( Landmark *landmark, int32_t position, int32_t x, int32_t z, int32_t size,
                                     float height_ratio, float height_factor ) {
    LandmarkPeak peak;
    memset( &peak, 0, sizeof( peak ) );
    peak.height_factor = (double)height_factor;
    peak.x = x;
    peak.z = z;
    peak.size_x = size;
    peak.size_z = size;
    peak.height = (int32_t)( (float)size * height_ratio );
    peak.max_mipmap = LandmarkPeakMaxMipmap( &peak );
    if ( MArrayInsert( &landmark->peaks, position, &peak ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( peak.max_mipmap > landmark->max_mipmap_to_draw_landmark ) {
        landmark->max_mipmap_to_draw_landmark = peak.max_mipmap;
    }
    return SUCCESS;
}

// One pass over neighbouring pairs in array order: where the free gap between two peak discs can
// hold a peak of at least smallest, a new peak is placed near the gap's middle, shifted sideways,
// and inserted between them. *done stays true only if the pass inserted nothing; the caller
// repeats passes until then.
int32_t LandmarkPeakChainRefine( Landmark *landmark, uint32_t *generator, int32_t smallest, int32_t largest,
                                 float spread, float height_ratio, float height_factor, float gap_ratio, bool *done ) {
    *done = true;
    int32_t prev = 0;
    int32_t cur = 1;
    // nb_elements is reread each time round because insertions grow the array during the pass.
    while ( cur < landmark->peaks.nb_elements ) {
        const LandmarkPeak a = MARRAY_AT( &landmark->peaks, LandmarkPeak, prev );
        const LandmarkPeak b = MARRAY_AT( &landmark->peaks, LandmarkPeak, cur );
        const int32_t half_a = a.size_x / 2;
        const int32_t half_b = b.size_x / 2;
        const int32_t centre_ax = a.x + half_a;
        const int32_t centre_az = a.z + a.size_z / 2;
        const int32_t dx = ( b.x + half_b ) - centre_ax;
        const int32_t dz = ( b.z + b.size_z / 2 ) - centre_az;
        const float fdx = (float)dx;
        const float fdz = (float)dz;
        // d is the distance between centres; each half side scaled by gap_ratio gives that disc's
        // reach.
        const float d = sqrtf( fdx * fdx + fdz * fdz );
        const float radius_a = (float)half_a * gap_ratio;
        // Example with gap_ratio 1: a at corner 0 and b at corner 100, both of side 20 in one row,
        // give centres 10 and 110, d 100, free_gap 100 - 10 - 10 = 80 and n 80.
        const float free_gap = d - radius_a - (float)half_b * gap_ratio;
        const int16_t n = free_gap < 0.0f ? 0 : (int16_t)(int32_t)( free_gap / gap_ratio );
        // Pairs whose discs overlap, or whose gap holds less than smallest, are passed over, and b
        // becomes the first peak of the next pair.
        if ( free_gap < 0.0f || n < smallest ) {
            prev = cur;
            cur = cur + 1;
            continue;
        }
        // The drawn size lies in [smallest, largest) and is capped at n so the new peak fits the
        // gap.
        int16_t size = (int16_t)( smallest + (int32_t)GeneratorDrawModulo( generator, (uint32_t)( largest - smallest ) ) );
        if ( n < size ) {
            size = n;
        }
        const uint32_t r2 = RandomStateNext( generator );
        // r2 over 2^32 lies in [0, 1), so lateral is uniform in [-d * spread, d * spread).
        const float lateral = -d * spread + 2.0f * d * spread * (float)r2 / 4294967296.0f;
        // t is the fraction of the way from a's centre to the middle of the free gap; in the
        // example (40 + 10) / 100 = 0.5 puts the new centre at 60.
        const float t = ( free_gap * 0.5f + radius_a ) / d;
        const int32_t attempt_sizes[ 6 ] = { size, size, size, size, size, smallest };
        // Attempts halve the sideways shift three times, then drop it, then also drop to the
        // smallest size; the first whose square lies inside the landmark's box is kept.
        const float attempt_laterals[ 6 ] = { lateral, lateral / 2.0f, lateral / 4.0f, lateral / 8.0f, 0.0f, 0.0f };
        bool inserted = false;
        for ( int32_t k = 0; k < 6 && ! inserted; k++ ) {
            const int32_t s = attempt_sizes[ k ];
            const float l = attempt_laterals[ k ];
            // (fdz, -fdx) / d is the unit vector across the line from a to b, so l moves the
            // centre sideways by l.
            const int32_t centre_x = (int32_t)roundf( (float)centre_ax + t * fdx + l * fdz / d );
            const int32_t centre_z = (int32_t)roundf( (float)centre_az + t * fdz - l * fdx / d );
            const int32_t corner_x = centre_x - s / 2;
            const int32_t corner_z = centre_z - s / 2;
            // The corner must leave the whole square of side s within x .. x + size_x and z .. z +
            // size_z of the landmark.
            if ( corner_x < landmark->x || corner_x > landmark->x + landmark->size_x - s || corner_z < landmark->z ||
                 corner_z > landmark->z + landmark->size_z - s ) {
                continue;
            }
            // Inserting at cur places the new peak between a and b, which moves b to cur + 1.
            if ( LandmarkPeakChainAdd( landmark, cur, corner_x, corner_z, s, height_ratio, height_factor ) !=
                 SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            inserted = true;
        }
        // The last attempt sits between two peaks that fit and has the
        // smallest size: it always fits.
        M_ASSERT( inserted );
        *done = false;
        // The new peak is not paired with b in this pass; the walk resumes with b and the peak
        // after it, and the next pass sees both new gaps.
        prev = cur + 1;
        cur = cur + 2;
    }
    return SUCCESS;
}

// Places one landmark in a working box of side max_size - min_size whose corner is drawn within
// max_size of the rectangle's corner, seeds two peaks, refines until no gap takes another peak,
// shrinks the box to the peaks' extent and appends the landmark to the internal or border-zone
// list.
int32_t Chunk2dGenerateLandmarkPeakChain( Chunk2d *chunk, const block_rectangle_t *rectangle, Landmark *landmark,
                                          int32_t min_size, int32_t max_size, uint32_t *generator ) {
    const int32_t smallest = (int32_t)( (float)LANDMARK_PEAK_SIZE_MAX * LANDMARK_PEAK_SIZE_MIN_RATIO );
    const int32_t area = max_size - min_size;
    // The box can start up to max_size - 1 past the rectangle's corner and is area wide, so a
    // landmark may reach past the rectangle; the border test below catches those.
    landmark->x = rectangle->x0 + (int32_t)GeneratorDrawModulo( generator, (uint32_t)max_size );
    landmark->z = rectangle->z0 + (int32_t)GeneratorDrawModulo( generator, (uint32_t)max_size );
    landmark->max_mipmap_to_draw_landmark = 0;
    landmark->size_x = area;
    landmark->size_z = area;
    // landmark is reused across calls, so the previous landmark's peaks are cleared first.
    MArrayEmpty( &landmark->peaks );
    for ( int32_t k = 0; k < 2; k++ ) {
        const int16_t size = (int16_t)( smallest + (int32_t)GeneratorDrawModulo(
                                                       generator, (uint32_t)( LANDMARK_PEAK_SIZE_MAX - smallest ) ) );
        // Offsets in [0, area - size) keep each seed square inside the working box.
        const int32_t ox = (int32_t)GeneratorDrawModulo( generator, (uint32_t)( area - size ) );
        const int32_t oz = (int32_t)GeneratorDrawModulo( generator, (uint32_t)( area - size ) );
        if ( LandmarkPeakChainAdd( landmark, landmark->peaks.nb_elements, landmark->x + ox, landmark->z + oz, size,
                                   LANDMARK_PEAK_HEIGHT_RATIO, LANDMARK_PEAK_HEIGHT_FACTOR ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    bool done = false;
    while ( ! done ) {
        if ( LandmarkPeakChainRefine( landmark, generator, smallest, LANDMARK_PEAK_SIZE_MAX, LANDMARK_PEAK_SPREAD,
                                      LANDMARK_PEAK_HEIGHT_RATIO, LANDMARK_PEAK_HEIGHT_FACTOR,
                                      LANDMARK_PEAK_GAP_RATIO, &done ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    M_ASSERT( landmark->max_mipmap_to_draw_landmark <= chunk->ucid.m );
    // The box becomes the tight inclusive bounds of all peaks: peaks at x 10 side 20 and x 50 side
    // 30 give x 10 and size_x 79 - 10 + 1 = 70.
    int32_t min_x = INT32_MAX, min_z = INT32_MAX, max_x = INT32_MIN, max_z = INT32_MIN;
    for ( int32_t i = 0; i < landmark->peaks.nb_elements; i++ ) {
        const LandmarkPeak *peak = &MARRAY_AT( &landmark->peaks, LandmarkPeak, i );
        min_x = peak->x < min_x ? peak->x : min_x;
        min_z = peak->z < min_z ? peak->z : min_z;
        max_x = peak->x + peak->size_x - 1 > max_x ? peak->x + peak->size_x - 1 : max_x;
        max_z = peak->z + peak->size_z - 1 > max_z ? peak->z + peak->size_z - 1 : max_z;
    }
    landmark->x = min_x;
    landmark->z = min_z;
    landmark->size_x = max_x - min_x + 1;
    landmark->size_z = max_z - min_z + 1;
    const int32_t dx = landmark->x - rectangle->x0;
    const int32_t dz = landmark->z - rectangle->z0;
    // A landmark within min_size of the rectangle's low edges, or ending past max_size - min_size
    // from its corner, is border zone; HeightMapAddLandmarks reads those lists from neighbouring
    // chunks as well.
    const bool border = dx < min_size || dx + landmark->size_x > max_size - min_size || dz < min_size ||
                        dz + landmark->size_z > max_size - min_size;
    if ( MArrayAppend( border ? &chunk->border_zone_landmarks : &chunk->internal_landmarks, landmark ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Only chunks at mipmap level CHUNK_MIPMAP_LEVELS draw landmarks, yet every chunk gets the
// landmark layer flag, which HeightMapAddLandmarks asserts on each linked neighbour it reads.
int32_t Chunk2dGenerateLandmarks( Chunk2d *chunk ) {
    M_ASSERT( MArrayIsEmpty( &chunk->internal_landmarks ) );
    M_ASSERT( MArrayIsEmpty( &chunk->border_zone_landmarks ) );
    const int32_t m = chunk->ucid.m;
    if ( m == CHUNK_MIPMAP_LEVELS ) {
        // The rectangle covers this chunk's CHUNK_XS << m blocks on each axis, with inclusive
        // ends.
        const int32_t side = CHUNK_XS << m;
        const block_rectangle_t rectangle = { chunk->ucid.cx * side, chunk->ucid.cz * side,
                                              chunk->ucid.cx * side + side - 1, chunk->ucid.cz * side + side - 1 };
        // Half of 1 << m, e.g. m 4 gives 8.
        const int32_t min_size = ( 1 << m ) / 2;
        const int32_t max_size = CHUNK_XS << m;
        uint32_t generator[ RANDOM_STATE_WORDS ];
        // Seeding from the chunk seed makes the chunk's landmarks the same every time it is
        // generated.
        RandomStateSeed( generator, chunk->seed );
        Landmark work;
        LandmarkInit( &work );
        LandmarkCreate( &work );
        work.type = LANDMARK_TYPE_PEAK_CHAIN;
        for ( int32_t k = 0; k < LANDMARKS_PER_TOP_LEVEL_CHUNK; k++ ) {
            if ( Chunk2dGenerateLandmarkPeakChain( chunk, &rectangle, &work, min_size, max_size, generator ) !=
                 SUCCESS ) {
                LandmarkDestroy( &work );
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        LandmarkDestroy( &work );
    }
    Chunk2dAddLayers( chunk, CHUNK2D_LAYER_LANDMARKS );
    return SUCCESS;
}

// --- Imprint --------------------------------------------------------------------

static double LandmarkSmoothStep( double t ) { return t * t * ( 3.0 - 2.0 * t ); }

// Maps a summed landmark height to an imprint: below -60 gives -30, -60 to -25 eases from -30 to
// -25, -25 to 0 passes through, 0 to 40 eases from 0 up to 20, and higher gives 20. Every join is
// continuous; v 20 gives 20 - 0.5 * 20 = 10.
double LandmarkShape( double v ) {
    if ( v < -60.0 ) {
        return -30.0;
    }
    if ( v < -25.0 ) {
        return LandmarkSmoothStep( ( v + 60.0 ) / 35.0 ) * 5.0 - 30.0;
    }
    if ( v <= 0.0 ) {
        return v;
    }
    if ( v <= 40.0 ) {
        return 20.0 - LandmarkSmoothStep( 1.0 - v / 40.0 ) * 20.0;
    }
    return 20.0;
}

// Keeps a box whose corner lies at most its own size before the low bounds and strictly before the
// high bounds; bounds holds low x, low z, high x, high z.
static bool LandmarkInBounds( int32_t x, int32_t z, int32_t size_x, int32_t size_z, const double *bounds ) {
    return (double)x >= bounds[ 0 ] - size_x && (double)x < bounds[ 2 ] && (double)z >= bounds[ 1 ] - size_z &&
           (double)z < bounds[ 3 ];
}

// The first and last raster cells along one axis that a disc of this centre
// and radius can reach, clamped to the raster; last < first when none. Each
// end is widened by a cell, so rounding never drops a cell the exact test
// below would keep: every cell left out lies more than a cell beyond the rim,
// where even the distance along this axis alone exceeds the radius.
static void LandmarkDiscSpan( double centre, double radius, int32_t *first, int32_t *last ) {
    const double side = (double)CHUNK2D_RASTER_SIDE;
    double lo = floor( centre - radius ) - 1.0;
    double hi = ceil( centre + radius ) + 1.0;
    // A disc wholly past the raster clamps to first side and last side - 1, one wholly before it
    // to first 0 and last -1; both give empty loops.
    lo = lo < 0.0 ? 0.0 : ( lo > side ? side : lo );
    hi = hi > side - 1.0 ? side - 1.0 : ( hi < -1.0 ? -1.0 : hi );
    *first = (int32_t)lo;
    *last = (int32_t)hi;
}

// Sums the discs of a landmark's peaks that draw at level m into work, then adds the shaped sum to
// height. Summing first matters because LandmarkShape is not linear, so overlapping peaks are
// capped together rather than each alone. Both arrays hold CHUNK2D_RASTER_SIDE squared cells, row
// j and column i.
void RasterApplyLandmark( const Landmark *landmark, int32_t m, int32_t x0, int32_t z0, const double *bounds,
                          double inverse_spacing, double *height, double *work ) {
    M_ASSERT( landmark->type == LANDMARK_TYPE_PEAK_CHAIN );
    for ( int32_t k = 0; k < CHUNK2D_RASTER_SIDE * CHUNK2D_RASTER_SIDE; k++ ) {
        work[ k ] = 0.0;
    }
    for ( int32_t p = 0; p < landmark->peaks.nb_elements; p++ ) {
        const LandmarkPeak *peak = &MARRAY_AT( &landmark->peaks, LandmarkPeak, p );
        if ( peak->max_mipmap < m || ! LandmarkInBounds( peak->x, peak->z, peak->size_x, peak->size_z, bounds ) ) {
            continue;
        }
        // radius and inner are in raster cells: size_x 32 at spacing 2 gives radius 8, and
        // height_factor 0.25 gives a plateau of radius 2.
        const double radius = (double)peak->size_x * 0.5 * inverse_spacing;
        const double inner = radius * peak->height_factor;
        // The corner's offset from x0, shifted down by m into cells, plus radius reaches the
        // disc's centre, less half a cell.
        const double centre_x = (double)( ( peak->x - x0 ) >> m ) + radius - 0.5;
        const double centre_z = (double)( ( peak->z - z0 ) >> m ) + radius - 0.5;
        const double radius2 = radius * radius;
        const double inner2 = inner * inner;
        // A chain's peaks are small beside a raster: only the square around
        // the disc is walked, the cells outside it being out of reach.
        int32_t i_first = 0, i_last = 0, j_first = 0, j_last = 0;
        LandmarkDiscSpan( centre_x, radius, &i_first, &i_last );
        LandmarkDiscSpan( centre_z, radius, &j_first, &j_last );
        for ( int32_t j = j_first; j <= j_last; j++ ) {
            const double ddz = (double)j - centre_z;
            for ( int32_t i = i_first; i <= i_last; i++ ) {
                const double ddx = (double)i - centre_x;
                const double delta2 = ddx * ddx + ddz * ddz;
                if ( delta2 > radius2 ) {
                    continue;
                }
                // Inside inner the full height is added; between inner and radius t falls from 1
                // to 0, so distance 5 in the example gives 1 - 3 / 6 = 0.5 and half the height.
                // With height_factor 1 or more no reached cell takes the falloff branch, so radius
                // - inner is never a zero divisor there.
                if ( delta2 <= inner2 ) {
                    work[ j * CHUNK2D_RASTER_SIDE + i ] += (double)peak->height;
                } else {
                    const double t = 1.0 - ( sqrt( delta2 ) - inner ) / ( radius - inner );
                    work[ j * CHUNK2D_RASTER_SIDE + i ] += LandmarkSmoothStep( t ) * (double)peak->height;
                }
            }
        }
    }
    // The shape leaves a zero as it is: a cell no peak reached gets its own
    // zero added back, sign and all, without the shaping.
    for ( int32_t k = 0; k < CHUNK2D_RASTER_SIDE * CHUNK2D_RASTER_SIDE; k++ ) {
        height[ k ] += work[ k ] == 0.0 ? work[ k ] : LandmarkShape( work[ k ] );
    }
}

// Skips a whole landmark when none of its peaks draws at m or its box misses the raster, before
// RasterApplyLandmark tests each peak.
static void HeightMapAddLandmarksFromList( const MArray *list, int32_t m, int32_t x0, int32_t z0,
                                           const double *bounds, double inverse_spacing, double *height,
                                           double *work ) {
    for ( int32_t i = 0; i < list->nb_elements; i++ ) {
        const Landmark *landmark = &MARRAY_AT( list, Landmark, i );
        if ( landmark->max_mipmap_to_draw_landmark >= m &&
             LandmarkInBounds( landmark->x, landmark->z, landmark->size_x, landmark->size_z, bounds ) ) {
            RasterApplyLandmark( landmark, m, x0, z0, bounds, inverse_spacing, height, work );
        }
    }
}

// Adds to height every landmark that may reach this chunk's raster: those held by the chunk and
// each ancestor, plus the border-zone landmarks of four neighbour slots of each. work is scratch
// space passed to RasterApplyLandmark.
void HeightMapAddLandmarks( const Chunk2d *chunk, double *height, double *work, int32_t x0, int32_t z0 ) {
    const Chunk2d *chain[ CHUNK_MIPMAP_LEVELS + 1 ];
    int32_t nb_chain = 0;
    int32_t current_mipmap = chunk->ucid.m;
    // The parent walk must climb one mipmap level per step and end at the top level, so chain
    // holds CHUNK_MIPMAP_LEVELS - m + 1 chunks and fits its array.
    for ( const Chunk2d *node = chunk; node != NULL; node = node->parent ) {
        M_ASSERT( node->ucid.m == current_mipmap );
        chain[ nb_chain++ ] = node;
        current_mipmap++;
    }
    M_ASSERT( current_mipmap == CHUNK_MIPMAP_LEVELS + 1 );
    const int32_t m = chunk->ucid.m;
    const double d = (double)( 1 << m );
    // The raster spans 17 cells of spacing d = 2^m centred on x0 + i * d, so bounds extend half a
    // cell beyond the end centres; m 2 and x0 64 give 62 to 130.
    const double bounds[ 4 ] = { (double)x0 - d / 2.0, (double)z0 - d / 2.0, (double)x0 + 17.0 * d - d / 2.0,
                                 (double)z0 + 17.0 * d - d / 2.0 };
    const double inverse_spacing = 1.0 / d;
    static const int32_t lower_slots[ 4 ] = { 0, 1, 3, 4 };
    // Walks from the top ancestor down to the chunk itself.
    for ( int32_t c = nb_chain - 1; c >= 0; c-- ) {
        const Chunk2d *ancestor = chain[ c ];
        HeightMapAddLandmarksFromList( &ancestor->internal_landmarks, m, x0, z0, bounds, inverse_spacing, height,
                                       work );
        for ( int32_t s = 0; s < 4; s++ ) {
            const Chunk2d *neighbour = ChunkLinkLoad( ancestor->neighbours[ lower_slots[ s ] ] );
            // Unlinked neighbour slots are skipped; a linked neighbour must already carry its
            // landmark layer.
            if ( neighbour == NULL ) {
                continue;
            }
            M_ASSERT( Chunk2dGetLayers( neighbour ) & CHUNK2D_LAYER_LANDMARKS );
            HeightMapAddLandmarksFromList( &neighbour->border_zone_landmarks, m, x0, z0, bounds, inverse_spacing,
                                           height, work );
        }
    }
}
