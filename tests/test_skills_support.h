// TestSkillsWorld: TestEntityWorld whose server skill tree is built against
// the sentient instruction set, so that instructions are gated by the levels
// that grant them. The set is built in SetUp (on the repository's data) and
// freed in TearDown before the world's balance check.
//
//   Set()          the sentient instruction set the tree was built against
//   Tree()         the server's skill tree
//   Opcode( name ) the opcode of an instruction of that set, by exact name
//   Text( s )      an MString's text
//   Sentient( type )  a bare sentient entity of that type, its skills
//                  configured as when it became sentient
//   Give( e, {i} ) sets the binary skills on an entity
//   Dump( f )      what f writes to a stream, as one text
//   Compile( t )   compiles Sigilcode into the scripts' parser (an entity's
//                  parser, on the sentient set); the compile message
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "cs_mstream.h"
#include "cs_ms_parser.h"
#include "cs_ms_parser_drivers.h"
#include "s_entity_skills.h"
#include "s_sentient_instruction_set.h"
#include "s_skill_tree.h"
#include "test_entity_support.h"

class TestSkillsWorld : public TestEntityWorld {
  protected:
    void SetUp() override {
        TestEntityWorld::SetUp();
        if ( HasFatalFailure() ) {
            return;
        }
        InstructionSetInit( &set_ );
        InstructionSetCreate( &set_ );
        set_made_ = true;
        bool read = false;
        ASSERT_EQ( SUCCESS, SentientInstructionSetBuild( &set_, &read ) );
        ASSERT_TRUE( read );
        SkillTreeDestroy( &server.skill_tree );
        SkillTreeInit( &server.skill_tree );
        ASSERT_EQ( SUCCESS, SkillTreeCreate( &server.skill_tree, &set_ ) );
        for ( parser_t *p : { &core_, &local_, &scratch_ } ) {
            parser_tCreate( p );
            ParserConfigure( p, nullptr, &set_, 0 );
        }
        parsers_made_ = true;
        chunk_ = Leaf( 1, 0, 1 );
    }

    void TearDown() override {
        // The tree points at the set: it goes first, and the fixture's own
        // teardown destroys it once more, harmlessly.
        SkillTreeDestroy( &server.skill_tree );
        if ( parsers_made_ ) {
            for ( parser_t *p : { &scratch_, &local_, &core_ } ) {
                parser_tDestroy( p );
            }
            parsers_made_ = false;
        }
        if ( set_made_ ) {
            InstructionSetDestroy( &set_ );
            set_made_ = false;
        }
        TestEntityWorld::TearDown();
    }

    const InstructionSet *Set() const { return &set_; }
    const SkillTree *Tree() const { return &server.skill_tree; }
    int32_t Opcode( const char *name ) const {
        return InstructionSetFindInstructionChars( &set_, name, (int32_t)strlen( name ) );
    }
    static std::string Text( const MString *s ) { return std::string( MStringText( s ) ); }

    entity_t *Sentient( int32_t type ) {
        const neid_t neid = Bare( chunk_, NEID_LIST_VOLATILE, type, ENTITY_FLAG_SENTIENT );
        entity_t *entity = E( neid );
        EXPECT_EQ( SUCCESS, EntityConfigureOnSpawnSkills( entity ) );
        return entity;
    }
    entity_t *NotSentient( int32_t type ) { return E( Bare( chunk_, NEID_LIST_VOLATILE, type, 0 ) ); }
    static void Give( entity_t *entity, std::initializer_list<int32_t> bits ) {
        for ( int32_t bit : bits ) {
            EntitySkillSetAddBinarySkill( &entity->skill_set, bit );
        }
    }
    static std::string Dump( const std::function<int32_t( MStream *, MString * )> &writer ) {
        MString sink;
        MString error;
        MStringInit( &sink );
        MStringInit( &error );
        MStream stream;
        MStreamInit( &stream );
        EXPECT_EQ( SUCCESS, MStreamOpenFlushFunction( &stream, SinkFlush, &sink ) );
        EXPECT_EQ( SUCCESS, writer( &stream, &error ) );
        EXPECT_EQ( SUCCESS, MStreamClose( &stream, &error ) );
        MStreamDestroy( &stream );
        std::string text = Text( &sink );
        MStringDestroy( &sink );
        MStringDestroy( &error );
        return text;
    }
    std::string Compile( const std::string &text ) {
        MString error;
        MStringInit( &error );
        int32_t entry = 0;
        EXPECT_EQ( SUCCESS, ParserAppend( &core_, &local_, &scratch_, text.data(), (int32_t)text.size(), "test", 0,
                                          &entry, nullptr, &error ) );
        std::string message = Text( &error );
        MStringDestroy( &error );
        return message;
    }
    const parser_t *Scripts() const { return &local_; }
    Chunk3d *LeafChunk() const { return chunk_; }

  private:
    static int32_t SinkFlush( void *context, const MString *text ) {
        return MStringAppend( (MString *)context, text );
    }
    InstructionSet set_;
    parser_t core_;
    parser_t local_;
    parser_t scratch_;
    bool parsers_made_ = false;
    Chunk3d *chunk_ = nullptr;
    bool set_made_ = false;
};
