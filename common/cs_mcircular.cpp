/*
 * Implements a fixed-capacity ring over an MArray whose element count is the capacity, and a shift
 * of a 3D int32 grid that is either in place or wrapping. After Create and Configure,
 * MCircularAppend calls CA_InsertPrepare to drop the oldest element when the ring is full, writes
 * at head, advances head, and sets full when head catches tail. Size and Get use tail, head and
 * full to find elements counted from the oldest. The full flag is what tells a full ring from an
 * empty one, since head equals tail in both.
 */
#include "cs_mcircular.h"

#include <cstring>

#include "cs_error.h"

static const error_module_t error_module[] = { "common\\cs_mcircular.cpp" };

void MCircularInit( MCircular *ring ) {
    ring->overwrite = 1;
    ring->full = 0;
    ring->tail = 0;
    ring->head = 0;
    MArrayInit( &ring->storage );
}

int32_t MCircularCreate( MCircular *ring, int32_t element_size, const ClassMethods *class_methods ) {
    MArrayCreate( &ring->storage, element_size, class_methods );
    return SUCCESS;
}

int32_t MCircularConfigure( MCircular *ring, int32_t capacity ) {
    M_ASSERT( MArrayIsEmpty( &ring->storage ) );
    M_ASSERT( capacity >= 0 );
    if ( MArrayAppendManyEmpty( &ring->storage, capacity ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    ring->overwrite = 1;
    return SUCCESS;
}

void MCircularDestroy( MCircular *ring ) {
    MArrayDestroy( &ring->storage );
    MCircularInit( ring );
}

int32_t CA_InsertPrepare( MCircular *ring ) {
    if ( !ring->full ) {
        return SUCCESS;
    }
    int32_t capacity = ring->storage.nb_elements;
    // Dropping the oldest element is the only way a full ring takes more, so a full ring with
    // overwrite cleared stops here.
    M_ASSERT( ring->overwrite );
    M_ASSERT( capacity > 0 );
    ring->full = 0;
    // With a capacity of 1 this makes tail equal to head: the ring is empty.
    ring->tail = ring->tail + 1 == capacity ? 0 : ring->tail + 1;
    return SUCCESS;
}

int32_t MCircularAppend( MCircular *ring, const void *element ) {
    int32_t capacity = ring->storage.nb_elements;
    M_ASSERT( capacity > 0 );
    CA_InsertPrepare( ring );
    // Copies the element into the slot at head, over whatever that slot held before.
    if ( MArrayReplaceMany( &ring->storage, ring->head, element, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Example with capacity 3 and tail 0: three appends move head to 1, 2, then 0, and head 0 ==
    // tail 0 marks the ring full.
    ring->head = ring->head + 1 == capacity ? 0 : ring->head + 1;
    if ( ring->head == ring->tail ) {
        ring->full = 1;
    }
    return SUCCESS;
}

int32_t MCircularWrapIndex( const MCircular *ring, int32_t i ) {
    int32_t capacity = ring->storage.nb_elements;
    M_ASSERT( i >= 0 && i < capacity );
    int32_t position = ring->tail + i;
    // One subtraction is enough because tail and i are both below the capacity, so the position is
    // below twice the capacity. With capacity 4, tail 3 and i 2, the position is 5, which becomes
    // 1.
    return position >= capacity ? position - capacity : position;
}

int32_t MCircularSize( const MCircular *ring ) {
    int32_t capacity = ring->storage.nb_elements;
    if ( ring->full ) {
        return capacity;
    }
    // Example with capacity 5, tail 3 and head 1: 1 - 3 + 5 = 3 elements, at positions 3, 4 and 0.
    return ring->head >= ring->tail ? ring->head - ring->tail : ring->head - ring->tail + capacity;
}

void *MCircularGet( const MCircular *ring, int32_t i ) {
    M_ASSERT( i >= 0 && i < MCircularSize( ring ) );
    // The byte offset is computed in size_t so that a large index times the element size does not
    // overflow int32.
    return (uint8_t *)ring->storage.elements + (size_t)MCircularWrapIndex( ring, i ) * (size_t)ring->storage.element_size;
}

// a mod n in [0, n), also for negative a and shifts far beyond the size.
static int32_t WrapCoordinate( int64_t a, int32_t n ) {
    // In C++ the % operator keeps the sign of a, so -1 % 4 is -1 and is mapped to 3, while 9 % 4
    // gives 1.
    int64_t r = a % n;
    return (int32_t)( r < 0 ? r + n : r );
}

void Int32ArrayShift3d( int32_t *grid, int32_t size_x, int32_t size_y, int32_t size_z, int32_t dx, int32_t dy,
                        int32_t dz, int32_t *scratch, int32_t fill ) {
    M_ASSERT( size_x >= 0 && size_y >= 0 && size_z >= 0 );
    // A grid with an empty axis has no cells, so the call returns before touching grid, which may
    // then be NULL.
    if ( size_x == 0 || size_y == 0 || size_z == 0 ) {
        return;
    }
    M_ASSERT( grid != NULL );
    // Visiting each axis from the end the shift moves towards reads every
    // source before it is overwritten, so the in-place shift needs no copy.
    const int32_t sizes[ 3 ] = { size_x, size_y, size_z };
    const int32_t shifts[ 3 ] = { dx, dy, dz };
    int32_t first[ 3 ], step[ 3 ];
    for ( int32_t a = 0; a < 3; a++ ) {
        // Example dx = +1: x runs from size_x - 1 down to 0, so cell x reads x - 1, which has not
        // yet been written. A shift of zero or less runs upward.
        first[ a ] = shifts[ a ] > 0 ? sizes[ a ] - 1 : 0;
        step[ a ] = shifts[ a ] > 0 ? -1 : 1;
    }
    // With scratch, every result goes to scratch and grid is only read, so the visiting order does
    // not matter; the results are copied back at the end.
    int32_t *target = scratch != NULL ? scratch : grid;
    int32_t z = first[ 2 ];
    for ( int32_t kz = 0; kz < size_z; kz++, z += step[ 2 ] ) {
        int64_t sz = (int64_t)z - dz;
        int32_t y = first[ 1 ];
        for ( int32_t ky = 0; ky < size_y; ky++, y += step[ 1 ] ) {
            int64_t sy = (int64_t)y - dy;
            int32_t x = first[ 0 ];
            for ( int32_t kx = 0; kx < size_x; kx++, x += step[ 0 ] ) {
                int64_t sx = (int64_t)x - dx;
                // The index is computed in int64 so that x + size_x * (y + size_y * z) cannot
                // overflow int32 on a large grid.
                int64_t index = x + (int64_t)size_x * ( y + (int64_t)size_y * z );
                if ( scratch != NULL ) {
                    int64_t source = WrapCoordinate( sx, size_x ) +
                                     (int64_t)size_x * ( WrapCoordinate( sy, size_y ) +
                                                         (int64_t)size_y * WrapCoordinate( sz, size_z ) );
                    target[ index ] = grid[ source ];
                } else if ( sx < 0 || sx >= size_x || sy < 0 || sy >= size_y || sz < 0 || sz >= size_z ) {
                    target[ index ] = fill;
                } else {
                    target[ index ] = grid[ sx + (int64_t)size_x * ( sy + (int64_t)size_y * sz ) ];
                }
            }
        }
    }
    if ( scratch != NULL ) {
        // The byte count is taken as a product of size_t values, the same cell count the loops
        // covered.
        memcpy( grid, scratch, (size_t)size_x * (size_t)size_y * (size_t)size_z * sizeof( int32_t ) );
    }
}
