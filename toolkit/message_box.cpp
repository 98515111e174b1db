// The modal error box, and the close requests of other windows that GTK would drop while it
// is up.
#include "toolkit/message_box.h"

#include "base/text.h"
#include "base/ui_thread.h"
#include "toolkit/event_queue.h"
#include "toolkit/records.h"

#include <gtk/gtk.h>

#include <cstdio>

// While a message box runs, GTK's grab belongs to the box and GTK drops the close request of
// every other window without a word. The program still wants it: it ends once the box is
// answered, as after Quit.
void toolkit::onGdkEvent(GdkEvent *event, gpointer) {
    if (inModal && event->type == GDK_DELETE) {
        GtkWidget *widget = gtk_get_event_widget(event);
        int number = widget ? windowNumberOf(gtk_widget_get_toplevel(widget)) : -1;
        if (number >= 0) queueEvent({.kind = EventCloseWindow, .window = number});
    }
    gtk_main_do_event(event);
}

using namespace toolkit;

void messageBox(const std::u16string &title, const std::u16string &text) {
    // A box about work the listener walked away from would only keep the program alive.
    if (quitRequested()) return;
    if (!ready) {
        // Without a display the box cannot be shown; the terminal is the only place left.
        std::fprintf(stderr, "%s: %s\n", toUtf8(title).c_str(), toUtf8(text).c_str());
        return;
    }
    // Every box of this program reports a failure: an error, not information, for a screen
    // reader too, which names the alert after its title ("Erreur") rather than after the
    // toolkit's English word for the kind.
    GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", toUtf8(title).c_str());
    atk_object_set_name(gtk_widget_get_accessible(dialog), toUtf8(title).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             toUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), toUtf8(title).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    inModal = true;
    gtk_dialog_run(GTK_DIALOG(dialog));
    inModal = false;
    gtk_widget_destroy(dialog);
}
