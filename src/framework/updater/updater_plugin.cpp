/*
 * Registers a shared copy of the updater settings as managed application state when the plugin is
 * initialized.
 */
#include "framework/updater/updater_plugin.hpp"

#include <memory>

#include "framework/app_handle.hpp"

namespace framework::updater {

void UpdaterPlugin::initialize(AppHandle& app) { app.state().manage(std::make_shared<UpdaterConfig>(m_config)); }

} // namespace framework::updater
