#include "platform/cp932.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace zavo::cp932 {

namespace {

// Which byte table entry is a lead byte; built once at compile time.
struct LeadTable {
  bool lead[256] = {};
  constexpr LeadTable() {
    for (int b = 0x81; b <= 0x9F; ++b) lead[b] = true;
    for (int b = 0xE0; b <= 0xFC; ++b) lead[b] = true;
  }
};
constexpr LeadTable kLeadTable;

enum Conversion { kCp932ToUtf8, kUtf8ToCp932, kCp932ToUtf16, kUtf16ToCp932, kConversionCount };

// iconv descriptors keep shift state and are not safe to share, so every
// thread opens its own, lazily, and closes them when it ends.
class Converters {
 public:
  ~Converters() {
    for (iconv_t& cd : cds_) {
      if (cd != kInvalid) iconv_close(cd);
    }
  }
  iconv_t Get(Conversion c) {
    static const char* const kTo[kConversionCount] = {"UTF-8", "CP932", "UTF-16LE", "CP932"};
    static const char* const kFrom[kConversionCount] = {"CP932", "UTF-8", "CP932", "UTF-16LE"};
    if (cds_[c] == kInvalid) cds_[c] = iconv_open(kTo[c], kFrom[c]);
    if (cds_[c] != kInvalid) iconv(cds_[c], nullptr, nullptr, nullptr, nullptr);  // reset state
    return cds_[c];
  }

 private:
  static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);
  iconv_t cds_[kConversionCount] = {kInvalid, kInvalid, kInvalid, kInvalid};
};

iconv_t Descriptor(Conversion c) {
  thread_local Converters converters;
  return converters.Get(c);
}

// Length of the input unit that failed to convert at in[0..left), so the
// conversion can replace it with one '?' and go on. Always at least 1 and
// never more than left.
using SkipFn = size_t (*)(const unsigned char* in, size_t left);

size_t SkipCp932(const unsigned char* in, size_t left) {
  if (left >= 2 && kLeadTable.lead[in[0]]) {
    const unsigned char t = in[1];
    if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) return 2;
  }
  return 1;
}

size_t SkipUtf8(const unsigned char* in, size_t left) {
  const unsigned char b = in[0];
  size_t len;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
  } else {
    return 1;
  }
  if (len > left) return 1;
  for (size_t i = 1; i < len; ++i) {
    if ((in[i] & 0xC0) != 0x80) return 1;
  }
  return len;  // a well-formed character with no mapping: skip it whole
}

size_t SkipUtf16Le(const unsigned char* in, size_t left) {
  if (left < 2) return left;
  const unsigned hi = in[0] | (unsigned(in[1]) << 8);
  if (hi >= 0xD800 && hi <= 0xDBFF && left >= 4) {
    const unsigned lo = in[2] | (unsigned(in[3]) << 8);
    if (lo >= 0xDC00 && lo <= 0xDFFF) return 4;
  }
  return 2;
}

// Converts in[0..size) with the descriptor for c; each unit that cannot be
// converted, and an incomplete unit at the end, becomes `replacement` and is
// counted in *replaced when given.
std::string Convert(Conversion c, const unsigned char* in, size_t size, SkipFn skip,
                    std::string_view replacement, size_t* replaced = nullptr) {
  std::string out;
  iconv_t cd = Descriptor(c);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // No converter available: keep ASCII, replace everything else.
    const bool fromUtf16 = c == kUtf16ToCp932;
    for (size_t i = 0; i < size;) {
      const bool ascii = fromUtf16 ? (i + 1 < size && in[i] < 0x80 && in[i + 1] == 0) : in[i] < 0x80;
      if (ascii) {
        out.push_back(char(in[i]));
        if (c == kCp932ToUtf16) out.push_back('\0');
        i += fromUtf16 ? 2 : 1;
      } else {
        out.append(replacement);
        if (replaced != nullptr) ++*replaced;
        i += skip(in + i, size - i);
      }
    }
    return out;
  }

  out.resize(size * 2 + 16);
  size_t used = 0;
  char* inPtr = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
  size_t inLeft = size;
  while (inLeft > 0) {
    if (out.size() - used < 16) out.resize(out.size() * 2);
    char* outPtr = out.data() + used;
    size_t outLeft = out.size() - used;
    const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    used = size_t(outPtr - out.data());
    if (r != size_t(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ (no mapping or malformed) or EINVAL (cut off at the end).
    const int error = errno;
    if (out.size() - used < replacement.size()) out.resize(out.size() * 2);
    out.replace(used, replacement.size(), replacement);
    used += replacement.size();
    if (replaced != nullptr) ++*replaced;
    // An incomplete unit at the end is one character cut off: one '?'.
    const size_t n =
        error == EINVAL ? inLeft : skip(reinterpret_cast<const unsigned char*>(inPtr), inLeft);
    inPtr += n;
    inLeft -= n;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return out;
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool IsLeadByte(uint8_t b) { return kLeadTable.lead[b]; }

std::string ToUtf8(std::string_view text) {
  return Convert(kCp932ToUtf8, Bytes(text), text.size(), SkipCp932, "?");
}

std::string FromUtf8(std::string_view utf8) {
  return Convert(kUtf8ToCp932, Bytes(utf8), utf8.size(), SkipUtf8, "?");
}

bool FromUtf8Exact(std::string_view utf8, std::string& out) {
  size_t replaced = 0;
  out = Convert(kUtf8ToCp932, Bytes(utf8), utf8.size(), SkipUtf8, "?", &replaced);
  return replaced == 0;
}

std::u16string ToUtf16(std::string_view text) {
  static const char kQuestion16[2] = {'?', '\0'};
  const std::string bytes = Convert(kCp932ToUtf16, Bytes(text), text.size(), SkipCp932,
                                    std::string_view(kQuestion16, 2));
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(char16_t(uint8_t(bytes[i]) | (uint16_t(uint8_t(bytes[i + 1])) << 8)));
  }
  return out;
}

std::string FromUtf16(std::u16string_view text) {
  std::string le;
  le.reserve(text.size() * 2);
  for (char16_t ch : text) {
    le.push_back(char(ch & 0xFF));
    le.push_back(char(ch >> 8));
  }
  return Convert(kUtf16ToCp932, Bytes(le), le.size(), SkipUtf16Le, "?");
}

}  // namespace zavo::cp932
