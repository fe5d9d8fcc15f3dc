/*
 * Implements the tray's commands, each answering JSON: update progress, due-review summary, theme,
 * pin state, clipboard reading, tray mode, opening the main window and hiding the panel. Shared
 * state sits in TrayState and TrayMode behind Guarded values, so each read or write takes that
 * value's own lock, and menu labels change inside menu_items.with. GTK work goes to the main
 * thread, waited for with call_on_main_thread or posted with run_on_main_thread, and events reach
 * the panel's page only when the panel window exists.
 */
#include "tray/tray_commands.hpp"

#include "util/utf8.hpp"
#include "app/window_theme.hpp"
#include "framework/log.hpp"
#include "framework/main_thread.hpp"
#include "framework/paths.hpp"
#include "platform/clipboard.hpp"
#include "platform/main_thread_call.hpp"
#include "platform/window_backdrop.hpp"
#include "tray/tray_icon.hpp"
#include "tray/tray_panel.hpp"
#include "tray/unicode_text.hpp"

namespace vorn_lib::tray {

using vorn::json;

namespace {

const json ok_answer = json { { "ok", true } };

// Whether the panel window exists, asked on the main thread.
bool panel_exists(framework::AppHandle& app)
{
    // A main-thread call that yields no value counts as no panel.
    return platform::call_on_main_thread<bool>([&app] { return app.get_window("tray") != nullptr; }).value_or(false);
}

} // namespace

vorn::Result<json> tray_get_update(TrayState& state)
{
    return tray_update_json(state.update.get());
}

vorn::Result<json> tray_sync_update(framework::AppHandle& app, TrayState& state, std::optional<std::string> version,
    std::optional<std::string> stage, std::optional<double> ratio, const std::optional<std::string>& lang)
{
    TrayUpdateState update { std::move(version), std::move(stage), ratio };
    state.update.set(update);
    Language language = language_of(lang);
    state.menu_items.with([&](auto& items) {
        // Without a menu the stored update is still kept for tray_update_summary to use later.
        if (items && items->labels)
            items->labels->set_label(TrayMenuItem::Update, update_menu_text(update, language));
    });
    if (panel_exists(app))
        (void)emit_app_event(app, "tray_update", tray_update_json(update));
    return ok_answer;
}

vorn::Result<json> tray_update_summary(
    framework::AppHandle& app, TrayState& state, uint32_t due, const std::optional<std::string>& lang)
{
    Language language = language_of(lang);
    TrayUpdateState update = state.update.get();
    state.menu_items.with([&](auto& items) {
        if (!items || !items->labels)
            return;
        // Every item is relabelled in the given language: Review with the due count, Update from
        // the stored update, the rest with their fixed text.
        for (auto item : tray_menu_items) {
            std::string label = item == TrayMenuItem::Review ? review_label(due, language)
                : item == TrayMenuItem::Update               ? update_menu_text(update, language)
                                                             : tray_menu_label(item, language);
            items->labels->set_label(item, label);
        }
    });
    // The tooltip is set even without a menu, since the early return only leaves the lambda.
    set_tray_tooltip(app, tray_tooltip(due, language));
    return ok_answer;
}

vorn::Result<json> tray_sync_theme(framework::AppHandle& app, const std::string& theme)
{
    // Every window follows the learner's theme, and the next start paints its first frame in it.
    auto backdrop = window_theme_of(theme);
    // One main-thread call both applies the theme and checks for the panel, so the event below
    // goes out only if the panel existed at that moment.
    bool exists = platform::call_on_main_thread<bool>([&app, backdrop] {
        platform::set_learner_theme(backdrop);
        return app.get_window("tray") != nullptr;
    }).value_or(false);
    if (auto dir = framework::app_data_dir(app.info().identifier)) {
        // A failure to store the theme is only logged; the command still answers ok.
        if (auto stored = store_window_theme(*dir, theme); !stored)
            framework::logger("vorn_lib::tray")->warn("{}", stored.error());
    }
    if (exists)
        (void)emit_app_event(app, "tray_theme", json { { "theme", theme } });
    return ok_answer;
}

vorn::Result<json> tray_set_pinned(TrayState& state, bool pinned)
{
    state.pinned.set(pinned);
    return json { { "ok", true }, { "pinned", pinned } };
}

json clipboard_answer(const std::optional<std::string>& text)
{
    // Missing text, or text that is blank after utf8_lossy and trimming, answers null; otherwise
    // the trimmed text is cut with first_scalar_values to clipboard_answer_limit.
    if (!text)
        return nullptr;
    std::string valid = vorn::utf8_lossy(*text);
    auto trimmed = trim_unicode_white_space(valid);
    if (trimmed.empty())
        return nullptr;
    return std::string(first_scalar_values(trimmed, clipboard_answer_limit));
}

vorn::Result<json> tray_read_clipboard()
{
    auto text = platform::call_on_main_thread<std::optional<std::string>>(platform::read_clipboard_text);
    // A failed main-thread call and an empty clipboard both answer null.
    return clipboard_answer(text.value_or(std::nullopt));
}

vorn::Result<json> window_set_tray_mode(TrayMode& mode, bool keep_running)
{
    mode.keep_running.set(keep_running);
    return ok_answer;
}

vorn::Result<json> tray_open_main(
    framework::AppHandle& app, TrayState& state, std::optional<std::string> route, std::optional<std::string> ask)
{
    // Route and ask are moved into the posted task, so the task owns them.
    framework::run_on_main_thread([&app, route = std::move(route), ask = std::move(ask)] {
        navigate_main_window(app, route, ask);
    });
    // Pinned is read here on the calling thread; an unpinned panel is hidden as well, a pinned one
    // stays open.
    if (!state.pinned.get())
        framework::run_on_main_thread([&app] { hide_tray_panel(app, HideStamp::Without); });
    return ok_answer;
}

vorn::Result<json> tray_hide(framework::AppHandle& app)
{
    framework::run_on_main_thread([&app] { hide_tray_panel(app, HideStamp::Without); });
    return ok_answer;
}

} // namespace vorn_lib::tray
