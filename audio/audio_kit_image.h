// The audio kit's shared library, built with the engine and carried inside it.
#pragma once

#include <cstddef>

namespace zavo {

// The bytes of the kit's shared library and their count.
const unsigned char* AudioKitImage();
size_t AudioKitImageSize();

}  // namespace zavo
