// The page's question box on a real X display (run under Xvfb): the program's title, and over a dark
// page the page's dark colours on the box, its text and its buttons; over a light page the toolkit's.

#include "app/shell/dialogs.hpp"

#include "app/context/app_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrel::app {
namespace {

class MessageBox : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display: run under xvfb-run"; }
};

// Lightness 0..1 of a colour property of a widget as its style resolves it.
double lightness(GtkWidget* widget, const char* property) {
    GdkRGBA* colour = nullptr;
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_style_context_get(style, gtk_style_context_get_state(style), property, &colour, nullptr);
    const double value = 0.2126 * colour->red + 0.7152 * colour->green + 0.0722 * colour->blue;
    gdk_rgba_free(colour);
    return value;
}

void collect(GtkWidget* widget, GType type, std::vector<GtkWidget*>& found) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c != nullptr; c = c->next) collect(GTK_WIDGET(c->data), type, found);
        g_list_free(children);
    }
}

std::vector<GtkWidget*> all_of(GtkWidget* root, GType type) {
    std::vector<GtkWidget*> found;
    collect(root, type, found);
    return found;
}

TEST_F(MessageBox, FollowsTheDarkPageAndKeepsTheToolkitsLookOverALightOne) {
    struct Case {
        const char* name;
        bool dark;
    };
    for (const Case& c : {Case{"dark page", true}, Case{"light page", false}}) {
        SCOPED_TRACE(c.name);
        GtkWidget* box = new_message_box(nullptr, false, "Remove the label \"W\"?", c.dark);
        gtk_widget_show_all(box);
        while (gtk_events_pending()) gtk_main_iteration();

        EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(box))), std::string(kProductName));
        const std::vector<GtkWidget*> labels = all_of(box, GTK_TYPE_LABEL);
        const std::vector<GtkWidget*> buttons = all_of(box, GTK_TYPE_BUTTON);
        ASSERT_FALSE(labels.empty());
        ASSERT_EQ(buttons.size(), 2U);  // OK and Cancel
        if (c.dark) {
            EXPECT_LT(lightness(box, GTK_STYLE_PROPERTY_BACKGROUND_COLOR), 0.2);
            for (GtkWidget* label : labels) EXPECT_GT(lightness(label, GTK_STYLE_PROPERTY_COLOR), 0.8);
            for (GtkWidget* button : buttons) EXPECT_LT(lightness(button, GTK_STYLE_PROPERTY_BACKGROUND_COLOR), 0.2);
        } else {
            EXPECT_GT(lightness(box, GTK_STYLE_PROPERTY_BACKGROUND_COLOR), 0.8);
            for (GtkWidget* label : labels) EXPECT_LT(lightness(label, GTK_STYLE_PROPERTY_COLOR), 0.3);
        }
        gtk_widget_destroy(box);
        while (gtk_events_pending()) gtk_main_iteration();
    }
}

}  // namespace
}  // namespace vistrel::app
