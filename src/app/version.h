// The program's version: CMake's project() version, and `git describe` of the
// checkout it was built from, when it was built from one.
#pragma once

namespace idealgas {

// "idealgas 0.1.0", or "idealgas 0.1.0 (git 2b08814-dirty)".
const char* version_text();

}  // namespace idealgas
