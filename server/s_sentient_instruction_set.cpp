// The sentient instruction set and its value types.
#include "s_sentient_instruction_set.h"

#include <cstring>

#include "cs_error.h"
#include "cs_ms_libraries.h"
#include "cs_vm_flow.h"
#include "cs_vm_thread_context_base.h"
#include "s_vm_dezav.h"
#include "s_vm_direct_debug.h"
#include "s_vm_geometry.h"
#include "s_vm_hud.h"
#include "s_vm_item_handling.h"
#include "s_vm_motion.h"
#include "s_vm_sensors.h"
#include "s_vm_spell_edit.h"

// The module name this file hands to its error reporting alongside ERROR_PUSH_TRACE.
static const error_module_t error_module[] = { "server\\s_sentient_instruction_set.cpp" };

// --- The sentient instruction descriptions -----------------------------------------

// Parameter types as the descriptions write them.
#define P_NUM VARIABLE_TYPE_NUMBER
// Each P_ alias stands for one VARIABLE_TYPE_ id. SentientHandlerTableCreate stops counting a
// row's operands at the first 0 type, so any type used as a parameter here must have a nonzero id.
#define P_FRA VARIABLE_TYPE_FLOAT
#define P_TXT VARIABLE_TYPE_TEXT
#define P_ELE VARIABLE_TYPE_ELEMENT
#define P_MOT VARIABLE_TYPE_MOTION
// Entity type parameters are set up as an enumeration over entity_type_values below, so the
// argument is a position in that list.
#define P_ETY VARIABLE_TYPE_ENTITY__TYPE
#define P_HND VARIABLE_TYPE_HAND
#define P_MAT VARIABLE_TYPE_MATTER
#define P_LNK VARIABLE_TYPE_LINK
// Flag, capability, matter, link and motion parameters are set up as flag sets below, not as plain
// enumerations.
#define P_FLG VARIABLE_TYPE_FLAG
#define P_CAP VARIABLE_TYPE_CAPABILITY
// The filter action type has two values, keep matching and remove matching. Rows 156 to 168 all
// take it as their first parameter.
#define P_FIL VARIABLE_TYPE_FILTER_ACTION
#define P_SRT VARIABLE_TYPE_SORT_TYPE
#define P_SRO VARIABLE_TYPE_SORT_ORDER
#define P_SND VARIABLE_TYPE_SOUND
#define P_REF VARIABLE_TYPE_REFERENCE
#define P_TER VARIABLE_TYPE_TERRAIN
#define P_SUR VARIABLE_TYPE_SURFACE
#define P_SUO VARIABLE_TYPE_SURFACE_ORIENTATION
#define P_ACT VARIABLE_TYPE_ACTION
#define P_ATT VARIABLE_TYPE_ATTRIBUTE
#define P_BOD VARIABLE_TYPE_BODY_POSITION
#define P_NRG VARIABLE_TYPE_AMOUNT_OF_ENERGY
// P_NRG through P_HTA are the range types that sentient_vm_types sets up. An argument's bounds and
// default come from that table: a draw amount, for example, lies between 1 and 10000 and defaults
// to 20.
#define P_DIS VARIABLE_TYPE_SELECTION_DISTANCE
#define P_SHI VARIABLE_TYPE_SELECTION_SHIFT
#define P_RAD VARIABLE_TYPE_EXPANSION_RADIUS
#define P_QTY VARIABLE_TYPE_SELECTION_QUANTITY
#define P_TSP VARIABLE_TYPE_TURN_SPEED
#define P_TAN VARIABLE_TYPE_TURN_ANGLE
#define P_HTA VARIABLE_TYPE_HEAD_TILT_ANGLE

// A 0 type ends a parameter list. T2( P_HND, P_NUM ) therefore yields an instruction with two
// operands, and NO_TYPES yields one with none.
#define NO_TYPES { 0, 0, 0, 0 }
// Names are kept apart from types, so a row may have typed parameters and still use NO_NAMES, as
// row 121 does.
#define NO_NAMES { NULL, NULL, NULL, NULL }
#define T1( a ) { a, 0, 0, 0 }
#define T2( a, b ) { a, b, 0, 0 }
#define T3( a, b, c ) { a, b, c, 0 }
#define T4( a, b, c, d ) { a, b, c, d }
#define N1( a ) { a, NULL, NULL, NULL }
#define N2( a, b ) { a, b, NULL, NULL }
#define N4( a, b, c, d ) { a, b, c, d }
// The icon file for any row that has none of its own, mostly rows with a NULL help text.
#define NO_ICON "unknown.png"

// Category indices for each row's last field. They must match the categories the loads below bring
// in, since a row only stores the number.
#define C_INNATE 7
#define C_FOCUS 8
#define C_SIGHT 9
#define C_HEARING 10
#define C_AWARENESS 11
#define C_SURVIVAL 12
#define C_EXPANSE 13
#define C_CORPOREAL 14
#define C_ELEMENTALISM 15
#define C_KINETICS 16
#define C_ALTERATION 17
#define C_INTERFACE 18
#define C_SPELL_EDITING 19
#define C_DEBUGGING 20

// The filters share their first parameter.
#define FILTER_ACTION "Filter action"
// For example, FILTER_TEXT( "items within reach" ) joins the literals into one help text. Row 156
// spells out the same wording with its own subject.
#define FILTER_TEXT( what ) \
    "The following list fragments will keep or remove " what ". Multiple filters can be combined."
// Shared by the cubic, spherical and cylindrical expansions: a reference type first, then one
// radius per axis, each a range from 0.1 to 64 that defaults to 2.
#define EXPANSION_NAMES N4( "Reference type", "X expansion radius", "Y expansion radius", "Z expansion radius" )
#define EXPANSION_TYPES T4( P_REF, P_RAD, P_RAD, P_RAD )

// One row per opcode from 90: parameter types, parameter names, help text,
// name, icon, category.
static const instruction_description_t sentient_instruction_descriptions[ INSTRUCTION_SET_SENTIENT_INSTRUCTION_QTY ] = {
    /*  90 */ { T1( P_FLG ), NO_NAMES, NULL, "augment", NO_ICON, C_INNATE },
    /*  91 */ { T1( P_FLG ), NO_NAMES, NULL, "diminish", NO_ICON, C_INNATE },
    /*  92 */ { T1( P_TXT ), N1( "Script name" ), NULL, "activate", NO_ICON, C_INNATE },
    /*  93 */ { T1( P_TXT ), N1( "Script name" ), NULL, "deactivate", NO_ICON, C_INNATE },
    /*  94 */ { NO_TYPES, NO_NAMES, NULL, "possess", NO_ICON, C_INNATE },
    /*  95 */ { T1( P_TXT ), N1( "Script name" ), NULL, "learn", NO_ICON, C_INNATE },
    /*  96 */ { T1( P_ELE ), N1( "Element" ), "Choose the element that your drawn energy takes and manifests as.",
                "set element", "set_element.png", C_ELEMENTALISM },
    /*  97 */ { T1( P_NRG ), N1( "Amount of energy" ),
                "Draw energy from your surroundings until you have at least the specified amount thereof.", "draw",
                "draw.png", C_ELEMENTALISM },
    /*  98 */ { T2( P_NRG, P_NRG ), N2( "Current amount of energy", "Maximum amount of energy" ),
                "Set two variables to the energy held by the active entity and to the most it can hold.",
                "examine storage", "examine_storage.png", C_ELEMENTALISM },
    /*  99 */ { T1( P_NRG ), N1( "Amount of energy" ),
                "Move the specified amount of your drawn energy into the entities provided by the current selection.",
                "store", "store.png", C_ELEMENTALISM },
    /* 100 */ { T1( P_NRG ), N1( "Amount of energy" ),
                "Take back the specified amount of energy from the entities provided by the current selection.",
                "extract", "extract.png", C_ELEMENTALISM },
    /* 101 */ { NO_TYPES, NO_NAMES,
                "Create energy binder(s) for the current element at the selected location(s), then select the created "
                "binder(s). Cost: 10 energy each.",
                "bind", "bind.png", C_ALTERATION },
    /* 102 */ { T1( P_NRG ), N1( "Amount of energy" ),
                "Using the specified amount of drawn energy, hold the entities or blocks provided by the current "
                "selection in place.",
                "anchor", "anchor.png", C_KINETICS },
    /* 103 */ { T1( P_NRG ), N1( "Amount of energy" ),
                "Using the specified amount of drawn energy, manifest it as the corresponding element at location(s) "
                "provided by the current selection. Uses the current element.",
                "manifest", "manifest.png", C_ALTERATION },
    /* 104 */ { T1( P_NRG ), N1( "Amount of energy" ),
                "Using the specified amount of drawn energy, push the entities provided by the current selection away "
                "from you.",
                "push away", "push_away.png", C_KINETICS },
    /* 105 */ { T1( P_NRG ), N1( "Amount of energy" ),
                "Using the specified amount of drawn energy, pull the entities provided by the current selection "
                "toward you.",
                "pull", "pull.png", C_KINETICS },
    /* 106 */ { T1( P_NRG ), NO_NAMES, NULL, "push in front", NO_ICON, C_INNATE },
    /* 107 */ { T1( P_MOT ), N1( "Motion direction flags" ), "Move in a provided direction.", "move", "move.png",
                C_CORPOREAL },
    /* 108 */ { T1( P_TSP ), N1( "New turning speed (in degrees per second)." ), "Set your turning speed.",
                "turn speed", "turn_speed.png", C_CORPOREAL },
    /* 109 */ { T1( P_TAN ), N1( "Turn angle" ), "Turn your body by the given angle at your turning speed.", "turn",
                "turn.png", C_CORPOREAL },
    /* 110 */ { NO_TYPES, NO_NAMES, NULL, "wait turn over", NO_ICON, C_INNATE },
    /* 111 */ { T1( P_HTA ), N1( "Angle difference" ), "Tilt your head up or down by the given angle.", "head tilt",
                "head_tilt.png", C_CORPOREAL },
    /* 112 */ { NO_TYPES, NO_NAMES, "Lie down where you stand.", "lie down", "lie_down.png", C_CORPOREAL },
    /* 113 */ { NO_TYPES, NO_NAMES, "Get back on your feet.", "stand up", "stand_up.png", C_CORPOREAL },
    /* 114 */ { NO_TYPES, NO_NAMES, "While lying, roll over to your other side.", "roll", "roll.png", C_CORPOREAL },
    /* 115 */ { NO_TYPES, NO_NAMES, "Lie down and fall asleep.", "sleep", "sleep.png", C_CORPOREAL },
    /* 116 */ { NO_TYPES, NO_NAMES, "Wait until you have fallen asleep.", "wait until asleep", "wait_until_asleep.png",
                C_INNATE },
    /* 117 */ { NO_TYPES, NO_NAMES, "Wait until you have stopped moving.", "wait until stationary",
                "wait_until_stationary.png", C_INNATE },
    /* 118 */ { NO_TYPES, NO_NAMES, NULL, "wake up", NO_ICON, C_INNATE },
    /* 119 */ { NO_TYPES, NO_NAMES, "Attack the active entity with what you hold.", "attack", "attack.png",
                C_CORPOREAL },
    /* 120 */ { T1( P_SND ), N1( "Sound id" ), "Make a sound that the entities around you can hear.", "sound",
                "sound.png", C_CORPOREAL },
    /* 121 */ { T2( P_HND, P_NUM ), NO_NAMES, NULL, "find_free_hand", NO_ICON, C_INNATE },
    /* 122 */ { T1( P_HND ), N1( "Hand" ), "Drop what the given hand holds.", "drop", "drop.png", C_CORPOREAL },
    /* 123 */ { T1( P_HND ), N1( "Hand" ), "Pack what the given hand holds into a container you wear.", "pack",
                "pack.png", C_CORPOREAL },
    /* 124 */ { T1( P_HND ), N1( "Hand" ), "Take the active entity into the given hand.", "take", "take.png",
                C_CORPOREAL },
    /* 125 */ { T2( P_NUM, P_HND ), N2( "Container", "Hand" ),
                "Put what the given hand holds into the container of the given handle number.", "put into",
                "put_into.png", C_INNATE },
    /* 126 */ { T1( P_HND ), N1( "Hand" ), "Wear what the given hand holds.", "put on", "put_on.png", C_CORPOREAL },
    /* 127 */ { NO_TYPES, NO_NAMES, "Eat what you hold.", "eat", "eat.png", C_CORPOREAL },
    /* 128 */ { NO_TYPES, NO_NAMES, NULL, "is_reachable", NO_ICON, C_INNATE },
    /* 129 */ { NO_TYPES, NO_NAMES, "Empty the current selection.", "select clear", "select_clear.png", C_FOCUS },
    /* 130 */ { NO_TYPES, NO_NAMES, "Select yourself. The new selection replaces the previous one.", "select self",
                "select_self.png", C_FOCUS },
    /* 131 */ { NO_TYPES, NO_NAMES,
                "Select the entity that the event starting this spell was about. The new selection replaces the "
                "previous one.",
                "select subject", "select_subject.png", C_INNATE },
    /* 132 */ { NO_TYPES, NO_NAMES,
                "Select the entity in front of your eyes. The new selection replaces the previous one.",
                "select entity in front", "select_entity_in_front.png", C_FOCUS },
    /* 133 */ { NO_TYPES, NO_NAMES,
                "Select the block of terrain in front of your eyes. The new selection replaces the previous one.",
                "select block in front", "select_block_in_front.png", C_FOCUS },
    /* 134 */ { NO_TYPES, NO_NAMES,
                "Select the entity in front of your eyes, or else the block of terrain there. The new selection "
                "replaces the previous one.",
                "select in front", "select_in_front.png", C_FOCUS },
    /* 135 */ { T2( P_DIS, P_SHI ), N2( "Distance (in blocks)", "Relative shift toward the eyes" ),
                "For the entities provided by the current selection, select relative positions in front of them "
                "(along the line of sight). The new selection replaces the previous one.",
                "select position in front", "select_position_in_front.png", C_FOCUS },
    /* 136 */ { T4( P_DIS, P_SHI, P_TAN, P_HTA ),
                N4( "Distance (in blocks)", "Relative shift toward the eyes", "Angle (horizontal)", "Angle (vertical)" ),
                "For the entities provided by the current selection, select relative positions around them. The new "
                "selection replaces the previous one.",
                "select position around", "select_position_in_front.png", C_FOCUS },
    /* 137 */ { EXPANSION_TYPES, EXPANSION_NAMES,
                "Add rectangular volume expansions to all items of the current selection. The previous volume "
                "expansion(s), if any, are discarded.",
                "cubic expansion", "cubic_expansion.png", C_EXPANSE },
    /* 138 */ { EXPANSION_TYPES, EXPANSION_NAMES,
                "Add spherical volume expansions to all items of the current selection. The previous volume "
                "expansion(s), if any, are discarded.",
                "spherical expansion", "spherical_expansion.png", C_EXPANSE },
    /* 139 */ { EXPANSION_TYPES, EXPANSION_NAMES,
                "Add cylindrical volume expansions to all items of the current selection. The previous volume "
                "expansion(s), if any, are discarded.",
                "cylindrical expansion", "cylindrical_expansion.png", C_EXPANSE },
    /* 140 */ { T1( P_NUM ), NO_NAMES, NULL, "select_id", NO_ICON, C_INNATE },
    /* 141 */ { T1( P_NUM ), N1( "Handle number" ),
                "Test if the current selection holds the entity of the given handle number.", "is selected id",
                NO_ICON, C_INNATE },
    /* 142 */ { T1( P_QTY ), N1( "Index of the item to choose (starting at 1)" ),
                "Set the active item among the items of the current selection. The current selection is preserved.",
                "selection set active", "selection_set_active.png", C_INNATE },
    /* 143 */ { T1( P_QTY ), N1( "Number of items to keep" ),
                "Keep only the first N items out of the current selection.", "selection keep first",
                "selection_keep_first.png", C_FOCUS },
    /* 144 */ { T2( P_NUM, P_TXT ), NO_NAMES, NULL, "select_hybrid_shortcut", NO_ICON, C_INNATE },
    /* 145 */ { NO_TYPES, NO_NAMES, "Test if there is at least one element in the current selection.", "is selected",
                NO_ICON, C_FOCUS },
    /* 146 */ { T1( P_NUM ), NO_NAMES, NULL, "get_selected", NO_ICON, C_INNATE },
    /* 147 */ { T1( P_QTY ), NO_NAMES, NULL, "list_limit", NO_ICON, C_INNATE },
    /* 148 */ { NO_TYPES, NO_NAMES,
                "Select active item's child entities (held or worn items, items in a container, and so on). The "
                "current list limit, filters, and sorting orders are applied, then reset. The new selection replaces "
                "the previous one.",
                "list children", "list_children.png", C_FOCUS },
    /* 149 */ { NO_TYPES, NO_NAMES,
                "Select active item's parent entities (the holder, the wearer, the container, and so on). The "
                "current list limit, filters, and sorting orders are applied, then reset. The new selection replaces "
                "the previous one.",
                "list parents", "list_parents.png", C_FOCUS },
    /* 150 */ { NO_TYPES, NO_NAMES,
                "Select entities that the active item can see. The current list limit, filters, and sorting orders "
                "are applied, then reset. The new selection replaces the previous one.",
                "list visible", "list_visible.png", C_SIGHT },
    /* 151 */ { NO_TYPES, NO_NAMES,
                "Select entities that the active item has heard lately. The current list limit, filters, and sorting "
                "orders are applied, then reset. The new selection replaces the previous one.",
                "hear any sounds", "hear_any_sounds.png", C_HEARING },
    /* 152 */ { T1( P_NUM ), NO_NAMES, NULL, "gt_list_qty", NO_ICON, C_INNATE },
    /* 153 */ { T1( P_NUM ), NO_NAMES, NULL, "has_children", NO_ICON, C_INNATE },
    /* 154 */ { T1( P_NUM ), NO_NAMES, NULL, "has_parents", NO_ICON, C_INNATE },
    /* 155 */ { T1( P_CAP ), NO_NAMES, NULL, "has_cap", NO_ICON, C_INNATE },
    /* 156 */ { T1( P_FIL ), N1( FILTER_ACTION ),
                "The following list fragments will keep or remove the player himself. Multiple filters can be "
                "combined.",
                "filter self", "simple_filter.png", C_AWARENESS },
    /* 157 */ { T1( P_FIL ), N1( FILTER_ACTION ), FILTER_TEXT( "items that move freely" ), "filter free moving",
                "simple_filter.png", C_SIGHT },
    /* 158 */ { T1( P_FIL ), N1( FILTER_ACTION ), FILTER_TEXT( "items within reach" ), "filter reachable",
                "simple_filter.png", C_SIGHT },
    /* 159 */ { T1( P_FIL ), N1( FILTER_ACTION ), FILTER_TEXT( "items that are alive" ), "filter alive",
                "simple_filter.png", C_SURVIVAL },
    /* 160 */ { T1( P_FIL ), N1( FILTER_ACTION ), FILTER_TEXT( "items that are a threat" ), "filter threatening",
                "simple_filter.png", C_SURVIVAL },
    /* 161 */ { T2( P_FIL, P_ETY ), N2( FILTER_ACTION, "Filter parameter" ),
                FILTER_TEXT( "items matching the provided entity type" ), "filter by entity type",
                "filter_by_entity_type.png", C_SIGHT },
    /* 162 */ { T2( P_FIL, P_HND ), N2( FILTER_ACTION, "Hand" ), FILTER_TEXT( "items held in the provided hand" ),
                "filter by holding hand", "filter_by_holding_hand.png", C_AWARENESS },
    /* 163 */ { T2( P_FIL, P_MAT ), N2( FILTER_ACTION, "Digestion type" ),
                FILTER_TEXT( "items that are edible according to the provided digestion type" ), "filter edible",
                "filter_edible.png", C_SURVIVAL },
    /* 164 */ { T2( P_FIL, P_LNK ), N2( FILTER_ACTION, "Link type" ),
                FILTER_TEXT( "items linked to the active item by the provided link types" ), "filter by link type",
                "filter_by_link_type.png", C_FOCUS },
    /* 165 */ { T2( P_FIL, P_FLG ), N2( FILTER_ACTION, "Flag" ), FILTER_TEXT( "items carrying the provided flags" ),
                "filter by flag", "filter_by_flag.png", C_SIGHT },
    /* 166 */ { T2( P_FIL, P_CAP ), N2( FILTER_ACTION, "Capability" ),
                FILTER_TEXT( "items having the provided capabilities" ), "filter by capability",
                "filter_by_capability.png", C_SIGHT },
    /* 167 */ { T2( P_FIL, P_FRA ), N2( FILTER_ACTION, "Max distance" ),
                FILTER_TEXT( "items closer than the provided distance" ), "filter closer than",
                "filter_closer_than.png", C_SIGHT },
    /* 168 */ { T2( P_FIL, P_NUM ), N2( FILTER_ACTION, "Entity to match" ),
                FILTER_TEXT( "the entity of the provided handle number" ), "filter by entity", "filter_by_entity.png",
                C_INNATE },
    /* 169 */ { NO_TYPES, NO_NAMES,
                "Reset the list filters. They are also reset by the list fragments themselves.", "filter reset",
                "filter_reset.png", C_FOCUS },
    /* 170 */ { T2( P_SRT, P_SRO ), N2( "Sorting order type", "Sorting order direction" ),
                "Add a new sorting order to the current set of sorting orders to be used by the list fragments (list "
                "children, list parents, list visible).",
                "sort", "sort.png", C_SIGHT },
    /* 171 */ { NO_TYPES, NO_NAMES,
                "Reset the sorting orders. They are also reset by the list fragments themselves.", "sort reset",
                "sort_reset.png", C_FOCUS },
    /* 172 */ { T1( P_MAT ), NO_NAMES, NULL, "get_food_type", NO_ICON, C_INNATE },
    /* 173 */ { T1( P_MAT ), NO_NAMES, NULL, "get_digestion_capabilities", NO_ICON, C_INNATE },
    /* 174 */ { T1( P_BOD ), N1( "Variable to modify" ), NULL, "get body position", NO_ICON, C_INNATE },
    /* 175 */ { T2( P_ATT, P_NUM ), N2( "Attribute", "Variable to modify" ),
                "Set a variable to the value of a chosen attribute of the active entity.", "get attribute",
                "get_attribute.png", C_AWARENESS },
    /* 176 */ { T1( P_NUM ), NO_NAMES, NULL, "get_number_selected_items", NO_ICON, C_INNATE },
    /* 177 */ { T1( P_NUM ), NO_NAMES, NULL, "get_number_strings", NO_ICON, C_INNATE },
    /* 178 */ { T2( P_NUM, P_TXT ), NO_NAMES, NULL, "get_string", NO_ICON, C_INNATE },
    /* 179 */ { NO_TYPES, NO_NAMES, "Set current coordinates to the position of the active item.", "get position",
                "get_position.png", C_EXPANSE },
    /* 180 */ { NO_TYPES, NO_NAMES,
                "Set current coordinates to the relative position of the point in front of your chest. Body "
                "orientation is taken into account.",
                "get in front chest", "get_in_front_chest.png", C_EXPANSE },
    /* 181 */ { NO_TYPES, NO_NAMES,
                "Set current coordinates to the relative position of the point in front of your head. Head "
                "orientation is taken into account.",
                "get in front head", "get_in_front_head.png", C_EXPANSE },
    /* 182 */ { T1( P_FRA ), N1( "Variable to modify" ),
                "Set a fractional variable to the vertical angle of the current coordinates. Returns values between "
                "-90 and 90.",
                "get pitch", "get_pitch.png", C_EXPANSE },
    /* 183 */ { T1( P_FRA ), N1( "Variable to modify" ),
                "Set a fractional variable to the horizontal angle of the current coordinates. Returns values "
                "between -180 and 180.",
                "get yaw", "get_yaw.png", C_EXPANSE },
    /* 184 */ { T1( P_FRA ), N1( "Variable to modify" ), "Set a fractional variable to the X of the current coordinates.",
                "get x", "get_x.png", C_EXPANSE },
    /* 185 */ { T1( P_FRA ), N1( "Variable to modify" ), "Set a fractional variable to the Y of the current coordinates.",
                "get y", "get_y.png", C_EXPANSE },
    /* 186 */ { T1( P_FRA ), N1( "Variable to modify" ), "Set a fractional variable to the Z of the current coordinates.",
                "get z", "get_z.png", C_EXPANSE },
    /* 187 */ { NO_TYPES, NO_NAMES, NULL, "msgo", NO_ICON, C_INTERFACE },
    /* 188 */ { T1( P_NUM ), NO_NAMES, NULL, "list_path", NO_ICON, C_INTERFACE },
    /* 189 */ { T1( P_NUM ), NO_NAMES, NULL, "push_path", NO_ICON, C_INTERFACE },
    /* 190 */ { T2( P_NUM, P_NUM ), NO_NAMES, NULL, "pop_path", NO_ICON, C_INTERFACE },
    /* 191 */ { T2( P_TXT, P_TXT ), N2( "Variable name", "New value" ), NULL, "player set text", NO_ICON, C_INTERFACE },
    /* 192 */ { T2( P_TXT, P_TXT ), N2( "Variable name", "Variable to modify" ), NULL, "player get text", NO_ICON,
                C_INTERFACE },
    /* 193 */ { T2( P_TXT, P_NUM ), N2( "Variable name", "New value" ), NULL, "player set number", NO_ICON,
                C_INTERFACE },
    /* 194 */ { T2( P_TXT, P_NUM ), N2( "Variable name", "Variable to modify" ), NULL, "player get number", NO_ICON,
                C_INTERFACE },
    /* 195 */ { NO_TYPES, NO_NAMES, NULL, "universal menu update", NO_ICON, C_INTERFACE },
    /* 196 */ { NO_TYPES, NO_NAMES, NULL, "universal menu", NO_ICON, C_INTERFACE },
    /* 197 */ { NO_TYPES, NO_NAMES, NULL, "list_spells", NO_ICON, C_INTERFACE },
    /* 198 */ { NO_TYPES, NO_NAMES, NULL, "list_shortcuts", NO_ICON, C_INTERFACE },
    /* 199 */ { T2( P_TXT, P_TXT ), NO_NAMES, NULL, "spell_describe", NO_ICON, C_INTERFACE },
    /* 200 */ { T1( P_TXT ), NO_NAMES, NULL, "item_describe", NO_ICON, C_INTERFACE },
    /* 201 */ { T1( P_TXT ), NO_NAMES, NULL, "spell_describe_texture", NO_ICON, C_INTERFACE },
    /* 202 */ { NO_TYPES, NO_NAMES, NULL, "item_describe_texture", NO_ICON, C_INTERFACE },
    /* 203 */ { T1( P_NUM ), NO_NAMES, NULL, "quicklaunch_describe_texture", NO_ICON, C_INTERFACE },
    /* 204 */ { T1( P_TXT ), NO_NAMES, NULL, "get_texture_id", NO_ICON, C_INTERFACE },
    /* 205 */ { NO_TYPES, NO_NAMES, NULL, "clear_texture_id", NO_ICON, C_INTERFACE },
    /* 206 */ { T2( P_NUM, P_TXT ), NO_NAMES, NULL, "shortcut_define", NO_ICON, C_INTERFACE },
    /* 207 */ { T1( P_NUM ), NO_NAMES, NULL, "shortcut_select", NO_ICON, C_INTERFACE },
    /* 208 */ { T1( P_NUM ), NO_NAMES, NULL, "shortcut_cycle", NO_ICON, C_INTERFACE },
    /* 209 */ { NO_TYPES, NO_NAMES, NULL, "speed_toggle", NO_ICON, C_INTERFACE },
    /* 210 */ { NO_TYPES, NO_NAMES, NULL, "swap_hands", NO_ICON, C_INTERFACE },
    /* 211 */ { T2( P_HND, P_ACT ), NO_NAMES, NULL, "set_main_action", NO_ICON, C_INTERFACE },
    /* 212 */ { T2( P_HND, P_TXT ), NO_NAMES, NULL, "prepare_spell", NO_ICON, C_INTERFACE },
    /* 213 */ { T2( P_HND, P_ACT ), N2( "Hand", "Action" ), NULL, "action", NO_ICON, C_INTERFACE },
    /* 214 */ { T2( P_HND, P_ACT ), N2( "Hand", "Action" ), NULL, "action on selection", NO_ICON, C_INTERFACE },
    /* 215 */ { NO_TYPES, NO_NAMES, NULL, "rotate_combined", NO_ICON, C_INTERFACE },
    /* 216 */ { NO_TYPES, NO_NAMES, NULL, "cancel", NO_ICON, C_INTERFACE },
    /* 217 */ { T4( P_TXT, P_NUM, P_NUM, P_TXT ), N4( "Spell name", "Line", "Edit index", "Edit text" ), NULL, "edit",
                NO_ICON, C_SPELL_EDITING },
    /* 218 */ { T3( P_TXT, P_TXT, P_TXT ), NO_NAMES, NULL, "rename_label", NO_ICON, C_SPELL_EDITING },
    /* 219 */ { T2( P_TXT, P_TXT ), NO_NAMES, NULL, "remove_label", NO_ICON, C_SPELL_EDITING },
    /* 220 */ { T3( P_TXT, P_TXT, P_TXT ), NO_NAMES, NULL, "rename_var", NO_ICON, C_SPELL_EDITING },
    /* 221 */ { T4( P_TXT, P_TXT, P_NUM, P_TXT ), NO_NAMES, NULL, "reset_var", NO_ICON, C_SPELL_EDITING },
    /* 222 */ { T4( P_TXT, P_TXT, P_NUM, P_NUM ), NO_NAMES, NULL, "reset_var_idx", NO_ICON, C_SPELL_EDITING },
    /* 223 */ { T3( P_TXT, P_TXT, P_NUM ), NO_NAMES, NULL, "remove_var", NO_ICON, C_SPELL_EDITING },
    /* 224 */ { T2( P_TXT, P_NUM ), NO_NAMES, NULL, "remove_line", NO_ICON, C_SPELL_EDITING },
    /* 225 */ { T1( P_TXT ), NO_NAMES, NULL, "create_spell", NO_ICON, C_SPELL_EDITING },
    /* 226 */ { T4( P_TXT, P_NUM, P_NUM, P_TXT ), NO_NAMES, NULL, "edit_call_cv", NO_ICON, C_SPELL_EDITING },
    /* 227 */ { T4( P_TXT, P_NUM, P_NUM, P_NUM ), NO_NAMES, NULL, "edit_call_suggested", NO_ICON, C_SPELL_EDITING },
    /* 228 */ { T3( P_TXT, P_NUM, P_NUM ), NO_NAMES, NULL, "retype_param", NO_ICON, C_SPELL_EDITING },
    /* 229 */ { T3( P_TXT, P_NUM, P_TXT ), NO_NAMES, NULL, "rename_param", NO_ICON, C_SPELL_EDITING },
    /* 230 */ { T2( P_TXT, P_NUM ), NO_NAMES, NULL, "remove_param", NO_ICON, C_SPELL_EDITING },
    /* 231 */ { T1( P_TXT ), NO_NAMES, NULL, "add_param", NO_ICON, C_SPELL_EDITING },
    /* 232 */ { T2( P_TXT, P_TXT ), NO_NAMES, NULL, "edit_desc", NO_ICON, C_SPELL_EDITING },
    /* 233 */ { T1( P_TXT ), NO_NAMES, NULL, "remove_script", NO_ICON, C_SPELL_EDITING },
    /* 234 */ { T2( P_TXT, P_TXT ), NO_NAMES, NULL, "rename_script", NO_ICON, C_SPELL_EDITING },
    /* 235 */ { NO_TYPES, NO_NAMES, NULL, "kill", NO_ICON, C_DEBUGGING },
    /* 236 */ { T2( P_TXT, P_NUM ), N2( "Command", "Value" ), NULL, "debug", NO_ICON, C_DEBUGGING },
    /* 237 */ { NO_TYPES, NO_NAMES, NULL, "broadcast", NO_ICON, C_DEBUGGING },
    /* 238 */ { NO_TYPES, NO_NAMES, NULL, "fly", NO_ICON, C_DEBUGGING },
    /* 239 */ { NO_TYPES, NO_NAMES, NULL, "add_block", NO_ICON, C_DEBUGGING },
    /* 240 */ { NO_TYPES, NO_NAMES, NULL, "remove_block", NO_ICON, C_DEBUGGING },
    /* 241 */ { T1( P_TER ), N1( "Terrain type" ),
                "Fill the volume(s) provided by the current selection with the terrain of the specified type.",
                "terrain volume", "terrain_volume.png", C_ALTERATION },
    /* 242 */ { T3( P_TER, P_SUR, P_SUO ), NO_NAMES, NULL, "terrain_surface", NO_ICON, C_DEBUGGING },
    /* 243 */ { T1( P_NUM ), NO_NAMES, NULL, "poison_increase", NO_ICON, C_DEBUGGING },
    /* 244 */ { T2( P_NUM, P_NUM ), NO_NAMES, NULL, "teleport", NO_ICON, C_DEBUGGING },
    /* 245 */ { T1( P_NUM ), NO_NAMES, NULL, "log_set_level", NO_ICON, C_DEBUGGING },
};

/*
====================
SentientInstructionSetLoad
====================
*/
int32_t SentientInstructionSetLoad( InstructionSet *set, bool *files_read ) {
    // Both pointers are required. files_read is written by each load and read back after it.
    M_ASSERT( set != NULL && files_read != NULL );
    // The set is cleared first, so the base instructions take ids 0 up to
    // INSTRUCTION_SET_BASE_INSTRUCTION_QTY - 1. Sentient row i then lands on
    // INSTRUCTION_SET_BASE_INSTRUCTION_QTY + i in the loop below.
    InstructionSetClear( set );
    // The base instructions and categories must be appended before the sentient ones, because the
    // sentient opcodes and descriptions are numbered after them.
    if ( InstructionSetLoadAppend( set, INSTRUCTION_SET_BASE_INSTRUCTION_QTY, INSTRUCTION_SET_BASE_CATEGORY_QTY,
                                   INSTRUCTION_CATEGORIES_BASE_FILE, CATEGORY_TEXTURES_BASE_FILE,
                                   files_read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Missing files are not an error. The call succeeds with *files_read false and the set holding
    // only what was loaded, and every caller must check the flag before using the set.
    if ( !*files_read ) {
        return SUCCESS;
    }
    // The spell editor finds the skill of a category by its display name, so
    // these three follow the skills whatever the shared base list says.
    if ( InstructionSetSetCategoryName( set, SENTIENT_CATEGORY_INVOCATION, "Invocation" ) != SUCCESS ||
         InstructionSetSetCategoryName( set, SENTIENT_CATEGORY_ARITHMANCY, "Arithmancy" ) != SUCCESS ||
         InstructionSetSetCategoryName( set, SENTIENT_CATEGORY_EXPRESSION, "Expression" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The sentient instructions and categories are appended after the renamed base categories. A
    // second check of files_read follows, because this load can also find its files absent.
    if ( InstructionSetLoadAppend( set, INSTRUCTION_SET_SENTIENT_INSTRUCTION_QTY, INSTRUCTION_SET_SENTIENT_CATEGORY_QTY,
                                   INSTRUCTION_CATEGORIES_SENTIENT_FILE, CATEGORY_TEXTURES_SENTIENT_FILE,
                                   files_read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*files_read ) {
        return SUCCESS;
    }
    // The base rows get their descriptions before the sentient rows get theirs. A failure partway
    // through leaves the earlier descriptions in place and returns 1.
    if ( InstructionSetSetBaseDescriptions( set ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Row i of the table goes to opcode INSTRUCTION_SET_BASE_INSTRUCTION_QTY + i. The table's
    // order is therefore its opcode order, and inserting a row would shift every later opcode and
    // description.
    for ( int32_t i = 0; i < INSTRUCTION_SET_SENTIENT_INSTRUCTION_QTY; i++ ) {
        if ( InstructionSetSetOneDescription( set, INSTRUCTION_SET_BASE_INSTRUCTION_QTY + i,
                                              &sentient_instruction_descriptions[ i ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- The sentient value types ------------------------------------------------------

enum sentient_type_kind_t { KIND_ENUM, KIND_FLAGS, KIND_RANGE_INTEGER, KIND_RANGE_FLOAT };

// One value type: for an enumeration its names in ordinal order; for a flag
// set the empty set's name first, then the flags from bit 0; for a range its
// bounds and default (integer ranges hold whole numbers here).
struct sentient_vm_type_t {
    // This must equal the id the set gives the type when it is appended; SentientAppendVmType
    // asserts this for each row.
    int32_t type_id;
    // Selects which VmTypeSet call configures the type and whether values or the range fields are
    // read.
    sentient_type_kind_t kind;
    // The internal name. Its display form is the same text with the first letter raised, so
    // "amount of energy" shows as "Amount of energy".
    const char *name;
    // For KIND_FLAGS, values[ 0 ] is read unconditionally, so a flag row needs at least one entry
    // before its NULL.
    const char *const *values;  // NULL-terminated; NULL for a range
    // Read only by the two range kinds. For integer ranges each value is cast to int32_t, so
    // 10000.0f becomes 10000.
    float minimum, maximum, default_value;
};

// Enumeration ordinals follow list order, so "crystal" is value 0 and "rock" is value 7.
static const char *const element_values[] = { "crystal", "earth", "bloom", "water", "fire", "air", "metal", "rock",
                                               NULL };
// "no motion" is the empty-set name handed to VmTypeSetFlags. The thirteen entries after it are
// appended in order as flags, from "strafe left" to "tertiary action".
static const char *const motion_values[] = { "no motion",        "strafe left",      "strafe right",
                                             "step forward",     "step backward",    "jump",
                                             "crouch",           "roll left",        "roll right",
                                             "tilt forward",     "tilt backward",    "primary action",
                                             "secondary action", "tertiary action",  NULL };
// Value n names entity type n of the entity record.
static const char *const entity_type_values[] = {
    "human",         "energy binder", "apple",   "box",          "backpack", "tree",      "dagger",
    "wild snorkeling", "wolf",        "low grass", "grass",      "high grass", "blood",   "sword",
    "slab of meat",  "shovel",        "axe",     "log",          "block",    "fire entity", "cube",
    "branch",        "yew berry",     "yew bush", "white currant", "white currant bush", "ruby", "sapphire",
    "book",          "scroll",        "stone",   NULL };
// A hand value is 0, 1 or 2, where 2 is "any hand". Rows such as drop, pack and take use it for
// their hand parameter.
static const char *const hand_values[] = { "left hand", "right hand", "any hand", NULL };
// A flag set: "no matter" is the empty set and the other fourteen entries are flags. Row 163 and
// the food type queries use it.
static const char *const matter_values[] = { "no matter", "water",        "wood",         "air",  "brick",
                                             "earth",     "metal",        "energy",       "cloth", "plant (poor)",
                                             "plant (rich)", "meat",      "rock",         "crystal", "paper",
                                             NULL };
// "no entity link" names the empty set, and the ten link kinds follow as flags. Row 164 filters by
// them.
static const char *const link_values[] = { "no entity link", "contain",        "hold",        "wear",
                                           "anchor",         "terrain anchor", "fire anchor", "support",
                                           "terrain support", "touch",         "cut",         NULL };
// Only one flag, "sentient", follows the empty-set name.
static const char *const flag_values[] = { "no entity flag", "sentient", NULL };
// Six capabilities follow the empty-set name. Row 155 and row 166 take values of this type.
static const char *const capability_values[] = { "no capability", "can be contained", "can be held", "can be worn",
                                                 "is a container", "can hold",        "can wear",    NULL };
// The first parameter of every filter row. Position 0 keeps the matching items and position 1
// removes them.
static const char *const filter_action_values[] = { "keep matching", "remove matching", NULL };
// A single value, so the sort row's first parameter has only one choice.
static const char *const sort_type_values[] = { "by distance", NULL };
static const char *const sort_order_values[] = { "small first", "large first", NULL };
// Three sound values. Row 120 takes one as its sound id.
static const char *const sound_values[] = { "regular sound", "threat sound", "attack sound", NULL };
// The first parameter of the three expansion rows, read as the frame the radii are measured in.
static const char *const reference_values[] = { "world", "absolute", "body", "head", NULL };
// Seven terrain values, used by the terrain volume and terrain surface rows.
static const char *const terrain_values[] = { "empty terrain",      "water terrain",      "rock terrain",
                                              "soil terrain",       "blackstone terrain", "whitestone terrain",
                                              "wood terrain",       NULL };
// Surface shapes and, in the next list, their orientations. Together with the terrain type they
// make up the three parameters of row 242.
static const char *const surface_values[] = { "flat", "half slope", "slope", "double slope", NULL };
static const char *const surface_orientation_values[] = { "no orientation", "x rising", "x falling", "z rising",
                                                          "z falling", NULL };
// Twenty-two actions, with "no action" at position 0. Rows 211, 213 and 214 take one after a hand.
static const char *const action_values[] = {
    "no action",         "pack action",     "drop action",    "put on action",      "put down action",
    "rotate action",     "eat held action", "examine held action", "roll action",   "stand up action",
    "sleep action",      "examine action",  "lie down action", "take action",       "take and pack action",
    "put into action",   "read action",     "direct eat action", "pierce action",   "slash action",
    "dig action",        "place action",    NULL };
// Row 175 picks one of these five attributes, then writes its value into a number variable.
static const char *const attribute_values[] = { "wounded", "poisoned", "hunger", "broken", "sleepiness", NULL };
// Row 174 writes one of these five positions into its variable.
static const char *const body_position_values[] = { "upright", "lying face down", "lying on right side",
                                                    "lying on left side", "lying face up", NULL };

// In the order they are appended; the wait duration is narrowed between the
// body position and the amount of energy.
static const sentient_vm_type_t sentient_vm_types[] = {
    { VARIABLE_TYPE_ELEMENT, KIND_ENUM, "element", element_values, 0, 0, 0 },
    { VARIABLE_TYPE_MOTION, KIND_FLAGS, "motion", motion_values, 0, 0, 0 },
    { VARIABLE_TYPE_ENTITY__TYPE, KIND_ENUM, "entity type", entity_type_values, 0, 0, 0 },
    { VARIABLE_TYPE_HAND, KIND_ENUM, "hand", hand_values, 0, 0, 0 },
    { VARIABLE_TYPE_MATTER, KIND_FLAGS, "matter", matter_values, 0, 0, 0 },
    { VARIABLE_TYPE_LINK, KIND_FLAGS, "entity link", link_values, 0, 0, 0 },
    { VARIABLE_TYPE_FLAG, KIND_FLAGS, "entity flag", flag_values, 0, 0, 0 },
    { VARIABLE_TYPE_CAPABILITY, KIND_FLAGS, "capability", capability_values, 0, 0, 0 },
    { VARIABLE_TYPE_FILTER_ACTION, KIND_ENUM, "filter action", filter_action_values, 0, 0, 0 },
    { VARIABLE_TYPE_SORT_TYPE, KIND_ENUM, "sort type", sort_type_values, 0, 0, 0 },
    { VARIABLE_TYPE_SORT_ORDER, KIND_ENUM, "sort order", sort_order_values, 0, 0, 0 },
    { VARIABLE_TYPE_SOUND, KIND_ENUM, "sound", sound_values, 0, 0, 0 },
    { VARIABLE_TYPE_REFERENCE, KIND_ENUM, "reference", reference_values, 0, 0, 0 },
    { VARIABLE_TYPE_TERRAIN, KIND_ENUM, "terrain", terrain_values, 0, 0, 0 },
    { VARIABLE_TYPE_SURFACE, KIND_ENUM, "surface", surface_values, 0, 0, 0 },
    { VARIABLE_TYPE_SURFACE_ORIENTATION, KIND_ENUM, "surface orientation", surface_orientation_values, 0, 0, 0 },
    { VARIABLE_TYPE_ACTION, KIND_ENUM, "action type", action_values, 0, 0, 0 },
    { VARIABLE_TYPE_ATTRIBUTE, KIND_ENUM, "attribute", attribute_values, 0, 0, 0 },
    { VARIABLE_TYPE_BODY_POSITION, KIND_ENUM, "body position", body_position_values, 0, 0, 0 },
    { VARIABLE_TYPE_AMOUNT_OF_ENERGY, KIND_RANGE_INTEGER, "amount of energy", NULL, 1, 10000, 20 },
    { VARIABLE_TYPE_SELECTION_DISTANCE, KIND_RANGE_FLOAT, "selection distance", NULL, 0.1f, 64, 1.2f },
    { VARIABLE_TYPE_SELECTION_SHIFT, KIND_RANGE_FLOAT, "selection shift", NULL, -5, 5, 0 },
    { VARIABLE_TYPE_EXPANSION_RADIUS, KIND_RANGE_FLOAT, "expansion radius", NULL, 0.1f, 64, 2 },
    { VARIABLE_TYPE_SELECTION_QUANTITY, KIND_RANGE_INTEGER, "selection quantity", NULL, 0, 100, 1 },
    { VARIABLE_TYPE_TURN_SPEED, KIND_RANGE_FLOAT, "turn speed", NULL, 0, 720, 45 },
    { VARIABLE_TYPE_TURN_ANGLE, KIND_RANGE_FLOAT, "turn angle", NULL, -360, 360, 0 },
    { VARIABLE_TYPE_HEAD_TILT_ANGLE, KIND_RANGE_FLOAT, "head tilt angle", NULL, -90, 90, 0 },
};

// The longest name above, with room to spare.
#define DISPLAY_TEXT_MAX 64

// The display text of a name: the name with its first letter raised.
static const char *SentientDisplayText( const char *name, char display[ DISPLAY_TEXT_MAX ] ) {
    // name must be a NUL-terminated string. The copy below includes its terminator.
    const size_t length = strlen( name );
    // The name plus its terminator must fit the buffer, so a name may have at most 63 characters.
    M_ASSERT( length < DISPLAY_TEXT_MAX );
    // length + 1 bytes are copied so the terminator comes along. An empty name gives an empty
    // display text.
    memcpy( display, name, length + 1 );
    // Only an ASCII lowercase first letter is changed: "no entity link" becomes "No entity link",
    // while text starting with a digit or a capital is kept as it is.
    if ( display[ 0 ] >= 'a' && display[ 0 ] <= 'z' ) {
        display[ 0 ] = (char)( display[ 0 ] - 'a' + 'A' );
    }
    // The buffer is returned so the call can be passed directly as an argument. Each call
    // overwrites the same buffer.
    return display;
}

// Appends and sets up one type with its values. 0/1.
static int32_t SentientAppendVmType( InstructionSet *set, const sentient_vm_type_t *row ) {
    // Set by InstructionSetAppendVmType to the newly appended type.
    VmType *vm_type = NULL;
    if ( InstructionSetAppendVmType( set, &vm_type ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The handlers and the skill tree know the types by these ids: a set
    // that did not start from the four base types would shift them all.
    M_ASSERT( vm_type->type_id == row->type_id );
    // display holds the type's own display name for the whole call. value_display is rewritten for
    // each value before that value's append call.
    char display[ DISPLAY_TEXT_MAX ];
    char value_display[ DISPLAY_TEXT_MAX ];
    SentientDisplayText( row->name, display );
    // Each loop below stops at the first failing call, and the first failure is reported once
    // after the switch.
    int32_t result = SUCCESS;
    switch ( row->kind ) {
    // Values are appended in list order, so each name's position in the list becomes its ordinal.
    case KIND_ENUM:
        result = VmTypeSetEnum( vm_type, row->name, display );
        for ( int32_t i = 0; result == SUCCESS && row->values[ i ] != NULL; i++ ) {
            result = VmTypeEnumAppendPseudoLiteral( vm_type, row->values[ i ],
                                                    SentientDisplayText( row->values[ i ], value_display ) );
        }
        break;
    // The first entry names the empty set and is given to VmTypeSetFlags, so the loop that appends
    // the flags starts at 1.
    case KIND_FLAGS:
        result = VmTypeSetFlags( vm_type, row->name, display, row->values[ 0 ],
                                 SentientDisplayText( row->values[ 0 ], value_display ) );
        for ( int32_t i = 1; result == SUCCESS && row->values[ i ] != NULL; i++ ) {
            result = VmTypeFlagsAppendPseudoLiteral( vm_type, row->values[ i ],
                                                     SentientDisplayText( row->values[ i ], value_display ) );
        }
        break;
    // The energy row gives minimum 1, maximum 10000 and default 20 after truncation to integers.
    case KIND_RANGE_INTEGER:
        result = VmTypeSetRangeInteger( vm_type, row->name, display, (int32_t)row->minimum, (int32_t)row->maximum,
                                        (int32_t)row->default_value );
        break;
    // For example, the selection distance row gives 0.1 to 64 with a default of 1.2.
    case KIND_RANGE_FLOAT:
        result = VmTypeSetRangeFloat( vm_type, row->name, display, row->minimum, row->maximum, row->default_value );
        break;
    }
    // A failure after the append leaves the new type in the set. The caller receives 1 and a
    // trace.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
SentientInstructionSetConfigure
====================
*/
int32_t SentientInstructionSetConfigure( InstructionSet *set ) {
    // set must have been built by InstructionSetConfigure before this runs.
    M_ASSERT( set != NULL );
    // Exactly the base VM types must be present. Each appended row takes the next id, and
    // SentientAppendVmType asserts that this id matches the row's type_id.
    M_ASSERT( MArraySize( &set->instruction_custom_vm_types ) == INSTRUCTION_SET_BASE_VM_TYPE_QTY );
    // Rows are appended in table order, which also fixes their ids.
    for ( const sentient_vm_type_t &row : sentient_vm_types ) {
        if ( row.type_id == VARIABLE_TYPE_AMOUNT_OF_ENERGY ) {
            // A spell on an entity waits between a tenth of a second and
            // 1440 seconds; the base type's bounds stay for the other hosts.
            VmType *wait = (VmType *)InstructionSetGetVmTypeByVariableType( set, VARIABLE_TYPE_WAIT_DURATION );
            // The wait duration type already exists, so its range is overridden in place with the
            // SENTIENT_WAIT_DURATION bounds and default, and its display name is set.
            if ( VmTypeOverrideRangeFloat( wait, "wait duration", "Wait duration", SENTIENT_WAIT_DURATION_MIN,
                                           SENTIENT_WAIT_DURATION_MAX, SENTIENT_WAIT_DURATION_DEFAULT ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        // A failure stops the loop. Types appended before it stay in the set.
        if ( SentientAppendVmType( set, &row ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

/*
====================
SentientInstructionSetBuild
====================
*/
int32_t SentientInstructionSetBuild( InstructionSet *set, bool *files_read ) {
    // Loading comes first because configuration works on the instructions and types the load
    // brought in.
    if ( SentientInstructionSetLoad( set, files_read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // When files are missing, configuration is skipped and success is returned. The caller learns
    // of this only through *files_read.
    if ( !*files_read ) {
        return SUCCESS;
    }
    // The base configuration runs first because SentientInstructionSetConfigure asserts that the
    // base VM types are in place. The || skips the sentient step when the base step fails.
    if ( InstructionSetConfigure( set ) != SUCCESS || SentientInstructionSetConfigure( set ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Handlers ------------------------------------------------------------------------

/*
====================
vmSentientNotAvailable
====================
*/
int32_t vmSentientNotAvailable( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // Reads the opcode at the current instruction; this handler serves every opcode that no module
    // has replaced.
    const int32_t opcode = VmCodeWord( context, env, 0 );
    // Moves ip past the opcode and its operand words. For example, an instruction with two
    // operands advances ip by 3, so any later execution starts at the next instruction.
    context->ip += 1 + env->handlers->entries[ opcode ].operand_words;
    // A spell that allows errors would otherwise run on as if the
    // instruction had done its work.
    context->error_mode = ERROR_MODE_NEVER;
    // The message names the instruction, for example "instruction 'kill' is not available yet".
    // Reporting the script error counts as success, and only a failure to report returns 1.
    if ( VmScriptError( context, env, opcode, "instruction '%s' is not available yet",
                        env->handlers->entries[ opcode ].name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
SentientHandlerTableCreate
====================
*/
int32_t SentientHandlerTableCreate( vm_handler_table_t *table ) {
    // One row for each sentient opcode, built on the stack and passed to VmHandlerTableCreate.
    vm_instruction_t rows[ INSTRUCTION_SET_SENTIENT_INSTRUCTION_QTY ];
    for ( int32_t i = 0; i < INSTRUCTION_SET_SENTIENT_INSTRUCTION_QTY; i++ ) {
        const instruction_description_t *description = &sentient_instruction_descriptions[ i ];
        int32_t operands = 0;
        // Counts parameter types up to the first 0 or VM_MAX_NB_PARAMS. Row 217 has four operands
        // and row 94 has none.
        while ( operands < VM_MAX_NB_PARAMS && description->parameter_types[ operands ] != 0 ) {
            operands++;
        }
        // Each row starts with its opcode, name, operand count and the not-available handler. The
        // opcode uses the same numbering as the description loop in SentientInstructionSetLoad.
        rows[ i ] = VM_INSTRUCTION( INSTRUCTION_SET_BASE_INSTRUCTION_QTY + i, description->name, operands,
                                    vmSentientNotAvailable );
    }
    // Each module puts its own handlers in place of the stand-ins.
    VmDezavInstall( rows );
    VmMotionInstall( rows );
    VmItemHandlingInstall( rows );
    VmSensorsInstall( rows );
    VmGeometryInstall( rows );
    VmHudInstall( rows );
    VmSpellEditInstall( rows );
    VmDirectDebugInstall( rows );
    // The base handlers come first, followed by the sentient rows. Any row that no install call
    // replaced still runs vmSentientNotAvailable when executed.
    if ( VmHandlerTableCreate( table, vm_base_handlers, VM_BASE_INSTRUCTION_QTY, rows,
                               INSTRUCTION_SET_SENTIENT_INSTRUCTION_QTY ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
