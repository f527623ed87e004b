/*
 * Tests the tracking manager against its cache file, its send loop and its hit format, then the
 * query-string encoder, the id helpers, native_error text and error dropping. Manager tests use
 * the fixture's fake clock and scripted sender and call look() to run the due tasks once, so each
 * look sends at most one event. Cache tests compare the file with a layout built by hand from a
 * fixed header, a five-byte preamble and length-prefixed strings. A captured standard error stream
 * checks the text printed after a failed send.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

#include <boost/thread/exceptions.hpp>

#include "manager_fixture.h"
#include "tracking/identity.h"
#include "util/format.h"
#include "util/registry.h"
#include "util/string_conv.h"
#include "util/trace.h"

namespace {

using googleanalytics::pending_list;
using googleanalytics::tracking_info_type;
using zm_test::g_fake_now;
using zm_test::ManagerTest;
using labels = std::vector<std::string>;

std::string header() {
    return std::string("\x16\0\0\0serialization::archive\x10\0\x04\x04\x04\x08\x01\0\0\0", 36);
}
// Copies the value's bytes as they sit in memory, so on a little-endian machine u32(1) is 01 00 00
// 00; str prefixes a string with its length in bytes.
std::string u32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string str(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }
const std::string kPreamble("\0\0\0\0\0", 5);  // tracking flag 0, version 0

// The cache's layout written out by hand.
std::string cache_bytes(const pending_list& events) {
    // After the header and preamble come the event count and a zero word, then the preamble once,
    // before the first event only, then each event as four length-prefixed strings: id, category,
    // action, label. An empty list ends after the zero word.
    std::string b = header() + kPreamble + u32(static_cast<std::uint32_t>(events.size())) + u32(0);
    bool first = true;
    for (const auto& e : events) {
        if (first) b += kPreamble;
        first = false;
        b += str(e.id) + str(e.category) + str(e.action) + str(e.label);
    }
    return b;
}

// Sends what the program writes to its standard error stream into a file
// while alive; text() reads it back. The file descriptor keeps the text mode
// of a real error stream.
class stderr_capture {
public:
    // Flushes first so buffered text goes to the old target; descriptor 2 is saved in saved_, and
    // fd is closed after _dup2 because descriptor 2 now holds the file open. If the open fails,
    // the stream stays where it was.
    explicit stderr_capture(const std::wstring& file) : file_(file) {
        std::fflush(stderr);
        saved_ = _dup(2);
        const int fd = _wopen(file.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_TEXT,
                              _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            _dup2(fd, 2);
            _close(fd);
        }
    }
    // Flushes before restoring so that text written during the capture lands in the file and not
    // in the restored stream.
    ~stderr_capture() {
        std::fflush(stderr);
        _dup2(saved_, 2);
        _close(saved_);
    }
    stderr_capture(const stderr_capture&) = delete;
    stderr_capture& operator=(const stderr_capture&) = delete;
    // Flushes so the file holds everything written so far; it can be called again while the
    // capture goes on.
    std::wstring text() const {
        std::fflush(stderr);
        std::string bytes;
        // Read in text mode too, which undoes the writing side's line ends.
        if (FILE* f = _wfopen(file_.c_str(), L"r")) {
            char buffer[512];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                bytes.append(buffer, n);
            std::fclose(f);
        }
        return util::ansi_to_wide(bytes);
    }

private:
    std::wstring file_;
    int saved_;
};

TEST_F(ManagerTest, CacheBytesForOneAndThreeEventsAndBack) {
    start();
    manager.add_pending("install", "start", "one");
    ASSERT_EQ(manager.pending().size(), 1u);
    EXPECT_TRUE(googleanalytics::detail::is_event_id(manager.pending().front().id));
    // The test expects the cache to be rewritten on each add_pending, so right after the call it
    // matches the list byte for byte.
    EXPECT_EQ(content(cache()), cache_bytes(manager.pending()));
    manager.add_pending("install", "", "two");
    manager.add_pending("c\xc3\xa9", "a b", "three");
    EXPECT_EQ(content(cache()), cache_bytes(manager.pending()));

    // A literal cache of one event reads back as written.
    const std::string id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    // The label is a zero length with no bytes after it, which reads back as an empty string.
    const std::string one = header() + kPreamble + u32(1) + u32(0) + kPreamble + u32(36) + id +
                            u32(3) + "cat" + u32(3) + "act" + u32(0);
    const pending_list got = googleanalytics::detail::decode_cache(one);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.front().id, id);
    EXPECT_EQ(got.front().action, "act");
    EXPECT_EQ(got.front().label, "");

    // Another manager loads the three, oldest first.
    googleanalytics::ga_mangaer_imp other;
    other.set_sender(boost::ref(sender));
    util::event::delayed_event_loop other_loop(&group, &zm_test::fake_now);
    // Sharing base_ makes this manager read the file the first one wrote; its own loop keeps its
    // tasks apart from the fixture's loop.
    other.init(&other_loop, base_);
    ASSERT_EQ(other.pending().size(), 3u);
    auto a = manager.pending().begin();
    for (const auto& e : other.pending()) {
        EXPECT_EQ(e.id, a->id);
        EXPECT_EQ(e.category, a->category);
        EXPECT_EQ(e.action, a->action);
        EXPECT_EQ(e.label, a->label);
        ++a;
    }
}

TEST_F(ManagerTest, DamagedCaches) {
    pending_list three;
    for (const char* l : {"a", "b", "c"}) three.push_back({util::make_guid(true, true), "x", "y", l});
    const std::string good = cache_bytes(three);
    std::string v17 = good;
    // Sets the byte at offset 26, inside the header, to 17; the case table expects such a file to
    // load nothing.
    v17[26] = 17;
    std::string huge = good;
    const std::string huge_count = u32(0xFFFFFFF0u);
    // Offset 41 is the 36 header bytes plus the 5-byte preamble, where the event count sits;
    // 0xFFFFFFF0 claims far more events than the bytes hold.
    huge.replace(36 + 5, 4, huge_count);
    pending_list odd_ids = three;
    auto it = odd_ids.begin();
    (it++)->id = "";
    (it++)->id = "*";
    // Empty, "*" and lower-case ids; the table still expects all three events to load, each with a
    // valid id.
    it->id = "0f8fad5b-d9cb-469f-a165-70867728950e";  // lower case
    pending_list doubled = three;
    // The last event reuses the first one's id; all three still load, and the id set checks that
    // they end up distinct.
    doubled.back().id = doubled.front().id;
    pending_list sixty;
    for (int i = 0; i < 60; ++i)
        sixty.push_back({util::make_guid(true, true), "x", "y", std::to_string(i)});
    labels newest;
    // With 60 cached events, the expected load keeps the newest 50, labels 10 to 59.
    for (int i = 10; i < 60; ++i) newest.push_back(std::to_string(i));

    struct Case {
        const char* name;
        std::string bytes;
        labels loaded;
    };
    const Case cases[] = {
        {"not an archive", "this is not an archive at all, just some text", {}},
        {"empty file", "", {}},
        {"version 17", v17, {}},
        {"cut in the middle of an event", good.substr(0, good.size() - 8), {}},
        {"huge count", huge, {}},
        {"empty, * and lower-case ids", cache_bytes(odd_ids), {"a", "b", "c"}},
        {"an id twice", cache_bytes(doubled), {"a", "b", "c"}},
        {"more than 50 events", cache_bytes(sixty), newest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(cache(), c.bytes);
        googleanalytics::ga_mangaer_imp m;
        // A fresh manager and loop for each case, so no state carries over between cases.
        util::event::delayed_event_loop l(&group, &zm_test::fake_now);
        m.init(&l, base_);
        labels got;
        std::set<std::string> ids;
        for (const auto& e : m.pending()) {
            got.push_back(e.label);
            EXPECT_TRUE(googleanalytics::detail::is_event_id(e.id)) << e.id;
            ids.insert(e.id);
        }
        EXPECT_EQ(got, c.loaded);
        EXPECT_EQ(ids.size(), got.size());
        // Sending starts with what was loaded; only "timing processing" else.
        EXPECT_EQ(l.size(), c.loaded.empty() ? 1u : 2u);
        EXPECT_EQ(m.in_flight(), c.loaded.empty() ? 0 : 1);
        // The next change writes a sound cache.
        m.add_pending("n", "n", "new");
        const pending_list back = googleanalytics::detail::decode_cache(content(cache()));
        // Adding one to 50 loaded events gives 51, capped at 50, and the new event is always last.
        EXPECT_EQ(back.size(), std::min<std::size_t>(c.loaded.size() + 1, 50));
        EXPECT_EQ(back.back().label, "new");
    }
}

TEST_F(ManagerTest, SendsOldestFirstOneAtATimeAndRetries) {
    write_cache({"e1", "e2", "e3"});
    // e1 is delivered and e2 fails; the rest cover the retry of e2 and then e3.
    sender.script = {true, false, true, true, true};
    // The capture starts before start() so that it catches the failure message of the second look.
    stderr_capture err(at(L"stderr.txt"));
    start();
    EXPECT_TRUE(sender.requests.empty());  // nothing is sent before the loop looks
    look();
    EXPECT_EQ(sender.labels(), (labels{"e1"}));
    EXPECT_EQ(pending_labels(), (labels{"e2", "e3"}));
    // The file on disk already lacks e1 right after its delivery.
    const pending_list on_disk = googleanalytics::detail::decode_cache(content(cache()));
    ASSERT_EQ(on_disk.size(), 2u);
    EXPECT_EQ(on_disk.front().label, "e2");

    look();  // e2 fails: it stays the oldest and waits 5 s
    EXPECT_EQ(sender.labels(), (labels{"e1", "e2"}));
    EXPECT_EQ(pending_labels(), (labels{"e2", "e3"}));
    // rfind from position 0 only tests that the text starts with this prefix; the scripted code
    // 12029 prints as 0x00002efd, and the system text after it is not compared.
    EXPECT_EQ(err.text().rfind(L"send http post falied, status code: 0 error: Native system error: "
                                   L"Send http request failed\r\nError details: 0x00002efd, ", 0),
              0u)
        << err.text();
    EXPECT_EQ(err.text().back(), L'\n');
    // One millisecond short of the 5000 ms wait, so this look sends nothing.
    g_fake_now += 4999;
    look();
    EXPECT_EQ(sender.requests.size(), 2u);
    EXPECT_EQ(loop.size(), 2u);  // "timing processing" and the one send task
    g_fake_now += 1;
    look();  // the retry
    EXPECT_EQ(sender.labels(), (labels{"e1", "e2", "e2"}));
    look();
    EXPECT_EQ(sender.labels(), (labels{"e1", "e2", "e2", "e3"}));
    EXPECT_TRUE(manager.pending().empty());
    EXPECT_FALSE(present(cache()));  // gone with the last event
    // A further look with nothing pending sends nothing and leaves nothing in flight.
    look();
    EXPECT_EQ(sender.requests.size(), 4u);
    EXPECT_EQ(manager.in_flight(), 0);
}

TEST_F(ManagerTest, NewEventTriggersAnEarlyRetry) {
    write_cache({"old"});
    // old fails first, so it is waiting for its retry when fresh arrives.
    sender.script = {false, true, true};
    start();
    // new_tracking stores an event only when tracking is enabled or the call forces it, as the
    // next test shows.
    manager.set_enabled(true);
    look();
    EXPECT_EQ(sender.labels(), (labels{"old"}));
    manager.new_tracking("c", "a", "fresh", false);
    look();  // stores it and triggers every task
    EXPECT_EQ(pending_labels(), (labels{"old", "fresh"}));
    look();  // long before the 5 s: the retry comes at once
    EXPECT_EQ(sender.labels(), (labels{"old", "old"}));
    look();
    EXPECT_EQ(sender.labels(), (labels{"old", "old", "fresh"}));
    EXPECT_FALSE(present(cache()));
}

TEST_F(ManagerTest, DisabledStoresNothingNewButSendsWhatWaits) {
    write_cache({"waiting"});
    start();
    // Neither enabled nor forced, so the event is not stored.
    manager.new_tracking("c", "a", "dropped", false);
    look();
    look();
    EXPECT_EQ(sender.labels(), (labels{"waiting"}));
    // The last argument forces the event to be stored while tracking is disabled.
    manager.new_tracking("c", "a", "forced", true);
    look();
    look();
    EXPECT_EQ(sender.labels(), (labels{"waiting", "forced"}));
}

TEST_F(ManagerTest, TrackingBeforeInitIsDropped) {
    manager.set_enabled(true);
    manager.new_tracking("c", "a", "l", true);
    EXPECT_TRUE(manager.pending().empty());
    // Before init there is no loop, so not even a task is queued.
    EXPECT_EQ(loop.size(), 0u);
}

TEST_F(ManagerTest, DroppingTheEventInFlightKeepsSendingGoing) {
    labels fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back("l" + std::to_string(i));
    write_cache(fifty);
    // l0 and l1 each fail once, and everything after them is delivered.
    sender.script = {false, false};
    start();
    manager.set_enabled(true);
    manager.new_tracking("c", "a", "x", false);
    look();  // l0 fails; x makes 51, so l0 and its task go and l1 takes over
    EXPECT_EQ(sender.labels(), (labels{"l0"}));
    EXPECT_EQ(manager.pending().front().label, "l1");
    look();  // l1 fails
    EXPECT_EQ(sender.labels(), (labels{"l0", "l1"}));
    EXPECT_EQ(manager.in_flight(), 1);

    // y takes a lower id than l1's waiting task: in the look where y drops
    // l1, that task is already on the run list.
    manager.new_tracking("c", "a", "y", false);
    // l1's 5 s wait ends in the same look that stores y and drops l1.
    g_fake_now += 5000;
    look();
    EXPECT_EQ(sender.labels(), (labels{"l0", "l1"})) << "a dropped event was sent";
    EXPECT_EQ(manager.pending().front().label, "l2");
    EXPECT_EQ(manager.in_flight(), 1);

    // Then every event left goes out once, one per look, oldest first.
    labels expect = {"l0", "l1"};
    for (int i = 2; i < 50; ++i) expect.push_back("l" + std::to_string(i));
    expect.push_back("x");
    expect.push_back("y");
    // Bounded at 60 looks so that a stalled queue ends the test; 50 events are left, l2 to l49
    // plus x and y, sent one per look.
    for (int i = 0; i < 60 && !manager.pending().empty(); ++i) {
        look();
        // At most the timing task and one send task at any time.
        EXPECT_LE(loop.size(), 2u);
    }
    EXPECT_EQ(sender.labels(), expect);
    EXPECT_EQ(manager.in_flight(), 0);
    EXPECT_FALSE(present(cache()));
}

TEST_F(ManagerTest, HitFields) {
    start();
    manager.set_enabled(true);
    // The first hit has an empty category and the second an empty label, and both are left out of
    // the body; placeholders are expanded before encoding.
    manager.new_tracking("", "act {lang}", "{osname}", false);
    manager.new_tracking("cat", "a b&c=d+%", "", false);
    // The first look stores both events, then each look sends one.
    look();
    look();
    look();
    ASSERT_EQ(sender.requests.size(), 2u);
    const googleanalytics::web_request& r = sender.requests[0];
    EXPECT_EQ(r.server, googleanalytics::kCollectHost);
    EXPECT_EQ(r.object, "/collect");
    EXPECT_FALSE(r.use_get);
    EXPECT_TRUE(r.secure);
    EXPECT_TRUE(r.skip_response);
    EXPECT_EQ(r.port, 0);
    EXPECT_TRUE(r.headers.empty());
    // {lang} expands to en in the action, and the space is encoded as '+'.
    EXPECT_EQ(r.body, "v=1&tid=" + std::string(googleanalytics::kPropertyId) + "&cid=" +
                          googleanalytics::form_encode(manager.udid()) +
                          "&t=event&ea=act+en&el=" + googleanalytics::form_encode(manager.osname()) +
                          "&ev=0");
    EXPECT_EQ(sender.requests[1].body.find("&el="), std::string::npos);
    EXPECT_NE(sender.requests[1].body.find("&ec=cat&ea=a+b%26c%3Dd%2B%25&ev=0"), std::string::npos)
        << sender.requests[1].body;
}

// Reports an HTTP 500 with no error set, which the manager counts as delivered.
void answer_500(const googleanalytics::web_request&, googleanalytics::web_response& r,
                util::native_error& e) {
    e.clear();
    r.status = 500;
}

TEST_F(ManagerTest, AnyAnswerCountsAsDelivered) {
    // Only a failed step of the sender is a failure; a 500 is an answer.
    manager.set_sender(&answer_500);
    write_cache({"e"});
    start();
    look();
    EXPECT_TRUE(manager.pending().empty());
}

TEST_F(ManagerTest, Placeholders) {
    start();
    EXPECT_FALSE(manager.osname().empty());
    EXPECT_TRUE(manager.osname().size() > 4 &&
                (manager.osname().substr(manager.osname().size() - 4) == " x64" ||
                 manager.osname().substr(manager.osname().size() - 4) == " x86"));
    std::string text = "{udid}|{osname}|{edition}|{version}|{lang}|{vendor}|{salesman}|{other}";
    manager.expand_placeholders(text);
    // {other} is not a known placeholder and stays as written.
    EXPECT_EQ(text, manager.udid() + "|" + manager.osname() +
                        "|Standard|1.0.0.0|en|Kavro|Null|{other}");
    // A value holding a later placeholder is replaced in that later step.
    manager.set_lang("{vendor}{udid}");
    text = "{lang}";
    manager.expand_placeholders(text);
    // {vendor} is replaced after {lang}, so it resolves to Kavro, while {udid} is replaced before
    // {lang} and stays literal.
    EXPECT_EQ(text, "Kavro{udid}");
}

TEST(QueryString, Table) {
    struct Case {
        const char* name;
        googleanalytics::query_pairs pairs;
        const char* body;
    };
    const Case cases[] = {
        {"plain", {{"v", "1"}, {"t", "event"}}, "v=1&t=event"},
        {"empty value left out", {{"v", "1"}, {"el", ""}, {"ev", "0"}}, "v=1&ev=0"},
        {"empty key left out", {{"", "x"}, {"ev", "0"}}, "ev=0"},
        {"first left out", {{"ec", ""}, {"ea", "go"}}, "ea=go"},
        {"nothing", {}, ""},
        {"separators", {{"el", "a&b=c"}}, "el=a%26b%3Dc"},
        {"space and plus", {{"el", "a b+c"}}, "el=a+b%2Bc"},
        {"kept", {{"el", "AZaz09*-._"}}, "el=AZaz09*-._"},
        {"others", {{"el", "%~/?#\r\n"}}, "el=%25%7E%2F%3F%23%0D%0A"},
        {"utf-8 bytes", {{"el", "\xc3\xa9"}}, "el=%C3%A9"},
    };
    for (const Case& c : cases) {
        // out starts as "old" to show that the builder replaces its output and does not append to
        // it.
        std::string out = "old";
        googleanalytics::build_query_string(c.pairs, out);
        EXPECT_EQ(out, c.body) << c.name;
    }
}

TEST(Identity, GuidAndMachineId) {
    const std::string g = util::make_guid(true, true);
    EXPECT_TRUE(googleanalytics::detail::is_event_id(g)) << g;
    EXPECT_NE(util::make_guid(true, true), g);
    // make_guid(false, false) gives 32 lower-case hex digits and nothing else.
    const std::string lower = util::make_guid(false, false);
    ASSERT_EQ(lower.size(), 32u);
    EXPECT_EQ(lower.find_first_not_of("0123456789abcdef"), std::string::npos) << lower;

    const std::string registered = util::registry(true).get_string(
        std::string("SOFTWARE\\Microsoft\\Cryptography"), std::string("MachineGuid"));
    const std::string cpu = googleanalytics::detail::processor_id();
    // The machine id is the registry MachineGuid when it is present, and otherwise the processor
    // id.
    EXPECT_EQ(googleanalytics::get_machine_id(), registered.empty() ? cpu : registered);
    ASSERT_EQ(cpu.size(), 16u);
    EXPECT_EQ(cpu.find_first_not_of("0123456789ABCDEF"), std::string::npos) << cpu;
}

TEST(NativeError, FullText) {
    util::native_error e(5, L"Send http request failed");
    EXPECT_TRUE(e);
    EXPECT_EQ(e.full_text(), L"Native system error: Send http request failed\r\nError details: "
                             L"0x00000005, " + util::system_error_text(5));
    e.clear();
    EXPECT_FALSE(e);
    EXPECT_EQ(e.code(), 0);
}

TEST(CacheErrors, AThreadInterruptionIsNotDropped) {
    // Ordinary exceptions and ferror are swallowed; boost::thread_interrupted passes through, so
    // interrupting the thread still ends it.
    EXPECT_NO_THROW(googleanalytics::detail::drop_errors([] { throw std::runtime_error("x"); }));
    EXPECT_NO_THROW(googleanalytics::detail::drop_errors([] { throw util::ferror(5, L"x"); }));
    EXPECT_THROW(googleanalytics::detail::drop_errors([] { throw boost::thread_interrupted(); }),
                 boost::thread_interrupted);
}

}  // namespace
