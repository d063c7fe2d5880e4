// zavo-asm: assembles scenario sources into compiled scenario files, and
// lists compiled ones.
//
//   zavo-asm (-s SYSTEM | --key KEY --game-id ID) in.zsc out.sdt
//   zavo-asm (-s SYSTEM | --key KEY --game-id ID) -o OUTDIR in.zsc...
//   zavo-asm --dump file.sdt
//
// SYSTEM is a system.dat description (zavo-sysdat text) or, when its name
// ends in ".dat", a system.dat itself; it gives the key material, the game id
// and the bank sizes. --key and --game-id (UTF-8, stored as code page 932)
// override it. With -o each output is named seenNNNN.sdt after the last
// group of digits in the source file's name.
#include <cctype>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cp932.h"
#include "platform/fs.h"
#include "script/assembler.h"
#include "script/disassembler.h"
#include "shell/system_data.h"
#include "shell/system_data_text.h"

namespace {

namespace stdfs = std::filesystem;

// Returns 2, the status main gives for a wrong command line; work that was understood but failed
// ends with 1 instead.
int Usage() {
  std::fprintf(stderr,
               "usage: zavo-asm (-s SYSTEM | --key KEY --game-id ID) in.zsc out.sdt\n"
               "       zavo-asm (-s SYSTEM | --key KEY --game-id ID) -o OUTDIR in.zsc...\n"
               "       zavo-asm --dump file.sdt\n");
  return 2;
}

// Stream iterators copy the bytes unformatted, so whitespace survives. A file that opens but is
// empty gives true and an empty vector; a failed open returns before out is touched.
bool ReadHostFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(stdfs::path(path), std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool EndsWithDat(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  // tolower is undefined for negative char values, so each byte goes through unsigned char first.
  // Folding the case lets SYSTEM.DAT match as well.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".dat";
}

bool LoadSystem(const std::string& path, zavo::AssembleOptions& opts) {
  std::vector<uint8_t> bytes;
  if (!ReadHostFile(path, bytes)) {
    std::fprintf(stderr, "zavo-asm: cannot read %s\n", path.c_str());
    return false;
  }
  auto data = std::make_unique<zavo::SystemData>();
  if (EndsWithDat(path)) {
    zavo::ParseSystemData(bytes.data(), bytes.size(), *data);
  } else {
    std::string error;
    if (!zavo::ParseSystemDataText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), *data,
                                   &error)) {
      std::fprintf(stderr, "zavo-asm: %s: %s\n", path.c_str(), error.c_str());
      return false;
    }
  }
  const zavo::SystemSettings& s = data->Settings;
  // strnlen stops at the first NUL or one byte short of the array, so a field filled to its end
  // without a terminator is never read past.
  opts.KeyMaterial.assign(s.KeyMaterial, strnlen(s.KeyMaterial, sizeof s.KeyMaterial - 1));
  opts.GameId.assign(s.GameId, strnlen(s.GameId, sizeof s.GameId - 1));
  for (int i = 0; i < 6; ++i) opts.BankSizes[i] = s.BankSizes[i];
  return true;
}

// seenNNNN.sdt from the last group of digits in the file name's stem.
std::optional<std::string> OutputName(const std::string& source) {
  const std::string stem = stdfs::path(source).stem().string();
  // Takes the last run of digits, not the first. For ch2_seen0410b.zsc the last digit is at index
  // 11 of the stem, the loop walks begin back to 8, and "0410" gives seen0410.sdt; the 2 is
  // ignored. A stem without digits has no output name.
  size_t end = stem.find_last_of("0123456789");
  if (end == std::string::npos) return std::nullopt;
  size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(stem[begin - 1]))) --begin;
  const std::string digits = stem.substr(begin, end + 1 - begin);
  // More than four digits pass only if the extra leading ones are zeros. "00042" has its first
  // nonzero digit at 3, not below 5 - 4 = 1, so it becomes 42; "12345" has it at 0 and is refused.
  // All zeros give npos, which passes as scenario 0. This also keeps stoi within four digits.
  if (digits.size() > 4 && digits.find_first_not_of('0') < digits.size() - 4) return std::nullopt;
  char name[32];
  std::snprintf(name, sizeof name, "seen%04d.sdt", std::stoi(digits.substr(digits.size() > 4 ? digits.size() - 4 : 0)));
  return std::string(name);
}

bool AssembleFile(const std::string& in, const std::string& out, const zavo::AssembleOptions& opts) {
  std::vector<uint8_t> source;
  if (!ReadHostFile(in, source)) {
    std::fprintf(stderr, "zavo-asm: cannot read %s\n", in.c_str());
    return false;
  }
  std::vector<uint8_t> image;
  std::string error;
  if (!zavo::AssembleScenario(std::string_view(reinterpret_cast<const char*>(source.data()), source.size()), opts,
                              image, &error)) {
    std::fprintf(stderr, "%s: %s\n", in.c_str(), error.c_str());
    return false;
  }
  // The writer is handed a code page 932 path, so the UTF-8 name is converted here, while the
  // source is opened by its name as given.
  if (!zavo::fs::WriteFileAtomic(zavo::cp932::FromUtf8(out), image.data(), image.size())) {
    std::fprintf(stderr, "zavo-asm: cannot write %s\n", out.c_str());
    return false;
  }
  return true;
}

int Dump(const std::string& path) {
  std::vector<uint8_t> file;
  if (!ReadHostFile(path, file)) {
    std::fprintf(stderr, "zavo-asm: cannot read %s\n", path.c_str());
    return 1;
  }
  std::string listing, error;
  bool ok = zavo::DisassembleScenario(file, &listing, &error);
  // The listing is written before ok is tested, so whatever text the disassembler left is shown
  // even when it fails. The error goes to stderr and stays out of a redirected listing.
  std::fwrite(listing.data(), 1, listing.size(), stdout);
  if (!ok) {
    std::fprintf(stderr, "zavo-asm: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  // --dump counts only as the first argument; further on it falls to the unknown option branch and
  // prints the usage.
  if (args[0] == "--dump") return args.size() == 2 ? Dump(args[1]) : Usage();

  zavo::AssembleOptions opts;
  bool haveSystem = false, haveKey = false, haveId = false;
  std::string outDir;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option at the very end has no value, fails its own test and reaches the '-' branch, which
    // prints the usage.
    const bool hasValue = i + 1 < args.size();
    if (a == "-s" && hasValue) {
      if (!LoadSystem(args[++i], opts)) return 1;
      haveSystem = true;
    } else if (a == "--key" && hasValue) {
      opts.KeyMaterial = zavo::cp932::FromUtf8(args[++i]);
      haveKey = true;
    } else if (a == "--game-id" && hasValue) {
      opts.GameId = zavo::cp932::FromUtf8(args[++i]);
      haveId = true;
    } else if (a == "-o" && hasValue) {
      outDir = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      files.push_back(a);
    }
  }
  // A system description is enough alone; without one both the key and the game id must be given.
  if (!haveSystem && !(haveKey && haveId)) return Usage();
  // Checked after conversion, so the limit counts code page 932 bytes, where a kanji takes two,
  // not characters typed.
  if (opts.KeyMaterial.size() > 259 || opts.GameId.size() > 259) {
    std::fprintf(stderr, "zavo-asm: the key and the game id hold at most 259 bytes\n");
    return 2;
  }

  // The output directory, not the number of files, selects the mode: without -o exactly two names
  // are needed, source then output.
  if (outDir.empty()) {
    if (files.size() != 2) return Usage();
    return AssembleFile(files[0], files[1], opts) ? 0 : 1;
  }
  if (files.empty()) return Usage();
  // One bad source does not stop the batch. The rest are still assembled, and the exit status
  // remembers that something failed.
  int status = 0;
  for (const std::string& in : files) {
    std::optional<std::string> name = OutputName(in);
    if (!name) {
      std::fprintf(stderr, "zavo-asm: %s: the file name holds no scenario number (0 to 9999)\n", in.c_str());
      status = 1;
      continue;
    }
    if (!AssembleFile(in, (stdfs::path(outDir) / *name).string(), opts)) status = 1;
  }
  return status;
}
