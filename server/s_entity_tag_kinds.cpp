/*
 * Gives game meaning to two raw tags: an 8-byte energy store and a serialized skill set naming
 * what a book teaches. Every reader gets the bytes through TagPayload, then checks their size or
 * decodes them, so a damaged entry from a save reads as if it were absent. For books,
 * BookGetSubject decodes the tag and picks the first taught level. The glimpse line or the menu
 * body then formats that level against the reader's skills, and the menu adds one label per
 * requirement plus a Read button that is enabled only when every line is met. The dump walks the
 * whole tag array word by word, using the decoders where it can and raw hex otherwise.
 */
#include "s_entity_tag_kinds.h"

#include <cstdarg>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_roman_numerals.h"
#include "cs_vm_menu.h"
#include "s_entity_skills.h"
#include "s_entity_tags.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_entity_tag_kinds.cpp" };

#define BOOK_READ_ACTION "select_id( %d ); action on selection( any hand, read action ); universal menu update;"

// --- Energy storage --------------------------------------------------------------

// The payload of a multi tag as bytes, NULL without the tag.
static const uint8_t *TagPayload( const MArray *tags, uint16_t tag, int32_t *size ) {
    // An element size of 0 is taken as an array holding no tags; the dump below counts such an
    // array as zero words.
    if ( tags->element_size == 0 ) {
        return NULL;
    }
    int32_t count = 0;
    const uint16_t *data = EntityTagsGetMultiTag( tags, tag, &count );
    if ( data == NULL ) {
        return NULL;
    }
    *size = count * 2;
    return (const uint8_t *)data;
}

// The energy storage payload (current, then maximum), NULL without the tag.
static const uint8_t *EnergyStoragePayload( const entity_t *entity ) {
    int32_t size = 0;
    const uint8_t *data = TagPayload( &entity->tags, TAG_HAS_ENERGY_STORAGE, &size );
    // A payload of another size can only come from a save: no storage.
    if ( data == NULL || size != TAG_HAS_ENERGY_STORAGE_SIZE ) {
        return NULL;
    }
    return data;
}

bool EntityTagsGetTagHasEnergyStorage( const entity_t *entity, int32_t *current, int32_t *maximum ) {
    // Only a payload of exactly 8 bytes comes back, so the two 4-byte copies below stay within it.
    const uint8_t *data = EnergyStoragePayload( entity );
    if ( data == NULL ) {
        return false;
    }
    // The tag words are 16-bit aligned only: the fields are copied out.
    memcpy( current, data, 4 );
    memcpy( maximum, data + 4, 4 );
    return true;
}

bool EntityTagsSetEnergyStorageCurrent( entity_t *entity, int32_t current ) {
    const uint8_t *data = EnergyStoragePayload( entity );
    if ( data == NULL ) {
        return false;
    }
    // Writes the first 4 payload bytes straight into the entity's tag array through the pointer
    // TagPayload returned. The entry's size and the stored maximum are left as they were, and
    // current is not compared with the maximum.
    memcpy( (uint8_t *)data, &current, 4 );
    return true;
}

static int32_t MenuAddTagLabel( menu_definition_t *menu, const MString *text ) {
    bool added = false;
    // Each label gets the fixed TAG_MENU_LABEL_* size and an empty action. Only the call's result
    // is checked, not the added flag.
    if ( vmMenuAddButtonOrLabel( menu, CONTROL_LABEL, -1, TAG_MENU_LABEL_WIDTH, TAG_MENU_LABEL_HEIGHT, text,
                                 MSTRING_LITERAL( "" ), NULL, NULL, &added ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// One label of formatted text, for the lines that are not built up piece by piece.
static int32_t MenuAddTagLabelPrintf( menu_definition_t *menu, const char *format, ... )
    __attribute__( ( format( printf, 2, 3 ) ) );

// The text is formatted into a temporary string that is destroyed on every path; if formatting
// fails, no label is added and 1 comes back.
static int32_t MenuAddTagLabelPrintf( menu_definition_t *menu, const char *format, ... ) {
    MString text;
    MStringInit( &text );
    va_list arguments;
    va_start( arguments, format );
    int32_t result = MStringAppendVPrintf( &text, format, arguments );
    va_end( arguments );
    if ( result == SUCCESS ) {
        result = MenuAddTagLabel( menu, &text );
    }
    MStringDestroy( &text );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

int32_t TagHasEnergyStorageMenu( const entity_t *entity, menu_definition_t *menu ) {
    int32_t current = 0;
    int32_t maximum = 0;
    // An entity without a valid energy tag adds nothing and still succeeds.
    if ( ! EntityTagsGetTagHasEnergyStorage( entity, &current, &maximum ) ) {
        return SUCCESS;
    }
    if ( MenuAddTagLabelPrintf( menu, "Energy: %d / %d", current, maximum ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t TagHasEnergyStorageAppendToGlimpseLine( const entity_t *entity, MString *text ) {
    int32_t current = 0;
    int32_t maximum = 0;
    if ( ! EntityTagsGetTagHasEnergyStorage( entity, &current, &maximum ) ) {
        return SUCCESS;
    }
    // false appends to the existing line: current 30 and maximum 100 add " - Energy: 30 / 100".
    if ( MStringPrintf2( false, text, " - Energy: %d / %d", current, maximum ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Learnable skills ------------------------------------------------------------

// Takes out the entry of the tag, when there is one.
static void EntityTagsRemoveMultiTag( MArray *tags, uint16_t tag ) {
    const uint16_t *entry = EntityTagsFindTagEntry( tags, tag );
    if ( entry == NULL ) {
        return;
    }
    // first is the word index of the tag word. An entry is the tag word, a count word and entry[1]
    // data words, so for a 10-word payload found at word 4 the bounds passed are 4 and 15.
    const int32_t first = (int32_t)( entry - (const uint16_t *)tags->elements );
    MArrayRemoveRange( tags, first, first + 1 + entry[ 1 ] );
}

int32_t BookAddLearnableSkillsTag( entity_t *book, int32_t binary_index ) {
    MBitField skill_set;
    MBitFieldInit( &skill_set );
    MBitFieldCreate( &skill_set );
    MArray bytes;
    MArrayInit( &bytes );
    MArrayCreate( &bytes, 1, NULL );
    // The set is sized to the whole tree. With 35 binary skills it fits one 64-bit word, giving
    // the 20-byte payload, which is 10 tag words.
    int32_t result = MBitFieldConfigure( &skill_set, server.skill_tree.number_of_binary_skills );
    if ( result == SUCCESS ) {
        EntitySkillSetAddBinarySkill( &skill_set, binary_index );
        result = MBitFieldSerialize( &skill_set, &bytes );
    }
    if ( result == SUCCESS ) {
        // Any old entry is removed whatever its size; the update then writes the new bytes under
        // the same tag.
        EntityTagsRemoveMultiTag( &book->tags, TAG_CONTAINS_LEARNABLE_SKILLS );
        bool success = false;
        result = EntityTagsUpdateMultiTag( &book->tags, TAG_CONTAINS_LEARNABLE_SKILLS, bytes.elements,
                                           MArraySize( &bytes ), &success );
        M_ASSERT( result != SUCCESS || success );
    }
    // Both temporaries are destroyed on every path, including a failed configure or serialize.
    MArrayDestroy( &bytes );
    MBitFieldDestroy( &skill_set );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

int32_t TagContainsLearnableSkillsToSkillSet( const uint8_t *data, int32_t size, MBitField *skill_set, bool *valid ) {
    *valid = true;
    MArray bytes;
    MArrayInit( &bytes );
    MArrayCreate( &bytes, 1, NULL );
    // The deserializer reads from an MArray with a cursor, so the payload is copied first. Only
    // this copy and the deserializer can return 1; every other problem only clears *valid, and the
    // call still returns SUCCESS.
    if ( MArrayAppendMany( &bytes, data, size ) != SUCCESS ) {
        MArrayDestroy( &bytes );
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t cursor = 0;
    const int32_t result = MBitFieldDeserialize( skill_set, &bytes, &cursor, valid );
    MArrayDestroy( &bytes );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Trailing bytes mean the payload is more than one skill set; for example, 22 bytes where the
    // set used 20 is invalid.
    if ( cursor != size ) {
        *valid = false;
    }
    // Only levels of the tree can be taught: a bit beyond them is a damaged tag.
    for ( int32_t i = server.skill_tree.number_of_binary_skills; *valid && i < skill_set->number_of_bits; i++ ) {
        // Each bit from number_of_binary_skills up to number_of_bits - 1 must be clear. The loop
        // stops once *valid is false, so the words of a set the deserializer rejected are never
        // read.
        if ( ( MARRAY_AT( &skill_set->words, uint64_t, i / MBITFIELD_WORD_BITS ) >> ( i % MBITFIELD_WORD_BITS ) ) & 1u ) {
            *valid = false;
        }
    }
    return SUCCESS;
}

int32_t EntityTagsGetTagContainsLearnableSkills( const entity_t *entity, MBitField *skill_set, bool *found ) {
    *found = false;
    int32_t size = 0;
    const uint8_t *data = TagPayload( &entity->tags, TAG_CONTAINS_LEARNABLE_SKILLS, &size );
    if ( data == NULL ) {
        return SUCCESS;
    }
    // The set is created only once the tag is known to exist. It stays created even when reading
    // fails, and the caller still destroys it.
    MBitFieldCreate( skill_set );
    // *found receives the validity, so a present but damaged tag reports not found.
    if ( TagContainsLearnableSkillsToSkillSet( data, size, skill_set, found ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The first level the book teaches; skill NULL without a valid tag or a bit.
static int32_t BookGetSubject( const entity_t *book, bool *found, const SkillFamily **family, const Skill **skill,
                               int32_t *level ) {
    *family = NULL;
    *skill = NULL;
    MBitField skill_set;
    MBitFieldInit( &skill_set );
    // No tag or a damaged tag leaves skill NULL with found false. A valid set with no bit also
    // leaves skill NULL, which the menu shows as an empty book.
    if ( EntityTagsGetTagContainsLearnableSkills( book, &skill_set, found ) != SUCCESS ) {
        MBitFieldDestroy( &skill_set );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( *found ) {
        SkillSetGetFirstSkill( &skill_set, family, skill, level );
    }
    MBitFieldDestroy( &skill_set );
    return SUCCESS;
}

int32_t TagContainsLearnableSkillsAppendToGlimpseLine( const entity_t *reader, const entity_t *book, MString *text ) {
    bool found = false;
    const SkillFamily *family = NULL;
    const Skill *skill = NULL;
    int32_t level = 0;
    if ( BookGetSubject( book, &found, &family, &skill, &level ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( skill == NULL ) {
        return SUCCESS;
    }
    // The mastered check uses the level's binary index, first_binary_index + level - 1: level 3 of
    // a skill starting at index 10 is index 12. When the reader lacks that index, the && stops
    // before the append, so only a failed append sends the call into the error branch.
    if ( MStringAppendChars( text, " - \"" ) != SUCCESS || SkillAppendSkillLevelNameDirect( skill, level, text ) != SUCCESS ||
         MStringAppendChars( text, "\"" ) != SUCCESS ||
         ( EntityHasBinarySkill( reader, skill->first_binary_index + level - 1 ) &&
           MStringAppendChars( text, " (mastered)" ) != SUCCESS ) ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// "    Skill II: verdict" for one requirement line; *ok when met.
static int32_t BookRequirementLine( const entity_t *reader, int32_t required_index, MString *line, bool *ok ) {
    const SkillFamily *family = NULL;
    const Skill *skill = NULL;
    int32_t level = 0;
    SkillTreeGetSkillLevelForBinaryIndex( &server.skill_tree, required_index, &family, &skill, &level );
    M_ASSERT( skill != NULL );
    // The returned index equals required_index when the requirement is met and is -1 when it is
    // missing. Any other value is printed by its level number as what the reader has instead.
    const int32_t held = EntityHasBinarySkillExtended( reader, required_index );
    *ok = held == required_index;
    // true restarts the line, because the caller passes one buffer for every requirement line;
    // level 2 is written as II.
    if ( MStringPrintf2( true, line, "    %s ", MStringText( &skill->name ) ) != SUCCESS ||
         RomanNumeralsAppend( line, (uint16_t)level ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t result = SUCCESS;
    if ( *ok ) {
        result = MStringAppendChars( line, ": ok" );
    } else if ( held == -1 ) {
        result = MStringAppendChars( line, ": missing" );
    } else if ( MStringAppendChars( line, ": only at level " ) != SUCCESS ||
                SkillTreeAppendSkillLevelNumberForBinaryIndex( &server.skill_tree, held, line ) != SUCCESS ) {
        result = 1;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

static int32_t BookMenuBody( const entity_t *reader, const SkillFamily *family, const Skill *skill, int32_t level,
                             int32_t book_selection_id, menu_definition_t *menu, MString *line ) {
    if ( MStringCopyChars( line, "The book's subject: " ) != SUCCESS ||
         SkillAppendSkillLevelNameDirect( skill, level, line ) != SUCCESS ||
         MStringPrintf2( false, line, " (%s)", MStringText( &family->name ) ) != SUCCESS ||
         MenuAddTagLabel( menu, line ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const SkillLevel *skill_level = SkillGetSkillLevel( skill, level );
    // A reader who already has the level gets one label and neither requirements nor a Read
    // button.
    if ( EntityHasBinarySkill( reader, skill_level->binary_index ) ) {
        if ( MenuAddTagLabelPrintf( menu, "You have already mastered this skill." ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( MenuAddTagLabelPrintf( menu, "Requirements:" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    bool all_ok = true;
    int32_t lines = 0;
    const int32_t requirement_count = MArraySize( &skill_level->requirements );
    // The level below first, then the level's own requirements in order.
    for ( int32_t r = level > 1 ? -1 : 0; r < requirement_count; r++ ) {
        // r = -1 stands for the level below: with first_binary_index 10 and level 3 it is index
        // 11. Level 1 has no level below, so the walk starts at 0.
        const int32_t required_index =
            r < 0 ? skill->first_binary_index + level - 2
                  : MARRAY_AT( &skill_level->requirements, const SkillRequirement, r ).binary_index;
        bool ok = false;
        if ( BookRequirementLine( reader, required_index, line, &ok ) != SUCCESS ||
             MenuAddTagLabel( menu, line ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The walk does not stop at an unmet requirement, so every line is listed and all_ok is
        // the conjunction of them all.
        all_ok = all_ok && ok;
        lines++;
    }
    if ( lines == 0 && MenuAddTagLabelPrintf( menu, "    none" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    control_definition_t button;
    control_definition_tInit( &button );
    // The button is built in a local control that is destroyed on every path; a failure at any
    // step skips the steps after it.
    int32_t result = control_definition_tCreate( &button );
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &button.text, "Read" );
    }
    if ( result == SUCCESS ) {
        // Selection id 7 gives the action "select_id( 7 ); action on selection( any hand, read
        // action ); ...".
        result = MStringPrintf2( true, &button.action, BOOK_READ_ACTION, book_selection_id );
    }
    if ( result == SUCCESS ) {
        // The button is always added, but it is disabled unless every requirement line came out
        // ok.
        button.enabled = all_ok ? 1 : 0;
        result = SimpleMenuAddButtonCentered( menu, &button );
    }
    control_definition_tDestroy( &button );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

int32_t TagContainsLearnableSkillsMenu( const entity_t *reader, const entity_t *book, int32_t book_selection_id,
                                        menu_definition_t *menu ) {
    bool found = false;
    const SkillFamily *family = NULL;
    const Skill *skill = NULL;
    int32_t level = 0;
    if ( BookGetSubject( book, &found, &family, &skill, &level ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A missing or damaged tag adds nothing, not even the separator line; a valid but empty set
    // still gets it.
    if ( ! found ) {
        return SUCCESS;
    }
    if ( MenuDefinitionAddLine( menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( skill == NULL ) {
        if ( MenuAddTagLabelPrintf( menu, "This book appears to be empty." ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    MString line;
    MStringInit( &line );
    const int32_t result = BookMenuBody( reader, family, skill, level, book_selection_id, menu, &line );
    MStringDestroy( &line );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

bool EntityHasAllRequirementsFor( const entity_t *reader, const Skill *skill, int32_t level,
                                  const Skill **missing_skill, int32_t *missing_level ) {
    const SkillLevel *skill_level = SkillGetSkillLevel( skill, level );
    M_ASSERT( skill_level != NULL && "level" );
    // Same order as the menu: the level below (first_binary_index + level - 2) is checked first
    // and is reported as the skill itself at level - 1.
    if ( level > 1 && ! EntityHasBinarySkill( reader, skill->first_binary_index + level - 2 ) ) {
        *missing_skill = skill;
        *missing_level = level - 1;
        return false;
    }
    for ( int32_t r = 0; r < MArraySize( &skill_level->requirements ); r++ ) {
        const SkillRequirement *requirement = &MARRAY_AT( &skill_level->requirements, const SkillRequirement, r );
        if ( EntityHasBinarySkill( reader, requirement->binary_index ) ) {
            continue;
        }
        const SkillFamily *family = NULL;
        int32_t found_level = 0;
        // The lookup writes the owning skill straight into *missing_skill, and the family is
        // discarded. Both outputs are written only when the result is false.
        SkillTreeGetSkillLevelForBinaryIndex( &server.skill_tree, requirement->binary_index, &family, missing_skill,
                                              &found_level );
        // The level the tree finds for the index must match the level stored in the requirement.
        M_ASSERT( found_level == requirement->level );
        *missing_level = found_level;
        return false;
    }
    return true;
}

// --- Dumps -----------------------------------------------------------------------

const char *TagGetName( uint16_t tag ) {
    switch ( tag ) {
        case TAG_CONTAINS_LEARNABLE_SKILLS:
            return "Contains learnable skills";
        case TAG_HAS_ENERGY_STORAGE:
            return "Has energy storage";
        default:
            return "<Unknown>";
    }
}

int32_t TagDumperMultiRaw( const uint8_t *data, int32_t size, int32_t width, MStream *stream, MString *error ) {
    // A negative width writes no blanks and, further down, no newline, so the bytes can follow
    // text on the same line.
    for ( int32_t i = 0; i < width; i++ ) {
        if ( MStreamWriteChar( stream, ' ', error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    for ( int32_t i = 0; i < size; i++ ) {
        // Bytes are joined by dots, so 01, ff and 20 print as 01.ff.20; an empty payload prints
        // nothing here.
        if ( MStreamWritePrintf( stream, error, i == 0 ? "%02x" : ".%02x", data[ i ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( width >= 0 && MStreamWriteChar( stream, '\n', error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t TagDumperContainsLearnableSkills( const uint8_t *data, int32_t size, int32_t width, MStream *stream,
                                          MString *error ) {
    MBitField skill_set;
    MBitFieldInit( &skill_set );
    MBitFieldCreate( &skill_set );
    bool valid = false;
    int32_t result = TagContainsLearnableSkillsToSkillSet( data, size, &skill_set, &valid );
    if ( result == SUCCESS ) {
        // A damaged payload from a save is shown as it is, not trusted.
        result = valid ? EntitySkillSetDumpMStream( &skill_set, width, stream, error )
                       : TagDumperMultiRaw( data, size, width, stream, error );
    }
    MBitFieldDestroy( &skill_set );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

int32_t EntityDumpTagsMStream( const entity_t *entity, MStream *stream, MString *error ) {
    const MArray *tags = &entity->tags;
    // An uncreated array counts as zero words. count is in 16-bit words, so 12 words are reported
    // as 24 bytes.
    const int32_t count = tags->element_size == 0 ? 0 : MArraySize( tags );
    if ( MStreamWritePrintf( stream, error, "=== Tags: %d data elements (%d bytes) ===\n", count, count * 2 ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( count == 0 ) {
        if ( MStreamWritePrintf( stream, error, "No tags.\n" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    const uint16_t *words = (const uint16_t *)tags->elements;
    int32_t number = 1;
    // number counts entries from 1, while at is the word offset shown in [+..]. Each pass advances
    // at by the entry's length, which may go past count and end the walk.
    for ( int32_t at = 0; at < count; number++ ) {
        const uint16_t tag = words[ at ];
        if ( MStreamWritePrintf( stream, error, "#%02d [+%02d]: %s", number, at, TagGetName( tag ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        int32_t result = SUCCESS;
        int32_t length = 1;
        // The tag's range picks its layout. Below 0x8000 it is the tag and one value word; from
        // 0x8000 to 0xBFFF it is the tag word alone; from 0xC000 it is the tag, a word count and
        // that many data words.
        if ( tag < 0x8000 ) {
            length = 2;
            // A value tag on the array's last word has no value to print, only the newline.
            result = at + 1 < count ? MStreamWritePrintf( stream, error, " = %d\n", words[ at + 1 ] )
                                    : MStreamWriteChar( stream, '\n', error );
        } else if ( tag < 0xC000 ) {
            result = MStreamWriteChar( stream, '\n', error );
        } else {
            const int32_t data_words = at + 1 < count ? words[ at + 1 ] : 0;
            length = 2 + data_words;
            // The tag array is checked when read; the walk still never reads
            // past its end.
            const int32_t available = count - at - 2 < data_words ? ( count - at - 2 > 0 ? count - at - 2 : 0 ) : data_words;
            const uint8_t *data = (const uint8_t *)( words + at + 2 );
            result = MStreamWritePrintf( stream, error, " = " );
            if ( result == SUCCESS ) {
                // Width -1 keeps the payload on the entry's line without its own newline; the
                // single newline is written after it.
                result = tag == TAG_CONTAINS_LEARNABLE_SKILLS
                             ? TagDumperContainsLearnableSkills( data, available * 2, -1, stream, error )
                             : TagDumperMultiRaw( data, available * 2, -1, stream, error );
            }
            if ( result == SUCCESS ) {
                result = MStreamWriteChar( stream, '\n', error );
            }
        }
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        at += length;
    }
    return SUCCESS;
}
