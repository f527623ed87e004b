// The usage-tracking manager: turns events (category, action, label) into
// Measurement Protocol event hits and posts them over HTTPS, one at a time.
// Undelivered events, at most 50, wait in "UEP Cache.dat". Apart from init
// and new_tracking, everything runs as tasks on a delayed event loop that the
// tracking kit owns.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include <boost/function.hpp>

#include "thread/delayed_event_loop.h"
#include "tracking/native_error.h"
#include "tracking/web_request.h"

namespace googleanalytics {

// Settings of the hits.
constexpr char kCollectHost[] = "www.google-analytics.com";
constexpr char kPropertyId[] = "UA-120493851-1";
constexpr wchar_t kCacheFileName[] = L"UEP Cache.dat";
constexpr std::size_t kMaxPending = 50;

struct tracking_info_type {
    std::string id;  // 36 upper-case hex digits and dashes; names its send task
    std::string category;
    std::string action;
    std::string label;

    template <class Ar>
    void serialize(Ar& ar) {
        ar & id;
        ar & category;
        ar & action;
        ar & label;
    }
};

using pending_list = std::list<tracking_info_type>;

class ga_mangaer_imp {
public:
    using sender = boost::function<void(const web_request&, web_response&, util::native_error&)>;

    ga_mangaer_imp();
    ga_mangaer_imp(const ga_mangaer_imp&) = delete;
    ga_mangaer_imp& operator=(const ga_mangaer_imp&) = delete;

    // The process's manager, made before the entry function runs and never
    // destroyed.
    static ga_mangaer_imp& instance();

    // Fills the hit values, reads the cache from data_folder, begins sending
    // its oldest event and posts "timing processing" on the loop.
    void init(util::event::delayed_event_loop* loop, const std::wstring& data_folder);

    // Stores an event (placeholders expanded now) through a "new tracking"
    // task, unless tracking is disabled and force is false. Dropped before
    // init, when there is no loop yet.
    void new_tracking(const std::string& category, const std::string& action,
                      const std::string& label, bool force);

    // The closures of the tasks; the loop thread only.
    bool on_tracking_task(const std::string& category, const std::string& action,
                          const std::string& label, const std::string& id);
    bool process(bool load);
    void add_pending(const std::string& category, const std::string& action,
                     const std::string& label);
    void remove_pending(const std::string& id);
    void sync_cache(bool load);
    bool send_hit(const std::string& category, const std::string& action,
                  const std::string& label);

    // "{udid}", "{osname}", "{edition}", "{version}", "{lang}", "{vendor}" and
    // "{salesman}" replaced, in that order.
    void expand_placeholders(std::string& text) const;

    bool enabled() const { return enabled_; }
    void set_enabled(bool on) { enabled_ = on; }
    const std::string& lang() const { return lang_; }
    void set_lang(const std::string& lang) { lang_ = lang; }
    const std::string& osname() const { return osname_; }
    const std::string& udid() const { return udid_; }
    const pending_list& pending() const { return pending_; }
    int in_flight() const { return in_flight_.load(); }
    std::wstring cache_path() const;

    // Where the hits go; send_web_request unless a test gives its own.
    void set_sender(const sender& send) { send_ = send; }

private:
    bool enabled_ = false;
    std::string tid_;
    std::string udid_;
    std::string osname_;
    std::string edition_;
    std::string version_;
    std::string lang_;
    std::string vendor_;
    std::string salesman_;
    std::wstring data_folder_;
    util::event::delayed_event_loop* loop_ = nullptr;
    pending_list pending_;
    // Send tasks posted and not yet successful (0 or 1), and the event that
    // task sends.
    std::atomic<std::uint8_t> in_flight_{0};
    std::string in_flight_id_;
    sender send_;
};

namespace detail {
// 36 characters, 8-4-4-4-12 upper-case hexadecimal digits.
bool is_event_id(const std::string& id);
// Reads a cache's bytes: the newest kMaxPending events, ids that are not
// well-formed or that repeat replaced. Throws util::archive::archive_error
// on damage, also when the count announces more events than the bytes hold.
pending_list decode_cache(const std::string& bytes);
// Runs step and drops whatever it throws, except a thread interruption,
// which must reach the loop that is being stopped.
void drop_errors(const boost::function<void()>& step);
// One line on the standard wide error stream, flushed.
void error_line(const std::wstring& line);
}  // namespace detail

}  // namespace googleanalytics
