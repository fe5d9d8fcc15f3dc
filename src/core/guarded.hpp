#pragma once

#include <mutex>

namespace vorn_lib::core {

// A value with the mutex that guards it; shared by counted reference between the supervisor and the
// reader threads of each start.
template <typename T>
struct Guarded {
    std::mutex mutex;
    T value {};
};

} // namespace vorn_lib::core
