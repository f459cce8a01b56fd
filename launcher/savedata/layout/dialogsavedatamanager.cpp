/*
 * Lays out a status line above a column of six buttons and binds each button to a virtual handler
 * whose default passes the click on. A derived class overrides those handlers and later replaces
 * the status text, enables and disables the buttons. The dialog is fitted once here, to the texts
 * present at construction.
 */
#include "launcher/savedata/layout/dialogsavedatamanager.h"

#include <wx/sizer.h>

#include "ui/accessiblenames.h"

dialogSaveDataManager::dialogSaveDataManager(wxWindow* parent, wxWindowID id, const wxString& title,
                                             const wxPoint& pos, const wxSize& size, long style,
                                             const wxString& name)
    : wxDialog(parent, id, title, pos, size, style, name)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* sizer = new wxBoxSizer(wxVERTICAL);

    // The date is a sample that gives the dialog its first width; a longer text set later needs
    // the dialog to be resized, as Fit is not repeated here.
    m_lastUpdateText = new wxStaticText(this, wxID_ANY, wxS("最終更新日：2012-03-15 00:00:00"));
    m_lastUpdateText->Wrap(-1);
    sizer->Add(m_lastUpdateText, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    // The buttons fill the width, which centres them too: this toolkit
    // refuses a centring flag beside wxEXPAND in a box sizer.
    m_uploadButton = new wxButton(this, wxID_ANY, wxS("クラウドアップロード"));
    sizer->Add(m_uploadButton, 0, wxALL | wxEXPAND, 5);
    m_downloadButton = new wxButton(this, wxID_ANY, wxS("クラウドダウンロード"));
    sizer->Add(m_downloadButton, 0, wxALL | wxEXPAND, 5);
    m_resetButton = new wxButton(this, wxID_ANY, wxS("ローカルデータ初期化"));
    sizer->Add(m_resetButton, 0, wxALL | wxEXPAND, 5);
    m_moveButton = new wxButton(this, wxID_ANY, wxS("別ユーザーデータの移動"));
    sizer->Add(m_moveButton, 0, wxALL | wxEXPAND, 5);
    m_recoverButton = new wxButton(this, wxID_ANY, wxS("不明ユーザデータの復旧"));
    sizer->Add(m_recoverButton, 0, wxALL | wxEXPAND, 5);
    m_closeButton = new wxButton(this, wxID_ANY, wxS("閉じる"));
    sizer->Add(m_closeButton, 0, wxALL | wxEXPAND, 5);

    // The sizer must be set before Layout and Fit, which work out the size from the finished
    // column.
    SetSizer(sizer);
    Layout();
    sizer->Fit(this);
    Centre(wxBOTH);
    // Esc does what "閉じる" does.
    SetEscapeId(m_closeButton->GetId());
    AnnounceAsDialog(this);

    // Binding pointers to virtual members makes a click reach the derived class's override;
    // binding again there would run it twice.
    m_uploadButton->Bind(wxEVT_BUTTON, &dialogSaveDataManager::OnPushUpload, this);
    m_downloadButton->Bind(wxEVT_BUTTON, &dialogSaveDataManager::OnPushDownload, this);
    m_resetButton->Bind(wxEVT_BUTTON, &dialogSaveDataManager::OnPushReset, this);
    m_moveButton->Bind(wxEVT_BUTTON, &dialogSaveDataManager::OnPushLocalMove, this);
    m_recoverButton->Bind(wxEVT_BUTTON, &dialogSaveDataManager::OnPushRecover, this);
    m_closeButton->Bind(wxEVT_BUTTON, &dialogSaveDataManager::OnPushClose, this);
}

dialogSaveDataManager::~dialogSaveDataManager() = default;
