#include "tracking/ga_manager.h"

#include <cstdio>
#include <set>
#include <typeinfo>

#include <boost/bind/bind.hpp>
#include <boost/thread/exceptions.hpp>

#include "tracking/identity.h"
#include "util/archive.h"
#include "util/file.h"
#include "util/format.h"
#include "util/path.h"
#include "util/system.h"

namespace googleanalytics {

namespace detail {

bool is_event_id(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

pending_list decode_cache(const std::string& bytes) {
    util::archive::iarchive ar(bytes);
    ar.preamble(typeid(pending_list));
    std::uint32_t count = 0, item_version = 0;
    ar.get(count);
    ar.get(item_version);
    // Each event takes at least its four string lengths.
    if (count > ar.remaining() / 16) throw util::archive::archive_error("input stream error");
    pending_list events;
    for (std::uint32_t i = 0; i < count; ++i) {
        events.emplace_back();
        ar & events.back();
        if (events.size() > kMaxPending) events.pop_front();
    }
    // An empty id would read as a new event and "*" would name every task:
    // such events get a fresh id, as do repeats.
    std::set<std::string> seen;
    for (auto& event : events) {
        if (!is_event_id(event.id) || !seen.insert(event.id).second) {
            event.id = util::make_guid(true, true);
            seen.insert(event.id);
        }
    }
    return events;
}

void drop_errors(const boost::function<void()>& step) {
    try {
        step();
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (...) {
    }
}

void error_line(const std::wstring& line) {
    // Character by character, as the synchronised wide error stream writes
    // them, then its end of line and flush; no stream object is made.
    for (wchar_t c : line) std::putwc(c, stderr);
    std::putwc(L'\n', stderr);
    std::fflush(stderr);
}

}  // namespace detail

ga_mangaer_imp::ga_mangaer_imp() : send_(&send_web_request) {}

ga_mangaer_imp& ga_mangaer_imp::instance() {
    // Never destroyed: the loop thread may still use it while the process ends.
    static ga_mangaer_imp* manager = new ga_mangaer_imp();
    return *manager;
}

namespace {
// Made during static initialisation, as the rest of the process expects.
[[maybe_unused]] ga_mangaer_imp& g_manager_at_startup = ga_mangaer_imp::instance();
}  // namespace

std::wstring ga_mangaer_imp::cache_path() const {
    return util::path_combine(data_folder_, std::wstring(kCacheFileName));
}

void ga_mangaer_imp::init(util::event::delayed_event_loop* loop, const std::wstring& data_folder) {
    udid_ = get_machine_id();
    osname_ = util::os_display_name() + (util::is_wow64() ? " x64" : " x86");
    edition_ = "Standard";
    version_ = "1.0.0.0";
    lang_ = "en";
    vendor_ = "Kavro";
    salesman_ = "Null";
    tid_ = kPropertyId;
    data_folder_ = data_folder;
    loop_ = loop;
    in_flight_ = 0;
    in_flight_id_.clear();
    process(true);
    loop_->post("timing processing", 30000, -1,
                boost::bind(&ga_mangaer_imp::process, this, false));
}

void ga_mangaer_imp::expand_placeholders(std::string& text) const {
    util::replace_all(text, "{udid}", udid_);
    util::replace_all(text, "{osname}", osname_);
    util::replace_all(text, "{edition}", edition_);
    util::replace_all(text, "{version}", version_);
    util::replace_all(text, "{lang}", lang_);
    util::replace_all(text, "{vendor}", vendor_);
    util::replace_all(text, "{salesman}", salesman_);
}

void ga_mangaer_imp::new_tracking(const std::string& category, const std::string& action,
                                  const std::string& label, bool force) {
    if (!enabled_ && !force) return;
    if (!loop_) return;  // not started: nothing could store or send it
    std::string c = category, a = action, l = label;
    expand_placeholders(c);
    expand_placeholders(a);
    expand_placeholders(l);
    loop_->post("new tracking", 0, 1,
                boost::bind(&ga_mangaer_imp::on_tracking_task, this, c, a, l, std::string()));
}

bool ga_mangaer_imp::on_tracking_task(const std::string& category, const std::string& action,
                                      const std::string& label, const std::string& id) {
    if (id.empty()) {
        add_pending(category, action, label);
        process(false);
        loop_->trigger("*");
        return true;
    }
    // A send task whose event was dropped from the list meanwhile (its count
    // is already released): it may still run once in the look that cancelled it.
    if (id != in_flight_id_) return true;
    if (!send_hit(category, action, label)) return false;
    --in_flight_;
    in_flight_id_.clear();
    remove_pending(id);
    process(false);
    loop_->trigger("*");
    return true;
}

bool ga_mangaer_imp::process(bool load) {
    if (in_flight_ != 0) return false;
    if (load) sync_cache(true);
    if (pending_.empty() || !loop_) return false;
    const tracking_info_type event = pending_.front();
    in_flight_id_ = event.id;
    ++in_flight_;
    loop_->post_now(event.id, 5000, -1,
                    boost::bind(&ga_mangaer_imp::on_tracking_task, this, event.category,
                                event.action, event.label, event.id));
    return false;
}

void ga_mangaer_imp::add_pending(const std::string& category, const std::string& action,
                                 const std::string& label) {
    pending_.push_back({util::make_guid(true, true), category, action, label});
    while (pending_.size() > kMaxPending) {
        const std::string& oldest = pending_.front().id;
        loop_->cancel(oldest);
        // Its send task is gone: release the count, so that the next oldest
        // event gets one.
        if (in_flight_ != 0 && oldest == in_flight_id_) {
            --in_flight_;
            in_flight_id_.clear();
        }
        pending_.pop_front();
    }
    sync_cache(false);
}

void ga_mangaer_imp::remove_pending(const std::string& id) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->id == id) {
            pending_.erase(it);
            break;
        }
    }
    sync_cache(false);
}

void ga_mangaer_imp::sync_cache(bool load) {
    // A missing, damaged or unwritable cache: the list in memory goes on.
    detail::drop_errors([this, load] {
        const std::wstring path = cache_path();
        if (load) {
            std::string bytes;
            util::read_file(path, bytes);
            pending_ = detail::decode_cache(bytes);
        } else if (pending_.empty()) {
            util::ferror ignored;
            util::remove_file(path, ignored);
        } else {
            util::write_file(path, util::archive::save(pending_));
        }
    });
}

bool ga_mangaer_imp::send_hit(const std::string& category, const std::string& action,
                              const std::string& label) {
    const query_pairs pairs = {{"v", "1"},        {"tid", tid_},   {"cid", udid_},
                               {"t", "event"},    {"ec", category}, {"ea", action},
                               {"el", label},     {"ev", "0"}};
    web_request request;
    request.server = kCollectHost;
    request.object = "/collect";
    build_query_string(pairs, request.body);
    request.use_get = false;
    request.secure = true;
    request.skip_response = true;
    web_response response;
    util::native_error error;
    send_(request, response, error);
    if (response.status != 200 && error) {
        detail::error_line(
            util::format(L"send http post falied, status code: %d error: ", response.status) +
            error.full_text());
        return false;
    }
    return true;
}

}  // namespace googleanalytics
