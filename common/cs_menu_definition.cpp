// Menu definitions: the record, its serialized form (laid out in the header)
// and the builders that grow a menu one stack or widget at a time.
#include "cs_menu_definition.h"

#include <cstring>

#include "cs_error.h"
#include "cs_manifest.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "common\\cs_menu_definition.cpp" };

const float menu_button_color[ 3 ] = { 1.0f, 1.0f, 1.0f };
const float menu_control_color[ 3 ] = { 0.25f, 0.25f, 0.25f };

// Heights and widths the simple builders use.
#define MENU_BUTTON_HEIGHT 58
#define MENU_SMALL_HEIGHT 40
#define MENU_SIMPLE_BUTTON_WIDTH 500
#define MENU_TEXT_EDIT_WIDTH 450
#define MENU_LINE_HEIGHT 2
#define MENU_ICON_SIZE 40
#define MENU_SPINNER_BUTTON_WIDTH 42
#define MENU_ALIGN_CENTRE 3


// --- Type operations ---------------------------------------------------------------

void menu_definition_tInit( menu_definition_t *menu )
{
    // Init only puts the record into a known zeroed state and readies its tree and strings.
    // menu_definition_tCreate must still run before any builder, because the node data size and
    // the starting automatic id are set there.
    M_ASSERT( menu != NULL );
    // The memset clears the scalars is_update, next_auto_id and nodes_size, so a menu that is only
    // inited reads as empty with a size of zero.
    memset( menu, 0, sizeof( *menu ) );
    MTreeInit( &menu->tree );
    MStringInit( &menu->on_open_command );
    MStringInit( &menu->on_close_command );
}

int32_t menu_definition_tCreate( menu_definition_t *menu )
{
    M_ASSERT( menu != NULL );
    // Each tree node stores one control_definition_t by value. The class methods table lets the
    // tree create, copy, serialize and destroy those controls.
    MTreeCreate( &menu->tree, (int32_t)sizeof( control_definition_t ), &control_definition_t_class_methods );
    menu->is_update = 0;
    // Automatic ids handed out by MenuGetAutoId start here and rise by one per call.
    menu->next_auto_id = MENU_AUTO_ID_FIRST;
    return SUCCESS;
}

void menu_definition_tDestroy( menu_definition_t *menu )
{
    M_ASSERT( menu != NULL );
    MTreeDestroy( &menu->tree );
    MStringDestroy( &menu->on_open_command );
    MStringDestroy( &menu->on_close_command );
}

// The tree is emptied and the counters are reset, but on_open_command and on_close_command keep
// their text.
void MenuDefinitionEmpty( menu_definition_t *menu )
{
    M_ASSERT( menu != NULL );
    // nodes_size is cleared along with the tree, since it counts the serialized bytes of exactly
    // the nodes in the tree.
    MTreeEmpty( &menu->tree );
    menu->is_update = 0;
    menu->next_auto_id = MENU_AUTO_ID_FIRST;
    menu->nodes_size = 0;
}

int32_t menu_definition_tCopy( menu_definition_t *target, const menu_definition_t *source )
{
    M_ASSERT( target != NULL && source != NULL );
    // Copying onto itself returns at once rather than having MTreeCopy and MStringCopy read from
    // what they are writing.
    if ( target == source ) {
        return SUCCESS;
    }
    if ( MTreeCopy( &target->tree, &source->tree ) != SUCCESS ||
         MStringCopy( &target->on_open_command, &source->on_open_command ) != SUCCESS ||
         MStringCopy( &target->on_close_command, &source->on_close_command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The scalars are copied only after every heap copy has succeeded. nodes_size travels with the
    // tree because it describes that tree's nodes.
    target->is_update = source->is_update;
    target->next_auto_id = source->next_auto_id;
    target->nodes_size = source->nodes_size;
    return SUCCESS;
}

int32_t menu_definition_tSerialize( const menu_definition_t *menu, MArray *bytes )
{
    M_ASSERT( menu != NULL && bytes != NULL );
    // The order here (tree, one byte of is_update, four bytes of next_auto_id, then the two
    // command strings) must match menu_definition_tDeserialize field for field. nodes_size is not
    // written, because it is measured again from the cursor on read.
    if ( MTreeSerialize( &menu->tree, bytes ) != SUCCESS ||
         MArrayUint8AppendUint8( bytes, menu->is_update ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, menu->next_auto_id ) != SUCCESS ||
         MStringSerialize( &menu->on_open_command, bytes ) != SUCCESS ||
         MStringSerialize( &menu->on_close_command, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Only stacks hold children: the builders append to the current node, which
// is always a stack, and the client's layout relies on it.
static int32_t CheckNodeShape( const MTreeNodeVisit *visit, void *context )
{
    (void)context;
    // The root has no parent data and always passes. Any other node fails as soon as its parent is
    // not a stack, and that nonzero result is what MenuTreeIsBuildable tests against.
    if ( visit->parent_data != NULL && !ControlIsStack( (const control_definition_t *)visit->parent_data ) ) {
        return 1;
    }
    return 0;
}

// The tree as read must be one the builders could have made, or building on
// it later would trip their invariants.
static bool MenuTreeIsBuildable( const menu_definition_t *menu )
{
    const MTree *tree = &menu->tree;
    // An empty tree is buildable: the first StackStart will create the root.
    if ( tree->root == NULL ) {
        return true;
    }
    // A non-empty tree with no current node is refused, because every builder adds to the current
    // node.
    if ( tree->current_node == NULL ) {
        return false;
    }
    // The current node must be a stack, because MenuDefinitionAddItem and
    // MenuDefinitionFindAndValidateCurrentContainer assert that it is.
    if ( !ControlIsStack( (const control_definition_t *)MTreeGetDataForCurrentNode( tree ) ) ) {
        return false;
    }
    return MTreeForEach( tree, CheckNodeShape, NULL ) == 0;
}

// Reads the fields in the order menu_definition_tSerialize wrote them and clears *valid when the
// bytes do not form a buildable menu. It returns nonzero only for failures other than bad input;
// bad input is reported through *valid alone.
int32_t menu_definition_tDeserialize( menu_definition_t *menu, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( menu != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // An earlier reader in the same stream already found bad bytes, so nothing is read and the
    // cursor stays where it is.
    if ( !*valid ) {
        return SUCCESS;
    }
    // The tree's form is its 8-byte header, then the nodes.
    const int32_t tree_start = *cursor;
    // On a hard failure the tree is emptied so that a half-read tree cannot be used.
    if ( MTreeDeserialize( &menu->tree, bytes, cursor, valid ) != SUCCESS ) {
        MTreeEmpty( &menu->tree );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // nodes_size is the bytes the tree took, less its header. For example, a tree read from cursor
    // 20 to cursor 128 gives 128 - 20 - 8 = 100. An empty tree counts as 0, which matches
    // MenuNodesSerializedSize.
    menu->nodes_size = MTreeIsEmpty( &menu->tree ) ? 0 : *cursor - tree_start - 8;
    // This shape check runs only while the input still looks valid, and it is what lets later
    // builders trust their asserts on a loaded menu.
    if ( *valid && !MenuTreeIsBuildable( menu ) ) {
        *valid = false;
    }
    // These two reads take the same cursor and valid flag. Once *valid is false the later values
    // are not relied on, because the last block empties the tree.
    MArrayUint8ReadUint8( bytes, cursor, valid, &menu->is_update );
    MArrayUint8ReadInt32( bytes, cursor, valid, &menu->next_auto_id );
    // An id at the limit would end the program at the next automatic id.
    if ( *valid && menu->next_auto_id == INT32_MAX ) {
        *valid = false;
    }
    // A failing string read is a hard error, like a failing tree read, and the tree is emptied
    // before returning.
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &menu->on_open_command ) != SUCCESS ||
         MArrayUint8ReadStringField( bytes, cursor, valid, &menu->on_close_command ) != SUCCESS ) {
        MTreeEmpty( &menu->tree );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        // Whatever was read is not a menu; leave nothing a careless caller
        // could show or build on.
        MTreeEmpty( &menu->tree );
    }
    return SUCCESS;
}

static void DumpLabel( FILE *file, int32_t indentation, const char *label )
{
    // The label is right-aligned in a field as wide as indentation, using printf's "%*s", and is
    // followed by ": ".
    fprintf( file, "%*s: ", (int)indentation, label );
    // The flush pushes out each label at once, before the nested dump that follows writes to the
    // same file.
    fflush( file );
}

void menu_definition_tDump( const menu_definition_t *menu, int32_t indentation, FILE *file )
{
    M_ASSERT( menu != NULL && file != NULL );
    DumpLabel( file, indentation, "tree" );
    // The tree and strings are dumped four columns deeper than their labels.
    MTreeDump( &menu->tree, indentation + 4, file );
    // The is_update and next_auto_id labels are printed without values.
    DumpLabel( file, indentation, "is_update" );
    DumpLabel( file, indentation, "next_auto_id" );
    DumpLabel( file, indentation, "on_open_command" );
    MStringDump( &menu->on_open_command, indentation + 4, file );
    DumpLabel( file, indentation, "on_close_command" );
    MStringDump( &menu->on_close_command, indentation + 4, file );
}

bool menu_definition_tIsEqual( const menu_definition_t *a, const menu_definition_t *b )
{
    // NULL is never equal to anything, not even another NULL.
    if ( a == NULL || b == NULL ) {
        return false;
    }
    // The same record is equal to itself without any walk of the tree.
    if ( a == b ) {
        return true;
    }
    // Two menus are compared node by node: same shape, same current position,
    // equal controls.
    return MTreeIsEqual( &a->tree, &b->tree ) && a->is_update == b->is_update &&
           a->next_auto_id == b->next_auto_id && MStringIsEqual( &a->on_open_command, &b->on_open_command ) &&
           MStringIsEqual( &a->on_close_command, &b->on_close_command );
}

int32_t menu_definition_tMemorySize( const menu_definition_t *menu )
{
    M_ASSERT( menu != NULL );
    // MTreeMemorySize's result is taken less sizeof(MTree), since sizeof(menu_definition_t)
    // already counts the tree struct held inside the record. Only the strings' heap sizes are
    // added, because their structs are likewise inside the record.
    return (int32_t)sizeof( menu_definition_t ) + MTreeMemorySize( &menu->tree ) - (int32_t)sizeof( MTree ) +
           MStringHeapSize( &menu->on_open_command ) + MStringHeapSize( &menu->on_close_command );
}

// --- Checks --------------------------------------------------------------------------

bool MenuDefinitionIsEmpty( const menu_definition_t *menu )
{
    M_ASSERT( menu != NULL );
    // Emptiness is judged by the root alone, whatever the current node is.
    return menu->tree.root == NULL;
}

// Places a heads-up display's root stack at 0, 0 with the given width and MENU_HUD_HEIGHT_REF as
// its height. On refusal, *why names the reason; on success it is set to NULL.
bool MenuDefinitionFinalizeHud( menu_definition_t *menu, int16_t width_ref, const char **why )
{
    M_ASSERT( menu != NULL && why != NULL );
    if ( menu->tree.root == NULL ) {
        *why = "a heads-up display without a root";
        return false;
    }
    control_definition_t *root = (control_definition_t *)MTreeNodeGetData( menu->tree.root );
    // Only a stack root is resized, matching the rule that only stacks hold children.
    if ( !ControlIsStack( root ) ) {
        *why = "a heads-up display whose root is no stack";
        return false;
    }
    root->x_ref = 0;
    root->y_ref = 0;
    root->width_ref = width_ref;
    root->height_ref = MENU_HUD_HEIGHT_REF;
    *why = NULL;
    return true;
}

bool MenuCurrentContainerExists( const menu_definition_t *menu )
{
    // Reads whether the current node exists and is a stack, which is the condition
    // MenuDefinitionAddItem needs in order to append a child.
    M_ASSERT( menu != NULL );
    const control_definition_t *container = (const control_definition_t *)MTreeGetDataForCurrentNode( &menu->tree );
    return container != NULL && ControlIsStack( container );
}

bool MenuLastControlExists( const menu_definition_t *menu )
{
    M_ASSERT( menu != NULL );
    // A current node alone is enough here, because MTreeNodeGetDataForChildNode falls back to the
    // current node when it has no children.
    return menu->tree.current_node != NULL;
}

bool MenuAutoIdIsAvailable( const menu_definition_t *menu )
{
    M_ASSERT( menu != NULL );
    // INT32_MAX is kept out of reach: MenuGetAutoId asserts against it, and deserializing rejects
    // it.
    return menu->next_auto_id != INT32_MAX;
}

bool MenuCanAddItem( const menu_definition_t *menu, const control_definition_t *control_template, int32_t type )
{
    M_ASSERT( menu != NULL && control_template != NULL );
    // The type and the template's drag and drop settings are checked before the tree is looked at,
    // so a bad request is refused even on an empty menu.
    if ( !ControlTypeIsValid( type ) || !ControlDefinitionDragDropIsValid( control_template ) ) {
        return false;
    }
    if ( menu->tree.current_node == NULL ) {
        // A widget here only clears success.
        return true;
    }
    // With a current node, it must be a stack, because MenuDefinitionAddItem asserts that before
    // appending.
    return MenuCurrentContainerExists( menu );
}

bool MenuCanAddWidget( const menu_definition_t *menu, const control_definition_t *control_template, int32_t type )
{
    M_ASSERT( menu != NULL && control_template != NULL );
    // Only widget types pass here. Stacks go through MenuCanStartStack instead.
    if ( !ControlWidgetTypeIsValid( type ) || !ControlDefinitionDragDropIsValid( control_template ) ) {
        return false;
    }
    // With no current node this still returns true; the add that follows then sets success to
    // false instead of inserting a widget.
    return menu->tree.current_node == NULL || MenuCurrentContainerExists( menu );
}

bool MenuCanStartStack( const menu_definition_t *menu, int32_t stack_type )
{
    M_ASSERT( menu != NULL );
    // With no current node a stack may be started, and MenuDefinitionAddItem then inserts it
    // without a parent.
    if ( !ControlStackTypeIsValid( stack_type ) ) {
        return false;
    }
    return menu->tree.current_node == NULL || MenuCurrentContainerExists( menu );
}

// --- Finding things ------------------------------------------------------------------

int64_t MenuNodesSerializedSize( const menu_definition_t *menu )
{
    // A tree emptied on its own (the client empties its shown menu's) has
    // no nodes left to count.
    return MTreeIsEmpty( &menu->tree ) ? 0 : menu->nodes_size;
}

// Each node costs 8 bytes beyond its control's own serialized size. MenuDefinitionAddItem adds
// this amount to nodes_size for every insert.
int64_t MenuNodeSerializedSize( const control_definition_t *control )
{
    return 8 + control_definition_tSerializedSize( control );
}

// Counts the steps from the current node up to the root. A current root gives 0, a stack one level
// down gives 1, and no current node gives -1.
int32_t MenuCurrentContainerDepth( const menu_definition_t *menu )
{
    int32_t depth = -1;
    for ( const MTreeNode *node = menu->tree.current_node; node != NULL; node = node->parent ) {
        depth++;
    }
    return depth;
}

// Returns the current stack. success may be NULL only when the caller knows a current node exists,
// because the empty case asserts on it.
control_definition_t *MenuDefinitionFindAndValidateCurrentContainer( menu_definition_t *menu, bool *success )
{
    M_ASSERT( menu != NULL );
    control_definition_t *container = (control_definition_t *)MTreeGetDataForCurrentNode( &menu->tree );
    if ( container == NULL ) {
        M_ASSERT( success );
        *success = false;
        return NULL;
    }
    // A current node that is not a stack breaks the builders' rule, so it is asserted against
    // instead of reported.
    M_ASSERT( ControlIsStack( container ) );
    if ( success != NULL ) {
        *success = true;
    }
    return container;
}

// Returns the last child of the current node. If the current node has no children yet, it returns
// the current node itself. Right after StackStart that is the new stack; right after
// MenuDefinitionAddItem it is the control just added.
control_definition_t *MTreeNodeGetDataForChildNode( menu_definition_t *menu )
{
    M_ASSERT( menu != NULL );
    MTreeNode *node = menu->tree.current_node;
    if ( node == NULL ) {
        return NULL;
    }
    if ( node->nb_children == 0 ) {
        return (control_definition_t *)MTreeNodeGetData( node );
    }
    // The index nb_children - 1 picks the newest child, because inserts append. For example, 3
    // children give index 2.
    return (control_definition_t *)MTreeNodeGetDataForChildNode( &menu->tree, node, node->nb_children - 1 );
}

int32_t MenuGetAutoId( menu_definition_t *menu )
{
    M_ASSERT( menu != NULL );
    M_ASSERT( menu->next_auto_id != INT32_MAX );
    // The post-increment returns the current id and moves the counter on. Two calls starting from
    // MENU_AUTO_ID_FIRST give it and then the next id.
    return menu->next_auto_id++;
}

// --- Adding controls -------------------------------------------------------------------

int32_t MenuDefinitionAddItem( menu_definition_t *menu, const control_definition_t *control_template, int32_t type,
                               int32_t image_resource_id, int16_t width, int16_t height,
                               uint8_t horizontal_alignment, uint8_t vertical_alignment, const float *color,
                               bool *success, bool scrollable )
{
    // Builds a control from the template plus the given type, image, size, alignments and colour,
    // and appends it under the current stack. A stack type added while there is no current node is
    // inserted without a parent.
    M_ASSERT( menu != NULL && control_template != NULL && color != NULL );
    M_ASSERT( ControlTypeIsValid( type ) );
    void *current_node_data = MTreeGetDataForCurrentNode( &menu->tree );
    // With no current node a widget cannot be placed. success is cleared and SUCCESS is returned
    // with nothing added, so success must be non-NULL here.
    if ( current_node_data == NULL ) {
        if ( ControlWidgetTypeIsValid( type ) ) {
            M_ASSERT( success );
            *success = false;
            return SUCCESS;
        }
    } else {
        M_ASSERT( ControlIsStack( (const control_definition_t *)current_node_data ) );
    }
    if ( success != NULL ) {
        *success = true;
    }

    control_definition_t control_definition2;
    // The control starts from defaults, and only the fields listed below come from the template.
    // Others, such as entries or id, must be set on the inserted node afterwards, as
    // MenuDefinitionAddDropdownList does.
    control_definition_tInit( &control_definition2 );
    control_definition_tCreate( &control_definition2 );
    if ( MStringCopy( &control_definition2.text, &control_template->text ) != SUCCESS ||
         MStringCopy( &control_definition2.action, &control_template->action ) != SUCCESS ||
         MStringCopy( &control_definition2.drag_action, &control_template->drag_action ) != SUCCESS ||
         MStringCopy( &control_definition2.drop_action, &control_template->drop_action ) != SUCCESS ) {
        // control_definition2 is destroyed on the failure path as well, so strings already copied
        // are not left behind.
        control_definition_tDestroy( &control_definition2 );
        ERROR_PUSH_TRACE();
        return 1;
    }
    control_definition2.x_ref = control_template->x_ref;
    control_definition2.y_ref = control_template->y_ref;
    control_definition2.enabled = control_template->enabled;
    control_definition2.drop_zone_id = control_template->drop_zone_id;
    control_definition2.drag_target_zone_mask = control_template->drag_target_zone_mask;
    control_definition2.style = control_template->style;

    control_definition2.type = type;
    control_definition2.image_resource_id = image_resource_id;
    control_definition2.width_ref = width;
    control_definition2.height_ref = height;
    control_definition2.horizontal_alignment = horizontal_alignment;
    control_definition2.vertical_alignment = vertical_alignment;
    control_definition2.color[ 0 ] = color[ 0 ];
    control_definition2.color[ 1 ] = color[ 1 ];
    control_definition2.color[ 2 ] = color[ 2 ];
    control_definition2.scrollable = scrollable ? 1 : 0;
    // A control is selectable when it has an action, or when it is a text edit, which takes input
    // even without one. For example, a label made from a template with an action becomes
    // selectable.
    control_definition2.selectable =
        ( !MStringIsEmpty( &control_definition2.action ) || type == CONTROL_TEXTEDIT ) ? 1 : 0;

    // A drag mask requires a drag action, and a drop zone requires a drop action.
    if ( control_definition2.drag_target_zone_mask != 0 ) {
        M_ASSERT( ! MStringIsEmpty( & control_definition2.drag_action ) );
    }
    if ( control_definition2.drop_zone_id != 0 ) {
        M_ASSERT( ! MStringIsEmpty( & control_definition2.drop_action ) );
    }

    // The control is ours to give: moved into the tree, not copied again.
    const int64_t size = MenuNodesSerializedSize( menu ) + MenuNodeSerializedSize( &control_definition2 );
    // nodes_size changes only after the insert succeeds, so a failed insert leaves the count
    // matching the tree.
    int32_t result = MTreeInsertTake( &menu->tree, &control_definition2 );
    // control_definition2 is destroyed on both outcomes; after the take, this releases only what
    // the tree did not take.
    control_definition_tDestroy( &control_definition2 );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    menu->nodes_size = size;
    return SUCCESS;
}

// The simple builders' step: the template keeps the default position -1, -1,
// which lets the container place the control.
int32_t MenuDefinitionAddItemAutoPosition( menu_definition_t *menu, const control_definition_t *control_template,
                                           int32_t type, int16_t width, int16_t height, uint8_t horizontal_alignment,
                                           const float *color )
{
    // Passes -1 as the image resource, 0 as vertical alignment and NULL as success, so it is meant
    // for callers that already have a current stack or are adding a stack.
    if ( MenuDefinitionAddItem( menu, control_template, type, -1, width, height, horizontal_alignment, 0, color, NULL,
                                false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Adds a stack and makes it the current container.
static int32_t StackStart( menu_definition_t *menu, int32_t stack_type, int16_t width, int16_t height,
                           uint8_t horizontal_alignment, bool scrollable )
{
    M_ASSERT( ControlStackTypeIsValid( stack_type ) );
    // Whether the tree was empty must be read before the insert, because afterwards the root
    // exists either way.
    bool was_empty = menu->tree.root == NULL;
    control_definition_t empty_template;
    control_definition_tInit( &empty_template );
    control_definition_tCreate( &empty_template );
    // The stack gets the control colour, the given alignment and scrollable flag, and nothing from
    // a template.
    int32_t result = MenuDefinitionAddItem( menu, &empty_template, stack_type, -1, width, height,
                                            horizontal_alignment, 0, menu_control_color, NULL, scrollable );
    control_definition_tDestroy( &empty_template );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A new root is already current; otherwise step into the new last child.
    if ( !was_empty ) {
        MTreeNode *parent = menu->tree.current_node;
        M_ASSERT( parent != NULL && parent->nb_children > 0 );
        // Children are stored as consecutive records of MTreeNodeRecordSize bytes. The last one
        // starts at (nb_children - 1) times that size; with 3 children, for example, it is 2
        // records past children.
        menu->tree.current_node =
            (MTreeNode *)( parent->children +
                           (size_t)( parent->nb_children - 1 ) * (size_t)MTreeNodeRecordSize( &menu->tree ) );
    }
    return SUCCESS;
}

// Entering the new stack means every builder call until the matching MenuDefinitionStackEnd
// appends inside it.
int32_t MenuDefinitionStackStart( menu_definition_t *menu, int32_t stack_type, int16_t width, int16_t height,
                                  uint8_t horizontal_alignment )
{
    M_ASSERT( menu != NULL );
    M_ASSERT( ControlStackTypeIsValid( stack_type ) );
    if ( StackStart( menu, stack_type, width, height, horizontal_alignment, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuDefinitionStackStartScrollable( menu_definition_t *menu, int16_t width, int16_t height,
                                            uint8_t horizontal_alignment )
{
    M_ASSERT( menu != NULL );
    // A scrollable stack is always vertical here.
    if ( StackStart( menu, CONTROL_STACK_VERTICAL, width, height, horizontal_alignment, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Climbs back to the parent of the current node, closing the stack opened by the matching start
// call.
void MenuDefinitionStackEnd( menu_definition_t *menu, bool *success )
{
    M_ASSERT( menu != NULL );
    // With no current node there is nothing to close. success is cleared, so a caller that may
    // reach this must pass it.
    if ( menu->tree.current_node == NULL ) {
        M_ASSERT( success );
        *success = false;
        return;
    }
    bool moved = false;
    // Whether the tree actually moved is ignored; success is reported even when the current node
    // had no parent to climb to.
    MTreeSetCurrentToParent( &menu->tree, &moved );
    if ( success != NULL ) {
        *success = true;
    }
}

// Opens a centred vertical root-level stack with the menu background, ready for the SimpleMenuAdd
// calls.
int32_t SimpleMenuStart( menu_definition_t *menu, int16_t width, int16_t height )
{
    M_ASSERT( menu != NULL );
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, width, height, MENU_ALIGN_CENTRE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The background goes on the current node, which at this point is the stack just started.
    MenuCurrentControlSetBackground( menu, MENU_BACKGROUND_RESOURCE_ID );
    bool success = false;
    // Padding of 30, 30, 40, 40 grows a set size by 60 across and 80 down, so a 500 by 300 request
    // becomes 560 by 380, with the inner room unchanged.
    MenuCurrentContainerSetPadding( menu, &success, 30, 30, 40, 40 );
    M_ASSERT( success );
    return SUCCESS;
}

// A template with the given text and action; everything else default.
static int32_t MakeTemplate( control_definition_t *control_template, const MString *text, const MString *action )
{
    // The template is inited and created here, so the caller passes raw storage. On failure it is
    // already destroyed, and the caller must not destroy it again.
    control_definition_tInit( control_template );
    control_definition_tCreate( control_template );
    if ( MStringCopy( &control_template->text, text ) != SUCCESS ||
         MStringCopy( &control_template->action, action ) != SUCCESS ) {
        control_definition_tDestroy( control_template );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Adds an auto-placed control made from a default template with the given
// text and action, style and enabled flag.
static int32_t AddFromTemplate( menu_definition_t *menu, const MString *text, const MString *action, int32_t type,
                                int16_t width, int16_t height, uint8_t horizontal_alignment, const float *color,
                                int32_t style, bool enabled )
{
    M_ASSERT( menu != NULL );
    control_definition_t control_template;
    // A failing MakeTemplate has already released the template, so this path returns without a
    // destroy.
    if ( MakeTemplate( &control_template, text, action ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    control_template.style = style;
    control_template.enabled = enabled ? 1 : 0;
    // The template is destroyed whatever the add returned, and only then is the result checked.
    const int32_t result = MenuDefinitionAddItemAutoPosition( menu, &control_template, type, width, height,
                                                              horizontal_alignment, color );
    control_definition_tDestroy( &control_template );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t SimpleMenuAddLabelWidth( menu_definition_t *menu, const MString *text, int16_t width )
{
    // A centred label of the given width at the small height, with no action, so
    // MenuDefinitionAddItem leaves it unselectable.
    return AddFromTemplate( menu, text, NULL, CONTROL_LABEL, width, MENU_SMALL_HEIGHT, MENU_ALIGN_CENTRE,
                            menu_control_color, 0, true );
}

int32_t SimpleMenuAddLabel( menu_definition_t *menu, const MString *text )
{
    // Unlike SimpleMenuAddLabelWidth, this label passes 0 as its horizontal alignment.
    return AddFromTemplate( menu, text, NULL, CONTROL_LABEL, MENU_SIMPLE_BUTTON_WIDTH, MENU_SMALL_HEIGHT, 0,
                            menu_control_color, 0, true );
}

int32_t SimpleMenuAddTextEdit( menu_definition_t *menu, const MString *action )
{
    // A text edit has no text, only its action. It is selectable even if the action is empty,
    // because of its type.
    return AddFromTemplate( menu, NULL, action, CONTROL_TEXTEDIT, MENU_TEXT_EDIT_WIDTH, MENU_BUTTON_HEIGHT, 0,
                            menu_control_color, 0, true );
}

int32_t SimpleMenuAddButton( menu_definition_t *menu, const MString *text, const MString *command )
{
    // A button at the standard width and height, in the button colour, with style 0.
    return AddFromTemplate( menu, text, command, CONTROL_BUTTON, MENU_SIMPLE_BUTTON_WIDTH, MENU_BUTTON_HEIGHT,
                            MENU_ALIGN_CENTRE, menu_button_color, 0, true );
}

int32_t SimpleMenuAddButtonWidth( menu_definition_t *menu, const MString *text, const MString *command,
                                  int16_t width, int32_t style, bool small, bool enabled )
{
    // small chooses MENU_SMALL_HEIGHT (40) instead of MENU_BUTTON_HEIGHT (58).
    return AddFromTemplate( menu, text, command, CONTROL_BUTTON, width, small ? MENU_SMALL_HEIGHT : MENU_BUTTON_HEIGHT,
                            MENU_ALIGN_CENTRE, menu_button_color, style, enabled );
}

// The caller's template is used as it stands, so its text, action, drag and drop settings all
// carry over.
int32_t SimpleMenuAddButtonCentered( menu_definition_t *menu, const control_definition_t *control_template )
{
    M_ASSERT( menu != NULL && control_template != NULL );
    if ( MenuDefinitionAddItemAutoPosition( menu, control_template, CONTROL_BUTTON, MENU_SIMPLE_BUTTON_WIDTH,
                                            MENU_BUTTON_HEIGHT, MENU_ALIGN_CENTRE, menu_button_color ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Adds a widget to the current stack, filling in a size and colour when none is given. A missing
// stack is reported through *success instead of an assert.
int32_t MenuDefinitionAddItemDragDropSimpleProtected( menu_definition_t *menu, int32_t type,
                                                      int32_t image_resource_id,
                                                      const control_definition_t *control_template,
                                                      uint8_t horizontal_alignment, int16_t width, int16_t height,
                                                      bool *success )
{
    M_ASSERT( menu != NULL && control_template != NULL && success != NULL );
    control_definition_t *control_container = MenuDefinitionFindAndValidateCurrentContainer( menu, success );
    // No current stack: *success is already false, and nothing is added.
    if ( !*success ) {
        return SUCCESS;
    }
    M_ASSERT( control_container );
    M_ASSERT( ControlWidgetTypeIsValid( type ) );
    // A height below 1 takes a default: 2 for a line and 40 for anything else.
    if ( height < 1 ) {
        height = type == CONTROL_LINE ? MENU_LINE_HEIGHT : MENU_SMALL_HEIGHT;
    }
    // A width below 1 takes a default: 40 for the image kinds, otherwise the container's
    // width_ref. A line in a 500-wide stack, for example, becomes 500 wide.
    if ( width < 1 ) {
        bool is_image = type == CONTROL_IMAGE || type == CONTROL_IMAGEBUTTON || type == CONTROL_IMAGEBUTTON_ALT;
        width = is_image ? MENU_ICON_SIZE : control_container->width_ref;
    }
    // Only buttons get the button colour; every other widget gets the control colour.
    const float *color = type == CONTROL_BUTTON ? menu_button_color : menu_control_color;
    if ( MenuDefinitionAddItem( menu, control_template, type, image_resource_id, width, height, horizontal_alignment,
                                0, color, success, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuDefinitionAddItemDragDropSimple( menu_definition_t *menu, int32_t type, int32_t image_resource_id,
                                             const control_definition_t *control_template,
                                             uint8_t horizontal_alignment, int16_t width, int16_t height )
{
    // A missing stack is not reported to the caller; the assert below insists that one existed.
    bool success_unused = false;
    if ( MenuDefinitionAddItemDragDropSimpleProtected( menu, type, image_resource_id, control_template,
                                                       horizontal_alignment, width, height,
                                                       &success_unused ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( success_unused );
    return SUCCESS;
}

// Widgets that take nothing but the defaults from a template of their own.
static int32_t AddWidgetWithEmptyTemplate( menu_definition_t *menu, int32_t type, int32_t image_resource_id,
                                           uint8_t horizontal_alignment, int16_t width, int16_t height )
{
    // This template has only default fields, so the widget takes its text, actions and style from
    // nowhere but the defaults.
    control_definition_t empty_template;
    control_definition_tInit( &empty_template );
    control_definition_tCreate( &empty_template );
    int32_t result = MenuDefinitionAddItemDragDropSimple( menu, type, image_resource_id, &empty_template,
                                                          horizontal_alignment, width, height );
    control_definition_tDestroy( &empty_template );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuDefinitionAddLine( menu_definition_t *menu )
{
    M_ASSERT( menu != NULL );
    // A width of 0 makes the line span the container's width_ref, at a height of 2.
    if ( AddWidgetWithEmptyTemplate( menu, CONTROL_LINE, -1, 0, 0, MENU_LINE_HEIGHT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuDefinitionAddLabel( menu_definition_t *menu, const control_definition_t *control_template, int16_t width,
                                int16_t height )
{
    M_ASSERT( menu != NULL && control_template != NULL );
    // The label keeps the template's own horizontal alignment. A width or height below 1 takes the
    // defaults chosen in MenuDefinitionAddItemDragDropSimpleProtected.
    if ( MenuDefinitionAddItemDragDropSimple( menu, CONTROL_LABEL, -1, control_template,
                                              control_template->horizontal_alignment, width, height ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuDefinitionAddButton( menu_definition_t *menu, const control_definition_t *control_template, int16_t width )
{
    M_ASSERT( menu != NULL && control_template != NULL );
    // The button height is always MENU_BUTTON_HEIGHT; only the width comes from the caller.
    if ( MenuDefinitionAddItemDragDropSimple( menu, CONTROL_BUTTON, -1, control_template,
                                              control_template->horizontal_alignment, width,
                                              MENU_BUTTON_HEIGHT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuDefinitionAddTextEdit( menu_definition_t *menu, const control_definition_t *control_template,
                                   int16_t width, int16_t height )
{
    M_ASSERT( menu != NULL && control_template != NULL );
    // The height is passed through, so 0 gives the small default.
    if ( MenuDefinitionAddItemDragDropSimple( menu, CONTROL_TEXTEDIT, -1, control_template,
                                              control_template->horizontal_alignment, width, height ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuDefinitionAddDropdownList( menu_definition_t *menu, const control_definition_t *control_template,
                                       int16_t width, int32_t selected_entry )
{
    M_ASSERT( menu != NULL && control_template != NULL );
    // The list is added first and then filled in, because MenuDefinitionAddItem copies no entries
    // from the template.
    if ( MenuDefinitionAddItemDragDropSimple( menu, CONTROL_DROPDOWNLIST, -1, control_template,
                                              control_template->horizontal_alignment, width,
                                              MENU_SMALL_HEIGHT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The newly added list is the last child of the current stack, and it is what this lookup
    // returns.
    control_definition_t *list = MTreeNodeGetDataForChildNode( menu );
    M_ASSERT( list != NULL );
    if ( MArrayCopy( &list->entries, &control_template->entries ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // selected_entry is stored as given and not checked against the number of entries.
    list->selected_entry = selected_entry;
    return SUCCESS;
}

// Wraps an icon and a label in a horizontal row inside the current stack and puts the template's
// actions on the row itself. The current stack is the same one again on return.
int32_t MenuDefinitionAddIconLabelCombo2( menu_definition_t *menu, const control_definition_t *control_template,
                                          int32_t image_resource_id, bool selectable, bool big, bool distribute,
                                          bool style_flag )
{
    M_ASSERT( menu != NULL && control_template != NULL );
    bool success = false;
    control_definition_t *container = MenuDefinitionFindAndValidateCurrentContainer( menu, &success );
    M_ASSERT( container );
    // The row takes the container's inner width, so it fills the stack across.
    int16_t w = ControlGetInnerWidth( container );
    int16_t h = big ? MENU_BUTTON_HEIGHT : MENU_SMALL_HEIGHT;

    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, w, h, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // After StackStart the current node is the new row, so this returns the row and not the outer
    // stack.
    control_definition_t *row = MenuDefinitionFindAndValidateCurrentContainer( menu, &success );
    row->selectable = selectable ? 1 : 0;
    // distribute sets state_distribute on the row; otherwise the row falls through like its
    // children.
    if ( distribute ) {
        row->state_distribute = 1;
    } else {
        row->state_fallthrough = 1;
    }
    if ( style_flag ) {
        row->style = 128;
    }
    // Spacing between icon and label is 2 for big rows and 20 for small ones.
    MenuCurrentContainerSetSpacing( menu, &success, big ? 2 : 20, 0 );

    if ( AddWidgetWithEmptyTemplate( menu, CONTROL_IMAGEBUTTON, image_resource_id,
                                     control_template->horizontal_alignment, MENU_ICON_SIZE,
                                     MENU_ICON_SIZE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // SetPadding grows a set size by the padding, so 9 on each side turns the 40 by 40 icon into
    // 58 by 58.
    if ( big ) {
        // Grows the icon to 58 x 58 around its 40 x 40 image.
        MenuLastControlSetPadding( menu, 9, 9, 9, 9 );
    }
    // The icon is the last child of the row, and its flags are set after the insert because
    // AddItem gives it none of them.
    control_definition_t *icon = MTreeNodeGetDataForChildNode( menu );
    icon->selectable = selectable ? 1 : 0;
    icon->state_fallthrough = 1;
    if ( style_flag ) {
        icon->style = 128;
    }

    // Example: a 500-wide row that is big gives a 440-wide label, so 58 + 2 + 440 fills the 500.
    int16_t label_width = (int16_t)( w - ( big ? 60 : 78 ) );
    if ( MenuDefinitionAddLabel( menu, control_template, label_width, h ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The label copies the template's action, which alone would make it selectable; this
    // assignment replaces that with the caller's choice.
    control_definition_t *label = MTreeNodeGetDataForChildNode( menu );
    label->selectable = selectable ? 1 : 0;
    label->state_fallthrough = 1;
    if ( style_flag ) {
        label->style = 128;
    }

    // The commands go on the row as a whole, whose current position is still the row at this
    // point.
    if ( MenuCurrentContainerSetCommands( menu, &control_template->action, &control_template->drag_action,
                                          &control_template->drop_action, control_template->drag_target_zone_mask,
                                          control_template->drop_zone_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Closing the row returns the current node to the stack the row was added to.
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

int32_t MenuDefinitionAddIconLabelCombo( menu_definition_t *menu, const control_definition_t *control_template,
                                         int32_t image_resource_id, bool selectable, bool big, bool style_flag )
{
    // Always distributes state over the row, passing distribute as true.
    if ( MenuDefinitionAddIconLabelCombo2( menu, control_template, image_resource_id, selectable, big, true,
                                           style_flag ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// One spinner button running "! menu_adjust_number( id, delta );".
static int32_t AddSpinnerButton( menu_definition_t *menu, const char *caption, int32_t id, float delta,
                                 int32_t style, bool enabled )
{
    MString text;
    MString command;
    MStringInit( &text );
    MStringInit( &command );
    int32_t result = MStringCopyChars( &text, caption );
    if ( result == SUCCESS ) {
        // %f prints six decimals, so id 7 and delta -5 give "! menu_adjust_number( 7, -5.000000
        // );".
        result = MStringPrintf2( true, &command, "! menu_adjust_number( %d, %f );", id, (double)delta );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuAddButtonWidth( menu, &text, &command, MENU_SPINNER_BUTTON_WIDTH, style, true, enabled );
    }
    // Both strings are destroyed on every path, including a failed copy or print.
    MStringDestroy( &text );
    MStringDestroy( &command );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Builds a row of four step buttons around a numeric text edit, all tied to one automatic id. The
// caller's template is emptied along the way.
int32_t MenuDefinitionAddSpinnerCombo( menu_definition_t *menu, control_definition_t *control_template, int16_t width,
                                       const number_format_t *number_format )
{
    M_ASSERT( menu != NULL && control_template != NULL && number_format != NULL );
    // enabled is read before the template is emptied below, and the template's enabled flag is
    // what all four buttons share.
    bool enabled = control_template->enabled != 0;
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, width, MENU_SMALL_HEIGHT, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    bool success = false;
    MenuCurrentContainerSetSpacing( menu, &success, 0, 0 );
    // One id links the edit and the buttons: each button's command names this id, and the edit
    // carries it.
    int32_t n = MenuGetAutoId( menu );
    float step = number_format->step;

    // The outer buttons step by ten times step and the inner ones by step. With step 0.5, for
    // example, the deltas run -5, -0.5, 0.5 and 5.
    if ( AddSpinnerButton( menu, "<", n, -10.0f * step, 2, enabled ) != SUCCESS ||
         AddSpinnerButton( menu, "-", n, -step, 3, enabled ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Four 42-wide buttons leave width - 168 for the edit; a 300-wide spinner gives a 132-wide
    // edit.
    int16_t edit_width = (int16_t)( width - 4 * MENU_SPINNER_BUTTON_WIDTH );
    if ( MenuDefinitionAddTextEdit( menu, control_template, edit_width, MENU_SMALL_HEIGHT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The edit is the row's newest child; its numeric settings are set here because AddItem copies
    // none of them.
    control_definition_t *edit = MTreeNodeGetDataForChildNode( menu );
    edit->id = n;
    edit->enforce_numeric = 1;
    edit->nb_decimals = number_format->decimals;
    edit->has_range = 1;
    edit->range_min = number_format->min;
    edit->range_max = number_format->max;
    // The template is emptied once the edit holds its copy, which is why this function takes it
    // non-const.
    ControlDefinitionEmpty( control_template );

    if ( AddSpinnerButton( menu, "+", n, step, 3, enabled ) != SUCCESS ||
         AddSpinnerButton( menu, ">", n, 10.0f * step, 1, enabled ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Closing the row makes the caller's stack current again.
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

// --- Adjusting the current container ---------------------------------------------------

void MenuCurrentContainerSetSpacing( menu_definition_t *menu, bool *success, int16_t x, int16_t y )
{
    M_ASSERT( menu != NULL );
    // With no current stack, *success is cleared and nothing changes; success may be NULL only
    // when a stack exists.
    control_definition_t *container = MenuDefinitionFindAndValidateCurrentContainer( menu, success );
    if ( container == NULL ) {
        return;
    }
    container->spacing_x = x;
    container->spacing_y = y;
}

// A set size grows with the paddings so the content keeps its room.
static void SetPadding( control_definition_t *control, int16_t left, int16_t right, int16_t top, int16_t bottom )
{
    // A size of -1 is left alone. A set size has the old paddings taken off and the new ones
    // added: width 500 with old padding 0 + 0 and new padding 30 + 30 becomes 560.
    if ( control->width_ref != -1 ) {
        control->width_ref = (int16_t)( control->width_ref + ( left + right ) -
                                        ( control->padding_left + control->padding_right ) );
    }
    if ( control->height_ref != -1 ) {
        control->height_ref = (int16_t)( control->height_ref + ( top + bottom ) -
                                         ( control->padding_top + control->padding_bottom ) );
    }
    // The new paddings are stored only after the sizes are adjusted, because the adjustment
    // subtracts the old values.
    control->padding_left = left;
    control->padding_right = right;
    control->padding_top = top;
    control->padding_bottom = bottom;
}

void MenuCurrentContainerSetPadding( menu_definition_t *menu, bool *success, int16_t left, int16_t right,
                                     int16_t top, int16_t bottom )
{
    M_ASSERT( menu != NULL );
    control_definition_t *container = MenuDefinitionFindAndValidateCurrentContainer( menu, success );
    if ( container == NULL ) {
        return;
    }
    // The current stack's size grows with its padding, through SetPadding.
    SetPadding( container, left, right, top, bottom );
}

int32_t MenuCurrentContainerSetCommands( menu_definition_t *menu, const MString *action, const MString *drag_action,
                                         const MString *drop_action, int32_t drag_target_zone_mask,
                                         int32_t drop_zone_id )
{
    M_ASSERT( menu != NULL );
    bool success = false;
    // A current stack is required here; there is no path that reports its absence.
    control_definition_t *container = MenuDefinitionFindAndValidateCurrentContainer( menu, &success );
    M_ASSERT( success );
    // The actions are set on the stack, not on a child, as MenuDefinitionAddIconLabelCombo2 relies
    // on for its rows.
    if ( ControlDefinitionSetActions( container, action, drag_action, drop_action, drag_target_zone_mask,
                                      drop_zone_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void MenuCurrentControlSetId( menu_definition_t *menu, int32_t id )
{
    M_ASSERT( menu != NULL );
    // The current node is set whether or not it is a stack, but it must exist.
    control_definition_t *control_definition = (control_definition_t *)MTreeGetDataForCurrentNode( &menu->tree );
    M_ASSERT( control_definition );
    control_definition->id = id;
}

void MenuCurrentControlSetBackground( menu_definition_t *menu, int32_t image_resource_id )
{
    M_ASSERT( menu != NULL );
    control_definition_t *control_definition = (control_definition_t *)MTreeGetDataForCurrentNode( &menu->tree );
    M_ASSERT( control_definition );
    // SimpleMenuStart uses this to put the background image on the stack it has just opened.
    control_definition->image_resource_id = image_resource_id;
}

// --- Adjusting the last control ----------------------------------------------------------

void MenuLastControlSetPadding( menu_definition_t *menu, int16_t left, int16_t right, int16_t top, int16_t bottom )
{
    M_ASSERT( menu != NULL );
    // The target is the newest child of the current stack, or the stack itself when it has no
    // children yet.
    control_definition_t *last_sibling = MTreeNodeGetDataForChildNode( menu );
    M_ASSERT( last_sibling );
    SetPadding( last_sibling, left, right, top, bottom );
}

void MenuLastControlSetSelectable( menu_definition_t *menu, int32_t selectable )
{
    M_ASSERT( menu != NULL );
    control_definition_t *last_sibling = MTreeNodeGetDataForChildNode( menu );
    M_ASSERT( last_sibling );
    last_sibling->selectable = selectable;
}

void MenuLastControlSetSize( menu_definition_t *menu, int16_t width, int16_t height, bool *success )
{
    M_ASSERT( menu != NULL );
    // With neither a current node nor a child, *success is cleared, so success must be passed
    // whenever that can happen.
    control_definition_t *last_sibling = MTreeNodeGetDataForChildNode( menu );
    if ( last_sibling == NULL ) {
        M_ASSERT( success );
        *success = false;
        return;
    }
    if ( success != NULL ) {
        *success = true;
    }
    // A zero or negative value keeps that side as it was, so either size can be changed alone.
    if ( width > 0 ) {
        last_sibling->width_ref = width;
    }
    if ( height > 0 ) {
        last_sibling->height_ref = height;
    }
}

int32_t MenuLastControlSetStyle( menu_definition_t *menu, int32_t style, MString *error )
{
    M_ASSERT( menu != NULL );
    M_ASSERT( error );
    control_definition_t *last_sibling = MTreeNodeGetDataForChildNode( menu );
    if ( last_sibling == NULL ) {
        // A missing control is reported by writing a message into error while still returning
        // SUCCESS. The caller tells the cases apart by the message; nonzero means only that the
        // message could not be written.
        if ( MStringCopyChars( error, "you must first add a stack to the current menu" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    last_sibling->style = style;
    return SUCCESS;
}

void MenuLastControlSetStateFallthrough( menu_definition_t *menu )
{
    M_ASSERT( menu != NULL );
    control_definition_t *last_sibling = MTreeNodeGetDataForChildNode( menu );
    M_ASSERT( last_sibling );
    last_sibling->state_fallthrough = 1;
}

void MenuLastControlSetStateDistribute( menu_definition_t *menu )
{
    M_ASSERT( menu != NULL );
    control_definition_t *last_sibling = MTreeNodeGetDataForChildNode( menu );
    M_ASSERT( last_sibling );
    last_sibling->state_distribute = 1;
}

void MenuLastControlSetId( menu_definition_t *menu, int32_t id )
{
    M_ASSERT( menu != NULL );
    control_definition_t *last_sibling = MTreeNodeGetDataForChildNode( menu );
    M_ASSERT( last_sibling );
    // This sets the id of the last child, while MenuCurrentControlSetId sets the id of the current
    // node.
    last_sibling->id = id;
}

// --- The operations table ------------------------------------------------------------------

static void InitSlot( void *element ) { menu_definition_tInit( (menu_definition_t *)element ); }
static int32_t CreateSlot( void *element ) { return menu_definition_tCreate( (menu_definition_t *)element ); }
static void DestroySlot( void *element ) { menu_definition_tDestroy( (menu_definition_t *)element ); }
static int32_t SerializeSlot( const void *element, MArray *bytes )
{
    return menu_definition_tSerialize( (const menu_definition_t *)element, bytes );
}
static int32_t DeserializeSlot( void *element, const MArray *bytes, int32_t *cursor, bool *valid )
{
    return menu_definition_tDeserialize( (menu_definition_t *)element, bytes, cursor, valid );
}
static int32_t CopySlot( void *target, const void *source )
{
    return menu_definition_tCopy( (menu_definition_t *)target, (const menu_definition_t *)source );
}
static void DumpSlot( const void *element, int32_t indentation, FILE *file )
{
    menu_definition_tDump( (const menu_definition_t *)element, indentation, file );
}
static bool IsEqualSlot( const void *a, const void *b )
{
    return menu_definition_tIsEqual( (const menu_definition_t *)a, (const menu_definition_t *)b );
}
static int32_t MemorySizeSlot( const void *element )
{
    return menu_definition_tMemorySize( (const menu_definition_t *)element );
}

// The table is filled by position, so its entries must follow the order of ClassMethods' fields.
const ClassMethods menu_definition_t_class_methods = {
    InitSlot, CreateSlot, DestroySlot, SerializeSlot, DeserializeSlot, CopySlot, DumpSlot, IsEqualSlot, MemorySizeSlot,
};

// --- The universal menu's widgets ----------------------------------------------------

#define MENU_TITLE_WIDTH 745
#define MENU_TITLE_IMAGE_WIDTH 125
#define MENU_TITLE_IMAGE_HEIGHT 20
#define MENU_TAB_WIDTH 34
#define MENU_TAB_GAP_HEIGHT 22
#define MENU_TAB_HEIGHT 113

// An image widget of the title with the given style.
static int32_t AddTitleImage( menu_definition_t *menu, int32_t image_resource_id, int32_t style )
{
    // This template holds nothing but the style; its text and actions stay empty.
    control_definition_t control_template;
    control_definition_tInit( &control_template );
    control_definition_tCreate( &control_template );
    control_template.style = style;
    // The image is always 125 by 20 and uses alignment 0.
    int32_t result = MenuDefinitionAddItemDragDropSimple( menu, CONTROL_IMAGE, image_resource_id, &control_template, 0,
                                                          MENU_TITLE_IMAGE_WIDTH, MENU_TITLE_IMAGE_HEIGHT );
    control_definition_tDestroy( &control_template );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Builds a centred horizontal title row of 745 by 40, holding an image, the title label, and a
// second image with the right-hand style.
int32_t MenuDefinitionAddTitle( menu_definition_t *menu, const Manifest *manifest, const char *title )
{
    M_ASSERT( menu != NULL && title != NULL );
    // Without a manifest, both title images use RESOURCE_ID_INVALID.
    int32_t image = RESOURCE_ID_INVALID;
    control_definition_t label;
    control_definition_tInit( &label );
    control_definition_tCreate( &label );
    int32_t result = SUCCESS;
    if ( manifest != NULL ) {
        // The label's text first serves as the name to look up in the manifest, and is then
        // overwritten with the title below.
        result = MStringCopyChars( &label.text, MENU_TITLE_IMAGE );
        if ( result == SUCCESS ) {
            image = ManifestGetResourceId( manifest, &label.text );
        }
    }
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &label.text, title );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, MENU_TITLE_WIDTH, MENU_SMALL_HEIGHT,
                                           MENU_ALIGN_CENTRE );
    }
    if ( result == SUCCESS ) {
        // The row is current right after StackStart, so setting its vertical alignment here
        // centres its children vertically.
        MenuDefinitionFindAndValidateCurrentContainer( menu, NULL )->vertical_alignment = MENU_ALIGN_CENTRE;
        result = AddTitleImage( menu, image, 0 );
    }
    if ( result == SUCCESS ) {
        // A title long enough to overflow the width takes the whole row.
        const int64_t wanted = 30 * (int64_t)label.text.len + 12;
        const int16_t width = wanted > 0 && wanted <= INT16_MAX ? (int16_t)wanted : MENU_TITLE_WIDTH;
        label.style = MENU_STYLE_TITLE_TEXT;
        result = MenuDefinitionAddLabel( menu, &label, width, MENU_SMALL_HEIGHT );
    }
    if ( result == SUCCESS ) {
        result = AddTitleImage( menu, image, MENU_STYLE_TITLE_IMAGE_RIGHT );
    }
    // The label template is destroyed on every path, because MenuDefinitionAddLabel has already
    // copied what it needs into the tree.
    control_definition_tDestroy( &label );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The row is closed only on success, which returns the current node to the stack that holds
    // the title.
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

int32_t MenuAddInvisibleButton( menu_definition_t *menu, const char *action, int16_t height )
{
    M_ASSERT( menu != NULL && action != NULL );
    control_definition_t control_template;
    control_definition_tInit( &control_template );
    control_definition_tCreate( &control_template );
    int32_t result = MStringCopyChars( &control_template.action, action );
    if ( result == SUCCESS ) {
        // The button is 34 wide at the given height and has no image.
        result = MenuDefinitionAddItemDragDropSimple( menu, CONTROL_IMAGEBUTTON, RESOURCE_ID_INVALID,
                                                      &control_template, 0, MENU_TAB_WIDTH, height );
    }
    control_definition_tDestroy( &control_template );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The style is set on the inserted node, which is the newest child, after the add, because the
    // template is not used for it.
    MTreeNodeGetDataForChildNode( menu )->style = MENU_STYLE_INVISIBLE;
    return SUCCESS;
}

int32_t MenuAddTabButton( menu_definition_t *menu, const char *action )
{
    // A tab is a 22-tall gap with an empty action followed by the 113-tall tab itself, 135 in all.
    if ( MenuAddInvisibleButton( menu, "", MENU_TAB_GAP_HEIGHT ) != SUCCESS ||
         MenuAddInvisibleButton( menu, action, MENU_TAB_HEIGHT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The template of a row or button: the texts (NULL: empty), the mask and the zone.
static int32_t FillDragDropTemplate( control_definition_t *control_template, const MString *text,
                                     const MString *action, const MString *drag_action, const MString *drop_action,
                                     int32_t drag_mask, int32_t drop_zone_id )
{
    // The text and the actions are set through one call each. A NULL string becomes empty, as the
    // comment above this function says.
    if ( MStringCopy( &control_template->text, text ) != SUCCESS ||
         ControlDefinitionSetActions( control_template, action, drag_action, drop_action, drag_mask,
                                      drop_zone_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t AddDragDropLabeledButtonPadded( menu_definition_t *menu, const MString *text, const MString *action,
                                        const MString *drag_action, const MString *drop_action,
                                        int32_t image_resource_id, bool selectable, int32_t drag_mask,
                                        int32_t drop_zone_id )
{
    M_ASSERT( menu != NULL );
    control_definition_t control_template;
    control_definition_tInit( &control_template );
    control_definition_tCreate( &control_template );
    int32_t result = FillDragDropTemplate( &control_template, text, action, drag_action, drop_action, drag_mask,
                                           drop_zone_id );
    if ( result == SUCCESS ) {
        // Names come lower-case from the models; a row starts with a capital.
        char *chars = control_template.text.text;  // a heap copy: ours to change
        // Only the first character that is neither a space nor a tab is looked at. "  sword"
        // becomes "  Sword", while text whose first such character is a digit or already a capital
        // is left as it is.
        for ( int32_t i = 0; i < control_template.text.len; i++ ) {
            if ( chars[ i ] == ' ' || chars[ i ] == '\t' ) {
                continue;
            }
            if ( chars[ i ] >= 'a' && chars[ i ] <= 'z' ) {
                chars[ i ] = (char)( chars[ i ] - 'a' + 'A' );
            }
            break;
        }
        // Rows here are always big, always distribute state, and never get style 128.
        result = MenuDefinitionAddIconLabelCombo2( menu, &control_template, image_resource_id, selectable, true, true,
                                                   false );
    }
    control_definition_tDestroy( &control_template );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t AddDropZone( menu_definition_t *menu, const MString *text, const MString *drop_action, bool large,
                     int32_t drop_zone_id )
{
    M_ASSERT( menu != NULL );
    // A large zone is a full-width labelled row that is not selectable, has no action and no drag
    // mask, and uses only the drop action and zone.
    if ( large ) {
        if ( AddDragDropLabeledButtonPadded( menu, text, NULL, NULL, drop_action, RESOURCE_ID_INVALID, false, 0,
                                             drop_zone_id ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    control_definition_t control_template;
    control_definition_tInit( &control_template );
    control_definition_tCreate( &control_template );
    int32_t result = FillDragDropTemplate( &control_template, text, NULL, NULL, drop_action, 0, drop_zone_id );
    if ( result == SUCCESS ) {
        // A small zone is a 40 by 40 image button with no image, carrying only the drop action and
        // zone.
        result = MenuDefinitionAddItemDragDropSimple( menu, CONTROL_IMAGEBUTTON, RESOURCE_ID_INVALID,
                                                      &control_template, 0, MENU_ICON_SIZE, MENU_ICON_SIZE );
    }
    control_definition_tDestroy( &control_template );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
