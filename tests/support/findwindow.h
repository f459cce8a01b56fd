#pragma once
// Finding a window's controls as the player does: by the text on them or
// beside them, not by the members that hold them.

#include <vector>

#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/window.h>

// Every control of type T below root, in creation order.
template <class T>
void CollectWindows(wxWindow* root, std::vector<T*>& out)
{
    for (wxWindow* child : root->GetChildren()) {
        if (T* match = dynamic_cast<T*>(child))
            out.push_back(match);
        CollectWindows(child, out);
    }
}

// The first control of type T below root; null when there is none.
template <class T>
T* FindFirst(wxWindow* root)
{
    std::vector<T*> found;
    CollectWindows(root, found);
    return found.empty() ? nullptr : found.front();
}

// The control of type T below root that shows this label (a button, a check
// box, a radio button, the title of a radio box); null when there is none.
template <class T>
T* FindLabelled(wxWindow* root, const wxString& label)
{
    std::vector<T*> controls;
    CollectWindows(root, controls);
    for (T* control : controls)
        if (control->GetLabel() == label)
            return control;
    return nullptr;
}

// The first control of type T after the text label among its siblings (a
// slider under its name); null when there is none.
template <class T>
T* FindAfterText(wxWindow* root, const wxString& label)
{
    wxStaticText* text = FindLabelled<wxStaticText>(root, label);
    if (!text)
        return nullptr;
    bool after = false;
    for (wxWindow* sibling : text->GetParent()->GetChildren()) {
        if (sibling == text)
            after = true;
        else if (T* match = after ? dynamic_cast<T*>(sibling) : nullptr)
            return match;
    }
    return nullptr;
}

// The first control of type T inside the group box with this title.
template <class T>
T* FindInBox(wxWindow* root, const wxString& title)
{
    wxStaticBox* box = FindLabelled<wxStaticBox>(root, title);
    return box ? FindFirst<T>(box) : nullptr;
}
