// MTree: an ordered tree of fixed-size data records with one current node, the
// insertion point. Menu and heads-up-display definitions are such trees: stacks
// and widgets nest as children of the node that is current when they are added.
//
// A node record is an MTreeNode header followed directly by the node's data,
// padded to 8 bytes (MTreeNodeRecordSize). The children of a node sit by value,
// side by side, in one block that doubles when full; the root is a record on its
// own. Node records move when their parent's block grows, so a pointer to a node
// or its data holds only until the next insertion under the same parent.
//
// Serialized form (little-endian, appended to a byte array):
//
//   int32  data size      the tree's data_size
//   int32  has root       1 or 0; nothing follows 0
//   then the root's node form, nodes in pre-order:
//     int32  is current   1 for the current node, else 0
//     int32  nb_children
//     data                through the type's serializer, else data_size raw bytes
//     the children's node forms, in order
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"

#define MTREE_DATA_SIZE_UNDEFINED -1
#define TREE_SIZE_MAX_MAX 1000000000
// Trees read from outside input nest no deeper than this; whoever walks a menu
// recursively can rely on it.
#define MTREE_DEPTH_MAX 256

struct MTreeNode {
    int32_t nb_children;
    int32_t nb_children_max;  // node records in the children block
    MTreeNode *parent;        // NULL for the root
    uint8_t *children;        // nb_children_max node records, or NULL
    // the node's data follows
};

struct MTree {
    int32_t data_size;  // MTREE_DATA_SIZE_UNDEFINED until created
    MTreeNode *root;
    MTreeNode *current_node;
    ClassMethods class_methods;  // all NULL for plain bytes
};

// What MTreeNodeForEach hands to its callback for each node.
struct MTreeNodeVisit {
    void *data;
    void *parent_data;           // NULL for the start node of a walk from the root
    int32_t index_in_parent;     // 0 without a parent
    int32_t parent_nb_children;  // 0 without a parent
    int32_t depth;               // 0 at the start node
};

// Non-zero stops the walk and becomes its result.
typedef int32_t ( *MTreeNodeCallback )( const MTreeNodeVisit *visit, void *context );
// The id test of MTreeFindNode; the client passes ShownControlHasId.
typedef bool ( *MTreeNodeHasId )( const void *data, const int32_t *id );

void MTreeInit( MTree *tree );
void MTreeCreate( MTree *tree, int32_t data_size, const ClassMethods *class_methods );
// Adds a node with a copy of source (NULL: the constructed default). The first
// node becomes root and current; later ones become the last child of the current
// node, which stays current.
int32_t MTreeInsert( MTree *tree, const void *source );
// The same with source's record moved into the node instead of copied: source
// is left initialised (empty), so destroying it afterwards is harmless. On a
// failure source is left as it was.
int32_t MTreeInsertTake( MTree *tree, void *source );
void *MTreeGetDataForCurrentNode( const MTree *tree );
void MTreeSetCurrentToParent( MTree *tree, bool *moved );
int32_t MTreeCopy( MTree *target, const MTree *source );
// Same data size and type required; equal when both have the same shape, the
// same current position and equal data node by node.
bool MTreeIsEqual( const MTree *a, const MTree *b );
int32_t MTreeSerialize( const MTree *tree, MArray *bytes );
// Sets valid true, empties the tree, then reads. Short or malformed input (wrong
// data size, counts the bytes left cannot hold, nesting deeper than
// MTREE_DEPTH_MAX, no current node) clears valid; the result is then still 0.
int32_t MTreeDeserialize( MTree *tree, const MArray *bytes, int32_t *cursor, bool *valid );
void MTreeDump( const MTree *tree, int32_t indentation, FILE *file );

int32_t MTreeNodeRecordSize( const MTree *tree );
void *MTreeNodeGetData( const MTreeNode *node );
// Pre-order successor inside start's subtree; returns start when the walk is over.
MTreeNode *MTreeNodeGetNext( const MTreeNode *node, int32_t node_record_size, int32_t *depth,
                             const MTreeNode *start );
MTreeNode *MTreeNodeGetFirstLeaf( const MTreeNode *node, int32_t *depth );
int32_t MTreeNodeForEach( const MTree *tree, MTreeNodeCallback callback, void *context,
                          const MTreeNode *start );
int32_t MTreeForEach( const MTree *tree, MTreeNodeCallback callback, void *context );
// Every node after all of its children (post-order: the first leaf, then each
// following sibling's subtree leaves first, then the parent); depth counts
// from the root. Non-zero from the callback stops the walk and is returned.
int32_t MTreeForEachLeavesFirst( const MTree *tree, MTreeNodeCallback callback, void *context );
// Pre-order predecessor inside start's subtree, the exact inverse of
// MTreeNodeGetNext: a node's previous sibling's last node in pre-order, a
// first child's parent, and for start the last node of its whole subtree.
MTreeNode *MTreeNodeGetPrevious( const MTreeNode *node, int32_t node_record_size, const MTreeNode *start );
// No root.
bool MTreeIsEmpty( const MTree *tree );
// Fills a target node's data from the matching source node's data.
typedef int32_t ( *MTreeAdaptFunction )( void *target_data, const void *source_data );
// Rebuilds target (created, of any data type) in the shape of source (which
// must have a root): every node initialised and constructed with the target's
// own type operations, then filled by adapt; target's current node matches
// source's. On a failure (memory, a constructor, adapt) target is left empty,
// its nodes destroyed. 0/1.
int32_t MTreeAdapt( MTree *target, const MTree *source, MTreeAdaptFunction adapt );
// The first node in pre-order whose data has the id, or NULL.
MTreeNode *MTreeFindNode( const MTree *tree, const int32_t *id, MTreeNodeHasId has_id );
// Destroys the subtree under and including node; the record of node itself is
// freed by its owner. A current node inside the subtree moves to node's parent.
void MTreeNodeDestroy( MTreeNode *node, void ( *destructor )( void * ), int32_t node_record_size,
                       MTree *tree );
int32_t MTreeNodeMemorySize( const MTree *tree, const MTreeNode *node );
int32_t MTreeMemorySize( const MTree *tree );
// The data of a child; the tree gives the size of the child records.
void *MTreeNodeGetDataForChildNode( const MTree *tree, const MTreeNode *node, int32_t child_index );
void MTreeEmpty( MTree *tree );
void MTreeDestroy( MTree *tree );
