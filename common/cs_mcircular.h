// MCircular: a ring buffer that overwrites its oldest element when full (the
// console's log and command history), and the shift of a three-dimensional
// grid of int32 values (the moving windows of chunk flags around a player).
//
// The ring keeps its elements in an MArray whose count is the capacity: tail
// is the position of the oldest element, head the position of the next write.
// It holds `capacity` elements when full, else head - tail (plus the capacity
// when head < tail). Life: MCircularInit, MCircularCreate with the element
// type, MCircularConfigure with the capacity, then appends without end, and
// MCircularDestroy.
#pragma once

#include <cstdint>

#include "cs_marray.h"

struct MCircular {
    int32_t overwrite;  // 1: a full ring drops its oldest element on append
    int32_t full;
    int32_t tail;       // position of the oldest element
    int32_t head;       // position of the next write
    MArray storage;     // nb_elements is the capacity
};

// overwrite 1, full 0, tail 0, head 0, storage zeroed.
void MCircularInit( MCircular *ring );
// The empty storage for elements of that size and type (NULL: plain bytes).
// Always 0.
int32_t MCircularCreate( MCircular *ring, int32_t element_size, const ClassMethods *class_methods );
// Gives the (still empty) storage capacity new elements and sets the
// overwrite flag. A ring is configured once. 0/1.
int32_t MCircularConfigure( MCircular *ring, int32_t capacity );
// Destroys the storage and returns the ring to the state after MCircularInit.
void MCircularDestroy( MCircular *ring );

// Writes a copy of element at head, dropping the oldest element first when
// the ring is full. 0/1 (the element's copy operator).
int32_t MCircularAppend( MCircular *ring, const void *element );
// Makes room for one element: a full ring drops its oldest (the overwrite flag
// must be set). Returns 0.
int32_t CA_InsertPrepare( MCircular *ring );
// The storage position of the i-th element counted from the tail;
// 0 <= i < capacity, fatal otherwise.
int32_t MCircularWrapIndex( const MCircular *ring, int32_t i );
// Elements in the ring.
int32_t MCircularSize( const MCircular *ring );
// The i-th element counted from the oldest; 0 <= i < MCircularSize, fatal
// otherwise. Valid until the next append.
void *MCircularGet( const MCircular *ring, int32_t i );

// Every cell (x, y, z) of the grid (x fastest, then y, then z) takes the value
// of the cell (x - dx, y - dy, z - dz). Without a scratch grid the shift is in
// place and a source outside the grid gives fill; with a scratch grid of the
// same size the shift wraps around on every axis and fill is not used.
void Int32ArrayShift3d( int32_t *grid, int32_t size_x, int32_t size_y, int32_t size_z, int32_t dx, int32_t dy,
                        int32_t dz, int32_t *scratch, int32_t fill );
