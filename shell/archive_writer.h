// Writes resource archives in the layout the resource locator reads: a
// 4-byte index size, 268-byte index entries (name, data offset, data size)
// and the member data in entry order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zavo {

// Builds the archive image. Member names are stored as given (code page 932,
// '\' between folder components), must be 1 to 259 bytes long and free of
// NUL bytes; the same name may stand more than once. False with a reason in
// *error when a name does not fit or the archive would exceed 4 GiB.
bool BuildArchive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members,
                  std::vector<uint8_t>& image, std::string* error = nullptr);

// Builds the archive and writes it to enginePath atomically (temporary name,
// then rename).
bool WriteArchive(std::string_view enginePath,
                  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members,
                  std::string* error = nullptr);

}  // namespace zavo
