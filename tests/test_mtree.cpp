// Trees: insertion and the current node, walks, copies, comparison, the
// serialized form byte for byte, refused input, dumps and memory sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_mtree.h"
#include "cs_mvariant.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

// The fixture adds nothing to CoreTest; each test below takes its setup and teardown from
// CoreTest.
class MTreeTest : public CoreTest {};

// Takes nb_elements as a byte count, so the result is exact only for arrays whose elements are
// single bytes, such as the serialized output used below.
std::vector<uint8_t> Bytes( const MArray &array )
{
    const uint8_t *p = (const uint8_t *)array.elements;
    return std::vector<uint8_t>( p, p + array.nb_elements );
}

// Owns a tree whose records are 4-byte int32 values with no class methods, so records are handled
// as plain bytes; MTreeDestroy runs when the holder leaves scope.
struct IntTree {
    MTree t;
    IntTree()
    {
        MTreeInit( &t );
        MTreeCreate( &t, 4, NULL );
    }
    ~IntTree() { MTreeDestroy( &t ); }
};

// A node's children sit in one block of records, each MTreeNodeRecordSize bytes long, so child i
// starts i record sizes into the block; the size_t casts keep the product from overflowing int32
// on large indexes.
MTreeNode *Child( const MTree *tree, MTreeNode *node, int32_t index )
{
    return (MTreeNode *)( node->children + (size_t)index * (size_t)MTreeNodeRecordSize( tree ) );
}

// Reads the node's record as an int32, so it only makes sense on trees created with 4-byte int32
// data.
int32_t DataOf( const MTreeNode *node )
{
    return *(int32_t *)MTreeNodeGetData( node );
}

// ASSERT_EQ inside a void helper only returns from the helper, so a caller keeps running after a
// failed insert and its later checks report the damage.
void Insert( MTree *tree, int32_t value )
{
    ASSERT_EQ( SUCCESS, MTreeInsert( tree, &value ) );
}

// R(1) holding A(2) with child A1(3), and B(4); A is left current.
void BuildSample( MTree *tree )
{
    // The first insert creates the root and makes it current; each later insert adds a child under
    // the current node without moving the current node.
    Insert( tree, 1 );
    Insert( tree, 2 );
    // Moving the current node to A by hand makes the next insert (3) land under A.
    tree->current_node = Child( tree, tree->root, 0 );
    Insert( tree, 3 );
    bool moved = false;
    // Back to the root, so 4 becomes the root's second child B.
    MTreeSetCurrentToParent( tree, &moved );
    Insert( tree, 4 );
    tree->current_node = Child( tree, tree->root, 0 );
}

// Each node is three int32 values in pre-order: is-current, child count, data. After the 8-byte
// header that puts R at byte 8, A at 20, A1 at 32 and B at 44, and 56 bytes in all; only A carries
// is-current 1.
std::vector<uint8_t> SampleBytes()
{
    std::vector<uint8_t> b;
    PutInt32( b, 4 );  // data size
    PutInt32( b, 1 );  // has root
    for ( int32_t v : { 0, 2, 1, /* R */ 1, 1, 2, /* A */ 0, 0, 3, /* A1 */ 0, 0, 4 /* B */ } ) {
        PutInt32( b, v );
    }
    return b;
}

// ---------------------------------------------------------------------------

TEST_F( MTreeTest, FirstInsertMakesRootCurrentLaterOnesAddChildren )
{
    IntTree tree;
    // With no root yet the current node is null, so there is no current data to return.
    EXPECT_EQ( nullptr, MTreeGetDataForCurrentNode( &tree.t ) );
    Insert( &tree.t, 10 );
    ASSERT_NE( nullptr, tree.t.root );
    EXPECT_EQ( tree.t.root, tree.t.current_node );
    Insert( &tree.t, 11 );
    // Inserting a child leaves the current node on the root, which is why both children of a node
    // can be added one after another.
    EXPECT_EQ( tree.t.root, tree.t.current_node );
    EXPECT_EQ( 1, tree.t.root->nb_children );
    EXPECT_EQ( 10, *(int32_t *)MTreeGetDataForCurrentNode( &tree.t ) );
    EXPECT_EQ( 11, *(int32_t *)MTreeNodeGetDataForChildNode( &tree.t, tree.t.root, 0 ) );
    // Each child records a pointer to its parent, which the growth test below checks is rewritten
    // when blocks move.
    EXPECT_EQ( tree.t.root, Child( &tree.t, tree.t.root, 0 )->parent );
}

// The root's child capacity goes 1, 2, 4, 4, 8 as children one to five arrive: it doubles only
// when the block is full.
TEST_F( MTreeTest, ChildrenBlockDoubles )
{
    IntTree tree;
    Insert( &tree.t, 0 );
    int32_t expected[] = { 1, 2, 4, 4, 8 };
    for ( int32_t i = 0; i < 5; i++ ) {
        Insert( &tree.t, i + 1 );
        EXPECT_EQ( expected[ i ], tree.t.root->nb_children_max ) << i;
    }
    for ( int32_t i = 0; i < 5; i++ ) {
        // Data survives each move to a larger block, in insertion order.
        EXPECT_EQ( i + 1, *(int32_t *)MTreeNodeGetDataForChildNode( &tree.t, tree.t.root, i ) );
    }
}

// Child 0 gains two children of its own; growing the root's block from 1 to 2 moves child 0, so
// its children's parent pointers must be redirected to the moved record or they would point into
// freed memory.
TEST_F( MTreeTest, GrowingABlockRepointsTheGrandchildren )
{
    IntTree tree;
    Insert( &tree.t, 0 );
    Insert( &tree.t, 1 );
    tree.t.current_node = Child( &tree.t, tree.t.root, 0 );
    Insert( &tree.t, 10 );
    Insert( &tree.t, 11 );
    tree.t.current_node = tree.t.root;
    Insert( &tree.t, 2 );  // moves child 0 to a new block
    MTreeNode *first = Child( &tree.t, tree.t.root, 0 );
    EXPECT_EQ( first, Child( &tree.t, first, 0 )->parent );
    EXPECT_EQ( first, Child( &tree.t, first, 1 )->parent );
}

// Moving up from a child reports a move; from the root there is no parent, so moved comes back
// false and the current node stays put.
TEST_F( MTreeTest, SetCurrentToParentAtRootDoesNotMove )
{
    IntTree tree;
    Insert( &tree.t, 1 );
    Insert( &tree.t, 2 );
    tree.t.current_node = Child( &tree.t, tree.t.root, 0 );
    bool moved = false;
    MTreeSetCurrentToParent( &tree.t, &moved );
    EXPECT_TRUE( moved );
    EXPECT_EQ( tree.t.root, tree.t.current_node );
    MTreeSetCurrentToParent( &tree.t, &moved );
    EXPECT_FALSE( moved );
    EXPECT_EQ( tree.t.root, tree.t.current_node );
}

// One callback call as seen by the walk, kept so whole walks can be compared with a single
// EXPECT_EQ.
struct Visit {
    int32_t data, parent_data, index, parent_count, depth;
    bool operator==( const Visit &o ) const
    {
        return data == o.data && parent_data == o.parent_data && index == o.index &&
               parent_count == o.parent_count && depth == o.depth;
    }
};

// Stores -1 as the parent data for the root, whose visit has no parent_data; returning 0 lets the
// walk go on.
int32_t Record( const MTreeNodeVisit *visit, void *context )
{
    auto *visits = (std::vector<Visit> *)context;
    visits->push_back( { *(int32_t *)visit->data, visit->parent_data ? *(int32_t *)visit->parent_data : -1,
                         visit->index_in_parent, visit->parent_nb_children, visit->depth } );
    return 0;
}

TEST_F( MTreeTest, PreOrderWalk )
{
    IntTree tree;
    BuildSample( &tree.t );
    std::vector<Visit> visits;
    EXPECT_EQ( 0, MTreeForEach( &tree.t, Record, &visits ) );
    // Each row is data, parent data, index in parent, parent's child count and depth; the root
    // reports index 0 and a parent child count of 0.
    std::vector<Visit> expected = {
        { 1, -1, 0, 0, 0 },  // R
        { 2, 1, 0, 2, 1 },   // A
        { 3, 2, 0, 1, 2 },   // A1
        { 4, 1, 1, 2, 1 },   // B
    };
    EXPECT_EQ( expected, visits );

    int32_t rs = MTreeNodeRecordSize( &tree.t );
    MTreeNode *b = Child( &tree.t, tree.t.root, 1 );
    int32_t depth = 1;
    // B is last in pre-order, so the next step climbs back to the start node given as the limit;
    // getting the root back is how a caller knows the walk is over, and depth falls from 1 to 0.
    EXPECT_EQ( tree.t.root, MTreeNodeGetNext( b, rs, &depth, tree.t.root ) );  // the walk is over
    EXPECT_EQ( 0, depth );
    depth = 0;
    // Descends through first children R, A, A1, adding one to depth per level, so the first leaf
    // is 3 at depth 2.
    MTreeNode *leaf = MTreeNodeGetFirstLeaf( tree.t.root, &depth );
    EXPECT_EQ( 3, DataOf( leaf ) );
    EXPECT_EQ( 2, depth );

    // A walk of a subtree stays inside it.
    visits.clear();
    // A walk that starts at A counts depth from A, so A is at depth 0, and B, outside the subtree,
    // is never visited.
    EXPECT_EQ( 0, MTreeNodeForEach( &tree.t, Record, &visits, Child( &tree.t, tree.t.root, 0 ) ) );
    ASSERT_EQ( 2u, visits.size() );
    EXPECT_EQ( 2, visits[ 0 ].data );
    EXPECT_EQ( 0, visits[ 0 ].depth );
    EXPECT_EQ( 3, visits[ 1 ].data );
}

// Counts every visit and returns 77 at the node holding 3; any non-zero result ends the walk and
// becomes the walk's result.
int32_t StopAtThree( const MTreeNodeVisit *visit, void *context )
{
    ( *(int32_t *)context )++;
    return *(int32_t *)visit->data == 3 ? 77 : 0;
}

TEST_F( MTreeTest, CallbackResultStopsTheWalk )
{
    IntTree tree;
    BuildSample( &tree.t );
    int32_t count = 0;
    // Pre-order reaches R, A and then A1, so three calls are made and B is never visited.
    EXPECT_EQ( 77, MTreeForEach( &tree.t, StopAtThree, &count ) );
    EXPECT_EQ( 3, count );
}

// Match predicate for MTreeFindNode: true when the record's int32 equals the id it is given.
bool HasId( const void *data, const int32_t *id )
{
    return *(const int32_t *)data == *id;
}

// Builds 1 with children 7 and 5, and a 5 under 7, so two nodes match id 5.
TEST_F( MTreeTest, FindNodeReturnsTheFirstMatchInPreOrder )
{
    IntTree tree;
    Insert( &tree.t, 1 );
    Insert( &tree.t, 7 );
    tree.t.current_node = Child( &tree.t, tree.t.root, 0 );
    Insert( &tree.t, 5 );
    tree.t.current_node = tree.t.root;
    Insert( &tree.t, 5 );
    int32_t id = 5;
    MTreeNode *found = MTreeFindNode( &tree.t, &id, HasId );
    // The grandchild under 7 comes before the second child in pre-order.
    EXPECT_EQ( Child( &tree.t, Child( &tree.t, tree.t.root, 0 ), 0 ), found );
    id = 99;
    // An id held by no node gives null rather than some node.
    EXPECT_EQ( nullptr, MTreeFindNode( &tree.t, &id, HasId ) );
    id = 1;
    EXPECT_EQ( tree.t.root, MTreeFindNode( &tree.t, &id, HasId ) );
}

TEST_F( MTreeTest, DestroyingASubtreeThatHoldsTheCurrentNodeMovesItToTheSubtreesParent )
{
    IntTree tree;
    BuildSample( &tree.t );
    MTreeNode *a = Child( &tree.t, tree.t.root, 0 );
    tree.t.current_node = Child( &tree.t, a, 0 );  // A1
    // Destroys A's subtree while the current node is A1 inside it; the tree pointer lets the call
    // move the current node to the subtree's parent, the root, so it never points into freed
    // records.
    MTreeNodeDestroy( a, NULL, MTreeNodeRecordSize( &tree.t ), &tree.t );
    EXPECT_EQ( tree.t.root, tree.t.current_node );
    // A's own record stays in the root's block, but its child list is freed and reset to count 0
    // and a null block.
    EXPECT_EQ( 0, a->nb_children );
    EXPECT_EQ( nullptr, a->children );
}

TEST_F( MTreeTest, EmptyKeepsDataSizeDestroyForgetsIt )
{
    IntTree tree;
    BuildSample( &tree.t );
    // Emptying frees every node but keeps the data size, so further inserts need no new
    // MTreeCreate.
    MTreeEmpty( &tree.t );
    EXPECT_EQ( nullptr, tree.t.root );
    EXPECT_EQ( nullptr, tree.t.current_node );
    EXPECT_EQ( 4, tree.t.data_size );
    Insert( &tree.t, 1 );  // still usable
    MTreeDestroy( &tree.t );
    // Destroy also resets the data size to the undefined marker, so the tree must be created again
    // before use.
    EXPECT_EQ( MTREE_DATA_SIZE_UNDEFINED, tree.t.data_size );
}

// ---------------------------------------------------------------------------
// Copy and comparison.

TEST_F( MTreeTest, CopyReproducesShapeDataAndCurrentNode )
{
    IntTree source, target;
    BuildSample( &source.t );
    // The target's old root 99 must be freed and replaced, not kept next to the copy.
    Insert( &target.t, 99 );  // replaced by the copy
    ASSERT_EQ( SUCCESS, MTreeCopy( &target.t, &source.t ) );
    EXPECT_TRUE( MTreeIsEqual( &target.t, &source.t ) );
    // The current node is carried over by position: the copy marks its own A, not a pointer into
    // the source.
    EXPECT_EQ( 2, DataOf( target.t.current_node ) );
    EXPECT_EQ( Child( &target.t, target.t.root, 0 ), target.t.current_node );
    // The copy allocates exactly as many child places as each source node has children.
    EXPECT_EQ( 2, target.t.root->nb_children_max );  // exactly the children, no spare
    ByteArray a, b;
    ASSERT_EQ( SUCCESS, MTreeSerialize( &source.t, &a.array ) );
    ASSERT_EQ( SUCCESS, MTreeSerialize( &target.t, &b.array ) );
    // Equal trees must also serialize to identical bytes, a check independent of MTreeIsEqual.
    EXPECT_EQ( Bytes( a.array ), Bytes( b.array ) );
}

TEST_F( MTreeTest, CopyOfAnEmptySourceEmptiesTheTarget )
{
    IntTree source, target;
    BuildSample( &target.t );
    // The source was never given a root, so the copy leaves the target with no root and no current
    // node.
    ASSERT_EQ( SUCCESS, MTreeCopy( &target.t, &source.t ) );
    EXPECT_EQ( nullptr, target.t.root );
    EXPECT_EQ( nullptr, target.t.current_node );
}

TEST_F( MTreeTest, CopyOntoItselfKeepsTheTree )
{
    IntTree tree;
    BuildSample( &tree.t );
    // Copying a tree onto itself must not free the source before reading it; the root still has
    // its two children afterwards.
    ASSERT_EQ( SUCCESS, MTreeCopy( &tree.t, &tree.t ) );
    ASSERT_NE( nullptr, tree.t.root );
    EXPECT_EQ( 2, tree.t.root->nb_children );
}

TEST_F( MTreeTest, Comparison )
{
    // Each row changes the second of two sample trees and says whether the pair should still
    // compare equal.
    struct Row {
        const char *name;
        std::function<void( MTree * )> change;
        bool equal;
    } rows[] = {
        { "an unchanged copy is equal", []( MTree * ) {}, true },
        { "different data in a leaf",
          []( MTree *t ) { *(int32_t *)MTreeNodeGetData( Child( t, Child( t, t->root, 0 ), 0 ) ) = 30; }, false },
        { "current node elsewhere", []( MTree *t ) { t->current_node = t->root; }, false },
        { "one more child",
          []( MTree *t ) {
              // Adds a child under B, then puts the current node back on A so the only difference
              // is the extra node.
              t->current_node = Child( t, t->root, 1 );
              Insert( t, 5 );
              t->current_node = Child( t, t->root, 0 );
          },
          false },
        { "emptied", []( MTree *t ) { MTreeEmpty( t ); }, false },
    };
    for ( const Row &row : rows ) {
        IntTree a, b;
        BuildSample( &a.t );
        BuildSample( &b.t );
        row.change( &b.t );
        EXPECT_EQ( row.equal, MTreeIsEqual( &a.t, &b.t ) ) << row.name;
        // Every changed tree, emptied ones included, must still equal itself.
        EXPECT_TRUE( MTreeIsEqual( &b.t, &b.t ) ) << row.name;
    }
    IntTree e1, e2;
    EXPECT_TRUE( MTreeIsEqual( &e1.t, &e2.t ) );
    // Comparing with a null tree is false rather than a crash.
    EXPECT_FALSE( MTreeIsEqual( &e1.t, NULL ) );
}

// ---------------------------------------------------------------------------
// Serialized form.

TEST_F( MTreeTest, SerializedBytesOfTheSampleTree )
{
    IntTree tree;
    BuildSample( &tree.t );
    ByteArray out;
    ASSERT_EQ( SUCCESS, MTreeSerialize( &tree.t, &out.array ) );
    // Pins the whole layout spelled out in SampleBytes, byte for byte.
    EXPECT_EQ( SampleBytes(), Bytes( out.array ) );
}

TEST_F( MTreeTest, EmptyTreeSerializesToDataSizeAndZero )
{
    IntTree tree;
    ByteArray out;
    ASSERT_EQ( SUCCESS, MTreeSerialize( &tree.t, &out.array ) );
    // Little-endian int32 data size 4 followed by has-root 0; an empty tree writes no nodes.
    EXPECT_EQ( ( std::vector<uint8_t>{ 4, 0, 0, 0, 0, 0, 0, 0 } ), Bytes( out.array ) );
    IntTree read;
    // Reading into a tree that already holds a node must drop that node, leaving an empty tree.
    Insert( &read.t, 5 );  // emptied by the read
    bool valid = false;
    int32_t cursor = 0;
    ASSERT_EQ( SUCCESS, MTreeDeserialize( &read.t, &out.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( nullptr, read.t.root );
    // The cursor moves past exactly the 8 header bytes.
    EXPECT_EQ( 8, cursor );
}

TEST_F( MTreeTest, SampleRoundTrip )
{
    ByteArray bytes( SampleBytes() );
    IntTree read;
    bool valid = false;
    int32_t cursor = 0;
    ASSERT_EQ( SUCCESS, MTreeDeserialize( &read.t, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    // A full read consumes every byte, leaving the cursor at the end.
    EXPECT_EQ( bytes.array.nb_elements, cursor );
    IntTree sample;
    BuildSample( &sample.t );
    EXPECT_TRUE( MTreeIsEqual( &sample.t, &read.t ) );
    // Parent pointers are rebuilt on reading, since the bytes hold none.
    EXPECT_EQ( read.t.root, Child( &read.t, read.t.root, 0 )->parent );
}

TEST_F( MTreeTest, LastNodeMarkedCurrentWins )
{
    std::vector<uint8_t> b = SampleBytes();
    // Byte 44 is the low byte of B's is-current field, so two nodes now claim to be current.
    b[ 8 + 36 ] = 1;  // mark B (its is-current field) as well as A
    ByteArray bytes( b );
    IntTree read;
    bool valid = false;
    int32_t cursor = 0;
    ASSERT_EQ( SUCCESS, MTreeDeserialize( &read.t, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    // The reader keeps the last marked node it meets in pre-order, here B with data 4.
    EXPECT_EQ( 4, DataOf( read.t.current_node ) );
}

// A chain root -> child -> ... of the given number of nodes, the last current.
void BuildChain( MTree *tree, int32_t nodes )
{
    // Each value is inserted under the current node, then the current node moves down to that new
    // child, so node i ends at depth i and the last node is current.
    for ( int32_t i = 0; i < nodes; i++ ) {
        Insert( tree, i );
        if ( i > 0 ) {
            tree->current_node = Child( tree, tree->current_node, 0 );
        }
    }
}

// Serializes a chain of the given length to give nesting of a chosen depth to the reader.
std::vector<uint8_t> ChainBytes( int32_t nodes )
{
    IntTree tree;
    BuildChain( &tree.t, nodes );
    ByteArray out;
    EXPECT_EQ( SUCCESS, MTreeSerialize( &tree.t, &out.array ) );
    return Bytes( out.array );
}

TEST_F( MTreeTest, RefusedInput )
{
    std::vector<uint8_t> sample = SampleBytes();
    // Keeps the first n bytes of the sample: every cut ends inside a field or before a whole node.
    auto cut = [ & ]( size_t n ) { return std::vector<uint8_t>( sample.begin(), sample.begin() + n ); };
    // Writes value little-endian over the four bytes at the given offset, as PutInt32 lays out the
    // sample.
    auto patched = [ & ]( size_t at, int32_t value ) {
        std::vector<uint8_t> b = sample;
        b[ at ] = (uint8_t)value;
        b[ at + 1 ] = (uint8_t)( (uint32_t)value >> 8 );
        b[ at + 2 ] = (uint8_t)( (uint32_t)value >> 16 );
        b[ at + 3 ] = (uint8_t)( (uint32_t)value >> 24 );
        return b;
    };
    // Offset 20 is A's is-current, the only 1 in the sample, so no node is marked current.
    std::vector<uint8_t> no_current = patched( 8 + 12, 0 );  // A's is-current
    // 20 bytes: data size, has-root, is-current, a child count of one million, and the root's
    // data, with no child records after.
    std::vector<uint8_t> huge_count;
    PutInt32( huge_count, 4 );
    PutInt32( huge_count, 1 );
    PutInt32( huge_count, 1 );
    PutInt32( huge_count, 1000000 );  // a million children claimed, none present
    PutInt32( huge_count, 0 );

    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
    } rows[] = {
        { "no bytes", {} },
        { "data size cut short", cut( 3 ) },
        { "has-root missing", cut( 4 ) },
        { "data size of another type", patched( 0, 8 ) },
        { "has-root neither 0 nor 1", patched( 4, 2 ) },
        { "root is-current missing", cut( 8 ) },
        { "root child count missing", cut( 12 ) },
        { "root data cut short", cut( 18 ) },
        { "a child missing entirely", cut( 32 ) },
        { "last child cut short", cut( sample.size() - 1 ) },
        { "negative child count", patched( 12, -1 ) },
        { "child count above the size limit", patched( 12, 0x7fffffff ) },
        { "child count the bytes left cannot hold", huge_count },
        { "no node marked current", no_current },
        { "nesting deeper than the limit", ChainBytes( MTREE_DEPTH_MAX + 2 ) },
    };
    for ( const Row &row : rows ) {
        ByteArray bytes( row.bytes );
        IntTree read;
        int64_t origin = ThreadManagerGetTotalAllocatedMemory();
        // Filling the target first shows a refused read frees what the tree held instead of
        // leaking it.
        BuildSample( &read.t );  // replaced, never leaked
        bool valid = true;
        int32_t cursor = 0;
        // Refused input still returns SUCCESS: rejection is reported through valid, not the result
        // code.
        EXPECT_EQ( SUCCESS, MTreeDeserialize( &read.t, &bytes.array, &cursor, &valid ) ) << row.name;
        EXPECT_FALSE( valid ) << row.name;
        // The cursor never runs past the end of the input, whatever field was broken.
        EXPECT_LE( cursor, bytes.array.nb_elements ) << row.name;
        // Whatever was read stays a whole tree: its size is its allocations.
        EXPECT_LE( MTreeMemorySize( &read.t ) - (int64_t)sizeof( MTree ),
                   ( MTREE_DEPTH_MAX + 2 ) * (int64_t)MTreeNodeRecordSize( &read.t ) )
            << row.name;
        // Everything the failed read allocated is still reachable through the tree, so destroying
        // it frees all of it.
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - origin, MTreeMemorySize( &read.t ) - (int64_t)sizeof( MTree ) )
            << row.name;
        // If a current node is left, it must be a node of the tree, found again by its data.
        if ( read.t.current_node != NULL ) {
            int32_t id = DataOf( read.t.current_node );
            EXPECT_NE( nullptr, MTreeFindNode( &read.t, &id, HasId ) ) << row.name;
        }
    }
}

TEST_F( MTreeTest, NestingUpToTheLimitIsRead )
{
    // A chain of MTREE_DEPTH_MAX + 1 nodes reaches depth MTREE_DEPTH_MAX exactly, the deepest
    // nesting the reader accepts.
    ByteArray bytes( ChainBytes( MTREE_DEPTH_MAX + 1 ) );  // depths 0 .. MTREE_DEPTH_MAX
    IntTree read;
    bool valid = false;
    int32_t cursor = 0;
    ASSERT_EQ( SUCCESS, MTreeDeserialize( &read.t, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    // Chain values equal their depths, so the current last node holds MTREE_DEPTH_MAX.
    EXPECT_EQ( MTREE_DEPTH_MAX, DataOf( read.t.current_node ) );
}

TEST_F( MTreeTest, DeepTreesAreWalkedWithoutRecursion )
{
    IntTree tree, copy;
    // A 20000-deep chain: copying, comparing, serializing and emptying must all handle it, which
    // the test expects of walks that keep no call stack per level.
    BuildChain( &tree.t, 20000 );
    ASSERT_EQ( SUCCESS, MTreeCopy( &copy.t, &tree.t ) );
    EXPECT_TRUE( MTreeIsEqual( &tree.t, &copy.t ) );
    ByteArray out;
    ASSERT_EQ( SUCCESS, MTreeSerialize( &copy.t, &out.array ) );
    // 8 header bytes, then 12 bytes per node: is-current, child count and the 4-byte data.
    EXPECT_EQ( 8 + 20000 * 12, out.array.nb_elements );
    int64_t origin = ThreadManagerGetTotalAllocatedMemory();
    int32_t size = MTreeMemorySize( &copy.t );
    MTreeEmpty( &copy.t );
    // Emptying frees exactly the memory size minus the MTree struct itself, which is not a heap
    // allocation of the tree.
    EXPECT_EQ( origin - ( size - (int64_t)sizeof( MTree ) ), ThreadManagerGetTotalAllocatedMemory() );
}

// ---------------------------------------------------------------------------
// Trees of variants: data with type operations.

struct VariantTree {
    MTree t;
    VariantTree()
    {
        MTreeInit( &t );
        // Records are whole MVariant values, and the variant class methods construct, copy,
        // compare, serialize, dump and destroy them.
        MTreeCreate( &t, (int32_t)sizeof( MVariant ), &mvariant_class_methods );
    }
    ~VariantTree() { MTreeDestroy( &t ); }
};

void InsertText( MTree *tree, const char *text )
{
    MVariant v;
    MVariantInit( &v );
    // The length passed counts the terminating null, so "menu" is stored as 5 bytes.
    ASSERT_EQ( SUCCESS, MVariantSetString( &v, text, (int32_t)strlen( text ) + 1 ) );
    // The tree keeps its own copy of the variant, so the local one is destroyed right after.
    ASSERT_EQ( SUCCESS, MTreeInsert( tree, &v ) );
    MVariantDestroy( &v );
}

void InsertInt( MTree *tree, int32_t value )
{
    MVariant v;
    MVariantInit( &v );
    // Sets the variant to the int32 type before the value is written into its int32 member.
    MVariantFromTypeDefault( &v, MTYPE_INT32 );
    v.value.as_int32 = value;
    ASSERT_EQ( SUCCESS, MTreeInsert( tree, &v ) );
}

TEST_F( MTreeTest, VariantTreeRoundTripAndMemorySize )
{
    int64_t origin = ThreadManagerGetTotalAllocatedMemory();
    {
        VariantTree tree;
        // After each step, the tracked heap growth since origin must equal the tree's memory size
        // minus the MTree struct, so string storage copied into nodes is counted as well.
        auto check = [ & ]( const char *step ) {
            EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - origin,
                       MTreeMemorySize( &tree.t ) - (int64_t)sizeof( MTree ) )
                << step;
        };
        check( "created" );
        InsertText( &tree.t, "menu" );
        check( "root" );
        InsertInt( &tree.t, 3 );
        check( "first child" );
        InsertText( &tree.t, "a label with a longer text" );
        check( "second child" );
        // Current moves to the second child (the long label) so the empty string goes under it.
        tree.t.current_node = Child( &tree.t, tree.t.root, 1 );
        InsertText( &tree.t, "" );
        check( "grandchild" );
        bool moved = false;
        // Back to the root, so -8 becomes the root's third child.
        MTreeSetCurrentToParent( &tree.t, &moved );
        InsertInt( &tree.t, -8 );
        check( "third child" );

        ByteArray bytes;
        ASSERT_EQ( SUCCESS, MTreeSerialize( &tree.t, &bytes.array ) );
        VariantTree read;
        bool valid = false;
        int32_t cursor = 0;
        ASSERT_EQ( SUCCESS, MTreeDeserialize( &read.t, &bytes.array, &cursor, &valid ) );
        EXPECT_TRUE( valid );
        EXPECT_EQ( bytes.array.nb_elements, cursor );
        EXPECT_TRUE( MTreeIsEqual( &tree.t, &read.t ) );

        VariantTree copy;
        ASSERT_EQ( SUCCESS, MTreeCopy( &copy.t, &tree.t ) );
        EXPECT_TRUE( MTreeIsEqual( &tree.t, &copy.t ) );

        MTreeEmpty( &tree.t );
        // An empty tree's memory size is only the struct itself.
        EXPECT_EQ( (int32_t)sizeof( MTree ), MTreeMemorySize( &tree.t ) );
    }
    // Leaving the block destroys the three trees; the tracked total must come back to where it
    // started.
    EXPECT_EQ( origin, ThreadManagerGetTotalAllocatedMemory() );
}

// Taking a record moves it into the node: the text the source owned is the
// node's now (no second copy), the source is left empty, and the tree equals
// one built by copying, through a growth of the children's block.
TEST_F( MTreeTest, TakingARecordMovesItWithoutACopy )
{
    int64_t origin = ThreadManagerGetTotalAllocatedMemory();
    {
        VariantTree taken;
        VariantTree copied;
        const char *texts[] = { "menu", "first", "a label with a longer text", "third" };
        for ( const char *text : texts ) {
            InsertText( &copied.t, text );
            MVariant v;
            MVariantInit( &v );
            ASSERT_EQ( SUCCESS, MVariantSetString( &v, text, (int32_t)strlen( text ) + 1 ) );
            // Remembered to check later that the node holds this same buffer rather than a copy.
            const char *owned = v.value.as_string.text;
            // The heap size of the source's text, which a copying insert would have allocated
            // again.
            const int64_t text_heap = v.value.as_string.size_max;
            int64_t before = ThreadManagerGetTotalAllocatedMemory();
            int64_t size_before = MTreeMemorySize( &taken.t );
            ASSERT_EQ( SUCCESS, MTreeInsertTake( &taken.t, &v ) );
            // After the take the source variant is left with the unspecified type, so destroying
            // it frees nothing the node now owns.
            EXPECT_EQ( MTYPE_UNSPECIFIED, v.type ) << text;
            MVariantDestroy( &v );
            // The node holds the very buffer the source had.
            const MVariant *last =
                (const MVariant *)MTreeNodeGetData( taken.t.root->nb_children == 0
                                                        ? taken.t.root
                                                        : Child( &taken.t, taken.t.root, taken.t.root->nb_children - 1 ) );
            EXPECT_EQ( owned, last->value.as_string.text ) << text;
            EXPECT_STREQ( text, last->value.as_string.text );
            // The tree grew by the node's place and the text, but only the
            // node's place was allocated: the text was not copied.
            EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before,
                       MTreeMemorySize( &taken.t ) - size_before - text_heap )
                << text;
        }
        // Taking and copying build equal trees; with four texts the root has 3 children, so its
        // block grew from 1 to 2 to 4 along the way.
        EXPECT_TRUE( MTreeIsEqual( &taken.t, &copied.t ) );
        EXPECT_EQ( 3, taken.t.root->nb_children );
    }
    EXPECT_EQ( origin, ThreadManagerGetTotalAllocatedMemory() );
}

TEST_F( MTreeTest, VariantTreeWithBadDataIsRefused )
{
    VariantTree tree;
    InsertText( &tree.t, "root" );
    InsertText( &tree.t, "child" );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, MTreeSerialize( &tree.t, &bytes.array ) );
    std::vector<uint8_t> b = Bytes( bytes.array );
    // The child's variant kind: after the header (8), the root's node fields (8),
    // the root's variant (4 + 4 + 5) and the child's node fields (8).
    size_t kind_at = 8 + 8 + 13 + 8;
    ASSERT_EQ( MTYPE_STRING, b[ kind_at ] );
    // 9 is written over the string kind; the test expects the variant reader to refuse it, making
    // the whole tree invalid.
    b[ kind_at ] = 9;
    ByteArray bad( b );
    VariantTree read;
    bool valid = true;
    int32_t cursor = 0;
    // As with broken node fields, bad data is reported through valid while the call still returns
    // SUCCESS.
    ASSERT_EQ( SUCCESS, MTreeDeserialize( &read.t, &bad.array, &cursor, &valid ) );
    EXPECT_FALSE( valid );
}

// ---------------------------------------------------------------------------
// Failing type operations leave the tree as it was.

bool fail_construction = false;
// Number of copies FlakyCopy still lets succeed; -1 means no limit, since it is neither 0 nor
// counted down.
int32_t copies_left = -1;
void FlakyInit( void *e ) { *(int32_t *)e = 0; }
// Returning 1 when fail_construction is set simulates a constructor that fails; the tree is
// expected to pass that 1 back.
int32_t FlakyConstruct( void *e )
{
    *(int32_t *)e = 0;
    return fail_construction ? 1 : 0;
}
void FlakyDestroy( void *e ) { *(int32_t *)e = -1; }
// Serializes the four raw bytes of the int32 record.
int32_t FlakySerialize( const void *e, MArray *bytes ) { return MArrayAppendMany( bytes, e, 4 ); }
// Refuses a record when fewer than 4 bytes are left, leaving the cursor where it was.
int32_t FlakyDeserialize( void *e, const MArray *bytes, int32_t *cursor, bool *valid )
{
    if ( bytes->nb_elements - *cursor < 4 ) {
        *valid = false;
        return 0;
    }
    memcpy( e, (const uint8_t *)bytes->elements + *cursor, 4 );
    *cursor += 4;
    return 0;
}
int32_t FlakyCopy( void *t, const void *s )
{
    // Once the allowance reaches 0 every later copy fails with 1.
    if ( copies_left == 0 ) {
        return 1;
    }
    if ( copies_left > 0 ) {
        copies_left--;
    }
    *(int32_t *)t = *(const int32_t *)s;
    return 0;
}
// The width argument right-aligns the value in a field as wide as the indentation.
void FlakyDump( const void *e, int32_t indentation, FILE *file ) { fprintf( file, "%*d\n", indentation, *(const int32_t *)e ); }
bool FlakyEqual( const void *a, const void *b ) { return *(const int32_t *)a == *(const int32_t *)b; }

// Fills the ClassMethods slots in declaration order, with NULL for the last one.
const ClassMethods flaky_methods = { FlakyInit, FlakyConstruct, FlakyDestroy, FlakySerialize, FlakyDeserialize,
                                     FlakyCopy, FlakyDump, FlakyEqual, NULL };

TEST_F( MTreeTest, FailingConstructorLeavesTheTreeAsItWas )
{
    MTree tree;
    MTreeInit( &tree );
    MTreeCreate( &tree, 4, &flaky_methods );
    int32_t v = 1;
    fail_construction = true;
    // A failed constructor on the first insert leaves no root behind.
    EXPECT_EQ( 1, MTreeInsert( &tree, &v ) );  // no root yet
    EXPECT_EQ( nullptr, tree.root );
    fail_construction = false;
    ASSERT_EQ( SUCCESS, MTreeInsert( &tree, &v ) );
    // Root plus one child: the root's block holds 1 child and is full.
    ASSERT_EQ( SUCCESS, MTreeInsert( &tree, &v ) );  // capacity 1, full
    int32_t memory = MTreeMemorySize( &tree );
    fail_construction = true;
    // The failed insert is one that would have grown the block to 2; child count and memory size
    // must stay as they were, so the larger block is not kept.
    EXPECT_EQ( 1, MTreeInsert( &tree, &v ) );  // would grow the block
    fail_construction = false;
    EXPECT_EQ( 1, tree.root->nb_children );
    EXPECT_EQ( memory, MTreeMemorySize( &tree ) );
    ASSERT_EQ( SUCCESS, MTreeInsert( &tree, &v ) );
    // Two more children grow the block 1 to 2 to 4, leaving 3 children and one free place.
    ASSERT_EQ( SUCCESS, MTreeInsert( &tree, &v ) );  // capacity 4, room for one more
    fail_construction = true;
    // A failure with no growth needed must also leave the count at 3.
    EXPECT_EQ( 1, MTreeInsert( &tree, &v ) );
    fail_construction = false;
    EXPECT_EQ( 3, tree.root->nb_children );
    MTreeDestroy( &tree );
}

TEST_F( MTreeTest, FailingCopyLeavesAnEmptyTargetAndNoLeak )
{
    MTree source, target;
    MTreeInit( &source );
    MTreeInit( &target );
    MTreeCreate( &source, 4, &flaky_methods );
    MTreeCreate( &target, 4, &flaky_methods );
    // Root 0 with children 1 to 4, so a copy needs five record copies.
    for ( int32_t i = 0; i < 5; i++ ) {
        ASSERT_EQ( SUCCESS, MTreeInsert( &source, &i ) );
    }
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    // Three copies succeed and the fourth fails, in the middle of the copy.
    copies_left = 3;
    EXPECT_EQ( 1, MTreeCopy( &target, &source ) );
    copies_left = -1;
    EXPECT_EQ( nullptr, target.root );
    EXPECT_EQ( nullptr, target.current_node );
    // The nodes copied before the failure are freed as well: the tracked total is back to its
    // level before the copy.
    EXPECT_EQ( before, ThreadManagerGetTotalAllocatedMemory() );
    MTreeDestroy( &source );
    MTreeDestroy( &target );
}

// ---------------------------------------------------------------------------

TEST_F( MTreeTest, DumpText )
{
    VariantTree tree;
    // Capture gathers what the dump writes to its FILE; an indentation of 2 prefixes the header
    // with two spaces. The expected text takes sizeof( MVariant ) to be 24 on the build platform.
    EXPECT_EQ( "  Tree - data size 24 - null - current node not present\n",
               Capture( [ & ]( FILE *f ) { MTreeDump( &tree.t, 2, f ); } ) );
    InsertInt( &tree.t, 1 );
    InsertInt( &tree.t, 2 );
    tree.t.current_node = Child( &tree.t, tree.t.root, 0 );
    // Each node is on its own line after the header, the current one prefixed with "[current]",
    // and the child is indented further than its parent.
    EXPECT_EQ( "Tree - data size 24 - not null - current node present\n"
               "<int32> 1\n"
               "[current]  <int32> 2\n",
               Capture( [ & ]( FILE *f ) { MTreeDump( &tree.t, 0, f ); } ) );
}

TEST_F( MTreeTest, MemorySizeOfInt32TreeMatchesTrackedAllocations )
{
    MTree tree;
    MTreeInit( &tree );
    MTreeCreate( &tree, 4, NULL );
    // Memory size of the created but empty tree, subtracted below so only node allocations are
    // compared.
    int32_t empty_size = MTreeMemorySize( &tree );
    int64_t origin = ThreadManagerGetTotalAllocatedMemory();
    for ( int32_t i = 0; i < 6; i++ ) {
        Insert( &tree, i );
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - origin, MTreeMemorySize( &tree ) - empty_size ) << i;
    }
    // Fifth child gets a child of its own (40), so the check covers a second block.
    tree.current_node = Child( &tree, tree.root, 4 );
    Insert( &tree, 40 );
    bool moved = false;
    MTreeSetCurrentToParent( &tree, &moved );
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - origin, MTreeMemorySize( &tree ) - empty_size );
    MTreeEmpty( &tree );
    EXPECT_EQ( empty_size, MTreeMemorySize( &tree ) );
    EXPECT_EQ( origin, ThreadManagerGetTotalAllocatedMemory() );
    MTreeDestroy( &tree );
}

// ---------------------------------------------------------------------------

using MTreeDeathTest = MTreeTest;

// A failed internal check aborts with its expression text, matched here by each EXPECT_DEATH.
TEST_F( MTreeDeathTest, MisuseIsFatal )
{
    // The threadsafe style runs each death statement in a fresh process of the test binary, so the
    // parent's trees are not changed by them.
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    MTree uncreated;
    MTreeInit( &uncreated );
    int32_t v = 0;
    // Inserting into a tree that was only initialized, never created, is fatal.
    EXPECT_DEATH( MTreeInsert( &uncreated, &v ), "TreeIsCreated" );

    IntTree empty;
    bool moved = false;
    // An empty tree has no current node to move up from, and no root to walk or search below.
    EXPECT_DEATH( MTreeSetCurrentToParent( &empty.t, &moved ), "current_node != NULL" );
    EXPECT_DEATH( MTreeForEach( &empty.t, Record, NULL ), "root != NULL" );
    EXPECT_DEATH( MTreeFindNode( &empty.t, &v, HasId ), "root != NULL" );

    // Class methods with only the initializer and constructor set are refused when the tree is
    // created.
    ClassMethods half = {};
    half.initializer = FlakyInit;
    half.constructor = FlakyConstruct;
    MTree tree;
    MTreeInit( &tree );
    EXPECT_DEATH( MTreeCreate( &tree, 4, &half ), "none" );

    IntTree sample;
    BuildSample( &sample.t );
    // The sample root has 2 children, so index 2 is out of range.
    EXPECT_DEATH( MTreeNodeGetDataForChildNode( &sample.t, sample.t.root, 2 ), "child_index < node->nb_children" );
    // This assignment runs in the parent process: with no current node there is no parent for an
    // insert.
    sample.t.current_node = NULL;
    EXPECT_DEATH( MTreeInsert( &sample.t, &v ), "parent != NULL" );
    // MTreeCreate on a tree that still has a root is fatal.
    EXPECT_DEATH( MTreeCreate( &sample.t, 4, NULL ), "root == NULL" );  // not empty
    // Puts the current node back on the root before the sample is destroyed at scope end.
    sample.t.current_node = sample.t.root;
}

// ---------------------------------------------------------------------------
// The walks and the adaptation the interface builds on, over one tree of seven
// nodes:
//
//   1
//   +- 2
//   |  +- 3
//   |  +- 4
//   +- 5
//   +- 6
//      +- 7
//
// Pre-order 1 2 3 4 5 6 7; leaves first 3 4 2 5 7 6 1. The current node is 4.

void BuildSeven( MTree *tree )
{
    bool moved = false;
    // 1 becomes the root; 2, 5 and 6 are added in turn as its children, since the current node
    // stays on the root.
    Insert( tree, 1 );
    Insert( tree, 2 );
    Insert( tree, 5 );
    Insert( tree, 6 );
    // 3 and 4 go under 2.
    tree->current_node = Child( tree, tree->root, 0 );
    Insert( tree, 3 );
    Insert( tree, 4 );
    MTreeSetCurrentToParent( tree, &moved );
    // 7 goes under 6, the root's third child.
    tree->current_node = Child( tree, tree->root, 2 );
    Insert( tree, 7 );
    // Leaves 4, the second child of 2, as the current node.
    tree->current_node = Child( tree, Child( tree, tree->root, 0 ), 1 );
}

struct Visited {
    std::vector<int32_t> values;
    std::vector<int32_t> depths;
    std::vector<int32_t> parents;  // 0 for the root
    // The default -1 matches no value in these trees, so a walk is not stopped unless a test sets
    // it.
    int32_t stop_at = -1;
};

int32_t RecordVisit( const MTreeNodeVisit *visit, void *context )
{
    Visited *seen = (Visited *)context;
    const int32_t value = *(const int32_t *)visit->data;
    seen->values.push_back( value );
    seen->depths.push_back( visit->depth );
    seen->parents.push_back( visit->parent_data != NULL ? *(const int32_t *)visit->parent_data : 0 );
    // Returns 99 on the node named by stop_at, a non-zero result that stops the walk.
    return value == seen->stop_at ? 99 : 0;
}

TEST_F( MTreeTest, LeavesFirstVisitsEveryNodeAfterItsChildren )
{
    IntTree tree;
    BuildSeven( &tree.t );
    Visited seen;
    EXPECT_EQ( 0, MTreeForEachLeavesFirst( &tree.t, RecordVisit, &seen ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 3, 4, 2, 5, 7, 6, 1 } ), seen.values );
    // Depths are those of the nodes themselves, as in the pre-order walk, even though children
    // come before their parents.
    EXPECT_EQ( ( std::vector<int32_t>{ 2, 2, 1, 1, 2, 1, 0 } ), seen.depths );
    EXPECT_EQ( ( std::vector<int32_t>{ 2, 2, 1, 1, 6, 1, 0 } ), seen.parents );

    Visited stopped;
    stopped.stop_at = 5;
    EXPECT_EQ( 99, MTreeForEachLeavesFirst( &tree.t, RecordVisit, &stopped ) ) << "a non-zero result stops the walk";
    // 5 is the fourth node visited leaves first, so the walk stops after 3, 4, 2 and 5 and returns
    // 99.
    EXPECT_EQ( ( std::vector<int32_t>{ 3, 4, 2, 5 } ), stopped.values );

    IntTree single;
    Insert( &single.t, 9 );
    Visited alone;
    EXPECT_EQ( 0, MTreeForEachLeavesFirst( &single.t, RecordVisit, &alone ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 9 } ), alone.values ) << "a lone root is its own first leaf";
}

TEST_F( MTreeTest, PreviousWalksThePreOrderExactlyBackwards )
{
    IntTree tree;
    BuildSeven( &tree.t );
    const int32_t rs = MTreeNodeRecordSize( &tree.t );
    std::vector<int32_t> backwards;
    const MTreeNode *node = tree.t.root;
    // Eight steps back from the root: the last node of the tree, 7, then down to 1, then round
    // again to 7.
    for ( int32_t i = 0; i < 8; i++ ) {
        node = MTreeNodeGetPrevious( node, rs, tree.t.root );
        backwards.push_back( DataOf( node ) );
    }
    EXPECT_EQ( ( std::vector<int32_t>{ 7, 6, 5, 4, 3, 2, 1, 7 } ), backwards )
        << "from the root: the last node of the tree, then round again";

    // The inverse of the forward step, node by node, within a subtree too.
    int32_t depth = 0;
    node = tree.t.root;
    // Walks forward until GetNext comes back to the root, checking each step is undone by
    // GetPrevious.
    do {
        const MTreeNode *next = MTreeNodeGetNext( node, rs, &depth, tree.t.root );
        EXPECT_EQ( node, MTreeNodeGetPrevious( next, rs, tree.t.root ) ) << DataOf( node );
        node = next;
    } while ( node != tree.t.root );
    const MTreeNode *two = Child( &tree.t, tree.t.root, 0 );
    // With 2 as the limit, the step back from 2 wraps to the last node of its own subtree, 4, not
    // to 1.
    EXPECT_EQ( 4, DataOf( MTreeNodeGetPrevious( two, rs, two ) ) ) << "a subtree's start goes to its own last node";

    IntTree single;
    Insert( &single.t, 9 );
    // A lone root is its own previous node.
    EXPECT_EQ( single.t.root, MTreeNodeGetPrevious( single.t.root, rs, single.t.root ) );
}

TEST_F( MTreeTest, IsEmptyTellsARootFromNone )
{
    IntTree tree;
    EXPECT_TRUE( MTreeIsEmpty( &tree.t ) );
    Insert( &tree.t, 1 );
    EXPECT_FALSE( MTreeIsEmpty( &tree.t ) );
    MTreeEmpty( &tree.t );
    EXPECT_TRUE( MTreeIsEmpty( &tree.t ) );
}

// A target type that owns heap memory, so that ASan and the allocation
// balance see every node that is not destroyed. Its constructor's allocation
// can be made to fail at the n-th node.
struct Boxed {
    int32_t value;
    int32_t *box;
};
int32_t boxed_constructions = 0;
int32_t boxed_fail_at = -1;
// Zeroes the record, so box is null until the constructor allocates it.
void BoxedInit( void *e ) { memset( e, 0, sizeof( Boxed ) ); }
int32_t BoxedConstruct( void *e )
{
    Boxed *b = (Boxed *)e;
    // The counter is shared by every construction; the one equal to boxed_fail_at fails before
    // allocating, so that node owns nothing to free.
    if ( ++boxed_constructions == boxed_fail_at ) {
        return 1;  // the allocation refused
    }
    b->box = (int32_t *)TrackedMalloc( sizeof( int32_t ) );
    if ( b->box == NULL ) {
        return 1;
    }
    *b->box = 0;
    return 0;
}
void BoxedDestroy( void *e )
{
    Boxed *b = (Boxed *)e;
    TrackedFree( b->box );
    b->box = NULL;
}
int32_t BoxedSerialize( const void *, MArray * ) { return 0; }
int32_t BoxedDeserialize( void *, const MArray *, int32_t *, bool * ) { return 0; }
int32_t BoxedCopy( void *, const void * ) { return 1; }
void BoxedDump( const void *, int32_t, FILE * ) {}
bool BoxedEqual( const void *a, const void *b ) { return ( (const Boxed *)a )->value == ( (const Boxed *)b )->value; }
const ClassMethods boxed_methods = { BoxedInit, BoxedConstruct, BoxedDestroy, BoxedSerialize, BoxedDeserialize,
                                     BoxedCopy, BoxedDump, BoxedEqual, NULL };

// Maps source value v to a record with value v * 10 and box contents v; it writes through box, so
// it needs a record whose constructor has already run.
int32_t AdaptToBoxed( void *target, const void *source )
{
    Boxed *b = (Boxed *)target;
    const int32_t v = *(const int32_t *)source;
    b->value = v * 10;
    *b->box = v;
    return 0;
}

TEST_F( MTreeTest, AdaptKeepsTheShapeAndTheCurrentNode )
{
    IntTree source;
    BuildSeven( &source.t );
    MTree target;
    MTreeInit( &target );
    MTreeCreate( &target, (int32_t)sizeof( Boxed ), &boxed_methods );
    // Whatever the target held before goes first.
    boxed_constructions = 0;
    boxed_fail_at = -1;
    int32_t stale = 5;
    // Inserts a record with no source data, giving the target a root whose value is then set by
    // hand.
    ASSERT_EQ( SUCCESS, MTreeInsert( &target, NULL ) );
    ( (Boxed *)MTreeGetDataForCurrentNode( &target ) )->value = stale;

    // The adapted tree replaces the stale root, whose construction is still counted below.
    ASSERT_EQ( SUCCESS, MTreeAdapt( &target, &source.t, AdaptToBoxed ) );
    const int32_t ss = MTreeNodeRecordSize( &source.t );
    const int32_t ts = MTreeNodeRecordSize( &target );
    int32_t sd = 0, td = 0;
    const MTreeNode *s = source.t.root;
    const MTreeNode *t = target.root;
    std::vector<int32_t> values, boxes, children;
    // Walks source and target in pre-order in step, comparing child counts and the current node at
    // each position.
    do {
        const Boxed *b = (const Boxed *)MTreeNodeGetData( t );
        values.push_back( b->value );
        boxes.push_back( *b->box );
        children.push_back( t->nb_children );
        EXPECT_EQ( s->nb_children, t->nb_children );
        EXPECT_EQ( s == source.t.current_node, t == target.current_node ) << DataOf( s );
        s = MTreeNodeGetNext( s, ss, &sd, source.t.root );
        t = MTreeNodeGetNext( t, ts, &td, target.root );
    } while ( s != source.t.root );
    EXPECT_EQ( target.root, t ) << "both walks end together";
    EXPECT_EQ( ( std::vector<int32_t>{ 10, 20, 30, 40, 50, 60, 70 } ), values );
    EXPECT_EQ( ( std::vector<int32_t>{ 1, 2, 3, 4, 5, 6, 7 } ), boxes );
    // Child counts in pre-order for 1 to 7: the root has 3, node 2 has 2, node 6 has 1.
    EXPECT_EQ( ( std::vector<int32_t>{ 3, 2, 0, 0, 0, 1, 0 } ), children );
    ASSERT_NE( nullptr, target.current_node );
    // The current node lands on the target's counterpart of 4, whose value is 40.
    EXPECT_EQ( 40, ( (const Boxed *)MTreeNodeGetData( target.current_node ) )->value );
    EXPECT_EQ( 8, boxed_constructions ) << "the stale root and seven new nodes";
    MTreeDestroy( &target );
}

TEST_F( MTreeTest, AdaptFailingPartWayLeavesATreeDestroyFreesWhole )
{
    IntTree source;
    BuildSeven( &source.t );
    // Node 4 of the build, and the first and last nodes for the edges.
    for ( const int32_t fail_at : { 1, 4, 7 } ) {
        SCOPED_TRACE( fail_at );
        const int64_t before = ThreadManagerGetTotalAllocatedMemory();
        MTree target;
        MTreeInit( &target );
        MTreeCreate( &target, (int32_t)sizeof( Boxed ), &boxed_methods );
        boxed_constructions = 0;
        boxed_fail_at = fail_at;
        EXPECT_NE( SUCCESS, MTreeAdapt( &target, &source.t, AdaptToBoxed ) );
        boxed_fail_at = -1;
        // Construction stops at the failing node: no node after it is constructed.
        EXPECT_EQ( fail_at, boxed_constructions ) << "the build stops at the failure";
        // A failed adapt leaves the target empty, not a partial tree.
        EXPECT_TRUE( MTreeIsEmpty( &target ) );
        EXPECT_EQ( nullptr, target.current_node ) << "no current node into freed memory";
        MTreeDestroy( &target );
        // Every node built before the failure, with its box, is freed again.
        EXPECT_EQ( before, ThreadManagerGetTotalAllocatedMemory() ) << "every node and box freed";
    }
}

}  // namespace
