/*
 * Draws generated structure instances into one 3D chunk, in two phases: blocks, then entity
 * clearing and placement. Chunk3dAddMetaObjects walks the chunk's column chain from its own level
 * up to the top level and brings each column's neighbours to the instance layer. It seeds one
 * generator from the chunk seed and hands each column's internal list, plus its neighbours'
 * border-zone lists, to Chunk3dAddMetaObject, coarsest level first. For each element of an
 * instance's type, a flavorer decides admission. Local-y elements read the instance's reference
 * arrays through a running index, so every element must advance it in the same order whether
 * admitted or not.
 */
#include "s_gen_metaobject_draw.h"

#include <cmath>
#include <cstdio>

#include "cs_distribution.h"
#include "cs_envelope.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_uuid.h"
#include "s_affix_scripts.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_chunk_is_specific.h"
#include "s_entity.h"
#include "s_entity_modify.h"
#include "s_entity_queries.h"
#include "s_entity_server_model.h"
#include "s_entity_tag_kinds.h"
#include "s_gen_entity_placement.h"
#include "s_gen_height_map.h"
#include "s_landmark.h"
#include "s_main.h"
#include "s_metaobject.h"
#include "s_metaobject_type.h"
#include "s_metaobject_types.h"
#include "s_sim_collision.h"

static const error_module_t error_module[] = { "server\\s_gen_metaobject_draw.cpp" };

// Half-open test, 0 <= index < size; index is evaluated twice, so it must have no side effects.
#define IN_ARRAY_RANGE( index, size ) ( ( index ) >= 0 && ( index ) < ( size ) )

// Clamps a cell index into 0 .. CHUNK_XS - 1, so -3 gives 0 and CHUNK_XS + 4 gives CHUNK_XS - 1.
static int32_t ClampCell( int32_t v ) {
    return v < 0 ? 0 : ( v > CHUNK_XS - 1 ? CHUNK_XS - 1 : v );
}

// --- Flavorers ------------------------------------------------------------------------

bool MotFlavorerAllowsInstance( const MetaObject *instance, const MotFlavorer *flavorer, bool uses_local_y,
                                const MArray *references, int32_t first, int32_t last ) {
    // A control variable admits the instance only when its value lies in control_min ..
    // control_max inclusive; a value outside refuses before any height test.
    if ( flavorer->control_variable_index != MOT_CONTROL_VARIABLE_NONE ) {
        M_ASSERT( IN_ARRAY_RANGE( flavorer->control_variable_index, MArraySize( &instance->control_values ) ) );
        const uint32_t v = MARRAY_AT( &instance->control_values, uint32_t, flavorer->control_variable_index );
        if ( v < flavorer->control_min || v > flavorer->control_max ) {
            return false;
        }
    }
    // Without a y condition the references are never read, so elements without local y pass here.
    if ( flavorer->y_condition_type == MOT_Y_CONDITION_NONE ) {
        return true;
    }
    M_ASSERT( uses_local_y );
    int32_t lo = 0;
    int32_t hi = 0;
    // lo and hi are the lowest and highest terrain references in first .. last inclusive; callers
    // pass the element's own slice of the reference array.
    MArrayInt32GetMinMaxInRange( references, first, last, &lo, &hi );
    // The condition is measured from the instance's area floor, or from its area top when the
    // reference is GLOBAL_MAX.
    int32_t base = instance->area_y_min;
    if ( flavorer->y_condition_reference != Y_REFERENCE_GLOBAL_MIN ) {
        M_ASSERT( flavorer->y_condition_reference == Y_REFERENCE_GLOBAL_MAX );
        base = instance->area_y_max;
    }
    // a is the lowest reference above the base and b the highest. Example: references 70 .. 74
    // with area_y_min 64 give a = 6 and b = 10, so type 1 with y_condition_max 8 admits (6 < 8)
    // and type 4 refuses (10 is not below 8).
    const int32_t a = lo - base;
    const int32_t b = hi - base;
    // Types 1 to 3 test the lowest reference and 4 to 6 the highest: strictly below max, strictly
    // above min, or inside min .. max inclusive.
    switch ( flavorer->y_condition_type ) {
        case 1: return a < flavorer->y_condition_max;
        case 2: return a > flavorer->y_condition_min;
        case 3: return flavorer->y_condition_min <= a && a <= flavorer->y_condition_max;
        case 4: return b < flavorer->y_condition_max;
        case 5: return b > flavorer->y_condition_min;
        case 6: return flavorer->y_condition_min <= b && b <= flavorer->y_condition_max;
        default: M_ASSERT( ! "unexpected enum value for " "instance_flavorer->y_condition_type" );
    }
    // Reached only when the assertion above does not stop the program; the unknown type refuses.
    return false;
}

// --- Blocks ---------------------------------------------------------------------------

static int32_t GlobalBase( const MetaObject *instance, int32_t reference ) {
    // Any reference other than GLOBAL_MIN gives the area top, LOCAL included, so callers handle
    // LOCAL before calling this.
    return reference == Y_REFERENCE_GLOBAL_MIN ? instance->area_y_min : instance->area_y_max;
}

// Gathers the group's slope settings into the record BlockRangeFillSlope takes, so FillCells can
// pass one pointer.
static block_group_slope_t GroupSlope( const MetaObjectBlockGroup *group ) {
    block_group_slope_t slope;
    slope.slope_forms[ 0 ] = group->slope_forms[ 0 ];
    slope.slope_forms[ 1 ] = group->slope_forms[ 1 ];
    slope.run_along_z = group->run_along_z;
    slope.mapped_axis = group->mapped_axis;
    slope.slope_step = group->slope_step;
    slope.slope_multiplier = group->slope_multiplier;
    slope.solid_below = group->solid_below;
    slope.replace_mode = group->replace_mode;
    slope.replaced_terrain = group->replaced_terrain;
    return slope;
}

// Groups with no fill method get a plain box fill under the group's replace rule with the whole
// block value. Others get a sloped fill with only the low byte of the block, placed by the offsets
// and spans of the whole cell range.
static void FillCells( uint32_t *blocks, const MetaObjectBlockGroup *group, const block_group_slope_t *slope,
                       int32_t x_lo, int32_t x_hi, int32_t y_lo, int32_t y_hi, int32_t z_lo, int32_t z_hi, int32_t ox,
                       int32_t oy, int32_t oz, int32_t span_x, int32_t span_z ) {
    if ( group->fill_method == MOT_FILL_METHOD_NONE ) {
        BlockRangeFill( blocks, x_lo, x_hi, y_lo, y_hi, z_lo, z_hi, group->replace_mode, group->replaced_terrain,
                        group->block );
    } else {
        BlockRangeFillSlope( blocks, x_lo, x_hi, y_lo, y_hi, z_lo, z_hi, slope, (uint8_t)( group->block & 0xFFu ), ox,
                             oy, oz, span_x, span_z );
    }
}

// The cells of chunk row c (on x or z) at level p that lie wholly inside the
// blocks first_block .. last_block; false when none does. *lo and *hi are
// clamped to the chunk; *offset (minus the first whole cell) and *span (first
// to last) are taken before the clamp, for the group's slope.
static bool WholeCellRange( int32_t first_block, int32_t last_block, int32_t p, int32_t c, int32_t *lo, int32_t *hi,
                            int32_t *offset, int32_t *span ) {
    // s is the edge of one cell in blocks at level p.
    const int32_t s = 1 << p;
    // Rounding the first block up and the last block down keeps only cells wholly covered.
    // Example: p = 1, blocks 5 .. 12 give cells 3 .. 5 (blocks 6 .. 11); cells 2 and 6 are half
    // outside. The shift rounds toward minus infinity on negative block positions.
    const int32_t first = ( ( first_block + s - 1 ) >> p ) - CHUNK_XS * c;
    const int32_t last = ( ( last_block - ( s - 1 ) ) >> p ) - CHUNK_XS * c;
    // Empty when the range covers no whole cell, or lies wholly before or after this chunk's
    // cells.
    if ( last < first || last < 0 || first > CHUNK_XS - 1 ) {
        return false;
    }
    *offset = -first;
    *span = last - first;
    *lo = ClampCell( first );
    *hi = ClampCell( last );
    return true;
}

int32_t ChunkAddMetaObjectBlockGroup( Chunk3d *chunk, const MetaObject *instance, const MetaObjectBlockGroup *group,
                                      int32_t first ) {
    // All cell arithmetic below is at the chunk's level: a cell spans s blocks on each axis.
    const int32_t p = chunk->ucid.m;
    const int32_t s = 1 << p;
    const int32_t cx = chunk->ucid.cx, cy = chunk->ucid.cy, cz = chunk->ucid.cz;
    int32_t x_lo = 0, x_hi = 0, ox = 0, span_x = 0;
    if ( ! WholeCellRange( instance->x_min + group->x_min, instance->x_min + group->x_max, p, cx, &x_lo, &x_hi, &ox,
                           &span_x ) ) {
        return SUCCESS;
    }
    // A bound with a global reference is fixed for the whole group; a local one differs per column
    // and is computed in the loop further down.
    const bool min_global = group->y_min_reference != Y_REFERENCE_LOCAL;
    const bool max_global = group->y_max_reference != Y_REFERENCE_LOCAL;
    int32_t y_lo = 0;
    int32_t y_hi = 0;
    if ( min_global ) {
        // The global floor rounds up to a whole cell, as in WholeCellRange; a floor above this
        // chunk's top cell means nothing to draw.
        y_lo = ( ( group->y_min + GlobalBase( instance, group->y_min_reference ) + s - 1 ) >> p ) - CHUNK_XS * cy;
        if ( y_lo > CHUNK_XS - 1 ) {
            return SUCCESS;
        }
    }
    if ( max_global ) {
        // The global top rounds down; nothing is drawn when it lies below the chunk or below a
        // global floor. With a local floor y_lo is still 0 here, so that comparison is skipped.
        y_hi = ( ( group->y_max + GlobalBase( instance, group->y_max_reference ) - ( s - 1 ) ) >> p ) - CHUNK_XS * cy;
        if ( y_hi < 0 || ( min_global && y_hi < y_lo ) ) {
            return SUCCESS;
        }
    }
    int32_t z_lo = 0, z_hi = 0, oz = 0, span_z = 0;
    if ( ! WholeCellRange( instance->z_min + group->z_min, instance->z_min + group->z_max, p, cz, &z_lo, &z_hi, &oz,
                           &span_z ) ) {
        return SUCCESS;
    }
    // A uniform chunk gets storage of its own only when a group reaches it.
    uint32_t *blocks = PersistentData3dBlocksForWrite( &chunk->persistent );
    if ( blocks == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const block_group_slope_t slope = GroupSlope( group );
    // Without local y both bounds are global, so the group is one box. oy is taken from the
    // unclamped floor, as ox and oz are, so a slope keeps its shape across chunk borders.
    if ( ! group->uses_local_y ) {
        M_ASSERT( min_global && max_global );
        const int32_t oy = -y_lo;
        FillCells( blocks, group, &slope, x_lo, x_hi, ClampCell( y_lo ), ClampCell( y_hi ), z_lo, z_hi, ox, oy, oz,
                   span_x, span_z );
        return SUCCESS;
    }
    // With local y each column gets its own vertical range, from that column's terrain reference.
    const MArray *references = &instance->local_y_references_terrain;
    for ( int32_t x = x_lo; x <= x_hi; x++ ) {
        for ( int32_t z = z_lo; z <= z_hi; z++ ) {
            // The world block at the start of the cell; at p > 0 the whole cell reads the
            // reference of its first block.
            const int32_t block_x = ( x + CHUNK_XS * cx ) << p;
            const int32_t block_z = ( z + CHUNK_XS * cz ) << p;
            // The group's references start at first and run z-fastest over its footprint. Example:
            // a group z range of 0 .. 3 (depth 4) and a column 2 blocks along x and 1 along z from
            // the group's corner read index first + 9.
            const int32_t line_origin = first +
                                        ( block_x - instance->x_min - group->x_min ) * ( group->z_max - group->z_min + 1 ) +
                                        ( block_z - instance->z_min - group->z_min );
            M_ASSERT( IN_ARRAY_RANGE( line_origin, MArraySize( references ) ) );
            const int32_t reference = MARRAY_AT( references, int32_t, line_origin );
            int32_t column_lo = y_lo;
            int32_t column_hi = y_hi;
            if ( ! min_global ) {
                // A local bound is the group offset plus the column's reference, rounded to whole
                // cells the same way as the global bounds.
                column_lo = ( ( group->y_min + reference + s - 1 ) >> p ) - CHUNK_XS * cy;
            }
            if ( ! max_global ) {
                column_hi = ( ( group->y_max + reference - ( s - 1 ) ) >> p ) - CHUNK_XS * cy;
            }
            // Columns whose range is empty or wholly above or below this chunk are skipped; the
            // others are clamped just below.
            if ( column_lo > column_hi || column_hi < 0 || column_lo > CHUNK_XS - 1 ) {
                continue;
            }
            // One column is filled at a time; its floor offset comes from its own unclamped floor.
            FillCells( blocks, group, &slope, x, x, ClampCell( column_lo ), ClampCell( column_hi ), z, z, ox,
                       -column_lo, oz, span_x, span_z );
        }
    }
    return SUCCESS;
}

// Draws one block of the type. Chunk3dAddMetaObject calls it only for level-0 chunks, so positions
// are in blocks.
static int32_t ChunkAddMetaObjectBlock( Chunk3d *chunk, const MetaObject *instance, const MetaObjectBlock *block,
                                        int32_t local_reference ) {
    int32_t base = 0;
    // A local block needs the reference its caller read for it; -1 marks that none was read.
    if ( block->y_reference == Y_REFERENCE_LOCAL ) {
        M_ASSERT( local_reference != -1 );
        base = local_reference;
    } else {
        base = GlobalBase( instance, block->y_reference );
    }
    // Chunk-local coordinates; the block is drawn only when all three fall inside this chunk.
    const int32_t x = block->x + instance->x_min - CHUNK_XS * chunk->ucid.cx;
    const int32_t y = base + block->y - CHUNK_XS * chunk->ucid.cy;
    const int32_t z = block->z + instance->z_min - CHUNK_XS * chunk->ucid.cz;
    if ( IN_ARRAY_RANGE( x, CHUNK_XS ) && IN_ARRAY_RANGE( y, CHUNK_XS ) && IN_ARRAY_RANGE( z, CHUNK_XS ) ) {
        // Storage is requested only for a block that lands here, so a uniform chunk that no block
        // reaches is left as it is.
        uint32_t *blocks = PersistentData3dBlocksForWrite( &chunk->persistent );
        if ( blocks == NULL ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Blocks are stored x fastest, then y, then z.
        blocks[ x + CHUNK_XS * y + CHUNK_XS * CHUNK_XS * z ] = block->block;
    }
    return SUCCESS;
}

// --- Entities -------------------------------------------------------------------------

int32_t ChunkClearRegion2( Chunk3d *chunk, const float origin[ 3 ], const float box[ 6 ],
                           const envelope_t *envelope ) {
    // Both entity lists are searched, volatile first and stable second; neid records which list an
    // index belongs to.
    static const uint8_t lists[ 2 ] = { NEID_LIST_VOLATILE, NEID_LIST_STABLE };
    for ( int32_t l = 0; l < 2; l++ ) {
        MArray *list = lists[ l ] == NEID_LIST_VOLATILE ? &chunk->persistent.volatile_entities
                                                        : &chunk->persistent.stable_entities;
        // The walk runs backwards, so removing entry i leaves the entries still to visit at their
        // indices.
        for ( int32_t i = MArraySize( list ) - 1; i >= 0; i-- ) {
            const entity_t *entity = MARRAY_AT( list, entity_t *, i );
            // What a structure placed in this generation (the flag marks it
            // until its first step) stays: an overlapping instance clears the
            // vegetation from its inside, not the other structure's loot.
            if ( entity->flags & ENTITY_FLAG_CREATE_JOIN_LINKS_ON_FIRST_SIMULATION ) {
                continue;
            }
            // The entity's model variant supplies the radius and the upright and lying bounds used
            // below.
            const server_model_subtype_t *variant = &MARRAY_AT(
                &ServerModelsGet( entity->type )->server_model_subtypes, server_model_subtype_t, entity->model_variant );
            // r is the variant's extended radius; it widens the box for a cheap first test.
            const float r = variant->max_radius_extended;
            const vec3_t d = { entity->position[ 0 ] - origin[ 0 ], entity->position[ 1 ] - origin[ 1 ],
                               entity->position[ 2 ] - origin[ 2 ] };
            // d is the entity's position relative to origin. Entities outside the box grown by r
            // on every side cannot touch the region and skip the envelope test.
            if ( ! ( box[ 0 ] - r <= d.x && d.x < box[ 3 ] + r && box[ 1 ] - r <= d.y && d.y < box[ 4 ] + r &&
                     box[ 2 ] - r <= d.z && d.z < box[ 5 ] + r ) ) {
                continue;
            }
            // The orientation is stored as an angle followed by an axis.
            const angle_axis_t turn = { entity->orientation[ 0 ],
                                        { entity->orientation[ 1 ], entity->orientation[ 2 ], entity->orientation[ 3 ] } };
            // Generated things stand in a few poses: the kept envelopes build
            // each once. The test below keeps none of its own.
            const envelope_t *body =
                &BoxEnvelopeKept( entity->body_position == 1 ? &variant->bounds_upright_extended
                                                             : &variant->bounds_lying_extended,
                                  &turn )
                     ->envelope;
            // The precise test compares the entity's envelope, placed at d, with the region's
            // envelope; no contact data is asked for.
            if ( ! EnvelopeConvexCollision( body, &d, envelope, NULL ) ) {
                continue;
            }
            // The entity is named by chunk, index and list, as removal needs.
            neid_t neid = { chunk, i, lists[ l ] };
            if ( ChunkRemoveEntityDuringGeneration( &neid ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            // A removal takes the entity's linked children too (a bush's
            // berries): the walk goes on from what is left.
            if ( i > MArraySize( list ) ) {
                i = MArraySize( list );
            }
        }
    }
    return SUCCESS;
}

// Builds an unrotated envelope of box from an angle of 0 about y.
static void BoxEnvelope( const float box[ 6 ], envelope_t *envelope ) {
    const angle_axis_t no_rotation = { 0.0f, { 0.0f, 1.0f, 0.0f } };
    const bounds_t bounds = { box[ 0 ], box[ 1 ], box[ 2 ], box[ 3 ], box[ 4 ], box[ 5 ] };
    bounds_and_angle_axis_to_envelope( &bounds, &no_rotation, envelope );
}

// Clearing works in blocks, so only level-0 chunks get here; the asserted level is a precondition.
int32_t ChunkClearRegion( Chunk3d *chunk, const MetaObject *instance, const float origin[ 3 ],
                          const MetaObjectClearRegion *region, int32_t first ) {
    M_ASSERT( chunk->ucid.m == 0 );
    // bottom is the chunk's lowest block y; box heights below are measured from it.
    const int32_t bottom = CHUNK_XS * chunk->ucid.cy;
    // The box's y values already hold chunk-relative heights, so the origin used with them has y
    // 0.
    const float flat_origin[ 3 ] = { origin[ 0 ], 0.0f, origin[ 2 ] };
    envelope_t envelope;
    // With local y every column of the region is cleared as its own unit box, between heights read
    // from that column's reference.
    if ( region->uses_local_y ) {
        const MArray *references = &instance->local_y_references_entities;
        // The entity references run z-fastest from first, one per column, in the order the loops
        // visit them.
        int32_t line_origin = first;
        for ( int32_t x = region->x_min; x <= region->x_max; x++ ) {
            for ( int32_t z = region->z_min; z <= region->z_max; z++ ) {
                M_ASSERT( IN_ARRAY_RANGE( line_origin, MArraySize( references ) ) );
                const int32_t r = MARRAY_AT( references, int32_t, line_origin );
                line_origin++;
                // Each bound uses the column's reference when local and the instance's area floor
                // or top when global.
                const int32_t low = region->y_min_reference == Y_REFERENCE_LOCAL
                                        ? r
                                        : GlobalBase( instance, region->y_min_reference );
                const int32_t high = region->y_max_reference == Y_REFERENCE_LOCAL
                                         ? r
                                         : GlobalBase( instance, region->y_max_reference );
                // x and z stay relative to the origin; the + 1 on each maximum makes the block
                // ranges inclusive. Example: y_min -1, y_max 3, reference 70 and bottom 64 give a
                // box from 5 to 10.
                const float box[ 6 ] = { (float)x,
                                         (float)( region->y_min + low - bottom ),
                                         (float)z,
                                         (float)( x + 1 ),
                                         (float)( region->y_max + high - bottom + 1 ),
                                         (float)( z + 1 ) };
                BoxEnvelope( box, &envelope );
                if ( ChunkClearRegion2( chunk, flat_origin, box, &envelope ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
            }
        }
        return SUCCESS;
    }
    // When both bounds share one global reference, the region's own bounds and envelope serve
    // unchanged, lifted to that base.
    if ( region->y_min_reference == region->y_max_reference ) {
        const float at[ 3 ] = { origin[ 0 ], (float)( GlobalBase( instance, region->y_min_reference ) - bottom ),
                                origin[ 2 ] };
        if ( ChunkClearRegion2( chunk, at, region->bounds, &region->envelope ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Bounds on different global bases do not fit the prepared envelope, so one box is built from
    // both bases.
    const int32_t low = GlobalBase( instance, region->y_min_reference );
    const int32_t high = GlobalBase( instance, region->y_max_reference );
    const float box[ 6 ] = { (float)region->x_min,
                             (float)( region->y_min + low - bottom ),
                             (float)region->z_min,
                             (float)( region->x_max + 1 ),
                             (float)( region->y_max + high - bottom + 1 ),
                             (float)( region->z_max + 1 ) };
    BoxEnvelope( box, &envelope );
    if ( ChunkClearRegion2( chunk, flat_origin, box, &envelope ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Writes nothing when the server has no log; a missing detail prints as an empty string.
static void LogSkippedAffix( const char *what, const MString *detail ) {
    if ( server.log != NULL ) {
        LogPrintf( server.log, "structure entity: %s affix skipped: %s\n", what,
                   detail != NULL ? MStringText( detail ) : "" );
    }
}

// Copies the compiled script of path onto the item's parser; a script that
// did not compile when the world was made, or that the world does not know,
// leaves the item without it and a line in the log. 0/1 (memory).
static int32_t EntityApplyCompiledScript( const char *what, const MString *path, parser_t *target ) {
    const AffixScripts *scripts = &server.world.affix_scripts;
    const int32_t index = AffixScriptsFind( scripts, path );
    MString refusal;
    MStringInit( &refusal );
    int32_t result = SUCCESS;
    // An unknown path is not an error: it becomes a refusal that the log receives, and result
    // stays SUCCESS unless the message cannot be built.
    if ( index == -1 ) {
        result = MStringPrintf2( true, &refusal, "'%s' was not compiled with the world", MStringText( path ) );
    } else {
        // The copy can succeed and still leave a reason in refusal; the path is then put in front
        // of that reason.
        result = AffixScriptCopyInto( scripts, index, target, &refusal );
        if ( result == SUCCESS && !MStringIsEmpty( &refusal ) ) {
            result = MStringPrintf2( true, &refusal, "'%s': %s", MStringText( path ), MStringText( &refusal ) );
        }
    }
    // Only a refusal reaches the log; a failed message or copy returns 1 instead.
    if ( result == SUCCESS && !MStringIsEmpty( &refusal ) ) {
        LogSkippedAffix( what, &refusal );
    }
    MStringDestroy( &refusal );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t EntityApplyWrittenSpellAffix( const neid_t *neid, uint32_t *generator, const EntityAffix *affix ) {
    entity_t *entity = NeidToEcCore( neid );
    M_ASSERT( entity->capabilities & CAP_WRITTEN_SPELLS );
    // The flag is added only once, on the first written spell the entity gets.
    if ( ( entity->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) == 0 &&
         EntityModifyAddFlag( ENTITY_FLAG_HAS_WRITTEN_SPELLS, neid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The spell is drawn from the shared generator, so the draws that follow depend on this one;
    // the index selects a script file of the world.
    const int32_t index = DistributionMap( &affix->distribution, RandomStateNext( generator ) );
    M_ASSERT( IN_ARRAY_RANGE( index, MArraySize( &server.world.script_filenames ) ) );
    if ( EntityApplyCompiledScript( "written spell", &MARRAY_AT( &server.world.script_filenames, MString, index ),
                                    entity->written_spells ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityApplyAffixes( const neid_t *neid, const MetaObjectEntity *candidate, uint32_t *generator ) {
    // Affixes are applied in list order. Only written-spell and learnable-skill affixes take draws
    // from the generator.
    for ( int32_t a = 0; a < MArraySize( &candidate->affixes ); a++ ) {
        const EntityAffix *affix = &MARRAY_AT( &candidate->affixes, EntityAffix, a );
        // The entity pointer is taken again for each affix, after the changes the previous affixes
        // made.
        entity_t *entity = NeidToEcCore( neid );
        switch ( affix->type ) {
            case AFFIX_ADD_FLAG:
                if ( EntityModifyAddFlag( affix->flags, neid ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                break;
            case AFFIX_REMOVE_FLAG:
                if ( EntityModifyRemoveFlag( neid, affix->flags ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                break;
            case AFFIX_SCRIPT:
                // The entity's own scripts live in the parser it got when it
                // became sentient; anything else has nowhere to keep them.
                if ( ( entity->flags & ENTITY_FLAG_SENTIENT ) == 0 ) {
                    LogSkippedAffix( "script (the item is not sentient)", &affix->text );
                } else if ( EntityApplyCompiledScript( "script", &affix->text, &entity->parser ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                break;
            case AFFIX_EVENT_HANDLER: {
                MString refusal;
                MStringInit( &refusal );
                // A handler that cannot be inserted leaves a reason in refusal and is only logged;
                // a non-SUCCESS result frees the string and fails.
                if ( EntityInsertEventHandler2( entity, affix->event_id, &affix->text, &refusal, true ) != SUCCESS ) {
                    MStringDestroy( &refusal );
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                if ( MStringLengthChars( &refusal ) != 0 ) {
                    LogSkippedAffix( "event handler", &refusal );
                }
                MStringDestroy( &refusal );
                break;
            }
            case AFFIX_CONSCIOUS:
                // Sets the entity conscious; this call returns no status to check.
                EntitySetConscious( entity );
                break;
            case AFFIX_WRITTEN_SPELL:
                if ( EntityApplyWrittenSpellAffix( neid, generator, affix ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                break;
            case AFFIX_LEARNABLE_SKILLS: {
                // The skill index comes from the affix's distribution and one draw of the
                // generator.
                const int32_t skill = DistributionMap( &affix->distribution, RandomStateNext( generator ) );
                if ( BookAddLearnableSkillsTag( entity, skill ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                break;
            }
            default: M_ASSERT( ! "unexpected enum value for " "affix->type" );
        }
    }
    return SUCCESS;
}

int32_t ChunkAddMetaObjectEntity( Chunk3d *chunk, const MetaObject *instance, const float origin[ 3 ],
                                  const MetaObjectEntityDistribution *place, int32_t local_reference,
                                  uint32_t *generator ) {
    // fx and fz are chunk-local, since origin is the instance's corner relative to this chunk.
    const float fx = origin[ 0 ] + place->x;
    const float fz = origin[ 2 ] + place->z;
    // Places outside this chunk on x or z are left to the chunk that holds them, before any choice
    // or draw.
    if ( ! IN_ARRAY_RANGE( (int32_t)floorf( fx ), CHUNK_XS ) || ! IN_ARRAY_RANGE( (int32_t)floorf( fz ), CHUNK_XS ) ) {
        return SUCCESS;
    }
    // The entity is chosen by the instance's control value, not the generator. An empty
    // distribution always takes the first entity.
    int32_t pick = 0;
    if ( ! MArrayIsEmpty( &place->distribution.values ) ) {
        M_ASSERT( place->control_variable_index != MOT_CONTROL_VARIABLE_NONE );
        M_ASSERT( IN_ARRAY_RANGE( place->control_variable_index, MArraySize( &instance->control_values ) ) );
        pick = DistributionMap( &place->distribution,
                                MARRAY_AT( &instance->control_values, uint32_t, place->control_variable_index ) );
    }
    const MetaObjectEntity *candidate = &MARRAY_AT( &place->entities, MetaObjectEntity, pick );
    // An entity type of 0 stands for an empty choice: nothing is placed.
    if ( candidate->entity_type == 0 ) {
        return SUCCESS;
    }
    int32_t base = 0;
    if ( place->y_reference == Y_REFERENCE_LOCAL ) {
        M_ASSERT( local_reference != -1 );
        base = local_reference;
    } else {
        base = GlobalBase( instance, place->y_reference );
    }
    // fy is chunk-local: the base plus the candidate's height, less the chunk's lowest block.
    const float fy = (float)base + ( candidate->y - (float)( CHUNK_XS * chunk->ucid.cy ) );
    if ( ! IN_ARRAY_RANGE( (int32_t)floorf( fy ), CHUNK_XS ) ) {
        return SUCCESS;
    }
    // Random instances are placed without regard to each other and may
    // overlap: another house's wall can stand where this one's loot goes, or
    // its loot lie there already. Where terrain is in the way the item stands
    // on it, a whole block higher at a time (what rested on a floor rests on
    // a block's top) while its place stays in this chunk; where only another
    // entity is, the item lies there too, as resting bodies may.
    neid_t neid = { NULL, -1, 0 };
    // result and neid report the outcome of each try; raised counts whole blocks added to the
    // height.
    int32_t result = SPAWN_RESULT_OK;
    int32_t raised = 0;
    bool check_entities = true;
    for ( ;; ) {
        const float position[ 3 ] = { fx, fy + (float)raised, fz };
        if ( ChunkAddNotMovingEntity( true, true, candidate->entity_type, candidate->model_variant, chunk, position,
                                      place->yaw, &neid, &result, check_entities, true, false ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Only a spawn that both reports OK and yields an entity index ends the search.
        if ( result == SPAWN_RESULT_OK && neid.entity_idx != -1 ) {
            break;
        }
        // The terrain is tested first: an entity in the way means free terrain.
        if ( result == PLACEMENT_ENTITY && check_entities ) {
            check_entities = false;
            continue;
        }
        // Any other refusal, or a raise that would leave the chunk, drops the entity with a log
        // line. Example: with top cell 15 and fy 13.5, two raises reach 15.5; a third would reach
        // cell 16.
        if ( result != PLACEMENT_TERRAIN || (int32_t)floorf( fy + (float)( raised + 1 ) ) > CHUNK_XS - 1 ) {
            if ( server.log != NULL ) {
                LogPrintf( server.log, "structure entity of type %d at (%g, %g, %g) refused (%s), skipped\n",
                           candidate->entity_type, (double)fx, (double)fy, (double)fz, SpawnResultName( result ) );
            }
            return SUCCESS;
        }
        raised++;
    }
    // The log names only placements that moved up or ignored an entity in the way.
    if ( ( raised > 0 || ! check_entities ) && server.log != NULL ) {
        char higher[ 64 ] = "";
        if ( raised > 0 ) {
            snprintf( higher, sizeof( higher ), " %d block(s) higher (%s)", raised,
                      SpawnResultName( PLACEMENT_TERRAIN ) );
        }
        LogPrintf( server.log, "structure entity of type %d at (%g, %g, %g) placed%s%s\n", candidate->entity_type,
                   (double)fx, (double)fy, (double)fz, higher,
                   check_entities ? "" : raised > 0 ? ", over an entity in the way" : " over an entity in the way" );
    }
    // The mark keeps this entity out of the clearing of instances drawn later in this generation,
    // as ChunkClearRegion2 skips marked entities.
    NeidToEcCore( &neid )->flags |= ENTITY_FLAG_CREATE_JOIN_LINKS_ON_FIRST_SIMULATION;
    // Affixes follow placement, because they work on the placed entity through its neid.
    if ( EntityApplyAffixes( &neid, candidate, generator ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Instances ------------------------------------------------------------------------

int32_t Chunk3dAddMetaObject( Chunk3d *chunk, int32_t phase, const MetaObject *instance, uint32_t *generator ) {
    // The type is looked up by the instance's drawing level and type id.
    const MetaObjectType *mot =
        MetaObjectTypesGet( &server.world.metaobject_types, instance->max_mipmap_to_draw, instance->type );
    const int32_t p = chunk->ucid.m;
    if ( phase == METAOBJECT_PHASE_BLOCKS ) {
        const MArray *references = &instance->local_y_references_terrain;
        // i walks the terrain reference array across every element of the type, in type order.
        int32_t i = 0;
        for ( int32_t g = 0; g < MArraySize( &mot->block_groups ); g++ ) {
            const MetaObjectBlockGroup *group = &MARRAY_AT( &mot->block_groups, MetaObjectBlockGroup, g );
            // A group's references are local_area consecutive entries starting at i.
            if ( MotFlavorerAllowsInstance( instance, &group->flavorer, group->uses_local_y, references, i,
                                            i + group->local_area - 1 ) ) {
                if ( ChunkAddMetaObjectBlockGroup( chunk, instance, group, i ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
            }
            // i advances whether or not the group was admitted, so the elements after it still
            // read their own entries.
            i += group->local_area;
        }
        // Coarser chunks get only block groups; single blocks are drawn at level 0.
        if ( p > 0 ) {
            return SUCCESS;
        }
        for ( int32_t b = 0; b < MArraySize( &mot->blocks ); b++ ) {
            const MetaObjectBlock *block = &MARRAY_AT( &mot->blocks, MetaObjectBlock, b );
            // A single block's flavorer looks at its one reference at i, when it has one.
            const bool admitted =
                MotFlavorerAllowsInstance( instance, &block->flavorer, block->uses_local_y, references, i, i );
            int32_t local_reference = -1;
            if ( block->uses_local_y ) {
                M_ASSERT( IN_ARRAY_RANGE( i, MArraySize( references ) ) );
                local_reference = MARRAY_AT( references, int32_t, i );
                i++;
            }
            if ( admitted && ChunkAddMetaObjectBlock( chunk, instance, block, local_reference ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        return SUCCESS;
    }
    // Entities are cleared and placed only in level-0 chunks.
    if ( p != 0 ) {
        return SUCCESS;
    }
    // The instance's minimum corner, relative to this chunk; clearing and placement offsets are
    // added to it.
    const float origin[ 3 ] = { (float)( instance->x_min - CHUNK_XS * chunk->ucid.cx ),
                                (float)( instance->y_min - CHUNK_XS * chunk->ucid.cy ),
                                (float)( instance->z_min - CHUNK_XS * chunk->ucid.cz ) };
    // Entity references are a second array with an index of their own, laid out in the same way.
    const MArray *references = &instance->local_y_references_entities;
    int32_t i = 0;
    // Every clear region runs before any entity is placed, so this instance's own entities are
    // never cleared by its regions.
    for ( int32_t r = 0; r < MArraySize( &mot->clear_regions ); r++ ) {
        const MetaObjectClearRegion *region = &MARRAY_AT( &mot->clear_regions, MetaObjectClearRegion, r );
        if ( MotFlavorerAllowsInstance( instance, &region->flavorer, region->uses_local_y, references, i,
                                        i + region->local_area - 1 ) &&
             ChunkClearRegion( chunk, instance, origin, region, i ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        i += region->local_area;
    }
    // With template entities off, regions still clear and nothing is placed.
    if ( ! server.settings.place_template_entities ) {
        return SUCCESS;
    }
    for ( int32_t e = 0; e < MArraySize( &mot->entity_distributions ); e++ ) {
        const MetaObjectEntityDistribution *place =
            &MARRAY_AT( &mot->entity_distributions, MetaObjectEntityDistribution, e );
        const bool admitted =
            MotFlavorerAllowsInstance( instance, &place->flavorer, place->uses_local_y, references, i, i );
        int32_t local_reference = -1;
        // As with blocks, i advances for each local-y distribution, admitted or not.
        if ( place->uses_local_y ) {
            M_ASSERT( IN_ARRAY_RANGE( i, MArraySize( references ) ) );
            local_reference = MARRAY_AT( references, int32_t, i );
            i++;
        }
        if ( admitted && ChunkAddMetaObjectEntity( chunk, instance, origin, place, local_reference, generator ) !=
                             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Heights of an instance first met at a finer level than they were read at.
static int32_t MetaObjectRefineHeights( MetaObject *instance, int32_t p, int64_t timestamp ) {
    const MetaObjectType *mot =
        MetaObjectTypesGet( &server.world.metaobject_types, instance->max_mipmap_to_draw, instance->type );
    // The footprint is the type's footprint offsets shifted to the instance's corner, as an
    // inclusive block rectangle.
    const block_rectangle_t footprint = { instance->x_min + mot->footprint[ 0 ], instance->z_min + mot->footprint[ 1 ],
                                          instance->x_min + mot->footprint[ 2 ],
                                          instance->z_min + mot->footprint[ 3 ] };
    // Heights are read again from level p columns; this may generate their maps.
    if ( MetaObjectGetAreaMinMaxHeights( p, &footprint, &instance->area_y_min, &instance->area_y_max, timestamp ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // New heights move the instance's bounds, which the box test in the caller reads next.
    MetaObjectUpdateBounds( instance, mot );
    // Recording p means a later chunk of the same level does not refine again.
    instance->heights_mipmap = (uint8_t)p;
    // Types that need local minimum and maximum references get them recomputed at the new level.
    if ( mot->need_local_min_max &&
         GeneralizedMetaObjectLocalMinMaxFinder( NULL, instance, mot, p, timestamp, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t Chunk3dAddMetaObjectsFromList( Chunk3d *chunk, int32_t phase, MArray *list, const int32_t box[ 6 ],
                                              int64_t timestamp, uint32_t *generator ) {
    const int32_t p = chunk->ucid.m;
    for ( int32_t k = 0; k < MArraySize( list ); k++ ) {
        MetaObject *instance = &MARRAY_AT( list, MetaObject, k );
        // An instance whose heights were read at a coarser level than this chunk gets finer
        // heights before it is drawn.
        if ( p < instance->heights_mipmap && MetaObjectRefineHeights( instance, p, timestamp ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Refining reads columns of level p and may generate their maps,
        // never instances: the list stays where it is.
        if ( instance->x_max < box[ 0 ] || instance->x_min > box[ 3 ] || instance->y_max < box[ 1 ] ||
             instance->y_min > box[ 4 ] || instance->z_max < box[ 2 ] || instance->z_min > box[ 5 ] ) {
            continue;
        }
        M_ASSERT( p <= instance->max_mipmap_to_draw );
        if ( Chunk3dAddMetaObject( chunk, phase, instance, generator ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t Chunk3dAddMetaObjectsOneMipmap( Chunk3d *chunk, int32_t phase, Chunk2d *column, const int32_t box[ 6 ],
                                        int64_t timestamp, uint32_t *generator ) {
    // The column's own instances come first, then those that its neighbours list in their border
    // zones.
    if ( Chunk3dAddMetaObjectsFromList( chunk, phase, &column->internal_metaobjects, box, timestamp, generator ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // These slots are the neighbours that Chunk2dGetOrLoadOrGenerateFourNeighbourPrerequisites
    // brings to the instance layer without upper_side, which Chunk3dAddMetaObjects does first.
    static const int32_t slots[ 4 ] = { 0, 1, 3, 4 };
    for ( int32_t k = 0; k < 4; k++ ) {
        Chunk2d *neighbour = ChunkLinkLoad( column->neighbours[ slots[ k ] ] );
        // A missing neighbour lies beyond the world's edge and adds nothing.
        if ( neighbour == NULL ) {
            continue;
        }
        M_ASSERT( Chunk2dGetLayers( neighbour ) & CHUNK2D_LAYER_METAOBJECTS );
        if ( Chunk3dAddMetaObjectsFromList( chunk, phase, &neighbour->border_zone_metaobjects, box, timestamp,
                                            generator ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t Chunk3dAddMetaObjects( Chunk3d *chunk, int32_t phase, int64_t timestamp ) {
    const int32_t m = chunk->ucid.m;
    // A chunk at level m spans CHUNK_XS << m blocks per axis; the box holds its first and last
    // block on each.
    const int32_t width = CHUNK_XS << m;
    const int32_t box[ 6 ] = { chunk->ucid.cx * width,           chunk->ucid.cy * width,
                               chunk->ucid.cz * width,           ( chunk->ucid.cx + 1 ) * width - 1,
                               ( chunk->ucid.cy + 1 ) * width - 1, ( chunk->ucid.cz + 1 ) * width - 1 };
    Chunk2d *chain[ CHUNK_MIPMAP_LEVELS + 1 ];
    int32_t nb_chain = 0;
    int32_t current_mipmap = m;
    // The chain runs from the chunk's own column up through each parent, one level per step.
    for ( Chunk2d *column = chunk->chunk2d; column != NULL; column = column->parent ) {
        M_ASSERT( column->ucid.m == current_mipmap );
        chain[ nb_chain++ ] = column;
        current_mipmap++;
    }
    // A finished walk has reached the top level; a shorter chain would trip this assertion.
    M_ASSERT( current_mipmap == CHUNK_MIPMAP_LEVELS + 1 );
    // The chunk generation brings these lists in first; a caller that
    // generates the terrain alone gets them here (a look at the layer bits
    // when they are there).
    for ( int32_t c = 0; c < nb_chain; c++ ) {
        if ( Chunk2dGetOrLoadOrGenerateFourNeighbourPrerequisites( chain[ c ], false, CHUNK2D_LAYER_METAOBJECTS,
                                                                   timestamp ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // One generator seeded from the chunk's seed serves every instance of the chunk, so the same
    // chunk draws the same results each time.
    uint32_t generator[ RANDOM_STATE_WORDS ];
    RandomStateSeed( generator, chunk->seed );
    // Lists are drawn coarsest level first and the chunk's own column last; this order fixes which
    // draws each instance gets.
    for ( int32_t c = nb_chain - 1; c >= 0; c-- ) {
        if ( Chunk3dAddMetaObjectsOneMipmap( chunk, phase, chain[ c ], box, timestamp, generator ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}
