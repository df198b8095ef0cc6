// Script hosts of the world and their libraries (described in the header).
#include "s_server_vms.h"

#include "cs_error.h"
#include "cs_ms_libraries.h"
#include "cs_ms_link.h"
#include "cs_ms_vm_base.h"
#include "s_entity.h"
#include "s_entity_server_model.h"
#include "s_sentient_instruction_set.h"
#include "s_server_instruction_set.h"
#include "s_vm_thread_context_server.h"

static const error_module_t error_module[] = { "server\\s_server_vms.cpp" };

// Command threads per sub-pool of the command host.
#define SERVER_COMMAND_THREAD_SUBPOOL 8

// Puts every member into its initial state without building anything, so Create can fill the host
// afterwards; the random state stays zero until Create seeds it.
void ServerScriptHostInit( ServerScriptHost *host ) {
    InstructionSetInit( &host->instruction_set );
    parser_tInit( &host->common_parser );
    host->log_file = NULL;
    VmHandlerTableInit( &host->handlers );
    parser_tInit( &host->command_scratch_parser );
    MPoolInit( &host->command_thread_pool );
    MArrayInit( &host->command_threads );
    for ( int32_t i = 0; i < 4; i++ ) {
        host->command_random_state[ i ] = 0;
    }
}

// The instruction set must be loaded and configured before ParserConfigure is handed its address
// for both parsers. Create's steps run in that order, and any failure returns 1 at once.
int32_t ServerScriptHostCreate( ServerScriptHost *host, FILE *log_file, uint8_t debug ) {
    InstructionSetCreate( &host->instruction_set );
    bool read = false;
    if ( ServerInstructionSetLoad( &host->instruction_set, &read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A load that ran but could not read the category lists is reported separately from an
    // internal failure, with one trace entry naming all four files.
    if ( !read ) {
        // The category lists are installation files, like the libraries.
        MString message;
        MStringInit( &message );
        // The trace entry is added only when the message could be formatted; either way the string
        // is freed and 1 is returned.
        if ( MStringPrintf2( true, &message, "could not read the instruction lists ('%s', '%s', '%s', '%s')",
                             INSTRUCTION_CATEGORIES_BASE_FILE, CATEGORY_TEXTURES_BASE_FILE,
                             INSTRUCTION_CATEGORIES_SERVER_FILE, CATEGORY_TEXTURES_SERVER_FILE ) == SUCCESS ) {
            ErrorAppendTraceEntry( MStringText( &message ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        }
        MStringDestroy( &message );
        return 1;
    }
    if ( InstructionSetConfigure( &host->instruction_set ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    host->log_file = log_file;
    parser_tCreate( &host->common_parser );
    ParserConfigure( &host->common_parser, log_file, &host->instruction_set, debug );
    parser_tCreate( &host->command_scratch_parser );
    ParserConfigure( &host->command_scratch_parser, log_file, &host->instruction_set, debug );
    // command_threads holds pointers to thread contexts; the pool sizes its elements for the
    // contexts themselves and is configured in sub-pools of SERVER_COMMAND_THREAD_SUBPOOL.
    MArrayCreate( &host->command_threads, (int32_t)sizeof( vm_thread_context_server_t * ), NULL );
    MPoolCreate( &host->command_thread_pool, (int32_t)sizeof( vm_thread_context_server_t ),
                 &vm_thread_context_server_class_methods );
    if ( MPoolConfigure( &host->command_thread_pool, SERVER_COMMAND_THREAD_SUBPOOL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // xorshift128's published seed: commands draw the same numbers each run.
    const uint32_t seed[ 4 ] = { 123456789u, 362436069u, 521288629u, 88675123u };
    for ( int32_t i = 0; i < 4; i++ ) {
        host->command_random_state[ i ] = seed[ i ];
    }
    return SUCCESS;
}

// Only the instruction set and the common parser are set up here, and the set is not configured as
// in Create. The scratch parser, pool, thread array and random state stay as Init left them.
int32_t ServerScriptHostCreateSentient( ServerScriptHost *host, FILE *log_file, uint8_t debug ) {
    InstructionSetCreate( &host->instruction_set );
    bool read = false;
    if ( SentientInstructionSetBuild( &host->instruction_set, &read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !read ) {
        ErrorAppendTraceEntry( "could not read the instruction category lists of the sentient set", error_module[ 0 ],
                               __func__, (uint16_t)__LINE__ );
        return 1;
    }
    host->log_file = log_file;
    parser_tCreate( &host->common_parser );
    ParserConfigure( &host->common_parser, log_file, &host->instruction_set, debug );
    return SUCCESS;
}

void ServerScriptHostDestroy( ServerScriptHost *host ) {
    // Commands end within their call: none is left to free.
    M_ASSERT( MArraySize( &host->command_threads ) == 0 );
    MArrayDestroy( &host->command_threads );
    MPoolDestroy( &host->command_thread_pool );
    parser_tDestroy( &host->command_scratch_parser );
    parser_tDestroy( &host->common_parser );
    InstructionSetDestroy( &host->instruction_set );
    host->log_file = NULL;
    // Only a table that was built: a release of nothing still counts as one.
    if ( host->handlers.entries != NULL ) {
        VmHandlerTableDestroy( &host->handlers );
    }
}

// Every model that names a main script must define "<name>_main" without
// parameters; the first one that does not leaves its complaint.
static int32_t ServerVmsCheckMainScripts( parser_t *core, MString *error_text ) {
    MString name;
    MStringInit( &name );
    int32_t result = SUCCESS;
    // The loop stops at the first internal failure; a model without a main script file is skipped.
    for ( int32_t type = ENTITY__TYPE_MIN; type <= ENTITY__TYPE_MAX && result == SUCCESS; type++ ) {
        const Model *model = &ServerModelsGet( type )->base_model;
        if ( MStringIsEmpty( &model->main_ai_filename ) ) {
            continue;
        }
        int32_t address = 0;
        // The looked-up name is the model name plus MAIN_SCRIPT_SUFFIX with blanks turned into
        // underscores: a model named "giant rat" is looked up as "giant_rat_main".
        result = MStringPrintf2( true, &name, "%s%s", MStringText( &model->name ), MAIN_SCRIPT_SUFFIX );
        // The name the creature's start looks up: its blanks are "_".
        for ( int32_t i = 0; i < name.len; i++ ) {
            if ( name.text[ i ] == ' ' ) {
                name.text[ i ] = '_';
            }
        }
        if ( result == SUCCESS ) {
            // A missing or unsuitable script is reported through core->error_message rather than
            // through the return code, which only signals an internal failure.
            result = ParserFindCoreFunction( core, &name, &address );
        }
        if ( result == SUCCESS && !MStringIsEmpty( &core->error_message ) ) {
            result = MStringPrintf2( true, error_text, "Main script of model '%s' ('%s'): %s",
                                     MStringText( &model->name ), MStringText( &model->main_ai_filename ),
                                     MStringText( &core->error_message ) );
            // The parser's message is cleared once it has been copied into error_text. The break
            // leaves result at SUCCESS, so the caller learns of the problem only through
            // error_text.
            MStringEmpty( &core->error_message );
            break;
        }
    }
    MStringDestroy( &name );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ServerVmsLoadAll( ServerScriptHost *sentient, ServerScriptHost *server_commands, const Manifest *manifest,
                          uint8_t option, MString *error_text ) {
    MArray files;
    // The main script file names are gathered in entity-type order; a type without one adds
    // nothing.
    MArrayCreate( &files, (int32_t)sizeof( MString ), &mstring_class_methods );
    int32_t result = SUCCESS;
    for ( int32_t type = ENTITY__TYPE_MIN; type <= ENTITY__TYPE_MAX && result == SUCCESS; type++ ) {
        const MString *main_ai = &ServerModelsGet( type )->base_model.main_ai_filename;
        if ( !MStringIsEmpty( main_ai ) ) {
            result = MArrayAppend( &files, main_ai );
        }
    }
    if ( result == SUCCESS ) {
        result = LoadVMRoutines( &sentient->common_parser, MSTRING_LITERAL( CORE_SENTIENT_LIBRARY_FILE ), &files,
                                 sentient->log_file,
                                 &sentient->instruction_set, manifest, option, error_text );
    }
    // Each later stage runs only while no internal failure and no script problem has been
    // reported. A problem in the sentient library therefore skips the main-script check, the
    // constant freeze and the server library.
    if ( result == SUCCESS && MStringIsEmpty( error_text ) ) {
        result = ServerVmsCheckMainScripts( &sentient->common_parser, error_text );
    }
    // The entity library's globals (the tab numbers, the spell editor's
    // states) are constants: one player's spell may not change what they
    // mean for every other.
    if ( result == SUCCESS && MStringIsEmpty( error_text ) ) {
        result = ParserKeepLibraryConstants( &sentient->common_parser );
    }
    if ( result == SUCCESS && MStringIsEmpty( error_text ) ) {
        // The list is emptied so that the server-command host compiles its core library alone,
        // without any model's main script.
        MArrayEmpty( &files );
        result = LoadVMRoutines( &server_commands->common_parser, MSTRING_LITERAL( CORE_SERVER_LIBRARY_FILE ), &files,
                                 server_commands->log_file, &server_commands->instruction_set, manifest, option, error_text );
    }
    // The file list is destroyed on every path before the result is reduced to 0 or 1.
    MArrayDestroy( &files );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
