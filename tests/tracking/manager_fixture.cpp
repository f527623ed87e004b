/*
 * Test fixture helpers: a lookup into a form body, a sender that plays back a list of outcomes and
 * keeps every request, and the setup that sets the fake clock and plugs that sender into the
 * manager. Tests read the sender's recorded requests through labels(), which pulls the el value of
 * each body with form_value. write_cache seeds the cache file before start(), so init loads those
 * events.
 */
#include "manager_fixture.h"

#include <boost/ref.hpp>

#include "tracking/identity.h"

namespace zm_test {

std::uint64_t g_fake_now = 0;

// Splits the body on '&' and matches "key=" at the start of each pair; for body "a=1&el=x" and key
// "el" the second pair gives "x". The loop runs until pos passes the size, so a trailing empty
// pair is still checked; a pair holding the key without '=' never matches.
std::string form_value(const std::string& body, const std::string& key) {
    std::size_t pos = 0;
    while (pos <= body.size()) {
        std::size_t end = body.find('&', pos);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(pos, end - pos);
        if (pair.compare(0, key.size() + 1, key + "=") == 0) return pair.substr(key.size() + 1);
        pos = end + 1;
    }
    return std::string();
}

void scripted_sender::operator()(const googleanalytics::web_request& request,
                                 googleanalytics::web_response& response,
                                 util::native_error& error) {
    requests.push_back(request);
    response = googleanalytics::web_response();
    error.clear();
    bool ok = true;
    // An empty script means delivered, so once the script runs out every send succeeds.
    if (!script.empty()) {
        ok = script.front();
        script.pop_front();
    }
    if (ok)
        response.status = 200;
    else
        error = util::native_error(12029, L"Send http request failed");
}

std::vector<std::string> scripted_sender::labels() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(form_value(r.body, "el"));
    return out;
}

void ManagerTest::SetUp() {
    ScratchFolder::SetUp();
    g_fake_now = 100000;
    // boost::ref makes the manager call this fixture's sender object itself, so the requests it
    // records stay visible to the test.
    manager.set_sender(boost::ref(sender));
}

void ManagerTest::write_cache(const std::vector<std::string>& labels) {
    googleanalytics::pending_list events;
    for (const auto& label : labels)
        events.push_back({util::make_guid(true, true), "cat", "act", label});
    put(cache(), util::archive::save(events));
}

std::vector<std::string> ManagerTest::pending_labels() const {
    std::vector<std::string> out;
    for (const auto& e : manager.pending()) out.push_back(e.label);
    return out;
}

}  // namespace zm_test
