#include <vector>

#include <gtest/gtest.h>

#include "core/quick_answer_back_off.hpp"

namespace {

using vorn_lib::core::QuickAnswerBackOff;

// Calls until the next one that tries, counting them (1: the very next call tries).
int calls_to_next_try(QuickAnswerBackOff& back_off)
{
    int calls = 1;
    while (!back_off.worth_trying())
        ++calls;
    return calls;
}

TEST(QuickAnswerBackOff, MissesSpaceTheTriesOutUpToItsCeilingAndOneCatchEndsIt)
{
    struct Case {
        int most_misses;
        std::vector<int> gaps; // between tries, each try a miss
    };
    for (const Case& c : std::vector<Case> {
             { 7, { 1, 1, 2, 4, 8, 16, 32, 64, 64, 64 } },
             { 10, { 1, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 512 } },
         }) {
        SCOPED_TRACE(c.most_misses);
        QuickAnswerBackOff back_off(c.most_misses);
        std::vector<int> gaps;
        for (std::size_t i = 0; i < c.gaps.size(); ++i) {
            gaps.push_back(calls_to_next_try(back_off));
            back_off.tried(false);
        }
        EXPECT_EQ(gaps, c.gaps);
        // Caught once: every call tries again.
        calls_to_next_try(back_off);
        back_off.tried(true);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(calls_to_next_try(back_off), 1);
            back_off.tried(true);
        }
    }
}

} // namespace
