#pragma once
// Makes one system call of the platform layer's POSIX backends fail while
// the object lives, through the table in platform/posix/systemcalls.h: the
// error paths behind a full disk, a failed fsync or rename, or no
// descriptors left, which real files and sockets cannot be made to show on
// demand. POSIX only.

namespace test_support {

enum class SystemCall { Open, Read, Write, Fsync, Close, Rename, MakeTemp, Socket, Bind, Connect };

class FailingSystemCall {
public:
    // The call fails with errno `error` once `passing` calls have gone
    // through to the system.
    FailingSystemCall(SystemCall call, int error, int passing = 0);
    ~FailingSystemCall();
    FailingSystemCall(const FailingSystemCall&) = delete;
    FailingSystemCall& operator=(const FailingSystemCall&) = delete;

    // How many calls it made fail so far.
    int Failures() const;

private:
    SystemCall m_call;
};

// A readable name for test output.
const char* SystemCallName(SystemCall call);

} // namespace test_support
