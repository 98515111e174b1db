// ATK realisation of the canvases' accessible elements: the canvas's drawing area is a small
// subclass whose accessible has one child per published element (a button, slider, label,
// image, animation or link), with its extents on screen, its actions and its value.
#include "toolkit/accessible.h"

#include "base/text.h"
#include "drawing/canvas.h"
#include "drawing/draw.h"
#include "toolkit/canvas_widget.h"
#include "toolkit/event_queue.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <cmath>
#include <map>

namespace {

struct CanvasAccessibles {
    AtkObject *canvas = nullptr;             // the drawing area's accessible (not owned)
    std::vector<AtkObject *> children;       // one per element, a reference each
    std::vector<AccessibleElement> elements; // what they show, as published last
    AtkObject *focus = nullptr; // the child the keyboard is on, one of `children`; or none
};
std::map<int, CanvasAccessibles> published; // by gadget; only canvases whose accessible exists

// --- GObject types: the drawing area, its accessible, and one type per kind of element. ---

struct KovelineCanvasArea {
    GtkDrawingArea parent;
    int gadget;
};
struct KovelineCanvasAreaClass {
    GtkDrawingAreaClass parent_class;
};
struct KovelineCanvasAccessible {
    GtkWidgetAccessible parent;
    int gadget;
};
struct KovelineCanvasAccessibleClass {
    GtkWidgetAccessibleClass parent_class;
};
// An element knows its canvas and its place; its record is looked up in `published`, so an
// element whose canvas went away (gadget -1) answers as defunct and does nothing.
struct KovelineElement {
    AtkObject parent;
    int gadget;
    int index;
};
struct KovelineElementClass {
    AtkObjectClass parent_class;
};
struct KovelineButton {
    KovelineElement parent;
};
struct KovelineButtonClass {
    KovelineElementClass parent_class;
};
struct KovelineSlider {
    KovelineElement parent;
};
struct KovelineSliderClass {
    KovelineElementClass parent_class;
};
struct KovelineLabel {
    KovelineElement parent;
};
struct KovelineLabelClass {
    KovelineElementClass parent_class;
};
struct KovelinePicture {
    KovelineElement parent;
};
struct KovelinePictureClass {
    KovelineElementClass parent_class;
};

void initComponent(AtkComponentIface *iface);
void initAction(AtkActionIface *iface);
void initValue(AtkValueIface *iface);
void initText(AtkTextIface *iface);
void initImage(AtkImageIface *iface);

GType koveline_canvas_accessible_get_type();

G_DEFINE_TYPE(KovelineCanvasArea, koveline_canvas_area, GTK_TYPE_DRAWING_AREA)
G_DEFINE_TYPE(KovelineCanvasAccessible, koveline_canvas_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)
G_DEFINE_TYPE_WITH_CODE(KovelineElement, koveline_element, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, initComponent))
G_DEFINE_TYPE_WITH_CODE(KovelineButton, koveline_button, koveline_element_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, initAction))
G_DEFINE_TYPE_WITH_CODE(KovelineSlider, koveline_slider, koveline_element_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, initValue))
G_DEFINE_TYPE_WITH_CODE(KovelineLabel, koveline_label, koveline_element_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, initText))
G_DEFINE_TYPE_WITH_CODE(KovelinePicture, koveline_picture, koveline_element_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_IMAGE, initImage))

KovelineElement *elementOf(gpointer object) {
    return reinterpret_cast<KovelineElement *>(object);
}

// The record an element shows; null once its canvas is gone.
const AccessibleElement *recordOf(gpointer object) {
    const KovelineElement *element = elementOf(object);
    auto it = published.find(element->gadget);
    if (it == published.end() || element->index < 0 ||
        size_t(element->index) >= it->second.elements.size() ||
        size_t(element->index) >= it->second.children.size() ||
        it->second.children[size_t(element->index)] != ATK_OBJECT(object))
        return nullptr;
    return &it->second.elements[size_t(element->index)];
}

// The drawing area of the element's canvas, realised; null otherwise.
GtkWidget *areaOf(gpointer object) {
    auto it = published.find(elementOf(object)->gadget);
    if (it == published.end() || !it->second.canvas) return nullptr;
    GtkWidget *area = gtk_accessible_get_widget(GTK_ACCESSIBLE(it->second.canvas));
    return area && gtk_widget_get_realized(area) ? area : nullptr;
}

// Canvas pixels to the desktop's coordinates: points (as every GTK widget reports them), from
// the canvas's own window, which begins where the canvas does.
bool extentsOf(gpointer object, int &x, int &y, int &width, int &height, AtkCoordType coords) {
    const AccessibleElement *record = recordOf(object);
    if (!record) return false;
    x = int(std::floor(double(record->x) / canvasPixelsPerPoint));
    y = int(std::floor(double(record->y) / canvasPixelsPerPoint));
    width = int(std::ceil(double(record->x + record->width) / canvasPixelsPerPoint)) - x;
    height = int(std::ceil(double(record->y + record->height) / canvasPixelsPerPoint)) - y;
    if (coords == ATK_XY_PARENT) return true;
    GtkWidget *area = areaOf(object);
    if (!area) return false;
    GdkWindow *window = gtk_widget_get_window(area);
    int originX = 0, originY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    if (coords == ATK_XY_WINDOW) {
        int topX = 0, topY = 0;
        gdk_window_get_origin(gdk_window_get_toplevel(window), &topX, &topY);
        originX -= topX;
        originY -= topY;
    }
    x += originX;
    y += originY;
    return true;
}

void postPress(int gadget, int type, int x, int y) {
    postCanvasEvent(gadget, type, x, y);
}

// --- The canvas's accessible: its children are the published elements. ---

gint canvasChildCount(AtkObject *object) {
    auto it = published.find(reinterpret_cast<KovelineCanvasAccessible *>(object)->gadget);
    return it == published.end() || it->second.canvas != object ? 0
                                                                : gint(it->second.children.size());
}

AtkObject *canvasChild(AtkObject *object, gint index) {
    auto it = published.find(reinterpret_cast<KovelineCanvasAccessible *>(object)->gadget);
    if (it == published.end() || it->second.canvas != object || index < 0 ||
        size_t(index) >= it->second.children.size())
        return nullptr;
    return ATK_OBJECT(g_object_ref(it->second.children[size_t(index)]));
}

CanvasAccessibles *recordOfCanvas(AtkObject *object) {
    auto it = published.find(reinterpret_cast<KovelineCanvasAccessible *>(object)->gadget);
    return it == published.end() || it->second.canvas != object ? nullptr : &it->second;
}

// The canvas got or lost the keyboard (GTK's focus-event): the focused state is the child's
// the keyboard is on, when there is one, and getting the keyboard is a focus event for it.
// (The canvas's own focus event, which GTK's focus tracking sends later, Orca ignores: a
// nameless drawing area is layout to it.)
void canvasFocusEvent(AtkObject *object, gboolean in) {
    CanvasAccessibles *canvas = recordOfCanvas(object);
    // Before its elements exist (the window opening on a busy machine), the keyboard's arrival
    // is told by rebuild, after the window's activation. Told now, as the nameless canvas's,
    // Orca said "drawing area" and then took the window as already known: it never said its
    // name.
    if (in && (!canvas || canvas->children.empty())) return;
    AtkObject *focus = canvas ? canvas->focus : nullptr;
    atk_object_notify_state_change(focus ? focus : object, ATK_STATE_FOCUSED, in);
    if (!focus || !in) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    atk_focus_tracker_notify(focus);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void dropChildren(CanvasAccessibles &canvas, bool announce) {
    canvas.focus = nullptr;
    for (size_t i = canvas.children.size(); i-- > 0;) {
        AtkObject *child = canvas.children[i];
        elementOf(child)->gadget = -1;
        if (announce)
            g_signal_emit_by_name(canvas.canvas, "children-changed::remove", gint(i), child);
        atk_object_notify_state_change(child, ATK_STATE_DEFUNCT, TRUE);
        g_object_unref(child);
    }
    canvas.children.clear();
    canvas.elements.clear();
}

// The canvas came on screen or went off it: a screen reader that asked for the states before
// (and keeps them, as Orca does) learns of the change for the canvas and every element shown
// on it, so that a review of the window finds the controls.
void noteShowing(GtkWidget *area, bool showing) {
    AtkObject *canvas = gtk_widget_get_accessible(area);
    atk_object_notify_state_change(canvas, ATK_STATE_VISIBLE, gtk_widget_get_visible(area));
    atk_object_notify_state_change(canvas, ATK_STATE_SHOWING, showing);
    auto it = published.find(reinterpret_cast<KovelineCanvasAccessible *>(canvas)->gadget);
    if (it == published.end() || it->second.canvas != canvas) return;
    for (size_t i = 0; i < it->second.children.size(); ++i)
        if (it->second.elements[i].role != AccessibleNotification)
            atk_object_notify_state_change(it->second.children[i], ATK_STATE_SHOWING, showing);
}

gboolean onAreaMapped(GtkWidget *area, GdkEvent *, gpointer) {
    noteShowing(area, true);
    return FALSE;
}

gboolean onAreaUnmapped(GtkWidget *area, GdkEvent *, gpointer) {
    noteShowing(area, false);
    return FALSE;
}

void canvasInitialize(AtkObject *object, gpointer data) {
    ATK_OBJECT_CLASS(koveline_canvas_accessible_parent_class)->initialize(object, data);
    g_signal_connect(GTK_WIDGET(data), "map-event", G_CALLBACK(onAreaMapped), nullptr);
    g_signal_connect(GTK_WIDGET(data), "unmap-event", G_CALLBACK(onAreaUnmapped), nullptr);
    int gadget = reinterpret_cast<KovelineCanvasArea *>(data)->gadget;
    reinterpret_cast<KovelineCanvasAccessible *>(object)->gadget = gadget;
    auto it = published.find(gadget);
    if (it != published.end()) dropChildren(it->second, false);
    published[gadget].canvas = object;
    // The program describes its canvas only once somebody reads it: ask it now.
    postAccessibleRequest(gadget);
}

void canvasWidgetUnset(GtkAccessible *accessible) {
    auto it = published.find(reinterpret_cast<KovelineCanvasAccessible *>(accessible)->gadget);
    if (it != published.end() && it->second.canvas == ATK_OBJECT(accessible)) {
        dropChildren(it->second, true);
        published.erase(it);
    }
    GtkAccessibleClass *parent = GTK_ACCESSIBLE_CLASS(koveline_canvas_accessible_parent_class);
    if (parent->widget_unset) parent->widget_unset(accessible);
}

void koveline_canvas_accessible_class_init(KovelineCanvasAccessibleClass *klass) {
    AtkObjectClass *atk = ATK_OBJECT_CLASS(klass);
    atk->initialize = canvasInitialize;
    atk->get_n_children = canvasChildCount;
    atk->ref_child = canvasChild;
    atk->focus_event = canvasFocusEvent;
    GTK_ACCESSIBLE_CLASS(klass)->widget_unset = canvasWidgetUnset;
}

void koveline_canvas_accessible_init(KovelineCanvasAccessible *self) {
    self->gadget = -1;
}

void koveline_canvas_area_class_init(KovelineCanvasAreaClass *klass) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass),
                                         koveline_canvas_accessible_get_type());
    // A class's role is not inherited: without this the canvas reads as "unknown".
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), ATK_ROLE_DRAWING_AREA);
}

void koveline_canvas_area_init(KovelineCanvasArea *self) {
    self->gadget = -1;
}

// --- Elements: what every element answers. ---

gint elementIndex(AtkObject *object) {
    return recordOf(object) ? elementOf(object)->index : -1;
}

AtkStateSet *elementStates(AtkObject *object) {
    AtkStateSet *states = ATK_OBJECT_CLASS(koveline_element_parent_class)->ref_state_set(object);
    const AccessibleElement *record = recordOf(object);
    if (!record) {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    atk_state_set_add_state(states, ATK_STATE_ENABLED);
    atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    GtkWidget *area = areaOf(object);
    // A notification is never on screen: it is heard, and a review of the screen skips it.
    if (area && gtk_widget_is_drawable(area) && record->role != AccessibleNotification)
        atk_state_set_add_state(states, ATK_STATE_SHOWING);
    if (record->focusable) atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    if (record->focused && area && gtk_widget_has_focus(area))
        atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    if (record->role == AccessibleSlider) atk_state_set_add_state(states, ATK_STATE_HORIZONTAL);
    if (record->role == AccessibleLabel || record->role == AccessibleLink)
        atk_state_set_add_state(states, ATK_STATE_SINGLE_LINE);
    return states;
}

AtkAttributeSet *elementAttributes(AtkObject *object) {
    const AccessibleElement *record = recordOf(object);
    if (!record || !record->live) return nullptr;
    // The attributes web content uses for a live region: screen readers speak each change.
    AtkAttributeSet *set = nullptr;
    for (const char *key : {"live", "container-live"}) {
        auto *attribute = static_cast<AtkAttribute *>(g_malloc(sizeof(AtkAttribute)));
        attribute->name = g_strdup(key);
        attribute->value = g_strdup("polite");
        set = g_slist_append(set, attribute);
    }
    return set;
}

void koveline_element_class_init(KovelineElementClass *klass) {
    AtkObjectClass *atk = ATK_OBJECT_CLASS(klass);
    atk->get_index_in_parent = elementIndex;
    atk->ref_state_set = elementStates;
    atk->get_attributes = elementAttributes;
}

void koveline_element_init(KovelineElement *self) {
    self->gadget = -1;
    self->index = -1;
}

void componentExtents(AtkComponent *component, gint *x, gint *y, gint *width, gint *height,
                      AtkCoordType coords) {
    int ex = -1, ey = -1, ew = -1, eh = -1;
    extentsOf(component, ex, ey, ew, eh, coords);
    if (x) *x = ex;
    if (y) *y = ey;
    if (width) *width = ew;
    if (height) *height = eh;
}

AtkLayer componentLayer(AtkComponent *) {
    return ATK_LAYER_WIDGET;
}

void initComponent(AtkComponentIface *iface) {
    iface->get_extents = componentExtents;
    iface->get_layer = componentLayer;
}

// --- Buttons and links: one action, "click". ---

gint actionCount(AtkAction *) {
    return 1;
}

const gchar *actionName(AtkAction *, gint index) {
    return index == 0 ? "click" : nullptr;
}

gboolean doAction(AtkAction *action, gint index) {
    const AccessibleElement *record = recordOf(action);
    if (!record || index != 0) return FALSE;
    int gadget = elementOf(action)->gadget;
    if (record->action == AccessibleClick) {
        postCanvasClickOnce(gadget, record->actionX, record->actionY);
        return TRUE;
    }
    if (record->action == AccessibleMenuCommand) {
        const CanvasRecord *canvas = findCanvas(gadget);
        postMenuEvent(canvas ? canvas->window : -1, record->menuCommand);
        return TRUE;
    }
    return FALSE;
}

void initAction(AtkActionIface *iface) {
    iface->get_n_actions = actionCount;
    iface->get_name = actionName;
    iface->do_action = doAction;
}

void koveline_button_class_init(KovelineButtonClass *) {}
void koveline_button_init(KovelineButton *) {}

// --- Sliders: a value; setting it drags the knob there. ---

void valueAndText(AtkValue *value, gdouble *current, gchar **text) {
    const AccessibleElement *record = recordOf(value);
    double v = record ? record->value : 0;
    if (current) *current = v;
    // No text: the number is what readers speak, and the bridge asks for the text when it
    // reads the value and never frees it (a few bytes lost on every read).
    if (text) *text = nullptr;
}

AtkRange *valueRange(AtkValue *value) {
    const AccessibleElement *record = recordOf(value);
    return record ? atk_range_new(record->minimum, record->maximum, nullptr) : nullptr;
}

gdouble valueIncrement(AtkValue *value) {
    const AccessibleElement *record = recordOf(value);
    return record ? record->step : 0;
}

bool setValue(gpointer object, double wanted) {
    const AccessibleElement *record = recordOf(object);
    if (!record || record->action != AccessibleDrag || !std::isfinite(wanted) ||
        record->maximum <= record->minimum)
        return false;
    auto placeOf = [&](double v) {
        v = std::fmin(std::fmax(v, record->minimum), record->maximum);
        double share = (v - record->minimum) / (record->maximum - record->minimum);
        return int(std::lround(record->actionX + share * record->actionWidth));
    };
    // As a hand would: press on the knob where it is, move it to the place, let go.
    int gadget = elementOf(object)->gadget, y = record->actionY;
    int from = placeOf(record->value), to = placeOf(wanted);
    postPress(gadget, CanvasLeftButtonDown, from, y);
    postPress(gadget, CanvasMouseMove, to, y);
    postPress(gadget, CanvasLeftButtonUp, to, y);
    return true;
}

void valueSet(AtkValue *value, gdouble wanted) {
    setValue(value, wanted);
}

// The older calls, which some readers still use.
void currentValue(AtkValue *value, GValue *out) {
    gdouble v = 0;
    valueAndText(value, &v, nullptr);
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, v);
}

void minimumValue(AtkValue *value, GValue *out) {
    const AccessibleElement *record = recordOf(value);
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, record ? record->minimum : 0);
}

void maximumValue(AtkValue *value, GValue *out) {
    const AccessibleElement *record = recordOf(value);
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, record ? record->maximum : 0);
}

void minimumIncrement(AtkValue *value, GValue *out) {
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, valueIncrement(value));
}

gboolean setCurrentValue(AtkValue *value, const GValue *wanted) {
    if (!G_VALUE_HOLDS_DOUBLE(wanted)) return FALSE;
    return setValue(value, g_value_get_double(wanted));
}

void initValue(AtkValueIface *iface) {
    iface->get_value_and_text = valueAndText;
    iface->get_range = valueRange;
    iface->get_increment = valueIncrement;
    iface->set_value = valueSet;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    iface->get_current_value = currentValue;
    iface->get_minimum_value = minimumValue;
    iface->get_maximum_value = maximumValue;
    iface->get_minimum_increment = minimumIncrement;
    iface->set_current_value = setCurrentValue;
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void koveline_slider_class_init(KovelineSliderClass *) {}
void koveline_slider_init(KovelineSlider *) {}

// --- Labels: their text, one line. ---

std::string labelText(gpointer object) {
    const AccessibleElement *record = recordOf(object);
    return record ? toUtf8(record->name) : std::string();
}

gchar *textBetween(AtkText *text, gint start, gint end) {
    std::string whole = labelText(text);
    glong count = g_utf8_strlen(whole.c_str(), -1);
    if (end < 0 || end > count) end = gint(count);
    if (start < 0) start = 0;
    if (start > end) start = end;
    return g_utf8_substring(whole.c_str(), start, end);
}

gint textLength(AtkText *text) {
    return gint(g_utf8_strlen(labelText(text).c_str(), -1));
}

gunichar textCharacter(AtkText *text, gint offset) {
    std::string whole = labelText(text);
    if (offset < 0 || offset >= g_utf8_strlen(whole.c_str(), -1)) return 0;
    return g_utf8_get_char(g_utf8_offset_to_pointer(whole.c_str(), offset));
}

gint textCaret(AtkText *) {
    return 0;
}

// A label is one line of words: a character is itself, anything larger the whole line.
gchar *textAt(AtkText *text, gint offset, AtkTextGranularity granularity, gint *start, gint *end) {
    gint count = textLength(text);
    gint from = 0, to = count;
    if (granularity == ATK_TEXT_GRANULARITY_CHAR) {
        from = offset < 0 ? 0 : (offset > count ? count : offset);
        to = from < count ? from + 1 : from;
    }
    if (start) *start = from;
    if (end) *end = to;
    return textBetween(text, from, to);
}

void initText(AtkTextIface *iface) {
    iface->get_text = textBetween;
    iface->get_character_count = textLength;
    iface->get_character_at_offset = textCharacter;
    iface->get_caret_offset = textCaret;
    iface->get_string_at_offset = textAt;
}

void koveline_label_class_init(KovelineLabelClass *) {}
void koveline_label_init(KovelineLabel *) {}

// --- Pictures: the cover; its description tells what it shows. ---

const gchar *imageDescription(AtkImage *image) {
    return atk_object_get_description(ATK_OBJECT(image));
}

void imageSize(AtkImage *image, gint *width, gint *height) {
    int x, y, w = -1, h = -1;
    extentsOf(image, x, y, w, h, ATK_XY_PARENT);
    if (width) *width = w;
    if (height) *height = h;
}

void imagePosition(AtkImage *image, gint *x, gint *y, AtkCoordType coords) {
    int ex = -1, ey = -1, w, h;
    extentsOf(image, ex, ey, w, h, coords);
    if (x) *x = ex;
    if (y) *y = ey;
}

void initImage(AtkImageIface *iface) {
    iface->get_image_description = imageDescription;
    iface->get_image_size = imageSize;
    iface->get_image_position = imagePosition;
}

void koveline_picture_class_init(KovelinePictureClass *) {}
void koveline_picture_init(KovelinePicture *) {}

// --- Publishing. ---

AtkRole atkRole(int role) {
    switch (role) {
    case AccessibleButton:
        return ATK_ROLE_PUSH_BUTTON;
    case AccessibleSlider:
        return ATK_ROLE_SLIDER;
    case AccessibleImage:
        return ATK_ROLE_IMAGE;
    case AccessibleAnimation:
        return ATK_ROLE_ANIMATION;
    case AccessibleLink:
        return ATK_ROLE_LINK;
    case AccessibleNotification:
        return ATK_ROLE_NOTIFICATION;
    default:
        return ATK_ROLE_LABEL;
    }
}

GType typeOf(int role) {
    switch (role) {
    case AccessibleButton:
    case AccessibleLink:
        return koveline_button_get_type();
    case AccessibleSlider:
        return koveline_slider_get_type();
    case AccessibleLabel:
        return koveline_label_get_type();
    case AccessibleImage:
    case AccessibleAnimation:
        return koveline_picture_get_type();
    default:
        return koveline_element_get_type();
    }
}

// Fields are set directly while the element is new: nobody can have heard of it yet.
AtkObject *newChild(AtkObject *canvas, int gadget, int index, const AccessibleElement &record) {
    auto *child = ATK_OBJECT(g_object_new(typeOf(record.role), nullptr));
    elementOf(child)->gadget = gadget;
    elementOf(child)->index = index;
    child->role = atkRole(record.role);
    child->name = g_strdup(toUtf8(record.name).c_str());
    child->description = g_strdup(toUtf8(record.description).c_str());
    child->accessible_parent = ATK_OBJECT(g_object_ref(canvas)); // released by AtkObject
    return child;
}

// The window's activation told again, for a screen reader that missed it; one that heard it
// ignores it.
void tellActivation(GtkWidget *window) {
    if (GTK_IS_WINDOW(window) && gtk_window_is_active(GTK_WINDOW(window)))
        g_signal_emit_by_name(gtk_widget_get_accessible(window), "activate");
}

// The keyboard moved from one element to another (either may be none): the canvas's focus
// changes, and while the canvas has the keyboard the screen reader hears of it as of any
// focus change.
void moveFocus(CanvasAccessibles &canvas, AtkObject *from, AtkObject *to) {
    canvas.focus = to;
    GtkWidget *area = gtk_accessible_get_widget(GTK_ACCESSIBLE(canvas.canvas));
    if (!area || !gtk_widget_has_focus(area)) return;
    if (from) atk_object_notify_state_change(from, ATK_STATE_FOCUSED, FALSE);
    if (!to) return;
    atk_object_notify_state_change(to, ATK_STATE_FOCUSED, TRUE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    atk_focus_tracker_notify(to);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void rebuild(CanvasAccessibles &canvas, int gadget,
             const std::vector<AccessibleElement> &elements) {
    dropChildren(canvas, true);
    canvas.elements = elements;
    for (size_t i = 0; i < elements.size(); ++i)
        canvas.children.push_back(newChild(canvas.canvas, gadget, int(i), elements[i]));
    for (size_t i = 0; i < elements.size(); ++i)
        g_signal_emit_by_name(canvas.canvas, "children-changed::add", gint(i), canvas.children[i]);
    // The canvas may have had the keyboard before its elements existed (as the window opens):
    // the focused element is then announced now, after its window, so that a screen reader
    // that missed the window's activation does not take the window as known from the focus.
    for (size_t i = 0; i < elements.size(); ++i) {
        if (!elements[i].focused) continue;
        GtkWidget *area = gtk_accessible_get_widget(GTK_ACCESSIBLE(canvas.canvas));
        if (area && gtk_widget_has_focus(area)) tellActivation(gtk_widget_get_toplevel(area));
        moveFocus(canvas, nullptr, canvas.children[i]);
    }
}

// Sends what changed of one element; its record is already the new one.
void announce(AtkObject *child, const AccessibleElement &before, const AccessibleElement &now) {
    if (now.name != before.name) {
        std::string oldText = toUtf8(before.name), newText = toUtf8(now.name);
        atk_object_set_name(child, newText.c_str());
        if (now.role == AccessibleLabel) {
            g_signal_emit_by_name(child, "text-remove", 0, gint(g_utf8_strlen(oldText.c_str(), -1)),
                                  oldText.c_str());
            g_signal_emit_by_name(child, "text-insert", 0, gint(g_utf8_strlen(newText.c_str(), -1)),
                                  newText.c_str());
        }
    }
    if (now.description != before.description)
        atk_object_set_description(child, toUtf8(now.description).c_str());
    if (now.role == AccessibleNotification && !now.name.empty() &&
        (now.name != before.name || now.value != before.value)) {
        // Shown for a moment: what a screen reader speaks of a desktop notification.
        atk_object_notify_state_change(child, ATK_STATE_SHOWING, TRUE);
        atk_object_notify_state_change(child, ATK_STATE_SHOWING, FALSE);
    }
    if (now.value != before.value && now.role == AccessibleSlider) {
        g_object_notify(G_OBJECT(child), "accessible-value");
        gchar *text = g_strdup_printf("%.0f %%", now.value);
        g_signal_emit_by_name(child, "value-changed", now.value, text);
        g_free(text);
    }
    if (now.x != before.x || now.y != before.y || now.width != before.width ||
        now.height != before.height) {
        AtkRectangle bounds{};
        extentsOf(child, bounds.x, bounds.y, bounds.width, bounds.height, ATK_XY_SCREEN);
        g_signal_emit_by_name(child, "bounds-changed", &bounds);
    }
}

} // namespace

namespace {

void noteWidgetStates(GtkWidget *widget, gpointer) {
    AtkObject *accessible = gtk_widget_get_accessible(widget);
    atk_object_notify_state_change(accessible, ATK_STATE_VISIBLE, gtk_widget_get_visible(widget));
    atk_object_notify_state_change(accessible, ATK_STATE_SHOWING, gtk_widget_get_mapped(widget));
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), noteWidgetStates, nullptr);
}

} // namespace

void noteWindowStates(GtkWidget *window, bool retellFocus) {
    if (retellFocus) tellActivation(window);
    gtk_container_forall(GTK_CONTAINER(window), noteWidgetStates, nullptr);
    for (auto &[gadget, canvas] : published) {
        GtkWidget *area =
            canvas.canvas ? gtk_accessible_get_widget(GTK_ACCESSIBLE(canvas.canvas)) : nullptr;
        if (!area || gtk_widget_get_toplevel(area) != window) continue;
        noteShowing(area, gtk_widget_get_mapped(area));
        if (retellFocus && canvas.focus && gtk_widget_has_focus(area))
            moveFocus(canvas, nullptr, canvas.focus);
    }
}

GtkWidget *newCanvasArea(int gadget) {
    auto *area =
        static_cast<KovelineCanvasArea *>(g_object_new(koveline_canvas_area_get_type(), nullptr));
    area->gadget = gadget;
    return GTK_WIDGET(area);
}

bool canvasAccessibleInUse(int gadget) {
    return published.count(gadget) != 0;
}

void publishCanvasAccessibles(int gadget, const std::vector<AccessibleElement> &elements) {
    auto it = published.find(gadget);
    if (it == published.end() || !it->second.canvas) return;
    CanvasAccessibles &canvas = it->second;
    if (canvas.elements == elements) return;
    bool sameShape = canvas.elements.size() == elements.size();
    for (size_t i = 0; sameShape && i < elements.size(); ++i)
        sameShape = canvas.elements[i].role == elements[i].role;
    if (!sameShape) {
        rebuild(canvas, gadget, elements);
        return;
    }
    std::vector<AccessibleElement> before = std::move(canvas.elements);
    canvas.elements = elements;
    AtkObject *focusBefore = nullptr, *focusNow = nullptr;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (before[i].focused) focusBefore = canvas.children[i];
        if (elements[i].focused) focusNow = canvas.children[i];
    }
    for (size_t i = 0; i < elements.size(); ++i)
        if (!(before[i] == elements[i])) announce(canvas.children[i], before[i], elements[i]);
    if (focusNow != focusBefore) moveFocus(canvas, focusBefore, focusNow);
}
