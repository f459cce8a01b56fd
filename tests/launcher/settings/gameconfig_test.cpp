// "config.ini" through SettingIniData: every key, default and conversion,
// with real files in the signed-in user's folder.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <wx/debug.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "common/valuestore.h"
#include "launcher/settings/gameconfig.h"
#include "platform/system.h"
#include "tests/launcher/settings/settingsfixture.h"

namespace {

// The same name is built into ConfigPath(), so what WriteConfig puts down is what LoadIniFile
// reads, and ReadConfig sees what SaveIniFile wrote. Change both together.
const char kConfig[] = "config.ini";

// A plain byte search with no line logic. A part that spans several lines therefore also pins
// their order and shows that nothing stands between them.
bool Contains(const std::string& bytes, const std::string& part)
{
    return bytes.find(part) != std::string::npos;
}

// A record holding every default of the file's table.
void ExpectDefaults(const SettingIniData& d)
{
    EXPECT_FALSE(d.m_fullscreen);
    EXPECT_EQ(d.m_screenWidth, 1280);
    EXPECT_EQ(d.m_screenHeight, 720);
    EXPECT_TRUE(d.m_screenSaverCancel);
    EXPECT_EQ(d.m_frameSkip, 0);
    EXPECT_EQ(d.m_fontTexType, 1);
    EXPECT_EQ(d.m_actorTexType, 1);
    EXPECT_EQ(d.m_movieQuality, 1);
    EXPECT_EQ(d.m_bgmVolume, 20);
    EXPECT_EQ(d.m_seVolume, 40);
    EXPECT_EQ(d.m_voiceVolume, 80);
    // The index is the number in the key's name: keys[0] is Key-0=120 and keys[13] is Key-13=17.
    // The pads follow the same rule, from Pad-0=128 to Pad-13=8.
    const std::array<std::int32_t, 14> keys = {120, 123, 125, 122, 30, 43, 29, 44, 15, 1, 16, 2, 56, 17};
    const std::array<std::int32_t, 14> pads = {128, 129, 130, 131, 0, 1, 2, 3, 6, 4, 7, 5, 9, 8};
    EXPECT_EQ(d.m_keyBind, keys);
    EXPECT_EQ(d.m_padBind, pads);
    EXPECT_FALSE(d.m_iDashSkewSwap);
    EXPECT_TRUE(d.m_remindSelect);
    EXPECT_TRUE(d.m_showSukimaList);
    EXPECT_TRUE(d.m_helpShowing);
    EXPECT_EQ(d.m_minimapPosition, 2);
    EXPECT_EQ(d.m_gameSpeed, 1.0f);
    EXPECT_TRUE(d.m_hudVerbose);
    EXPECT_TRUE(d.m_hudEquipAlways);
    // Asked for at the moment of the check, because the answer depends on the user's folders,
    // which the fixture moves into a temporary home.
    EXPECT_EQ(d.m_snapshotPath, DefaultSnapshotPath());
    EXPECT_EQ(d.m_advVoiceVolume, 80);
    EXPECT_TRUE(d.m_voiceWait);
    EXPECT_TRUE(d.m_showRuby);
}

// One row of FileRules: the bytes before loading, a check of the loaded record, and what the saved
// file must and must not hold.
struct FileRuleCase {
    const char* label;
    const char* before; // nullptr: no file; "{FOLDER}" stands for a folder that exists
    // Runs between the load and the save, so it sees the values as they came out of the file.
    std::function<void(const SettingIniData&)> loaded;
    // Byte strings the file holds after loading and saving without change.
    std::vector<std::string> saved;
    // Compared as written, without replacing "{FOLDER}". The empty default lets a row leave it
    // out.
    std::vector<std::string> notSaved = {};
};

class GameConfigTest : public SettingsTest {};

TEST_F(GameConfigTest, FileRules)
{
    // A Japanese folder name: the file holds it in code page 932.
    const wxString folder = MakeFolder(wxS("スクリーンショット"));
    std::string folderBytes;
    // The rows with "{FOLDER}" need these bytes, so a name that cannot be converted ends the test
    // here instead of failing later in a confusing place.
    ASSERT_TRUE(platform::WideToCp932(folder.ToStdWstring(), folderBytes));
    const FileRuleCase cases[] = {
        {"missing file: every default, sections in file order",
         nullptr,
         ExpectDefaults,
         {"[Graphics]\r\nFullscreen=False\r\nScreenWidth=1280\r\nScreenHeight=720\r\nScreenSaverCancel=True\r\n"
          "FrameSkip=0\r\nFontTexType=1\r\nActorTexType=1\r\nMovieQuality=1\r\n"
          "[Sound]\r\nBGMVolume=20\r\nSEVolume=40\r\nVoiceVolume=80\r\n"
          "[Key]\r\nKey-0=120\r\nKey-1=123\r\n",
          "Key-13=17\r\nPad-0=128\r\n",
          "Pad-13=8\r\n[GameConfig]\r\nIDashSkewSwap=False\r\nRemindSelect=True\r\nShowSukimaList=True\r\n"
          "HelpShowing=True\r\nMinimapPosition=2\r\nGameSpeed=1.000000\r\nHUDVerbose=True\r\nHUDEquipAlways=True\r\n"
          "SnapshotPath=",
          "[Adventure]\r\nVoiceVolume=80\r\nVoiceWait=True\r\nShowRuby=True\r\n"}},
        {"Booleans are exactly \"True\"",
         "[Graphics]\r\nFullscreen=true\r\nScreenSaverCancel=TRUE\r\n[GameConfig]\r\nIDashSkewSwap=True\r\n"
         "HUDVerbose=1\r\n",
         [](const SettingIniData& d) {
             // "true", "TRUE" and "1" all load as false. ScreenSaverCancel and HUDVerbose default
             // to True, so false there shows that the value was read and turned down, not that the
             // key was passed over. Saving then writes the plain "False".
             EXPECT_FALSE(d.m_fullscreen);
             EXPECT_FALSE(d.m_screenSaverCancel);
             EXPECT_TRUE(d.m_iDashSkewSwap);
             EXPECT_FALSE(d.m_hudVerbose);
         },
         {"Fullscreen=False\r\n", "ScreenSaverCancel=False\r\n", "IDashSkewSwap=True\r\n", "HUDVerbose=False\r\n"}},
        {"GameSpeed 0 loads as 1.5",
         "[GameConfig]\r\nGameSpeed=0\r\n",
         [](const SettingIniData& d) { EXPECT_EQ(d.m_gameSpeed, 1.5f); },
         {"GameSpeed=1.500000\r\n"}},
        {"GameSpeed -2 loads as 1.5",
         "[GameConfig]\r\nGameSpeed=-2\r\n",
         [](const SettingIniData& d) { EXPECT_EQ(d.m_gameSpeed, 1.5f); },
         {"GameSpeed=1.500000\r\n"}},
        {"GameSpeed that is no number loads as 1.5",
         "[GameConfig]\r\nGameSpeed=abc\r\n",
         [](const SettingIniData& d) { EXPECT_EQ(d.m_gameSpeed, 1.5f); },
         {"GameSpeed=1.500000\r\n"}},
        {"GameSpeed too large for the member loads as 1.5",
         "[GameConfig]\r\nGameSpeed=1e300\r\n",
         [](const SettingIniData& d) { EXPECT_EQ(d.m_gameSpeed, 1.5f); },
         {"GameSpeed=1.500000\r\n"}},
        {"GameSpeed 2.25",
         "[GameConfig]\r\nGameSpeed=2.25\r\n",
         [](const SettingIniData& d) { EXPECT_EQ(d.m_gameSpeed, 2.25f); },
         {"GameSpeed=2.250000\r\n"}},
        {"GameSpeed with text after the number",
         "[GameConfig]\r\nGameSpeed=0.5x\r\n",
         [](const SettingIniData& d) { EXPECT_EQ(d.m_gameSpeed, 0.5f); },
         {"GameSpeed=0.500000\r\n"}},
        {"SnapshotPath of a missing folder falls back to the default",
         "[GameConfig]\r\nSnapshotPath=/no/such/folder\r\n",
         [](const SettingIniData& d) { EXPECT_EQ(d.m_snapshotPath, DefaultSnapshotPath()); },
         {},
         {"/no/such/folder"}},
        {"SnapshotPath of an existing folder with a Japanese name",
         "[GameConfig]\r\nSnapshotPath={FOLDER}\r\n",
         [folder](const SettingIniData& d) { EXPECT_EQ(d.m_snapshotPath, folder); },
         {"SnapshotPath={FOLDER}\r\n"}},
        {"the two VoiceVolume keys stay apart",
         "[Sound]\r\nVoiceVolume=55\r\n[Adventure]\r\nVoiceVolume=66\r\n",
         [](const SettingIniData& d) {
             // Both values differ from the shared default of 80 and from each other, so a mix-up
             // of the two sections or a key that was not read would show.
             EXPECT_EQ(d.m_voiceVolume, 55);
             EXPECT_EQ(d.m_advVoiceVolume, 66);
         },
         {"[Sound]\r\nVoiceVolume=55\r\n", "[Adventure]\r\nVoiceVolume=66\r\n"}},
        {"comments, unknown keys and sections kept",
         "; my settings\r\n[Graphics]\r\nUnknownKey=9\r\n\r\n[Mods]\r\nx=1\r\n",
         ExpectDefaults,
         {"; my settings\r\n[Graphics]\r\nUnknownKey=9\r\nFullscreen=False\r\n", "\r\n[Mods]\r\nx=1\r\n[Sound]"}},
        {"LF file stays LF",
         "[Sound]\nBGMVolume=35\n",
         [](const SettingIniData& d) { EXPECT_EQ(d.m_bgmVolume, 35); },
         {"[Sound]\nBGMVolume=35\nSEVolume=40\n"},
         {"\r\n"}},
        {"file without a trailing line break",
         "[Sound]\r\nBGMVolume=35",
         [](const SettingIniData& d) { EXPECT_EQ(d.m_bgmVolume, 35); },
         {"[Sound]\r\nBGMVolume=35\r\nSEVolume=40\r\n"}},
        {"options the launcher does not show are carried through",
         "[GameConfig]\r\nRemindSelect=False\r\nShowSukimaList=False\r\nHelpShowing=False\r\n",
         [](const SettingIniData& d) {
             // All three default to True, so False can only have come from the file.
             EXPECT_FALSE(d.m_remindSelect);
             EXPECT_FALSE(d.m_showSukimaList);
             EXPECT_FALSE(d.m_helpShowing);
         },
         {"RemindSelect=False\r\nShowSukimaList=False\r\nHelpShowing=False\r\n"}},
        {"bytes that are no text load, and stay",
         "\x01\xff\x83garbage\r\n[Sound\r\nSEVolume=\x85\x40\r\n[Sound]\r\nBGMVolume=35\r\nVoice\r\n",
         [](const SettingIniData& d) {
             // "[Sound" without its closing bracket opens no section, so the SEVolume line below
             // it does not count and the member keeps its default of 40. BGMVolume comes from the
             // proper section. On saving, the broken lines stay and the absent SEVolume is added
             // at the end of that section, after "Voice".
             EXPECT_EQ(d.m_bgmVolume, 35);
             EXPECT_EQ(d.m_seVolume, 40);
         },
         {"\x01\xff\x83garbage\r\n[Sound\r\nSEVolume=\x85\x40\r\n[Sound]\r\nBGMVolume=35\r\nVoice\r\n"
          "SEVolume=40\r\n"}},
        {"integers from their leading digits, out of range as they are",
         "[Graphics]\r\nScreenWidth=1600px\r\nScreenHeight=-5\r\n[Key]\r\nKey-3=200\r\nPad-0=41\r\n",
         [](const SettingIniData& d) {
             // "1600px" gives 1600, and the save writes the number without the "px". The values
             // -5, 200 and 41 come through without being limited to a range.
             EXPECT_EQ(d.m_screenWidth, 1600);
             EXPECT_EQ(d.m_screenHeight, -5);
             EXPECT_EQ(d.m_keyBind[3], 200);
             EXPECT_EQ(d.m_padBind[0], 41);
         },
         {"ScreenWidth=1600\r\nScreenHeight=-5\r\n", "Key-3=200\r\n", "Pad-0=41\r\n"}},
    };
    // The rows share one user folder, so each starts by clearing what the row before it saved. A
    // failed ASSERT returns from the whole test, and the remaining rows then do not run.
    for (const FileRuleCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, the row that has no file would load the one saved by an earlier row.
        if (ConfigExists())
            wxRemoveFile(ConfigPath());
        // Takes the text by value and replaces the first "{FOLDER}" only, so a row may use it once
        // in each string. The replacement is in code page 932 bytes, as in the file.
        auto withFolder = [&](std::string text) {
            const std::string token = "{FOLDER}";
            const std::size_t at = text.find(token);
            if (at != std::string::npos)
                text.replace(at, token.size(), folderBytes);
            return text;
        };
        // A null text means that no file is written at all, which is a different case from an
        // empty file.
        if (c.before)
            WriteConfig(withFolder(c.before));
        SettingIniData data;
        // Loading succeeds for a missing file too: the first row gets its defaults this way.
        ASSERT_TRUE(data.LoadIniFile(kConfig));
        c.loaded(data);
        wxString error;
        ASSERT_TRUE(data.SaveIniFile(kConfig, &error)) << error.utf8_string();
        const std::string after = ReadConfig();
        for (const std::string& part : c.saved)
            EXPECT_TRUE(Contains(after, withFolder(part))) << "missing: " << part << "\nfile:\n" << after;
        for (const std::string& part : c.notSaved)
            EXPECT_FALSE(Contains(after, part)) << "present: " << part;
        // What was saved loads as the same record.
        SettingIniData again;
        // A value corrected on loading has to settle after one save: GameSpeed=1e300 loads as 1.5,
        // is saved as 1.500000 and loads as 1.5 again.
        ASSERT_TRUE(again.LoadIniFile(kConfig));
        EXPECT_TRUE(again == data);
    }
}

TEST_F(GameConfigTest, DefaultSnapshotFolderFollowsTheUsersPicturesFolder)
{
#ifndef __WXMSW__
    const wxString home = m_temporaryHome.Path("home");
    const wxString userDirs = m_temporaryHome.Path("config") + wxFILE_SEP_PATH + "user-dirs.dirs";
    // An ofstream does not make missing folders, so without this the user-dirs file would silently
    // not be written and the later checks would still see ~/Pictures.
    wxFileName::Mkdir(m_temporaryHome.Path("config"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);

    // No user-dirs file: ~/Pictures, made when missing.
    EXPECT_EQ(DefaultSnapshotPath(), home + "/Pictures/Mireholt-Quenwick-");
    // The test did not make this folder. The call to DefaultSnapshotPath() above did, so the order
    // of the two checks matters.
    EXPECT_TRUE(wxDirExists(home + "/Pictures"));

    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next call. The comment line in front must be skipped and $HOME replaced by the home
    // folder.
    std::ofstream(userDirs.fn_str()) << "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    // The answer changes with the file inside one process, so the folder must be looked up on each
    // call and not remembered. The result is the folder plus the beginning of a file name, not a
    // bare folder.
    EXPECT_EQ(DefaultSnapshotPath(), home + "/Bilder/Mireholt-Quenwick-");
    EXPECT_TRUE(wxDirExists(home + "/Bilder"));

    // A full path outside the usual place, written without $HOME, is taken as it stands.
    const wxString absolute = MakeFolder("elsewhere");
    std::ofstream(userDirs.fn_str()) << "XDG_PICTURES_DIR=\"" << absolute.utf8_string() << "\"\n";
    EXPECT_EQ(DefaultSnapshotPath(), absolute + "/Mireholt-Quenwick-");

    // The folder turned off (set to the home folder): the game's own folder.
    std::ofstream(userDirs.fn_str()) << "XDG_PICTURES_DIR=\"$HOME/\"\n";
    EXPECT_EQ(DefaultSnapshotPath(), "./snapshot/");
#endif
}

// A Pictures folder whose name code page 932 cannot write counts as none, so
// the settings can still be saved.
TEST_F(GameConfigTest, APicturesFolderTheFileCannotNameFallsBackToTheGamesFolder)
{
#ifndef __WXMSW__
    const wxString userDirs = m_temporaryHome.Path("config") + wxFILE_SEP_PATH + "user-dirs.dirs";
    wxFileName::Mkdir(m_temporaryHome.Path("config"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    // The folder exists and can be used, so its name, with an "á" that code page 932 lacks, is the
    // one reason left for the fallback.
    const wxString pictures = MakeFolder(wxString::FromUTF8("Imágenes"));
    std::ofstream(userDirs.fn_str()) << "XDG_PICTURES_DIR=\"" << pictures.utf8_string() << "\"\n";
    EXPECT_EQ(DefaultSnapshotPath(), "./snapshot/");
    SettingIniData data;
    // No config.ini has been written, so the snapshot path of this record is the default just
    // checked.
    ASSERT_TRUE(data.LoadIniFile(kConfig));
    wxString error;
    // With the Pictures path in the record this save would fail, as it does for the "café" folder
    // in the failed save test below.
    EXPECT_TRUE(data.SaveIniFile(kConfig, &error)) << error.utf8_string();
    EXPECT_TRUE(Contains(ReadConfig(), "SnapshotPath=./snapshot/\r\n"));
#else
    GTEST_SKIP() << "the Pictures folder comes from the system here";
#endif
}

TEST_F(GameConfigTest, CopiesAndComparesEveryMember)
{
    SettingIniData loaded;
    ASSERT_TRUE(loaded.LoadIniFile(kConfig));
    const SettingIniData copy = loaded;
    EXPECT_TRUE(copy == loaded);
    EXPECT_FALSE(copy != loaded);

    // One change for each member, so a new member needs a line here. The two arrays are changed at
    // their first and last index, which catches a comparison that stops early. The speed grows by
    // 0.000001; near 1.0 a float moves in steps of about 0.00000012, so the value really changes
    // and the comparison must be exact.
    const std::vector<std::function<void(SettingIniData&)>> changes = {
        [](SettingIniData& d) { d.m_fullscreen = !d.m_fullscreen; },
        [](SettingIniData& d) { d.m_screenWidth += 1; },
        [](SettingIniData& d) { d.m_screenHeight += 1; },
        [](SettingIniData& d) { d.m_screenSaverCancel = !d.m_screenSaverCancel; },
        [](SettingIniData& d) { d.m_frameSkip += 1; },
        [](SettingIniData& d) { d.m_fontTexType += 1; },
        [](SettingIniData& d) { d.m_actorTexType += 1; },
        [](SettingIniData& d) { d.m_movieQuality += 1; },
        [](SettingIniData& d) { d.m_bgmVolume += 1; },
        [](SettingIniData& d) { d.m_seVolume += 1; },
        [](SettingIniData& d) { d.m_voiceVolume += 1; },
        [](SettingIniData& d) { d.m_keyBind[0] += 1; },
        [](SettingIniData& d) { d.m_keyBind[13] += 1; },
        [](SettingIniData& d) { d.m_padBind[0] += 1; },
        [](SettingIniData& d) { d.m_padBind[13] += 1; },
        [](SettingIniData& d) { d.m_iDashSkewSwap = !d.m_iDashSkewSwap; },
        [](SettingIniData& d) { d.m_remindSelect = !d.m_remindSelect; },
        [](SettingIniData& d) { d.m_showSukimaList = !d.m_showSukimaList; },
        [](SettingIniData& d) { d.m_helpShowing = !d.m_helpShowing; },
        [](SettingIniData& d) { d.m_minimapPosition += 1; },
        [](SettingIniData& d) { d.m_gameSpeed += 0.000001f; },
        [](SettingIniData& d) { d.m_hudVerbose = !d.m_hudVerbose; },
        [](SettingIniData& d) { d.m_hudEquipAlways = !d.m_hudEquipAlways; },
        [](SettingIniData& d) { d.m_snapshotPath += "x"; },
        [](SettingIniData& d) { d.m_advVoiceVolume += 1; },
        [](SettingIniData& d) { d.m_voiceWait = !d.m_voiceWait; },
        [](SettingIniData& d) { d.m_showRuby = !d.m_showRuby; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // A fresh copy each time keeps it to one differing member; changes that piled up would
        // hide a member the comparison forgets.
        SettingIniData changed = loaded;
        changes[i](changed);
        EXPECT_FALSE(changed == loaded) << "change " << i;
        EXPECT_TRUE(changed != loaded) << "change " << i;
    }
}

// The toolkit's assertion reports, collected instead of failing the test.
class AssertRecorder {
public:
    // wxSetAssertHandler returns the handler it replaces, which the destructor puts back, so the
    // recording lasts as long as the object's scope.
    AssertRecorder() { m_previous = wxSetAssertHandler(&AssertRecorder::Record); }
    ~AssertRecorder() { wxSetAssertHandler(m_previous); }
    // The handler is a plain function pointer with no object behind it, so the list has to be
    // static. It outlives each recorder and must be cleared before use.
    static std::vector<std::string>& Functions()
    {
        static std::vector<std::string> functions;
        return functions;
    }

private:
    // Keeps the function's name and the text of the failed condition, joined by a space. File,
    // line and message are dropped, so the expected strings do not depend on where the code
    // stands.
    static void Record(const wxString&, int, const wxString& func, const wxString& cond, const wxString&)
    {
        Functions().push_back(func.utf8_string() + " " + cond.utf8_string());
    }
    wxAssertHandler_t m_previous;
};

TEST_F(GameConfigTest, WithoutASignedInUserNothingIsReadOrWritten)
{
    WriteConfig("[Sound]\r\nBGMVolume=35\r\n");
    // Only the stored name is emptied. m_userFolder was worked out in SetUp, so ReadConfig below
    // still looks at the file written above.
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", wxEmptyString));
    AssertRecorder recorder;
    AssertRecorder::Functions().clear();
    SettingIniData data;
    // Neither the file's 35 nor the default of 20, so both a read and a reset to defaults would
    // show.
    data.m_bgmVolume = 7;
    EXPECT_FALSE(data.LoadIniFile(kConfig));
    EXPECT_EQ(data.m_bgmVolume, 7) << "the record is left as it was";
    wxString error;
    EXPECT_FALSE(data.SaveIniFile(kConfig, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadConfig(), "[Sound]\r\nBGMVolume=35\r\n");
#if wxDEBUG_LEVEL
    // One report for each call, in the order of the calls. The check is compiled only where the
    // toolkit's assertions are.
    EXPECT_EQ(AssertRecorder::Functions(),
              (std::vector<std::string>{"SettingIniData::LoadIniFile 0", "SettingIniData::SaveIniFile 0"}));
#endif
}

TEST_F(GameConfigTest, AFailedSaveIsReportedAndLeavesNothingHalfWritten)
{
    // The file's name is taken by a folder: nothing can replace it.
    ASSERT_TRUE(wxFileName::Mkdir(ConfigPath() + "/inside", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    SettingIniData data;
    wxString error;
    EXPECT_FALSE(data.SaveIniFile(kConfig, &error));
    EXPECT_TRUE(error.Contains(ConfigPath())) << error.utf8_string();
    EXPECT_TRUE(error.StartsWith(wxS("設定ファイル（"))) << error.utf8_string();
    // The folder that stands under the file's name must keep its contents after the failed save.
    EXPECT_TRUE(wxDirExists(ConfigPath() + "/inside"));

    // A text code page 932 cannot hold: the old file stays as it was.
    ASSERT_TRUE(wxFileName::Rmdir(ConfigPath(), wxPATH_RMDIR_RECURSIVE));
    WriteConfig("[Sound]\r\nBGMVolume=35\r\n");
    const wxString folder = MakeFolder(wxString::FromUTF8("caf\xc3\xa9"));
    // Set directly on the record, because a default that cannot be written would have been
    // replaced by "./snapshot/" before it got here.
    data.m_snapshotPath = folder;
    EXPECT_FALSE(data.SaveIniFile(kConfig, &error));
    // A different text from the one above, although the same variable is reused: this failure
    // names the snapshot folder, not the settings file, as the cause.
    EXPECT_TRUE(error.StartsWith(wxS("スナップショットの保存先（"))) << error.utf8_string();
    // The text has to be converted before the old file is touched, or its contents would be lost
    // here.
    EXPECT_EQ(ReadConfig(), "[Sound]\r\nBGMVolume=35\r\n");
}

TEST_F(GameConfigTest, SavingMakesTheUsersFolder)
{
    // SetUp made this folder, so it has to go first for the save to have something to make.
    ASSERT_TRUE(wxFileName::Rmdir(m_userFolder, wxPATH_RMDIR_RECURSIVE));
    SettingIniData data;
    // Called without the error text, which is optional.
    ASSERT_TRUE(data.SaveIniFile(kConfig));
    EXPECT_TRUE(Contains(ReadConfig(), "[Adventure]\r\n"));
}

TEST(LeadingDecimalTest, ReadsTheNumberATextBeginsWith)
{
    // Unlike strtod, "inf" and "nan" count as no number and give 0. In "1,5" the comma ends the
    // number, so the result is 1.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"1.5", 1.5},   {"2.25abc", 2.25}, {"  3", 3.0},  {"-2", -2.0}, {"+0.5", 0.5}, {".5", 0.5},
        {"abc", 0.0},   {"", 0.0},         {"inf", 0.0}, {"nan", 0.0}, {"1e3", 1000.0}, {"1,5", 1.0},
    };
    // Every expected value has an exact binary form, so comparing without a tolerance is sound.
    for (const auto& c : cases)
        EXPECT_EQ(LeadingDecimal(c.text), c.value) << c.text;
    // Six decimals with a point, the form the GameSpeed lines in the file have.
    EXPECT_EQ(FormatGameSpeed(1.5f), "1.500000");
    EXPECT_EQ(FormatGameSpeed(0.25f), "0.250000");
}

} // namespace
