#include "download_folder.h"

#include <shlobj.h>

#include <utility>

#include "installer.h"
#include "util/file.h"
#include "util/path.h"
#include "util/system.h"
#include "zminst/names.h"
#include "seams.h"

namespace {

zminst::seams::data_folder_fn g_dataFolder = nullptr;

// A time that cannot be read is an earlier day.
bool WrittenToday(HANDLE file) {
    FILETIME time;
    if (!::GetFileTime(file, nullptr, nullptr, &time))
        return false;
    SYSTEMTIME written, today;
    if (!::FileTimeToSystemTime(&time, &written))
        return false;
    ::GetLocalTime(&today);
    return written.wYear == today.wYear && written.wMonth == today.wMonth && written.wDay == today.wDay;
}

}  // namespace

zminst::seams::data_folder_fn zminst::seams::set_data_folder(data_folder_fn fn) {
    return std::exchange(g_dataFolder, fn);
}

bool CInstaller::EnsureDownloadFolder() {
    // One this window holds serves every later run (today's download with
    // it); of what was found at the name only a folder that is provably the
    // run's own does.
    if (m_downloadFolder.path.empty()) {
        util::ferror err;
        const std::wstring common = g_dataFolder ? g_dataFolder() : util::special_folder(CSIDL_COMMON_APPDATA, err);
        m_downloadFolder = zminst::OpenDownloadFolder(common);
    }
    return !m_downloadFolder.path.empty();
}

namespace zminst {

util::admin_data_folder OpenDownloadFolder(const std::wstring& common_app_data) {
    return util::prepare_admin_folder(common_app_data, GetDownloadFolderName());
}

void RemoveDownloadFolder(util::admin_data_folder& folder) {
    if (folder.path.empty()) return;
    util::ferror ignored;
    util::remove_in(folder.folder(), util::removal::content, ignored);
    if (!ignored) util::forget_own(folder.parent(), folder.folder());
    // Our own hold shares no deletion: let go, the folder goes relative to
    // the shared data folder, which stays held until then.
    folder.held.back().reset();
    util::remove_in(folder.parent(), util::removal::entry, util::file_name(folder.path), ignored);
    folder = util::admin_data_folder();
}

std::wstring TodaysSetup(const util::admin_data_folder& folder, const std::wstring& name) {
    util::ferror err;
    const util::file_handle found =
        util::open_file_in(folder.folder(), name, FILE_READ_ATTRIBUTES, util::in_folder::open_existing, err);
    if (found && WrittenToday(found.get()))
        return util::path_combine(folder.path, name);
    if (found || (err.code() != ERROR_FILE_NOT_FOUND && err.code() != ERROR_PATH_NOT_FOUND))
        util::remove_in(folder.folder(), util::removal::tree, name, err);
    return std::wstring();
}

}  // namespace zminst
