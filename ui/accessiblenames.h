#pragma once
// Names and descriptions for a screen reader. A control with a label of its
// own (a button, a check box) is announced by it; these are for the rest: a
// field beside its label, a slider, a picture, a tab list. On GTK they are
// set through ATK (the toolkit is built there without its own accessibility
// layer); elsewhere the calls do nothing yet.

#include <wx/string.h>

class wxTopLevelWindow;
class wxWindow;

void SetAccessibleName(wxWindow* control, const wxString& name);
void SetAccessibleDescription(wxWindow* control, const wxString& description);
// Announces window as a dialog (the toolkit's dialogs are plain windows to ATK).
void AnnounceAsDialog(wxTopLevelWindow* window);

// What a screen reader is told: the name and the role's name ("push button",
// "dialog"); empty where the platform gives none.
wxString AccessibleNameOf(wxWindow* control);
wxString AccessibleRoleOf(wxWindow* control);
