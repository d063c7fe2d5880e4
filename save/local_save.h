// Local saves: the whole running game captured into the save buffer file,
// copied to slot files with a time stamp, read back into the running game,
// and the headers (comment, time, texts, thumbnail) that save and load
// screens read without loading.
//
// Paths are engine paths; the commands build them in the save folder. Every
// file is written to a temporary name beside it and renamed into place, so
// a save interrupted at any moment leaves the previous file whole.
#pragma once

#include <cstdint>
#include <string>

#include "save/local_save_format.h"

namespace zavo {

class ScriptContext;

// The local time LocalSave stamped last (LocalSaveEx hands it to the script).
extern SaveTime SaveStampTime;

// Captures the game into path (the save buffer file; the context remembers
// it, and its teardown deletes it). The earlier buffer file is deleted
// first, in every case. While a child window or program effect is open or a
// back-log page is being drawn, reports "現在セーブ不可能処理状態です" and
// returns true without writing. False when path is empty, the thumbnail is
// larger than 2^24 pixels, the file cannot be written (no buffer then), or
// process 0 has no call stack (the file is written all the same: a save is
// made from inside a called routine).
bool LocalSaveCreate(ScriptContext& ctx, const std::string& path, uint16_t thumbWidth,
                     uint16_t thumbHeight);
// Copies the buffer file to path with the local time stamped in; false when
// there is no buffer file or the copy cannot be written.
bool LocalSave(ScriptContext& ctx, const std::string& path);
// Replaces the running game by the file's. The whole file is checked first;
// a file that fails changes nothing and gives false. While a child window
// or program effect is open, reports "現在ロード不可能処理状態です" and
// returns true without loading.
bool LocalLoad(ScriptContext& ctx, const std::string& path);

// Header operations; each checks the identity first.
bool SetSaveComment(const std::string& path, const char* comment);
bool GetSaveComment(const std::string& path, char (&comment)[save_layout::kCommentSize]);
bool GetSaveTime(const std::string& path, SaveTime& time);
bool GetSaveTextName(const std::string& path, char (&name)[save_layout::kNameSize]);
bool GetSaveText(const std::string& path, char (&text)[save_layout::kTextSize]);
// The thumbnail becomes the image of display object layer. False (object
// unchanged) when the layer is out of range or the thumbnail is damaged.
bool GetSaveCG(const std::string& path, uint16_t layer);
bool GetSaveHeadAll(const std::string& path, char (&comment)[save_layout::kCommentSize],
                    SaveTime& time, uint16_t layer);

}  // namespace zavo
