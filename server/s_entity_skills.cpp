/*
 * Reads, grants and prints the skills of sentient entities, and works out which skill levels a
 * script needs. An entity's skills are a bit field with one bit per level of every skill in the
 * server's skill tree: level L of a skill is bit first_binary_index + L - 1. Reads accept a set
 * shorter than the tree and treat its missing bits as levels not held. Script examination walks a
 * parsed script's symbols and byte code, and those of the scripts it calls, and collects the
 * binary indices it needs. It then keeps only the highest level per skill, and
 * EntityHasAllRequirements checks that list against an entity.
 */
#include "s_entity_skills.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray_string.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_vm_base.h"
#include "cs_roman_numerals.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_entity_skills.cpp" };

#define ENTITY_TYPE_HUMAN 1

// --- Bits ----------------------------------------------------------------------

static bool SkillSetHasBit( const MBitField *skill_set, int32_t binary_skill_index ) {
    // Out of range in either the declared bit count or the stored words reads as not set, so a
    // short set from a save never reads past its array.
    if ( binary_skill_index < 0 || binary_skill_index >= skill_set->number_of_bits ||
         binary_skill_index / MBITFIELD_WORD_BITS >= MArraySize( &skill_set->words ) ) {
        return false;
    }
    const uint64_t word = MARRAY_AT( &skill_set->words, uint64_t, binary_skill_index / MBITFIELD_WORD_BITS );
    return ( ( word >> ( binary_skill_index % MBITFIELD_WORD_BITS ) ) & 1u ) != 0;
}

// The highest level of the skill held in the set, 0 for none.
static int32_t SkillSetGetSkillLevel( const MBitField *skill_set, const Skill *skill ) {
    // Scans from the top level down, so the first set bit is the answer. Example:
    // first_binary_index 10, three levels, bits 10 and 11 set: bit 12 is clear, bit 11 is set, so
    // the level is 2.
    const int32_t max_skill_level = SkillGetNumberOfLevels( skill );
    M_ASSERT( max_skill_level >= 1 );
    for ( int32_t level = max_skill_level; level >= 1; level-- ) {
        if ( SkillSetHasBit( skill_set, skill->first_binary_index + level - 1 ) ) {
            return level;
        }
    }
    return 0;
}

// --- Tests ---------------------------------------------------------------------

bool EntityHasBinarySkill( const entity_t *entity, int32_t binary_skill_index ) {
    // A non-sentient entity has no skill set worth reading, so it holds nothing.
    if ( ! ( entity->flags & ENTITY_FLAG_SENTIENT ) ) {
        return false;
    }
    // A set read from a save may hold fewer bits than the tree: a level it
    // cannot hold is a level the entity does not have.
    return SkillSetHasBit( &entity->skill_set, binary_skill_index );
}

bool EntityHasSkilledAction( const entity_t *entity, int32_t skilled_action_id ) {
    const int32_t binary_index = SkillTreeGetBinaryIndexForSkilledAction( &server.skill_tree, skilled_action_id );
    // -1 means the tree grants this action at no level, and that reads as not held.
    if ( binary_index == -1 ) {
        return false;
    }
    return EntityHasBinarySkill( entity, binary_index );
}

int32_t EntityGetSkillLevelDirect( const entity_t *entity, const Skill *skill ) {
    // -1 tells "cannot hold skills" (not sentient, or no such skill) apart from 0, "holds no level
    // of it".
    if ( ! ( entity->flags & ENTITY_FLAG_SENTIENT ) || skill == NULL ) {
        return -1;
    }
    return SkillSetGetSkillLevel( &entity->skill_set, skill );
}

// Returns binary_index when the entity holds that level or a higher one, the binary index of its
// highest held level when that is lower, and -1 when it holds none. Example: skill at
// first_binary_index 10, required index 12 (level 3), held level 2: the result is 10 + 2 - 1 = 11.
int32_t EntityHasBinarySkillExtended( const entity_t *entity, int32_t binary_index ) {
    const SkillFamily *skill_family = NULL;
    const Skill *skill = NULL;
    int32_t level = 0;
    SkillTreeGetSkillLevelForBinaryIndex( &server.skill_tree, binary_index, &skill_family, &skill, &level );
    M_ASSERT( skill_family );
    M_ASSERT( skill );
    const int32_t held = EntityGetSkillLevelDirect( entity, skill );
    // Covers both -1 (not sentient) and 0 (no level held).
    if ( held <= 0 ) {
        return -1;
    }
    if ( held >= level ) {
        return binary_index;
    }
    return skill->first_binary_index + held - 1;
}

// Reports the skill of the lowest set bit. With no bit set, family and skill stay NULL and *level
// is left unchanged.
void SkillSetGetFirstSkill( const MBitField *skill_set, const SkillFamily **family, const Skill **skill,
                            int32_t *level ) {
    *family = NULL;
    *skill = NULL;
    for ( int32_t i = 0; i < skill_set->number_of_bits; i++ ) {
        if ( SkillSetHasBit( skill_set, i ) ) {
            SkillTreeGetSkillLevelForBinaryIndex( &server.skill_tree, i, family, skill, level );
            return;
        }
    }
}

// --- Changes -------------------------------------------------------------------

void EntitySkillSetAddBinarySkill( MBitField *skill_set, int32_t binary_skill_index ) {
    // Only the declared bit count is checked, not the number of stored words. Callers that may
    // hold a short set check the index themselves, as EntityAddSkillFullRangeDirect does.
    M_ASSERT( binary_skill_index >= 0 && binary_skill_index < skill_set->number_of_bits );
    MARRAY_AT( &skill_set->words, uint64_t, binary_skill_index / MBITFIELD_WORD_BITS ) |=
        (uint64_t)1 << ( binary_skill_index % MBITFIELD_WORD_BITS );
}

// Sets levels min .. max inclusive. With min greater than max nothing is set.
void EntitySkillSetAddSkillRangeDirect2( MBitField *skill_set, const Skill *skill, int32_t min_skill_level,
                                         int32_t max_skill_level ) {
    const int32_t number_of_levels = SkillGetNumberOfLevels( skill );
    M_ASSERT( min_skill_level >= 1 && min_skill_level <= number_of_levels );
    M_ASSERT( max_skill_level >= 1 && max_skill_level <= number_of_levels );
    for ( int32_t level = min_skill_level; level <= max_skill_level; level++ ) {
        EntitySkillSetAddBinarySkill( skill_set, skill->first_binary_index + level - 1 );
    }
}

// *found is false, and nothing changes, when the tree has no skill of that name.
void EntityAddSkillFullRangeDirect( entity_t *entity, const char *skill_name, bool *found ) {
    M_ASSERT( entity->flags & ENTITY_FLAG_SENTIENT );
    const Skill *skill = SkillTreeGetSkillByName( &server.skill_tree, skill_name );
    *found = skill != NULL;
    if ( skill == NULL ) {
        return;
    }
    // A set read from a save may be shorter than the tree: the levels it
    // cannot hold are left out rather than written past its words.
    for ( int32_t level = 1; level <= SkillGetNumberOfLevels( skill ); level++ ) {
        const int32_t binary_index = skill->first_binary_index + level - 1;
        if ( binary_index < entity->skill_set.number_of_bits ) {
            EntitySkillSetAddBinarySkill( &entity->skill_set, binary_index );
        }
    }
}

// Sizes the set to the tree, so any level the tree defines can be stored. Humans then get level 1
// of each of four named skills, and other sentient types start empty. 0 on success, 1 if the bit
// field cannot be configured.
int32_t EntityConfigureOnSpawnSkills( entity_t *entity ) {
    M_ASSERT( entity->flags & ENTITY_FLAG_SENTIENT );
    // A tool that runs without the server's tree gives its entities no skills.
    if ( server.skill_tree.number_of_binary_skills == 0 ) {
        // The set is left as it was, unconfigured, and the reads above then find no bit.
        return SUCCESS;
    }
    if ( MBitFieldConfigure( &entity->skill_set, server.skill_tree.number_of_binary_skills ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( entity->type != ENTITY_TYPE_HUMAN ) {
        return SUCCESS;
    }
    static const char *const human_skills[] = { "Focus", "Elementalism", "Kinetics", "Alteration" };
    for ( const char *name : human_skills ) {
        const Skill *skill = SkillTreeGetSkillByName( &server.skill_tree, name );
        const bool success = skill != NULL;
        // The four names must exist in the tree. The assert stands before the level range is set,
        // which reads the skill.
        M_ASSERT( success );
        EntitySkillSetAddSkillRangeDirect2( &entity->skill_set, skill, 1, 1 );
    }
    return SUCCESS;
}

// --- Dumps ---------------------------------------------------------------------

static int32_t WriteBlanks( MStream *stream, int32_t width, MString *error ) {
    // A width of zero or below writes nothing, which the callers rely on for the one-line form.
    for ( int32_t i = 0; i < width; i++ ) {
        if ( MStreamWriteChar( stream, ' ', error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Writes one entry per family that holds at least one skill, as "Family: Skill level, Skill
// level". Families with nothing held are skipped. With width >= 0 each entry is its own line
// indented by width blanks. With a negative width the entries run on one line, joined by "; ",
// with no newline.
int32_t EntitySkillSetDumpMStream( const MBitField *skill_set, int32_t width, MStream *stream, MString *error ) {
    MString line;
    MStringInit( &line );
    bool first_family = true;
    int32_t result = SUCCESS;
    const SkillTree *tree = &server.skill_tree;
    // The loop conditions stop at the first failure, and the line is still destroyed below.
    for ( int32_t f = 0; result == SUCCESS && f < MArraySize( &tree->skill_families ); f++ ) {
        const SkillFamily *family = &MARRAY_AT( &tree->skill_families, SkillFamily, f );
        // Empties the line so that each family starts afresh.
        MStringCopyChars( &line, NULL );
        bool first_skill = true;
        for ( int32_t s = 0; result == SUCCESS && s < MArraySize( &family->skills ); s++ ) {
            const Skill *skill = &MARRAY_AT( &family->skills, Skill, s );
            // The highest level held names the skill: with no gaps it stands
            // for every level below it.
            const int32_t level = SkillSetGetSkillLevel( skill_set, skill );
            if ( level == 0 ) {
                continue;
            }
            // The first held skill of a family brings the family name and ": " before it, and
            // later ones bring ", ".
            if ( ( first_skill ? MStringAppend( &line, &family->name ) != SUCCESS ||
                                     MStringAppendChars( &line, ": " ) != SUCCESS
                               : MStringAppendChars( &line, ", " ) != SUCCESS ) ||
                 SkillAppendSkillLevelNameDirect( skill, level, &line ) != SUCCESS ) {
                result = 1;
            }
            first_skill = false;
        }
        // first_skill still true means the family held nothing, so it writes no entry and
        // first_family stays unchanged.
        if ( result != SUCCESS || first_skill ) {
            continue;
        }
        if ( width >= 0 ) {
            if ( WriteBlanks( stream, width, error ) != SUCCESS || MStreamWriteMString( stream, &line, error ) != SUCCESS ||
                 MStreamWriteChar( stream, '\n', error ) != SUCCESS ) {
                result = 1;
            }
        } else if ( ( ! first_family && MStreamWritePrintf( stream, error, "; " ) != SUCCESS ) ||
                    MStreamWriteMString( stream, &line, error ) != SUCCESS ) {
            result = 1;
        }
        first_family = false;
    }
    MStringDestroy( &line );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

// The header is indented by width blanks, but "Not sentient." is not. A negative width writes no
// blanks and passes the one-line form on to the set dump.
int32_t EntityDumpSkillsMStream( const entity_t *entity, int32_t width, MStream *stream, MString *error ) {
    if ( WriteBlanks( stream, width, error ) != SUCCESS ||
         MStreamWritePrintf( stream, error, "=== Skills ===\n" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ! ( entity->flags & ENTITY_FLAG_SENTIENT ) ) {
        if ( MStreamWritePrintf( stream, error, "Not sentient.\n" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( EntitySkillSetDumpMStream( &entity->skill_set, width, stream, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Script requirements -------------------------------------------------------

static int32_t RequirementsAddBinaryIndex( MArray *requirements, int32_t binary_index ) {
    // -1 is a skilled action or instruction no level grants, and it adds no requirement. Any other
    // index is added once, with duplicates dropped by the linear search.
    if ( binary_index == -1 ) {
        return SUCCESS;
    }
    for ( int32_t i = 0; i < MArraySize( requirements ); i++ ) {
        if ( MARRAY_AT( requirements, int32_t, i ) == binary_index ) {
            return SUCCESS;
        }
    }
    if ( MArrayAppendInt32( requirements, binary_index ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t RequirementsAddSkilledAction( MArray *requirements, int32_t skilled_action_id ) {
    return RequirementsAddBinaryIndex(
        requirements, SkillTreeGetBinaryIndexForSkilledAction( &server.skill_tree, skilled_action_id ) );
}

// Code words of the instruction at ip, read from the parser's code.
static int32_t ParserIncrementIp( const parser_t *parser, int32_t ip ) {
    // Returns the length in words of the instruction at ip, opcode included. Three opcodes carry
    // their own length words. Every other opcode takes one word per declared parameter, counted up
    // to the first zero type or VM_MAX_NB_PARAMS.
    const int32_t *w = &MARRAY_AT( &parser->byte_code, int32_t, ip );
    const int32_t count = MArraySize( &parser->byte_code );
    const int32_t opcode = w[ 0 ];
    switch ( opcode ) {
        case 2:  // "_exec"
            M_ASSERT( ip + 2 < count );
            return 3 + w[ 2 ];
        case 6:  // "_creates": the text and its zero, padded to whole words
            M_ASSERT( ip + 2 < count );
            // Example: a text of 5 bytes plus its zero needs 6 bytes, and (5 + 4) / 4 = 2 words. A
            // text of 4 bytes needs 5 bytes, and (4 + 4) / 4 = 2 words.
            return 3 + ( w[ 2 ] + 4 ) / 4;
        case 7:  // "_createc"
            M_ASSERT( ip + 3 < count );
            // Here the length sits in the third word and no terminator byte is counted: 5 bytes
            // give (5 + 3) / 4 = 2 words.
            return 4 + ( w[ 3 ] + 3 ) / 4;
        default:
            break;
    }
    const Callable *description = InstructionSetGetDescription( parser->instruction_set, opcode );
    int32_t length = 1;
    for ( int32_t p = 0; p < VM_MAX_NB_PARAMS && description->parameter_types[ p ] != 0; p++ ) {
        length++;
    }
    return length;
}

static int32_t ParserExamineScriptRecursive2( const parser_t *parser, const symbol_t *symbol_script, MArray *visited,
                                              MArray *requirements ) {
    // The name is recorded before anything else, so a script that calls itself, or calls a script
    // that calls it back, is examined only once.
    if ( MArrayAppendEmpty( visited ) != SUCCESS ||
         MStringCopy( (MString *)MArrayGetLast( visited ), &symbol_script->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A script that declares any parameter needs the parametric-scripts action.
    if ( symbol_script->param_types[ 0 ] != 0 &&
         RequirementsAddSkilledAction( requirements, SKILLED_ACTION_PARAMETRIC_SCRIPTS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t code_start = symbol_script->resolving_value;
    const SymbolTable *table = &parser->symbol_table;
    // Only the symbols scoped to this script's code start are its own variables, labels and calls.
    for ( int32_t i = 0; i < SymbolTableCount( table ); i++ ) {
        const symbol_t *symbol = SymbolTableAt( table, i );
        if ( symbol->scope_ip != code_start ) {
            continue;
        }
        int32_t skilled_action = -1;
        if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->symbol_type == SYMBOL_TYPE_VARIABLE ) {
            if ( symbol->variable_type == VARIABLE_TYPE_NUMBER || symbol->variable_type == VARIABLE_TYPE_FLOAT ) {
                skilled_action = SKILLED_ACTION_NUMERIC_VARIABLES;
            } else if ( symbol->variable_type == VARIABLE_TYPE_TEXT ) {
                skilled_action = SKILLED_ACTION_TEXT_VARIABLES;
            }
            // A variable of a value type (an element, a hand, a type of the
            // script's own) is held by the instructions that take it: it
            // needs no skilled action of its own.
        } else if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->symbol_type == SYMBOL_TYPE_LABEL ) {
            skilled_action = SKILLED_ACTION_LABELS;
        } else if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_RESOLVED && symbol->symbol_type == SYMBOL_TYPE_FUNCTION ) {
            M_ASSERT( symbol->ip_to_fill != -1 );
            // The call's target address is read from the code word the symbol fills. It must not
            // be a stack address.
            const int32_t called = MARRAY_AT( &parser->byte_code, int32_t, symbol->ip_to_fill );
            M_ASSERT( ! ADDR_IS_IN_STACK( called ) );
            if ( RequirementsAddSkilledAction( requirements, SKILLED_ACTION_SUB_SCRIPT_INVOCATION ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            if ( MArrayStringFind( visited, &symbol->name ) < 0 ) {
                // Only a script of this parser is followed: a call into the
                // common library lands in another parser's code, which the
                // caster did not write.
                const symbol_t *callee = SymbolTableFindFunctionSymbol( table, &symbol->name );
                // The callee's code start must equal the called address. A function of the same
                // name that resolves elsewhere is not examined.
                if ( callee != NULL && callee->resolving_value == ADDR_INDEX( called ) &&
                     ParserExamineScriptRecursive2( parser, callee, visited, requirements ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
            }
        }
        if ( skilled_action != -1 && RequirementsAddSkilledAction( requirements, skilled_action ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    M_ASSERT( symbol_script->size > 0 );
    // The script's code ends at code_start + size. Its last instruction must be a return that ends
    // exactly there.
    const int32_t ip_end = code_start + symbol_script->size;
    const int32_t instruction_count = InstructionSetInstructionCount( parser->instruction_set );
    const int32_t lookup_count = MArraySize( &server.skill_tree.skill_instruction_lookup );
    int32_t ip = code_start;
    for ( ;; ) {
        const int32_t instruction_id = MARRAY_AT( &parser->byte_code, int32_t, ip );
        M_ASSERT( instruction_id >= 0 && instruction_id < instruction_count );
        const int32_t ip_real = ip + ParserIncrementIp( parser, ip );
        // The return is checked before the gating below, so it adds no requirement of its own.
        if ( ip_real >= ip_end ) {
            M_ASSERT( instruction_id == INSTR_RETURN );
            M_ASSERT( ip_real == ip_end );
            break;
        }
        // An instruction no level grants is free, whatever its category: the
        // editor and interface instructions never stop a spell from being
        // learnt. A tree built without this set gates nothing.
        if ( instruction_id < lookup_count &&
             RequirementsAddBinaryIndex( requirements, SkillTreeGetBinaryIndexForInstruction(
                                                           &server.skill_tree, instruction_id ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        ip = ip_real;
    }
    return SUCCESS;
}

// Drops every requirement for which a higher level of the same skill is
// required too.
// The skill and level the requirement at index names: each names one.
static const Skill *RequirementSkill( const MArray *requirements, int32_t index, int32_t *level ) {
    const SkillFamily *skill_family = NULL;
    const Skill *skill = NULL;
    SkillTreeGetSkillLevelForBinaryIndex( &server.skill_tree, MARRAY_AT( requirements, int32_t, index ), &skill_family,
                                          &skill, level );
    M_ASSERT( skill_family );
    M_ASSERT( skill );
    return skill;
}

// Walks from the end, so removing entry i never shifts an entry still to be visited. Example: [11,
// 12], levels 2 and 3 of one skill: index 1 finds no higher level and stays, and index 0 finds
// level 3 and is removed, leaving [12]. Equal levels do not remove each other, and the adding step
// has already kept out duplicates.
static void RequirementsHaveHigherLevelRequirement( MArray *requirements ) {
    for ( int32_t i = MArraySize( requirements ) - 1; i >= 0; i-- ) {
        int32_t level = 0;
        const Skill *skill = RequirementSkill( requirements, i, &level );
        for ( int32_t j = 0; j < MArraySize( requirements ); j++ ) {
            int32_t level_ta = 0;
            const Skill *skill_ta = RequirementSkill( requirements, j, &level_ta );
            if ( skill_ta == skill && level_ta > level ) {
                MArrayRemoveRange( requirements, i, i );
                break;
            }
        }
    }
}

// Both arrays must start empty. An unknown script name returns 0 with the message in error_text
// and no requirements, so callers must test error_text as well as the result. 1 means a memory
// failure.
int32_t ParserExamineScriptRecursive( const parser_t *parser, const MString *script_name, MArray *visited,
                                      MArray *requirements, MString *error_text ) {
    M_ASSERT( MArraySize( visited ) == 0 );
    M_ASSERT( MArraySize( requirements ) == 0 );
    M_ASSERT( error_text != NULL );
    const symbol_t *script = SymbolTableFindFunctionSymbol( &parser->symbol_table, script_name );
    if ( script == NULL ) {
        MStringQuoted quoted;
        if ( MStringPrintf2( true, error_text, EXAMINE_SCRIPT_NOT_FOUND, MStringQuote( script_name, &quoted ) ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Minimal reduction runs only after the whole call graph has been collected, because a higher
    // level of a skill can come from a called script.
    if ( ParserExamineScriptRecursive2( parser, script, visited, requirements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    RequirementsHaveHigherLevelRequirement( requirements );
    return SUCCESS;
}

// Clears error_text and then stops at the first requirement the entity lacks. It writes "missing
// skill: " and the level's name, plus " (only at level N)" when a lower level of that skill is
// held. An empty text means every requirement is met. The result is 1 only for failures to build
// the text.
int32_t EntityHasAllRequirements( const entity_t *entity, const MArray *requirements, MString *error_text ) {
    M_ASSERT( error_text != NULL );
    MStringCopyChars( error_text, NULL );
    for ( int32_t i = 0; i < MArraySize( requirements ); i++ ) {
        const int32_t binary_index = MARRAY_AT( requirements, const int32_t, i );
        const int32_t held = EntityHasBinarySkillExtended( entity, binary_index );
        // Only an exact match means held. A lower held index, or -1, is reported as missing.
        if ( held == binary_index ) {
            continue;
        }
        if ( MStringAppendChars( error_text, "missing skill: " ) != SUCCESS ||
             SkillTreeAppendSkillLevelNameForBinaryIndex( &server.skill_tree, binary_index, error_text ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( held != -1 && ( MStringAppendChars( error_text, " (only at level " ) != SUCCESS ||
                             SkillTreeAppendSkillLevelNumberForBinaryIndex( &server.skill_tree, held, error_text ) !=
                                 SUCCESS ||
                             MStringAppendChars( error_text, ")" ) != SUCCESS ) ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        break;
    }
    return SUCCESS;
}
