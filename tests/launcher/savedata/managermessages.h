#pragma once
// The manager's message boxes as a test expects them: the questions before
// a transfer (answered as given), the success boxes, and the box of a save
// folder that could not be replaced.

#include "tests/support/expectmessage.h"

inline ExpectMessage UploadQuestion(int answer = wxID_YES)
{
    return ExpectMessage(wxS("アップロードの確認"), wxS("注意：ネットワーク上のセーブデータは上書きされます！"),
                         wxICON_WARNING, answer);
}

inline ExpectMessage DownloadQuestion(int answer = wxID_YES)
{
    return ExpectMessage(wxS("ダウンロードの確認"), wxS("注意：ローカルのセーブデータは上書きされます！"), wxICON_WARNING,
                         answer);
}

inline ExpectMessage UploadSucceeded()
{
    return ExpectMessage(wxS("アップロードに成功しました"), wxS("セーブデータのアップロードが正常に完了しました。"),
                         wxICON_INFORMATION);
}

inline ExpectMessage DownloadSucceeded()
{
    return ExpectMessage(wxS("ダウンロードに成功しました"), wxS("セーブデータのダウンロードおよび展開が正常に完了しました。"),
                         wxICON_INFORMATION);
}

// The whole text: the player learns why, what to do, and that nothing changed.
inline ExpectMessage SaveFolderBusy()
{
    return ExpectMessage(wxS("データの展開に失敗しました"),
                         wxS("セーブデータのフォルダを置き換えられませんでした。\n"
                             "ゲームなどがフォルダ内のファイルを使用している可能性があります。\n"
                             "ゲームを終了してから、もう一度お試しください。\n"
                             "セーブデータは変更されていません。"),
                         wxICON_WARNING);
}

// A file on the way that the disk could not take: why, what to do, the code.
inline ExpectMessage SaveNotWritable(const wxString& title)
{
    return ExpectMessage(title,
                         wxS("ファイルを書き込めませんでした。\n"
                             "ディスクの空き容量が不足している可能性があります。\n"
                             "空き容量を確保してから、もう一度お試しください。\n"
                             "セーブデータは変更されていません。\n"
                             "ERROR : 0x6d"),
                         wxICON_WARNING);
}
