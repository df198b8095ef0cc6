#include "cs_ms_parser_drivers.h"

#include <cstring>

#include "cs_error.h"
#include "cs_file_io.h"
#include "cs_managed_var.h"
#include "cs_ms_analyze.h"
#include "cs_ms_link.h"
#include "cs_ms_parse.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_token.h"

static const error_module_t error_module[] = { "common\\cs_ms_parser_drivers.cpp" };

#define DRIVER_ERROR_401 "Line %d : Compiler error 401: '%s' is not allowed in a command"
#define DRIVER_ERROR_402 "Compiler error 402: '%s' is not used in a valid construct"
#define DRIVER_ERROR_403 "Compiler error 403: empty line"

// What comes before and after a one-shot command's tokens.
#define DRIVER_INTERACTIVE_PREFIX "script " LINKER_RESERVED_NAME "() {"

// --- Helpers -------------------------------------------------------------------

// Empties what a compilation writes into a scratch parser: code, symbols, the
// global count and the message. Own types and managed variables stay.
static void DriverScratchEmpty( parser_t *scratch ) {
    ParserCodeChanged( scratch );
    MArrayEmpty( &scratch->byte_code );
    MArrayEmpty( &scratch->symbol_table.table );
    scratch->global_var_qty = 0;
    MStringEmpty( &scratch->error_message );
}

// The token list to "%s/p-%s.tokens.txt" and the symbol table to
// "p-%s.linker-0.txt" (both in the dump folder). A file problem stays in
// *error.
static int32_t DriverDumpTokensAndSymbols( const parser_t *core, const parser_t *parser, const MArray *tokens,
                                           const char *name, MString *error ) {
    MString dump_name;
    MString path;
    MStringInit( &dump_name );
    MStringInit( &path );
    int32_t result = LinkDumpName( name, &dump_name );
    if ( result == SUCCESS ) {
        result = MStringPrintf2( true, &path, "%s/p-%s.tokens.txt", MStringText( &parser_static.dump_folder ),
                                 MStringText( &dump_name ) );
    }
    if ( result == SUCCESS ) {
        result = ShowTokenQueue( parser->instruction_set, &path, tokens, error );
    }
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        result = MStringPrintf2( true, &path, "p-%s.linker-0.txt", MStringText( &dump_name ) );
        if ( result == SUCCESS ) {
            result = ShowLinkerStatus( MStringText( &path ), core, parser, parser, error );
        }
    }
    MStringDestroy( &dump_name );
    MStringDestroy( &path );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The merge takes only definitions, unresolved references, and the type names
// and pseudo-literals the analyzer resolved; anything else it treats as a
// broken invariant. A text whose analysis left such an entry is refused here,
// so that no player's text can reach that assertion.
static int32_t DriverCheckAnalyzed( parser_t *scratch, MString *error ) {
    const int32_t total = SymbolTableCount( &scratch->symbol_table );
    for ( int32_t i = 0; i < total; i++ ) {
        const symbol_t *symbol = SymbolTableAt( &scratch->symbol_table, i );
        const bool left_over =
            symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER ||
            ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_RESOLVED && symbol->symbol_type != SYMBOL_TYPE_TYPE &&
              symbol->symbol_type != SYMBOL_TYPE_PSEUDO_LITERAL ) ||
            symbol->supertype >= SYMBOL_ENTRY_SUPERTYPE_QTY || symbol->supertype < 0;
        if ( !left_over ) {
            continue;
        }
        if ( MStringPrintf2( true, &scratch->error_message, DRIVER_ERROR_402, MStringText( &symbol->name ) ) !=
                 SUCCESS ||
             MStringCopy( error, &scratch->error_message ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    return SUCCESS;
}

// Steps after tokenizing: the dumps, the analysis into the scratch parser and
// the check that the result can be merged. A message ends in *error.
static int32_t DriverAnalyzeTokens( const parser_t *core, parser_t *scratch, const MArray *tokens, const char *name,
                                    const Manifest *manifest, MString *error ) {
    if ( scratch->dump_files ) {
        if ( DriverDumpTokensAndSymbols( core, scratch, tokens, name, error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( error ) ) {
            return SUCCESS;
        }
    }
    if ( AnalyzeProgram( core, scratch, tokens, manifest ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( &scratch->error_message ) ) {
        if ( MStringCopy( error, &scratch->error_message ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( DriverCheckAnalyzed( scratch, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Steps 3 to 6 of an append: restore point, merge, link, and the entry
// address, or the rollback. Everything the merge and the link may change in
// the target comes back on a refusal or a failure: code, symbols and global
// count through the restore point, own types by their count; the link makes
// managed variables only once nothing can refuse the text any more, and
// undoes them itself if making them fails.
static int32_t DriverMergeAndLink( parser_t *core, parser_t *local, parser_t *scratch, const char *name,
                                   int32_t *entry_address, MString *error ) {
    parser_t *target = local != NULL ? local : core;
    const int32_t code_length = target->byte_code.nb_elements;
    const int32_t own_type_count = target->own_vm_types.nb_elements;
    ParserSetRestorePoint( target );
    // The scratch parser is emptied before its next use, so its entries'
    // texts can move into the target rather than be copied.
    int32_t result = ParserMergeTaking( target, scratch );
    if ( result == SUCCESS ) {
        parser_t *first = core != NULL ? core : local;
        parser_t *second = core != NULL && local != NULL ? local : NULL;
        result = Link( first, second, name, error );
    }
    if ( result != SUCCESS || !MStringIsEmpty( error ) ) {
        ParserRestore( target );
        MArrayTruncate( &target->own_vm_types, own_type_count );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // A local parser linked alone was linked as a common space (its operands
    // carry no object-space bit), so only one linked behind a core parser is
    // entered in the object space.
    *entry_address = ( code_length > 1 ? code_length : 1 ) | ( core != NULL && local != NULL ? ADDR_OBJECT_SPACE : 0 );
    return SUCCESS;
}

// Reads a whole file into io; a problem is copied into *error.
static int32_t DriverReadFile( FileIo *io, const MString *path, MString *error ) {
    if ( FileIoCreate( io ) != SUCCESS || FileIoRead( io, path ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( &io->error_message ) && MStringCopy( error, &io->error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Drivers -------------------------------------------------------------------

int32_t ParseAndAnalyze( const parser_t *core, const parser_t *local, parser_t *scratch, const char *text,
                         int32_t length, const char *name, uint8_t allow_reserved, const Manifest *manifest,
                         MString *error ) {
    M_ASSERT( scratch != NULL && error != NULL );
    MArray tokens;
    TokenArrayCreate( &tokens );
    DriverScratchEmpty( scratch );
    MStringEmpty( error );
    int32_t result = SymbolTableParseText( scratch->instruction_set, &scratch->symbol_table, text, length, &tokens,
                                           allow_reserved, &scratch->error_message );
    if ( result == SUCCESS ) {
        if ( !MStringIsEmpty( &scratch->error_message ) ) {
            result = MStringCopy( error, &scratch->error_message );
        } else {
            result = DriverAnalyzeTokens( core, scratch, &tokens, name, manifest, error );
        }
    }
    MArrayDestroy( &tokens );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParserAppend( parser_t *core, parser_t *local, parser_t *scratch, const char *text, int32_t length,
                      const char *name, uint8_t allow_reserved, int32_t *entry_address, const Manifest *manifest,
                      MString *error ) {
    M_ASSERT( core != NULL || local != NULL );
    M_ASSERT( entry_address != NULL && error != NULL );
    MStringEmpty( error );
    *entry_address = 0;
    if ( ParseAndAnalyze( core, local, scratch, text, length, name, allow_reserved, manifest, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    if ( DriverMergeAndLink( core, local, scratch, name, entry_address, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParserAppendTextFile( parser_t *core, parser_t *local, parser_t *scratch, const MString *path,
                              const Manifest *manifest, MString *error ) {
    M_ASSERT( error != NULL );
    MStringEmpty( error );
    FileIo io;
    FileIoInit( &io );
    int32_t result = DriverReadFile( &io, path, error );
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        int32_t entry_address = 0;
        result = ParserAppend( core, local, scratch, (const char *)io.data, io.size, MStringText( path ), 0,
                               &entry_address, manifest, error );
    }
    FileIoDestroy( &io );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Tokenizes a one-shot command into the scratch parser as the body of
// "interactivetmp". Splicing the command's text into the wrapper would let a
// command close the script with "}" and define scripts or globals of its own
// in a parser that others share, or end inside a comment that swallows the
// wrapper's end. So the command is tokenized alone, without the right to the
// reserved name, checked, and its tokens are placed between the wrapper's:
// the wrapper alone uses "interactivetmp", and the result reads exactly as the
// text "script interactivetmp() { <command>; }" would for a sound command.
static int32_t DriverTokenizeInteractive( parser_t *scratch, const MString *command, MArray *tokens,
                                          MString *error ) {
    const InstructionSet *instruction_set = scratch->instruction_set;
    MString *message = &scratch->error_message;
    const char *prefix = DRIVER_INTERACTIVE_PREFIX;
    if ( SymbolTableParseText( instruction_set, &scratch->symbol_table, prefix, (int32_t)strlen( prefix ), tokens,
                               1, message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( MStringIsEmpty( message ) );

    MArray body;
    TokenArrayCreate( &body );
    int32_t result = SymbolTableParseText( instruction_set, &scratch->symbol_table, MStringText( command ),
                                           MStringIsEmpty( command ) ? 0 : command->len, &body, 0, message );
    int32_t line = 1;
    for ( int32_t i = 0; i < body.nb_elements && result == SUCCESS && MStringIsEmpty( message ); i++ ) {
        const token_t *token = &MARRAY_AT( &body, const token_t, i );
        line = token->line;
        const char *refused = NULL;
        if ( token->type == TOKEN_TYPE_LEFT_ACCOLADE ) {
            refused = "{";
        } else if ( token->type == TOKEN_TYPE_RIGHT_ACCOLADE ) {
            refused = "}";
        } else if ( token->type >= TOKEN_TYPE_KEYWORD_FIRST && token->type <= TOKEN_TYPE_KEYWORD_LAST ) {
            refused = TokenKeywordText( token->type );
        }
        if ( refused != NULL ) {
            result = MStringPrintf2( true, message, DRIVER_ERROR_401, token->line, refused );
        } else {
            result = MArrayAppend( tokens, token );
        }
    }
    MArrayDestroy( &body );

    // The wrapper's ";" and "}" go through the tokenizer's own step, which
    // also recognises an instruction name that ends the command.
    static const int32_t closing[] = { TOKEN_TYPE_SEMICOLON, TOKEN_TYPE_RIGHT_ACCOLADE };
    for ( int32_t i = 0; i < 2 && result == SUCCESS && MStringIsEmpty( message ); i++ ) {
        token_t token;
        token_tInit( &token );
        token.type = closing[ i ];
        token.line = line;
        token.data_int = -1;
        token.data_float = 0.0f;
        result = SymbolTableAppendOrMergeToken( instruction_set, &scratch->symbol_table, tokens, &token, NULL, 0,
                                                message );
        token_tDestroy( &token );
    }
    if ( result == SUCCESS && !MStringIsEmpty( message ) ) {
        result = MStringCopy( error, message );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParserAppendInteractive( parser_t *core, parser_t *local, parser_t *scratch, const MString *command,
                                 int32_t *entry_address, const Manifest *manifest, MString *error ) {
    M_ASSERT( core != NULL || local != NULL );
    M_ASSERT( scratch != NULL && entry_address != NULL && error != NULL );
    MStringEmpty( error );
    *entry_address = 0;
    DriverScratchEmpty( scratch );
    MArray tokens;
    TokenArrayCreate( &tokens );
    int32_t result = DriverTokenizeInteractive( scratch, command, &tokens, error );
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        result = DriverAnalyzeTokens( core, scratch, &tokens, PARSER_INTERACTIVE_COMPILATION_NAME, manifest, error );
    }
    MArrayDestroy( &tokens );
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        result = DriverMergeAndLink( core, local, scratch, PARSER_INTERACTIVE_COMPILATION_NAME, entry_address, error );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParserLoadParseAndAnalyzeScriptTextFile( parser_t *parser, const MString *path, const Manifest *manifest,
                                                 MString *error ) {
    M_ASSERT( parser != NULL && error != NULL );
    MStringEmpty( error );
    FileIo io;
    FileIoInit( &io );
    int32_t result = DriverReadFile( &io, path, error );
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        result = ParseAndAnalyze( NULL, parser, parser, (const char *)io.data, io.size, MStringText( path ), 0,
                                  manifest, error );
    }
    FileIoDestroy( &io );
    if ( result == SUCCESS && !MStringIsEmpty( error ) ) {
        result = MStringInsertPrintf( error, 0, "File '%s': ", MStringText( path ) );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParseAndAnalyzeOneLine( const parser_t *core, parser_t *line_parser, MArray *tokens, const MString *line,
                                MString *error ) {
    M_ASSERT( line_parser != NULL && tokens != NULL && error != NULL );
    MStringEmpty( error );
    DriverScratchEmpty( line_parser );
    MArrayEmpty( tokens );
    MString *message = &line_parser->error_message;
    int32_t result = SymbolTableParseText( line_parser->instruction_set, &line_parser->symbol_table,
                                           MStringText( line ), MStringIsEmpty( line ) ? 0 : line->len, tokens, 0,
                                           message );
    if ( result == SUCCESS && MStringIsEmpty( message ) && tokens->nb_elements == 0 ) {
        result = MStringCopyChars( message, DRIVER_ERROR_403 );
    }
    if ( result == SUCCESS && MStringIsEmpty( message ) ) {
        // Two words stand where a script would begin ("_alloc" and its local
        // count), so that the line's locals count at address 1.
        result = MArrayAppendInt32( &line_parser->byte_code, 0 );
        if ( result == SUCCESS ) {
            result = MArrayAppendInt32( &line_parser->byte_code, 0 );
        }
    }
    MString script_name;
    MStringInit( &script_name );
    if ( result == SUCCESS && MStringIsEmpty( message ) ) {
        result = MStringCopyChars( &script_name, ANALYZE_SINGLE_LINE_SCRIPT_NAME );
        if ( result == SUCCESS ) {
            result = AnalyzeDirective( core, line_parser, tokens, 0, tokens->nb_elements - 1, &script_name, 0, 0 );
        }
    }
    MStringDestroy( &script_name );
    if ( result == SUCCESS && !MStringIsEmpty( message ) ) {
        result = MStringCopy( error, message );
    } else if ( result == SUCCESS && line_parser->dump_files ) {
        result = DriverDumpTokensAndSymbols( core, line_parser, tokens, PARSER_SINGLE_LINE_DUMP_NAME, error );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
