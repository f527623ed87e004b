#include "pedata/channel_data.h"

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <stdexcept>
#include <system_error>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "pedata/pe_data.h"
#include "util/archive.h"
#include "util/file.h"
#include "util/folder.h"
#include "util/path.h"
#include "util/string_conv.h"

namespace {

// kLoaded and kUnavailable stand until a reset.
enum ChannelDataState { kNotLoaded = 0, kLoaded = 1, kUnavailable = 2 };

PEExtendedData channel_data;
// Read without the lock by the accessors; callers order a load before the
// reads of other threads.
std::atomic<int> channel_state{kNotLoaded};
boost::mutex channel_mutex;
std::wstring channel_file_override;

util::xstring executable_path(const char* path) {
    if (path && *path) return util::ansi_to_wide(std::string(path));
    util::ferror ignored;
    return util::module_path(nullptr, ignored);
}

}  // namespace

void DeserializeChannelData(PEExtendedData& data, const std::string& payload) {
    try {
        util::archive::load(payload, data);
    } catch (const util::archive::archive_error& e) {
        throw std::runtime_error(e.what());
    }
}

bool LoadChannelData(const char* path) {
    boost::lock_guard<boost::mutex> lock(channel_mutex);
    if (channel_state != kNotLoaded) return channel_state == kLoaded;
    try {
        std::string payload;
        std::error_code error;
        if (!ReadPEAppendedData(executable_path(path), payload, error)) {
            const std::wstring file = detail::channel_file_path();
            util::ferror err;
            bool read = !file.empty() && util::exists(file, err);
            if (read) {
                try {
                    util::read_file(file, payload);
                } catch (...) {
                    read = false;
                }
            }
            if (!read) {
                channel_state = kUnavailable;
                return false;
            }
        }
        // Into a copy first: a damaged archive must not leave half a record
        // for the accessors to hand out.
        PEExtendedData loaded;
        DeserializeChannelData(loaded, payload);
        channel_data = std::move(loaded);
        channel_state = kLoaded;
        return true;
    } catch (...) {
        return false;
    }
}

bool HasChannelData(const char* path) {
    if (channel_state != kNotLoaded) return channel_state == kLoaded;
    return LoadChannelData(path);
}

int GetChannelNumber(const char* path) {
    if (channel_state == kNotLoaded) LoadChannelData(path);
    if (channel_state == kUnavailable) return 0;
    return static_cast<int>(static_cast<std::uint32_t>(channel_data.number2));
}

const char* GetChannelString(unsigned index, const char* path) {
    if (channel_state == kNotLoaded) LoadChannelData(path);
    switch (index) {
    case 1: return channel_data.string1.c_str();
    case 2: return channel_data.string2.c_str();
    case 3: return channel_data.string3.c_str();
    case 4: return channel_data.string4.c_str();
    default: return nullptr;
    }
}

bool ExportChannelData(const char* path) {
    std::string payload;
    std::error_code error;
    if (!ReadPEAppendedData(executable_path(path), payload, error)) return false;
    const std::wstring file = detail::channel_file_path();
    if (file.empty()) return false;
    // In the shared folder, which every user may write: never through a link
    // or a second name of another file.
    util::ferror err;
    util::write_sole_file(file, payload, err);
    return !err;
}

void ResetChannelData() {
    const std::wstring file = detail::channel_file_path();
    util::ferror err;
    if (!file.empty() && util::exists(file, err)) {
        util::remove_file(file, err);
        if (err) util::move_file(file, file + L".old", err);
    }
    boost::lock_guard<boost::mutex> lock(channel_mutex);
    channel_data = PEExtendedData();
    channel_state = kNotLoaded;
}

namespace detail {

std::wstring channel_file_path() {
    if (!channel_file_override.empty()) return channel_file_override;
    util::ferror err;
    const std::wstring common = util::special_folder(CSIDL_COMMON_APPDATA, err);
    // Without the folder there is no place for the file: never a path
    // relative to whatever the current folder is.
    if (common.empty()) return std::wstring();
    return util::path_combine(common, util::kSharedFolderName, L"channel.dat");
}

void set_channel_file_path(const std::wstring& path) { channel_file_override = path; }

}  // namespace detail
