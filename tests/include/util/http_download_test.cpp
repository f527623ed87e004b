// The downloader and its kit against a scripted server on 127.0.0.1.
#include <boost/thread/thread.hpp>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "httpkit/files.h"
#include "net/script_server.h"
#include "../../support/folder_link.h"
#include "../../support/kit_second.h"
#include "../../support/trace_lines.h"
#include "httpkit/seams.h"

using namespace dltest;
using testnet::resource;
using testnet::script_server;

namespace {

class HttpDownload : public DownloadTest {
protected:
    script_server server_;
};

resource file_of(std::size_t size, unsigned seed = 1) {
    resource r;
    r.body = testnet::pattern(size, seed);
    return r;
}

TEST_F(HttpDownload, RangedFileArrivesOverSeveralConnections) {
    resource r = file_of(3 * 1024 * 1024 + 17);
    server_.set("/set%C3%BCp.bin", r);
    auto calls = fetch(server_.url("/set\xC3\xBCp.bin"));
    expect_saved(calls, L"set\u00FCp.bin", r.body);
    EXPECT_FALSE(exists(path(L"set\u00FCp.bin.temp")));
    EXPECT_FALSE(exists(path(L"set\u00FCp.bin.resume")));
    EXPECT_EQ(http_download_file_size(h_), static_cast<std::int64_t>(r.body.size()));
    EXPECT_EQ(http_download_downloaded(h_), static_cast<std::int64_t>(r.body.size()));
    auto reqs = server_.requests("/set%C3%BCp.bin");
    EXPECT_GE(reqs.size(), 4u);
    for (const auto& q : reqs) EXPECT_EQ(q.range.compare(0, 6, "bytes="), 0);
    // The trace shows the path in the ANSI code page, the callback in UTF-8.
    EXPECT_EQ(rec_.count_lines("Download Finished: " + util::wide_to_ansi(path(L"set\u00FCp.bin"))), 1);
}

// Servers that give no ranges or no length: one connection reads it all.
TEST_F(HttpDownload, WithoutRangesOrLengthOneConnectionFetchesAll) {
    struct row { const char* name; bool ranges; resource::framing_t framing; };
    const row rows[] = {{"plain", false, resource::length},
                        {"chunked", false, resource::chunked},
                        {"until-close", false, resource::until_close}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        resource r = file_of(700 * 1024 + 3, 2);
        r.ranges = w.ranges;
        r.framing = w.framing;
        std::string p = std::string("/") + w.name + ".bin";
        server_.set(p, r);
        auto calls = fetch(server_.url(p));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, 0) << calls[0].message;
        std::wstring name = util::utf8_to_wide(std::string(w.name) + ".bin");
        EXPECT_TRUE(read_file(path(name)) == r.body);
        EXPECT_EQ(server_.requests(p).size(), 1u);
        EXPECT_FALSE(exists(path(name + L".resume")));
    }
}

TEST_F(HttpDownload, NotFoundIsTriedFourTimesAndReportedOnce) {
    auto calls = fetch(server_.url("/missing.exe"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, server_.url("/missing.exe"));
    EXPECT_EQ(calls[0].code, 404);
    EXPECT_EQ(calls[0].message, "HTTP 404 Not Found");
    EXPECT_EQ(server_.requests("/missing.exe").size(), 4u);
    EXPECT_EQ(rec_.count_lines("Open Link Failed: " + server_.url("/missing.exe")), 4);
    EXPECT_EQ(rec_.count_lines("Retry..."), 3);
    EXPECT_EQ(rec_.count_lines("Error: (404) HTTP 404 Not Found"), 4);
    EXPECT_FALSE(exists(path(L"missing.exe.temp")));
}

TEST_F(HttpDownload, RedirectsAreFollowedOnHttpOnlyAndBounded) {
    resource target = file_of(300 * 1024, 3);
    server_.set("/files/v2/real.bin", target);
    resource hop;
    hop.status = 302;
    hop.location = "/files/v2/real.bin";
    server_.set("/get/setup.exe", hop);
    auto calls = fetch(server_.url("/get/setup.exe"));
    expect_saved(calls, L"setup.exe", target.body);

    resource loop;
    loop.status = 301;
    loop.location = "/loop";
    server_.set("/loop", loop);
    calls = fetch(server_.url("/loop"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 1003) << calls[0].message;   // too many redirects
    EXPECT_LE(server_.requests("/loop").size(), 4u * 6u);

    resource secure;
    secure.status = 302;
    secure.location = "https://127.0.0.1/x.bin";
    server_.set("/secure.bin", secure);
    calls = fetch(server_.url("/secure.bin"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 1002) << calls[0].message;   // http only
}

TEST_F(HttpDownload, DroppedConnectionIsFetchedAgainFromWhereItBroke) {
    resource r = file_of(2 * 1024 * 1024, 4);
    r.drop_after = 100 * 1024;
    r.drops = 2;
    server_.set("/drop.bin", r);
    auto calls = fetch(server_.url("/drop.bin"));
    expect_saved(calls, L"drop.bin", r.body);
    // The first two answers broke off after drop_after bytes: what they
    // held is kept, and the rest of each is asked for from there (a restart
    // from zero would end with the same file).
    const std::vector<testnet::request> reqs = server_.requests("/drop.bin");
    ASSERT_GT(reqs.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        long long first = -1;
        ASSERT_EQ(sscanf(reqs[i].range.c_str(), "bytes=%lld-", &first), 1) << reqs[i].range;
        const std::string again = "bytes=" + std::to_string(first + r.drop_after) + "-",
                          anew = "bytes=" + std::to_string(first) + "-";
        bool went_on = false;
        for (std::size_t j = i + 1; j < reqs.size(); ++j) {
            went_on = went_on || reqs[j].range.compare(0, again.size(), again) == 0;
            EXPECT_NE(reqs[j].range.compare(0, anew.size(), anew), 0) << "fetched again from " << first;
        }
        EXPECT_TRUE(went_on) << "no request went on from " << first + r.drop_after;
    }
}

// A server (or a proxy before it) that offers ranges but answers a range
// request with the whole file: the same file goes on over that one
// connection; a changed one is fetched again from zero, as it now stands.
TEST_F(HttpDownload, WholeAnswerToARangeGoesOnOrRestarts) {
    struct row { const char* name; int whole_from; std::size_t whole_size; const char* whole_etag; };
    const row rows[] = {{"whole-from-the-first", 0, 0, ""},
                        {"whole-after-the-first", 1, 0, ""},
                        {"changed", 1, 2 * 1024 * 1024, "\"v2\""},
                        {"grew", 1, 2 * 1024 * 1024 + 4096, ""}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        resource r = file_of(2 * 1024 * 1024, 20);
        r.whole_from = w.whole_from;
        if (w.whole_size) r.whole_body = testnet::pattern(w.whole_size, 21);
        r.whole_etag = w.whole_etag;
        std::string p = std::string("/") + w.name + ".bin";
        server_.set(p, r);
        auto calls = fetch(server_.url(p));
        std::wstring name = util::utf8_to_wide(std::string(w.name) + ".bin");
        expect_saved(calls, name, w.whole_size ? r.whole_body : r.body);
        EXPECT_FALSE(exists(path(name + L".resume")));
        EXPECT_LE(server_.requests(p).size(), 12u);
    }
    EXPECT_EQ(rec_.count_lines("Retry..."), 0);
}

// A partial file goes on only when its record holds a validator the server
// is held to by If-Range (a strong ETag, else a Last-Modified). Without one,
// a file replaced on the server by another of the same size between the cut
// and the next download is fetched whole, never spliced from the two.
TEST_F(HttpDownload, ResumeGoesOnOnlyWithAValidator) {
    const char* const kMonday = "Mon, 14 Dec 2026 10:00:00 GMT";
    const char* const kTuesday = "Tue, 15 Dec 2026 10:00:00 GMT";
    const struct {
        const char* name;
        const char* etag;
        const char* modified;
        const char* modified_after;  // the server's validator after the change
        bool changes, goes_on;  // the next download asks to go on from the cut
    } rows[] = {
        {"none", "", "", "", true, false},
        {"weak", "W/\"v1\"", "", "", true, false},
        {"modified", "", kMonday, kMonday, false, true},
        {"modified-changed", "", kMonday, kTuesday, true, true},  // answered whole
        {"weak-and-modified", "W/\"v1\"", kMonday, kMonday, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string p = std::string("/v-") + row.name + ".bin";
        const std::wstring name = util::utf8_to_wide(p.substr(1));
        resource r = file_of(1024 * 1024, 30);
        r.etag = row.etag;
        r.last_modified = row.modified;
        r.drop_after = 64 * 1024;
        r.drops = -1;
        r.answer_limit = 4;
        server_.set(p, r);
        zm_test::kit_second short_waits(25);
        http_download_set_timeout(h_, 20);
        auto calls = fetch(server_.url(p));
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_NE(calls[0].code, 0);
        ASSERT_TRUE(exists(path(name + L".temp")));

        resource now = file_of(r.body.size(), row.changes ? 31 : 30);
        now.etag = row.etag;
        now.last_modified = row.modified_after;
        server_.set(p, now);
        server_.forget_requests();
        calls = fetch(server_.url(p));
        expect_saved(calls, name, now.body);
        const std::vector<testnet::request> reqs = server_.requests(p);
        ASSERT_FALSE(reqs.empty());
        if (row.goes_on) {
            EXPECT_NE(reqs[0].range, "bytes=0-") << "went on from what it held";
            EXPECT_EQ(reqs[0].if_range, row.modified);
        } else {
            EXPECT_EQ(reqs[0].range, "bytes=0-");
            EXPECT_EQ(reqs[0].if_range, "");
        }
    }
}

// The downloader handed the folder the run holds works in that folder
// alone, never in whatever its path leads to: with the path's parent made a
// link to a folder of the same shape (as a mount point made of the held
// parent would on Windows), nothing is written anywhere and the download
// fails with the link's error; once the path leads to the held folder again
// the file lands there.
TEST_F(HttpDownload, AHeldFolderIsWorkedInNeverWhereItsPathLeads) {
    resource r = file_of(300 * 1024, 40);
    server_.set("/held.bin", r);
    const std::wstring top = fresh_folder(L"h"), parent = top + L"\\KavroZM", folder = parent + L"\\Download",
                       outside = top + L"\\outside";
    boost::filesystem::create_directories(boost::filesystem::path(folder));
    boost::filesystem::create_directories(boost::filesystem::path(outside + L"\\Download"));
    const HANDLE held = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(http_download_set_folder_handle(h_, held, folder.c_str()));
    const std::string from = zm_test::unix_name(parent);
    const bool swapped = !from.empty() &&
                         zm_test::run_unix(L"/bin/mv \"" + zm_test::from_utf8(from) + L"\" \"" +
                                           zm_test::from_utf8(from) + L".moved\"") &&
                         zm_test::make_folder_link(parent, outside);
    if (swapped) {
        auto calls = fetch(server_.url("/held.bin"));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, 1006) << calls[0].message;
        for (const wchar_t* name : {L"held.bin", L"held.bin.temp", L"held.bin.resume"}) {
            EXPECT_FALSE(exists(outside + L"\\Download\\" + name)) << "written behind the link";
            EXPECT_FALSE(exists(parent + L".moved\\Download\\" + name));
        }
        zm_test::remove_link(parent);
        zm_test::run_unix(L"/bin/mv \"" + zm_test::from_utf8(from) + L".moved\" \"" + zm_test::from_utf8(from) + L"\"");
    }
    server_.forget_requests();
    auto calls = fetch(server_.url("/held.bin"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 0) << calls[0].message;
    EXPECT_EQ(calls[0].text, util::wide_to_utf8(folder + L"\\held.bin"));
    EXPECT_TRUE(read_file(folder + L"\\held.bin") == r.body);
    http_download_set_folder_handle(h_, INVALID_HANDLE_VALUE, folder.c_str());
    CloseHandle(held);
    boost::system::error_code ec;
    boost::filesystem::remove_all(boost::filesystem::path(top), ec);
    if (!swapped) GTEST_SKIP() << "only Wine's Unix links stand in for a mount point here";
}

// Wine reports no reparse point for a Unix link to a file: the name linked
// here is reported as one, as Windows reports a file link or a junction.
std::wstring reported_link;
DWORD report_the_link(HANDLE held, const std::wstring& path) {
    DWORD a = httpkit::detail::held_attributes(held, path);
    return _wcsicmp(path.c_str(), reported_link.c_str()) == 0 ? a | FILE_ATTRIBUTE_REPARSE_POINT : a;
}

// The kit vouches for no folder it is given (the installer's lies in the
// shared data folder, where every user may make names): a link in place of
// the folder or of one of its files is refused with one clear error, and
// nothing is written where it points.
TEST_F(HttpDownload, LinksForTheFolderOrItsFilesAreRefused) {
    resource r = file_of(600 * 1024, 22);
    server_.set("/linked.bin", r);
    const std::string refusal = "The download folder or file is a link to another place; it is not used.";
    std::wstring outside = fresh_folder(L"outside");
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    std::wstring victim = outside + L"\\victim.bin";
    CreateDirectoryW(folder_.c_str(), nullptr);

    for (const wchar_t* name : {L"linked.bin.temp", L"linked.bin.resume", L"linked.bin"}) {
        SCOPED_TRACE(util::wide_to_utf8(name));
        std::ofstream(boost::filesystem::path(victim).string(), std::ios::binary) << "keep";
        DeleteFileW(path(L"linked.bin").c_str());
        ASSERT_TRUE(zm_test::make_file_link(path(name), victim));
        reported_link = path(name);
        auto previous = httpkit::seams::set_attributes(&report_the_link);
        auto calls = fetch(server_.url("/linked.bin"));
        httpkit::seams::set_attributes(previous);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, 1006) << calls[0].message;
        EXPECT_EQ(calls[0].message, refusal);
        EXPECT_EQ(read_file(victim), "keep");
        EXPECT_TRUE(zm_test::remove_link(path(name)));
    }

    // The folder itself: Wine reports a link to a folder as a reparse point.
    ASSERT_TRUE(RemoveDirectoryW(folder_.c_str()));
    ASSERT_TRUE(zm_test::make_folder_link(folder_, outside));
    auto calls = fetch(server_.url("/linked.bin"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 1006) << calls[0].message;
    EXPECT_EQ(calls[0].message, refusal);
    EXPECT_FALSE(exists(outside + L"\\linked.bin.temp"));
    EXPECT_FALSE(exists(outside + L"\\linked.bin"));
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_TRUE(zm_test::remove_link(folder_));
    boost::system::error_code ec;
    boost::filesystem::remove_all(outside, ec);
}

// The folder is re-pointed once the last byte is in, before the file takes
// its name: the folder itself or its parent is moved away and a link to a
// folder elsewhere put in its place, holding a partial file and a resume
// record of its own. No success is reported for bytes the server did not
// send, and nothing over there is moved, replaced or deleted.
struct repointing {
    std::wstring moved;    // the folder moved away
    std::wstring target;   // where the link in its place points
    bool done = false;
};
repointing repoint;
void repoint_now() {
    repoint.done = MoveFileW(repoint.moved.c_str(), (repoint.moved + L"-away").c_str()) &&
                   zm_test::make_folder_link(repoint.moved, repoint.target);
}

TEST_F(HttpDownload, FolderRepointedBeforeTheMoveIsNotTrusted) {
    resource r = file_of(600 * 1024, 23);
    server_.set("/moved.bin", r);
    const std::wstring parent = folder_ + L"\\parent", save = parent + L"\\dl";
    const std::wstring elsewhere = fresh_folder(L"elsewhere"), planted = elsewhere + L"\\dl";
    struct row {
        const char* what;
        std::wstring moved, target;
    } rows[] = {{"the folder", save, planted}, {"its parent", parent, elsewhere}};
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(boost::filesystem::create_directories(planted));
        std::ofstream(boost::filesystem::path(planted + L"\\moved.bin.temp").string(), std::ios::binary)
            << "not from the server";
        std::ofstream(boost::filesystem::path(planted + L"\\moved.bin.resume").string(), std::ios::binary) << "keep";
        http_download_set_folder(h_, save.c_str());
        repoint = {c.moved, c.target, false};
        auto previous = httpkit::seams::set_finishing(&repoint_now);
        auto calls = fetch(server_.url("/moved.bin"));
        httpkit::seams::set_finishing(previous);

        ASSERT_EQ(calls.size(), 1u);
        if (calls[0].code == 0) {
            EXPECT_EQ(calls[0].text, util::wide_to_utf8(save + L"\\moved.bin"));
            EXPECT_TRUE(read_file(save + L"\\moved.bin") == r.body) << "success for bytes the server did not send";
        } else {
            EXPECT_EQ(calls[0].code, 1006) << calls[0].message;
        }
        EXPECT_EQ(read_file(planted + L"\\moved.bin.temp"), "not from the server");
        EXPECT_EQ(read_file(planted + L"\\moved.bin.resume"), "keep");
        EXPECT_FALSE(exists(planted + L"\\moved.bin"));

        if (repoint.done) {
            EXPECT_TRUE(zm_test::remove_link(c.moved));
        }
        MoveFileW((c.moved + L"-away").c_str(), c.moved.c_str());
        boost::system::error_code ec;
        boost::filesystem::remove_all(folder_, ec);
        boost::filesystem::remove_all(elsewhere, ec);
    }
}

// While the worker reports a finished file, the folder is still held: it
// cannot be moved away between the move into place and the report.
TEST_F(HttpDownload, FolderStaysHeldUntilTheOutcomeIsReported) {
    resource r = file_of(300 * 1024, 25);
    server_.set("/held.bin", r);
    rec_.pause_on("Download Finished: ");
    http_download_add_url(h_, server_.url("/held.bin").c_str());
    http_download_start(h_);
    ASSERT_TRUE(rec_.wait_paused());
    const std::wstring away = folder_ + L"-away";
    const bool moved = MoveFileW(folder_.c_str(), away.c_str()) != 0;
    rec_.release();
    EXPECT_TRUE(http_download_wait(h_, 10000));
    if (moved) MoveFileW(away.c_str(), folder_.c_str());
    EXPECT_FALSE(moved) << "the folder was let go before the outcome was reported";
    expect_saved(rec_.taken(), L"held.bin", r.body);
    EXPECT_FALSE(exists(path(L"held.bin.resume")));
}

// A second name of a file the user may not write, put where the kit writes
// (an ordinary user can make one on some systems): refused before a byte
// of it changes, with or without a resume record to go on from.
TEST_F(HttpDownload, HardLinksForItsFilesAreRefused) {
    resource r = file_of(600 * 1024, 24);
    server_.set("/hard.bin", r);
    const std::string url = server_.url("/hard.bin");
    const std::string size = std::to_string(r.body.size());
    const std::string record = "zm-resume 1\nurl " + url + "\nsize " + size + "\netag \"v1\"\nmodified \ndone 0 1024\n";
    const std::string held(r.body.size(), 'k');
    std::wstring outside = fresh_folder(L"outside");
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    const std::wstring victim = outside + L"\\victim";
    CreateDirectoryW(folder_.c_str(), nullptr);
    struct row {
        const wchar_t* linked;
        bool with_record;
    } rows[] = {{L"hard.bin.temp", false}, {L"hard.bin.temp", true}, {L"hard.bin.resume", true}};
    for (const row& c : rows) {
        SCOPED_TRACE(util::wide_to_utf8(c.linked) + (c.with_record ? " with a record" : ""));
        const bool record_linked = std::wstring(c.linked) == L"hard.bin.resume";
        const std::string content = record_linked ? record : held;
        std::ofstream(boost::filesystem::path(victim).string(), std::ios::binary) << content;
        for (const wchar_t* name : {L"hard.bin.temp", L"hard.bin.resume", L"hard.bin"}) DeleteFileW(path(name).c_str());
        ASSERT_TRUE(CreateHardLinkW(path(c.linked).c_str(), victim.c_str(), nullptr));
        if (c.with_record && !record_linked)
            std::ofstream(boost::filesystem::path(path(L"hard.bin.resume")).string(), std::ios::binary) << record;
        if (record_linked)
            std::ofstream(boost::filesystem::path(path(L"hard.bin.temp")).string(), std::ios::binary) << held;

        auto calls = fetch(url);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, 1006) << calls[0].message;
        EXPECT_TRUE(read_file(victim) == content) << "written through the second name";
        DeleteFileW(path(c.linked).c_str());
    }
    boost::system::error_code ec;
    boost::filesystem::remove_all(outside, ec);
}

TEST_F(HttpDownload, FailedDownloadLeavesPartsAndResumesLater) {
    resource r = file_of(2 * 1024 * 1024, 5);
    r.drop_after = 64 * 1024;
    r.drops = -1;
    r.answer_limit = 4;   // every connection breaks off, and then the server is gone
    server_.set("/resume.bin", r);
    // The kit waits for a server gone for good through its whole span
    // without a byte: played in 750 ms, with a time-out of 500.
    zm_test::kit_second short_waits(25);
    http_download_set_timeout(h_, 20);
    auto calls = fetch(server_.url("/resume.bin"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].code, 0);
    EXPECT_EQ(calls[0].text, server_.url("/resume.bin"));
    EXPECT_EQ(rec_.count_lines("Download Failed: "), 1);
    EXPECT_TRUE(exists(path(L"resume.bin.temp")));
    EXPECT_TRUE(exists(path(L"resume.bin.resume")));
    EXPECT_FALSE(exists(path(L"resume.bin")));

    server_.change("/resume.bin", [](resource& x) {
        x.drops = 0;
        x.answer_limit = -1;
    });
    server_.forget_requests();
    calls = fetch(server_.url("/resume.bin"));
    expect_saved(calls, L"resume.bin", r.body);
    auto reqs = server_.requests("/resume.bin");
    ASSERT_FALSE(reqs.empty());
    EXPECT_NE(reqs[0].range, "bytes=0-");   // went on from what it held
    EXPECT_EQ(reqs[0].if_range, "\"v1\"");
    EXPECT_FALSE(exists(path(L"resume.bin.temp")));
    EXPECT_FALSE(exists(path(L"resume.bin.resume")));
}

TEST_F(HttpDownload, FileChangedBetweenRunsStartsFromZero) {
    resource r = file_of(1024 * 1024, 6);
    r.drop_after = 64 * 1024;
    r.drops = -1;
    r.answer_limit = 4;
    server_.set("/changed.bin", r);
    zm_test::kit_second short_waits(25);
    http_download_set_timeout(h_, 20);
    auto calls = fetch(server_.url("/changed.bin"));
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_NE(calls[0].code, 0);
    ASSERT_TRUE(exists(path(L"changed.bin.resume")));

    resource v2 = file_of(1024 * 1024, 7);
    v2.etag = "\"v2\"";
    server_.set("/changed.bin", v2);
    calls = fetch(server_.url("/changed.bin"));
    expect_saved(calls, L"changed.bin", v2.body);
}

TEST_F(HttpDownload, StallsEndInTheTimeOut) {
    http_download_set_timeout(h_, 1);
    // A stall mid-body: the kit gives up on that connection and asks again.
    resource once = file_of(1024 * 1024, 8);
    once.stall_after = 32 * 1024;
    once.stalls = 1;
    server_.set("/stall-once.bin", once);
    auto calls = fetch(server_.url("/stall-once.bin"));
    expect_saved(calls, L"stall-once.bin", once.body);

    // A server that never answers: four openings, each ended by the time-out.
    resource mute;
    mute.stall_open = true;
    server_.set("/mute.bin", mute);
    DWORD t0 = GetTickCount();
    calls = fetch(server_.url("/mute.bin"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 10060) << calls[0].message;
    EXPECT_EQ(server_.requests("/mute.bin").size(), 4u);
    EXPECT_LT(GetTickCount() - t0, 12000u);
}

// A network that comes and goes: a server gone or silent for a while is
// waited for, with ever longer pauses between a connection's attempts; the
// download fails only once no byte has come for the whole span (30 s), and
// the next press goes on from what it holds. Played at a tenth of the time.
TEST_F(HttpDownload, ServerGoneOrSilentForAWhileIsWaitedFor) {
    EXPECT_EQ(httpkit::settings().retry_pause_ms, 1000);
    EXPECT_EQ(httpkit::settings().give_up_ms, 30000);
    zm_test::kit_second tenth(100);
    struct row {
        const char* name;
        bool silent;
        int ms;   // a tenth of the real span
        bool arrives;
    } rows[] = {{"gone for 1 s", false, 100, true},
                {"gone for 10 s", false, 1000, true},
                {"silent for 6 s", true, 600, true},
                // Silent until the test ends it, the span and more.
                {"silent for 40 s and more", true, 60000, false}};
    int n = 0;
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        resource r = file_of(2 * 1024 * 1024, 40 + n);
        (w.silent ? r.quiet_after : r.away_after) = 256 * 1024;
        (w.silent ? r.quiet_ms : r.away_ms) = w.ms;
        const std::string p = "/blip" + std::to_string(++n) + ".bin";
        const std::wstring name = util::utf8_to_wide(p.substr(1));
        server_.set(p, r);
        const int failed_before = rec_.count_lines("Download Failed: ");
        DWORD t0 = GetTickCount();
        auto calls = fetch(server_.url(p));
        DWORD took = GetTickCount() - t0;
        if (w.arrives) {
            expect_saved(calls, name, r.body);
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NE(calls[0].code, 0);
        EXPECT_EQ(calls[0].text, server_.url(p));
        EXPECT_GE(took, 3000u) << "gave up before the span without a byte";
        EXPECT_EQ(rec_.count_lines("Download Failed: " + server_.url(p)), 1);
        EXPECT_EQ(rec_.count_lines("Download Failed: "), failed_before + 1);
        EXPECT_TRUE(exists(path(name + L".temp")));
        EXPECT_TRUE(exists(path(name + L".resume")));

        server_.go_quiet(0);
        server_.forget_requests();
        calls = fetch(server_.url(p));
        expect_saved(calls, name, r.body);
        const std::vector<testnet::request> reqs = server_.requests(p);
        ASSERT_FALSE(reqs.empty());
        EXPECT_NE(reqs[0].range, "bytes=0-") << "went on from what it held";
    }
}

// A stop while the kit pauses before a connection's next attempt ends the
// download at once, and the next press resumes it.
TEST_F(HttpDownload, StopDuringAPauseEndsAtOnceAndTheNextPressResumes) {
    zm_test::kit_second long_pauses(10000);   // the pauses last ten times as long
    resource r = file_of(2 * 1024 * 1024, 50);
    r.away_after = 256 * 1024;
    r.away_ms = 600000;
    server_.set("/pause.bin", r);
    http_download_add_url(h_, server_.url("/pause.bin").c_str());
    http_download_start(h_);
    // Each connection tries again at once, is turned away, and pauses.
    for (int i = 0; i < 1000 && server_.turned_away() < 1; ++i) Sleep(10);
    ASSERT_GE(server_.turned_away(), 1);
    Sleep(300);
    EXPECT_TRUE(rec_.taken().empty()) << "gave up on a server gone for a moment";
    DWORD t0 = GetTickCount();
    http_download_stop(h_);
    ASSERT_TRUE(http_download_wait(h_, 5000));
    EXPECT_LT(GetTickCount() - t0, 2000u);
    auto calls = rec_.taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 995) << calls[0].message;

    server_.go_away(0);
    server_.forget_requests();
    calls = fetch(server_.url("/pause.bin"));
    expect_saved(calls, L"pause.bin", r.body);
    const std::vector<testnet::request> reqs = server_.requests("/pause.bin");
    ASSERT_FALSE(reqs.empty());
    EXPECT_NE(reqs[0].range, "bytes=0-") << "went on from what it held";
}

TEST_F(HttpDownload, StopMidBodyReportsOnceAndARestartResumes) {
    resource r = file_of(2 * 1024 * 1024, 9);
    r.pace_ms = 20;
    server_.set("/slow.bin", r);
    server_.set("/behind.bin", file_of(1000, 10));
    http_download_add_url(h_, server_.url("/slow.bin").c_str());
    http_download_add_url(h_, server_.url("/behind.bin").c_str());
    http_download_start(h_);
    ASSERT_TRUE(wait_for_bytes(64 * 1024));
    http_download_stop(h_);
    ASSERT_TRUE(http_download_wait(h_, 10000));
    auto calls = rec_.taken();
    ASSERT_EQ(calls.size(), 1u);   // nothing for the address queued behind
    EXPECT_EQ(calls[0].code, 995) << calls[0].message;
    EXPECT_EQ(calls[0].text, server_.url("/slow.bin"));
    EXPECT_TRUE(server_.requests("/behind.bin").empty());

    server_.change("/slow.bin", [](resource& x) { x.pace_ms = 0; });
    server_.forget_requests();
    calls = fetch(server_.url("/slow.bin"));
    expect_saved(calls, L"slow.bin", r.body);
    auto reqs = server_.requests("/slow.bin");
    ASSERT_FALSE(reqs.empty());
    EXPECT_NE(reqs[0].range, "bytes=0-");
}

TEST_F(HttpDownload, StopWhileOpeningMakesNoFurtherAttempt) {
    resource mute;
    mute.stall_open = true;
    server_.set("/mute.bin", mute);
    http_download_add_url(h_, server_.url("/mute.bin").c_str());
    http_download_start(h_);
    for (int i = 0; i < 500 && server_.requests("/mute.bin").empty(); ++i) Sleep(10);
    http_download_stop(h_);
    ASSERT_TRUE(http_download_wait(h_, 5000));
    auto calls = rec_.taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 995);
    EXPECT_EQ(server_.requests("/mute.bin").size(), 1u);
    EXPECT_EQ(rec_.count_lines("Retry..."), 0);
}

TEST_F(HttpDownload, StopWhileIdleDoesNotEndTheNextDownload) {
    server_.set("/next.bin", file_of(200 * 1024, 11));
    http_download_stop(h_);
    auto calls = fetch(server_.url("/next.bin"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 0) << calls[0].message;
    // And after a worker has come and gone.
    http_download_stop(h_);
    calls = fetch(server_.url("/next.bin"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 0) << calls[0].message;
}

// A stop that comes after the worker has taken the address, before the kit
// has it, still ends that address.
TEST_F(HttpDownload, StopRightAfterTheAddressIsTakenIsNotLost) {
    server_.set("/taken.bin", file_of(1000, 20));
    rec_.pause_on("Pull File: ");
    http_download_add_url(h_, server_.url("/taken.bin").c_str());
    http_download_start(h_);
    ASSERT_TRUE(rec_.wait_paused());
    http_download_stop(h_);
    rec_.release();
    ASSERT_TRUE(http_download_wait(h_, 10000));
    auto calls = rec_.taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 995) << calls[0].message;
    EXPECT_FALSE(exists(path(L"taken.bin")));
}

// A start while the worker is on its way out is served, at either side of
// the worker's look at the empty queue: the running worker takes the new
// address, or a new worker does. The start never waits for the old worker.
TEST_F(HttpDownload, StartWhileTheWorkerEndsIsServed) {
    server_.set("/first.bin", file_of(100, 12));
    server_.set("/second.bin", file_of(200, 21));
    const char* points[] = {"Download Finished: ", "Download Process Terminated!"};
    for (const char* point : points) {
        SCOPED_TRACE(point);
        std::size_t before = rec_.taken().size();
        rec_.pause_on(point);
        http_download_add_url(h_, server_.url("/first.bin").c_str());
        http_download_start(h_);
        ASSERT_TRUE(rec_.wait_paused());
        http_download_add_url(h_, server_.url("/second.bin").c_str());
        http_download_start(h_);
        EXPECT_FALSE(http_download_wait(h_, 0));
        rec_.release();
        ASSERT_TRUE(http_download_wait(h_, 10000));
        auto calls = rec_.taken();
        ASSERT_EQ(calls.size(), before + 2);
        EXPECT_EQ(calls[before].text, util::wide_to_utf8(path(L"first.bin")));
        EXPECT_EQ(calls[before + 1].code, 0) << calls[before + 1].message;
        EXPECT_EQ(calls[before + 1].text, util::wide_to_utf8(path(L"second.bin")));
    }
}

TEST_F(HttpDownload, TwoQueuedAddressesAreServedInOrder) {
    server_.set("/a.bin", file_of(1000, 13));
    server_.set("/b.bin", file_of(2000, 14));
    http_download_add_url(h_, server_.url("/a.bin").c_str());
    http_download_add_url(h_, server_.url("/b.bin").c_str());
    http_download_start(h_);
    http_download_start(h_);   // only traces while the worker runs
    ASSERT_TRUE(http_download_wait(h_, 10000));
    auto calls = rec_.taken();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, util::wide_to_utf8(path(L"a.bin")));
    EXPECT_EQ(calls[1].text, util::wide_to_utf8(path(L"b.bin")));
    EXPECT_EQ(rec_.count_lines("Start Download..."), 2);
    EXPECT_EQ(rec_.count_lines("Download Process Start!"), 1);
    EXPECT_EQ(http_download_total_downloaded(h_), 3000u);
}

// Names come only from the address: what would land outside the folder, or
// under another name than the one reported, is refused before any request.
TEST_F(HttpDownload, AddressNamesAreDecodedOrRefused) {
    server_.set("/100%25%20done.bin", file_of(500, 15));
    auto calls = fetch(server_.url("/100%25%20done.bin"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 0) << calls[0].message;
    EXPECT_EQ(calls[0].text, util::wide_to_utf8(path(L"100% done.bin")));
    EXPECT_TRUE(exists(path(L"100% done.bin")));

    // The address is data in every trace line, never a format.
    std::string trap = server_.url("/%s%n%x%d.bin");
    calls = fetch(trap);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 404);
    EXPECT_EQ(calls[0].text, trap);
    EXPECT_EQ(rec_.count_lines("Open Link Failed: " + trap), 4);
    EXPECT_EQ(rec_.count_lines("Pull File: " + trap), 1);

    const char* refused[] = {"/..%5cevil.bin", "/..%5C..%5Cevil.bin", "/%2e%2e", "/a%2fb.bin", "/a%3ab.bin",
                             "/x%0a.bin",     "/CON",               "/nul.txt", "/dots.", "/a\\b.bin"};
    for (const char* p : refused) {
        SCOPED_TRACE(p);
        server_.forget_requests();
        calls = fetch(server_.url(p));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, 123);
        EXPECT_EQ(calls[0].text, server_.url(p));
        EXPECT_TRUE(server_.requests().empty());
    }
    std::wstring parent = folder_.substr(0, folder_.rfind(L'\\'));
    EXPECT_FALSE(exists(parent + L"\\evil.bin"));
}

TEST_F(HttpDownload, WithoutCallbackNothingIsCountedAndTheRecordStays) {
    server_.set("/quiet.bin", file_of(600 * 1024, 16));
    http_download_set_callback(h_, nullptr, nullptr);
    fetch(server_.url("/quiet.bin"));
    EXPECT_TRUE(rec_.taken().empty());
    EXPECT_TRUE(exists(path(L"quiet.bin")));
    EXPECT_TRUE(exists(path(L"quiet.bin.resume")));
    http_download_reset_total(h_);
    EXPECT_EQ(http_download_total_downloaded(h_), 600u * 1024u);   // only the current file's bytes
}

// Also when the destructor's stop cannot write its trace line (no memory):
// nothing may leave the destructor, and the worker is still stopped.
TEST_F(HttpDownload, DestroyingARunningHandleStopsAndJoinsIt) {
    for (const bool failing_lines : {false, true}) {
        SCOPED_TRACE(failing_lines ? "trace lines fail" : "trace lines written");
        if (!h_) {
            http_download_create(&h_);
            http_download_set_folder(h_, folder_.c_str());
            http_download_set_callback(h_, &on_done, &rec_);
        }
        const std::string name = failing_lines ? "/long2.bin" : "/long.bin";
        resource r = file_of(2 * 1024 * 1024, 17);
        r.pace_ms = 20;
        server_.set(name, r);
        http_download_add_url(h_, server_.url(name).c_str());
        http_download_start(h_);
        ASSERT_TRUE(wait_for_bytes(16 * 1024));
        {
            std::unique_ptr<zm_test::trace_throws> fail(failing_lines ? new zm_test::trace_throws : nullptr);
            http_download_destroy(&h_);
        }
        EXPECT_EQ(h_, nullptr);
        auto calls = rec_.taken();
        if (!failing_lines) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].code, 995);
        }
    }
}

// The finished file cannot take its name: the callback gets -1 and the
// error's text, and the worker goes on with the next address.
TEST_F(HttpDownload, FinishedFileThatCannotTakeItsNameIsReportedAndTheNextServed) {
    server_.set("/busy.bin", file_of(300 * 1024, 18));
    server_.set("/after.bin", file_of(1000, 19));
    CreateDirectoryW(folder_.c_str(), nullptr);
    HANDLE held = CreateFileW(path(L"busy.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    http_download_add_url(h_, server_.url("/busy.bin").c_str());
    http_download_add_url(h_, server_.url("/after.bin").c_str());
    http_download_start(h_);
    EXPECT_TRUE(http_download_wait(h_, 10000));
    CloseHandle(held);
    auto calls = rec_.taken();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].code, -1);
    EXPECT_EQ(calls[0].text, server_.url("/busy.bin"));
    EXPECT_EQ(rec_.count_lines(calls[0].message), 1);   // the text, traced as it stands
    EXPECT_EQ(calls[1].code, 0) << calls[1].message;
    EXPECT_EQ(calls[1].text, util::wide_to_utf8(path(L"after.bin")));
}

TEST(HttpDownloadHandle, NullAndRepeatedCallsAreHarmless) {
    util::http_download_handle none = nullptr;
    EXPECT_TRUE(http_download_wait(none, -1));
    EXPECT_EQ(http_download_rate(none), 0);
    EXPECT_EQ(http_download_downloaded(none), 0);
    EXPECT_EQ(http_download_file_size(none), 0);
    EXPECT_EQ(http_download_total_downloaded(none), 0u);
    http_download_add_url(none, "http://127.0.0.1/x");
    http_download_start(none);
    http_download_stop(none);
    http_download_clear(none);
    http_download_set_folder(none, L"C:\\nowhere");
    http_download_set_callback(none, &on_done, nullptr);
    http_download_destroy(nullptr);
    http_download_destroy(&none);
    http_download_create(nullptr);

    util::http_download_handle h = nullptr;
    http_download_create(&h);
    ASSERT_NE(h, nullptr);
    util::http_download_handle same = h;
    http_download_create(&h);
    EXPECT_EQ(h, same);
    EXPECT_EQ(http_download_file_size(h), -1);
    EXPECT_EQ(http_download_rate(h), 0);
    EXPECT_TRUE(http_download_wait(h, -1));
    http_download_add_url(h, nullptr);
    std::wstring folder = fresh_folder(L"chain") + L"\\a\\b\\c";
    http_download_set_folder(h, folder.c_str());
    EXPECT_TRUE(boost::filesystem::is_directory(folder));
    http_download_destroy(&h);
    EXPECT_EQ(h, nullptr);
    http_download_destroy(&h);
    boost::system::error_code ec;
    boost::filesystem::remove_all(folder.substr(0, folder.size() - 6), ec);
}

}  // namespace
