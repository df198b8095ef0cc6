// A modal message box with an exclamation icon and one OK button, owned by no
// window. Without a display (or when VELDMOOR_HEADLESS is set) the caption and
// the text go to standard error instead, so nothing ever waits for a click that
// cannot come.
#pragma once

#include <cstdint>

#define SYS_MESSAGE_BOX_SHOWN 0
#define SYS_MESSAGE_BOX_TO_STDERR 1

// Both texts are UTF-8. Returns SYS_MESSAGE_BOX_SHOWN once the box was closed,
// SYS_MESSAGE_BOX_TO_STDERR when the texts went to standard error instead.
int32_t SysMessageBox( const char *text, const char *caption );
// True when boxes go to standard error (VELDMOOR_HEADLESS is set).
bool SysMessageBoxIsHeadless( void );
