#pragma once
// Temporary folders and file trees for the save data tests.

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/ffile.h>

#include "tests/support/tempfolder.h"

// A fresh folder below the system's temporary folder (tests/support/
// tempfolder.h), removed with its content when the test ends, with its paths
// as the toolkit's strings.
class TempFolder {
public:
    TempFolder() : m_folder("veltra-save"), m_path(wxString::FromUTF8(m_folder.Utf8())) {}

    const wxString& Path() const { return m_path; }
    // A path below the folder; name uses "/" between components.
    wxString operator/(const wxString& name) const
    {
        wxString relative = name;
        relative.Replace(wxS("/"), wxString(wxFILE_SEP_PATH));
        return m_path + wxFILE_SEP_PATH + relative;
    }

private:
    test_support::TempFolder m_folder;
    wxString m_path;
};

inline bool WriteTestFile(const wxString& path, const std::string& content)
{
    wxFileName::Mkdir(wxFileName(path).GetPath(), 0777, wxPATH_MKDIR_FULL);
    wxFFile file(path, wxS("wb"));
    return file.IsOpened() && file.Write(content.data(), content.size()) == content.size() && file.Close();
}

inline std::string ReadTestFile(const wxString& path)
{
    wxFFile file(path, wxS("rb"));
    std::string content;
    if (!file.IsOpened())
        return content;
    content.resize(std::size_t(file.Length()));
    if (file.Read(content.data(), content.size()) != content.size())
        content.clear();
    return content;
}

// Relative name ("/"-separated) -> content of every file below the folder.
using FileTree = std::map<wxString, std::string>;

inline FileTree ReadTree(const wxString& folder)
{
    FileTree tree;
    if (!wxDirExists(folder))
        return tree;
    wxArrayString files;
    wxDir::GetAllFiles(folder, &files, wxEmptyString, wxDIR_DEFAULT | wxDIR_NO_FOLLOW);
    for (const wxString& file : files) {
        wxFileName name(file);
        name.MakeRelativeTo(folder);
        tree[name.GetFullPath(wxPATH_UNIX)] = ReadTestFile(file);
    }
    return tree;
}

inline void WriteTree(const wxString& folder, const FileTree& tree)
{
    for (const auto& [name, content] : tree) {
        wxString path = name;
        path.Replace(wxS("/"), wxString(wxFILE_SEP_PATH));
        ASSERT_TRUE(WriteTestFile(folder + wxFILE_SEP_PATH + path, content)) << name.utf8_string();
    }
}

// Printable names in failure messages.
inline void PrintTo(const wxString& text, std::ostream* os) { *os << text.utf8_string(); }
