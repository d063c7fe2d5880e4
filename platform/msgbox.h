// Message boxes. Text and caption are code page 932.
//
// With a display a box is drawn with Dear ImGui: modal over the owner
// window's picture, or in a small window of its own when there is no owner,
// with the text, the buttons (captioned in the game's language) and the
// default button; Enter presses the focused button, Escape or closing the
// window answers Cancel (else No), and a button's letter answers it. Without
// a display (SDL's dummy video driver, or no display at all) a box is
// written to standard error as one line "caption: text" and answered with
// its default button, unless answers were scripted: by SetScriptedAnswers,
// or by the environment variable ZAVO_MSGBOX_ANSWERS (comma-separated: ok,
// cancel, yes, no, retry), taken in order, one per box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavo::platform {

struct Window;

enum class MsgBoxButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MsgBoxIcon { None, Information, Warning, Error, Question };
enum class MsgBoxResult { Ok = 1, Cancel = 2, Retry = 4, Yes = 6, No = 7 };

// defaultButton: 0-based index of the button chosen by Enter or, headless,
// by the default answer.
MsgBoxResult ShowMessageBox(Window* owner, const std::string& textCp932,
                            const std::string& captionCp932, MsgBoxButtons buttons,
                            int defaultButton = 0, MsgBoxIcon icon = MsgBoxIcon::None);

// Test hooks: answers for the next boxes, and the boxes shown so far
// ("caption: text" in UTF-8).
void SetScriptedAnswers(const std::vector<MsgBoxResult>& answers);
std::vector<std::string> ShownMessageBoxes();
void ClearShownMessageBoxes();
// The buttons' captions: Japanese, or English when the game's language
// byte says so.
void SetMessageBoxLanguage(bool english);

// Test hook: the number of frames of drawn boxes so far.
uint64_t DrawnMessageBoxFrames();

}  // namespace zavo::platform
