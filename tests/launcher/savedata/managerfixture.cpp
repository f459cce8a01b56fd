/*
 * Carries a test from sign-in to a shown save data manager and tears it all down again. A running
 * service gives SignIn() a session key, MakeManager() opens the window with it, and WaitForList()
 * holds the test until the list worker has reported. Buttons and text are then looked up through
 * m_manager, the one manager the fixture keeps at a time.
 */
#include "tests/launcher/savedata/managerfixture.h"

#include <wx/app.h>

#include "client/sessionexchange.h"
#include "common/folders.h"
#include "common/valuestore.h"
#include "launcher/accountcheck.h"
#include "tests/gamedata/saveenvironment.h"
#include "tests/support/waitfor.h"

void SaveDataManagerTest::SetUp()
{
    LauncherTest::SetUp();
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", UserName()));
}

void SaveDataManagerTest::TearDown()
{
    DestroyManager();
    // Workers the tests left running end before their service does.
    EXPECT_TRUE(WorkerThread::WaitForAll(std::chrono::milliseconds(30000)));
    // The predicate is never true, so the full 20 ms pass and the false result is ignored.
    WaitFor([] { return false; }, std::chrono::milliseconds(20)); // their last events
    LauncherTest::TearDown();
}

wxString SaveDataManagerTest::AppDir()
{
    return GetApplicationDirectory();
}

wxString SaveDataManagerTest::UserDir(const wxString& name)
{
    wxString folder;
    GetUserDirectory(folder, name);
    return folder;
}

void SaveDataManagerTest::StartAnsweringService(const char* path, int code)
{
    ReferenceServiceOptions options;
    // The option joins path and code: "/a" with 5 becomes "/a=5".
    options.serveArgs = {"--answer-code", std::string(path) + "=" + std::to_string(code)};
    m_service = std::make_unique<ReferenceService>(options);
    ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    PointAtService();
    SetSessionCaBundle(wxString::FromUTF8(m_service->CaPath()));
}

wxString SaveDataManagerTest::SignIn()
{
    AccountCheckThread signIn(WorkerChannel::Open(nullptr), wxString::FromUTF8(kMail), wxString::FromUTF8(kPassword), wxS("machine"),
                              wxString::FromUTF8(m_service->CaPath()), 0);
    // Starts at -1 so that the check for 0 passes only if the sign-in stored a code.
    std::int32_t returnCode = -1;
    wxString sessionKey;
    EXPECT_TRUE(signIn.StartAccountCheckHttps(returnCode, sessionKey, wxString::FromUTF8(kMail),
                                              wxString::FromUTF8(kPassword), wxS("machine")));
    EXPECT_EQ(returnCode, 0);
    EXPECT_FALSE(sessionKey.empty());
    return sessionKey;
}

SaveDataManagerOptions SaveDataManagerTest::FastOptions(long workerMinimum)
{
    SaveDataManagerOptions options;
    options.pollMilliseconds = 5;
    options.workerMinimumMilliseconds = workerMinimum;
    return options;
}

TestManager* SaveDataManagerTest::MakeManager(const wxString& sessionKey, const SaveDataManagerOptions& options,
                                              const wxString& userName)
{
    // The previous manager goes first, so a test can call this repeatedly without two windows
    // being open.
    DestroyManager();
    wxString saveDir;
    GetSaveDirectory(saveDir);
    m_manager = new TestManager(nullptr, sessionKey, saveDir, userName.empty() ? UserName() : userName, options);
    m_manager->Show();
    return m_manager;
}

void SaveDataManagerTest::WaitForList()
{
    ASSERT_NE(m_manager, nullptr);
    // Any phase other than started ends the wait, so a failed list request does too; tests check
    // m_listResult themselves.
    ASSERT_TRUE(WaitFor([this] { return m_manager->m_listState != SAVE_PHASE_STARTED; }));
}

wxButton* SaveDataManagerTest::ManagerButton(const wxString& label) const
{
    wxButton* button = m_manager ? FindLabelled<wxButton>(m_manager, label) : nullptr;
    // A missing button fails the test here, not as a crash at its use.
    if (!button)
        ADD_FAILURE() << "no button " << label.utf8_str();
    return button;
}

wxStaticText* SaveDataManagerTest::StatusText() const
{
    std::vector<wxStaticText*> texts;
    if (m_manager)
        CollectWindows(m_manager, texts);
    EXPECT_EQ(texts.size(), 1u) << "the manager shows one text";
    return texts.empty() ? nullptr : texts.front();
}

void SaveDataManagerTest::DestroyManager()
{
    if (!m_manager)
        return;
    m_manager->Destroy();
    m_manager = nullptr;
    // Destroy() on a top-level window only queues the deletion; this idle pass carries it out
    // before the caller goes on.
    wxTheApp->ProcessIdle();
}

FileTree SaveDataManagerTest::SampleSave()
{
    std::string binary;
    // Multiples of 7 modulo 256 run through all byte values, zero included: i = 37 gives 259,
    // stored as 3.
    for (int i = 0; i < 3000; ++i)
        binary.push_back(static_cast<char>((i * 7) & 0xff));
    return FileTree{
        {wxS("system.dat"), "system"},
        {wxS("slot/1.sav"), binary},
        {wxS("slot/.hidden"), "hidden"},
        {wxS("セーブ/日本語.sav"), "\xE3\x81\x82"},
    };
}

void SaveDataManagerTest::WriteSave(const FileTree& tree, std::uint32_t firstNumber)
{
    WriteTree(SaveDir(), tree);
    // The numbers count up from the first: 40 gives 40 to 47.
    SaveEnvironment::SetEightNumbers(firstNumber);
}
