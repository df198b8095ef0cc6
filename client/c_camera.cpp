#include "c_camera.h"

#include <cmath>
#include <cstring>

#include "c_client_world.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "cs_error.h"

static const error_module_t error_module[] = { "client\\c_camera.cpp" };

// Offsets inside a visible entity record.
#define RECORD_POSITION 0
#define RECORD_ROTATION 12
#define RECORD_PITCH 28

static float RecordFloat( const entity_record_t *record, int32_t offset ) {
    float value;
    memcpy( &value, record->bytes + offset, sizeof( value ) );
    return value;
}

static double Radians( double degrees ) {
    return degrees * CAMERA_PI / 180.0;
}

void CameraFreeRotation( float yaw, float pitch, float roll, angle_axis_t *out ) {
    const double ca = std::cos( Radians( yaw ) / 2.0 ), sa = std::sin( Radians( yaw ) / 2.0 );
    const double cb = std::cos( Radians( pitch ) / 2.0 ), sb = std::sin( Radians( pitch ) / 2.0 );
    const double cg = std::cos( Radians( roll ) / 2.0 ), sg = std::sin( Radians( roll ) / 2.0 );
    double w = ca * cb * cg + sa * sb * sg;
    const double qx = sb * ca * cg + cb * sa * sg;
    const double qy = cb * sa * cg - sb * ca * sg;
    const double qz = cb * ca * sg - sb * sa * cg;
    if ( w > 1.0 ) {
        w = 1.0;
    } else if ( w < -1.0 ) {
        w = -1.0;
    }
    out->angle = (float)( 2.0 * std::acos( w ) * 180.0 / CAMERA_PI );
    const double s = std::sqrt( 1.0 - w * w );
    if ( s < 0.001 ) {
        // No turn to speak of: any axis will do, and dividing would only blow
        // up rounding noise.
        out->axis = { 1.0f, 0.0f, 0.0f };
    } else {
        out->axis = { (float)( qx / s ), (float)( qy / s ), (float)( qz / s ) };
    }
}

void ClientCameraGetEye( camera_eye_t *eye ) {
    const int32_t slot = client_entities.own_slot;
    const int32_t position = client_entities.own_position;
    M_ASSERT( slot >= 0 && slot < client_entities.entries.nb_elements );
    const MArray *list = &MonsterListEntry( slot )->list_volatile;
    M_ASSERT( position >= 0 && position < list->nb_elements );
    const entity_record_t *record = &MARRAY_AT( list, entity_record_t, position );

    const angle_axis_t rotation = { RecordFloat( record, RECORD_ROTATION ),
                                    { RecordFloat( record, RECORD_ROTATION + 4 ),
                                      RecordFloat( record, RECORD_ROTATION + 8 ),
                                      RecordFloat( record, RECORD_ROTATION + 12 ) } };
    const vec3_t offset = { client_entities.eye_offset[ 0 ], client_entities.eye_offset[ 1 ],
                            client_entities.eye_offset[ 2 ] };
    vec3_t turned;
    Vec3RotateByAngleAxis( &rotation, &offset, &turned );
    eye->position = { RecordFloat( record, RECORD_POSITION ) + turned.x,
                      RecordFloat( record, RECORD_POSITION + 4 ) + turned.y,
                      RecordFloat( record, RECORD_POSITION + 8 ) + turned.z };
    const angle_axis_t pitch = { RecordFloat( record, RECORD_PITCH ), { 1.0f, 0.0f, 0.0f } };
    AngleAxisCompose( &rotation, &pitch, &eye->rotation );

    if ( client.camera_mode == CAMERA_MODE_ORBIT ) {
        const double d = client.orbit_distance;
        const double b = client.orbit_angle;
        eye->position.y += (float)( std::sin( Radians( b ) ) * d );
        eye->position.z += (float)( std::cos( Radians( b ) ) * d );
        eye->rotation = { -client.orbit_angle, { 1.0f, 0.0f, 0.0f } };
    } else if ( client.camera_mode == CAMERA_MODE_FREE ) {
        eye->position = { client.free_camera_position[ 0 ], client.free_camera_position[ 1 ],
                          client.free_camera_position[ 2 ] };
        CameraFreeRotation( client.free_camera_yaw, client.free_camera_pitch, client.free_camera_roll,
                            &eye->rotation );
    }
}

// The block holding coordinate v: its floor, taken in double and nudged by
// 1/4096 of a block further along v's sign before the truncation, so that a
// floor that came out a hair short of an integer still lands on it. The eye comes from the server's positions: a value that is not
// finite, or whose block lies beyond int32, has no block (false).
static bool BlockOf( float v, int64_t *block ) {
    const double value = (double)v;
    if ( !std::isfinite( value ) ) {
        return false;
    }
    const double nudged = std::floor( value ) + ( std::signbit( value ) ? -1.0 / 4096.0 : 1.0 / 4096.0 );
    const double truncated = std::trunc( nudged );
    if ( truncated < (double)INT32_MIN || truncated > (double)INT32_MAX ) {
        return false;
    }
    *block = (int64_t)truncated;
    return true;
}

static int64_t FloorDivide16( int64_t value ) {
    return value >= 0 ? value / 16 : -( ( -value + 15 ) / 16 );
}

int32_t CameraIsOutOfWater( float x, float y, float z ) {
    const float point[ 3 ] = { x, y, z };
    int64_t window[ 3 ];
    int32_t local[ 3 ];
    for ( int32_t a = 0; a < 3; a++ ) {
        int64_t block;
        if ( !BlockOf( point[ a ], &block ) ) {
            return 1;
        }
        const int64_t chunk = FloorDivide16( block );
        local[ a ] = (int32_t)( block - 16 * chunk );
        // The frame puts the viewer's chunk at the visible radius; chunk
        // coordinates travel as 16 bits, so anything beyond them is no chunk
        // of the window (and must not wrap onto one).
        window[ a ] = chunk - client_world.visible_terrain[ a ];
        if ( window[ a ] < INT16_MIN || window[ a ] > INT16_MAX ) {
            return 1;
        }
    }
    const int32_t slot = ClientWorldReceiverSlot( &client_world, (int32_t)window[ 0 ], (int32_t)window[ 1 ],
                                                  (int32_t)window[ 2 ], 0 );
    if ( slot < 0 ) {
        return 1;
    }
    // A chunk without data is air.
    if ( ClientWorldStatusGet( &client_world, slot ) & CHUNK_STATUS_NO_DATA ) {
        return 1;
    }
    const int32_t *blocks = ClientWorldChunkBlocks( &client_world, slot );
    // The mesh builder stores chunk data into the slots; one word read whole.
    const int32_t value = __atomic_load_n( &blocks[ local[ 0 ] + 16 * local[ 1 ] + 256 * local[ 2 ] ], __ATOMIC_RELAXED );
    return value == CAMERA_WATER_BLOCK_VALUE ? 0 : 1;
}
