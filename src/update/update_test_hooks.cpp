#include "update/update_test_hooks.hpp"

namespace vorn_lib::update {

// The test-key build compiles this file once more with VORN_UPDATE_TEST_HOOKS set; its copy replaces
// the library's at link time.
bool update_test_hooks_enabled()
{
#ifdef VORN_UPDATE_TEST_HOOKS
    return true;
#else
    return false;
#endif
}

} // namespace vorn_lib::update
