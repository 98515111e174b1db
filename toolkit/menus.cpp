// Menu bars on GTK: titles, items, separators, submenus of radio items, each choice of the
// listener's queued as EventMenu; and the menus as built, for tests.
#include "toolkit/toolkit.h"

#include "base/text.h"
#include "toolkit/records.h"

#include <gtk/gtk.h>

#include <map>
#include <vector>

using namespace toolkit;

namespace {

// Builds menu bars from a strict sequence of calls and turns activations into events. A bar is
// created first, then a title, and later calls append to whichever menu the record marks as
// current; a submenu takes over that place until it is ended. Each record is keyed by the caller's
// menu number and tied to one window, whose closing or outside destruction must be reported here
// so that later calls do not touch its widgets. Calls that find no record or no current menu
// return without effect.
struct MenuRecord {
    GtkWidget *bar = nullptr;
    GtkWidget *currentMenu = nullptr; // submenu receiving items
    int window = -1;
    // Non-null exactly while a submenu is being filled, so it also serves as the flag that one is
    // open.
    GtkWidget *titleMenu = nullptr;     // the current title's menu while a submenu is filled
    GSList *radioGroup = nullptr;       // radio group of the submenu being filled
    std::map<int, GtkWidget *> items;   // items by id
    std::vector<MenuEntryInfo> entries; // titles and items as added
};

std::map<int, MenuRecord> menus;

// The pair holds the item's id first and the window second; the event's menu field thus carries
// the item id, not the number of the bar.
void onMenuItem(GtkMenuItem *, gpointer data) {
    auto *ids = static_cast<int *>(data);
    queueEvent({.kind = EventMenu, .window = ids[1], .menu = ids[0]});
}

// GLib calls this when the handler's closure goes, which happens at the latest with the item, so
// each item owns its own pair.
void freeMenuIds(gpointer data, GClosure *) {
    delete[] static_cast<int *>(data);
}

} // namespace

bool createMenuBar(int menu, int window) {
    auto it = windows.find(window);
    if (it == windows.end() || !it->second.menuSlot) return false;
    GtkWidget *bar = gtk_menu_bar_new();
    gtk_box_pack_start(GTK_BOX(it->second.menuSlot), bar, FALSE, FALSE, 0);
    gtk_widget_show(bar);
    MenuRecord record;
    record.bar = bar;
    record.window = window;
    // The current menu is still null here, so items are refused until a title has been added.
    menus[menu] = record;
    return true;
}

void addMenuTitle(int menu, const std::u16string &title) {
    auto it = menus.find(menu);
    if (it == menus.end() || !it->second.bar) return;
    GtkWidget *item = gtk_menu_item_new_with_label(toUtf8(title).c_str());
    GtkWidget *submenu = gtk_menu_new();
    // While the listener browses a menu no tick may start a blocking poll under the menu.
    g_signal_connect(submenu, "show", G_CALLBACK(+[](GtkWidget *, gpointer) { ++menusOpen; }),
                     nullptr);
    // Timer ticks pass only when the count equals zero, so a stray hide that took it below zero
    // would silence them.
    g_signal_connect(submenu, "hide", G_CALLBACK(+[](GtkWidget *, gpointer) {
                         if (menusOpen > 0) --menusOpen;
                     }),
                     nullptr);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(it->second.bar), item);
    gtk_widget_show_all(item);
    it->second.currentMenu = submenu;
    // Titles are listed with id 0 and are not entered in the id map.
    it->second.entries.push_back({0, title});
}

void addMenuItem(int menu, int id, const std::u16string &label) {
    auto it = menus.find(menu);
    if (it == menus.end() || !it->second.currentMenu) return;
    GtkWidget *item = gtk_menu_item_new_with_label(toUtf8(label).c_str());
    auto *ids = new int[2]{id, it->second.window};
    g_signal_connect_data(item, "activate", G_CALLBACK(onMenuItem), ids, freeMenuIds,
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(it->second.currentMenu), item);
    gtk_widget_show(item);
    it->second.entries.push_back({id, label});
    // If an id is used twice, the map keeps the later widget while the entry list shows both.
    it->second.items[id] = item;
}

void addMenuSeparator(int menu) {
    auto it = menus.find(menu);
    if (it == menus.end() || !it->second.currentMenu) return;
    GtkWidget *item = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(it->second.currentMenu), item);
    gtk_widget_show(item);
}

void addSubmenu(int menu, int id, const std::u16string &label) {
    auto it = menus.find(menu);
    // Only one level of nesting: a second submenu is refused until endSubmenu.
    if (it == menus.end() || !it->second.currentMenu || it->second.titleMenu) return;
    MenuRecord &record = it->second;
    GtkWidget *item = gtk_menu_item_new_with_label(toUtf8(label).c_str());
    GtkWidget *submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(record.currentMenu), item);
    gtk_widget_show_all(item);
    record.titleMenu = record.currentMenu;
    record.currentMenu = submenu;
    // A null group makes the first radio item start a new group, separate from that of an earlier
    // submenu.
    record.radioGroup = nullptr;
    record.entries.push_back({id, label});
    record.items[id] = item;
}

void endSubmenu(int menu) {
    auto it = menus.find(menu);
    if (it == menus.end() || !it->second.titleMenu) return;
    it->second.currentMenu = it->second.titleMenu;
    it->second.titleMenu = nullptr;
    it->second.radioGroup = nullptr;
}

void addRadioMenuItem(int menu, int id, const std::u16string &label) {
    auto it = menus.find(menu);
    if (it == menus.end() || !it->second.currentMenu) return;
    MenuRecord &record = it->second;
    GtkWidget *item = gtk_radio_menu_item_new_with_label(record.radioGroup, toUtf8(label).c_str());
    // Joining a group puts the new item at the head of GTK's list, so the head must be fetched
    // again after each item.
    record.radioGroup = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
    auto *ids = new int[2]{id, record.window};
    // The item the listener chose reports it; the one unmarked by it stays silent.
    g_signal_connect_data(item, "toggled",
                          G_CALLBACK(+[](GtkCheckMenuItem *checked, gpointer data) {
                              if (gtk_check_menu_item_get_active(checked))
                                  onMenuItem(GTK_MENU_ITEM(checked), data);
                          }),
                          ids, freeMenuIds, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(record.currentMenu), item);
    gtk_widget_show(item);
    record.entries.push_back({id, label});
    record.items[id] = item;
}

void checkRadioMenuItem(int menu, int id) {
    auto it = menus.find(menu);
    if (it == menus.end()) return;
    auto found = it->second.items.find(id);
    // The map also holds plain items and submenu titles, which cannot be marked.
    if (found == it->second.items.end() || !GTK_IS_CHECK_MENU_ITEM(found->second)) return;
    GtkCheckMenuItem *item = GTK_CHECK_MENU_ITEM(found->second);
    if (gtk_check_menu_item_get_active(item)) return;
    // What the program marks is no choice of the listener's: nothing is queued.
    size_t queued = queue.size();
    gtk_check_menu_item_set_active(item, TRUE);
    // GTK emits "toggled" before the call above returns, so its event sits at the back. With 3
    // events waiting, the queue grows to 4 and is cut back to 3.
    while (queue.size() > queued)
        queue.pop_back();
}

void setMenuItemLabel(int menu, int id, const std::u16string &label) {
    auto it = menus.find(menu);
    if (it == menus.end()) return;
    auto found = it->second.items.find(id);
    if (found == it->second.items.end()) return;
    // Only the widget changes; menuEntries still reports the label given when the item was added.
    gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), toUtf8(label).c_str());
}

std::vector<MenuEntryInfo> menuEntries(int menu) {
    auto it = menus.find(menu);
    return it == menus.end() ? std::vector<MenuEntryInfo>{} : it->second.entries;
}

void toolkit::forgetMenusOf(int window) {
    // Erases the records only; the widgets sit in the window's box and are destroyed with it.
    std::erase_if(menus, [&](const auto &menu) { return menu.second.window == window; });
}

void toolkit::dropMenuWidgetsOf(int window) {
    // With both pointers null, adding titles or items does nothing, while the entries stay
    // readable.
    for (auto &[id, menu] : menus)
        if (menu.window == window) menu.bar = menu.currentMenu = nullptr;
}
