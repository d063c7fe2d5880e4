// Test fixture: the script errors a run reports, collected instead of shown.
#pragma once

#include <string>
#include <vector>

namespace zavo::test {

// The collected errors, in UTF-8, oldest first.
std::vector<std::string>& ScriptErrors();

// A script error hook (SetScriptErrorHook) that adds the message to ScriptErrors().
void CollectScriptError(const std::string& messageCp932);

// Every collected error, one a line (for failure messages).
std::string ScriptErrorText();

}  // namespace zavo::test
