/*
 * Turns the panel's copy of the update state into JSON, as text or as a value, and into the label
 * of the menu's update item. Both JSON forms follow the same rules: an absent string becomes null,
 * and so does an absent or non-finite ratio.
 */
#include "tray/tray_update_state.hpp"

#include <cmath>

#include <fmt/format.h>

namespace vorn_lib::tray {

using vorn::json;

namespace {

json optional_text(const std::optional<std::string>& text)
{
    return text ? json(*text) : json(nullptr);
}

json ratio_value(const std::optional<double>& ratio)
{
    // NaN and infinities become null, since JSON has no literal for them.
    return ratio && std::isfinite(*ratio) ? json(*ratio) : json(nullptr);
}

} // namespace

std::string serialize_tray_update(const TrayUpdateState& state)
{
    auto dump = [](const json& value) { return vorn::dump_json(value); };
    // Built by hand to fix the key order; each value is dumped on its own so strings are escaped.
    // Version "1.2", no stage and ratio 0.5 give {"version":"1.2","stage":null,"ratio":0.5}.
    return fmt::format(R"({{"version":{},"stage":{},"ratio":{}}})", dump(optional_text(state.version)),
        dump(optional_text(state.stage)), dump(ratio_value(state.ratio)));
}

json tray_update_json(const TrayUpdateState& state)
{
    return json { { "version", optional_text(state.version) }, { "stage", optional_text(state.stage) },
        { "ratio", ratio_value(state.ratio) } };
}

std::string update_menu_text(const TrayUpdateState& state, Language language)
{
    bool english = language == Language::English;
    // A stage is shown only together with a version; if either is absent, or the stage is unknown,
    // the fixed update label is used.
    if (state.version && state.stage) {
        const auto& version = *state.version;
        const auto& stage = *state.stage;
        if (stage == "ready")
            return english ? fmt::format("Restart to Update ({})…", version) : fmt::format("重启以更新 Vorn {}…", version);
        if (stage == "available")
            return english ? fmt::format("Update Available ({})…", version) : fmt::format("发现新版本 {}…", version);
        if (stage == "downloading")
            return english ? fmt::format("Downloading Vorn {}…", version) : fmt::format("正在下载 Vorn {}…", version);
    }
    return tray_menu_label(TrayMenuItem::Update, language);
}

} // namespace vorn_lib::tray
