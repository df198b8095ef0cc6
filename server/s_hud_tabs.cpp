/*
 * Builds the examined entity's Health, Dezav and Skills tabs into a menu definition, as nested
 * horizontal and vertical stacks of titled columns, labels and selectable rows. Each tab reads
 * player text variables through the interactive socket ("open spell", the preview spell, "open
 * discipline", "open skill") to know what is chosen, and row actions write those variables back
 * and request a menu update, so the next build shows the choice. The builders that take an error
 * text share one convention: a nonzero return is a failure with a trace pushed, while a problem
 * for the player is a non-empty error text returned with SUCCESS, after which no more rows are
 * added and the stacks already opened are left unclosed. On the success path, every stack opened
 * by MenuDefinitionStackStart or a scrollable start is closed by MenuDefinitionStackEnd in reverse
 * order.
 */
#include "s_hud_tabs.h"

#include "cs_error.h"
#include "cs_roman_numerals.h"
#include "s_entity_server_model.h"
#include "s_entity_skills.h"
#include "s_entity_static.h"
#include "s_entity_queries.h"
#include "s_entity_tag_kinds.h"
#include "s_hud.h"
#include "s_vm_hud.h"
#include "cs_manifest.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_skill_tree.h"
#include "s_menu_operations.h"
#include "s_vm_spell_edit.h"

static const error_module_t error_module[] = { "server\\s_hud_tabs.cpp" };

// A column's width; the two columns of a tab sit side by side in a horizontal stack,
// TAB_COLUMN_SPACING apart.
#define TAB_COLUMN_WIDTH 745
#define TAB_ROW_HEIGHT 40
// Padding of a choice row on each side; RowWidth subtracts it twice so that a padded row still
// fits its container.
#define TAB_ROW_PADDING 9
#define TAB_COLUMN_SPACING 70
// Height of the scrollable disciplines and spell lists; SKILLS_HALF_HEIGHT is the height of each
// of the Skills tab's two right-hand lists and of its information label.
#define SKILLS_DISCIPLINES_HEIGHT 760
#define SKILLS_HALF_HEIGHT 340
// Style given to the row that matches the current choice (AddChoiceRow); every other row gets
// style 0.
#define STYLE_CHOSEN 128
// Alignment argument passed when starting the condition column and the spell-details column.
#define COLUMN_CHILDREN_CENTRED 3

// A tab that can show the spell editor: "open spell" read (a missing or
// mistyped variable goes to error), and when it names a spell the editor in
// place of the tab's overview, on the examined entity's own spells or, read
// only, its written ones. *shown tells whether the tab is done.
static int32_t TabSpellEditor( InteractiveSocket *socket, entity_t *player, entity_t *examined,
                               int32_t examined_handle, menu_definition_t *menu, bool written, MString *error,
                               bool *shown ) {
    *shown = false;
    MString key;
    MString spell;
    MStringInit( &key );
    MStringInit( &spell );
    // The variable's name goes in an MString because InteractiveSocketGetTextVariable takes one.
    int32_t result = MStringCopyChars( &key, SPELL_EDIT_VARIABLE_OPEN );
    if ( result == SUCCESS ) {
        result = InteractiveSocketGetTextVariable( socket, &key, &spell, error );
    }
    // A read problem reported in error also counts as shown, so the caller returns at once with
    // the error text set and builds nothing more.
    if ( result == SUCCESS && !MStringIsEmpty( error ) ) {
        *shown = true;
    } else if ( result == SUCCESS && !MStringIsEmpty( &spell ) ) {
        *shown = true;
        // The editor replaces the tab's overview; written selects the read-only written spells
        // (TabHealth passes true, TabDezav false).
        result = SpellEditorBothPanes( socket, player, examined, examined_handle, &spell, menu, written, error );
    }
    MStringDestroy( &spell );
    MStringDestroy( &key );
    // Both strings are destroyed before either return, so a failure leaks nothing.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A name or a text as a row shows it: the first letter raised.
static void RaiseFirstLetter( MString *text ) {
    // Only ASCII a to z are raised; an empty text or one starting with any other byte is left as
    // it is. Example: "fireball" becomes "Fireball".
    if ( text->len > 0 && text->text[ 0 ] >= 'a' && text->text[ 0 ] <= 'z' ) {
        text->text[ 0 ] = (char)( text->text[ 0 ] - 'a' + 'A' );
    }
}

// Reads a text variable of the player; a missing or mistyped one goes to
// error (which then ends the tab).
static int32_t ReadTextVariable( InteractiveSocket *socket, const char *name, MString *value, MString *error ) {
    MString key;
    MStringInit( &key );
    int32_t result = MStringCopyChars( &key, name );
    if ( result == SUCCESS ) {
        result = InteractiveSocketGetTextVariable( socket, &key, value, error );
    }
    MStringDestroy( &key );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The inner width of the current container less a row's two paddings.
static int16_t RowWidth( menu_definition_t *menu ) {
    // Callers invoke this inside an open stack or scrollable list, whose inner width the row
    // fills; the assert requires such a current container. Example: an inner width of 745 gives a
    // row of 745 - 2 * 9 = 727.
    bool success = false;
    const control_definition_t *container = MenuDefinitionFindAndValidateCurrentContainer( menu, &success );
    M_ASSERT( container != NULL );
    return (int16_t)( ControlGetInnerWidth( container ) - 2 * TAB_ROW_PADDING );
}

// A chosen-or-not row of a list: the text, the action, padded on every side.
static int32_t AddChoiceRow( menu_definition_t *menu, control_definition_t *row, const MString *text,
                             const MString *action, bool chosen ) {
    // The caller passes the same row for every entry, so it is emptied before each use.
    ControlDefinitionEmpty( row );
    int32_t result = MStringCopy( &row->text, text );
    if ( result == SUCCESS ) {
        result = ControlDefinitionSetActions( row, action, NULL, NULL, 0, 0 );
    }
    if ( result == SUCCESS ) {
        // Only the row equal to the current choice gets style 128; the others get 0.
        row->style = chosen ? STYLE_CHOSEN : 0;
        result = MenuDefinitionAddLabel( menu, row, RowWidth( menu ), TAB_ROW_HEIGHT );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Selectability and padding apply to the last control added, so they must follow the
    // successful add.
    MenuLastControlSetSelectable( menu, 1 );
    MenuLastControlSetPadding( menu, TAB_ROW_PADDING, TAB_ROW_PADDING, TAB_ROW_PADDING, TAB_ROW_PADDING );
    return SUCCESS;
}

// A plain label of the given size from a C text.
static int32_t AddPlainLabel( menu_definition_t *menu, control_definition_t *row, const char *text, int16_t width,
                              int16_t height ) {
    // Either failure returns 1; the row itself stays with the caller, which destroys it.
    ControlDefinitionEmpty( row );
    if ( MStringCopyChars( &row->text, text ) != SUCCESS ||
         MenuDefinitionAddLabel( menu, row, width, height ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Health ------------------------------------------------------------------------------

int32_t MenuDefinitionAddHealthLine( menu_definition_t *menu, const entity_t *entity, int32_t attribute,
                                     bool *not_zero ) {
    // The scale the value is read against: the maximum attribute value, except wounds, which are
    // measured against the model variant's death level.
    uint32_t full = ATTRIBUTE_MAX_VALUE;
    if ( attribute == ATTRIBUTE_WOUNDED ) {
        full = ServerModelsGetSubtype( entity->type, entity->model_variant )->death_level;
    }
    const uint16_t value = EntityGetAttributeValue( entity, attribute );
    // With not_zero given, a zero value adds no row and only reports false, which MenuAfflictions
    // uses to decide on "No afflictions"; with NULL the row is added even at zero.
    if ( not_zero != NULL ) {
        *not_zero = value != 0;
        if ( value == 0 ) {
            return SUCCESS;
        }
    }
    // A variant whose death level is 0 dies at the first wound: its scale is
    // one step, never a division by zero.
    int32_t category = 0;
    EntityStaticGetAttributeCategory( attribute, value, full > 0 ? full : 1, &category, NULL );
    MString empty;
    MStringInit( &empty );
    // The category's name and the attribute's icon are the button's only content; its three other
    // texts are empty.
    const int32_t result = AddDragDropLabeledButtonPadded(
        menu, EntityStaticGetAttributeCategoryName( attribute, category ), &empty, &empty, &empty,
        EntityStaticGetAttributeIcon( attribute ), false, 0, 0 );
    MStringDestroy( &empty );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuDefinitionAddStatLine( menu_definition_t *menu, const char *name, int32_t value ) {
    control_definition_t row;
    control_definition_tInit( &row );
    int32_t result = control_definition_tCreate( &row );
    if ( result == SUCCESS ) {
        // The raw value is turned into a percentage by PercentPerceptual before printing, e.g.
        // "Stamina: 80%" when PercentPerceptual gives 80.
        result = MStringPrintf2( true, &row.text, "%s: %d%%", name, (int32_t)PercentPerceptual( value ) );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionAddLabel( menu, &row, TAB_COLUMN_WIDTH, TAB_ROW_HEIGHT );
    }
    // The row is destroyed on both paths, after the label has been added from it.
    control_definition_tDestroy( &row );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MenuAfflictions( menu_definition_t *menu, const entity_t *entity ) {
    bool wounded = false;
    bool poisoned = false;
    // Each step runs only if the one before succeeded; wounds come before poison, each line only
    // when nonzero.
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, TAB_COLUMN_WIDTH, TAB_CONTENT_HEIGHT, 0 ) !=
             SUCCESS ||
         MenuDefinitionAddTitle( menu, &server.manifest, "AFFLICTIONS" ) != SUCCESS ||
         MenuDefinitionAddHealthLine( menu, entity, ATTRIBUTE_WOUNDED, &wounded ) != SUCCESS ||
         MenuDefinitionAddHealthLine( menu, entity, ATTRIBUTE_POISONED, &poisoned ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // With neither attribute nonzero one plain row says so, so the column never holds its title
    // alone.
    if ( !wounded && !poisoned ) {
        control_definition_t row;
        control_definition_tInit( &row );
        int32_t result = control_definition_tCreate( &row );
        if ( result == SUCCESS ) {
            result = AddPlainLabel( menu, &row, "No afflictions", TAB_COLUMN_WIDTH, TAB_ROW_HEIGHT );
        }
        control_definition_tDestroy( &row );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // The column is closed only on success; the failure returns above leave it open.
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

// The left column's lines about the body: attribute rows, stamina, spirit,
// temperature, sleep and fire.
static int32_t HealthCondition( menu_definition_t *menu, control_definition_t *row, const entity_t *examined ) {
    const bool alive = EntityIsAlive( examined );
    // Moving means alive and not rooted; a rooted living thing skips hunger, sleepiness, the
    // separator, stamina and the sleeping line.
    const bool moving = alive && ( examined->flags & ENTITY_FLAG_ROOTED ) == 0;
    int32_t result = SUCCESS;
    if ( moving ) {
        result = MenuDefinitionAddHealthLine( menu, examined, ATTRIBUTE_HUNGER, NULL );
        if ( result == SUCCESS ) {
            result = MenuDefinitionAddHealthLine( menu, examined, ATTRIBUTE_SLEEPINESS, NULL );
        }
    } else if ( !alive ) {
        // Remains show how broken they are in place of hunger and sleepiness.
        result = MenuDefinitionAddHealthLine( menu, examined, ATTRIBUTE_BROKEN, NULL );
    }
    // The separator follows only when an attribute row was added above it.
    if ( result == SUCCESS && ( moving || !alive ) ) {
        result = MenuDefinitionAddLine( menu );
    }
    if ( result == SUCCESS && moving ) {
        result = MenuDefinitionAddStatLine( menu, "Stamina", examined->stamina );
    }
    // Spirit shows for any sentient entity, whether alive or not.
    if ( result == SUCCESS && ( examined->flags & ENTITY_FLAG_SENTIENT ) != 0 ) {
        result = MenuDefinitionAddStatLine( menu, "Spirit", examined->spirit );
    }
    if ( result == SUCCESS ) {
        ControlDefinitionEmpty( row );
        // %.0f rounds to whole degrees, e.g. 21.6 shows as "Temperature: 22 degrees".
        result = MStringPrintf2( true, &row->text, "Temperature: %.0f degrees",
                                 (double)examined->matters.temperature );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionAddLabel( menu, row, TAB_COLUMN_WIDTH, TAB_ROW_HEIGHT );
    }
    // Only a moving entity can show as sleeping; a rooted or dead one never gets this row.
    if ( result == SUCCESS && moving && !EntityIsConscious( examined ) ) {
        result = AddPlainLabel( menu, row, "Sleeping", TAB_COLUMN_WIDTH, TAB_ROW_HEIGHT );
    }
    if ( result == SUCCESS && examined->burning != 0 ) {
        result = AddPlainLabel( menu, row, "On fire", TAB_COLUMN_WIDTH, TAB_ROW_HEIGHT );
    }
    if ( result == SUCCESS && !alive ) {
        // What the remains are made of now: cooked, charred, soaked, burning.
        ControlDefinitionEmpty( row );
        result = EntityGetMatterStateDescription( examined, &row->text );
        // An empty description, with nothing to say of the matter, adds no row.
        if ( result == SUCCESS && !MStringIsEmpty( &row->text ) ) {
            RaiseFirstLetter( &row->text );
            result = MenuDefinitionAddLabel( menu, row, TAB_COLUMN_WIDTH, TAB_ROW_HEIGHT );
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t TabHealth( InteractiveSocket *socket, entity_t *player, entity_t *examined, int32_t examined_handle,
                   menu_definition_t *menu, MString *error ) {
    bool shown = false;
    // written=true: an open spell here is shown in the editor from the written spells, read only.
    if ( TabSpellEditor( socket, player, examined, examined_handle, menu, true, error, &shown ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( shown ) {
        return SUCCESS;
    }
    control_definition_t row;
    control_definition_tInit( &row );
    int32_t result = control_definition_tCreate( &row );
    if ( result == SUCCESS ) {
        // Two columns 70 apart: condition on the left, afflictions or spell details on the right.
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, TAB_CONTENT_WIDTH, TAB_CONTENT_HEIGHT, 0 );
    }
    if ( result == SUCCESS ) {
        MenuCurrentContainerSetSpacing( menu, NULL, TAB_COLUMN_SPACING, 0 );
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, TAB_COLUMN_WIDTH, TAB_CONTENT_HEIGHT,
                                           COLUMN_CHILDREN_CENTRED );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionAddTitle( menu, &server.manifest, "CONDITION" );
    }
    if ( result == SUCCESS ) {
        result = HealthCondition( menu, &row, examined );
    }
    if ( result == SUCCESS ) {
        // Learnable skills and energy storage follow the condition lines in the same left column.
        result = TagContainsLearnableSkillsMenu( player, examined, examined_handle, menu );
    }
    if ( result == SUCCESS ) {
        result = TagHasEnergyStorageMenu( examined, menu );
    }
    const bool written = ( examined->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) != 0;
    // Only entities flagged with written spells list them, at the bottom of the left column.
    if ( result == SUCCESS && written ) {
        result = SpellOverviewLeftPaneWrittenSpells( socket, player, examined, examined_handle, menu, error );
    }
    control_definition_tDestroy( &row );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // An error text from the written-spells list ends the tab here, with the left column and the
    // row of columns still open.
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    MenuDefinitionStackEnd( menu, NULL );
    // Right column: afflictions for the living, details of the previewed written spell for remains
    // that have written spells, and nothing for other remains.
    if ( EntityIsAlive( examined ) ) {
        result = MenuAfflictions( menu, examined );
    } else if ( written ) {
        result = SpellOverviewRightPane( socket, player, examined, examined_handle, menu, true, error );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The right pane may return with an error text and its own column open; the outer stack is
    // then left open too.
    if ( MStringIsEmpty( error ) ) {
        MenuDefinitionStackEnd( menu, NULL );
    }
    return SUCCESS;
}

// --- Dezav ---------------------------------------------------------------------------------

#define SPELL_LIST_ID 2
// Control ids set on the spell list's scrollable and on the details column; SPELL_LIST_ID is the
// value 2 defined just above.
#define SPELL_DETAILS_ID 3
#define ADD_ICON "data\\images\\ui\\add.png"
// Script run by a locked row: shows a message naming the skill level required, the name coming
// from SkilledActionLock.
#define LOCKED_ACTION "message text( \"Skill required: %s\" ); message new line; show message;"
// Script run by a spell row: stores the spell's name in the player's "preview spell" text and
// requests a menu update.
#define PREVIEW_ACTION "player set text( \"preview spell\", \"%s\" );  universal menu update;"

// Looks a resource up in the server manifest by its file name; RESOURCE_ID_INVALID when the name
// cannot be copied.
static int32_t ResourceId( const char *name ) {
    MString key;
    MStringInit( &key );
    const int32_t id =
        MStringCopyChars( &key, name ) == SUCCESS ? ManifestGetResourceId( &server.manifest, &key ) : RESOURCE_ID_INVALID;
    MStringDestroy( &key );
    return id;
}

// The pane's frame: the column, its title and the scrollable list, current.
static int32_t SpellListStart( menu_definition_t *menu, const char *title ) {
    // Leaves two stacks open, the column and its scrollable list; callers close both with two
    // MenuDefinitionStackEnd calls.
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, TAB_COLUMN_WIDTH, TAB_CONTENT_HEIGHT, 0 ) !=
             SUCCESS ||
         MenuDefinitionAddTitle( menu, &server.manifest, title ) != SUCCESS ||
         MenuDefinitionStackStartScrollable( menu, TAB_COLUMN_WIDTH, SKILLS_DISCIPLINES_HEIGHT, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The scrollable list, just started, is the current control, so the id and spacing go on the
    // list and not on the column.
    MenuCurrentControlSetId( menu, SPELL_LIST_ID );
    MenuCurrentContainerSetSpacing( menu, NULL, 0, 2 );
    return SUCCESS;
}

// The level granting the skilled action: whether the player has it, and its
// name for the lock message.
static int32_t SkilledActionLock( const entity_t *player, int32_t action, bool *allowed, MString *level ) {
    // A skilled action that no binary skill grants (index -1) is never allowed; the level name is
    // still asked for with that index.
    const int32_t index = SkillTreeGetBinaryIndexForSkilledAction( &server.skill_tree, action );
    *allowed = index != -1 && EntityHasBinarySkill( player, index );
    // The name is appended to level, so the caller passes an empty string.
    if ( SkillTreeAppendSkillLevelNameForBinaryIndex( &server.skill_tree, index, level ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// One spell's row of the holder's own spells.
static int32_t SpellRow( menu_definition_t *menu, control_definition_t *row, const entity_t *holder, bool own,
                         const MString *spell, const MString *preview, MString *error ) {
    int32_t icon = RESOURCE_ID_INVALID;
    // A spell the holder cannot resolve sets an error text; the row is then skipped with SUCCESS
    // and the caller's loop stops on that error.
    if ( InteractionSpellGetTextureResourceId( spell, &icon, false, error, holder ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    ControlDefinitionEmpty( row );
    int32_t result = MStringCopy( &row->text, spell );
    if ( result == SUCCESS ) {
        RaiseFirstLetter( &row->text );
        // A trailing " *" marks a spell for which the holder has an event with that script name.
        if ( EntityHasEventWithScriptName( holder, spell ) ) {
            result = MStringAppendChars( &row->text, " *" );
        }
    }
    if ( result == SUCCESS ) {
        result = MStringPrintf2( true, &row->action, PREVIEW_ACTION, MStringText( spell ) );
    }
    // Only the player's own spells can be dragged: the drag action carries the spell's name as a
    // text, and 8 is the drop-zone mask given to it.
    if ( result == SUCCESS && own ) {
        result = MStringPrintf2( true, &row->drag_action, "name : text = \"%s\"", MStringText( spell ) );
        row->drag_target_zone_mask = 8;
    }
    if ( result == SUCCESS ) {
        // The last argument is true only for the row whose spell equals the previewed one.
        result = MenuDefinitionAddIconLabelCombo( menu, row, icon, true, true, MStringIsEqual( spell, preview ) );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t SpellOverviewLeftPane( InteractiveSocket *socket, entity_t *player, entity_t *examined,
                               int32_t examined_handle, menu_definition_t *menu, MString *error ) {
    // own: the player examines itself, so the list is its known spells and the rows can be
    // dragged; otherwise the list shows the examined entity's enchantments.
    const bool own = examined == player;
    bool enchanting = false;
    bool imprinting = false;
    MString k6;
    MString k5;
    MString preview;
    MArray spells;
    MStringInit( &k6 );
    MStringInit( &k5 );
    MStringInit( &preview );
    MArrayInit( &spells );
    control_definition_t row;
    control_definition_tInit( &row );
    int32_t result = control_definition_tCreate( &row );
    if ( result == SUCCESS ) {
        result = MArrayCreate( &spells, sizeof( MString ), &mstring_class_methods );
    }
    if ( result == SUCCESS ) {
        // k6 receives the name of the level granting enchanting and k5 that for imprinting basics;
        // only locked rows use them, in their messages.
        result = SkilledActionLock( player, SKILLED_ACTION_ENCHANTING, &enchanting, &k6 );
    }
    if ( result == SUCCESS ) {
        result = SkilledActionLock( player, SKILLED_ACTION_IMPRINTING_BASICS, &imprinting, &k5 );
        // imprinting is then taken from EntityHasSkilledAction, replacing the lock's answer; the
        // call above still serves to fill k5.
        imprinting = EntityHasSkilledAction( player, SKILLED_ACTION_IMPRINTING_BASICS );
    }
    if ( result == SUCCESS ) {
        result = SpellListStart( menu, own ? "KNOWN SPELLS" : "ENCHANTMENTS" );
    }
    bool stop = false;
    // Only sentient entities have spells listed; any other gets only the enchant row.
    if ( result == SUCCESS && ( examined->flags & ENTITY_FLAG_SENTIENT ) != 0 ) {
        result = ReadTextVariable( socket, SPELL_EDIT_VARIABLE_PREVIEW, &preview, error );
        if ( result == SUCCESS ) {
            result = InteractionListSpells( examined, &spells, false, error );
        }
        // The loop stops at the first failure or error text, so no later spell is shown after one
        // that cannot be resolved.
        for ( int32_t i = 0; result == SUCCESS && MStringIsEmpty( error ) && i < MArraySize( &spells ); i++ ) {
            result = SpellRow( menu, &row, examined, own, &MARRAY_AT( &spells, MString, i ), &preview, error );
        }
        // stop: an error text from reading or listing; no closing row is added then, and the two
        // list stacks stay open.
        stop = !MStringIsEmpty( error );
        if ( result == SUCCESS && !stop ) {
            ControlDefinitionEmpty( &row );
            // The player may always create spells for itself, but adds an enchantment to another
            // sentient only with imprinting basics; otherwise a locked row names the level needed.
            if ( own || imprinting ) {
                result = MStringCopyChars( &row.text, own ? "Create a new spell" : "Add a new enchantment" );
                if ( result == SUCCESS ) {
                    // The action empties open_spell and creates a spell into it; the same action
                    // is then completed by InteractiveSocketGetSpellEditorOpenSpellAction.
                    result = MStringCopyChars( &row.action, "open_spell : text = \"\"; create_spell( open_spell ); " );
                }
                if ( result == SUCCESS ) {
                    result = InteractiveSocketGetSpellEditorOpenSpellAction( &row.action );
                }
            } else {
                result = MStringCopyChars( &row.text, "Add a new enchantment [locked]" );
                if ( result == SUCCESS ) {
                    result = MStringPrintf2( true, &row.action, LOCKED_ACTION, MStringText( &k5 ) );
                }
            }
        }
    } else if ( result == SUCCESS ) {
        ControlDefinitionEmpty( &row );
        if ( enchanting ) {
            // Non-sentient entity: a row to enchant it, whose action selects it by handle and
            // augments it to sentient, or a locked row naming the enchanting level.
            result = MStringPrintf2( true, &row.text, "Enchant the %s", EntityGetName( examined ) );
            if ( result == SUCCESS ) {
                result = MStringPrintf2( true, &row.action,
                                         "select_id( %d ); augment( sentient ); universal menu update;",
                                         examined_handle );
            }
        } else {
            result = MStringPrintf2( true, &row.text, "Enchant the %s [locked]", EntityGetName( examined ) );
            if ( result == SUCCESS ) {
                result = MStringPrintf2( true, &row.action, LOCKED_ACTION, MStringText( &k6 ) );
            }
        }
    }
    if ( result == SUCCESS && !stop ) {
        // The closing row carries the add icon and ends the list in every case that reached here
        // without an error text.
        result = MenuDefinitionAddIconLabelCombo( menu, &row, ResourceId( ADD_ICON ), true, true, false );
    }
    control_definition_tDestroy( &row );
    MArrayDestroy( &spells );
    MStringDestroy( &preview );
    MStringDestroy( &k5 );
    MStringDestroy( &k6 );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !stop ) {
        MenuDefinitionStackEnd( menu, NULL );
        MenuDefinitionStackEnd( menu, NULL );
    }
    return SUCCESS;
}

int32_t SpellOverviewLeftPaneWrittenSpells( InteractiveSocket *socket, entity_t *player, entity_t *examined,
                                            int32_t examined_handle, menu_definition_t *menu, MString *error ) {
    (void)player;
    (void)examined_handle;
    MString preview;
    MArray spells;
    MStringInit( &preview );
    MArrayInit( &spells );
    control_definition_t row;
    control_definition_tInit( &row );
    int32_t result = control_definition_tCreate( &row );
    if ( result == SUCCESS ) {
        result = MArrayCreate( &spells, sizeof( MString ), &mstring_class_methods );
    }
    if ( result == SUCCESS ) {
        result = ReadTextVariable( socket, SPELL_EDIT_VARIABLE_PREVIEW, &preview, error );
    }
    // An error text from reading the preview stops before the list is opened, so nothing is left
    // to close.
    bool stop = !MStringIsEmpty( error );
    if ( result == SUCCESS && !stop ) {
        result = SpellListStart( menu, "WRITTEN SPELLS" );
    }
    if ( result == SUCCESS && !stop ) {
        // Written spells are listed from the examined entity's parser functions, not from
        // InteractionListSpells.
        result = ParserListFunctions( examined, &spells, true );
    }
    for ( int32_t i = 0; result == SUCCESS && !stop && i < MArraySize( &spells ); i++ ) {
        const MString *spell = &MARRAY_AT( &spells, MString, i );
        int32_t icon = RESOURCE_ID_INVALID;
        bool found = false;
        result = EntitySpellGetTextureResourceId( examined, spell, &icon, &found, true );
        // The first name whose script cannot be found ends the list with an error text, leaving
        // both list stacks open.
        if ( result == SUCCESS && !EntitySpellFind( examined, spell, true, NULL ) ) {
            // Written spells come from saves: a name without its script.
            stop = true;
            result = MStringPrintf2( true, error, "spell '%s' not found", MStringText( spell ) );
            break;
        }
        ControlDefinitionEmpty( &row );
        if ( result == SUCCESS ) {
            result = MStringCopy( &row.text, spell );
        }
        if ( result == SUCCESS ) {
            RaiseFirstLetter( &row.text );
            result = MStringPrintf2( true, &row.action, PREVIEW_ACTION, MStringText( spell ) );
        }
        if ( result == SUCCESS ) {
            // Written rows get no drag action, unlike the player's own spell rows.
            result = MenuDefinitionAddIconLabelCombo2( menu, &row, icon, true, true, true,
                                                       MStringIsEqual( spell, &preview ) );
        }
    }
    control_definition_tDestroy( &row );
    MArrayDestroy( &spells );
    MStringDestroy( &preview );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Both list stacks, the scrollable and the column, are closed only when no error text stopped
    // the list.
    if ( !stop ) {
        MenuDefinitionStackEnd( menu, NULL );
        MenuDefinitionStackEnd( menu, NULL );
    }
    return SUCCESS;
}

int32_t SpellOverviewRightPane( InteractiveSocket *socket, entity_t *player, entity_t *examined,
                                int32_t examined_handle, menu_definition_t *menu, bool written, MString *error ) {
    MString preview;
    MStringInit( &preview );
    control_definition_t row;
    control_definition_tInit( &row );
    int32_t result = control_definition_tCreate( &row );
    if ( result == SUCCESS ) {
        // The details column is centred and carries SPELL_DETAILS_ID.
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, TAB_COLUMN_WIDTH, TAB_CONTENT_HEIGHT,
                                           COLUMN_CHILDREN_CENTRED );
    }
    if ( result == SUCCESS ) {
        MenuCurrentControlSetId( menu, SPELL_DETAILS_ID );
        result = MenuDefinitionAddTitle( menu, &server.manifest, "SPELL DETAILS" );
    }
    if ( result == SUCCESS ) {
        result = ReadTextVariable( socket, SPELL_EDIT_VARIABLE_PREVIEW, &preview, error );
    }
    const bool stop = !MStringIsEmpty( error );
    // No spell previewed yet: a prompt in place of details. Otherwise written is passed on to
    // InteractionListScriptDetails, for written spells or for own ones.
    if ( result == SUCCESS && !stop && MStringIsEmpty( &preview ) ) {
        result = AddPlainLabel( menu, &row, "Select a spell in the left pane", TAB_COLUMN_WIDTH, TAB_ROW_HEIGHT );
    } else if ( result == SUCCESS && !stop ) {
        result = InteractionListScriptDetails( player, examined, examined_handle, &preview, menu, written, error );
    }
    control_definition_tDestroy( &row );
    MStringDestroy( &preview );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // An error text from the details leaves the column open.
    if ( MStringIsEmpty( error ) ) {
        MenuDefinitionStackEnd( menu, NULL );
    }
    return SUCCESS;
}

int32_t TabDezav( InteractiveSocket *socket, entity_t *player, entity_t *examined, int32_t examined_handle,
                  menu_definition_t *menu, MString *error ) {
    bool shown = false;
    // written=false: an open spell is edited among the examined entity's own spells.
    if ( TabSpellEditor( socket, player, examined, examined_handle, menu, false, error, &shown ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( shown ) {
        return SUCCESS;
    }
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, TAB_CONTENT_WIDTH, TAB_CONTENT_HEIGHT, 0 ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MenuCurrentContainerSetSpacing( menu, NULL, TAB_COLUMN_SPACING, 0 );
    if ( SpellOverviewLeftPane( socket, player, examined, examined_handle, menu, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // An error text from the left pane ends the tab before the right pane, leaving the outer stack
    // open.
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    if ( SpellOverviewRightPane( socket, player, examined, examined_handle, menu, false, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MStringIsEmpty( error ) ) {
        MenuDefinitionStackEnd( menu, NULL );
    }
    return SUCCESS;
}

// --- Skills ---------------------------------------------------------------------------------


static int32_t SkillsDisciplines( menu_definition_t *menu, control_definition_t *row, const MString *discipline ) {
    // One selectable row per skill family, in the tree's order, inside a scrollable list under the
    // DISCIPLINES title.
    const SkillTree *tree = &server.skill_tree;
    MString action;
    MStringInit( &action );
    int32_t result = MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, TAB_COLUMN_WIDTH, TAB_CONTENT_HEIGHT, 0 );
    if ( result == SUCCESS ) {
        result = MenuDefinitionAddTitle( menu, &server.manifest, "DISCIPLINES" );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionStackStartScrollable( menu, TAB_COLUMN_WIDTH, SKILLS_DISCIPLINES_HEIGHT, 0 );
    }
    if ( result == SUCCESS ) {
        MenuCurrentContainerSetSpacing( menu, NULL, 0, 2 );
    }
    for ( int32_t f = 0; result == SUCCESS && f < SkillTreeGetNumberOfSkillFamilies( tree ); f++ ) {
        const SkillFamily *family = SkillTreeGetSkillFamilyNameByIndex( tree, f );
        // Choosing a discipline also empties "open skill", so a skill of the previous discipline
        // does not stay chosen; the script then runs universal menu.
        result = MStringPrintf2( true, &action,
                                 "player set text( \"open discipline\", \"%s\" ); player set text( \"open skill\", "
                                 "\"\" ); universal menu;",
                                 MStringText( &family->name ) );
        if ( result == SUCCESS ) {
            result = AddChoiceRow( menu, row, &family->name, &action, MStringIsEqual( &family->name, discipline ) );
        }
    }
    MStringDestroy( &action );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Closes the scrollable list and then the column, in reverse order of their starts.
    MenuDefinitionStackEnd( menu, NULL );
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

// The chosen family's skills with the examined entity's level in each.
static int32_t SkillsOfFamily( menu_definition_t *menu, control_definition_t *row, const entity_t *examined,
                               const SkillFamily *family, const MString *skill_name ) {
    MString text;
    MString action;
    MStringInit( &text );
    MStringInit( &action );
    int32_t result = SUCCESS;
    for ( int32_t i = 0; result == SUCCESS && i < MArraySize( &family->skills ); i++ ) {
        const Skill *skill = SkillFamilyGetSkillByIndex( family, i );
        // Level 0 means not learned: the row shows the skill's name with "(unexplored)"; a higher
        // level shows that level's name.
        const int32_t level = EntityGetSkillLevelDirect( examined, skill );
        MStringEmpty( &text );
        if ( level > 0 ) {
            result = SkillAppendSkillLevelNameDirect( skill, level, &text );
        } else {
            result = MStringPrintf2( true, &text, "%s (unexplored)", MStringText( &skill->name ) );
        }
        if ( result == SUCCESS ) {
            result = MStringPrintf2( true, &action, "player set text( \"open skill\", \"%s\" ); universal menu;",
                                     MStringText( &skill->name ) );
        }
        if ( result == SUCCESS ) {
            // The row is chosen when its skill's name equals the "open skill" text; the action
            // sets that text to this skill.
            result = AddChoiceRow( menu, row, &text, &action, MStringIsEqual( &skill->name, skill_name ) );
        }
    }
    MStringDestroy( &action );
    MStringDestroy( &text );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The description of the chosen family, or of its chosen skill with its
// number of levels; nothing when either names nothing.
static int32_t SkillsInformation( menu_definition_t *menu, control_definition_t *row, const SkillFamily *family,
                                  const MString *skill_name ) {
    const Skill *skill = NULL;
    // A skill name that the family lacks shows nothing, rather than falling back to the family's
    // description.
    if ( family != NULL && !MStringIsEmpty( skill_name ) ) {
        skill = SkillFamilyGetSkillByName( family, MStringText( skill_name ) );
        if ( skill == NULL ) {
            return SUCCESS;
        }
    }
    // Without a family (no discipline, or one the tree lacks) the information list stays empty.
    if ( family == NULL ) {
        return SUCCESS;
    }
    ControlDefinitionEmpty( row );
    int32_t result = SUCCESS;
    if ( skill == NULL ) {
        result = MStringCopy( &row->text, &family->description );
    } else {
        result = MStringCopy( &row->text, &skill->description );
        if ( result == SUCCESS ) {
            result = MStringAppendChars( &row->text, " Max level: " );
        }
        if ( result == SUCCESS ) {
            // Example: a skill with 3 levels ends with " Max level: III".
            result = RomanNumeralsAppend( &row->text, (uint16_t)SkillGetNumberOfLevels( skill ) );
        }
    }
    if ( result == SUCCESS ) {
        // The label fills the scrollable's width less 18 and is 340 high; unlike choice rows it is
        // padded by 9 on two sides only.
        result = MenuDefinitionAddLabel( menu, row, RowWidth( menu ), SKILLS_HALF_HEIGHT );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MenuLastControlSetPadding( menu, TAB_ROW_PADDING, TAB_ROW_PADDING, 0, 0 );
    return SUCCESS;
}

int32_t TabSkills( InteractiveSocket *socket, entity_t *examined, menu_definition_t *menu, MString *error ) {
    MString discipline;
    MString skill;
    MStringInit( &discipline );
    MStringInit( &skill );
    control_definition_t row;
    control_definition_tInit( &row );
    int32_t result = control_definition_tCreate( &row );
    if ( result == SUCCESS ) {
        // "open skill" is read only if "open discipline" set no error; either error ends the tab
        // here with nothing opened.
        result = ReadTextVariable( socket, "open discipline", &discipline, error );
    }
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        result = ReadTextVariable( socket, "open skill", &skill, error );
    }
    if ( result != SUCCESS || !MStringIsEmpty( error ) ) {
        control_definition_tDestroy( &row );
        MStringDestroy( &skill );
        MStringDestroy( &discipline );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // A typed command can set any text: a name the tree lacks chooses nothing.
    const SkillFamily *family = MStringIsEmpty( &discipline )
                                    ? NULL
                                    : SkillTreeGetSkillFamilyByName( &server.skill_tree, MStringText( &discipline ) );
    // Layout: the disciplines column on the left; on the right a column holding a SKILLS list and
    // an INFORMATION list, each 340 high.
    result = MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, TAB_CONTENT_WIDTH, TAB_CONTENT_HEIGHT, 0 );
    if ( result == SUCCESS ) {
        MenuCurrentContainerSetSpacing( menu, NULL, TAB_COLUMN_SPACING, 0 );
        result = SkillsDisciplines( menu, &row, &discipline );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, TAB_COLUMN_WIDTH, TAB_CONTENT_HEIGHT, 0 );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionAddTitle( menu, &server.manifest, "SKILLS" );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionStackStartScrollable( menu, TAB_COLUMN_WIDTH, SKILLS_HALF_HEIGHT, 0 );
    }
    if ( result == SUCCESS ) {
        MenuCurrentContainerSetSpacing( menu, NULL, 0, 2 );
        // No discipline chosen: a prompt. A discipline the tree lacks leaves the skills list
        // empty.
        if ( MStringIsEmpty( &discipline ) ) {
            result = AddPlainLabel( menu, &row, "Select a discipline in the left pane.", RowWidth( menu ),
                                    TAB_ROW_HEIGHT );
        } else if ( family != NULL ) {
            result = SkillsOfFamily( menu, &row, examined, family, &skill );
        }
    }
    if ( result == SUCCESS ) {
        // The skills list is closed before the INFORMATION title, so the title sits in the right
        // column below it.
        MenuDefinitionStackEnd( menu, NULL );
        result = MenuDefinitionAddTitle( menu, &server.manifest, "INFORMATION" );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionStackStartScrollable( menu, TAB_COLUMN_WIDTH, SKILLS_HALF_HEIGHT, 0 );
    }
    if ( result == SUCCESS ) {
        // The same row is reused once more; family may be NULL here, which SkillsInformation
        // answers with nothing.
        result = SkillsInformation( menu, &row, family, &skill );
    }
    control_definition_tDestroy( &row );
    MStringDestroy( &skill );
    MStringDestroy( &discipline );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MenuDefinitionStackEnd( menu, NULL );  // INFORMATION
    MenuDefinitionStackEnd( menu, NULL );  // the right column
    MenuDefinitionStackEnd( menu, NULL );  // the two columns
    return SUCCESS;
}
