// The local save layout: putter and getter over one visitor per record and
// one over the body, so the writer and the reader cannot drift apart. The
// getter refuses at the first field that is out of range for the running
// game; nothing here touches live state.
#include "save/local_save_format.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "display/containers.h"
#include "save/save_path.h"
#include "shell/bytes.h"
#include "shell/system_data.h"
#include <algorithm>

namespace zavo {

namespace L = save_layout;

// ---------------------------------------------------------------------------
// Small pieces

void ReadSaveTime(const uint8_t* p, SaveTime& t) {
  // The array fixes the order in the file: eight little-endian 16-bit words with DayOfWeek before
  // Day, so the day of the month is word 3, at byte 6. WriteSaveTime lists the fields in the same
  // order; change both together or the times in existing files read back wrong.
  uint16_t* f[8] = {&t.Year, &t.Month, &t.DayOfWeek, &t.Day, &t.Hour, &t.Minute, &t.Second, &t.Milliseconds};
  for (int i = 0; i < 8; ++i) *f[i] = ReadU16LE(p + 2 * i);
}

void WriteSaveTime(uint8_t* p, const SaveTime& t) {
  const uint16_t f[8] = {t.Year, t.Month, t.DayOfWeek, t.Day, t.Hour, t.Minute, t.Second, t.Milliseconds};
  for (int i = 0; i < 8; ++i) WriteU16LE(p + 2 * i, f[i]);
}

SaveTime LocalTimeNow() {
  // The clock is read once, so the milliseconds belong to the same instant as the seconds. tm
  // counts years from 1900 and months from 0: March 2024 arrives as 124 and 2 and is stored as
  // 2024 and 3.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  SaveTime t;
  t.Year = uint16_t(local.tm_year + 1900);
  t.Month = uint16_t(local.tm_mon + 1);
  t.DayOfWeek = uint16_t(local.tm_wday);
  t.Day = uint16_t(local.tm_mday);
  t.Hour = uint16_t(local.tm_hour);
  t.Minute = uint16_t(local.tm_min);
  t.Second = uint16_t(local.tm_sec);
  t.Milliseconds = uint16_t(ts.tv_nsec / 1000000);
  return t;
}

void LocalSaveIdentity(uint8_t* out) {
  // The buffer is zeroed first and the id is cut to kIdentitySize - 2 bytes after the leading 'l',
  // so at least the last byte stays 0. LocalSaveIdentityMatches needs that zero: it reports a
  // match on reaching it.
  std::memset(out, 0, L::kIdentitySize);
  const char* id = Settings().GameId;
  out[0] = 'l';
  std::memcpy(out + 1, id, strnlen(id, L::kIdentitySize - 2));
}

bool LocalSaveIdentityMatches(const uint8_t* stored) {
  uint8_t mine[L::kIdentitySize];
  LocalSaveIdentity(mine);
  // Compares up to and including the first zero byte of this game's identity; stored bytes after
  // that are ignored. Because the terminator itself is compared, a stored id that merely begins
  // with this game's id does not match.
  for (size_t i = 0; i < L::kIdentitySize; ++i) {
    if (stored[i] != mine[i]) return false;
    if (mine[i] == 0) return true;
  }
  return false;
}

namespace {

constexpr char kPlainMagic[8] = {'Z', 'A', 'V', 'O', 'C', 'G', '0', '0'};

uint64_t DoubleBits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}
double BitsDouble(uint64_t b) {
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}

// Sizes a plain or GDI+-backed header describes; false when they cannot hold.
bool HeaderSizesOk(const SurfaceHeader& h, bool gdiplus) {
  if (h.Width == 0 || h.Height == 0) return false;
  // The product is taken in 64 bits and limited before the sizes are worked out. The size fields
  // are then compared with values computed from width and height, so later code can use them as
  // lengths for copying.
  if (uint64_t(h.Width) * h.Height > kMaxPicturePixels) return false;
  const uint64_t rows = uint64_t(SurfaceStride(h.Width)) * h.Height;
  if (gdiplus) return h.ColourPartSize == rows && (h.AlphaSize == 0 || h.AlphaSize == rows);
  // A plain colour part counts a 40-byte bitmap header and 4 further bytes besides the rows: 1000
  // bytes of rows give 1044. Its alpha plane has one byte per pixel, while the GDI+ form above
  // stores alpha as full rows, as large as the colour.
  return h.ColourPartSize == rows + 4 + 40 &&
         (h.AlphaSize == 0 || h.AlphaSize == uint64_t(h.Width) * h.Height);
}

}  // namespace

bool PlainBlockValid(const uint8_t* data, size_t size) {
  // The length is tested before any header field is read. The last test wants the exact size,
  // neither shorter nor longer: with 1000 bytes of rows and 200 of alpha the block must be 40 +
  // 1044 + 200 = 1284 bytes.
  if (size < kGdiplusBlockSize || std::memcmp(data, kPlainMagic, 8) != 0) return false;
  const SurfaceHeader h = ReadSurfaceHeader(data);
  if (!HeaderSizesOk(h, false)) return false;
  const BitmapInfoHeader b = ReadBitmapInfoHeader(data + kSurfaceHeaderSize);
  if (b.Width != h.Width || b.Height != h.Height) return false;
  return uint64_t(kSurfaceHeaderSize) + h.ColourPartSize + h.AlphaSize == size;
}

// Describes a live picture without copying its pixels: Colour and Alpha point into the surface, so
// it must stay alive and unchanged until the reference has been written or turned into another
// surface. An empty surface gives a reference with Present false.
SavedImageRef DescribeSurface(const Surface& s) {
  SavedImageRef r;
  if (s.Empty()) return r;
  r.Present = true;
  const uint32_t w = s.Width(), h = s.Height();
  const uint32_t rows = s.Stride() * h;
  std::memcpy(r.Head, s.Header, kSurfaceHeaderSize);
  WriteBitmapInfo24(r.Head + kSurfaceHeaderSize, w, h);
  // Starts from the live header and replaces just the size, magic and part-size fields, so the
  // offsets and margins travel with the picture. The result is written over the first part of Head
  // at the end, once both forms have filled in their sizes.
  SurfaceHeader head = ReadSurfaceHeader(s.Header);
  head.Width = uint16_t(w);
  head.Height = uint16_t(h);
  r.Colour = s.ColourBits;
  r.ColourSize = rows;
  if (s.IsGdiplus()) {
    r.Form = 1;
    head.ColourPartSize = rows;
    head.AlphaSize = s.HasAlpha() ? rows : 0;
    r.Alpha = s.HasAlpha() ? s.AlphaPlane : nullptr;
    r.AlphaSize = head.AlphaSize;
  } else {
    r.Form = 0;
    std::memcpy(head.Magic, kPlainMagic, 8);
    head.ColourPartSize = 44 + rows;
    // A DIB-section picture has no alpha plane.
    const bool alpha = !s.IsDib() && s.HasAlpha();
    // The plain form has one alpha byte per pixel, so a 100 by 50 picture has 5000 alpha bytes
    // whatever its row stride. PlainBlockValid demands the same figure when the file is read.
    head.AlphaSize = alpha ? w * h : 0;
    r.Alpha = alpha ? s.AlphaPlane : nullptr;
    r.AlphaSize = head.AlphaSize;
  }
  WriteSurfaceHeader(r.Head, head);
  return r;
}

bool MakeSurface(Surface* dst, const SavedImageRef& ref) {
  // The old picture is released before anything can fail, so a false return does not bring it
  // back. An absent image counts as success and simply leaves the surface released.
  ReleaseSurface(dst);
  if (!ref.Present) return true;
  if (ref.Form == 0) {
    // A reference read from a file still has its whole block, already checked by PlainBlockValid,
    // and can be adopted directly. One from DescribeSurface has separate pieces and no Block, so
    // the block has to be put together first.
    if (ref.Block != nullptr) return AdoptCG00Block(dst, ref.Block, ref.BlockSize);
    // A block described from a live picture: assemble it.
    std::vector<uint8_t> block(80 + ref.ColourSize + 4 + ref.AlphaSize, 0);
    // Layout of the block: 80 bytes of headers, the colour rows, 4 zero bytes, then the alpha
    // plane. With 1000 bytes of rows the alpha starts at 1084. The vector starts zeroed, which
    // supplies the 4 bytes between.
    std::memcpy(block.data(), ref.Head, 80);
    if (ref.ColourSize != 0) std::memcpy(block.data() + 80, ref.Colour, ref.ColourSize);
    if (ref.AlphaSize != 0) std::memcpy(block.data() + 84 + ref.ColourSize, ref.Alpha, ref.AlphaSize);
    return AdoptCG00Block(dst, block.data(), block.size());
  }
  const SurfaceHeader h = ReadSurfaceHeader(ref.Head);
  GdiplusBitmap* colour = NewGdiplusBitmap(h.Width, h.Height);
  GdiplusBitmap* alpha = h.AlphaSize != 0 ? NewGdiplusBitmap(h.Width, h.Height) : nullptr;
  // One allocation may succeed while the other fails, so both pointers are given back here. An
  // image whose header promises alpha is refused rather than built without it.
  if (colour == nullptr || (h.AlphaSize != 0 && alpha == nullptr)) {
    FreeGdiplusBitmap(colour);
    FreeGdiplusBitmap(alpha);
    return false;
  }
  // The rows are copied in one piece, with no step per row, so the bitmap's rows must have the
  // stride that ColourSize was computed with. For an image from a file HeaderSizesOk has tied that
  // size to the width and height.
  std::memcpy(colour->Scan0, ref.Colour, ref.ColourSize);
  if (alpha != nullptr) std::memcpy(alpha->Scan0, ref.Alpha, ref.AlphaSize);
  if (!AdoptGdiplusBitmaps(dst, colour, alpha)) return false;
  // The two bitmaps bring just pixels; the placement values exist only in the saved header and are
  // set after the surface has taken its new picture.
  dst->SetOffsets(h.OffsetX, h.OffsetY);
  dst->SetMargins(h.MarginX, h.MarginY);
  dst->SetDrawOffsets(h.DrawOffsetX, h.DrawOffsetY);
  return true;
}

namespace {

// ---------------------------------------------------------------------------
// Fixed records: the visitors name each field with its offset.

struct RecPut {
  // Start of the record. The visitors write named fields and leave the bytes between them alone,
  // so those keep what the buffer held before; Put::Record zeroes the space first.
  uint8_t* p;
  static constexpr bool kReading = false;
  void U8(size_t o, const uint8_t& v) { p[o] = v; }
  void U16(size_t o, const uint16_t& v) { WriteU16LE(p + o, v); }
  void I16(size_t o, const int16_t& v) { WriteI16LE(p + o, v); }
  void U32(size_t o, const uint32_t& v) { WriteU32LE(p + o, v); }
  void I32(size_t o, const int32_t& v) { WriteI32LE(p + o, v); }
  void F64(size_t o, const double& v) {
    const uint64_t b = DoubleBits(v);
    WriteU32LE(p + o, uint32_t(b));
    WriteU32LE(p + o + 4, uint32_t(b >> 32));
  }
  void Str(size_t o, const char* s, size_t n) {
    // Cuts the text to n - 1 bytes and zeroes the rest of the field, so there is a terminator for
    // RecGet::Str to find and no leftover bytes reach the file.
    const size_t len = strnlen(s, n - 1);
    std::memcpy(p + o, s, len);
    std::memset(p + o + len, 0, n - len);
  }
};

struct RecGet {
  const uint8_t* p;
  // A bad field clears this flag but does not stop the visitor; the remaining fields are still
  // read, which stays inside the record because their offsets are fixed. Whoever runs the visitor
  // must test the flag afterwards, as Get::Record does.
  bool ok = true;
  // Offset within the record of the first bad field; later failures leave it unchanged.
  // Get::Record turns it into a position in the file for the error text.
  size_t failedAt = 0;
  static constexpr bool kReading = true;
  void U8(size_t o, uint8_t& v) { v = p[o]; }
  void U16(size_t o, uint16_t& v) { v = ReadU16LE(p + o); }
  void I16(size_t o, int16_t& v) { v = ReadI16LE(p + o); }
  void U32(size_t o, uint32_t& v) { v = ReadU32LE(p + o); }
  void I32(size_t o, int32_t& v) { v = ReadI32LE(p + o); }
  void F64(size_t o, double& v) {
    // The low half comes first, matching RecPut::F64. Infinity and NaN are refused because the
    // range tests that follow compare these values, and a NaN would make such comparisons
    // meaningless.
    v = BitsDouble(uint64_t(ReadU32LE(p + o)) | (uint64_t(ReadU32LE(p + o + 4)) << 32));
    if (!std::isfinite(v) && ok) {
      ok = false;
      failedAt = o;
    }
  }
  // A text must end inside its field.
  void Str(size_t o, char* s, size_t n) {
    const size_t len = strnlen(reinterpret_cast<const char*>(p + o), n);
    if (len == n) {
      if (ok) failedAt = o;
      ok = false;
      s[0] = '\0';
      return;
    }
    std::memcpy(s, p + o, len);
    std::memset(s + len, 0, n - len);
  }
};

// Runs with RecPut to write and RecGet to read, so a field changed here changes on both sides. The
// offsets are the file format. Arrays must end before the next field: the frame list takes 8 bytes
// an entry from 8 and AniPlayCount sits at 8008, so it has room for 1000 entries and no more.
template <class F, class R>
void ObjectFields(F& f, R& r) {
  f.U8(0, r.Shown);
  f.U8(1, r.GroupMember);
  f.U8(2, r.AniMoveSkip);
  f.U8(3, r.AniPlayMode);
  f.U16(4, r.AniPlayIndex);
  for (size_t i = 0; i < kAniPlayFrameCount; ++i) {
    f.U32(8 + 8 * i, r.AniPlayFrames[i].DurationMs);
    f.U16(8 + 8 * i + 4, r.AniPlayFrames[i].CgIndex);
    f.U8(8 + 8 * i + 6, r.AniPlayFrames[i].Skip);
  }
  f.U16(8008, r.AniPlayCount);
  f.U8(8010, r.AniPlayWrapped);
  f.Str(8011, r.FileName, kSlotFileNameSize);
  f.U8(8271, r.AniFileImage);
  f.U16(8272, r.DisplayedCode);
  f.U16(8274, r.BaseCode);
  for (int i = 0; i < 4; ++i) f.I32(8276 + 4 * i, r.Dest[i]);
  for (int i = 0; i < 4; ++i) f.I32(8292 + 4 * i, r.Source[i]);
  f.U8(8308, r.ZoomMode);
  f.F64(8312, r.SpinAngle);
  f.U8(8320, r.Alpha);
  for (int i = 0; i < 9; ++i) f.I16(8322 + 2 * i, r.ColourValues[i]);
  f.U8(8340, r.AniMoveMode);
  f.U32(8344, r.AniMoveFrame);
  f.U8(8348, r.AniMoveRestart);
  // The repeats run from 8352 up to the names at 8392, which leaves room for ten 4-byte words. The
  // names in turn must end by 9392, where PlayListIndex is stored; raising either constant would
  // make fields overlap.
  for (size_t i = 0; i < kPlayListCount; ++i) f.U32(8352 + 4 * i, r.PlayListRepeats[i]);
  for (size_t i = 0; i < kPlayListCount; ++i) f.Str(8392 + kPlayListNameSize * i, r.PlayListNames[i], kPlayListNameSize);
  f.U8(9392, r.PlayListIndex);
  f.U8(9393, r.PlayListOrder);
  f.I32(9396, r.AniMoveSpeedOffset);
  f.F64(9400, r.AniMoveSpeed);
  f.F64(9408, r.EffectSpeed);
  f.U8(9416, r.EffectPause);
  for (int i = 0; i < 4; ++i) f.I32(9420 + 4 * i, r.TransValues[i]);
  f.F64(9440, r.TransAngle);
  f.U8(9448, r.TransMode);
}

// The two 260-byte texts fill bytes 1 to 520. The next number starts at 524, so bytes 521 to 523
// belong to no field and are not looked at when reading.
template <class F, class R>
void ChannelFields(F& f, R& r) {
  f.U8(0, r.Playing);
  f.Str(1, r.Path, 260);
  f.Str(261, r.DisplayName, 260);
  f.U32(524, r.Offset);
  f.U32(528, r.Size);
  f.I32(532, r.Repeat);
  f.I32(536, r.FadeIn);
  f.I32(540, r.FadeOut);
  f.U8(544, r.FadeMode);
  f.I32(548, r.CrossFadeIn);
}

template <class F, class R>
void FrameFields(F& f, R& r) {
  namespace FL = frame_layout;
  f.U16(FL::kSeen, r.Seen);
  f.U32(FL::kInstructionOffset, r.InstructionOffset);
  f.I32(FL::kLineNumber, r.LineNumber);
  f.U8(FL::kIfFalse, r.IfFalse);
  f.U8(FL::kWaitRunning, r.WaitRunning);
  f.U8(FL::kCountRunning, r.CountRunning);
  f.U8(FL::kDispWaitRequested, r.DispWaitRequested);
  f.U32(FL::kWaitElapsedMs, r.WaitElapsedMs);
  f.F64(FL::kCountElapsedScaled, r.CountElapsedScaledMs);
  f.F64(FL::kCountRate, r.CountRate);
  f.U32(FL::kOrgData, r.OrgData);
}

// One jump target: a scenario number followed by its label. ButtonFields places three of them 264
// bytes apart, at 28, 292 and 556, so a label may take up to 260 bytes before it runs into the
// next target.
template <class F, class R>
void TargetFields(F& f, size_t o, R& t) {
  f.I32(o, t.SeenNo);
  f.Str(o + 4, t.Label, kButtonLabelSize);
}

template <class F, class R>
void ButtonFields(F& f, R& b) {
  f.U16(0, b.Owner);
  f.U8(2, b.Kind);
  f.U16(4, b.DisplayProcess);
  f.U16(6, b.Layer);
  f.I32(8, b.Left);
  f.I32(12, b.Top);
  f.I32(16, b.Right);
  f.I32(20, b.Bottom);
  f.U8(24, b.Call);
  TargetFields(f, 28, b.Click);
  TargetFields(f, 292, b.HoverIn);
  TargetFields(f, 556, b.HoverOut);
  f.U32(820, b.OrgData);
}

// The eight words of a button set's block; the two pointer words are
// written as markers and not read.
template <class F, class R>
void ButtonBlockFields(F& f, R& s) {
  f.U8(0, s.Stopped);
  f.U32(4, s.Registered);
  f.U32(8, s.ChainCount);
  if constexpr (!F::kReading) {
    uint32_t marker = 1;
    f.U32(12, marker);
    f.U32(16, marker);
  }
  f.I32(20, s.Hovered);
  f.I32(24, s.Previous);
  f.U32(28, s.SelRunning);
}

// ---------------------------------------------------------------------------
// The body stream

// A GDI+-backed image as a plain block: the same rows, the alpha taken from
// the first byte of each triple of the alpha rows.
std::vector<uint8_t> PlainBlockOf(const SavedImageRef& ref) {
  SurfaceHeader h = ReadSurfaceHeader(ref.Head);
  const uint32_t rows = ref.ColourSize;
  const uint32_t stride = SurfaceStride(h.Width);
  const uint32_t alpha = ref.AlphaSize != 0 ? uint32_t(h.Width) * h.Height : 0;
  std::vector<uint8_t> block(84 + rows + alpha, 0);
  std::memcpy(h.Magic, kPlainMagic, 8);
  h.ColourPartSize = 44 + rows;
  h.AlphaSize = alpha;
  WriteSurfaceHeader(block.data(), h);
  WriteBitmapInfo24(block.data() + kSurfaceHeaderSize, h.Width, h.Height);
  std::memcpy(block.data() + 80, ref.Colour, rows);
  uint8_t* a = block.data() + 84 + rows;
  for (uint32_t y = 0; alpha != 0 && y < h.Height; ++y) {
    // Alpha rows in the GDI+ form have three bytes per pixel and are stride bytes long, while the
    // plain plane is packed to the width. In a picture 100 wide, pixel 2 of row 1 is read at
    // stride + 6 and written at 102.
    for (uint32_t x = 0; x < h.Width; ++x) a[size_t(y) * h.Width + x] = ref.Alpha[size_t(y) * stride + 3 * x];
  }
  return block;
}

class Put {
 public:
  // The writing side of Body. Its Ok is constantly true and its Fail does nothing, so loops shared
  // with the reader that stop on a failure run to their end here.
  static constexpr bool kReading = false;
  explicit Put(ByteWriter& w) : w_(w) {}
  bool Ok() const { return true; }
  void Fail(const char*) {}

  void U8(const uint8_t& v) { w_.U8(v); }
  void U16(const uint16_t& v) { w_.U16(v); }
  void U32(const uint32_t& v) { w_.U32(v); }
  void I32(const int32_t& v) { w_.I32(v); }
  void F64(const double& v) {
    const uint64_t b = DoubleBits(v);
    w_.U32(uint32_t(b));
    w_.U32(uint32_t(b >> 32));
  }
  void Bytes(const void* p, size_t n) { w_.Bytes(p, n); }
  void Str(const char* s, size_t n) {
    const size_t at = w_.Size();
    w_.Zeros(n);
    // The address is taken after Zeros has grown the buffer, since growing may move the data. The
    // pointer is good until the next append, so a record's function must fill it without adding to
    // the writer; Record below follows the same rule.
    RecPut r{const_cast<uint8_t*>(w_.Data().data()) + at};
    r.Str(0, s, n);
  }
  // A count written from the container's size.
  template <class V>
  void Count(V& v, size_t /*unit*/, size_t /*max*/) { w_.U32(uint32_t(v.size())); }
  template <class Fn>
  void Record(size_t size, Fn&& fn) {
    const size_t at = w_.Size();
    w_.Zeros(size);
    RecPut r{const_cast<uint8_t*>(w_.Data().data()) + at};
    fn(r);
  }
  // An image with its size word (plain block form); an absent one as size 0.
  void PlainBlock(const SavedImageRef& ref, bool /*allowEmpty*/) {
    if (!ref.Present) {
      w_.U32(0);
      return;
    }
    // This field has no form byte, so a GDI+ picture has to be converted first; the reader accepts
    // nothing but plain blocks here. The thumbnail and the message text images take this path.
    if (ref.Form == 1) {
      const std::vector<uint8_t> block = PlainBlockOf(ref);
      w_.U32(uint32_t(block.size()));
      w_.Bytes(block.data(), block.size());
      return;
    }
    w_.U32(uint32_t(84 + ref.ColourSize + ref.AlphaSize));
    w_.Bytes(ref.Head, 80);
    w_.Bytes(ref.Colour, ref.ColourSize);
    w_.Zeros(4);
    w_.Bytes(ref.Alpha, ref.AlphaSize);
  }
  void Image(const SavedImageRef& ref) {
    // The form byte tells the reader which layout follows. Form 0 has a size word before the
    // block; form 1 has none, its lengths come from the 84 header bytes. The reader does not allow
    // an empty block here, so an object or CG buffer marked as holding its own image must really
    // have one.
    w_.U8(ref.Form);
    if (ref.Form == 0) {
      PlainBlock(ref, false);
      return;
    }
    w_.Bytes(ref.Head, 84);
    w_.Bytes(ref.Colour, ref.ColourSize);
    w_.Bytes(ref.Alpha, ref.AlphaSize);
  }

 private:
  ByteWriter& w_;
};

class Get {
 public:
  static constexpr bool kReading = true;
  // The reading side of Body. It keeps the input pointer without copying, and pictures it returns
  // point into that input. why may be null, in which case the reason for a failure is dropped.
  Get(const uint8_t* p, size_t n, std::string* why) : p_(p), n_(n), why_(why) {}
  bool Ok() const { return ok_; }
  bool AtEnd() const { return at_ == n_; }
  void Fail(const std::string& what) {
    // Keeps the first reason; later ones are mostly consequences of it. Failure is permanent: Take
    // then hands out nothing, so further reads leave their targets unchanged and Body need not
    // test after each field.
    if (ok_ && why_ != nullptr) *why_ = what;
    ok_ = false;
  }

  void U8(uint8_t& v) {
    if (const uint8_t* q = Take(1)) v = q[0];
  }
  void U16(uint16_t& v) {
    if (const uint8_t* q = Take(2)) v = ReadU16LE(q);
  }
  void U32(uint32_t& v) {
    if (const uint8_t* q = Take(4)) v = ReadU32LE(q);
  }
  void I32(int32_t& v) {
    if (const uint8_t* q = Take(4)) v = ReadI32LE(q);
  }
  void F64(double& v) {
    if (const uint8_t* q = Take(8)) {
      RecGet r{q};
      r.F64(0, v);
      if (!r.ok) Fail("a number that is not finite");
    }
  }
  void Bytes(void* out, size_t n) {
    if (const uint8_t* q = Take(n)) std::memcpy(out, q, n);
  }
  void Str(char* s, size_t n) {
    if (const uint8_t* q = Take(n)) {
      RecGet r{q};
      r.Str(0, s, n);
      if (!r.ok) Fail("a text without its terminator");
    }
  }
  // A count of records of unit bytes each: never more than max, and never
  // more than the bytes left could hold.
  template <class V>
  void Count(V& v, size_t unit, size_t max) {
    uint32_t n = 0;
    U32(n);
    if (!ok_) return;
    // The count is bounded before resize, because a damaged one could otherwise ask for a huge
    // allocation. With 2500 bytes left and a unit of 1000, a count of 2 passes and 3 fails. The
    // product is taken in 64 bits so that it cannot wrap for these unit sizes.
    if (n > max || uint64_t(n) * unit > n_ - at_) {
      Fail("a count out of range");
      return;
    }
    v.resize(n);
  }
  template <class Fn>
  void Record(size_t size, Fn&& fn) {
    const uint8_t* q = Take(size);
    if (q == nullptr) return;
    RecGet r{q};
    fn(r);
    // at_ is already past the record, so its size is taken off again. A 1000-byte record starting
    // at 100 leaves at_ at 1100; a bad field at offset 8 is reported as byte 108.
    if (!r.ok) Fail("a damaged field at byte " + std::to_string(at_ - size + r.failedAt));
  }
  void PlainBlock(SavedImageRef& ref, bool allowEmpty) {
    uint32_t size = 0;
    U32(size);
    if (!ok_) return;
    ref = SavedImageRef{};
    if (size == 0 && allowEmpty) return;
    // The size is held against the bytes left before PlainBlockValid looks at them, so the check
    // cannot read past the input. After it passes, ColourPartSize is known to be at least 44 and
    // the subtraction below cannot wrap.
    if (size > n_ - at_ || !PlainBlockValid(p_ + at_, size)) {
      Fail("a damaged picture");
      return;
    }
    const uint8_t* q = Take(size);
    ref.Present = true;
    std::memcpy(ref.Head, q, 80);
    const SurfaceHeader h = ReadSurfaceHeader(q);
    ref.Colour = q + 80;
    ref.ColourSize = h.ColourPartSize - 44;
    ref.Alpha = h.AlphaSize != 0 ? q + kSurfaceHeaderSize + h.ColourPartSize : nullptr;
    ref.AlphaSize = h.AlphaSize;
    // Keeps the whole block as well as its parts, so MakeSurface can adopt it without assembling
    // it again. All these pointers lead into the input buffer, which must outlive the reference.
    ref.Block = q;
    ref.BlockSize = size;
  }
  void Image(SavedImageRef& ref) {
    uint8_t form = 0;
    U8(form);
    if (!ok_) return;
    if (form == 0) {
      PlainBlock(ref, false);
      return;
    }
    if (form != 1) {
      Fail("an unknown picture form");
      return;
    }
    ref = SavedImageRef{};
    ref.Form = 1;
    ref.Present = true;
    Bytes(ref.Head, 84);
    if (!ok_) return;
    const SurfaceHeader h = ReadSurfaceHeader(ref.Head);
    // There is no size word in this form, so the header must prove its own part sizes before they
    // are used as lengths. If the file then ends early, Colour or Alpha stays null with the size
    // already set; such a state must not be used.
    if (!HeaderSizesOk(h, true)) {
      Fail("a damaged picture");
      return;
    }
    ref.ColourSize = h.ColourPartSize;
    ref.Colour = Take(h.ColourPartSize);
    ref.AlphaSize = h.AlphaSize;
    if (h.AlphaSize != 0) ref.Alpha = Take(h.AlphaSize);
  }

 private:
  const uint8_t* Take(size_t n) {
    if (!ok_) return nullptr;
    // Written as a subtraction because at_ + n could overflow for a large n. at_ moves nowhere
    // else and by no more than what is left, so it stays at or below n_ and the difference cannot
    // wrap.
    if (n > n_ - at_) {
      Fail("the file ends early");
      return nullptr;
    }
    const uint8_t* q = p_ + at_;
    at_ += n;
    return q;
  }

  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
  bool ok_ = true;
  std::string* why_;
};

// ---------------------------------------------------------------------------
// Checks of values against the running game (getter only)

bool TextStaysInFolder(const char* s) { return s[0] == '\0' || NameStaysInFolder(s); }

template <class F>
void Check(F& f, bool good, const char* what) {
  // When writing, a bad value is not reported, but the condition is an argument and is still
  // worked out. Conditions passed here must therefore be harmless to evaluate in both directions
  // and even after an earlier field has failed.
  if constexpr (F::kReading) {
    if (!good) f.Fail(what);
  }
}

bool ImageCodeOk(uint16_t code, const SaveShape& shape) {
  // 0xFFFE means the picture itself follows the record, as ObjectItem shows. 0xFFFF is accepted
  // with no picture and no buffer index; other codes are indexes into the CG buffers.
  return code == 0xFFFF || code == 0xFFFE || code < shape.CgBuffers;
}

template <class F>
void FrameItem(F& f, SavedFrame& fr, const SaveShape& shape) {
  f.Record(frame_layout::kSize, [&](auto& r) { FrameFields(r, fr); });
  if constexpr (F::kReading) {
    const int64_t size = shape.ScenarioSize ? shape.ScenarioSize(fr.Seen) : -1;
    // An offset equal to the scenario's size is accepted: for a size of 500, 500 passes and 501
    // fails. ScenarioSize gives -1 for a scenario that cannot be used, and that is tested first
    // because the cast would turn it into a huge number.
    Check(f, size >= 0 && fr.InstructionOffset <= uint64_t(size), "a frame in a scenario that does not exist");
    Check(f, fr.WaitRunning <= 1 && fr.CountRunning <= 2 && fr.CountRate >= 0, "a damaged frame");
  }
}

// A call stack from its top: node after node until a node's link is 0.
template <class F>
void StackItem(F& f, std::vector<SavedStackNode>& stack, const SaveShape& shape) {
  if constexpr (F::kReading) {
    stack.clear();
    for (;;) {
      uint8_t node[L::kStackNodeSize] = {};
      f.Bytes(node, sizeof node);
      if (!f.Ok()) return;
      // The file sets the length of the chain through its links, so the depth is limited before
      // each node is added.
      if (stack.size() >= kMaxCallDepth) {
        f.Fail("a call stack too deep");
        return;
      }
      SavedStackNode& n = stack.emplace_back();
      n.SystemCall = node[8];
      Check(f, n.SystemCall <= 1, "a damaged call-stack node");
      FrameItem(f, n.Frame, shape);
      // Bytes 4 to 7 are the link, nonzero while another node follows: three nodes carry 1, 1 and
      // 0. At least one node is thus read, so an empty stack cannot be expressed here and callers
      // must record it some other way.
      if (!f.Ok() || ReadU32LE(node + 4) == 0) return;
    }
  } else {
    for (size_t i = 0; i < stack.size(); ++i) {
      uint8_t node[L::kStackNodeSize] = {};
      WriteU32LE(node, 1);                                 // frame marker
      WriteU32LE(node + 4, i + 1 < stack.size() ? 1 : 0);  // another node follows
      node[8] = stack[i].SystemCall;
      f.Bytes(node, sizeof node);
      FrameItem(f, stack[i].Frame, shape);
    }
  }
}

template <class F, class K>
void KeyTablesItem(F& f, K& k) {
  // Stored table by table, not key by key: all the actions, then all owners, scenario numbers and
  // labels. The same layout serves the current keys and each entry of the key-input stack.
  f.Bytes(k.Action, kKeySlots);
  for (int i = 0; i < kKeySlots; ++i) f.U16(k.Owner[i]);
  for (int i = 0; i < kKeySlots; ++i) f.U16(k.Seen[i]);
  for (int i = 0; i < kKeySlots; ++i) f.Str(k.Label[i], L::kLabelSize);
  if constexpr (F::kReading) {
    for (int i = 0; i < kKeySlots; ++i) Check(f, k.Owner[i] < kProcessCount, "an interrupt key of no process");
  }
}

template <class F>
void ButtonSetItem(F& f, ButtonSet& s, const SaveShape& shape) {
  f.Record(L::kButtonBlockSize, [&](auto& r) { ButtonBlockFields(r, s); });
  if constexpr (F::kReading) {
    // The file does not say how many buttons a set has; the running game's settings do. The writer
    // goes by the size of the live vectors, so these must equal shape.Buttons or everything after
    // this point shifts.
    s.Buttons.assign(shape.Buttons, Button{});
    s.Chain.assign(shape.Buttons, 0);
  }
  for (Button& b : s.Buttons) {
    f.Record(L::kButtonSize, [&](auto& r) { ButtonFields(r, b); });
    if constexpr (F::kReading) {
      Check(f, b.Kind <= ButtonRect && b.Owner < kProcessCount && b.DisplayProcess < kProcessCount,
            "a damaged button");
      Check(f, b.Kind != ButtonObject || b.Layer < shape.Objects, "a button on a layer out of range");
    }
  }
  for (int32_t& c : s.Chain) f.I32(c);
  if constexpr (F::kReading) {
    const int64_t n = shape.Buttons;
    Check(f, s.Registered <= n && s.ChainCount <= n, "a button count out of range");
    Check(f, s.Hovered >= -1 && s.Hovered < n && s.Previous >= -1 && s.Previous < n,
          "a button index out of range");
    // The Ok test must come first: a ChainCount above the number of buttons has just been refused,
    // and without the stop the loop would index past the end of Chain. Entries beyond ChainCount
    // are not checked.
    for (uint32_t i = 0; f.Ok() && i < s.ChainCount; ++i) {
      Check(f, s.Chain[i] >= 0 && s.Chain[i] < n, "a button chain out of range");
    }
  }
}

template <class F>
void ObjectItem(F& f, SavedObject& o, const SaveShape& shape) {
  SavedObjectRecord& r = o.Record;
  f.Record(L::kObjectRecordSize, [&](auto& rec) { ObjectFields(rec, r); });
  if constexpr (F::kReading) {
    Check(f, r.AniPlayCount <= kAniPlayFrameCount && r.AniPlayIndex <= kAniPlayFrameCount,
          "a frame list out of range");
    // Like the button chain, this relies on Ok to stop when AniPlayCount was refused, since the
    // loop would otherwise run past AniPlayFrames.
    for (size_t i = 0; f.Ok() && i < r.AniPlayCount; ++i) {
      Check(f, r.AniPlayFrames[i].CgIndex < shape.CgBuffers, "a frame list names a CG buffer out of range");
    }
    Check(f, ImageCodeOk(r.DisplayedCode, shape) && ImageCodeOk(r.BaseCode, shape),
          "a CG buffer index out of range");
    Check(f, r.PlayListIndex < kPlayListCount && r.PlayListOrder <= 5 && r.AniMoveMode <= 2,
          "a play list out of range");
    Check(f, TextStaysInFolder(r.FileName), "a picture name that leaves its folder");
  }
  // No flag says whether pictures follow; both directions decide from the record just handled. The
  // base picture is present only for a turned object, one with a nonzero SpinAngle, so a change to
  // either condition changes the file format.
  if (r.DisplayedCode == 0xFFFE) f.Image(o.Displayed);
  if (r.SpinAngle != 0.0 && r.BaseCode == 0xFFFE) f.Image(o.Base);
}

template <class F>
void BakLogItem(F& f, SaveState& s, const SaveShape& shape) {
  f.U32(s.BakLogWriteIndex);
  uint32_t count = uint32_t(s.BakLog.size());
  f.U32(count);
  f.U8(s.BakLogOn);
  if constexpr (F::kReading) {
    if (!f.Ok()) return;
    const uint32_t cap = shape.BakLogCapacity;
    // The log has a fixed number of places. With a capacity of 200 the count may reach 200 while
    // the write index must stay within 0 to 199; with a capacity of 0 the index has to be 0. The
    // count is checked before it sizes the vector.
    if (count > cap || (cap == 0 ? s.BakLogWriteIndex != 0 : s.BakLogWriteIndex >= cap)) {
      f.Fail("a back-log count out of range");
      return;
    }
    s.BakLog.resize(count);
  }
  for (SavedBakLogEntry& e : s.BakLog) {
    uint8_t rec[20] = {};
    if constexpr (!F::kReading) {
      WriteU16LE(rec, e.Seen);
      WriteI32LE(rec + 4, e.NamePos);
      WriteI32LE(rec + 8, e.TextPos);
      WriteU16LE(rec + 12, e.VoiceChar);
      WriteU32LE(rec + 16, e.VoiceFile.empty() ? 0 : 1);
    }
    f.Bytes(rec, sizeof rec);
    if constexpr (F::kReading) {
      if (!f.Ok()) return;
      e.Seen = ReadU16LE(rec);
      e.NamePos = ReadI32LE(rec + 4);
      e.TextPos = ReadI32LE(rec + 8);
      e.VoiceChar = ReadU16LE(rec + 12);
      const int64_t size = shape.ScenarioSize ? shape.ScenarioSize(e.Seen) : -1;
      // -1 is accepted for a position, and otherwise it must lie strictly inside the scenario.
      // Unlike a frame's instruction offset, a position equal to the size is refused.
      Check(f, size >= 0 && e.NamePos >= -1 && e.NamePos < size && e.TextPos >= -1 && e.TextPos < size,
            "a back-log entry outside its scenario");
      if (ReadU32LE(rec + 16) != 0) {
        uint8_t length = 0;
        f.U8(length);
        char name[256] = {};
        // Failing on a zero length here also protects the terminator test below, which looks at
        // name[length - 1] only while Ok holds. A length byte is at most 255, so the 256-byte
        // buffer is large enough.
        if (length == 0) f.Fail("a back-log voice name without its terminator");
        f.Bytes(name, length);
        if (f.Ok() && name[length - 1] != '\0') f.Fail("a back-log voice name without its terminator");
        e.VoiceFile = name;
      }
    } else if (!e.VoiceFile.empty()) {
      // The length byte counts the terminator: longer names are cut to 254.
      const size_t n = std::min<size_t>(e.VoiceFile.size(), 254);
      f.U8(uint8_t(n + 1));
      f.Bytes(e.VoiceFile.data(), n);
      f.U8(0);
    }
  }
}

// One pass in file order for both directions. The file has no tags, so the order of the calls is
// the format: inserting, moving or resizing a field shifts everything after it. A shared condition
// may depend only on values already handled, because the reader knows nothing further ahead.
template <class F>
void Body(F& f, SaveState& s, const SaveShape& shape) {
  // Header.
  f.U32(s.DataStamp);
  f.Bytes(s.Identity, L::kIdentitySize);
  if constexpr (F::kReading) {
    if (f.Ok() && !LocalSaveIdentityMatches(s.Identity)) f.Fail("another game's save");
  }
  f.Str(s.Comment, L::kCommentSize);
  uint8_t time[L::kTimeSize] = {};
  if constexpr (!F::kReading) WriteSaveTime(time, s.Time);
  f.Bytes(time, sizeof time);
  if constexpr (F::kReading) ReadSaveTime(time, s.Time);
  f.Str(s.HeaderName, L::kNameSize);
  f.Str(s.HeaderText, L::kTextSize);
  f.PlainBlock(s.Thumbnail, true);

  // 1, 2: the DI and SI banks.
  if constexpr (F::kReading) {
    s.DI.assign(shape.DI, 0);
    s.SI.assign(shape.SI, StringSlot{});
  }
  for (int32_t& v : s.DI) f.I32(v);
  for (StringSlot& slot : s.SI) f.Str(slot.data(), kStringSlotSize);
  // 3 to 11.
  for (int32_t& v : s.ObjStock) {
    // The value may equal the object count, as the end of a range does. The cast to a signed
    // 64-bit type keeps the comparison signed.
    f.I32(v);
    Check(f, v >= 0 && v <= int64_t(shape.Objects), "an object range out of the table");
  }
  f.U8(s.ActOnRelease);
  f.U8(s.MouseCaptured);
  f.U8(s.MouseOn);
  f.U8(s.SkipForbidden);
  f.U8(s.MsgWndDisplayState);
  f.U8(s.MsgWndObjShown);
  f.U8(s.MsgWndNameShown);
  f.I32(s.SkipLockCount);
  Check(f, s.MsgWndDisplayState <= 2 && s.SkipLockCount >= 0, "a message-window state out of range");
  // 12, 13: the interrupt keys and the key-input stack.
  KeyTablesItem(f, s.Keys);
  f.Count(s.KeyStack, L::kKeyNodeSize, kProcessCount * 64);
  for (size_t i = 0; f.Ok() && i < s.KeyStack.size(); ++i) {
    KeyTablesItem(f, s.KeyStack[i]);
    // Six bytes close each stacked key table, with byte 2 set while another follows. The reader
    // takes them but ignores their content, since the count read earlier already decides how many
    // there are.
    uint8_t tail[6] = {0, 0, 0, 0, 0, 0};
    if constexpr (!F::kReading) {
      if (i + 1 < s.KeyStack.size()) tail[2] = 1;  // the link marker
    }
    f.Bytes(tail, sizeof tail);
  }
  // 14, 15.
  f.I32(s.SelLayersInUse);
  f.U16(s.MsgWndStyleNo);
  f.U16(s.SelWndStyleNo);
  f.U8(s.OptionCount);
  f.U32(s.ChoicePoint);
  f.U8(s.ChoiceMode);
  for (auto& a : s.Options) {
    if constexpr (F::kReading) a.assign(shape.OptionCapacity, 0);
    for (uint32_t& v : a) f.U32(v);
  }
  Check(f, s.MsgWndStyleNo < kStyleCount && s.SelWndStyleNo < kStyleCount, "a window style out of range");
  Check(f, s.OptionCount <= shape.OptionCapacity && s.SelLayersInUse >= 0 &&
               s.SelLayersInUse <= int64_t(shape.Objects),
        "a choice out of range");
  f.I32(s.WidestOption);
  f.U16(s.ChoiceSeen);
  f.U16(s.FontIndex);
  f.U16(s.FontSize);
  f.Str(s.FontFace, 260);
  f.U8(s.PageByte);
  f.Bytes(s.BgColour, 3);
  f.U8(s.BgAlpha);
  f.U8(s.TextColourOn);
  f.Bytes(s.DefaultTextColour, 3);
  f.Bytes(s.ReturnColour, 3);
  f.Bytes(s.CurrentTextColour, 3);
  f.U8(s.ColourLockOn);
  f.Bytes(s.ColourLock, 3);
  f.U8(s.InsKeySelect);
  for (int32_t& v : s.TextRect) f.I32(v);
  f.Str(s.SpeakerName, 256);
  f.Str(s.MessageText, 512);
  f.Str(s.CursorFile, 260);
  Check(f, TextStaysInFolder(s.CursorFile), "a cursor name that leaves the game folder");
  for (InsStrSlot& slot : s.InsStr) {
    f.Record(8, [&](auto& r) {
      r.U8(0, slot.Bank);
      r.U32(4, slot.Index);
    });
    // Banks 0 to 2 use BankSizes 3 to 5; the conditional keeps a damaged bank number from indexing
    // the array. Index 0 is accepted even when the bank is empty. These sizes come from the
    // settings directly, not from shape.
    const uint32_t bankSize = slot.Bank < 3 ? Settings().BankSizes[3 + slot.Bank] : 0;
    Check(f, slot.Bank <= 2 && (slot.Index < bankSize || slot.Index == 0), "an insert string out of range");
  }
  // 16 to 23.
  f.Bytes(s.RendererBg, 3);
  BakLogItem(f, s, shape);
  f.U8(s.MessageWait);
  // Twelve packed bytes: the two coordinates sit at the odd offsets 3 and 7, so this cannot be
  // replaced by copying an ordinary struct.
  f.Record(12, [&](auto& r) {
    r.U16(0, s.ClickObject);
    r.U8(2, s.ClickPlacement);
    r.I32(3, s.ClickX);
    r.I32(7, s.ClickY);
    r.U8(11, s.ClickVisible);
  });
  Check(f, s.ClickPlacement == 0 || s.ClickObject < shape.Objects, "a click-wait object out of range");
  f.I32(s.RepeatObject);
  f.I32(s.RepeatButton);
  // The button number is kept as SetKoeRepeatOBJ took it, whatever it is:
  // it is only ever compared with buttons, never used to reach one.
  Check(f, s.RepeatObject >= -1 && s.RepeatObject < int64_t(shape.Objects), "a voice-repeat object out of range");
  f.U16(s.LastVoiceChar);
  f.Str(s.LastVoiceFile, 260);
  f.U8(s.RepeatVisible);
  f.U8(s.AllCountRunning);
  f.F64(s.AllCountMs);
  f.F64(s.AllCountRate);
  Check(f, s.AllCountRunning <= 2 && s.AllCountRate >= 0, "a damaged timer");
  // 24, 25: buttons.
  f.Count(s.ButtonStack, L::kButtonBlockSize + size_t(shape.Buttons) * 828, 1u << 16);
  for (size_t i = 0; f.Ok() && i < s.ButtonStack.size(); ++i) ButtonSetItem(f, s.ButtonStack[i], shape);
  ButtonSetItem(f, s.Buttons, shape);
  // 26: CG buffers.
  if constexpr (F::kReading) s.CgBuffers.assign(shape.CgBuffers, SavedCgBuffer{});
  for (size_t i = 0; f.Ok() && i < s.CgBuffers.size(); ++i) {
    SavedCgBuffer& b = s.CgBuffers[i];
    // Code 0 stores nothing more, 1 a file name and 2 the picture itself. With code 1 an empty
    // name is refused, whereas the masks and cursor accept an empty name as having no file.
    f.U8(b.Code);
    if (b.Code == 1) {
      f.Str(b.Name, kSurfaceNameSize);
      Check(f, b.Name[0] != '\0' && NameStaysInFolder(b.Name), "a CG buffer name that leaves its folder");
    } else if (b.Code == 2) {
      f.Image(b.Image);
    } else {
      Check(f, b.Code == 0, "an unknown CG buffer code");
    }
  }
  // 27: masks.
  if constexpr (F::kReading) s.Masks.assign(shape.Masks, std::array<char, 260>{});
  for (auto& name : s.Masks) {
    f.Str(name.data(), 260);
    Check(f, TextStaysInFolder(name.data()), "a mask name that leaves its folder");
  }
  // 28: display objects.
  if constexpr (F::kReading) s.Objects.resize(shape.Objects);
  for (size_t i = 0; f.Ok() && i < s.Objects.size(); ++i) ObjectItem(f, s.Objects[i], shape);
  // 29: the message text images.
  f.U8(s.TextShadow);
  f.PlainBlock(s.NameImage, true);
  f.PlainBlock(s.MessageImage, true);
  // 30: sound channels.
  if constexpr (F::kReading) s.Channels.assign(shape.Channels, SavedChannelRecord{});
  for (SavedChannelRecord& c : s.Channels) {
    f.Record(L::kChannelRecordSize, [&](auto& r) { ChannelFields(r, c); });
    Check(f, TextStaysInFolder(c.Path), "a sound path that leaves the game folder");
  }
  // 31: processes 1 to 255.
  for (size_t p = 1; f.Ok() && p < kProcessCount; ++p) {
    SavedProcess& sp = s.Processes[p];
    f.I32(sp.LockOwner);
    Check(f, sp.LockOwner >= -1 && sp.LockOwner < int64_t(kProcessCount), "a process lock out of range");
    f.U8(sp.HasFrame);
    if (sp.HasFrame == 1) FrameItem(f, sp.Frame, shape);
    uint8_t hasStack = sp.Stack.empty() ? 0 : 1;
    f.U8(hasStack);
    // Tested before the stack is read, so a process with a stack but no frame is refused. Flag
    // values other than 0 and 1 fail here as well, although the equality tests have already passed
    // over their data.
    Check(f, sp.HasFrame <= 1 && hasStack <= 1 && (hasStack == 0 || sp.HasFrame == 1),
          "a damaged process");
    if (hasStack == 1) StackItem(f, sp.Stack, shape);
  }
  // 32: process 0, its call stack only: the loader resumes by returning.
  SavedProcess& main = s.Processes[0];
  f.I32(main.LockOwner);
  Check(f, main.LockOwner >= -1 && main.LockOwner < int64_t(kProcessCount), "a process lock out of range");
  if constexpr (F::kReading) {
    StackItem(f, main.Stack, shape);
  } else if (!main.Stack.empty()) {
    StackItem(f, main.Stack, shape);
  } else {
    // Written as one empty node, so the file stays readable; the writer
    // reports the save as failed.
    std::vector<SavedStackNode> one(1);
    StackItem(f, one, shape);
  }
}

}  // namespace

std::vector<uint8_t> SerializeSave(const SaveState& state, const SaveShape& shape) {
  // Room for the whole file at once, so the pictures are copied only once.
  size_t estimate = (size_t(1) << 16) + L::kKeyNodeSize * (1 + state.KeyStack.size()) +
                    (L::kButtonBlockSize + size_t(shape.Buttons) * 828) * (1 + state.ButtonStack.size()) +
                    L::kObjectRecordSize * state.Objects.size() + kStringSlotSize * state.SI.size() +
                    L::kChannelRecordSize * state.Channels.size() + 300 * state.BakLog.size();
  // The estimate affects just the reservation, not the content. 100 bytes cover the most an image
  // adds to its pixels: a form byte, a size word and 84 bytes of headers or padding come to 89.
  auto image = [&](const SavedImageRef& r) { estimate += r.Present ? 100 + r.ColourSize + r.AlphaSize : 0; };
  image(state.Thumbnail);
  image(state.NameImage);
  image(state.MessageImage);
  for (const SavedCgBuffer& b : state.CgBuffers) image(b.Image);
  for (const SavedObject& o : state.Objects) {
    image(o.Displayed);
    image(o.Base);
  }
  ByteWriter w;
  w.Reserve(estimate);
  Put put(w);
  // Body takes a changeable state because the reader fills it. With Put, the code that assigns to
  // the state is compiled out and the putter takes its values as const, so the cast does not lead
  // to a write.
  Body(put, const_cast<SaveState&>(state), shape);
  return w.Take();
}

bool ParseSave(const uint8_t* data, size_t size, const SaveShape& shape, SaveState& state,
               std::string* why) {
  // The images in state point into data, so the buffer must be kept until they have been turned
  // into surfaces. On false the state may be partly filled and has to be thrown away.
  Get get(data, size, why);
  Body(get, state, shape);
  if (get.Ok() && !get.AtEnd()) get.Fail("bytes after the last process");
  return get.Ok();
}

void WriteObjectRecord(uint8_t* out, const SavedObjectRecord& r) {
  // Bytes between the named fields are not touched, so out keeps its earlier content there; the
  // same holds for the channel and frame records below.
  RecPut put{out};
  ObjectFields(put, const_cast<SavedObjectRecord&>(r));
}
void WriteChannelRecord(uint8_t* out, const SavedChannelRecord& r) {
  RecPut put{out};
  ChannelFields(put, const_cast<SavedChannelRecord&>(r));
}
void WriteFrameRecord(uint8_t* out, const SavedFrame& f) {
  RecPut put{out};
  FrameFields(put, const_cast<SavedFrame&>(f));
}

SaveShape RunningShape(const ScriptContext& ctx) {
  const SystemSettings& st = Settings();
  SaveShape s;
  s.DI = uint32_t(ctx.DI.size());
  s.SI = uint32_t(ctx.SI.size());
  s.Objects = st.ObjectCount;
  s.CgBuffers = st.CgBufferCount;
  s.Masks = st.MskCount;
  s.Buttons = st.ButtonCount;
  s.Channels = st.SoundChannelCount;
  // The first option array stands for all of them: Body gives every array this length when
  // reading.
  s.OptionCapacity = uint32_t(ctx.OptionArrays[0].size());
  s.BakLogCapacity = uint32_t(ctx.BakLog.Entries.size());
  // Holds ctx by reference, so the shape must not outlive the context. A scenario that is missing
  // or has no data gives -1, which the frame and back-log checks treat as a refusal.
  s.ScenarioSize = [&ctx](uint16_t seen) -> int64_t {
    const Scenario* sc = ctx.FindScenario(seen);
    return sc != nullptr && sc->HasData() ? int64_t(sc->Size()) : -1;
  };
  return s;
}

}  // namespace zavo
