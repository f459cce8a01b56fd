// The game status pool: payload checks, the file layout, loading and saving.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "common/crypt.h"
#include "common/lasterror.h"
#include "common/valuestore.h"
#include "gamedata/gamestatus.h"
#include "tests/launcher/gamelink/gamelinksupport.h"

namespace {

// Byte strings with zeros inside.
template <std::size_t N>
std::string B(const char (&literal)[N])
{
    // N counts the literal's closing zero. Building from a plain char pointer would stop at the
    // first zero inside, so B("\x92\xDA\x00\x28") would give 2 bytes instead of 4.
    return std::string(literal, N - 1);
}

std::string Packed(const GameStatusPool& pool)
{
    // Goes through pack() alone, without file or encryption, so a test can compare the layout byte
    // by byte.
    msgpack::sbuffer out;
    pool.pack(out);
    return std::string(out.data(), out.size());
}

std::string ReadFile(const wxString& path)
{
    std::ifstream in(path.utf8_string(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const wxString& path, const std::string& bytes)
{
    // Creates the missing parent folders too, since an output stream cannot; an existing file is
    // replaced.
    wxFileName::Mkdir(wxFileName(path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    std::ofstream(path.utf8_string(), std::ios::binary) << bytes;
}

std::string Decrypted(const std::string& bytes)
{
    wxMemoryBuffer plain;
    // Uses the same passphrase as Encrypted, so tests can both read what the pool saved and plant
    // files for it to load. A failed decryption is reported but does not stop the test.
    EXPECT_TRUE(DecryptPBKDF1(Buffer(bytes), plain, PoolPassphrase()));
    return std::string(static_cast<const char*>(plain.GetData()), plain.GetDataLen());
}

std::string Encrypted(const std::string& plain)
{
    wxMemoryBuffer cipher;
    EXPECT_TRUE(CryptPBKDF1(Buffer(plain), cipher, PoolPassphrase()));
    return std::string(static_cast<const char*>(cipher.GetData()), cipher.GetDataLen());
}

// Every test gets its own home folder and an empty pool. FilePath() is for the calls that take a
// path; savePool and loadPool find theirs through GetGameStatusFilePath, which depends on the
// signed-in user.
class GameStatusPoolTest : public ::testing::Test {
protected:
    wxString FilePath() const { return wxString::FromUTF8(home.Path()) + "/pool/gamestatus.bin"; }

    TempHome home;
    GameStatusPool pool;
};

} // namespace

TEST_F(GameStatusPoolTest, PayloadMustBeExactlyOneObject)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"positive fixint", "\x05", true},
        {"map", "\x81\xA1\x61\xC0", true},
        {"empty", "", false},
        {"trailing byte", "\x05\x06", false},
        {"truncated string", "\xA5\x61\x62", false},
        {"array claiming more than the bytes", std::string("\xDD\x7F\xFF\xFF\xFF\x01", 6), false},
        {"reserved byte", "\xC1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one pool, which grows with each accepted payload, so the count is
        // compared with its value just before the call.
        const std::size_t before = pool.GetCount();
        // The code is global: without this reset a refused case would leave its 0x58 behind for
        // the next one.
        LastErrorCode = 0;
        EXPECT_EQ(pool.addItem(wxS("Achivement"), Buffer(c.bytes)), c.accepted);
        EXPECT_EQ(pool.GetCount(), before + (c.accepted ? 1 : 0));
        EXPECT_EQ(LastErrorCode, c.accepted ? 0 : 0x58);
    }
}

TEST_F(GameStatusPoolTest, FileLayoutKeepsTheOldStringForms)
{
    // 40 characters are more than the 31 a fixstr can hold, so a longer form is needed. The pool
    // writes str 16 (DA 00 28, with 0x28 = 40) and also rewrites a value that arrived as str 8 (D9
    // 28) that way.
    const std::string longCategory(40, 'c');
    const std::string str8Value = "\xD9\x28" + std::string(40, 'v'); // 40 bytes in the str 8 form
    ASSERT_TRUE(pool.addItem(wxString::FromUTF8(longCategory), Buffer(str8Value)));
    ASSERT_TRUE(pool.addItem(wxS("DungeonResult"), Buffer(B("\x92\xCD\x01\x00\xCB\x3F\xF8\x00\x00\x00\x00\x00\x00"))));
    // The short category has 13 characters, hence 0xA0 + 13 = 0xAD. The literal is split after
    // \xAD because the D of the name is a hex digit and would be read as part of the escape.
    const std::string expected = B("\x92")                                                 // two items
                                 + B("\x92\xDA\x00\x28") + longCategory +                   // str 16 category
                                 B("\xDA\x00\x28") + std::string(40, 'v') +                 // str 16 value
                                 "\x92\xAD" "DungeonResult"                                 // fixstr category
                                 + B("\x92\xCD\x01\x00\xCB\x3F\xF8\x00\x00\x00\x00\x00\x00"); // as sent
    EXPECT_EQ(Packed(pool), expected);
}

TEST_F(GameStatusPoolTest, EmptyPoolIsSavedAsAnEmptyArray)
{
    ASSERT_TRUE(pool.savePoolFile(FilePath()));
    EXPECT_EQ(Decrypted(ReadFile(FilePath())), "\x90");
}

TEST_F(GameStatusPoolTest, RoundTripAppendsInOrderAndSavesTheSameBytesTwice)
{
    ASSERT_TRUE(pool.addItem(wxS("Achivement"), Buffer("\x81\xA2id\x07")));
    ASSERT_TRUE(pool.addItem(wxS("DungeonResult"), Buffer("\x93\xC0\xC2\xA3\xE5\x8B\x87")));
    ASSERT_TRUE(pool.addItem(wxS("Achivement"), Buffer(B("\xC4\x02\x00\x01")))); // bin data is kept too
    ASSERT_TRUE(pool.savePoolFile(FilePath()));
    const std::string first = ReadFile(FilePath());
    ASSERT_TRUE(pool.savePoolFile(FilePath()));
    // Equal bytes show two things: encrypting the same pool gives the same result each time, and
    // the second savePoolFile does not add the items already in the file.
    EXPECT_EQ(ReadFile(FilePath()), first);
    EXPECT_FALSE(wxFileExists(FilePath() + ".tmp"));

    GameStatusPool loaded;
    // One item is present before the load, so the three from the file must come after it: the
    // count goes from 1 to 4, as the log line says.
    ASSERT_TRUE(loaded.addItem(wxS("Earlier"), Buffer("\x01")));
    LogCatcher log;
    ASSERT_TRUE(loaded.loadPoolFile(FilePath()));
    EXPECT_TRUE(log.Contains(wxString::FromUTF8("GameStatusPool::addItems(1\xE2\x86\x92" "4)")));
    // 0x94 is the header of an array of four; substr(1) drops the saved pool's own one-byte header
    // so that only its entries are compared.
    EXPECT_EQ(Packed(loaded), "\x94\x92\xA7" "Earlier\x01" + Packed(pool).substr(1));
}

TEST_F(GameStatusPoolTest, EmptyFileContentLogsNothing)
{
    // An empty array is a valid file: the load succeeds, in contrast to a file of zero bytes,
    // which the next test expects to be refused.
    WriteFile(FilePath(), Encrypted("\x90"));
    LogCatcher log;
    EXPECT_TRUE(pool.loadPoolFile(FilePath()));
    EXPECT_EQ(pool.GetCount(), 0u);
    for (const wxString& message : log.Messages())
        EXPECT_FALSE(message.StartsWith("GameStatusPool::addItems")) << message;
}

TEST_F(GameStatusPoolTest, UnreadableFilesAreRefusedAndNeverLost)
{
    // One well-formed entry, the category "x" with the value 1. The truncated case cuts the
    // encrypted bytes, while the cases passed to Encrypted decrypt properly and fail only on their
    // structure.
    const std::string valid = Encrypted("\x91\x92\xA1x\x01");
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"truncated", valid.substr(0, valid.size() - 5)},
        {"foreign bytes", std::string(32, '\x5A')},
        {"not a pool", Encrypted("\x92\x01\x02")},
        {"entry without a string first", Encrypted("\x91\x92\x01\x02")},
        {"entry of three", Encrypted("\x91\x93\xA1x\x01\x02")},
        {"trailing bytes", Encrypted("\x91\x92\xA1x\x01\xC0")},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameStatusPool session;
        ASSERT_TRUE(session.addItem(wxS("Achivement"), Buffer("\x2A")));
        WriteFile(FilePath(), c.content);
        // All cases use the same path, so the copy set aside by the previous case must go first;
        // otherwise the check below could be comparing the wrong file.
        wxRemoveFile(FilePath() + ".unreadable");

        EXPECT_FALSE(session.loadPoolFile(FilePath()));
        // A refused load is all or nothing: the session's item stays, nothing from the file is
        // added, and the file itself is not touched.
        EXPECT_EQ(session.GetCount(), 1u);
        EXPECT_EQ(ReadFile(FilePath()), c.content);

        // Saving keeps the unreadable file aside instead of overwriting it.
        ASSERT_TRUE(session.savePoolFile(FilePath()));
        EXPECT_EQ(ReadFile(FilePath() + ".unreadable"), c.content);
        // The new file holds the session's item alone, an array of one, with nothing salvaged from
        // the unreadable content.
        EXPECT_EQ(Decrypted(ReadFile(FilePath())), "\x91\x92\xAA" "Achivement\x2A");
    }
}

TEST_F(GameStatusPoolTest, FailedSaveLeavesThePreviousFile)
{
    ASSERT_TRUE(pool.addItem(wxS("Achivement"), Buffer("\x01")));
    ASSERT_TRUE(pool.savePoolFile(FilePath()));
    const std::string before = ReadFile(FilePath());

    // The temporary file cannot be written: the save fails as a whole.
    ASSERT_TRUE(wxFileName::Mkdir(FilePath() + ".tmp"));
    // The folder made above occupies the temporary name. This second item makes the pool differ
    // from the file, so a save that wrote anything would show in the comparison.
    ASSERT_TRUE(pool.addItem(wxS("Achivement"), Buffer("\x02")));
    EXPECT_FALSE(pool.savePoolFile(FilePath()));
    EXPECT_EQ(ReadFile(FilePath()), before);
}

TEST_F(GameStatusPoolTest, LoadAndSaveUseTheSignedInUsersLocalFolder)
{
#ifdef _WIN32
    GTEST_SKIP() << "the pool's folder is the profile's Local AppData on Windows, not the test home; "
                    "the Windows game session test checks that one";
#endif
    ASSERT_TRUE(pool.addItem(wxS("Achivement"), Buffer("\x01")));
    pool.savePool(); // nobody signed in: nothing is written
    wxString path;
    // Without a LastSignInUser value there is no path at all, which is why the savePool above had
    // nowhere to write.
    EXPECT_FALSE(GetGameStatusFilePath(path));

    // A name outside ASCII also checks that the path survives the conversions between the store,
    // the toolkit's strings and the file system.
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", wxS("テストユーザー")));
    ASSERT_TRUE(GetGameStatusFilePath(path));
    EXPECT_TRUE(path.StartsWith(wxString::FromUTF8(home.Path())));
    EXPECT_TRUE(path.EndsWith(wxString(wxFILE_SEP_PATH) + "gamestatus.bin"));
    pool.savePool();
    ASSERT_TRUE(wxFileExists(path));

    GameStatusPool next;
    next.loadPool();
    // Comparing packed bytes covers the order, categories and values of the items at once.
    EXPECT_EQ(Packed(next), Packed(pool));
}

TEST_F(GameStatusPoolTest, SavingForAUserWhoseFileWasNeverLoadedKeepsItsItems)
{
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", wxS("player")));
    wxString path;
    ASSERT_TRUE(GetGameStatusFilePath(path));
    WriteFile(path, Encrypted("\x91\x92\xA1x\x01"));

    // The automatic sign-in failed (no load); the player signed in by hand.
    ASSERT_TRUE(pool.addItem(wxS("Achivement"), Buffer("\x02")));
    pool.savePool();
    // The save first takes in the file's item and puts it ahead of the session's: 0x92 announces
    // two entries, "x" and then "Achivement". Writing the pool alone would have lost "x".
    EXPECT_EQ(Decrypted(ReadFile(path)), "\x92\x92\xA1x\x01\x92\xAA" "Achivement\x02");
    pool.savePool(); // the file's items are taken in once
    // The first save added the file's item to the pool itself; taking it in again would make the
    // count 3.
    EXPECT_EQ(pool.GetCount(), 2u);
    EXPECT_EQ(Decrypted(ReadFile(path)), "\x92\x92\xA1x\x01\x92\xAA" "Achivement\x02");
}

TEST_F(GameStatusPoolTest, SavingTwiceAfterAnUnreadableFileKeepsEachItemOnce)
{
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", wxS("player")));
    wxString path;
    ASSERT_TRUE(GetGameStatusFilePath(path));
    const std::string unreadable(32, '\x5A');
    struct Case {
        const char* name;
        bool loadFirst; // the automatic sign-in loaded (and refused) the file
    } cases[] = {{"loaded at start", true}, {"never loaded", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases work on the same user's file, so each starts by restoring the unreadable
        // content and removing the copy set aside.
        WriteFile(path, unreadable);
        wxRemoveFile(path + ".unreadable");
        GameStatusPool session;
        if (c.loadFirst)
            session.loadPool();
        ASSERT_TRUE(session.addItem(wxS("Achivement"), Buffer("\x01")));
        ASSERT_TRUE(session.addItem(wxS("DungeonResult"), Buffer("\x02")));

        session.savePool();
        // By now the file is readable and holds the pool's own two items. Taking them in as if
        // they were new would save four.
        session.savePool();
        EXPECT_EQ(session.GetCount(), 2u);
        EXPECT_EQ(Decrypted(ReadFile(path)), "\x92\x92\xAA" "Achivement\x01\x92\xAD" "DungeonResult\x02");
        // The second save must not replace the copy set aside with the good file that the first
        // one wrote.
        EXPECT_EQ(ReadFile(path + ".unreadable"), unreadable);
    }
}
