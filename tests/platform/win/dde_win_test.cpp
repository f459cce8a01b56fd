// DDE against the Windows DDE management library: a server instance owned
// by one thread, a client instance on another, and the transactions the
// game link uses (connect on a topic, poke, request, execute, disconnect).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dde.h"

namespace dde = platform::dde;
using namespace std::chrono_literals;

namespace {

const wchar_t kService[] = L"VeltraDdeTest";
const wchar_t kTopic[] = L"IPC_CONNECTION";

// What the server's callback saw; the callback is a plain function, so it
// reports through this one object.
struct ServerRecord {
    // Guards the plain fields, which the server thread writes and the test thread reads. The two
    // atomics are polled or added to without it.
    std::mutex mutex;
    dde::Instance instance = 0;
    std::vector<std::uint32_t> types;
    std::wstring pokedItem;
    std::string pokedData;
    std::string executed;
    std::atomic<bool> disconnected{false};
    std::atomic<std::size_t> pumped{0};
};
// Set before the server thread starts and cleared only after it is joined, so the callback finds a
// record whenever it runs.
ServerRecord* g_record = nullptr;

std::wstring QueryText(dde::Instance instance, dde::StringHandle handle)
{
    // Without a buffer the call gives the length less the closing zero. For "IPC_CONNECTION" that
    // is 14, so the text gets 15 characters for the second call and is then cut back to 14.
    const std::uint32_t length = dde::QueryString(instance, handle, nullptr, 0, dde::CP_WINUNICODE);
    std::wstring text(length + 1, L'\0');
    dde::QueryString(instance, handle, &text[0], length + 1, dde::CP_WINUNICODE);
    text.resize(length);
    return text;
}

std::string DataOf(dde::DataHandle data)
{
    // The first call only asks for the size. The bytes are kept exactly as sent, closing zeros
    // included.
    std::string bytes(dde::GetData(data, nullptr, 0, 0), '\0');
    if (!bytes.empty())
        dde::GetData(data, &bytes[0], static_cast<std::uint32_t>(bytes.size()), 0);
    return bytes;
}

// Runs on the server thread, from within PumpPending, and holds the record's mutex throughout.
// Neither thread may therefore hold that mutex while pumping or while waiting for a transaction:
// the callback would block on it.
dde::DataHandle ServerCallback(std::uint32_t type, std::uint32_t format, dde::ConversationHandle,
                               dde::StringHandle hsz1, dde::StringHandle hsz2, dde::DataHandle data, std::uintptr_t,
                               std::uintptr_t)
{
    ServerRecord& record = *g_record;
    std::lock_guard guard(record.mutex);
    record.types.push_back(type);
    switch (type) {
    case dde::XTYP_CONNECT:
        // For a connect, hsz1 is the topic and hsz2 the service. A nonzero result accepts the
        // conversation, zero refuses it.
        return QueryText(record.instance, hsz1) == kTopic ? 1 : 0;
    case dde::XTYP_POKE:
        // Here hsz2 names the item; hsz1 would be the topic again.
        record.pokedItem = QueryText(record.instance, hsz2);
        record.pokedData = DataOf(data);
        return dde::DDE_FACK;
    case dde::XTYP_EXECUTE:
        record.executed = DataOf(data);
        return dde::DDE_FACK;
    case dde::XTYP_REQUEST:
        // Six bytes: the five letters and their closing zero. The item and format of the request
        // go back with the data.
        return dde::CreateDataHandle(record.instance, "reply", 6, 0, hsz2, format, 0);
    case dde::XTYP_DISCONNECT:
        record.disconnected = true;
        return 0;
    default:
        return 0;
    }
}

// The tests make synchronous transactions only, whose results ClientTransaction returns directly,
// so there is nothing to handle here.
dde::DataHandle ClientCallback(std::uint32_t, std::uint32_t, dde::ConversationHandle, dde::StringHandle,
                               dde::StringHandle, dde::DataHandle, std::uintptr_t, std::uintptr_t)
{
    return 0;
}

// Owns the server instance on a thread of its own, which dispatches the
// instance's traffic until the fixture ends.
class DdeWinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_record = &m_record;
        m_thread = std::thread([this] { ServeUntilStopped(); });
        // Ends on failure too, since the server thread sets m_ready on both paths. m_registered is
        // stored before it, so the check below sees the final answer.
        while (!m_ready)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(m_registered) << "the server could not register its name";
        ASSERT_EQ(dde::Initialize(m_client, ClientCallback, dde::APPCLASS_STANDARD), dde::DMLERR_NO_ERROR);
    }

    void TearDown() override
    {
        // The client goes first, while the server thread still pumps and can take the end of any
        // conversation left open.
        dde::Uninitialize(m_client);
        m_stop = true;
        m_thread.join();
        g_record = nullptr;
    }

    // A DDE instance belongs to the thread that initialized it, so registering, pumping and
    // uninitializing all happen here.
    void ServeUntilStopped()
    {
        dde::Instance instance = 0;
        if (dde::Initialize(instance, ServerCallback, dde::APPCLASS_STANDARD) == dde::DMLERR_NO_ERROR) {
            {
                // Stored before the name is registered: the first connect needs it to read the
                // topic. The inner scope releases the mutex before pumping begins.
                std::lock_guard guard(m_record.mutex);
                m_record.instance = instance;
            }
            const dde::StringHandle service = dde::CreateStringHandle(instance, kService, dde::CP_WINUNICODE);
            m_registered = dde::NameService(instance, service, 0, dde::DNS_REGISTER) != 0;
            m_ready = true;
            while (!m_stop) {
                m_record.pumped += dde::PumpPending(instance);
                std::this_thread::sleep_for(1ms);
            }
            dde::NameService(instance, service, 0, dde::DNS_UNREGISTER);
            dde::FreeStringHandle(instance, service);
            dde::Uninitialize(instance);
        }
        // Reached without registration when Initialize fails; SetUp would otherwise wait forever.
        m_ready = true;
    }

    dde::StringHandle String(const std::wstring& text)
    {
        const dde::StringHandle handle = dde::CreateStringHandle(m_client, text, dde::CP_WINUNICODE);
        m_strings.push_back(handle);
        return handle;
    }

    ServerRecord m_record;
    std::thread m_thread;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_registered{false};
    std::atomic<bool> m_stop{false};
    dde::Instance m_client = 0;
    std::vector<dde::StringHandle> m_strings;
};

TEST_F(DdeWinTest, ConnectsOnlyToTheRegisteredTopic)
{
    // The service exists, but ServerCallback answers 0 for this topic.
    EXPECT_EQ(dde::Connect(m_client, String(kService), String(L"OTHER_TOPIC")), 0u);
    EXPECT_EQ(dde::GetLastError(m_client), dde::DMLERR_NO_CONV_ESTABLISHED);
    EXPECT_EQ(dde::GetLastError(m_client), dde::DMLERR_NO_ERROR) << "reading the error resets it";
    EXPECT_EQ(dde::Connect(m_client, String(L"NoSuchService"), String(kTopic)), 0u);

    const dde::ConversationHandle conversation = dde::Connect(m_client, String(kService), String(kTopic));
    ASSERT_NE(conversation, 0u);
    EXPECT_TRUE(dde::Disconnect(conversation));
    // Disconnect does not wait for the server, whose callback comes with a later pump, so the flag
    // is polled for up to ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!m_record.disconnected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(m_record.disconnected) << "the server hears of the end";
    EXPECT_GT(m_record.pumped.load(), 0u) << "PumpPending ran the callbacks";
}

TEST_F(DdeWinTest, PokeRequestAndExecuteReachTheServer)
{
    const dde::ConversationHandle conversation = dde::Connect(m_client, String(kService), String(kTopic));
    ASSERT_NE(conversation, 0u);

    const std::string payload = "eyJhY2hpZXZlbWVudCI6MX0=";
    std::uint32_t flags = 0;
    // Waits up to 5000 ms while the server thread answers. The size leaves out the string's
    // closing zero, so the server records exactly the payload.
    EXPECT_EQ(dde::ClientTransaction(payload.data(), static_cast<std::uint32_t>(payload.size()), conversation,
                                     String(L"Achievement"), dde::CF_TEXT, dde::XTYP_POKE, 5000, &flags),
              1u);
    // The acknowledgement ServerCallback returned for the poke arrives in the flags.
    EXPECT_EQ(flags & dde::DDE_FACK, dde::DDE_FACK);

    // A request returns a data handle instead of 1, and the client has to free it.
    const dde::DataHandle reply =
        dde::ClientTransaction(nullptr, 0, conversation, String(L"Status"), dde::CF_TEXT, dde::XTYP_REQUEST, 5000, nullptr);
    ASSERT_NE(reply, 0u);
    EXPECT_EQ(DataOf(reply), std::string("reply", 6));
    EXPECT_TRUE(dde::FreeDataHandle(reply));

    // Unicode instances exchange execute commands as UTF-16 with their zero.
    const wchar_t command[] = L"[open]";
    // An execute has no item or format. The size is in bytes: six characters and the zero, two
    // bytes each, make 14.
    EXPECT_EQ(dde::ClientTransaction(command, sizeof command, conversation, 0, 0, dde::XTYP_EXECUTE, 5000, nullptr),
              1u);
    EXPECT_TRUE(dde::Disconnect(conversation));

    // Taken only now that the transactions are over, as the callback needs the same mutex to
    // answer them.
    std::lock_guard guard(m_record.mutex);
    EXPECT_EQ(m_record.pokedItem, L"Achievement");
    EXPECT_EQ(m_record.pokedData, payload);
    EXPECT_EQ(m_record.executed, std::string(reinterpret_cast<const char*>(command), sizeof command));
}

TEST(DdeWinInstanceTest, RefusesAMissingCallbackAndUnknownInstances)
{
    // An arbitrary nonzero value, to show that a refused Initialize leaves the caller's variable
    // alone.
    dde::Instance instance = 77;
    EXPECT_EQ(dde::Initialize(instance, nullptr, dde::APPCLASS_STANDARD), dde::DMLERR_INVALIDPARAMETER);
    EXPECT_EQ(instance, 77u);
    EXPECT_EQ(dde::CreateStringHandle(0, L"x", dde::CP_WINUNICODE), 0u);
    EXPECT_FALSE(dde::Uninitialize(0));
}

} // namespace
