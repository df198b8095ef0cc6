// How a gesture on a control of a server menu becomes the command the client
// sends (DispatchCommand: a leading "!" runs on the client, any other text
// goes to the server as a player command):
//
//   click                        the control's action
//   confirmed text field         "%svalue : text = \"%s\"; %s": the action's
//                                leading "!" or "$" (if any), the typed text
//                                escaped (a backslash before every backslash
//                                and double quote), the rest of the action
//   picked drop-down entry       "%svalue : number = %d; %s": the same with
//                                the entry's index from 0
//   drag released over a target  "%s;%s": the source's drag action and the
//                                target's drop action
//
// The forms are built by appending, never through the formatter: a typed text
// of any length gives its command, which the send then refuses when it is too
// long for the server.
#pragma once

#include <cstdint>

#include "cs_mstring.h"

// Each overwrites command. 0/1.
int32_t ShownControlClickCommand( const MString *action, MString *command );
int32_t ShownControlTextEditCommand( const MString *action, const MString *typed, MString *command );
int32_t ShownControlDropDownCommand( const MString *action, int32_t entry_index, MString *command );
// *made false (command empty) when either action is empty: a control with a
// drag mask but no drag action, or a drop zone without a drop action, gives no
// command. 0/1.
int32_t ShownControlDragAndDropCommand( const MString *drag_action, const MString *drop_action, MString *command,
                                        bool *made );
