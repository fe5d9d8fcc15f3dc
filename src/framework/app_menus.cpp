/*
 * Turns MenuItemSpec trees into GTK menus and keeps the menus that pages build as numbered
 * resources. append_items builds each level recursively, grouping runs of radio items and wiring
 * each clickable leaf to menu_clicked, which calls the native handlers and then emits "menu_event"
 * to pages. Pages add, update and remove specs by rid, and popup_menu builds a fresh native menu
 * from the stored specs on every call. Because of that, an update affects only later popups, never
 * one already shown.
 */
#include <gtk/gtk.h>

#include "framework/app_impl.hpp"
#include "framework/main_thread.hpp"

namespace framework {
namespace {

// Owned by the signal connection: the destroy notify passed with it deletes it when the handler is
// disconnected or the widget goes away.
struct MenuClick {
    AppImpl* app;
    std::string id;
};

void append_items(AppImpl& app, GtkMenuShell* shell, const std::vector<MenuItemSpec>& items)
{
    // Only consecutive radio items share a group; any other item resets it, so radio A, radio B,
    // separator, radio C gives the groups {A, B} and {C}.
    GSList* radio_group = nullptr;
    for (const auto& item : items) {
        GtkWidget* widget = nullptr;
        if (!item.radio)
            radio_group = nullptr;
        if (item.separator) {
            widget = gtk_separator_menu_item_new();
        } else if (item.radio) {
            // The first radio in a run starts a new group from a null list, and each later one
            // joins the group read back from the previous widget.
            widget = gtk_radio_menu_item_new_with_label(radio_group, item.label.c_str());
            radio_group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(widget));
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked.value_or(false));
        } else if (item.checked) {
            widget = gtk_check_menu_item_new_with_label(item.label.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item.checked);
        } else {
            widget = gtk_menu_item_new_with_label(item.label.c_str());
        }
        gtk_widget_set_sensitive(widget, item.enabled);
        // An item with children gets a submenu and no activate handler, and separators get
        // neither, so only leaf items can report clicks.
        if (!item.items.empty()) {
            GtkWidget* submenu = gtk_menu_new();
            append_items(app, GTK_MENU_SHELL(submenu), item.items);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        } else if (!item.separator) {
            g_signal_connect_data(widget, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer data) {
                // A radio item that another choice turned off is activated too; only the new choice counts.
                if (GTK_IS_RADIO_MENU_ITEM(menu_item)
                    && !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(menu_item)))
                    return;
                auto* click = static_cast<MenuClick*>(data);
                click->app->menu_clicked(click->id);
            }),
                new MenuClick { &app, item.id }, [](gpointer data, GClosure*) { delete static_cast<MenuClick*>(data); },
                GConnectFlags(0));
        }
        gtk_menu_shell_append(shell, widget);
    }
}

} // namespace

void* AppImpl::build_native_menu(const std::vector<MenuItemSpec>& items)
{
    GtkWidget* menu = gtk_menu_new();
    append_items(*this, GTK_MENU_SHELL(menu), items);
    // Shows every child now, since popping up the top menu alone would leave the items hidden.
    gtk_widget_show_all(menu);
    return menu;
}

void AppImpl::on_menu_event(MenuEventHandler handler)
{
    m_menu_handlers.push_back(std::move(handler));
}

void AppImpl::menu_clicked(const std::string& id)
{
    // Iterates over a copy so a handler that registers another handler through on_menu_event does
    // not disturb the loop.
    auto handlers = m_menu_handlers;
    for (auto& handler : handlers)
        handler(id);
    // Pages learn of clicks on the menus they built.
    emit("menu_event", json { { "id", id } });
}

uint32_t AppImpl::add_menu(std::vector<MenuItemSpec> items)
{
    // Rids only grow and are never reused after remove_menu, so a stale rid from a page cannot
    // reach a newer menu.
    uint32_t rid = m_next_menu++;
    m_menus.emplace(rid, std::move(items));
    return rid;
}

void AppImpl::remove_menu(uint32_t rid)
{
    // Erasing an unknown rid does nothing; native menus already built from it stay as they are.
    m_menus.erase(rid);
}

namespace {

// Depth-first search that stops at the first match, skipping separators even when their id
// matches. When changes carry both "label" and "text", "text" is applied second and wins:
// {"label":"A","text":"B"} sets "B". Values of the wrong JSON type are ignored.
bool update_item(std::vector<MenuItemSpec>& items, const std::string& id, const json& changes)
{
    for (auto& item : items) {
        if (item.id == id && !item.separator) {
            for (const char* key : { "label", "text" }) {
                if (changes.contains(key) && changes[key].is_string())
                    item.label = changes[key].get<std::string>();
            }
            if (changes.contains("enabled") && changes["enabled"].is_boolean())
                item.enabled = changes["enabled"].get<bool>();
            if (changes.contains("checked") && changes["checked"].is_boolean())
                item.checked = changes["checked"].get<bool>();
            return true;
        }
        if (update_item(item.items, id, changes))
            return true;
    }
    return false;
}

} // namespace

// An unknown rid or id changes nothing, and nothing reports that to the caller.
void AppImpl::update_menu_item(uint32_t rid, const std::string& id, const json& changes)
{
    if (auto it = m_menus.find(rid); it != m_menus.end())
        update_item(it->second, id, changes);
}

bool AppImpl::has_menu(uint32_t rid)
{
    return m_menus.contains(rid);
}

// An unknown rid gives an empty item list.
void AppImpl::set_app_menu(uint32_t rid)
{
    // The application menu is kept as a resource; its items act through the menu-event handler.
    m_menus.emplace(0, m_menus.contains(rid) ? m_menus[rid] : std::vector<MenuItemSpec> {});
}

vorn::Result<void> AppImpl::popup_menu(uint32_t rid, const std::string& window_label,
    std::optional<LogicalPosition> position)
{
    auto it = m_menus.find(rid);
    if (it == m_menus.end())
        return vorn::make_error("菜单不存在");
    auto window = get_window(window_label);
    if (!window)
        return vorn::make_error("窗口不存在");
    // Keeps a single popup; the old one is destroyed before m_open_popup is pointed at the new
    // one.
    if (m_open_popup)
        gtk_widget_destroy(m_open_popup);
    m_open_popup = static_cast<GtkWidget*>(build_native_menu(it->second));
    // Compares identity before clearing, so the destroy of a widget that is no longer current
    // never clears a newer popup.
    g_signal_connect(m_open_popup, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        auto* self = static_cast<AppImpl*>(data);
        if (self->m_open_popup == widget)
            self->m_open_popup = nullptr;
    }),
        this);
    auto* view = GTK_WIDGET(static_cast<WebWindow&>(*window).web_view());
    // Attaching ties the menu to the web view's toplevel, which GTK needs for placing and grabbing
    // the popup.
    gtk_menu_attach_to_widget(GTK_MENU(m_open_popup), view, nullptr);
    if (position) {
        // A 1x1 rectangle at the position in the view's GdkWindow; the logical coordinates are
        // truncated, so x = 10.7 gives 10.
        GdkRectangle rect { static_cast<int>(position->x), static_cast<int>(position->y), 1, 1 };
        gtk_menu_popup_at_rect(GTK_MENU(m_open_popup), gtk_widget_get_window(view), &rect, GDK_GRAVITY_NORTH_WEST,
            GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(m_open_popup), nullptr);
    }
    return {};
}

} // namespace framework
