// The download folder, "Download" in the shared data folder (or, while a
// user's object holds that name, a folder of the run's own under a random
// name beside it): the elevated run's own, held with the main window (kept
// from an earlier start with its content, or made new) for every run of the
// window, where a setup written today is used again, and removed by the
// finish.
#pragma once
#include <string>

#include "util/folder.h"

namespace zminst {

// Holds the download folder, "Download" in the shared data folder below
// common_app_data: the elevated run's own from an earlier start, kept with
// its content, or made new (util::prepare_admin_folder: anything else there
// goes aside); nothing held when that fails.
util::admin_data_folder OpenDownloadFolder(const std::wstring& common_app_data);
// Removes the held download folder: its content through its handle, then
// the folder itself relative to the held shared data folder; nothing is
// looked up by a path. Nothing stays held. Errors are ignored.
void RemoveDownloadFolder(util::admin_data_folder& folder);

// The setup of that name in the held download folder, when it was written
// today (the calendar date of its last write, taken as UTC, is today's local
// date): its path, to be used again. Otherwise empty, and whatever stands
// at the name goes; both looked at and removed through the held folder.
std::wstring TodaysSetup(const util::admin_data_folder& folder, const std::wstring& name);

}  // namespace zminst
