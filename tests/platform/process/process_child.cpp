// The program the process tests start: writes its arguments to "report.txt"
// in its working folder (UTF-8, one a line), optionally sleeps, then exits.
//
//     process_child <exit code> <sleep milliseconds> [arguments to report...]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "platform/utf8.h"

// The C runtime's own parse of the command line, as any Windows program
// started by the launcher sees it.
int wmain(int argc, wchar_t** argv)
{
    std::string report;
    for (int i = 3; i < argc; ++i)
        report += platform::WideToUtf8(argv[i]) + "\n";
    const int exitCode = argc > 1 ? _wtoi(argv[1]) : 0;
    const int sleepMs = argc > 2 ? _wtoi(argv[2]) : 0;
#else
int main(int argc, char** argv)
{
    std::string report;
    for (int i = 3; i < argc; ++i)
        report += std::string(argv[i]) + "\n";
    const int exitCode = argc > 1 ? std::atoi(argv[1]) : 0;
    const int sleepMs = argc > 2 ? std::atoi(argv[2]) : 0;
#endif
    if (std::FILE* file = std::fopen("report.txt", "wb")) {
        std::fwrite(report.data(), 1, report.size(), file);
        std::fclose(file);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    return exitCode;
}
