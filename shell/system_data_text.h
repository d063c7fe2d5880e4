// A readable text description of system.dat, for the developer's tools and
// for test fixtures.
//
//   # comment (also ';'); blank lines are ignored
//   Title = My Game                    text: UTF-8 here, stored as code page 932
//   Label = "  spaces # kept  "        quotes keep spaces and '#'; \" and \\ escape
//   GameWidth = 800                    decimal, or hex with 0x
//   BankSizes = 1000 1000 1000 100 100 100
//   BankSizes[3] = 200                 one element of a number list
//   FullScreenHook.SeenNo = -1         -1 = all bits set, for unsigned fields
//   Fonts[3].Height = 24
//   TextColour = 255 255 255           colour triples: three bytes as stored
//   [MsgWnd 0]                         following keys set message style 0
//   TextX = 40
//   [SelWnd 3]                         following keys set selection style 3
//   [Settings]                         back to the settings record
//
// Field names are the member names of SystemSettings, MsgWndStyle and
// SelWndStyle (compared without regard to case). A number list may be given
// whole or element by element; a field may be set once per section.
#pragma once

#include <string>
#include <string_view>

#include "shell/system_data.h"

namespace zavo {

// Fills out with the defaults of a description that sets nothing (see
// tools/sysdat/README.md): zero everywhere except the screen size, the table
// sizes, layer and channel numbers, the first font, the text colour, and the
// full-screen and restore events (off).
void SetSystemDataDefaults(SystemData& out);

// Sets out to the defaults, then applies the description. On an error
// returns false with a message of the form "line 12: unknown field 'Titel'".
bool ParseSystemDataText(std::string_view text, SystemData& out, std::string* error);

}  // namespace zavo
