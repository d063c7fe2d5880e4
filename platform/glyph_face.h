// Glyph sources for the text canvases: one face at one size gives each
// character's extent (the advance cx and the cell height cy, as the text
// layout counts them) and its coverage inside that cx x cy box.
//
// The engine's faces come from FreeType through fontconfig; tests and
// benchmarks use FixedGlyphFace, whose sizes do not depend on the installed
// fonts. Coverage boxes are cached per face, so a page costs one rasterisation
// per distinct character.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace zavo::platform {

struct GlyphExtent {
  int32_t Cx = 0;  // advance width in pixels
  int32_t Cy = 0;  // cell height in pixels (ascent + descent)
};

// No picture is larger than this on either side: a glyph box beyond it can
// never be drawn whole, and keeps its extent but no coverage.
constexpr int32_t kMaxGlyphSide = 65535;

// A cached coverage box: Extent.Cx x Extent.Cy bytes, rows top first (empty
// for a box beyond kMaxGlyphSide).
struct GlyphBox {
  GlyphExtent Extent;
  std::vector<uint8_t> Coverage;
  bool HasCoverage() const {
    return Extent.Cx > 0 && Extent.Cy > 0 && Coverage.size() == size_t(Extent.Cx) * size_t(Extent.Cy);
  }
};

inline bool FitsGlyphBox(int64_t w, int64_t h) { return w <= kMaxGlyphSide && h <= kMaxGlyphSide; }

class GlyphFace {
 public:
  virtual ~GlyphFace() = default;
  // The box of one UTF-32 character (cached; the reference stays valid for
  // the face's life).
  const GlyphBox& Glyph(char32_t c);
  GlyphExtent Extent(char32_t c) { return Glyph(c).Extent; }
  // Extent of a run of characters: the sum of the advances, the cell height.
  GlyphExtent Extent(const std::u32string& text);
  // The extent of "。", the hanging margin unit of the line rules.
  int32_t IdeographicStopWidth() {
    if (stopWidth_ < 0) stopWidth_ = Extent(U'\u3002').Cx;
    return stopWidth_;
  }

 protected:
  virtual void Rasterise(char32_t c, GlyphBox& out) = 0;

 private:
  std::unordered_map<char32_t, std::unique_ptr<GlyphBox>> cache_;
  std::atomic<int32_t> stopWidth_{-1};
};

// A face whose every character is a box: full-width characters (anything
// at or above U+0100 except the half-width forms U+FF61..U+FF9F) are
// `width` wide, the rest half of it; all are `height` high. The coverage is
// 255 inside a one-pixel border of 0, so glyph boxes are easy to find in a
// composed picture.
class FixedGlyphFace : public GlyphFace {
 public:
  FixedGlyphFace(int32_t width, int32_t height) : width_(width), height_(height) {}

 protected:
  void Rasterise(char32_t c, GlyphBox& out) override;

 private:
  int32_t width_;
  int32_t height_;
};

// Creates the face of a game font: height by the sign rule (positive: the
// cell height, negative: the character height without internal leading; 0: a
// default of 12), width 0 for the face's own proportions, else the average
// character width; weight 700 and above bold. faceCp932 is a code page 932
// face name; a family that fontconfig does not have falls back to a
// Japanese font, monospaced unless the name calls for a proportional one.
// Null only when no font at all can be opened.
std::unique_ptr<GlyphFace> OpenGameFace(int32_t height, int32_t width, int32_t weight,
                                        const std::string& faceCp932);

// Opens ahead the faces OpenGameFace will be asked for: one per entry of
// `sizes` (height, width, weight) in the face name. The next OpenGameFace call
// with the same arguments takes the prepared face instead of opening it
// again. Safe to run on any thread beside OpenGameFace.
struct GameFaceSize {
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t Weight = 0;
};
void PrepareGameFaces(const std::string& faceCp932, const std::vector<GameFaceSize>& sizes);

// Face names for the font list: families with Japanese coverage whose
// characters are of fixed pitch or of two widths (half and full), sorted, in
// code page 932.
std::vector<std::string> ListFixedPitchJapaneseFaces();

// Serialises this process's fontconfig calls: the game's faces are opened
// on a start-up thread while the UI thread may look up the dialogs' font.
std::mutex& FontconfigMutex();

// Faces over one read-only mapping per font file, shared by every face
// opened here from it (the game's sizes, their fallback, the dialogs'):
// each mapping of a file holds its own copy of the pages read, and a
// Japanese collection's glyphs lie scattered over some 20 MB. OpenMappedFace
// returns FreeType's error (0 when the face is open); CloseMappedFace ends
// the face, then the mapping once no face uses it.
int OpenMappedFace(FT_LibraryRec_* library, const std::string& path, int index, FT_FaceRec_** face);
void CloseMappedFace(FT_FaceRec_* face);

}  // namespace zavo::platform
