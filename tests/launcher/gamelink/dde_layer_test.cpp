// The DDE object layer (IPCServer, IPCConnection and the callback) against a
// client of our own transport on another thread, transaction by transaction.

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include <wx/log.h>

#include "launcher/gamelink/ipc_server.h"
#include "tests/launcher/gamelink/gamelinksupport.h"
#ifndef _WIN32
#include "platform/runtimedir.h"
#include "tests/launcher/gamelink/rawddepeer.h"
#endif

namespace dde = platform::dde;

namespace {

// Checks which handler each DDE transaction reaches, with what arguments, and what the client gets
// back. The fixture's client sends a transaction, the layer's callback passes it to the
// RecordingConnection that RecordingServer made on accept, and that writes it into Seen for the
// test to compare. Data going the other way arrives in ClientCallback, which stores it in
// ClientSeen under a lock. The server takes one conversation at a time, so a test that connects
// repeatedly must wait until the server has let go of the last one.
const std::wstring kService = L"0a1b2c3d4e5f";
const std::wstring kTopic = L"IPC_CONNECTION";

// Belongs to the fixture and not to a connection, so it can still be read after the layer has
// deleted the connection. calls keeps the whole history; topic, item, data and format hold the
// latest call only.
struct Seen {
    std::vector<std::string> calls;
    std::string LastCall() const { return calls.empty() ? "(none)" : calls.back(); }
    std::wstring topic, item;
    std::string data;
    std::uint32_t format = 0;
    int accepted = 0;
    int disconnected = 0;
};

// Answers as a test case tells it and writes down what it was given.
class RecordingConnection : public IPCConnection {
public:
    // The answer is copied when the conversation is accepted: a change to the server's answer
    // counts from the next conversation on, not for the current one.
    RecordingConnection(Seen& seen, bool answer) : m_seen(seen), m_answer(answer) {}
    // Counts deleted objects, not calls of OnDisconnect, so a count of 1 proves that the
    // connection object is really gone.
    ~RecordingConnection() override { ++m_seen.disconnected; }

    bool OnExecute(const std::wstring& topic, const void* data, std::size_t size, std::uint32_t format) override
    {
        Record("execute", topic, L"", data, size, format);
        return m_answer;
    }
    bool OnPoke(const std::wstring& topic, const std::wstring& item, const void* data, std::size_t size,
                std::uint32_t format) override
    {
        Record("poke", topic, item, data, size, format);
        return m_answer;
    }
    const void* OnRequest(const std::wstring& topic, const std::wstring& item, std::size_t* size,
                          std::uint32_t format) override
    {
        Record("request", topic, item, nullptr, 0, format);
        // Without a reply the size is left alone and null goes back, which the client must see as
        // a failed request and not as an empty answer.
        if (!requestReply)
            return nullptr;
        *size = requestSize;
        // The caller reads these bytes after the return, so the tests point requestReply at static
        // arrays.
        return requestReply;
    }
    bool OnStartAdvise(const std::wstring& topic, const std::wstring& item) override
    {
        Record("advstart", topic, item, nullptr, 0, 0);
        return m_answer;
    }
    bool OnStopAdvise(const std::wstring& topic, const std::wstring& item) override
    {
        Record("advstop", topic, item, nullptr, 0, 0);
        return m_answer;
    }

    const void* requestReply = nullptr;
    std::size_t requestSize = 0;

private:
    void Record(const char* call, const std::wstring& topic, const std::wstring& item, const void* data,
                std::size_t size, std::uint32_t format)
    {
        m_seen.calls.push_back(call);
        m_seen.topic = topic;
        m_seen.item = item;
        // The explicit length keeps zeros inside the data: "abc\0d" is stored as 5 bytes. Null
        // data is stored as an empty string, whatever the size says.
        m_seen.data.assign(static_cast<const char*>(data ? data : ""), data ? size : 0);
        m_seen.format = format;
    }

    Seen& m_seen;
    bool m_answer;
};

class RecordingServer : public IPCServer {
public:
    explicit RecordingServer(Seen& seen) : m_seen(seen) {}
    IPCConnection* OnAcceptConnection(const std::wstring&) override
    {
        ++m_seen.accepted;
        // The connection is handed to the layer, which deletes it; last is only a borrowed
        // pointer, to be used while that conversation lasts.
        last = new RecordingConnection(m_seen, answer);
        return last;
    }
    // Null while no conversation is held, which is how the tests see that the server is free
    // again.
    IPCConnection* Connection() const { return m_connection; }

    bool answer = true;
    RecordingConnection* last = nullptr;

private:
    Seen& m_seen;
};

// What the client instance's own callback received (advise data, the
// server ending the conversation).
struct ClientSeen {
    // Guards both fields, as the callback and the test body may run on different threads.
    std::mutex mutex;
    std::vector<std::string> advised;
    int disconnects = 0;
};
// A DDE callback has no parameter for an object of its own, so the current test's record is
// reached through this global. It must be set whenever a client instance can receive something,
// because the callback does not check it for null.
ClientSeen* g_client = nullptr;

dde::DataHandle ClientCallback(std::uint32_t type, std::uint32_t, dde::ConversationHandle, dde::StringHandle,
                               dde::StringHandle, dde::DataHandle data, std::uintptr_t, std::uintptr_t)
{
    std::lock_guard lock(g_client->mutex);
    if (type == dde::XTYP_ADVDATA) {
        // The first call, without a buffer, only returns the length; the second copies that many
        // bytes.
        std::string bytes(dde::GetData(data, nullptr, 0, 0), '\0');
        dde::GetData(data, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
        g_client->advised.push_back(bytes);
        return dde::DDE_FACK;
    }
    if (type == dde::XTYP_DISCONNECT)
        ++g_client->disconnects;
    // Anything else is answered with 0, a connect included, so the client side never accepts a
    // conversation itself.
    return 0;
}

class DdeLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_client = &clientSeen;
        server = std::make_unique<RecordingServer>(seen);
        ASSERT_TRUE(server->Create(kService, kTopic));
        client = std::make_unique<DdeClientThread>(&ClientCallback);
    }
    void TearDown() override
    {
        // The client goes before g_client is cleared, or its callback could still run and follow a
        // null pointer.
        client.reset();
        server.reset();
        g_client = nullptr;
    }

    // Returns only once the server side is bound too, so a test may use the server's handle at
    // once. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value; on failure the test goes on, with a handle of 0 if the connect failed.
    dde::ConversationHandle ConnectAndWait()
    {
        const auto conversation = client->Connect(kService, kTopic);
        EXPECT_NE(conversation, 0u);
        // CONNECT_CONFIRM binds the handle right after the client is told.
        EXPECT_TRUE(WaitFor([&] { return server->Connection() && server->Connection()->GetHandle() != 0; }));
        return conversation;
    }

    TempHome home;
    Seen seen;
    ClientSeen clientSeen;
    std::unique_ptr<RecordingServer> server;
    std::unique_ptr<DdeClientThread> client;
};

} // namespace

TEST_F(DdeLayerTest, ConnectOnAnotherTopicIsRefused)
{
    EXPECT_EQ(client->Connect(kService, L"OTHER_TOPIC"), 0u);
    // The count shows that the topic is checked before OnAcceptConnection is asked.
    EXPECT_EQ(seen.accepted, 0);
    EXPECT_EQ(server->Connection(), nullptr);
}

TEST_F(DdeLayerTest, OnlyOneConversationAtATimeAndANewOneAfterDisconnect)
{
    const auto first = ConnectAndWait();
    DdeClientThread second(&ClientCallback);
    // The second client is turned away without a call of OnAcceptConnection, so accepted stays at
    // 1 until the first conversation has ended.
    EXPECT_EQ(second.Connect(kService, kTopic), 0u);
    EXPECT_EQ(seen.accepted, 1);

    // The default OnDisconnect deletes the conversation; the server must
    // not keep pointing at it.
    EXPECT_TRUE(client->Disconnect(first));
    ASSERT_TRUE(WaitFor([&] { return seen.disconnected == 1; }));
    EXPECT_EQ(server->Connection(), nullptr);
    EXPECT_NE(second.Connect(kService, kTopic), 0u);
    EXPECT_EQ(seen.accepted, 2);
}

#ifndef _WIN32 // the peer is a bare socket of the POSIX transport
// A game that dies while the server accepts its connect: the conversation
// the server accepted ends with OnDisconnect (what the launcher's watch waits
// for), and the server takes the next client.
TEST_F(DdeLayerTest, ClientGoneDuringAcceptEndsTheConversationAndFreesTheServer)
{
    // Closes the client's socket from within the accept, so the client is already gone when the
    // layer receives the new connection object. Waiting for the link count to fall to 0 makes sure
    // that the transport has noticed before the accept goes on.
    class HangUpOnAccept : public RecordingServer {
    public:
        HangUpOnAccept(Seen& seen, int& peer) : RecordingServer(seen), m_peer(peer) {}
        IPCConnection* OnAcceptConnection(const std::wstring& topic) override
        {
            if (m_peer >= 0) { // the first client only
                // The exchange writes -1 into the test's own variable: the next accept skips this
                // block, and the close at the end of the test runs only if no accept came.
                close(std::exchange(m_peer, -1));
                EXPECT_TRUE(WaitFor([&] { return LinkCount(GetInstanceId()) == 0; }));
            }
            return RecordingServer::OnAcceptConnection(topic);
        }

    private:
        int& m_peer;
    };
    // The fixture's server holds the same service name, so it has to go before another one
    // registers it.
    server.reset();
    int peer = -1;
    auto hangingUp = std::make_unique<HangUpOnAccept>(seen, peer);
    ASSERT_TRUE(hangingUp->Create(kService, kTopic));
    std::string path, error;
    ASSERT_TRUE(platform::GetEndpointPath(platform::DdeEndpointName(kService), path, error)) << error;
    peer = RawConnect(path);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(RawAskForConversation(peer, kService, kTopic));

    // The request only lies in the socket until the server is pumped. The count reaches 1 after
    // the whole sequence: request taken, socket closed, conversation accepted, connection deleted.
    const bool ended = WaitFor([&] {
        dde::PumpPending(hangingUp->GetInstanceId());
        return seen.disconnected == 1;
    });
    if (peer >= 0)
        close(peer);
    ASSERT_TRUE(ended) << "accepted " << seen.accepted << ", ended " << seen.disconnected;
    EXPECT_EQ(hangingUp->Connection(), nullptr);
    server = std::move(hangingUp);
    ConnectAndWait();
    // One accept for the client that hung up and one for the fixture's client.
    EXPECT_EQ(seen.accepted, 2);
}
#endif

TEST_F(DdeLayerTest, PokeIsAcknowledgedWhateverOnPokeAnswers)
{
    // Each pass needs a new conversation, since a connection keeps the answer it was made with.
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        server->answer = answer;
        const auto conversation = ConnectAndWait();
        std::uint32_t result = 0;
        // Five bytes with a zero in the middle show that poke data travels by length and is not
        // cut at the first zero.
        EXPECT_TRUE(client->Poke(conversation, L"Achievement", std::string("abc\0d", 5), dde::CF_TEXT, &result));
        EXPECT_EQ(result, dde::DDE_FACK);
        EXPECT_EQ(seen.LastCall(), "poke");
        EXPECT_EQ(seen.topic, kTopic);
        EXPECT_EQ(seen.item, L"Achievement");
        EXPECT_EQ(seen.data, std::string("abc\0d", 5));
        EXPECT_EQ(seen.format, dde::CF_TEXT);
        client->Disconnect(conversation);
        // The next pass would be refused while the server still holds this conversation.
        ASSERT_TRUE(WaitFor([&] { return server->Connection() == nullptr; }));
    }
}

namespace {

// An execute string as a Unicode client (DdeInitializeW) sends it: UTF-16
// with its terminating zero.
std::string Utf16Command(const std::wstring& text)
{
    std::string bytes;
    // Low byte first, and the added zero is sent as well: "[run]" becomes 6 units or 12 bytes,
    // starting with 5B 00. Only the low 16 bits of a character are kept, enough for the plain
    // commands used here.
    for (wchar_t c : text + L'\0') {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
}

// The UTF-16 text of an execute's data, up to its terminating zero (the
// library may hand over more bytes than were sent).
std::wstring CommandText(const std::string& bytes)
{
    std::wstring text;
    // Takes whole pairs only, so an odd last byte is ignored and an empty string gives an empty
    // text.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The bytes are made unsigned first; a negative char would otherwise fill the upper bits
        // of the unit.
        const wchar_t unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (unit == 0)
            break;
        text += unit;
    }
    return text;
}

} // namespace

TEST_F(DdeLayerTest, ExecuteIsAcknowledgedOnlyWhenHandled)
{
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        server->answer = answer;
        const auto conversation = ConnectAndWait();
        std::uint32_t result = 0;
        // Unlike a poke, an execute the handler turns down fails at the client: Transact returns
        // false and the result is 0.
        EXPECT_EQ(client->Transact(conversation, L"", Utf16Command(L"[run]"), 0, dde::XTYP_EXECUTE, nullptr, &result),
                  answer);
        EXPECT_EQ(result, answer ? dde::DDE_FACK : 0u);
        EXPECT_EQ(seen.LastCall(), "execute");
        EXPECT_EQ(CommandText(seen.data), L"[run]");
        EXPECT_EQ(seen.format, dde::CF_UNICODETEXT); // the layer always says 13
        client->Disconnect(conversation);
        ASSERT_TRUE(WaitFor([&] { return server->Connection() == nullptr; }));
    }
}

TEST_F(DdeLayerTest, RequestRepliesAreSizedByFormatWhenTheHandlerGivesNoSize)
{
    static const char narrow[] = "text";
    // The 'x' after the zero must not arrive: the reply ends with its terminator, 5 units of 2
    // bytes, so 10 bytes.
    static const std::uint16_t wide[] = {'w', 'i', 'd', 'e', 0, 'x'};
    // A size of 0 means that the handler gave none. For 1004 and 1200 the layer then measures the
    // text, including its zero: "text" gives 5 bytes. For CF_TEXT it does not measure, so size 0
    // sends nothing and size 3 sends "tex".
    struct Case {
        std::uint32_t format;
        const void* reply;
        std::size_t size;
        std::string expected;
    } cases[] = {
        {1004, narrow, 0, std::string("text\0", 5)},
        {1200, wide, 0, std::string(reinterpret_cast<const char*>(wide), 10)},
        {dde::CF_TEXT, narrow, 0, ""},
        {dde::CF_TEXT, narrow, 3, "tex"},
    };
    const auto conversation = ConnectAndWait();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // One conversation serves all cases, so the reply is changed on the live connection before
        // each request.
        server->last->requestReply = c.reply;
        server->last->requestSize = c.size;
        std::string reply;
        const bool answered = client->Transact(conversation, L"Status", "", c.format, dde::XTYP_REQUEST, &reply);
        EXPECT_EQ(reply, c.expected);
        EXPECT_EQ(seen.LastCall(), "request");
        EXPECT_EQ(seen.format, c.format);
        // A reply of no bytes is no data: Wine's DDEML hands the client no
        // reply at all, ours an empty one. Whatever has bytes arrives.
        if (!c.expected.empty()) {
            EXPECT_TRUE(answered);
        }
    }
    server->last->requestReply = nullptr;
    EXPECT_FALSE(client->Transact(conversation, L"Status", "", dde::CF_TEXT, dde::XTYP_REQUEST));
}

TEST_F(DdeLayerTest, AdviseLoopAndPendingDataHandedOutOnce)
{
    const auto conversation = ConnectAndWait();
    ASSERT_TRUE(client->Transact(conversation, L"Score", "", dde::CF_TEXT, dde::XTYP_ADVSTART));
    EXPECT_EQ(seen.calls, std::vector<std::string>{"advstart"});
    EXPECT_EQ(seen.item, L"Score");

    static const char payload[] = "42";
    // The size of 2 leaves out the terminating zero, so the client must receive exactly "42".
    ASSERT_TRUE(server->Connection()->DoAdvise(L"Score", payload, 2, dde::CF_TEXT));
    // Nothing pending any more: a second notification sends no data.
    ASSERT_TRUE(dde::PostAdvise(server->GetInstanceId(),
                                dde::CreateStringHandle(server->GetInstanceId(), kTopic, dde::CP_WINUNICODE),
                                dde::CreateStringHandle(server->GetInstanceId(), L"Score", dde::CP_WINUNICODE)));
    // Each try pumps the client, so that waiting advise data can reach ClientCallback, and then
    // looks under the lock.
    ASSERT_TRUE(WaitFor([&] {
        client->Pump();
        std::lock_guard lock(clientSeen.mutex);
        return !clientSeen.advised.empty();
    }));
    // One more round gives a wrong second delivery the chance to arrive; the comparison below
    // would then find two entries instead of one.
    client->Pump();
    {
        std::lock_guard lock(clientSeen.mutex);
        EXPECT_EQ(clientSeen.advised, std::vector<std::string>{"42"});
    }
    EXPECT_TRUE(client->Transact(conversation, L"Score", "", dde::CF_TEXT, dde::XTYP_ADVSTOP));
    EXPECT_EQ(seen.LastCall(), "advstop");
}

TEST_F(DdeLayerTest, ServerSideDisconnectEndsTheClientsConversation)
{
    ConnectAndWait();
    // Remains usable after Disconnect, because a disconnect from the server's side does not delete
    // the object; the count of 0 at the end confirms it.
    IPCConnection* connection = server->Connection();
    if (!ServerSideDisconnectWorks()) {
        // The library refuses; the conversation's handle is dropped all the same.
        EXPECT_FALSE(connection->Disconnect());
        EXPECT_EQ(connection->GetHandle(), 0u);
        EXPECT_FALSE(connection->Disconnect());
        EXPECT_EQ(seen.disconnected, 0);
        return;
    }
    EXPECT_TRUE(connection->Disconnect());
    EXPECT_FALSE(connection->Disconnect()); // no handle any more: calls nothing
    ASSERT_TRUE(WaitFor([&] {
        client->Pump();
        std::lock_guard lock(clientSeen.mutex);
        return clientSeen.disconnects == 1;
    }));
    // The server got no XTYP_DISCONNECT for its own disconnect.
    EXPECT_EQ(seen.disconnected, 0);
}

// Calls the layer's callback directly with made-up transactions, which a real client could not
// easily produce. Each must return 0, reach no handler and leave the bound conversation as it was.
TEST_F(DdeLayerTest, CallbackIgnoresTransactionsThatDoNotMatch)
{
    ConnectAndWait();
    const dde::Instance instance = server->GetInstanceId();
    const auto other = dde::CreateStringHandle(instance, L"OTHER_TOPIC", dde::CP_WINUNICODE);
    const auto item = dde::CreateStringHandle(instance, L"Score", dde::CP_WINUNICODE);
    // Adding 1000 to this gives a handle that is certain to differ from the bound one.
    const dde::ConversationHandle bound = server->Connection()->GetHandle();
    struct Case {
        const char* name;
        std::uint32_t type;
        dde::ConversationHandle conversation;
    } cases[] = {
        {"confirm on another topic", dde::XTYP_CONNECT_CONFIRM, bound + 1000},
        {"advise start on another topic", dde::XTYP_ADVSTART, bound},
        {"advise stop on another topic", dde::XTYP_ADVSTOP, bound},
        {"disconnect of another conversation", dde::XTYP_DISCONNECT, bound + 1000},
        {"advise request without pending data", dde::XTYP_ADVREQ, bound},
        {"a type the layer does not handle", dde::XTYP_XACT_COMPLETE, bound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t calls = seen.calls.size();
        // A disconnect is matched by its conversation handle and carries no topic.
        const dde::StringHandle topic = c.type == dde::XTYP_DISCONNECT ? 0 : other;
        EXPECT_EQ(IPCCallback(c.type, dde::CF_TEXT, c.conversation, topic, item, 0, 0, 0), 0u);
        EXPECT_EQ(seen.calls.size(), calls);
        ASSERT_NE(server->Connection(), nullptr);
        // A confirm for the wrong topic must not replace the handle, nor may a foreign disconnect
        // clear it.
        EXPECT_EQ(server->Connection()->GetHandle(), bound);
    }
    EXPECT_EQ(seen.disconnected, 0);
}

TEST_F(DdeLayerTest, CreateOnAServerThatIsNotCurrentRegistersNothing)
{
    Seen otherSeen;
    RecordingServer current(otherSeen); // takes over as the current server
    // Create reports success even though it registers nothing, so only the refused connect below
    // shows the difference.
    ASSERT_TRUE(server->Create(L"otherservice", kTopic));
    DdeClientThread other(&ClientCallback);
    EXPECT_EQ(other.Connect(L"otherservice", kTopic), 0u);
}

TEST_F(DdeLayerTest, FailuresReachTheErrorSinkWithTheErrorText)
{
    std::vector<std::wstring> reported;
    IPCErrorSink = [&](const std::wstring& text) { reported.push_back(text); };
    // Never accepted by a server, so it has no conversation and both calls below must fail.
    IPCConnection unconnected;
    EXPECT_FALSE(unconnected.DoPoke(L"Achievement", "x", 1, dde::CF_TEXT));
    EXPECT_EQ(unconnected.Request(L"Status", nullptr, dde::CF_TEXT), nullptr);
    // The sink is global and holds a reference to the local vector, so it must be cleared before
    // the test ends.
    IPCErrorSink = nullptr;
    // True for exactly one text that starts with the prefix, so a failure reported twice is caught
    // as well as one not reported.
    auto reportedOnce = [&](const std::wstring& prefix) {
        return std::count_if(reported.begin(), reported.end(),
                             [&](const std::wstring& text) { return text.rfind(prefix, 0) == 0; }) == 1;
    };
    // Without a server there is no instance either: the text is the library's
    // error for an unknown instance (DMLERR_DLL_NOT_INITIALIZED here,
    // DMLERR_INVALIDPARAMETER from Wine's DDEML).
    const std::wstring unknownInstance = DDEErrorText(dde::GetLastError(0));
    EXPECT_FALSE(unknownInstance.empty());
    EXPECT_TRUE(reportedOnce(L"DDE poke request failed: " + unknownInstance));
    EXPECT_TRUE(reportedOnce(L"DDE data request failed: "));
}

// DDE names are atoms on Windows: one handle per name whatever its letter
// case, reporting the spelling it was made with first. The server's topic and
// item checks rely on nothing else.
TEST_F(DdeLayerTest, StringHandlesAreNamesWithoutLetterCase)
{
    const dde::Instance instance = server->GetInstanceId();
    const auto first = dde::CreateStringHandle(instance, L"ScoreBoard", dde::CP_WINUNICODE);
    const auto shouted = dde::CreateStringHandle(instance, L"SCOREBOARD", dde::CP_WINUNICODE);
    const auto other = dde::CreateStringHandle(instance, L"ScoreBoards", dde::CP_WINUNICODE);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(shouted, first);
    EXPECT_NE(other, first);
    wchar_t text[32] = {};
    // The length does not count the terminating zero: "ScoreBoard" has 10 letters.
    EXPECT_EQ(dde::QueryString(instance, shouted, text, 32, dde::CP_WINUNICODE), 10u);
    EXPECT_EQ(std::wstring(text), L"ScoreBoard");
    // One free for each create: first and shouted are the same handle, which is therefore freed
    // twice.
    for (auto handle : {first, shouted, other})
        dde::FreeStringHandle(instance, handle);

    // The unequal pairs are near misses: one letter more, another last letter, another separator.
    // Nothing but letter case may be overlooked.
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    } names[] = {
        {L"Achievement", L"achievement", true},
        {L"IPC_CONNECTION", L"ipc_connection", true},
        {L"DungeonResult", L"DUNGEONRESULT", true},
        {L"Achievement", L"Achievements", false},
        {L"Achievement", L"Achievemenu", false},
        {L"a_b", L"A-B", false},
        {L"", L"", true},
    };
    for (const Case& c : names)
        EXPECT_EQ(dde::SameName(c.a, c.b), c.same) << std::wstring(c.a) << L" / " << c.b;
}

TEST(DDEErrorText, KnownCodesAndOthers)
{
    // The texts are compared exactly, including their line breaks and trailing spaces. 0x4012, one
    // past the last known code here, and 1 have no text and give an empty string.
    struct Case {
        std::uint32_t code;
        std::wstring text;
    } cases[] = {
        {0, L"no DDE error."},
        {0x4000, L"a request for a synchronous advise transaction has timed out."},
        {0x4004, L"an application initialized as APPCLASS_MONITOR has\nattempted to perform a DDE transaction,\n"
                 L"or an application initialized as APPCMD_CLIENTONLY has \nattempted to perform server transactions."},
        {0x400A, L"a client's attempt to establish a conversation has failed."},
        {0x400C, L"an internal call to the PostMessage function has failed. "},
        {0x4011, L"an invalid transaction identifier was passed to a DDEML function.\nOnce the application has "
                 L"returned from an XTYP_XACT_COMPLETE callback,\nthe transaction identifier for that callback is "
                 L"no longer valid."},
        {0x4012, L""},
        {1, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DDEErrorText(c.code), c.text) << std::hex << c.code;
}

namespace {

// Every record with its level, as the toolkit's log hands it on.
class LevelLog : public wxLog {
public:
    // Becomes the active target and remembers the one before, which the destructor puts back. The
    // level is raised to the maximum so that status records are not filtered out before they get
    // here.
    LevelLog() : m_previous(wxLog::SetActiveTarget(this)) { wxLog::SetLogLevel(wxLOG_Max); }
    ~LevelLog() override { wxLog::SetActiveTarget(m_previous); }

    bool HasStatusRecordStartingWith(const wxString& prefix) const
    {
        // Level and text must match in the same record; the right text at another level does not
        // count.
        return std::any_of(m_records.begin(), m_records.end(), [&](const auto& record) {
            return record.first == wxLOG_Status && record.second.StartsWith(prefix);
        });
    }

protected:
    // Overridden at this point because the level still comes with the message as a separate value.
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override
    {
        m_records.emplace_back(level, message);
    }

private:
    wxLog* m_previous;
    std::vector<std::pair<wxLogLevel, wxString>> m_records;
};

} // namespace

TEST_F(DdeLayerTest, InstalledErrorLogWritesEveryFailureAtStatusLevel)
{
    LevelLog log;
    InstallIpcErrorLog();
    IPCConnection unconnected;
    EXPECT_FALSE(unconnected.DoPoke(L"Achievement", "x", 1, dde::CF_TEXT));
    // Takes the installed sink out again, as it would otherwise stay in place for the tests that
    // follow.
    IPCErrorSink = nullptr;
    EXPECT_TRUE(log.HasStatusRecordStartingWith(wxString(L"DDE poke request failed: " +
                                                         DDEErrorText(dde::GetLastError(0)))));
}

