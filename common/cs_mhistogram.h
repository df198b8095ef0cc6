// MHistogram: counts per bin (the server's load per pass, reported at the end
// of a run). Bin 0 counts the values below min, bin k (k >= 1) the values in
// [ min + ( k - 1 ) x bin_width, min + k x bin_width ), and the last bin
// everything from there on: a histogram over min ... max wants
// ( max - min ) / bin_width + 2 bins (22 for 0 ... 200 by 10).
//
// Serialized form (little-endian, appended to a byte array):
//
//   MArray  bins        int32 count, int32 element size (4), int32 counts
//   float   min
//   float   max
//   float   bin_width
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"

struct JsonValue;

struct MHistogram {
    MArray bins;  // int32 counts
    float min;
    float max;
    float bin_width;
};

// Initializer, constructor, destructor, serializer, deserializer, copy, dumper,
// comparator and memory size of MHistogram.
extern const ClassMethods mhistogram_class_methods;

void MHistogramInit( MHistogram *histogram );
// No bins; min 0, max 1, bin width 1. Always 0.
int32_t MHistogramCreate( MHistogram *histogram );
void MHistogramDestroy( MHistogram *histogram );
int32_t MHistogramCopy( MHistogram *target, const MHistogram *source );
// Same bins, and min, max and bin width equal as 32-bit patterns.
bool MHistogramIsEqual( const MHistogram *a, const MHistogram *b );
int32_t MHistogramSerialize( const MHistogram *histogram, MArray *bytes );
// Does not set *valid true on entry: the caller starting a read does.
int32_t MHistogramDeserialize( MHistogram *histogram, const MArray *bytes, int32_t *cursor, bool *valid );
// The labels and the bins' array header; the three limits are labelled only.
void MHistogramDump( const MHistogram *histogram, int32_t indentation, FILE *file );
int32_t MHistogramMemorySize( const MHistogram *histogram );

// nb_bins zero counts over min ... max. At least 2 bins (underflow and
// overflow) and a positive width, fatal otherwise. 0/1.
int32_t MHistogramConfigure( MHistogram *histogram, int32_t nb_bins, float min, float max, float bin_width );
// Counts value in its bin (see above), in single precision.
void MHistogramAddValue( MHistogram *histogram, float value );
// Inserts the counts under key as an array of numbers. 0/1.
int32_t MHistogramWriteJson( const MHistogram *histogram, JsonValue *object, const char *key );
