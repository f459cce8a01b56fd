#pragma once
// The game status pool: what the running game reports (achievements and
// dungeon results), kept in memory and carried between launcher runs in the
// encrypted file "gamestatus.bin" in the signed-in user's local folder.
//
// Every operation takes the pool's re-entrant lock. Items are (category,
// MessagePack object) pairs; the objects live in arenas the pool keeps for
// its whole life.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <msgpack.hpp>
#include <wx/buffer.h>
#include <wx/string.h>

class GameStatusPool {
public:
    // The process's pool, created at program start.
    static GameStatusPool& GetInstance();

    GameStatusPool();
    GameStatusPool(const GameStatusPool&) = delete;
    GameStatusPool& operator=(const GameStatusPool&) = delete;

    // Appends one item when `bytes` are exactly one MessagePack object;
    // otherwise sets last error 88 and adds nothing.
    bool addItem(const wxString& category, const wxMemoryBuffer& bytes);
    // Appends the items of a packed pool (an array of [string, value]);
    // all or nothing. False when the bytes have another shape.
    bool addItems(const wxMemoryBuffer& bytes);

    // The signed-in user's "gamestatus.bin": appended on load, replaced on
    // save. Both do nothing when nobody is signed in. A save to a file this
    // pool has not loaded (the automatic sign-in failed and the player
    // signed in later) first takes in the file's items, so none are lost.
    void loadPool();
    void savePool();

    // The same for a given file. Loading a missing file succeeds with
    // nothing added; a file that does not decrypt or is not a pool is left
    // untouched, adds nothing and returns false, and the next save to that
    // path first moves it aside to "<path>.unreadable" so it is never lost.
    // Saving writes a temporary file and renames it into place.
    bool loadPoolFile(const wxString& path);
    bool savePoolFile(const wxString& path);

    // The plain (unencrypted) layout of the file.
    void pack(msgpack::sbuffer& out) const;

    std::size_t GetCount() const;
    void ForEachItem(const std::function<void(const std::string& category, const msgpack::object& value)>& visit) const;

private:
    struct Item {
        std::string category;
        msgpack::object value;
    };

    mutable std::recursive_mutex m_lock;
    std::vector<Item> m_items;
    // Decoded payloads and files; the items point into them.
    std::vector<std::unique_ptr<msgpack::zone>> m_arenas;
    wxString m_unreadableFile;
    wxString m_loadedFile; // the file whose items this pool holds
};

// The pool file's pass phrase (bytes in code page 932, a build setting).
std::string PoolPassphrase();

// "gamestatus.bin" in the signed-in user's local folder; false when nobody
// is signed in.
bool GetGameStatusFilePath(wxString& out);
