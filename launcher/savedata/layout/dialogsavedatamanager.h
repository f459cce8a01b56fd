#pragma once
// Layout of the save data manager, kept in the form a dialog designer
// generates: controls, one sizer and one overridable handler per connected
// event whose default passes the event on. Behaviour lives in
// dialogSaveDataManagerEx.

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

class dialogSaveDataManager : public wxDialog {
public:
    dialogSaveDataManager(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxS("データ管理"),
                          const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                          long style = wxDEFAULT_DIALOG_STYLE, const wxString& name = wxS("dialog"));
    ~dialogSaveDataManager() override;

protected:
    wxStaticText* m_lastUpdateText;
    wxButton* m_uploadButton;
    wxButton* m_downloadButton;
    wxButton* m_resetButton;
    wxButton* m_moveButton;
    wxButton* m_recoverButton;
    wxButton* m_closeButton;

    virtual void OnPushUpload(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPushDownload(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPushReset(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPushLocalMove(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPushRecover(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPushClose(wxCommandEvent& event) { event.Skip(); }
};
