// The record deserializers: what save files, messages and stored scripts are
// read back through. The first byte picks the record type, the rest is its
// serialized form.
//
// Each read starts on a constructed record with valid set. A record read as
// valid must then behave like one of our own: it can be measured, dumped,
// copied and compared, and written back; what is written reads back valid,
// to the last byte, and writes the same bytes again.
#include "deserialize_kinds.h"

using namespace deserialize_kinds;

namespace {

void Fail( const Kind &kind, const char *what ) {
    fprintf( stderr, "%s: %s\n", kind.name, what );
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    FuzzCoreUp();
    if ( size < 1 ) {
        return 0;
    }
    const std::vector<Kind> &kinds = Kinds();
    const Kind &kind = kinds[ data[ 0 ] % kinds.size() ];
    FuzzBytes input( data + 1, size - 1 );
    Record record( kind );
    int32_t cursor = 0;
    if ( !record.Read( &input.array, &cursor ) ) {
        return 0;
    }
    if ( cursor < 0 || cursor > input.array.nb_elements ) {
        Fail( kind, "cursor left the input" );
    }
    if ( kind.methods.memory_size != nullptr ) {
        kind.methods.memory_size( record.Data() );
    }
    if ( kind.methods.dumper != nullptr ) {
        kind.methods.dumper( record.Data(), 0, FuzzNullFile() );
    }
    if ( kind.methods.copy_operator != nullptr ) {
        Record copy( kind );
        if ( kind.methods.copy_operator( copy.Data(), record.Data() ) != SUCCESS ) {
            Fail( kind, "copy failed" );
        }
        if ( kind.methods.comparator != nullptr ) {
            kind.methods.comparator( copy.Data(), record.Data() );
        }
    }

    FuzzBytes written( nullptr, 0 );
    record.Write( &written.array );
    Record again( kind );
    int32_t again_cursor = 0;
    if ( !again.Read( &written.array, &again_cursor ) ) {
        Fail( kind, "what was written does not read back" );
    }
    if ( again_cursor != written.array.nb_elements ) {
        Fail( kind, "what was written reads back short" );
    }
    FuzzBytes rewritten( nullptr, 0 );
    again.Write( &rewritten.array );
    if ( rewritten.array.nb_elements != written.array.nb_elements ||
         ( written.array.nb_elements > 0 &&
           memcmp( rewritten.array.elements, written.array.elements, (size_t)written.array.nb_elements ) != 0 ) ) {
        Fail( kind, "writing what was read back gives other bytes" );
    }
    return 0;
}
