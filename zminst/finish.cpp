#include "zminst/finish.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>

#include "pedata/channel_data.h"
#include "util/file.h"
#include "util/folder.h"
#include "util/format.h"
#include "util/path.h"
#include "util/process.h"
#include "util/shell_open.h"
#include "util/string_conv.h"
#include "zminst/names.h"
#include "zminst/rollback.h"

namespace zminst {

const wchar_t kThanksAddressText[] =
    L"130002,https://www.kavro.com/zelmora/thanks-install.html?ver=onstd";

namespace {

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    const std::size_t n = std::wcslen(prefix);
    return text.size() >= n && _wcsnicmp(text.c_str(), prefix, n) == 0;
}

}  // namespace

void BuildSiteCodeMap(std::map<std::string, std::string>& codes) {
    codes.clear();
    codes["de"] = "de";
    codes["en"] = "en";
    codes["es"] = "es";
    codes["fr"] = "fr";
    codes["it"] = "it";
    codes["ja"] = "jp";
    codes["ru"] = "en";
    codes["zh_TW"] = "tw";
    codes["zh"] = "cn";
}

std::wstring ThanksAddress(const std::wstring& translated, bool hasChannelData, const char* string1,
                           const char* string2, const std::string& language) {
    std::wstring address = translated;
    if (hasChannelData && string1 && string2)
        address = util::ansi_to_wide(std::string(string2)) +
                  util::ansi_to_wide(std::string(string1));
    std::map<std::string, std::string> codes;
    BuildSiteCodeMap(codes);
    const std::wstring web = util::ansi_to_wide(codes[language]);
    if (web == L"en" && address.find(L"/{language}") != std::wstring::npos)
        util::replace_all(address, L"/{language}", L"");
    else
        util::replace_all(address, L"{language}", web);
    return address;
}

bool MayOpenAddress(const std::wstring& address) {
    if (!StartsWithNoCase(address, L"http://") && !StartsWithNoCase(address, L"https://"))
        return false;
    // A blank or a quotation mark could end the address on the browser's
    // command line and start an argument of its own.
    for (wchar_t c : address) {
        if (c == L' ' || c == L'"' || c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return false;
    }
    return true;
}

bool OpenWebAddress(const std::wstring& address) {
    if (!MayOpenAddress(address))
        return false;
    util::shell_open(address);
    return true;
}

void GrantSharedDataFolder() {
    try {
        // Held, and refused when it is a link: the list goes on this folder
        // alone, never on what users placed in it.
        util::ferror ignored;
        const util::file_handle held =
            util::hold_folder(util::common_data_path(L""), ignored, READ_CONTROL | WRITE_DAC);
        if (!held) return;
        util::grant_user_access(held, ignored);
        // The shared files made there before the grant get the list it
        // gives the folder's content, each opened as it stands relative to
        // the held folder: never a link or a file with another name.
        for (const wchar_t* name : {L"channel.dat", L"ZMConfig.ini"}) {
            const util::file_handle file = util::open_file_in(held.get(), name, READ_CONTROL | WRITE_DAC,
                                                              util::in_folder::open_existing, ignored);
            if (file && !util::check_sole_file(file.get(), util::kind_in(held.get(), name, file.get())))
                util::grant_user_access(file, ignored);
        }
    } catch (const util::ferror&) {
        // No common application-data folder: nothing to open up.
    }
}

void AfterFinish(const std::wstring& translatedAddress, bool hasChannelData,
                 const std::string& language) {
    const char* string2 = hasChannelData ? GetChannelString(2) : nullptr;
    const char* string1 = hasChannelData ? GetChannelString(1) : nullptr;
    OpenWebAddress(ThanksAddress(translatedAddress, hasChannelData, string1, string2, language));
    GrantSharedDataFolder();
}

std::wstring ConfigIniPath() {
    util::ferror err;
    const std::wstring common = util::special_folder(CSIDL_COMMON_APPDATA, err);
    if (common.empty())
        return std::wstring();
    return util::path_combine(common, util::kSharedFolderName, L"ZMConfig.ini");
}

bool WriteUserExperience(const std::wstring& iniFile, bool joined) {
    if (iniFile.empty())
        return false;
    // Every user may write in the shared folder: the file is written through
    // one handle, never through a link or a second name of another file.
    util::ferror err;
    util::write_profile_string(iniFile, L"other", L"user_experience", joined ? L"true" : L"false", err);
    return !err;
}

bool WriteUserExperience(bool joined) { return WriteUserExperience(ConfigIniPath(), joined); }

bool StartProduct(const std::wstring& installFolder) {
    // A relative program would be looked up in the current folder.
    if (canonical_path(installFolder).empty())
        return false;
    const std::wstring program =
        util::path_combine(installFolder, util::ansi_to_wide(GetProductExeName()));
    HANDLE process = nullptr;
    if (util::run_unelevated(program, L"", nullptr, nullptr, nullptr, &process, true) != 0)
        return false;
    if (process)
        ::CloseHandle(process);
    return true;
}

}  // namespace zminst
