// zavo-sysdat: writes system.dat from a text description, or prints the
// "DebugKey" value that opens debug mode for the described game.
//
//   zavo-sysdat <description.txt> <out system.dat>
//   zavo-sysdat --debug-key <description.txt>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "shell/key_material.h"
#include "shell/system_data.h"
#include "shell/system_data_text.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zavo-sysdat <description.txt> <out system.dat>\n"
               "       zavo-sysdat --debug-key <description.txt>\n");
  return 2;
}

// Only a failure of the input stream counts as an error. An empty file yields empty text and true,
// leaving the parser to judge it; on failure text is left untouched.
bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  text = buffer.str();
  return true;
}

// Reports its own errors, so callers only need to return an exit code. Parse errors are prefixed
// with the description's path.
bool LoadDescription(const std::string& path, zavo::SystemData& data) {
  std::string text;
  if (!ReadText(path, text)) {
    std::fprintf(stderr, "zavo-sysdat: cannot read %s\n", path.c_str());
    return false;
  }
  std::string error;
  if (!zavo::ParseSystemDataText(text, data, &error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// Written under a temporary name beside the target, then renamed over it.
bool WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temp = path + ".tmp";
  {
    // The inner block closes the stream before the rename, which Windows can refuse while the file
    // is open.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Buffered data may fail only when it reaches the disk, so it is flushed before the stream
    // state is tested.
    out.flush();
    if (!out) {
      out.close();
      std::remove(temp.c_str());
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  // When the rename fails, the temporary file is removed and the caller gets false.
  if (ec) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// Plain ASCII ranges keep the result independent of the locale, and bytes from 0x80 up never
// match.
bool IsLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  auto data = std::make_unique<zavo::SystemData>();

  if (std::strcmp(argv[1], "--debug-key") == 0) {
    if (!LoadDescription(argv[2], *data)) return 1;
    const zavo::SystemSettings& s = data->Settings;
    // Both warnings go to stderr and leave the exit code at 0, so stdout carries only the key and
    // can be captured by a script.
    if (s.KeyMaterial[0] == '\0') {
      std::fprintf(stderr,
                   "zavo-sysdat: warning: KeyMaterial is empty, so no debug ini opens debug "
                   "mode for this game\n");
    }
    for (const char* p = s.KeyMaterial; *p != '\0'; ++p) {
      if (!IsLetterOrDigit(*p)) {
        std::fprintf(stderr,
                     "zavo-sysdat: warning: KeyMaterial has characters other than letters and "
                     "digits; the key may not survive an ini file unchanged\n");
        // One warning is enough, however many such characters there are.
        break;
      }
    }
    std::printf("%s\n", zavo::MakeDebugKey(s.KeyMaterial, s.GameId).c_str());
    return 0;
  }

  // --debug-key was handled above, so a leading '-' here is an unknown option. A description whose
  // name starts with '-' can be given as ./-name.
  if (argv[1][0] == '-') return Usage();
  if (!LoadDescription(argv[1], *data)) return 1;
  // The bytes are fully built in memory before the output file is opened.
  if (!WriteFileReplacing(argv[2], zavo::SerializeSystemData(*data))) {
    std::fprintf(stderr, "zavo-sysdat: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
