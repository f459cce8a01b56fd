/*
 * Answers HTTP requests on loopback with the faults a test has chosen. An acceptor thread gives a
 * new connection a thread of its own, where Serve reads the request head, copies the current
 * behaviour, lets Head choose the status and starting offset, and lets SendBody stream bytes up to
 * the end, a cut or a stall. Files, behaviour, request records and the client list are shared
 * under m_lock; it is not recursive, so code holding it must not call a method that takes it. The
 * stop flag and the served-byte count are atomics, used without the lock.
 */
#include "tests/updater/flakyserver.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SendBody checks the stop flag and applies the delay between pieces. A body of 200000 bytes
// leaves as three full pieces and one of 3392.
constexpr std::size_t kPieceBytes = 64 * 1024;

// The first line that starts with the name, in any letter case, and has a colon right after it
// wins. An absent header and an empty one both give "".
std::string HeaderOf(const std::string& request, const char* name)
{
    std::istringstream lines(request);
    std::string line;
    const std::size_t length = std::strlen(name);
    while (std::getline(lines, line)) {
        if (line.size() > length && strncasecmp(line.c_str(), name, length) == 0 && line[length] == ':') {
            std::string value = line.substr(length + 1);
            value.erase(0, value.find_first_not_of(' '));
            // getline leaves the '\r' of the line end in place. For a value of nothing else,
            // find_last_not_of gives npos, and npos + 1 is 0, so the whole string goes.
            value.erase(value.find_last_not_of("\r ") + 1);
            return value;
        }
    }
    return std::string();
}

bool SendAll(int socket, const char* bytes, std::size_t length)
{
    while (length > 0) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into an error return; without it SIGPIPE could end the test program.
        const ssize_t sent = send(socket, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::string ETagOf(int generation)
{
    return "\"v" + std::to_string(generation) + "\"";
}

// The generation counts as seconds after midnight, so 75 gives 00:01:15 and a new body gets a new
// date without waiting for the clock.
std::string LastModifiedOf(int generation)
{
    char text[64];
    std::snprintf(text, sizeof text, "Wed, 01 Jan 2025 00:%02d:%02d GMT", generation / 60 % 60, generation % 60);
    return text;
}

} // namespace

// The port stays 0 in the zeroed address, so the system picks a free one and getsockname reads it
// back. The acceptor starts last, when the listener is ready for it.
FlakyPatchServer::FlakyPatchServer()
{
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 16) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread(&FlakyPatchServer::AcceptLoop, this);
}

FlakyPatchServer::~FlakyPatchServer()
{
    // The flag must be set before the shutdown: that wakes accept with an error, and AcceptLoop
    // then looks at the flag. Once the acceptor is joined, m_connections can no longer grow.
    m_stopping = true;
    shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    close(m_listener);
    {
        // Shutting the sockets down wakes threads blocked in recv or send. The lock is released
        // before the joins because Serve needs it to take its client off the list.
        std::lock_guard<std::mutex> hold(m_lock);
        for (const int client : m_clients)
            shutdown(client, SHUT_RDWR);
    }
    for (std::thread& connection : m_connections)
        connection.join();
}

void FlakyPatchServer::SetFile(const std::string& name, const std::string& body)
{
    std::lock_guard<std::mutex> hold(m_lock);
    File& file = m_files[name];
    file.body = body;
    // The first body becomes generation 1. Setting the same bytes again also counts as a new file.
    ++file.generation;
}

void FlakyPatchServer::SetBehaviour(const Behaviour& behaviour)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_behaviour = behaviour;
}

std::string FlakyPatchServer::Url(const std::string& name) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/files/" + name;
}

std::vector<std::string> FlakyPatchServer::Ranges()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ranges;
}

void FlakyPatchServer::AcceptLoop()
{
    while (!m_stopping) {
        const int client = accept(m_listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> hold(m_lock);
        // A connection accepted while the destructor was starting is closed here instead of being
        // served.
        if (m_stopping) {
            close(client);
            break;
        }
        // The client is listed before its thread starts, so Serve will find it there when it
        // erases it.
        m_clients.push_back(client);
        m_connections.emplace_back(&FlakyPatchServer::Serve, this, client);
    }
}

bool FlakyPatchServer::Pause(int milliseconds)
{
    // Sleeping in 5 ms steps lets the destructor end a long stall early.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!m_stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !m_stopping;
}

std::vector<int> FlakyPatchServer::Statuses()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_statuses;
}

// Records the range and the status under one hold of the lock, so equal positions in m_ranges and
// m_statuses belong to the same request. The body is copied out, so a later SetFile does not
// change an answer under way.
std::string FlakyPatchServer::Head(const std::string& name, const std::string& range, const std::string& ifRange,
                                   const Behaviour& behaviour, std::size_t& from, std::string& body)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_ranges.push_back(range);
    const auto it = m_files.find(name);
    const File file = it == m_files.end() ? File() : it->second;
    body = file.body;
    const std::size_t size = body.size();
    // After a file goes from generation 1 to 2, an If-Range of "v1" no longer matches, and the
    // request gets the whole new file with 200.
    const bool validatorHolds = behaviour.ignoreIfRange || ifRange.empty() || ifRange == ETagOf(file.generation) ||
                                ifRange == LastModifiedOf(file.generation);
    std::ostringstream head;
    int status = 200;
    from = 0;
    if (behaviour.status != 0 || it == m_files.end()) {
        status = it == m_files.end() ? 404 : behaviour.status;
        head << "HTTP/1.1 " << status << " No\r\nContent-Length: 0\r\n";
        // Starting at the end makes SendBody send nothing, which fits the Content-Length of 0.
        from = size;
    } else if (range.rfind("bytes=", 0) == 0 && !behaviour.ignoreRange && validatorHolds) {
        // Parsing stops at the dash, so "bytes=400-" gives 400. For a file of 1000 bytes the
        // answer is then "bytes 400-999/1000" with a length of 600, while a start of 1000 gets
        // 416.
        from = std::strtoull(range.c_str() + 6, nullptr, 10);
        if (from >= size) {
            status = 416;
            head << "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" << size
                 << "\r\nContent-Length: 0\r\n";
            from = size;
        } else {
            status = 206;
            head << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " << from << "-" << size - 1 << "/" << size
                 << "\r\nContent-Length: " << size - from << "\r\n";
        }
    } else {
        head << "HTTP/1.1 200 OK\r\nContent-Length: " << size << "\r\n";
    }
    m_statuses.push_back(status);
    head << "ETag: " << ETagOf(file.generation) << "\r\nLast-Modified: " << LastModifiedOf(file.generation)
         << "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
    return head.str();
}

void FlakyPatchServer::Serve(int client)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    // For "GET /files/p.exe HTTP/1.1" start is 4 and end is 16, which leaves the name "p.exe". If
    // nothing was received, npos + 1 makes start 0 and the path is empty.
    const std::size_t start = request.find(' ') + 1, end = request.find(' ', start);
    const std::string path = request.substr(start, end - start);
    const std::string name = path.rfind("/files/", 0) == 0 ? path.substr(7) : std::string();

    Behaviour behaviour;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        behaviour = m_behaviour;
        // With cutAnswers at 2, the answers numbered 0 and 1 are cut and the next one is whole.
        // SetBehaviour does not reset m_answers, which runs from the server's construction.
        if (behaviour.cutAnswers >= 0 && m_answers >= behaviour.cutAnswers)
            behaviour.cutAfterBytes = behaviour.stallAfterBytes = 0;
        if (m_answers > 0 && behaviour.laterStatus != 0)
            behaviour.status = behaviour.laterStatus;
        ++m_answers;
    }
    std::size_t from = 0;
    std::string body;
    const std::string head = Head(name, HeaderOf(request, "Range"), HeaderOf(request, "If-Range"), behaviour, from,
                                  body);
    // The file is replaced before the shutdown, so a client that sees the connection end and asks
    // again meets the new file.
    if (SendAll(client, head.data(), head.size()) && SendBody(client, body, from, behaviour) &&
        behaviour.replaceAfterCut)
        SetFile(name, behaviour.replacement);
    shutdown(client, SHUT_RDWR);
    // Erasing and closing under one lock keeps the destructor from shutting down a descriptor
    // number that has been closed and reused.
    std::lock_guard<std::mutex> hold(m_lock);
    m_clients.erase(std::find(m_clients.begin(), m_clients.end(), client));
    close(client);
}

bool FlakyPatchServer::SendBody(int client, const std::string& body, std::size_t from, const Behaviour& behaviour)
{
    std::size_t sent = 0;
    for (std::size_t at = from; at < body.size() && !m_stopping;) {
        std::size_t piece = std::min(kPieceBytes, body.size() - at);
        // Limits count from the start of this answer, not of the file. With cutAfterBytes at
        // 100000 the pieces are 65536 and 34464 bytes.
        if (behaviour.cutAfterBytes)
            piece = std::min(piece, behaviour.cutAfterBytes - sent);
        if (behaviour.stallAfterBytes && sent < behaviour.stallAfterBytes)
            piece = std::min(piece, behaviour.stallAfterBytes - sent);
        if (!SendAll(client, body.data() + at, piece))
            return false;
        m_served += piece;
        at += piece;
        sent += piece;
        // A limit that falls exactly on the last byte is no cut, since the client has the whole
        // body.
        if (at < body.size() && behaviour.cutAfterBytes && sent >= behaviour.cutAfterBytes)
            return true;
        if (at < body.size() && behaviour.stallAfterBytes && sent == behaviour.stallAfterBytes) {
            Pause(behaviour.stallMs);
            return true;
        }
        if (behaviour.pieceDelayMs > 0 && !Pause(behaviour.pieceDelayMs))
            return false;
    }
    return false;
}
