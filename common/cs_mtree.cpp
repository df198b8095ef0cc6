/*
 * Holds a tree of fixed-size data records, where each node is an MTreeNode header followed by its
 * data, padded to 8 bytes. A node's children sit side by side in one block it owns, and each child
 * points back to its parent. Data behaviour comes from a full set of ClassMethods, or from plain
 * bytes when there is none. A tree is prepared with MTreeInit then MTreeCreate; insertions add
 * children under current_node. Walks are iterative pre-order steps bounded by a start node, plus
 * reverse and leaves-first orders. Copy, adapt and deserialize build node by node with every
 * record initialised, so MTreeEmpty can always take apart a half-built tree.
 */
#include "cs_mtree.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_marray_uint8.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "common\\cs_mtree.cpp", "Reached internal limit for the tree size." };

// Child records sit side by side in one block and hold pointers, so each
// record is padded to keep the next header aligned.
#define MTREE_ALIGNMENT 8

// ---------------------------------------------------------------------------
// Room left in the serialized form.

static int32_t BytesLeft( const MArray *bytes, int32_t cursor )
{
    // A cursor outside 0 .. nb_elements leaves no room rather than a negative count.
    if ( cursor < 0 || cursor > bytes->nb_elements ) {
        return 0;
    }
    return bytes->nb_elements - cursor;
}

// ---------------------------------------------------------------------------
// Node addressing.

int32_t MTreeNodeRecordSize( const MTree *tree )
{
    M_ASSERT( tree != NULL && tree->data_size > 0 );
    int32_t size = (int32_t)sizeof( MTreeNode ) + tree->data_size;
    // Rounds up to a multiple of 8: for example a header plus data of 37 bytes gives a 40-byte
    // record.
    return ( size + MTREE_ALIGNMENT - 1 ) & ~( MTREE_ALIGNMENT - 1 );
}

void *MTreeNodeGetData( const MTreeNode *node )
{
    M_ASSERT( node != NULL );
    return (uint8_t *)node + sizeof( MTreeNode );
}

static MTreeNode *ChildAt( const MTreeNode *node, int32_t index, int32_t node_record_size )
{
    // size_t arithmetic keeps index times record size from overflowing int32.
    return (MTreeNode *)( node->children + (size_t)index * (size_t)node_record_size );
}

static int32_t IndexInParent( const MTreeNode *node, int32_t node_record_size )
{
    const MTreeNode *parent = node->parent;
    M_ASSERT( parent != NULL );
    // Children share one block, so the byte distance from the block start divided by the record
    // size is the index.
    return (int32_t)( ( (const uint8_t *)node - parent->children ) / node_record_size );
}

static bool TreeIsCreated( const MTree *tree )
{
    return tree->data_size != MTREE_DATA_SIZE_UNDEFINED;
}

// Initializer on raw data; plain bytes start zeroed.
static void InitData( const MTree *tree, void *data )
{
    if ( tree->class_methods.initializer != NULL ) {
        tree->class_methods.initializer( data );
    } else {
        memset( data, 0, (size_t)tree->data_size );
    }
}

// Constructor, then a copy of source (none for NULL). On failure the data has
// been destroyed again.
static int32_t ConstructData( const MTree *tree, void *data, const void *source )
{
    const ClassMethods *cm = &tree->class_methods;
    if ( cm->constructor != NULL ) {
        if ( cm->constructor( data ) != SUCCESS ) {
            cm->destructor( data );
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( source != NULL ) {
            if ( cm->copy_operator( data, source ) != SUCCESS ) {
                cm->destructor( data );
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    } else if ( source != NULL ) {
        memcpy( data, source, (size_t)tree->data_size );
    }
    return SUCCESS;
}

// ---------------------------------------------------------------------------

void MTreeInit( MTree *tree )
{
    M_ASSERT( tree != NULL );
    memset( tree, 0, sizeof( *tree ) );
    tree->data_size = MTREE_DATA_SIZE_UNDEFINED;
}

void MTreeCreate( MTree *tree, int32_t data_size, const ClassMethods *class_methods )
{
    M_ASSERT( tree != NULL );
    M_ASSERT( tree->root == NULL );
    M_ASSERT( tree->current_node == NULL );
    M_ASSERT( data_size > 0 );
    tree->data_size = data_size;
    if ( class_methods == NULL ) {
        memset( &tree->class_methods, 0, sizeof( tree->class_methods ) );
        return;
    }
    const ClassMethods *cm = class_methods;
    // memory_size is not part of the all-or-none check, so it may be given or left NULL on its
    // own.
    bool all = cm->initializer != NULL && cm->constructor != NULL && cm->destructor != NULL &&
               cm->serializer != NULL && cm->deserializer != NULL && cm->copy_operator != NULL &&
               cm->dumper != NULL && cm->comparator != NULL;
    bool none = cm->initializer == NULL && cm->constructor == NULL && cm->destructor == NULL &&
                cm->serializer == NULL && cm->deserializer == NULL && cm->copy_operator == NULL &&
                cm->dumper == NULL && cm->comparator == NULL;
    M_ASSERT( all || none );
    tree->class_methods = *class_methods;
}

// The node's data from source: a copy, or, when taking, the record itself
// moved over and source left initialised (nothing to copy, nothing can fail).
static int32_t FillData( const MTree *tree, void *data, void *source, bool take )
{
    if ( !take ) {
        InitData( tree, data );
        return ConstructData( tree, data, source );
    }
    // Moving by memcpy and then re-initialising the source leaves exactly one owner of anything
    // the data points to.
    memcpy( data, source, (size_t)tree->data_size );
    InitData( tree, source );
    return SUCCESS;
}

static int32_t Insert( MTree *tree, void *source, bool take )
{
    M_ASSERT( tree != NULL );
    M_ASSERT( TreeIsCreated( tree ) );
    M_ASSERT( !take || source != NULL );
    int32_t rs = MTreeNodeRecordSize( tree );

    // The first insertion creates the root and makes it current; later ones add children to
    // current_node without moving it.
    if ( tree->root == NULL ) {
        MTreeNode *node = (MTreeNode *)TrackedMalloc( (uint32_t)rs );
        if ( node == NULL ) {
            ERROR_PUSH( ERROR_KIND_MEMORY );
            return 1;
        }
        memset( node, 0, (size_t)rs );
        if ( FillData( tree, MTreeNodeGetData( node ), source, take ) != SUCCESS ) {
            TrackedFree( node );
            ERROR_PUSH_TRACE();
            return 1;
        }
        tree->root = node;
        tree->current_node = node;
        return SUCCESS;
    }

    MTreeNode *parent = tree->current_node;
    M_ASSERT( parent != NULL );
    M_ASSERT( parent->nb_children <= parent->nb_children_max );

    // Room left in the block: the new child takes the next spare record in place. On a fill
    // failure nb_children is unchanged, so the record stays spare.
    if ( parent->nb_children < parent->nb_children_max ) {
        MTreeNode *child = ChildAt( parent, parent->nb_children, rs );
        memset( child, 0, (size_t)rs );
        child->parent = parent;
        if ( FillData( tree, MTreeNodeGetData( child ), source, take ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        parent->nb_children++;
        return SUCCESS;
    }

    // Capacity doubles from 1 (1, 2, 4, 8 ...) but is capped so the block never exceeds
    // TREE_SIZE_MAX_MAX bytes; when the cap allows no new record the insertion is refused.
    int32_t limit = TREE_SIZE_MAX_MAX / rs;
    int64_t capacity = parent->nb_children_max == 0 ? 1 : 2 * (int64_t)parent->nb_children_max;
    if ( capacity > limit ) {
        capacity = limit;
    }
    if ( capacity <= parent->nb_children ) {
        ERROR_PUSH( 100 );
        return 1;
    }
    // capacity * rs fits in uint32 because capacity is at most TREE_SIZE_MAX_MAX / rs.
    uint8_t *block = (uint8_t *)TrackedMalloc( (uint32_t)( capacity * rs ) );
    if ( block == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    memset( block, 0, (size_t)( capacity * rs ) );
    if ( parent->nb_children > 0 ) {
        memcpy( block, parent->children, (size_t)parent->nb_children * (size_t)rs );
    }
    MTreeNode *child = (MTreeNode *)( block + (size_t)parent->nb_children * (size_t)rs );
    child->parent = parent;
    // The source may lie in the old block, which is still there.
    if ( FillData( tree, MTreeNodeGetData( child ), source, take ) != SUCCESS ) {
        // Only the new block is freed; the old block and its children are untouched, so the tree
        // is as before.
        TrackedFree( block );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The children moved: their own children must point at the new places.
    for ( int32_t i = 0; i < parent->nb_children; i++ ) {
        MTreeNode *moved = (MTreeNode *)( block + (size_t)i * (size_t)rs );
        for ( int32_t j = 0; j < moved->nb_children; j++ ) {
            ChildAt( moved, j, rs )->parent = moved;
        }
    }
    // The old block is freed only after the fill, since the source may point into it.
    if ( parent->children != NULL ) {
        TrackedFree( parent->children );
    }
    parent->children = block;
    parent->nb_children_max = (int32_t)capacity;
    parent->nb_children++;
    return SUCCESS;
}

int32_t MTreeInsert( MTree *tree, const void *source )
{
    return Insert( tree, (void *)source, false );
}

int32_t MTreeInsertTake( MTree *tree, void *source )
{
    return Insert( tree, source, true );
}

void *MTreeGetDataForCurrentNode( const MTree *tree )
{
    M_ASSERT( tree != NULL );
    if ( tree->current_node == NULL ) {
        return NULL;
    }
    return MTreeNodeGetData( tree->current_node );
}

// *moved is false at the root, where current_node stays put.
void MTreeSetCurrentToParent( MTree *tree, bool *moved )
{
    M_ASSERT( tree != NULL && moved != NULL );
    M_ASSERT( tree->current_node != NULL );
    if ( tree->current_node->parent == NULL ) {
        *moved = false;
        return;
    }
    tree->current_node = tree->current_node->parent;
    *moved = true;
}

// ---------------------------------------------------------------------------
// Walks.

MTreeNode *MTreeNodeGetNext( const MTreeNode *node, int32_t node_record_size, int32_t *depth,
                             const MTreeNode *start )
{
    M_ASSERT( node != NULL && depth != NULL && start != NULL );
    // The pre-order successor is the first child if there is one; otherwise it is the next sibling
    // of the nearest ancestor, up to start, that has one.
    if ( node->nb_children > 0 ) {
        ( *depth )++;
        return ChildAt( node, 0, node_record_size );
    }
    const MTreeNode *at = node;
    // Example: with root children A and B and A's child A1, from A1 (depth 2) the walk climbs to A
    // (depth 1) and returns B; from B it climbs to root, which is start, so start comes back with
    // depth 0 and the walk is over.
    while ( at != start ) {
        const MTreeNode *parent = at->parent;
        M_ASSERT( parent != NULL );
        int32_t index = IndexInParent( at, node_record_size );
        if ( index + 1 < parent->nb_children ) {
            return ChildAt( parent, index + 1, node_record_size );
        }
        ( *depth )--;
        at = parent;
    }
    return (MTreeNode *)start;
}

MTreeNode *MTreeNodeGetFirstLeaf( const MTreeNode *node, int32_t *depth )
{
    M_ASSERT( node != NULL && depth != NULL );
    while ( node->nb_children > 0 ) {
        // The first child's record is at the block start.
        node = (const MTreeNode *)node->children;
        ( *depth )++;
    }
    return (MTreeNode *)node;
}

// Hands one node to a walk's callback with where it stands in the tree.
static int32_t VisitNode( const MTreeNode *node, int32_t depth, int32_t rs, MTreeNodeCallback callback, void *context )
{
    MTreeNodeVisit visit;
    visit.data = MTreeNodeGetData( node );
    visit.parent_data = node->parent != NULL ? MTreeNodeGetData( node->parent ) : NULL;
    visit.index_in_parent = node->parent != NULL ? IndexInParent( node, rs ) : 0;
    visit.parent_nb_children = node->parent != NULL ? node->parent->nb_children : 0;
    visit.depth = depth;
    return callback( &visit, context );
}

// A non-zero callback result stops the walk and is returned as it is; a full walk over the subtree
// at start returns 0.
int32_t MTreeNodeForEach( const MTree *tree, MTreeNodeCallback callback, void *context, const MTreeNode *start )
{
    M_ASSERT( tree != NULL && callback != NULL && start != NULL );
    int32_t rs = MTreeNodeRecordSize( tree );
    int32_t depth = 0;
    const MTreeNode *node = start;
    do {
        const int32_t result = VisitNode( node, depth, rs, callback, context );
        if ( result != 0 ) {
            return result;
        }
        node = MTreeNodeGetNext( node, rs, &depth, start );
    } while ( node != start );
    return 0;
}

int32_t MTreeForEach( const MTree *tree, MTreeNodeCallback callback, void *context )
{
    M_ASSERT( tree != NULL );
    M_ASSERT( tree->root != NULL );
    return MTreeNodeForEach( tree, callback, context, tree->root );
}

// Pre-order search from the root; the first node for which has_id is true is returned, and NULL if
// there is none.
MTreeNode *MTreeFindNode( const MTree *tree, const int32_t *id, MTreeNodeHasId has_id )
{
    M_ASSERT( tree != NULL && id != NULL && has_id != NULL );
    M_ASSERT( tree->root != NULL );
    int32_t rs = MTreeNodeRecordSize( tree );
    int32_t depth = 0;
    const MTreeNode *node = tree->root;
    do {
        if ( has_id( MTreeNodeGetData( node ), id ) ) {
            return (MTreeNode *)node;
        }
        node = MTreeNodeGetNext( node, rs, &depth, tree->root );
    } while ( node != tree->root );
    return NULL;
}

// ---------------------------------------------------------------------------
// Destruction, without recursion: a tree built by scripts may be deep.

void MTreeNodeDestroy( MTreeNode *node, void ( *destructor )( void * ), int32_t node_record_size, MTree *tree )
{
    // Post-order without recursion. Children are destroyed before their parent, and the start
    // node's own record is not freed: for the root, MTreeEmpty frees it.
    M_ASSERT( node != NULL && tree != NULL );
    MTreeNode *start = node;
    MTreeNode *at = start;
    for ( ;; ) {
        // Descend to the first child still standing.
        if ( at->nb_children > 0 ) {
            at = ChildAt( at, 0, node_record_size );
            continue;
        }
        // Every child of `at` is gone: free its block, then its own data.
        if ( at->children != NULL ) {
            TrackedFree( at->children );
            at->children = NULL;
        }
        at->nb_children_max = 0;
        // Destroyed nodes hand the current position up, so it ends at the
        // subtree's parent (NULL when the root goes), never inside freed memory.
        if ( tree->current_node == at ) {
            tree->current_node = at->parent;
        }
        if ( destructor != NULL ) {
            destructor( MTreeNodeGetData( at ) );
        }
        if ( at == start ) {
            break;
        }
        MTreeNode *parent = at->parent;
        int32_t index = IndexInParent( at, node_record_size );
        if ( index + 1 < parent->nb_children ) {
            at = ChildAt( parent, index + 1, node_record_size );
            continue;
        }
        // All of the parent's children are done: a zero count makes the loop treat the parent as a
        // leaf on its next pass.
        parent->nb_children = 0;
        at = parent;
    }
}

void MTreeEmpty( MTree *tree )
{
    M_ASSERT( tree != NULL );
    if ( tree->root != NULL ) {
        MTreeNodeDestroy( tree->root, tree->class_methods.destructor, MTreeNodeRecordSize( tree ), tree );
        TrackedFree( tree->root );
    }
    tree->root = NULL;
    tree->current_node = NULL;
}

void MTreeDestroy( MTree *tree )
{
    M_ASSERT( tree != NULL );
    MTreeEmpty( tree );
    // MTreeInit sets data_size back to undefined and clears the class methods, so the tree must be
    // created again before any further insertion.
    MTreeInit( tree );
}

// ---------------------------------------------------------------------------

// Fills one node's target data from the source's. On a failure the data is
// back in its initialised state, which the destructor of a tree accepts.
typedef int32_t ( *NodeFill )( const MTree *target, void *data, const void *source_data, void *context );

// Builds into the empty target a tree of the source's shape, node by node in
// pre-order, and points the target's current node where the source's is.
// Every record is zeroed and initialised the moment it is allocated, so a
// failure part way leaves a tree that MTreeEmpty takes apart; it is emptied.
static int32_t BuildInShapeOf( MTree *target, const MTree *source, NodeFill fill, void *context )
{
    // Target and source may have different record sizes (MTreeAdapt gives them different data), so
    // each side is addressed with its own size.
    const int32_t ts = MTreeNodeRecordSize( target );
    const int32_t ss = MTreeNodeRecordSize( source );
    MTreeNode *root = (MTreeNode *)TrackedMalloc( (uint32_t)ts );
    if ( root == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    memset( root, 0, (size_t)ts );
    InitData( target, MTreeNodeGetData( root ) );
    // The root is attached before anything can fail, so MTreeEmpty reaches every record built so
    // far.
    target->root = root;

    const MTreeNode *s = source->root;
    MTreeNode *t = root;
    for ( ;; ) {
        if ( s->nb_children > 0 ) {
            // A child block gets exactly as many records as the source has children, so
            // nb_children_max equals nb_children and there is no spare room.
            uint8_t *block = (uint8_t *)TrackedMalloc( (uint32_t)( (int64_t)s->nb_children * ts ) );
            if ( block == NULL ) {
                ERROR_PUSH( ERROR_KIND_MEMORY );
                MTreeEmpty( target );
                return 1;
            }
            memset( block, 0, (size_t)s->nb_children * (size_t)ts );
            t->children = block;
            t->nb_children = s->nb_children;
            t->nb_children_max = s->nb_children;
            for ( int32_t i = 0; i < s->nb_children; i++ ) {
                MTreeNode *child = ChildAt( t, i, ts );
                child->parent = t;
                InitData( target, MTreeNodeGetData( child ) );
            }
        }
        // The children are initialised before this node is filled, so a failure here still leaves
        // a subtree whose every record the destructor accepts.
        if ( fill( target, MTreeNodeGetData( t ), MTreeNodeGetData( s ), context ) != SUCCESS ) {
            MTreeEmpty( target );
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( s == source->current_node ) {
            target->current_node = t;
        }
        if ( s->nb_children > 0 ) {
            s = ChildAt( s, 0, ss );
            t = ChildAt( t, 0, ts );
            continue;
        }
        bool advanced = false;
        // Climb in step on both trees until a node has a next sibling; reaching the source root
        // means the pre-order is done.
        while ( s != source->root ) {
            const int32_t index = IndexInParent( s, ss );
            if ( index + 1 < s->parent->nb_children ) {
                s = ChildAt( s->parent, index + 1, ss );
                t = ChildAt( t->parent, index + 1, ts );
                advanced = true;
                break;
            }
            s = s->parent;
            t = t->parent;
        }
        if ( !advanced ) {
            break;
        }
    }
    return SUCCESS;
}

static int32_t CopyNodeData( const MTree *target, void *data, const void *source_data, void * )
{
    if ( ConstructData( target, data, source_data ) != SUCCESS ) {
        // ConstructData destroyed the data; put it back in the initialised
        // state that MTreeEmpty destroys once more.
        InitData( target, data );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MTreeCopy( MTree *target, const MTree *source )
{
    M_ASSERT( target != NULL && source != NULL );
    // Copying a tree onto itself leaves it as it is, instead of emptying the source first.
    if ( target == source ) {
        return SUCCESS;
    }
    MTreeEmpty( target );
    // Both trees must hold the same data type, checked by size and initializer after the target is
    // emptied.
    M_ASSERT( target->data_size == source->data_size );
    M_ASSERT( target->class_methods.initializer == source->class_methods.initializer );
    if ( source->root == NULL ) {
        return SUCCESS;
    }
    return BuildInShapeOf( target, source, CopyNodeData, nullptr );
}

bool MTreeIsEqual( const MTree *a, const MTree *b )
{
    if ( a == b ) {
        return true;
    }
    if ( a == NULL || b == NULL ) {
        return false;
    }
    M_ASSERT( a->data_size == b->data_size );
    M_ASSERT( a->class_methods.initializer == b->class_methods.initializer );
    // An empty tree equals only another empty tree.
    if ( a->root == NULL || b->root == NULL ) {
        return a->root == b->root;
    }
    int32_t rs = MTreeNodeRecordSize( a );
    int32_t depth_a = 0;
    int32_t depth_b = 0;
    const MTreeNode *na = a->root;
    const MTreeNode *nb = b->root;
    do {
        // Matching child counts at each node keep the two pre-order walks in step, so both return
        // to their roots on the same pass.
        if ( na->nb_children != nb->nb_children ) {
            return false;
        }
        // Trees with equal data but the current node in different places are unequal.
        if ( ( na == a->current_node ) != ( nb == b->current_node ) ) {
            return false;
        }
        const void *da = MTreeNodeGetData( na );
        const void *db = MTreeNodeGetData( nb );
        bool equal = a->class_methods.comparator != NULL ? a->class_methods.comparator( da, db )
                                                           : memcmp( da, db, (size_t)a->data_size ) == 0;
        if ( !equal ) {
            return false;
        }
        na = MTreeNodeGetNext( na, rs, &depth_a, a->root );
        nb = MTreeNodeGetNext( nb, rs, &depth_b, b->root );
    } while ( na != a->root );
    return true;
}

// ---------------------------------------------------------------------------
// Serialized form (see the header).

int32_t MTreeSerialize( const MTree *tree, MArray *bytes )
{
    M_ASSERT( tree != NULL && bytes != NULL );
    M_ASSERT( TreeIsCreated( tree ) );
    // Example with plain 4-byte data: a root with one child serializes to 8 header bytes plus 12
    // per node (two int32 fields and 4 data bytes), 32 bytes in all.
    if ( MArrayUint8AppendInt32( bytes, tree->data_size ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, tree->root != NULL ? 1 : 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( tree->root == NULL ) {
        return SUCCESS;
    }
    int32_t rs = MTreeNodeRecordSize( tree );
    int32_t depth = 0;
    const MTreeNode *node = tree->root;
    do {
        if ( MArrayUint8AppendInt32( bytes, node == tree->current_node ? 1 : 0 ) != SUCCESS ||
             MArrayUint8AppendInt32( bytes, node->nb_children ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        const void *data = MTreeNodeGetData( node );
        int32_t result = tree->class_methods.serializer != NULL
                             ? tree->class_methods.serializer( data, bytes )
                             : MArrayAppendMany( bytes, data, tree->data_size );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        node = MTreeNodeGetNext( node, rs, &depth, tree->root );
    } while ( node != tree->root );
    return SUCCESS;
}

// Reads one node form into a record whose header is zeroed, whose parent is
// set and whose data is initialised. Children the input never reached are not
// kept, so the tree stays whole whatever the input does.
static int32_t ReadNode( MTree *tree, MTreeNode *node, const MArray *bytes, int32_t *cursor, bool *valid,
                         int32_t depth )
{
    const ClassMethods *cm = &tree->class_methods;
    void *data = MTreeNodeGetData( node );
    // The constructor runs first, so the data is in a state the deserializer and the destructor
    // expect.
    if ( cm->constructor != NULL && cm->constructor( data ) != SUCCESS ) {
        // Back to the initialised state, which the tree's destructor accepts.
        cm->destructor( data );
        InitData( tree, data );
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t is_current = 0;
    int32_t nb_children = 0;
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &is_current ) ||
         !MArrayUint8ReadInt32( bytes, cursor, valid, &nb_children ) ) {
        return SUCCESS;
    }
    if ( is_current != 0 ) {
        // The last node flagged as current wins.
        tree->current_node = node;
    }
    int32_t rs = MTreeNodeRecordSize( tree );
    // The count is bounded so nb_children * rs fits the allocation limit.
    if ( nb_children < 0 || nb_children > TREE_SIZE_MAX_MAX / rs ) {
        *valid = false;
        return SUCCESS;
    }
    // Never allocate for children the remaining bytes cannot hold: each needs
    // at least its two int32 fields, plus its raw data for plain types.
    int32_t raw_data_size = cm->deserializer != NULL ? 0 : tree->data_size;
    if ( nb_children > 0 ) {
        // This node's own raw data is still unread, hence its subtraction. Example: 10 children of
        // 4-byte plain data need 120 bytes, so at least 124 must remain. The depth bound keeps the
        // recursion of ReadNode limited.
        int64_t least = (int64_t)nb_children * ( 8 + raw_data_size );
        if ( depth + 1 > MTREE_DEPTH_MAX || least > (int64_t)BytesLeft( bytes, *cursor ) - raw_data_size ) {
            *valid = false;
            return SUCCESS;
        }
    }
    if ( cm->deserializer != NULL ) {
        if ( cm->deserializer( data, bytes, cursor, valid ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !*valid ) {
            return SUCCESS;
        }
    } else {
        if ( BytesLeft( bytes, *cursor ) < tree->data_size ) {
            *valid = false;
            return SUCCESS;
        }
        memcpy( data, (const uint8_t *)bytes->elements + *cursor, (size_t)tree->data_size );
        *cursor += tree->data_size;
    }
    if ( nb_children == 0 ) {
        return SUCCESS;
    }
    // A failure leaves the node without children, and the tree is still whole.
    uint8_t *block = (uint8_t *)TrackedMalloc( (uint32_t)( (int64_t)nb_children * rs ) );
    if ( block == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    memset( block, 0, (size_t)nb_children * (size_t)rs );
    node->children = block;
    node->nb_children = nb_children;
    node->nb_children_max = nb_children;
    // Every child is initialised before any is read, so truncation below can destroy the unread
    // ones.
    for ( int32_t i = 0; i < nb_children; i++ ) {
        MTreeNode *child = ChildAt( node, i, rs );
        child->parent = node;
        InitData( tree, MTreeNodeGetData( child ) );
    }
    for ( int32_t i = 0; i < nb_children; i++ ) {
        int32_t result = ReadNode( tree, ChildAt( node, i, rs ), bytes, cursor, valid, depth + 1 );
        if ( result != SUCCESS || !*valid ) {
            // Children after the one that failed were only initialised; the destructor accepts
            // that state, and the count is cut so that only children from the failed one back stay
            // in the tree.
            for ( int32_t j = i + 1; j < nb_children; j++ ) {
                if ( cm->destructor != NULL ) {
                    cm->destructor( MTreeNodeGetData( ChildAt( node, j, rs ) ) );
                }
            }
            // The failed child is kept: its record is in a state the destructor accepts and its
            // partial subtree is already trimmed the same way. nb_children_max is not changed, so
            // the cut records count as spare.
            node->nb_children = i + 1;
            if ( result != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
    }
    return SUCCESS;
}

int32_t MTreeDeserialize( MTree *tree, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( tree != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    M_ASSERT( TreeIsCreated( tree ) );
    *valid = true;
    // Emptied first, so an invalid or failing input always leaves either an empty tree or a
    // trimmed whole one.
    MTreeEmpty( tree );
    int32_t data_size = 0;
    int32_t has_root = 0;
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &data_size ) ) {
        return SUCCESS;
    }
    // A tree written for another data size is refused as invalid.
    if ( data_size != tree->data_size ) {
        *valid = false;
        return SUCCESS;
    }
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &has_root ) || ( has_root != 0 && has_root != 1 ) ) {
        *valid = false;
        return SUCCESS;
    }
    if ( has_root == 0 ) {
        return SUCCESS;
    }
    int32_t rs = MTreeNodeRecordSize( tree );
    MTreeNode *root = (MTreeNode *)TrackedMalloc( (uint32_t)rs );
    if ( root == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    memset( root, 0, (size_t)rs );
    InitData( tree, MTreeNodeGetData( root ) );
    // The root is attached before it is read, so a later MTreeEmpty frees whatever was built.
    tree->root = root;
    if ( ReadNode( tree, root, bytes, cursor, valid, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A well-formed non-empty tree always marks its current node.
    if ( *valid && tree->current_node == NULL ) {
        *valid = false;
    }
    return SUCCESS;
}

// ---------------------------------------------------------------------------

void MTreeDump( const MTree *tree, int32_t indentation, FILE *file )
{
    M_ASSERT( tree != NULL && file != NULL );
    fprintf( file, "%*s", indentation, "" );
    fflush( file );
    fprintf( file, "Tree - data size %d - %snull - current node %spresent\n", tree->data_size,
             tree->root != NULL ? "not " : "", tree->current_node == NULL ? "not " : "" );
    fflush( file );
    if ( tree->root == NULL ) {
        return;
    }
    M_ASSERT( tree->class_methods.dumper != NULL );
    int32_t rs = MTreeNodeRecordSize( tree );
    int32_t depth = 0;
    const MTreeNode *node = tree->root;
    do {
        if ( node == tree->current_node ) {
            fputs( "[current] ", file );
            fflush( file );
        }
        // Each level indents its data 4 more blanks, and the tree's own nodes start 4 past
        // indentation; "[current] " comes before the dumper's blanks.
        tree->class_methods.dumper( MTreeNodeGetData( node ), indentation + 4 + 4 * depth, file );
        fflush( file );
        node = MTreeNodeGetNext( node, rs, &depth, tree->root );
    } while ( node != tree->root );
}

int32_t MTreeNodeMemorySize( const MTree *tree, const MTreeNode *node )
{
    M_ASSERT( tree != NULL && node != NULL );
    int32_t rs = MTreeNodeRecordSize( tree );
    // Each node counts its own record, what its data owns beyond the record,
    // and the spare records of its children block; the used records are
    // counted by the children themselves.
    int64_t size = 0;
    int32_t depth = 0;
    const MTreeNode *at = node;
    do {
        M_ASSERT( at->nb_children_max >= at->nb_children );
        size += rs;
        if ( tree->class_methods.memory_size != NULL ) {
            // memory_size counts the data record itself, which rs already includes, so data_size
            // is taken off.
            size += tree->class_methods.memory_size( MTreeNodeGetData( at ) ) - tree->data_size;
        }
        // Example: rs 40, 5 children in a block of 8 records: this node counts 40 plus 3 × 40
        // spare; the 5 used records are counted when the walk reaches those children.
        size += (int64_t)( at->nb_children_max - at->nb_children ) * rs;
        at = MTreeNodeGetNext( at, rs, &depth, node );
    } while ( at != node );
    return (int32_t)size;
}

int32_t MTreeMemorySize( const MTree *tree )
{
    M_ASSERT( tree != NULL );
    // The MTree record itself, then the root's subtree, which counts the root record as well.
    int32_t size = (int32_t)sizeof( MTree );
    if ( tree->root != NULL ) {
        M_ASSERT( tree->data_size > 0 );
        size += MTreeNodeMemorySize( tree, tree->root );
    }
    return size;
}

void *MTreeNodeGetDataForChildNode( const MTree *tree, const MTreeNode *node, int32_t child_index )
{
    M_ASSERT( tree != NULL && node != NULL );
    M_ASSERT( child_index >= 0 );
    M_ASSERT( child_index < node->nb_children );
    return MTreeNodeGetData( ChildAt( node, child_index, MTreeNodeRecordSize( tree ) ) );
}

// ---------------------------------------------------------------------------
// Walks the interface needs: backwards through the pre-order (keyboard
// navigation going up), leaves first (a parent sized after its children).

static MTreeNode *LastInPreOrder( const MTreeNode *node, int32_t node_record_size )
{
    // The last pre-order node of a subtree is reached by always taking the last child.
    while ( node->nb_children > 0 ) {
        node = ChildAt( node, node->nb_children - 1, node_record_size );
    }
    return (MTreeNode *)node;
}

MTreeNode *MTreeNodeGetPrevious( const MTreeNode *node, int32_t node_record_size, const MTreeNode *start )
{
    M_ASSERT( node != NULL && start != NULL );
    // At start the walk wraps to the last node of the pre-order. In the A, A1, B example, the
    // previous of root is B, of B is A1 and of A is root.
    if ( node == start ) {
        return LastInPreOrder( start, node_record_size );
    }
    const MTreeNode *parent = node->parent;
    M_ASSERT( parent != NULL );
    const int32_t index = IndexInParent( node, node_record_size );
    if ( index == 0 ) {
        return (MTreeNode *)parent;
    }
    return LastInPreOrder( ChildAt( parent, index - 1, node_record_size ), node_record_size );
}

int32_t MTreeForEachLeavesFirst( const MTree *tree, MTreeNodeCallback callback, void *context )
{
    M_ASSERT( tree != NULL && callback != NULL );
    M_ASSERT( tree->root != NULL );
    const int32_t rs = MTreeNodeRecordSize( tree );
    int32_t depth = 0;
    // Post-order: depth starts at the first leaf's depth, so the example tree visits A1 (2), A
    // (1), B (1), root (0).
    const MTreeNode *node = MTreeNodeGetFirstLeaf( tree->root, &depth );
    for ( ;; ) {
        const int32_t result = VisitNode( node, depth, rs, callback, context );
        if ( result != 0 ) {
            return result;
        }
        if ( node == tree->root ) {
            return 0;
        }
        // A next sibling's subtree comes leaves first; without one, the parent
        // is next, all of its children done.
        const int32_t index = IndexInParent( node, rs );
        if ( index + 1 < node->parent->nb_children ) {
            node = MTreeNodeGetFirstLeaf( ChildAt( node->parent, index + 1, rs ), &depth );
        } else {
            node = node->parent;
            depth--;
        }
    }
}

bool MTreeIsEmpty( const MTree *tree )
{
    M_ASSERT( tree != NULL );
    return tree->root == NULL;
}

// Constructs the target data of one node and fills it from the source data. On
// a failure the data is back in its initialised state, which the destructor
// of a tree accepts, so the caller can take the tree apart.
static int32_t AdaptNodeData( const MTree *target, void *data, const void *source_data, void *context )
{
    // context is the address of MTreeAdapt's own adapt parameter, valid for the whole build.
    const MTreeAdaptFunction adapt = *(const MTreeAdaptFunction *)context;
    const ClassMethods *cm = &target->class_methods;
    if ( cm->constructor != NULL && cm->constructor( data ) != SUCCESS ) {
        cm->destructor( data );
        InitData( target, data );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // When adapt fails, whatever it built is destroyed and the data initialised again, so
    // MTreeEmpty can destroy it once more.
    if ( adapt( data, source_data ) != SUCCESS ) {
        if ( cm->destructor != NULL ) {
            cm->destructor( data );
        }
        InitData( target, data );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MTreeAdapt( MTree *target, const MTree *source, MTreeAdaptFunction adapt )
{
    M_ASSERT( target != NULL );
    M_ASSERT( source != NULL && source->root != NULL );
    M_ASSERT( adapt != NULL );
    M_ASSERT( TreeIsCreated( target ) );
    // The target keeps its own data size and class methods; only the source's shape and current
    // node are taken.
    MTreeEmpty( target );
    return BuildInShapeOf( target, source, AdaptNodeData, &adapt );
}
