#pragma once
// Layout of the settings dialog, kept in the form a dialog designer
// generates: a notebook with the pages "起動設定", "ゲーム設定" and "音量設定"
// (the behaviour class adds "入力設定"), the buttons "保存" and "終了", and
// one overridable handler per connected event whose default passes the event
// on. Behaviour lives in ConfigDialog.

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class dialogConfigBase : public wxDialog {
public:
    dialogConfigBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxS("環境設定"),
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                     long style = wxDEFAULT_DIALOG_STYLE | wxTAB_TRAVERSAL);
    ~dialogConfigBase() override;

protected:
    wxNotebook* m_notebook;

    // "起動設定"
    wxPanel* m_pageStartup;
    wxRadioButton* m_radioWindow;
    wxChoice* m_choiceWindowSize;
    wxRadioButton* m_radioFullscreen;
    wxStaticText* m_textWindowSizeNote;
    wxRadioBox* m_radioScreenSaver;
    wxRadioBox* m_radioFrameRate;
    wxRadioBox* m_radioTexture;
    wxRadioBox* m_radioMovie;
    wxTextCtrl* m_textSnapshotPath;
    wxButton* m_buttonSelectFolder;
    wxButton* m_buttonOpenFolder;

    // "ゲーム設定"
    wxPanel* m_pageGame;
    wxRadioBox* m_radioMinimap;
    wxSlider* m_sliderGameSpeed;
    wxTextCtrl* m_textGameSpeed;
    wxRadioBox* m_radioRuby;
    wxRadioBox* m_radioVoiceWait;
    wxCheckBox* m_checkIDashSkewSwap;
    wxRadioButton* m_radioHudFull;
    wxRadioButton* m_radioHudMini;
    wxCheckBox* m_checkEquipAlways;

    // "音量設定"
    wxPanel* m_pageVolume;
    wxSlider* m_sliderBgm;
    wxSlider* m_sliderSe;
    wxSlider* m_sliderVoice;
    wxSlider* m_sliderAdvVoice;

    wxButton* m_buttonSave;
    wxButton* m_buttonQuit;

    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnIdle(wxIdleEvent& event) { event.Skip(); }
    virtual void OnRadioWindow(wxCommandEvent& event) { event.Skip(); }
    virtual void OnRadioFullscreen(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSelectSnapshotFolder(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOpenSnapshotFolder(wxCommandEvent& event) { event.Skip(); }
    virtual void UpdateSlider(wxScrollEvent& event) { event.Skip(); }
    virtual void KillFocusGameSpeed(wxFocusEvent& event) { event.Skip(); }
    virtual void OnTextGameSpeed(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSave(wxCommandEvent& event) { event.Skip(); }
    virtual void OnQuit(wxCommandEvent& event) { event.Skip(); }

private:
    void BuildStartupPage();
    void BuildGamePage();
    void BuildVolumePage();
    // One "label  slider" row of the volume page.
    wxSlider* AddVolumeSlider(wxSizer* sizer, const wxString& label);
};
