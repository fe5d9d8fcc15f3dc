#pragma once

#include <string>

#include "framework/plugin.hpp"
#include "framework/updater/updater.hpp"

namespace framework::updater {

// The updater as a framework plugin: registers its settings as managed state, where the
// application's update commands look them up. It answers no page commands of its own.
class UpdaterPlugin final : public Plugin {
public:
    explicit UpdaterPlugin(UpdaterConfig config)
        : m_config(std::move(config))
    {
    }

    std::string name() const override { return "updater"; }
    void initialize(AppHandle& app) override;

private:
    UpdaterConfig m_config;
};

} // namespace framework::updater
