/*
 * These tests check BodyBudget, a byte-counting limit shared by requests for body memory. A lease
 * takes bytes from the capacity, can shrink to return part of them early, and returns the rest
 * when destroyed. This still holds after it is moved. Requests that do not fit wait in arrival
 * order up to a bounded count and for a bounded time. The tests start waiters on other threads and
 * poll waiting() until the budget has queued them, before freeing bytes.
 */
#include "asset_protocol/body_budget.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "asset_fixture.hpp"

using vorn_lib::asset_protocol::BodyBudget;
using namespace std::chrono_literals;
using asset_test::eventually;

namespace {

// Defaults allow a line of eight and a one-minute wait, long enough that only a freed lease ends a
// wait.
std::shared_ptr<BodyBudget> budget_of(uint64_t capacity, size_t max_waiting = 8, std::chrono::milliseconds wait = 60s)
{
    return BodyBudget::create({ capacity, max_waiting, wait });
}


} // namespace

TEST(BodyBudget, ALeaseGivesItsBytesBackWhenDroppedAndWhatItDoesNotNeedAtOnce)
{
    auto budget = budget_of(100);
    {
        auto lease = budget->acquire(60);
        ASSERT_TRUE(lease);
        EXPECT_EQ(budget->outstanding(), 60u);
        lease->shrink_to(25);
        EXPECT_EQ(budget->outstanding(), 25u);
        // Asking to grow is ignored: the lease keeps 25 bytes.
        lease->shrink_to(40);
        EXPECT_EQ(lease->bytes(), 25u);
        // The moved-to lease now owns the 25 bytes, so resetting the emptied optional returns
        // nothing.
        auto moved = std::move(*lease);
        lease.reset();
        EXPECT_EQ(budget->outstanding(), 25u);
    }
    EXPECT_EQ(budget->outstanding(), 0u);
    EXPECT_EQ(budget->peak(), 60u);
}

TEST(BodyBudget, ARequestLargerThanTheWholeBudgetWaitsForAllOfIt)
{
    auto budget = budget_of(100);
    auto small = budget->acquire(1);
    auto large = std::async(std::launch::async, [&] { return budget->acquire(500).has_value(); });
    ASSERT_TRUE(eventually([&] { return budget->waiting() == 1; }));
    small.reset();
    EXPECT_TRUE(large.get());
    // A request of 500 against a capacity of 100 is granted as the whole capacity, so the peak is
    // 100, not 500.
    EXPECT_EQ(budget->peak(), 100u);
}

TEST(BodyBudget, WaitersAreServedInOrderOfArrivalSoALargeOneIsNotStarved)
{
    auto budget = budget_of(10);
    auto held = budget->acquire(8);
    auto large = std::async(std::launch::async, [&] { return budget->acquire(5).has_value(); });
    ASSERT_TRUE(eventually([&] { return budget->waiting() == 1; }));
    // Fits in what is free, but arrives after the large one.
    auto small = std::async(std::launch::async, [&] { return budget->acquire(1).has_value(); });
    ASSERT_TRUE(eventually([&] { return budget->waiting() == 2; }));
    held.reset();
    EXPECT_TRUE(large.get());
    EXPECT_TRUE(small.get());
}

TEST(BodyBudget, ARequestIsRefusedWhenTheLineIsFullOrItsWaitRunsOut)
{
    // A line of one and a 20 ms wait make the first waiter fail on its own time-out while the held
    // lease keeps all ten bytes.
    auto budget = budget_of(10, 1, 20ms);
    auto held = budget->acquire(10);
    auto waiting = std::async(std::launch::async, [&] { return budget->acquire(1).has_value(); });
    EXPECT_FALSE(waiting.get()) << "the wait ran out with nothing freed";

    auto patient = budget_of(10, 1, 60s);
    auto full = patient->acquire(10);
    auto first = std::async(std::launch::async, [&] { return patient->acquire(1).has_value(); });
    ASSERT_TRUE(eventually([&] { return patient->waiting() == 1; }));
    // This request is refused at once rather than waiting, because the single place in the line is
    // taken.
    EXPECT_FALSE(patient->acquire(1)) << "one already waits";
    full.reset();
    EXPECT_TRUE(first.get());
}
