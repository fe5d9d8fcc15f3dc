#pragma once

#include <pthread.h>

namespace vorn_lib::core {

// A mutex that spins briefly before it sleeps: the supervisor's locks are held for a few
// instructions or one pipe write, so a short spin saves most of the sleeps and wake-ups under load.
class AdaptiveMutex {
public:
    AdaptiveMutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~AdaptiveMutex() { pthread_mutex_destroy(&m_mutex); }
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

// A value with the mutex that guards it; shared by counted reference between the supervisor and the
// reader threads of each start.
template <typename T>
struct Guarded {
    AdaptiveMutex mutex;
    T value {};
};

} // namespace vorn_lib::core
