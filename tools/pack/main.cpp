// zavo-pack: builds and lists resource archives.
//
//   zavo-pack <out.dat> [--name NAME=FILE]... [<file-or-dir>]...
//   zavo-pack --list <archive>
//
// A file is stored under its own file name; a folder is added recursively,
// each file under its path relative to the folder with '\' between the
// components; --name stores FILE under NAME. Members keep the order of the
// arguments, a folder's files in byte-wise order of their relative paths.
// Command-line names are UTF-8 and are stored as code page 932; a name with a
// character code page 932 cannot store is refused.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/cp932.h"
#include "shell/archive_writer.h"
#include "shell/resource_locator.h"

namespace {

namespace stdfs = std::filesystem;
using Members = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

int Usage() {
  std::fprintf(stderr,
               "usage: zavo-pack <out.dat> [--name NAME=FILE]... [<file-or-dir>]...\n"
               "       zavo-pack --list <archive>\n");
  return 2;
}

// The whole file is read into memory. An empty file opens normally and leaves out empty with a
// true result, so it is packed as a zero-length member.
bool ReadHostFile(const stdfs::path& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Collects the archive's members in argument order. Add picks AddFile or AddFolder, and AddFolder
// passes each file it finds to AddFile, so name conversion and the duplicate check happen in one
// place. The first failure prints its own message and returns false, which makes main stop before
// anything is written.
class Packer {
 public:
  bool AddFile(const std::string& nameUtf8, const stdfs::path& file) {
    std::string name;
    if (!zavo::cp932::FromUtf8Exact(nameUtf8, name)) {
      std::fprintf(stderr, "zavo-pack: member name \"%s\" has a character code page 932 cannot store\n",
                   nameUtf8.c_str());
      return false;
    }
    // The converted name is what gets compared, across all arguments and folders together. The set
    // keeps its own copy, so name can still be moved into members_ below.
    if (!names_.insert(name).second) {
      std::fprintf(stderr, "zavo-pack: member name \"%s\" given twice\n", nameUtf8.c_str());
      return false;
    }
    std::vector<uint8_t> data;
    if (!ReadHostFile(file, data)) {
      std::fprintf(stderr, "zavo-pack: cannot read %s\n", file.string().c_str());
      return false;
    }
    members_.emplace_back(std::move(name), std::move(data));
    return true;
  }

  bool AddFolder(const stdfs::path& dir) {
    std::vector<std::pair<std::string, stdfs::path>> files;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string name;
      // Joining the components by hand gives the same separator on every host: sub/a.txt inside
      // the folder becomes sub\a.txt.
      for (const stdfs::path& part : stdfs::relative(it->path(), dir, ec)) {
        if (!name.empty()) name.push_back('\\');
        name += part.string();
      }
      files.emplace_back(std::move(name), it->path());
    }
    // A failed step also ends the loop, so ec is what tells a broken walk from a finished one. The
    // folder is then refused rather than packed in part.
    if (ec) {
      std::fprintf(stderr, "zavo-pack: cannot read folder %s: %s\n", dir.string().c_str(),
                   ec.message().c_str());
      return false;
    }
    // Directory iteration has no specified order, so sorting makes the archive repeatable. Names
    // are compared as UTF-8 bytes, before conversion: a.txt comes before a\b.txt, because '.' is
    // 0x2E and '\' is 0x5C.
    std::sort(files.begin(), files.end());
    for (const auto& [name, path] : files) {
      if (!AddFile(name, path)) return false;
    }
    return true;
  }

  // A path that doesn't exist is not a directory either, so it goes to AddFile, which reports that
  // it cannot be read. For a file, gfx/title.bmp is stored as title.bmp.
  bool Add(const std::string& arg) {
    stdfs::path path(arg);
    std::error_code ec;
    if (stdfs::is_directory(path, ec)) return AddFolder(path);
    return AddFile(path.filename().string(), path);
  }

  const Members& members() const { return members_; }

 private:
  Members members_;
  std::set<std::string> names_;
};

int List(const std::string& archiveUtf8) {
  std::vector<zavo::ArchiveEntry> entries;
  std::string error;
  if (!zavo::ResourceLocator::ReadArchiveIndex(zavo::cp932::FromUtf8(archiveUtf8), entries,
                                               &error)) {
    std::fprintf(stderr, "zavo-pack: %s: %s\n", archiveUtf8.c_str(), error.c_str());
    return 1;
  }
  for (const zavo::ArchiveEntry& e : entries) {
    std::printf("%s\t%u\t%u\n", zavo::cp932::ToUtf8(e.name).c_str(), unsigned(e.position),
                unsigned(e.size));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  // --list is recognised only as the first argument and takes exactly one archive.
  if (args[0] == "--list") return args.size() == 2 ? List(args[1]) : Usage();

  const std::string out = args[0];
  Packer packer;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--name") {
      if (i + 1 >= args.size()) return Usage();
      const std::string& spec = args[++i];
      size_t eq = spec.find('=');
      // The split is at the first '=', so a=b=c stores file b=c under the name a, and NAME itself
      // cannot contain '='. An empty name or file is a usage error.
      if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size()) return Usage();
      if (!packer.AddFile(spec.substr(0, eq), stdfs::path(spec.substr(eq + 1)))) return 1;
    } else if (!packer.Add(args[i])) {
      return 1;
    }
  }
  std::string error;
  std::string outCp932;
  if (!zavo::cp932::FromUtf8Exact(out, outCp932)) {
    std::fprintf(stderr, "zavo-pack: archive name \"%s\" has a character code page 932 cannot store\n",
                 out.c_str());
    return 1;
  }
  if (!zavo::WriteArchive(outCp932, packer.members(), &error)) {
    std::fprintf(stderr, "zavo-pack: %s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
