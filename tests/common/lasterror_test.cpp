// The last-error record written from several threads at once, as a window and
// a worker that ended late may do: every read sees one whole record.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/lasterror.h"

TEST(LastErrorRecord, ConcurrentWritersNeverTearTheText)
{
    // Longer than any short-string buffer, so every write allocates.
    const wxString first(wxS("first failure, described at some length: "));
    const wxString texts[] = {first + wxString('a', 200), wxString(wxS("二番目の失敗")) + wxString('b', 300)};
    // What an earlier test left is neither text: the reader may look before
    // the first writer has run.
    SetLastErrorInfo(0, wxEmptyString);
    std::atomic<bool> stop{false};
    std::atomic<int> tornReads{0};

    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 20000; ++i)
                SetLastErrorInfo(0x57 + w, texts[w]);
        });
    std::thread reader([&] {
        while (!stop) {
            const wxString text = LastErrorMessage;
            const int code = LastErrorCode;
            if (!(text.empty() || text == texts[0] || text == texts[1]))
                ++tornReads;
            if (code != 0 && code != 0x57 && code != 0x58)
                ++tornReads;
        }
    });
    for (auto& writer : writers)
        writer.join();
    stop = true;
    reader.join();

    EXPECT_EQ(tornReads.load(), 0);
    EXPECT_TRUE(LastErrorMessage == texts[0] || LastErrorMessage == texts[1]);
    EXPECT_EQ(LastErrorCode, LastErrorMessage == texts[0] ? 0x57 : 0x58)
        << "code and text are set together";
}

TEST(LastErrorRecord, ReadsAsThePlainValuesItReplaced)
{
    SetLastErrorInfo(0x66, wxS("abc != def"));
    const int code = LastErrorCode;
    const wxString text = LastErrorMessage;
    EXPECT_EQ(code, 0x66);
    EXPECT_EQ(text, wxS("abc != def"));
    EXPECT_EQ(wxS("  ") + LastErrorMessage, wxS("  abc != def"));
    EXPECT_EQ(FormatLastErrorCode(LastErrorCode), wxS("ERROR : 0x66"));
    EXPECT_EQ(wxString::Format(wxS("ERROR : 0x%x (%d)"), LastErrorCode, LastErrorCode), wxS("ERROR : 0x66 (102)"));
    LastErrorCode = 0;
    EXPECT_EQ(LastErrorCode, 0);
    EXPECT_EQ(LastErrorMessage, wxS("abc != def"));
    SetLastErrorInfo(0, wxString());
    EXPECT_TRUE(LastErrorMessage.empty());
}
