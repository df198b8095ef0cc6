/*
 * Runs the client's model editor, a UI mode in which an editor model is loaded from a file,
 * browsed as a tree of triangle groups, edited with keys and drawn over a checkered ground with a
 * text dashboard on top. The global model_editor holds the camera, the current group and the
 * number of its current element: 0 is the group itself, then its child groups, then its triangles.
 * ElementOf turns that number into pointers again each time one is needed. Each frame,
 * ProcessKeysInModelEditor moves the camera, applies edits through the CurrentElement functions
 * and asks ModelEditorRebuild to redo the drawing data. Draw3dWorldModelEditor then draws the
 * model and the ground, and ModelEditorDrawOverlay draws the dashboard; the load, insert,
 * duplicate and delete paths first drop any pending text entry, since it may point into an array
 * that moves.
 */
#include "c_model_editor.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "c_bbox.h"
#include "c_client_model.h"
#include "c_console.h"
#include "c_draw_entities.h"
#include "c_draw_world.h"
#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_gal_assert.h"
#include "c_gal_programs.h"
#include "c_graphics.h"
#include "c_input_mouse.h"
#include "c_main.h"
#include "c_ui_state.h"
#include "cs_error.h"
#include "cs_file_system.h"
#include "cs_process.h"
#include "cs_win_keyboard.h"

static const error_module_t error_module[] = { "client\\c_model_editor.cpp" };

// The one editor state. The key, element and drawing functions below reach it directly rather than
// through a parameter.
model_editor_t model_editor;

// --- Life ----------------------------------------------------------------------------

void ModelEditorInit( model_editor_t *editor ) {
    // Puts every field in its idle state without allocating: the selection and the folder are only
    // initialised, and ModelEditorCreate gives the selection its storage. current_group is not set
    // here; its callers set it.
    editor->pitch = 0.0f;
    editor->yaw = 0.0f;
    editor->roll = 0.0f;
    editor->position = { MODEL_EDITOR_CAMERA_X, MODEL_EDITOR_CAMERA_Y, MODEL_EDITOR_CAMERA_Z };
    editor->axis = 0;
    editor->integer_display = 1;
    editor->relative_positions = 0;
    // Element 0 is the current group itself, so the first thing shown is the group and not a
    // child.
    editor->current_element = 0;
    MArrayInit( &editor->selection );
    // Handed to DrawModel as the model's control values; all zero leaves the model in its neutral
    // pose.
    for ( float &value : editor->control_values ) {
        value = 0.0f;
    }
    MStringInit( &editor->folder );
}

int32_t ModelEditorCreate( model_editor_t *editor ) {
    // The selection holds vec3_t positions: the corner positions that the move helpers match
    // triangle corners against.
    if ( MArrayCreate( &editor->selection, (int32_t)sizeof( vec3_t ), NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ModelEditorDestroy( model_editor_t *editor ) {
    // Both containers are freed before Init, so the structure can be created again afterwards.
    MArrayDestroy( &editor->selection );
    MStringDestroy( &editor->folder );
    ModelEditorInit( editor );
    // The groups it pointed into go with the model.
    editor->current_group = NULL;
}

int32_t ModelEditorConfigure( model_editor_t *editor, const MString *appdata_folder ) {
    // Without an appdata folder the format gets an empty string in its place.
    const char *folder = appdata_folder != NULL ? MStringText( appdata_folder ) : "";
    if ( MStringPrintf2( true, &editor->folder, MODEL_EDITOR_FOLDER_FORMAT, folder ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static bool InModelEditor( void ) {
    // The editor is one bit of the UI mode flags, set by ModelEditorStart; other bits may be set
    // at the same time.
    return ( client.ui_state.mode & UI_MODE_MODEL_EDITOR ) != 0;
}

// The root group of the editor model's first subtype, NULL without one.
static triangle_group_t *EditorRoot( void ) {
    MArray *subtypes = &client_editor_model.base_model.model_subtypes;
    // An element size of zero is treated as an array never created and counted as empty, so
    // MARRAY_AT is only reached on a created, non-empty array.
    if ( subtypes->element_size == 0 || MArraySize( subtypes ) == 0 ) {
        return NULL;
    }
    return &MARRAY_AT( subtypes, model_subtype_t, 0 ).root_group;
}

int32_t ModelEditorStart( model_editor_t *editor, MString *error ) {
    // Enters the mode first, so the load and save calls that check InModelEditor work from here
    // on, even if the folder step below fails.
    client.ui_state.mode |= UI_MODE_MODEL_EDITOR;
    InputMouseHideCursor( &client.ui_state.mouse );
    // Held one-shot keys repeat at the keyboard's rate from now on.
    client.key_repeat_enabled = 1;
    // Only the first start, or one after Destroy, builds the folder; a folder set earlier by
    // ModelEditorConfigure is kept.
    if ( MStringIsEmpty( &editor->folder ) && ModelEditorConfigure( editor, &app.path_appdata ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( FileSystemCreateOrCheckDirectory( &editor->folder, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A folder problem comes back in error with SUCCESS; the current group is then left as it was
    // rather than pointed at the model's root.
    if ( MStringIsEmpty( error ) ) {
        editor->current_group = EditorRoot();
    }
    return SUCCESS;
}

void ModelEditorMouseLook( float yaw_decrease, float pitch_increase ) {
    model_editor_t *e = &model_editor;
    // A non-finite input is dropped whole, so NaN or infinity never reaches the angles and the
    // view matrix.
    if ( !std::isfinite( yaw_decrease ) || !std::isfinite( pitch_increase ) ) {
        return;
    }
    e->yaw -= yaw_decrease;
    e->pitch += pitch_increase;
    // Yaw is kept in [-360, 360] by whole turns; the loops handle several turns at once. Example:
    // yaw 350 with yaw_decrease -20 gives 370, then 10.
    while ( e->yaw > 360.0f ) {
        e->yaw -= 360.0f;
    }
    while ( e->yaw < -360.0f ) {
        e->yaw += 360.0f;
    }
    // Pitch is clamped, not wrapped: looking straight up or down is the limit.
    if ( e->pitch > 90.0f ) {
        e->pitch = 90.0f;
    } else if ( e->pitch < -90.0f ) {
        e->pitch = -90.0f;
    }
}

// --- Models ----------------------------------------------------------------------------

// Problems of a file or a texture come back in error; the caller stops there.
static int32_t LoadEditorModel( ClientModel *model, const char *file, MString *error ) {
    // The model is created before anything can fail, so it is always in a state the caller can
    // release and destroy.
    if ( ClientModelCreate( model ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The loader takes an MString path, so the file name is copied into a temporary that is freed
    // on both outcomes.
    MString path;
    MStringInit( &path );
    int32_t result = MStringCopyChars( &path, file );
    if ( result == SUCCESS ) {
        result = ClientModelLoadDescription( &client.model_io, NULL, model, &path, error );
    }
    MStringDestroy( &path );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A problem in the description (error filled while the call succeeded) still returns SUCCESS;
    // the caller reads the error and finds an empty model.
    if ( !MStringIsEmpty( error ) ) {
        // A refused description may leave subtypes without their drawing
        // data; an empty model is one every later step can take.
        ClientModelDestroy( model );
        if ( ClientModelCreate( model ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Without graphics the textures wait for the graphics' creation, which
    // loads those of the editor model with the others.
    if ( GalSingleton.initialized && ClientModelLoadTextures( model, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A texture problem keeps the description but drops the textures, and the error stays filled
    // for the caller.
    if ( !MStringIsEmpty( error ) ) {
        ClientModelReleaseTextures( model );
    }
    return SUCCESS;
}

// Replaces the editor model with the source file's. Outside the editor it only logs a line. If the
// load reports a problem, current_group stays NULL, so every element operation and the dashboard
// do nothing until a good load.
int32_t ModelEditorLoad( model_editor_t *editor, MString *error ) {
    if ( !InModelEditor() ) {
        if ( ConsoleLog2( MODEL_EDITOR_LOAD_OUTSIDE_TEXT, TIMESTAMP_CURRENT_FRAME ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // A pending text entry edits one of the model's texts: it goes with it,
    // and so does the group being edited.
    client.ui_state.text_entry_target = NULL;
    editor->current_group = NULL;
    // Textures are released before the model is destroyed.
    ClientModelReleaseTextures( &client_editor_model );
    ClientModelDestroy( &client_editor_model );
    if ( LoadEditorModel( &client_editor_model, MODEL_EDITOR_SOURCE_FILE, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    editor->current_group = EditorRoot();
    // The new model is browsed from its root, with the root itself selected.
    editor->current_element = 0;
    return SUCCESS;
}

int32_t ModelEditorInsert( MString *error ) {
    model_editor_t *e = &model_editor;
    // Without a current group there is nowhere to merge into, and the insert file is not even
    // read.
    if ( e->current_group == NULL ) {
        return SUCCESS;
    }
    // A temporary model holds the insert file; only its first subtype's root group is merged, then
    // the whole model is freed.
    ClientModel cube;
    ClientModelInit( &cube );
    int32_t result = LoadEditorModel( &cube, MODEL_EDITOR_INSERT_FILE, error );
    // Only a description that loaded without a reported problem is merged; a problem stays in
    // error for the caller to log.
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        MArray *subtypes = &cube.base_model.model_subtypes;
        if ( MArraySize( subtypes ) > 0 ) {
            // The current group's children may move while their array grows.
            client.ui_state.text_entry_target = NULL;
            const int32_t merged =
                MergeTriangleGroups( e->current_group, &MARRAY_AT( subtypes, model_subtype_t, 0 ).root_group );
            M_ASSERT( merged == SUCCESS );
        }
    }
    // The temporary model is released and destroyed on every path, failed load included.
    ClientModelReleaseTextures( &cube );
    ClientModelDestroy( &cube );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Writes the editor model to the saved-file path inside the editor folder. Outside the editor it
// only logs a line; the missing-model case goes into error with SUCCESS, like the writer's own
// problems.
int32_t ModelEditorSave( model_editor_t *editor, MString *error ) {
    if ( !InModelEditor() ) {
        if ( ConsoleLog2( MODEL_EDITOR_SAVE_OUTSIDE_TEXT, TIMESTAMP_CURRENT_FRAME ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Nothing loaded is nothing to write: the writer takes a model with a
    // subtype, and an empty file would replace a good one.
    if ( EditorRoot() == NULL ) {
        if ( MStringCopyChars( error, MODEL_EDITOR_NO_MODEL_TEXT ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    MString path;
    MStringInit( &path );
    // The file name comes from the format and the folder set by ModelEditorConfigure or
    // ModelEditorStart.
    int32_t result = MStringPrintf2( true, &path, MODEL_EDITOR_SAVED_FORMAT, MStringText( &editor->folder ) );
    if ( result == SUCCESS ) {
        result = ModelSave( &client.model_io, &client_editor_model.base_model, &path, error );
    }
    MStringDestroy( &path );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Elements ----------------------------------------------------------------------------

// What the current element is; kind none without a current group or for a
// number out of range.
enum element_kind_t { ELEMENT_NONE, ELEMENT_SELF, ELEMENT_GROUP, ELEMENT_TRIANGLE };

// The current element resolved into pointers. They stay valid only until their array changes,
// which is why each operation calls ElementOf again rather than keeping one.
struct element_t {
    element_kind_t kind;
    triangle_group_t *group;     // the current group (self) or the child group
    model_triangle_t *triangle;  // a triangle of the current group
    int32_t index;               // in its array
};

// Maps an element number onto the current group. Example: a group with 2 child groups and 3
// triangles gives 0 = itself (index -1), 1 and 2 = groups 0 and 1, 3 to 5 = triangles 0 to 2, and
// 6 or more = none.
static element_t ElementOf( int32_t number ) {
    element_t element = { ELEMENT_NONE, NULL, NULL, -1 };
    triangle_group_t *group = model_editor.current_group;
    if ( group == NULL || number < 0 ) {
        return element;
    }
    const int32_t nb_groups = MArraySize( &group->children_groups );
    const int32_t nb_triangles = MArraySize( &group->children_triangles );
    if ( number == 0 ) {
        element.kind = ELEMENT_SELF;
        element.group = group;
    } else if ( number <= nb_groups ) {
        element.kind = ELEMENT_GROUP;
        element.index = number - 1;
        element.group = &MARRAY_AT( &group->children_groups, triangle_group_t, element.index );
    } else if ( number <= nb_groups + nb_triangles ) {
        element.kind = ELEMENT_TRIANGLE;
        element.index = number - 1 - nb_groups;
        element.triangle = &MARRAY_AT( &group->children_triangles, model_triangle_t, element.index );
    }
    return element;
}

// Counts the group itself as well, so the valid numbers run from 0 to the count minus one.
// Example: 2 groups and 3 triangles give 6, numbers 0 to 5.
int32_t ModelEditorElementCount( void ) {
    const triangle_group_t *group = model_editor.current_group;
    if ( group == NULL ) {
        return 0;
    }
    return MArraySize( &group->children_groups ) + MArraySize( &group->children_triangles ) + 1;
}

// Builds the path by starting with the current group's name and inserting each ancestor's name and
// a separator at the front while walking up. Example: current "arm", parent "body", root "root"
// gives "arm", then "body > arm", then "root > body > arm".
int32_t ModelEditorGetPath( MString *target ) {
    const triangle_group_t *group = model_editor.current_group;
    if ( group == NULL ) {
        if ( MStringCopyChars( target, MODEL_EDITOR_NO_PATH_TEXT ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( MStringCopy( target, &group->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( const triangle_group_t *above = group->parent; above != NULL; above = above->parent ) {
        if ( StringInsert2( target, " > ", 3, 0 ) != SUCCESS ||
             StringInsert2( target, MStringText( &above->name ), (uint32_t)above->name.len, 0 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Returns the element's bounding box and the summed offset of its frame. The offsets are always
// absolute; relative only decides whether the box is given with or without them. For no element
// both are all zero.
void CurrentElementComputeBounds( bounds_t *box, float *offset_x, float *offset_y, float *offset_z, int32_t element,
                                  int32_t relative ) {
    *box = bounds_t{ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    *offset_x = *offset_y = *offset_z = 0.0f;
    const element_t e = ElementOf( element );
    if ( e.kind == ELEMENT_NONE ) {
        return;
    }
    // The frame the element's numbers are given in: the parent's for the
    // group itself, the current group's for its children.
    float ox = 0.0f, oy = 0.0f, oz = 0.0f;
    const triangle_group_t *from = e.kind == ELEMENT_SELF ? model_editor.current_group->parent : model_editor.current_group;
    // Offsets add up along the parent chain. Example: current group dx 10, its parent dx 5, root
    // dx 0: a child triangle's offset x is 15, and the group itself gets 5.
    for ( const triangle_group_t *g = from; g != NULL; g = g->parent ) {
        ox += g->dx;
        oy += g->dy;
        oz += g->dz;
    }
    *offset_x = ox;
    *offset_y = oy;
    *offset_z = oz;
    // In relative mode the offsets are still returned, but the box is measured in the frame's own
    // numbers.
    if ( relative ) {
        ox = oy = oz = 0.0f;
    }
    if ( e.kind == ELEMENT_TRIANGLE ) {
        BoundsAddTriangle( box, true, ox, oy, oz, e.triangle );
        return;
    }
    // A subtree without triangles leaves the zero box.
    bool first = true;
    ComputeBoundsTGRecursive( box, &first, NULL, e.group, ox, oy, oz, relative != 0 );
}

// Axis 0 is x, 1 is y, and any other value is z. Example: axis 1 and amount 5 give (0, 5, 0).
static vec3_t AlongAxis( float amount ) {
    vec3_t d = { 0.0f, 0.0f, 0.0f };
    switch ( model_editor.axis ) {
        case 0: d.x = amount; break;
        case 1: d.y = amount; break;
        default: d.z = amount; break;
    }
    return d;
}

// The same axis mapping as AlongAxis, so a value other than 0 or 1 reads z.
static float BoxMin( const bounds_t *box, int32_t axis ) {
    return axis == 0 ? box->min_x : ( axis == 1 ? box->min_y : box->min_z );
}

static float BoxMax( const bounds_t *box, int32_t axis ) {
    return axis == 0 ? box->max_x : ( axis == 1 ? box->max_y : box->max_z );
}

// Every triangle of the current group moves its corners that sit at a
// selected position: corners shared with sibling triangles follow.
static void MoveSelectedInCurrentGroup( vec3_t displacement ) {
    // The caller must have filled the selection first; corners not at a selected position stay
    // where they are.
    MArray *triangles = &model_editor.current_group->children_triangles;
    for ( int32_t i = 0; i < MArraySize( triangles ); i++ ) {
        TriangleMoveSelectedVertices( &MARRAY_AT( triangles, model_triangle_t, i ), displacement,
                                      &model_editor.selection );
    }
}

// Grows or shrinks the current element along the editing axis by moving its greater side. Example:
// x from 2 to 5 with amount -4 would give 1 < 2 and is refused; amount -3 gives 2, a zero width,
// which is allowed.
int32_t CurrentElementModifySize( float amount ) {
    model_editor_t *editor = &model_editor;
    const element_t e = ElementOf( editor->current_element );
    if ( e.kind == ELEMENT_NONE ) {
        return SUCCESS;
    }
    bounds_t box;
    float ox, oy, oz;
    // Always absolute, whatever the dashboard shows; the offsets are handed on to the selection
    // helpers together with the box.
    CurrentElementComputeBounds( &box, &ox, &oy, &oz, editor->current_element, 0 );
    // The greater side moves; it may meet the other side but never pass it.
    if ( BoxMax( &box, editor->axis ) + amount < BoxMin( &box, editor->axis ) ) {
        return SUCCESS;
    }
    const vec3_t d = AlongAxis( amount );
    // For a triangle, only the corners on the moving side are selected, but they move across the
    // whole current group.
    if ( e.kind == ELEMENT_TRIANGLE ) {
        if ( TriangleSelectExtremeVertices( &box, e.triangle, ox, oy, oz, d, &editor->selection ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        MoveSelectedInCurrentGroup( d );
        return SUCCESS;
    }
    // A group's subtree is selected and moved by the recursive helper in one pass.
    if ( MoveExtremeVerticesTGRecursive( &box, e.group, ox, oy, oz, d, &editor->selection ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Moves the element by a displacement. A triangle selects all its corners and moves them through
// the whole group, so neighbours sharing those corners stretch with it. A group moves its whole
// subtree.
int32_t CurrentElementMove( vec3_t displacement ) {
    model_editor_t *editor = &model_editor;
    const element_t e = ElementOf( editor->current_element );
    if ( e.kind == ELEMENT_NONE ) {
        return SUCCESS;
    }
    if ( e.kind == ELEMENT_TRIANGLE ) {
        if ( TriangleSelectVertices( e.triangle, &editor->selection ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        MoveSelectedInCurrentGroup( displacement );
        return SUCCESS;
    }
    if ( MoveTGRecursive( e.group, displacement, &editor->selection ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t CurrentElementModifyPosition( float amount ) {
    if ( CurrentElementMove( AlongAxis( amount ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Moves the element so that the middle of its absolute box on the editing axis lands on 0.
// Example: x from 4 to 10 has middle 7; moving by -7 gives -3 to 3. A number out of range gives
// the zero box, middle 0, and nothing moves.
int32_t CurrentElementCenter( void ) {
    model_editor_t *editor = &model_editor;
    if ( editor->current_element < 0 || editor->current_group == NULL ) {
        return SUCCESS;
    }
    bounds_t box;
    float ox, oy, oz;
    CurrentElementComputeBounds( &box, &ox, &oy, &oz, editor->current_element, 0 );
    const float middle = ( BoxMin( &box, editor->axis ) + BoxMax( &box, editor->axis ) ) / 2.0f;
    if ( CurrentElementMove( AlongAxis( -middle ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Copies a child group or triangle to the end of its array; the group itself is never copied. The
// current number is unchanged, so the source stays selected.
int32_t DuplicateCurrentElement( void ) {
    model_editor_t *editor = &model_editor;
    const element_t e = ElementOf( editor->current_element );
    if ( e.kind != ELEMENT_GROUP && e.kind != ELEMENT_TRIANGLE ) {
        return SUCCESS;
    }
    // The array may move while it grows: a pending text entry into it goes,
    // and the source is found again by its index.
    client.ui_state.text_entry_target = NULL;
    triangle_group_t *group = editor->current_group;
    MArray *array = e.kind == ELEMENT_GROUP ? &group->children_groups : &group->children_triangles;
    // The old size is the index of the new slot.
    const int32_t last = MArraySize( array );
    // The slot is appended before either address is taken, so neither pointer into the array can
    // be stale after the growth.
    if ( MArrayAppendEmpty( array ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t copied;
    if ( e.kind == ELEMENT_GROUP ) {
        copied = triangle_group_tCopy( &MARRAY_AT( array, triangle_group_t, last ),
                                       &MARRAY_AT( array, triangle_group_t, e.index ) );
        // Every child's subtree may have moved with the array.
        TriangleGroupRelink( group );
    } else {
        copied = model_triangle_tCopy( &MARRAY_AT( array, model_triangle_t, last ),
                                       &MARRAY_AT( array, model_triangle_t, e.index ) );
    }
    // A failed copy takes the array back to its old size; for groups the parent links are restored
    // again after the shrink.
    if ( copied != SUCCESS ) {
        MArrayTruncate( array, last );
        if ( e.kind == ELEMENT_GROUP ) {
            TriangleGroupRelink( group );
        }
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Removes the current child group or triangle; element 0, the group itself, is never removed. The
// number is kept, so the next element moves into its place, and past the end it wraps to 0.
// Example: 1 group and 1 triangle (count 3), deleting number 2 leaves count 2, and 2 wraps to 0.
int32_t DeleteCurrentElement( void ) {
    model_editor_t *editor = &model_editor;
    triangle_group_t *group = editor->current_group;
    if ( group == NULL ) {
        // Without a group the element is -1, which the dashboard reads as nothing to show.
        editor->current_element = -1;
        return SUCCESS;
    }
    const element_t e = ElementOf( editor->current_element );
    if ( e.kind == ELEMENT_GROUP ) {
        client.ui_state.text_entry_target = NULL;
        MArrayRemoveRange( &group->children_groups, e.index, e.index );
        // The later siblings moved down one place; their children follow.
        TriangleGroupRelink( group );
    } else if ( e.kind == ELEMENT_TRIANGLE ) {
        client.ui_state.text_entry_target = NULL;
        MArrayRemoveRange( &group->children_triangles, e.index, e.index );
    }
    const int32_t n = ModelEditorElementCount();
    if ( editor->current_element < 0 ) {
        editor->current_element = n - 1;
    } else if ( editor->current_element >= n ) {
        editor->current_element = 0;
    }
    return SUCCESS;
}

// Return: down into a child group, up from the group itself, or a triangle's
// first texture name into the text entry.
static int32_t EditorEnterOperation( void ) {
    model_editor_t *editor = &model_editor;
    const element_t e = ElementOf( editor->current_element );
    switch ( e.kind ) {
        case ELEMENT_SELF:
            // At the root, Return on the group itself does nothing.
            if ( editor->current_group->parent != NULL ) {
                editor->current_group = editor->current_group->parent;
                editor->current_element = 0;
            }
            return SUCCESS;
        case ELEMENT_GROUP:
            // Going down selects the child's own first element, the child itself.
            editor->current_group = e.group;
            editor->current_element = 0;
            return SUCCESS;
        case ELEMENT_TRIANGLE: {
            // Without a texture name the entry opens empty and changes nothing.
            MArray *names = &e.triangle->texture_filenames;
            // The first name is edited in place, so the text entry target points into the
            // triangle's array and must be dropped before that array moves.
            MString *target = MArraySize( names ) > 0 ? &MARRAY_AT( names, MString, 0 ) : NULL;
            if ( OpenStdTextEntryMenu( target ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        default: return SUCCESS;
    }
}

// F6 edits the name of the group itself, of a child group or of a triangle, in place through the
// text entry.
static int32_t EditorRenameOperation( void ) {
    const element_t e = ElementOf( model_editor.current_element );
    MString *name = NULL;
    switch ( e.kind ) {
        case ELEMENT_SELF:
        case ELEMENT_GROUP: name = &e.group->name; break;
        case ELEMENT_TRIANGLE: name = &e.triangle->name; break;
        default: return SUCCESS;
    }
    if ( OpenStdTextEntryMenu( name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Keys ----------------------------------------------------------------------------------

void ModelEditorSteps( const uint8_t *keys, float *camera_step, float *whole_step ) {
    // Shift wins over Control when both are held. Editing steps are 10 with Shift and 1 otherwise;
    // camera steps are coarse, fine or normal.
    if ( keys[ VK_SHIFT ] ) {
        *camera_step = 0.05f;
        *whole_step = 10.0f;
    } else if ( keys[ VK_CONTROL ] ) {
        *camera_step = 0.002f;
        *whole_step = 1.0f;
    } else {
        *camera_step = 0.01f;
        *whole_step = 1.0f;
    }
}

// The editor model's first subtype and its drawing data, or false.
static bool FirstSubtypes( model_subtype_t **ms, client_model_subtype_t **cms ) {
    ClientModel *model = &client_editor_model;
    // The drawing data must have one subtype for each model subtype, or the first pair would not
    // belong together.
    if ( model->base_model.model_subtypes.element_size == 0 || MArraySize( &model->base_model.model_subtypes ) == 0 ||
         MArraySize( &model->client_model_subtypes ) != MArraySize( &model->base_model.model_subtypes ) ) {
        return false;
    }
    *ms = &MARRAY_AT( &model->base_model.model_subtypes, model_subtype_t, 0 );
    *cms = &MARRAY_AT( &model->client_model_subtypes, client_model_subtype_t, 0 );
    return true;
}

// The drawing data again from the tree, and with full the textures too. A
// texture problem is told on the console (*stopped set). A generated model's
// texture coordinates are scaled by its textures' sizes, so it always takes
// the full way.
static int32_t ModelEditorRebuild( bool full, bool *stopped ) {
    *stopped = false;
    model_subtype_t *ms = NULL;
    client_model_subtype_t *cms = NULL;
    // Nothing is rebuilt without a current group, which is also the case after a load that
    // reported a problem.
    if ( model_editor.current_group == NULL || !FirstSubtypes( &ms, &cms ) ) {
        return SUCCESS;
    }
    const bool generated = client_editor_model.base_model.generator_type != MODEL_GENERATOR_MESH;
    full = full || generated;
    if ( full ) {
        // The textures are dropped before the triangles are rebuilt, and loaded again below for
        // the new triangles.
        ClientModelReleaseTextures( &client_editor_model );
    }
    // Turns the edited group tree into the subtype's skeleton and triangle data; a light rebuild
    // stops here with the textures kept.
    if ( ModelSubtypeFinalize( ms, &cms->skeleton, &cms->triangles ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !full ) {
        return SUCCESS;
    }
    // Marks the generated model's drawing data for the texture-coordinate scaling; a mesh model is
    // left unmarked.
    cms->uv_rescale_pending = generated ? 1 : 0;
    // Without graphics the textures wait, as in LoadEditorModel.
    if ( !GalSingleton.initialized ) {
        return SUCCESS;
    }
    if ( ModelEditorLoadTextures( stopped ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Loads the editor model's textures. A texture problem is logged on the console and sets told, but
// still returns SUCCESS; 1 comes only from a failed load call or a failed log.
int32_t ModelEditorLoadTextures( bool *told ) {
    *told = false;
    MString problem;
    MStringInit( &problem );
    int32_t result = ClientModelLoadTextures( &client_editor_model, &problem );
    if ( result == SUCCESS && !MStringIsEmpty( &problem ) ) {
        // A texture name the user typed that names no texture: said, and the
        // model stays undrawn until a rebuild or a load finds its textures.
        // It is the editor's own input, never a reason to stop the graphics
        // around it (a video-mode change loads it again with the rest).
        ClientModelReleaseTextures( &client_editor_model );
        MString line;
        MStringInit( &line );
        result = MStringPrintf2( true, &line, MODEL_EDITOR_REBUILD_ERROR_FORMAT "\n", MStringText( &problem ) );
        if ( result == SUCCESS ) {
            result = ConsoleLog2( &line, TIMESTAMP_CURRENT_FRAME );
        }
        MStringDestroy( &line );
        *told = true;
    }
    MStringDestroy( &problem );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A one-shot key: true (and its byte cleared) when it is down.
static bool TakeKey( uint8_t *keys, uint8_t key ) {
    if ( !keys[ key ] ) {
        return false;
    }
    keys[ key ] = 0;
    return true;
}

// Pushes a trace and fails the key handler from inside the if statements below.
#define KEYS_FAIL()         \
    do {                    \
        ERROR_PUSH_TRACE(); \
        return 1;           \
    } while ( 0 )

// Handles one frame of editor keys in a fixed order: camera, axis, toggles, edits, a shared
// rebuild, then navigation. If the rebuild logs a texture problem, the navigation keys are not
// taken and stay set for the next call.
int32_t ProcessKeysInModelEditor( void ) {
    model_editor_t *e = &model_editor;
    uint8_t *keys = client.keys;
    float s = 0.0f;
    float w = 0.0f;
    ModelEditorSteps( keys, &s, &w );
    // Yaw in degrees becomes radians, and c and n are the step's cosine and sine parts. Example:
    // yaw 0 gives c = s and n = 0, so W moves z by -s; yaw 90 gives c near 0 and n = s, so W moves
    // x by -s.
    const double angle = (double)e->yaw * QUATERNIONS_PI / 180.0;
    const double c = cos( angle ) * (double)s;
    const double n = sin( angle ) * (double)s;
    vec3_t *p = &e->position;
    // 1 to 6: the camera, held.
    if ( keys[ (uint8_t)'A' ] ) {
        p->x = (float)( (double)p->x - c );
        p->z = (float)( (double)p->z + n );
    }
    if ( keys[ (uint8_t)'D' ] ) {
        p->x = (float)( (double)p->x + c );
        p->z = (float)( (double)p->z - n );
    }
    if ( keys[ (uint8_t)'W' ] ) {
        p->x = (float)( (double)p->x - n );
        p->z = (float)( (double)p->z - c );
    }
    if ( keys[ (uint8_t)'S' ] ) {
        p->x = (float)( (double)p->x + n );
        p->z = (float)( (double)p->z + c );
    }
    // Vertical moves use the plain step, unaffected by yaw.
    if ( keys[ MODEL_EDITOR_KEY_ALT ] ) {
        p->y -= s;
    }
    if ( keys[ VK_SPACE ] ) {
        p->y += s;
    }
    // 7: the axis, held; the last one held wins.
    if ( keys[ (uint8_t)'X' ] ) e->axis = 0;
    if ( keys[ (uint8_t)'Y' ] ) e->axis = 1;
    if ( keys[ (uint8_t)'Z' ] ) e->axis = 2;
    // 8, 9.
    if ( TakeKey( keys, 'F' ) ) e->integer_display = e->integer_display ? 0 : 1;
    if ( TakeKey( keys, 'R' ) ) e->relative_positions = e->relative_positions ? 0 : 1;
    // 10 to 17: the edits, each asking for its rebuild.
    bool full = false;
    bool light = false;
    if ( TakeKey( keys, MODEL_EDITOR_KEY_F5 ) ) {
        full = true;
        if ( DuplicateCurrentElement() != SUCCESS ) KEYS_FAIL();
    }
    if ( TakeKey( keys, MODEL_EDITOR_KEY_PAD_PLUS ) ) {
        light = true;
        if ( CurrentElementModifySize( w ) != SUCCESS ) KEYS_FAIL();
    }
    if ( TakeKey( keys, MODEL_EDITOR_KEY_PAD_MINUS ) ) {
        light = true;
        if ( CurrentElementModifySize( -w ) != SUCCESS ) KEYS_FAIL();
    }
    if ( TakeKey( keys, 'C' ) ) {
        light = true;
        if ( CurrentElementCenter() != SUCCESS ) KEYS_FAIL();
    }
    if ( TakeKey( keys, VK_LEFT ) ) {
        light = true;
        if ( CurrentElementModifyPosition( -w ) != SUCCESS ) KEYS_FAIL();
    }
    if ( TakeKey( keys, VK_RIGHT ) ) {
        light = true;
        if ( CurrentElementModifyPosition( w ) != SUCCESS ) KEYS_FAIL();
    }
    if ( TakeKey( keys, VK_INSERT ) ) {
        full = true;
        MString problem;
        MStringInit( &problem );
        int32_t result = ModelEditorInsert( &problem );
        if ( result == SUCCESS && !MStringIsEmpty( &problem ) ) {
            // The stock cube's file is the installation's; a broken one is
            // said and the model stays as it was.
            MString line;
            MStringInit( &line );
            result = MStringPrintf2( true, &line, "%s\n", MStringText( &problem ) );
            if ( result == SUCCESS ) {
                result = ConsoleLog2( &line, TIMESTAMP_CURRENT_FRAME );
            }
            MStringDestroy( &line );
        }
        MStringDestroy( &problem );
        if ( result != SUCCESS ) KEYS_FAIL();
    }
    if ( TakeKey( keys, VK_DELETE ) ) {
        full = true;
        if ( DeleteCurrentElement() != SUCCESS ) KEYS_FAIL();
    }
    // 18.
    if ( full || light ) {
        bool stopped = false;
        if ( ModelEditorRebuild( full, &stopped ) != SUCCESS ) KEYS_FAIL();
        if ( stopped ) {
            return SUCCESS;
        }
    }
    // 19 to 25.
    TakeKey( keys, VK_TAB );
    if ( TakeKey( keys, VK_ESCAPE ) && OpenMenuById( MENU_ID_MODEL_EDITOR ) != SUCCESS ) KEYS_FAIL();
    if ( TakeKey( keys, VK_RETURN ) && EditorEnterOperation() != SUCCESS ) KEYS_FAIL();
    // Backspace goes up one level, like Return on the group itself.
    if ( TakeKey( keys, VK_BACK ) && e->current_group != NULL && e->current_group->parent != NULL ) {
        e->current_group = e->current_group->parent;
        e->current_element = 0;
    }
    const bool up = TakeKey( keys, VK_UP );
    const bool down = TakeKey( keys, VK_DOWN );
    // The count is read once, after the edits, so both steps wrap against the same size. Example:
    // count 6 and element 0, Up gives 5; Up and Down together cancel.
    const int32_t count = ModelEditorElementCount();
    for ( int32_t step : { up ? -1 : 0, down ? 1 : 0 } ) {
        if ( step == 0 ) {
            continue;
        }
        // Without a group, a step only sets the element to -1.
        if ( e->current_group == NULL ) {
            e->current_element = -1;
            continue;
        }
        e->current_element += step;
        if ( e->current_element < 0 ) {
            e->current_element = count - 1;
        } else if ( e->current_element >= count ) {
            e->current_element = 0;
        }
    }
    if ( TakeKey( keys, MODEL_EDITOR_KEY_F6 ) && EditorRenameOperation() != SUCCESS ) KEYS_FAIL();
    return SUCCESS;
}

// --- Drawing -------------------------------------------------------------------------------

void ModelEditorViewMatrix( float view[ 16 ] ) {
    const model_editor_t *e = &model_editor;
    mat4_t m;
    Matrix4Identity( &m );
    const angle_axis_t rotations[ 3 ] = {
        { -e->pitch, { 1.0f, 0.0f, 0.0f } },
        { -e->yaw, { 0.0f, 1.0f, 0.0f } },
        { -e->roll, { 0.0f, 0.0f, 1.0f } },
    };
    for ( const angle_axis_t &rotation : rotations ) {
        Matrix4RotateAngleAxis( &m, &rotation );
    }
    const vec3_t &p = e->position;
    for ( int32_t row = 0; row < 4; row++ ) {
        m.m[ 12 + row ] -= p.x * m.m[ row ] + p.y * m.m[ 4 + row ] + p.z * m.m[ 8 + row ];
    }
    // The 16 floats are copied out as stored, with the translation in m[12] to m[14].
    memcpy( view, m.m, sizeof( m.m ) );
}

int32_t ModelEditorGroundEntry( int32_t x, int32_t z ) {
    // One tile on the camera's side breaks the checker, so that the view's
    // orientation can be told at a glance.
    if ( x == 0 && z == MODEL_EDITOR_GROUND_RADIUS ) {
        return MODEL_EDITOR_GROUND_ENTRY_EVEN;
    }
    // The texture entry alternates with the parity of x + z; with two's complement & 1 gives 0 or
    // 1 for negative sums too, e.g. -3 & 1 = 1. Example: (1, 0) gives even + 1 and (1, 1) gives
    // even.
    return MODEL_EDITOR_GROUND_ENTRY_EVEN + ( ( x + z ) & 1 );
}

int32_t ModelEditorGroundY( int32_t x, int32_t z ) {
    // The 3 by 3 tiles around the origin sit one level lower than the rest of the ground.
    return ( x >= -1 && x <= 1 && z >= -1 && z <= 1 ) ? -2 : -1;
}

static void BindStandardProgram( void ) {
    // Recording the bound program lets TransmitEditorUniforms assert it before setting uniforms.
    GalSingleton.bound_shader = PROGRAM_STD;
    glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_STD ) );
    glEnable( GL_DEPTH_TEST );
}

static void UnbindProgram( void ) {
    // -1 records that no program is bound.
    GalSingleton.bound_shader = -1;
    glUseProgram( 0 );
}

// The editor's light: white, full saturation, and the camera and a fog far
// beyond the ground, so that the world's last fog (none at all before a game)
// never hides the scene.
static void TransmitEditorUniforms( void ) {
    M_ASSERT( GalSingleton.bound_shader == PROGRAM_STD );
    glUniform3f( GalSingleton.std_ambient_color, 1.0f, 1.0f, 1.0f );
    glUniform1f( GalSingleton.std_saturation, 1.0f );
    const vec3_t &p = model_editor.position;
    glUniform3f( GalSingleton.std_camera_position, p.x, p.y, p.z );
    glUniform2f( GalSingleton.std_fog_distance, 1.0e6f, 2.0e6f );
}

// Whether the first subtype can be drawn: its texture list matches its
// triangles (a failed load or rebuild leaves it without).
static const client_model_subtype_t *DrawableSubtype( void ) {
    model_subtype_t *ms = NULL;
    client_model_subtype_t *cms = NULL;
    if ( !FirstSubtypes( &ms, &cms ) ) {
        return NULL;
    }
    const int32_t nb_triangles = MArraySize( &cms->triangles );
    // One texture id is needed per triangle and rendering variant. Example: 10 triangles and 2
    // variants need 20 ids; a subtype without triangles is always drawable.
    if ( nb_triangles > 0 && ( cms->nb_rendering_variants <= 0 ||
                               MArraySize( &cms->texture_ids ) != nb_triangles * cms->nb_rendering_variants ) ) {
        return NULL;
    }
    return cms;
}

// Draws the editor model at a fixed place with the editor's light. Generated models use the
// repeating sampler, since their texture coordinates are scaled by the textures' sizes; meshes use
// the clamping one. An undrawable model still commits and renders an empty list.
int32_t DrawMonsterModelEditor( void ) {
    float view[ 16 ];
    ModelEditorViewMatrix( view );
    BindStandardProgram();
    TransmitEditorUniforms();
    const bool generated = client_editor_model.base_model.generator_type != MODEL_GENERATOR_MESH;
    glBindSampler( 0, generated ? GalSingleton.sampler_nearest_repeat : GalSingleton.sampler_nearest_clamp );
    GalAssertNoError();
    toc_t *toc = &client.toc_dynamic_3d;
    GalTocEmpty( toc );
    mat4_t placement;
    Matrix4Identity( &placement );
    // The placement is the identity with translation in x and z only.
    placement.m[ 12 ] = MODEL_EDITOR_MODEL_X;
    placement.m[ 14 ] = MODEL_EDITOR_MODEL_Z;
    const client_model_subtype_t *cms = DrawableSubtype();
    // On failure the program is unbound before returning, so the standard program does not stay
    // bound.
    if ( cms != NULL && DrawModel( toc, &placement, cms, model_editor.control_values, 1.0f, 0 ) != SUCCESS ) {
        UnbindProgram();
        ERROR_PUSH_TRACE();
        return 1;
    }
    GalAssertNoError();
    toc->valid_toc = 1;
    GalCommitTocData( toc );
    GalRenderToc( toc, view );
    UnbindProgram();
    GalAssertNoError();
    return SUCCESS;
}

// Builds one cube per tile on a square grid from minus to plus the radius in x and z. Each texture
// id is read from the terrain texture array as the first of three int32 values per entry. The
// standard program is bound only for the render, after commit.
int32_t DrawTerrainModelEditor( void ) {
    float view[ 16 ];
    ModelEditorViewMatrix( view );
    toc_t *toc = &client.toc_editor_terrain;
    GalTocEmpty( toc );
    const MArray *entries = &client.textures_terrain;
    for ( int32_t z = -MODEL_EDITOR_GROUND_RADIUS; z <= MODEL_EDITOR_GROUND_RADIUS; z++ ) {
        for ( int32_t x = -MODEL_EDITOR_GROUND_RADIUS; x <= MODEL_EDITOR_GROUND_RADIUS; x++ ) {
            const int32_t entry = ModelEditorGroundEntry( x, z );
            // No terrain textures yet: tiles whose entry is not loaded are left out, and the
            // ground may be empty.
            if ( entry >= MArraySize( entries ) ) {
                // No terrain textures (yet): the tile is left out.
                continue;
            }
            const int32_t texture_id = ( (const int32_t *)entries->elements )[ 3 * entry ];
            if ( GalSetCurrentTexture2( toc, texture_id ) != SUCCESS ||
                 GalAddCube( toc, x, ModelEditorGroundY( x, z ), z, 1.0f, 63, 1.0f, FORM_FULL_CUBE, 1, true ) !=
                     SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    GalAssertNoError();
    toc->valid_toc = 1;
    GalCommitTocData( toc );
    BindStandardProgram();
    GalRenderToc( toc, view );
    UnbindProgram();
    GalAssertNoError();
    return SUCCESS;
}

int32_t Draw3dWorldModelEditor( void ) {
    // Sets the 3D state for the editor's frame: projection, the default framebuffer, depth test
    // and alpha blending, and a black clear. The model is drawn before the terrain.
    DrawWorldUploadProjection();
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    glEnable( GL_DEPTH_TEST );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    GalClearWithColor( 0.0f, 0.0f, 0.0f );
    if ( DrawMonsterModelEditor() != SUCCESS || DrawTerrainModelEditor() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A float as a whole number for the dashboard: rounded half away from zero,
// held to the int32 range (anything not a number shows 0).
static int32_t WholeNumber( float value ) {
    if ( !std::isfinite( value ) ) {
        return 0;
    }
    // Examples: 2.5 gives 3, -2.5 gives -3, and 3e9 gives INT32_MAX. The bounds are compared in
    // double, where both are exact.
    const double rounded = std::round( (double)value );
    if ( rounded >= 2147483647.0 ) {
        return INT32_MAX;
    }
    if ( rounded <= -2147483648.0 ) {
        return INT32_MIN;
    }
    return (int32_t)rounded;
}

static void TextColour( float red, float green, float blue ) {
    // Only the colour is set; it holds for every print until the next call.
    print_state.uniforms.text_color[ 0 ] = red;
    print_state.uniforms.text_color[ 1 ] = green;
    print_state.uniforms.text_color[ 2 ] = blue;
}

// The pen at the start of dashboard line k.
static void PenAtLine( int32_t k, int32_t line_height ) {
    print_state.pixel_aligned = 1;
    print_state.x = 0;
    print_state.y = client.screen_ref.height - k * line_height;
}

// Frees the path before failing, so it is used only after path is initialised.
#define DASHBOARD_FAIL()    \
    do {                    \
        MStringDestroy( &path ); \
        ERROR_PUSH_TRACE(); \
        return 1;           \
    } while ( 0 )

// Prints the dashboard: texture, offsets, box, path and element list. Nothing shows without a
// group or with element -1. The line height is the reference height scaled by the used height over
// 1080 and rounded, at least 1. Example: 24 at used height 720 gives 16.
int32_t DrawModelEditorDashboard( void ) {
    const model_editor_t *e = &model_editor;
    if ( e->current_element < 0 || e->current_group == NULL ) {
        return SUCCESS;
    }
    FontManagerSelectFace( MODEL_EDITOR_DASHBOARD_FACE, false );
    print_state.uniforms.text_alpha = 1.0f;
    int32_t h = (int32_t)std::floor( (double)MODEL_EDITOR_DASHBOARD_LINE_REF * client.screen_ref.used_height / 1080.0 +
                                     0.5 );
    if ( h < 1 ) {
        h = 1;
    }
    bounds_t box;
    float ox, oy, oz;
    CurrentElementComputeBounds( &box, &ox, &oy, &oz, e->current_element, e->relative_positions );
    const element_t element = ElementOf( e->current_element );
    MString path;
    MStringInit( &path );
    // 1.
    TextColour( 1.0f, 0.0f, 0.0f );
    PenAtLine( 1, h );
    if ( element.kind == ELEMENT_TRIANGLE ) {
        const MArray *names = &element.triangle->texture_filenames;
        const char *name = MArraySize( names ) > 0 ? MStringText( &MARRAY_AT( names, MString, 0 ) ) : "";
        if ( GalPrintFormat( "Texture: %s", name ) != SUCCESS ) DASHBOARD_FAIL();
    } else if ( GalPrintFormat( "Texture: (multiple)" ) != SUCCESS ) {
        DASHBOARD_FAIL();
    }
    // 2.
    PenAtLine( 2, h );
    // In the other mode the same numbers are printed divided by 2048 with two decimals.
    int32_t printed = e->integer_display
                          ? GalPrintFormat( "Current delta = %4d, %4d, %4d", (int)WholeNumber( ox ),
                                            (int)WholeNumber( oy ), (int)WholeNumber( oz ) )
                          : GalPrintFormat( "X %5.2f, %5.2f, %5.2f", (double)ox / 2048.0, (double)oy / 2048.0,
                                            (double)oz / 2048.0 );
    if ( printed != SUCCESS ||
         GalPrintFormat( e->relative_positions ? " [relative positions]" : " [absolute positions]" ) != SUCCESS ) {
        DASHBOARD_FAIL();
    }
    // 3 to 5: the box, the axis of the operations in yellow.
    static const char axis_letters[ 3 ] = { 'X', 'Y', 'Z' };
    // The axis that sizing, moving and centring act on is printed in yellow; the others stay red.
    for ( int32_t a = 0; a < 3; a++ ) {
        if ( a == e->axis ) {
            TextColour( 1.0f, 1.0f, 0.0f );
        } else {
            TextColour( 1.0f, 0.0f, 0.0f );
        }
        PenAtLine( 3 + a, h );
        const float low = BoxMin( &box, a );
        const float high = BoxMax( &box, a );
        printed = e->integer_display
                      ? GalPrintFormat( "%c %4d .. %4d (%3d)", axis_letters[ a ], (int)WholeNumber( low ),
                                        (int)WholeNumber( high ), (int)WholeNumber( high - low ) )
                      : GalPrintFormat( "%c %5.2f .. %5.2f (%4.2f)", axis_letters[ a ], (double)low / 2048.0,
                                        (double)high / 2048.0, (double)( high - low ) / 2048.0 );
        if ( printed != SUCCESS ) DASHBOARD_FAIL();
    }
    // 6 stays empty; 7 the path.
    TextColour( 1.0f, 0.0f, 0.0f );
    // An empty path prints nothing; otherwise it is clipped to the window.
    if ( ModelEditorGetPath( &path ) != SUCCESS ) DASHBOARD_FAIL();
    if ( !MStringIsEmpty( &path ) ) {
        PenAtLine( 7, h );
        const bbox_t window = { 0, 0, client.screen_ref.width, client.screen_ref.height, 1 };
        if ( GalPrintCharsClipped( MStringText( &path ), path.len, &window ) != SUCCESS ) DASHBOARD_FAIL();
    }
    // 8 on: the elements; the lines below the window are clipped away.
    const triangle_group_t *group = e->current_group;
    const int32_t nb_groups = MArraySize( &group->children_groups );
    const int32_t count = ModelEditorElementCount();
    // The list follows ElementOf's numbering: ".." for the group itself, white groups, cyan
    // triangles, and the current one in red. Example: with 2 groups, number 3 is the first
    // triangle, printed on the first element line plus 3.
    for ( int32_t i = 0; i < count; i++ ) {
        if ( i == e->current_element ) {
            TextColour( 1.0f, 0.0f, 0.0f );
        } else if ( i <= nb_groups ) {
            TextColour( 1.0f, 1.0f, 1.0f );
        } else {
            TextColour( 0.0f, 1.0f, 1.0f );
        }
        PenAtLine( MODEL_EDITOR_DASHBOARD_FIRST_ELEMENT_LINE + i, h );
        if ( i == 0 ) {
            printed = GalPrintFormat( ".." );
        } else if ( i <= nb_groups ) {
            printed = GalPrintFormat(
                "group %s", MStringText( &MARRAY_AT( &group->children_groups, triangle_group_t, i - 1 ).name ) );
        } else {
            printed = GalPrintFormat( "triangle %s",
                                      MStringText( &MARRAY_AT( &group->children_triangles, model_triangle_t,
                                                               i - 1 - nb_groups )
                                                       .name ) );
        }
        if ( printed != SUCCESS ) DASHBOARD_FAIL();
    }
    MStringDestroy( &path );
    return SUCCESS;
}

int32_t ModelEditorDrawOverlay( void ) {
    // Nothing is drawn outside the editor, while a menu covers it, or without graphics.
    if ( !InModelEditor() || UiStateIsMenuOpen( &client.ui_state ) || !GalSingleton.initialized ) {
        return SUCCESS;
    }
    // The 2D state over the editor's picture: window matrices, blending, the
    // interface sampler, and a depth buffer that keeps no text out.
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    GalUploadGlobalMatrices();
    glEnable( GL_BLEND );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    // Only depth is cleared, so the 3D picture stays underneath and its depth cannot hide the
    // text.
    glClear( GL_DEPTH_BUFFER_BIT );
    glActiveTexture( GL_TEXTURE0 );
    glBindSampler( 0, GalSingleton.sampler_linear_clamp );
    if ( DrawModelEditorDashboard() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
