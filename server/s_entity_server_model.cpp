// Server models (laid out in the header).
#include "s_entity_server_model.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "s_entity.h"
#include "s_entity_static.h"

// The module name given to ErrorAppendTraceEntry when a model or the model list is refused, so the
// text-only trace entries built in ServerModelLoad and ServerModelsLoad carry this file's name.
static const error_module_t error_module[] = { "server\\s_entity_server_model.cpp" };

// Inclusive at both ends: IN_RANGE( 5, 1, 5 ) holds. Each argument is evaluated twice, so none may
// have side effects.
#define IN_RANGE( value, low, high ) ( ( value ) >= ( low ) && ( value ) <= ( high ) )
// Half-open: an index is valid for an array of quantity elements when 0 <= index < quantity.
#define IN_ARRAY_RANGE( index, quantity ) ( ( index ) >= 0 && ( index ) < ( quantity ) )

// Indexed directly by entity type. Init and Destroy walk every slot, but ServerModelsCreate covers
// only ENTITY__TYPE_MIN .. ENTITY__TYPE_MAX, so any other slot stays in its initialized state.
static server_model_t server_models[ SERVER_MODEL_QTY ];

// ============================================================================
// Type operations
// ============================================================================

void ModelBaseVertexArrayInit( MArray *base ) {
    MArrayInit( base );
}

int32_t ModelBaseVertexArrayCreate( MArray *base ) {
    // Each element is one model_base_point_t, an (x, z) point on the ground plane. It is plain
    // data, so no class methods are passed.
    return MArrayCreate( base, (int32_t)sizeof( model_base_point_t ), NULL );
}

// Wraps MArrayCopy so that a failed copy of one footprint outline leaves a trace entry from this
// file.
int32_t ModelBaseVertexArrayCopy( MArray *target, const MArray *source ) {
    if ( MArrayCopy( target, source ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Lets sms->bases, an MArray whose elements are MArrays, initialize, create, destroy, serialize,
// copy, compare and measure each outline through the generic array code.
const ClassMethods model_base_vertex_array_class_methods = {
    (class_method_initializer_t)ModelBaseVertexArrayInit,
    (class_method_constructor_t)ModelBaseVertexArrayCreate,
    (class_method_destructor_t)MArrayDestroy,
    (class_method_serializer_t)MArraySerialize,
    (class_method_deserializer_t)MArrayDeserialize,
    (class_method_copy_operator_t)ModelBaseVertexArrayCopy,
    NULL,
    (class_method_comparator_t)MArrayIsEqual,
    (class_method_memory_size_t)MArrayMemorySize,
};

void server_model_subtype_tInit( server_model_subtype_t *sms ) {
    // Zeroes the boxes and scalars before the three arrays are put in their initial state. Init
    // must run before CreateCustom and before Destroy.
    memset( (void *)sms, 0, sizeof( *sms ) );
    MArrayInit( &sms->bases );
    MArrayInit( &sms->triangles );
    MArrayInit( &sms->skeleton );
}

int32_t server_model_subtype_tCreateCustom( server_model_subtype_t *sms ) {
    MArrayCreate( &sms->bases, (int32_t)sizeof( MArray ), &model_base_vertex_array_class_methods );
    MArrayCreate( &sms->triangles, (int32_t)sizeof( model_vertex_block_t ), NULL );
    MArrayCreate( &sms->skeleton, (int32_t)sizeof( skeleton_step_t ), NULL );
    // One outline per snapped rotation is appended up front. ServerModelSubtypeCalculateBase then
    // indexes outlines 0 .. SNAPPED_ROTATION_QTY - 1 directly and never appends.
    if ( MArrayAppendManyEmpty( &sms->bases, SNAPPED_ROTATION_QTY ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void server_model_subtype_tDestroy( server_model_subtype_t *sms ) {
    // Only the arrays own memory; the boxes and scalars need no cleanup.
    MArrayDestroy( &sms->bases );
    MArrayDestroy( &sms->triangles );
    MArrayDestroy( &sms->skeleton );
}

// The nine floats between the bases and the triangles, in stored order.
static float *SubtypeScalars( server_model_subtype_t *sms, int32_t i ) {
    // Serialize, deserialize, copy and compare all walk this table by index 0 .. 8, so its order
    // is the saved order. A new scalar needs a new entry here and a new bound in each of those
    // loops. The index is not checked.
    float *const scalars[ 9 ] = { &sms->max_radius,  &sms->max_radius_extended,  &sms->extent_max,
                                  &sms->extent_mid,  &sms->extent_min,           &sms->volume,
                                  &sms->walk_cycles_per_tick, &sms->stride_length, &sms->walk_speed };
    return scalars[ i ];
}

static const bounds_t *SubtypeBox( const server_model_subtype_t *sms, int32_t i ) {
    // Stored order of the four boxes, indexed 0 .. 3. Deserialize and copy cast the const result
    // away to write through it.
    const bounds_t *const boxes[ 4 ] = { &sms->bounds_upright, &sms->bounds_lying, &sms->bounds_upright_extended,
                                         &sms->bounds_lying_extended };
    return boxes[ i ];
}

static int32_t BoundsSerialize( const bounds_t *b, MArray *bytes ) {
    // Six floats, the minimum corner x, y, z and then the maximum corner x, y, z, making 24 bytes
    // a box. A failed append stops at once and may leave part of a box in bytes.
    const float values[ 6 ] = { b->min_x, b->min_y, b->min_z, b->max_x, b->max_y, b->max_z };
    for ( float v : values ) {
        if ( MArrayUint8AppendFloat( bytes, v ) != SUCCESS ) {
            return 1;
        }
    }
    return SUCCESS;
}

static void BoundsDeserialize( bounds_t *b, const MArray *bytes, int32_t *cursor, bool *valid ) {
    float *const values[ 6 ] = { &b->min_x, &b->min_y, &b->min_z, &b->max_x, &b->max_y, &b->max_z };
    for ( float *v : values ) {
        // Stops at the first read that reports false, leaving the rest of the box as it was.
        if ( !MArrayUint8ReadFloat( bytes, cursor, valid, v ) ) {
            return;
        }
    }
}

int32_t server_model_subtype_tSerialize( const server_model_subtype_t *sms, MArray *bytes ) {
    server_model_subtype_t *s = (server_model_subtype_t *)sms;  // read only: the scalar table takes plain pointers
    int32_t result = SUCCESS;
    // Saved layout: the four boxes (96 bytes), the bases array, the nine scalars (36 bytes), then
    // triangles and skeleton. Each step runs only while every earlier one succeeded, and a single
    // trace entry is pushed at the end.
    for ( int32_t i = 0; i < 4 && result == SUCCESS; i++ ) {
        result = BoundsSerialize( SubtypeBox( sms, i ), bytes );
    }
    if ( result == SUCCESS ) {
        result = MArraySerialize( &sms->bases, bytes );
    }
    for ( int32_t i = 0; i < 9 && result == SUCCESS; i++ ) {
        result = MArrayUint8AppendFloat( bytes, *SubtypeScalars( s, i ) );
    }
    if ( result == SUCCESS ) {
        result = MArraySerialize( &sms->triangles, bytes );
    }
    if ( result == SUCCESS ) {
        result = MArraySerialize( &sms->skeleton, bytes );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t server_model_subtype_tDeserialize( server_model_subtype_t *sms, const MArray *bytes, int32_t *cursor,
                                           bool *valid ) {
    // Reads back in the order written by server_model_subtype_tSerialize. Once *valid is false,
    // every later read is skipped and SUCCESS is still returned. A 1 comes only from an array
    // field that fails outright. Nothing is read unless *valid is true on entry.
    for ( int32_t i = 0; i < 4 && *valid; i++ ) {
        BoundsDeserialize( (bounds_t *)SubtypeBox( sms, i ), bytes, cursor, valid );
    }
    if ( *valid && MArrayUint8ReadArrayField( bytes, cursor, valid, &sms->bases ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < 9 && *valid; i++ ) {
        MArrayUint8ReadFloat( bytes, cursor, valid, SubtypeScalars( sms, i ) );
    }
    if ( *valid && MArrayUint8ReadArrayField( bytes, cursor, valid, &sms->triangles ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( *valid && MArrayUint8ReadArrayField( bytes, cursor, valid, &sms->skeleton ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t server_model_subtype_tCopy( server_model_subtype_t *target, const server_model_subtype_t *source ) {
    // Boxes and scalars are copied by value and the arrays with MArrayCopy. The || chain stops at
    // the first failed array, so later arrays are left uncopied.
    for ( int32_t i = 0; i < 4; i++ ) {
        *(bounds_t *)SubtypeBox( target, i ) = *SubtypeBox( source, i );
    }
    for ( int32_t i = 0; i < 9; i++ ) {
        *SubtypeScalars( target, i ) = *SubtypeScalars( (server_model_subtype_t *)source, i );
    }
    if ( MArrayCopy( &target->bases, &source->bases ) != SUCCESS ||
         MArrayCopy( &target->triangles, &source->triangles ) != SUCCESS ||
         MArrayCopy( &target->skeleton, &source->skeleton ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool server_model_subtype_tIsEqual( const server_model_subtype_t *a, const server_model_subtype_t *b ) {
    // Boxes are compared bytewise, so 0.0 and -0.0 differ there. Scalars are compared with !=,
    // where 0.0 equals -0.0 and a NaN never equals itself.
    for ( int32_t i = 0; i < 4; i++ ) {
        if ( memcmp( SubtypeBox( a, i ), SubtypeBox( b, i ), sizeof( bounds_t ) ) != 0 ) {
            return false;
        }
    }
    for ( int32_t i = 0; i < 9; i++ ) {
        if ( *SubtypeScalars( (server_model_subtype_t *)a, i ) != *SubtypeScalars( (server_model_subtype_t *)b, i ) ) {
            return false;
        }
    }
    return MArrayIsEqual( &a->bases, &b->bases ) && MArrayIsEqual( &a->triangles, &b->triangles ) &&
           MArrayIsEqual( &a->skeleton, &b->skeleton );
}

// The boxes and scalars (132 bytes) with this platform's padding, then each
// array's record and heap bytes.
int32_t server_model_subtype_tMemorySize( const server_model_subtype_t *sms ) {
    return (int32_t)( sizeof( *sms ) - 3 * sizeof( MArray ) ) + MArrayMemorySize( &sms->bases ) +
           MArrayMemorySize( &sms->triangles ) + MArrayMemorySize( &sms->skeleton );
}

// Element methods for model->server_model_subtypes, installed by ServerModelCreate. The order is
// init, create, destroy, serialize, deserialize, copy, an unused slot, compare, size.
const ClassMethods server_model_subtype_class_methods = {
    (class_method_initializer_t)server_model_subtype_tInit,
    (class_method_constructor_t)server_model_subtype_tCreateCustom,
    (class_method_destructor_t)server_model_subtype_tDestroy,
    (class_method_serializer_t)server_model_subtype_tSerialize,
    (class_method_deserializer_t)server_model_subtype_tDeserialize,
    (class_method_copy_operator_t)server_model_subtype_tCopy,
    NULL,
    (class_method_comparator_t)server_model_subtype_tIsEqual,
    (class_method_memory_size_t)server_model_subtype_tMemorySize,
};

// ============================================================================
// Footprint outline
// ============================================================================

int32_t MArrayVec2AppendIfNotCloserThan( MArray *points, model_base_point_t point, float min_squared ) {
    // Linear scan, so building an outline of n points costs about n squared distance tests. With
    // min_squared 0.01, a point 0.05 away from an existing one is dropped (0.0025 < 0.01) and
    // SUCCESS is still returned. A point exactly at the limit is kept because the test is strict.
    for ( int32_t i = 0; i < MArraySize( points ); i++ ) {
        const model_base_point_t *p = &MARRAY_AT( points, model_base_point_t, i );
        const float dx = p->x - point.x;
        const float dz = p->z - point.z;
        if ( dx * dx + dz * dz < min_squared ) {
            return SUCCESS;
        }
    }
    if ( MArrayAppend( points, &point ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static float Vec3Length( vec3_t v ) {
    return sqrtf( v.x * v.x + v.y * v.y + v.z * v.z );
}

static vec3_t Vec3Lerp( vec3_t a, vec3_t b, float t ) {
    // t = 0 gives a and t = 1 gives b.
    return { a.x + ( b.x - a.x ) * t, a.y + ( b.y - a.y ) * t, a.z + ( b.z - a.z ) * t };
}

// Inner fractions of a segment of length L: n = floor( L / 0.3 ), then
// 1/(n+1) .. n/(n+1), accumulated by repeated addition.
static uint32_t InnerFractionCount( float length ) {
    // The float-to-integer conversion truncates. For a length of 1.0, 1.0 / 0.3 = 3.33 gives n =
    // 3, so the fractions are 0.25, 0.5 and 0.75.
    return (uint32_t)( length / SERVER_MODEL_BASE_SPACING );
}

static int32_t AppendBasePoint( MArray *points, float x, float z ) {
    // Every outline point in this file except the rectangle corners goes through here, so
    // near-duplicates are merged.
    return MArrayVec2AppendIfNotCloserThan( points, { x, z }, SERVER_MODEL_BASE_MIN_SQUARED_DISTANCE );
}

int32_t UpdateBaseWithEdge( MArray *points, vec3_t a, vec3_t b, vec3_t offset ) {
    // Adds only the inner points; callers add the endpoints themselves. The length is measured in
    // 3D, so a steep edge gets as many samples as a flat one of equal length. An edge 0.5 long
    // gives n = 1 and a single midpoint at t = 0.5.
    const vec3_t d = { b.x - a.x, b.y - a.y, b.z - a.z };
    const uint32_t n = InnerFractionCount( Vec3Length( d ) );
    const float step = 1.0f / (float)( n + 1 );
    float t = step;
    for ( uint32_t i = 0; i < n; i++, t += step ) {
        const vec3_t s = Vec3Lerp( a, b, t );
        if ( AppendBasePoint( points, s.x + offset.x, s.z + offset.z ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t UpdateBaseWithTriangle( MArray *points, const model_triangle_t *triangle, vec3_t offset, float limit ) {
    // Projects onto the ground plane the part of a triangle that lies at or below limit. First the
    // low vertices, then the inner points of edges whose two ends are both low, then, if the whole
    // triangle is low, an interior grid.
    const vec3_t t[ 3 ] = { triangle->block.vertices[ 0 ].pos, triangle->block.vertices[ 1 ].pos,
                            triangle->block.vertices[ 2 ].pos };
    bool low[ 3 ];
    for ( int32_t i = 0; i < 3; i++ ) {
        // The test is <=, so a vertex exactly at the limit counts as low. offset is the group's
        // accumulated position.
        low[ i ] = t[ i ].y + offset.y <= limit;
        if ( low[ i ] && AppendBasePoint( points, t[ i ].x + offset.x, t[ i ].z + offset.z ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    static const int32_t edges[ 3 ][ 2 ] = { { 0, 1 }, { 1, 2 }, { 0, 2 } };
    for ( const auto &e : edges ) {
        if ( low[ e[ 0 ] ] && low[ e[ 1 ] ] && UpdateBaseWithEdge( points, t[ e[ 0 ] ], t[ e[ 1 ] ], offset ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // A triangle that crosses the limit adds only its low vertices and its fully low edges; it is
    // not clipped at the limit height.
    if ( !( low[ 0 ] && low[ 1 ] && low[ 2 ] ) ) {
        return SUCCESS;
    }
    const vec3_t e1 = { t[ 1 ].x - t[ 0 ].x, t[ 1 ].y - t[ 0 ].y, t[ 1 ].z - t[ 0 ].z };
    const vec3_t e2 = { t[ 2 ].x - t[ 0 ].x, t[ 2 ].y - t[ 0 ].y, t[ 2 ].z - t[ 0 ].z };
    const uint32_t n1 = InnerFractionCount( Vec3Length( e1 ) );
    const uint32_t n2 = InnerFractionCount( Vec3Length( e2 ) );
    // The longer side from vertex 0 sets the number of rows. With edge e1 0.9 long (n1 = 3) and
    // edge e2 0.4 long (n2 = 1), n = 3 and rows fall at f = 0.25, 0.5 and 0.75.
    const uint32_t n = n1 > n2 ? n1 : n2;
    const float step = 1.0f / (float)( n + 1 );
    float f = step;
    for ( uint32_t i = 0; i < n; i++, f += step ) {
        const vec3_t p = { t[ 0 ].x + e1.x * f, t[ 0 ].y + e1.y * f, t[ 0 ].z + e1.z * f };
        const vec3_t q = { t[ 0 ].x + e2.x * f, t[ 0 ].y + e2.y * f, t[ 0 ].z + e2.z * f };
        const vec3_t pq = { q.x - p.x, q.y - p.y, q.z - p.z };
        // Each row joins the points at fraction f along e1 and e2, so it runs parallel to edge 1-2
        // and has f times that edge's length. Rows near vertex 0 are short and get fewer samples.
        const uint32_t m = InnerFractionCount( Vec3Length( pq ) );
        const float inner_step = 1.0f / (float)( m + 1 );
        float u = inner_step;
        for ( uint32_t j = 0; j < m; j++, u += inner_step ) {
            const vec3_t s = { p.x + pq.x * u, p.y + pq.y * u, p.z + pq.z * u };
            if ( s.y + offset.y <= limit && AppendBasePoint( points, s.x + offset.x, s.z + offset.z ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

int32_t UpdateBaseWithRectangle( MArray *points, const bounds_t *bounds ) {
    // The four corners of the box's ground rectangle are appended without the closeness test. The
    // nested loops then add only strictly interior points, so the sides between the corners get no
    // samples.
    const model_base_point_t c0 = { bounds->min_x, bounds->min_z };
    const model_base_point_t c1 = { bounds->max_x, bounds->min_z };
    const model_base_point_t c2 = { bounds->min_x, bounds->max_z };
    const model_base_point_t c3 = { bounds->max_x, bounds->max_z };
    for ( const model_base_point_t &c : { c0, c1, c2, c3 } ) {
        if ( MArrayAppend( points, &c ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // A box 0.7 wide in x and 0.4 deep in z gives n_u = 2 and n_t = 1. The interior points are at
    // x = min_x + 0.7/3 and min_x + 1.4/3, both at z = min_z + 0.2.
    const uint32_t n_t = InnerFractionCount( bounds->max_z - bounds->min_z );  // side c0 - c2
    const uint32_t n_u = InnerFractionCount( bounds->max_x - bounds->min_x );  // side c0 - c1
    const float step_t = 1.0f / (float)( n_t + 1 );
    const float step_u = 1.0f / (float)( n_u + 1 );
    float t = step_t;
    for ( uint32_t i = 0; i < n_t; i++, t += step_t ) {
        float u = step_u;
        for ( uint32_t j = 0; j < n_u; j++, u += step_u ) {
            // c2 - c0 lies purely along z and c1 - c0 purely along x, so this reduces to x = min_x
            // + width * u and z = min_z + depth * t.
            const float x = c0.x + ( c2.x - c0.x ) * t + ( c1.x - c0.x ) * u;
            const float z = c0.z + ( c2.z - c0.z ) * t + ( c1.z - c0.z ) * u;
            if ( AppendBasePoint( points, x, z ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

int32_t CalculateBaseRecursive( MArray *points, const triangle_group_t *group, float limit, vec3_t offset ) {
    // Each group's dx, dy, dz add to its parent's offset on the way down. Triangles are therefore
    // tested against limit in whole-model coordinates.
    const vec3_t here = { offset.x + group->dx, offset.y + group->dy, offset.z + group->dz };
    for ( int32_t i = 0; i < MArraySize( &group->children_triangles ); i++ ) {
        if ( UpdateBaseWithTriangle( points, &MARRAY_AT( &group->children_triangles, model_triangle_t, i ), here,
                                     limit ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    for ( int32_t i = 0; i < MArraySize( &group->children_groups ); i++ ) {
        if ( CalculateBaseRecursive( points, &MARRAY_AT( &group->children_groups, triangle_group_t, i ), limit, here ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Base i is base 0 turned about the vertical axis by snapped angle i.
static int32_t RotateBase( const MArray *base0, MArray *target, int32_t snapped_rotation_index ) {
    M_ASSERT( IN_ARRAY_RANGE( snapped_rotation_index, SNAPPED_ROTATION_QTY ) );
    // The angle table is in degrees. At 90 degrees, (x, z) = (1, 0) maps to about (0, 1): x' =
    // 1*cos - 0*sin and z' = 0*cos + 1*sin. The result is only about (0, 1) because the float
    // cosine is not exactly zero.
    const double a = (double)snapped_rotation_angles[ snapped_rotation_index ] * M_PI / 180.0;
    const float c = (float)cos( a );
    const float s = (float)sin( a );
    // Emptied first, so recomputing a base replaces the old points instead of adding to them.
    MArrayEmpty( target );
    for ( int32_t i = 0; i < MArraySize( base0 ); i++ ) {
        const model_base_point_t *p = &MARRAY_AT( base0, model_base_point_t, i );
        const model_base_point_t r = { p->x * c - p->z * s, p->z * c + p->x * s };
        if ( MArrayAppend( target, &r ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ServerModelSubtypeCalculateBase( server_model_subtype_t *sms, const model_subtype_t *ms ) {
    // Needs bounds_upright already set and bases already holding SNAPPED_ROTATION_QTY outlines;
    // ServerModelFinalize and CreateCustom provide these. Base 0 is rebuilt from scratch.
    MArray *base0 = &MARRAY_AT( &sms->bases, MArray, 0 );
    MArrayEmpty( base0 );
    int32_t result;
    if ( ( ms->flags & ENTITY_FLAG_ROOTED ) != 0 ) {
        // Only the trunk or stem at the ground stands on it.
        result = CalculateBaseRecursive( base0, &ms->root_group,
                                         sms->bounds_upright.min_y + SERVER_MODEL_ROOTED_BASE_HEIGHT, { 0, 0, 0 } );
    } else {
        result = UpdateBaseWithRectangle( base0, &sms->bounds_upright );
    }
    // Starts at 1 because base 0 is the unrotated source. A failure stops the loop and leaves the
    // remaining bases as they were.
    for ( int32_t i = 1; i < SNAPPED_ROTATION_QTY && result == SUCCESS; i++ ) {
        result = RotateBase( base0, &MARRAY_AT( &sms->bases, MArray, i ), i );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// ============================================================================
// Secondary geometry
// ============================================================================

bool BoundsIsValid( const bounds_t *b ) {
    // x and y need a positive extent, but z only a non-negative one, so a box with max_z == min_z
    // passes.
    return b->max_x > b->min_x && b->max_y > b->min_y && b->max_z >= b->min_z;
}

static bounds_t BoundsExtended( const bounds_t *b ) {
    // Each face moves outward by the extension, so each extent grows by twice that.
    const float e = SERVER_MODEL_BOUNDS_EXTENSION;
    return { b->min_x - e, b->min_y - e, b->min_z - e, b->max_x + e, b->max_y + e, b->max_z + e };
}

static double BoundsCornerRadius( const bounds_t *b ) {
    // Distance from the origin to the farthest corner, taken axis by axis from the larger absolute
    // bound, so the box need not contain the origin. For x [-1, 2], y [0, 3], z [-2, 1] the axes
    // give 2, 3 and 2, and the radius is sqrt( 17 ), about 4.12.
    const double x = fmax( fabs( (double)b->min_x ), fabs( (double)b->max_x ) );
    const double y = fmax( fabs( (double)b->min_y ), fabs( (double)b->max_y ) );
    const double z = fmax( fabs( (double)b->min_z ), fabs( (double)b->max_z ) );
    return sqrt( x * x + y * y + z * z );
}

void ServerModelSubtypeCalculateSecondaryGeometry( server_model_subtype_t *sms ) {
    // Needs both boxes already filled by ServerModelFinalize. Volume and extents come from the
    // upright box only.
    M_ASSERT( BoundsIsValid( &sms->bounds_upright ) );
    M_ASSERT( BoundsIsValid( &sms->bounds_lying ) );
    sms->bounds_upright_extended = BoundsExtended( &sms->bounds_upright );
    sms->bounds_lying_extended = BoundsExtended( &sms->bounds_lying );
    float e[ 3 ] = { sms->bounds_upright.max_x - sms->bounds_upright.min_x,
                     sms->bounds_upright.max_y - sms->bounds_upright.min_y,
                     sms->bounds_upright.max_z - sms->bounds_upright.min_z };
    sms->volume = e[ 0 ] * e[ 1 ] * e[ 2 ];
    // Two bubble passes sort the three extents in descending order. Extents 0.5, 2 and 1 become 2,
    // 1 and 0.5.
    for ( int32_t i = 0; i < 2; i++ ) {
        for ( int32_t j = 0; j < 2 - i; j++ ) {
            if ( e[ j ] < e[ j + 1 ] ) {
                const float swap = e[ j ];
                e[ j ] = e[ j + 1 ];
                e[ j + 1 ] = swap;
            }
        }
    }
    sms->extent_max = e[ 0 ];
    sms->extent_mid = e[ 1 ];
    sms->extent_min = e[ 2 ];
    // Taken over both poses, so the radius covers the entity whether it stands or lies.
    sms->max_radius = (float)fmax( BoundsCornerRadius( &sms->bounds_upright ), BoundsCornerRadius( &sms->bounds_lying ) );
    sms->max_radius_extended = (float)fmax( BoundsCornerRadius( &sms->bounds_upright_extended ),
                                            BoundsCornerRadius( &sms->bounds_lying_extended ) );
}

// Walking values from the leg geometry (numbers with 11 fractional bits). A
// variant that never walks may have no period: its rates stay 0 instead of
// the infinity a division by zero would give.
static void ServerModelSubtypeCalculateWalking( server_model_subtype_t *sms, const model_subtype_t *ms ) {
    const float period = (float)ms->walk_cycle_period / 2048.0f;
    sms->walk_cycles_per_tick = period > 0.0f ? 1.0f / ( period * SERVER_MODEL_TICKS_PER_SECOND ) : 0.0f;
    const double theta = (double)( (float)ms->leg_max_angle / 2048.0f ) * M_PI / 180.0;
    const float foot_length = (float)ms->foot_length / 2048.0f;
    const float leg_height = (float)ms->leg_height / 2048.0f;
    // Example: leg_max_angle 61440 (30 degrees), foot_length 0 and leg_height 2048 (1.0) give
    // stride = 4 * 1.0 * sin 30 = 2.0. walk_speed is stride times cycles per tick, a distance per
    // tick.
    sms->stride_length = (float)( ( 1.0 - cos( theta ) ) * 2.0 * foot_length + sin( theta ) * 4.0 * leg_height );
    sms->walk_speed = sms->stride_length * sms->walk_cycles_per_tick;
}

int32_t ServerModelFinalize( server_model_t *model, MString *problem ) {
    // One server subtype is appended for each model variant, in order, so a variant index means
    // the same thing in both arrays. Model faults go into *problem and still return SUCCESS; 1
    // means an operation itself failed. If *problem is already set on entry, nothing is done.
    for ( int32_t v = 0; v < MArraySize( &model->base_model.model_subtypes ) && MStringIsEmpty( problem ); v++ ) {
        const model_subtype_t *ms = &MARRAY_AT( &model->base_model.model_subtypes, model_subtype_t, v );
        if ( MArrayAppendEmpty( &model->server_model_subtypes ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        server_model_subtype_t *sms = (server_model_subtype_t *)MArrayGetLast( &model->server_model_subtypes );
        bool none_upright = true;
        bool none_lying = true;
        // Upright bounds take every group and lying bounds only the groups that
        // TriangleGroupUsedForLyingBounds accepts. A none_ flag still true afterwards is reported
        // below as having no triangle.
        ComputeBoundsTGRecursive( &sms->bounds_upright, &none_upright, NULL, &ms->root_group, 0, 0, 0, false );
        ComputeBoundsTGRecursive( &sms->bounds_lying, &none_lying, TriangleGroupUsedForLyingBounds, &ms->root_group,
                                  0, 0, 0, false );
        int32_t result = SUCCESS;
        // Only the first failed check is reported, in this order: no upright triangle, no lying
        // triangle, flat upright box, flat lying box.
        if ( none_upright ) {
            result = MStringPrintf2( true, problem, "variant %d has no triangle", (int)v );
        } else if ( none_lying ) {
            result = MStringPrintf2( true, problem, "variant %d has no triangle for its lying box", (int)v );
        } else if ( !BoundsIsValid( &sms->bounds_upright ) ) {
            result = MStringPrintf2( true, problem, "variant %d has a flat upright box", (int)v );
        } else if ( !BoundsIsValid( &sms->bounds_lying ) ) {
            result = MStringPrintf2( true, problem, "variant %d has a flat lying box", (int)v );
        }
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( problem ) ) {
            // The variant's subtype stays appended but is not computed any further; the whole
            // model is refused through *problem.
            break;
        }
        if ( ServerModelSubtypeCalculateBase( sms, ms ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        ServerModelSubtypeCalculateSecondaryGeometry( sms );
        // Written as a negated < so that a NaN radius is refused as well.
        if ( !( sms->max_radius_extended < ENTITY_MAX_RADIUS ) ) {
            if ( MStringPrintf2( true, problem, "variant %d reaches %.3f from its origin (at most %.1f allowed)",
                                 (int)v, (double)sms->max_radius_extended, ENTITY_MAX_RADIUS ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            break;
        }
        // Walking values are computed only for variants that passed the radius check. The
        // subtype's skeleton and triangles arrays are then handed to ModelSubtypeFinalize.
        ServerModelSubtypeCalculateWalking( sms, ms );
        if ( ModelSubtypeFinalize( ms, &sms->skeleton, &sms->triangles ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// ============================================================================
// One model
// ============================================================================

void ServerModelInit( server_model_t *model ) {
    // Puts both parts into their initial state; it must precede ServerModelCreate.
    ModelInit( &model->base_model );
    MArrayInit( &model->server_model_subtypes );
}

int32_t ServerModelCreate( server_model_t *model ) {
    // A failed ModelCreate is cleaned up here, so the caller has nothing to undo.
    if ( ModelCreate( &model->base_model ) != SUCCESS ) {
        ModelDestroy( &model->base_model );
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayCreate( &model->server_model_subtypes, (int32_t)sizeof( server_model_subtype_t ),
                  &server_model_subtype_class_methods );
    return SUCCESS;
}

void ServerModelDestroy( server_model_t *model ) {
    // The server subtypes are destroyed before the base model. The final Init returns the record
    // to its initial state so it can be created again.
    MArrayDestroy( &model->server_model_subtypes );
    ModelDestroy( &model->base_model );
    ServerModelInit( model );
}

// The rules of a model file that the simulation takes for granted, checked on
// what the file gave; the first broken one goes into *problem.
static int32_t ServerModelCheckRules( const Model *model, int32_t type, const Manifest *manifest, MString *problem ) {
    // Resource names are checked first, and any problem they report ends the checking.
    if ( ModelCheckResourceNames( model, manifest, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }
    for ( int32_t v = 0; v < MArraySize( &model->model_subtypes ); v++ ) {
        const model_subtype_t *ms = &MARRAY_AT( &model->model_subtypes, model_subtype_t, v );
        const uint64_t f = ms->flags;
        int32_t icons_needed = 1;
        if ( ( f & ENTITY_FLAG_MODEL_HAS_EYES ) != 0 || MStringIsEqualChars( &model->name, "slab of meat" ) ) {
            icons_needed = 2;  // the living and the dead look, the raw and the cooked
        }
        // Checked for every variant, so the model needs two icons as soon as any one variant has
        // eyes, or when the model's name matches.
        if ( MArraySize( &model->icon_filenames ) < icons_needed ) {
            return MStringPrintf2( true, problem, "%d icon(s) named, %d needed", (int)MArraySize( &model->icon_filenames ),
                                   (int)icons_needed );
        }
        if ( ( f & ENTITY_FLAG_ALIVE ) != 0 && ( f & ENTITY_FLAG_DECORATIVE ) != 0 ) {
            return MStringPrintf2( true, problem, "variant %d is both alive and decorative", (int)v );
        }
        if ( ( f & ENTITY_FLAG_ROOTED ) != 0 && ( f & ENTITY_FLAG_ALIVE ) == 0 ) {
            return MStringPrintf2( true, problem, "variant %d is rooted but not alive", (int)v );
        }
        if ( ( f & ENTITY_FLAG_ALIVE ) != 0 ) {
            // Living humans, snorkelers and wolves are capped at DEATH_LEVEL_CREATURE_MAX; every
            // other living variant is capped at ATTRIBUTE_MAX_VALUE.
            const int32_t highest = ( type == ENTITY_TYPE_HUMAN || type == ENTITY_TYPE_WILD_SNORKELING ||
                                      type == ENTITY_TYPE_WOLF )
                                        ? DEATH_LEVEL_CREATURE_MAX
                                        : ATTRIBUTE_MAX_VALUE;
            if ( !IN_RANGE( (int32_t)ms->death_level, 1, highest ) ) {
                return MStringPrintf2( true, problem, "variant %d has the death level %d (1 to %d allowed)", (int)v,
                                       (int)ms->death_level, (int)highest );
            }
        }
        if ( ( f & ENTITY_FLAG_ACTOR_WALK ) != 0 ) {
            // At least one mass must be positive and neither may be negative. Masses 2 and 0 pass;
            // masses 3 and -1 are refused.
            if ( !( ms->mass1 > 0 || ms->mass2 > 0 ) || ms->mass1 < 0 || ms->mass2 < 0 ) {
                return MStringPrintf2( true, problem, "variant %d walks but has no mass", (int)v );
            }
            if ( ms->walk_cycle_period <= 0 ) {
                return MStringPrintf2( true, problem, "variant %d walks but has no walk cycle period", (int)v );
            }
            if ( ( ms->capabilities & CAP_STABLE ) != 0 ) {
                return MStringPrintf2( true, problem, "variant %d walks but is stable", (int)v );
            }
        }
        const uint64_t body = ENTITY_FLAG_SENTIENT | ENTITY_FLAG_ACTOR_WALK | ENTITY_FLAG_SENSOR_VISION |
                              ENTITY_FLAG_SENSOR_HEARING;
        // Every variant of the human type must carry all four flags in body.
        if ( type == ENTITY_TYPE_HUMAN && ( f & body ) != body ) {
            return MStringPrintf2( true, problem,
                                   "variant %d of the player's body must be sentient, walk, see and hear", (int)v );
        }
        // Bush types need a model file and at least two fruit positions in the root group.
        if ( ( type == ENTITY_TYPE_YEW_BUSH || type == ENTITY_TYPE_WHITE_CURRANT_BUSH ) &&
             ( MStringIsEmpty( &ms->model_filename ) || MArraySize( &ms->root_group.fruit_positions ) < 2 ) ) {
            return MStringPrintf2( true, problem, "variant %d of a bush needs a glTF file with at least 2 fruit nodes",
                                   (int)v );
        }
    }
    return SUCCESS;
}

int32_t ServerModelLoad( const ModelIO *mio, server_model_t *model, const MString *path, int32_t type,
                         const Manifest *manifest ) {
    MString problem;
    MStringInit( &problem );
    // Three stages run: load the file, check the rules, finalize. Each stage runs only if the
    // earlier ones succeeded without a problem. Either a failure or a problem returns 1; a problem
    // is told apart only by its trace entry naming the path.
    int32_t result = ModelLoad( mio, &model->base_model, path, &problem );
    if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
        result = ServerModelCheckRules( &model->base_model, type, manifest, &problem );
    }
    if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
        result = ServerModelFinalize( model, &problem );
    }
    if ( result != SUCCESS ) {
        MStringDestroy( &problem );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( &problem ) ) {
        MString message;
        MStringInit( &message );
        if ( MStringPrintf2( true, &message, "Error loading model '%s': %s", MStringText( path ),
                             MStringText( &problem ) ) == SUCCESS ) {
            // The composed message is itself the trace entry's text.
            ErrorAppendTraceEntry( MStringText( &message ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        } else {
            ERROR_PUSH_TRACE();
        }
        MStringDestroy( &message );
        MStringDestroy( &problem );
        return 1;
    }
    MStringDestroy( &problem );
    return SUCCESS;
}

// ============================================================================
// The table
// ============================================================================

void ServerModelsInit( void ) {
    // Every slot is initialized, including any outside the type range, so ServerModelsDestroy can
    // walk them all.
    for ( server_model_t &model : server_models ) {
        ServerModelInit( &model );
    }
}

int32_t ServerModelsCreate( void ) {
    // A failure stops here with the earlier types already created.
    for ( int32_t type = ENTITY__TYPE_MIN; type <= ENTITY__TYPE_MAX; type++ ) {
        if ( ServerModelCreate( &server_models[ type ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ServerModelsLoad( const MArray *names, const ModelIO *mio, const Manifest *manifest ) {
    // The list is outside input: a wrong count or a blank line is refused, not
    // asserted, with the same words the client uses.
    MString message;
    MStringInit( &message );
    // ModelListCheck tests the names against ENTITY__TYPE_MAX and the list file; an operation
    // failure and a refused list both return 1.
    if ( ModelListCheck( names, MODELS_LIST_FILE, ENTITY__TYPE_MAX, &message ) != SUCCESS ) {
        MStringDestroy( &message );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( &message ) ) {
        ErrorAppendTraceEntry( MStringText( &message ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        MStringDestroy( &message );
        return 1;
    }
    MStringDestroy( &message );
    MString path;
    MStringInit( &path );
    for ( int32_t i = 0; i < MArraySize( names ); i++ ) {
        // Name i belongs to type i + 1, so the first line of the list is type 1.
        const int32_t type = i + 1;
        if ( MStringPrintf2( true, &path, MODEL_FILE_FORMAT, MStringText( &MARRAY_AT( names, MString, i ) ) ) !=
                 SUCCESS ||
             ServerModelLoad( mio, &server_models[ type ], &path, type, manifest ) != SUCCESS ) {
            MStringDestroy( &path );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    MStringDestroy( &path );
    return SUCCESS;
}

void ServerModelsDestroy( void ) {
    for ( server_model_t &model : server_models ) {
        ServerModelDestroy( &model );
    }
}

// Only the type is asserted; the slot is returned as it stands, loaded or not.
server_model_t *ServerModelsGet( int32_t entity_type ) {
    M_ASSERT( IN_RANGE( entity_type, ENTITY__TYPE_MIN, ENTITY__TYPE_MAX ) );
    return &server_models[ entity_type ];
}

model_subtype_t *ServerModelsGetSubtype( int32_t entity_type, int32_t model_variant ) {
    M_ASSERT( IN_RANGE( entity_type, ENTITY__TYPE_MIN, ENTITY__TYPE_MAX ) );
    // Only the type is asserted. model_variant must be below the model's subtype count.
    return &MARRAY_AT( &server_models[ entity_type ].base_model.model_subtypes, model_subtype_t, model_variant );
}

server_model_subtype_t *ServerModelsGetServerSubtype( int32_t entity_type, int32_t model_variant ) {
    M_ASSERT( IN_RANGE( entity_type, ENTITY__TYPE_MIN, ENTITY__TYPE_MAX ) );
    // Valid for the same variants as ServerModelsGetSubtype, because ServerModelFinalize appends
    // the server subtypes in variant order.
    return &MARRAY_AT( &server_models[ entity_type ].server_model_subtypes, server_model_subtype_t, model_variant );
}
