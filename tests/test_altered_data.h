// AlteredData: a data/ folder in a fresh temporary root whose entries link to
// the repository's, for the suites that need the game's data with one file
// changed (a model, a list, a script library). Its folders are made real only
// where a file in them is replaced, so nothing of the repository's changes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"

// A data/ folder in a fresh temporary root whose entries link to the
// repository's, except the model folders and files a case replaces.
class AlteredData {
  public:
    AlteredData() : root_( TestTempDir() ) {
        const std::filesystem::path source = std::filesystem::path( TestSourceDir() ) / "data";
        std::filesystem::create_directories( Data() / "models" );
        for ( const auto &entry : std::filesystem::directory_iterator( source ) ) {
            const std::string name = entry.path().filename().string();
            if ( name == "models" ) {
                continue;
            }
            std::filesystem::create_symlink( entry.path(), Data() / name );
        }
        for ( const auto &entry : std::filesystem::directory_iterator( source / "models" ) ) {
            std::filesystem::create_symlink( entry.path(), Data() / "models" / entry.path().filename() );
        }
    }

    const std::string &Root() const { return root_; }
    std::filesystem::path Data() const { return std::filesystem::path( root_ ) / "data"; }

    // The model's folder becomes a real one: its files linked, then the
    // fixture folder's files copied over them.
    void ReplaceModel( const std::string &model, const std::filesystem::path &fixture ) {
        const std::filesystem::path folder = Data() / "models" / model;
        const std::filesystem::path original = std::filesystem::path( TestSourceDir() ) / "data" / "models" / model;
        std::filesystem::remove( folder );
        std::filesystem::create_directory( folder );
        for ( const auto &entry : std::filesystem::directory_iterator( original ) ) {
            std::filesystem::create_symlink( entry.path(), folder / entry.path().filename() );
        }
        for ( const auto &entry : std::filesystem::directory_iterator( fixture ) ) {
            std::filesystem::remove( folder / entry.path().filename() );
            std::filesystem::copy_file( entry.path(), folder / entry.path().filename() );
        }
    }

    // Replaces a linked file of data/ (relative path) with the given text.
    void Write( const std::string &relative, const std::string &content ) {
        std::filesystem::remove( Data() / relative );
        WriteFile( Data() / relative, content );
    }

    // A linked folder of data/ (relative path, each step of it linked)
    // becomes a real one whose entries are linked, so that a file in it can
    // be replaced without touching the repository's.
    void MakeReal( const std::string &relative ) {
        std::filesystem::path at = Data();
        std::filesystem::path original = std::filesystem::path( TestSourceDir() ) / "data";
        for ( const auto &part : std::filesystem::path( relative ) ) {
            at /= part;
            original /= part;
            if ( ! std::filesystem::is_symlink( at ) ) {
                continue;
            }
            std::filesystem::remove( at );
            std::filesystem::create_directory( at );
            for ( const auto &entry : std::filesystem::directory_iterator( original ) ) {
                std::filesystem::create_symlink( entry.path(), at / entry.path().filename() );
            }
        }
    }

    // The library file (relative path under data/) with one text replaced.
    void ReplaceInLibrary( const std::string &relative, const std::string &from, const std::string &to ) {
        MakeReal( std::filesystem::path( relative ).parent_path().string() );
        std::string text = Read( relative );
        const size_t at = text.find( from );
        EXPECT_NE( std::string::npos, at ) << relative << " lacks " << from;
        if ( at != std::string::npos ) {
            text.replace( at, from.size(), to );
        }
        Write( relative, text );
    }

    // The wolf's main script swapped for a file of the wolf's own folder
    // holding the given text.
    void ReplaceWolfMainScript( const std::string &file, const std::string &text ) {
        std::filesystem::path fixture = std::filesystem::path( Root() ) / "wolf_fixture";
        std::filesystem::create_directories( fixture );
        std::string model = Read( "models/wolf/main.json" );
        const std::string from = "data\\\\scripts\\\\models\\\\wolf.sigil";
        const std::string to = "data\\\\models\\\\wolf\\\\" + file;
        model.replace( model.find( from ), from.size(), to );
        WriteFile( fixture / "main.json", model );
        WriteFile( fixture / file, text );
        ReplaceModel( "wolf", fixture );
    }

    std::string Read( const std::string &relative ) const {
        std::ifstream in( Data() / relative, std::ios::binary );
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    std::string root_;
};
