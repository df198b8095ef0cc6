/*
 * Lets a sentient entity view and change its own compiled spells. Lookups list a spell by
 * disassembly, describe the parameters of an instruction or script, and analyse one listed line
 * compiled alone in a scratch parser. An edit works on a listing: element 0 is the prototype, body
 * line n sits at element n + 1, and one further element follows the body. EditLines changes that
 * listing, then ReplaceSpell compiles the whole text under the spell's name while the old code
 * waits under another name, and removes the old code only once the new version has compiled. Call
 * edits and prototype edits build a new line or prototype and go through the same replacement.
 * Refusals are written into an error string while the call still returns 0; a return of 1 means an
 * operation itself failed.
 */
#include "s_entity_spell_edit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "cs_error.h"
#include "cs_marray_string.h"
#include "cs_ms_analyze.h"
#include "cs_ms_disasm.h"
#include "cs_ms_edit.h"
#include "cs_ms_getters.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parse.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_static.h"
#include "cs_ms_token.h"
#include "cs_ms_vm_base.h"
#include "cs_ms_vm_type.h"
#include "s_ai.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "s_interactive_socket.h"

static const error_module_t error_module[] = { "server\\s_entity_spell_edit.cpp" };

// --- Helpers ----------------------------------------------------------------------------

// The entity's own parser, NULL for an entity that has none.
static parser_t *OwnParser( entity_t *entity ) {
    // The flag alone decides. A non-sentient entity yields NULL, which FindScript turns into "not
    // found", so every caller below that finds a script through this function has a sentient
    // entity.
    return ( entity->flags & ENTITY_FLAG_SENTIENT ) ? &entity->parser : NULL;
}
static const parser_t *OwnParser( const entity_t *entity ) {
    return ( entity->flags & ENTITY_FLAG_SENTIENT ) ? &entity->parser : NULL;
}

// With written set, this is the written-spells parser, and only when the entity carries
// ENTITY_FLAG_HAS_WRITTEN_SPELLS. Otherwise it is the entity's own parser. Either may be NULL,
// which FindScript treats as a parser with no scripts.
static const parser_t *SelectedParser( const entity_t *entity, bool written ) {
    if ( written ) {
        return ( entity->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) ? EntityWrittenSpellsOrEmpty( entity ) : NULL;
    }
    return OwnParser( entity );
}

// The one-shot scripts (a typed command's "_interactive", an append's
// "__update", an edit's "_deleted") are no spells: their names begin with an
// underscore, which no spell name may.
static bool IsSpellName( const MString *name ) { return !MStringIsEmpty( name ) && MStringText( name )[ 0 ] != '_'; }

static const symbol_t *FindScript( const parser_t *parser, const MString *name ) {
    // A NULL parser and a non-spell name both give NULL. So an empty name, or one such as the
    // renamed old version during an edit, is never found, even while the parser holds a function
    // of that name.
    if ( parser == NULL || !IsSpellName( name ) ) {
        return NULL;
    }
    return SymbolTableFindFunctionSymbol( &parser->symbol_table, name );
}

// Listings and name lists below are arrays of MString built this way and released with
// MArrayDestroy.
static void StringArrayCreate( MArray *array ) { MArrayCreate( array, sizeof( MString ), &mstring_class_methods ); }

// There is no bounds check here; callers test the index against the listing size first. Body line
// n is passed as n + 1 because element 0 holds the prototype.
static MString *LineAt( MArray *lines, int32_t i ) { return &MARRAY_AT( lines, MString, i ); }

// A scratch parser of the sentient set, for one compile.
static void ScratchParserCreate( parser_t *scratch ) {
    // The steps run in this order: init, create, then configure. The caller releases the parser
    // with parser_tDestroy when done, as EntityGetDirectiveInfo does.
    parser_tInit( scratch );
    parser_tCreate( scratch );
    EntityScriptsConfigureParser( scratch, 0 );
}

// --- Permission and lookups -------------------------------------------------------------

int32_t EntitySpellEditIsAllowed( const entity_t *entity, const MString *name, MString *error ) {
    // An empty name needs only a sentient entity. A named script is allowed when the entity's own
    // parser has it, and that parser is checked before the common one, so an own spell sharing a
    // common script's name is still editable. A name found only among common scripts gets
    // SPELL_EDIT_COMMON_SCRIPT, and any other name gets SPELL_EDIT_NO_SCRIPT. Refusals return 0; 1
    // only when the message could not be written.
    int32_t result = SUCCESS;
    if ( MStringIsEmpty( name ) ) {
        if ( !( entity->flags & ENTITY_FLAG_SENTIENT ) ) {
            result = MStringCopyChars( error, SPELL_EDIT_NOT_SENTIENT );
        }
    } else if ( FindScript( OwnParser( entity ), name ) != NULL ) {
        return SUCCESS;
    } else if ( FindScript( EntityScriptsCommonParser(), name ) != NULL ) {
        result = MStringCopyChars( error, SPELL_EDIT_COMMON_SCRIPT );
    } else {
        MStringQuoted quoted;
        result = MStringPrintf2( true, error, SPELL_EDIT_NO_SCRIPT, MStringQuote( name, &quoted ) );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityListScript( const entity_t *entity, const MString *name, MArray *lines, int32_t *address,
                          bool written, bool *found ) {
    // lines is emptied and found cleared first, so a name found nowhere returns 0 with both left
    // that way.
    MArrayEmpty( lines );
    *found = false;
    const parser_t *common = EntityScriptsCommonParser();
    const parser_t *parser = SelectedParser( entity, written );
    const symbol_t *script = FindScript( parser, name );
    // core goes to the disassembler alongside the parser. It is the common parser when an own
    // spell is listed, and NULL for a written spell or, after the fallback below, for a common
    // script itself.
    const parser_t *core = written ? NULL : common;
    // Only an unwritten lookup falls back to the common scripts. Example: a name absent from the
    // own parser but present in the common one is listed from the common parser with core NULL.
    if ( script == NULL && !written ) {
        script = FindScript( common, name );
        parser = common;
        core = NULL;
    }
    if ( script == NULL ) {
        return SUCCESS;
    }
    *found = true;
    // address may be NULL when only the lines are wanted. Otherwise it receives the symbol's
    // resolving_value, which EntityEditScript2 later hands to ReplaceSpell as the old code's
    // address.
    if ( address != NULL ) {
        *address = script->resolving_value;
    }
    if ( ParserDisassembleFunction2( core, parser, script, lines, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityFillParameterInfo( const entity_t *entity, const MString *name, MArray *descs, bool *found,
                                 bool written ) {
    MArrayEmpty( descs );
    *found = false;
    const InstructionSet *set = EntityScriptsInstructionSet();
    // An instruction name wins over a script of the same name. The instruction set is searched
    // first, and scripts are searched only when it reports no opcode (a negative result).
    const int32_t opcode = InstructionSetFindInstruction( set, name );
    int32_t result = SUCCESS;
    if ( opcode >= 0 ) {
        *found = true;
        result = InstructionSetFillInstructionParametersInfo2( set, opcode, descs );
    } else {
        const parser_t *parser = SelectedParser( entity, written );
        const symbol_t *script = FindScript( parser, name );
        // This is the same fallback as in EntityListScript: common scripts are consulted only for
        // an unwritten lookup.
        if ( script == NULL && !written ) {
            parser = EntityScriptsCommonParser();
            script = FindScript( parser, name );
        }
        if ( script != NULL ) {
            *found = true;
            result = ParserFillScriptParametersInfo2( &parser->symbol_table, script, descs );
        }
    }
    // A name found nowhere is no error: found stays false with a 0 return.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityGetDirectiveInfo( const entity_t *entity, bool written, const MString *name, int32_t line,
                                MArray *tokens, directive_info_t *info, MString *error ) {
    // tokens starts empty. The listing is a local array released before returning whatever the
    // outcome.
    MArrayEmpty( tokens );
    MArray lines;
    StringArrayCreate( &lines );
    bool found = false;
    int32_t result = EntityListScript( entity, name, &lines, NULL, written, &found );
    if ( result == SUCCESS && !found ) {
        MStringQuoted quoted;
        result = MStringPrintf2( true, error, SPELL_EDIT_NO_SCRIPT, MStringQuote( name, &quoted ) );
    } else if ( result == SUCCESS && ( line < 0 || line + 2 >= MArraySize( &lines ) ) ) {
        result = MStringPrintf2( true, error, SPELL_EDIT_BAD_LINE, line );
    } else if ( result == SUCCESS ) {
        parser_t line_parser;
        ScratchParserCreate( &line_parser );
        MString message;
        MStringInit( &message );
        // The text comes from element line + 1 and is compiled against the common parser into the
        // scratch parser. Only tokens and info leave this block; the scratch parser is destroyed
        // before returning.
        result = ParseAndAnalyzeOneLine( EntityScriptsCommonParser(), &line_parser, tokens, LineAt( &lines, line + 1 ),
                                         &message );
        if ( result == SUCCESS && !MStringIsEmpty( &message ) ) {
            // A listed line compiles alone; one that does not is reported,
            // never analysed.
            result = MStringCopy( error, &message );
        } else if ( result == SUCCESS ) {
            // For the analysis, written selects the written-spells parser and otherwise the
            // entity's own parser.
            const parser_t *spell = written ? SelectedParser( entity, true ) : OwnParser( entity );
            result = SingleLineCrudeAnalysis( EntityScriptsCommonParser(), spell, &line_parser, tokens, info );
        }
        MStringDestroy( &message );
        parser_tDestroy( &line_parser );
    }
    MArrayDestroy( &lines );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityGetSpellCaller( const entity_t *entity, const MString *name, MString *caller, bool include_self ) {
    // caller ends empty when the entity is not sentient or when no listed caller qualifies.
    MStringEmpty( caller );
    const parser_t *parser = OwnParser( entity );
    if ( parser == NULL ) {
        return SUCCESS;
    }
    MArray names;
    StringArrayCreate( &names );
    int32_t result = ParserListSpellCallers( parser, name, &names );
    // Callers are taken in the order ParserListSpellCallers gives them, and the first one that
    // qualifies is kept. With include_self false, a spell that calls itself is passed over, so the
    // next caller, if any, is chosen instead.
    for ( int32_t i = 0; result == SUCCESS && i < MArraySize( &names ); i++ ) {
        const MString *candidate = LineAt( &names, i );
        if ( include_self || !MStringIsEqual( candidate, name ) ) {
            result = MStringCopy( caller, candidate );
            break;
        }
    }
    MArrayDestroy( &names );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityGetCallParameterType( const entity_t *entity, const MString *name, int32_t line, int32_t parameter,
                                    int32_t *type, MString *error ) {
    *type = 0;
    MArray tokens;
    TokenArrayCreate( &tokens );
    directive_info_t info;
    directive_info_tInit( &info );
    directive_info_tCreate( &info );
    MArray descs;
    MArrayCreate( &descs, sizeof( parameter_desc_t ), &parameter_desc_t_class_methods );
    MString callee;
    MStringInit( &callee );
    // *type was reset to 0 and stays 0 on every refusal, so callers tell a result from a refusal
    // by error, not by type. A bad line, an unknown script or a line that does not compile alone
    // arrives here already written in error.
    int32_t result = EntityGetDirectiveInfo( entity, false, name, line, &tokens, &info, error );
    // go turns false once anything is refused, and each later step checks it as well as result.
    bool go = result == SUCCESS && MStringIsEmpty( error );
    // For an instruction call, the callee's name comes from the instruction set by the directive's
    // subtype. For a function call it is the called name. Any other directive is refused as not a
    // call.
    if ( go && info.type == DIRECTIVE_TYPE_INSTRUCTION_CALL ) {
        result = MStringCopy( &callee, &InstructionSetGetDescription( EntityScriptsInstructionSet(), info.subtype )->name );
    } else if ( go && info.type == DIRECTIVE_TYPE_FUNCTION_CALL ) {
        result = MStringCopy( &callee, &info.name );
    } else if ( go ) {
        result = MStringPrintf2( true, error, SPELL_EDIT_NOT_A_CALL, line );
        go = false;
    }
    bool found = false;
    if ( result == SUCCESS && go ) {
        // The callee's parameters are found as for an own spell: instruction first, then the
        // entity's scripts, then the common ones.
        result = EntityFillParameterInfo( entity, &callee, &descs, &found, false );
        if ( result == SUCCESS && !found ) {
            MStringQuoted quoted;
            result = MStringPrintf2( true, error, SPELL_EDIT_NO_SCRIPT, MStringQuote( &callee, &quoted ) );
        } else if ( result == SUCCESS && ( parameter < 0 || parameter >= MArraySize( &descs ) ||
                                           parameter >= MArraySize( &info.parameters ) ) ) {
            // The index must fit both the callee's declared parameters and the arguments the line
            // actually holds. Example: a callee with three parameters called with two arguments
            // accepts only 0 and 1.
            result = MStringPrintf2( true, error, SPELL_EDIT_BAD_PARAMETER, parameter );
        } else if ( result == SUCCESS ) {
            *type = MARRAY_AT( &descs, const parameter_desc_t, parameter ).type;
        }
    }
    MStringDestroy( &callee );
    MArrayDestroy( &descs );
    directive_info_tDestroy( &info );
    MArrayDestroy( &tokens );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityCheckDeclarationLine( const entity_t *entity, const MString *name, int32_t line,
                                    const MString *variable, MString *error ) {
    MArray tokens;
    TokenArrayCreate( &tokens );
    directive_info_t info;
    directive_info_tInit( &info );
    directive_info_tCreate( &info );
    int32_t result = EntityGetDirectiveInfo( entity, false, name, line, &tokens, &info, error );
    // The line is refused unless it is a declaration and its declared name equals variable. A
    // refusal already written by the lookup is left as it stands.
    if ( result == SUCCESS && MStringIsEmpty( error ) &&
         ( info.type != DIRECTIVE_TYPE_VARIABLE_DECLARATION || !MStringIsEqual( &info.name, variable ) ) ) {
        MStringQuoted quoted;
        result = MStringPrintf2( true, error, SPELL_EDIT_NOT_DECLARED, line, MStringQuote( variable, &quoted ) );
    }
    directive_info_tDestroy( &info );
    MArrayDestroy( &tokens );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Applying one edit ------------------------------------------------------------------

// Changes the listing as the edit asks; a refusal goes into *error (the
// extra's message is appended, the others replace it).
static int32_t EditLines( entity_t *entity, const MString *name, MArray *lines, int32_t line, int32_t second,
                          const MString *text, int32_t kind, MString *error ) {
    const parser_t *common = EntityScriptsCommonParser();
    const parser_t *parser = &entity->parser;
    // body counts the lines between the prototype and the final element. Line numbers in edits are
    // body lines, found at element line + 1.
    const int32_t body = MArraySize( lines ) - 2;
    MString made;
    MStringInit( &made );
    int32_t result = SUCCESS;
    int32_t insert_at = -1;  // element index of a new line
    switch ( kind ) {
        case SPELL_EDIT_REMOVE_LINE:
            // Removal and replacement take an existing body line, from 0 to body - 1.
            if ( line < 0 || line >= body ) {
                result = MStringPrintf2( true, error, SPELL_EDIT_BAD_LINE, line );
            } else {
                MArrayRemoveRange( lines, line + 1, line + 1 );
            }
            break;
        case SPELL_EDIT_REPLACE_LINE:
            if ( line < 0 || line >= body ) {
                result = MStringPrintf2( true, error, SPELL_EDIT_BAD_LINE, line );
            } else if ( text == NULL ) {
                MStringEmpty( LineAt( lines, line + 1 ) );
            } else {
                result = MStringCopy( LineAt( lines, line + 1 ), text );
            }
            break;
        case SPELL_EDIT_REPLACE_PROTOTYPE:
            // The prototype is element 0, so this edit takes no line number.
            result = text == NULL ? ( MStringEmpty( LineAt( lines, 0 ) ), SUCCESS ) : MStringCopy( LineAt( lines, 0 ), text );
            break;
        case SPELL_EDIT_INSERT: {
            const bool has_text = text != NULL && !MStringIsEmpty( text );
            // An insertion may also take body itself, which places the new line after the last
            // body line, just before the final element.
            if ( line < 0 || line > body ) {
                result = MStringPrintf2( true, error, SPELL_EDIT_BAD_LINE, line );
            } else if ( !has_text && second >= 0 ) {
                // A move: body line `second` goes before the line at `line`.
                if ( second >= body ) {
                    result = MStringPrintf2( true, error, SPELL_EDIT_BAD_LINE, second );
                } else if ( second != line && line != second + 1 ) {
                    const int32_t from = second + 1;
                    const int32_t to = line + 1;
                    // The line is copied out before its element is removed, and then inserted from
                    // the copy.
                    result = MStringCopy( &made, LineAt( lines, from ) );
                    if ( result == SUCCESS ) {
                        MArrayRemoveRange( lines, from, from );
                        result = MArrayInsert( lines, from < to ? to - 1 : to, &made );
                    }
                }
            } else if ( body >= SPELL_EDIT_BODY_LINES_MAX ) {
                result = MStringCopyChars( error, SPELL_EDIT_TOO_LONG );
            } else if ( has_text && strncmp( MStringText( text ), SPELL_EDIT_CREATE_PREFIX,
                                             strlen( SPELL_EDIT_CREATE_PREFIX ) ) == 0 ) {
                bool found = false;
                // The character right after the prefix chooses which extra ParserGenerateExtra
                // builds for the spell.
                const char extra = MStringText( text )[ strlen( SPELL_EDIT_CREATE_PREFIX ) ];
                result = ParserGenerateExtra( common, parser, &made, extra, name, &found );
                if ( result == SUCCESS && !found ) {
                    result = MStringAppendChars( error, SPELL_EDIT_NO_EXTRA );
                } else {
                    insert_at = line + 1;
                }
            } else if ( has_text ) {
                bool generated = false;
                // Only a spell name is offered to ParserGenerateCall. An empty or underscore name
                // leaves generated false and ends as SPELL_EDIT_NO_SCRIPT.
                if ( IsSpellName( text ) ) {
                    result = ParserGenerateCall( common, parser, &made, text, 0, &generated );
                }
                if ( result == SUCCESS && !generated ) {
                    MStringQuoted quoted;
                    result = MStringPrintf2( true, error, SPELL_EDIT_NO_SCRIPT, MStringQuote( text, &quoted ) );
                } else {
                    insert_at = line + 1;
                }
            } else {
                // An instruction by its opcode; -second in 64 bits, so that the
                // smallest number does not stay negative.
                const int64_t opcode = -(int64_t)second;
                bool generated = false;
                // This branch is reached only with no text and a negative second, so a second of
                // -5 asks for opcode 5. An opcode outside the instruction set's count is never
                // generated and is reported with that same number.
                if ( opcode >= 0 && opcode < InstructionSetInstructionCount( parser->instruction_set ) ) {
                    result = ParserGenerateCall( common, parser, &made, NULL, (int32_t)opcode, &generated );
                }
                if ( result == SUCCESS && !generated ) {
                    result = MStringPrintf2( true, error, SPELL_EDIT_BAD_INSTRUCTION, (int32_t)( -(int64_t)second ) );
                } else {
                    insert_at = line + 1;
                }
            }
            break;
        }
        default: result = MStringPrintf2( true, error, "invalid edit kind '%d'", kind ); break;
    }
    // The generated line goes in last, and only when nothing failed and error is empty. Text
    // already in error on entry also holds it back.
    if ( result == SUCCESS && insert_at >= 0 && MStringIsEmpty( error ) ) {
        result = MArrayInsert( lines, insert_at, &made );
    }
    MStringDestroy( &made );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Compiles the changed listing in place of the spell at `address` (steps 3 to
// 8: the old version waits as "_deleted" until the new one compiled).
static int32_t ReplaceSpell( const neid_t *neid, const MString *name, const MArray *lines, int32_t address,
                             MString *error ) {
    entity_t *entity = NeidToEcCore( neid );
    parser_t *parser = &entity->parser;
    parser_t *common = EntityScriptsCommonParser();
    MString source;
    MStringInit( &source );
    int32_t result = SUCCESS;
    // The listing's elements, prototype first, are appended in order into one source text.
    for ( int32_t i = 0; result == SUCCESS && i < MArraySize( lines ); i++ ) {
        result = MStringAppend( &source, &MARRAY_AT( lines, const MString, i ) );
    }
    // The event binding is looked up before anything is renamed or removed, and it is rebound at
    // the end when one was found.
    const int32_t event_id = EntityFindEventIdByScriptName( entity, name );
    if ( result == SUCCESS ) {
        // Renaming the old version to the deleted name frees the spell's name for the new source,
        // while the old code stays in the parser.
        result = ParserRenameFunctionLowLevel( parser, name, &parser_static.deleted_name, NULL );
    }
    if ( result == SUCCESS ) {
        // A compile refusal comes back in error with result 0. The old version then gets its name
        // back and the call returns with that refusal, the spell as it was.
        result = EntityModifyAppendScriptMultiline( neid, &source, error );
        if ( result == SUCCESS && !MStringIsEmpty( error ) ) {
            result = ParserRenameFunctionLowLevel( parser, &parser_static.deleted_name, name, NULL );
            MStringDestroy( &source );
            if ( result != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
    }
    MStringDestroy( &source );
    if ( result == SUCCESS ) {
        // This runs only after the new version compiled. Threads with an instruction pointer under
        // the old address are ended before its code is removed.
        result = EntityAbortThreadsUnderIp( neid, address | ADDR_OBJECT_SPACE );
    }
    // The old symbol is removed only while it is still found at that address.
    if ( result == SUCCESS && SymbolTableFindScriptByAddress( &parser->symbol_table, address ) != NULL ) {
        result = ParserRemoveSymbol( common, parser, address, error );
    }
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        // Resolutions of the spell's name are updated once the old symbol is gone.
        result = ParserUpdateFunctionResolutions( parser, name, NULL );
    }
    // A spell that was bound to an event is bound again under its name, now the new version.
    if ( result == SUCCESS && MStringIsEmpty( error ) && event_id >= 0 ) {
        MString problem;
        MStringInit( &problem );
        result = EntityInsertEventHandler2( entity, event_id, name, &problem, false );
        // The new version keeps the old one's parameters (a bound spell takes
        // none), so the binding cannot be refused.
        M_ASSERT( result != SUCCESS || MStringIsEmpty( &problem ) );
        MStringDestroy( &problem );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityEditScript2( const neid_t *neid, const MString *name, int32_t line, int32_t second,
                           const MString *text, int32_t kind, MString *error ) {
    // Only the entity's own spells can be edited. A name found only among common or written
    // scripts is refused as no script, with a 0 return.
    entity_t *entity = NeidToEcCore( neid );
    if ( FindScript( OwnParser( entity ), name ) == NULL ) {
        MStringQuoted quoted;
        if ( MStringPrintf2( true, error, SPELL_EDIT_NO_SCRIPT, MStringQuote( name, &quoted ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    MArray lines;
    StringArrayCreate( &lines );
    bool found = false;
    int32_t address = -1;
    int32_t result = EntityListScript( entity, name, &lines, &address, false, &found );
    // Since the own parser has the spell, the unwritten listing finds it there, and a listing has
    // at least the prototype and the final element.
    M_ASSERT( result != SUCCESS || ( found && MArraySize( &lines ) >= 2 ) );
    if ( result == SUCCESS ) {
        result = EditLines( entity, name, &lines, line, second, text, kind, error );
    }
    // The listing is compiled back only when EditLines refused nothing; a refusal leaves the spell
    // untouched.
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        result = ReplaceSpell( neid, name, &lines, address, error );
    }
    MArrayDestroy( &lines );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Arguments --------------------------------------------------------------------------

static int32_t AppendQuoted( MString *out, const MString *content ) {
    MString escaped;
    MStringInit( &escaped );
    // The content is escaped first and then written between double quotes, the form a text
    // argument takes in source.
    int32_t result = MStringEscape( &escaped, content );
    if ( result == SUCCESS ) {
        result = MStringPrintf2( false, out, "\"%s\"", MStringText( &escaped ) );
    }
    MStringDestroy( &escaped );
    return result;
}

// --- A value the player typed --------------------------------------------------------
//
// A typed value becomes the source form of the parameter's type: a number
// "3" where a fractional is wanted is written "3.0", "4.0" where a number is
// wanted "4", a named value as its name. A value that no literal of the type
// can spell is refused here, with the type's name and what to type, before
// the compiler sees the line (whose messages speak of tokens, not of what the
// player meant).

// A number as typed: an optional minus, digits, an optional point and
// digits; at least one digit.
struct typed_number_t {
    // Filled by ReadTypedNumber.
    bool minus;
    // whole and fraction point into the typed content's own text and are not terminated there.
    // Each is read only through its length, and only while the content lives.
    const char *whole;
    // A length is 0 for a side typed without digits, as the whole part of ".5" or the fraction of
    // "3.".
    int32_t whole_length;
    const char *fraction;
    int32_t fraction_length;
};

static bool IsDigit( char c ) { return c >= '0' && c <= '9'; }

static double RangeBound( int32_t bits );

static bool ReadTypedNumber( const MString *content, typed_number_t *n ) {
    // The reader takes an optional minus, digits, at most one point, then digits, and must reach
    // the end. Examples: "-3.50" gives minus, whole "3" and fraction "50". "3." and ".5" pass,
    // while ".", "-", "", "1e5" and "+3" fail.
    const char *c = MStringText( content );
    const int32_t length = content->len;
    int32_t i = 0;
    n->minus = length > 0 && c[ 0 ] == '-';
    i += n->minus ? 1 : 0;
    n->whole = c + i;
    while ( i < length && IsDigit( c[ i ] ) ) {
        i++;
    }
    n->whole_length = (int32_t)( c + i - n->whole );
    if ( i < length && c[ i ] == '.' ) {
        i++;
    }
    n->fraction = c + i;
    while ( i < length && IsDigit( c[ i ] ) ) {
        i++;
    }
    n->fraction_length = (int32_t)( c + i - n->fraction );
    return i == length && n->whole_length + n->fraction_length > 0;
}

// The whole number's source form and value, when the typed number is one (its
// fraction, if any, all zeros) within an int32's magnitude.
static bool TypedWholeNumber( const typed_number_t *n, MString *out, int32_t *value ) {
    // Any nonzero fractional digit refuses: "4.0" and "4.00" are whole numbers, "4.5" is not.
    for ( int32_t i = 0; i < n->fraction_length; i++ ) {
        if ( n->fraction[ i ] != '0' ) {
            return false;
        }
    }
    int64_t magnitude = 0;
    for ( int32_t i = 0; i < n->whole_length; i++ ) {
        magnitude = magnitude * 10 + ( n->whole[ i ] - '0' );
        // The check runs at each digit, so a long run of digits stops before the int64 could
        // overflow. The INT32_MAX limit holds for both signs, so -2147483648 is refused.
        if ( magnitude > INT32_MAX ) {
            return false;
        }
    }
    *value = n->minus ? -(int32_t)magnitude : (int32_t)magnitude;
    // Leading zeros drop out and "-0" is written "0". Example: "-007.0" gives value -7 and source
    // "-7".
    return MStringPrintf2( false, out, "%s%d", n->minus && magnitude != 0 ? "-" : "", (int32_t)magnitude ) == SUCCESS;
}

// The magnitude the tokenizer reads from digits with a point, as a spell's
// source holds them; false when it refuses them.
static bool ReadFractionalDigits( const char *digits, float *magnitude ) {
    // The token starts zeroed, so magnitude is 0.0f when the tokenizer does not set it.
    token_t token;
    memset( &token, 0, sizeof( token ) );
    MString refusal;
    MStringInit( &refusal );
    // The digits are accepted only when the tokenizer succeeds, writes no refusal and reads a
    // float token.
    const bool read = RecognizeNumber( digits, &token, &refusal ) == SUCCESS && MStringIsEmpty( &refusal ) &&
                      token.type == TOKEN_TYPE_FLOAT;
    MStringDestroy( &refusal );
    *magnitude = token.data_float;
    return read;
}

// The fractional's source form (digits on both sides of the point) and value,
// when the spell gives it back: the listing writes a fractional with six
// decimals ("%f"), and what it writes must read back as the same value, or
// the next edit of any line would change it (0.0000001 would become 0) or
// refuse the whole spell (2147483600 is listed as 2147483648.000000, past the
// largest integer part the tokenizer takes).
static bool TypedFractional( const typed_number_t *n, MString *out, float *value ) {
    // The written form adds at most a sign, the point and one zero to the typed digits, hence the
    // 3, so it stays within PARSE_WORD_LENGTH_MAX.
    if ( n->whole_length + n->fraction_length + 3 > PARSE_WORD_LENGTH_MAX ) {
        return false;
    }
    // Digits are written on both sides of the point, with a missing side written as "0": "3"
    // becomes "3.0", ".5" becomes "0.5" and "-2." becomes "-2.0".
    if ( MStringPrintf2( false, out, "%s%.*s.%.*s", n->minus ? "-" : "", n->whole_length > 0 ? n->whole_length : 1,
                         n->whole_length > 0 ? n->whole : "0", n->fraction_length > 0 ? n->fraction_length : 1,
                         n->fraction_length > 0 ? n->fraction : "0" ) != SUCCESS ) {
        return false;
    }
    float magnitude = 0.0f;
    // The sign is skipped, so the tokenizer reads only the magnitude; the sign goes back on value
    // at the end.
    if ( !ReadFractionalDigits( MStringText( out ) + ( n->minus ? 1 : 0 ), &magnitude ) ) {
        return false;
    }
    char listed[ 64 ];
    // The buffer holds "%f" of any finite float, whose integer part has at most 39 digits, plus
    // the point and six decimals.
    snprintf( listed, sizeof( listed ), "%f", (double)magnitude );
    float read_back = 0.0f;
    if ( !ReadFractionalDigits( listed, &read_back ) || read_back != magnitude ) {
        return false;
    }
    *value = n->minus ? -magnitude : magnitude;
    return true;
}

// The name of a named value of the type that the content spells: its name as
// it stands, or its name or shown name in any case of letters.
static const PseudoLiteral *TypedPseudoLiteral( const VmType *vm_type, const MString *content ) {
    // There are two passes, so an exact name match anywhere in the list wins over a
    // case-insensitive match of an earlier entry. In the second pass, the first entry whose name
    // or display name matches is taken.
    for ( int32_t i = 0; i < MArraySize( &vm_type->pseudo_literals ); i++ ) {
        const PseudoLiteral *literal = &MARRAY_AT( &vm_type->pseudo_literals, const PseudoLiteral, i );
        if ( MStringIsEqual( &literal->name, content ) ) {
            return literal;
        }
    }
    for ( int32_t i = 0; i < MArraySize( &vm_type->pseudo_literals ); i++ ) {
        const PseudoLiteral *literal = &MARRAY_AT( &vm_type->pseudo_literals, const PseudoLiteral, i );
        if ( strcasecmp( MStringText( &literal->name ), MStringText( content ) ) == 0 ||
             strcasecmp( MStringText( &literal->display_name ), MStringText( content ) ) == 0 ) {
            return literal;
        }
    }
    return NULL;
}

// The refusal: the typed value, the type's shown name and what to type.
static int32_t RefuseTyped( MString *refusal, const MString *content, const VmType *vm_type, int32_t type,
                            const char *what_to_type ) {
    MStringQuoted quoted;
    MStringQuoted shown;
    char unknown[ 32 ];
    // The type is named by its display name in quotes, or as "type" and its id when the type is
    // unknown or its display name is empty. The message is added to refusal, which
    // ModifyParameterContent has emptied.
    snprintf( unknown, sizeof( unknown ), "type %d", (int)type );
    const char *name = vm_type != NULL && vm_type->display_name.len > 0
                           ? MStringQuote( &vm_type->display_name, &shown )
                           : unknown;
    return MStringPrintf2( false, refusal, SPELL_EDIT_TYPED_REFUSED, MStringQuote( content, &quoted ), name,
                           what_to_type );
}

// What a range's bounds ask for: "a whole number from 1 to 100" or "a number
// from 0.1 to 1440.0".
static int32_t RangeAdvice( const VmType *vm_type, char *advice, size_t size ) {
    // Integer bounds are printed as stored. Float bounds are first read as floats from their bits,
    // so a range of 0.1f to 1440.0f prints "from 0.1 to 1440". snprintf truncates to size, and
    // callers ignore the returned length.
    if ( vm_type->base_type == VM_TYPE_RANGE_BASE_INTEGER ) {
        return snprintf( advice, size, "a whole number from %d to %d", (int)vm_type->range_min,
                         (int)vm_type->range_max );
    }
    return snprintf( advice, size, "a number from %g to %g", (double)RangeBound( vm_type->range_min ),
                     (double)RangeBound( vm_type->range_max ) );
}

// The typed content in the source form of `type` into out, or a refusal into
// refusal (out then empty). 0/1.
static int32_t TypedValueSourceForm( const parser_t *core, const parser_t *local, const MString *content, int32_t type,
                                     MString *out, MString *refusal ) {
    // Text is never refused: whatever was typed becomes an escaped, quoted string.
    if ( type == VARIABLE_TYPE_TEXT ) {
        return AppendQuoted( out, content );
    }
    vm_type_scope_t scope;
    // The type is looked up among those the common and local parsers know. NULL for an unknown id
    // only changes the name a number or fractional refusal shows.
    VmTypeScopeFromParsers( &scope, core, local );
    const VmType *vm_type = VmTypeScopeFindById( &scope, type );
    typed_number_t number;
    const bool is_number = ReadTypedNumber( content, &number );
    int32_t whole = 0;
    float fractional = 0.0f;
    // Example: "3.0" is written "3", while "3.5" is refused with the whole-number advice.
    if ( type == VARIABLE_TYPE_NUMBER ) {
        if ( is_number && TypedWholeNumber( &number, out, &whole ) ) {
            return SUCCESS;
        }
        // out may hold a partial form from a failed conversion, so it is emptied before the
        // refusal.
        MStringEmpty( out );
        return RefuseTyped( refusal, content, vm_type, type, "a whole number, such as 3 or -12" );
    }
    // Example: "3" is written "3.0".
    if ( type == VARIABLE_TYPE_FLOAT ) {
        if ( is_number && TypedFractional( &number, out, &fractional ) ) {
            return SUCCESS;
        }
        MStringEmpty( out );
        return RefuseTyped( refusal, content, vm_type, type, SPELL_EDIT_FRACTIONAL_ADVICE );
    }
    if ( vm_type == NULL || !VariableTypeIsCustom( type ) ||
         ( vm_type->type != VM_TYPE_ENUMERATED && vm_type->type != VM_TYPE_FLAGS && vm_type->type != VM_TYPE_RANGE ) ) {
        // A label, any custom value, a type the spell does not know: nothing
        // typed names one; the editor's list does.
        return RefuseTyped( refusal, content, vm_type, type, "one of the names the editor lists" );
    }
    // A named value is tried before any number, for ranges too. The exact stored name is written,
    // whatever case was typed.
    const PseudoLiteral *literal = TypedPseudoLiteral( vm_type, content );
    if ( literal != NULL ) {
        return MStringCopy( out, &literal->name );
    }
    // Example: an integer range 1 to 100 takes "42" and "42.0" as "42". "150" converts but fails
    // the bound and is refused with "a whole number from 1 to 100". A float range compares the
    // read value with its bounds read from their bits.
    if ( vm_type->type == VM_TYPE_RANGE ) {
        if ( vm_type->base_type == VM_TYPE_RANGE_BASE_INTEGER && is_number &&
             TypedWholeNumber( &number, out, &whole ) && whole >= vm_type->range_min && whole <= vm_type->range_max ) {
            return SUCCESS;
        }
        if ( vm_type->base_type == VM_TYPE_RANGE_BASE_FLOAT && is_number &&
             TypedFractional( &number, out, &fractional ) &&
             fractional >= RangeBound( vm_type->range_min ) &&
             fractional <= RangeBound( vm_type->range_max ) ) {
            return SUCCESS;
        }
        // A failed bound check can leave the converted digits in out, so out is emptied first.
        MStringEmpty( out );
        char advice[ 96 ];
        RangeAdvice( vm_type, advice, sizeof( advice ) );
        return RefuseTyped( refusal, content, vm_type, type, advice );
    }
    // The names to type, as many as the message holds.
    std::string names = "one of: ";
    // Names are added while the text is under 200 characters. The last one added may pass 200, and
    // any after it are left out.
    for ( int32_t i = 0; i < MArraySize( &vm_type->pseudo_literals ) && names.size() < 200; i++ ) {
        names += i > 0 ? ", " : "";
        names += MStringText( &MARRAY_AT( &vm_type->pseudo_literals, const PseudoLiteral, i ).name );
    }
    return RefuseTyped( refusal, content, vm_type, type, names.c_str() );
}

// Types whose default value has a source form.
static bool TypeHasDefault( const parser_t *core, const parser_t *local, int32_t type ) {
    // Number, fractional, text and label have a default with a source form. A custom type has one
    // only when the parsers know it and it is enumerated, flags or range.
    if ( type == VARIABLE_TYPE_NUMBER || type == VARIABLE_TYPE_FLOAT || type == VARIABLE_TYPE_TEXT ||
         type == VARIABLE_TYPE_LABEL ) {
        return true;
    }
    if ( !VariableTypeIsCustom( type ) ) {
        return false;
    }
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );
    const VmType *vm_type = VmTypeScopeFindById( &scope, type );
    return vm_type != NULL && ( vm_type->type == VM_TYPE_ENUMERATED || vm_type->type == VM_TYPE_FLAGS ||
                                vm_type->type == VM_TYPE_RANGE );
}

int32_t ModifyParameterContent( const parser_t *core, const parser_t *local, const MString *content, int32_t type,
                                int32_t kind, int32_t *content_class, MString *out, MString *refusal ) {
    // out and refusal start empty on every path, so a refusal shows as a nonempty refusal with a 0
    // return.
    MStringEmpty( out );
    MStringEmpty( refusal );
    int32_t result = SUCCESS;
    // A suggestion is already source and is copied unchanged, except the custom value text, which
    // stands for the type's default. That becomes the default value string, or, for a type without
    // one, the text itself quoted as a string.
    if ( kind == PARAMETER_CONTENT_SUGGESTION ) {
        if ( MStringIsEqual( content, &parser_static.custom_value_text ) ) {
            *content_class = PARAMETER_CONTENT_CLASS_DEFAULT;
            result = TypeHasDefault( core, local, type ) ? VariableTypeAppendDefaultValueString( core, local, type, out )
                                                         : AppendQuoted( out, content );
        } else {
            *content_class = PARAMETER_CONTENT_CLASS_SUGGESTION;
            result = MStringCopy( out, content );
        }
    } else {
        *content_class = PARAMETER_CONTENT_CLASS_TYPED;
        // Anything other than a suggestion is read as typed by the player and converted by the
        // parameter's type.
        result = TypedValueSourceForm( core, local, content, type, out, refusal );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityEditScriptEditCall( const neid_t *neid, const MString *name, int32_t line, int32_t parameter,
                                  const MString *content, int32_t kind, MString *error ) {
    entity_t *entity = NeidToEcCore( neid );
    const parser_t *parser = OwnParser( entity );
    // This is the same own-spell test as in EntityEditScript2; any other name is refused with a 0
    // return.
    if ( FindScript( parser, name ) == NULL ) {
        MStringQuoted quoted;
        if ( MStringPrintf2( true, error, SPELL_EDIT_NO_SCRIPT, MStringQuote( name, &quoted ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    MArray tokens;
    TokenArrayCreate( &tokens );
    directive_info_t info;
    directive_info_tInit( &info );
    directive_info_tCreate( &info );
    MArray descs;
    MArrayCreate( &descs, sizeof( parameter_desc_t ), &parameter_desc_t_class_methods );
    MString callee;
    MString argument;
    MString rebuilt;
    MStringInit( &callee );
    MStringInit( &argument );
    MStringInit( &rebuilt );
    // error also collects the refusals below, and each later step runs only while go holds.
    int32_t result = EntityGetDirectiveInfo( entity, false, name, line, &tokens, &info, error );
    bool go = result == SUCCESS && MStringIsEmpty( error );
    if ( go ) {
        if ( info.type == DIRECTIVE_TYPE_INSTRUCTION_CALL ) {
            result = MStringCopy( &callee, &InstructionSetGetDescription( parser->instruction_set, info.subtype )->name );
        } else if ( info.type == DIRECTIVE_TYPE_FUNCTION_CALL ) {
            result = MStringCopy( &callee, &info.name );
        } else {
            result = MStringPrintf2( true, error, SPELL_EDIT_NOT_A_CALL, line );
            go = false;
        }
    }
    bool found = false;
    if ( result == SUCCESS && go ) {
        result = EntityFillParameterInfo( entity, &callee, &descs, &found, false );
        if ( result == SUCCESS && !found ) {
            MStringQuoted quoted;
            result = MStringPrintf2( true, error, SPELL_EDIT_NO_SCRIPT, MStringQuote( &callee, &quoted ) );
            go = false;
        }
    }
    if ( result == SUCCESS && go &&
         ( parameter < 0 || parameter >= MArraySize( &descs ) || parameter >= MArraySize( &info.parameters ) ) ) {
        result = MStringPrintf2( true, error, SPELL_EDIT_BAD_PARAMETER, parameter );
        go = false;
    }
    if ( result == SUCCESS && go ) {
        const parameter_desc_t *desc = &MARRAY_AT( &descs, const parameter_desc_t, parameter );
        const parameter_info_t *current = &MARRAY_AT( &info.parameters, const parameter_info_t, parameter );
        int32_t content_class = 0;
        // The parameter's declared type drives the conversion, and a refusal of the typed value
        // lands directly in error.
        result = ModifyParameterContent( EntityScriptsCommonParser(), parser, content, desc->type, kind,
                                         &content_class, &argument, error );
        if ( result == SUCCESS && !MStringIsEmpty( error ) ) {
            // Refused as typed: the spell stays as it was.
            go = false;
        } else if ( result == SUCCESS && kind == PARAMETER_CONTENT_SUGGESTION && current->is_literal &&
             content_class == PARAMETER_CONTENT_CLASS_DEFAULT ) {
            // A literal stays the literal it is.
            MStringEmpty( error );
            go = false;
        } else if ( result == SUCCESS &&
                    ( current->first_token <= 1 || current->value_token >= MArraySize( &tokens ) - 1 ) ) {
            // The rebuild needs at least two tokens ahead of the argument and one after its value
            // token. A line without them is refused as not a call.
            result = MStringPrintf2( true, error, SPELL_EDIT_NOT_A_CALL, line );
            go = false;
        }
        if ( result == SUCCESS && go ) {
            // The line is rebuilt from its own tokens: those ahead of the argument, the new
            // argument text, then those after its value token. The whole line is then replaced
            // through EntityEditScript2, which recompiles the spell.
            result = AppendTokensToString( parser, &rebuilt, &tokens, 0, current->first_token - 1 );
            if ( result == SUCCESS ) {
                result = MStringAppend( &rebuilt, &argument );
            }
            if ( result == SUCCESS ) {
                result = AppendTokensToString( parser, &rebuilt, &tokens, current->value_token + 1,
                                               MArraySize( &tokens ) - 1 );
            }
            if ( result == SUCCESS ) {
                result = EntityEditScript2( neid, name, line, 0, &rebuilt, SPELL_EDIT_REPLACE_LINE, error );
            }
        }
    }
    MStringDestroy( &rebuilt );
    MStringDestroy( &argument );
    MStringDestroy( &callee );
    MArrayDestroy( &descs );
    directive_info_tDestroy( &info );
    MArrayDestroy( &tokens );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Prototype edits --------------------------------------------------------------------

int32_t EntityEditScriptAddParam( const neid_t *neid, const MString *name, MString *error ) {
    entity_t *entity = NeidToEcCore( neid );
    parser_t *parser = OwnParser( entity );
    parser_t *common = EntityScriptsCommonParser();
    int32_t result = SUCCESS;
    if ( FindScript( parser, name ) == NULL ) {
        MStringQuoted quoted;
        result = MStringPrintf2( true, error, SPELL_EDIT_NO_SCRIPT, MStringQuote( name, &quoted ) );
    } else if ( EntityFindEventIdByScriptName( entity, name ) >= 0 ) {
        // A spell bound to an event takes no parameters, so adding one is refused.
        result = MStringCopyChars( error, SPELL_EDIT_ACTIVATED_ADD );
    } else {
        MString parameter;
        MString prototype;
        MStringInit( &parameter );
        MStringInit( &prototype );
        bool found = false;
        // A free parameter name is suggested for the spell. When none is found, the message is
        // appended to error and nothing changes.
        result = ParserSuggestName( common, parser, &parameter, SUGGEST_KIND_PARAMETER, name, &found );
        if ( result == SUCCESS && !found ) {
            result = MStringAppendChars( error, SPELL_EDIT_NO_PARAMETER_NAME );
        } else if ( result == SUCCESS ) {
            // The prototype is printed with the new parameter and replaces element 0 of the
            // listing, so the spell is recompiled with it.
            result = ParserPrintModifiedScriptPrototype( common, parser, &prototype, name, PROTOTYPE_MODE_ADD_PARAMETER,
                                                         &parameter, 0, 0, NULL );
            if ( result == SUCCESS ) {
                result = EntityEditScript2( neid, name, 0, 0, &prototype, SPELL_EDIT_REPLACE_PROTOTYPE, error );
            }
        }
        MStringDestroy( &prototype );
        MStringDestroy( &parameter );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Retype (mode PROTOTYPE_MODE_RETYPE_PARAMETER) or remove a parameter that
// nothing uses.
static int32_t ChangeParameter( const neid_t *neid, const MString *name, int32_t parameter, int32_t mode, int32_t type,
                                int32_t *references, MString *error ) {
    entity_t *entity = NeidToEcCore( neid );
    parser_t *parser = OwnParser( entity );
    int32_t result = SUCCESS;
    if ( FindScript( parser, name ) == NULL ) {
        result = MStringCopyChars( error, SPELL_EDIT_SCRIPT_NOT_FOUND );
    } else if ( parameter < 0 || parameter >= VM_MAX_NB_PARAMS ) {
        result = MStringPrintf2( true, error, SPELL_EDIT_BAD_PARAMETER, parameter );
    } else {
        parameter_desc_t desc;
        parameter_desc_tInit( &desc );
        parameter_desc_tCreate( &desc );
        bool found = false;
        bool exists = false;
        result = ParserGetParameterDescription( parser, name, parameter, &found, &exists, &desc );
        if ( result == SUCCESS && !exists ) {
            result = MStringCopyChars( error, SPELL_EDIT_PARAMETER_NOT_FOUND );
        } else if ( result == SUCCESS ) {
            // The parameter's uses inside the spell are counted, and *references is written only
            // here. Any use blocks the change: error is emptied and nothing changes, with the
            // count left for the caller.
            SymbolTableCountLocalReferences( parser, name, &desc.name, &found, references, true );
            if ( *references > 0 ) {
                MStringEmpty( error );
            } else {
                MString prototype;
                MStringInit( &prototype );
                // With no uses, the prototype is printed retyped or without the parameter, and the
                // spell is recompiled through a prototype replacement. Removal passes type 0.
                result = ParserPrintModifiedScriptPrototype( EntityScriptsCommonParser(), parser, &prototype, name,
                                                             mode, NULL, parameter, type, NULL );
                if ( result == SUCCESS ) {
                    result = EntityEditScript2( neid, name, 0, 0, &prototype, SPELL_EDIT_REPLACE_PROTOTYPE, error );
                }
                MStringDestroy( &prototype );
            }
        }
        parameter_desc_tDestroy( &desc );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityEditScriptRetypeParam( const neid_t *neid, const MString *name, int32_t parameter, int32_t type,
                                     int32_t *references, MString *error ) {
    // Retyping, like removal, changes nothing while the parameter is in use.
    if ( ChangeParameter( neid, name, parameter, PROTOTYPE_MODE_RETYPE_PARAMETER, type, references, error ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityEditScriptRemoveParam( const neid_t *neid, const MString *name, int32_t parameter,
                                     int32_t *references, MString *error ) {
    if ( ChangeParameter( neid, name, parameter, PROTOTYPE_MODE_REMOVE_PARAMETER, 0, references, error ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Renaming and deleting a spell ------------------------------------------------------

int32_t EntityEditScriptRenameScript( const neid_t *neid, const MString *old_name, MString *new_name,
                                      bool *renamed ) {
    *renamed = false;
    entity_t *entity = NeidToEcCore( neid );
    parser_t *parser = OwnParser( entity );
    // Only an own spell is renamed. Any other name returns 0 with renamed false, since this call
    // has no error string.
    if ( FindScript( parser, old_name ) == NULL ) {
        return SUCCESS;
    }
    int32_t result =
        ParserRenameSymbol( EntityScriptsCommonParser(), parser, NULL, old_name, new_name, RENAME_KIND_SCRIPT, renamed );
    // ParserRenameSymbol decides whether the rename happened. Only then are the hotbar and handbar
    // of the entity's interactive socket updated, hotbar first; an entity without a socket has
    // none to update.
    InteractiveSocket *socket = result == SUCCESS && *renamed ? FindInteractiveSocketByNeid( neid ) : NULL;
    if ( socket != NULL ) {
        result = HotbarRenameSpell( socket, old_name, new_name );
        if ( result == SUCCESS ) {
            result = HandbarRenameSpell( socket, old_name, new_name );
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityEditScriptRemoveScript( const neid_t *neid, const MString *name, MString *error ) {
    entity_t *entity = NeidToEcCore( neid );
    parser_t *parser = OwnParser( entity );
    const symbol_t *script = FindScript( parser, name );
    int32_t result = SUCCESS;
    if ( script == NULL ) {
        MStringQuoted quoted;
        result = MStringPrintf2( true, error, SPELL_EDIT_NO_SCRIPT, MStringQuote( name, &quoted ) );
    } else if ( EntityFindEventIdByScriptName( entity, name ) >= 0 ) {
        result = MStringCopyChars( error, SPELL_EDIT_ACTIVATED_DELETE );
    } else {
        const int32_t address = script->resolving_value;
        // Threads that run the spell itself (a hand's cast starts it at its
        // entry, no script calls it) end before its code goes.
        result = EntityAbortThreadsUnderIp( neid, address | ADDR_OBJECT_SPACE );
        // The symbol is removed only while it is still found at the spell's address.
        if ( result == SUCCESS && SymbolTableFindScriptByAddress( &parser->symbol_table, address ) != NULL ) {
            result = ParserRemoveSymbol( EntityScriptsCommonParser(), parser, address, error );
        }
        // Shortcuts are cleared only once the spell is gone without a refusal.
        InteractiveSocket *socket =
            result == SUCCESS && MStringIsEmpty( error ) ? FindInteractiveSocketByNeid( neid ) : NULL;
        if ( socket != NULL ) {
            // The one hotbar slot HotbarFindSpell reports is emptied and its icon cleared to -1,
            // with ui_changed set. The handbar forgets the spell as well.
            const int32_t slot = HotbarFindSpell( socket, name );
            if ( slot >= 0 ) {
                socket->hotbar[ slot ].type = SHORTCUT_TYPE_EMPTY;
                socket->hotbar[ slot ].icon_resource_id = -1;
                socket->ui_changed = 1;
            }
            HandbarForgetSpell( socket, name );
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Number fields ------------------------------------------------------------------------

// A float range keeps its bounds as the floats' bits.
static double RangeBound( int32_t bits ) {
    float value = 0.0f;
    // memcpy reads the stored int32 bits as a float without the aliasing a pointer cast would
    // involve. The float then widens to double exactly.
    memcpy( &value, &bits, sizeof( value ) );
    return (double)value;
}

int32_t EntityGetParameterSpinnerSettings( const entity_t *entity, int32_t type_id,
                                           parameter_spinner_settings_t *settings, bool written ) {
    const parser_t *common = EntityScriptsCommonParser();
    const parser_t *local = SelectedParser( entity, written );
    vm_type_scope_t scope;
    // With no selected parser (an entity that is not sentient, or written asked without written
    // spells), the common parser alone is searched as the local one.
    VmTypeScopeFromParsers( &scope, local != NULL ? common : NULL, local != NULL ? local : common );
    const VmType *vm_type = VmTypeScopeFindById( &scope, type_id );
    // An unknown type returns 0 with settings untouched, as does any type not matched below.
    if ( vm_type == NULL ) {
        return SUCCESS;
    }
    // The single-precision 0.1, as the fields step by it.
    const float tenth = 0.1f;
    // The built-in number and fractional step by 1 and 0.1f within -1e9 to 1e9. An integer range
    // steps by 1 between its stored bounds. A float range steps by 0.1f between bounds read from
    // their bits.
    const bool built_in_number = vm_type->type == VM_TYPE_BUILT_IN && type_id == VARIABLE_TYPE_NUMBER;
    const bool built_in_float = vm_type->type == VM_TYPE_BUILT_IN && type_id == VARIABLE_TYPE_FLOAT;
    if ( built_in_number || built_in_float ) {
        settings->step = built_in_float ? tenth : 1.0f;
        settings->is_float = built_in_float;
        settings->min = -1.0e9;
        settings->max = 1.0e9;
    } else if ( vm_type->type == VM_TYPE_RANGE && vm_type->base_type == VM_TYPE_RANGE_BASE_INTEGER ) {
        settings->step = 1.0f;
        settings->is_float = false;
        settings->min = (double)vm_type->range_min;
        settings->max = (double)vm_type->range_max;
    } else if ( vm_type->type == VM_TYPE_RANGE && vm_type->base_type == VM_TYPE_RANGE_BASE_FLOAT ) {
        settings->step = tenth;
        settings->is_float = true;
        settings->min = RangeBound( vm_type->range_min );
        settings->max = RangeBound( vm_type->range_max );
    }
    return SUCCESS;
}
