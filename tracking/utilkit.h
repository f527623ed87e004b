// The tracking kit: owns the thread and the delayed loop that the tracking
// manager runs on, records the user-experience choice and the store language
// in "ZMConfig.ini", and stands behind the five flat entry points.
#pragma once
#include <string>

#include <boost/thread/thread.hpp>

#include "thread/delayed_event_loop.h"
#include "tracking/ga_manager.h"

namespace detail {

class utilkit {
public:
    // The process's kit: the process's manager, the real common
    // application-data folder.
    utilkit();
    // A kit over another manager, with common_app_data standing for the
    // common application-data folder (empty: the real one).
    utilkit(googleanalytics::ga_mangaer_imp& manager, const std::wstring& common_app_data);
    ~utilkit();
    utilkit(const utilkit&) = delete;
    utilkit& operator=(const utilkit&) = delete;

    // Made before the entry function runs and never destroyed.
    static utilkit& instance();

    // Starts the loop thread, initialises the manager and enables tracking.
    // Does nothing while the kit is started already. Throws util::ferror when
    // the common application-data folder cannot be found.
    void start();
    // Interrupts the loop thread and waits for it; undelivered events stay in
    // the cache.
    void stop();
    void set_user_experience(bool on);
    // A code holding control characters is refused: it would break the ini
    // file's lines.
    void set_store_lang(const std::string& code);
    void track_event(const std::string& category, const std::string& action,
                     const std::string& label);

    util::event::delayed_event_loop& loop() { return loop_; }
    // "KavroZM" in the common application-data folder.
    std::wstring data_folder() const;
    std::wstring config_path() const;

private:
    boost::thread_group group_;
    util::event::delayed_event_loop loop_;
    googleanalytics::ga_mangaer_imp* manager_;
    std::wstring common_app_data_;
    bool started_ = false;
};

}  // namespace detail

// The flat entry points; null texts count as empty ones.
void utilkit_set_user_experience(bool on);
void utilkit_set_store_lang(const char* code);
void utilkit_start();
void utilkit_stop();
void utilkit_track_event(const char* category, const char* action, const char* label);
