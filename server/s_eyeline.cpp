// The eyeline searches (described in the header).
#include "s_eyeline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_manifest.h"
#include "cs_control_definition.h"
#include "cs_model_io.h"
#include "cs_process.h"
#include "cs_terrain.h"
#include "s_entity_index.h"
#include "s_entity_queries.h"
#include "s_entity_server_model.h"
#include "s_entity_static.h"
#include "s_entity_tag_kinds.h"
#include "s_hud.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_hands.h"
#include "s_sim_collision.h"

static const error_module_t error_module[] = { "server\\s_eyeline.cpp" };

static inline vec3_t V3( float x, float y, float z ) { return vec3_t{ x, y, z }; }
static inline float V3Dot( const vec3_t &a, const vec3_t &b ) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Axis 0 gives x and 1 gives y; any other value gives z.
static inline float V3At( const vec3_t &v, int32_t axis ) { return axis == 0 ? v.x : ( axis == 1 ? v.y : v.z ); }

// --- The result -------------------------------------------------------------------

static void EyelineHitReset( eyeline_entity_hit_t *hit ) {
    // A NULL chunk is the emptiness marker that EyelineHitIsEmpty tests. A distance of FLT_MAX
    // lets any real hit replace this one.
    hit->neid = neid_t{ NULL, -1, 0 };
    hit->triangle_idx = -1;
    hit->distance = FLT_MAX;
    hit->point = V3( 0.0f, 0.0f, 0.0f );
    hit->normal = V3( 0.0f, 0.0f, 0.0f );
}

static void EyelineBlockReset( eyeline_block_t *block ) {
    block->block_value = 0;
    block->chunk = NULL;
    block->block_idx = -1;
    block->centre = V3( 0.0f, 0.0f, 0.0f );
}

// A terrain_distance of FLT_MAX means "no block met", so FindPointedAtOnEyeline then drops no
// entity hit.
static void EyelineTerrainReset( EyelineResult *result ) {
    EyelineBlockReset( &result->terrain_closest );
    EyelineBlockReset( &result->direct_terrain );
    for ( int32_t a = 0; a < 3; a++ ) {
        result->terrain_cell[ a ] = -1;
        result->direct_cell[ a ] = -1;
    }
    result->terrain_point = V3( 0.0f, 0.0f, 0.0f );
    result->terrain_distance = FLT_MAX;
    result->terrain_form_part = 0;
    result->terrain_face_is_quad = 0;
    for ( vec3_t &corner : result->terrain_face ) {
        corner = V3( 0.0f, 0.0f, 0.0f );
    }
}

void EyelineResultReset( EyelineResult *result ) {
    for ( eyeline_entity_hit_t &hit : result->hits ) {
        EyelineHitReset( &hit );
    }
    EyelineTerrainReset( result );
}

bool EyelineHitIsEmpty( const eyeline_entity_hit_t *hit ) { return hit->neid.chunk == NULL; }

const eyeline_entity_hit_t *EyelineResultGetHit( const EyelineResult *result ) {
    // The blocking slot is preferred. The any slot is returned otherwise, and it may itself be
    // empty, so callers still test the result with EyelineHitIsEmpty.
    if ( !EyelineHitIsEmpty( &result->hits[ EYELINE_SLOT_BLOCKING ] ) ) {
        return &result->hits[ EYELINE_SLOT_BLOCKING ];
    }
    return &result->hits[ EYELINE_SLOT_ANY ];
}

// The eye is the entity's position plus its eye offset, turned by its orientation. The look
// direction starts in the entity's own frame as (0, sin t, -cos t): a tilt of 0 looks along -z,
// and a tilt of 90 degrees looks along +y. It is then turned by the same orientation.
void EntityGetEyeline( const entity_t *entity, vec3_t *eye, vec3_t *direction ) {
    const angle_axis_t orientation = { entity->orientation[ 0 ],
                                       { entity->orientation[ 1 ], entity->orientation[ 2 ],
                                         entity->orientation[ 3 ] } };
    const vec3_t eye_offset = V3( entity->eye[ 0 ], entity->eye[ 1 ], entity->eye[ 2 ] );
    vec3_t turned;
    Vec3RotateByAngleAxis( &orientation, &eye_offset, &turned );
    *eye = V3( entity->position[ 0 ] + turned.x, entity->position[ 1 ] + turned.y, entity->position[ 2 ] + turned.z );
    // The tilt is stored in degrees; multiplying by QUATERNIONS_PI / 180 converts it to radians
    // for sin and cos.
    const double t = (double)entity->head_tilt * QUATERNIONS_PI / 180.0;
    const vec3_t look = V3( 0.0f, (float)std::sin( t ), -(float)std::cos( t ) );
    Vec3RotateByAngleAxis( &orientation, &look, direction );
}

// --- Entities ---------------------------------------------------------------------

// m = m x T( x, y, z ): a move in the current frame.
static void Matrix4Translate( mat4_t *m, float x, float y, float z ) {
    // Right-multiplying by a translation changes only the translation column (column-major indices
    // 12 to 14), which becomes the old rotation applied to (x, y, z) plus the old translation.
    // Example: on an identity matrix, a move of (1, 2, 3) sets m[12..14] to 1, 2, 3.
    m->m[ 12 ] = m->m[ 0 ] * x + m->m[ 4 ] * y + m->m[ 8 ] * z + m->m[ 12 ];
    m->m[ 13 ] = m->m[ 1 ] * x + m->m[ 5 ] * y + m->m[ 9 ] * z + m->m[ 13 ];
    m->m[ 14 ] = m->m[ 2 ] * x + m->m[ 6 ] * y + m->m[ 10 ] * z + m->m[ 14 ];
}

// The point is treated as having w = 1, and the bottom row is ignored, so only affine matrices
// give correct results.
static inline vec3_t Matrix4TransformPoint( const mat4_t *m, const vec3_t &p ) {
    return V3( m->m[ 0 ] * p.x + m->m[ 4 ] * p.y + m->m[ 8 ] * p.z + m->m[ 12 ],
               m->m[ 1 ] * p.x + m->m[ 5 ] * p.y + m->m[ 9 ] * p.z + m->m[ 13 ],
               m->m[ 2 ] * p.x + m->m[ 6 ] * p.y + m->m[ 10 ] * p.z + m->m[ 14 ] );
}

// Pose value k of an entity: 0 .. 5 its walk state from the second value on,
// 7 its head tilt. A model file may name any control index; the others read 0.
static float EntityPoseValue( const entity_t *entity, int32_t k ) {
    // Example: control index 0 reads walk_state[1] and index 5 reads walk_state[6]; index 6,
    // negative indices and indices above 7 all read 0.
    if ( k >= 0 && k <= 5 ) {
        return entity->walk_state[ k + 1 ];
    }
    if ( k == 7 ) {
        return entity->head_tilt;
    }
    return 0.0f;
}

// Each step changes the running matrix in place and is never undone, so it affects every triangle
// transformed after it. Steps of any kind other than translate or rotate are ignored.
static void EyelineApplySkeletonStep( mat4_t *m, const entity_t *entity, const skeleton_step_t *step ) {
    if ( step->kind == SKELETON_STEP_TRANSLATE ) {
        Matrix4Translate( m, step->step_values[ 0 ], step->step_values[ 1 ], step->step_values[ 2 ] );
        return;
    }
    // A rotation that no control drives stays where the model put it.
    if ( step->kind != SKELETON_STEP_ROTATE || step->control_index == -1 ) {
        return;
    }
    // The rotation angle is the pose value scaled by the step's fourth value, and the axis comes
    // from its first three. Example: a pose value of 0.5 and a scale of 90 turn the frame 45 about
    // that axis.
    const angle_axis_t rotation = { EntityPoseValue( entity, step->control_index ) * step->step_values[ 3 ],
                                    { step->step_values[ 0 ], step->step_values[ 1 ], step->step_values[ 2 ] } };
    Matrix4RotateAngleAxis( m, &rotation );
}

// The unit normal of (c - a) x (b - a), components below 2^-20 snapped to 0
// after the normalisation, so that a small triangle that the ray did meet
// always has one.
static vec3_t EyelineTriangleNormal( const vec3_t &a, const vec3_t &b, const vec3_t &c ) {
    // The order of the cross product, (c - a) x (b - a), fixes which side of the triangle the
    // normal points to; swapping the two edges would flip it.
    const vec3_t ca = V3( c.x - a.x, c.y - a.y, c.z - a.z );
    const vec3_t ba = V3( b.x - a.x, b.y - a.y, b.z - a.z );
    const vec3_t cross = Vec3Cross( &ca, &ba );
    // The length is summed in double so that a very small triangle does not lose its area to float
    // rounding.
    const double length = std::sqrt( (double)cross.x * cross.x + (double)cross.y * cross.y +
                                     (double)cross.z * cross.z );
    // The ray met the triangle, so it has an area.
    M_ASSERT( length > 0.0 );
    float n[ 3 ] = { (float)( cross.x / length ), (float)( cross.y / length ), (float)( cross.z / length ) };
    int32_t snaps = 0;
    for ( float &component : n ) {
        // A component below NORMAL_SNAP_EPSILON is set to exactly 0. If all three were snapped, no
        // direction would be left, so that case is fatal.
        if ( std::fabs( component ) < NORMAL_SNAP_EPSILON ) {
            component = 0.0f;
            snaps++;
        }
    }
    M_ASSERT( snaps != 3 );
    return V3( n[ 0 ], n[ 1 ], n[ 2 ] );
}

// The server record of the entity's variant; NULL for a type or variant the
// table lacks (a saved entity is outside input).
static const server_model_subtype_t *EyelineServerSubtype( const entity_t *entity ) {
    // The type's range is checked before ServerModelsGet is called, so that no model table is
    // indexed with an out-of-range type.
    if ( entity->type < ENTITY__TYPE_MIN || entity->type > ENTITY__TYPE_MAX ) {
        return NULL;
    }
    const server_model_t *model = ServerModelsGet( entity->type );
    // The variant must be within both the server records and the base model's subtypes, so the two
    // arrays agree for every variant that passes.
    if ( entity->model_variant < 0 || entity->model_variant >= MArraySize( &model->server_model_subtypes ) ||
         entity->model_variant >= MArraySize( &model->base_model.model_subtypes ) ) {
        return NULL;
    }
    return &MARRAY_AT( &model->server_model_subtypes, server_model_subtype_t, entity->model_variant );
}

// Returns the distance along the ray to the nearest triangle hit, or -1 for no hit or no server
// record. The point c is the entity's centre in the eye's frame. The matrix first moves to c, then
// turns by the orientation, then takes skeleton steps while triangles are walked. A step is
// applied once its first_triangle is reached, in array order, so a step placed after one with a
// later first_triangle waits for that later triangle too.
float EyelineRayIntersectsEntity( const entity_t *entity, const vec3_t *c, const vec3_t *eye, const vec3_t *direction,
                                  int32_t *triangle_idx, vec3_t *normal ) {
    *triangle_idx = -1;
    *normal = V3( 0.0f, 0.0f, 0.0f );
    const server_model_subtype_t *sms = EyelineServerSubtype( entity );
    if ( sms == NULL ) {
        return -1.0f;
    }
    mat4_t m;
    Matrix4Identity( &m );
    Matrix4Translate( &m, c->x, c->y, c->z );
    const angle_axis_t orientation = { entity->orientation[ 0 ],
                                       { entity->orientation[ 1 ], entity->orientation[ 2 ],
                                         entity->orientation[ 3 ] } };
    Matrix4RotateAngleAxis( &m, &orientation );
    const int32_t nb_triangles = MArraySize( &sms->triangles );
    const int32_t nb_steps = MArraySize( &sms->skeleton );
    int32_t next_step = 0;
    // -1 marks that no triangle has been hit yet, because real distances are never negative.
    float best = -1.0f;
    vec3_t best_corners[ 3 ] = {};
    for ( int32_t i = 0; i < nb_triangles; i++ ) {
        while ( next_step < nb_steps && MARRAY_AT( &sms->skeleton, skeleton_step_t, next_step ).first_triangle <= i ) {
            EyelineApplySkeletonStep( &m, entity, &MARRAY_AT( &sms->skeleton, skeleton_step_t, next_step ) );
            next_step++;
        }
        const model_vertex_block_t *block = &MARRAY_AT( &sms->triangles, model_vertex_block_t, i );
        vec3_t corners[ 3 ];
        for ( int32_t k = 0; k < 3; k++ ) {
            corners[ k ] = Matrix4TransformPoint( &m, block->vertices[ k ].pos );
        }
        // Only a result t >= 0 counts as a hit. Because the test is strictly smaller, two
        // triangles at the same distance keep the one with the lower index.
        const float t = RayIntersectsTriangle( eye, direction, &corners[ 0 ], &corners[ 1 ], &corners[ 2 ] );
        if ( t >= 0.0f && ( best < 0.0f || t < best ) ) {
            best = t;
            *triangle_idx = i;
            for ( int32_t k = 0; k < 3; k++ ) {
                best_corners[ k ] = corners[ k ];
            }
        }
    }
    // The normal is computed only once, for the winning triangle, from the corners saved when it
    // won.
    if ( best >= 0.0f ) {
        *normal = EyelineTriangleNormal( best_corners[ 0 ], best_corners[ 1 ], best_corners[ 2 ] );
    }
    return best;
}

// The largest extended radius over the type's variants: not a number when
// one is not.
static float EyelineTypeMaxRadius( int32_t type ) {
    // The variant count uses the same smaller-of-two-arrays rule as EyelineServerSubtype. A type
    // with no variants gives 0.
    const server_model_t *model = ServerModelsGet( type );
    const int32_t variants =
        std::min( MArraySize( &model->server_model_subtypes ), MArraySize( &model->base_model.model_subtypes ) );
    float largest = 0.0f;
    for ( int32_t v = 0; v < variants; v++ ) {
        const float r = MARRAY_AT( &model->server_model_subtypes, server_model_subtype_t, v ).max_radius_extended;
        // A NaN radius is returned at once; the caller's test !(r < 4096) then rejects it and
        // falls back to walking the whole list.
        if ( std::isnan( r ) ) {
            return r;
        }
        largest = std::fmax( largest, r );
    }
    return largest;
}

// The list's indices of the bodies whose bounding spheres could reach within
// reach of the eye (eye in the chunk's own coordinates), from the chunk's
// grid; false when the whole list is to be walked.
static bool EyelineGather( Chunk3d *chunk, int32_t list, const vec3_t &eye, float reach,
                           entity_index_gather_t *gather ) {
    // The negated range test also rejects a reach that is NaN. Without a usable index or with such
    // a reach, the caller walks every body in the list.
    if ( !ChunkEntityIndexUsable( chunk ) || !( reach >= 0.0f && reach < 4096.0f ) ) {
        return false;
    }
    uint32_t types = 0;
    if ( !ChunkEntityIndexTypes( chunk, list, &types ) ) {
        return false;
    }
    float largest = 0.0f;
    // Bit t of types says that the list holds a body of type t; only those types widen the box.
    for ( int32_t t = ENTITY__TYPE_MIN; t <= ENTITY__TYPE_MAX; t++ ) {
        if ( types & ( 1u << t ) ) {
            const float r = EyelineTypeMaxRadius( t );
            if ( !( r < 4096.0f ) ) {
                return false;  // a radius not a number or out of measure: every body is a candidate
            }
            largest = std::fmax( largest, r );
        }
    }
    // The sphere test rejects a body farther than its radius and the reach on
    // any axis; a quarter block more for rounding.
    const float bound = largest + reach + 0.25f;
    const float low[ 3 ] = { eye.x - bound, eye.y - bound, eye.z - bound };
    const float high[ 3 ] = { eye.x + bound, eye.y + bound, eye.z + bound };
    return ChunkEntityIndexGather( chunk, list, low, high, gather );
}

// Only the hit slots are reset here; the terrain fields are left as they are. Chunk n of the 27
// lies at 16 times (n % 3 - 1, (n / 3) % 3 - 1, n / 9 - 1) from the centre chunk, which is the
// eye's frame. Example: n = 0 is at (-16, -16, -16), n = 13 is at (0, 0, 0) and n = 26 is at (16,
// 16, 16).
void FindEntityOnEyelineRay( Chunk3d *const *neighbourhood, const entity_t *looker, const vec3_t *eye,
                             const vec3_t *direction, float reach, EyelineResult *result ) {
    for ( eyeline_entity_hit_t &hit : result->hits ) {
        EyelineHitReset( &hit );
    }
    for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
        Chunk3d *chunk = ChunkLinkLoad( neighbourhood[ n ] );
        if ( chunk == NULL ) {
            continue;
        }
        const vec3_t origin = V3( (float)( 16 * ( n % 3 - 1 ) ), (float)( 16 * ( ( n / 3 ) % 3 - 1 ) ),
                                  (float)( 16 * ( n / 9 - 1 ) ) );
        // The volatile list is searched before the stable one, and the slot comparisons are
        // strictly smaller. On equal distances the first body found wins: a lower n, then the
        // volatile list.
        for ( uint8_t list : { (uint8_t)NEID_LIST_VOLATILE, (uint8_t)NEID_LIST_STABLE } ) {
            const MArray *entities =
                list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities : &chunk->persistent.volatile_entities;
            // The bodies near the eye through the chunk's grid, in the
            // list's order (ties go to the first found), or all of them.
            entity_index_gather_t gather;
            const vec3_t local_eye = V3( eye->x - origin.x, eye->y - origin.y, eye->z - origin.z );
            const bool gathered = EyelineGather( chunk, list, local_eye, reach, &gather );
            // When the grid gave no candidates, every index of the list is visited instead.
            const int32_t count = gathered ? gather.count : MArraySize( entities );
            for ( int32_t g = 0; g < count; g++ ) {
                const int32_t i = gathered ? gather.indices[ g ] : g;
                // The counter goes up for every record visited, whether or not the record is
                // skipped afterwards.
                entity_index_records_read++;
                const entity_t *entity = MARRAY_AT( entities, entity_t *, i );
                // Decorative bodies and bodies inside an opaque container can never be pointed at.
                if ( entity->flags & ( ENTITY_FLAG_DECORATIVE | ENTITY_FLAG_IN_OPAQUE_CONTAINER ) ) {
                    continue;
                }
                // The looker itself, and any entity that EntityIsAChildOf2 ties to the looker, are
                // skipped, so an entity never sees itself or what belongs to it. With a NULL
                // looker nothing is skipped here.
                if ( entity == looker || ( looker != NULL && EntityIsAChildOf2( entity, looker, 0 ) ) ) {
                    continue;
                }
                const server_model_subtype_t *sms = EyelineServerSubtype( entity );
                if ( sms == NULL ) {
                    continue;
                }
                // The bounding sphere first: most entities are behind, beside or
                // out of reach.
                const vec3_t c = V3( entity->position[ 0 ] + origin.x, entity->position[ 1 ] + origin.y,
                                     entity->position[ 2 ] + origin.z );
                // The sphere radius is the variant's extended maximum radius, the same value
                // EyelineGather used to widen its box.
                const float r = sms->max_radius_extended;
                const vec3_t v = V3( c.x - eye->x, c.y - eye->y, c.z - eye->z );
                const float d2 = V3Dot( v, v );
                // When direction has length 1, p is the distance along the ray to the point
                // nearest the centre, and d2 - p*p is the squared distance from the ray to the
                // centre. Example: v = (0, 0, -5), direction = (0, 0, -1) and r = 1 give p = 5 and
                // a squared distance of 0, so the body passes. When the eye is inside the sphere,
                // these tests are skipped.
                if ( d2 > ( r + reach ) * ( r + reach ) ) {
                    continue;
                }
                if ( d2 > r * r ) {
                    const float p = V3Dot( v, *direction );
                    if ( p < 0.0f || d2 - p * p > r * r ) {
                        continue;
                    }
                }
                int32_t triangle_idx = -1;
                vec3_t normal;
                const float t = EyelineRayIntersectsEntity( entity, &c, eye, direction, &triangle_idx, &normal );
                // A hit beyond reach is dropped even though its sphere passed, because the sphere
                // test allows for the radius.
                if ( t < 0.0f || t > reach ) {
                    continue;
                }
                // The point is left at zero here and filled in once, after all chunks, for each
                // filled slot.
                const eyeline_entity_hit_t hit = { neid_t{ chunk, i, list }, triangle_idx, t, V3( 0.0f, 0.0f, 0.0f ),
                                                   normal };
                if ( t < result->hits[ EYELINE_SLOT_ANY ].distance ) {
                    result->hits[ EYELINE_SLOT_ANY ] = hit;
                }
                // Only variants whose collision_level is 0 can take the blocking slot; every hit
                // can take the any slot.
                if ( t < result->hits[ EYELINE_SLOT_BLOCKING ].distance &&
                     ServerModelsGetSubtype( entity->type, entity->model_variant )->collision_level == 0 ) {
                    result->hits[ EYELINE_SLOT_BLOCKING ] = hit;
                }
            }
        }
    }
    // The point is the eye plus distance times direction, in the eye's frame. Empty slots keep
    // their zero point.
    for ( eyeline_entity_hit_t &hit : result->hits ) {
        if ( !EyelineHitIsEmpty( &hit ) ) {
            hit.point = V3( eye->x + hit.distance * direction->x, eye->y + hit.distance * direction->y,
                            eye->z + hit.distance * direction->z );
        }
    }
}

void FindEntityOnEyeline( Chunk3d *const *neighbourhood, const entity_t *looker, float reach,
                          EyelineResult *result ) {
    vec3_t eye;
    vec3_t direction;
    // The looker supplies the eye and direction and is also the entity excluded from the search.
    EntityGetEyeline( looker, &eye, &direction );
    FindEntityOnEyelineRay( neighbourhood, looker, &eye, &direction, reach, result );
}

// --- Terrain ----------------------------------------------------------------------

void EyelineWalkStart( eyeline_walk_t *walk, const vec3_t *eye, const vec3_t *direction ) {
    vec3_t local = *eye;
    vec3i_t chunk_step;
    // Splits the eye into a chunk step and a position within that chunk; the step becomes the
    // walk's starting chunk offset.
    ConstrainLocalXToVec3i( &chunk_step, &local );
    walk->chunk_offset[ 0 ] = chunk_step.x;
    walk->chunk_offset[ 1 ] = chunk_step.y;
    walk->chunk_offset[ 2 ] = chunk_step.z;
    for ( int32_t a = 0; a < 3; a++ ) {
        const float p = V3At( local, a );
        // Compared before the conversion: a broken position (not a number)
        // starts in cell 0 rather than in no defined cell at all.
        const float below = std::floor( p );
        // The cell is clamped to 0 .. 15. Example: p = 3.7 gives cell 3 and fraction 0.7. With d =
        // 0.5, t_delta is 2 and the first boundary is crossed at t_max = 0.3 * 2 = 0.6.
        const int32_t cell = below >= 0.0f && below <= 15.0f ? (int32_t)below : ( below > 15.0f ? 15 : 0 );
        const float fraction = p - (float)cell;
        const float d = V3At( *direction, a );
        walk->cell[ a ] = cell;
        walk->steps_taken[ a ] = 0;
        if ( d > 0.0f ) {
            walk->step[ a ] = 1;
            walk->t_delta[ a ] = 1.0f / d;
            // Moving up, the next boundary is the cell's upper face, 1 - fraction away along this
            // axis.
            walk->t_max[ a ] = ( 1.0f - fraction ) * walk->t_delta[ a ];
        } else if ( d < 0.0f ) {
            walk->step[ a ] = -1;
            walk->t_delta[ a ] = 1.0f / -d;
            // Moving down, the next boundary is the cell's lower face, fraction away along this
            // axis.
            walk->t_max[ a ] = fraction * walk->t_delta[ a ];
        } else {
            // Parallel to this axis's boundaries: never the nearest.
            walk->step[ a ] = 0;
            walk->t_delta[ a ] = FLT_MAX;
            walk->t_max[ a ] = FLT_MAX;
        }
    }
    // -1 means that no boundary has been crossed yet.
    walk->last_axis = -1;
}

int32_t EyelineWalkNextAxis( const float t_max[ 3 ] ) {
    // Ties go to the higher axis: x needs to be strictly smaller than both others, and y strictly
    // smaller than z. Example: all three equal gives 2, and x == y < z gives 1.
    if ( t_max[ 0 ] < t_max[ 1 ] && t_max[ 0 ] < t_max[ 2 ] ) {
        return 0;
    }
    if ( t_max[ 1 ] < t_max[ 2 ] ) {
        return 1;
    }
    return 2;
}

bool EyelineWalkStep( eyeline_walk_t *walk ) {
    const int32_t axis = EyelineWalkNextAxis( walk->t_max );
    // Only a direction of no length at all crosses nothing.
    if ( walk->step[ axis ] == 0 ) {
        return false;
    }
    // The count is signed per axis and is raised before the test, so the walk ends without moving
    // once one axis passes EYELINE_BLOCK_STEPS_MAX in either direction.
    walk->steps_taken[ axis ] += walk->step[ axis ];
    if ( walk->steps_taken[ axis ] > EYELINE_BLOCK_STEPS_MAX || walk->steps_taken[ axis ] < -EYELINE_BLOCK_STEPS_MAX ) {
        return false;
    }
    walk->cell[ axis ] += walk->step[ axis ];
    // Crossing past cell 15 enters cell 0 of the next chunk, and crossing below 0 enters cell 15
    // of the previous one. The chunk offset may leave -1 .. 1; EyelineWalkCell then reports no
    // chunk.
    if ( walk->cell[ axis ] > 15 ) {
        walk->cell[ axis ] = 0;
        walk->chunk_offset[ axis ]++;
    } else if ( walk->cell[ axis ] < 0 ) {
        walk->cell[ axis ] = 15;
        walk->chunk_offset[ axis ]--;
    }
    // The next boundary on this axis is one whole cell farther along the ray.
    walk->t_max[ axis ] += walk->t_delta[ axis ];
    walk->last_axis = axis;
    return true;
}

// The walk's current cell as a block reference; chunk NULL when it lies
// outside the neighbourhood or in a chunk without its terrain.
static void EyelineWalkCell( Chunk3d *const *neighbourhood, const eyeline_walk_t *walk, eyeline_block_t *block ) {
    EyelineBlockReset( block );
    for ( int32_t a = 0; a < 3; a++ ) {
        // Only offsets of -1 .. 1 lie in the 27-chunk neighbourhood. The index follows the same
        // layout as the chunk origins in FindEntityOnEyelineRay. Example: an offset of (1, 0, -1)
        // gives n = 2 + 3 + 0 = 5.
        if ( walk->chunk_offset[ a ] < -1 || walk->chunk_offset[ a ] > 1 ) {
            return;
        }
    }
    const int32_t n = ( walk->chunk_offset[ 0 ] + 1 ) + 3 * ( walk->chunk_offset[ 1 ] + 1 ) +
                      9 * ( walk->chunk_offset[ 2 ] + 1 );
    Chunk3d *chunk = ChunkLinkLoad( neighbourhood[ n ] );
    if ( !CollisionChunkIsLoaded( chunk ) ) {
        return;
    }
    block->chunk = chunk;
    // The block index is x + 16 y + 256 z, in 0 .. 4095 because every cell is kept within 0 .. 15.
    block->block_idx = walk->cell[ 0 ] + 16 * walk->cell[ 1 ] + 256 * walk->cell[ 2 ];
    block->block_value = (int32_t)PersistentData3dBlocks( &chunk->persistent )[ block->block_idx ];
    // The centre is the middle of the cell, in that chunk's own coordinates.
    block->centre = V3( (float)walk->cell[ 0 ] + 0.5f, (float)walk->cell[ 1 ] + 0.5f, (float)walk->cell[ 2 ] + 0.5f );
}

// Checks cells in the order the ray enters them and stops at the first cell whose block shapes the
// ray meets. It fills the closest terrain, the face met, and the cell a build would target. A cell
// is only tested when it has a loaded chunk and its form is in the block table. Its own shape is
// tested when its material is rock or above; for a form that is not a full cube, its complement
// shape is tested when the complement is rock or above.
void FindBlockOnEyelineRay( Chunk3d *const *neighbourhood, const vec3_t *eye, const vec3_t *direction,
                            EyelineResult *result ) {
    EyelineTerrainReset( result );
    eyeline_walk_t walk;
    EyelineWalkStart( &walk, eye, direction );
    eyeline_block_t previous;
    EyelineBlockReset( &previous );
    int32_t previous_cell[ 3 ] = { -1, -1, -1 };
    // The loop tests before it steps, so the eye's own cell is tested first and a block around the
    // eye is found.
    do {
        eyeline_block_t block;
        EyelineWalkCell( neighbourhood, &walk, &block );
        const uint32_t value = (uint32_t)block.block_value;
        const int32_t form = (int32_t)TR_BLOCK_FORM( value );
        // The form is checked against the size of the block table before CubeDefsGet is called
        // with it.
        if ( block.chunk != NULL && form < MArraySize( &app.blocks ) ) {
            const block_def_t *def = CubeDefsGet( form );
            // The origin is the eye relative to the cell's lower corner, with the cell placed in
            // the eye's frame through the chunk offset. Example: an eye at (3.7, 2, 5) in cell (3,
            // 2, 5) with offset 0 gives (0.7, 0, 0).
            const vec3_t origin =
                V3( eye->x - (float)( walk.cell[ 0 ] + 16 * walk.chunk_offset[ 0 ] ),
                    eye->y - (float)( walk.cell[ 1 ] + 16 * walk.chunk_offset[ 1 ] ),
                    eye->z - (float)( walk.cell[ 2 ] + 16 * walk.chunk_offset[ 2 ] ) );
            float own = FLT_MAX;
            int32_t own_face = -1;
            bool own_quad = false;
            bool own_behind = false;
            if ( TR_BLOCK_MATERIAL( value ) >= TR_TERRAIN_ROCK ) {
                own = RayIntersectsTerrain2( &def->envelope, &origin, direction, &own_face, &own_quad, &own_behind );
            }
            float other = FLT_MAX;
            int32_t other_face = -1;
            bool other_quad = false;
            bool other_behind = false;
            if ( form != FORM_FULL_CUBE && TR_BLOCK_COMPLEMENT( value ) >= TR_TERRAIN_ROCK ) {
                other = RayIntersectsTerrain2( &def->complement_envelope, &origin, direction, &other_face,
                                               &other_quad, &other_behind );
            }
            if ( own < FLT_MAX || other < FLT_MAX ) {
                // Equal distances go to the block's own material.
                const bool form_part = own <= other;
                const float distance = form_part ? own : other;
                const int32_t face = form_part ? own_face : other_face;
                const bool is_quad = form_part ? own_quad : other_quad;
                const bool from_behind = form_part ? own_behind : other_behind;
                M_ASSERT( block.chunk );  // "terrain_closest->chunk"
                result->terrain_closest = block;
                for ( int32_t a = 0; a < 3; a++ ) {
                    result->terrain_cell[ a ] = walk.cell[ a ];
                }
                result->terrain_distance = distance;
                result->terrain_point = V3( eye->x + distance * direction->x, eye->y + distance * direction->y,
                                            eye->z + distance * direction->z );
                result->terrain_form_part = form_part ? 1 : 0;
                result->terrain_face_is_quad = is_quad ? 1 : 0;
                // The face corners are placed in the hit chunk's own coordinates, with no chunk
                // offset added, unlike terrain_point, which is in the eye's frame.
                const vec3_t cell = V3( (float)walk.cell[ 0 ], (float)walk.cell[ 1 ], (float)walk.cell[ 2 ] );
                const vec3_t *corners = NULL;
                vec3_t triangle_corners[ 3 ];
                vec3_t normal;
                int32_t nb_corners = 0;
                int32_t side_code = 0;
                // A quad uses all four corner slots. A triangle writes only three, so the fourth
                // keeps the zero that EyelineTerrainReset put there.
                if ( is_quad ) {
                    const block_quad_t *q =
                        &MARRAY_AT( form_part ? &def->quads : &def->complement_quads, block_quad_t, face );
                    corners = q->vertices;
                    nb_corners = 4;
                    normal = q->normal;
                    side_code = q->direction_mask;
                } else {
                    const block_triangle_t *t = &MARRAY_AT( form_part ? &def->triangles : &def->complement_triangles,
                                                            block_triangle_t, face );
                    for ( int32_t k = 0; k < 3; k++ ) {
                        triangle_corners[ k ] = t->vertices[ k ].position;
                    }
                    corners = triangle_corners;
                    nb_corners = 3;
                    normal = t->normal;
                    side_code = t->direction_mask;
                }
                for ( int32_t k = 0; k < nb_corners; k++ ) {
                    // Each corner is pushed out along the face normal by EYELINE_FACE_PUSH.
                    result->terrain_face[ k ] = V3( cell.x + corners[ k ].x + normal.x * EYELINE_FACE_PUSH,
                                                    cell.y + corners[ k ].y + normal.y * EYELINE_FACE_PUSH,
                                                    cell.z + corners[ k ].z + normal.z * EYELINE_FACE_PUSH );
                }
                // Seen from behind (the eye inside the block) there is no side
                // to build on. A face on a side of the cube builds into the cell
                // in front of it, the one walked just before; that cell may be
                // unknown (the eye's own cell, or a chunk that is not loaded),
                // and then there is nowhere to build.
                if ( from_behind ) {
                    return;
                }
                // Side codes below EYELINE_SIDE_CODE_INNER_MIN are faces on the cube's sides,
                // which build into the previous cell. Any other face builds into the hit cell
                // itself.
                if ( side_code < EYELINE_SIDE_CODE_INNER_MIN ) {
                    if ( previous.chunk != NULL ) {
                        result->direct_terrain = previous;
                        for ( int32_t a = 0; a < 3; a++ ) {
                            result->direct_cell[ a ] = previous_cell[ a ];
                        }
                    }
                    return;
                }
                result->direct_terrain = block;
                for ( int32_t a = 0; a < 3; a++ ) {
                    result->direct_cell[ a ] = walk.cell[ a ];
                }
                return;
            }
        }
        // The previous cell is updated even when the current one has no chunk, so crossing an
        // unloaded cell leaves no build target for a side face met next.
        previous = block;
        for ( int32_t a = 0; a < 3; a++ ) {
            previous_cell[ a ] = walk.cell[ a ];
        }
    } while ( EyelineWalkStep( &walk ) );
}

void FindBlockOnEyeline( Chunk3d *const *neighbourhood, const entity_t *looker, EyelineResult *result ) {
    vec3_t eye;
    vec3_t direction;
    EntityGetEyeline( looker, &eye, &direction );
    FindBlockOnEyelineRay( neighbourhood, &eye, &direction, result );
}

// --- What an entity points at -----------------------------------------------------

void FindPointedAtOnEyeline( Chunk3d *const *neighbourhood, const entity_t *looker, float reach,
                             EyelineResult *result ) {
    // The block search must run before the entity search, because the filter below compares every
    // entity hit with terrain_distance.
    EyelineResultReset( result );
    FindBlockOnEyeline( neighbourhood, looker, result );
    FindEntityOnEyeline( neighbourhood, looker, reach, result );
    // Behind the block the walk met (none: the largest float) a body is out
    // of sight: a plant under a floor or a wolf beyond a wall is neither
    // named nor taken. Met at the block's own face it still counts, as a
    // spell's "select in front" gives it. The any slot is the nearer of the
    // two, so it is only emptied with the blocking one.
    for ( eyeline_entity_hit_t &hit : result->hits ) {
        // The comparison is strictly greater, so a body at exactly the block's distance stays.
        if ( !EyelineHitIsEmpty( &hit ) && hit.distance > result->terrain_distance ) {
            EyelineHitReset( &hit );
        }
    }
}

// --- Player interface -------------------------------------------------------------

const MString *HudSpeedName( int32_t speed_mode, int32_t body_position ) {
    // Saved bodies are checked when read: a mode outside 0 .. 2 is ours.
    M_ASSERT( speed_mode >= 0 && speed_mode <= 2 );
    // Walking upright is what a body does; only the other paces are shown.
    if ( speed_mode == 0 && body_position == BODY_POSITION_UPRIGHT ) {
        return MSTRING_LITERAL( "" );
    }
    return EntityStaticGetSpeedName( speed_mode, body_position );
}

// The line starts with the entity's name. A living, unrooted, unconscious entity gets " -
// sleeping". Anything not alive gets its temperature rounded to whole degrees (21.6 shows as ": 22
// degrees"), then its matter state when that is not empty. The energy-storage and learnable-skill
// appenders then run in turn, each only after every step before it succeeded.
int32_t EntityFillGlimpseLine( const entity_t *viewer, const entity_t *entity, MString *text ) {
    int32_t result = MStringCopyChars( text, EntityGetName( entity ) );
    if ( result == SUCCESS ) {
        if ( EntityIsAlive( entity ) ) {
            // A plant is never awake, yet never asleep either.
            if ( !( entity->flags & ENTITY_FLAG_ROOTED ) && !EntityIsConscious( entity ) ) {
                result = MStringAppendChars( text, " - sleeping" );
            }
        } else {
            result = MStringPrintf2( false, text, ": %.0f degrees", (double)entity->matters.temperature );
            if ( result == SUCCESS ) {
                MString matter;
                MStringInit( &matter );
                result = EntityGetMatterStateDescription( entity, &matter );
                if ( result == SUCCESS && !MStringIsEmpty( &matter ) ) {
                    result = MStringPrintf2( false, text, " - %s", MStringText( &matter ) );
                }
                // The temporary string is released whether or not the description succeeded.
                MStringDestroy( &matter );
            }
        }
    }
    if ( result == SUCCESS ) {
        result = TagHasEnergyStorageAppendToGlimpseLine( entity, text );
    }
    if ( result == SUCCESS ) {
        result = TagContainsLearnableSkillsAppendToGlimpseLine( viewer, entity, text );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Whether the looked-at entity is near enough to be told about: within reach
// of the player's position, counted across the 27 level-0 chunks around the
// player's chunk (16 blocks a chunk); anything farther out is far.
static bool GlimpseIsNear( const neid_t *player, const neid_t *target ) {
    const ucid_t *p = &player->chunk->ucid;
    const ucid_t *q = &target->chunk->ucid;
    const int32_t d[ 3 ] = { q->cx - p->cx, q->cy - p->cy, q->cz - p->cz };
    // A different m is always far, whatever the chunk coordinates are.
    if ( q->m != p->m ) {
        return false;
    }
    for ( int32_t a = 0; a < 3; a++ ) {
        if ( d[ a ] < -1 || d[ a ] > 1 ) {
            return false;
        }
    }
    const entity_t *a = NeidToEcCore( player );
    const entity_t *b = NeidToEcCore( target );
    double squared = 0.0;
    for ( int32_t axis = 0; axis < 3; axis++ ) {
        // The target's position is moved into the player's chunk frame by 16 blocks for each chunk
        // of difference. Example: a target at x = 2 in the next chunk along x sits at 18.
        const double delta = (double)b->position[ axis ] + 16.0 * d[ axis ] - (double)a->position[ axis ];
        squared += delta * delta;
    }
    // The squared distances are compared, so no square root is taken, and a target exactly at
    // GLIMPSE_LINE_REACH still counts as near.
    return squared <= (double)GLIMPSE_LINE_REACH * (double)GLIMPSE_LINE_REACH;
}

int32_t HudGetGlimpseLine( const neid_t *player, const EyelineResult *eyeline, MString *description,
                           const MString *suffix ) {
    M_ASSERT( description );
    // The description is emptied first, so with no hit, or a far one, it holds only the suffix.
    MStringEmpty( description );
    const eyeline_entity_hit_t *hit = EyelineResultGetHit( eyeline );
    int32_t result = SUCCESS;
    if ( !EyelineHitIsEmpty( hit ) && GlimpseIsNear( player, &hit->neid ) ) {
        result = EntityFillGlimpseLine( NeidToEcCore( player ), NeidToEcCore( &hit->neid ), description );
    }
    // The suffix is appended whether or not any entity was described.
    if ( result == SUCCESS && suffix != NULL ) {
        result = MStringAppend( description, suffix );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// One row of the layout.
struct hud_layout_row_t {
    int32_t type;
    int16_t x0, y0, width, height;
    int32_t h_alignment, v_alignment;
};

// Elements 0 .. 8 (three trigger lines: text, icon, key picture), then 19
// and 20; the hotbar's ten (9 .. 18) follow a rule of their own.
static const hud_layout_row_t hud_layout_triggers[ 9 ] = {
    { CONTROL_LABEL, 120, 84, 1728, 40, 0, 0 },     { CONTROL_IMAGEBUTTON, 60, 84, 40, 40, 0, 0 },
    { CONTROL_IMAGE, 10, 84, 40, 40, 0, 0 },        { CONTROL_LABEL, 120, 0, 1728, 40, 0, 0 },
    { CONTROL_IMAGEBUTTON, 60, 0, 40, 40, 0, 0 },   { CONTROL_IMAGE, 10, 0, 40, 40, 0, 0 },
    { CONTROL_LABEL, 120, 42, 1728, 40, 0, 0 },     { CONTROL_IMAGEBUTTON, 60, 42, 40, 40, 0, 0 },
    { CONTROL_IMAGE, 10, 42, 40, 40, 0, 0 },
};
static const hud_layout_row_t hud_layout_speed = { CONTROL_LABEL, 0, 60, 1728, 40, 1, 0 };
static const hud_layout_row_t hud_layout_glimpse = { CONTROL_LABEL, 0, 480, 1728, 40, 3, 0 };
#define HUD_HOTBAR_X0 1308
#define HUD_HOTBAR_STEP 42

// Only labels have their colour set, to white in the first three components. HudLayoutApply never
// touches texture or label, so values set elsewhere survive a relayout.
static void HudLayoutApply( hud_element_t *element, const hud_layout_row_t *row ) {
    element->type = row->type;
    element->x0_ref = row->x0;
    element->y0_ref = row->y0;
    element->width_ref = row->width;
    element->height_ref = row->height;
    element->h_alignment = row->h_alignment;
    element->v_alignment = row->v_alignment;
    if ( row->type == CONTROL_LABEL ) {
        element->color[ 0 ] = 1.0f;
        element->color[ 1 ] = 1.0f;
        element->color[ 2 ] = 1.0f;
    }
}

void HudLayoutWrite( InteractiveSocket *socket ) {
    MArray *elements = &socket->hud_elements;
    // Every element index below must exist; ISUpdateUIElementInformation ensures this through
    // HudElementsEnsure before it calls here.
    M_ASSERT( MArraySize( elements ) == IS_HUD_ELEMENT_QTY );
    for ( int32_t i = 0; i < 9; i++ ) {
        HudLayoutApply( &MARRAY_AT( elements, hud_element_t, i ), &hud_layout_triggers[ i ] );
    }
    // The key pictures are named at the server's creation, which refuses a
    // manifest without them.
    const MString *keys[ 3 ] = { MSTRING_LITERAL( SERVER_ICON_PATH_KEY_LEFT_CLICK ),
                                 MSTRING_LITERAL( SERVER_ICON_PATH_KEY_RIGHT_CLICK ),
                                 MSTRING_LITERAL( SERVER_ICON_PATH_KEY_SHIFT ) };
    for ( int32_t k = 0; k < 3; k++ ) {
        // The key pictures sit at HUD_ELEMENT_PRIMARY_KEY plus 3 per trigger, matching the trigger
        // rows' stride of 3.
        MARRAY_AT( elements, hud_element_t, HUD_ELEMENT_PRIMARY_KEY + 3 * k ).texture =
            ManifestGetResourceId( &server.manifest, keys[ k ] );
    }
    for ( int32_t k = 0; k < HOTBAR_SHORTCUT_QTY; k++ ) {
        // Example: the first slot is at x = 1308 and the tenth at 1308 + 9 * 42 = 1686. The
        // selected slot alone gets the ALT image-button type.
        const hud_layout_row_t row = {
            k == socket->selected_shortcut ? CONTROL_IMAGEBUTTON_ALT : CONTROL_IMAGEBUTTON,
            (int16_t)( HUD_HOTBAR_X0 + HUD_HOTBAR_STEP * k ), 0, 40, 40, 0, 0 };
        hud_element_t *element = &MARRAY_AT( elements, hud_element_t, HUD_ELEMENT_HOTBAR_FIRST + k );
        HudLayoutApply( element, &row );
        element->texture = socket->hotbar[ k ].icon_resource_id;
    }
    HudLayoutApply( &MARRAY_AT( elements, hud_element_t, HUD_ELEMENT_SPEED ), &hud_layout_speed );
    HudLayoutApply( &MARRAY_AT( elements, hud_element_t, HUD_ELEMENT_GLIMPSE ), &hud_layout_glimpse );
}

// The label takes the text when it differs in length or bytes; *changed then.
static int32_t HudLabelTake( hud_element_t *element, const MString *text, uint8_t *changed ) {
    // An equal label leaves changed untouched. The flag is only ever set to 1 here, never cleared,
    // so one flag collects the changes of every label.
    if ( MStringIsEqual( &element->label, text ) ) {
        return SUCCESS;
    }
    *changed = 1;
    if ( MStringCopy( &element->label, text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A socket made playing without a client's connection has no elements yet:
// it is given the 21 a connection gives, to be laid out whole.
static int32_t HudElementsEnsure( InteractiveSocket *socket ) {
    MArray *elements = &socket->hud_elements;
    M_ASSERT( MArraySize( elements ) <= IS_HUD_ELEMENT_QTY );
    // Each added element marks the UI as changed, so the whole layout is written at the end of the
    // update.
    while ( MArraySize( elements ) < IS_HUD_ELEMENT_QTY ) {
        if ( MArrayAppendEmpty( elements ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        socket->ui_changed = 1;
    }
    return SUCCESS;
}

int32_t ISUpdateUIElementInformation( simulation_thread_t *thread, const neid_t *player, InteractiveSocket *socket,
                                      const EyelineResult *eyeline ) {
    M_ASSERT( socket != NULL );
    M_ASSERT( eyeline != NULL );
    M_ASSERT( NeidIsValid( player ) );
    // The eyeline is stored on the socket before anything that can fail.
    socket->eyeline = *eyeline;
    if ( HudElementsEnsure( socket ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const entity_t *entity = NeidToEcCore( player );
    MArray *elements = &socket->hud_elements;
    uint8_t changed = 0;

    // 1. The hotbar follows the main hand.
    HotbarAdjustShortcutSelection( socket, entity );

    // 2. The describes below draw the hand's face and entities afresh.
    socket->highlight_mode = 0;
    // Highlights and virtual entities are cleared before the doAction calls below refill them.
    MArrayEmpty( &socket->highlighted_primitives );
    MArrayEmpty( &socket->virtual_entities );

    // 3 and 4 share one text: the new value is made there and compared.
    MString text;
    MStringInit( &text );
    // The socket's own glimpse_line is appended as the suffix after the description of what is
    // pointed at.
    int32_t result = HudGetGlimpseLine( player, eyeline, &text, &socket->glimpse_line );
    if ( result == SUCCESS ) {
        result = HudLabelTake( &MARRAY_AT( elements, hud_element_t, HUD_ELEMENT_GLIMPSE ), &text, &changed );
    }
    uint8_t preview_flag = 0;
    static const int32_t triggers[ 3 ] = { ACTION_TRIGGER_PRIMARY, ACTION_TRIGGER_SECONDARY, ACTION_TRIGGER_TERTIARY };
    for ( int32_t k = 0; k < 3 && result == SUCCESS; k++ ) {
        int32_t icon = -1;
        // Each trigger's doAction fills the shared text with its label and icon with its picture;
        // icon keeps -1 if doAction does not set it. preview_flag is shared across all three
        // calls.
        result = doAction( NULL, thread, player, eyeline, triggers[ k ], &text, &icon, socket, &preview_flag );
        if ( result != SUCCESS ) {
            break;
        }
        // For each trigger, the text and icon elements are found at PRIMARY_TEXT and PRIMARY_ICON
        // plus 3 per trigger.
        hud_element_t *label = &MARRAY_AT( elements, hud_element_t, HUD_ELEMENT_PRIMARY_TEXT + 3 * k );
        hud_element_t *image = &MARRAY_AT( elements, hud_element_t, HUD_ELEMENT_PRIMARY_ICON + 3 * k );
        if ( image->texture != icon ) {
            image->texture = icon;
            changed = 1;
        }
        result = HudLabelTake( label, &text, &changed );
    }
    // The shared text is released before the pace step, which takes HudSpeedName's string
    // directly.
    MStringDestroy( &text );

    // 5. The pace.
    if ( result == SUCCESS ) {
        result = HudLabelTake( &MARRAY_AT( elements, hud_element_t, HUD_ELEMENT_SPEED ),
                               HudSpeedName( entity->commands.speed_mode, entity->body_position ), &changed );
    }
    // ui_changed is set even when a later step failed, so the labels already taken are still sent.
    if ( changed ) {
        socket->ui_changed = 1;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }

    // 6. Anything new is sent whole.
    if ( socket->ui_changed ) {
        // The layout is rewritten only on a change. It resets types, positions, key pictures and
        // hotbar icons, but not the trigger icons or labels taken above.
        HudLayoutWrite( socket );
    }
    return SUCCESS;
}
