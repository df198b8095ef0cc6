// The model editor, as far as the client's commands reach it: its working
// folder ("<appdata>/model_editor", where "model_save" writes "main.json"),
// the edited model (read from MODEL_EDITOR_SOURCE_FILE by "model_load") and
// the node being edited. The editor's keys, views and menus join later.
//
// The editor is entered once ("model_editor") and lasts until the program
// ends; load and save outside it only say so on the console.
#pragma once

#include <cstdint>

#include "cs_model_io.h"
#include "cs_mstring.h"

#define MODEL_EDITOR_FOLDER_FORMAT "%s/model_editor"
#define MODEL_EDITOR_SOURCE_FILE "data\\models\\main.json"
#define MODEL_EDITOR_SAVED_FORMAT "%s/main.json"
#define MODEL_EDITOR_OUTSIDE_TEXT "You must be outside the model editor in order to execute this command.\n"
#define MODEL_EDITOR_LOAD_OUTSIDE_TEXT "You must be in the model editor to load a model.\n"
#define MODEL_EDITOR_SAVE_OUTSIDE_TEXT "You must be in the model editor to save a model.\n"

struct model_editor_t {
    MString folder;                 // empty until configured
    Model model;                    // the edited model
    triangle_group_t *current_node;  // into the model's tree, NULL when none
};

extern model_editor_t model_editor;

void ModelEditorInit( model_editor_t *editor );
// The edited model empty. 0/1.
int32_t ModelEditorCreate( model_editor_t *editor );
void ModelEditorDestroy( model_editor_t *editor );
// The working folder inside that appdata folder. 0/1.
int32_t ModelEditorConfigure( model_editor_t *editor, const MString *appdata_folder );
// The working folder made or checked (a folder problem goes to error; an
// unconfigured editor takes the appdata folder's); the model's root node
// becomes current. 0/1.
int32_t ModelEditorStart( model_editor_t *editor, MString *error );
// In the editor: the model read again from MODEL_EDITOR_SOURCE_FILE (a
// problem of the file goes to error and leaves an empty model), its root
// current; anything that pointed into the old model must be dropped first.
// Outside: the console says so. 0/1.
int32_t ModelEditorLoad( model_editor_t *editor, MString *error );
// In the editor: the model written to "main.json" in the working folder (a
// file problem goes to error). Outside: the console says so. 0/1.
int32_t ModelEditorSave( model_editor_t *editor, MString *error );
