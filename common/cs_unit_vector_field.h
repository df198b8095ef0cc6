// Gradient fields for noise: one octave is a grid of unit vectors at random
// angles, cell_size blocks apart; a multi-octave field is an MArray of
// octaves, octave 0 the coarsest, each half the cell size of the one before.
// World generation builds three of them at start from the world's random
// state and samples them into height rasters (cs_raster.h).
//
// Serialized form of one octave (little-endian, appended to a byte array):
//
//   int32   cell_size
//   int32   nb_x
//   int32   nb_z
//   int32   nb_gradients    nb_x x nb_z
//   MArray  gradients       int32 count (= nb_gradients), int32 element size
//                           (16), then per gradient double cos, double sin
//
// The deserializer refuses a field whose counts disagree or whose cell size
// is not positive: sampling indexes the gradients through nb_x.
#pragma once

#include <cstdint>

#include "cs_marray.h"

// The world's extent in blocks along x and z: 256 chunks of 16.
#define UNIT_VECTOR_FIELD_WORLD_EXTENT 4096u
// 2 pi / 2^32: turns a 32-bit random word into an angle in [0, 2 pi).
#define UNIT_VECTOR_FIELD_ANGLE_PER_WORD 1.4629180792671596e-9

struct UnitVector2d {
    double cos;  // paired with x
    double sin;  // paired with z
};

struct UnitVectorField {
    int32_t cell_size;     // blocks between grid points
    int32_t nb_x;          // grid points along x, the row stride of gradients
    int32_t nb_z;          // grid points along z
    int32_t nb_gradients;  // nb_x x nb_z
    MArray gradients;      // UnitVector2d, row-major: index z x nb_x + x
};

// Initializer, constructor, destructor, serializer, deserializer, copy, no
// dumper, comparator and memory size of UnitVectorField.
extern const ClassMethods unit_vector_field_class_methods;

void UnitVectorFieldInit( UnitVectorField *field );
// An empty octave: no gradients, element size 16. Always 0.
int32_t UnitVectorFieldCreate( UnitVectorField *field );
void UnitVectorFieldDestroy( UnitVectorField *field );
int32_t UnitVectorFieldCopy( UnitVectorField *target, const UnitVectorField *source );
bool UnitVectorFieldIsEqual( const UnitVectorField *a, const UnitVectorField *b );
int32_t UnitVectorFieldSerialize( const UnitVectorField *field, MArray *bytes );
// Does not set *valid true on entry: the caller starting a read does.
int32_t UnitVectorFieldDeserialize( UnitVectorField *field, const MArray *bytes, int32_t *cursor, bool *valid );
int32_t UnitVectorFieldMemorySize( const UnitVectorField *field );

// An empty multi-octave field: an MArray of UnitVectorField. Always 0.
int32_t UnitVectorMultiOctaveFieldCreate( MArray *field );
// Rebuilds the field: cell_size rounded down to a multiple of
// 2^( nb_octaves - 1 ), then per octave ( c + 4096 ) / c + 1 grid points on
// each side with angles drawn in index order from the random state, and the
// cell size halved. On failure (allocation) the octaves built so far stay.
// 0/1.
int32_t UnitVectorMultiOctaveFieldConfigure( MArray *field, int32_t cell_size, uint32_t nb_octaves,
                                             uint32_t *random_state );
