/*
 * Tests detail::utilkit, which keeps its settings in ZMConfig.ini and its unsent events in a cache
 * file, both in the KavroZM folder under the scratch base, and sends hits on a loop thread after
 * start. Each test gives a ga_mangaer_imp a thread_sender, which records the "el" form value of
 * each hit and either succeeds or reports a failed send. The test thread then polls that sender.
 * The tests cover the ini writes of the setters, start being required and idempotent, events kept
 * in the cache across a stop and sent by the next kit, and a process singleton that is idle.
 */
#include <windows.h>

#include <string>
#include <vector>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <gtest/gtest.h>

#include "../include/util/scratch_folder.h"
#include "manager_fixture.h"
#include "test_latch.h"
#include "trace_lines.h"
#include "tracking/identity.h"
#include "tracking/utilkit.h"

namespace {

using googleanalytics::ga_mangaer_imp;

// Called on the loop thread; read from the test's thread.
class thread_sender {
public:
    explicit thread_sender(bool deliver) : deliver_(deliver) {}
    void operator()(const googleanalytics::web_request& request,
                    googleanalytics::web_response& response, util::native_error& error) {
        {
            boost::lock_guard<boost::mutex> guard(lock_);
            labels_.push_back(zm_test::form_value(request.body, "el"));
        }
        response = googleanalytics::web_response();
        error.clear();
        if (deliver_)
            response.status = 200;
        else
            error = util::native_error(12029, L"Send http request failed");
    }
    // Returns a copy under the lock, since the loop thread appends while the test reads.
    std::vector<std::string> labels() {
        boost::lock_guard<boost::mutex> guard(lock_);
        return labels_;
    }
    // Waits until at least n hits came.
    bool wait_for(std::size_t n) {
        // Polls every 10 ms up to kGenerousMs and returns false if fewer hits arrived by then.
        for (DWORD waited = 0; waited < zm_test::kGenerousMs; waited += 10) {
            if (labels().size() >= n) return true;
            Sleep(10);
        }
        return false;
    }

private:
    bool deliver_;
    boost::mutex lock_;
    std::vector<std::string> labels_;
};

class KitTest : public ScratchFolder {
protected:
    // The fixture does not create this folder; tests that need it call make_shared.
    std::wstring shared() const { return at(L"KavroZM"); }
    std::wstring ini(const wchar_t* section, const wchar_t* key) const {
        wchar_t buffer[256];
        GetPrivateProfileStringW(section, key, L"<none>", buffer, 256,
                                 util::path_combine(shared(), L"ZMConfig.ini").c_str());
        return buffer;
    }
    void make_shared() { ASSERT_TRUE(CreateDirectoryW(shared().c_str(), nullptr)); }
    std::wstring cache() const { return util::path_combine(shared(), L"UEP Cache.dat"); }
};

// The setters write the ini even before start, and disabling user experience disables the manager.
// start enables the manager again and sets its language to "en" but leaves the ini alone. The
// "{lang}" label is sent as the current language, so the first hit reports "en" and, after
// set_store_lang, the second reports "de".
TEST_F(KitTest, SettersWriteTheIniAndTheStartEnablesAgain) {
    make_shared();
    thread_sender sender(true);
    ga_mangaer_imp manager;
    manager.set_sender(boost::ref(sender));
    detail::utilkit kit(manager, base_);
    EXPECT_EQ(kit.config_path(), util::path_combine(shared(), L"ZMConfig.ini"));

    kit.set_user_experience(true);
    EXPECT_EQ(ini(L"other", L"user_experience"), L"true");
    kit.set_user_experience(false);
    EXPECT_EQ(ini(L"other", L"user_experience"), L"false");
    EXPECT_FALSE(manager.enabled());
    kit.set_store_lang("de");
    EXPECT_EQ(ini(L"basic", L"store_lang"), L"de");
    EXPECT_EQ(manager.lang(), "de");

    kit.start();
    EXPECT_TRUE(manager.enabled());
    EXPECT_EQ(manager.lang(), "en");
    EXPECT_EQ(ini(L"other", L"user_experience"), L"false");
    EXPECT_EQ(ini(L"basic", L"store_lang"), L"de");

    kit.track_event("c", "a", "{lang}");
    ASSERT_TRUE(sender.wait_for(1));
    kit.set_store_lang("de");
    kit.track_event("c", "a", "{lang}");
    ASSERT_TRUE(sender.wait_for(2));
    kit.stop();
    EXPECT_EQ(sender.labels(), (std::vector<std::string>{"en", "de"}));
}

TEST_F(KitTest, StoreLanguageWithControlCharactersIsRefused) {
    make_shared();
    ga_mangaer_imp manager;
    detail::utilkit kit(manager, base_);
    kit.set_store_lang("fr");
    // Each value holds a control character: CR/LF, LF, a tab or DEL. Each one leaves both the ini
    // and the manager at "fr". The final check shows the CR/LF value added no user_experience key.
    for (const char* bad : {"de\r\n[other]\r\nuser_experience=true", "de\n", "\tde", "d\x7f"}) {
        kit.set_store_lang(bad);
        EXPECT_EQ(ini(L"basic", L"store_lang"), L"fr") << bad;
        EXPECT_EQ(manager.lang(), "fr") << bad;
    }
    EXPECT_EQ(ini(L"other", L"user_experience"), L"<none>");
}

// Before start there is no loop, so the event is dropped. While disabled the loop's size does not
// grow. Only the "enabled" hit reaches the sender.
TEST_F(KitTest, TrackingWhileDisabledOrBeforeTheStartStoresNothing) {
    make_shared();
    thread_sender sender(true);
    ga_mangaer_imp manager;
    manager.set_sender(boost::ref(sender));
    detail::utilkit kit(manager, base_);
    kit.set_user_experience(true);
    kit.track_event("c", "a", "before the start");  // no loop yet: dropped
    EXPECT_EQ(kit.loop().size(), 0u);

    kit.start();
    kit.set_user_experience(false);
    const std::size_t tasks = kit.loop().size();
    kit.track_event("c", "a", "disabled");
    EXPECT_EQ(kit.loop().size(), tasks);
    kit.set_user_experience(true);
    kit.track_event("c", "a", "enabled");
    ASSERT_TRUE(sender.wait_for(1));
    kit.stop();
    EXPECT_EQ(sender.labels(), (std::vector<std::string>{"enabled"}));
}

TEST_F(KitTest, SecondStartDoesNothing) {
    make_shared();
    thread_sender sender(true);
    ga_mangaer_imp manager;
    manager.set_sender(boost::ref(sender));
    detail::utilkit kit(manager, base_);
    kit.start();
    boost::thread* first = kit.loop().thread();
    const std::size_t tasks = kit.loop().size();  // "timing processing"
    kit.start();
    EXPECT_EQ(kit.loop().thread(), first);
    EXPECT_EQ(kit.loop().size(), tasks);
    kit.stop();
}

TEST_F(KitTest, StopKeepsWaitingEventsForTheNextProcess) {
    make_shared();
    googleanalytics::pending_list three;
    for (const char* l : {"1", "2", "3"}) three.push_back({util::make_guid(true, true), "c", "a", l});
    // The cache is seeded with three saved events, so start sends them without any track_event
    // call.
    const std::string bytes = util::archive::save(three);
    put(cache(), bytes);
    {
        zm_test::trace_lines trace;
        thread_sender failing(false);
        ga_mangaer_imp manager;
        manager.set_sender(boost::ref(failing));
        detail::utilkit kit(manager, base_);
        kit.start();
        // Stopping while sends fail must leave the cache byte-for-byte as seeded and trace exactly
        // the interruption warning.
        ASSERT_TRUE(failing.wait_for(1));
        kit.stop();
        EXPECT_EQ(content(cache()), bytes);
        EXPECT_EQ(trace.get(),
                  (std::vector<std::string>{"*** Warning ***\r\n", "thread interrupted.\r\n"}));
    }
    thread_sender sender(true);
    ga_mangaer_imp manager;
    manager.set_sender(boost::ref(sender));
    detail::utilkit kit(manager, base_);
    kit.start();
    ASSERT_TRUE(sender.wait_for(3));
    // The file is removed after the last send, so this polls up to 100 × 20 ms before stopping.
    for (int i = 0; i < 100 && present(cache()); ++i) Sleep(20);
    kit.stop();
    EXPECT_EQ(sender.labels(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_FALSE(present(cache()));
}

// Without the folder, setting writes fail silently, but the language still reaches the manager. A
// failed send keeps the event, so the cache file is written and no ini appears.
TEST_F(KitTest, WithoutTheSharedFolderOnlyTheCacheIsWritten) {
    thread_sender failing(false);
    ga_mangaer_imp manager;
    manager.set_sender(boost::ref(failing));
    detail::utilkit kit(manager, base_);
    kit.set_user_experience(true);  // no folder: the write fails unreported
    kit.set_store_lang("it");
    EXPECT_FALSE(present(shared()));
    EXPECT_EQ(manager.lang(), "it");
    kit.start();
    kit.track_event("c", "a", "kept");
    ASSERT_TRUE(failing.wait_for(1));
    kit.stop();
    EXPECT_TRUE(present(cache()));
    EXPECT_FALSE(present(util::path_combine(shared(), L"ZMConfig.ini")));
}

TEST(KitSingleton, MadeAtStartUpAndIdle) {
    // The process's kit exists before main and has started nothing.
    detail::utilkit& kit = detail::utilkit::instance();
    EXPECT_EQ(&kit, &detail::utilkit::instance());
    EXPECT_EQ(kit.loop().thread(), nullptr);
    EXPECT_EQ(kit.loop().size(), 0u);
    EXPECT_FALSE(ga_mangaer_imp::instance().enabled());
}

}  // namespace
