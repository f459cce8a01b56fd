// Plain-HTTP replies that break the protocol: a body cut short before its
// Content-Length, a reply without a status line. Neither is a complete reply;
// both fail the exchange with 0x57 and refresh the jar, as every other
// transport failure does. A loopback server writes the raw bytes.
#include <atomic>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/lasterror.h"
#include "client/serviceclient.h"
#include "tests/client/clienttestsupport.h"

namespace {

// Answers each connection with the same raw bytes after reading the request
// head, then closes it.
class RawReplyServer {
public:
    explicit RawReplyServer(std::string reply) : m_reply(std::move(reply))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_listener, 4) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~RawReplyServer()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    int Port() const { return m_port; }

private:
    void Serve()
    {
        while (!m_stop) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            std::string head;
            char c;
            while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
                head += c;
            ::send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    std::string m_reply;
    int m_listener = -1;
    int m_port = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class BrokenReplyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceClient::Destroy();
        SetLastErrorInfo(0, wxString());
    }
    void TearDown() override { ServiceClient::Destroy(); }
};

} // namespace

TEST_F(BrokenReplyTest, IncompleteRepliesFailWith0x57AndRefreshTheJar)
{
    const struct {
        const char* name;
        std::string reply;
        const char* jarAfter; // the cookies of the broken reply, if it had any
    } cases[] = {
        {"body shorter than its Content-Length",
         "HTTP/1.0 200 OK\r\nContent-Length: 100\r\nSet-Cookie: sid=cut\r\n\r\n0123456789", "sid=cut;"},
        {"headers end, body never comes",
         "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nSet-Cookie: sid=cut\r\n\r\n", "sid=cut;"},
        // What an HTTP/0.9 server or something that is no web server says.
        {"no status line, a document", "\x81\xab" "return_code" "\x01\r\n", ""},
        {"no status line, text", "SSH-2.0-OpenSSH_9.2\r\nProtocol mismatch.\r\n", ""},
        {"nothing at all", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A cookie from an earlier, complete exchange: the failure must not
        // leave it behind.
        {
            RawReplyServer good("HTTP/1.0 200 OK\r\nContent-Length: 2\r\nSet-Cookie: old=1\r\n\r\nok");
            ServiceAddressOverride address(good.Port());
            std::vector<std::uint8_t> reply;
            ASSERT_TRUE(ServiceClient::Get().Exchange(wxS("/first"), nullptr, reply));
            ASSERT_EQ(ServiceClient::Get().GetCookieHeaderText(), wxS("old=1;"));
        }
        RawReplyServer broken(c.reply);
        ServiceAddressOverride address(broken.Port());
        SetLastErrorInfo(0, wxString());
        std::vector<std::uint8_t> reply;
        EXPECT_FALSE(ServiceClient::Get().Exchange(wxS("/broken"), nullptr, reply));
        EXPECT_EQ(LastErrorCode, 0x57);
        EXPECT_EQ(ServiceClient::Get().GetCookieHeaderText(), wxString::FromUTF8(c.jarAfter));
    }
}

TEST_F(BrokenReplyTest, CompleteRepliesStillPass)
{
    const struct {
        const char* name;
        std::string reply;
        std::string body;
    } cases[] = {
        {"with Content-Length", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody", "body"},
        {"empty body with Content-Length 0", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
        {"until the connection closes", "HTTP/1.0 200 OK\r\n\r\nto the end", "to the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawReplyServer server(c.reply);
        ServiceAddressOverride address(server.Port());
        std::vector<std::uint8_t> reply;
        EXPECT_TRUE(ServiceClient::Get().Exchange(wxS("/whole"), nullptr, reply)) << LastErrorCode;
        EXPECT_EQ(std::string(reply.begin(), reply.end()), c.body);
    }
}
