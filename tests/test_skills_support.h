// TestSkillsWorld: TestEntityWorld whose server skill tree is built against
// the sentient instruction set, so that instructions are gated by the levels
// that grant them. The set is built in SetUp (on the repository's data) and
// freed in TearDown before the world's balance check.
//
//   Set()          the sentient instruction set the tree was built against
//   Tree()         the server's skill tree
//   Opcode( name ) the opcode of an instruction of that set, by exact name
//   Text( s )      an MString's text
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
    }

    void TearDown() override {
        // The tree points at the set: it goes first, and the fixture's own
        // teardown destroys it once more, harmlessly.
        SkillTreeDestroy( &server.skill_tree );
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

  private:
    InstructionSet set_;
    bool set_made_ = false;
};
