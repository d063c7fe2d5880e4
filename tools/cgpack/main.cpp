// zavo-cgpack: builds picture containers, masks and animation files.
//
//   zavo-cgpack cg00 <in> <out> [--offset X,Y] [--no-alpha]
//   zavo-cgpack cg01 <in> <out> [--jpeg[=QUALITY]] [--bmp] [--no-alpha]
//   zavo-cgpack msk <in.png> <out>
//   zavo-cgpack ani <out> [--loop N] [--cg01] <frame>[:MS]...
//   zavo-cgpack unpack <container> <out.png>
//
// Inputs are PNG, JPEG or BMP files. cg00 writes ZAVOCG00 (run-length colour,
// and alpha when the input has any); cg01 writes ZEVAVI01 with a PNG colour
// stream (or JPEG / BMP) and a PNG alpha stream; msk writes ZAVOMSK0 from the
// first channel of an 8-bit (greyscale) PNG; ani writes an animation file of
// the frames in order, each as ZAVOCG00 (or ZEVAVI01 with --cg01), MS being
// its display time (default 100). unpack decodes a ZAVOCG00, ZEVAVI01 or
// ZAVOMSK0 file back into a PNG. Outputs are written to a temporary name and
// renamed, so a failed run never leaves half a file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "display/container_writer.h"
#include "display/containers.h"
#include "display/surface.h"

namespace {

namespace stdfs = std::filesystem;
using zavo::RawPicture;

int Usage() {
  std::fprintf(stderr,
               "usage: zavo-cgpack cg00 <in> <out> [--offset X,Y] [--no-alpha]\n"
               "       zavo-cgpack cg01 <in> <out> [--jpeg[=QUALITY]] [--bmp] [--no-alpha]\n"
               "       zavo-cgpack msk <in.png> <out>\n"
               "       zavo-cgpack ani <out> [--loop N] [--cg01] <frame>[:MS]...\n"
               "       zavo-cgpack unpack <container> <out.png>\n");
  return 2;
}

// Gives true with an empty vector for an empty file; rejecting such data is left to the decoders
// that receive it.
bool ReadHostFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(stdfs::path(path), std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& data) {
  const stdfs::path target(path);
  stdfs::path temp = target;
  // The temporary name extends the target's own path, so both lie in the same directory and the
  // rename need not cross file systems.
  temp += ".tmp";
  {
    // The inner scope closes the stream before the rename below, since Windows can refuse to
    // rename a file that is still open.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Buffered bytes may fail only when they reach the disk, so the flush comes before the state
    // is tested.
    out.flush();
    if (!out) {
      // Closed by hand because the removal comes before the end of the scope, and an open file may
      // not be removable.
      out.close();
      std::error_code ec;
      stdfs::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  stdfs::rename(temp, target, ec);
  if (ec) stdfs::remove(temp, ec);
  return !ec;
}

bool LoadPicture(const std::string& path, RawPicture& pic) {
  std::vector<uint8_t> data;
  if (!ReadHostFile(path, data)) {
    std::fprintf(stderr, "zavo-cgpack: cannot read %s\n", path.c_str());
    return false;
  }
  std::string error;
  if (!zavo::DecodeImageFile(data.data(), data.size(), pic, error)) {
    std::fprintf(stderr, "zavo-cgpack: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  // Width and height must fit 16 bits, as PackMsk narrows them to uint16_t without another check.
  // Packing commands load their pictures through here, so they can rely on a nonzero size.
  if (pic.Width == 0 || pic.Height == 0 || pic.Width > 65535 || pic.Height > 65535) {
    std::fprintf(stderr, "zavo-cgpack: %s: size %ux%u is not allowed\n", path.c_str(), pic.Width,
                 pic.Height);
    return false;
  }
  return true;
}

bool ParseUnsigned(const char* text, unsigned long max, unsigned long& out) {
  if (*text == '\0') return false;
  char* end = nullptr;
  // strtoul reports overflow only through errno and never clears it, so an old value must be reset
  // first.
  errno = 0;
  out = std::strtoul(text, &end, 10);
  // The whole text must be a number: "12x" leaves end on the x and fails. A leading minus is
  // refused explicitly because strtoul accepts it and wraps the value round.
  return errno == 0 && *end == '\0' && out <= max && text[0] != '-';
}

bool Save(const std::string& path, const std::vector<uint8_t>& data) {
  // Empty data is taken as a failed encode and refused before the disk is touched, so an existing
  // output file stays as it was.
  if (data.empty() || !WriteHostFile(path, data)) {
    std::fprintf(stderr, "zavo-cgpack: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

int PackCG00(const std::vector<std::string>& args) {
  std::string in, out;
  unsigned long offsetX = 0, offsetY = 0;
  bool noAlpha = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--no-alpha") {
      noAlpha = true;
    } else if (a == "--offset" && i + 1 < args.size()) {
      const std::string v = args[++i];
      const size_t comma = v.find(',');
      // For "12,34" the comma is at 2, so "12" and "34" are parsed apart. An empty half, as in
      // "12,", fails in ParseUnsigned.
      if (comma == std::string::npos || !ParseUnsigned(v.substr(0, comma).c_str(), 65535, offsetX) ||
          !ParseUnsigned(v.substr(comma + 1).c_str(), 65535, offsetY)) {
        std::fprintf(stderr, "zavo-cgpack: --offset wants X,Y from 0 to 65535\n");
        return 2;
      }
    } else if (in.empty()) {
      in = a;
    } else if (out.empty()) {
      out = a;
    } else {
      return Usage();
    }
  }
  if (out.empty()) return Usage();
  RawPicture pic;
  if (!LoadPicture(in, pic)) return 1;
  // An empty Alpha is how a picture without transparency is represented, so clearing it before
  // encoding drops the plane.
  if (noAlpha) pic.Alpha.clear();
  // Both offsets were limited to 65535 when parsed, or are still 0, so the casts lose nothing.
  return Save(out, zavo::EncodeCG00(pic, static_cast<uint16_t>(offsetX),
                                    static_cast<uint16_t>(offsetY)))
             ? 0
             : 1;
}

int PackCG01(const std::vector<std::string>& args) {
  std::string in, out;
  zavo::StreamFormat format = zavo::StreamFormat::Png;
  // Used when --jpeg comes without a number.
  unsigned long quality = 90;
  bool noAlpha = false;
  for (const std::string& a : args) {
    if (a == "--no-alpha") {
      noAlpha = true;
    } else if (a == "--bmp") {
      format = zavo::StreamFormat::Bmp;
    } else if (a == "--jpeg") {
      format = zavo::StreamFormat::Jpeg;
    } else if (a.rfind("--jpeg=", 0) == 0) {
      format = zavo::StreamFormat::Jpeg;
      // Skips the seven characters of "--jpeg=", so "--jpeg=85" parses "85". ParseUnsigned
      // enforces only the upper limit, hence the separate test for 0.
      if (!ParseUnsigned(a.c_str() + 7, 100, quality) || quality == 0) {
        std::fprintf(stderr, "zavo-cgpack: JPEG quality wants 1 to 100\n");
        return 2;
      }
    } else if (in.empty()) {
      in = a;
    } else if (out.empty()) {
      out = a;
    } else {
      return Usage();
    }
  }
  if (out.empty()) return Usage();
  RawPicture pic;
  if (!LoadPicture(in, pic)) return 1;
  if (noAlpha) pic.Alpha.clear();
  return Save(out, zavo::EncodeCG01(pic, format, static_cast<int>(quality))) ? 0 : 1;
}

int PackMsk(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  RawPicture pic;
  if (!LoadPicture(args[0], pic)) return 1;
  // A greyscale picture has its value in every channel: take the first.
  std::vector<uint8_t> values(static_cast<size_t>(pic.Width) * pic.Height);
  // Bgr is packed at three bytes a pixel with no row padding. In a picture 4 wide, pixel (1,2) is
  // i = 9 and its first channel is byte 27.
  for (size_t i = 0; i < values.size(); ++i) values[i] = pic.Bgr[3 * i];
  return Save(args[1], zavo::EncodeMSK(static_cast<uint16_t>(pic.Width),
                                       static_cast<uint16_t>(pic.Height), values.data()))
             ? 0
             : 1;
}

int PackAni(const std::vector<std::string>& args) {
  std::string out;
  unsigned long loop = 0;
  bool cg01 = false;
  std::vector<zavo::AniFrameSource> frames;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--cg01") {
      // Frames are encoded as soon as they are met, so this affects only the frames named after
      // it.
      cg01 = true;
    } else if (a == "--loop" && i + 1 < args.size()) {
      if (!ParseUnsigned(args[++i].c_str(), 0xFFFFFFFFul, loop)) {
        std::fprintf(stderr, "zavo-cgpack: --loop wants a frame number\n");
        return 2;
      }
    } else if (out.empty()) {
      out = a;
    } else {
      std::string file = a;
      unsigned long ms = 100;
      const size_t colon = a.rfind(':');
      // The suffix counts as a time only if it is wholly a number: "walk1.png:250" gives walk1.png
      // and 250. Otherwise the whole argument stays the file name, so a path containing a colon
      // still works. The last colon is the one searched for.
      if (colon != std::string::npos && colon + 1 < a.size() &&
          ParseUnsigned(a.c_str() + colon + 1, 0xFFFFFFFFul, ms)) {
        file = a.substr(0, colon);
      }
      RawPicture pic;
      if (!LoadPicture(file, pic)) return 1;
      zavo::AniFrameSource frame;
      frame.Container = cg01 ? zavo::EncodeCG01(pic) : zavo::EncodeCG00(pic);
      frame.DisplayTime = static_cast<uint32_t>(ms);
      // Checked frame by frame so the message can name the picture at fault. Nothing has been
      // written yet, so the output file is untouched.
      if (frame.Container.empty()) {
        std::fprintf(stderr, "zavo-cgpack: %s cannot be encoded\n", file.c_str());
        return 1;
      }
      frames.push_back(std::move(frame));
    }
  }
  if (out.empty() || frames.empty()) return Usage();
  // Can only be tested once all frames are counted. The number is zero-based: three frames allow 0
  // to 2, and --loop 3 is refused.
  if (loop >= frames.size()) {
    std::fprintf(stderr, "zavo-cgpack: loop frame %lu is not below the frame count %zu\n", loop,
                 frames.size());
    return 2;
  }
  return Save(out, zavo::EncodeAnimation(frames, static_cast<uint32_t>(loop))) ? 0 : 1;
}

int Unpack(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  std::vector<uint8_t> data;
  if (!ReadHostFile(args[0], data)) {
    std::fprintf(stderr, "zavo-cgpack: cannot read %s\n", args[0].c_str());
    return 1;
  }
  RawPicture pic;
  // Masks are recognised here and have their own decoder and image type; all other data goes to
  // PictureMagicKind. The size test comes first so that memcmp never reads past a short file.
  if (data.size() >= 9 && std::memcmp(data.data(), "ZAVOMSK00", 9) == 0) {
    zavo::MskImage mask;
    if (!zavo::DecodeMSK(&mask, data.data(), data.size())) {
      std::fprintf(stderr, "zavo-cgpack: %s: %s\n", args[0].c_str(),
                   zavo::LastPictureError().c_str());
      return 1;
    }
    pic.Width = mask.Width();
    pic.Height = mask.Height();
    pic.Bgr.resize(static_cast<size_t>(pic.Width) * pic.Height * 3);
    for (uint32_t y = 0; y < pic.Height; ++y) {
      for (uint32_t x = 0; x < pic.Width; ++x) {
        const uint8_t v = *zavo::MskPixelAddr(&mask, static_cast<int32_t>(x), static_cast<int32_t>(y));
        uint8_t* p = &pic.Bgr[(static_cast<size_t>(y) * pic.Width + x) * 3];
        // Spreads the single mask value over the three channels, giving a grey picture from which
        // PackMsk can take the first channel back. Alpha stays empty.
        p[0] = p[1] = p[2] = v;
      }
    }
    // The pixels have been copied into pic by now, so nothing below needs the mask.
    zavo::ReleaseMskImage(&mask);
  } else {
    zavo::Surface s;
    const int kind = zavo::PictureMagicKind(data.data(), data.size());
    // An unknown kind runs no decoder and counts as failure. The message below therefore uses a
    // fixed text for kind 0 and asks LastPictureError only when the kind was recognised.
    const bool ok = kind == 1   ? zavo::DecodeCG00(&s, data.data(), data.size())
                    : kind == 2 ? zavo::DecodeCG01(&s, data.data(), data.size())
                                : false;
    if (!ok || s.Width() == 0 || s.Height() == 0) {
      std::fprintf(stderr, "zavo-cgpack: %s: %s\n", args[0].c_str(),
                   kind == 0 ? "not a picture container" : zavo::LastPictureError().c_str());
      zavo::ReleaseSurface(&s);
      return 1;
    }
    pic.Width = s.Width();
    pic.Height = s.Height();
    pic.Bgr.resize(static_cast<size_t>(pic.Width) * pic.Height * 3);
    // Sized only when the surface has alpha; left empty, it tells the PNG encoder's input apart as
    // a picture without transparency.
    if (s.HasAlpha()) pic.Alpha.resize(static_cast<size_t>(pic.Width) * pic.Height);
    for (uint32_t y = 0; y < pic.Height; ++y) {
      for (uint32_t x = 0; x < pic.Width; ++x) {
        // One index serves both planes: the alpha byte is at i and the colour starts at 3 * i. For
        // x = 2, y = 1 in a picture 5 wide, i is 7 and the colour starts at byte 21.
        const size_t i = static_cast<size_t>(y) * pic.Width + x;
        // Goes through the surface's address function for each pixel, so no row layout is assumed,
        // and takes just the first three bytes there.
        std::memcpy(&pic.Bgr[3 * i], zavo::SurfacePixelAddr(&s, x, y), 3);
        if (s.HasAlpha()) pic.Alpha[i] = zavo::GetSurfaceAlpha(&s, x, y);
      }
    }
    zavo::ReleaseSurface(&s);
  }
  std::vector<uint8_t> png;
  // Both branches meet here with pic filled and their decoded images released.
  if (!zavo::EncodePngFile(pic, png)) {
    std::fprintf(stderr, "zavo-cgpack: cannot encode the PNG\n");
    return 1;
  }
  return Save(args[1], png) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before args is built, since argv + 2 would lie beyond argv + argc without a command.
  // With a command alone args is empty, and each handler answers with the usage.
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "cg00") return PackCG00(args);
  if (command == "cg01") return PackCG01(args);
  if (command == "msk") return PackMsk(args);
  if (command == "ani") return PackAni(args);
  if (command == "unpack") return Unpack(args);
  return Usage();
}
