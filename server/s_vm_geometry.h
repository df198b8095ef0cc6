// Geometry of spells: positions, directions and angles of the selection read back.
//
// "get position", "get in front chest" and "get in front head" make the
// current coordinates: a selection of one relative-position element tied to
// a reference entity, whose end offset is the vector; "get pitch", "get
// yaw", "get x", "get y" and "get z" read that vector back from the active
// item; "msgo" writes the active entity's type name into the message.
//
// Angles are degrees: yaw atan2( -x, -z ) (0 along -z, 90 along -x), pitch
// atan2( y, sqrt( x^2 + z^2 ) ).
// Server thread only.
#pragma once

#include "cs_ms_vm_base.h"
#include "cs_quaternions.h"
#include "s_chunk_3d.h"
#include "s_vm_thread_context_sentient.h"

// Installs this module's handlers into the sentient rows (SentientRowSet,
// s_vm_sensors.h).
void VmGeometryInstall( vm_instruction_t *rows );

// The thread's selection becomes one relative-position element on the
// owner's handle of reference (a reference taken), offsets 0, shift 1, end
// offset the vector, no expansion; active_item 1. 0/1.
int32_t SetActivePosition( const neid_t *owner, vm_thread_context_sentient_t *thread, const neid_t *reference,
                           const vec3_t *vector );
