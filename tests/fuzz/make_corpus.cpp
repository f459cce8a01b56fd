// Writes the starting inputs of every fuzz target into <folder>/<target>/,
// each made by the writer the system itself uses for that format: the
// reference service's reply documents, the value store's document, the pool
// file, the save package and archive, the game's pokes, the pipe answers, the
// DDE transport's frames, the registry's value files and the settings file.
// Usage:
//   veltra_fuzz_corpus FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <msgpack.hpp>
#include <wx/base64.h>
#include <wx/buffer.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include "common/datapatch.h"
#include "common/folders.h"
#include "common/installverify.h"
#include "common/servicedocument.h"
#include "common/valuestore.h"
#include "gamedata/gamestatus.h"
#include "gamedata/savearchive.h"
#include "gamedata/savedata.h"
#include "launcher/settings/gameconfig.h"
#include "platform/ini.h"
#include "platform/dde.h"
#include "platform/registry.h"
#include "platform/src/posix/ddewire.h"
#include "service/documentwriter.h"
#include "tests/fuzz/fuzzsupport.h"

namespace fs = std::filesystem;
namespace wire = platform::dde::wire;

namespace {

// Root of the corpus, taken from the command line. main sets it before the first writer runs,
// because Put builds each path from it.
fs::path g_out;

// Stores one seed as <target>/<name> below g_out. The bytes go out in binary mode, so zero bytes
// and line endings stay as given, and a seed of the same name from an earlier run is replaced.
void Put(const std::string& target, const std::string& name, const std::string& bytes)
{
    fs::create_directories(g_out / target);
    std::ofstream(g_out / target / name, std::ios::binary) << bytes;
}

// Reads a whole file back unchanged. A file that cannot be opened gives an empty string, not an
// error.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Bytes(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Serialises one MessagePack object into a string that owns its bytes, so the result outlives the
// object and any zone behind it.
std::string Packed(const msgpack::object& object)
{
    msgpack::sbuffer out;
    msgpack::pack(out, object);
    return std::string(out.data(), out.size());
}

// The documents the reference service answers with.
void ReplyDocuments()
{
    Put("reply_document", "sign_in", DocumentWriter().Int("return_code", 0).Text("session_key", "0123456789abcdef")
                                         .Text("user_name", "\xe5\x8b\x87\xe8\x80\x85").Pack());
    // Same fields as the accepted sign-in, but with a non-zero code and empty texts, so the reader
    // also meets fields that are present with nothing in them.
    Put("reply_document", "sign_in_refused",
        DocumentWriter().Int("return_code", 4).Text("session_key", "").Text("user_name", "").Pack());
    // The url field holds two addresses in one text, separated by a comma.
    Put("reply_document", "next_patch", DocumentWriter().Int("return_code", 1).Text("md5", std::string(32, 'a'))
                                            .Text("version", "1.0.1")
                                            .Text("url", "http://127.0.0.1/patches/files/p1.exe,http://m/p1.exe")
                                            .Pack());
    // The shape of a signed answer, with a certificate naming the all-zero
    // key id the target trusts; the fuzzer takes it from there.
    Put("statement_reply", "signed_shape",
        DocumentWriter().Int("return_code", 0).Text("md5", "").Text("version", "").Text("url", "")
            .Text("statement", "\x83\xa5reply\x80\xa7request\xa1/\xa4time\x01")
            .Text("statement_sig", std::string(64, '\0'))
            .Text("statement_key", "untrusted comment: k\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n")
            .Text("statement_certificate",
                  "untrusted comment: c\nRUQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
                  "trusted comment: veltra-statement-key id=0 expires=2999-01-01\n"
                  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\n")
            .Pack());
    // A map inside an array, which takes the target's ReadEverything through its recursive
    // GetArray branch; the next seed gives the same field with no elements.
    Put("reply_document", "save_list",
        DocumentWriter().Int("return_code", 0).MapArray("save_data", {DocumentWriter().Int("updated_at", 1700000000)})
            .Pack());
    Put("reply_document", "save_list_empty", DocumentWriter().Int("return_code", 0).MapArray("save_data", {}).Pack());
    // The body is itself a MessagePack map of two entries, "data" with an empty string and
    // "reg_key" with "1,2": 1 + 5 + 1 + 8 + 4 = 19 bytes. The literal is split after \xa4 and \xa3
    // because a hex escape would otherwise swallow the "da" or the "1" that follows.
    Put("reply_document", "download", DocumentWriter().Int("return_code", 0).Text("md5", std::string(32, '0'))
                                          .Text("body", std::string("\x82\xa4" "data\xa0\xa7reg_key\xa3" "1,2", 19))
                                          .Pack());
    Put("reply_document", "not_found", DocumentWriter().Int("return_code", -1).Pack());
}

// The value store's document, as the launcher writes it.
void StoreValues()
{
    // Every value is added as text, even the sign-in time, because the target takes only a map of
    // strings to strings.
    RequestDocument document;
    document.AddText("Email", wxS("demo@example.com"));
    document.AddText("Password", wxS("0123456789ABCDEF0123456789ABCDEF"));
    document.AddText("UserName", wxString::FromUTF8("\xe5\x8b\x87\xe8\x80\x85"));
    document.AddText("LastSignInUser", wxS("demo"));
    document.AddText("LastSignIn", wxS("1700000000"));
    Put("store_value", "signed_in", Bytes(document.Pack()));
    RequestDocument skip;
    skip.AddText("SkipUpdate", wxS("SkipUpdate"));
    Put("store_value", "skip_update", Bytes(skip.Pack()));
    Put("store_value", "empty", Bytes(RequestDocument().Pack()));
}

// Game payloads: the objects the stand-in game pokes.
std::vector<std::string> GamePayloads()
{
    // The zone owns the memory behind the map, array and string objects built here. Packed copies
    // each one out as bytes before the zone is destroyed on return.
    msgpack::zone zone;
    std::vector<std::string> payloads;
    std::map<std::string, msgpack::object> achievement{{"id", msgpack::object(7)}, {"rank", msgpack::object(2)}};
    payloads.push_back(Packed(msgpack::object(achievement, zone)));
    // One array with five kinds of value: integer, floating point, string, boolean and nil. 256 is
    // the smallest number that no longer fits in one byte, so it needs a wider integer encoding.
    std::vector<msgpack::object> dungeon{msgpack::object(256), msgpack::object(1.5), msgpack::object("B3F", zone),
                                         msgpack::object(true), msgpack::object()};
    payloads.push_back(Packed(msgpack::object(dungeon, zone)));
    // Two header bytes (binary data, length 3) and three data bytes make the 5. Written as one
    // literal, \x03abc would be read as a single escape.
    payloads.push_back(std::string("\xc4\x03" "abc", 5)); // bin data
    return payloads;
}

void PoolFiles()
{
    // Three payloads, each offered under two category names, give the six items of the seed's
    // name.
    GameStatusPool pool;
    for (const std::string& payload : GamePayloads()) {
        wxMemoryBuffer bytes;
        bytes.AppendData(payload.data(), payload.size());
        pool.addItem(wxS("Achivement"), bytes);
        pool.addItem(wxS("DungeonResult"), bytes);
    }
    msgpack::sbuffer out;
    pool.pack(out);
    Put("pool_file", "six_items", std::string(out.data(), out.size()));
    // A MessagePack array of length zero: the pool file with no pairs in it.
    Put("pool_file", "empty", "\x90");
}

// Writes each payload in both text formats. The first byte is the target's format selector, taken
// modulo 3: 0 picks CF_TEXT and 1 picks CF_UNICODETEXT. The first payload packs to 11 bytes, so
// its Base64 has 16 characters; the text seed is then 1 + 16 + 1 = 18 bytes and the UTF-16 seed 1
// + 32 + 2 = 35.
void Pokes()
{
    int index = 0;
    for (const std::string& payload : GamePayloads()) {
        const wxString text = wxBase64Encode(payload.data(), payload.size());
        const std::string ansi = text.ToStdString();
        // The zero bytes are built with a count because a "\0" literal would convert to an empty
        // string.
        Put("poke_payload", "text" + std::to_string(index), std::string(1, '\0') + ansi + std::string(1, '\0'));
        std::string utf16(1, '\1');
        // Base64 is plain ASCII, so a zero byte after each character is enough to make
        // little-endian UTF-16: 'A' becomes 41 00.
        for (char c : ansi) {
            utf16 += c;
            utf16 += '\0';
        }
        Put("poke_payload", "unicode" + std::to_string(index), utf16 + std::string(2, '\0'));
        ++index;
    }
}

void PipeAnswers()
{
    Put("pipe_answer", "answer", "ReceiveServiceName");
    // The text has 18 characters; a length of 19 takes in the literal's own terminating zero, the
    // second form the target accepts.
    Put("pipe_answer", "answer_nul", std::string("ReceiveServiceName", 19));
    // This seed and the next are near misses: one differs in case, the other has an X where only
    // the end or a zero byte may follow.
    Put("pipe_answer", "lower_case", "receiveservicename");
    Put("pipe_answer", "longer", "ReceiveServiceNameX");
}

void DdeFrames()
{
    // Names the service the target registers in SetUpTarget; the two must stay the same for the
    // seed to reach it. The target opens a new socket for each input, so every seed below starts
    // with this frame.
    const std::string connect = Bytes(wire::FrameWriter(wire::Kind::Connect)
                                          .U32(wire::kMagic).U32(1).Text(L"FuzzService").Text(L"IPC_CONNECTION")
                                          .Finish());
    const std::string payload = GamePayloads().front();
    const std::string text = wxBase64Encode(payload.data(), payload.size()).ToStdString();
    // Builds one transaction frame. The fields must keep this order, as the frame carries them one
    // after another; callers number their transactions upwards from 2.
    const auto transaction = [](std::uint32_t seq, std::uint32_t type, std::uint32_t format, const std::wstring& item,
                                const std::string& data) {
        return Bytes(wire::FrameWriter(wire::Kind::Transaction)
                         .U32(seq).U32(type).U32(format).Text(item).Bytes(data.data(), data.size())
                         .Finish());
    };
    Put("dde_frames", "connect", connect);
    Put("dde_frames", "pokes",
        connect + transaction(2, platform::dde::XTYP_POKE, platform::dde::CF_TEXT, L"Achievement", text + '\0') +
            transaction(3, platform::dde::XTYP_POKE, platform::dde::CF_TEXT, L"DungeonResult", text + '\0'));
    // Covers the transaction types the poke seed leaves out, with the advise loop started before
    // it is stopped.
    Put("dde_frames", "execute_request_advise",
        connect + transaction(2, platform::dde::XTYP_EXECUTE, platform::dde::CF_TEXT, L"", "[run]") +
            transaction(3, platform::dde::XTYP_REQUEST, platform::dde::CF_TEXT, L"Status", "") +
            transaction(4, platform::dde::XTYP_ADVSTART, platform::dde::CF_TEXT, L"Status", "") +
            transaction(5, platform::dde::XTYP_ADVSTOP, platform::dde::CF_TEXT, L"Status", ""));
}

// Lets the registry layer write the value files, then copies them from disk under the names it
// gave them. The folder must be where the store keeps this key: the hive's short name and the path
// in lower case, below the scratch folder.
void RegistryValues()
{
    const std::string folder = veltra_fuzz::Scratch() + "/hkcu/software/corpus";
    platform::RegistryKey key(L"HKEY_CURRENT_USER\\SOFTWARE\\Corpus");
    key.SetText(L"Version", L"1.0.1");
    key.SetText(L"Name", L"\u52c7\u8005 100%");
    // The largest value 32 unsigned bits can hold.
    key.SetNumber(L"value", 4294967295u);
    // Zero, high and newline bytes, which a store that treated binary data as text lines would
    // damage.
    const unsigned char binary[] = {0x00, 0x01, 0xfe, 0xff, '\n'};
    key.SetBinary(L"Store", binary, sizeof binary);
    for (const auto& entry : fs::directory_iterator(folder))
        Put("registry_value", entry.path().filename().string(), ReadFile(entry.path()));
}

// "config.ini" as the settings dialog saves it (every key, a new file with
// CR LF line endings), and a file the game wrote first (LF endings, a
// comment, quotes, a second section of the same name) after our writer
// changed three keys in it.
void IniFiles()
{
    // Must come before the folder is asked for, as it names the user whose folder that is. If no
    // folder is found, only the INI seeds are left out.
    SetRegistryValue("LastSignInUser", wxS("corpus"));
    wxString folder;
    if (!GetSignedInUserDirectory(folder))
        return;
    const std::string path = std::string(folder.utf8_str()) + "/config.ini";
    SettingIniData settings;
    settings.m_gameSpeed = 2.25f;
    settings.m_snapshotPath = wxS("C:\\Users\\\u52c7\u8005\\Pictures\\Mireholt-Quenwick-");
    if (settings.SaveIniFile(wxS("config.ini")))
        Put("ini_file", "saved_by_settings", ReadFile(path));

    // ScreenWidth appears twice, as 1920 in quotes and as 1 in a section whose name differs only
    // in case, so the seed holds a case where the reader must choose.
    const std::string game = "; written by the game\n[Graphics]\nFullscreen = True\nScreenWidth=\"1920\"\n"
                             "[Key]\nKey-0=120\n\n[graphics]\nScreenWidth=1\n[Future]\nSomething=1\n";
    // Overwrites the file the settings just saved, so that one has to be read into its seed first.
    veltra_fuzz::WriteFile(path, reinterpret_cast<const std::uint8_t*>(game.data()), game.size());
    platform::IniFile file(wxString::FromUTF8(path).ToStdWstring());
    // None of the three keys is in the text above. This one joins an existing section, while Sound
    // and GameConfig have to be created.
    file.WriteString(L"Graphics", L"ScreenHeight", L"1080");
    file.WriteString(L"Sound", L"BGMVolume", L"0");
    file.WriteString(L"GameConfig", L"SnapshotPath", L"D:\\\u5199\u771f");
    if (file.Commit())
        Put("ini_file", "game_file_edited", ReadFile(path));
}

void SaveData()
{
    const std::string folder = veltra_fuzz::Scratch() + "/corpus-save";
    const unsigned char slot[] = {'s', 'l', 'o', 't', 0, 1, 2};
    // The three files differ in what they try: one at the top level, one in a subfolder with a
    // Japanese UTF-8 name, and one hidden file of a single byte.
    veltra_fuzz::WriteFile(folder + "/slot1.dat", slot, sizeof slot);
    veltra_fuzz::WriteFile(folder + "/sub/\xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96.dat", slot, 4);
    veltra_fuzz::WriteFile(folder + "/.hidden", slot, 1);

    wxMemoryOutputStream archive;
    ArchiveFolder(wxString::FromUTF8(folder), archive);
    // The string gets its full size first because CopyTo fills an existing buffer and copies no
    // more than the size it is given.
    std::string zip(archive.GetLength(), '\0');
    archive.CopyTo(zip.data(), zip.size());
    Put("save_archive", "three_files", zip);

    // PackSaveData is handed only the folder, so the eight numbers must be stored beforehand. The
    // last is the 32-bit maximum.
    WriteSaveNumbers(wxS("1,2,3,4,5,6,7,4294967295"));
    SavePackage package;
    if (PackSaveData(wxString::FromUTF8(folder), package))
        Put("save_package", "three_files", Bytes(package));
}

// Two versions of a small installation, their manifest and the data patch
// between them.
void Releases()
{
    const std::string root = veltra_fuzz::Scratch() + "/release";
    // sizeof counts the terminating zero, so both versions of game.exe are 22 bytes long and
    // differ only in their last word.
    const unsigned char game[] = "the game, version one";
    const unsigned char changed[] = "the game, version two";
    veltra_fuzz::WriteFile(root + "/old/game/game.exe", game, sizeof game);
    veltra_fuzz::WriteFile(root + "/old/Doc/readme.txt", game, 8);
    veltra_fuzz::WriteFile(root + "/new/game/game.exe", changed, sizeof changed);
    // Exists only in the new tree, so the patch must carry it whole, while readme.txt exists only
    // in the old one and becomes the removal. game.exe is in both and gives the delta.
    veltra_fuzz::WriteFile(root + "/new/\xe6\x96\xb0.txt", changed, 4);
    Manifest oldManifest, newManifest;
    std::string reason;
    if (!BuildManifest(root + "/old", "1.1", "0123", oldManifest, reason) ||
        !BuildManifest(root + "/new", "1.2", "4567", newManifest, reason))
        return;
    Put("manifest", "two_files", FormatManifest(newManifest));
    DataPatchOptions options;
    options.level = 3;
    DataPatchStats stats;
    // The patch is written inside the release folder, so it is read into the corpus before that
    // folder is removed.
    if (MakeDataPatch(root + "/old", oldManifest, root + "/new", newManifest, root + "/patch", options, stats, reason))
        Put("data_patch", "one_delta_one_whole_one_removal", ReadFile(root + "/patch"));
    veltra_fuzz::RemoveTree(root);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // Has to run before any writer: it points the registry and runtime folder into the scratch
    // folder, where the values and save files below are then written.
    veltra_fuzz::Initialize();
    g_out = argv[1];
    ReplyDocuments();
    StoreValues();
    PoolFiles();
    Pokes();
    PipeAnswers();
    DdeFrames();
    RegistryValues();
    SaveData();
    IniFiles();
    Releases();
    return 0;
}
