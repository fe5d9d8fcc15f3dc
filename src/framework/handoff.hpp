#pragma once

// GLib's main-loop locks are invisible to ThreadSanitizer: these tell it that data handed to the main
// loop by one thread is published by that thread and taken over by the thread that runs the callback.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define VORN_HANDOFF_RELEASE(address) __tsan_release(address)
#define VORN_HANDOFF_ACQUIRE(address) __tsan_acquire(address)
#else
#define VORN_HANDOFF_RELEASE(address) (void)(address)
#define VORN_HANDOFF_ACQUIRE(address) (void)(address)
#endif
