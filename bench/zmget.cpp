// zmget: downloads one address into a folder through the downloader's flat
// handle functions and prints how it went, for the download benchmark.
//   zmget <address> <folder> [timeout-seconds]
// Prints "ok <bytes> <seconds> <MB/s> <peak-KiB>" or "failed <code> <message>".
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/format.h"
#include "util/http_download.h"
#include "util/string_conv.h"

namespace {

struct outcome {
    int code = -2;
    std::string text;
};

int on_done(const char* path_or_url, int code, const char* message, void* user) {
    auto* o = static_cast<outcome*>(user);
    o->code = code;
    o->text = code == 0 ? path_or_url : message;
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputs("usage: zmget <address> <folder> [timeout-seconds]\n", stderr);
        return 2;
    }
    std::string address = util::wide_to_utf8(argv[1]);
    outcome result;
    util::http_download_handle h = nullptr;
    http_download_create(&h);
    http_download_set_folder(h, argv[2]);
    if (argc > 3) http_download_set_timeout(h, _wtoi(argv[3]));
    http_download_set_callback(h, &on_done, &result);
    http_download_add_url(h, address.c_str());
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t0);
    http_download_start(h);
    http_download_wait(h, -1);
    QueryPerformanceCounter(&t1);
    std::int64_t bytes = http_download_downloaded(h);
    http_download_destroy(&h);

    double seconds = double(t1.QuadPart - t0.QuadPart) / double(freq.QuadPart);
    PROCESS_MEMORY_COUNTERS mem = {};
    mem.cb = sizeof mem;
    GetProcessMemoryInfo(GetCurrentProcess(), &mem, sizeof mem);
    std::string line =
        result.code == 0
            ? util::format("ok %I64d %.3f %.1f %Iu\n", bytes, seconds, bytes / seconds / 1e6,
                           mem.PeakWorkingSetSize / 1024)
            : util::format("failed %d %s\n", result.code, result.text.c_str());
    std::fputs(line.c_str(), stdout);
    return result.code == 0 ? 0 : 1;
}
