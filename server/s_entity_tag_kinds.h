// The tags with game meaning beyond a plain value: the energy a gem stores
// (TAG_HAS_ENERGY_STORAGE) and the skill level a book teaches
// (TAG_CONTAINS_LEARNABLE_SKILLS); how they read, how they show on the glimpse
// line and in the menu of an examined entity, the debugging dump of all
// tags, and the rule that decides whether a reader may learn a level.
//
// Payloads (little-endian):
//   energy storage       int32 current, int32 maximum (8 bytes)
//   learnable skills     a skill set in the MBitField form: int32 word count,
//                        int32 8, the 64-bit words, int32 number of bits; a
//                        book as written holds one word with one bit and
//                        35 bits (20 bytes)
//
// Tags come from save files. A payload that does not read back exactly, an
// energy payload of another size, or a skill set naming a level the tree does
// not have counts as no tag: no glimpse, no menu lines, and the dump shows the
// raw bytes.
#pragma once

#include <cstdint>

#include "cs_mbitfield.h"
#include "cs_menu_definition.h"
#include "cs_mstream.h"
#include "cs_mstring.h"
#include "s_entity.h"
#include "s_skill_tree.h"

// The size of every label of the book and energy menus, in reference units.
#define TAG_MENU_LABEL_WIDTH 745
#define TAG_MENU_LABEL_HEIGHT 40
#define TAG_HAS_ENERGY_STORAGE_SIZE 8
#define TAG_BOOK_PAYLOAD_SIZE 20

// --- Energy storage --------------------------------------------------------------

// The current and maximum energy; false (outputs untouched) without a valid tag.
bool EntityTagsGetTagHasEnergyStorage( const entity_t *entity, int32_t *current, int32_t *maximum );
// Changes the current energy in place; false without a valid tag.
bool EntityTagsSetEnergyStorageCurrent( entity_t *entity, int32_t current );
// The label "Energy: %d / %d" when the entity has the tag. 0/1.
int32_t TagHasEnergyStorageMenu( const entity_t *entity, menu_definition_t *menu );
// Appends " - Energy: %d / %d" when the entity has the tag. 0/1.
int32_t TagHasEnergyStorageAppendToGlimpseLine( const entity_t *entity, MString *text );

// --- Learnable skills ------------------------------------------------------------

// Stores a one-bit skill set of the tree's size as the book's tag, replacing
// an earlier one. The index must be a level of the tree (fatal otherwise). 0/1.
int32_t BookAddLearnableSkillsTag( entity_t *book, int32_t binary_index );
// Reads a payload into a created, unconfigured skill set; *valid false when the
// bytes are short, malformed, not consumed exactly or name a bit beyond the
// tree. 0/1.
int32_t TagContainsLearnableSkillsToSkillSet( const uint8_t *data, int32_t size, MBitField *skill_set, bool *valid );
// With the tag: creates *skill_set, reads it, *found = valid. Without: *found
// false and the set untouched. The caller destroys the set. 0/1.
int32_t EntityTagsGetTagContainsLearnableSkills( const entity_t *entity, MBitField *skill_set, bool *found );
// ' - "Skill II"' and " (mastered)" when the reader has the level. 0/1.
int32_t TagContainsLearnableSkillsAppendToGlimpseLine( const entity_t *reader, const entity_t *book, MString *text );
// The book's lines of the examined-entity menu and the Read button. 0/1.
int32_t TagContainsLearnableSkillsMenu( const entity_t *reader, const entity_t *book, int32_t book_selection_id,
                                        menu_definition_t *menu );
// Whether the reader may learn the level: it has the level below and every
// requirement. Otherwise the first missing skill and level. level must lie
// within the skill (fatal otherwise).
bool EntityHasAllRequirementsFor( const entity_t *reader, const Skill *skill, int32_t level,
                                  const Skill **missing_skill, int32_t *missing_level );

// --- Dumps -----------------------------------------------------------------------

const char *TagGetName( uint16_t tag );
// Every tag of the entity, numbered from 1. 0/1.
int32_t EntityDumpTagsMStream( const entity_t *entity, MStream *stream, MString *error );
// The payload bytes as "%02x" joined by ".", after width blanks (width > 0),
// then "\n" unless width is negative. 0/1.
int32_t TagDumperMultiRaw( const uint8_t *data, int32_t size, int32_t width, MStream *stream, MString *error );
// The skill set of a learnable-skills payload; an invalid payload is written
// raw. 0/1.
int32_t TagDumperContainsLearnableSkills( const uint8_t *data, int32_t size, int32_t width, MStream *stream,
                                          MString *error );
