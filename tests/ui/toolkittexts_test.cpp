// The toolkit's own dialogs, made as the programs make them, read Japanese
// under the Japanese locale: the labels the toolkit gives its controls (what
// the Windows build draws) and what GTK shows for them (its stock buttons are
// labelled from GTK's own catalogue).
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include "tests/support/findwindow.h"
#include "tests/support/tempfolder.h"
#include "ui/progresswait.h"
#include "ui/toolkittexts.h"

namespace {

// A label without its mnemonic: "キャンセル(_C)", "&Cancel", "OK (&O)".
std::string WithoutMnemonic(std::string label)
{
    for (const char* marker : {"(_", "(&"}) {
        const auto at = label.find(marker);
        if (at != std::string::npos && label.find(')', at) == at + 3)
            label.erase(at, 4);
    }
    std::string out;
    for (char c : label)
        if (c != '_' && c != '&')
            out += c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// English: ASCII letters and nothing but ASCII. "OK" is what Japanese
// Windows itself shows on its buttons.
bool IsEnglish(const std::string& label)
{
    const std::string text = WithoutMnemonic(label);
    bool letters = false;
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
        letters = letters || std::isalpha(c);
    }
    return letters && text != "OK";
}

// What GTK shows on and in widget and its children.
void CollectShown(GtkWidget* widget, std::vector<std::string>& out)
{
    if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget))) {
        const char* label = gtk_button_get_label(GTK_BUTTON(widget));
        GtkStockItem stock;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (gtk_button_get_use_stock(GTK_BUTTON(widget)) && gtk_stock_lookup(label, &stock))
            label = stock.label;
        G_GNUC_END_IGNORE_DEPRECATIONS
        out.emplace_back(label);
        return;
    }
    if (GTK_IS_LABEL(widget))
        out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) { CollectShown(child, *static_cast<std::vector<std::string>*>(data)); },
            &out);
}

// The toolkit's labels of its buttons and texts below window.
std::vector<std::string> ToolkitLabels(wxWindow* window)
{
    std::vector<std::string> out;
    std::vector<wxButton*> buttons;
    CollectWindows(window, buttons);
    for (wxButton* button : buttons)
        out.push_back(button->GetLabel().utf8_string());
    std::vector<wxStaticText*> texts;
    CollectWindows(window, texts);
    for (wxStaticText* text : texts)
        out.push_back(text->GetLabel().utf8_string());
    return out;
}

void ExpectJapanese(const std::vector<std::string>& labels, const char* where)
{
    EXPECT_FALSE(labels.empty()) << where;
    for (const std::string& label : labels)
        EXPECT_FALSE(IsEnglish(label)) << where << ": \"" << label << "\"";
}

class ToolkitTextsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The locale the demo and the Windows player's view run under;
        // scripts/setup.sh makes it.
        s_japanese = std::setlocale(LC_ALL, "ja_JP.UTF-8") != nullptr;
        // An empty program folder: the system's catalogue.
        s_folder = std::make_unique<test_support::TempFolder>("veltra-toolkittexts-");
        s_loaded = s_folder->Made() && LoadToolkitTexts(wxString::FromUTF8(s_folder->Utf8()));
    }
    static void TearDownTestSuite()
    {
        std::setlocale(LC_ALL, "C");
        s_folder.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_japanese) << "no ja_JP.UTF-8 locale: scripts/setup.sh makes it";
        ASSERT_TRUE(s_loaded) << "no Japanese catalogue of the toolkit (Debian's wx3.2-i18n)";
    }

    static inline bool s_japanese = false;
    static inline bool s_loaded = false;
    static inline std::unique_ptr<test_support::TempFolder> s_folder;
};

TEST_F(ToolkitTextsTest, TheCatalogueTranslatesTheStockLabels)
{
    EXPECT_EQ(WithoutMnemonic(wxGetStockLabel(wxID_CANCEL).utf8_string()), "キャンセル");
    EXPECT_EQ(WithoutMnemonic(wxGetStockLabel(wxID_YES).utf8_string()), "はい");
    EXPECT_EQ(WithoutMnemonic(wxGetStockLabel(wxID_NO).utf8_string()), "いいえ");
}

TEST_F(ToolkitTextsTest, TheGenericDialogsReadJapanese)
{
    wxArrayString choices;
    choices.Add(wxS("2027/01/04 10:00:00"));
    // The backup chooser of the save data manager.
    auto* chooser = new wxSingleChoiceDialog(nullptr, wxS("復元するバックアップを選んでください。"),
                                             wxS("バックアップから復元"), choices);
    // The progress display of every wait.
    auto* progress = new ProgressDisplay(wxS("サインイン中です"), wxS("現在サインイン中です。"), nullptr);
    for (wxWindow* window : {static_cast<wxWindow*>(chooser), static_cast<wxWindow*>(progress)}) {
        window->Show();
        ExpectJapanese(ToolkitLabels(window), "the toolkit's labels");
        std::vector<std::string> shown;
        CollectShown(window->GetHandle(), shown);
        ExpectJapanese(shown, "what GTK shows");
        window->Destroy();
    }
    wxTheApp->ProcessIdle();
}

// The message boxes are GTK's own dialogs: read while they run.
TEST_F(ToolkitTextsTest, TheMessageBoxesReadJapanese)
{
    for (long buttons : {long(wxOK), long(wxYES_NO), long(wxOK | wxCANCEL), long(wxYES_NO | wxCANCEL)}) {
        std::vector<std::string> shown;
        const guint source = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                GList* windows = gtk_window_list_toplevels();
                for (GList* item = windows; item; item = item->next) {
                    auto* widget = GTK_WIDGET(item->data);
                    if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_visible(widget))
                        continue;
                    CollectShown(gtk_dialog_get_action_area(GTK_DIALOG(widget)), *static_cast<std::vector<std::string>*>(data));
                    gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
                }
                g_list_free(windows);
                return G_SOURCE_CONTINUE;
            },
            &shown);
        wxMessageDialog(nullptr, wxS("よろしいですか？"), wxS("確認"), buttons).ShowModal();
        g_source_remove(source);
        ExpectJapanese(shown, "a message box's buttons");
    }
}

} // namespace
