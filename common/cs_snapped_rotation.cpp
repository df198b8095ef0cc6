// The sixteen snapped rotations (the table is described in the header).
#include "cs_snapped_rotation.h"

// atan( 1 / 2 ) = 26.565 and atan( 2 ) = 63.435 degrees, repeated per quarter turn.
const float snapped_rotation_angles[ SNAPPED_ROTATION_QTY ] = {
    0.0f,   26.565f,  45.0f,  63.435f,  90.0f,  116.565f, 135.0f, 153.435f,
    180.0f, 206.565f, 225.0f, 243.435f, 270.0f, 296.565f, 315.0f, 333.435f,
};
