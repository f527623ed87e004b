// The settings of one installer program, fixed when it is built (see
// names.h). ZM_SETUP_URL and ZM_EXPECTED_PUBLISHER come from the build; a
// program built without a publisher trusts no setup program at all.
// ZM_EXPECTED_PUBLISHER_FILE, for programs that are never shipped, names a
// file beside the program that holds the publisher instead.
#include <windows.h>

#include <fstream>
#include <string>

#include "names.h"
#include "util/folder.h"
#include "util/path.h"
#include "util/string_conv.h"

#ifndef ZM_SETUP_URL
#define ZM_SETUP_URL "http://download.kavro.com/download/zelmora/setups/Zelmora_setup.exe"
#endif
#ifndef ZM_EXPECTED_PUBLISHER
#define ZM_EXPECTED_PUBLISHER ""
#endif

std::string GetSetupDownloadUrl() { return ZM_SETUP_URL; }

std::wstring GetExpectedPublisher() {
#ifdef ZM_EXPECTED_PUBLISHER_FILE
    util::ferror err;
    const std::wstring file = util::path_combine(util::module_folder(nullptr, err), L"" ZM_EXPECTED_PUBLISHER_FILE);
    std::ifstream in(file.c_str());
    std::string text;
    std::getline(in, text);
    return util::ansi_to_wide(text);
#else
    return util::utf8_to_wide(ZM_EXPECTED_PUBLISHER);
#endif
}
