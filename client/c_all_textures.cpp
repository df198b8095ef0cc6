/*
 * Loads the client's fixed image sets into the texture-id arrays of the client record, and later
 * gives them back. AllTexturesCreate makes the arrays empty. AllTexturesLoadTextures then runs
 * each list file through LoadList, one texture-manager load per line, and loads the main screen's
 * backdrop. AllTexturesRelease removes one holder per stored id, and AllTexturesDestroy checks
 * that everything was released before it frees the arrays, so the calls must come in that order.
 * Terrain entries hold one id three times; the other arrays hold plain int32 ids, and all four
 * category lists append to one array.
 */
#include "c_all_textures.h"

#include "c_gal.h"
#include "c_main.h"
#include "c_texture_manager.h"
#include "cs_error.h"
#include "cs_marray_string.h"

// The messages of the lists, in the order terrain, UI, spell, Sigilcode and
// the four category lists (base, sentient, client, server), then extras.
static const error_module_t error_module[] = {
    "client\\c_all_textures.cpp",
    "Error loading terrain textures.",
    "Error loading UI textures.",
    "Error loading spell textures.",
    "Error loading Sigilcode textures.",
    "Error loading Sigilcode instruction category textures (base).",
    "Error loading Sigilcode instruction category textures (sentient).",
    "Error loading Sigilcode instruction category textures (client).",
    "Error loading Sigilcode instruction category textures (server).",
    "Error loading Sigilcode extra textures.",
};

// Three int32 texture ids, one per face, as LoadList writes them and TerrainTextureArrayRelease
// reads them back.
#define TERRAIN_ENTRY_BYTES 12

void TextureArrayInit( MArray *array ) {
    // No element methods: the ids are plain values, so releasing an array only needs MArrayEmpty
    // after the removals.
    MArrayCreate( array, (int32_t)sizeof( int32_t ), NULL );
}

int32_t AllTexturesCreate( void ) {
    // Only the terrain array takes 12-byte entries; the function returns SUCCESS whatever the
    // MArrayCreate calls give back.
    MArrayCreate( &client.textures_terrain, TERRAIN_ENTRY_BYTES, NULL );
    TextureArrayInit( &client.textures_ui );
    TextureArrayInit( &client.textures_spell );
    TextureArrayInit( &client.textures_sigilcode );
    TextureArrayInit( &client.textures_category );
    TextureArrayInit( &client.textures_script_extra );
    return SUCCESS;
}

// The two loaders differ only in what a line appends.
static int32_t LoadList( MArray *array, const MString *list_file, bool terrain, const char *function_name ) {
    MArray lines;
    MArrayCreate( &lines, (int32_t)sizeof( MString ), &mstring_class_methods );
    MString error;
    MStringInit( &error );
    bool read = false;
    // read stays false when the file was not read through, so a SUCCESS result alone does not
    // count as a loaded list.
    int32_t result = MArrayStringAppendFromFile( &lines, list_file, &read );
    if ( result != SUCCESS || !read ) {
        // A list that cannot be opened or read to its end loads nothing; the
        // caller's message names the list.
        MArrayDestroy( &lines );
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, function_name );
        return 1;
    }
    result = SUCCESS;
    // The loop stops at the first failing line, and ids appended before it stay in the array for
    // the teardown's release to give back. Because the loop stops at the first message, error
    // never needs clearing between lines.
    for ( int32_t i = 0; i < MArraySize( &lines ) && result == SUCCESS; i++ ) {
        const MString *name = (const MString *)lines.elements + i;
        int32_t texture_id = TEXTURE_ID_INVALID;
        // A non-SUCCESS return is a hard failure of the manager; SUCCESS with text in error is a
        // refused image, whose text goes into the trace as it stands.
        if ( TextureManagerLoadAndAdd( &GalSingleton.texture_manager, name, &texture_id, &error ) != SUCCESS ) {
            ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, function_name );
            result = 1;
        } else if ( !MStringIsEmpty( &error ) ) {
            ErrorAppendTraceEntry( MStringText( &error ), error_module[ 0 ], function_name, (uint16_t)__LINE__ );
            result = 1;
        } else if ( !terrain ) {
            if ( MArrayAppendInt32( array, texture_id ) != SUCCESS ) {
                // The texture's holder is this array's entry: without the
                // entry it goes back at once.
                TextureManagerRemove( texture_id );
                ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, function_name );
                result = 1;
            }
        } else {
            // One texture serves the top, the sides and the bottom.
            const int32_t entry[ 3 ] = { texture_id, texture_id, texture_id };
            // The load gave one holder; two more make one per copy in the entry, matching the
            // three removals in TerrainTextureArrayRelease.
            TextureManagerIncreaseCounter( texture_id );
            TextureManagerIncreaseCounter( texture_id );
            // A count of 1 appends one 12-byte element holding all three ids.
            if ( MArrayAppendMany( array, entry, 1 ) != SUCCESS ) {
                // All three holders go back, since no entry holds any of them.
                TextureManagerRemove( texture_id );
                TextureManagerRemove( texture_id );
                TextureManagerRemove( texture_id );
                ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, function_name );
                result = 1;
            }
        }
    }
    MStringDestroy( &error );
    MArrayDestroy( &lines );
    return result;
}

int32_t TextureArrayLoadAppend( MArray *array, const MString *list_file ) {
    // This appends without emptying, which lets the four category lists share one array: base
    // entries first, then sentient, server and client, each index offset by the lists before it.
    M_ASSERT( array->element_size == (int32_t)sizeof( int32_t ) );
    return LoadList( array, list_file, false, __func__ );
}

// A list whose array holds fewer than count_min entries is refused with a
// line that says how many it named.
static int32_t RefuseShortList( const MArray *array, const MString *list_file, int32_t count_min, const char *what,
                                const char *function_name ) {
    // Example: a UI list of 60 lines gives "names 60 interface images, 68 are needed" and a
    // failure.
    if ( MArraySize( array ) >= count_min ) {
        return SUCCESS;
    }
    MString why;
    MStringInit( &why );
    MStringQuoted quoted;
    // If the text cannot be formatted, the list still fails, only without its line in the trace.
    if ( MStringPrintf2( true, &why, "the list '%s' names %d %s, %d are needed", MStringQuote( list_file, &quoted ),
                         MArraySize( array ), what, count_min ) == SUCCESS ) {
        ErrorAppendTraceEntry( MStringText( &why ), error_module[ 0 ], function_name, (uint16_t)__LINE__ );
    }
    MStringDestroy( &why );
    return 1;
}

int32_t TerrainMultiTextureArrayLoad( MArray *array, const MString *list_file ) {
    // Only the first row of AllTexturesLoadTextures calls this, so the count checked is that
    // list's own.
    M_ASSERT( array->element_size == TERRAIN_ENTRY_BYTES );
    if ( LoadList( array, list_file, true, __func__ ) != SUCCESS ) {
        return 1;
    }
    // Terrain materials 1 to 7 index entries 0 to 6: a shorter list would
    // send the terrain meshes past the array's end.
    return RefuseShortList( array, list_file, TERRAIN_TEXTURES_COUNT_MIN, "terrain textures", __func__ );
}

int32_t AllTexturesLoadTextures( void ) {
    struct row_t {
        const char *list_file;
        MArray *array;
        int32_t message;  // kind of the row's message
    };
    // Rows run in load order, but the message codes follow error_module's order: the server list,
    // loaded before the client one, carries 107 and the client list 106.
    const row_t rows[] = {
        { "data\\images\\terrain_textures.lst", &client.textures_terrain, 100 },
        { "data\\images\\ui_textures.lst", &client.textures_ui, 101 },
        { "data\\images\\spell_textures.lst", &client.textures_spell, 102 },
        { "data\\images\\sigilcode_textures.lst", &client.textures_sigilcode, 103 },
        { "data\\images\\category_textures_base.lst", &client.textures_category, 104 },
        { "data\\images\\category_textures_sentient.lst", &client.textures_category, 105 },
        { "data\\images\\category_textures_server.lst", &client.textures_category, 107 },
        { "data\\images\\category_textures_client.lst", &client.textures_category, 106 },
        { "data\\images\\sigilcode_extras.lst", &client.textures_script_extra, 108 },
    };
    MString name;
    MStringInit( &name );
    for ( size_t i = 0; i < sizeof( rows ) / sizeof( rows[ 0 ] ); i++ ) {
        if ( MStringCopyChars( &name, rows[ i ].list_file ) != SUCCESS ) {
            MStringDestroy( &name );
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Row 0 is the terrain list with its 12-byte entries; every other row appends plain ids.
        int32_t result = i == 0 ? TerrainMultiTextureArrayLoad( rows[ i ].array, &name )
                                : TextureArrayLoadAppend( rows[ i ].array, &name );
        if ( result == SUCCESS && rows[ i ].array == &client.textures_ui ) {
            // The interface figures name their pieces by fixed numbers up to
            // 67: a shorter list would leave frames and panels without them.
            result = RefuseShortList( rows[ i ].array, &name, UI_TEXTURES_COUNT_MIN, "interface images", __func__ );
        }
        if ( result != SUCCESS ) {
            MStringDestroy( &name );
            // The row's message kind goes in the high 16 bits and the source line from __LINE__ in
            // the low 16; for the spell row the high half is 102.
            ErrorPushCode( ( (uint32_t)rows[ i ].message << 16 ) | ( (uint32_t)__LINE__ & 0xFFFFu ), error_module,
                           __func__ );
            return 1;
        }
    }
    MString error;
    MStringInit( &error );
    // The backdrop is a single image loaded directly, not from a list.
    int32_t result = MStringCopyChars( &name, "data\\images\\main_screen_4k.png" );
    if ( result == SUCCESS ) {
        result = TextureManagerLoadAndAdd( &GalSingleton.texture_manager, &name, &client.texture_main_screen, &error );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    } else if ( !MStringIsEmpty( &error ) ) {
        ErrorAppendTraceEntry( MStringText( &error ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        // -1 marks the absence of a backdrop, so AllTexturesRelease skips it.
        client.texture_main_screen = -1;
        result = 1;
    }
    MStringDestroy( &error );
    MStringDestroy( &name );
    return result;
}

void TextureArrayRelease( MArray *array ) {
    // Each stored id holds one count, so each is removed once.
    for ( int32_t i = 0; i < MArraySize( array ); i++ ) {
        TextureManagerRemove( ( (const int32_t *)array->elements )[ i ] );
    }
    // The ids are plain values: nothing else to destroy.
    MArrayEmpty( array );
}

void TerrainTextureArrayRelease( MArray *array ) {
    for ( int32_t i = 0; i < MArraySize( array ); i++ ) {
        // Entry i starts at int32 index 3 * i; its three ids are the three holders LoadList took.
        const int32_t *entry = (const int32_t *)array->elements + 3 * i;
        TextureManagerRemove( entry[ 0 ] );
        TextureManagerRemove( entry[ 1 ] );
        TextureManagerRemove( entry[ 2 ] );
    }
    MArrayEmpty( array );
}

void AllTexturesRelease( void ) {
    TerrainTextureArrayRelease( &client.textures_terrain );
    TextureArrayRelease( &client.textures_ui );
    TextureArrayRelease( &client.textures_spell );
    TextureArrayRelease( &client.textures_sigilcode );
    TextureArrayRelease( &client.textures_category );
    TextureArrayRelease( &client.textures_script_extra );
    // -1 is the no-backdrop mark, set by a refused load and again here after the release, so a
    // second call leaves it alone.
    if ( client.texture_main_screen != -1 ) {
        TextureManagerRemove( client.texture_main_screen );
        client.texture_main_screen = -1;
    }
}

void AllTexturesDestroy( void ) {
    // Destroy comes after AllTexturesRelease: the asserts stop on any array still holding ids,
    // whose counts would otherwise be lost with the array.
    M_ASSERT( MArrayIsEmpty( & client.textures_terrain ) );
    M_ASSERT( MArrayIsEmpty( & client.textures_ui ) );
    M_ASSERT( MArrayIsEmpty( & client.textures_spell ) );
    M_ASSERT( MArrayIsEmpty( & client.textures_sigilcode ) );
    M_ASSERT( MArrayIsEmpty( & client.textures_category ) );
    M_ASSERT( MArrayIsEmpty( & client.textures_script_extra ) );
    MArrayDestroy( &client.textures_terrain );
    MArrayDestroy( &client.textures_ui );
    MArrayDestroy( &client.textures_spell );
    MArrayDestroy( &client.textures_sigilcode );
    MArrayDestroy( &client.textures_category );
    MArrayDestroy( &client.textures_script_extra );
    M_ASSERT( client.texture_main_screen == -1 );
}
