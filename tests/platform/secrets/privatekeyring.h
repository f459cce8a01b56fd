#pragma once
// A session bus of its own (dbus-daemon) with a real gnome-keyring-daemon on
// it, its login keyring made and unlocked with a password on its standard
// input: what a desktop session offers, for one test. The keyrings live in
// the test home's data folder; both daemons end with the object.

#include <memory>
#include <string>

#include <sys/types.h>

#include "tests/support/testhome.h"

class PrivateKeyring {
public:
    explicit PrivateKeyring(const test_support::TestHome& home);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Both daemons run and the keyring answers; otherwise why not.
    bool Ready() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }

    // The login keyring locked (no prompt is involved in locking).
    bool Lock();
    // The keyring daemon stopped (SIGSTOP): it still holds its bus name but
    // answers nothing. Resumed by Resume() or the destructor.
    void Freeze();
    void Resume();
    // The bus and the keyring gone.
    void Stop();

private:
    bool StartBus(const test_support::TestHome& home);
    bool StartKeyring();
    bool WaitUntilKeyringAnswers();

    pid_t m_bus = -1;
    pid_t m_keyring = -1;
    bool m_frozen = false;
    std::string m_error;
    std::unique_ptr<test_support::ScopedEnvironment> m_address;
};
