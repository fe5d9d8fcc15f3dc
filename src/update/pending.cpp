/*
 * Claims the busy flag with one compare-and-swap; of racing callers only the first gets a guard,
 * others fail.
 */
#include "update/pending.hpp"

namespace vorn_lib::update {

vorn::Result<BusyGuard> update_busy_guard(Pending& pending)
{
    bool expected = false;
    if (!pending.busy_flag().compare_exchange_strong(
            expected, true, std::memory_order_acq_rel, std::memory_order_acquire))
        return vorn::make_error("正在处理更新，请稍候");
    return BusyGuard(pending);
}

} // namespace vorn_lib::update
