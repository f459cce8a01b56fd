/*
 * Holds reported items as decoded MessagePack objects and carries them between memory and an
 * encrypted file. Bytes from either source pass through UnpackExactlyOne into an arena, and the
 * items kept from them need that arena to stay in the pool, because they point into it. Loading
 * reads, decrypts and hands the result to addItems; saving packs, encrypts and replaces the file.
 * m_loadedFile and m_unreadableFile remember how the pool stands to a path, which decides whether
 * a save must first merge the file or move it aside.
 */
#include "gamedata/gamestatus.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "buildsettings.h"
#include "common/crypt.h"
#include "common/errorcodes.h"
#include "common/folders.h"
#include "common/hex.h"
#include "common/lasterror.h"
#include "common/logging.h"
#include "platform/filereplace.h"

namespace {

const char* const kGameStatusUnit = "gamestatus";
// Deep enough for any status record; bounds the recursion of copying and
// packing whatever a game sends.
constexpr std::size_t kMaxDepth = 128;

// Refuses headers that announce more elements or bytes than the input has,
// before the decoder allocates for them.
msgpack::unpack_limit LimitFor(std::size_t size, std::size_t depth)
{
    // An element takes at least one byte, so the input size bounds every count: a 10-byte input
    // announcing 1000 elements is refused.
    return msgpack::unpack_limit(size, size, size, size, size, depth);
}

// Decodes `size` bytes as exactly one object into `zone`. False when the
// bytes are not one complete object or carry trailing bytes.
bool UnpackExactlyOne(const char* data, std::size_t size, std::size_t depth, msgpack::zone& zone,
                      msgpack::object& out)
{
    if (size == 0)
        return false;
    try {
        std::size_t offset = 0;
        bool referenced = false;
        // Without a reference function the decoder copies strings and binary data into the zone,
        // so the object outlives the input buffer.
        out = msgpack::unpack(zone, data, size, offset, referenced, nullptr, nullptr, LimitFor(size, depth));
        // The bytes 01 02 decode as the integer 1 with offset 1; 1 is not 2, so they are refused.
        return offset == size;
    } catch (const std::exception&) {
        // Truncated input, exceeded limits and failed allocations all arrive here as exceptions.
        return false;
    }
}

// msgpack-c's raw packer writes the older fixstr / str 16 / str 32 forms the
// file keeps (its string packer would use str 8 for short strings), as the
// service documents do.
void PackString(msgpack::packer<msgpack::sbuffer>& packer, const char* data, std::uint32_t size)
{
    // A 40-byte string gets the header da 00 28 here, where str 8 would give d9 28.
    packer.pack_v4raw(size);
    packer.pack_v4raw_body(data, size);
}

// Recurses through arrays and maps so that nested strings, map keys included, also go through
// PackString. The depth limit applied at decoding bounds this recursion.
void PackValue(msgpack::packer<msgpack::sbuffer>& packer, const msgpack::object& value)
{
    switch (value.type) {
    case msgpack::type::STR:
        PackString(packer, value.via.str.ptr, value.via.str.size);
        break;
    case msgpack::type::ARRAY:
        packer.pack_array(value.via.array.size);
        for (std::uint32_t i = 0; i < value.via.array.size; ++i)
            PackValue(packer, value.via.array.ptr[i]);
        break;
    case msgpack::type::MAP:
        packer.pack_map(value.via.map.size);
        for (std::uint32_t i = 0; i < value.via.map.size; ++i) {
            PackValue(packer, value.via.map.ptr[i].key);
            PackValue(packer, value.via.map.ptr[i].val);
        }
        break;
    default:
        // nil, booleans, numbers in their shortest forms; bin and ext data
        // in their own forms, so a save never fails on them.
        packer.pack(value);
        break;
    }
}

bool IsPoolEntry(const msgpack::object& entry)
{
    // The size test must come before ptr[0] is read. The second element may have any type.
    return entry.type == msgpack::type::ARRAY && entry.via.array.size == 2 &&
           entry.via.array.ptr[0].type == msgpack::type::STR;
}

bool ReadWholeFile(const wxString& path, wxMemoryBuffer& out)
{
    wxFile file;
    if (!file.Open(path, wxFile::read))
        return false;
    const wxFileOffset length = file.Length();
    if (length < 0)
        return false;
    const auto size = static_cast<std::size_t>(length);
    // An empty file skips the read and succeeds with an empty buffer; a short read fails.
    if (size > 0 && file.Read(out.GetWriteBuf(size), size) != static_cast<ssize_t>(size))
        return false;
    out.SetDataLen(size);
    return true;
}

} // namespace

std::string PoolPassphrase()
{
    std::string bytes;
    BytesFromHex(VELTRA_POOL_PASSPHRASE_HEX, bytes);
    return bytes;
}

bool GetGameStatusFilePath(wxString& out)
{
    wxString folder;
    if (!GetSignedInUserLocalDirectory(folder))
        return false;
    if (!folder.EndsWith(wxFILE_SEP_PATH))
        folder += wxFILE_SEP_PATH;
    out = folder + "gamestatus.bin";
    return true;
}

GameStatusPool& GameStatusPool::GetInstance()
{
    static GameStatusPool pool;
    return pool;
}

GameStatusPool::GameStatusPool() = default;

bool GameStatusPool::addItem(const wxString& category, const wxMemoryBuffer& bytes)
{
    std::lock_guard guard(m_lock);
    // Decoded objects take more room than their bytes, hence the factor two: 1000 bytes start with
    // a 2000-byte chunk, 100 bytes with 256. The zone grows if that is not enough.
    auto arena = std::make_unique<msgpack::zone>(std::max<std::size_t>(256, bytes.GetDataLen() * 2));
    msgpack::object value;
    if (!UnpackExactlyOne(static_cast<const char*>(bytes.GetData()), bytes.GetDataLen(), kMaxDepth, *arena, value)) {
        SetLastErrorInfo(kErrorNotOneDocument, wxString());
        return false;
    }
    const wxScopedCharBuffer utf8 = category.utf8_str();
    m_items.push_back(Item{std::string(utf8.data(), utf8.length()), value});
    // Moving the pointer leaves the zone where it is, so the item's pointers stay valid.
    m_arenas.push_back(std::move(arena));
    return true;
}

bool GameStatusPool::addItems(const wxMemoryBuffer& bytes)
{
    std::lock_guard guard(m_lock);
    auto arena = std::make_unique<msgpack::zone>();
    msgpack::object pool;
    // The outer array and each [category, value] pair add two levels, so a value that addItem
    // accepted at the full depth still loads after a save.
    if (!UnpackExactlyOne(static_cast<const char*>(bytes.GetData()), bytes.GetDataLen(), kMaxDepth + 2, *arena, pool) ||
        pool.type != msgpack::type::ARRAY)
        return false;
    const msgpack::object_array& entries = pool.via.array;
    // All entries are checked before the first is added, which makes the call all or nothing.
    for (std::uint32_t i = 0; i < entries.size; ++i)
        if (!IsPoolEntry(entries.ptr[i]))
            return false;
    if (entries.size == 0)
        return true;
    const std::size_t before = m_items.size();
    m_items.reserve(before + entries.size);
    for (std::uint32_t i = 0; i < entries.size; ++i) {
        const msgpack::object_str& category = entries.ptr[i].via.array.ptr[0].via.str;
        m_items.push_back(Item{std::string(category.ptr, category.size), entries.ptr[i].via.array.ptr[1]});
    }
    m_arenas.push_back(std::move(arena));
    VELTRA_LOG_STATUS(kGameStatusUnit, "GameStatusPool::addItems", wxS("GameStatusPool::addItems(%d→%d)"),
                      static_cast<int>(before), static_cast<int>(m_items.size()));
    return true;
}

void GameStatusPool::loadPool()
{
    std::lock_guard guard(m_lock);
    wxString path;
    if (GetGameStatusFilePath(path))
        loadPoolFile(path);
}

void GameStatusPool::savePool()
{
    std::lock_guard guard(m_lock);
    wxString path;
    if (!GetGameStatusFilePath(path))
        return;
    // True when no file has been loaded or saved yet, or when the signed-in user's path has
    // changed since.
    if (m_loadedFile != path) {
        // Replacing a file we never read would drop what it holds: its
        // items go first, ours after them.
        GameStatusPool earlier;
        if (earlier.loadPoolFile(path)) {
            m_items.insert(m_items.begin(), earlier.m_items.begin(), earlier.m_items.end());
            // The arenas must move along with the items, or the items would dangle once `earlier`
            // is destroyed. A file with A, B and a pool with C give A, B, C.
            for (auto& arena : earlier.m_arenas)
                m_arenas.push_back(std::move(arena));
            // Set before the write, so that a retry after a failed save does not merge the same
            // items twice.
            m_loadedFile = path;
        } else {
            // The failed load marked only the temporary pool; savePoolFile needs the mark in this
            // one to move the file aside.
            m_unreadableFile = path;
        }
    }
    savePoolFile(path);
}

// Appends without consulting m_loadedFile, so loading the same path twice holds its items twice.
bool GameStatusPool::loadPoolFile(const wxString& path)
{
    std::lock_guard guard(m_lock);
    if (!wxFileExists(path)) {
        // A missing file counts as loaded: there is nothing to merge at the next save.
        m_loadedFile = path;
        return true;
    }
    wxMemoryBuffer encrypted, plain;
    if (!ReadWholeFile(path, encrypted) || !DecryptPBKDF1(encrypted, plain, PoolPassphrase()) || !addItems(plain)) {
        m_unreadableFile = path;
        VELTRA_LOG_STATUS(kGameStatusUnit, "GameStatusPool::loadPool", "%s is not a readable pool; it is kept as it is",
                          path);
        return false;
    }
    m_loadedFile = path;
    return true;
}

// Replaces the file without taking in its items; that merge is done by savePool. Packing and
// encryption come first, so a failure there leaves the disk untouched.
bool GameStatusPool::savePoolFile(const wxString& path)
{
    std::lock_guard guard(m_lock);
    msgpack::sbuffer plain;
    pack(plain);
    wxMemoryBuffer plainBuffer(plain.size()), encrypted;
    plainBuffer.AppendData(plain.data(), plain.size());
    if (!CryptPBKDF1(plainBuffer, encrypted, PoolPassphrase()))
        return false;

    wxFileName::Mkdir(wxFileName(path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    if (m_unreadableFile == path && wxFileExists(path)) {
        // If the move fails, the save gives up rather than overwrite the file. Once it succeeds
        // the mark is cleared, so the next save does not move the newly written pool aside.
        if (!wxRenameFile(path, path + ".unreadable", true))
            return false;
        m_unreadableFile.clear();
    }
    // A crash leaves the old file or the new one, never a torn one.
    std::string error;
    if (!platform::ReplaceFileContent(path.ToStdWstring(),
                                      std::string(static_cast<const char*>(encrypted.GetData()), encrypted.GetDataLen()),
                                      platform::FileAccess::OwnerOnly, error)) {
        VELTRA_LOG_STATUS(kGameStatusUnit, "GameStatusPool::savePool", "cannot write %s: %s", path, wxString::FromUTF8(error));
        return false;
    }
    // The file now holds exactly this pool's items: a later save must not
    // take them in again as an earlier session's.
    m_loadedFile = path;
    VELTRA_LOG_STATUS(kGameStatusUnit, "GameStatusPool::savePool", "GameStatusPool::saveItems(%d)",
                      static_cast<int>(m_items.size()));
    return true;
}

// One item "A" with value 5 packs as 91 92 a1 41 05. An empty pool packs as the single byte 90,
// which addItems accepts.
void GameStatusPool::pack(msgpack::sbuffer& out) const
{
    std::lock_guard guard(m_lock);
    msgpack::packer<msgpack::sbuffer> packer(out);
    packer.pack_array(static_cast<std::uint32_t>(m_items.size()));
    for (const Item& item : m_items) {
        packer.pack_array(2);
        PackString(packer, item.category.data(), static_cast<std::uint32_t>(item.category.size()));
        PackValue(packer, item.value);
    }
}

std::size_t GameStatusPool::GetCount() const
{
    std::lock_guard guard(m_lock);
    return m_items.size();
}

void GameStatusPool::ForEachItem(
    const std::function<void(const std::string& category, const msgpack::object& value)>& visit) const
{
    // The lock is held during the visits. `visit` may call back into the pool on the same thread,
    // but must not add items, since that can invalidate the loop's iterators.
    std::lock_guard guard(m_lock);
    for (const Item& item : m_items)
        visit(item.category, item.value);
}
