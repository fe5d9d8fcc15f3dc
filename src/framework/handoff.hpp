#pragma once

#include <glib.h>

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

namespace framework {

// Attaches a new source, whose callback data is `data`, to the default main context and drops the
// caller's reference. Published with the data is all the caller did before, the source's own allocation
// included; the callback and the data's destroy function take it over with VORN_HANDOFF_ACQUIRE(data).
inline void attach_handed_over(GSource* source, void* data)
{
    VORN_HANDOFF_RELEASE(data);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

} // namespace framework
