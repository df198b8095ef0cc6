// The sixteen snapped rotations about the vertical axis: the directions of the
// grid steps (1, 0), (2, 1), (1, 1), (1, 2), (0, 1), ... so that an entity
// turned to one of them lines up with the blocks. Index 0 is no rotation;
// angles grow by the grid direction, never by a fixed step.
#pragma once

#include <cstdint>

#define SNAPPED_ROTATION_QTY 16

// Degrees, single precision, index 0 .. 15.
extern const float snapped_rotation_angles[ SNAPPED_ROTATION_QTY ];
