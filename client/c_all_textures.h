// The client's fixed image sets: arrays of texture-manager ids filled from
// list files in the images folder, one image name per line, so that the line
// number of a name is the index by which the drawing code finds its texture.
//
//   client.textures_terrain       terrain_textures.lst: 7 lines, air, water and
//                                 the solid materials 3 to 7 (entry k serves
//                                 material k + 1); each entry holds the id three
//                                 times (top, side, bottom face), three holders
//   client.textures_ui            ui_textures.lst
//   client.textures_spell         spell_textures.lst
//   client.textures_sigilcode     sigilcode_textures.lst (the instruction icons)
//   client.textures_category      category_textures_base.lst, then _sentient,
//                                 _server and _client, one after another
//   client.textures_script_extra  sigilcode_extras.lst
//   client.texture_main_screen    main_screen_4k.png
//
// Every id in an array holds one count of its texture; the same name on two
// lines gives the same id twice, with two counts. Main thread only, with the
// GL context current; the graphics creation loads them, the graphics teardown
// releases them, and the records live from client creation to destruction.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

// The terrain meshes index materials 1 to 7: a shorter list is refused.
#define TERRAIN_TEXTURES_COUNT_MIN 7
// The interface figures read interface images up to 67: a shorter list is
// refused.
#define UI_TEXTURES_COUNT_MIN 68

// The six arrays empty (terrain 12-byte entries, the others int32). Always 0.
int32_t AllTexturesCreate( void );
// An empty int32 array of texture ids.
void TextureArrayInit( MArray *array );
// Every list into its array and then the main screen's backdrop; the first
// list that fails stops the load with its own message (the arrays filled by
// then keep their textures for the teardown to release). 0/1.
int32_t AllTexturesLoadTextures( void );
// One texture id per line of the list appended to an int32 array; a line the
// texture manager refuses puts its text in the trace and fails the list. 0/1.
int32_t TextureArrayLoadAppend( MArray *array, const MString *list_file );
// One {id, id, id} entry per line appended to the terrain array, with two
// more holders of each texture; fewer than TERRAIN_TEXTURES_COUNT_MIN lines
// in the array afterwards fail the list. 0/1.
int32_t TerrainMultiTextureArrayLoad( MArray *array, const MString *list_file );
// Releases every id of an int32 array and sets its count to 0 (storage kept).
void TextureArrayRelease( MArray *array );
// The teardown's part for the terrain array: its three ids per entry, then
// count 0.
void TerrainTextureArrayRelease( MArray *array );
// What the graphics teardown gives back: the six arrays in order (terrain,
// UI, spell, Sigilcode, category, script extra), then the main screen.
void AllTexturesRelease( void );
// Final destruction: every array must be empty and the main screen released
// (fatal otherwise); the arrays are destroyed.
void AllTexturesDestroy( void );
