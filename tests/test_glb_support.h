// A small PNG and GLB writer for the suites that need image and binary glTF
// files of their own: PNGs with stored (uncompressed) deflate blocks, and GLB
// files in the profile the import accepts, changed by the case before they
// are written into the test's temporary folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"

// --- A small PNG and GLB writer --------------------------------------------------

inline uint32_t Crc32( const uint8_t *data, size_t size ) {
    // Bitwise CRC, starting from all ones and inverted at the end. An empty input therefore
    // returns 0.
    uint32_t crc = 0xFFFFFFFFu;
    for ( size_t i = 0; i < size; i++ ) {
        crc ^= data[ i ];
        for ( int k = 0; k < 8; k++ ) {
            // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise. The
            // polynomial is thus XORed in only after a set bit is shifted out, without a branch.
            crc = ( crc >> 1 ) ^ ( 0xEDB88320u & ( 0u - ( crc & 1u ) ) );
        }
    }
    return ~crc;
}

// Appends the four bytes of v most significant first, the byte order of PNG lengths, sizes and
// checksums. For example, 0x01020304 gives 01 02 03 04.
inline void PutBigEndian( std::vector<uint8_t> *out, uint32_t v ) {
    for ( int i = 3; i >= 0; i-- ) {
        out->push_back( (uint8_t)( v >> ( 8 * i ) ) );
    }
}

// One PNG chunk: the length of the data alone, then the type and the data, then a CRC over type
// and data but not the length. kind must point at four readable characters.
inline void PngChunk( std::vector<uint8_t> *out, const char *kind, const std::vector<uint8_t> &data ) {
    PutBigEndian( out, (uint32_t)data.size() );
    std::vector<uint8_t> body( kind, kind + 4 );
    body.insert( body.end(), data.begin(), data.end() );
    out->insert( out->end(), body.begin(), body.end() );
    PutBigEndian( out, Crc32( body.data(), body.size() ) );
}

// An RGBA PNG with stored (uncompressed) deflate blocks.
inline std::vector<uint8_t> Png( int32_t width, int32_t height, const std::function<uint32_t( int32_t, int32_t )> &rgba ) {
    // Each row is a filter byte of 0 followed by four bytes a pixel, so a 3 x 2 image gives 2 * (1
    // + 12) = 26 raw bytes.
    std::vector<uint8_t> raw;
    for ( int32_t y = 0; y < height; y++ ) {
        raw.push_back( 0 );
        for ( int32_t x = 0; x < width; x++ ) {
            uint32_t c = rgba( x, y );
            raw.push_back( (uint8_t)( c >> 24 ) );
            raw.push_back( (uint8_t)( c >> 16 ) );
            raw.push_back( (uint8_t)( c >> 8 ) );
            raw.push_back( (uint8_t)c );
        }
    }
    // Two header bytes open the zlib stream that the IDAT chunk holds.
    std::vector<uint8_t> z = { 0x78, 0x01 };
    size_t at = 0;
    // A stored block holds at most 65535 bytes, so 80100 raw bytes become blocks of 65535 and
    // 14565, and only the last has its first byte set to 1. Empty raw data, from a height of 0,
    // still gets one empty final block.
    do {
        size_t n = std::min<size_t>( 65535, raw.size() - at );
        z.push_back( at + n == raw.size() ? 1 : 0 );
        // The block length is written little-endian, then its ones' complement: n = 26 gives 26,
        // 0, 229, 255.
        z.push_back( (uint8_t)n );
        z.push_back( (uint8_t)( n >> 8 ) );
        z.push_back( (uint8_t)~n );
        z.push_back( (uint8_t)( ~n >> 8 ) );
        z.insert( z.end(), raw.begin() + (long)at, raw.begin() + (long)( at + n ) );
        at += n;
    } while ( at < raw.size() );
    // Adler-32 of the uncompressed bytes, appended big-endian as the stream's last four bytes.
    uint32_t a = 1, b = 0;
    for ( uint8_t byte : raw ) {
        a = ( a + byte ) % 65521u;
        b = ( b + a ) % 65521u;
    }
    PutBigEndian( &z, ( b << 16 ) | a );
    std::vector<uint8_t> png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::vector<uint8_t> header;
    PutBigEndian( &header, (uint32_t)width );
    PutBigEndian( &header, (uint32_t)height );
    header.insert( header.end(), { 8, 6, 0, 0, 0 } );
    PngChunk( &png, "IHDR", header );
    PngChunk( &png, "IDAT", z );
    // IEND has no data but still carries a length of 0 and its CRC.
    PngChunk( &png, "IEND", {} );
    return png;
}

// Standard padded base64: each three input bytes become four characters. A trailing single byte
// gives two characters and "==", two bytes give three and "=", and empty input gives an empty
// string.
inline std::string Base64( const std::vector<uint8_t> &data ) {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for ( size_t i = 0; i < data.size(); i += 3 ) {
        uint32_t v = (uint32_t)data[ i ] << 16;
        if ( i + 1 < data.size() ) v |= (uint32_t)data[ i + 1 ] << 8;
        if ( i + 2 < data.size() ) v |= data[ i + 2 ];
        out += alphabet[ ( v >> 18 ) & 63 ];
        out += alphabet[ ( v >> 12 ) & 63 ];
        out += i + 1 < data.size() ? alphabet[ ( v >> 6 ) & 63 ] : '=';
        out += i + 2 < data.size() ? alphabet[ v & 63 ] : '=';
    }
    return out;
}

// Packed with red in the top byte down to alpha in the lowest, the order Png's callback unpacks.
inline const uint32_t kRed = 0xFF0000FFu;
inline const uint32_t kGreen = 0x00FF00FFu;

// Builds a GLB the profile accepts; tests change the document before writing.
struct Glb {
    // Write replaces doc's "buffers" entry, so buffers set here by a test are lost; extra ones go
    // in extra_buffers.
    nlohmann::json doc;
    // The bytes of buffer 0, which every bufferView made by View points into.
    std::vector<uint8_t> bin;
    bool data_uri = false;  // the buffer as a base64 data URI instead of the BIN chunk
    nlohmann::json extra_buffers = nlohmann::json::array();  // after buffer 0

    // One scene and one sampler, which every texture from Material names as index 0, and empty
    // arrays for the other lists so the helpers can push_back into them.
    Glb() {
        doc = { { "asset", { { "version", "2.0" } } },
                { "scene", 0 },
                { "scenes", nlohmann::json::array( { { { "nodes", nlohmann::json::array() } } } ) },
                { "samplers", nlohmann::json::array( { { { "magFilter", 9728 }, { "minFilter", 9728 } } } ) } };
        for ( const char *key : { "nodes", "meshes", "materials", "textures", "images", "accessors", "bufferViews" } ) {
            doc[ key ] = nlohmann::json::array();
        }
    }

    int View( const void *data, size_t size ) {
        // Pads bin to a multiple of four before each view, so a view after a 6-byte one starts at
        // offset 8.
        while ( bin.size() % 4 != 0 ) {
            bin.push_back( 0 );
        }
        doc[ "bufferViews" ].push_back( { { "buffer", 0 }, { "byteOffset", bin.size() }, { "byteLength", size } } );
        bin.insert( bin.end(), (const uint8_t *)data, (const uint8_t *)data + size );
        return (int)doc[ "bufferViews" ].size() - 1;
    }

    // One bufferView per accessor, with no byte stride. count is the number of elements of type,
    // not of bytes.
    int Accessor( const void *data, size_t size, int component, size_t count, const char *type ) {
        int view = View( data, size );
        doc[ "accessors" ].push_back(
            { { "bufferView", view }, { "componentType", component }, { "count", count }, { "type", type } } );
        return (int)doc[ "accessors" ].size() - 1;
    }

    int Material( int32_t width, int32_t height, uint32_t colour ) {
        // Only pixel (0, 0) has colour; all other pixels are the same grey.
        std::vector<uint8_t> png = Png( width, height, [colour]( int32_t x, int32_t y ) {
            return x == 0 && y == 0 ? colour : 0x80808080u;
        } );
        int view = View( png.data(), png.size() );
        doc[ "images" ].push_back( { { "bufferView", view }, { "mimeType", "image/png" } } );
        // source and index name the entries just pushed, so each call gives its material its own
        // image and texture.
        doc[ "textures" ].push_back( { { "sampler", 0 }, { "source", doc[ "images" ].size() - 1 } } );
        doc[ "materials" ].push_back(
            { { "pbrMetallicRoughness",
                { { "baseColorFactor", { 1.0, 1.0, 1.0, 1.0 } },
                  { "baseColorTexture", { { "index", doc[ "textures" ].size() - 1 }, { "texCoord", 0 } } },
                  { "metallicFactor", 0.0 },
                  { "roughnessFactor", 0.5 } } } } );
        return (int)doc[ "materials" ].size() - 1;
    }

    // A quad in the glTF plane z = 3 at x 1 .. 2, y 2 .. 3, facing +z.
    int Quad( int material, const char *name = "Quad" ) {
        // Corners (1,2), (2,2), (2,3), (1,3), all at z 3. They run counter-clockwise seen from +z,
        // and the indices make the two triangles 0-1-2 and 0-2-3.
        const float positions[] = { 1, 2, 3, 2, 2, 3, 2, 3, 3, 1, 3, 3 };
        const float normals[] = { 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1 };
        // v is 1 along y 2 and 0 along y 3, so the image's top row lies on the quad's top edge.
        const float texcoords[] = { 0, 1, 1, 1, 1, 0, 0, 0 };
        const uint16_t indices[] = { 0, 1, 2, 0, 2, 3 };
        int p = Accessor( positions, sizeof( positions ), 5126, 4, "VEC3" );
        // glTF requires min and max on POSITION accessors; these match the corners above.
        doc[ "accessors" ][ p ][ "min" ] = { 1.0, 2.0, 3.0 };
        doc[ "accessors" ][ p ][ "max" ] = { 2.0, 3.0, 3.0 };
        int n = Accessor( normals, sizeof( normals ), 5126, 4, "VEC3" );
        int t = Accessor( texcoords, sizeof( texcoords ), 5126, 4, "VEC2" );
        int i = Accessor( indices, sizeof( indices ), 5123, 6, "SCALAR" );
        doc[ "meshes" ].push_back(
            { { "primitives",
                { { { "attributes", { { "POSITION", p }, { "NORMAL", n }, { "TEXCOORD_0", t } } },
                    { "indices", i },
                    { "material", material },
                    { "mode", 4 } } } } } );
        // The node takes the mesh just pushed and joins scene 0. The return is the mesh's index,
        // not the node's.
        doc[ "nodes" ].push_back( { { "name", name }, { "mesh", doc[ "meshes" ].size() - 1 } } );
        doc[ "scenes" ][ 0 ][ "nodes" ].push_back( doc[ "nodes" ].size() - 1 );
        return (int)doc[ "meshes" ].size() - 1;
    }

    // The view and the first byte in `bin` of an accessor's data.
    nlohmann::json &ViewOf( int accessor ) { return doc[ "bufferViews" ][ doc[ "accessors" ][ accessor ][ "bufferView" ].get<int>() ]; }
    // The pointer is into bin and stays valid only until bin grows again, as View and Write make
    // it.
    uint8_t *DataOf( int accessor ) { return bin.data() + ViewOf( accessor )[ "byteOffset" ].get<size_t>(); }

    void Fruit( const char *name, double x, double y, double z ) {
        // A named node with a translation and no mesh, added to scene 0.
        doc[ "nodes" ].push_back( { { "name", name }, { "translation", { x, y, z } } } );
        doc[ "scenes" ][ 0 ][ "nodes" ].push_back( doc[ "nodes" ].size() - 1 );
    }

    std::string Write( const std::string &name = "model.glb" ) {
        // Pads bin so the BIN chunk's length is a multiple of four.
        while ( bin.size() % 4 != 0 ) {
            bin.push_back( 0 );
        }
        // Buffer 0 keeps bin's padded length even when its bytes go into the data URI instead of a
        // chunk.
        doc[ "buffers" ] = nlohmann::json::array( { { { "byteLength", bin.size() } } } );
        if ( data_uri ) {
            doc[ "buffers" ][ 0 ][ "uri" ] = "data:application/octet-stream;base64," + Base64( bin );
        }
        for ( const nlohmann::json &buffer : extra_buffers ) {
            doc[ "buffers" ].push_back( buffer );
        }
        std::string text = doc.dump();
        // The JSON chunk is padded with spaces, which a JSON parser reads as whitespace.
        while ( text.size() % 4 != 0 ) {
            text += ' ';
        }
        std::vector<uint8_t> out;
        // GLB header and chunk fields are little-endian, unlike the PNG fields above.
        auto put = [&out]( uint32_t v ) {
            for ( int i = 0; i < 4; i++ ) {
                out.push_back( (uint8_t)( v >> ( 8 * i ) ) );
            }
        };
        // A 12-byte header, the 8-byte JSON chunk header and the text, then 8 bytes and bin unless
        // a data URI is used. For example, 100 bytes of text and 48 of bin give 176.
        size_t total = 12 + 8 + text.size() + ( data_uri ? 0 : 8 + bin.size() );
        // Magic number, version 2 and total length, then the JSON chunk's length and type.
        put( 0x46546C67u );
        put( 2 );
        put( (uint32_t)total );
        put( (uint32_t)text.size() );
        put( 0x4E4F534Au );
        out.insert( out.end(), text.begin(), text.end() );
        if ( !data_uri ) {
            put( (uint32_t)bin.size() );
            put( 0x004E4942u );
            out.insert( out.end(), bin.begin(), bin.end() );
        }
        // Writes under the test's temporary folder and returns the path; a second Write with the
        // same name replaces the file.
        std::string path = TestTempDir() + "/" + name;
        std::ofstream file( path, std::ios::binary );
        file.write( (const char *)out.data(), (std::streamsize)out.size() );
        return path;
    }
};

