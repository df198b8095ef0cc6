// The model editor: a developer shapes an entity model inside the running
// client. The edited model is the client's editor model (client_editor_model,
// read from MODEL_EDITOR_SOURCE_FILE at start-up), shown on a small checkered
// ground under a free camera. The user walks down and up the tree of triangle
// groups of its first subtype, picks one element of the current group and
// moves, stretches, centres, duplicates, deletes, renames or retextures it,
// inserts the stock cube as a new group, reloads the model and saves it as
// "main.json" in the working folder "<appdata>/model_editor".
//
// Elements of a current group with G child groups and T triangles, n = G + T + 1:
//   0            the group itself (".." on the dashboard)
//   1 .. G       its child groups, in array order (element k is group k - 1)
//   G + 1 .. G+T its triangles, in array order
//
// The editor is entered once ("model_editor") and lasts until the program
// ends; load and save outside it only say so on the console. Main thread only.
//
// Keys, one pass per frame while neither the console nor a menu takes them
// (s the camera step, w the whole step; see ModelEditorSteps):
//    1- 4  A D W S        held      the camera walks in the yaw's plane by s
//    5- 6  Alt, Space     held      the camera goes down, up by s
//    7     X, Y, Z        held      the axis of the element operations (last wins)
//    8- 9  F, R           one-shot  whole numbers / relative positions on the dashboard
//   10     F5             one-shot  duplicate the element                 full rebuild
//   11-12  pad +, pad -   one-shot  stretch / shrink along the axis by w  light rebuild
//   13     C              one-shot  centre the element on the axis       light rebuild
//   14-15  Left, Right    one-shot  move along the axis by -w, +w        light rebuild
//   16     Insert         one-shot  the stock cube as a new child group  full rebuild
//   17     Delete         one-shot  delete the element                   full rebuild
//   18     the rebuild of the drawing data the rows above asked for
//   19     Tab            one-shot  only consumed
//   20     Escape         one-shot  the editor's menu
//   21     Return         one-shot  into a child group, up from element 0, a
//                                   triangle's texture name in the text entry
//   22     Backspace      one-shot  up to the parent group
//   23-24  Up, Down       one-shot  previous, next element, wrapping
//   25     F6             one-shot  the element's name in the text entry
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_model_io.h"
#include "cs_mstring.h"
#include "cs_quaternions.h"

#define MODEL_EDITOR_FOLDER_FORMAT "%s/model_editor"
#define MODEL_EDITOR_SOURCE_FILE "data\\models\\main.json"
#define MODEL_EDITOR_INSERT_FILE "data\\models\\cube\\main.json"
#define MODEL_EDITOR_SAVED_FORMAT "%s/main.json"
#define MODEL_EDITOR_OUTSIDE_TEXT "You must be outside the model editor in order to execute this command.\n"
#define MODEL_EDITOR_LOAD_OUTSIDE_TEXT "You must be in the model editor to load a model.\n"
#define MODEL_EDITOR_SAVE_OUTSIDE_TEXT "You must be in the model editor to save a model.\n"
#define MODEL_EDITOR_NO_MODEL_TEXT "no model to save"
#define MODEL_EDITOR_REBUILD_ERROR_FORMAT "Error loading editor model: %s"
#define MODEL_EDITOR_NO_PATH_TEXT "(no data)"
#define MODEL_EDITOR_CONTROL_VALUES 6

// The key-table codes of the editor's rows.
#define MODEL_EDITOR_KEY_ALT 0x12
#define MODEL_EDITOR_KEY_F5 0x74
#define MODEL_EDITOR_KEY_F6 0x75
#define MODEL_EDITOR_KEY_PAD_PLUS 0x6B
#define MODEL_EDITOR_KEY_PAD_MINUS 0x6D

// Where the model stands in the editor's scene, and the camera's start.
#define MODEL_EDITOR_MODEL_X 0.5f
#define MODEL_EDITOR_MODEL_Z 0.5f
#define MODEL_EDITOR_CAMERA_X 0.5f
#define MODEL_EDITOR_CAMERA_Y 1.6f
#define MODEL_EDITOR_CAMERA_Z 5.5f
// The ground: (2 r + 1)^2 cubes around the model's column, the 3 x 3 in the
// middle one block lower, and one tile on the camera's side off the checker.
#define MODEL_EDITOR_GROUND_RADIUS 5
#define MODEL_EDITOR_GROUND_ENTRY_EVEN 2
// The dashboard: 40 reference units a line, face 0, pen from the window's top.
#define MODEL_EDITOR_DASHBOARD_LINE_REF 40
#define MODEL_EDITOR_DASHBOARD_FACE 0
#define MODEL_EDITOR_DASHBOARD_FIRST_ELEMENT_LINE 8

struct model_editor_t {
    float pitch;    // degrees about x, kept within -90 .. 90 by the mouse look
    float yaw;      // degrees about y, kept within -360 .. 360 by the mouse look
    float roll;     // degrees about z; nothing changes it
    vec3_t position;  // the camera, in the scene where the model stands at (0.5, 0, 0.5)
    int32_t axis;   // of the element operations: 0 x, 1 y, 2 z
    int32_t integer_display;     // 1: the dashboard's numbers whole; 0: / 2048 with two decimals
    int32_t relative_positions;  // 1: the dashboard's box and offset leave the groups' offsets out
    triangle_group_t *current_group;  // into the editor model's tree; NULL when none
    int32_t current_element;          // of current_group; -1 when none
    MArray selection;                 // vec3_t scratch of the vertex moves
    float control_values[ MODEL_EDITOR_CONTROL_VALUES ];  // the rest pose the model is drawn in
    MString folder;                   // "<appdata>/model_editor"; empty until configured
};

extern model_editor_t model_editor;

// --- Life ----------------------------------------------------------------------------

// Every field at its start value (camera at (0.5, 1.6, 5.5), whole numbers,
// element 0, empty texts and arrays); current_group is left as it is.
void ModelEditorInit( model_editor_t *editor );
// The selection: an empty array of vec3_t. 0/1.
int32_t ModelEditorCreate( model_editor_t *editor );
// Frees the selection and the folder, then ModelEditorInit with no current group.
void ModelEditorDestroy( model_editor_t *editor );
// The working folder inside that appdata folder (an empty text for NULL). 0/1.
int32_t ModelEditorConfigure( model_editor_t *editor, const MString *appdata_folder );
// Turns the mode on for the rest of the run (mode flag, cursor hidden, held
// keys repeating), makes or checks the working folder (a problem goes to
// error and current_group stays as it was) and makes the root group of the
// first subtype current. 0/1.
int32_t ModelEditorStart( model_editor_t *editor, MString *error );
// The camera turns: yaw -= yaw_decrease (brought back within -360 .. 360 only
// from beyond it), pitch += pitch_increase, held within -90 .. 90.
void ModelEditorMouseLook( float yaw_decrease, float pitch_increase );

// --- Models ----------------------------------------------------------------------------

// In the editor: the model read again from MODEL_EDITOR_SOURCE_FILE, its root
// current, element 0. A problem of the file or its textures goes to error and
// leaves no current group. Outside: the console says so. A pending text entry
// into the model is dropped first. 0/1.
int32_t ModelEditorLoad( model_editor_t *editor, MString *error );
// The edited model's textures (graphics must exist). One that does not load
// is told on the console, *told set, and the model is left without textures,
// undrawn. 0/1.
int32_t ModelEditorLoadTextures( bool *told );
// The stock cube (MODEL_EDITOR_INSERT_FILE) as a new last child group of the
// current group; current_element keeps its number. A problem of the file goes
// to error and changes nothing. Nothing without a current group. 0/1.
int32_t ModelEditorInsert( MString *error );
// In the editor: the model written to "main.json" in the working folder (a
// file problem, or no model, goes to error). Outside: the console says so. 0/1.
int32_t ModelEditorSave( model_editor_t *editor, MString *error );

// --- Elements ----------------------------------------------------------------------------

// n of the current group (0 without one).
int32_t ModelEditorElementCount( void );
// The path of the current group from the root, names joined by " > ", or
// "(no data)" without a current group. 0/1.
int32_t ModelEditorGetPath( MString *target );
// The element's box (model coordinates, or group-local ones when relative)
// and the offset of the frame its numbers are given in: the parent's frame for
// element 0, the current group's for the others. An element without triangles
// (or no current group, or a number out of range) gives a zero box.
void CurrentElementComputeBounds( bounds_t *box, float *offset_x, float *offset_y, float *offset_z, int32_t element,
                                  int32_t relative );
// The side of the greater coordinate along the axis moves by amount, never
// past the other side; vertices of sibling triangles at the same place follow
// a stretched triangle. 0/1.
int32_t CurrentElementModifySize( float amount );
// Every vertex of the element moves (for a triangle, every vertex of the
// current group at one of its corners); group offsets never change. 0/1.
int32_t CurrentElementMove( vec3_t displacement );
int32_t CurrentElementModifyPosition( float amount );
// The element's box centred on 0 along the axis. 0/1.
int32_t CurrentElementCenter( void );
// A copy of the child group or triangle at the end of its array (nothing for
// element 0). 0/1.
int32_t DuplicateCurrentElement( void );
// The child group or triangle removed (nothing for element 0); the next one
// takes its number, the last one's removal selects element 0. 0/1.
int32_t DeleteCurrentElement( void );

// --- Keys ----------------------------------------------------------------------------------

// The camera step s and the whole step w of this pass: Shift 0.05 and 10, else
// Ctrl 0.002 and 1, else 0.01 and 1.
void ModelEditorSteps( const uint8_t *keys, float *camera_step, float *whole_step );
// One pass of the key rows (see the header comment). A problem of the model's
// textures in a full rebuild is written to the console as "Error loading
// editor model: %s" and ends the pass. 0/1.
int32_t ProcessKeysInModelEditor( void );

// --- Drawing -------------------------------------------------------------------------------

// V = Rx( -pitch ) . Ry( -yaw ) . Rz( -roll ) . T( -position ), column-major.
void ModelEditorViewMatrix( float view[ 16 ] );
// The terrain list entry of the ground tile at (x, z), and its height.
int32_t ModelEditorGroundEntry( int32_t x, int32_t z );
int32_t ModelEditorGroundY( int32_t x, int32_t z );
// The editor's 3D pass into the window: black, then the model and the ground. 0/1.
int32_t Draw3dWorldModelEditor( void );
int32_t DrawMonsterModelEditor( void );
int32_t DrawTerrainModelEditor( void );
// The dashboard's text lines at the top left (nothing when current_element < 0). 0/1.
int32_t DrawModelEditorDashboard( void );
// The screen's 2D step for the editor: with the mode on and no menu open, the
// 2D drawing state, then the dashboard. 0/1.
int32_t ModelEditorDrawOverlay( void );
