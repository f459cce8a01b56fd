// Per-user folders, digests and the folder helpers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/folders.h"
#include "common/valuestore.h"
#include "tests/common/storefixture.h"

namespace {

const wxString kSep(wxFILE_SEP_PATH);

class FoldersTest : public TemporaryHomeTest {
protected:
    void WriteFile(const wxString& path, const std::string& content) const
    {
        MakeParentDirectories(path);
        wxFFile file(path, "wb");
        ASSERT_TRUE(file.IsOpened()) << path;
        ASSERT_TRUE(file.Write(content.data(), content.size()) == content.size());
    }

    static std::string ReadFile(const wxString& path)
    {
        wxFFile file(path, "rb");
        if (!file.IsOpened())
            return "<unreadable>";
        std::string content(static_cast<std::size_t>(file.Length()), '\0');
        if (file.Read(content.data(), content.size()) != content.size())
            return "<unreadable>";
        return content;
    }

    // A tree: a.txt, .hidden, sub/b.txt, sub/deeper/c.txt.
    void MakeTree(const wxString& root) const
    {
        WriteFile(root + kSep + "a.txt", "a");
        WriteFile(root + kSep + ".hidden", "h");
        WriteFile(root + kSep + "sub" + kSep + "b.txt", "b");
        WriteFile(root + kSep + "sub" + kSep + "deeper" + kSep + "c.txt", "c");
    }
};

std::string Md5Text(const std::string& bytes)
{
    wxString digest;
    EXPECT_TRUE(GetMD5String(bytes.data(), bytes.size(), digest));
    return digest.ToStdString();
}

struct DigestVector {
    const char* input;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const DigestVector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(DigestTest, Rfc1321Vectors)
{
    for (const DigestVector& v : kRfc1321) {
        EXPECT_EQ(Md5Text(v.input), v.digest) << v.input;
        EXPECT_EQ(GetUserDigest(v.input), v.digest) << "an ASCII name digests its own bytes: " << v.input;
    }
}

struct UserDigestCase {
    const char* label;
    const char* nameUtf8;
    std::string digestedBytes;
};

TEST(DigestTest, UserDigestCountsUtf16UnitsOfCp932Bytes)
{
    const UserDigestCase cases[] = {
        // テスト: three units, six bytes in code page 932; the first three count.
        {"katakana", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", "\x83\x65\x83"},
        {"mixed", "a\xe3\x83\x86" "b", "a\x83\x65"},
        // Half-width katakana are one byte each: the whole form counts.
        {"half-width katakana", "\xef\xbd\xb1\xef\xbd\xb2", "\xb1\xb2"},
        // Names code page 932 cannot write are digested as UTF-8, whole.
        {"hangul", "\xed\x95\x9c\xea\xb5\xad", "\xed\x95\x9c\xea\xb5\xad"},
        {"emoji", "a\xf0\x9f\x8e\xae", "a\xf0\x9f\x8e\xae"},
        {"accented latin", "Zo\xc3\xab", "Zo\xc3\xab"},
    };
    for (const UserDigestCase& c : cases)
        EXPECT_EQ(GetUserDigest(wxString::FromUTF8(c.nameUtf8)), Md5Text(c.digestedBytes)) << c.label;
}

TEST_F(FoldersTest, ApplicationFoldersFollowTheBaseDirectories)
{
#ifdef _WIN32
    GTEST_SKIP() << "the XDG variables name no folder on Windows: there the profile's known folders do";
#endif
    EXPECT_EQ(GetApplicationDirectory(), Path("data") + kSep + "TARNHOLME" + kSep + "Veltra");
    EXPECT_EQ(GetLocalApplicationDirectory(), Path("state") + kSep + "TARNHOLME" + kSep + "Veltra");
    wxString home;
    ASSERT_TRUE(wxGetEnv("HOME", &home));
    wxSetEnv("XDG_DATA_HOME", "relative/data");
    wxUnsetEnv("XDG_STATE_HOME");
    EXPECT_EQ(GetApplicationDirectory(), wxGetHomeDir() + "/.local/share/TARNHOLME/Veltra");
    EXPECT_EQ(GetLocalApplicationDirectory(), wxGetHomeDir() + "/.local/state/TARNHOLME/Veltra");
}

// The folders do not follow the program's application name: veltractl, the
// updater and the test programs find the launcher's own.
TEST_F(FoldersTest, ApplicationFoldersAreTheProfilesOnWindows)
{
#ifndef _WIN32
    GTEST_SKIP() << "the profile's application data folders exist on Windows only";
#else
    wxString roaming, local;
    ASSERT_TRUE(wxGetEnv("APPDATA", &roaming));
    ASSERT_TRUE(wxGetEnv("LOCALAPPDATA", &local));
    EXPECT_EQ(GetApplicationDirectory(), roaming + "\\TARNHOLME\\Veltra");
    EXPECT_EQ(GetLocalApplicationDirectory(), local + "\\TARNHOLME\\Veltra");
#endif
}

TEST_F(FoldersTest, UserDirectoryIsTheApplicationFolderAndTheDigest)
{
    wxString folder;
    ASSERT_TRUE(GetUserDirectory(folder, "abc"));
    EXPECT_EQ(folder, GetApplicationDirectory() + kSep + "900150983cd24fb0d6963f7d28e17f72");

    wxString untouched = "untouched";
    EXPECT_FALSE(GetUserDirectory(untouched, ""));
    EXPECT_EQ(untouched, "untouched");
}

TEST_F(FoldersTest, SignedInUserFoldersNeedTheLastSignedInUser)
{
    wxString folder = "untouched";
    EXPECT_FALSE(GetSignedInUserDirectory(folder));
    EXPECT_FALSE(GetSignedInUserLocalDirectory(folder));
    EXPECT_EQ(folder, "untouched");

    ASSERT_TRUE(SetRegistryValue("LastSignInUser", "abc"));
    ASSERT_TRUE(GetSignedInUserDirectory(folder));
    EXPECT_EQ(folder, GetApplicationDirectory() + kSep + "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(GetSignedInUserLocalDirectory(folder));
    EXPECT_EQ(folder, GetLocalApplicationDirectory() + kSep + "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(FoldersTest, SaveDirectoryTellsUnknownUserFromMissingFolder)
{
    wxString folder = "untouched";
    EXPECT_FALSE(GetSaveDirectory(folder));
    EXPECT_EQ(folder, "untouched") << "no signed-in user: no path";
    EXPECT_FALSE(DeleteSaveDirectory());

    ASSERT_TRUE(SetRegistryValue("LastSignInUser", "abc"));
    const wxString expected = GetApplicationDirectory() + kSep + "900150983cd24fb0d6963f7d28e17f72" + kSep + "save" + kSep;
    EXPECT_FALSE(GetSaveDirectory(folder));
    EXPECT_EQ(folder, expected) << "a known user gets the path even when the folder is missing";
    EXPECT_FALSE(DeleteSaveDirectory());

    WriteFile(expected + "save0.dat", "data");
    WriteFile(expected + "slot" + kSep + "save1.dat", "data");
    EXPECT_TRUE(GetSaveDirectory(folder));
    EXPECT_TRUE(DeleteSaveDirectory());
    EXPECT_FALSE(wxDirExists(expected));
    EXPECT_TRUE(wxDirExists(GetApplicationDirectory() + kSep + "900150983cd24fb0d6963f7d28e17f72"));
}

TEST_F(FoldersTest, FileDigestStreamsAcrossChunkBoundaries)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                   std::size_t{65537}, std::size_t{3 * 65536 + 17}}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        const wxString path = Path("file-" + std::to_string(size) + ".bin");
        WriteFile(path, content);
        wxString digest;
        ASSERT_TRUE(GetFileMD5String(path, digest)) << size;
        EXPECT_EQ(digest, Md5Text(content)) << size;
    }
}

TEST_F(FoldersTest, FileDigestOfWhatIsNoFileIsEmpty)
{
    wxString digest = "stale";
    EXPECT_FALSE(GetFileMD5String(Path("missing.exe"), digest));
    EXPECT_TRUE(digest.empty());
    ASSERT_TRUE(wxFileName::Mkdir(Path("folder"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    digest = "stale";
    EXPECT_FALSE(GetFileMD5String(Path("folder"), digest));
    EXPECT_TRUE(digest.empty());
    WriteFile(Path("game.exe"), "abc");
    ASSERT_TRUE(GetFileMD5String(Path("game.exe"), digest));
    EXPECT_EQ(digest, "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(FoldersTest, CopyDirectoryCopiesTheWholeTree)
{
    MakeTree(Path("from"));
    for (const wxString& destination : {Path("to"), Path("deep") + kSep + "er" + kSep + "to" + kSep}) {
        ASSERT_TRUE(CopyDirectory(Path("from") + kSep, destination, false)) << destination;
        const wxString to = destination.EndsWith(kSep) ? destination : destination + kSep;
        EXPECT_EQ(ReadFile(to + "a.txt"), "a");
        EXPECT_EQ(ReadFile(to + ".hidden"), "h");
        EXPECT_EQ(ReadFile(to + "sub" + kSep + "b.txt"), "b");
        EXPECT_EQ(ReadFile(to + "sub" + kSep + "deeper" + kSep + "c.txt"), "c");
    }
    EXPECT_FALSE(CopyDirectory(Path("nowhere"), Path("to2"), true));
    EXPECT_FALSE(wxDirExists(Path("to2")));
}

TEST_F(FoldersTest, CopyDirectoryOverwritesOnlyWhenAsked)
{
    MakeTree(Path("from"));
    WriteFile(Path("to") + kSep + "a.txt", "existing");
    WriteFile(Path("to") + kSep + "sub" + kSep + "b.txt", "existing");
    ASSERT_TRUE(CopyDirectory(Path("from"), Path("to"), false));
    EXPECT_EQ(ReadFile(Path("to") + kSep + "a.txt"), "existing");
    EXPECT_EQ(ReadFile(Path("to") + kSep + "sub" + kSep + "b.txt"), "existing");
    EXPECT_EQ(ReadFile(Path("to") + kSep + ".hidden"), "h") << "missing files still arrive";

    ASSERT_TRUE(CopyDirectory(Path("from"), Path("to"), true));
    EXPECT_EQ(ReadFile(Path("to") + kSep + "a.txt"), "a");
    EXPECT_EQ(ReadFile(Path("to") + kSep + "sub" + kSep + "b.txt"), "b");
}

TEST_F(FoldersTest, DeleteDirectoryRemovesEverything)
{
    EXPECT_FALSE(DeleteDirectory(Path("missing")));
    MakeTree(Path("tree"));
    ASSERT_TRUE(DeleteDirectory(Path("tree")));
    EXPECT_FALSE(wxDirExists(Path("tree")));
    MakeTree(Path("tree2"));
    ASSERT_TRUE(DeleteDirectory(Path("tree2") + kSep));
    EXPECT_FALSE(wxDirExists(Path("tree2")));
    EXPECT_TRUE(wxDirExists(m_home));
}

TEST_F(FoldersTest, MakeParentDirectoriesCreatesTheFolderPart)
{
    MakeParentDirectories(Path("a") + kSep + "b" + kSep + "file.txt");
    EXPECT_TRUE(wxDirExists(Path("a") + kSep + "b"));
    EXPECT_FALSE(wxFileExists(Path("a") + kSep + "b" + kSep + "file.txt"));
    MakeParentDirectories(Path("x") + kSep + "y" + kSep);
    EXPECT_TRUE(wxDirExists(Path("x") + kSep + "y"));
    MakeParentDirectories(Path("x") + kSep + "y" + kSep); // already there
    EXPECT_TRUE(wxDirExists(Path("x") + kSep + "y"));
}

#ifndef _WIN32

TEST_F(FoldersTest, LinksAreNeverFollowed)
{
    WriteFile(Path("outside") + kSep + "precious.txt", "keep");
    MakeTree(Path("tree"));
    // A link out of the tree and a link back to the tree's root (a cycle).
    ASSERT_EQ(symlink(Path("outside").utf8_str(), (Path("tree") + kSep + "out").utf8_str()), 0);
    ASSERT_EQ(symlink(Path("tree").utf8_str(), (Path("tree") + kSep + "sub" + kSep + "loop").utf8_str()), 0);

    ASSERT_TRUE(CopyDirectory(Path("tree"), Path("copy"), false));
    EXPECT_EQ(ReadFile(Path("copy") + kSep + "sub" + kSep + "b.txt"), "b");
    EXPECT_FALSE(wxFileExists(Path("copy") + kSep + "out" + kSep + "precious.txt"));

    ASSERT_TRUE(DeleteDirectory(Path("tree")));
    EXPECT_FALSE(wxDirExists(Path("tree")));
    EXPECT_EQ(ReadFile(Path("outside") + kSep + "precious.txt"), "keep");
}

// Makes a file undeletable: by folder permissions for a normal user, by the
// immutable flag for the super-user, whom permissions do not hold back.
class DeletionLock {
public:
    explicit DeletionLock(const wxString& file) : m_file(file), m_folder(wxFileName(file).GetPath())
    {
        if (geteuid() != 0) {
            m_locked = chmod(m_folder.utf8_str(), 0555) == 0;
            return;
        }
        const int fd = open(m_file.utf8_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            m_locked = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            close(fd);
    }
    ~DeletionLock()
    {
        if (!m_locked)
            return;
        if (geteuid() != 0) {
            chmod(m_folder.utf8_str(), 0755);
            return;
        }
        const int fd = open(m_file.utf8_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            close(fd);
    }
    bool Locked() const { return m_locked; }

private:
    wxString m_file;
    wxString m_folder;
    bool m_locked = false;
};

TEST_F(FoldersTest, DeleteDirectoryReportsWhatItCouldNotDelete)
{
    MakeTree(Path("tree"));
    const wxString stuck = Path("tree") + kSep + "sub" + kSep + "b.txt";
    {
        DeletionLock lock(stuck);
        if (!lock.Locked())
            GTEST_SKIP() << "this file system cannot make a file undeletable";
        // The file in the sub-folder stays, so the tree cannot go either.
        EXPECT_FALSE(DeleteDirectory(Path("tree")));
        EXPECT_TRUE(wxFileExists(stuck));
        EXPECT_FALSE(wxFileExists(Path("tree") + kSep + "a.txt")) << "the rest is deleted";
    }
    EXPECT_TRUE(DeleteDirectory(Path("tree")));
}

#endif // _WIN32

} // namespace
