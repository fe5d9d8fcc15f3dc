#pragma once

#include <functional>
#include <memory>
#include <string>
#include <optional>

#include "framework/app_handle.hpp"
#include "platform/status_icon.hpp"
#include "tray/icon_rect.hpp"
#include "tray/tray_state.hpp"

namespace vorn_lib::tray {

inline constexpr const char* tray_icon_id = "main-tray";
// The application's icon in the icon theme, which StatusNotifierItem hosts draw.
inline constexpr const char* tray_application_icon = "vorn";

// The tray icon "main-tray", once built. Managed state; the icon itself is main-thread only.
struct TrayIcon {
    std::shared_ptr<platform::StatusIcon> status_icon;
};

// The icon's live rectangle (logical units), when the icon exists and sits in a tray. Main thread.
std::optional<IconRect> live_tray_icon_rect(framework::AppHandle& app);

// Sets the icon's tooltip on the main thread; nothing when there is no icon.
void set_tray_tooltip(framework::AppHandle& app, std::string text);

// Relabels items of the icon's menu on the main thread; a vanished icon makes it do nothing.
class StatusIconMenuLabels : public TrayMenuLabels {
public:
    explicit StatusIconMenuLabels(std::weak_ptr<platform::StatusIcon> icon)
        : m_icon(std::move(icon))
    {
    }
    void set_label(TrayMenuItem item, const std::string& label) override;

private:
    std::weak_ptr<platform::StatusIcon> m_icon;
};

// Builds the icon with its eleven-entry menu and the hidden panel window; logs and gives up on
// the first failure (false). Main thread.
bool setup_tray(framework::AppHandle& app, std::function<void(const std::string& id)> on_menu_item);

} // namespace vorn_lib::tray
