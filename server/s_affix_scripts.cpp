// Compiled scripts of structure loot (described in the header).
#include "s_affix_scripts.h"

#include "cs_error.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_symbol_table.h"
#include "s_entity_scripting.h"
#include "s_metaobject_type.h"
#include "s_metaobject_types.h"

static const error_module_t error_module[] = { "server\\s_affix_scripts.cpp" };

// True for 0 through size - 1; with size 3, index 3 and index -1 are both out of range.
#define IN_ARRAY_RANGE( index, size ) ( ( index ) >= 0 && ( index ) < ( size ) )

void AffixScriptsInit( AffixScripts *scripts ) {
    MArrayInit( &scripts->paths );
    MArrayInit( &scripts->starts );
    MArrayInit( &scripts->bytes );
}

// Ends by re-initializing, so a destroyed table can be destroyed again or compiled anew;
// AffixScriptsCompile relies on this by destroying first.
void AffixScriptsDestroy( AffixScripts *scripts ) {
    MArrayDestroy( &scripts->paths );
    MArrayDestroy( &scripts->starts );
    MArrayDestroy( &scripts->bytes );
    AffixScriptsInit( scripts );
}

// Linear scan in table order, so compiling n paths costs on the order of n squared comparisons
// through the duplicate check.
int32_t AffixScriptsFind( const AffixScripts *scripts, const MString *path ) {
    for ( int32_t i = 0; i < MArraySize( &scripts->paths ); i++ ) {
        if ( MStringIsEqual( &MARRAY_AT( &scripts->paths, const MString, i ), path ) ) {
            return i;
        }
    }
    return -1;
}

bool AffixScriptIsCompiled( const AffixScripts *scripts, int32_t index ) {
    M_ASSERT( IN_ARRAY_RANGE( index, MArraySize( &scripts->starts ) ) );
    // Refused entries hold -1; a compiled script's offset is never negative, so the first one
    // stored sits at 0.
    return MARRAY_AT( &scripts->starts, const int32_t, index ) != AFFIX_SCRIPT_REFUSED;
}

// A parser as an item's would be: created and configured for the entity
// scripts.
static void AffixScriptsItemParser( parser_t *parser ) {
    parser_tInit( parser );
    parser_tCreate( parser );
    EntityScriptsConfigureParser( parser, 0 );
}

// Compiles one file into a fresh item parser behind core; on success appends
// its stored form to the bytes and its offset to starts, else the problem to
// error_text and AFFIX_SCRIPT_REFUSED. 0/1.
static int32_t AffixScriptsCompileOne( AffixScripts *scripts, const MString *path, parser_t *core,
                                       const Manifest *manifest, MString *error_text ) {
    // Each file gets its own item and scratch parser, so nothing from an earlier file can end up
    // in this one's stored form.
    parser_t item;
    parser_t scratch;
    AffixScriptsItemParser( &item );
    AffixScriptsItemParser( &scratch );
    MString message;
    MStringInit( &message );
    int32_t start = AFFIX_SCRIPT_REFUSED;
    // A compile problem comes back as SUCCESS with a message; a non-SUCCESS result means the call
    // itself failed.
    int32_t result = ParserAppendTextFile( core, &item, &scratch, path, manifest, &message );
    if ( result == SUCCESS && MStringIsEmpty( &message ) && SymbolTableCount( &item.symbol_table ) == 0 ) {
        // A file of comments alone compiles to nothing: an item given it
        // would carry no spell at all.
        result = MStringCopyChars( &message, "no script in the file" );
    }
    if ( result == SUCCESS && MStringIsEmpty( &message ) ) {
        // The offset is taken before serializing, so it points at this parser's first byte: if
        // earlier scripts took 120 bytes, this one starts at 120.
        start = MArraySize( &scripts->bytes );
        result = parser_tSerialize( &item, &scripts->bytes );
    } else if ( result == SUCCESS ) {
        // A refused file still falls through and gets its -1 start and its path appended below, so
        // a later AffixScriptsFind sees it as refused rather than unknown.
        result = MStringPrintf2( false, error_text, "Script '%s': %s\n", MStringText( path ), MStringText( &message ) );
    }
    if ( result == SUCCESS ) {
        // starts is appended before paths, and both are appended in either outcome, so index i
        // names the same script in both arrays.
        result = MArrayAppend( &scripts->starts, &start );
    }
    if ( result == SUCCESS ) {
        result = MArrayAppend( &scripts->paths, path );
    }
    MStringDestroy( &message );
    parser_tDestroy( &scratch );
    parser_tDestroy( &item );
    // Only a failed call returns 1; a script that did not compile has already been recorded and
    // returns SUCCESS.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t AffixScriptsCompile( AffixScripts *scripts, const MArray *paths, parser_t *core, const Manifest *manifest,
                             MString *error_text ) {
    AffixScriptsDestroy( scripts );
    // paths gets MString class methods so each element is a separately managed string; bytes has
    // one-byte elements, so its size is the offset of the next stored parser.
    MArrayCreate( &scripts->paths, (int32_t)sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &scripts->starts, (int32_t)sizeof( int32_t ), NULL );
    MArrayCreate( &scripts->bytes, 1, NULL );
    for ( int32_t i = 0; i < MArraySize( paths ); i++ ) {
        const MString *path = &MARRAY_AT( paths, const MString, i );
        // A file named more than once, for example in the scroll list and again by an affix, is
        // compiled once and keeps its first index.
        if ( AffixScriptsFind( scripts, path ) != -1 ) {
            continue;
        }
        // Compile errors of one file never stop the loop; only a failed call ends it, leaving the
        // table with the files done so far.
        if ( AffixScriptsCompileOne( scripts, path, core, manifest, error_text ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

static int32_t AffixScriptsAppendPath( MArray *paths, const char *path ) {
    MString text;
    MStringInit( &text );
    int32_t result = MStringCopyChars( &text, path );
    if ( result == SUCCESS ) {
        result = MArrayAppend( paths, &text );
    }
    MStringDestroy( &text );
    return result;
}

int32_t AffixScriptsCollectPaths( const MArray *script_filenames, const MetaObjectTypes *types, MArray *paths ) {
    // Entries are appended to whatever paths already holds; nothing is emptied first, and
    // duplicates are left for AffixScriptsCompile to skip.
    int32_t result = SUCCESS;
    for ( int32_t i = 0; i < MArraySize( script_filenames ) && result == SUCCESS; i++ ) {
        result = MArrayAppend( paths, &MARRAY_AT( script_filenames, const MString, i ) );
    }
    if ( result == SUCCESS ) {
        result = AffixScriptsAppendPath( paths, AFFIX_SCRIPT_DAGGER_FILE );
    }
    const MArray *levels = &types->mipmap_collections;
    // Walks every mipmap collection, type, distribution, entity and affix in stored order,
    // stopping at the first failed append.
    for ( int32_t m = 0; m < MArraySize( levels ) && result == SUCCESS; m++ ) {
        const MArray *list = &MARRAY_AT( levels, const MipmapMotCollection, m ).types;
        for ( int32_t t = 0; t < MArraySize( list ) && result == SUCCESS; t++ ) {
            const MArray *places = &MARRAY_AT( list, const MetaObjectType, t ).entity_distributions;
            for ( int32_t p = 0; p < MArraySize( places ) && result == SUCCESS; p++ ) {
                const MArray *candidates = &MARRAY_AT( places, const MetaObjectEntityDistribution, p ).entities;
                for ( int32_t c = 0; c < MArraySize( candidates ) && result == SUCCESS; c++ ) {
                    const MArray *affixes = &MARRAY_AT( candidates, const MetaObjectEntity, c ).affixes;
                    for ( int32_t a = 0; a < MArraySize( affixes ) && result == SUCCESS; a++ ) {
                        const EntityAffix *affix = &MARRAY_AT( affixes, const EntityAffix, a );
                        // Only script affixes name files; other affix types' text is not a path.
                        if ( affix->type == AFFIX_SCRIPT ) {
                            result = MArrayAppend( paths, &affix->text );
                        }
                    }
                }
            }
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t AffixScriptCopyInto( const AffixScripts *scripts, int32_t index, parser_t *target, MString *refusal ) {
    M_ASSERT( IN_ARRAY_RANGE( index, MArraySize( &scripts->starts ) ) );
    // A created parser: an item whose flag promises one has it.
    M_ASSERT( target->byte_code.element_size == (int32_t)sizeof( int32_t ) );
    int32_t result = SUCCESS;
    if ( !AffixScriptIsCompiled( scripts, index ) ) {
        result = MStringCopyChars( refusal, "the script did not compile when the world was made" );
    } else if ( SymbolTableCount( &target->symbol_table ) != 0 || target->byte_code.nb_elements > 1 ) {
        // The stored form replaces what the parser holds; appending to
        // scripts already there would need a link against the library.
        result = MStringCopyChars( refusal, "the item already holds scripts" );
    } else {
        // cursor starts at this script's offset and is passed by address, so parser_tDeserialize
        // reads only this script's bytes out of the shared buffer.
        int32_t cursor = MARRAY_AT( &scripts->starts, const int32_t, index );
        bool valid = true;
        result = parser_tDeserialize( target, &scripts->bytes, &cursor, &valid );
        // The bytes are our own, written from a parser a moment before.
        M_ASSERT( result != SUCCESS || valid );
    }
    // A refusal is reported through refusal with SUCCESS; 1 comes only from a failed copy or
    // deserialize.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
