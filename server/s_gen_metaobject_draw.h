// Drawing structure instances into 3D chunks, in two phases called by the
// chunk generation: the blocks phase at the end of the terrain (block groups
// at every level, single blocks at level 0), the entities phase at the end of
// the entities (level 0 only: the clear regions remove the vegetation just
// scattered, then the template's entities appear with their affixes).
//
// An instance is examined by every 3D chunk of its level and finer that the
// column chains reach; drawing at a finer level than the instance's heights
// first refines those heights in the stored instance. Each element's flavorer
// decides from the instance's control values and the local terrain whether
// the element belongs to this instance.
//
// The draws of the entities phase (candidates are picked by control values;
// scrolls and books take draws) come from a generator seeded with the 3D
// chunk's own seed, fresh per call, so what a house holds is fixed by the
// chunk. Runs on the chunk saver with the rest of generation.
#pragma once

#include <cstdint>

#include "cs_marray.h"

struct Chunk2d;
struct Chunk3d;
struct MetaObject;
struct MetaObjectBlockGroup;
struct MetaObjectClearRegion;
struct MetaObjectEntityDistribution;
struct MetaObjectEntity;
struct MotFlavorer;
struct bounds_t;
struct envelope_t;
struct neid_t;
struct EntityAffix;

#define METAOBJECT_PHASE_BLOCKS 0
#define METAOBJECT_PHASE_ENTITIES 1

// Every instance of the chunk's column chain, top level first. 0/1.
int32_t Chunk3dAddMetaObjects( Chunk3d *chunk, int32_t phase, int64_t timestamp );
// The instances of column (internal, then the border zones of slots 0, 1, 3,
// 4) that overlap box (x0, y0, z0, x1, y1, z1 in blocks). 0/1.
int32_t Chunk3dAddMetaObjectsOneMipmap( Chunk3d *chunk, int32_t phase, Chunk2d *column, const int32_t box[ 6 ],
                                        int64_t timestamp, uint32_t *generator );
int32_t Chunk3dAddMetaObject( Chunk3d *chunk, int32_t phase, const MetaObject *instance, uint32_t *generator );
// Whether the element belongs to the instance: its control range, then its y
// condition over references[first .. last].
bool MotFlavorerAllowsInstance( const MetaObject *instance, const MotFlavorer *flavorer, bool uses_local_y,
                                const MArray *references, int32_t first, int32_t last );
// The cells of the group that lie wholly inside it, at the chunk's level.
int32_t ChunkAddMetaObjectBlockGroup( Chunk3d *chunk, const MetaObject *instance, const MetaObjectBlockGroup *group,
                                      int32_t first );
int32_t ChunkClearRegion( Chunk3d *chunk, const MetaObject *instance, const float origin[ 3 ],
                          const MetaObjectClearRegion *region, int32_t first );
// Removes every entity of the chunk whose envelope meets the box (envelope)
// placed at origin. 0/1.
int32_t ChunkClearRegion2( Chunk3d *chunk, const float origin[ 3 ], const float box[ 6 ],
                           const envelope_t *envelope );
int32_t ChunkAddMetaObjectEntity( Chunk3d *chunk, const MetaObject *instance, const float origin[ 3 ],
                                  const MetaObjectEntityDistribution *place, int32_t local_reference,
                                  uint32_t *generator );
// An affix that cannot be applied (a script that does not compile, a
// handler refused) is logged and skipped: affix data must never stop the
// saver. 0/1 (allocation).
int32_t EntityApplyAffixes( const neid_t *neid, const MetaObjectEntity *candidate, uint32_t *generator );
