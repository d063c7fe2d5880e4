/*
 * Keeps reported script errors in one process-wide list, turned from CP932 into UTF-8 on arrival,
 * until a test clears it.
 */
#include "support/script_errors.h"

#include "platform/cp932.h"

namespace zavo::test {

std::vector<std::string>& ScriptErrors() {
  static std::vector<std::string> errors;
  return errors;
}

void CollectScriptError(const std::string& messageCp932) {
  ScriptErrors().push_back(cp932::ToUtf8(messageCp932));
}

std::string ScriptErrorText() {
  std::string all;
  for (const std::string& e : ScriptErrors()) all += e + "\n";
  return all;
}

}  // namespace zavo::test
