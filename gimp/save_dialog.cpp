/*
 * Builds the dialog from top to bottom, runs it, and copies the answers into the caller's choices
 * once OK is pressed with tags that parse. The depth, planar and background widgets share one
 * Choosing struct: their signal handlers get its address and pass each change to update, which
 * works out afresh whether planes are allowed and which display mode fits. That struct lives on
 * runSaveDialog's stack, so the dialog has to be destroyed before the function returns. The tags
 * stand apart from this and are read only when OK is pressed.
 */
#include "save_dialog.hpp"

#include <libgimp/gimpui.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "export_choices.hpp"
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

// The depths offered: those of the display's modes that hold the colour
// map, or for an image that is converted, as many as its colours need and
// every depth of a mode. The depth asked for where it is offered, else the
// first.
GtkWidget* makeDepthBox(gint32 image, bool converted, unsigned depth) {
    GtkWidget* box = gimp_int_combo_box_new_array(0, nullptr);
    // The value 0 is no real depth: depthOf hands it on as it is, and it means that the conversion
    // settles the depth itself.
    if (converted) {
        gimp_int_combo_box_append(GIMP_INT_COMBO_BOX(box), GIMP_INT_STORE_VALUE, 0,
                                  GIMP_INT_STORE_LABEL, "as its colours need", -1);
    }
    // Passing 1 as the fewest bits rules no depth out, since the colours of a converted image can
    // be reduced to suit. An indexed image keeps its colour map, so a map that needs 3 bits leaves
    // only 4 and 8.
    const std::vector<unsigned> depths = offeredDepths(converted ? 1 : fewestBits(image));
    for (const unsigned bits : depths) {
        // For 4 bits this reads "4 bits (16 colours)".
        const std::string label = std::to_string(bits) + (bits == 1 ? " bit" : " bits") + " (" +
                                  std::to_string(1u << bits) + " colours)";
        gimp_int_combo_box_append(GIMP_INT_COMBO_BOX(box), GIMP_INT_STORE_VALUE,
                                  static_cast<gint>(bits), GIMP_INT_STORE_LABEL, label.c_str(), -1);
    }
    // A depth asked for earlier may not suit this image: 2 asked of a map that needs 3 bits is not
    // in {4, 8}, so 4 is chosen. For a converted image a depth of 0 is not in the list either, but
    // first is 0 there, so it is kept.
    const bool offered = std::find(depths.begin(), depths.end(), depth) != depths.end();
    const unsigned first = converted ? 0 : depths.front();
    gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(box),
                                  static_cast<gint>(offered ? depth : first));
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
    // Tag data can be long without a space in it, so lines break at any character. The breaks are
    // only shown and put no newline into the buffer, where a newline would end the tag.
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_CHAR);
    // GTK wants UTF-8 here. The text from formatTags meets that, because bytes outside space to
    // tilde are written as \xHH.
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(),
                             static_cast<gint>(text.size()));
    return view;
}

std::string textOf(GtkWidget* view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // GTK returns a newly allocated copy, which the pointer frees with g_free after the returned
    // string has been built from it.
    const std::unique_ptr<gchar, decltype(&g_free)> text(
        gtk_text_buffer_get_text(buffer, &start, &end, FALSE), &g_free);
    return text.get();
}

GtkWidget* makeNote() {
    GtkWidget* note = gtk_label_new(nullptr);
    gtk_misc_set_alignment(GTK_MISC(note), 0.0, 0.5);
    gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
    gtk_label_set_selectable(GTK_LABEL(note), TRUE);
    return note;
}

// The widgets whose choices depend on each other, and what they are told from.
struct Choosing {
    GtkWidget* Depth = nullptr;
    GtkWidget* Planar = nullptr;
    GtkWidget* WhyNotPlanar = nullptr;
    GtkWidget* Fit = nullptr;
    // Null when the image is saved as it is; update takes this as the sign of which kind of
    // picture to describe.
    GtkWidget* Background = nullptr;  // for an image that is converted
    unsigned Width = 0, Height = 0;
    DrawableSamples Samples;   // of an image that is converted
    std::string Unread;        // why they could not be read
    bool WantsPlanar = false;  // as asked, kept while the depth does not allow planes
    // True while update sets widgets itself, so that the handlers ignore the signals this raises.
    bool Updating = false;
};

unsigned depthOf(GtkWidget* box) {
    gint bits = 0;
    gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(box), &bits);
    return static_cast<unsigned>(bits);
}

// Planes offered only where they can be written, and why not; the mode and
// size the picture fits at the choices as they stand.
void update(Choosing& choosing) {
    // Setting the planar button below emits "toggled". Without this flag onPlanarToggled would
    // take that for the user's click, overwrite WantsPlanar and call update again from within
    // itself.
    choosing.Updating = true;
    const unsigned depth = depthOf(choosing.Depth);
    const std::string whyNot = whyNotPlanar(choosing.Width, depth);
    gtk_widget_set_sensitive(choosing.Planar, whyNot.empty() ? TRUE : FALSE);
    // Only the button is cleared where planes are not allowed, not the wish. With planar ticked at
    // 4 bits, going to 8 unticks it, and going back to 4 ticks it again.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(choosing.Planar),
                                 whyNot.empty() && choosing.WantsPlanar ? TRUE : FALSE);
    // The joined string is a temporary that lives until the end of this statement, long enough for
    // the label to copy it.
    gtk_label_set_text(GTK_LABEL(choosing.WhyNotPlanar),
                       whyNot.empty() ? "" : ("Not planar: " + whyNot).c_str());
    const bool planar = whyNot.empty() && choosing.WantsPlanar;
    std::string fit;
    if (choosing.Background == nullptr) {
        fit = describeIndexedFit(choosing.Width, choosing.Height, depth, planar);
    } else if (!choosing.Unread.empty()) {
        fit = choosing.Unread;
    } else {
        // Only what affects the fit is filled in, from the widgets as they stand; the tags play no
        // part in it.
        SaveChoices asked;
        asked.Depth = depth;
        asked.Planar = planar;
        asked.Background = colourOf(choosing.Background);
        fit = describeConvertedFit(choosing.Samples.image(), convertOptions(asked), depth);
    }
    gtk_label_set_text(GTK_LABEL(choosing.Fit), fit.c_str());
    choosing.Updating = false;
}

// Serves both the depth box and the background button, as their signals hand over the same two
// arguments. The new value is not passed on: update reads it from the widget.
void onChange(GtkWidget*, gpointer data) {
    Choosing& choosing = *static_cast<Choosing*>(data);
    if (!choosing.Updating) update(choosing);
}

void onPlanarToggled(GtkWidget* toggle, gpointer data) {
    Choosing& choosing = *static_cast<Choosing*>(data);
    if (choosing.Updating) return;
    choosing.WantsPlanar = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)) != FALSE;
    update(choosing);
}

// Packs the title only; the caller packs the widget. The two are apart because the tags view goes
// inside a scroller, while its mnemonic must still lead to the view itself.
void addLabelled(GtkWidget* column, const char* label, GtkWidget* widget) {
    GtkWidget* title = gtk_label_new_with_mnemonic(label);
    gtk_misc_set_alignment(GTK_MISC(title), 0.0, 0.5);
    gtk_label_set_mnemonic_widget(GTK_LABEL(title), widget);
    gtk_box_pack_start(GTK_BOX(column), title, FALSE, FALSE, 0);
}

}  // namespace

bool runSaveDialog(gint32 image, gint32 drawable, SaveChoices& choices) {
    const bool converted = !savedAsItIs(image, drawable);
    Choosing choosing;
    choosing.Width = static_cast<unsigned>(gimp_drawable_width(drawable));
    choosing.Height = static_cast<unsigned>(gimp_drawable_height(drawable));
    choosing.WantsPlanar = choices.Planar;
    // A failure does not stop the dialog. The reason stays in Unread, and update shows it where
    // the fit would be told.
    if (converted) (void)readSamples(image, drawable, choosing.Samples, choosing.Unread);

    GtkWidget* dialog = gimp_export_dialog_new("KT9", Role, HelpId);
    GtkWidget* column = gtk_vbox_new(FALSE, Spacing);
    gtk_container_set_border_width(GTK_CONTAINER(column), 2 * Spacing);
    gtk_box_pack_start(GTK_BOX(gimp_export_dialog_get_content_area(dialog)), column, TRUE, TRUE, 0);

    choosing.Depth = makeDepthBox(image, converted, choices.Depth);
    addLabelled(column, "_Depth:", choosing.Depth);
    gtk_box_pack_start(GTK_BOX(column), choosing.Depth, FALSE, FALSE, 0);
    // With 1 as the fewest bits no depth has too few colours, so a converted image is told only of
    // the depths no display mode shows.
    const std::string leftOut = converted ? whyDepthsLeftOut(1, 0)
                                          : whyDepthsLeftOut(fewestBits(image), colourCount(image));
    if (!leftOut.empty()) {
        GtkWidget* depthsLeftOut = makeNote();
        gtk_label_set_text(GTK_LABEL(depthsLeftOut), ("Not offered: " + leftOut).c_str());
        gtk_box_pack_start(GTK_BOX(column), depthsLeftOut, FALSE, FALSE, 0);
    }

    if (converted) {
        choosing.Background = makeBackgroundButton(choices.Background);
        addLabelled(column, "_Background, what transparency is laid on:", choosing.Background);
        gtk_box_pack_start(GTK_BOX(column), choosing.Background, FALSE, FALSE, 0);
    }

    choosing.Planar = gtk_check_button_new_with_mnemonic("_Planar: stored plane by plane");
    gtk_box_pack_start(GTK_BOX(column), choosing.Planar, FALSE, FALSE, 0);
    choosing.WhyNotPlanar = makeNote();
    gtk_box_pack_start(GTK_BOX(column), choosing.WhyNotPlanar, FALSE, FALSE, 0);

    GtkWidget* fitTitle = gtk_label_new("The display shows it in:");
    gtk_misc_set_alignment(GTK_MISC(fitTitle), 0.0, 0.5);
    gtk_box_pack_start(GTK_BOX(column), fitTitle, FALSE, FALSE, 0);
    choosing.Fit = makeNote();
    gtk_box_pack_start(GTK_BOX(column), choosing.Fit, FALSE, FALSE, 0);

    // Needs every widget of Choosing in place, and sets the first state before the handlers are
    // connected.
    update(choosing);
    g_signal_connect(choosing.Depth, "changed", G_CALLBACK(onChange), &choosing);
    g_signal_connect(choosing.Planar, "toggled", G_CALLBACK(onPlanarToggled), &choosing);
    if (converted)
        g_signal_connect(choosing.Background, "color-changed", G_CALLBACK(onChange), &choosing);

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
    // Each pass is one press of OK. Tags that do not parse bring the same dialog back with the
    // text as typed, and any other response ends the loop with choices untouched.
    while (gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK) {
        std::vector<kt9::Tag> parsed;
        std::string why;
        if (!parseTags(textOf(tags), parsed, why)) {
            g_message("%s", why.c_str());
            continue;
        }
        choices.Depth = depthOf(choosing.Depth);
        // Read from the button, not from WantsPlanar, so a wish for planes that the depth or width
        // rules out is not handed back.
        choices.Planar = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(choosing.Planar)) != FALSE;
        choices.Tags = std::move(parsed);
        if (converted) choices.Background = colourOf(choosing.Background);
        accepted = true;
        break;
    }
    // Destroys the widgets inside the dialog too, so nothing may be read from them after this.
    gtk_widget_destroy(dialog);
    return accepted;
}

}  // namespace kt9gimp
