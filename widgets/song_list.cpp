// The song list window on GTK 3: a list box whose rows are built batch by batch as the listener
// scrolls (thousands of rows of widgets would take seconds to build), headings between groups,
// and the row buttons, each queuing an EventSongList.
#include "widgets/song_list.h"

#include "base/ui_thread.h"
#include "toolkit/toolkit.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <deque>
#include <map>

namespace {

// The widgets of a row that its song fills in.
struct RowWidgets {
    GtkWidget *row = nullptr;   // the GtkListBoxRow
    GtkWidget *cover = nullptr; // its GtkImage
    GtkWidget *title = nullptr; // its labels
    GtkWidget *artist = nullptr;
    GtkWidget *time = nullptr;
    GtkWidget *star = nullptr;    // its toggle
    GtkWidget *copy = nullptr;    // "Copier"
    GtkWidget *actions = nullptr; // the box of its buttons
    GtkWidget *page = nullptr;    // "Écouter ailleurs", or null
};

struct SongListWindow {
    GtkWidget *window = nullptr;
    GtkWidget *list = nullptr;       // the GtkListBox
    GtkWidget *favourites = nullptr; // the "Favoris" toggle
    GtkWidget *scroller = nullptr;   // the list's scrolled window
    // Width of a row's buttons with all three: every row's button box gets it, so that the
    // times line up. Measured once on a model row: a size group over the rows measured every
    // row's buttons again at each new row.
    int actionsWidth = -1;
    std::deque<SongListRow> rows;          // every row, newest first
    size_t built = 0;                      // rows[0 .. built) have widgets, in that order
    std::map<int64_t, RowWidgets> widgets; // item -> its row's widgets
    // A row's widgets built ahead at idle time, in no list yet (held by a reference of ours):
    // a new song fills them in and inserts them, so building them is not on its way.
    RowWidgets spare;
    // An "Écouter ailleurs" built ahead too, in no row (held by a reference of ours): the spare
    // row takes it only for a song with a page, and a row without one has nothing to destroy.
    GtkWidget *sparePage = nullptr;
    // Small covers decoded at the rows' size, by file: rows of one cover share one decoding.
    std::map<std::string, GdkPixbuf *> covers;
};

SongListWindow shown;
bool filling = false; // the program sets a widget: its signal is no listener's act

// Work done once the UI thread has nothing more pressing, once however often it is asked for
// before.
struct IdleWork {
    void (*work)();
    guint source = 0; // its idle source, or 0
};

void runAtIdle(IdleWork &idle) {
    if (idle.source) return;
    idle.source = g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            auto *work = static_cast<IdleWork *>(data);
            work->source = 0;
            work->work();
            return G_SOURCE_REMOVE;
        },
        &idle, nullptr);
}

void cancel(IdleWork &idle) {
    if (idle.source) g_source_remove(idle.source);
    idle.source = 0;
}

// The item of the row that holds `widget`.
int64_t itemOf(GtkWidget *widget) {
    auto *item = static_cast<int64_t *>(g_object_get_data(G_OBJECT(widget), "item"));
    return item ? *item : 0;
}

void setItem(GtkWidget *widget, int64_t item) {
    g_object_set_data_full(G_OBJECT(widget), "item", new int64_t(item),
                           [](gpointer data) { delete static_cast<int64_t *>(data); });
}

void postSongListEvent(int action, int64_t item) {
    postProgramEvent({EventSongList, action, double(item)});
}

void onStar(GtkToggleButton *button, gpointer) {
    if (filling) return;
    bool on = gtk_toggle_button_get_active(button);
    gtk_button_set_label(GTK_BUTTON(button), on ? "★" : "☆");
    postSongListEvent(on ? SongListStarOn : SongListStarOff, itemOf(GTK_WIDGET(button)));
}

void onRowButton(GtkButton *button, gpointer action) {
    postSongListEvent(int(reinterpret_cast<intptr_t>(action)), itemOf(GTK_WIDGET(button)));
}

// The small cover in `path` at the rows' size, decoded once per window; null when there is
// none (or not yet: the store's thread may still be writing it).
GdkPixbuf *coverPixbuf(const std::string &path) {
    if (path.empty()) return nullptr;
    auto found = shown.covers.find(path);
    if (found != shown.covers.end()) return found->second;
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file_at_scale(path.c_str(), songListThumbnailSide,
                                                          songListThumbnailSide, TRUE, nullptr);
    if (pixbuf) shown.covers[path] = pixbuf;
    return pixbuf;
}

void showCover(GtkWidget *image, const std::string &path) {
    if (GdkPixbuf *pixbuf = coverPixbuf(path))
        gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbuf);
    else if (gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_EMPTY)
        gtk_image_clear(GTK_IMAGE(image));
}

GtkWidget *rowButton(const char *label, int action, int64_t item) {
    GtkWidget *button = gtk_button_new_with_label(label);
    setItem(button, item);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    g_signal_connect(button, "clicked", G_CALLBACK(onRowButton),
                     reinterpret_cast<gpointer>(intptr_t(action)));
    return button;
}

GtkWidget *leftLabel() {
    GtkWidget *label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    return label;
}

void showTitle(GtkWidget *label, const std::string &title) {
    char *markup = g_markup_printf_escaped("<b>%s</b>", title.c_str());
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
}

void showStar(GtkWidget *star, bool favourite) {
    filling = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(star), favourite);
    // A button given a label builds its label widget again, even for the same text.
    const char *glyph = favourite ? "★" : "☆";
    if (g_strcmp0(gtk_button_get_label(GTK_BUTTON(star)), glyph) != 0)
        gtk_button_set_label(GTK_BUTTON(star), glyph);
    filling = false;
}

// "Écouter ailleurs" while the row has a page, added or taken away in place.
void showPage(RowWidgets &widgets, const SongListRow &song) {
    if (song.hasPage && !widgets.page) {
        if (shown.sparePage) {
            widgets.page = shown.sparePage;
            shown.sparePage = nullptr;
            setItem(widgets.page, song.item);
            // Our reference becomes the floating one that the box takes.
            g_object_force_floating(G_OBJECT(widgets.page));
        } else {
            widgets.page = rowButton("Écouter ailleurs", SongListOpenPage, song.item);
        }
        gtk_box_pack_start(GTK_BOX(widgets.actions), widgets.page, FALSE, FALSE, 0);
        gtk_widget_show(widgets.page);
    } else if (!song.hasPage && widgets.page) {
        gtk_widget_destroy(widgets.page);
        widgets.page = nullptr;
    }
}

// A row's widgets, empty: cover, title over artist, time, star, "Copier", "Écouter ailleurs".
RowWidgets buildEmptyRow() {
    RowWidgets widgets;
    widgets.row = gtk_list_box_row_new();
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(widgets.row), FALSE);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 4);
    widgets.cover = gtk_image_new();
    gtk_widget_set_size_request(widgets.cover, songListThumbnailSide, songListThumbnailSide);
    gtk_box_pack_start(GTK_BOX(box), widgets.cover, FALSE, FALSE, 0);
    GtkWidget *texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    widgets.title = leftLabel();
    widgets.artist = leftLabel();
    gtk_box_pack_start(GTK_BOX(texts), widgets.title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(texts), widgets.artist, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), texts, TRUE, TRUE, 0);
    widgets.time = gtk_label_new(nullptr);
    gtk_box_pack_start(GTK_BOX(box), widgets.time, FALSE, FALSE, 0);

    widgets.actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_size_request(widgets.actions, shown.actionsWidth, -1);
    widgets.star = gtk_toggle_button_new();
    gtk_widget_set_valign(widgets.star, GTK_ALIGN_CENTER);
    gtk_widget_set_tooltip_text(widgets.star, "Favori");
    // A screen reader reads the name and the pressed state, not the star's glyph.
    atk_object_set_name(gtk_widget_get_accessible(widgets.star), "Favori");
    showStar(widgets.star, false);
    g_signal_connect(widgets.star, "toggled", G_CALLBACK(onStar), nullptr);
    gtk_box_pack_start(GTK_BOX(widgets.actions), widgets.star, FALSE, FALSE, 0);
    widgets.copy = rowButton("Copier", SongListCopy, 0);
    gtk_box_pack_start(GTK_BOX(widgets.actions), widgets.copy, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), widgets.actions, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(widgets.row), box);
    gtk_widget_show_all(widgets.row);
    return widgets;
}

// Puts the song into an empty row's widgets.
void fillRow(RowWidgets &widgets, const SongListRow &song) {
    setItem(widgets.row, song.item);
    setItem(widgets.star, song.item);
    setItem(widgets.copy, song.item);
    showCover(widgets.cover, song.thumbnailPath);
    showTitle(widgets.title, song.title);
    gtk_label_set_text(GTK_LABEL(widgets.artist), song.artist.c_str());
    gtk_label_set_text(GTK_LABEL(widgets.time), song.time.c_str());
    showStar(widgets.star, song.favourite);
    showPage(widgets, song);
}

RowWidgets buildRow(const SongListRow &song) {
    RowWidgets widgets = buildEmptyRow();
    fillRow(widgets, song);
    return widgets;
}

// The spare row's widgets and "Écouter ailleurs", built now unless they are.
void buildSpareRow() {
    if (!shown.window) return;
    if (!shown.spare.row) {
        shown.spare = buildEmptyRow();
        g_object_ref_sink(shown.spare.row);
    }
    if (!shown.sparePage) {
        shown.sparePage = rowButton("Écouter ailleurs", SongListOpenPage, 0);
        gtk_widget_show(shown.sparePage);
        g_object_ref_sink(shown.sparePage);
    }
}

IdleWork sparing{buildSpareRow};

void buildSpareRowSoon() {
    if (!shown.spare.row || !shown.sparePage) runAtIdle(sparing);
}

// The row of a song, to be inserted in the list: the spare one filled in when there is one.
GtkWidget *newRow(const SongListRow &song) {
    RowWidgets widgets = shown.spare;
    if (widgets.row) {
        shown.spare = RowWidgets{};
        fillRow(widgets, song);
        // Our reference becomes the floating one that the list takes when it is inserted.
        g_object_force_floating(G_OBJECT(widgets.row));
    } else {
        widgets = buildRow(song);
    }
    shown.widgets[song.item] = widgets;
    return widgets.row;
}

// The width of the buttons of a row that has all three, on a model row inside the list (where
// the theme styles it as it styles the rows), taken away at once.
int measureActionsWidth() {
    SongListRow model;
    model.hasPage = true;
    RowWidgets widgets = buildRow(model);
    gtk_container_add(GTK_CONTAINER(shown.list), widgets.row);
    int starred = 0, unstarred = 0;
    showStar(widgets.star, true);
    gtk_widget_get_preferred_width(widgets.actions, nullptr, &starred);
    showStar(widgets.star, false);
    gtk_widget_get_preferred_width(widgets.actions, nullptr, &unstarred);
    gtk_widget_destroy(widgets.row);
    return std::max(starred, unstarred);
}

// A heading above each group, as a row of its own: the list box's own headers are not shown
// to screen readers.
GtkWidget *newHeading(const std::string &group) {
    GtkWidget *row = gtk_list_box_row_new();
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(row), FALSE);
    GtkWidget *heading = gtk_label_new(group.c_str());
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    gtk_widget_set_margin_start(heading, 8);
    gtk_widget_set_margin_top(heading, 8);
    gtk_widget_set_margin_bottom(heading, 4);
    gtk_style_context_add_class(gtk_widget_get_style_context(heading), "dim-label");
    atk_object_set_role(gtk_widget_get_accessible(heading), ATK_ROLE_HEADING);
    gtk_container_add(GTK_CONTAINER(row), heading);
    gtk_widget_show_all(row);
    return row;
}

void buildMoreRows() {
    size_t end = std::min(shown.rows.size(), shown.built + songListRowsPerBatch);
    for (; shown.built < end; ++shown.built) {
        const SongListRow &row = shown.rows[shown.built];
        if (shown.built == 0 || shown.rows[shown.built - 1].group != row.group)
            gtk_container_add(GTK_CONTAINER(shown.list), newHeading(row.group));
        gtk_container_add(GTK_CONTAINER(shown.list), newRow(row));
    }
    buildSpareRowSoon();
}

// A row at the top moves every row below it, and GTK lays out and draws each moved row again:
// a frame's cost grows with the rows built (about 0.7 ms each on the shared machine). While
// the listener is at the top of the list, the rows built beyond twice the height shown are
// taken away once the new row is on screen (destroying rows costs as much as building them:
// not on the way to the frame), so that the next new row moves few; they are built again as
// the listener scrolls, as at the opening.
void keepRowsNearTheTop() {
    GtkAdjustment *scroll =
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(shown.scroller));
    if (gtk_adjustment_get_value(scroll) > 0 || shown.built <= songListRowsPerBatch) return;
    int reach = int(2 * gtk_adjustment_get_page_size(scroll));
    GList *children = gtk_container_get_children(GTK_CONTAINER(shown.list));
    size_t kept = 0;
    GList *child = children;
    for (; child; child = child->next) {
        GtkWidget *row = GTK_WIDGET(child->data);
        GtkAllocation where;
        gtk_widget_get_allocation(row, &where);
        bool song = g_object_get_data(G_OBJECT(row), "item") != nullptr; // else a heading
        if (song && kept >= songListRowsPerBatch && where.y > reach) break;
        if (song) ++kept;
    }
    if (!child) {
        g_list_free(children);
        return;
    }
    // A heading just above the first row taken goes with it.
    GList *first = child->prev && !g_object_get_data(G_OBJECT(child->prev->data), "item")
                       ? child->prev
                       : child;
    for (GList *gone = first; gone; gone = gone->next) {
        GtkWidget *row = GTK_WIDGET(gone->data);
        if (g_object_get_data(G_OBJECT(row), "item")) shown.widgets.erase(itemOf(row));
        gtk_widget_destroy(row);
    }
    g_list_free(children);
    shown.built = kept;
}

IdleWork trimming{keepRowsNearTheTop};

// At least one screen of rows below what is shown, while there are songs left to build: a tall
// window, or a list taken back near the top, must still have somewhere to scroll to, since only
// a scroll to the bottom builds the next batch.
void keepAScreenBelow() {
    if (!shown.scroller || shown.built >= shown.rows.size()) return;
    GtkAdjustment *scroll =
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(shown.scroller));
    double page = gtk_adjustment_get_page_size(scroll);
    if (page <= 0) return; // not laid out yet: it says so again when it is
    double below = gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_value(scroll) - page;
    if (below < page) buildMoreRows();
}

IdleWork fillingBelow{keepAScreenBelow};

void onScrollChanged(GtkAdjustment *, gpointer) {
    runAtIdle(fillingBelow);
}

void onEdgeReached(GtkScrolledWindow *, GtkPositionType edge, gpointer) {
    if (edge == GTK_POS_BOTTOM) buildMoreRows();
    if (edge == GTK_POS_TOP) runAtIdle(trimming);
}

void forget() {
    cancel(trimming);
    cancel(fillingBelow);
    cancel(sparing);
    if (shown.spare.row) {
        gtk_widget_destroy(shown.spare.row);
        g_object_unref(shown.spare.row);
    }
    if (shown.sparePage) {
        gtk_widget_destroy(shown.sparePage);
        g_object_unref(shown.sparePage);
    }
    for (auto &[path, pixbuf] : shown.covers)
        g_object_unref(pixbuf);
    shown = SongListWindow{};
}

} // namespace

bool openSongList(const std::string &title) {
    if (!toolkitReady()) return false;
    if (shown.window) {
        gtk_window_present(GTK_WINDOW(shown.window));
        return true;
    }
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 560, 520);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer) { forget(); }),
                     nullptr);

    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget *bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(bar), 8);
    GtkWidget *favourites = gtk_toggle_button_new_with_label("Favoris");
    g_signal_connect(favourites, "toggled", G_CALLBACK(+[](GtkToggleButton *, gpointer) {
                         if (!filling) postSongListEvent(SongListFavouritesOnly, 0);
                     }),
                     nullptr);
    GtkWidget *exporter = gtk_button_new_with_label("Exporter…");
    g_signal_connect(
        exporter, "clicked",
        G_CALLBACK(+[](GtkButton *, gpointer) { postSongListEvent(SongListExport, 0); }), nullptr);
    gtk_box_pack_start(GTK_BOX(bar), favourites, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(bar), exporter, FALSE, FALSE, 0);

    GtkWidget *scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    g_signal_connect(scroller, "edge-reached", G_CALLBACK(onEdgeReached), nullptr);
    GtkAdjustment *scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    g_signal_connect(scroll, "changed", G_CALLBACK(onScrollChanged), nullptr);
    g_signal_connect(scroll, "value-changed", G_CALLBACK(onScrollChanged), nullptr);
    shown.scroller = scroller;
    GtkWidget *list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
    atk_object_set_name(gtk_widget_get_accessible(list), title.c_str());
    gtk_container_add(GTK_CONTAINER(scroller), list);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    shown.window = window;
    shown.list = list;
    shown.favourites = favourites;
    shown.actionsWidth = measureActionsWidth();
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    buildSpareRowSoon();
    return true;
}

bool songListOpen() {
    return shown.window != nullptr;
}

void closeSongList() {
    if (shown.window) gtk_widget_destroy(shown.window); // its destroy handler forgets it
}

void setSongListRows(std::vector<SongListRow> rows) {
    if (!shown.window) return;
    GList *children = gtk_container_get_children(GTK_CONTAINER(shown.list));
    for (GList *child = children; child; child = child->next)
        gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
    shown.widgets.clear();
    shown.rows.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    shown.built = 0;
    buildMoreRows();
}

void prependSongListRow(const SongListRow &row) {
    if (!shown.window) return;
    // Under the top heading when the row belongs to its group, else under a new one.
    bool sameGroup = !shown.rows.empty() && shown.rows.front().group == row.group;
    shown.rows.push_front(row);
    ++shown.built;
    if (sameGroup) {
        gtk_list_box_insert(GTK_LIST_BOX(shown.list), newRow(row), 1);
    } else {
        gtk_list_box_prepend(GTK_LIST_BOX(shown.list), newRow(row));
        gtk_list_box_prepend(GTK_LIST_BOX(shown.list), newHeading(row.group));
    }
    runAtIdle(trimming);
    buildSpareRowSoon();
}

void updateSongListRow(const SongListRow &row) {
    for (SongListRow &held : shown.rows)
        if (held.item == row.item) held = row;
    auto found = shown.widgets.find(row.item);
    if (found == shown.widgets.end()) return;
    // In place: a row built again would take the keyboard focus from a button in it.
    RowWidgets &widgets = found->second;
    showCover(widgets.cover, row.thumbnailPath);
    showStar(widgets.star, row.favourite);
    showPage(widgets, row);
    buildSpareRowSoon(); // its "Écouter ailleurs" may be the spare one
}

size_t songListRowCount() {
    return shown.rows.size();
}

bool songListFavouritesOnly() {
    return shown.favourites && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(shown.favourites));
}

void copyToClipboard(const std::string &text) {
    if (!toolkitReady()) return;
    GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), int(text.size()));
}

std::string chooseSaveFile(const std::string &title, const std::string &suggestedName) {
    if (!toolkitReady()) return {};
    GtkWidget *dialog = gtk_file_chooser_dialog_new(
        title.c_str(), shown.window ? GTK_WINDOW(shown.window) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SAVE, "Annuler", GTK_RESPONSE_CANCEL, "Enregistrer",
        GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggestedName.c_str());
    std::string path;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        char *chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (chosen) path = chosen;
        g_free(chosen);
    }
    gtk_widget_destroy(dialog);
    return path;
}
