/*
 * Turns compiled Sigilcode words back into source-like text: literals, script prototypes, single
 * instructions, whole scripts, and a file dump of a parser's code. disassemble decodes the one
 * instruction at *address and advances it. Through *pending_create, which the caller carries from
 * one call to the next, it pairs a call's literal operands with the hidden "_create" instructions
 * written before that call. ParserDisassembleFunction2 walks a script from its start, putting
 * label lines and optional word dumps between instructions. ShowCommandBuffer walks the whole
 * code, listing each script and printing every other word on its own, with global declarations
 * named. Code that cannot be decoded is reported as error kind DISASM_ERROR_CORRUPTED with a "<
 * corrupted ... >" note, and no word past the end of the code is read.
 */
#include "cs_ms_disasm.h"

#include <cstring>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_mstream.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_vm_type.h"
#include "cs_vm_flow.h"

static const error_module_t error_module[] = { "common\\cs_ms_disasm.cpp",
                                               "Compiled code that cannot be listed." };

// Kind of the module's own message: code no compiler wrote.
#define DISASM_ERROR_CORRUPTED 100

// Bits 30 and 31 of a global's ip_init_value: "created" marks, not address bits.
#define INIT_VALUE_ADDRESS_MASK 0x3FFFFFFF

// Stands in for a type id that no scope knows, so a prototype or declaration can still be printed.
static const char unknown_type_name[] = "unknown";

// Why a literal or an instruction cannot be listed; NULL while it can.
typedef const char *disasm_problem_t;

// Callers check every index against nb_elements themselves before reading through this pointer.
static const int32_t *Words( const MArray *code ) {
    return (const int32_t *)code->elements;
}

// The name a listing gives a type: its VmType's keyword, or "unknown".
static const char *TypeName( const vm_type_scope_t *scope, int32_t type_id ) {
    const VmType *vm_type = VmTypeScopeFindById( scope, type_id );
    return vm_type != NULL ? MStringText( &vm_type->name ) : unknown_type_name;
}

// Whether a literal of that type can be written: number, fractional, text or
// a custom type. Labels, "custom" and unknown types have no literal form.
static bool VariableTypeHasLiteral( int32_t variable_type ) {
    return variable_type == VARIABLE_TYPE_NUMBER || variable_type == VARIABLE_TYPE_FLOAT ||
           variable_type == VARIABLE_TYPE_TEXT || VariableTypeIsCustom( variable_type );
}

// --- Literals --------------------------------------------------------------------

static int32_t DisasmCustomLiteral( const vm_type_scope_t *scope, const MArray *code, int32_t index,
                                    MString *output, disasm_problem_t *problem ) {
    const int32_t *words = Words( code );
    // The four value words index .. index + 3 must lie inside the code, and the int64 sum keeps a
    // large index from wrapping. With 10 words, index 6 reads 6..9 and passes, while index 7 is
    // refused.
    if ( index < 0 || (int64_t)index + 3 >= code->nb_elements ) {
        *problem = "< corrupted: custom value past the end of the code >";
        return SUCCESS;
    }
    const int32_t type_id = words[ index ];
    const int32_t data_length = words[ index + 1 ];
    const uint32_t high = (uint32_t)words[ index + 2 ];
    const uint32_t low = (uint32_t)words[ index + 3 ];
    const VmType *vm_type = VmTypeScopeFindById( scope, type_id );
    if ( vm_type == NULL ) {
        *problem = "< corrupted: custom value of no type >";
        return SUCCESS;
    }
    if ( data_length != VM_CUSTOM_LITERAL_LENGTH ) {
        *problem = "< corrupted: custom value of a wrong length >";
        return SUCCESS;
    }
    // High and low words rebuild the 64-bit value: high 0 and low 5 give 5; high 0xFFFFFFFF and
    // low 0xFFFFFFFE give -2.
    const int64_t value = (int64_t)( ( (uint64_t)high << 32 ) | low );
    int32_t found = -1;
    // Only enumerated, flags and range types carry named values, so a custom literal of any other
    // kind is refused.
    if ( vm_type->type == VM_TYPE_ENUMERATED || vm_type->type == VM_TYPE_FLAGS || vm_type->type == VM_TYPE_RANGE ) {
        found = VmTypePseudoLiteralValueToIndex( vm_type, value );
    } else {
        *problem = "< corrupted: custom value of a type without values >";
        return SUCCESS;
    }
    int32_t result = SUCCESS;
    // A value matching a named value prints as that name, also for a range, so a range literal
    // declared by name reads back the same way.
    if ( found >= 0 ) {
        const PseudoLiteral *pseudo_literal = &MARRAY_AT( &vm_type->pseudo_literals, const PseudoLiteral, found );
        // With output NULL the call only validates: problems are still reported and nothing is
        // written.
        if ( output != NULL ) {
            result = MStringCopy( output, &pseudo_literal->name );
        }
    } else if ( vm_type->type != VM_TYPE_RANGE ) {
        *problem = "< corrupted: custom value that names nothing >";
        return SUCCESS;
    } else if ( vm_type->base_type == VM_TYPE_RANGE_BASE_INTEGER ) {
        if ( output != NULL ) {
            result = MStringPrintf2( true, output, "%d", (int32_t)high );
        }
    } else if ( vm_type->base_type == VM_TYPE_RANGE_BASE_FLOAT ) {
        float f;
        // The high word's bits are reinterpreted as a float with memcpy, not converted, so
        // 0x3F800000 prints as 1.000000.
        memcpy( &f, &high, sizeof( f ) );
        if ( output != NULL ) {
            result = MStringPrintf2( true, output, "%f", (double)f );
        }
    } else {
        *problem = "< corrupted: range of an unknown base type >";
        return SUCCESS;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The literal of a number, fractional, text or custom type at index; a literal
// that leaves the code or names nothing sets *problem and writes nothing.
static int32_t DisasmLiteral( const vm_type_scope_t *scope, const MArray *code, int32_t index,
                              int32_t variable_type, MString *output, disasm_problem_t *problem ) {
    const int32_t count = code->nb_elements;
    const int32_t *words = Words( code );
    if ( index < 0 || index >= count ) {
        *problem = "< corrupted: literal past the end of the code >";
        return SUCCESS;
    }
    int32_t result = SUCCESS;
    if ( variable_type == VARIABLE_TYPE_NUMBER ) {
        if ( output != NULL ) {
            result = MStringPrintf2( true, output, "%d", words[ index ] );
        }
    } else if ( variable_type == VARIABLE_TYPE_FLOAT ) {
        float f;
        memcpy( &f, &words[ index ], sizeof( f ) );
        if ( output != NULL ) {
            result = MStringPrintf2( true, output, "%f", (double)f );
        }
    } else if ( variable_type == VARIABLE_TYPE_TEXT ) {
        const int32_t length = words[ index ];
        // A text of n bytes takes one length word plus VM_CREATES_TEXT_WORDS(n) words. A negative
        // length, or one that runs past the code, is refused before any byte is read.
        if ( length < 0 || (int64_t)index + 1 + VM_CREATES_TEXT_WORDS( (int64_t)length ) > count ) {
            *problem = "< corrupted: text past the end of the code >";
            return SUCCESS;
        }
        if ( output != NULL ) {
            // The text is written as the compiler stores it; a NUL inside
            // (only damaged code has one) ends what is shown.
            const char *bytes = (const char *)&words[ index + 1 ];
            // strnlen is bounded by the stored length, so the read stays inside the text's words
            // even when no NUL is found there.
            const int32_t shown = (int32_t)strnlen( bytes, (size_t)length );
            MString raw;
            MString escaped;
            MStringInit( &raw );
            MStringInit( &escaped );
            result = MStringAppendCharsN( &raw, bytes, shown );
            if ( result == SUCCESS ) {
                // The bytes are escaped before they are put between quotes, so that the line can
                // be read as a string literal.
                result = MStringEscape( &escaped, &raw );
            }
            if ( result == SUCCESS ) {
                result = MStringPrintf2( true, output, "\"%s\"", MStringText( &escaped ) );
            }
            MStringDestroy( &raw );
            MStringDestroy( &escaped );
        }
    } else if ( VariableTypeIsCustom( variable_type ) ) {
        result = DisasmCustomLiteral( scope, code, index, output, problem );
    } else {
        *problem = "< corrupted: literal of a type without literals >";
        return SUCCESS;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t disassemble_var( const parser_t *core, const parser_t *local, const MArray *code, int32_t index,
                         int32_t variable_type, MString *output ) {
    // The type must have a literal form; any other type is a fatal assertion here rather than a
    // reported problem.
    M_ASSERT( VariableTypeIsCustom( variable_type ) || variable_type == VARIABLE_TYPE_NUMBER ||
              variable_type == VARIABLE_TYPE_FLOAT || variable_type == VARIABLE_TYPE_TEXT );
    vm_type_scope_t scope;
    // The scope joins core and local, so type ids of either parser resolve.
    VmTypeScopeFromParsers( &scope, core, local );
    disasm_problem_t problem = NULL;
    if ( DisasmLiteral( &scope, code, index, variable_type, output, &problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A problem becomes error kind DISASM_ERROR_CORRUPTED. The problem's text is not passed on,
    // and output is not written in that case.
    if ( problem != NULL ) {
        ERROR_PUSH( DISASM_ERROR_CORRUPTED );
        return 1;
    }
    return SUCCESS;
}

// index must point at the type id word of a four-word custom value; the value is decoded with no
// declared type to check it against.
int32_t ParserPairPrintSerializedCustomVariable( const parser_t *core, const parser_t *local, const MArray *code,
                                                 int32_t index, MString *output ) {
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );
    disasm_problem_t problem = NULL;
    if ( DisasmCustomLiteral( &scope, code, index, output, &problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( problem != NULL ) {
        ERROR_PUSH( DISASM_ERROR_CORRUPTED );
        return 1;
    }
    return SUCCESS;
}

// --- Prototypes ------------------------------------------------------------------

int32_t ParserPrintModifiedScriptPrototype2( const parser_t *core, const parser_t *local, MString *output,
                                             const symbol_t *script, int32_t mode, const MString *new_name,
                                             int32_t parameter_index, int32_t new_type_id ) {
    M_ASSERT( output != NULL && script != NULL );
    // The text is "script name( a : number, b : range )", then either " )" or the quoted icon and
    // description pair, and then the opening brace.
    M_ASSERT( mode >= PROTOTYPE_MODE_UNCHANGED && mode <= PROTOTYPE_MODE_RETYPE_PARAMETER );
    const SymbolTable *table = &local->symbol_table;
    const int32_t definition = SymbolTableIndexOf( table, script );
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );

    int32_t result = MStringPrintf2( true, output, "script %s( ", MStringText( &script->name ) );
    int32_t shown = 0;
    // param_types ends at its first 0. An added parameter is typed as a number and goes at that
    // end; when all VM_MAX_NB_PARAMS slots are used, the loop ends without reaching a 0 and
    // nothing is added.
    for ( int32_t i = 0; i < VM_MAX_NB_PARAMS && result == SUCCESS; i++ ) {
        const int32_t type_id = script->param_types[ i ];
        if ( type_id == 0 ) {
            if ( mode == PROTOTYPE_MODE_ADD_PARAMETER ) {
                result = MStringPrintf2( false, output, "%s%s : %s", shown > 0 ? ", " : "", MStringText( new_name ),
                                         TypeName( &scope, VARIABLE_TYPE_NUMBER ) );
            }
            break;
        }
        // A removed parameter does not count in shown, so when it is the first one, the next
        // parameter gets no leading comma.
        if ( mode == PROTOTYPE_MODE_REMOVE_PARAMETER && i == parameter_index ) {
            continue;
        }
        // Parameter i is the entry right after the script's definition + i.
        M_ASSERT( definition + 1 + i < SymbolTableCount( table ) );
        const symbol_t *parameter = SymbolTableAt( table, definition + 1 + i );
        // Retyping changes only the type that is printed; the name still comes from the symbol
        // table.
        const int32_t shown_type = mode == PROTOTYPE_MODE_RETYPE_PARAMETER && i == parameter_index ? new_type_id
                                                                                                  : type_id;
        result = MStringPrintf2( false, output, "%s%s : %s", shown > 0 ? ", " : "", MStringText( &parameter->name ),
                                 TypeName( &scope, shown_type ) );
        shown++;
    }
    if ( result == SUCCESS ) {
        // The pair is written when either the icon or the description is set, and the one that is
        // not set appears as "".
        if ( !MStringIsEmpty( &script->icon_filename ) || !MStringIsEmpty( &script->description ) ) {
            MString icon;
            MString description;
            MStringInit( &icon );
            MStringInit( &description );
            result = MStringEscape( &icon, &script->icon_filename );
            if ( result == SUCCESS ) {
                result = MStringEscape( &description, &script->description );
            }
            if ( result == SUCCESS ) {
                result = MStringPrintf2( false, output, " )( \"%s\", \"%s\" )\n{\n", MStringText( &icon ),
                                         MStringText( &description ) );
            }
            MStringDestroy( &icon );
            MStringDestroy( &description );
        } else {
            result = MStringAppendChars( output, " )\n{\n" );
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParserPrintModifiedScriptPrototype( const parser_t *core, const parser_t *local, MString *output,
                                            const MString *script_name, int32_t mode, const MString *new_name,
                                            int32_t parameter_index, int32_t new_type_id, bool *found ) {
    // Only a function definition in the global scope matches, not a reference to the script.
    const symbol_t *script =
        SymbolTableFindDefinition( &local->symbol_table, script_name, SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
    const bool found_symbol = script != NULL;
    // When found is given, a missing script returns 0 with output untouched; when found is NULL, a
    // missing script is a fatal assertion.
    if ( found != NULL ) {
        // The editor names the script a player's request names, which may be gone.
        *found = found_symbol;
        if ( !found_symbol ) {
            return SUCCESS;
        }
    }
    M_ASSERT( found_symbol );
    if ( ParserPrintModifiedScriptPrototype2( core, local, output, script, mode, new_name, parameter_index,
                                              new_type_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- One instruction -------------------------------------------------------------

// Length in words of the "_create" instruction at a, -1 when it is none or
// does not fit in the code.
static int32_t CreateLength( const MArray *code, int32_t a ) {
    // _createc with data length 8 (a pseudo-literal) takes 4 + (8 + 3) / 4 = 6 words: opcode,
    // slot, type id, length, then the high and low words.
    const int32_t count = code->nb_elements;
    const int32_t *words = Words( code );
    if ( a < 0 || a >= count ) {
        return -1;
    }
    int64_t length;
    switch ( words[ a ] ) {
        case VM_OP_CREATEI:
        case VM_OP_CREATEF:
            length = VM_CREATE_NUMBER_WORDS;
            break;
        case VM_OP_CREATES:
            // The length word at a + 2 must itself be in the code before the size of a _creates
            // can be known.
            if ( (int64_t)a + 2 >= count || words[ a + 2 ] < 0 ) {
                return -1;
            }
            length = VM_CREATES_FIXED_WORDS + VM_CREATES_TEXT_WORDS( (int64_t)words[ a + 2 ] );
            break;
        case VM_OP_CREATEC:
            if ( (int64_t)a + 3 >= count || words[ a + 3 ] < 0 ) {
                return -1;
            }
            length = 4 + ( (int64_t)words[ a + 3 ] + 3 ) / 4;
            break;
        default:
            return -1;
    }
    // The whole instruction must fit, so a create that runs past the end of the code gives -1, as
    // an unknown opcode does.
    return (int64_t)a + length <= count ? (int32_t)length : -1;
}

// CreateInstructionToVariableType: the type of the literal a "_create" writes.
static int32_t CreateVariableType( const MArray *code, int32_t a ) {
    const int32_t *words = Words( code );
    // a must be a "_create" whose words fit; nothing is checked here, and callers call this only
    // after CreateLength or the operand count check has passed.
    switch ( words[ a ] ) {
        case VM_OP_CREATEI: return VARIABLE_TYPE_NUMBER;
        case VM_OP_CREATEF: return VARIABLE_TYPE_FLOAT;
        case VM_OP_CREATES: return VARIABLE_TYPE_TEXT;
        default: return words[ a + 2 ];  // "_createc": its type id operand
    }
}

// SymbolTableFindLocalSymbol: the local variable of the script whose slot the
// operand is, or NULL.
static const symbol_t *FindLocalVariable( const SymbolTable *table, int32_t slot, int32_t script_start ) {
    // Linear scan over the table: a variable definition whose value is this operand slot and whose
    // scope is this script. A hidden temporary has no symbol, so it gives NULL.
    for ( int32_t i = 0; i < SymbolTableCount( table ); i++ ) {
        const symbol_t *symbol = SymbolTableAt( table, i );
        if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->symbol_type == SYMBOL_TYPE_VARIABLE &&
             symbol->resolving_value == slot && symbol->scope_ip == script_start ) {
            return symbol;
        }
    }
    return NULL;
}

// Sets the note (when given) to a fixed text.
static int32_t DisasmNote( MString *note, const char *text ) {
    if ( note != NULL && MStringCopyChars( note, text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The instruction cannot be listed: the note says why and the call fails.
static int32_t DisasmCorrupted( MString *note, const char *text ) {
    // The result is always 1 after DISASM_ERROR_CORRUPTED is pushed, so callers can return it
    // directly.
    if ( DisasmNote( note, text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    ERROR_PUSH( DISASM_ERROR_CORRUPTED );
    return 1;
}

// line is emptied first. On success *address moves past the whole instruction and note holds its
// name. After a failure from the opcode word onward, *address has moved by one word and note says
// why; an address outside the code leaves *address unchanged.
int32_t disassemble( const parser_t *core, const parser_t *local, const MArray *code, MString *line, MString *note,
                     int32_t *address, int32_t script_start, int32_t *pending_create ) {
    M_ASSERT( local != NULL && local->instruction_set != NULL && line != NULL );
    const InstructionSet *set = local->instruction_set;
    const int32_t count = code->nb_elements;
    const int32_t *words = Words( code );
    MStringEmpty( line );
    const int32_t a = *address;
    if ( a < 0 || a >= count ) {
        return DisasmCorrupted( note, "< corrupted: address outside the code >" );
    }
    *address = a + 1;
    const int32_t op = words[ a ];
    // Opcode 0 and anything at or past the set's instruction count name no instruction.
    if ( op < 1 || op >= InstructionSetInstructionCount( set ) ) {
        return DisasmCorrupted( note, "< unrecognized >" );
    }
    const Callable *instruction = InstructionSetGetDescription( set, op );

    // The operand count k of the layouts.
    int64_t k = 0;
    // An _exec is laid out as -1, n, then n operands, so k = 2 + n. With n = 3 the instruction
    // covers a .. a + 5, and the next one is at a + 6.
    if ( op == VM_OP_EXEC ) {
        if ( (int64_t)a + 2 >= count ) {
            return DisasmCorrupted( note, "< corrupted: _exec does not have enough parameters >" );
        }
        k = 2 + (int64_t)words[ a + 2 ];
    } else if ( op == VM_OP_CREATES ) {
        if ( (int64_t)a + 2 >= count ) {
            return DisasmCorrupted( note, "< corrupted: _creates does not have enough parameters >" );
        }
        // A _creates holds a slot, a length and the text words: k = 2 +
        // VM_CREATES_TEXT_WORDS(length).
        k = 2 + VM_CREATES_TEXT_WORDS( (int64_t)words[ a + 2 ] );
    } else if ( op == VM_OP_CREATEC ) {
        if ( (int64_t)a + 3 >= count ) {
            return DisasmCorrupted( note, "< corrupted: _createc does not have enough parameters >" );
        }
        // A _createc holds a slot, a type id, a data length and the data rounded up to words:
        // length 8 gives k = 3 + 2 = 5.
        k = 3 + ( (int64_t)words[ a + 3 ] + 3 ) / 4;
    } else {
        // Any other instruction has one operand per parameter, counted up to the first parameter
        // type that is 0.
        while ( k < VM_MAX_NB_PARAMS && instruction->parameter_types[ k ] != 0 ) {
            k++;
        }
    }
    // A negative count (only damaged code has one) counts as missing words.
    if ( k < 0 || k > INT32_MAX || (int64_t)a + k >= count ||
         ( op == VM_OP_EXEC && words[ a + 2 ] < 0 ) || ( op == VM_OP_CREATES && words[ a + 2 ] < 0 ) ||
         ( op == VM_OP_CREATEC && words[ a + 3 ] < 0 ) ) {
        // The note gives the operand count that was wanted, so a word dump shows how many words
        // the instruction claimed.
        if ( note != NULL ) {
            if ( MStringPrintf2( true, note, "< corrupted: %lld parameters expected >", (long long)k ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        ERROR_PUSH( DISASM_ERROR_CORRUPTED );
        return 1;
    }
    // The note names the instruction, and ParserDisassembleFunction2 shows it beside the
    // instruction's first dumped word.
    if ( DisasmNote( note, MStringText( &instruction->name ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *address = a + 1 + (int32_t)k;

    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );
    disasm_problem_t problem = NULL;
    int32_t result = SUCCESS;

    // _alloc has no source form: line stays empty and the caller appends nothing for it.
    if ( op == VM_OP_ALLOC ) {
        return SUCCESS;
    }
    // _createi .. _createc are consecutive opcodes. The first create of a run is remembered, so
    // that the call after the run can read its literals in order.
    if ( op >= VM_OP_CREATEI && op <= VM_OP_CREATEC ) {
        if ( *pending_create == DISASM_NO_PENDING_CREATE ) {
            *pending_create = a;
        }
        // A create whose slot belongs to a declared local is that local's declaration and prints
        // as name : type = literal. A create of a hidden temporary prints nothing and stays
        // pending.
        const symbol_t *variable = FindLocalVariable( &local->symbol_table, words[ a + 1 ], script_start );
        if ( variable == NULL ) {
            return SUCCESS;  // a literal waiting for its instruction
        }
        const int32_t variable_type = CreateVariableType( code, a );
        MString literal;
        MStringInit( &literal );
        result = DisasmLiteral( &scope, code, a + 2, variable_type, &literal, &problem );
        if ( result == SUCCESS && problem == NULL ) {
            result = MStringPrintf2( true, line, "    %s : %s = %s;\n", MStringText( &variable->name ),
                                     TypeName( &scope, variable_type ), MStringText( &literal ) );
        }
        MStringDestroy( &literal );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( problem != NULL ) {
            return DisasmCorrupted( note, problem );
        }
        *pending_create = DISASM_NO_PENDING_CREATE;
        return SUCCESS;
    }

    MString name;
    MString literal;
    MStringInit( &name );
    MStringInit( &literal );
    int32_t first_operand = a + 1;
    int32_t operand_count = (int32_t)k;
    if ( op == VM_OP_EXEC ) {
        // The script's name is the reference recorded at the -1 word; with no reference there, the
        // call names no script and cannot be listed.
        result = SymbolTableFindReferenceAtAddress( &local->symbol_table, a + 1, &name, NULL );
        if ( result == SUCCESS && MStringIsEmpty( &name ) ) {
            problem = "< corrupted: call of no script >";
        }
        if ( result == SUCCESS && problem == NULL ) {
            result = MStringPrintf2( true, line, "    %s", MStringText( &name ) );
        }
        // A script call's operands start after the -1 and n words, and n is their count.
        first_operand = a + 3;
        operand_count = words[ a + 2 ];
    } else {
        result = MStringPrintf2( true, line, "    %s", MStringText( &instruction->name ) );
    }
    if ( operand_count > 0 && result == SUCCESS && problem == NULL ) {
        // The run is taken and cleared here. p walks it one create per literal operand, in
        // argument order.
        int32_t p = *pending_create;
        *pending_create = DISASM_NO_PENDING_CREATE;
        for ( int32_t i = 0; i < operand_count && result == SUCCESS && problem == NULL; i++ ) {
            const char *separator = i == 0 ? "( " : ", ";
            result = SymbolTableFindReferenceAtAddress( &local->symbol_table, first_operand + i, &name, NULL );
            if ( result != SUCCESS ) {
                break;
            }
            // An operand with a reference (a variable, label or script) prints as that name; only
            // operands without one are literals.
            if ( !MStringIsEmpty( &name ) ) {
                result = MStringPrintf2( false, line, "%s%s", separator, MStringText( &name ) );
                continue;
            }
            // A literal: the next pending "_create" holds it.
            const int32_t create_length = p == DISASM_NO_PENDING_CREATE ? -1 : CreateLength( code, p );
            if ( create_length < 0 ) {
                problem = "< corrupted: literal without its value >";
                break;
            }
            const int32_t variable_type = CreateVariableType( code, p );
            if ( !VariableTypeHasLiteral( variable_type ) ) {
                problem = "< corrupted: literal of a type without literals >";
                break;
            }
            // The literal starts at p + 2, after the create's opcode and slot.
            result = DisasmLiteral( &scope, code, p + 2, variable_type, &literal, &problem );
            if ( result == SUCCESS && problem == NULL ) {
                result = MStringPrintf2( false, line, "%s%s", separator, MStringText( &literal ) );
            }
            p += create_length;
        }
        if ( result == SUCCESS && problem == NULL ) {
            result = MStringAppendChars( line, " )" );
        }
    }
    if ( result == SUCCESS && problem == NULL ) {
        result = MStringAppendChars( line, ";\n" );
    }
    MStringDestroy( &name );
    MStringDestroy( &literal );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( problem != NULL ) {
        // A line cut short by a problem is emptied, so that no partial line is shown.
        MStringEmpty( line );
        return DisasmCorrupted( note, problem );
    }
    return SUCCESS;
}

// --- Code words ------------------------------------------------------------------

static char PrintableByte( uint8_t byte ) {
    // Bytes outside printable ASCII show as '.' in the character column of the dump.
    return byte >= 32 && byte <= 126 ? (char)byte : '.';
}

int32_t print_single_codeword( const parser_t *parser, MString *output, int32_t address, const char *comment ) {
    M_ASSERT( address >= 0 && address < parser->byte_code.nb_elements );
    if ( output == NULL ) {
        return SUCCESS;
    }
    const int32_t word = Words( &parser->byte_code )[ address ];
    uint8_t bytes[ 4 ];
    memcpy( bytes, &word, sizeof( bytes ) );
    const char *flags;
    char flag_text[ 4 ];
    int32_t number;
    // The -1 word of an _exec prints as -1, with blank flags.
    if ( word == -1 ) {
        flags = "   ";
        number = -1;
    } else {
        // S marks a stack address and O object space; the number that follows is the index with
        // those bits removed.
        flag_text[ 0 ] = ADDR_IS_IN_STACK( word ) ? 'S' : '.';
        flag_text[ 1 ] = ADDR_IS_OBJECT_SPACE( word ) ? 'O' : '.';
        flag_text[ 2 ] = ' ';
        flag_text[ 3 ] = '\0';
        flags = flag_text;
        number = ADDR_INDEX( word );
    }
    // Each row is: address, the four bytes in hex, the same bytes as characters, the flags, the
    // number and the note.
    if ( MStringPrintf2( true, output, "%3d : %02X %02X %02X %02X : %c%c%c%c : %s%11d : %s\n", address, bytes[ 0 ],
                         bytes[ 1 ], bytes[ 2 ], bytes[ 3 ], PrintableByte( bytes[ 0 ] ), PrintableByte( bytes[ 1 ] ),
                         PrintableByte( bytes[ 2 ] ), PrintableByte( bytes[ 3 ] ), flags, number,
                         comment != NULL ? comment : "" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- One script ------------------------------------------------------------------

static bool IsEndOfAnyScript( const SymbolTable *table, int32_t address ) {
    // An address ends a script when it equals resolving_value + size of any global function
    // definition, so a listing stops at the next script's boundary.
    for ( int32_t i = 0; i < SymbolTableCount( table ); i++ ) {
        const symbol_t *symbol = SymbolTableAt( table, i );
        if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->scope_ip == GLOBAL_SCOPE_IP &&
             symbol->symbol_type == SYMBOL_TYPE_FUNCTION && (int64_t)symbol->resolving_value + symbol->size == address ) {
            return true;
        }
    }
    return false;
}

// Appends a copy of the text to the array of strings.
static int32_t AppendLine( MArray *lines, const MString *text ) {
    if ( MArrayAppend( lines, text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The label lines of every label defined at the address, in table order.
static int32_t AppendLabelLines( const SymbolTable *table, int32_t address, MArray *lines, MString *scratch ) {
    // A label line is written for every definition in a script scope whose value is this address,
    // so several labels at one address each get a line.
    for ( int32_t i = 0; i < SymbolTableCount( table ); i++ ) {
        const symbol_t *symbol = SymbolTableAt( table, i );
        if ( symbol->supertype != SYMBOL_ENTRY_SUPERTYPE_DEFINITION || symbol->scope_ip == GLOBAL_SCOPE_IP ||
             symbol->resolving_value != address ) {
            continue;
        }
        // Parameters and locals hold stack slots, never a code address.
        M_ASSERT( symbol->symbol_type == SYMBOL_TYPE_LABEL );
        if ( MStringPrintf2( true, scratch, "  %s >\n", MStringText( &symbol->name ) ) != SUCCESS ||
             AppendLine( lines, scratch ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ParserDisassembleFunction2( const parser_t *core, const parser_t *local, const symbol_t *script,
                                    MArray *lines, bool with_code_words ) {
    M_ASSERT( script != NULL && lines != NULL );
    const MArray *code = &local->byte_code;
    const SymbolTable *table = &local->symbol_table;
    MArrayEmpty( lines );
    MString line;
    MString note;
    MString word_line;
    MStringInit( &line );
    MStringInit( &note );
    MStringInit( &word_line );
    // The prototype opens the listing; in PROTOTYPE_MODE_UNCHANGED the name, index and type
    // arguments are ignored.
    int32_t result = ParserPrintModifiedScriptPrototype2( core, local, &line, script, PROTOTYPE_MODE_UNCHANGED, NULL,
                                                          -1, 0 );
    if ( result == SUCCESS ) {
        result = AppendLine( lines, &line );
    }
    const int32_t start = script->resolving_value;
    int32_t c = start;
    // This is kept across instructions so that a call can find the creates written before it.
    int32_t pending_create = DISASM_NO_PENDING_CREATE;
    while ( result == SUCCESS ) {
        // Labels come before the instruction at their address, as they stand in the source.
        result = AppendLabelLines( table, c, lines, &line );
        if ( result != SUCCESS ) {
            break;
        }
        // next starts at c, and disassemble moves it past the instruction.
        int32_t next = c;
        result = disassemble( core, local, code, &line, &note, &next, start, &pending_create );
        if ( result != SUCCESS ) {
            // A dump still shows the word that stopped the listing, with why.
            if ( with_code_words && c >= 0 && c < code->nb_elements &&
                 print_single_codeword( local, &word_line, c, MStringText( &note ) ) == SUCCESS ) {
                AppendLine( lines, &word_line );
            }
            break;
        }
        if ( !MStringIsEmpty( &line ) ) {
            result = AppendLine( lines, &line );
        }
        // Each word of the instruction gets a dump row; only the first row carries the
        // instruction's name.
        for ( int32_t w = c; w < next && with_code_words && result == SUCCESS; w++ ) {
            result = print_single_codeword( local, &word_line, w, w == c ? MStringText( &note ) : "" );
            if ( result == SUCCESS ) {
                result = AppendLine( lines, &word_line );
            }
        }
        // The closing brace is added only when nothing failed, so a script that cannot be listed
        // ends at its last good line or at the row of the word that stopped it.
        if ( result != SUCCESS || IsEndOfAnyScript( table, next ) || next >= code->nb_elements ) {
            break;
        }
        c = next;
    }
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &line, "}\n" );
        if ( result == SUCCESS ) {
            result = AppendLine( lines, &line );
        }
    }
    MStringDestroy( &line );
    MStringDestroy( &note );
    MStringDestroy( &word_line );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Globals ---------------------------------------------------------------------

int32_t print_global_var_symbol( const parser_t *core, const parser_t *local, const symbol_t *global,
                                 MString *output, const parser_t *code_parser ) {
    // Only global variables have an initial value stored where the declaration stands.
    const bool is_global = global->scope_ip == GLOBAL_SCOPE_IP;
    M_ASSERT( is_global );
    M_ASSERT( global->symbol_type == SYMBOL_TYPE_VARIABLE );
    if ( output == NULL ) {
        return SUCCESS;
    }
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );
    MString literal;
    MStringInit( &literal );
    int32_t result = disassemble_var( core, local, &code_parser->byte_code,
                                      global->ip_init_value & INIT_VALUE_ADDRESS_MASK, global->variable_type, &literal );
    if ( result == SUCCESS ) {
        result = MStringPrintf2( true, output, "global %s : %s = %s;\n", MStringText( &global->name ),
                                 TypeName( &scope, global->variable_type ), MStringText( &literal ) );
    }
    MStringDestroy( &literal );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// SymbolTableFindGlobalVariableSymbol: the one global variable whose initial
// value starts at the address, or NULL.
static const symbol_t *FindGlobalVariableAt( const SymbolTable *table, int32_t address ) {
    // The count asserts that no two globals share an initial value address.
    const symbol_t *found = NULL;
    int32_t found_count = 0;
    for ( int32_t i = 0; i < SymbolTableCount( table ); i++ ) {
        const symbol_t *symbol = SymbolTableAt( table, i );
        if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->symbol_type == SYMBOL_TYPE_VARIABLE &&
             symbol->scope_ip == GLOBAL_SCOPE_IP && ( symbol->ip_init_value & INIT_VALUE_ADDRESS_MASK ) == address ) {
            found = symbol;
            found_count++;
        }
    }
    M_ASSERT( found_count <= 1 );
    return found;
}

// --- Whole listing ---------------------------------------------------------------

int32_t ShowCommandBuffer( const MString *file_name, const parser_t *core, const parser_t *local, MString *error ) {
    M_ASSERT( error != NULL );
    MString path;
    MStringInit( &path );
    if ( MStringPrintf2( true, &path, "%s/%s", MStringText( &parser_static.dump_folder ),
                         MStringText( file_name ) ) != SUCCESS ) {
        MStringDestroy( &path );
        ERROR_PUSH_TRACE();
        return 1;
    }
    MStream stream;
    MStreamInit( &stream );
    // A file that cannot be opened may leave a message in error with a result of 0; the function
    // then returns 0, and the caller reads error.
    int32_t result = MStreamOpenFile( &stream, &path, MFILE_ACCESS_TYPE_WRITE_NEW, error );
    MStringDestroy( &path );
    if ( result != SUCCESS || !MStringIsEmpty( error ) ) {
        MStreamDestroy( &stream );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }

    const MArray *code = &local->byte_code;
    const SymbolTable *table = &local->symbol_table;
    MArray lines;
    // The lines array holds MString elements, one per listed line, and is refilled for each
    // script.
    MArrayCreate( &lines, sizeof( MString ), &mstring_class_methods );
    MString text;
    MStringInit( &text );
    bool first = true;
    bool previous_single = false;
    int32_t c = 0;
    // A write failure fills error, which ends the walk as a failed call would.
    while ( c < code->nb_elements && result == SUCCESS && MStringIsEmpty( error ) ) {
        // Each address either starts a script, which is listed whole, or is printed as a single
        // word. A script of size 0 is shown as a single word.
        const symbol_t *script = SymbolTableFindScriptByAddress( table, c );
        if ( script != NULL && script->size >= 1 ) {
            // A blank line comes before each script except the first, while a run of single words
            // stays together.
            if ( !first ) {
                result = MStreamWriteChar( &stream, '\n', error );
            }
            // A script that cannot be listed still shows what was listed.
            const int32_t listed = ParserDisassembleFunction2( core, local, script, &lines, true );
            for ( int32_t i = 0; i < lines.nb_elements && result == SUCCESS && MStringIsEmpty( error ); i++ ) {
                result = MStreamWriteMString( &stream, &MARRAY_AT( &lines, const MString, i ), error );
            }
            if ( listed != SUCCESS ) {
                ERROR_PUSH_TRACE();
                result = 1;
            }
            // The walk resumes after the script's last word, whether or not the listing got that
            // far.
            c = script->resolving_value + script->size;
            previous_single = false;
        } else {
            if ( !first && !previous_single ) {
                result = MStreamWriteChar( &stream, '\n', error );
            }
            // The word where a global's initial value starts gets the declaration line above its
            // row. Other words are labelled LEADING ZONE at address 0 and EMPTY ZONE elsewhere, so
            // the later words of a text value print as EMPTY ZONE.
            const symbol_t *global = FindGlobalVariableAt( table, c );
            if ( result == SUCCESS && global != NULL ) {
                result = print_global_var_symbol( core, local, global, &text, local );
                if ( result == SUCCESS ) {
                    result = MStreamWriteMString( &stream, &text, error );
                }
                if ( result == SUCCESS ) {
                    result = print_single_codeword( local, &text, c, "" );
                }
            } else if ( result == SUCCESS ) {
                // An address that is no script and no global start is still dumped, so every word
                // of the code appears in the file.
                result = print_single_codeword( local, &text, c, c == 0 ? "LEADING ZONE" : "EMPTY ZONE" );
            }
            if ( result == SUCCESS ) {
                result = MStreamWriteMString( &stream, &text, error );
            }
            c++;
            previous_single = true;
        }
        first = false;
    }
    MStringDestroy( &text );
    MArrayDestroy( &lines );
    // What was listed before a script that cannot be listed is kept; a file
    // that could not be written is not.
    if ( MStringIsEmpty( error ) ) {
        if ( MStreamClose( &stream, error ) != SUCCESS ) {
            result = 1;
        }
    } else {
        MStreamDiscard( &stream );
    }
    MStreamDestroy( &stream );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
