#pragma once

#include <algorithm>

namespace vorn_lib::core {

// Waiting awake on the main thread for a Core's answer pays only while answers come within the wait.
// When they do not (slow methods, a loaded machine), it is tried ever more rarely from the second miss in
// a row on, and one answer caught makes it the rule again. The wait's yields back off the same way. Main
// thread only.
class QuickAnswerBackOff {
public:
    // After most_misses misses in a row one call in 2^(most_misses - 1) still tries.
    explicit QuickAnswerBackOff(int most_misses = 7)
        : m_most_misses(most_misses)
    {
    }

    bool worth_trying()
    {
        if (m_skip == 0)
            return true;
        --m_skip;
        return false;
    }
    void tried(bool caught)
    {
        m_misses = caught ? 0 : std::min(m_misses + 1, m_most_misses);
        // A single miss is common even on an idle machine (a wake-up late now and then): no skip.
        m_skip = m_misses < 2 ? 0 : (1 << (m_misses - 1)) - 1;
    }

private:
    int m_most_misses;
    int m_misses = 0;
    int m_skip = 0;
};

} // namespace vorn_lib::core
