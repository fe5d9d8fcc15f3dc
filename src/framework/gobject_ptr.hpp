/*
 * Deleters that let unique_ptr own one GObject reference or one GLib-allocated string, releasing
 * them with g_object_unref or g_free.
 */
#pragma once

#include <memory>

#include <glib-object.h>

namespace framework {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};

// Owns one reference of a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer data) const { g_free(data); }
};

using GCharPtr = std::unique_ptr<gchar, GFree>;

} // namespace framework
