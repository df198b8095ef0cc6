// Reloading the fonts after a resize against the engine's own work.
//
// FontManagerReload renders the three faces again at a used height of 1080
// (34 pixels): 285 glyphs, two faces as distance fields and one emboldened,
// staged, stacked into atlases and uploaded. The anchor, in the same run with
// the same engine settings (distance-field spread 8), is FreeType's bare load
// and render of the same 285 glyphs from the same files: open, size, load,
// embolden, render, close, and nothing kept. Samples alternate between the
// two, medians compared.
//
//   reload_ms          one FontManagerReload of the three faces
//   freetype_ms        the bare load and render of the same glyphs
//   ratio              reload_ms / freetype_ms (goal: at most 1.2)
//
// It needs a display: without one it starts itself again on a virtual display
// of its own (scripts/with_virtual_display), from the repository root as
// scripts/bench runs it.
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_gl_support.h"
#include "bench_support.h"
#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_main.h"
#include "c_screen_ref.h"
#include "c_texture_manager.h"
#include "sys_window.h"


namespace {

struct FontsBench {
    bool up = false;
    std::string problem;
    sys_window_t *window = nullptr;
    bool textures = false;
    FT_Library anchor = nullptr;

    FontsBench() {
        BenchCoreUp();
        if ( !BenchWindowAndGalUp( 320, 200, &window, &problem ) ) {
            return;
        }
        if ( !BenchManifestAndTexturesUp( &problem ) ) {
            return;
        }
        textures = true;
        ScreenRefUpdate( &client.screen_ref, 1920, 1080 );
        MString error;
        MStringInit( &error );
        if ( FontManagerCreate( &error ) != SUCCESS || !MStringIsEmpty( &error ) ) {
            problem = std::string( "the fonts did not load: " ) + MStringText( &error );
            MStringDestroy( &error );
            return;
        }
        MStringDestroy( &error );
        int spread = FONT_SDF_SPREAD;
        if ( FT_Init_FreeType( &anchor ) != 0 || FT_Property_Set( anchor, "sdf", "spread", &spread ) != 0 ) {
            problem = "the engine did not start";
            return;
        }
        up = true;
    }
    ~FontsBench() {
        if ( anchor != nullptr ) {
            FT_Done_FreeType( anchor );
        }
        FontManagerDestroy();
        if ( textures ) {
            TextureManagerDestroy( &GalSingleton.texture_manager );
        }
        ManifestDestroy( &client.manifest );
        SysWindowDestroy( window );
    }

    // The engine's share of a reload: every glyph of the three faces opened,
    // sized, loaded, emboldened where the face is and rendered. False on an
    // engine error.
    bool BareRender() {
        static const char *files[ 3 ] = { "data/fonts/oxygen-mono.woff2", "data/fonts/oxygen.woff2",
                                          "data/fonts/cinzel.woff2" };
        static const bool sdf[ 3 ] = { true, true, false };
        bool ok = true;
        for ( int32_t f = 0; f < 3; f++ ) {
            FT_Face face = nullptr;
            if ( FT_New_Face( anchor, files[ f ], 0, &face ) != 0 ) {
                return false;
            }
            ok = FT_Set_Pixel_Sizes( face, 34, 34 ) == 0 && ok;
            for ( uint32_t c = 32; c <= 126; c++ ) {
                ok = FT_Load_Glyph( face, FT_Get_Char_Index( face, c ), FT_LOAD_DEFAULT ) == 0 && ok;
                if ( !sdf[ f ] ) {
                    ok = FT_Outline_EmboldenXY( &face->glyph->outline, 64, 64 ) == 0 && ok;
                }
                ok = FT_Render_Glyph( face->glyph, sdf[ f ] ? FT_RENDER_MODE_SDF : FT_RENDER_MODE_NORMAL ) == 0 && ok;
                benchmark::DoNotOptimize( face->glyph->bitmap.buffer );
            }
            FT_Done_Face( face );
        }
        return ok;
    }
};

double SecondsBetween( std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b ) {
    return std::chrono::duration<double>( b - a ).count();
}

void BM_FontManagerReload( benchmark::State &state ) {
    static FontsBench bench;
    if ( !bench.up ) {
        state.SkipWithError( bench.problem.c_str() );
        return;
    }
    std::vector<double> reloads, bares;
    bool ok = true;
    bool bare_first = false;
    for ( auto _ : state ) {
        auto time_bare = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            ok = bench.BareRender() && ok;
            bares.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) );
        };
        if ( bare_first ) {
            time_bare();
        }
        MString error;
        MStringInit( &error );
        const auto start = std::chrono::steady_clock::now();
        ok = FontManagerReload( &error ) == SUCCESS && MStringIsEmpty( &error ) && ok;
        // The upload is part of the reload: wait for the GPU to have it.
        glFinish();
        const double reload = SecondsBetween( start, std::chrono::steady_clock::now() );
        MStringDestroy( &error );
        if ( !bare_first ) {
            time_bare();
        }
        bare_first = !bare_first;
        reloads.push_back( reload );
        state.SetIterationTime( reload );
    }
    if ( !ok ) {
        state.SkipWithError( "a reload or a bare render failed" );
        return;
    }
    const double reload = Median( reloads );
    const double bare = Median( bares );
    state.counters[ "reload_ms" ] = reload * 1e3;
    state.counters[ "freetype_ms" ] = bare * 1e3;
    state.counters[ "ratio" ] = bare > 0.0 ? reload / bare : 0.0;
    state.counters[ "goal_ratio" ] = 1.2;
    printf( "font reload %.3f ms, bare FreeType load and render %.3f ms, ratio %.3f (goal at most 1.2)\n",
            reload * 1e3, bare * 1e3, bare > 0.0 ? reload / bare : 0.0 );
}
BENCHMARK( BM_FontManagerReload )->UseManualTime()->Unit( benchmark::kMillisecond )->Iterations( 30 );

}  // namespace

int main( int argc, char **argv ) {
    BenchEnsureDisplay( argc, argv, "-screen 0 1280x800x24" );
    ::benchmark::Initialize( &argc, argv );
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
