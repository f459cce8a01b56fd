#pragma once
// The service's log: lines with sd-daemon level prefixes ("<3>" error, "<4>"
// warning, "<6>" information), which journald reads as the line's priority,
// collected in memory and written to standard error by a thread of their
// own, so a request never waits on the log's disk or pipe.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

enum class LogLevel { Error = 3, Warning = 4, Info = 6 };

class LogWriter {
public:
    // The process's writer; lines logged before Start() go out at once.
    static LogWriter& Instance();

    void Line(LogLevel level, const std::string& text);
    // Starts the writing thread; Stop() writes what is left and ends it.
    void Start();
    void Stop();
    // Writes what is collected now (before standard error is redirected).
    void Flush();

private:
    LogWriter() = default;
    void Run();
    void WriteOut(const std::string& bytes);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::string m_pending;
    bool m_running = false;
    bool m_stop = false;
    std::thread m_thread;
    std::mutex m_writeLock; // one writer of standard error at a time
};

// Shorthand for LogWriter::Instance().Line(level, "veltra-service: " + text).
void Log(LogLevel level, const std::string& text);
