#include "c_model_editor.h"

#include "c_console.h"
#include "c_main.h"
#include "cs_error.h"
#include "cs_file_system.h"
#include "cs_process.h"

static const error_module_t error_module[] = { "client\\c_model_editor.cpp" };

model_editor_t model_editor;

void ModelEditorInit( model_editor_t *editor ) {
    MStringInit( &editor->folder );
    ModelInit( &editor->model );
    editor->current_node = NULL;
}

int32_t ModelEditorCreate( model_editor_t *editor ) {
    return ModelCreate( &editor->model );
}

void ModelEditorDestroy( model_editor_t *editor ) {
    MStringDestroy( &editor->folder );
    ModelDestroy( &editor->model );
    ModelEditorInit( editor );
}

int32_t ModelEditorConfigure( model_editor_t *editor, const MString *appdata_folder ) {
    if ( MStringPrintf2( true, &editor->folder, MODEL_EDITOR_FOLDER_FORMAT, MStringText( appdata_folder ) ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static triangle_group_t *ModelEditorRoot( model_editor_t *editor ) {
    if ( editor->model.model_subtypes.element_size == 0 || MArraySize( &editor->model.model_subtypes ) == 0 ) {
        return NULL;
    }
    return &MARRAY_AT( &editor->model.model_subtypes, model_subtype_t, 0 ).root_group;
}

int32_t ModelEditorStart( model_editor_t *editor, MString *error ) {
    if ( MStringIsEmpty( &editor->folder ) && ModelEditorConfigure( editor, &app.path_appdata ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( FileSystemCreateOrCheckDirectory( &editor->folder, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MStringIsEmpty( error ) ) {
        editor->current_node = ModelEditorRoot( editor );
    }
    return SUCCESS;
}

static bool InModelEditor( void ) {
    return ( client.ui_state.mode & UI_MODE_MODEL_EDITOR ) != 0;
}

int32_t ModelEditorLoad( model_editor_t *editor, MString *error ) {
    if ( !InModelEditor() ) {
        if ( ConsoleLog2( MODEL_EDITOR_LOAD_OUTSIDE_TEXT, TIMESTAMP_CURRENT_FRAME ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // A pending text entry edits one of the model's texts: it goes with it.
    client.ui_state.text_entry_target = NULL;
    editor->current_node = NULL;
    ModelDestroy( &editor->model );
    ModelIO mio;
    ModelIOInit( &mio );
    MString path;
    MStringInit( &path );
    int32_t result = ModelCreate( &editor->model );
    if ( result == SUCCESS ) {
        result = ModelIOCreate( &mio );
    }
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &path, MODEL_EDITOR_SOURCE_FILE );
    }
    if ( result == SUCCESS ) {
        result = ModelLoad( &mio, &editor->model, &path, error );
    }
    MStringDestroy( &path );
    ModelIODestroy( &mio );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        // A refused file leaves nothing half read to edit.
        ModelDestroy( &editor->model );
        if ( ModelCreate( &editor->model ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    editor->current_node = ModelEditorRoot( editor );
    return SUCCESS;
}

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
    if ( ModelEditorRoot( editor ) == NULL ) {
        if ( MStringCopyChars( error, "no model to save" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    ModelIO mio;
    ModelIOInit( &mio );
    MString path;
    MStringInit( &path );
    int32_t result = ModelIOCreate( &mio );
    if ( result == SUCCESS ) {
        result = MStringPrintf2( true, &path, MODEL_EDITOR_SAVED_FORMAT, MStringText( &editor->folder ) );
    }
    if ( result == SUCCESS ) {
        result = ModelSave( &mio, &editor->model, &path, error );
    }
    MStringDestroy( &path );
    ModelIODestroy( &mio );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
