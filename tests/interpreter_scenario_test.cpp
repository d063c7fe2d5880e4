// One game run through the real script thread: a scenario that uses every
// command of flow, calls, processes, waits, counters, variables, strings and
// the debug commands, and reports what it computed through DebugMessage.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/renderer.h"
#include "interpreter/command_table.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/wait_flags.h"
#include "platform/msgbox.h"
#include "script/assembler.h"
#include "script/disassembler.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/engine_threads.h"
#include "shell/game_clock.h"
#include "shell/input_state.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"

namespace zavo {
namespace {

// The scripts index DI up to 99 and SI up to 8, so the bank sizes must leave room for these.
// SysModeNo comes back through GetSysModeNo as DI[3] = 7.
const char kSystemDescription[] =
    "Title = Game\n"
    "GameId = game01\n"
    "KeyMaterial = Key123abc\n"
    "SysModeNo = 7\n"
    "ResourceFolders[0] = seen\n"
    "BankSizes = 100 100 100 10 10 10\n";

// The main scenario. It ends by reporting DI[0..79] as "DebugMessage: i=v",
// SI[0..7] as "DebugMessage: si=text" and then "DebugMessage: done".
const char kMain[] = R"(
InitDI
InitSI
DT[0] = 5
ST[0] = "t"
DG[0] = 9
SG[0] = "g"
InitDT
InitST
InitDG
InitSG
DI[1] = DT[0] + DG[0]
SetStrCat SI[1], ST[0], SG[0]
strcmp DI[2], SI[1], ""
GetSysModeNo DI[3]
# integers
DI[10] = 7
DI[11] = DI[10] + 5
DI[12] = DI[10] - 10
DI[13] = DI[10] * 6
DI[14] = -7 / 2
DI[15] = -7 % 2
DI[16] = 12 & 10
@0x0b0e DI[17], 12, 10
DI[18] = 12 ^ 10
DI[19] = (DI[10] + 1) * 3 - 4 / 8
RAND DI[20], 10, 1
CircleX DI[21], 100, 45, 0
CircleY DI[22], 100, 45, 0
Angle DI[23], 0, 0, 10, 10, 1
mdpL DI[24], 1234, 2
mdpR DI[25], 12, 2
HenSetRange DI[30], DI[26], 4
# strings
SI[2] = "ab"
SI[3] = SI[2] + "cd"
SetStrNum SI[4], -15
SetStrNumZ SI[5], 305
StrPrintf SI[6], "%s-%03d-%x", SI[3], 7, 255
StrPrintfZ SI[7], "Z%d", 9
strcmp DI[31], SI[3], "abce"
# blocks
while DI[32] < 10 {
  DI[32] += 1
  if DI[32] == 3 {
    continue
  }
  if DI[32] == 6 {
    break
  }
  DI[33] += DI[32]
}
if DI[32] == 6 {
  DI[34] = 1
} else {
  DI[34] = 2
}
if DI[32] != 6 {
  DI[35] = 1
} else {
  DI[35] = 2
}
DebugIF {
  DI[36] = 1
} else {
  DI[36] = 2
}
GOTO @skipped
DI[37] = 99
skipped:
# calls, within this scenario and into the library
Call @local
FarCall 2
FarCallLabel 2, "lib"
GetScriptNo DI[39]
Call @locks
Call @deep
afterdeep:
DI[61] = 1
Jump 2
afterjump:
# sub-processes
SubProc 1, 4
SubProcLabel 3, 2, "looper"
SubProcLabel 4, 2, "counter"
SubProcLabel 5, 2, "idle"
while DI[70] != 2 {
  Wait 1
}
while DI[71] == 0 {
  Wait 1
}
ReleaseProcToNo 3
while DI[73] < 3 {
  Wait 1
}
LockProc 4, 1
DI[42] = DI[73]
Wait 20
DI[43] = DI[73] - DI[42]
LockProc 4, 0
DI[44] = DI[73]
while DI[73] == DI[44] {
  Wait 1
}
ReleaseProcToNo 4
InProcCallLabel 5, 2, "reqcall"
InProcCall 5, 3
while DI[78] == 0 {
  Wait 1
}
InProcJumpLabel 5, 2, "reqjump"
while DI[79] == 0 {
  Wait 1
}
ProcPriorityON
DI[45] = 1
ProcPriorityOFF
MacroPriority_Set
DI[46] = 1
MacroPriority
# waits and counters
Wait 2
WaitNotSkip 2
WaitInput 2
WaitInputNotSkip 2
StopInput
StopInputNotSkip
WaitEffect
D_WaitEffectInput
D_WaitEffectInputNotSkip
CountStart
Count 5
CountNotSkip 10
CountInput 15
CountInputNotSkip 20
GetCountTime DI[47]
CountPouse 1
GetCountTime DI[48]
Wait 5
GetCountTime DI[49]
CountPouse 0
CountXspeed 2000
SetCountTime 1000
GetCountTime DI[50]
CountStop
CountPouseEx 0, 1
CountXspeedEx 0, 1000
SetCountTimeEx 0, 777
GetCountTimeEx 0, DI[51]
AllCountStart
AllCountXspeed 1000
Wait 3
AllCountPouse 1
GetAllCountTime DI[52]
SetAllCountTime 50
GetAllCountTime DI[53]
AllCountPouse 0
AllCountStop
SetDispFPS 50
DI[54] = 5
GetProcOrgData DI[54]
# the report
DI[99] = 0
while DI[99] < 80 {
  StrPrintf SI[8], "%d=%d", DI[99], DI[DI[99]]
  DebugMessage SI[8]
  DI[99] += 1
}
DI[99] = 0
while DI[99] < 8 {
  StrPrintf SI[8], "s%d=%s", DI[99], SI[DI[99]]
  DebugMessage SI[8]
  DI[99] += 1
}
DebugMessage "done"
Wait -1
local:
DI[38] = 1
return
locks:
LoadInsCallLock
DI[41] = 1
LoadToReturn
deep:
DI[40] = 1
ReleaseCallStack
GOTO @afterdeep
)";

// The library: its start counts calls and jumps, the labels serve the
// sub-processes and the requests.
const char kLibrary[] = R"(
DI[60] += 1
if DI[61] == 1 {
  JumpLabel 1, "afterjump"
}
return
lib:
GetScriptNo DI[62]
return
looper:
DI[71] = 1
Loop
counter:
DI[73] += 1
Wait 1
GOTO @counter
idle:
Wait 1
GOTO @idle
reqcall:
DI[77] += 1
return
reqjump:
DI[79] = 1
ReleaseProc
)";

// Scenario 3, called in process 5 by InProcCall. The main scenario polls DI[78] until it is no
// longer 0, so without this write the run would stay in that loop.
const char kCalledByRequest[] = "DI[78] += 1\nreturn\n";
// Scenario 4, run as process 1. The main scenario goes on only when DI[70] is 2, so the Wait
// between the two writes has to finish in the sub-process while process 0 is waiting too.
const char kSubProcess[] = "DI[70] = 1\nWait 2\nDI[70] = 2\nReleaseProc\n";

// The commands run on another thread, so their results are not read from the context: the main
// scenario keeps them in DI and SI and finally prints each one as a DebugMessage. The test waits
// for the closing message, stops the thread, turns the shown boxes back into a map and checks
// that. Before the run, the assembled images are disassembled to show that the scenarios hold
// every command of the groups under test.
TEST(InterpreterScenario, EveryFlowProcessWaitVariableAndDebugCommandRunsInOneGame) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "seen");
  test::WriteSystemDat(dir.path(), kSystemDescription);
  ASSERT_TRUE(LoadSystemDataFile(dir / "system.dat", g_SystemData));
  std::snprintf(g_ExecutableFolder, kPathSize, "%s", dir.path().c_str());

  // Assemble the four scenarios and note every opcode they hold.
  AssembleOptions opts;
  // Taken from the settings just loaded, so the images are built with the same values that the
  // game run has.
  opts.KeyMaterial = Settings().KeyMaterial;
  opts.GameId = Settings().GameId;
  std::memcpy(opts.BankSizes, Settings().BankSizes, sizeof opts.BankSizes);
  std::set<std::string> used;
  // The numbers are the ones the scripts call by, as in FarCall 2 or SubProc 1, 4, and also form
  // the file names, such as seen0002.sdt.
  const std::vector<std::pair<int, const char*>> sources = {
      {1, kMain}, {2, kLibrary}, {3, kCalledByRequest}, {4, kSubProcess}};
  for (const auto& [seen, source] : sources) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(AssembleScenario(source, opts, image, &error)) << "seen " << seen << ": " << error;
    char name[32];
    std::snprintf(name, sizeof name, "seen/seen%04d.sdt", seen);
    test::WriteFile(dir / name, std::string(image.begin(), image.end()));
    std::string listing;
    ASSERT_TRUE(DisassembleScenario(image, &listing, &error)) << error;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      unsigned offset = 0, opcode = 0;
      // Command lines begin with an offset and an opcode in hex; a line where the two cannot be
      // read is passed over.
      if (std::sscanf(line.c_str(), "%8x %4x", &offset, &opcode) == 2) {
        if (const CommandInfo* info = FindCommand(uint16_t(opcode))) used.insert(info->Name);
      }
    }
  }
  for (const CommandInfo& info : AllCommands()) {
    // This relies on the order of the CommandGroup values from Flow to Debug. A command added to
    // these groups fails here until one of the scenarios uses it.
    if (info.Group >= CommandGroup::Flow && info.Group <= CommandGroup::Debug) {
      EXPECT_TRUE(used.count(info.Name)) << info.Name;
    }
  }

  StartScenarioNo = 1;
  ScriptTeardownPauseMs = 0;
  ScriptStartPauseMs = 0;
  QuitFlag = 0;
  ExitState = 0;
  ResetInterpreterState();
  ResetInputTables();
  ClearInputAfterError();
  DebugAutoAdvance = 1;  // the debug menu's automatic advance ends StopInput
  for (auto& flag : EffectStopFlags) flag = 0;
  platform::SetScriptedAnswers({});
  platform::ClearShownMessageBoxes();
  // The report depends on debug mode: without it DebugMessage shows no box, and DebugIF must take
  // its first branch to give DI[36] = 1. The tokens have to exist before one is copied to the
  // other.
  CreateDebugTokens();
  *DebugTokenB = *DebugTokenA;
  MainClock.Start(1);
  ScriptReady = 0;
  // As in a real run the video side is up, so the clipboard copy of
  // DebugMessage has somewhere to go.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();

  std::thread script(ScriptThread);
  const std::string kDone = "DebugMessage: done";
  // A guard against a hang only; the run takes well under a second.
  for (int i = 0; i < 30000; ++i) {
    const std::vector<std::string> boxes = platform::ShownMessageBoxes();
    // The closing message stays the last box, because the script then sits in Wait -1, which has
    // no time limit.
    if (!boxes.empty() && boxes.back() == kDone) break;
    if (ExitState.load() != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  QuitFlag = 1;
  // QuitFlag must be set first: the script is still in its endless wait, and join would not
  // return. SDL is shut down only after the join, when the thread can no longer use the clipboard.
  script.join();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);

  std::map<std::string, std::string> report;
  std::vector<std::string> others;
  for (const std::string& box : platform::ShownMessageBoxes()) {
    const std::string prefix = "DebugMessage: ";
    const size_t eq = box.find('=');
    if (box.rfind(prefix, 0) == 0 && eq != std::string::npos) {
      report[box.substr(prefix.size(), eq - prefix.size())] = box.substr(eq + 1);
    } else if (box != kDone) {
      others.push_back(box);
    }
  }
  // The streamed front() is evaluated only when the check fails, and then the list is not empty.
  EXPECT_TRUE(others.empty()) << others.front();
  // 80 DI values and 8 SI texts. A wrong count stops the test here, since std::stoi throws on the
  // empty text of an absent key.
  ASSERT_EQ(report.size(), 88u);
  auto di = [&](int i) { return std::stoi(report[std::to_string(i)]); };

  // DI[1] is 0 because InitDT and InitDG cleared the 5 and 9 set before. DI[19] is 8 * 3 - 0.5 =
  // 23.5, cut to 23. DI[33] adds 1 + 2 + 4 + 5 = 12: continue leaves out 3 and break stops at 6.
  // DI[60] is 2 because the library start runs once for FarCall and once for Jump, where DI[61] =
  // 1 sends it back by label. DI[43] is 0 because process 4 was locked and counted nothing during
  // Wait 20.
  const std::map<int, int> expected = {
      {1, 0},    {2, 0},    {3, 7},    {10, 7},   {11, 12},  {12, -3},  {13, 42},  {14, -3},
      {15, -1},  {16, 8},   {17, 14},  {18, 6},   {19, 23},  {21, 70},  {22, -70}, {23, 449},
      {24, 12},  {25, 1200}, {26, 4},  {27, 4},   {28, 4},   {29, 4},   {30, 4},   {31, -1},
      {32, 6},   {33, 12},  {34, 1},   {35, 2},   {36, 1},   {37, 0},   {38, 1},   {39, 1},
      {40, 1},   {41, 1},   {43, 0},   {45, 1},   {46, 1},   {51, 777}, {53, 50},  {54, 0},
      {60, 2},   {62, 2},   {70, 2},   {71, 1},   {77, 1},   {78, 1},   {79, 1},
  };
  for (const auto& [index, value] : expected) EXPECT_EQ(di(index), value) << "DI[" << index << "]";
  // Values that depend on chance or timing get limits instead of exact numbers.
  EXPECT_GE(di(20), 1);
  EXPECT_LE(di(20), 10);
  EXPECT_GE(di(47), 20);       // the count clock ran through the four counts
  EXPECT_EQ(di(48), di(49));   // paused while waiting
  EXPECT_GE(di(50), 1000);
  EXPECT_GE(di(52), 3);
  EXPECT_GT(di(73), di(44));   // the counter process ran again after its unlock

  // s0 and s1 are empty because InitSI, InitST and InitSG ran first, so SetStrCat joined two empty
  // texts.
  const std::map<std::string, std::string> strings = {
      {"s0", ""},   {"s1", ""},      {"s2", "ab"},          {"s3", "abcd"},
      {"s4", "-15"}, {"s5", "３０５"}, {"s6", "abcd-007-ff"}, {"s7", "Ｚ９"},
  };
  for (const auto& [key, value] : strings) EXPECT_EQ(report[key], value) << key;
  EXPECT_EQ(g_Renderer.DispFpsInterval, 20u);
  EXPECT_EQ(EffectStopFlags[7].load(), 1);

  g_Renderer.DispFpsInterval = 16;
  DebugAutoAdvance = 0;
  ScriptReady = 0;
  QuitFlag = 0;
  FreeDebugTokens();
  ResetInterpreterState();
}

}  // namespace
}  // namespace zavo
