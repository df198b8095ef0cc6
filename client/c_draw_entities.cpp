/*
 * Turns the frame's entity records and virtual entities into triangles in a toc and draws them
 * with the standard program. DrawVolatileEntities sets the GL state, and BuildVolatileEntities
 * empties the toc and walks the records. Each record is resolved by EntityDrawableSubtype, given a
 * matrix, and handed to DrawModel, which applies the model's skeleton steps between its triangles.
 * Records that cannot be drawn are counted in two atomic values: skipped records, and a bit per
 * type for missing variants. EntityDrawingReportSkipped logs what changed since its last run, once
 * per DrawVolatileEntities call.
 */
#include "c_draw_entities.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "c_client_world.h"
#include "c_gal_assert.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "client\\c_draw_entities.cpp" };

// Bumped for each record that cannot be drawn; the report logs the growth against
// entity_drawing_reported.
std::atomic<int32_t> entity_drawing_skipped{ 0 };
// One bit per entity type, set with 1u << type, for records that name a variant their model lacks.
std::atomic<uint32_t> entity_drawing_missing_variants{ 0 };
// What the last report covered.
static int32_t entity_drawing_reported = 0;
static uint32_t entity_drawing_variants_reported = 0;

// Virtual entities stand still: every control value 0.
static const float virtual_entity_controls[ CLIENT_MODEL_CONTROL_VALUES ] = { 0.0f, 0.0f, 0.0f,
                                                                            0.0f, 0.0f, 0.0f };

static int32_t LoadI32( const uint8_t *at ) {
    return (int32_t)MArrayUint8LoadUint32( at );
}

// Copied rather than cast, as record bytes need not be aligned for a float.
static float LoadF32( const uint8_t *at ) {
    float value;
    memcpy( &value, at, 4 );
    return value;
}

// The matrix is changed in place and never restored: each skeleton step whose first_triangle is i
// is applied before triangle i is added, so the steps pile up from one triangle group to the next.
// The loop goes one past the last triangle so that steps attached there still run. Steps must come
// in first_triangle order, as j only moves on a match.
int32_t DrawModel( toc_t *toc, mat4_t *matrix, const client_model_subtype_t *subtype, const float *control_values,
                   float brightness, int32_t rendering_variant ) {
    const int32_t nb_steps = MArraySize( &subtype->skeleton );
    const int32_t nb_triangles = MArraySize( &subtype->triangles );
    int32_t j = 0;
    // A look the model lacks: its first look, rather than no body at all.
    int32_t t = rendering_variant >= 0 && rendering_variant < subtype->nb_rendering_variants ? rendering_variant : 0;
    for ( int32_t i = 0;; i++ ) {
        while ( j < nb_steps && MARRAY_AT( &subtype->skeleton, skeleton_step_t, j ).first_triangle == i ) {
            const skeleton_step_t *step = &MARRAY_AT( &subtype->skeleton, skeleton_step_t, j );
            float *m = matrix->m;
            if ( step->kind == SKELETON_STEP_TRANSLATE ) {
                // In the matrix's own frame: the group's offset turns with
                // the groups above it.
                const float x = step->step_values[ 0 ];
                const float y = step->step_values[ 1 ];
                const float z = step->step_values[ 2 ];
                for ( int32_t r = 0; r < 4; r++ ) {
                    // Column 3 gains x, y and z times columns 0 to 2, which is the same as
                    // multiplying by a translation on the right.
                    m[ 12 + r ] += x * m[ r ] + y * m[ 4 + r ] + z * m[ 8 + r ];
                }
            } else if ( step->control_index != -1 ) {
                angle_axis_t rotation;
                // The control value scales step_values[ 3 ]: a value of 0.5 with 90 there turns by
                // 45, while a step with control_index -1 leaves the matrix alone.
                rotation.angle = control_values[ step->control_index ] * step->step_values[ 3 ];
                rotation.axis.x = step->step_values[ 0 ];
                rotation.axis.y = step->step_values[ 1 ];
                rotation.axis.z = step->step_values[ 2 ];
                Matrix4RotateAngleAxis( matrix, &rotation );
            }
            j++;
        }
        if ( i == nb_triangles ) {
            return SUCCESS;
        }
        if ( GalSetCurrentTexture2( toc, MARRAY_AT( &subtype->texture_ids, int32_t, t ) ) != SUCCESS ||
             GalAddTriangleDirectWithTransform( toc, matrix->m, control_values,
                                                &MARRAY_AT( &subtype->triangles, model_vertex_block_t, i ),
                                                brightness, 1.0f ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        t += subtype->nb_rendering_variants;
    }
}

// Returns null for a type, subtype or texture table that no draw could use; the callers count that
// as skipped.
const client_model_subtype_t *EntityDrawableSubtype( int32_t entity_type, int32_t subtype_index,
                                                     int32_t rendering_variant ) {
    if ( !ClientModelsTypeIsValid( entity_type ) ) {
        return nullptr;
    }
    const ClientModel *model = ClientModelsGet( entity_type );
    if ( subtype_index < 0 || subtype_index >= MArraySize( &model->client_model_subtypes ) ) {
        return nullptr;
    }
    const client_model_subtype_t *subtype =
        &MARRAY_AT( &model->client_model_subtypes, client_model_subtype_t, subtype_index );
    if ( MArraySize( &subtype->triangles ) == 0 ) {
        // Nothing to draw, whatever the variant: the skeleton alone changes
        // only a matrix nobody keeps.
        return subtype;
    }
    // A subtype without textures (none loaded, or -1 variants) has no entry
    // any variant could name.
    if ( subtype->nb_rendering_variants <= 0 ||
         MArraySize( &subtype->texture_ids ) != MArraySize( &subtype->triangles ) * subtype->nb_rendering_variants ) {
        return nullptr;
    }
    if ( rendering_variant < 0 || rendering_variant >= subtype->nb_rendering_variants ) {
        // DrawModel falls back on variant 0; the model's maker hears of it.
        entity_drawing_missing_variants.fetch_or( 1u << entity_type );
    }
    return subtype;
}

void EntityModelMatrix( mat4_t *matrix, const float position[ 3 ], const angle_axis_t *rotation ) {
    Matrix4Identity( matrix );
    matrix->m[ 12 ] = position[ 0 ];
    matrix->m[ 13 ] = position[ 1 ];
    matrix->m[ 14 ] = position[ 2 ];
    // The translation comes first and the rotation goes on its right, so the model turns about the
    // entity's position.
    Matrix4RotateAngleAxis( matrix, rotation );
}

static angle_axis_t LoadRotation( const uint8_t *at ) {
    angle_axis_t rotation;
    rotation.angle = LoadF32( at );
    rotation.axis.x = LoadF32( at + 4 );
    rotation.axis.y = LoadF32( at + 8 );
    rotation.axis.z = LoadF32( at + 12 );
    return rotation;
}

// The fire's model to the box of the size given, centred on the model's
// origin: scaled along each of its axes, then its own box's centre moved to
// the origin (the matrix becomes matrix x scale x shift).
static void FitModelBoxToSize( mat4_t *matrix, const client_model_subtype_t *subtype, const float size[ 3 ] ) {
    const int32_t nb_triangles = MArraySize( &subtype->triangles );
    if ( nb_triangles == 0 ) {
        return;
    }
    // The bounds are seeded by the first vertex of the first triangle, then widened by every
    // vertex.
    float low[ 3 ];
    float high[ 3 ];
    for ( int32_t i = 0; i < nb_triangles; i++ ) {
        const model_vertex_block_t *t = &MARRAY_AT( &subtype->triangles, model_vertex_block_t, i );
        for ( int32_t v = 0; v < 3; v++ ) {
            const float p[ 3 ] = { t->vertices[ v ].pos.x, t->vertices[ v ].pos.y, t->vertices[ v ].pos.z };
            for ( int32_t a = 0; a < 3; a++ ) {
                const bool first = i == 0 && v == 0;
                low[ a ] = first || p[ a ] < low[ a ] ? p[ a ] : low[ a ];
                high[ a ] = first || p[ a ] > high[ a ] ? p[ a ] : high[ a ];
            }
        }
    }
    // The size comes from the other end: three positive finite numbers and a
    // model with depth on every axis, or the model is drawn as it is.
    float scale[ 3 ];
    for ( int32_t a = 0; a < 3; a++ ) {
        const float extent = high[ a ] - low[ a ];
        if ( !( size[ a ] > 0.0f ) || !std::isfinite( size[ a ] ) || !( extent > 0.0f ) ) {
            return;
        }
        scale[ a ] = size[ a ] / extent;
    }
    float *m = matrix->m;
    for ( int32_t a = 0; a < 3; a++ ) {
        for ( int32_t r = 0; r < 4; r++ ) {
            m[ 4 * a + r ] *= scale[ a ];
        }
    }
    for ( int32_t a = 0; a < 3; a++ ) {
        const float centre = ( low[ a ] + high[ a ] ) * 0.5f;
        for ( int32_t r = 0; r < 4; r++ ) {
            // Subtracting centre times the already scaled column moves the box centre to the
            // origin after scaling: with x from 2 to 6 and a size of 8, the scale is 2 and the
            // centre 4, so the vertices land at -4 and 4.
            m[ 12 + r ] -= centre * m[ 4 * a + r ];
        }
    }
}

// The first 12 bytes are the position. For a drawn fire, the first three control values are read
// again as the box size rather than as joint angles.
void EntityRecordModelMatrix( mat4_t *matrix, const uint8_t *record, const client_model_subtype_t *subtype ) {
    float position[ 3 ];
    for ( int32_t a = 0; a < 3; a++ ) {
        position[ a ] = LoadF32( record + 4 * a );
    }
    const angle_axis_t rotation = LoadRotation( record + ENTITY_RECORD_ROTATION );
    EntityModelMatrix( matrix, position, &rotation );
    if ( LoadI32( record + ENTITY_RECORD_TYPE ) == ENTITY_TYPE_FIRE_DRAWN ) {
        float size[ 3 ];
        for ( int32_t a = 0; a < 3; a++ ) {
            size[ a ] = LoadF32( record + ENTITY_RECORD_CONTROLS + 4 * a );
        }
        FitModelBoxToSize( matrix, subtype, size );
    }
}

void VirtualEntityPosition( const uint8_t *record, const int32_t visible_terrain[ 3 ], float position[ 3 ] ) {
    const int32_t m = LoadI32( record + VIRTUAL_ENTITY_LEVEL );
    for ( int32_t a = 0; a < 3; a++ ) {
        // In 64 bits: the chunk numbers come from the server unchecked.
        const int64_t c = LoadI32( record + VIRTUAL_ENTITY_CHUNK + 4 * a );
        // Each chunk is 2^(m + 4) units and visible_terrain counts 16-unit steps: at level 0,
        // chunk 3 with visible_terrain 2 gives 48 + 32 = 80 before the offset. The shift needs m
        // in range, which DrawVirtualEntity checks first.
        const int64_t whole = c * ( (int64_t)1 << ( m + 4 ) ) + 16 * (int64_t)visible_terrain[ a ];
        position[ a ] = (float)whole + LoadF32( record + VIRTUAL_ENTITY_OFFSET + 4 * a );
    }
}

float VirtualEntityPulse( float phase ) {
    // Ten sine cycles per unit of phase, mapped from -1 .. 1 to a brightness of 1.0 .. 1.4.
    return ( std::sin( phase * 10.0f * 2.0f * (float)M_PI ) + 1.0f ) * 0.5f * 0.4f + 1.0f;
}

static int32_t DrawEntityRecord( toc_t *toc, const entity_record_t *record ) {
    const uint8_t *bytes = record->bytes;
    const int32_t variant = LoadI32( bytes + ENTITY_RECORD_VARIANT );
    const client_model_subtype_t *subtype =
        EntityDrawableSubtype( LoadI32( bytes + ENTITY_RECORD_TYPE ), LoadI32( bytes + ENTITY_RECORD_SUBTYPE ), variant );
    if ( subtype == nullptr ) {
        // A record that cannot be drawn is counted and passed over, so the rest of the frame still
        // draws.
        entity_drawing_skipped++;
        return SUCCESS;
    }
    float controls[ CLIENT_MODEL_CONTROL_VALUES ];
    for ( int32_t k = 0; k < CLIENT_MODEL_CONTROL_VALUES; k++ ) {
        controls[ k ] = LoadF32( bytes + ENTITY_RECORD_CONTROLS + 4 * k );
    }
    mat4_t matrix;
    EntityRecordModelMatrix( &matrix, bytes, subtype );
    if ( DrawModel( toc, &matrix, subtype, controls, 1.0f, variant ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t DrawVirtualEntity( toc_t *toc, const uint8_t *record, float pulse ) {
    const int32_t variant = LoadI32( record + VIRTUAL_ENTITY_VARIANT );
    const int32_t level = LoadI32( record + VIRTUAL_ENTITY_LEVEL );
    const client_model_subtype_t *subtype = EntityDrawableSubtype(
        LoadI32( record + VIRTUAL_ENTITY_TYPE ), LoadI32( record + VIRTUAL_ENTITY_SUBTYPE ), variant );
    if ( subtype == nullptr || !IN_RANGE( level, 0, VIRTUAL_ENTITY_LEVEL_MAX ) ) {
        entity_drawing_skipped++;
        return SUCCESS;
    }
    float position[ 3 ];
    VirtualEntityPosition( record, client_world.visible_terrain, position );
    const angle_axis_t rotation = LoadRotation( record + VIRTUAL_ENTITY_ANGLE );
    mat4_t matrix;
    EntityModelMatrix( &matrix, position, &rotation );
    // Only a highlight of exactly 1 pulses; any other value draws at full brightness.
    const float brightness = LoadI32( record + VIRTUAL_ENTITY_HIGHLIGHT ) == 1 ? pulse : 1.0f;
    if ( DrawModel( toc, &matrix, subtype, virtual_entity_controls, brightness, variant ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Last frame's geometry goes, its storage stays: the entities of one frame
// look much like the last one's, and growing every part's arrays from
// nothing each frame costs more than posing them.
static void EntityTocEmptyKeepingStorage( toc_t *toc ) {
    for ( int32_t p = 0; p < MArraySize( &toc->tpts ); p++ ) {
        tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, p );
        MArrayEmpty( &tpt->block_first_indices );
        MArrayEmpty( &tpt->block_base_vertices );
        MArrayEmpty( &tpt->vertices );
        MArrayEmpty( &tpt->indices );
    }
    toc->current_texture_tpt_idx = -1;
    toc->valid_toc = 0;
}

int32_t BuildVolatileEntities( toc_t *toc, const MArray *monster_lists, uint8_t first_person ) {
    EntityTocEmptyKeepingStorage( toc );
    // Every slot of the seven levels, in slot order.
    int32_t slots = MArraySize( monster_lists );
    // A slot_count from 0 up to the list count limits the slots walked; a negative or larger one
    // leaves all of them.
    if ( client_world.slot_count >= 0 && client_world.slot_count < slots ) {
        slots = client_world.slot_count;
    }
    for ( int32_t s = 0; s < slots; s++ ) {
        const MArray *list = &MARRAY_AT( monster_lists, monster_list_entry_t, s ).list_volatile;
        for ( int32_t r = 0; r < MArraySize( list ); r++ ) {
            const entity_record_t *record = &MARRAY_AT( list, entity_record_t, r );
            // A non-zero viewer field keeps the record out of the first-person view only.
            if ( first_person && LoadI32( record->bytes + ENTITY_RECORD_VIEWER ) != 0 ) {
                continue;
            }
            if ( DrawEntityRecord( toc, record ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    // Virtual entities are drawn only in first person, all with the same pulse for this frame.
    if ( first_person ) {
        const float pulse = VirtualEntityPulse( GalSingleton.frame_phase );
        const MArray *virtuals = &client_entities.virtual_entities;
        for ( int32_t v = 0; v < MArraySize( virtuals ); v++ ) {
            // The records lie packed VIRTUAL_ENTITY_SIZE bytes apart in the array's storage.
            const uint8_t *record = (const uint8_t *)virtuals->elements + (size_t)v * VIRTUAL_ENTITY_SIZE;
            if ( DrawVirtualEntity( toc, record, pulse ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

int32_t DrawVolatileEntities( toc_t *toc, const float camera_matrix[ 16 ], const MArray *monster_lists,
                              uint8_t first_person ) {
    glBindSampler( 0, GalSingleton.sampler_nearest_repeat );
    GalSingleton.bound_shader = PROGRAM_STD;
    glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_STD ) );
    glEnable( GL_DEPTH_TEST );
    GalAssertNoError();
    const int32_t result = BuildVolatileEntities( toc, monster_lists, first_person );
    // Runs whether or not the build succeeded, so counts from a failed frame are logged too.
    EntityDrawingReportSkipped();
    if ( result != SUCCESS ) {
        // Nothing is drawn; the program is given back all the same.
        GalSingleton.bound_shader = -1;
        glUseProgram( 0 );
        ERROR_PUSH_TRACE();
        return 1;
    }
    GalAssertNoError();
    // Marked valid only after a complete build, just before the toc is committed and rendered.
    toc->valid_toc = 1;
    GalCommitTocData( toc );
    GalRenderToc( toc, camera_matrix );
    GalSingleton.bound_shader = -1;
    glUseProgram( 0 );
    GalAssertNoError();
    return SUCCESS;
}

void EntityDrawingReportSkipped( void ) {
    // Only bits not reported before are logged, so each type's missing variant is written once;
    // the bits are marked reported even when there is no log file.
    const uint32_t fresh = entity_drawing_missing_variants.load() & ~entity_drawing_variants_reported;
    entity_drawing_variants_reported |= fresh;
    for ( int32_t type = ENTITY__TYPE_MIN; type <= ENTITY__TYPE_MAX; type++ ) {
        if ( ( fresh & ( 1u << type ) ) && client.log_file != nullptr ) {
            LogPrintf( client.log_file, ENTITY_DRAWING_MISSING_VARIANT_FORMAT, (int)type,
                       MStringText( &ClientModelsGet( type )->base_model.name ) );
        }
    }
    const int32_t now = entity_drawing_skipped.load();
    if ( now == entity_drawing_reported ) {
        return;
    }
    // Logs the growth since the last report: a counter at 7 after a report at 4 writes 3.
    const int32_t count = now - entity_drawing_reported;
    entity_drawing_reported = now;
    if ( client.log_file != nullptr ) {
        LogPrintf( client.log_file, ENTITY_DRAWING_SKIPPED_FORMAT, (int)count );
    }
}
