// The game's service (MyServer, MyConnection) and the decoding of pokes.

#include <algorithm>

#include <gtest/gtest.h>
#include <wx/base64.h>

#include "common/lasterror.h"
#include "gamedata/gamestatus.h"
#include "launcher/gamelink/ipc_server.h"
#include "tests/launcher/gamelink/gamelinksupport.h"

namespace dde = platform::dde;

namespace {

const std::wstring kIpcTestService = L"9f8e7d6c5b4a";
const std::wstring kIpcTestTopic = L"IPC_CONNECTION";

dde::DataHandle IgnoreCallback(std::uint32_t, std::uint32_t, dde::ConversationHandle, dde::StringHandle,
                               dde::StringHandle, dde::DataHandle, std::uintptr_t, std::uintptr_t)
{
    // The test's client only starts transactions and reads their results, so every callback gets
    // the null answer.
    return 0;
}

std::string Bytes(const wxMemoryBuffer& buffer)
{
    return std::string(static_cast<const char*>(buffer.GetData()), buffer.GetDataLen());
}

std::string Utf16(const std::string& ascii)
{
    // Low byte first, without a byte order mark or terminator: "gqFh" becomes 8 bytes. Only ASCII
    // input gives correct UTF-16.
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

TEST(DecodeGamePayload, TextFormsAndRelaxedBase64)
{
    // "\x93\xFA" is a code page 932 character (日); the CRLF and blanks are
    // skipped like it.
    struct Case {
        const char* name;
        std::string data;
        std::uint32_t format;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"ansi", "gqFh\0junk", dde::CF_TEXT, true, "\x82\xA1\x61"},
        {"ansi with line breaks and cp932", "gq\r\n\x93\xFA F h", dde::CF_TEXT, true, "\x82\xA1\x61"},
        {"broken cp932 byte", "gqFh\x81", dde::CF_TEXT, true, "\x82\xA1\x61"},
        {"unicode", Utf16("gqFh"), dde::CF_UNICODETEXT, true, "\x82\xA1\x61"},
        {"unicode odd count drops the last byte", Utf16("gqFh") + "Q", dde::CF_UNICODETEXT, true, "\x82\xA1\x61"},
        {"unicode non-ascii skipped", Utf16("gq") + std::string("\xE5\x65", 2) + Utf16("Fh"), dde::CF_UNICODETEXT,
         true, "\x82\xA1\x61"},
        {"dangling character", "gqFhx", dde::CF_TEXT, false, ""},
        {"empty", "", dde::CF_TEXT, true, ""},
        {"other format", "gqFh", 2, true, ""},
    };
    // All the good inputs are variants of "gqFh", which decodes to the bytes 82 A1 61. With 9
    // bytes of UTF-16 the last is half a character and is dropped, leaving the same four; "gqFhx"
    // leaves one base64 character over and fails. A format other than the two text ones succeeds
    // with no bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxMemoryBuffer out;
        EXPECT_EQ(DecodeGamePayload(c.data.data(), c.data.size(), c.format, out), c.ok);
        // The buffer is compared only after a success; what a failed decoding leaves in it is not
        // part of the check.
        if (c.ok) {
            EXPECT_EQ(Bytes(out), c.bytes);
        }
    }
}

// Runs the server on the test's thread and the client on its own, so a blocked client call can be
// answered while the test pumps events. A poke that decodes goes to the receiver for its item,
// which notes it in `received` and then offers it to `pool`. The difference between the two
// therefore shows what the pool refused.
class IpcServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server is one shared instance. TearDown destroys it, so handlers and receivers that
        // capture this fixture do not outlive it.
        server = MyServer::GetInstance();
        ASSERT_TRUE(server->Create(kIpcTestService, kIpcTestTopic));
        server->AddConnectHandler([this] {
            events.push_back("connect");
            // Notes what GetConnection() returns while the handler runs, to pin down when the
            // server stores the connection.
            connectionAtConnect = server->GetConnection();
        });
        server->AddDisconnectHandler([this] { events.push_back("disconnect"); });
        server->SetAchievementReceiver([this](const wxMemoryBuffer& b) {
            received.emplace_back("Achivement", Bytes(b));
            pool.addItem(wxS("Achivement"), b);
        });
        server->SetDungeonResultReceiver([this](const wxMemoryBuffer& b) {
            received.emplace_back("DungeonResult", Bytes(b));
            pool.addItem(wxS("DungeonResult"), b);
        });
    }
    void TearDown() override
    {
        IPCErrorSink = nullptr; // a case's sink goes with the case
        // The client thread ends while the server still exists. The server follows while `events`
        // and `pool` are still alive, because its disconnect handler may run during the
        // destruction.
        client.reset();
        MyServer::DestroyInstance();
    }

    dde::ConversationHandle Connect()
    {
        const auto conversation = client->Connect(kIpcTestService, kIpcTestTopic);
        EXPECT_NE(conversation, 0u);
        // The client's call can return before the server has stored its side, so tests go on only
        // when the connection is there and has its handle.
        EXPECT_TRUE(WaitFor([&] { return server->GetConnection() && server->GetConnection()->GetHandle(); }));
        return conversation;
    }

    TempHome home;
    MyServer* server = nullptr;
    std::unique_ptr<DdeClientThread> client = std::make_unique<DdeClientThread>(&IgnoreCallback);
    std::vector<std::string> events;
    // A marker that is neither null nor a real object and is never followed. It tells a handler
    // that saw a null connection from one that never ran.
    IPCConnection* connectionAtConnect = reinterpret_cast<IPCConnection*>(1);
    std::vector<std::pair<std::string, std::string>> received;
    GameStatusPool pool;
};

TEST_F(IpcServiceTest, HandlersRunInOrderAroundAConversation)
{
    LogCatcher log;
    std::vector<std::wstring> failures;
    // The sink refers to a local vector, so it has to be cleared before the test returns.
    IPCErrorSink = [&](const std::wstring& text) { failures.push_back(text); };
    const auto conversation = Connect();
    EXPECT_EQ(events, std::vector<std::string>{"connect"});
    EXPECT_EQ(connectionAtConnect, nullptr); // handlers run before it is stored
    EXPECT_TRUE(log.Contains(wxS("OnAcceptConnection(\"IPC_CONNECTION\")")));
    EXPECT_TRUE(log.Contains(wxS("Connection accepted")));

    DdeClientThread second(&IgnoreCallback);
    // The server holds one conversation at a time: while the first is open, a second client gets
    // the null handle.
    EXPECT_EQ(second.Connect(kIpcTestService, kIpcTestTopic), 0u);

    EXPECT_TRUE(client->Disconnect(conversation));
    // The client's call returns when its own side has ended; the server learns of it through its
    // events, so the test waits for the handler.
    ASSERT_TRUE(WaitFor([&] { return events.size() == 2; }));
    EXPECT_EQ(events.back(), "disconnect");
    EXPECT_EQ(server->GetConnection(), nullptr);
    EXPECT_TRUE(log.Contains(wxS("OnDisconnect")));
    EXPECT_TRUE(log.Contains(wxS("Disconnected client")));
    // The game ended the conversation: the server has nothing left to end.
    IPCErrorSink = nullptr;
    EXPECT_EQ(failures, std::vector<std::wstring>{});
}

TEST_F(IpcServiceTest, DisconnectWithoutConversationDoesNothing)
{
    LogCatcher log;
    server->Disconnect();
    EXPECT_TRUE(events.empty());
    // With no conversation there is neither a handler call nor a log line, so Disconnect can be
    // called at any time.
    EXPECT_FALSE(log.Contains(wxS("Disconnected client")));
}

TEST_F(IpcServiceTest, DestroyingTheServerEndsTheConversationAndTellsTheHandlers)
{
    Connect();
    // The client is still connected here, so the server has to end the conversation itself.
    // TearDown calls DestroyInstance again, which must do nothing when the instance is gone.
    MyServer::DestroyInstance();
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "disconnect"}));
}

TEST_F(IpcServiceTest, PokesReachThePoolAndEveryPokeIsAcknowledged)
{
    // The length is given because these are raw bytes, not text: one map of 7 bytes, which the
    // pool takes as a single object.
    const wxString oneObject = wxBase64Encode("\x82\xA1\x61\x01\xA1\x62\xC3", 7); // {"a":1,"b":true}
    const wxString trailing = wxBase64Encode("\x01\x02", 2);
    struct Case {
        const char* name;
        std::wstring item;
        std::string data;
        std::uint32_t format;
        std::size_t received;
        std::size_t pooled;
    } cases[] = {
        {"achievement", L"Achievement", oneObject.ToStdString(), dde::CF_TEXT, 1, 1},
        {"dungeon result as unicode", L"DungeonResult", Utf16(oneObject.ToStdString()), dde::CF_UNICODETEXT, 1, 1},
        // An item name is a DDE name: letter case does not make another item.
        {"item in another letter case", L"achievement", oneObject.ToStdString(), dde::CF_TEXT, 1, 1},
        {"item in capitals", L"DUNGEONRESULT", oneObject.ToStdString(), dde::CF_TEXT, 1, 1},
        {"longer item", L"Achievements", oneObject.ToStdString(), dde::CF_TEXT, 0, 0},
        {"unknown item", L"Other", oneObject.ToStdString(), dde::CF_TEXT, 0, 0},
        {"not base64", L"Achievement", "QUJD=x", dde::CF_TEXT, 0, 0},
        {"trailing bytes", L"Achievement", trailing.ToStdString(), dde::CF_TEXT, 1, 0},
        {"empty", L"DungeonResult", "", dde::CF_TEXT, 1, 0},
    };
    const auto conversation = Connect();
    // Each case passes up to three gates: the item name, the base64 decoding and the pool.
    // "Achievements" stops at the first and "QUJD=x" at the second, so both give 0 received.
    // Trailing bytes and the empty payload reach the receiver but not the pool: 1 received, 0
    // pooled.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        const std::size_t before = pool.GetCount();
        LastErrorCode = 0;
        std::uint32_t result = 0;
        EXPECT_TRUE(client->Poke(conversation, c.item, c.data, c.format, &result));
        // The game gets the same acknowledgement whether its data was kept or dropped.
        EXPECT_EQ(result, dde::DDE_FACK);
        EXPECT_EQ(received.size(), c.received);
        EXPECT_EQ(pool.GetCount() - before, c.pooled);
        // The code is set only when the pool refused something the receiver had passed on; a poke
        // dropped earlier leaves it at 0.
        EXPECT_EQ(LastErrorCode, c.received > c.pooled ? 0x58 : 0);
    }
    ASSERT_EQ(pool.GetCount(), 4u);
    std::vector<std::string> categories;
    pool.ForEachItem([&](const std::string& category, const msgpack::object&) { categories.push_back(category); });
    // The categories come from the receivers, not from the item name as sent, so "achievement" and
    // "DUNGEONRESULT" end up under the usual two.
    EXPECT_EQ(categories, (std::vector<std::string>{"Achivement", "DungeonResult", "Achivement", "DungeonResult"}));
}

// The game session installs the only receivers: a server without them keeps
// no poke anywhere, not even in the process's pool.
TEST(IpcServiceReceivers, PokesBeforeTheSessionInstallsReceiversGoNowhere)
{
    TempHome home;
    MyServer* server = MyServer::GetInstance();
    ASSERT_TRUE(server->Create(kIpcTestService, kIpcTestTopic));
    // This is the process's shared pool, which other tests may have filled, so only a change in
    // its count matters.
    const std::size_t before = GameStatusPool::GetInstance().GetCount();
    const std::string oneObject = wxBase64Encode("\x82\xA1\x61\x01\xA1\x62\xC3", 7).ToStdString();
    {
        DdeClientThread client(&IgnoreCallback);
        const auto conversation = client.Connect(kIpcTestService, kIpcTestTopic);
        ASSERT_NE(conversation, 0u);
        for (const wchar_t* item : {kAchievementItem, kDungeonResultItem}) {
            std::uint32_t result = 0;
            EXPECT_TRUE(client.Poke(conversation, item, oneObject, dde::CF_TEXT, &result));
            EXPECT_EQ(result, dde::DDE_FACK);
        }
        // Gives late traffic a last chance to arrive before the count is compared.
        WaitForThreadMessages();
    }
    EXPECT_EQ(GameStatusPool::GetInstance().GetCount(), before);
    MyServer::DestroyInstance();
}

TEST_F(IpcServiceTest, ExecuteIsAcceptedAndRequestGetsNoData)
{
    const auto conversation = Connect();
    EXPECT_TRUE(client->Transact(conversation, L"", "anything", 0, dde::XTYP_EXECUTE));
    // Transact returns false because the server has no data to hand out: the game can send results
    // but not read them back.
    EXPECT_FALSE(client->Transact(conversation, L"Achievement", "", dde::CF_TEXT, dde::XTYP_REQUEST));
}

TEST_F(IpcServiceTest, StandInGameBehaviours)
{
    const std::string service = "--service=" + wxString(kIpcTestService).ToStdString();
    struct Case {
        std::vector<std::string> options;
        int exitCode;
        std::size_t received, pooled;
        int connects;
    } cases[] = {
        {{"--pokes=3"}, 0, 3, 3, 1},
        {{"--pokes=2", "--unicode", "--item=DungeonResult"}, 0, 2, 2, 1},
        {{"--pokes=2", "--garbage-poke"}, 0, 0, 0, 1},   // dropped, still acknowledged
        {{"--pokes=2", "--trailing-poke"}, 0, 2, 0, 1},  // refused by the pool, still acknowledged
        {{"--pokes=1", "--garbage-socket"}, 0, 1, 1, 1}, // junk first, then served
        {{"--no-dde", "--exit-code=7"}, 7, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front() + " " + c.options.back());
        events.clear();
        received.clear();
        const std::size_t before = pool.GetCount();
        std::vector<std::string> options{service};
        options.insert(options.end(), c.options.begin(), c.options.end());
        GameProcess game(options);
        // Plain Wait would block this thread, on which the server answers, and the game would wait
        // for acknowledgements that never come.
        EXPECT_EQ(game.WaitPumping(), c.exitCode);
        // The exit can be seen before the server has handled the end of the conversation. Without
        // this wait, a late event could be counted in the next case.
        WaitFor([&] { return server->GetConnection() == nullptr; });
        EXPECT_EQ(received.size(), c.received);
        EXPECT_EQ(pool.GetCount() - before, c.pooled);
        // Counts accepted conversations only: the junk sent by --garbage-socket must not appear as
        // a second connect.
        EXPECT_EQ(std::count(events.begin(), events.end(), "connect"), c.connects);
    }
}

TEST_F(IpcServiceTest, GameThatDisconnectsButKeepsRunning)
{
    GameProcess game({"--service=" + wxString(kIpcTestService).ToStdString(), "--pokes=1", "--linger=3000"});
    ASSERT_TRUE(WaitFor([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "disconnect"}));
    // The process is still alive, so the disconnect event came from the conversation's end and not
    // from the game's exit.
    EXPECT_TRUE(game.Running());
    EXPECT_EQ(game.WaitPumping(), 0);
}
