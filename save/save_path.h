// Paths of the files that scripts name in the save folder.
#pragma once

#include <string>
#include <string_view>

namespace zavo {

// {save folder}\{name}. False (out empty) when the name could leave the save
// folder (an absolute path, a drive, a ".." component), holds a control
// character, is empty, there is no save folder, or the path would not fit 259 bytes. Sub-folders
// inside the save folder are allowed.
bool SaveFilePath(std::string_view name, std::string& out);

// The rule of SaveFilePath for a name relative to any folder: not empty, no
// leading separator, drive, "." or ".." component, or control character.
bool NameStaysInFolder(std::string_view name);

}  // namespace zavo
