#include "save_dialog.hpp"

#include <libgimp/gimpui.h>

#include <memory>
#include <string>
#include <vector>

#include "tag_text.hpp"

namespace kt9gimp {
namespace {

constexpr const char* Role = "file-kt9";
constexpr const char* HelpId = "file-kt9-save";
constexpr guint Spacing = 6;
constexpr gint TagsWidth = 360;
constexpr gint TagsHeight = 120;
constexpr gint BackgroundWidth = 48;
constexpr gint BackgroundHeight = 20;

// The depths offered: those that hold the colour map, or for an image that
// is converted, as many as its colours need and every depth.
GtkWidget* makeDepthBox(gint32 image, bool converted, unsigned depth) {
    GtkWidget* box = gimp_int_combo_box_new_array(0, nullptr);
    if (converted) {
        gimp_int_combo_box_append(GIMP_INT_COMBO_BOX(box), GIMP_INT_STORE_VALUE, 0,
                                  GIMP_INT_STORE_LABEL, "as its colours need", -1);
    }
    const unsigned fewest = converted ? 1 : fewestBits(image);
    for (unsigned bits = fewest; bits <= MaxDepth; ++bits) {
        const std::string label = std::to_string(bits) + (bits == 1 ? " bit" : " bits") + " (" +
                                  std::to_string(1u << bits) + " colours)";
        gimp_int_combo_box_append(GIMP_INT_COMBO_BOX(box), GIMP_INT_STORE_VALUE,
                                  static_cast<gint>(bits), GIMP_INT_STORE_LABEL, label.c_str(), -1);
    }
    gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(box),
                                  static_cast<gint>(depth == 0 && !converted ? fewest : depth));
    return box;
}

GtkWidget* makeBackgroundButton(const kt9::Rgb& colour) {
    GimpRGB rgb;
    gimp_rgb_set_uchar(&rgb, colour.R, colour.G, colour.B);
    return gimp_color_button_new("Background", BackgroundWidth, BackgroundHeight, &rgb,
                                 GIMP_COLOR_AREA_FLAT);
}

kt9::Rgb colourOf(GtkWidget* button) {
    GimpRGB rgb;
    gimp_color_button_get_color(GIMP_COLOR_BUTTON(button), &rgb);
    kt9::Rgb colour;
    gimp_rgb_get_uchar(&rgb, &colour.R, &colour.G, &colour.B);
    return colour;
}

GtkWidget* makeTagsView(const std::string& text) {
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_CHAR);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(),
                             static_cast<gint>(text.size()));
    return view;
}

std::string textOf(GtkWidget* view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    const std::unique_ptr<gchar, decltype(&g_free)> text(
        gtk_text_buffer_get_text(buffer, &start, &end, FALSE), &g_free);
    return text.get();
}

void addLabelled(GtkWidget* column, const char* label, GtkWidget* widget) {
    GtkWidget* title = gtk_label_new_with_mnemonic(label);
    gtk_misc_set_alignment(GTK_MISC(title), 0.0, 0.5);
    gtk_label_set_mnemonic_widget(GTK_LABEL(title), widget);
    gtk_box_pack_start(GTK_BOX(column), title, FALSE, FALSE, 0);
}

}  // namespace

bool runSaveDialog(gint32 image, gint32 drawable, SaveChoices& choices) {
    const bool converted = !savedAsItIs(image, drawable);
    GtkWidget* dialog = gimp_export_dialog_new("KT9", Role, HelpId);
    GtkWidget* column = gtk_vbox_new(FALSE, Spacing);
    gtk_container_set_border_width(GTK_CONTAINER(column), 2 * Spacing);
    gtk_box_pack_start(GTK_BOX(gimp_export_dialog_get_content_area(dialog)), column, TRUE, TRUE, 0);

    GtkWidget* depth = makeDepthBox(image, converted, choices.Depth);
    addLabelled(column, "_Depth:", depth);
    gtk_box_pack_start(GTK_BOX(column), depth, FALSE, FALSE, 0);

    GtkWidget* background = nullptr;
    if (converted) {
        background = makeBackgroundButton(choices.Background);
        addLabelled(column, "_Background, what transparency is laid on:", background);
        gtk_box_pack_start(GTK_BOX(column), background, FALSE, FALSE, 0);
    }

    GtkWidget* planar = gtk_check_button_new_with_mnemonic("_Planar: stored plane by plane");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(planar), choices.Planar ? TRUE : FALSE);
    gtk_box_pack_start(GTK_BOX(column), planar, FALSE, FALSE, 0);

    GtkWidget* tags = makeTagsView(formatTags(choices.Tags));
    addLabelled(column, "_Tags, one a line as NAME=text (\\xHH for any other byte):", tags);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    gtk_widget_set_size_request(scroller, TagsWidth, TagsHeight);
    gtk_container_add(GTK_CONTAINER(scroller), tags);
    gtk_box_pack_start(GTK_BOX(column), scroller, TRUE, TRUE, 0);

    gtk_widget_show_all(dialog);
    bool accepted = false;
    while (gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK) {
        std::vector<kt9::Tag> parsed;
        std::string why;
        if (!parseTags(textOf(tags), parsed, why)) {
            g_message("%s", why.c_str());
            continue;
        }
        gint bits = 0;
        gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(depth), &bits);
        choices.Depth = static_cast<unsigned>(bits);
        choices.Planar = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(planar)) != FALSE;
        choices.Tags = std::move(parsed);
        if (background != nullptr) choices.Background = colourOf(background);
        accepted = true;
        break;
    }
    gtk_widget_destroy(dialog);
    return accepted;
}

}  // namespace kt9gimp
