// Glyph faces from FreeType, found through fontconfig, and the fixed-width
// face of the tests. A FreeType face keeps a Japanese fallback face for the
// characters its own font lacks.
#include "platform/glyph_face.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "platform/cp932.h"

namespace zavo::platform {

namespace {

std::mutex& CacheMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

const GlyphBox& GlyphFace::Glyph(char32_t c) {
  // Faces are shared by the canvases of the script and auxiliary threads.
  std::lock_guard<std::mutex> lock(CacheMutex());
  auto it = cache_.find(c);
  if (it != cache_.end()) return *it->second;
  auto box = std::make_unique<GlyphBox>();
  Rasterise(c, *box);
  box->Extent.Cx = std::max(box->Extent.Cx, 0);
  box->Extent.Cy = std::max(box->Extent.Cy, 0);
  if (FitsGlyphBox(box->Extent.Cx, box->Extent.Cy)) {
    box->Coverage.resize(size_t(box->Extent.Cx) * size_t(box->Extent.Cy), 0);
  } else {
    box->Coverage.clear();
    box->Coverage.shrink_to_fit();
  }
  return *cache_.emplace(c, std::move(box)).first->second;
}

GlyphExtent GlyphFace::Extent(const std::u32string& text) {
  GlyphExtent e{0, Extent(U'\u3042').Cy};
  int64_t cx = 0;
  for (char32_t c : text) {
    const GlyphExtent g = Extent(c);
    cx = std::min<int64_t>(cx + g.Cx, INT32_MAX);
    e.Cy = g.Cy;
  }
  e.Cx = int32_t(cx);
  return e;
}

void FixedGlyphFace::Rasterise(char32_t c, GlyphBox& out) {
  const bool half = c < 0x100 || (c >= 0xFF61 && c <= 0xFF9F);
  out.Extent = {half ? width_ / 2 : width_, height_};
  const int w = out.Extent.Cx, h = out.Extent.Cy;
  if (w <= 0 || h <= 0 || !FitsGlyphBox(w, h)) return;
  out.Coverage.assign(size_t(w) * size_t(h), 0);
  if (c == U' ' || c == U'\u3000') return;
  for (int y = 1; y + 1 < h; ++y) {
    for (int x = 1; x + 1 < w; ++x) out.Coverage[size_t(y) * size_t(w) + size_t(x)] = 255;
  }
}

// ---------------------------------------------------------------------------
// FreeType

namespace {

FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

// Faces of Library() are made and ended under this lock: the start-up
// thread opens faces while a canvas may open its fallback face.
std::mutex& LibraryMutex() {
  static std::mutex m;
  return m;
}

struct FontFile {
  std::string Path;
  int Index = 0;
  int Weight = FC_WEIGHT_REGULAR;
};

std::string Lower(std::string s) {
  for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Asks fontconfig for a pattern; with `family` set, only a font of exactly
// that family counts.
bool QueryFont(const char* family, bool exactFamily, int weight, FontFile& out) {
  if (FcInit() == FcFalse) return false;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(weight <= 0 ? 400 : std::min(weight, 1000)));
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (match == nullptr) return false;
  bool ok = true;
  if (exactFamily) {
    ok = false;
    const std::string want = Lower(family);
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
      if (Lower(reinterpret_cast<const char*>(name)) == want) ok = true;
    }
  }
  FcChar8* file = nullptr;
  if (ok && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    out.Path = reinterpret_cast<const char*>(file);
    int index = 0, w = FC_WEIGHT_REGULAR;
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternGetInteger(match, FC_WEIGHT, 0, &w);
    out.Index = index;
    out.Weight = w;
  } else {
    ok = false;
  }
  FcPatternDestroy(match);
  return ok;
}

// QueryFont, remembered: a game opens its fonts in several sizes over one or
// two face names, and each fontconfig match costs milliseconds. The font set
// does not change while the game runs. Called under FontMutex.
bool MatchFont(const char* family, bool exactFamily, int weight, FontFile& out) {
  struct Found {
    bool Ok = false;
    FontFile File;
  };
  static std::map<std::tuple<std::string, bool, int>, Found> cache;
  auto key = std::make_tuple(std::string(family), exactFamily, weight);
  auto it = cache.find(key);
  if (it == cache.end()) {
    if (cache.size() >= 256) cache.clear();  // names a script made up, one by one
    Found f;
    f.Ok = QueryFont(family, exactFamily, weight, f.File);
    it = cache.emplace(std::move(key), std::move(f)).first;
  }
  if (it->second.Ok) out = it->second.File;
  return it->second.Ok;
}

// The generic family a Japanese face name calls for: proportional names
// carry a "P" of their own ("ＭＳ Ｐゴシック", "MS PGothic"), Mincho names are
// serif; everything else is taken as monospaced.
const char* GenericFamilyFor(const std::string& utf8) {
  const bool serif = utf8.find("明朝") != std::string::npos || Lower(utf8).find("mincho") != std::string::npos ||
                     Lower(utf8).find("serif") != std::string::npos;
  bool proportional = utf8.find("Ｐ") != std::string::npos || Lower(utf8).find("proportional") != std::string::npos;
  for (size_t i = 0; i + 1 < utf8.size() && !proportional; ++i) {
    if (utf8[i] == 'P' && (i == 0 || utf8[i - 1] == ' ') && std::isupper(static_cast<unsigned char>(utf8[i + 1]))) {
      proportional = true;
    }
  }
  if (!proportional) return "monospace";
  return serif ? "serif" : "sans-serif";
}

FT_Face OpenLibraryFace(const FontFile& file) {
  FT_Library lib = Library();
  if (lib == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(LibraryMutex());
  FT_Face face = nullptr;
  return OpenMappedFace(lib, file.Path, file.Index, &face) == 0 ? face : nullptr;
}

void CloseLibraryFace(FT_Face face) {
  std::lock_guard<std::mutex> lock(LibraryMutex());
  CloseMappedFace(face);
}

class FreeTypeFace : public GlyphFace {
 public:
  ~FreeTypeFace() override {
    for (FT_Face f : faces_) CloseLibraryFace(f);
  }

  // The fallback face is opened when a character is first missing from the
  // face's own font: most games never need it.
  bool Open(const FontFile& file, const FontFile* fallback, int32_t height, int32_t width,
            int32_t weight) {
    if (FT_Face face = OpenLibraryFace(file)) {
      faces_.push_back(face);
      if (fallback != nullptr) fallback_ = *fallback;
      fallbackWanted_ = fallback != nullptr;
    } else if (fallback != nullptr) {
      if (FT_Face f = OpenLibraryFace(*fallback)) faces_.push_back(f);
    }
    if (faces_.empty()) return false;
    if (height == 0) height = 12;
    embolden_ = weight >= 600 && file.Weight < FC_WEIGHT_DEMIBOLD;
    // Metrics of the first face decide the cell: a positive height is the
    // whole cell (ascent + descent), a negative one the em size.
    FT_Face f = faces_[0];
    // The typographic ascent and descent: the Windows and horizontal-header
    // metrics of many CJK fonts reserve room for other scripts and would
    // shrink the glyphs of a given cell height well below the em.
    double asc = f->ascender, desc = -f->descender;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2)); os2 != nullptr &&
        os2->sTypoAscender - os2->sTypoDescender > 0) {
      asc = os2->sTypoAscender;
      desc = -os2->sTypoDescender;
    }
    const double upem = f->units_per_EM > 0 ? f->units_per_EM : 1000.0;
    if (asc + desc <= 0) {
      asc = upem * 0.88;
      desc = upem * 0.12;
    }
    const double ppem = height > 0 ? height * upem / (asc + desc) : -double(height);
    const double xppem = width > 0 ? 2.0 * width : ppem;
    // Heights far beyond any picture still give a cell of their size (the
    // text then overflows its canvas), never a wrapped one.
    auto whole = [](double v) { return int32_t(std::clamp(std::round(v), 0.0, 2147483647.0)); };
    ascent_ = whole(asc * ppem / upem);
    cy_ = height > 0 ? height : whole((asc + desc) * ppem / upem);
    hinted_ = height > -25 && height < 25;
    charWidth_ = FT_F26Dot6(std::lround(xppem * 64));
    charHeight_ = FT_F26Dot6(std::lround(ppem * 64));
    FT_Set_Char_Size(f, charWidth_, charHeight_, 72, 72);
    strength_ = FT_Pos(std::lround(ppem * 64 / 24.0));
    return true;
  }

 protected:
  void Rasterise(char32_t c, GlyphBox& out) override {
    FT_Face face = faces_[0];
    FT_UInt index = FT_Get_Char_Index(face, c);
    if (index == 0 && fallbackWanted_) {
      fallbackWanted_ = false;
      if (FT_Face f = OpenLibraryFace(fallback_)) {
        FT_Set_Char_Size(f, charWidth_, charHeight_, 72, 72);
        faces_.push_back(f);
      }
    }
    for (size_t i = 1; index == 0 && i < faces_.size(); ++i) {
      if (FT_UInt j = FT_Get_Char_Index(faces_[i], c); j != 0) {
        face = faces_[i];
        index = j;
      }
    }
    out.Extent = {0, cy_};
    // A cell taller than any picture is never drawn: it is not rendered.
    if (!FitsGlyphBox(0, cy_)) return;
    const FT_Int32 flags = hinted_ ? FT_LOAD_DEFAULT : FT_LOAD_NO_HINTING;
    if (FT_Load_Glyph(face, index, flags) != 0) return;
    FT_GlyphSlot slot = face->glyph;
    int64_t advance = (int64_t(slot->advance.x) + 32) >> 6;
    if (embolden_ && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_Outline_EmboldenXY(&slot->outline, strength_, 0);
      advance += 1;
    }
    if (!FitsGlyphBox(advance, cy_)) {
      out.Extent.Cx = int32_t(std::clamp<int64_t>(advance, 0, INT32_MAX));
      return;
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
    out.Extent.Cx = int32_t(advance);
    const int w = out.Extent.Cx, h = cy_;
    out.Coverage.assign(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), 0);
    const FT_Bitmap& bm = slot->bitmap;
    const int ox = slot->bitmap_left, oy = ascent_ - slot->bitmap_top;
    for (int r = 0; r < int(bm.rows); ++r) {
      const int y = oy + r;
      if (y < 0 || y >= h) continue;
      const uint8_t* src = bm.buffer + ptrdiff_t(r) * bm.pitch;
      for (int col = 0; col < int(bm.width); ++col) {
        const int x = ox + col;
        if (x < 0 || x >= w) continue;
        out.Coverage[size_t(y) * size_t(w) + size_t(x)] = src[col];
      }
    }
  }

 private:
  std::vector<FT_Face> faces_;  // the face's own font, then the fallback once opened
  FontFile fallback_;
  bool fallbackWanted_ = false;
  FT_F26Dot6 charWidth_ = 0, charHeight_ = 0;
  int32_t cy_ = 0;
  int32_t ascent_ = 0;
  bool hinted_ = false;
  bool embolden_ = false;
  FT_Pos strength_ = 0;
};

std::mutex& FontMutex() { return FontconfigMutex(); }

}  // namespace

std::mutex& FontconfigMutex() {
  static std::mutex m;
  return m;
}

namespace {

struct FontMapping {
  std::string Path;
  void* Base = nullptr;
  size_t Size = 0;
  int Faces = 0;
};

std::mutex& MappingMutex() {
  static std::mutex m;
  return m;
}

// By path; a node stays where it is while faces point at it.
std::map<std::string, FontMapping>& Mappings() {
  static auto* mappings = new std::map<std::string, FontMapping>;
  return *mappings;
}

FontMapping* MapFontFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(MappingMutex());
  auto [it, added] = Mappings().try_emplace(path);
  FontMapping& m = it->second;
  if (added) {
    m.Path = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* base = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (base != MAP_FAILED) {
        m.Base = base;
        m.Size = size_t(st.st_size);
      }
    }
    if (fd >= 0) ::close(fd);
    if (m.Base == nullptr) {
      Mappings().erase(it);
      return nullptr;
    }
  }
  ++m.Faces;
  return &m;
}

void UnmapFontFile(FontMapping* m) {
  std::lock_guard<std::mutex> lock(MappingMutex());
  if (m == nullptr || --m->Faces > 0) return;
  ::munmap(m->Base, m->Size);
  Mappings().erase(Mappings().find(m->Path));
}

}  // namespace

int OpenMappedFace(FT_Library library, const std::string& path, int index, FT_Face* face) {
  *face = nullptr;
  FontMapping* m = MapFontFile(path);
  if (m == nullptr) return FT_Err_Cannot_Open_Resource;
  const FT_Error error = FT_New_Memory_Face(library, static_cast<const FT_Byte*>(m->Base),
                                            FT_Long(m->Size), index, face);
  if (error != 0) {
    *face = nullptr;
    UnmapFontFile(m);
    return error;
  }
  (*face)->generic.data = m;
  return 0;
}

void CloseMappedFace(FT_Face face) {
  if (face == nullptr) return;
  auto* m = static_cast<FontMapping*>(face->generic.data);
  FT_Done_Face(face);
  UnmapFontFile(m);
}

namespace {

std::unique_ptr<GlyphFace> OpenFaceLocked(int32_t height, int32_t width, int32_t weight, const std::string& faceCp932) {
  // Face names are at most 31 bytes.
  const std::string utf8 = cp932::ToUtf8(faceCp932.substr(0, 31));
  FontFile file, fallback;
  const char* generic = GenericFamilyFor(utf8);
  const bool haveFallback = MatchFont(generic, false, weight, fallback);
  const bool exact = !utf8.empty() && MatchFont(utf8.c_str(), true, weight, file);
  auto face = std::make_unique<FreeTypeFace>();
  if (exact && face->Open(file, haveFallback ? &fallback : nullptr, height, width, weight)) return face;
  if (haveFallback && face->Open(fallback, nullptr, height, width, weight)) return face;
  return nullptr;
}

using PreparedKey = std::tuple<std::string, int32_t, int32_t, int32_t>;

// Faces opened ahead, each handed out once. Under FontMutex.
std::map<PreparedKey, std::unique_ptr<GlyphFace>>& PreparedFaces() {
  static std::map<PreparedKey, std::unique_ptr<GlyphFace>> faces;
  return faces;
}

}  // namespace

std::unique_ptr<GlyphFace> OpenGameFace(int32_t height, int32_t width, int32_t weight,
                                        const std::string& faceCp932) {
  std::lock_guard<std::mutex> lock(FontMutex());
  auto& prepared = PreparedFaces();
  if (auto it = prepared.find(PreparedKey{faceCp932, height, width, weight}); it != prepared.end()) {
    std::unique_ptr<GlyphFace> face = std::move(it->second);
    prepared.erase(it);
    if (face != nullptr) return face;
  }
  return OpenFaceLocked(height, width, weight, faceCp932);
}

void PrepareGameFaces(const std::string& faceCp932, const std::vector<GameFaceSize>& sizes) {
  std::lock_guard<std::mutex> lock(FontMutex());
  auto& prepared = PreparedFaces();
  for (const GameFaceSize& size : sizes) {
    PreparedKey key{faceCp932, size.Height, size.Width, size.Weight};
    if (prepared.count(key) != 0) continue;
    if (auto face = OpenFaceLocked(size.Height, size.Width, size.Weight, faceCp932)) {
      prepared.emplace(std::move(key), std::move(face));
    }
  }
}

std::vector<std::string> ListFixedPitchJapaneseFaces() {
  std::lock_guard<std::mutex> lock(FontMutex());
  std::set<std::string> names;
  if (FcInit() == FcFalse) return {};
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_SPACING, FC_FILE, FC_INDEX, nullptr);
  FcFontSet* set = FcFontList(nullptr, pat, os);
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  if (set == nullptr) return {};
  FT_Library lib = Library();
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    int spacing = -1;
    bool fixed = false;
    if (FcPatternGetInteger(p, FC_SPACING, 0, &spacing) == FcResultMatch) {
      fixed = spacing == FC_MONO || spacing == FC_DUAL;
    } else if (FcChar8* file = nullptr; lib != nullptr && FcPatternGetString(p, FC_FILE, 0, &file) == FcResultMatch) {
      // fontconfig leaves the spacing of many CJK fonts unset: measure.
      int index = 0;
      FcPatternGetInteger(p, FC_INDEX, 0, &index);
      FontFile font;
      font.Path = reinterpret_cast<const char*>(file);
      font.Index = index;
      if (FT_Face face = OpenLibraryFace(font)) {
        auto adv = [&](char32_t c) -> FT_Pos {
          const FT_UInt g = FT_Get_Char_Index(face, c);
          if (g == 0) return -1;
          FT_Fixed a = 0;
          return FT_Get_Advance(face, g, FT_LOAD_NO_SCALE, &a) == 0 ? FT_Pos(a) : -1;
        };
        const FT_Pos i1 = adv(U'i'), w1 = adv(U'W'), kana = adv(U'\u3042');
        fixed = i1 > 0 && i1 == w1 && (kana == i1 || kana == 2 * i1);
        CloseLibraryFace(face);
      }
    }
    if (!fixed) continue;
    // The Japanese name when the font has one, else its first family name.
    FcChar8* name = nullptr;
    FcChar8* chosen = nullptr;
    FcChar8* lang = nullptr;
    for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &name) == FcResultMatch; ++k) {
      if (chosen == nullptr) chosen = name;
      if (FcPatternGetString(p, FC_FAMILYLANG, k, &lang) == FcResultMatch &&
          std::string(reinterpret_cast<const char*>(lang)) == "ja") {
        chosen = name;
        break;
      }
    }
    if (chosen == nullptr) continue;
    std::string cp = cp932::FromUtf8(reinterpret_cast<const char*>(chosen));
    if (!cp.empty() && cp.size() < 32) names.insert(cp);
  }
  FcFontSetDestroy(set);
  return {names.begin(), names.end()};
}

}  // namespace zavo::platform
