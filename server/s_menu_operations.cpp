// The spell editor's panes, its spell lines as widgets, the fragment palette and the two editors of the right pane;
// the details panel of a spell and what learning it takes.
#include "s_menu_operations.h"

#include <cstring>

#include "cs_error.h"
#include "cs_manifest.h"
#include "cs_marray_string.h"
#include "cs_ms_analyze.h"
#include "cs_ms_edit.h"
#include "cs_ms_getters.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_token.h"
#include "cs_vm_menu.h"
#include "s_entity_scripting.h"
#include "s_entity_queries.h"
#include "s_entity_skills.h"
#include "s_entity_static.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_skill_tree.h"
#include "s_vm_hud.h"
#include "s_vm_spell_edit.h"

// The error module record of this file; the only error macro used below is ERROR_PUSH_TRACE inside
// Fail.
static const error_module_t error_module[] = { "server\\s_menu_operations.cpp" };

// The horizontal stack that holds both panes: 745 + 70 + 745 = 1560, where 70 is the spacing
// SpellEditorBothPanes sets between the two panes.
#define EDITOR_WIDTH 1560
#define EDITOR_HEIGHT 820
// Each pane is a vertical stack this wide, filled by a title and then a scrollable area of the
// same width.
#define PANE_WIDTH 745
#define PANE_HEIGHT 820
// The scroll height of the left list and of the right editor area, 60 less than a pane's height,
// which leaves room for the pane's title above it.
#define LIST_HEIGHT 760
#define BREADCRUMB_HEIGHT 40
// The palette's scroll height is less than LIST_HEIGHT because the breadcrumb row (40) and a
// separator line sit above it in the same pane.
#define PALETTE_HEIGHT 678
#define ROW_HEIGHT 40
// Height of the indented rows under a spell line's main row, such as a declaration's value or one
// argument of a call.
#define BLOCK_ROW_HEIGHT 58
// An indented row is INDENT narrower than its block and padded by INDENT on the left, so it still
// ends at the block's right edge.
#define INDENT 60
#define ICON_SIZE 40
// Style value written both on a selected line's block and on its indented rows, so the whole block
// is drawn as one selection.
#define STYLE_SELECTED 128
// Alignment passed to the scrollable right areas, the fragment palette and the two editors.
#define ALIGN_CENTRE 3

// The names the commands give the states; the scripts know them as numbers.
static const char *const state_names[] = { NULL,
                                           "IS_MENU_STATE_SPELL_EDITOR_ROOT",
                                           "IS_MENU_STATE_SPELL_EDITOR_CATEGORY",
                                           "IS_MENU_STATE_SPELL_EDITOR_OWN_SPELLS",
                                           "IS_MENU_STATE_SPELL_EDITOR_PROTOTYPE_EDIT",
                                           "IS_MENU_STATE_SPELL_EDITOR_SINGLE_LINE_EDIT" };

// The letter an inserted extra's text carries, by extra index.
static const char extra_letters[ SCRIPT_EXTRA_TOTAL_INSERTABLE ] = { 'l', 'i', 's', 'f' };
// Indexes into extra_letters, parser_static.extra_names and parser_static.extra_icon_paths: 0
// label 'l', 1 number 'i', 2 text 's', 3 fractional 'f'.
#define EXTRA_LABEL 0
#define EXTRA_NUMBER 1
#define EXTRA_TEXT 2
#define EXTRA_FRACTIONAL 3

// --- Helpers --------------------------------------------------------------------------------

static int32_t Fail( void ) {
    // Every failure in this file returns through here, so each level of a failing call chain
    // pushes its own trace entry before handing back 1.
    ERROR_PUSH_TRACE();
    return 1;
}

// The string class methods make MArrayDestroy destroy each MString the array holds, so callers
// free a name list with one call.
static void StringArrayCreate( MArray *array ) { MArrayCreate( array, sizeof( MString ), &mstring_class_methods ); }

static int32_t RefreshAction( MString *action, int32_t state, int32_t extra ) {
    // state indexes state_names directly and state_names has a NULL first slot, so the assert
    // keeps the index on a named state.
    M_ASSERT( state >= IS_MENU_STATE_SPELL_EDITOR_ROOT && state <= IS_MENU_STATE_SPELL_EDITOR_SINGLE_LINE_EDIT );
    // The socket builds the command text that reopens the editor in the named state with extra as
    // its argument; the root and definition states are requested with -1 here, the own-spells
    // state with 0.
    if ( InteractiveSocketGetSpellEditorMenuRefreshAction( action, state_names[ state ], extra ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

// The manifest's id of prefix + name; RESOURCE_ID_INVALID when it lists none.
static int32_t IconId( const char *prefix, const MString *name, int32_t *id ) {
    MString path;
    MStringInit( &path );
    // A NULL name makes the prefix the whole path, as for the own-spells icon; an empty prefix
    // makes the name the whole path.
    int32_t result = MStringCopyChars( &path, prefix );
    if ( result == SUCCESS && name != NULL ) {
        result = MStringAppend( &path, name );
    }
    *id = result == SUCCESS ? ManifestGetResourceId( &server.manifest, &path ) : RESOURCE_ID_INVALID;
    // The path is freed on both the success and the failure path before the result is reported.
    MStringDestroy( &path );
    if ( result != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

// Empties the template's texts, commands and entries and restores its
// defaults; the builders then set what each control needs.
static void TemplateReset( control_definition_t *control_template, bool enabled ) {
    ControlDefinitionEmpty( control_template );
    // The template stores enabled as a 0/1 byte; disabled controls are how read-only editors are
    // drawn.
    control_template->enabled = enabled ? 1 : 0;
}

// Copies text (NULL: empty) into the template, raising its first letter when
// asked.
static int32_t TemplateText( control_definition_t *control_template, const char *text, bool capitalize ) {
    // A NULL caption is stored as an empty text, so builders can pass an absent caption without a
    // check.
    if ( MStringCopyChars( &control_template->text, text != NULL ? text : "" ) != SUCCESS ) {
        return Fail();
    }
    if ( capitalize ) {
        MStringCapitalize( &control_template->text );
    }
    return SUCCESS;
}

static int32_t TemplateTextString( control_definition_t *control_template, const MString *text, bool capitalize ) {
    if ( MStringCopy( &control_template->text, text ) != SUCCESS ) {
        return Fail();
    }
    if ( capitalize ) {
        MStringCapitalize( &control_template->text );
    }
    return SUCCESS;
}

// The parsers a spell of the holder is read with: the store that defines it
// (*local) and the common scripts behind it (*core, NULL for written spells
// and for a common script read on its own).
static void SpellParsers( const entity_t *holder, bool written, const MString *spell, const parser_t **core,
                          const parser_t **local ) {
    // The common scripts' parser is read up front because it serves both as the core of own spells
    // and as the fallback store.
    const parser_t *common = EntityScriptsCommonParser();
    const parser_t *store = NULL;
    // A written spell is only looked up when the holder's flag says it has written spells;
    // otherwise there is no store.
    if ( written ) {
        store = ( holder->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) ? EntityWrittenSpellsOrEmpty( holder ) : NULL;
    } else {
        // Own spells live in the holder's own parser, which only sentient holders have.
        store = ( holder->flags & ENTITY_FLAG_SENTIENT ) ? &holder->parser : NULL;
    }
    // The holder's store is chosen when it defines the spell, or when no spell is named at all
    // (spell NULL).
    if ( store != NULL && ( spell == NULL || SymbolTableFindFunctionSymbol( &store->symbol_table, spell ) != NULL ) ) {
        *local = store;
        *core = written ? NULL : common;
        return;
    }
    // Only a listed spell reaches here: an own spell's name that is a common
    // script (written spells never fall back).
    *local = written && store != NULL ? store : common;
    *core = NULL;
}

// A type of the spell's scope without the lookups' assertions: the ids come
// from spells.
static const VmType *FindType( const parser_t *core, const parser_t *local, int32_t type_id ) {
    vm_type_scope_t scope;
    // The scope looks in both parsers, so a type declared in either the core or the store is
    // found; an unknown id returns NULL and every caller checks for it.
    VmTypeScopeFromParsers( &scope, core, local );
    return VmTypeScopeFindById( &scope, type_id );
}

// Shorthand for the instruction set entity scripts are compiled with, used for category names,
// icons and callable descriptions.
static const InstructionSet *Set( void ) { return EntityScriptsInstructionSet(); }

// The icon of an insertable extra; start-up has read the extras' list files.
static int32_t ExtraIconId( int32_t extra, int32_t *id ) {
    // extra indexes the parser's icon list, which the second assert requires to hold exactly one
    // path per insertable extra.
    M_ASSERT( extra >= 0 && extra < SCRIPT_EXTRA_TOTAL_INSERTABLE );
    M_ASSERT( MArraySize( &parser_static.extra_icon_paths ) == SCRIPT_EXTRA_TOTAL_INSERTABLE );
    // The listed path is already complete, so it is passed with an empty prefix.
    if ( IconId( "", &MARRAY_AT( &parser_static.extra_icon_paths, const MString, extra ), id ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

// Appends a horizontal row w x 40 with a label h x 40 and leaves it open for
// its control.
static int32_t RowStart( menu_definition_t *menu, control_definition_t *control_template, const char *caption,
                         int16_t w, int16_t h ) {
    // A row must be closed with RowEnd after its one control; until then every control added goes
    // into the row.
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, w, ROW_HEIGHT, 0 ) != SUCCESS ) {
        return Fail();
    }
    // The caption label takes h of the row's w, leaving the rest for the control that follows it.
    TemplateReset( control_template, true );
    if ( TemplateText( control_template, caption, false ) != SUCCESS ||
         MenuDefinitionAddLabel( menu, control_template, h, ROW_HEIGHT ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

// Closes the innermost open stack, the row that RowStart opened.
static void RowEnd( menu_definition_t *menu ) { MenuDefinitionStackEnd( menu, NULL ); }

// A label w x height with the text.
static int32_t AddLabel( menu_definition_t *menu, control_definition_t *control_template, const char *text,
                         int16_t w, int16_t height, bool enabled ) {
    // The template is reset first, so no text, action or entry from the previous control leaks
    // into this label.
    TemplateReset( control_template, enabled );
    if ( TemplateText( control_template, text, false ) != SUCCESS ||
         MenuDefinitionAddLabel( menu, control_template, w, height ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

// A centred 500 x 58 button.
static int32_t AddButton( menu_definition_t *menu, control_definition_t *control_template, const char *text,
                          const MString *action, bool enabled ) {
    TemplateReset( control_template, enabled );
    // The action is copied into the template, so the caller may rewrite its action string for the
    // next button.
    if ( TemplateText( control_template, text, false ) != SUCCESS ||
         MStringCopy( &control_template->action, action ) != SUCCESS ||
         SimpleMenuAddButtonCentered( menu, control_template ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

static int32_t AddOkButton( menu_definition_t *menu, control_definition_t *control_template, MString *action ) {
    // OK returns the editor to its root state; action is only scratch and its previous contents
    // are overwritten.
    if ( RefreshAction( action, IS_MENU_STATE_SPELL_EDITOR_ROOT, -1 ) != SUCCESS ||
         AddButton( menu, control_template, "OK", action, true ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

static int16_t CurrentInnerWidth( menu_definition_t *menu ) {
    bool success = false;
    // The open container is the stack most recently started and not yet ended.
    const control_definition_t *container = MenuDefinitionFindAndValidateCurrentContainer( menu, &success );
    M_ASSERT( container != NULL );
    // Rows and blocks size themselves from this width, so they fit whichever container is open
    // when they are built.
    return ControlGetInnerWidth( container );
}

// The title row of a pane.
static int32_t AddTitle( menu_definition_t *menu, const char *title ) {
    // Titles go through the manifest, which the menu needs for the title's resources.
    if ( MenuDefinitionAddTitle( menu, &server.manifest, title ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

// --- The editor's state -----------------------------------------------------------------------

bool InteractiveSocketIsInstructionCategoryVisible( int32_t category ) {
    M_ASSERT( category >= 0 && category < SPELL_EDITOR_CATEGORY_QTY );
    // Only categories 3 to 5 and 8 to 17 are shown; for example 7 gives false and 9 gives true,
    // and 0 to 2, 6 and anything from 18 up stay hidden.
    return ( category >= 3 && category <= 5 ) || ( category >= 8 && category <= 17 );
}

const Skill *SpellEditorCategorySkill( int32_t category ) {
    // Category ids come from commands, so an id outside the editor's range or the instruction
    // set's count yields NULL instead of failing an assertion.
    if ( category < 0 || category >= SPELL_EDITOR_CATEGORY_QTY || category >= InstructionSetCategoryCount( Set() ) ) {
        return NULL;
    }
    // The category's name in the instruction set doubles as the name of the skill that unlocks it.
    const MString *name = InstructionSetGetCategoryName( Set(), category );
    const SkillTree *tree = &server.skill_tree;
    // Families are searched in tree order and the first one with a skill of that name wins.
    for ( int32_t f = 0; f < SkillTreeGetNumberOfSkillFamilies( tree ); f++ ) {
        const Skill *skill =
            SkillFamilyGetSkillByName( SkillTreeGetSkillFamilyNameByIndex( tree, f ), MStringText( name ) );
        if ( skill != NULL ) {
            return skill;
        }
    }
    return NULL;
}

bool SpellEditorCategoryIsListed( const entity_t *player, int32_t category ) {
    if ( category < 0 || category >= SPELL_EDITOR_CATEGORY_QTY ||
         !InteractiveSocketIsInstructionCategoryVisible( category ) ) {
        return false;
    }
    const Skill *skill = SpellEditorCategorySkill( category );
    // A category without a skill, or whose skill has no levels, cannot be unlocked and so is never
    // listed.
    if ( skill == NULL || MArraySize( &skill->skill_levels ) == 0 ) {
        return false;
    }
    // Holding the skill's first level is what lists the category; ListCategory then shows the
    // fragments of each further level held.
    return EntityHasBinarySkill( player, MARRAY_AT( &skill->skill_levels, const SkillLevel, 0 ).binary_index );
}

static int32_t ReadNumber( InteractiveSocket *socket, const char *name, int32_t *value, MString *error ) {
    MString key;
    MStringInit( &key );
    // The variable's name is copied into an MString because the socket looks variables up by
    // MString key.
    int32_t result = MStringCopyChars( &key, name );
    if ( result == SUCCESS ) {
        // A variable the socket cannot read is reported through error while the call still returns
        // SUCCESS; callers check error after a successful read.
        result = InteractiveSocketGetNumberVariable( socket, &key, value, error );
    }
    MStringDestroy( &key );
    if ( result != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

int32_t SpellEditorViewCreate( spell_editor_view_t *view, InteractiveSocket *socket, const entity_t *player,
                               const entity_t *holder, const MString *spell, bool written, MString *error ) {
    // The view keeps these pointers without copying, so the socket, both entities and the spell
    // name must outlive it.
    view->socket = socket;
    view->player = player;
    view->holder = holder;
    view->spell = spell;
    view->written = written;
    // Defaults for a view that stops early: root state, no argument, nothing listed.
    view->state = IS_MENU_STATE_SPELL_EDITOR_ROOT;
    view->extra = -1;
    view->right_state = IS_MENU_STATE_SPELL_EDITOR_ROOT;
    view->body_lines = 0;
    // The lines array is created before any early return, so SpellEditorViewDestroy is valid on
    // every path out of this function.
    StringArrayCreate( &view->lines );
    // The socket starts without the two numbers: only the editor's own
    // commands set them, a player's typed one may set them to anything.
    if ( ReadNumber( socket, SPELL_EDIT_VARIABLE_MENU_STATE, &view->state, error ) != SUCCESS ) {
        return Fail();
    }
    // A problem reported in error ends the build without failing; the caller sees a non-empty
    // error and adds no panes.
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    bool found = false;
    // Lists the spell's compiled lines into view->lines, reading the written store or the holder's
    // own scripts as written asks.
    if ( EntityListScript( holder, spell, &view->lines, NULL, written, &found ) != SUCCESS ) {
        return Fail();
    }
    // A spell the holder does not have is reported by name in error, again as a successful return.
    if ( !found ) {
        MStringQuoted quoted;
        if ( MStringPrintf2( true, error, SPELL_EDIT_NO_SCRIPT, MStringQuote( spell, &quoted ) ) != SUCCESS ) {
            return Fail();
        }
        return SUCCESS;
    }
    // Only the category and single-line states carry an argument; in every other state extra stays
    // -1.
    if ( view->state == IS_MENU_STATE_SPELL_EDITOR_CATEGORY || view->state == IS_MENU_STATE_SPELL_EDITOR_SINGLE_LINE_EDIT ) {
        if ( ReadNumber( socket, SPELL_EDIT_VARIABLE_EXTRA, &view->extra, error ) != SUCCESS ) {
            return Fail();
        }
        if ( !MStringIsEmpty( error ) ) {
            return SUCCESS;
        }
    }
    // The compiler ends every spell with a return: listed last, it is no
    // line the player wrote, and an empty spell shows no line at all.
    view->body_lines = MArraySize( &view->lines ) - 2;
    if ( view->body_lines > 0 &&
         MStringIsEqualChars( &MARRAY_AT( &view->lines, const MString, view->body_lines ), "    return;\n" ) ) {
        view->body_lines--;
    }
    // What the right pane shows: a state whose argument names nothing the
    // tables hold, and a state the editor does not know, fall back to the
    // categories.
    const int32_t body_lines = view->body_lines;
    switch ( view->state ) {
    case IS_MENU_STATE_SPELL_EDITOR_CATEGORY:
        // A category the player cannot see, or a number that is no category, falls back to root.
        view->right_state =
            SpellEditorCategoryIsListed( player, view->extra ) ? view->state : IS_MENU_STATE_SPELL_EDITOR_ROOT;
        break;
    case IS_MENU_STATE_SPELL_EDITOR_SINGLE_LINE_EDIT:
        view->right_state =
            view->extra >= 0 && view->extra < body_lines ? view->state : IS_MENU_STATE_SPELL_EDITOR_ROOT;
        break;
    case IS_MENU_STATE_SPELL_EDITOR_OWN_SPELLS:
    case IS_MENU_STATE_SPELL_EDITOR_PROTOTYPE_EDIT:
        // These two states take no argument, so there is nothing to check.
        view->right_state = view->state;
        break;
    default:
        // Any unknown state, including one a typed command set, and the root state itself.
        view->right_state = IS_MENU_STATE_SPELL_EDITOR_ROOT;
        break;
    }
    return SUCCESS;
}

// Only the lines are owned; the socket, entities and spell stay with the caller.
void SpellEditorViewDestroy( spell_editor_view_t *view ) { MArrayDestroy( &view->lines ); }

// --- Panes ------------------------------------------------------------------------------------

int32_t SpellEditorBothPanes( InteractiveSocket *socket, const entity_t *player, const entity_t *holder,
                              int32_t selection_id, const MString *spell, menu_definition_t *menu, bool written,
                              MString *error ) {
    // Each builder does nothing and succeeds once error holds a message, so a chain of builders
    // stops at the first reported problem.
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    spell_editor_view_t view;
    // The view reads the state numbers and the spell's lines once, and both panes are built from
    // it.
    int32_t result = SpellEditorViewCreate( &view, socket, player, holder, spell, written, error );
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        bool success = false;
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, EDITOR_WIDTH, EDITOR_HEIGHT, 0 );
        if ( result == SUCCESS ) {
            // The 70-pixel gap between the two panes that EDITOR_WIDTH already counts.
            MenuCurrentContainerSetSpacing( menu, &success, 70, 0 );
            result = SpellEditorLeftPane( &view, menu, error );
        }
        if ( result == SUCCESS && MStringIsEmpty( error ) ) {
            // The right pane is built only when the left pane reported nothing, since a listing
            // error means the spell could not be read line by line.
            result = SpellEditorRightPane( &view, menu, selection_id, error );
        }
        if ( result == SUCCESS && MStringIsEmpty( error ) ) {
            MenuDefinitionStackEnd( menu, NULL );
        }
    }
    // The view is destroyed on every path, failed or not.
    SpellEditorViewDestroy( &view );
    if ( result != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

int32_t SpellEditorLeftPane( const spell_editor_view_t *view, menu_definition_t *menu, MString *error ) {
    // The pane is a vertical stack of the title and the scrollable list; it is closed only once
    // both are in.
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, PANE_WIDTH, PANE_HEIGHT, 0 ) != SUCCESS ||
         AddTitle( menu, "SCRIPT" ) != SUCCESS || SpellEditorLeftPaneScrollable( view, menu, error ) != SUCCESS ) {
        return Fail();
    }
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

// A scratch parser of the sentient set for compiling one line alone.
static void LineParserCreate( parser_t *line_parser ) {
    // The scratch parser is created once per pane and reused for every line; the caller frees it
    // with parser_tDestroy.
    parser_tInit( line_parser );
    parser_tCreate( line_parser );
    EntityScriptsConfigureParser( line_parser, 0 );
}

int32_t SpellEditorLeftPaneScrollable( const spell_editor_view_t *view, menu_definition_t *menu, MString *error ) {
    bool success = false;
    // The list scrolls within the pane below the title.
    if ( MenuDefinitionStackStartScrollable( menu, PANE_WIDTH, LIST_HEIGHT, 0 ) != SUCCESS ) {
        return Fail();
    }
    // The list is tagged with the left-list id so it can be told apart from the right pane's area.
    MenuCurrentControlSetId( menu, SPELL_EDITOR_LEFT_LIST_ID );
    // Rows of the list are 2 pixels apart vertically.
    MenuCurrentContainerSetSpacing( menu, &success, 0, 2 );

    // The template, line parser, tokens and message are scratch reused across all rows and freed
    // together at the end.
    control_definition_t control_template;
    control_definition_tInit( &control_template );
    control_definition_tCreate( &control_template );
    parser_t line_parser;
    LineParserCreate( &line_parser );
    MArray tokens;
    TokenArrayCreate( &tokens );
    MString message;
    MStringInit( &message );

    // The Definition row is drawn selected while the definition editor is open on the right.
    const bool definition = view->state == IS_MENU_STATE_SPELL_EDITOR_PROTOTYPE_EDIT;
    // The first row of the list is the spell's definition; clicking it opens the definition
    // editor.
    int32_t result = TemplateText( &control_template, "Definition", false );
    if ( result == SUCCESS ) {
        result = RefreshAction( &control_template.action, IS_MENU_STATE_SPELL_EDITOR_PROTOTYPE_EDIT, -1 );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionAddIconLabelCombo( menu, &control_template, DefaultSpellIconResourceId(), true, true,
                                                  definition );
    }
    const parser_t *core = NULL;
    const parser_t *store = NULL;
    // core and store are the parsers the spell is read with; they serve for looking up types and
    // callees of each line.
    SpellParsers( view->holder, view->written, view->spell, &core, &store );
    // Each line is compiled on its own against the common scripts for own spells and against
    // nothing for written spells.
    const parser_t *line_core = view->written ? NULL : EntityScriptsCommonParser();
    // The line editor's argument is the zero-based index of the selected line; -1 selects none.
    const int32_t selected =
        view->state == IS_MENU_STATE_SPELL_EDITOR_SINGLE_LINE_EDIT ? view->extra : -1;
    for ( int32_t i = 1; result == SUCCESS && i <= view->body_lines; i++ ) {
        result = ParseAndAnalyzeOneLine( line_core, &line_parser, &tokens, &MARRAY_AT( &view->lines, MString, i ),
                                         &message );
        // A listed line compiles alone, as the spell it came from compiled;
        // one that does not is reported, never analysed: the spell is a
        // player's (or a stored) text.
        if ( result == SUCCESS && !MStringIsEmpty( &message ) ) {
            // The compiler's message becomes the pane's error and no further rows are built.
            result = MStringCopy( error, &message );
            break;
        }
        if ( result == SUCCESS ) {
            // The tokens and line parser still hold the line just compiled, which the row is built
            // from.
            result = MenuDefinitionAddSpellLine( menu, core, store, &line_parser, &tokens, view->holder, i - 1,
                                                 view->spell, view->written, i - 1 == selected );
        }
    }
    MStringDestroy( &message );
    MArrayDestroy( &tokens );
    parser_tDestroy( &line_parser );
    control_definition_tDestroy( &control_template );
    // On failure the list's stack is left open; a reported error still closes it below.
    if ( result != SUCCESS ) {
        return Fail();
    }
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

// The right editor area (states 4 and 5): scrollable, id 6, centred.
static int32_t EditorAreaStart( menu_definition_t *menu ) {
    // Each editor area scrolls at the same size as the left list.
    if ( MenuDefinitionStackStartScrollable( menu, PANE_WIDTH, LIST_HEIGHT, ALIGN_CENTRE ) != SUCCESS ) {
        return Fail();
    }
    // The editor areas and the palette share the right-area id.
    MenuCurrentControlSetId( menu, SPELL_EDITOR_RIGHT_AREA_ID );
    return SUCCESS;
}

int32_t SpellEditorRightPane( const spell_editor_view_t *view, menu_definition_t *menu, int32_t selection_id,
                              MString *error ) {
    // The pane is one vertical stack whichever view fills it; it is closed at the very end.
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, PANE_WIDTH, PANE_HEIGHT, 0 ) != SUCCESS ) {
        return Fail();
    }
    control_definition_t control_template;
    control_definition_tInit( &control_template );
    control_definition_tCreate( &control_template );
    // Written spells are shown read only: all editing controls of the right pane are created
    // disabled.
    const bool editable = !view->written;
    int32_t result = SUCCESS;
    bool success = false;
    // The switch uses right_state, already checked against the tables, and not the raw state read
    // from the socket.
    switch ( view->right_state ) {
    case IS_MENU_STATE_SPELL_EDITOR_SINGLE_LINE_EDIT:
        // The single-line editor opens for written spells as well, only titled and enabled
        // differently.
        result = AddTitle( menu, view->written ? "VIEW FRAGMENT" : "EDIT FRAGMENT" );
        if ( result == SUCCESS ) {
            result = EditorAreaStart( menu );
        }
        if ( result == SUCCESS ) {
            // The line editor reads the argument as the zero-based line index
            // SpellEditorViewCreate already checked.
            result = SpellEditorListSingleLineEdit( menu, view->holder, view->written, editable, selection_id,
                                                    &control_template, view->extra, view->spell, error );
        }
        if ( result == SUCCESS ) {
            MenuDefinitionStackEnd( menu, NULL );
        }
        break;
    case IS_MENU_STATE_SPELL_EDITOR_PROTOTYPE_EDIT:
        result = AddTitle( menu, "SPELL DEFINITION" );
        if ( result == SUCCESS ) {
            result = EditorAreaStart( menu );
        }
        if ( result == SUCCESS ) {
            // The definition editor needs the player as well, whose skills decide whether
            // parameters can be added or removed.
            result = SpellEditorListPrototypeEdit( menu, view->player, view->holder, view->written, editable,
                                                   selection_id, &control_template, view->spell );
        }
        if ( result == SUCCESS ) {
            MenuDefinitionStackEnd( menu, NULL );
        }
        break;
    default:
        // Written spells get no palette: nothing can be inserted, so the pane only asks for a line
        // to be chosen.
        if ( view->written ) {
            result = AddTitle( menu, "VIEW FRAGMENT" );
            if ( result == SUCCESS ) {
                result = AddLabel( menu, &control_template, "Select a fragment in the left pane.", PANE_WIDTH,
                                   ROW_HEIGHT, true );
            }
            break;
        }
        result = AddTitle( menu, "SPELL FRAGMENTS" );
        if ( result == SUCCESS ) {
            // Below the title come the breadcrumb row, a separator line and then the palette.
            result = ListSpellPath( view, menu, &control_template );
        }
        if ( result == SUCCESS ) {
            result = MenuDefinitionAddLine( menu );
        }
        if ( result == SUCCESS ) {
            result = MenuDefinitionStackStartScrollable( menu, PANE_WIDTH, PALETTE_HEIGHT, ALIGN_CENTRE );
        }
        if ( result == SUCCESS ) {
            // The palette takes the same id as the editor areas; its rows are 2 pixels apart.
            MenuCurrentControlSetId( menu, SPELL_EDITOR_RIGHT_AREA_ID );
            MenuCurrentContainerSetSpacing( menu, &success, 0, 2 );
            // What the palette lists follows right_state: categories, one category's fragments or
            // the holder's own spells.
            result = SpellEditorListInsertAction( view, menu, &control_template );
        }
        if ( result == SUCCESS ) {
            MenuDefinitionStackEnd( menu, NULL );
        }
        break;
    }
    // The template is freed on every path.
    control_definition_tDestroy( &control_template );
    if ( result != SUCCESS ) {
        return Fail();
    }
    // Closes the pane's vertical stack opened at the top.
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

int32_t ListSpellPath( const spell_editor_view_t *view, menu_definition_t *menu,
                       control_definition_t *control_template ) {
    const int32_t state = view->right_state;
    // Only the palette's three states have a breadcrumb; the right pane calls this in no other.
    M_ASSERT( state >= IS_MENU_STATE_SPELL_EDITOR_ROOT && state <= IS_MENU_STATE_SPELL_EDITOR_OWN_SPELLS );
    TemplateReset( control_template, true );
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, PANE_WIDTH, BREADCRUMB_HEIGHT, 0 ) != SUCCESS ) {
        return Fail();
    }
    MenuCurrentControlSetId( menu, SPELL_EDITOR_BREADCRUMB_ID );
    // The root icon gets a command back to the root only when the palette is elsewhere; at the
    // root the reset template leaves it with no action.
    if ( state != IS_MENU_STATE_SPELL_EDITOR_ROOT &&
         RefreshAction( &control_template->action, IS_MENU_STATE_SPELL_EDITOR_ROOT, -1 ) != SUCCESS ) {
        return Fail();
    }
    // The first crumb, the spell icon, is always present.
    if ( MenuDefinitionAddItemDragDropSimple( menu, CONTROL_IMAGEBUTTON, DefaultSpellIconResourceId(),
                                              control_template, 0, ICON_SIZE, ICON_SIZE ) != SUCCESS ) {
        return Fail();
    }
    // Away from the root a second crumb follows: ">" and then the category's icon or the
    // own-spells icon.
    if ( state != IS_MENU_STATE_SPELL_EDITOR_ROOT ) {
        int32_t icon = RESOURCE_ID_INVALID;
        int32_t result = SUCCESS;
        if ( state == IS_MENU_STATE_SPELL_EDITOR_CATEGORY ) {
            result = IconId( "", InstructionSetGetCategoryIconPath( Set(), view->extra ), &icon );
        } else {
            result = IconId( SPELL_EDITOR_OWN_SPELLS_ICON, NULL, &icon );
        }
        TemplateReset( control_template, true );
        // The icon lookup's result is checked here, before any of the second crumb's controls is
        // added.
        if ( result != SUCCESS || TemplateText( control_template, ">", false ) != SUCCESS ||
             MenuDefinitionAddLabel( menu, control_template, 42, BREADCRUMB_HEIGHT ) != SUCCESS ) {
            return Fail();
        }
        // The template is reset so the last crumb carries no command: it marks where the palette
        // is.
        TemplateReset( control_template, true );
        if ( MenuDefinitionAddItemDragDropSimple( menu, CONTROL_IMAGEBUTTON, icon, control_template, 0, ICON_SIZE,
                                                  ICON_SIZE ) != SUCCESS ) {
            return Fail();
        }
    }
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

int32_t SpellEditorListInsertAction( const spell_editor_view_t *view, menu_definition_t *menu,
                                     control_definition_t *control_template ) {
    int32_t result = SUCCESS;
    switch ( view->right_state ) {
    // The root lists the player's categories and then one own-spells entry, locked or not.
    case IS_MENU_STATE_SPELL_EDITOR_ROOT:
        result = ListCategories( menu, control_template, view->player );
        if ( result == SUCCESS ) {
            result = ListOwnSpellCategories( menu, view->player, view->holder, control_template );
        }
        break;
    case IS_MENU_STATE_SPELL_EDITOR_CATEGORY:
        // view->extra here is a category SpellEditorCategoryIsListed already accepted.
        result = ListCategory( view->player, menu, control_template, view->extra );
        break;
    case IS_MENU_STATE_SPELL_EDITOR_OWN_SPELLS:
        result = ListOwnSpells( view->holder, menu, control_template );
        break;
    default:
        // The right pane calls this only in its default branch, where right_state is one of the
        // three states above.
        M_ASSERT( false );
    }
    if ( result != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

// --- Palette -----------------------------------------------------------------------------------

// One palette row: the template's text, action and drag action; selectable,
// large, distributing its state.
static int32_t PaletteRow( menu_definition_t *menu, control_definition_t *control_template, int32_t icon ) {
    // Only rows with a drag command can be dropped on a spell line; links such as categories or
    // the own-spells entry get no drop target.
    control_template->drag_target_zone_mask = MStringIsEmpty( &control_template->drag_action ) ? 0 : SPELL_EDITOR_DROP_ZONE;
    if ( MenuDefinitionAddIconLabelCombo2( menu, control_template, icon, true, true, true, false ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

int32_t ListCategories( menu_definition_t *menu, control_definition_t *control_template, const entity_t *player ) {
    // Every editor category is tried in order, and only those the player has unlocked get a row.
    for ( int32_t i = 0; i < SPELL_EDITOR_CATEGORY_QTY; i++ ) {
        if ( !SpellEditorCategoryIsListed( player, i ) ) {
            continue;
        }
        int32_t icon = RESOURCE_ID_INVALID;
        TemplateReset( control_template, true );
        // Each category row opens the category state with its own index as argument.
        if ( TemplateTextString( control_template, InstructionSetGetCategoryName( Set(), i ), false ) != SUCCESS ||
             RefreshAction( &control_template->action, IS_MENU_STATE_SPELL_EDITOR_CATEGORY, i ) != SUCCESS ||
             IconId( "", InstructionSetGetCategoryIconPath( Set(), i ), &icon ) != SUCCESS ||
             PaletteRow( menu, control_template, icon ) != SUCCESS ) {
            return Fail();
        }
    }
    return SUCCESS;
}

int32_t ListOwnSpellCategories( menu_definition_t *menu, const entity_t *player, const entity_t *holder,
                                control_definition_t *control_template ) {
    (void)holder;
    // The own-spells entry is gated by the skill of the sub-script invocation action; -1 means the
    // tree has no such skill and the entry stays locked.
    const int32_t binary_index =
        SkillTreeGetBinaryIndexForSkilledAction( &server.skill_tree, SKILLED_ACTION_SUB_SCRIPT_INVOCATION );
    const bool allowed = binary_index != -1 && EntityHasBinarySkill( player, binary_index );
    int32_t icon = RESOURCE_ID_INVALID;
    TemplateReset( control_template, true );
    // The icon is resolved for both the open and the locked entry.
    int32_t result = IconId( SPELL_EDITOR_OWN_SPELLS_ICON, NULL, &icon );
    if ( result == SUCCESS && allowed ) {
        result = TemplateText( control_template, "Own spells", false );
        if ( result == SUCCESS ) {
            // Unlocked: the entry opens the own-spells state, whose argument is 0.
            result = RefreshAction( &control_template->action, IS_MENU_STATE_SPELL_EDITOR_OWN_SPELLS, 0 );
        }
    } else if ( result == SUCCESS ) {
        MString level;
        MStringInit( &level );
        result = TemplateText( control_template, "Own spells [locked]", false );
        if ( result == SUCCESS ) {
            result = SkillTreeAppendSkillLevelNameForBinaryIndex( &server.skill_tree, binary_index, &level );
        }
        if ( result == SUCCESS ) {
            result = MStringPrintf2( true, &control_template->action,
                                     "message text( \"Skill required: %s\" ); message new line; show message;",
                                     MStringText( &level ) );
        }
        MStringDestroy( &level );
    }
    // Either way the entry is one palette row with the same icon.
    if ( result != SUCCESS || PaletteRow( menu, control_template, icon ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

int32_t AddInsertableExtra( menu_definition_t *menu, control_definition_t *control_template, int32_t extra ) {
    M_ASSERT( extra >= 0 && extra < SCRIPT_EXTRA_TOTAL_INSERTABLE );
    // The extra's name comes from the same start-up lists as its icon, one entry per insertable
    // extra.
    M_ASSERT( MArraySize( &parser_static.extra_names ) == SCRIPT_EXTRA_TOTAL_INSERTABLE );
    int32_t icon = RESOURCE_ID_INVALID;
    TemplateReset( control_template, true );
    // Palette drags and line drags fill the two variables that a line's drop command passes to
    // edit: extras and own spells send 0 with a text, instructions send the negated opcode with
    // empty text, and a line sends its index with empty text.
    if ( ExtraIconId( extra, &icon ) != SUCCESS ||
         TemplateTextString( control_template, &MARRAY_AT( &parser_static.extra_names, const MString, extra ),
                             false ) != SUCCESS ||
         MStringPrintf2( true, &control_template->drag_action,
                         "edit_idx : number = 0; edit_string : text = \"" SPELL_EDIT_CREATE_PREFIX "%c\"",
                         extra_letters[ extra ] ) != SUCCESS ||
         PaletteRow( menu, control_template, icon ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

int32_t ListCategory( const entity_t *player, menu_definition_t *menu, control_definition_t *control_template,
                      int32_t category ) {
    // A category with no matching skill lists nothing, which is not an error.
    const Skill *skill = SpellEditorCategorySkill( category );
    if ( skill == NULL ) {
        return SUCCESS;
    }
    // Levels are taken in order and listing stops at the first one the player lacks, so a later
    // level's fragments never show without the earlier ones.
    for ( int32_t l = 0; l < MArraySize( &skill->skill_levels ); l++ ) {
        const SkillLevel *level = &MARRAY_AT( &skill->skill_levels, const SkillLevel, l );
        if ( !EntityHasBinarySkill( player, level->binary_index ) ) {
            break;
        }
        // Skilled actions add variable kinds: text variables add the text extra, numeric variables
        // add both number and fractional, labels add the label extra; any other action adds no
        // row.
        for ( int32_t a = 0; a < MArraySize( &level->skilled_action_ids ); a++ ) {
            const uint8_t action = MARRAY_AT( &level->skilled_action_ids, const uint8_t, a );
            M_ASSERT( action < SKILLED_ACTION_QTY );
            int32_t result = SUCCESS;
            if ( action == SKILLED_ACTION_TEXT_VARIABLES ) {
                result = AddInsertableExtra( menu, control_template, EXTRA_TEXT );
            } else if ( action == SKILLED_ACTION_NUMERIC_VARIABLES ) {
                result = AddInsertableExtra( menu, control_template, EXTRA_NUMBER );
                if ( result == SUCCESS ) {
                    result = AddInsertableExtra( menu, control_template, EXTRA_FRACTIONAL );
                }
            } else if ( action == SKILLED_ACTION_LABELS ) {
                result = AddInsertableExtra( menu, control_template, EXTRA_LABEL );
            }
            if ( result != SUCCESS ) {
                return Fail();
            }
        }
        // Then each instruction the level unlocks is one row, named after its callable and drawn
        // with its icon from the instruction folder.
        for ( int32_t k = 0; k < MArraySize( &level->instruction_ids ); k++ ) {
            const int32_t opcode = MARRAY_AT( &level->instruction_ids, const int32_t, k );
            const Callable *callable = InstructionSetGetDescription( Set(), opcode );
            int32_t icon = RESOURCE_ID_INVALID;
            TemplateReset( control_template, true );
            if ( TemplateTextString( control_template, &callable->name, true ) != SUCCESS ||
                 IconId( SPELL_EDITOR_INSTRUCTION_ICON_FOLDER, &callable->icon, &icon ) != SUCCESS ||
                 MStringPrintf2( true, &control_template->drag_action,
                                 "edit_idx : number = -%d; edit_string : text = \"\"", opcode ) != SUCCESS ||
                 PaletteRow( menu, control_template, icon ) != SUCCESS ) {
                return Fail();
            }
        }
    }
    return SUCCESS;
}

int32_t ListOwnSpells( const entity_t *holder, menu_definition_t *menu, control_definition_t *control_template ) {
    MArray names;
    StringArrayCreate( &names );
    // The names of the holder's own functions, one row each.
    int32_t result = ParserListFunctions( holder, &names, false );
    for ( int32_t i = 0; result == SUCCESS && i < MArraySize( &names ); i++ ) {
        const MString *name = &MARRAY_AT( &names, const MString, i );
        // The row shows the spell's own icon when its symbol has one, and the default spell icon
        // otherwise.
        const symbol_t *spell = SymbolTableFindFunctionSymbol( &holder->parser.symbol_table, name );
        const int32_t icon = spell != NULL && spell->icon_resource_id != RESOURCE_ID_INVALID
                                 ? spell->icon_resource_id
                                 : DefaultSpellIconResourceId();
        TemplateReset( control_template, true );
        result = TemplateTextString( control_template, name, true );
        if ( result == SUCCESS ) {
            // Dragging an own spell sends 0 with the spell's name as text, so a drop inserts a
            // call of it.
            result = MStringPrintf2( true, &control_template->drag_action,
                                     "edit_idx : number = 0; edit_string : text = \"%s\"", MStringText( name ) );
        }
        if ( result == SUCCESS ) {
            result = PaletteRow( menu, control_template, icon );
        }
    }
    MArrayDestroy( &names );
    if ( result != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

// --- Spell lines as widgets -----------------------------------------------------------------------

void SpellEditorNumberFormat( const parameter_spinner_settings_t *settings, number_format_t *format ) {
    format->step = settings->step;
    // Floats step with one decimal, everything else with none; step and bounds come straight from
    // the type's settings.
    format->decimals = settings->is_float ? 1 : 0;
    format->min = settings->min;
    format->max = settings->max;
}

// A new number field's settings before the type's: whole numbers in the
// built-in number's bounds.
static parameter_spinner_settings_t DefaultSettings( void ) { return { 1.0f, false, -1.0e9, 1.0e9 }; }

int32_t GetHumanReadableVariableValue( MString *out, int32_t type_id, const VmType *vm_type,
                                       const parameter_info_t *value, const parameter_spinner_settings_t *settings ) {
    int32_t result = SUCCESS;
    // Numbers print as whole numbers.
    if ( type_id == VARIABLE_TYPE_NUMBER ) {
        result = MStringPrintf2( true, out, "%d", (int)value->int_value );
    } else if ( type_id == VARIABLE_TYPE_FLOAT ) {
        result = MStringPrintf2( true, out, "%.*f", settings->is_float ? 1 : 0, (double)value->float_value );
    } else if ( type_id == VARIABLE_TYPE_TEXT || vm_type == NULL || vm_type->type == VM_TYPE_BUILT_IN ||
                vm_type->type == VM_TYPE_UNDEFINED ) {
        // A text, and what has no named values to read (a declaration of the
        // built-in custom or label types): the value as written.
        result = MStringCopy( out, &value->text );
    } else {
        // The key of a named value is the custom value itself, except for ranges, whose key is
        // rebuilt from the int or float field by the range's base.
        int64_t key = (int64_t)value->custom_value;
        if ( vm_type->type == VM_TYPE_RANGE ) {
            key = vm_type->base_type == VM_TYPE_RANGE_BASE_INTEGER ? CustomValueFromInt32( value->int_value )
                                                                   : CustomValueFromFloat( value->float_value );
        }
        // A value with a named value prints its display name; a negative index means none matches.
        const int32_t index = VmTypePseudoLiteralValueToIndex( vm_type, key );
        if ( index >= 0 ) {
            result = MStringCopy( out, &MARRAY_AT( &vm_type->pseudo_literals, const PseudoLiteral, index ).display_name );
        } else if ( vm_type->type == VM_TYPE_RANGE && vm_type->base_type == VM_TYPE_RANGE_BASE_INTEGER ) {
            result = MStringPrintf2( true, out, "%d", (int)value->int_value );
        } else if ( vm_type->type == VM_TYPE_RANGE ) {
            result = MStringPrintf2( true, out, "%.*f", settings->is_float ? 1 : 0, (double)value->float_value );
        } else {
            // Any other value without a name prints as the raw 64-bit custom value, for example a
            // flag set combining several flags.
            result = MStringPrintf2( true, out, "%lld", (long long)value->custom_value );
        }
    }
    if ( result != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

int32_t MenuDefinitionAddSpellLineMainWidget( menu_definition_t *menu, control_definition_t *control_template,
                                              const MString *spell, int32_t line, int32_t image_resource_id,
                                              bool selected ) {
    // Clicking a row opens the single-line editor on this zero-based line.
    if ( RefreshAction( &control_template->action, IS_MENU_STATE_SPELL_EDITOR_SINGLE_LINE_EDIT, line ) != SUCCESS ||
         MStringPrintf2( true, &control_template->drag_action, "edit_idx : number = %d; edit_string : text = \"\"",
                         line ) != SUCCESS ||
         MStringPrintf2( true, &control_template->drop_action, "edit( \"%s\", %d, edit_idx, edit_string );",
                         MStringText( spell ), line ) != SUCCESS ) {
        return Fail();
    }
    // Each row is both a drag target of the spell zone and the zone itself, so rows can be dropped
    // onto each other and accept palette rows.
    control_template->drag_target_zone_mask = SPELL_EDITOR_DROP_ZONE;
    control_template->drop_zone_id = SPELL_EDITOR_DROP_ZONE;
    if ( MenuDefinitionAddIconLabelCombo2( menu, control_template, image_resource_id, true, true, false, selected ) !=
         SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

int32_t MenuDefinitionAddSpellLineIndentedWidget( menu_definition_t *menu, control_definition_t *control_template,
                                                  bool selected ) {
    // The width is that of the open block, so the row fits the block it belongs to.
    const int16_t width = CurrentInnerWidth( menu );
    // Example: in a block 745 wide the label is 685 wide and padded 60 on the left, ending at the
    // block's edge.
    if ( MenuDefinitionAddLabel( menu, control_template, (int16_t)( width - INDENT ), BLOCK_ROW_HEIGHT ) != SUCCESS ) {
        return Fail();
    }
    MenuLastControlSetPadding( menu, INDENT, 0, 0, 0 );
    MenuLastControlSetStateFallthrough( menu );
    // A selected line also gives the node that the menu returns for its child the selected style,
    // matching the block's own style.
    if ( selected ) {
        MTreeNodeGetDataForChildNode( menu )->style = STYLE_SELECTED;
    }
    return SUCCESS;
}

int32_t MenuDefinitionAddSpellLineParameterIndentedWidgets( menu_definition_t *menu,
                                                            control_definition_t *control_template,
                                                            const MString *callee, const entity_t *holder,
                                                            const directive_info_t *info, bool written,
                                                            bool selected ) {
    MArray descs;
    MArrayCreate( &descs, sizeof( parameter_desc_t ), &parameter_desc_t_class_methods );
    MString value;
    MStringInit( &value );
    bool found = false;
    // The callee's parameter descriptions, read from the holder's store or its written spells.
    int32_t result = EntityFillParameterInfo( holder, callee, &descs, &found, written );
    // The spell compiled, so its calls match their callees; a stored spell
    // that does not is shown as far as both go.
    const int32_t count = MArraySize( &descs ) < MArraySize( &info->parameters ) ? MArraySize( &descs )
                                                                                 : MArraySize( &info->parameters );
    for ( int32_t i = 0; result == SUCCESS && i < count; i++ ) {
        const parameter_desc_t *desc = &MARRAY_AT( &descs, const parameter_desc_t, i );
        const parameter_info_t *argument = &MARRAY_AT( &info->parameters, const parameter_info_t, i );
        // Defaults first, then whatever the parameter's type sets, so a type with no settings
        // keeps whole numbers in wide bounds.
        parameter_spinner_settings_t settings = DefaultSettings();
        result = EntityGetParameterSpinnerSettings( holder, desc->type, &settings, written );
        if ( result == SUCCESS && argument->is_literal ) {
            // Literals print by their own variable type; with no VmType passed, custom values
            // print as their text.
            result = GetHumanReadableVariableValue( &value, argument->variable_type, NULL, argument, &settings );
            // Text literals are shown within double quotes.
            if ( result == SUCCESS && argument->variable_type == VARIABLE_TYPE_TEXT ) {
                MString quoted;
                MStringInit( &quoted );
                result = MStringPrintf2( true, &quoted, "\"%s\"", MStringText( &value ) );
                if ( result == SUCCESS ) {
                    result = MStringCopy( &value, &quoted );
                }
                MStringDestroy( &quoted );
            }
        } else if ( result == SUCCESS ) {
            // A variable argument shows the variable's name as written in the call.
            result = MStringCopy( &value, &argument->text );
        }
        if ( result == SUCCESS ) {
            MStringCapitalize( &value );
            // Example: a parameter "amount" given the literal 5 shows "Amount: 5".
            result = MStringPrintf2( true, &control_template->text, "%s: %s", MStringText( &desc->name ),
                                     MStringText( &value ) );
        }
        if ( result == SUCCESS ) {
            MStringCapitalize( &control_template->text );
            // Only the template's text changes here, so the row keeps the commands that the main
            // row wrote into the template.
            result = MenuDefinitionAddSpellLineIndentedWidget( menu, control_template, selected );
        }
    }
    MStringDestroy( &value );
    MArrayDestroy( &descs );
    if ( result != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

// The main row's caption and icon of a declaration; *vm_type its type (NULL
// when it names none).
static int32_t DeclarationCaption( const directive_info_t *info, const parser_t *core, const parser_t *store,
                                   MString *caption, int32_t *icon, const VmType **vm_type ) {
    MString name;
    MStringInit( &name );
    // The variable's name is shown with its first letter raised.
    int32_t result = MStringCopy( &name, &info->name );
    MStringCapitalize( &name );
    *vm_type = FindType( core, store, info->subtype );
    const char *text = MStringText( &name );
    int32_t extra = -1;
    if ( result == SUCCESS ) {
        switch ( info->subtype ) {
        // Example: a number declaration "count" gives the caption Number "Count" and the number
        // extra's icon.
        case VARIABLE_TYPE_NUMBER:
            result = MStringPrintf2( true, caption, "Number \"%s\"", text );
            extra = EXTRA_NUMBER;
            break;
        case VARIABLE_TYPE_FLOAT:
            result = MStringPrintf2( true, caption, "Fractional \"%s\"", text );
            extra = EXTRA_FRACTIONAL;
            break;
        case VARIABLE_TYPE_TEXT:
            result = MStringPrintf2( true, caption, "Text \"%s\"", text );
            extra = EXTRA_TEXT;
            break;
        // For these, the icon comes from the type here; for the three built-in types it is set
        // after the switch.
        default:
            // A custom type, and the built-in custom and label types, which
            // have no caption of their own: the type's display name.
            result = MStringPrintf2( true, caption, "%s \"%s\"",
                                     *vm_type != NULL ? MStringText( &( *vm_type )->display_name ) : "", text );
            *icon = *vm_type != NULL ? ( *vm_type )->icon_resource_id : RESOURCE_ID_INVALID;
            break;
        }
    }
    // Built-in types take the icon of the extra that inserts them, the same icon the palette
    // shows.
    if ( result == SUCCESS && extra >= 0 ) {
        result = ExtraIconId( extra, icon );
    }
    MStringDestroy( &name );
    if ( result != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

int32_t MenuDefinitionAddSpellLine( menu_definition_t *menu, const parser_t *core, const parser_t *store,
                                    const parser_t *line_parser, const MArray *tokens, const entity_t *holder,
                                    int32_t line, const MString *spell, bool written, bool selected ) {
    // Each spell line is a vertical block as wide as the list, holding a main row and its indented
    // rows.
    const int16_t width = CurrentInnerWidth( menu );
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, width, -1, 0 ) != SUCCESS ) {
        return Fail();
    }
    bool success = false;
    control_definition_t *block = MenuDefinitionFindAndValidateCurrentContainer( menu, &success );
    // The block spreads its state to its rows, can be selected and is drawn selected when the line
    // editor is open on it.
    block->state_distribute = 1;
    block->selectable = 1;
    block->style = selected ? STYLE_SELECTED : 0;
    MenuCurrentContainerSetSpacing( menu, &success, 0, 2 );

    control_definition_t control_template;
    control_definition_tInit( &control_template );
    control_definition_tCreate( &control_template );
    directive_info_t info;
    directive_info_tInit( &info );
    directive_info_tCreate( &info );
    MString callee;
    MStringInit( &callee );
    int32_t icon = RESOURCE_ID_INVALID;
    // Reads the line that line_parser just compiled, using core and store for callees and types.
    int32_t result = SingleLineCrudeAnalysis( core, store, line_parser, tokens, &info );
    // A declaration shows its caption row and then one indented value row.
    if ( result == SUCCESS && info.type == DIRECTIVE_TYPE_VARIABLE_DECLARATION ) {
        const VmType *vm_type = NULL;
        result = DeclarationCaption( &info, core, store, &control_template.text, &icon, &vm_type );
        if ( result == SUCCESS ) {
            result = MenuDefinitionAddSpellLineMainWidget( menu, &control_template, spell, line, icon, selected );
        }
        // The type's spinner settings decide how a fractional value is printed.
        parameter_spinner_settings_t settings = DefaultSettings();
        MString value;
        MStringInit( &value );
        if ( result == SUCCESS ) {
            result = EntityGetParameterSpinnerSettings( holder, info.subtype, &settings, written );
        }
        if ( result == SUCCESS ) {
            result = GetHumanReadableVariableValue( &value, info.subtype, vm_type, &info.value, &settings );
        }
        if ( result == SUCCESS ) {
            // Text values appear quoted, every other value bare.
            result = MStringPrintf2( true, &control_template.text,
                                     info.subtype == VARIABLE_TYPE_TEXT ? "Value: \"%s\"" : "Value: %s",
                                     MStringText( &value ) );
        }
        MStringDestroy( &value );
        if ( result == SUCCESS ) {
            result = MenuDefinitionAddSpellLineIndentedWidget( menu, &control_template, selected );
        }
    } else if ( result == SUCCESS && info.type == DIRECTIVE_TYPE_LABEL ) {
        MString name;
        MStringInit( &name );
        result = MStringCopy( &name, &info.name );
        MStringCapitalize( &name );
        if ( result == SUCCESS ) {
            result = MStringPrintf2( true, &control_template.text, "Label \"%s\"", MStringText( &name ) );
        }
        MStringDestroy( &name );
        if ( result == SUCCESS ) {
            result = ExtraIconId( EXTRA_LABEL, &icon );
        }
        if ( result == SUCCESS ) {
            result = MenuDefinitionAddSpellLineMainWidget( menu, &control_template, spell, line, icon, selected );
        }
    } else if ( result == SUCCESS ) {
        // Anything else must be a call: of an instruction or of another spell.
        M_ASSERT( info.type == DIRECTIVE_TYPE_INSTRUCTION_CALL || info.type == DIRECTIVE_TYPE_FUNCTION_CALL );
        if ( info.type == DIRECTIVE_TYPE_INSTRUCTION_CALL ) {
            // An instruction's name and icon come from the instruction set the line was compiled
            // with.
            const Callable *callable = InstructionSetGetDescription( line_parser->instruction_set, info.subtype );
            result = MStringCopy( &callee, &callable->name );
            if ( result == SUCCESS ) {
                result = IconId( SPELL_EDITOR_INSTRUCTION_ICON_FOLDER, &callable->icon, &icon );
            }
        } else {
            // A called spell's icon is whatever the holder's store gives for that name.
            bool found = false;
            result = MStringCopy( &callee, &info.name );
            if ( result == SUCCESS ) {
                result = EntitySpellGetTextureResourceId( holder, &info.name, &icon, &found, written );
            }
        }
        if ( result == SUCCESS ) {
            result = TemplateTextString( &control_template, &callee, true );
        }
        if ( result == SUCCESS ) {
            result = MenuDefinitionAddSpellLineMainWidget( menu, &control_template, spell, line, icon, selected );
        }
        if ( result == SUCCESS ) {
            // One indented row per argument follows the call's main row.
            result = MenuDefinitionAddSpellLineParameterIndentedWidgets( menu, &control_template, &callee, holder,
                                                                         &info, written, selected );
        }
    }
    // The template still holds the commands the main row wrote, since later rows changed only its
    // text; the block takes them over, so it is clicked, dragged and dropped on like its main row.
    if ( result == SUCCESS ) {
        result = MenuCurrentContainerSetCommands( menu, &control_template.action, &control_template.drag_action,
                                                  &control_template.drop_action,
                                                  control_template.drag_target_zone_mask,
                                                  control_template.drop_zone_id );
    }
    // The scratch callee, directive and template are freed on every path; the block is closed only
    // on success.
    MStringDestroy( &callee );
    directive_info_tDestroy( &info );
    control_definition_tDestroy( &control_template );
    if ( result != SUCCESS ) {
        return Fail();
    }
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

// --- The single-line editor ---------------------------------------------------------------------

// The editor's widths: w the area's inner width, h half of it less the gap.
static void EditorWidths( menu_definition_t *menu, int16_t *w, int16_t *h ) {
    *w = CurrentInnerWidth( menu );
    *h = (int16_t)( ( *w - 20 ) / 2 );
}

// A row "caption" + text field or number field holding text, with action.
static int32_t ValueFieldRow( menu_definition_t *menu, control_definition_t *control_template, const char *caption,
                              bool is_text, const MString *text, const parameter_spinner_settings_t *settings,
                              const MString *action, bool editable, int16_t w, int16_t h ) {
    if ( RowStart( menu, control_template, caption, w, h ) != SUCCESS ) {
        return Fail();
    }
    // A disabled field is how the read-only editor of written spells shows values.
    TemplateReset( control_template, editable );
    // The action is copied, so the caller can reuse its action string for the next row.
    if ( MStringCopy( &control_template->text, text ) != SUCCESS ||
         MStringCopy( &control_template->action, action ) != SUCCESS ) {
        return Fail();
    }
    // Texts get a text field; everything else gets a spinner bounded by the type's settings.
    if ( is_text ) {
        if ( MenuDefinitionAddTextEdit( menu, control_template, h, ROW_HEIGHT ) != SUCCESS ) {
            return Fail();
        }
    } else {
        number_format_t format;
        SpellEditorNumberFormat( settings, &format );
        if ( MenuDefinitionAddSpinnerCombo( menu, control_template, h, &format ) != SUCCESS ) {
            return Fail();
        }
    }
    RowEnd( menu );
    return SUCCESS;
}

// A row "caption" + drop-down list of the template's entries.
static int32_t DropdownRow( menu_definition_t *menu, control_definition_t *control_template, const char *caption,
                            const MArray *entries, int32_t selected, const MString *action, bool editable,
                            int16_t w, int16_t h ) {
    if ( RowStart( menu, control_template, caption, w, h ) != SUCCESS ) {
        return Fail();
    }
    TemplateReset( control_template, editable );
    // The entries are copied into the template, so the caller's list stays its own scratch.
    if ( MArrayCopy( &control_template->entries, entries ) != SUCCESS ||
         MStringCopy( &control_template->action, action ) != SUCCESS ||
         MenuDefinitionAddDropdownList( menu, control_template, h, selected ) != SUCCESS ) {
        return Fail();
    }
    RowEnd( menu );
    return SUCCESS;
}

// A row "caption" + a text field h x 40 holding the name, first letter raised.
static int32_t NameRow( menu_definition_t *menu, control_definition_t *control_template, const MString *name,
                        const MString *action, bool editable, int16_t w, int16_t h ) {
    if ( RowStart( menu, control_template, "Name:", w, h ) != SUCCESS ) {
        return Fail();
    }
    TemplateReset( control_template, editable );
    // The name is shown with its first letter raised, like everywhere else in the editor.
    if ( TemplateTextString( control_template, name, true ) != SUCCESS ||
         MStringCopy( &control_template->action, action ) != SUCCESS ||
         MenuDefinitionAddTextEdit( menu, control_template, h, ROW_HEIGHT ) != SUCCESS ) {
        return Fail();
    }
    RowEnd( menu );
    return SUCCESS;
}

// State shared by the single-line editor's helpers, built by SpellEditorListSingleLineEdit, which
// also creates and frees action, text and entries.
struct line_editor_t {
    menu_definition_t *menu;
    control_definition_t *control_template;
    const entity_t *holder;
    bool written;
    bool editable;
    const MString *spell;
    // The spell's name as characters, written into every command the editor builds.
    const char *spell_text;
    // The zero-based index of the line being edited.
    int32_t line;
    // The parsers the spell is read with, used for types and variable suggestions.
    const parser_t *core;
    const parser_t *local;
    // w is the area's inner width; h is half of it less 20, the width of a row's caption and of
    // its control.
    int16_t w, h;
    // Scratch for each command in turn; rows copy it, so it is rewritten freely between rows.
    MString action;
    MString text;
    // Scratch list for drop-down entries, emptied before each use.
    MArray entries;
};

static int32_t EditDeclaration( line_editor_t *e, const directive_info_t *info ) {
    // The declaration's type; NULL for an id the scope does not hold.
    const VmType *vm_type = FindType( e->core, e->local, info->subtype );
    const char *variable = MStringText( &info->name );
    const char *caption = NULL;
    // The heading names the kind of variable; custom types use their display name.
    switch ( info->subtype ) {
    case VARIABLE_TYPE_NUMBER:
        caption = "Numeric variable";
        break;
    case VARIABLE_TYPE_FLOAT:
        caption = "Fractional variable";
        break;
    case VARIABLE_TYPE_TEXT:
        caption = "Text variable";
        break;
    default:
        caption = vm_type != NULL ? MStringText( &vm_type->display_name ) : "";
        break;
    }
    parameter_spinner_settings_t settings = DefaultSettings();
    // Heading, then the name row whose command renames the variable, then the type's settings for
    // the value.
    if ( AddLabel( e->menu, e->control_template, caption, e->w, ROW_HEIGHT, true ) != SUCCESS ||
         MStringPrintf2( true, &e->action, "rename_var( \"%s\", \"%s\", value )", e->spell_text, variable ) !=
             SUCCESS ||
         NameRow( e->menu, e->control_template, &info->name, &e->action, e->editable, e->w, e->h ) != SUCCESS ||
         EntityGetParameterSpinnerSettings( e->holder, info->subtype, &settings, e->written ) != SUCCESS ) {
        return Fail();
    }
    // Enumerated and flag types pick a named value from a list; every other type edits its value
    // in a field.
    const bool named_values = vm_type != NULL && ( vm_type->type == VM_TYPE_ENUMERATED || vm_type->type == VM_TYPE_FLAGS );
    if ( named_values ) {
        // A value no named value has (a flag set combining several flags) is
        // shown first, as its number, and selected; the command then takes
        // one off the entry's index, so the named values still land.
        MArrayEmpty( &e->entries );
        // Example: a flag type with A = 1 and B = 2 holding 3 has no named value; "3" is inserted
        // as entry 0 and selected, and choosing A (entry 1) sends 1, less one gives 0, A's index
        // in the type's list.
        int32_t selected = VmTypePseudoLiteralValueToIndex( vm_type, (int64_t)info->value.custom_value );
        const bool shifted = selected < 0;
        if ( VmTypeListPseudoLiterals( vm_type, &e->entries ) != SUCCESS ) {
            return Fail();
        }
        if ( shifted ) {
            selected = 0;
            if ( GetHumanReadableVariableValue( &e->text, info->subtype, vm_type, &info->value, &settings ) != SUCCESS ||
                 MArrayInsert( &e->entries, 0, &e->text ) != SUCCESS ) {
                return Fail();
            }
        }
        // The value command names the spell, the variable and the line, and receives the chosen
        // entry's index.
        if ( MStringPrintf2( true, &e->action, "%sreset_var_idx( \"%s\", \"%s\", %d, value )",
                             shifted ? "add number( value, -1 ); " : "", e->spell_text, variable, e->line ) != SUCCESS ||
             DropdownRow( e->menu, e->control_template, "Value:", &e->entries, selected, &e->action, e->editable,
                          e->w, e->h ) != SUCCESS ) {
            return Fail();
        }
    } else {
        // Numbers, fractionals, texts and ranges; the built-in custom and
        // label types (which no declaration compiles to) show their text.
        const bool is_number = info->subtype == VARIABLE_TYPE_NUMBER || info->subtype == VARIABLE_TYPE_FLOAT ||
                               ( vm_type != NULL && vm_type->type == VM_TYPE_RANGE );
        if ( GetHumanReadableVariableValue( &e->text, info->subtype, vm_type, &info->value, &settings ) != SUCCESS ||
             MStringPrintf2( true, &e->action, "reset_var( \"%s\", \"%s\", %d, value )", e->spell_text, variable,
                             e->line ) != SUCCESS ||
             ValueFieldRow( e->menu, e->control_template, "Value:", !is_number, &e->text, &settings, &e->action,
                            e->editable, e->w, e->h ) != SUCCESS ) {
            return Fail();
        }
    }
    // Every declaration ends with a button that removes it.
    if ( MStringPrintf2( true, &e->action, "remove_var( \"%s\", \"%s\", %d )", e->spell_text, variable, e->line ) !=
             SUCCESS ||
         AddButton( e->menu, e->control_template, "Delete this variable", &e->action, e->editable ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

static int32_t EditLabel( line_editor_t *e, const directive_info_t *info ) {
    const char *label = MStringText( &info->name );
    // Heading, a rename row and a delete button; labels have no value.
    if ( AddLabel( e->menu, e->control_template, "Label", e->w, ROW_HEIGHT, true ) != SUCCESS ||
         MStringPrintf2( true, &e->action, "rename_label( \"%s\", \"%s\", value )", e->spell_text, label ) !=
             SUCCESS ||
         NameRow( e->menu, e->control_template, &info->name, &e->action, e->editable, e->w, e->h ) != SUCCESS ||
         MStringPrintf2( true, &e->action, "remove_label( \"%s\", \"%s\" )", e->spell_text, label ) != SUCCESS ||
         AddButton( e->menu, e->control_template, "Delete this label", &e->action, e->editable ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

// The called spell is known where the description is read: the holder's
// store, or for own spells the common scripts.
static bool CalleeKnown( const entity_t *holder, const MString *name, bool written ) {
    // Without a known callee, callers leave the description empty.
    return EntitySpellFind( holder, name, written, NULL ) ||
           ( !written && SymbolTableFindFunctionSymbol( &EntityScriptsCommonParser()->symbol_table, name ) != NULL );
}

// ASCII letters lower-cased, other bytes as they are; then compared whole.
static bool EqualsLowered( const MString *entry, const MString *name ) {
    // Only the entry is lowered, so the name must already be lower case: "Fire" matches "fire",
    // but "fire" does not match "Fire".
    if ( entry->len != name->len ) {
        return false;
    }
    for ( int32_t i = 0; i < entry->len; i++ ) {
        char c = MStringText( entry )[ i ];
        if ( c >= 'A' && c <= 'Z' ) {
            c = (char)( c + 32 );
        }
        if ( c != MStringText( name )[ i ] ) {
            return false;
        }
    }
    return true;
}

// One parameter of a call: its heading, its suggestions and, for a literal,
// its custom value.
static int32_t EditArgument( line_editor_t *e, int32_t i, const parameter_desc_t *desc,
                             const parameter_info_t *argument ) {
    MArrayEmpty( &e->entries );
    // The suggestions are the spell's variables compatible with the parameter's type.
    if ( ParserListCompatibleVariables( e->core, e->local, e->spell, desc->type, &e->entries ) != SUCCESS ) {
        return Fail();
    }
    // For a literal the last suggestion is selected; an empty list gives -1.
    int32_t selected = MArraySize( &e->entries ) - 1;
    parameter_spinner_settings_t settings = DefaultSettings();
    if ( EntityGetParameterSpinnerSettings( e->holder, desc->type, &settings, e->written ) != SUCCESS ) {
        return Fail();
    }
    // The entry's index is what the command sends; when the argument's name
    // has to be shown first, the command takes one off again.
    bool shifted = false;
    if ( argument->is_literal ) {
        // A literal's value becomes the text of the custom value field.
        if ( GetHumanReadableVariableValue( &e->text, argument->variable_type, NULL, argument, &settings ) !=
             SUCCESS ) {
            return Fail();
        }
    } else {
        selected = -1;
        for ( int32_t k = 0; k < MArraySize( &e->entries ); k++ ) {
            MString *entry = &MARRAY_AT( &e->entries, MString, k );
            // Each entry is compared before it is capitalized below, and only the first match
            // counts.
            if ( selected < 0 && EqualsLowered( entry, &argument->text ) ) {
                selected = k;
            }
            // Suggestions are shown with the first letter raised, after the comparison.
            MStringCapitalize( entry );
        }
        if ( selected < 0 ) {
            // A name the suggestions lack (one the spell does not declare
            // itself): it becomes the first entry, selected.
            if ( MStringCopy( &e->text, &argument->text ) != SUCCESS ) {
                return Fail();
            }
            MStringCapitalize( &e->text );
            if ( MArrayInsert( &e->entries, 0, &e->text ) != SUCCESS ) {
                return Fail();
            }
            selected = 0;
            shifted = true;
        }
    }
    // The parameter's name heads its rows.
    TemplateReset( e->control_template, e->editable );
    if ( TemplateTextString( e->control_template, &desc->name, true ) != SUCCESS ||
         MenuDefinitionAddLabel( e->menu, e->control_template, e->w, ROW_HEIGHT ) != SUCCESS ||
         MStringPrintf2( true, &e->action, "%sedit_call_suggested( \"%s\", %d, %d, value )",
                         shifted ? "add number( value, -1 ); " : "", e->spell_text, e->line, i ) != SUCCESS ||
         DropdownRow( e->menu, e->control_template, "Value:", &e->entries, selected, &e->action, e->editable, e->w,
                      e->h ) != SUCCESS ) {
        return Fail();
    }
    // A literal also gets a custom value row: a text field for text literals, a spinner otherwise.
    if ( argument->is_literal &&
         ( MStringPrintf2( true, &e->action, "%s( \"%s\", %d, %d, value )", "edit_call_cv", e->spell_text, e->line,
                           i ) != SUCCESS ||
           ValueFieldRow( e->menu, e->control_template, "Custom value:",
                          argument->variable_type == VARIABLE_TYPE_TEXT, &e->text, &settings, &e->action,
                          e->editable, e->w, e->h ) != SUCCESS ) ) {
        return Fail();
    }
    return SUCCESS;
}

static int32_t EditCall( line_editor_t *e, const directive_info_t *info ) {
    MString callee;
    MStringInit( &callee );
    MArray descs;
    MArrayCreate( &descs, sizeof( parameter_desc_t ), &parameter_desc_t_class_methods );
    int32_t result = SUCCESS;
    // An instruction shows its name and then its description in a label 340 tall.
    if ( info->type == DIRECTIVE_TYPE_INSTRUCTION_CALL ) {
        const Callable *callable = InstructionSetGetDescription( Set(), info->subtype );
        result = MStringCopy( &callee, &callable->name );
        if ( result == SUCCESS ) {
            TemplateReset( e->control_template, true );
            result = TemplateTextString( e->control_template, &callee, true );
        }
        if ( result == SUCCESS ) {
            result = MenuDefinitionAddLabel( e->menu, e->control_template, e->w, ROW_HEIGHT );
        }
        if ( result == SUCCESS ) {
            TemplateReset( e->control_template, e->editable );
            result = TemplateTextString( e->control_template, &callable->description, false );
        }
        if ( result == SUCCESS ) {
            result = MenuDefinitionAddLabel( e->menu, e->control_template, e->w, 340 );
        }
    } else {
        result = MStringCopy( &callee, &info->name );
        if ( result == SUCCESS ) {
            result = AddLabel( e->menu, e->control_template, "Invoke a sub-script", e->w, ROW_HEIGHT, true );
        }
        if ( result == SUCCESS ) {
            result = RowStart( e->menu, e->control_template, "Name:", e->w, e->h );
        }
        if ( result == SUCCESS ) {
            TemplateReset( e->control_template, true );
            result = TemplateTextString( e->control_template, &callee, true );
        }
        if ( result == SUCCESS ) {
            result = MenuDefinitionAddLabel( e->menu, e->control_template, e->h, ROW_HEIGHT );
            RowEnd( e->menu );
        }
        // The description text is emptied first, so an unknown callee shows an empty label rather
        // than an earlier text.
        MStringEmpty( &e->text );
        if ( result == SUCCESS && CalleeKnown( e->holder, &callee, e->written ) ) {
            result = EntitySpellDescribe( &e->text, e->written, SPELL_DESCRIBE_BRIEF, e->holder, &callee );
        }
        if ( result == SUCCESS ) {
            TemplateReset( e->control_template, e->editable );
            result = TemplateTextString( e->control_template, &e->text, false );
        }
        if ( result == SUCCESS ) {
            result = MenuDefinitionAddLabel( e->menu, e->control_template, e->w, 160 );
        }
    }
    bool found = false;
    if ( result == SUCCESS ) {
        // Parameter descriptions come from the callee, the instruction or the called spell, looked
        // up by name.
        result = EntityFillParameterInfo( e->holder, &callee, &descs, &found, e->written );
    }
    // Only as many argument editors as both the description and the call hold.
    const int32_t count = MArraySize( &descs ) < MArraySize( &info->parameters ) ? MArraySize( &descs )
                                                                                 : MArraySize( &info->parameters );
    for ( int32_t i = 0; result == SUCCESS && i < count; i++ ) {
        result = EditArgument( e, i, &MARRAY_AT( &descs, const parameter_desc_t, i ),
                               &MARRAY_AT( &info->parameters, const parameter_info_t, i ) );
    }
    // Every call gets a button that removes the whole line.
    if ( result == SUCCESS ) {
        result = MStringPrintf2( true, &e->action, "remove_line( \"%s\", %d )", e->spell_text, e->line );
    }
    if ( result == SUCCESS ) {
        result = AddButton( e->menu, e->control_template, "Delete this fragment", &e->action, e->editable );
    }
    if ( result == SUCCESS && info->type == DIRECTIVE_TYPE_FUNCTION_CALL ) {
        // Calls of a spell also get a button that opens the called spell in the editor; the socket
        // appends its open command to open_spell's assignment.
        result = MStringPrintf2( true, &e->action, "open_spell : text = \"%s\"; ", MStringText( &callee ) );
        if ( result == SUCCESS ) {
            result = InteractiveSocketGetSpellEditorOpenSpellAction( &e->action );
        }
        if ( result == SUCCESS ) {
            result = AddButton( e->menu, e->control_template, "Edit this script", &e->action, e->editable );
        }
    }
    MArrayDestroy( &descs );
    MStringDestroy( &callee );
    if ( result != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

int32_t SpellEditorListSingleLineEdit( menu_definition_t *menu, const entity_t *holder, bool written, bool editable,
                                       int32_t selection_id, control_definition_t *control_template, int32_t line,
                                       const MString *spell, MString *error ) {
    (void)selection_id;
    line_editor_t e;
    e.menu = menu;
    e.control_template = control_template;
    e.holder = holder;
    e.written = written;
    e.editable = editable;
    e.spell = spell;
    // The characters of spell, valid while spell stays unchanged during the build.
    e.spell_text = MStringText( spell );
    e.line = line;
    // Parsers are chosen as for the left pane, so types and suggestions match what the list
    // showed.
    SpellParsers( holder, written, spell, &e.core, &e.local );
    // Widths are taken from the editor area the right pane opened just before this call.
    EditorWidths( menu, &e.w, &e.h );
    MStringInit( &e.action );
    MStringInit( &e.text );
    StringArrayCreate( &e.entries );
    MArray tokens;
    TokenArrayCreate( &tokens );
    directive_info_t info;
    directive_info_tInit( &info );
    directive_info_tCreate( &info );
    // Reads the line's directive; a line that cannot be read is reported in error and leaves the
    // area empty.
    int32_t result = EntityGetDirectiveInfo( holder, written, spell, line, &tokens, &info, error );
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        switch ( info.type ) {
        case DIRECTIVE_TYPE_VARIABLE_DECLARATION:
            result = EditDeclaration( &e, &info );
            break;
        case DIRECTIVE_TYPE_LABEL:
            result = EditLabel( &e, &info );
            break;
        case DIRECTIVE_TYPE_INSTRUCTION_CALL:
        case DIRECTIVE_TYPE_FUNCTION_CALL:
            result = EditCall( &e, &info );
            break;
        // A compiled line is always a declaration, a label or one of the two calls.
        default:
            M_ASSERT( false );
        }
        if ( result == SUCCESS ) {
            // The OK button goes last; e.action is free scratch by then.
            result = AddOkButton( menu, control_template, &e.action );
        }
    }
    // Everything the editor owns is freed on every path.
    directive_info_tDestroy( &info );
    MArrayDestroy( &tokens );
    MArrayDestroy( &e.entries );
    MStringDestroy( &e.text );
    MStringDestroy( &e.action );
    if ( result != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

// --- The definition editor ----------------------------------------------------------------------

int32_t SpellEditorListPrototypeEdit( menu_definition_t *menu, const entity_t *player, const entity_t *holder,
                                      bool written, bool editable, int32_t selection_id,
                                      control_definition_t *control_template, const MString *spell ) {
    (void)selection_id;
    int16_t w = 0;
    int16_t h = 0;
    // The same widths as the line editor, from the open editor area.
    EditorWidths( menu, &w, &h );
    const char *name = MStringText( spell );
    const parser_t *core = NULL;
    const parser_t *local = NULL;
    // core and local serve to find the display names of custom parameter types.
    SpellParsers( holder, written, spell, &core, &local );
    // Only players with the parametric scripts action may add or remove parameters.
    const bool parametric = EntityHasSkilledAction( player, SKILLED_ACTION_PARAMETRIC_SCRIPTS );
    MString action;
    MStringInit( &action );
    MString text;
    MStringInit( &text );
    MArray descs;
    MArrayCreate( &descs, sizeof( parameter_desc_t ), &parameter_desc_t_class_methods );
    int32_t icon = RESOURCE_ID_INVALID;
    bool found = false;

    // The spell's name row renames the script.
    int32_t result = MStringPrintf2( true, &action, "rename_script( \"%s\", value )", name );
    if ( result == SUCCESS ) {
        result = NameRow( menu, control_template, spell, &action, editable, w, h );
    }
    if ( result == SUCCESS ) {
        // The spell's icon as the store gives it; found is not needed here.
        result = EntitySpellGetTextureResourceId( holder, spell, &icon, &found, written );
    }
    if ( result == SUCCESS ) {
        result = RowStart( menu, control_template, "Icon:", w, h );
    }
    if ( result == SUCCESS ) {
        TemplateReset( control_template, editable );
        // The icon is shown as an image button with no command.
        result = MenuDefinitionAddItemDragDropSimple( menu, CONTROL_IMAGEBUTTON, icon, control_template, 0, ICON_SIZE,
                                                      ICON_SIZE );
        RowEnd( menu );
    }
    if ( result == SUCCESS ) {
        result = AddLabel( menu, control_template, "Description:", w, ROW_HEIGHT, true );
    }
    // A listed spell is the holder's or, for own spells, a common script.
    if ( result == SUCCESS && CalleeKnown( holder, spell, written ) ) {
        // The description is read only for a spell the holder's store or the common scripts
        // define; otherwise the field starts empty.
        result = EntitySpellDescribe( &text, written, SPELL_DESCRIBE_BRIEF, holder, spell );
    }
    if ( result == SUCCESS ) {
        TemplateReset( control_template, editable );
        result = TemplateTextString( control_template, &text, true );
    }
    if ( result == SUCCESS ) {
        // The description is an editable field whose command writes it back with edit_desc.
        result = MStringPrintf2( true, &control_template->action, "edit_desc( \"%s\", value )", name );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionAddTextEdit( menu, control_template, w, 160 );
    }
    if ( result == SUCCESS ) {
        // The spell's own parameters, one group of rows each.
        result = EntityFillParameterInfo( holder, spell, &descs, &found, written );
    }
    const int32_t count = MArraySize( &descs );
    for ( int32_t k = 0; result == SUCCESS && k < count; k++ ) {
        const parameter_desc_t *desc = &MARRAY_AT( &descs, const parameter_desc_t, k );
        // Parameters are numbered from 1 for the player: index k shows as "Parameter k+1".
        result = MStringPrintf2( true, &text, "Parameter %d", k + 1 );
        if ( result == SUCCESS ) {
            result = AddLabel( menu, control_template, MStringText( &text ), w, ROW_HEIGHT, true );
        }
        if ( result != SUCCESS ) {
            break;
        }
        // The four basic types pick from a list: entry index plus one is the type id the command
        // receives, so a parameter whose type id is 3 selects entry 2.
        if ( desc->type >= VARIABLE_TYPE_NUMBER && desc->type <= VARIABLE_TYPE_CUSTOM ) {
            result = MStringPrintf2( true, &action, "add number( value, %d ); retype_param( \"%s\", %d, value )", 1,
                                     name, k );
            if ( result == SUCCESS ) {
                result = DropdownRow( menu, control_template, "Type:", &parser_static.basic_type_names,
                                      desc->type - 1, &action, editable, w, h );
            }
        } else {
            // A custom type, and the label type, which the list of four has
            // no entry for: its name, not retyped here.
            const VmType *vm_type = FindType( core, local, desc->type );
            result = RowStart( menu, control_template, "Type:", w, h );
            if ( result == SUCCESS ) {
                TemplateReset( control_template, editable );
                result = TemplateText( control_template, vm_type != NULL ? MStringText( &vm_type->display_name ) : "",
                                       false );
            }
            if ( result == SUCCESS ) {
                result = MenuDefinitionAddLabel( menu, control_template, h, ROW_HEIGHT );
                RowEnd( menu );
            }
        }
        if ( result == SUCCESS ) {
            // Each parameter can be renamed by its index.
            result = MStringPrintf2( true, &action, "rename_param( \"%s\", %d, value )", name, k );
        }
        if ( result == SUCCESS ) {
            result = NameRow( menu, control_template, &desc->name, &action, editable, w, h );
        }
        // Without the parametric skill a parameter can be renamed and, for basic types, retyped,
        // but not removed.
        if ( result == SUCCESS && parametric ) {
            result = MStringPrintf2( true, &action, "remove_param( \"%s\", %d )", name, k );
            if ( result == SUCCESS ) {
                result = AddButton( menu, control_template, "Remove parameter", &action, editable );
            }
        }
    }
    // A new parameter can be added only while the spell holds fewer than VM_MAX_NB_PARAMS.
    if ( result == SUCCESS && parametric && count < VM_MAX_NB_PARAMS ) {
        result = MStringPrintf2( true, &action, "add_param( \"%s\" )", name );
        if ( result == SUCCESS ) {
            result = AddButton( menu, control_template, "Add a parameter", &action, editable );
        }
    }
    if ( result == SUCCESS ) {
        // Deleting the script also switches to the universal menu, since the editor's spell is
        // gone.
        result = MStringPrintf2( true, &action, "remove_script( \"%s\" ); universal menu;", name );
    }
    if ( result == SUCCESS ) {
        result = AddButton( menu, control_template, "Delete the script", &action, editable );
    }
    if ( result == SUCCESS ) {
        // OK returns to the root state; action is only scratch by then.
        result = AddOkButton( menu, control_template, &action );
    }
    MArrayDestroy( &descs );
    MStringDestroy( &text );
    MStringDestroy( &action );
    if ( result != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

// --- Spell details ---------------------------------------------------------------------------

#define DETAILS_DESCRIPTION_HEIGHT 160
#define REQUIREMENT_WIDTH 745

// A requirement line: a plain label, as the scripts' own labels are made.
static int32_t RequirementLabel( menu_definition_t *menu, const MString *text ) {
    // A label with no command of any kind, sized to the full requirement width.
    bool added = false;
    if ( vmMenuAddButtonOrLabel( menu, CONTROL_LABEL, RESOURCE_ID_INVALID, REQUIREMENT_WIDTH, ROW_HEIGHT, text, NULL,
                                 NULL, NULL, &added ) != SUCCESS ) {
        return Fail();
    }
    // The call must have added the label.
    M_ASSERT( added );
    return SUCCESS;
}

static int32_t RequirementLabelChars( menu_definition_t *menu, MString *scratch, const char *text ) {
    // scratch is overwritten with the text before the label is added.
    if ( MStringCopyChars( scratch, text ) != SUCCESS || RequirementLabel( menu, scratch ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

int32_t MenuLearnRequirements( menu_definition_t *menu, const entity_t *player, const parser_t *store,
                               const MString *spell, bool *learnable, MString *error ) {
    *learnable = false;
    MArray visited;
    MArray requirements;
    StringArrayCreate( &visited );
    MArrayCreate( &requirements, sizeof( int32_t ), NULL );
    MString text;
    MString message;
    MStringInit( &text );
    MStringInit( &message );
    // Walks the spell and every spell it calls, collecting their names in visited and the skill
    // levels they need, as binary indexes, in requirements.
    int32_t result = ParserExamineScriptRecursive( store, spell, &visited, &requirements, &message );
    bool stop = false;
    if ( result == SUCCESS && !MStringIsEmpty( &message ) ) {
        // The examination's "not found" ends with a line break that a menu's
        // error text does not carry.
        MStringRemoveTrailingNewlines( &message );
        result = MStringCopy( error, &message );
        stop = true;
    }
    // Index in visited of the first examined spell the player already defines; -1 while none is
    // found.
    int32_t known = -1;
    // Only sentient players have own scripts to compare against.
    if ( result == SUCCESS && !stop && ( player->flags & ENTITY_FLAG_SENTIENT ) != 0 &&
         ParserFindFirstDefinedFunction( &player->parser, &visited, &known ) ) {
        MStringQuoted quoted;
        // Knowing any of the spells, the called ones included, blocks learning; learnable stays
        // false.
        result = MStringPrintf2( true, &text, "You already know this spell: '%s'",
                                 MStringQuote( &MARRAY_AT( &visited, const MString, known ), &quoted ) );
        if ( result == SUCCESS ) {
            result = RequirementLabel( menu, &text );
        }
        stop = true;
    }
    if ( result == SUCCESS && !stop ) {
        *learnable = true;
        result = RequirementLabelChars( menu, &text, "Requirements:" );
    }
    for ( int32_t i = 0; result == SUCCESS && !stop && i < MArraySize( &requirements ); i++ ) {
        const int32_t level = MARRAY_AT( &requirements, const int32_t, i );
        // A result equal to the level means it is held; -1 means the skill is missing; any other
        // value is the binary index of the level that is held, whose number is then printed.
        const int32_t held = EntityHasBinarySkillExtended( player, level );
        result = MStringCopyChars( &text, "    " );
        if ( result == SUCCESS ) {
            result = SkillTreeAppendSkillLevelNameForBinaryIndex( &server.skill_tree, level, &text );
        }
        if ( result == SUCCESS && held == level ) {
            result = MStringAppendChars( &text, ": ok" );
        } else if ( result == SUCCESS && held == -1 ) {
            result = MStringAppendChars( &text, ": missing" );
            *learnable = false;
        } else if ( result == SUCCESS ) {
            result = MStringAppendChars( &text, ": only at level " );
            if ( result == SUCCESS ) {
                result = SkillTreeAppendSkillLevelNumberForBinaryIndex( &server.skill_tree, held, &text );
            }
            *learnable = false;
        }
        if ( result == SUCCESS ) {
            result = RequirementLabel( menu, &text );
        }
    }
    // A spell with no requirements states "none" instead of an empty list.
    if ( result == SUCCESS && !stop && MArraySize( &requirements ) == 0 ) {
        result = RequirementLabelChars( menu, &text, "    none" );
    }
    MStringDestroy( &message );
    MStringDestroy( &text );
    MArrayDestroy( &requirements );
    MArrayDestroy( &visited );
    if ( result != SUCCESS ) {
        *learnable = false;
        return Fail();
    }
    return SUCCESS;
}

// The buttons of the holder's own spell: edit, the two hands and "Use now"
// for the player's own, then activation.
static int32_t OwnSpellButtons( menu_definition_t *menu, control_definition_t *control_template,
                                const entity_t *player, const entity_t *holder, int32_t selection_id,
                                const MString *spell, bool parameters, bool imprinting, const MString *lock ) {
    // The editor, the hands and "Use now" belong to the holder's own view of its spells.
    const bool own = player == holder;
    const char *name = MStringText( spell );
    MString action;
    MString text;
    MStringInit( &action );
    MStringInit( &text );
    int32_t result = SUCCESS;
    // Editing needs the spell to be the player's own or the imprinting skill.
    if ( own || imprinting ) {
        result = MStringPrintf2( true, &action, "open_spell : text = \"%s\"; ", name );
        if ( result == SUCCESS ) {
            result = InteractiveSocketGetSpellEditorOpenSpellAction( &action );
        }
        if ( result == SUCCESS ) {
            result = AddButton( menu, control_template, "Edit", &action, true );
        }
        if ( own ) {
            // The main hand first: a right-handed body reaches for the right.
            const int32_t main = ( player->flags & ENTITY_FLAG_RIGHT_HANDED ) != 0 ? 1 : 0;
            for ( int32_t k = 0; result == SUCCESS && k < HAND_QTY; k++ ) {
                const hand_descriptor_t *hand = EntityStaticGetHand( k == 0 ? main : 1 - main );
                result = MStringPrintf2( true, &text, "Prepare in the %s hand", MStringText( &hand->name ) );
                if ( result == SUCCESS ) {
                    // A spell with parameters sends the parameters action instead of preparing
                    // directly, so its values are asked for first.
                    result = parameters ? MStringCopyChars( &action, SPELL_DETAILS_PARAMETERS_ACTION )
                                        : MStringPrintf2( true, &action,
                                                          "    prepare_spell( %s, \"%s\" ); menu_close;",
                                                          MStringText( &hand->id ), name );
                }
                if ( result == SUCCESS ) {
                    result = AddButton( menu, control_template, MStringText( &text ), &action, true );
                }
            }
            if ( result == SUCCESS ) {
                // Use now closes the menu and then calls the spell by name.
                result = parameters ? MStringCopyChars( &action, SPELL_DETAILS_PARAMETERS_ACTION )
                                    : MStringPrintf2( true, &action, "menu_close; %s;", name );
            }
            if ( result == SUCCESS ) {
                result = AddButton( menu, control_template, "Use now", &action, true );
            }
        }
    } else {
        // Without the skill, the locked button tells which skill level unlocks editing.
        result = MStringPrintf2( true, &action, SPELL_DETAILS_LOCKED_ACTION, MStringText( lock ) );
        if ( result == SUCCESS ) {
            result = AddButton( menu, control_template, "Edit [locked]", &action, true );
        }
    }
    // A spell is active when the holder has an event tied to that script name.
    const bool active = EntityFindEventIdByScriptName( holder, spell ) != -1;
    if ( result == SUCCESS && ( own || imprinting ) ) {
        // The button toggles the spell's state and refreshes the universal menu on the same
        // selection.
        result = MStringPrintf2( true, &action, active ? "select_id( %d ); deactivate( \"%s\" ); universal menu update;"
                                                       : "select_id( %d ); activate( \"%s\" ); universal menu update;",
                                 selection_id, name );
        if ( result == SUCCESS ) {
            result = AddButton( menu, control_template, active ? "Deactivate" : "Activate", &action, true );
        }
    } else if ( result == SUCCESS ) {
        // Activation is locked the same way as editing.
        result = MStringPrintf2( true, &action, SPELL_DETAILS_LOCKED_ACTION, MStringText( lock ) );
        if ( result == SUCCESS ) {
            result = AddButton( menu, control_template, active ? "Deactivate [locked]" : "Activate [locked]", &action,
                                true );
        }
    }
    MStringDestroy( &text );
    MStringDestroy( &action );
    if ( result != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

int32_t InteractionListScriptDetails( const entity_t *player, const entity_t *holder, int32_t selection_id,
                                      const MString *spell, menu_definition_t *menu, bool written, MString *error ) {
    // The imprinting skill both unlocks editing and activating others' spells and names the lock
    // shown on locked buttons.
    const int32_t index = SkillTreeGetBinaryIndexForSkilledAction( &server.skill_tree, SKILLED_ACTION_IMPRINTING_BASICS );
    const bool imprinting = index != -1 && EntityHasBinarySkill( player, index );
    MString lock;
    MStringInit( &lock );
    // The lock's name is built before error is checked, so a failure to build it is reported even
    // then.
    if ( SkillTreeAppendSkillLevelNameForBinaryIndex( &server.skill_tree, index, &lock ) != SUCCESS ) {
        MStringDestroy( &lock );
        return Fail();
    }
    // An error already set leaves the details empty.
    if ( !MStringIsEmpty( error ) ) {
        MStringDestroy( &lock );
        return SUCCESS;
    }
    control_definition_t control_template;
    control_definition_tInit( &control_template );
    int32_t result = control_definition_tCreate( &control_template );
    const symbol_t *definition = NULL;
    // definition is the spell's symbol and is only read when the spell is found.
    const bool found = EntitySpellFind( holder, spell, written, &definition );
    if ( result == SUCCESS && !found ) {
        // "preview spell" is the player's to type: a name the store lacks.
        result = AddLabel( menu, &control_template, "The spell was not found.", CurrentInnerWidth( menu ), ROW_HEIGHT,
                           true );
    }
    bool stop = !found;
    // A nonzero first parameter type marks a spell that takes parameters; short-circuiting keeps
    // definition unread when not found.
    const bool parameters = found && definition->param_types[ 0 ] != 0;
    int32_t icon = RESOURCE_ID_INVALID;
    bool icon_found = false;
    // The details show the spell's icon and name, then its brief description in a label 160 tall.
    if ( result == SUCCESS && !stop ) {
        result = EntitySpellGetTextureResourceId( holder, spell, &icon, &icon_found, written );
    }
    if ( result == SUCCESS && !stop ) {
        TemplateReset( &control_template, true );
        result = TemplateTextString( &control_template, spell, true );
    }
    if ( result == SUCCESS && !stop ) {
        result = MenuDefinitionAddIconLabelCombo2( menu, &control_template, icon, false, false, true, false );
    }
    if ( result == SUCCESS && !stop ) {
        TemplateReset( &control_template, true );
        result = EntitySpellDescribe( &control_template.text, written, SPELL_DESCRIBE_BRIEF, holder, spell );
    }
    if ( result == SUCCESS && !stop ) {
        MStringCapitalize( &control_template.text );
        result = MenuDefinitionAddLabel( menu, &control_template, CurrentInnerWidth( menu ),
                                         DETAILS_DESCRIPTION_HEIGHT );
    }
    if ( result == SUCCESS && !stop && !written ) {
        // The holder's own spells get their buttons here.
        result = OwnSpellButtons( menu, &control_template, player, holder, selection_id, spell, parameters,
                                  imprinting, &lock );
        // The player's own spells end here: there is nothing to learn from oneself.
        stop = player == holder;
    }
    MString action;
    MStringInit( &action );
    if ( result == SUCCESS && !stop && written ) {
        // The editor shows a written spell read only.
        result = MStringPrintf2( true, &action, "open_spell : text = \"%s\"; ", MStringText( spell ) );
        if ( result == SUCCESS ) {
            result = InteractiveSocketGetSpellEditorOpenSpellAction( &action );
        }
        if ( result == SUCCESS ) {
            result = AddButton( menu, &control_template, "View", &action, true );
        }
    }
    bool learnable = false;
    if ( result == SUCCESS && !stop ) {
        // A separator line comes before the learning section.
        result = MenuDefinitionAddLine( menu );
    }
    if ( result == SUCCESS && !stop ) {
        // Requirements are examined in the store the spell comes from.
        const parser_t *store = written ? EntityWrittenSpellsOrEmpty( holder ) : &holder->parser;
        result = MenuLearnRequirements( menu, player, store, spell, &learnable, error );
        // An examination message, such as a called spell not found, ends the details without the
        // Learn button.
        stop = !MStringIsEmpty( error );
    }
    if ( result == SUCCESS && !stop ) {
        result = MStringPrintf2( true, &action, "select_id( %d ); learn( \"%s\" ); universal menu update",
                                 selection_id, MStringText( spell ) );
        if ( result == SUCCESS ) {
            // Learn is always shown but enabled only when every requirement is met and no examined
            // spell is known already.
            result = AddButton( menu, &control_template, "Learn", &action, learnable );
        }
    }
    MStringDestroy( &action );
    control_definition_tDestroy( &control_template );
    MStringDestroy( &lock );
    if ( result != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}
