/*
 * Passes names, descriptions and the dialog role to ATK and reads name and role back. On GTK each
 * call first turns the window into its ATK object through AccessibleOf; when that gives null, the
 * setters do nothing and the getters return an empty string. Other builds behave that way
 * throughout.
 */
#include "ui/accessiblenames.h"

#include <wx/toplevel.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>

namespace {

// The ATK object of the native widget a screen reader reaches: the inner
// widget of a scrolled or composite window where the toolkit has one.
AtkObject* AccessibleOf(wxWindow* control)
{
    // A window without a native widget yet gives null too, so a name set before the control is
    // created is silently lost.
    GtkWidget* widget = control ? static_cast<GtkWidget*>(control->GetHandle()) : nullptr;
    if (!widget)
        return nullptr;
    // A scrolled window that has no child stays the target itself.
    if (GTK_IS_SCROLLED_WINDOW(widget)) {
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)))
            widget = child;
    }
    return gtk_widget_get_accessible(widget);
}

} // namespace

void SetAccessibleName(wxWindow* control, const wxString& name)
{
    if (AtkObject* accessible = AccessibleOf(control))
        atk_object_set_name(accessible, name.utf8_str());
}

void SetAccessibleDescription(wxWindow* control, const wxString& description)
{
    if (AtkObject* accessible = AccessibleOf(control))
        atk_object_set_description(accessible, description.utf8_str());
}

void AnnounceAsDialog(wxTopLevelWindow* window)
{
    if (AtkObject* accessible = AccessibleOf(window))
        atk_object_set_role(accessible, ATK_ROLE_DIALOG);
}

wxString AccessibleNameOf(wxWindow* control)
{
    AtkObject* accessible = AccessibleOf(control);
    const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
    return name ? wxString::FromUTF8(name) : wxString();
}

wxString AccessibleRoleOf(wxWindow* control)
{
    // atk_role_get_name gives the untranslated name, so the result does not vary with the user's
    // language.
    AtkObject* accessible = AccessibleOf(control);
    return accessible ? wxString::FromUTF8(atk_role_get_name(atk_object_get_role(accessible))) : wxString();
}

#else

void SetAccessibleName(wxWindow*, const wxString&) {}
void SetAccessibleDescription(wxWindow*, const wxString&) {}
void AnnounceAsDialog(wxTopLevelWindow*) {}
wxString AccessibleNameOf(wxWindow*)
{
    return wxString();
}
wxString AccessibleRoleOf(wxWindow*)
{
    return wxString();
}

#endif
