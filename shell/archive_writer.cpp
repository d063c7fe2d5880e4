/*
 * Packs named byte blocks into one archive image in memory and can save it to disk. BuildArchive
 * checks every name and adds up the full size before it allocates, then fills index and data in a
 * single pass. WriteArchive touches the disk only after that has succeeded, so a rejected member
 * list leaves an existing archive as it was.
 */
#include "shell/archive_writer.h"

#include <cstring>

#include "platform/fs.h"
#include "shell/bytes.h"
#include "shell/resource_locator.h"

namespace zavo {
namespace {

bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

bool BuildArchive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members,
                  std::vector<uint8_t>& image, std::string* error) {
  image.clear();
  const uint64_t indexSize = uint64_t(members.size()) * kArchiveEntrySize;
  // Summed in 64 bits so that the limit test below sees the true total instead of a wrapped one.
  uint64_t total = 4 + indexSize;
  for (const auto& [name, data] : members) {
    if (name.empty() || name.size() >= kArchiveNameSize) {
      return Fail(error, "member name \"" + name + "\" must be 1 to 259 bytes long");
    }
    if (name.find('\0') != std::string::npos) {
      return Fail(error, "member name \"" + name + "\" contains a NUL byte");
    }
    total += data.size();
  }
  // Every data position and size is stored in 32 bits.
  if (total > UINT32_MAX) return Fail(error, "archive would exceed 4 GiB");

  // The zero fill also ends and pads each name, since only the name's own bytes are copied in.
  image.assign(size_t(total), 0);
  WriteU32LE(image.data(), uint32_t(indexSize));
  uint32_t offset = 0;  // counted from the first byte behind the index
  size_t dataPos = size_t(4 + indexSize);
  for (size_t i = 0; i < members.size(); ++i) {
    const auto& [name, data] = members[i];
    uint8_t* rec = image.data() + 4 + i * kArchiveEntrySize;
    std::memcpy(rec, name.data(), name.size());
    // Two members of 10 and 5 bytes have a 536-byte index, so data starts at byte 540; the second
    // stores offset 10 and lies at 550.
    WriteU32LE(rec + 260, offset);
    WriteU32LE(rec + 264, uint32_t(data.size()));
    if (!data.empty()) std::memcpy(image.data() + dataPos, data.data(), data.size());
    dataPos += data.size();
    offset += uint32_t(data.size());
  }
  return true;
}

bool WriteArchive(std::string_view enginePath,
                  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members,
                  std::string* error) {
  std::vector<uint8_t> image;
  if (!BuildArchive(members, image, error)) return false;
  if (!fs::WriteFileAtomic(enginePath, image.data(), image.size())) {
    return Fail(error, "cannot write the archive");
  }
  return true;
}

}  // namespace zavo
