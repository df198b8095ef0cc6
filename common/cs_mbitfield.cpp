/*
 * Keeps a fixed-size set of bits as a count plus an MArray of 64-bit words, and fills the
 * ClassMethods table so containers can hold bit fields. A field goes through Init, then Create
 * (empty 8-byte words), then Configure once, which appends zeroed words for its bits. Copy,
 * compare, serialize and memory size handle the words and the count together. Deserialize reads
 * the words through MArrayDeserialize, then the count, and accepts the count only when it needs
 * exactly as many words as were read.
 */
#include "cs_mbitfield.h"

#include "cs_error.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "common\\cs_mbitfield.cpp" };

static int32_t MBitFieldWordCount( int32_t number_of_bits ) {
    // Rounds up in int64 so that adding 63 cannot overflow near INT32_MAX: 0 bits give 0 words, 64
    // give 1, 65 give 2.
    return (int32_t)( ( (int64_t)number_of_bits + MBITFIELD_WORD_BITS - 1 ) / MBITFIELD_WORD_BITS );
}

void MBitFieldInit( MBitField *field ) {
    MArrayInit( &field->words );
    field->number_of_bits = 0;
}

int32_t MBitFieldCreate( MBitField *field ) {
    MArrayCreate( &field->words, (int32_t)sizeof( uint64_t ), NULL );
    field->number_of_bits = 0;
    return SUCCESS;
}

void MBitFieldDestroy( MBitField *field ) {
    MArrayDestroy( &field->words );
    field->number_of_bits = 0;
}

int32_t MBitFieldCopy( MBitField *target, const MBitField *source ) {
    if ( MArrayCopy( &target->words, &source->words ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->number_of_bits = source->number_of_bits;
    return SUCCESS;
}

bool MBitFieldIsEqual( const MBitField *a, const MBitField *b ) {
    // Both the words and the count must match: fields of 60 and of 64 bits both have one word, yet
    // they differ.
    return MArrayIsEqual( &a->words, &b->words ) && a->number_of_bits == b->number_of_bits;
}

int32_t MBitFieldSerialize( const MBitField *field, MArray *bytes ) {
    if ( MArraySerialize( &field->words, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, field->number_of_bits ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MBitFieldDeserialize( MBitField *field, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( MArrayDeserialize( &field->words, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t number_of_bits = 0;
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &number_of_bits ) ) {
        // A short record returns 0 with *valid cleared and number_of_bits left as it was; only a
        // failed allocation inside MArrayDeserialize returns 1.
        return SUCCESS;
    }
    // Example: 100 bits need 2 words, so a record holding 100 bits and 3 words is refused.
    if ( number_of_bits < 0 || MBitFieldWordCount( number_of_bits ) != MArraySize( &field->words ) ) {
        *valid = false;
        return SUCCESS;
    }
    field->number_of_bits = number_of_bits;
    return SUCCESS;
}

int32_t MBitFieldMemorySize( const MBitField *field ) {
    // The embedded MArray's own size is taken out of the struct size and MArrayMemorySize of the
    // words is added in its place.
    return (int32_t)( sizeof( MBitField ) - sizeof( MArray ) ) + MArrayMemorySize( &field->words );
}

// Skill sets are dumped by their owners, who know what the bits mean.
static void MBitFieldDumpNothing( const void *element, int32_t indentation, FILE *file ) {}

const ClassMethods mbitfield_class_methods = {
    CLASS_METHOD( initializer, MBitFieldInit ),
    CLASS_METHOD( constructor, MBitFieldCreate ),
    CLASS_METHOD( destructor, MBitFieldDestroy ),
    CLASS_METHOD( serializer, MBitFieldSerialize ),
    CLASS_METHOD( deserializer, MBitFieldDeserialize ),
    CLASS_METHOD( copy_operator, MBitFieldCopy ),
    MBitFieldDumpNothing,
    CLASS_METHOD( comparator, MBitFieldIsEqual ),
    CLASS_METHOD( memory_size, MBitFieldMemorySize ),
};

int32_t MBitFieldConfigure( MBitField *field, int32_t number_of_bits ) {
    M_ASSERT( MArrayIsEmpty( &field->words ) && field->number_of_bits == 0 );
    M_ASSERT( number_of_bits > 0 );
    if ( MArrayAppendManyEmpty( &field->words, MBitFieldWordCount( number_of_bits ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    field->number_of_bits = number_of_bits;
    return SUCCESS;
}
