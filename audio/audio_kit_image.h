// The shared libraries built with the engine and carried inside it: the
// audio kit, and the movie library, loaded while a movie plays.
#pragma once

#include <cstddef>

namespace zavo {

// The bytes of the kit's shared library and their count.
const unsigned char* AudioKitImage();
size_t AudioKitImageSize();
const unsigned char* MovieLibraryImage();
size_t MovieLibraryImageSize();

}  // namespace zavo
