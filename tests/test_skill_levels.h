// Skill levels for the menu suites, by the names the skill tree gives them:
//
//   SkillLevel( "Invocation", 3 )   the binary index of Invocation III in the
//                                   server's tree (a failure and -1 when the
//                                   tree has no such skill)
//   SetSkills( body, { ... } )      the body holds exactly these levels
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "cs_mbitfield.h"
#include "s_entity.h"
#include "s_entity_skills.h"
#include "s_main.h"
#include "s_skill_tree.h"

inline int32_t SkillLevel( const char *skill, int32_t level ) {
    const Skill *found = SkillTreeGetSkillByName( &server.skill_tree, skill );
    EXPECT_NE( nullptr, found ) << skill;
    return found != nullptr ? found->first_binary_index + level - 1 : -1;
}

inline void SetSkills( entity_t *body, const std::vector<int32_t> &levels ) {
    MBitField *set = &body->skill_set;
    for ( int32_t i = 0; i < MArraySize( &set->words ); i++ ) {
        MARRAY_AT( &set->words, uint64_t, i ) = 0;
    }
    for ( int32_t level : levels ) {
        EntitySkillSetAddBinarySkill( set, level );
    }
}
