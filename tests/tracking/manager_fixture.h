// A manager on a loop that the test drives one look at a time with its own
// clock, a scratch data folder and a scripted sender that records the hits.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "../include/util/scratch_folder.h"
#include "thread/delayed_event_loop.h"
#include "tracking/ga_manager.h"
#include "util/archive.h"

namespace zm_test {

extern std::uint64_t g_fake_now;
inline std::uint64_t fake_now() { return g_fake_now; }

// The value of one key of a form body ("" when absent).
std::string form_value(const std::string& body, const std::string& key);

// Replays its script (true: delivered) and records each request; after the
// script it delivers.
struct scripted_sender {
    std::deque<bool> script;
    std::vector<googleanalytics::web_request> requests;
    void operator()(const googleanalytics::web_request& request,
                    googleanalytics::web_response& response, util::native_error& error);
    // The labels sent, in order.
    std::vector<std::string> labels() const;
};

class ManagerTest : public ScratchFolder {
protected:
    void SetUp() override;
    void start() { manager.init(&loop, base_); }
    std::wstring cache() const { return at(googleanalytics::kCacheFileName); }
    // Writes a cache of events labelled by labels, ids made up.
    void write_cache(const std::vector<std::string>& labels);
    std::vector<std::string> pending_labels() const;
    // Send tasks now in the table (those named by an event's id).
    void look() { loop.run_due(); }

    boost::thread_group group;
    util::event::delayed_event_loop loop{&group, &fake_now};
    googleanalytics::ga_mangaer_imp manager;
    scripted_sender sender;
};

}  // namespace zm_test
