#pragma once

#include <memory>

#include "framework/plugin.hpp"

namespace framework::plugins {

// Self-update; its operations are the shell's own update commands.
std::unique_ptr<Plugin> updater();

// Native alert/confirm for every page, and the open-file dialog.
std::unique_ptr<Plugin> dialog();
// Opens URLs with the system's handler; turns external link clicks into such opens.
std::unique_ptr<Plugin> opener();
// The application's URLs given at launch.
std::unique_ptr<Plugin> deep_link();
// System notifications through libnotify.
std::unique_ptr<Plugin> notification();
// HTTP requests from pages through libcurl, within the permission scope.
std::unique_ptr<Plugin> http();

} // namespace framework::plugins
