// The record types the deserializer target reads, in the order of the
// selector byte (the first byte of an input). The seed maker writes its seeds
// with the same table, so appending keeps old corpora meaningful: add new
// types at the end only.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cs_color.h"
#include "cs_control_definition.h"
#include "cs_cube_manipulation.h"
#include "cs_distribution.h"
#include "cs_hud_element.h"
#include "cs_managed_var.h"
#include "cs_manifest.h"
#include "cs_marray.h"
#include "cs_mbitfield.h"
#include "cs_mcustomvariable.h"
#include "cs_menu_definition.h"
#include "cs_mhistogram.h"
#include "cs_ms_directive_info.h"
#include "cs_ms_parameter_info.h"
#include "cs_ms_parser.h"
#include "cs_ms_pseudo_literal.h"
#include "cs_ms_symbol.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_token.h"
#include "cs_ms_vm_base.h"
#include "cs_ms_vm_type.h"
#include "cs_mstring.h"
#include "cs_mtree.h"
#include "cs_mvariant.h"
#include "cs_network.h"
#include "cs_server_hud_message.h"
#include "cs_unit_vector_field.h"
#include "cs_var_manager.h"
#include "cs_vm_thread_context_base.h"
#include "fuzz_support.h"
#include "s_matter_descriptor.h"

namespace deserialize_kinds {

// --- Record types without a type table of their own --------------------------

// Arrays as the records hold them: plain bytes, int32 words, strings, variants.
inline int32_t BytesArrayCreate( MArray *a ) { return MArrayCreate( a, 1, nullptr ); }
// Element size 4 with no method table, like the byte array's size 1; the string, variant and
// symbol arrays pass their element type's method table along with its size.
inline int32_t WordsArrayCreate( MArray *a ) { return MArrayCreate( a, 4, nullptr ); }
inline int32_t StringsArrayCreate( MArray *a ) { return MArrayCreate( a, sizeof( MString ), &mstring_class_methods ); }
inline int32_t VariantsArrayCreate( MArray *a ) { return MArrayCreate( a, sizeof( MVariant ), &mvariant_class_methods ); }
inline int32_t SymbolsArrayCreate( MArray *a ) { return MArrayCreate( a, sizeof( symbol_t ), &symbol_t_class_methods ); }

// The braces fill ClassMethods by position, so each slot must sit where that member is declared.
// parser_methods and thread_context_methods keep the same order with nullptr in their empty slots.
// Only the constructor differs between array kinds, and it fixes the element layout each one
// reads.
inline const ClassMethods ArrayMethods( class_method_constructor_t create ) {
    return { CLASS_METHOD( initializer, MArrayInit ), create,
             CLASS_METHOD( destructor, MArrayDestroy ), CLASS_METHOD( serializer, MArraySerialize ),
             CLASS_METHOD( deserializer, MArrayDeserialize ), CLASS_METHOD( copy_operator, MArrayCopy ),
             CLASS_METHOD( dumper, MArrayDump ), CLASS_METHOD( comparator, MArrayIsEqual ),
             CLASS_METHOD( memory_size, MArrayMemorySize ) };
}

// Trees as menus hold them (control records) and as plain 12-byte records.
inline int32_t ControlTreeCreate( MTree *tree ) {
    // Each node holds one control_definition_t and is given that type's method table.
    MTreeCreate( tree, sizeof( control_definition_t ), &control_definition_t_class_methods );
    return SUCCESS;
}
inline int32_t BytesTreeCreate( MTree *tree ) {
    // Nodes of 12 bytes with no method table, which is why this kind's Kinds entry passes dumped
    // false.
    MTreeCreate( tree, 12, nullptr );
    return SUCCESS;
}

// A tree of plain bytes has no dumper for its data, so it is not dumped.
inline const ClassMethods TreeMethods( class_method_constructor_t create, bool dumped ) {
    // With dumped false the dumper slot is nullptr; every other slot is the MTree function.
    return { CLASS_METHOD( initializer, MTreeInit ), create,
             CLASS_METHOD( destructor, MTreeDestroy ), CLASS_METHOD( serializer, MTreeSerialize ),
             CLASS_METHOD( deserializer, MTreeDeserialize ), CLASS_METHOD( copy_operator, MTreeCopy ),
             dumped ? CLASS_METHOD( dumper, MTreeDump ) : nullptr, CLASS_METHOD( comparator, MTreeIsEqual ),
             CLASS_METHOD( memory_size, MTreeMemorySize ) };
}

// Record calls only the initializer, constructor, destructor, serializer and deserializer. It
// calls the first three only when they are non-null, so the nullptr slots here and in
// thread_context_methods are never reached through it.
inline const ClassMethods parser_methods = {
    CLASS_METHOD( initializer, parser_tInit ),        CLASS_METHOD( constructor, parser_tCreate ),
    CLASS_METHOD( destructor, parser_tDestroy ),      CLASS_METHOD( serializer, parser_tSerialize ),
    CLASS_METHOD( deserializer, parser_tDeserialize ), nullptr,
    nullptr,                                          CLASS_METHOD( comparator, parser_tIsEqual ),
    CLASS_METHOD( memory_size, parser_tMemorySize ),
};

inline const ClassMethods thread_context_methods = {
    CLASS_METHOD( initializer, vm_thread_context_base_tInit ),
    CLASS_METHOD( constructor, vm_thread_context_base_tCreate ),
    CLASS_METHOD( destructor, vm_thread_context_base_tDestroy ),
    CLASS_METHOD( serializer, vm_thread_context_base_tSerialize ),
    CLASS_METHOD( deserializer, vm_thread_context_base_tDeserialize ),
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// name is what KindIndex matches and what the abort messages print, size sets the storage a Record
// allocates, and methods are the calls the Record makes on that storage.
struct Kind {
    const char *name;
    size_t size;
    ClassMethods methods;
};

// Built on the first call as a function-local static; an entry's position is its selector byte, so
// a reordering changes which kind every existing input selects.
inline const std::vector<Kind> &Kinds() {
    static const std::vector<Kind> kinds = {
        { "MString", sizeof( MString ), mstring_class_methods },
        { "MArray of bytes", sizeof( MArray ), ArrayMethods( CLASS_METHOD( constructor, BytesArrayCreate ) ) },
        { "MArray of words", sizeof( MArray ), ArrayMethods( CLASS_METHOD( constructor, WordsArrayCreate ) ) },
        { "MArray of strings", sizeof( MArray ), ArrayMethods( CLASS_METHOD( constructor, StringsArrayCreate ) ) },
        { "MArray of variants", sizeof( MArray ),
          ArrayMethods( CLASS_METHOD( constructor, VariantsArrayCreate ) ) },
        { "MArray of symbols", sizeof( MArray ), ArrayMethods( CLASS_METHOD( constructor, SymbolsArrayCreate ) ) },
        { "MTree of controls", sizeof( MTree ), TreeMethods( CLASS_METHOD( constructor, ControlTreeCreate ), true ) },
        { "MTree of bytes", sizeof( MTree ), TreeMethods( CLASS_METHOD( constructor, BytesTreeCreate ), false ) },
        { "MVariant", sizeof( MVariant ), mvariant_class_methods },
        { "MCustomVariable", sizeof( MCustomVariable ), mcustomvariable_class_methods },
        { "MManagedVar", sizeof( MManagedVar ), managed_var_class_methods },
        { "VarManager", sizeof( VarManager ), var_manager_class_methods },
        { "MBitField", sizeof( MBitField ), mbitfield_class_methods },
        { "MHistogram", sizeof( MHistogram ), mhistogram_class_methods },
        { "Distribution", sizeof( Distribution ), distribution_class_methods },
        { "parser_t", sizeof( parser_t ), parser_methods },
        { "vm_thread_context_base_t", sizeof( vm_thread_context_base_t ), thread_context_methods },
        { "token_t", sizeof( token_t ), token_t_class_methods },
        { "symbol_t", sizeof( symbol_t ), symbol_t_class_methods },
        { "parameter_desc_t", sizeof( parameter_desc_t ), parameter_desc_t_class_methods },
        { "Callable", sizeof( Callable ), callable_class_methods },
        { "SymbolTable", sizeof( SymbolTable ), symbol_table_class_methods },
        { "VmType", sizeof( VmType ), vm_type_class_methods },
        { "PseudoLiteral", sizeof( PseudoLiteral ), pseudo_literal_class_methods },
        { "parameter_info_t", sizeof( parameter_info_t ), parameter_info_t_class_methods },
        { "directive_info_t", sizeof( directive_info_t ), directive_info_t_class_methods },
        { "control_definition_t", sizeof( control_definition_t ), control_definition_t_class_methods },
        { "menu_definition_t", sizeof( menu_definition_t ), menu_definition_t_class_methods },
        { "hud_element_t", sizeof( hud_element_t ), hud_element_t_class_methods },
        { "server_hud_message_t", sizeof( server_hud_message_t ), server_hud_message_t_class_methods },
        { "block_def_t", sizeof( block_def_t ), block_def_t_class_methods },
        { "Palette", sizeof( Palette ), palette_class_methods },
        { "UnitVectorField", sizeof( UnitVectorField ), unit_vector_field_class_methods },
        { "manifest_entry_t", sizeof( manifest_entry_t ), manifest_entry_class_methods },
        { "manifest_wildcard_t", sizeof( manifest_wildcard_t ), manifest_wildcard_class_methods },
        { "outgoing_transmission_t", sizeof( outgoing_transmission_t ), outgoing_transmission_t_class_methods },
        { "incoming_transmission_t", sizeof( incoming_transmission_t ), incoming_transmission_t_class_methods },
        { "matter_descriptor_t", sizeof( matter_descriptor_t ), matter_descriptor_t_class_methods },
    };
    // The table lives until the program ends, so the Kind references that Records hold stay valid.
    return kinds;
}

// A constructed record of the kind in storage of its own.
struct Record {
    // A reference: the Kind must outlive the Record, which the entries of Kinds() do.
    const Kind &kind;
    // uint64_t words give the record 8-byte alignment, which a byte vector would not promise.
    std::vector<uint64_t> storage;
    // The size is rounded up to whole words, plus one more word, and zero-filled; for a 20-byte
    // kind that is (20 + 7) / 8 + 1 = 4 words, 32 bytes. The initializer runs before the
    // constructor, and a constructor that fails aborts, because no test can go on without a built
    // record.
    Record( const Kind &k ) : kind( k ), storage( ( k.size + 7 ) / 8 + 1, 0 ) {
        if ( kind.methods.initializer != nullptr ) {
            kind.methods.initializer( Data() );
        }
        if ( kind.methods.constructor != nullptr && kind.methods.constructor( Data() ) != SUCCESS ) {
            abort();
        }
    }
    // Runs on whatever state the last Read or Write left, including after a read that came back
    // invalid.
    ~Record() {
        if ( kind.methods.destructor != nullptr ) {
            kind.methods.destructor( Data() );
        }
    }
    // storage is sized once in the constructor and never resized, so this pointer stays the same
    // for the record's whole life.
    void *Data() { return storage.data(); }
    // Reads at the cursor; the valid flag as the reader left it.
    bool Read( const MArray *bytes, int32_t *cursor ) {
        // Starts true so that a reader that finds nothing wrong leaves the record valid.
        bool valid = true;
        // A non-SUCCESS return counts as a failure of the reader itself rather than of the input:
        // it aborts with the kind's name and ErrorText, while input refused for its values shows
        // only in the returned flag.
        if ( kind.methods.deserializer( Data(), bytes, cursor, &valid ) != SUCCESS ) {
            fprintf( stderr, "%s: internal failure\n%s\n", kind.name, ErrorText() );
            abort();
        }
        return valid;
    }
    void Write( MArray *bytes ) {
        // Any failure to write a constructed or read record aborts in the same way as a failing
        // read.
        if ( kind.methods.serializer( Data(), bytes ) != SUCCESS ) {
            fprintf( stderr, "%s: write failed\n%s\n", kind.name, ErrorText() );
            abort();
        }
    }
};

// The selector byte of the kind of that name; a name not in the table is a
// mistake of the caller.
inline uint8_t KindIndex( const char *name ) {
    const std::vector<Kind> &kinds = Kinds();
    // The search is linear and stops at the first exact match, so two entries with the same name
    // would make the later one unreachable by name.
    for ( size_t i = 0; i < kinds.size(); i++ ) {
        if ( strcmp( kinds[ i ].name, name ) == 0 ) {
            // The cast keeps only the low 8 bits, so the table must stay within 256 entries for
            // every index to fit one selector byte.
            return (uint8_t)i;
        }
    }
    // An unknown name aborts rather than return an index that would select some other kind.
    abort();
}

}  // namespace deserialize_kinds
