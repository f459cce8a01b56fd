/*
 * Lines go straight to standard error until Start(), and through a shared buffer after it. Line()
 * appends to m_pending under m_lock; the thread in Run() swaps the buffer out and writes it with
 * the lock released. One condition variable serves both directions: it wakes the thread when there
 * is much to write, and the loggers when there is room again.
 */
#include "service/logwriter.h"

#include <cerrno>
#include <chrono>

#include <unistd.h>

namespace {

// The thread writes at least this often, and at once past this many bytes.
constexpr auto kWriteInterval = std::chrono::milliseconds(50);
constexpr std::size_t kWriteAt = 64 * 1024;
// Past this the lines wait for the thread instead of growing the buffer:
// a stalled log slows the service rather than filling its memory.
constexpr std::size_t kMaxPending = 8u << 20;

} // namespace

LogWriter& LogWriter::Instance()
{
    static LogWriter writer;
    return writer;
}

void LogWriter::Line(LogLevel level, const std::string& text)
{
    std::string line = "<" + std::to_string(static_cast<int>(level)) + ">" + text + "\n";
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_running) {
        lock.unlock();
        WriteOut(line);
        return;
    }
    m_wake.wait(lock, [this] { return m_pending.size() < kMaxPending || !m_running; });
    m_pending += line;
    // The waiters may be loggers as well as the thread, so waking just one could wake the wrong
    // one.
    if (m_pending.size() >= kWriteAt)
        m_wake.notify_all();
}

void LogWriter::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_running)
        return;
    m_running = true;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void LogWriter::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_running)
            return;
        m_stop = true;
    }
    m_wake.notify_all();
    // Run() needs m_lock to finish, so the join must happen with it released.
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_lock);
    m_running = false;
    WriteOut(m_pending);
    m_pending.clear();
}

void LogWriter::Flush()
{
    std::string out;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        out.swap(m_pending);
    }
    m_wake.notify_all();
    WriteOut(out);
}

void LogWriter::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        m_wake.wait_for(lock, kWriteInterval, [this] { return m_stop || m_pending.size() >= kWriteAt; });
        std::string out;
        out.swap(m_pending);
        // Line() can go on appending while a slow write is under way.
        lock.unlock();
        m_wake.notify_all();
        WriteOut(out);
        lock.lock();
    }
}

void LogWriter::WriteOut(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t done = ::write(STDERR_FILENO, bytes.data() + written, bytes.size() - written);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return; // nowhere to log to: the lines are dropped
        // A pipe may take part of the bytes: after 60 of 100, the next call starts at byte 60.
        written += static_cast<std::size_t>(done);
    }
}

void Log(LogLevel level, const std::string& text)
{
    LogWriter::Instance().Line(level, "veltra-service: " + text);
}
