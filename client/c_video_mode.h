// The display's full-screen modes, gathered into families of one resolution
// (each with every refresh rate the display offers at that size) and labelled
// with a known aspect ratio; the mode the display runs in; and the default
// mode that the client configuration starts from and falls back to.
//
// The options menu, the configuration check and "apply video settings" speak
// in indices into the family list and into a family's frequencies, so the list
// is built once at client creation and its order never changes afterwards.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mstring.h"

// The three settings of a video mode, handed whole to the window's creation
// and to the configuration's check.
struct video_mode_t {
    int32_t width;
    int32_t height;
    int32_t frequency;  // Hz; 0 where the display does not say
};

// One row of the aspect-ratio table. The terms are kept as written (48:9
// stays 48:9): a row matches a resolution when the products across agree.
struct AspectRatio {
    int32_t ratio_width;
    int32_t ratio_height;
    MString name;          // shown in family names: "16:9"
    MString decimal_name;  // "~1.78"; kept with the row, shown nowhere yet
};

// Every display mode of one resolution.
struct VideoModeFamily {
    uint32_t width;
    uint32_t height;
    uint8_t is_screen_aspect_ratio;  // 1: the same row as the screen's (both may be none)
    int32_t aspect_ratio;            // row index into the aspect-ratio table, -1 for none
    MString name;                    // "1920 x 1080 [16:9 *] @ 50-144 Hz"
    MArray frequencies;              // uint32 Hz, distinct, ascending, never empty
};

// The table: sixteen ratios, each followed by its portrait row.
#define VIDEO_MODES_ASPECT_RATIO_QTY 32
#define VIDEO_MODES_ASPECT_RATIO_NONE -1

struct VideoModes {
    MArray families;       // of VideoModeFamily, in menu order
    MArray aspect_ratios;  // of AspectRatio, the 32 rows
    uint32_t screen_width;
    uint32_t screen_height;
    uint32_t screen_frequency;
    video_mode_t default_mode;    // 0 x 0 at 0 Hz when the display offers no mode
    int32_t screen_aspect_ratio;  // row index, -1 for none
};

// A current mode of zero width or height stands for this one.
#define VIDEO_MODE_FALLBACK_WIDTH 1920
#define VIDEO_MODE_FALLBACK_HEIGHT 1080

// One mode as the display reports it.
struct video_display_mode_t {
    uint32_t width;
    uint32_t height;
    uint32_t frequency;       // Hz; 0 where the display does not say
    uint32_t bits_per_pixel;  // only 32-bit modes are offered
};

// Where the modes come from: the display by default, a table in tests.
struct video_mode_source_t {
    // The mode the display runs in: 0, or 1 with the reason in error_text
    // (no display at all).
    int32_t ( *current )( void *context, video_display_mode_t *mode, char *error_text, uint32_t error_size );
    // Mode number index (0, 1, 2, ...): true when filled, false past the last.
    bool ( *mode )( void *context, int32_t index, video_display_mode_t *mode );
    void *context;
    // Optional: brackets the reads of one creation (true before, false after).
    void ( *hold )( void *context, bool held );
};

// Replaces the source of every later call; null brings the display back.
void VideoModesSetSource( const video_mode_source_t *source );

// Builds the table, reads the screen, lists and names the families and
// chooses the default mode. Without a display it fails with "no display could
// be opened (video driver '%s')" in the error trace. A current mode of zero
// size is taken as 1920 x 1080, with one line in the log (may be null).
// Failure leaves the group zeroed.
int32_t VideoModesCreate( VideoModes *video_modes, FILE *log = nullptr );
// A display made of the given modes (all 32-bit) running in *desktop: what
// tests of the configuration pretend to have.
int32_t VideoModesCreateFrom( VideoModes *video_modes, const video_mode_t *modes, int32_t count,
                              const video_mode_t *desktop );
// Frees everything and zeroes the group; safe on a zeroed group.
void VideoModesDestroy( VideoModes *video_modes );

// Appends the row and, when the terms differ, its portrait row.
int32_t VideoModesAppendAspectRatio( VideoModes *video_modes, int32_t ratio_width, int32_t ratio_height,
                                     const char *name, const char *decimal_name );
// Reads the current mode's size into screen_width and screen_height.
int32_t GetScreenResolution( VideoModes *video_modes, char *error_text, uint32_t error_size );
// The current mode's refresh rate, read afresh on every call; 0 when the
// display does not say (a virtual display) or cannot be read.
uint32_t GetScreenFrequency( void );
int32_t VideoModesList( VideoModes *video_modes );
int32_t VideoModesAppend( VideoModes *video_modes, uint32_t width, uint32_t height, uint32_t frequency );
int32_t VideoModesGenerateNames( VideoModes *video_modes );
// One pass of the default-mode choice; true when it set the default mode.
bool VideoModesFindDefaultMode( VideoModes *video_modes, bool same_aspect_ratio, uint32_t frequency );

// The first family of that size, or -1 when there is none or it lacks the rate.
int32_t VideoModesFindFamilyIndex( const VideoModes *video_modes, uint32_t width, uint32_t height,
                                   uint32_t frequency );
// Index of the rate in the family, or -1. A family index out of range is fatal.
int32_t VideoModesFindFrequencyIndex( const VideoModes *video_modes, uint32_t video_mode_family_index,
                                      uint32_t frequency );
// The family's name. A family index out of range is fatal.
const MString *VideoModesGetFamilyName( const VideoModes *video_modes, uint32_t video_mode_family_index );
// The highest rate of at most 60 Hz, or 0 when all are above; -1 for an index
// out of range (negative included).
int32_t VideoModesDefaultFrequencyIndex( const VideoModes *video_modes, int32_t video_mode_family_index );

// Type operations.
void AspectRatioInit( AspectRatio *row );
void AspectRatioDestroy( AspectRatio *row );
int32_t AspectRatioSerialize( const AspectRatio *row, MArray *bytes );
int32_t AspectRatioDeserialize( AspectRatio *row, const MArray *bytes, int32_t *cursor, bool *valid );
int32_t AspectRatioCopy( AspectRatio *target, const AspectRatio *source );
bool AspectRatioIsEqual( const AspectRatio *a, const AspectRatio *b );
int32_t AspectRatioMemorySize( const AspectRatio *row );
extern const ClassMethods aspect_ratio_class_methods;

void VideoModeFamilyInit( VideoModeFamily *family );
int32_t VideoModeFamilyCreate( VideoModeFamily *family );
void VideoModeFamilyDestroy( VideoModeFamily *family );
// The row is written as its index (int32, -1 for none).
int32_t VideoModeFamilySerialize( const VideoModeFamily *family, MArray *bytes );
// A row index outside the table clears the valid flag.
int32_t VideoModeFamilyDeserialize( VideoModeFamily *family, const MArray *bytes, int32_t *cursor, bool *valid );
int32_t VideoModeFamilyCopy( VideoModeFamily *target, const VideoModeFamily *source );
bool VideoModeFamilyIsEqual( const VideoModeFamily *a, const VideoModeFamily *b );
int32_t VideoModeFamilyMemorySize( const VideoModeFamily *family );
extern const ClassMethods video_mode_family_class_methods;
