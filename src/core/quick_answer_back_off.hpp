#pragma once

#include <algorithm>

namespace vorn_lib::core {

// Waiting awake on the main thread for a Core's answer pays only while answers come within the wait.
// When they do not (slow methods, a loaded machine), it is tried ever more rarely from the second miss in
// a row on, and one answer caught makes it the rule again. Main thread only.
class QuickAnswerBackOff {
public:
    bool worth_trying()
    {
        if (m_skip == 0)
            return true;
        --m_skip;
        return false;
    }
    void tried(bool caught)
    {
        m_misses = caught ? 0 : std::min(m_misses + 1, kMostMisses);
        // A single miss is common even on an idle machine (a wake-up late now and then): no skip.
        m_skip = m_misses < 2 ? 0 : (1 << (m_misses - 1)) - 1;
    }

private:
    // After seven misses in a row one call in 64 still tries.
    static constexpr int kMostMisses = 7;
    int m_misses = 0;
    int m_skip = 0;
};

} // namespace vorn_lib::core
