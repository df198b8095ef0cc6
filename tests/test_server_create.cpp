// The server as its thread creates it: the sentient instruction set is built
// first and the skill tree gates its instructions against it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_ms_static.h"
#include "cs_mtimer.h"
#include "cs_mworker.h"
#include "cs_process.h"
#include "cs_threads.h"
#include "s_main.h"
#include "s_matter_descriptor.h"
#include "s_sentient_instruction_set.h"
#include "s_skill_tree.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

// What the application brings up before it starts the server thread, and the
// folders the server writes to (its log and its games) in a fresh folder.
class ServerCreation : public ::testing::Test {
  protected:
    // The folder whose data/ the server reads.
    virtual std::string DataRoot() { return TestSourceDir(); }
    // False for a suite whose data must be refused: it reads CreationResult().
    virtual bool CreationMustSucceed() { return true; }
    int32_t CreationResult() const { return creation_result_; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( TestServerTablesUp() );
        // The server's load measurement takes a profiling timer.
        static const bool timers_up = ( MTimeInit(), true );
        ASSERT_TRUE( timers_up );
        previous_directory_ = std::filesystem::current_path();
        std::filesystem::current_path( DataRoot() );
        const std::string root = TestTempDir();
        std::filesystem::create_directories( root + "/logs" );
        std::filesystem::create_directories( root + "/games" );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &app.path_logs, ( root + "/logs" ).c_str() ) );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &app.path_games, ( root + "/games" ).c_str() ) );
        ErrorDestroy();
        ASSERT_EQ( SUCCESS, ErrorCreate() );
        ServerInit( &server );
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        created_ = true;
        creation_result_ = ServerCreate( &server );
        if ( CreationMustSucceed() ) {
            ASSERT_EQ( SUCCESS, creation_result_ ) << ErrorText();
        }
    }

    void TearDown() override {
        if ( created_ ) {
            ServerDestroy( &server );
            ErrorSetAssertionHook( NULL );
        }
        MStringDestroy( &app.path_logs );
        MStringInit( &app.path_logs );
        MStringDestroy( &app.path_games );
        MStringInit( &app.path_games );
        std::filesystem::current_path( previous_directory_ );
    }

    int32_t Opcode( const char *name ) const {
        return InstructionSetFindInstructionChars( &server.sentient_instruction_set, name, (int32_t)strlen( name ) );
    }

  private:
    std::filesystem::path previous_directory_;
    bool created_ = false;
    int32_t creation_result_ = 1;
};

TEST_F( ServerCreation, SkillTreeGatesTheSentientInstructions ) {
    const SkillTree *tree = &server.skill_tree;
    // Without the set the tree would gate nothing and point at nothing.
    ASSERT_EQ( &server.sentient_instruction_set, tree->instruction_set );
    EXPECT_EQ( 246, InstructionSetInstructionCount( &server.sentient_instruction_set ) );
    ASSERT_EQ( 246, MArraySize( &tree->skill_instruction_lookup ) );
    int32_t gated = 0;
    for ( int32_t op = 0; op < 246; op++ ) {
        if ( SkillTreeGetBinaryIndexForInstruction( tree, op ) != -1 ) {
            gated++;
        }
    }
    EXPECT_EQ( 105, gated );
    struct Row {
        const char *instruction;
        int32_t binary_index;
        const char *fault;
    } rows[] = {
        { "select subject", 34, "the tree's last level grants nothing" },
        { "list visible", 12, "Sight I does not gate its instruction" },
        { "_exec", -1, "a plumbing instruction became gated" },
    };
    for ( const Row &r : rows ) {
        const int32_t opcode = Opcode( r.instruction );
        ASSERT_GE( opcode, 0 ) << r.instruction;
        EXPECT_EQ( r.binary_index, SkillTreeGetBinaryIndexForInstruction( tree, opcode ) ) << r.fault;
    }
    // The value types came with the set.
    EXPECT_EQ( 31, MArraySize( &server.sentient_instruction_set.instruction_custom_vm_types ) );
}

TEST_F( ServerCreation, BothInstructionSetsAreLoadedAndConfigured ) {
    struct Row {
        const InstructionSet *set;
        int32_t instructions, categories, types;
        const char *fault;
    } rows[] = {
        { &server.server_instruction_set, 97, 8, 4, "the server command set is not the server's" },
        { &server.sentient_instruction_set, 246, 21, 31, "the sentient set lost its layers or types" },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.instructions, InstructionSetInstructionCount( r.set ) ) << r.fault;
        EXPECT_EQ( r.categories, InstructionSetCategoryCount( r.set ) ) << r.fault;
        EXPECT_EQ( r.types, MArraySize( &r.set->instruction_custom_vm_types ) ) << r.fault;
    }
}

// A data folder with every instruction list but the server's category names.
class ServerCreationWithoutServerList : public ServerCreation {
  protected:
    std::string DataRoot() override {
        const std::string root = TestTempDir() + "/without_server_list";
        for ( const char *file :
              { "data/scripts/instruction_categories_base.lst", "data/images/category_textures_base.lst",
                "data/images/category_textures_server.lst", "data/scripts/instruction_categories_sentient.lst",
                "data/images/category_textures_sentient.lst" } ) {
            const std::filesystem::path target = root + "/" + file;
            std::filesystem::create_directories( target.parent_path() );
            std::filesystem::copy_file( TestSourceDir() + "/" + file, target,
                                        std::filesystem::copy_options::overwrite_existing );
        }
        return root;
    }
    bool CreationMustSucceed() override { return false; }
};

TEST_F( ServerCreationWithoutServerList, TheServerIsNotCreated ) {
    EXPECT_NE( SUCCESS, CreationResult() ) << "a server started without its command lists";
    const std::string trace = ErrorText();
    EXPECT_NE( std::string::npos, trace.find( "instruction_categories_server.lst" ) ) << trace;
    // The server set stopped before the sentient set was loaded.
    EXPECT_EQ( 0, InstructionSetInstructionCount( &server.sentient_instruction_set ) );
}

}  // namespace
