#pragma once
// A patch server on loopback that misbehaves on purpose, written on plain
// sockets so that every byte it sends is its own doing: it answers range
// requests (206, If-Range, 416) or ignores them, cuts each connection after
// some bytes, stalls, breaks off, changes its file between requests, and
// counts the body bytes it served in all.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FlakyPatchServer {
public:
    struct Behaviour {
        std::size_t cutAfterBytes = 0;  // each answer's body stops there and the connection closes (0: never)
        std::size_t stallAfterBytes = 0; // each answer's body then goes silent for stallMs, then closes
        int stallMs = 0;
        bool ignoreRange = false;       // always the whole file, 200
        int pieceDelayMs = 0;           // pause between 64 KiB pieces
        int status = 0;                 // answer every request with this status and no body (0: serve)
        int cutAnswers = -1;            // how many answers the cut and the stall apply to (-1: all)
        int laterStatus = 0;            // answers after the first get this status and no body (0: serve)
        bool ignoreIfRange = false;     // a range is served whatever If-Range says
        // After the first cut or stall the file becomes this (new validators).
        bool replaceAfterCut = false;
        std::string replacement;
    };

    FlakyPatchServer();
    ~FlakyPatchServer();
    FlakyPatchServer(const FlakyPatchServer&) = delete;
    FlakyPatchServer& operator=(const FlakyPatchServer&) = delete;

    // Serves body at /files/<name>; a new body gets new validators.
    void SetFile(const std::string& name, const std::string& body);
    void SetBehaviour(const Behaviour& behaviour);
    int Port() const { return m_port; }
    std::string Url(const std::string& name) const;
    // Body bytes sent for all answers so far.
    std::uint64_t BytesServed() const { return m_served.load(); }
    // The "Range" header of each request, "" for none, in order.
    std::vector<std::string> Ranges();
    // The answers' status codes, in order.
    std::vector<int> Statuses();

private:
    struct File {
        std::string body;
        int generation = 0;
    };
    void AcceptLoop();
    void Serve(int client);
    // True when the body was cut or stalled on purpose.
    bool SendBody(int client, const std::string& body, std::size_t from, const Behaviour& behaviour);
    std::string Head(const std::string& name, const std::string& range, const std::string& ifRange,
                     const Behaviour& behaviour, std::size_t& from, std::string& body);
    bool Pause(int milliseconds); // false when the server stops

    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::mutex m_lock;
    std::map<std::string, File> m_files;
    Behaviour m_behaviour;
    std::vector<std::string> m_ranges;
    std::vector<int> m_statuses;
    int m_answers = 0;
    std::vector<std::thread> m_connections;
    std::vector<int> m_clients;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_served{0};
};
