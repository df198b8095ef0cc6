// Writes the seed corpora of fuzz/corpus/<target>/ from our own inputs: the
// game's data files and self-test inputs, records made and written by the
// game's own serializers, and message-layer datagrams laid out by the wire
// format. Each file seed also gets a few truncations. Run from the
// repository root (scripts/fuzz --seeds does so); the output is committed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_ms_link.h"
#include "cs_ms_static.h"
#include "cs_unit_vector_field.h"
#include "deserialize_kinds.h"
#include "s_chunk_sounds.h"
#include "s_entity.h"
#include "s_entity_link.h"
#include "s_persistent_data_3d.h"
#include "s_replay_sequence.h"
#include "s_savefile.h"
#include "s_vm_thread_context_sentient.h"
#include "sigil_host.h"
#include "world_host.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path corpus_root;

// Writes one seed as corpus_root/target/name, creating the folder when needed and replacing any
// earlier file of that name. A failed open or write ends the whole run with status 1 rather than
// leaving a seed missing without notice.
void Put( const std::string &target, const std::string &name, const Bytes &bytes ) {
    const fs::path folder = corpus_root / target;
    fs::create_directories( folder );
    // Truncating means a rerun that produces a shorter seed leaves no stale tail from the earlier
    // file.
    std::ofstream out( folder / name, std::ios::binary | std::ios::trunc );
    out.write( (const char *)bytes.data(), (std::streamsize)bytes.size() );
    // The stream's state records both a failed open and a failed write, so this one check after
    // the write covers both.
    if ( !out ) {
        fprintf( stderr, "cannot write %s/%s\n", target.c_str(), name.c_str() );
        exit( 1 );
    }
}

// Only the characters before the terminating NUL are copied, because std::string iterators stop
// there; seeds built from Text therefore carry no trailing zero.
Bytes Text( const std::string &text ) { return Bytes( text.begin(), text.end() ); }

// Reads a whole file into bytes by streaming its buffer into a stringstream.
Bytes Slurp( const fs::path &path ) {
    std::ifstream in( path, std::ios::binary );
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string s = buffer.str();
    // An empty result from a stream that failed to open counts as an unreadable file and ends the
    // run. A readable file that is empty returns no bytes.
    if ( !in && s.empty() ) {
        fprintf( stderr, "cannot read %s\n", path.c_str() );
        exit( 1 );
    }
    return Bytes( s.begin(), s.end() );
}

// A seed, then its first half and all but its last 7 bytes: the cut-short
// files that readers meet when a copy or a download stopped.
void PutWithTruncations( const std::string &target, const std::string &name, const Bytes &bytes ) {
    Put( target, name, bytes );
    // Halves are made only from 4 bytes up, so a half holds at least 2 bytes. For example, a
    // 20-byte seed gives a 10-byte .half and a 7-byte seed gives a 3-byte one.
    if ( bytes.size() >= 4 ) {
        Put( target, name + ".half", Bytes( bytes.begin(), bytes.begin() + (long)bytes.size() / 2 ) );
    }
    // The cut needs more than 14 bytes, so what remains (at least 8 bytes) is always longer than
    // the half. A 20-byte seed gives a 13-byte .cut, and a 15-byte seed gives 8 bytes against a
    // 7-byte half.
    if ( bytes.size() > 14 ) {
        Put( target, name + ".cut", Bytes( bytes.begin(), bytes.end() - 7 ) );
    }
}

void PutFile( const std::string &target, const fs::path &path ) {
    std::string name = path.string();
    for ( char &c : name ) {
        if ( c == '/' ) {
            c = '_';
        }
    }
    PutWithTruncations( target, name, Slurp( path ) );
}

// Collects every regular file at any depth under the folder whose extension matches. The extension
// is compared including its dot, as path::extension returns it.
std::vector<fs::path> Files( const fs::path &folder, const std::string &extension ) {
    std::vector<fs::path> found;
    for ( const auto &entry : fs::recursive_directory_iterator( folder ) ) {
        if ( entry.is_regular_file() && entry.path().extension() == extension ) {
            found.push_back( entry.path() );
        }
    }
    // Directory iteration order is unspecified, so the list is sorted to give the same seed names
    // and file order on every run.
    std::sort( found.begin(), found.end() );
    return found;
}

// Appends the value low byte first: 0x01020304 becomes 04 03 02 01.
void PutLE( Bytes &out, uint32_t value ) {
    for ( int i = 0; i < 4; i++ ) {
        out.push_back( (uint8_t)( value >> ( 8 * i ) ) );
    }
}
// The 16-bit form is used for length prefixes, and for the 0xFFFF that EndTick writes.
void PutLE16( Bytes &out, uint16_t value ) {
    out.push_back( (uint8_t)value );
    out.push_back( (uint8_t)( value >> 8 ) );
}

// --- Text formats ----------------------------------------------------------------

const char *const config_defaults = "{\n"
                                    "  \"mouse_sensitivity\" : 10,\n"
                                    "  \"mouse_invert_y_axis\" : false,\n"
                                    "  \"player_name\" : \"Wanderer\",\n"
                                    "  \"fog\" : 2048\n"
                                    "}\n";

void JsonSeeds() {
    for ( const fs::path &path : Files( "data/models", ".json" ) ) {
        PutFile( "json", path );
    }
    // The same defaults text also seeds the configuration target, so both readers start from one
    // shared document.
    PutWithTruncations( "json", "config.json", Text( config_defaults ) );
    PutWithTruncations( "json", "kinds.json",
                        Text( "{\"a\": [1, -2, 2.5, \"t\\n\\\"\", true, false, null, {\"b\": {}}, []],"
                              " \"\\u00e9\": \"caf\xc3\xa9\"}" ) );
}

// Three documents for the configuration reader: the defaults, one that replaces some keys and adds
// keys absent from the defaults, and one that gives keys values of other types than the defaults
// use.
void ConfigurationSeeds() {
    PutWithTruncations( "configuration", "defaults.json", Text( config_defaults ) );
    PutWithTruncations( "configuration", "replaced.json",
                        Text( "{ \"fog\": 1.5, \"player_name\": \"Ada\", \"servers\": [\"a\", \"b\"],"
                              " \"keys\": {\"jump\": 32}, \"extra\": true }" ) );
    PutWithTruncations( "configuration", "wrong_types.json",
                        Text( "{ \"fog\": \"far\", \"fullscreen\": 3, \"keys\": [], \"last_world\": {} }" ) );
}

// Seeds are the shipped manifest, one with backslash paths and CRLF line ends, and one whose
// numbered names skip a02.
void ManifestSeeds() {
    PutFile( "manifest", "data/manifest.txt" );
    PutWithTruncations( "manifest", "variants.txt",
                        Text( "sounds\\step-a01.wav\r\nsounds\\step-a02.wav\r\nsounds\\step-a03.wav\r\n"
                              "images\\cube.png\r\n" ) );
    PutWithTruncations( "manifest", "gap.txt", Text( "step-a01.wav\nstep-a03.wav\n" ) );
}

// Every .lst file under data is seeded, plus one text that mixes CRLF, an empty line and a lone CR
// as line ends.
void ListFileSeeds() {
    for ( const fs::path &path : Files( "data", ".lst" ) ) {
        PutFile( "list_file", path );
    }
    PutWithTruncations( "list_file", "crlf.lst", Text( "first\r\n\r\nthird\rfourth\n" ) );
}

// --- Images --------------------------------------------------------------------------

// A 24-bit BMP, bottom-up unless top_down, rows padded to 4 bytes.
Bytes Bmp( int32_t width, int32_t height, bool top_down ) {
    // Each row is width*3 bytes rounded up to a multiple of 4. Width 3 gives 9 rounded to 12,
    // width 5 gives 15 rounded to 16, and width 4 gives exactly 12 with no padding.
    const uint32_t row = ( (uint32_t)width * 3 + 3 ) & ~3u;
    // Pixel data size, e.g. 12 * 2 = 24 bytes for the 3x2 image, making its file 54 + 24 = 78
    // bytes.
    const uint32_t image = row * (uint32_t)height;
    Bytes out = { 'B', 'M' };
    // The 14-byte file header holds the two magic letters, the total size, a reserved zero word
    // and the pixel data's offset. That offset is 54: these 14 bytes plus the 40-byte info header
    // written next.
    PutLE( out, 54 + image );
    PutLE( out, 0 );
    PutLE( out, 54 );
    // The info header holds its own size 40, the width and height, one plane, 24 bits per pixel,
    // compression 0, the image size, two equal resolutions and two colour counts of 0.
    PutLE( out, 40 );
    PutLE( out, (uint32_t)width );
    // A negative height marks top-down row order. -3 is stored as its two's complement word
    // 0xFFFFFFFD.
    PutLE( out, top_down ? (uint32_t)-height : (uint32_t)height );
    PutLE16( out, 1 );
    PutLE16( out, 24 );
    PutLE( out, 0 );
    PutLE( out, image );
    PutLE( out, 2835 );
    PutLE( out, 2835 );
    PutLE( out, 0 );
    PutLE( out, 0 );
    for ( int32_t y = 0; y < height; y++ ) {
        for ( uint32_t x = 0; x < row; x++ ) {
            // Pixel bytes follow x*40 + y*7 cut to a byte, e.g. x = 7, y = 1 gives 287, stored as
            // 31. The row padding bytes past width*3 are zero.
            out.push_back( x < (uint32_t)width * 3 ? (uint8_t)( x * 40 + y * 7 ) : 0 );
        }
    }
    return out;
}

// The three BMPs cover 3, 1 and 0 padding bytes per row (widths 3, 5 and 4), and both row orders.
// Every shipped PNG is added as well.
void ImageSeeds() {
    PutWithTruncations( "bmp", "3x2.bmp", Bmp( 3, 2, false ) );
    PutWithTruncations( "bmp", "5x3_top_down.bmp", Bmp( 5, 3, true ) );
    PutWithTruncations( "bmp", "4x4.bmp", Bmp( 4, 4, false ) );
    for ( const fs::path &path : Files( "data/images", ".png" ) ) {
        PutFile( "png", path );
    }
}

// Binary .glb models go to the gltf target and the JSON model descriptions to the model target.
// The JSON files are the same ones JsonSeeds gives the json target.
void ModelSeeds() {
    for ( const fs::path &path : Files( "data/models", ".glb" ) ) {
        PutFile( "gltf", path );
    }
    for ( const fs::path &path : Files( "data/models", ".json" ) ) {
        PutFile( "model", path );
    }
}

// --- Sigilcode -------------------------------------------------------------------------

void SigilSeeds() {
    // The dev_data scripts come first and then those under data/scripts, each list sorted on its
    // own.
    std::vector<fs::path> sources = Files( "dev_data", ".sigil" );
    for ( const fs::path &path : Files( "data/scripts", ".sigil" ) ) {
        sources.push_back( path );
    }
    for ( const fs::path &path : sources ) {
        // Each source seeds both the core and the object target under the same flattened name.
        PutFile( "sigil_core", path );
        PutFile( "sigil_object", path );
    }
    // Texts that lean on the core library the object target compiles against.
    Put( "sigil_object", "calls_core.sigil",
         Text( "global bonus : number = 2;\n"
               "script boast( n : number ) { message number( n ); show message; }\n"
               "script go() { add up( 4, bonus ); boast( bonus ); main; }\n" ) );
    // Single command lines for the command target, seeded whole without truncations. The last one
    // defines a script instead of running one.
    const char *const commands[] = {
        "message text( \"hello\" ); show message",
        "message text( greeting ); show message",
        "add up( 4, total ); message number( total ); show message",
        "careful",
        "main",
        "x : number = 3; increase number( x ); message number( x ); show message",
        "f : float = 0.25; add fractional( f, step ); message fractional( f ); show message",
        "wait ticks( 3 ); yield; message text( \"later\" )",
        "script sneaky() { }",
    };
    int32_t i = 0;
    for ( const char *command : commands ) {
        // Named command_0 through command_8 in array order, since the post-increment yields 0 for
        // the first.
        Put( "sigil_command", "command_" + std::to_string( i++ ), Text( command ) );
    }
}

// --- Records ---------------------------------------------------------------------------

using namespace deserialize_kinds;

// The record's stored form behind its selector byte, and a truncation.
template <typename Fill>
void PutRecord( const char *kind_name, const std::string &name, Fill fill ) {
    // The kind is looked up by name. The Record is built with that kind's constructed state, which
    // fill then changes through the raw pointer, cast to the kind's own type.
    const Kind &kind = Kinds()[ KindIndex( kind_name ) ];
    Record record( kind );
    fill( record.Data() );
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    record.Write( &bytes );
    // The first byte is the kind's index, the selector that precedes the stored form.
    Bytes out = { KindIndex( kind_name ) };
    // The buffer was created with 1-byte elements, so nb_elements is the byte count of the written
    // record.
    out.insert( out.end(), (uint8_t *)bytes.elements, (uint8_t *)bytes.elements + bytes.nb_elements );
    MArrayDestroy( &bytes );
    // Spaces in the kind name become underscores and the seed name is appended. For example,
    // "MArray of bytes" with "five" gives MArray_of_bytes_five.
    std::string file = kind_name;
    for ( char &c : file ) {
        if ( c == ' ' ) {
            c = '_';
        }
    }
    file += "_" + name;
    Put( "deserialize", file, out );
    // Records of more than 4 bytes also get a copy without their last 3 bytes. A 5-byte seed
    // leaves 2: the selector and one byte.
    if ( out.size() > 4 ) {
        Put( "deserialize", file + ".cut", Bytes( out.begin(), out.end() - 3 ) );
    }
}

// A fill that leaves the record exactly as constructed, used for the "empty" seeds.
void Nothing( void * ) {}

void RecordSeeds() {
    // Every kind as it is constructed.
    for ( const Kind &kind : Kinds() ) {
        // One seed for every kind in the table, so each kind has at least one seed whatever the
        // fills below cover.
        PutRecord( kind.name, "empty", Nothing );
    }
    PutRecord( "MString", "hello", []( void *d ) { MStringCopyChars( (MString *)d, "hello, world" ); } );
    PutRecord( "MArray of bytes", "five", []( void *d ) {
        const uint8_t five[] = { 1, 2, 3, 4, 5 };
        MArrayAppendMany( (MArray *)d, five, 5 );
    } );
    PutRecord( "MArray of words", "three", []( void *d ) {
        const int32_t three[] = { -1, 0, 70000 };
        MArrayAppendMany( (MArray *)d, three, 3 );
    } );
    PutRecord( "MArray of strings", "two", []( void *d ) {
        MString s;
        MStringInit( &s );
        MStringCopyChars( &s, "alpha" );
        MArrayAppend( (MArray *)d, &s );
        // The second element is the empty string, after "alpha".
        MStringCopyChars( &s, "" );
        MArrayAppend( (MArray *)d, &s );
        MStringDestroy( &s );
    } );
    PutRecord( "MArray of variants", "each_kind", []( void *d ) {
        // Covers every type from MTYPE_UNSPECIFIED up to, but not including, MTYPE_QTY, each at
        // its default. Only the string one is given text.
        for ( int32_t type = MTYPE_UNSPECIFIED; type < MTYPE_QTY; type++ ) {
            MVariant v;
            MVariantInit( &v );
            MVariantFromTypeDefault( &v, type );
            if ( type == MTYPE_STRING ) {
                MVariantSetString( &v, "text", 5 );
            }
            MArrayAppend( (MArray *)d, &v );
            MVariantDestroy( &v );
        }
    } );
    // The same variants as single MVariant records, named type_<number> after the type's value.
    for ( int32_t type = MTYPE_UNSPECIFIED; type < MTYPE_QTY; type++ ) {
        PutRecord( "MVariant", "type_" + std::to_string( type ), [ type ]( void *d ) {
            MVariantFromTypeDefault( (MVariant *)d, type );
            if ( type == MTYPE_STRING ) {
                MVariantSetString( (MVariant *)d, "text", 5 );
            }
        } );
    }
    // Three insertions of the same 12-byte datum into the record's tree.
    PutRecord( "MTree of bytes", "three_nodes", []( void *d ) {
        MTree *tree = (MTree *)d;
        const uint8_t data[ 12 ] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
        MTreeInsert( tree, data );
        MTreeInsert( tree, data );
        MTreeInsert( tree, data );
    } );

    // A menu as a script builds one: its tree, a control, the whole record.
    auto build_menu = []( menu_definition_t *menu ) {
        SimpleMenuStart( menu, 600, 400 );
        FuzzText label( "Choose", 6 ), button( "Go", 2 ), command( "main", 4 );
        SimpleMenuAddLabelWidth( menu, &label.s, 300 );
        SimpleMenuAddButton( menu, &button.s, &command.s );
    };
    PutRecord( "menu_definition_t", "simple", [ & ]( void *d ) { build_menu( (menu_definition_t *)d ); } );
    // The menu is built in a local, its tree goes into the record, and the local is destroyed
    // before PutRecord writes the record.
    PutRecord( "MTree of controls", "simple", [ & ]( void *d ) {
        menu_definition_t menu;
        menu_definition_tInit( &menu );
        menu_definition_tCreate( &menu );
        build_menu( &menu );
        MTreeCopy( (MTree *)d, &menu.tree );
        menu_definition_tDestroy( &menu );
    } );
    // The record takes the data of whatever node the tree reports as current once the menu is
    // built.
    PutRecord( "control_definition_t", "stack", [ & ]( void *d ) {
        menu_definition_t menu;
        menu_definition_tInit( &menu );
        menu_definition_tCreate( &menu );
        build_menu( &menu );
        control_definition_tCopy( (control_definition_t *)d,
                                  (const control_definition_t *)MTreeGetDataForCurrentNode( &menu.tree ) );
        menu_definition_tDestroy( &menu );
    } );
    PutRecord( "hud_element_t", "label", []( void *d ) {
        hud_element_t *e = (hud_element_t *)d;
        MStringCopyChars( &e->label, "Health" );
        e->width_ref = 200;
        e->height_ref = 30;
    } );
    PutRecord( "server_hud_message_t", "text", []( void *d ) {
        MStringCopyChars( &( (server_hud_message_t *)d )->text, "You feel rested." );
    } );

    // A compiled library: the parser, its parts and a thread started in it.
    SigilParser compiled, scratch;
    FuzzText path( SIGIL_CORE_LIBRARY, strlen( SIGIL_CORE_LIBRARY ) );
    FuzzText error;
    // Parses the core library with a second parser as scratch. Both a failed call and any text
    // left in the error message end the run, with that text printed.
    if ( ParserAppendTextFile( &compiled.p, nullptr, &scratch.p, &path.s, nullptr, &error.s ) != SUCCESS ||
         !MStringIsEmpty( &error.s ) ) {
        fprintf( stderr, "%s\n", MStringText( &error.s ) );
        exit( 1 );
    }
    // The lambdas below hold this pointer. PutRecord calls each fill at once, while compiled is
    // still alive.
    parser_t *p = &compiled.p;
    // The parser record is filled by serializing the compiled parser and deserializing those bytes
    // into the record, reading from cursor 0.
    PutRecord( "parser_t", "counting", [ p ]( void *d ) {
        MArray bytes;
        MArrayCreate( &bytes, 1, nullptr );
        parser_tSerialize( p, &bytes );
        int32_t cursor = 0;
        bool valid = true;
        parser_tDeserialize( (parser_t *)d, &bytes, &cursor, &valid );
        MArrayDestroy( &bytes );
    } );
    PutRecord( "SymbolTable", "counting", [ p ]( void *d ) { SymbolTableCopy( (SymbolTable *)d, &p->symbol_table ); } );
    PutRecord( "MArray of symbols", "counting", [ p ]( void *d ) { MArrayCopy( (MArray *)d, &p->symbol_table.table ); } );
    // This copy and those below that take index 0 need the compiled tables to be non-empty.
    PutRecord( "symbol_t", "first", [ p ]( void *d ) {
        symbol_tCopy( (symbol_t *)d, &MARRAY_AT( &p->symbol_table.table, symbol_t, 0 ) );
    } );
    PutRecord( "VarManager", "counting", [ p ]( void *d ) { VarManagerCopy( (VarManager *)d, &p->var_manager ); } );
    PutRecord( "MManagedVar", "greeting", [ p ]( void *d ) {
        MManagedVarCopy( (MManagedVar *)d, &MARRAY_AT( &p->var_manager.list, MManagedVar, 0 ) );
    } );
    PutRecord( "VmType", "builtin", []( void *d ) {
        VmTypeCopy( (VmType *)d, &MARRAY_AT( &parser_static.builtin_vm_types, VmType, 0 ) );
    } );
    PutRecord( "Callable", "instruction", []( void *d ) {
        // The entry at index 8 of the host's instruction descriptions; that table must hold at
        // least nine entries.
        CallableCopy( (Callable *)d, &MARRAY_AT( &SigilHostUp()->set.instruction_descriptions, Callable, 8 ) );
    } );
    FuzzText main_name( "main", 4 );
    int32_t entry = 0;
    // entry starts at 0, is passed to the lookup by pointer, and is read afterwards whatever the
    // lookup returns.
    ParserFindCoreFunction( p, &main_name.s, &entry );
    // A thread context initialized and then started at that entry, clearing its event on return.
    PutRecord( "vm_thread_context_base_t", "started", [ entry ]( void *d ) {
        vm_thread_context_base_t *context = (vm_thread_context_base_t *)d;
        vm_thread_context_base_tInitScalar( context );
        vm_thread_context_base_tStartScalar( context, entry, ACTION_ON_RETURN_CLEAR_EVENT );
    } );

    // The world's tables.
    if ( CubeDefsCreate() != SUCCESS ) {
        exit( 1 );
    }
    // Four block forms, each copied from the cube definitions into a seed named form_<n>.
    for ( int32_t form : { 0, 1, 17, 105 } ) {
        PutRecord( "block_def_t", "form_" + std::to_string( form ),
                   [ form ]( void *d ) { block_def_tCopy( (block_def_t *)d, CubeDefsGet( form ) ); } );
    }
    PutRecord( "Palette", "standard_ramp", []( void *d ) {
        FuzzText ramp( "data/colors/standard_ramp.lut", strlen( "data/colors/standard_ramp.lut" ) );
        PaletteLoadRamp( (Palette *)d, &ramp.s );
    } );
    // The random state is fixed, so the field, and with it the seed, is the same on every run. The
    // copy takes octave 1, so the configuration must make at least two.
    PutRecord( "UnitVectorField", "octave", []( void *d ) {
        MArray octaves;
        UnitVectorMultiOctaveFieldCreate( &octaves );
        uint32_t random_state[ 4 ] = { 123456789, 362436069, 521288629, 88675123 };
        UnitVectorMultiOctaveFieldConfigure( &octaves, 1024, 2, random_state );
        UnitVectorFieldCopy( (UnitVectorField *)d, &MARRAY_AT( &octaves, UnitVectorField, 1 ) );
        MArrayDestroy( &octaves );
    } );
    // A manifest entry carrying a backslash path and resource id 4.
    PutRecord( "manifest_entry_t", "named", []( void *d ) {
        manifest_entry_t *e = (manifest_entry_t *)d;
        MStringCopyChars( &e->filename, "images\\cube.png" );
        e->resource_id = 4;
    } );
}

// --- Datagrams -------------------------------------------------------------------------

// One received datagram, then the end of a tick.
void Datagram( Bytes &out, const Bytes &datagram ) {
    // The length is kept as 16 bits, so a datagram must stay under 0xFFFF bytes, the value EndTick
    // writes; those built here are far shorter.
    PutLE16( out, (uint16_t)datagram.size() );
    out.insert( out.end(), datagram.begin(), datagram.end() );
}
void EndTick( Bytes &out ) { PutLE16( out, 0xFFFF ); }

// Builds the 16-byte header of id, subpart, total size and offset, then payload_size bytes of i*13
// cut to a byte. The offset is subpart*MAX_PACKET_PAYLOAD, so subpart 1 starts one full payload
// in.
Bytes DataPacket( uint32_t id, uint32_t subpart, uint32_t total, uint32_t payload_size ) {
    Bytes p;
    PutLE( p, id );
    PutLE( p, subpart );
    PutLE( p, total );
    PutLE( p, subpart * MAX_PACKET_PAYLOAD );
    for ( uint32_t i = 0; i < payload_size; i++ ) {
        p.push_back( (uint8_t)( i * 13 ) );
    }
    return p;
}

// A service packet: the mark, the ack-ack kind, the id count, then each id. AckAck({0}) is 16
// bytes.
Bytes AckAck( const std::vector<uint32_t> &ids ) {
    Bytes p;
    PutLE( p, SERVICE_PACKET_MARK );
    PutLE( p, SERVICE_PACKET_ACK_ACKS );
    PutLE( p, (uint32_t)ids.size() );
    for ( uint32_t id : ids ) {
        PutLE( p, id );
    }
    return p;
}

// Acknowledgements of the fuzz target's own two transmissions: ids 0 (four
// subparts) and 1 (one), with the given bits received.
Bytes Acks( uint32_t bits_of_0, uint32_t bits_of_1 ) {
    // For each of ids 0 and 1 it writes the id, that id's bits and then MAX_ACK_PER_TRANSMISSION -
    // 1 zero words. Each id thus takes MAX_ACK_PER_TRANSMISSION + 1 words.
    Bytes p;
    PutLE( p, SERVICE_PACKET_MARK );
    PutLE( p, SERVICE_PACKET_ACKS );
    for ( uint32_t id = 0; id < 2; id++ ) {
        PutLE( p, id );
        PutLE( p, id == 0 ? bits_of_0 : bits_of_1 );
        for ( int i = 1; i < MAX_ACK_PER_TRANSMISSION; i++ ) {
            PutLE( p, 0 );
        }
    }
    return p;
}

void DatagramSeeds() {
    {
        // A short message whole, then its ack-ack: delivered.
        Bytes s;
        // The long-transmission bit marks id 0 as a message. A total of 10 with a 10-byte payload
        // places the whole message in subpart 0.
        Datagram( s, DataPacket( LONG_TRANSMISSION_BIT | 0, 0, 10, 10 ) );
        EndTick( s );
        Datagram( s, AckAck( { 0 } ) );
        EndTick( s );
        Put( "datagram", "short_message", s );
    }
    {
        // Two subparts out of order, the ack-ack, then a second message.
        Bytes s;
        // Subpart 1 carries the 5000-byte message's remainder and arrives before subpart 0's full
        // payload. These sizes assume MAX_PACKET_PAYLOAD is under 5000 and covers at least half of
        // it.
        Datagram( s, DataPacket( LONG_TRANSMISSION_BIT | 0, 1, 5000, 5000 - MAX_PACKET_PAYLOAD ) );
        Datagram( s, DataPacket( LONG_TRANSMISSION_BIT | 0, 0, 5000, MAX_PACKET_PAYLOAD ) );
        EndTick( s );
        Datagram( s, AckAck( { 0 } ) );
        // Message id 1, all 3 bytes in one subpart, acknowledged in the next tick.
        Datagram( s, DataPacket( LONG_TRANSMISSION_BIT | 1, 0, 3, 3 ) );
        EndTick( s );
        Datagram( s, AckAck( { 1 } ) );
        EndTick( s );
        Put( "datagram", "two_subparts", s );
    }
    {
        // Realtime input of three frames.
        Bytes s;
        for ( uint32_t frame = 0; frame < 3; frame++ ) {
            // Without the long-transmission bit the ids are the frame numbers 0, 1 and 2, each an
            // 8-byte packet in its own tick.
            Datagram( s, DataPacket( frame, 0, 8, 8 ) );
            EndTick( s );
        }
        Put( "datagram", "realtime", s );
    }
    {
        // The far end acknowledges part, then all, of what the target sent.
        Bytes s;
        // The first ack marks bits 0 and 1 of id 0 and none of id 1. The second marks 0xF, all
        // four subparts of id 0, and 0x1, the one subpart of id 1.
        Datagram( s, Acks( 0x3, 0x0 ) );
        EndTick( s );
        Datagram( s, Acks( 0xF, 0x1 ) );
        EndTick( s );
        Put( "datagram", "acks", s );
    }
    {
        // Malformed ones: a zero size, an offset that is not the subpart's,
        // a short service packet.
        Bytes s;
        // A message whose total size is 0 while its packet carries 4 payload bytes.
        Datagram( s, DataPacket( LONG_TRANSMISSION_BIT | 2, 0, 0, 4 ) );
        Bytes bad_offset = DataPacket( LONG_TRANSMISSION_BIT | 2, 1, 9000, 100 );
        // Bytes 12 to 15 hold the offset word, after id, subpart and total at 0, 4 and 8. This
        // overwrites its low byte with 1.
        bad_offset[ 12 ] = 1;
        Datagram( s, bad_offset );
        // Six bytes in all, fewer than the two words every service packet above begins with.
        Datagram( s, Bytes{ 0xFF, 0xFF, 0xFF, 0xFF, 1, 0 } );
        EndTick( s );
        Put( "datagram", "malformed", s );
    }
}


// --- Chunk payloads ----------------------------------------------------------------------

entity_t *SeedEntity( MArray *list, int32_t type ) {
    // Allocates an entity in the server world and appends its pointer to the list. It then gives
    // the entity the type, a body position of 1, matter 4 for both matters, mass 1 and the
    // position (8.5, 2, 15.25). Any failure ends the run.
    entity_t *e = nullptr;
    if ( WorldEntityAllocate( &server.world, &e ) != SUCCESS || MArrayAppend( list, &e ) != SUCCESS ) {
        exit( 1 );
    }
    e->type = type;
    e->body_position = 1;
    e->matters.matter1.matter_id = 4;
    e->matters.matter2.matter_id = 4;
    e->matters.mass = 1.0f;
    e->position[ 0 ] = 8.5f;
    e->position[ 1 ] = 2.0f;
    e->position[ 2 ] = 15.25f;
    return e;
}

// Serializes the chunk data, whole or terrain only depending on full, into a byte vector. A failed
// serialization ends the run.
Bytes PayloadBytes( const PersistentData3d *data, bool full ) {
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    if ( PersistentData3dSerialize( data, &bytes, full ) != SUCCESS ) {
        exit( 1 );
    }
    Bytes out( (uint8_t *)bytes.elements, (uint8_t *)bytes.elements + bytes.nb_elements );
    MArrayDestroy( &bytes );
    return out;
}

// A chunk with every kind of record a payload holds: a resting apple on a
// block, a human with a thread, a selection of every kind, handles, tags and
// menu handles, a book of written spells, a wolf with a looping sound, a
// terrain link and a one-off sound. Written whole (selector 1), terrain only
// (selector 0), and with the block arrays left to the target's tiling
// (selectors 3 and 2).
void ChunkPayloadSeeds() {
    // The world has to be up before entities and thread contexts are allocated in server.world
    // below.
    FuzzWorldUp();
    const ucid_t here = { 3, 1, 4, 0 };
    PersistentData3d data;
    PersistentData3dInit( &data );
    if ( PersistentData3dCreate( &data ) != SUCCESS || PersistentData3dPrepareBlocks( &data ) != SUCCESS ) {
        exit( 1 );
    }
    // Every block word is set to 1. Block 5 becomes 2 with liquid 1000, and block 7 a packed word:
    // 3 | 3<<8 | 1<<16 = 66307.
    MArrayFillInt32( &data.block_array, 1 );
    MARRAY_AT( &data.block_array, int32_t, 5 ) = 2;
    MARRAY_AT( &data.liquid_qty, uint32_t, 5 ) = 1000;
    MARRAY_AT( &data.block_array, int32_t, 7 ) = 3 | ( 3 << 8 ) | ( 1 << 16 );
    data.last_simulation_date = { 2, 0.5f };

    // The apple is the first stable entity, index 0. Its parent link points at block 3 of this
    // chunk, and the chunk's own link list points back at stable entity 0 of the same chunk.
    entity_t *apple = SeedEntity( &data.stable_entities, 3 );
    entity_link_t on_block;
    // Zeroing first leaves every field not set here, and any padding, as zero in the serialized
    // form.
    memset( (void *)&on_block, 0, sizeof( on_block ) );
    on_block.type = LINK_SUPPORT_TERRAIN;
    on_block.extra = -1;
    on_block.multilink.is_block = 1;
    on_block.multilink.link.blac = { here, 3 };
    MArrayAppend( &apple->parent_links, &on_block );
    entity_link_t to_apple;
    memset( (void *)&to_apple, 0, sizeof( to_apple ) );
    to_apple.type = LINK_SUPPORT_TERRAIN;
    to_apple.extra = -1;
    to_apple.multilink = MultilinkOfflineEntity( &here, 0, NEID_LIST_STABLE );
    MArrayAppend( &data.links_to_entities, &to_apple );

    // The human is stable entity 1. It is made sentient and gets a 35-bit skill set before its
    // handle, tags and thread are added.
    entity_t *human = SeedEntity( &data.stable_entities, 1 );
    human->flags = ENTITY_FLAG_SENTIENT | ENTITY_FLAG_ALIVE;
    if ( EntityModifyMakeSentientDirect( human, 0 ) != SUCCESS || MBitFieldConfigure( &human->skill_set, 35 ) != SUCCESS ) {
        exit( 1 );
    }
    entity_handle_t handle;
    memset( (void *)&handle, 0, sizeof( handle ) );
    // The handle refers to stable entity 0, the apple.
    handle.multilink = MultilinkOfflineEntity( &here, 0, NEID_LIST_STABLE );
    handle.count = 1;
    MArrayAppend( &human->links_ref_child, &handle );
    MArrayAppendInt32( &human->menu_entity_handles, 0 );
    const uint16_t tags[ 5 ] = { 0x8001, 0x0002, 7, 0xC002, 1 };
    MArrayAppendMany( &human->tags, tags, 5 );
    const uint16_t data_word = 0x1234;
    MArrayAppend( &human->tags, &data_word );
    human->event_handlers[ 1 ] = 1;
    // A thread context is allocated in the world and started at entry 1 with action 2. Its pointer
    // is stored in the human's thread list.
    vm_thread_context_sentient_t *thread = nullptr;
    if ( WorldThreadContextAllocate( &server.world, &thread ) != SUCCESS ||
         vm_thread_context_base_tStartScalar( &thread->base, 1, 2 ) != SUCCESS ) {
        exit( 1 );
    }
    MArrayAppend( &human->thread_pointers, &thread );
    // One selection item of each kind 1 to 4, all in this chunk at the same position and shift.
    for ( int32_t kind = 1; kind <= 4; kind++ ) {
        selected_item_t item = SelectedItemMake( kind );
        item.ucid = here;
        item.position[ 0 ] = 1.0f;
        item.position[ 1 ] = 2.0f;
        item.position[ 2 ] = 3.0f;
        item.shift = 1.0f;
        MArrayAppend( &thread->selected_items, &item );
    }
    // The menu and the selection elements of kinds 1 and 4 hold handle 0.
    MARRAY_AT( &human->links_ref_child, entity_handle_t, 0 ).count = 3;
    // The selection iterator is left on the second item.
    thread->selected_items_iterator = 1;

    // The book is stable entity 2, given its written spells directly.
    entity_t *book = SeedEntity( &data.stable_entities, 29 );
    book->flags = ENTITY_FLAG_HAS_WRITTEN_SPELLS;
    if ( EntityModifyMakeWrittenSpellsDirect( book, 0 ) != SUCCESS ) {
        exit( 1 );
    }

    // The wolf is volatile. Its sound list holds index 0, the looping sound handle 0. The second
    // handle has entity and sound indices of -1, so no entity holds it.
    entity_t *wolf = SeedEntity( &data.volatile_entities, 9 );
    MArrayAppendInt32( &wolf->sounds, 0 );
    sound_handle_t sounds[ 2 ];
    memset( (void *)sounds, 0, sizeof( sounds ) );
    sounds[ 0 ].loop = 1;
    sounds[ 0 ].snd = 4;
    sounds[ 1 ].entity_idx = -1;
    sounds[ 1 ].sound_idx = -1;
    sounds[ 1 ].last = 300;
    MArrayAppendMany( &data.sound_handles, sounds, 2 );

    const Bytes full = PayloadBytes( &data, true );
    // Selector 1 followed by the whole payload. The .cut drops the payload's last 9 bytes.
    Bytes out = { 1 };
    out.insert( out.end(), full.begin(), full.end() );
    Put( "chunk_payload", "full", out );
    Put( "chunk_payload", "full.cut", Bytes( out.begin(), out.end() - 9 ) );
    // The tiled forms: air words, no liquid, the date, then what follows the
    // four block arrays.
    const size_t arrays = 4 * ( 8 + 4 * PERSISTENT_DATA_3D_BLOCKS ) + 8;
    // Selector 3 is followed by one word per block array (the third 2, the others 1), one liquid
    // word per array (1000 for the third) and the date. Then comes everything in the whole form
    // after its arrays and date.
    Bytes tiled = { 3 };
    for ( int32_t i = 0; i < 4; i++ ) {
        PutLE( tiled, i == 2 ? 2 : 1 );
    }
    for ( int32_t i = 0; i < 4; i++ ) {
        PutLE( tiled, i == 2 ? 1000 : 0 );
    }
    PutLE( tiled, 2 );
    // The 0.5f part of the date set above, written as its bit pattern.
    PutLE( tiled, 0x3F000000u );
    tiled.insert( tiled.end(), full.begin() + (long)arrays, full.end() );
    PutWithTruncations( "chunk_payload", "full_tiled", tiled );

    // Terrain only: the entities and their sound go, the one-off sound stays.
    EntityArrayEmpty( &data.stable_entities );
    EntityArrayEmpty( &data.volatile_entities );
    MArrayEmpty( &data.links_to_entities );
    MArrayRemoveRange( &data.sound_handles, 0, 0 );
    // Selector 0 followed by the terrain-only form of the emptied chunk.
    const Bytes terrain = PayloadBytes( &data, false );
    out = { 0 };
    out.insert( out.end(), terrain.begin(), terrain.end() );
    Put( "chunk_payload", "terrain", out );
    // Selector 2 is followed by four words of 1 in place of the terrain form's first array of 8 +
    // 4*PERSISTENT_DATA_3D_BLOCKS bytes. The rest of the terrain form is kept after them.
    Bytes terrain_tiled = { 2 };
    for ( int32_t i = 0; i < 4; i++ ) {
        PutLE( terrain_tiled, 1 );
    }
    terrain_tiled.insert( terrain_tiled.end(), terrain.begin() + ( 8 + 4 * PERSISTENT_DATA_3D_BLOCKS ), terrain.end() );
    PutWithTruncations( "chunk_payload", "terrain_tiled", terrain_tiled );
    PersistentData3dDestroy( &data );
}


// --- Save files ---------------------------------------------------------------------------

// Small save files written by the save file's own code for the world's
// configuration: a new game's empty file, one top-level record of terrain,
// and a level-0 chunk of terrain and an entity under its six ancestors, saved
// twice at different sizes so that the catalog holds a free block.
void SaveFileSeeds() {
    FuzzWorldUp();
    // The folder is removed first, so no earlier save is opened, and removed again at the end.
    const std::string folder = FuzzTempDir() + "/seed_games";
    fs::remove_all( folder );
    fs::create_directories( folder );
    // A world 256 by 64 by 256 chunks with 6 levels. The top-level sizes are computed from these
    // before the save file is created with them.
    world_sizes_t c = {};
    c.nb_chunks_x = 256;
    c.nb_chunks_y = 64;
    c.nb_chunks_z = 256;
    c.nb_levels = 6;
    WorldStructureComputeTopLevelSizes( &c );
    FuzzText games( folder.c_str(), folder.size() );
    SaveFile savefile;
    SaveFileInit( &savefile );
    // Writes one chunk payload under the given id, and ends the run if the call fails or reports
    // not ok.
    auto save = [ & ]( const ucid_t &ucid, const Bytes &payload ) {
        bool ok = false;
        if ( SaveFileWriteChunk( &savefile, &ucid, payload.data(), (int32_t)payload.size(), &ok ) != SUCCESS || !ok ) {
            exit( 1 );
        }
    };
    // Commits, then seeds the file as it now stands on disk, with its truncations.
    auto commit_and_put = [ & ]( const std::string &name ) {
        bool ok = false;
        SaveFileCommit( &savefile, &ok );
        if ( !ok ) {
            exit( 1 );
        }
        PutWithTruncations( "savefile", name, Slurp( fs::path( folder ) / SAVEFILE_NAME ) );
    };
    bool created = false;
    bool ok = false;
    // The run continues only if the call succeeds and reports both created and ok.
    if ( SaveFileCreateNew( &savefile, &games.s, &c, &created, &ok ) != SUCCESS || !created || !ok ) {
        exit( 1 );
    }
    const savefile_world_state_t state = { 12.5f, 3, 0.25f, 4321, { 1, 2, 3, 4 }, 5, 0 };
    SaveFileSetWorldState( &savefile, &state );
    // The new file is written whole before its first commit.
    PutWithTruncations( "savefile", "new", Slurp( fs::path( folder ) / SAVEFILE_NAME ) );

    PersistentData3d data;
    PersistentData3dInit( &data );
    if ( PersistentData3dCreate( &data ) != SUCCESS || PersistentData3dPrepareBlocks( &data ) != SUCCESS ) {
        exit( 1 );
    }
    MArrayFillInt32( &data.block_array, 1 );
    data.last_simulation_date = { 3, 0.25f };
    // A terrain-only record under a top-level id.
    save( { 1, 0, 2, 6 }, PayloadBytes( &data, false ) );
    commit_and_put( "top_terrain" );

    SeedEntity( &data.stable_entities, 3 );
    // Both saves use the same chunk id, so the second, made after the entity is removed and so
    // smaller, replaces the first.
    save( { 37, 5, 90, 0 }, PayloadBytes( &data, true ) );
    commit_and_put( "level0" );
    EntityArrayEmpty( &data.stable_entities );
    save( { 37, 5, 90, 0 }, PayloadBytes( &data, true ) );
    commit_and_put( "level0_resaved" );
    PersistentData3dDestroy( &data );
    SaveFileDestroy( &savefile );
    fs::remove_all( folder );
}

// Replay files written by the replay writer: an empty recording, and three
// ticks of motion with commands at two ticks (one of them an empty text, which
// is written without its NUL).
void ReplaySeeds() {
    FuzzWorldUp();
    // A temporary replay path, removed once both seeds are written.
    const std::string path = FuzzTempDir() + "/seed.replay";
    auto save_and_put = [ & ]( ReplaySequence *sequence, const std::string &name ) {
        MString error;
        MStringInit( &error );
        // A failed save or any text in the error message ends the run.
        if ( ReplaySequenceSave( sequence, &error ) != SUCCESS || !MStringIsEmpty( &error ) ) {
            exit( 1 );
        }
        MStringDestroy( &error );
        PutWithTruncations( "replay", name, Slurp( path ) );
    };
    FuzzText file_name( path.data(), path.size() );
    ReplaySequence sequence;
    ReplaySequenceInit( &sequence );
    if ( ReplaySequenceCreate( &sequence, &file_name.s, REPLAY_MODE_RECORD ) != SUCCESS ) {
        exit( 1 );
    }
    // Seeded before anything is recorded.
    save_and_put( &sequence, "empty" );

    MArray queue;
    // The queue holds MStrings with their class methods, so it manages the strings it stores.
    MArrayCreate( &queue, (int32_t)sizeof( MString ), &mstring_class_methods );
    auto queue_command = [ & ]( const char *text ) {
        FuzzText command( text, strlen( text ) );
        if ( MArrayAppend( &queue, &command.s ) != SUCCESS ) {
            exit( 1 );
        }
    };
    if ( ReplaySequenceRecordMotion( &sequence, 0x5u, 0.5f, -1.0f ) != SUCCESS ||
         ReplaySequenceRecordMotion( &sequence, 0x0u, 0.0f, 0.0f ) != SUCCESS ||
         ReplaySequenceRecordMotion( &sequence, 0x81u, -0.25f, 90.0f ) != SUCCESS ) {
        exit( 1 );
    }
    // Two commands, one of them empty, synced at tick 5.
    queue_command( "kill" );
    queue_command( "" );
    if ( ReplaySequenceSyncCommands( &sequence, &queue, 5 ) != SUCCESS ) {
        exit( 1 );
    }
    // The queue is emptied so the second sync carries only the new command.
    MArrayEmpty( &queue );
    queue_command( "give stone 64" );
    // 4,000,000,000 is above the 32-bit signed maximum of 2,147,483,647 but below the unsigned
    // one, which is why a 64-bit literal is used.
    if ( ReplaySequenceSyncCommands( &sequence, &queue, 4000000000LL ) != SUCCESS ) {
        exit( 1 );
    }
    MArrayDestroy( &queue );
    save_and_put( &sequence, "motion_and_commands" );
    ReplaySequenceDestroy( &sequence );
    fs::remove( path );
}

// The hostile-spell generator's choices: fixed streams of bytes from
// xorshift64 (the top byte of each state), 512, 1024, 2048 and 4096 long.
void HostileSpellSeeds() {
    // A fixed start, so the streams are the same on every run. The state carries on from one
    // stream to the next, so no two streams repeat.
    uint64_t state = 0x243F6A8885A308D3ull;
    for ( int32_t s = 0; s < 4; s++ ) {
        // 512 << s gives 512, 1024, 2048 and 4096 bytes for s = 0 to 3.
        Bytes bytes( (size_t)512 << s );
        for ( uint8_t &b : bytes ) {
            // One xorshift64 step with shifts 13, 7 and 17. Each byte is the top byte of the new
            // state.
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            b = (uint8_t)( state >> 56 );
        }
        Put( "hostile_spell", "stream_" + std::to_string( bytes.size() ), bytes );
    }
    // Plays written out (tests/hostile_spell.h): the lines that once stopped
    // the server, each as a player typed it.
    const std::pair<const char *, const char *> known[] = {
        { "anchor_to_oneself", "# anchor to oneself\n"
                               "As: select self; set element( water ); anchor( 10 )\n"
                               "As: select self; set element( water ); draw( 20 ); anchor( 10 )\n" },
        { "possess_a_holding_body",
          "# possess a body that holds an item in the hand the player has a spell in\n"
          "An: prepare_spell( right hand, \"held\" )\n"
          "Bi: take( right hand )\n"
          "Ao8: possess\n"
          "=\nscript held() {\n    select self;\n}\n" },
        { "eat_oneself", "# eat oneself\nAs: select self; eat\n" },
        { "fire_on_a_far_body", "# fire manifested on a body in a chunk nobody simulates\n"
                                "Af: set element( fire ); manifest( 10 )\n"
                                "Af: set element( fire ); draw( 10 ); manifest( 10 )\n" },
        { "path_across_a_possession", "# a path pushed, a possession, then the path popped, the creature's death\n"
                                      "Ac1: push_path( 0 )\n"
                                      "Ac2: possess\n"
                                      "An2: pop_path( 0, 1 )\n"
                                      "Ac1: push_path( 0 )\n"
                                      "Acd8: possess\n" },
    };
    // Each play is seeded whole as known_<name>, without truncations.
    for ( const auto &[ name, play ] : known ) {
        Put( "hostile_spell", std::string( "known_" ) + name, Text( play ) );
    }
    // The shipped scrolls' spells, added to the player's spells and typed
    // on a creature and on the player itself.
    // A volume filled and one emptied on every side of the player and below
    // it, wherever it stands.
    std::string all_around;
    // Five angle pairs times two fills make ten lines. Each selects the player and a position
    // around it before filling or emptying a volume.
    for ( const char *angles : { "0.0, -60.0", "90.0, -60.0", "180.0, -60.0", "-90.0, -60.0", "0.0, -90.0" } ) {
        for ( const char *fill : { "cubic expansion( absolute, 1.5, 0.5, 1.5 ); terrain volume( rock terrain )",
                                   "spherical expansion( absolute, 2.0, 2.0, 2.0 ); "
                                   "terrain volume( empty terrain )" } ) {
            all_around += std::string( "As4: select self; select position around( 5.0, 0.0, " ) + angles + " ); " +
                          fill + "\n";
        }
    }
    for ( const fs::path &path : Files( "data/scripts/scrolls", ".sigil" ) ) {
        const Bytes source = Slurp( path );
        const std::string text( source.begin(), source.end() );
        // Finds the first script that follows a newline and the '(' after it. A script on the
        // file's first line has no newline before it and is not found.
        const size_t at = text.find( "\nscript " );
        const size_t open = text.find( '(', at );
        if ( at == std::string::npos || open == std::string::npos ) {
            fprintf( stderr, "no script in %s\n", path.c_str() );
            exit( 1 );
        }
        // at + 8 skips the newline and "script ", so "\nscript heal(" yields "heal".
        const std::string name = text.substr( at + 8, open - at - 8 );
        // The seed name is scroll_ plus the file's stem, with spaces turned into underscores.
        std::string file = "scroll_" + path.stem().string();
        std::replace( file.begin(), file.end(), ' ', '_' );
        // Each play has a header line, two lines casting the spell, a "=" line and then the
        // scroll's full source.
        Put( "hostile_spell", file,
             Text( "# the shipped spell " + name + "\nAc8: " + name + "\nAs8: " + name + "\n=\n" + text ) );
        // And cast where the world ends: at each edge, on its floor, at
        // its top.
        for ( const char place : std::string( "ewsnft" ) ) {
            Put( "hostile_spell", file + "_at_" + place,
                 Text( "# the shipped spell " + name + " where the world ends\n@" + place + "\nAs8: " + name +
                       "\nAn8: " + name + "\n" + all_around + "=\n" + text ) );
        }
    }
}
// Client messages as fuzz_client_messages reads them: each a 2-byte
// little-endian length, then the message.
Bytes ClientMessages( const std::vector<Bytes> &messages ) {
    // Each message gets a 2-byte little-endian length and then its bytes. A message must stay
    // under 65536 bytes, or its length is cut.
    Bytes out;
    for ( const Bytes &m : messages ) {
        out.push_back( (uint8_t)( m.size() & 0xFF ) );
        out.push_back( (uint8_t)( m.size() >> 8 ) );
        out.insert( out.end(), m.begin(), m.end() );
    }
    return out;
}

// Word 6 is followed by the text and a NUL, so ClientCommand("$") is 6 bytes.
Bytes ClientCommand( const std::string &text ) {
    Bytes m = { 6, 0, 0, 0 };
    m.insert( m.end(), text.begin(), text.end() );
    m.push_back( 0 );
    return m;
}

// Word 5 is followed by three little-endian words, making 16 bytes in all.
Bytes ClientRealtime( uint32_t flags, uint32_t pitch_bits, uint32_t yaw_bits ) {
    Bytes m = { 5, 0, 0, 0 };
    for ( uint32_t word : { flags, pitch_bits, yaw_bits } ) {
        for ( int32_t i = 0; i < 4; i++ ) {
            m.push_back( (uint8_t)( word >> ( 8 * i ) ) );
        }
    }
    return m;
}

// The handshake again (the game runs from the target's own), realtime input,
// a 1,000-character command, pause and resume, a save and a new game, and
// every kind of message the server refuses.
void ClientMessageSeeds() {
    // Four-byte kind words 1 to 4. New game and load differ only in their second word, 0 against
    // 1.
    const Bytes connect = { 1, 0, 0, 0 };
    const Bytes new_game = { 2, 0, 0, 0, 0, 0, 0, 0 };
    const Bytes load = { 2, 0, 0, 0, 1, 0, 0, 0 };
    const Bytes join = { 3, 0, 0, 0 };
    const Bytes ready = { 4, 0, 0, 0 };
    Put( "client_messages", "handshake", ClientMessages( { connect, new_game, join, ready } ) );
    Put( "client_messages", "save_load_join_ready",
         ClientMessages( { ClientCommand( "$game_save" ), load, join, ready } ) );
    Put( "client_messages", "realtime",
         ClientMessages( { ClientRealtime( 0x5, 0x3F000000u, 0xBE800000u ), ClientRealtime( 0x1, 0, 0x3F800000u ),
                           ClientRealtime( 0x2, 0x7FC00000u, 0 ) } ) );
    Put( "client_messages", "commands",
         ClientMessages( { ClientCommand( std::string( 1000, 'a' ) ), ClientCommand( "nop" ), ClientCommand( "nop" ),
                           ClientCommand( "nop" ), ClientCommand( "$" ), ClientCommand( "menu_close" ) } ) );
    Put( "client_messages", "pause_resume",
         ClientMessages( { ClientCommand( "$pause" ), ClientCommand( "nop" ), ClientRealtime( 0, 0, 0 ),
                           ClientCommand( "$replay_step" ), ClientCommand( "$pause" ) } ) );
    Put( "client_messages", "refusals",
         ClientMessages( { { 0, 0, 0, 0 },
                           { 7, 0, 0, 0 },
                           { 0xFF, 0xFF, 0xFF, 0xFF },
                           { 1, 0 },
                           { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
                           { 2, 0, 0, 0, 3, 0, 0, 0 },
                           connect,
                           join,
                           ready,
                           ready,
                           { 6, 0, 0, 0, 0 },
                           { 6, 0, 0, 0, 0xFF, 0 },
                           ClientCommand( std::string( 1001, 'b' ) ),
                           { 5, 0, 0, 0, 1, 2, 3 } } ) );
}
}  // namespace

// --- Server messages at the client -----------------------------------------------------

// One message: its uint16 length, then its bytes.
void ServerMessage( Bytes &out, const Bytes &message ) {
    // The same framing as ClientMessages, written through PutLE16.
    PutLE16( out, (uint16_t)message.size() );
    out.insert( out.end(), message.begin(), message.end() );
}

// Packs the words little-endian, one after another.
Bytes Words( std::initializer_list<uint32_t> words ) {
    Bytes b;
    for ( uint32_t w : words ) PutLE( b, w );
    return b;
}

void ServerMessageSeeds() {
    // Prejoining: a position reset (radius 3, hysteresis 1, centre and offsets
    // 0), then playing messages once the state allows them.
    Bytes reset = Words( { 10, 3, 3, 3, 1, 1, 1 } );
    // Twenty-one zero words follow the seven leading words for the centre and offsets.
    for ( int i = 0; i < 21; i++ ) PutLE( reset, 0 );
    // The leading byte goes with the state named in each comment: 4 here, 8 for playing and 1 for
    // connecting.
    Bytes s = { 4 };
    ServerMessage( s, reset );
    ServerMessage( s, Words( { 13 } ) );
    Put( "server_messages", "reset_then_start", s );

    // Playing: entities, sounds, a time message, a pause and a start.
    s = { 8 };
    Bytes entities = Words( { 1, 7, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, 0, 0 } );
    // Five pairs of a zero word and 52, 60, 16, 16 and 8 for a = 0 to 4.
    for ( int a = 0; a < 5; a++ ) {
        PutLE( entities, 0 );
        PutLE( entities, a == 0 ? 52 : a == 1 ? 60 : a == 4 ? 8 : 16 );
    }
    PutLE( entities, 1 );
    PutLE( entities, 92 );
    for ( int i = 0; i < 16; i++ ) PutLE( entities, 0 );
    PutLE( entities, 0 );  // selector: volatile
    PutLE( entities, 0 );  // chunk 0, 0
    PutLE( entities, 0 );  // chunk 0, level 0
    PutLE( entities, 5 );  // index
    PutLE( entities, 0 );  // stable 0
    PutLE( entities, 0 );
    PutLE( entities, 0 );
    ServerMessage( s, entities );
    Bytes sound = Words( { 3, 1, 0, 0, 1, 0, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0 } );
    ServerMessage( s, sound );
    ServerMessage( s, Words( { 5, 0, 1 } ) );
    ServerMessage( s, Words( { 12 } ) );
    ServerMessage( s, Words( { 13 } ) );
    ServerMessage( s, Words( { 18, 1 } ) );
    Put( "server_messages", "playing", s );

    // Connecting: accept, an error report, a client menu, a HUD notice.
    s = { 1 };
    ServerMessage( s, Words( { 9 } ) );
    ServerMessage( s, Words( { 19, 3 } ) );
    ServerMessage( s, Words( { 17, 3, 0 } ) );
    Bytes hud = Words( { 8, 1, 48, 2, 3, 0xFFFFFFFFu, 1, 7, 0 } );
    // A zero byte after the words, then a 2 and the letters 'h' and 'i' with a NUL.
    hud.push_back( 0 );
    PutLE( hud, 2 );
    hud.push_back( 'h' );
    hud.push_back( 'i' );
    hud.push_back( 0 );
    ServerMessage( s, hud );
    Put( "server_messages", "connecting", s );
}

// Takes exactly one argument, the corpus folder, and returns 2 with a usage line otherwise.
int main( int argc, char **argv ) {
    if ( argc != 2 ) {
        fprintf( stderr, "usage: %s <corpus folder>\n", argv[ 0 ] );
        return 2;
    }
    corpus_root = argv[ 1 ];
    // The script host and the matter tables are set up before any seeds. Each seed function after
    // that writes its own targets.
    SigilHostUp();
    if ( MatterStaticCreate() != SUCCESS ) {
        return 1;
    }
    JsonSeeds();
    ConfigurationSeeds();
    ManifestSeeds();
    ListFileSeeds();
    ImageSeeds();
    ModelSeeds();
    SigilSeeds();
    RecordSeeds();
    DatagramSeeds();
    ChunkPayloadSeeds();
    SaveFileSeeds();
    ReplaySeeds();
    HostileSpellSeeds();
    ClientMessageSeeds();
    ServerMessageSeeds();
    return 0;
}
