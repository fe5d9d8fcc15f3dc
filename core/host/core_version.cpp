#include "host/core_version.hpp"

namespace vorn_core {

// A test build links its own copy of this file with another version, to stand for a later release.
std::string_view core_version() { return VORN_CORE_VERSION; }

} // namespace vorn_core
