/*
 * Implements the tracking kit behind the flat entry points, each of which forwards to one
 * process-wide kit and turns null C strings into empty ones. On start the kit runs the delayed
 * loop on its thread group and initialises the manager with the shared data folder. The
 * user-experience and store-language choices are written to an ini file in that folder before the
 * manager gets them. stop interrupts and joins the thread and clears the started flag.
 */
#include "tracking/utilkit.h"

#include <windows.h>
#include <shlobj.h>

#include "util/file.h"
#include "util/folder.h"
#include "util/path.h"
#include "util/string_conv.h"

namespace detail {

utilkit::utilkit() : utilkit(googleanalytics::ga_mangaer_imp::instance(), std::wstring()) {}

utilkit::utilkit(googleanalytics::ga_mangaer_imp& manager, const std::wstring& common_app_data)
    : loop_(&group_), manager_(&manager), common_app_data_(common_app_data) {}

utilkit::~utilkit() {
    boost::thread* t = loop_.thread();
    // Only a joinable loop thread is stopped, and any exception is swallowed, since a throw
    // leaving a destructor would terminate the process.
    if (t && t->joinable()) {
        try {
            stop();
        } catch (...) {
        }
    }
}

utilkit& utilkit::instance() {
    // Allocated and never deleted, so this instance outlives static destruction and its destructor
    // never runs.
    static utilkit* kit = new utilkit();
    return *kit;
}

namespace {
// Forces the kit to be built during this unit's static initialisation, before the entry function.
[[maybe_unused]] utilkit& g_kit_at_startup = utilkit::instance();

std::string text(const char* s) { return s ? std::string(s) : std::string(); }
}  // namespace

std::wstring utilkit::data_folder() const {
    const std::wstring common =
        common_app_data_.empty() ? util::special_folder(CSIDL_COMMON_APPDATA) : common_app_data_;
    return util::path_combine(common, std::wstring(util::kSharedFolderName));
}

std::wstring utilkit::config_path() const {
    return util::path_combine(data_folder(), std::wstring(L"ZMConfig.ini"));
}

void utilkit::start() {
    if (started_) return;
    loop_.start();
    manager_->init(&loop_, data_folder());
    manager_->set_enabled(true);
    // started_ is set only after init returns, so a throwing init leaves the kit unstarted and a
    // later start runs every step again.
    started_ = true;
}

void utilkit::stop() {
    group_.interrupt_all();
    group_.join_all();
    // With started_ cleared, a later start runs its steps again.
    started_ = false;
}

void utilkit::set_user_experience(bool on) {
    // The write's result is not looked at: nothing reads the entry back.
    util::ferror ignored;
    util::write_profile_string(config_path(), L"other", L"user_experience", on ? L"true" : L"false", ignored);
    manager_->set_enabled(on);
}

void utilkit::set_store_lang(const std::string& code) {
    for (unsigned char c : code) {
        // One byte below 0x20, or DEL, refuses the whole code: neither the ini file nor the
        // manager is touched.
        if (c < 0x20 || c == 0x7F) return;
    }
    util::ferror ignored;
    util::write_profile_string(config_path(), L"basic", L"store_lang", util::ansi_to_wide(code), ignored);
    manager_->set_lang(code);
}

void utilkit::track_event(const std::string& category, const std::string& action,
                          const std::string& label) {
    manager_->new_tracking(category, action, label, false);
}

}  // namespace detail

void utilkit_set_user_experience(bool on) { detail::utilkit::instance().set_user_experience(on); }
void utilkit_set_store_lang(const char* code) {
    detail::utilkit::instance().set_store_lang(detail::text(code));
}
void utilkit_start() { detail::utilkit::instance().start(); }
void utilkit_stop() { detail::utilkit::instance().stop(); }
void utilkit_track_event(const char* category, const char* action, const char* label) {
    detail::utilkit::instance().track_event(detail::text(category), detail::text(action),
                                            detail::text(label));
}
