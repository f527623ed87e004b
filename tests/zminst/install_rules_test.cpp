// The install sequence's rules: the bar while downloading and for each
// record of the setup, the status text, and what the setup is given.
#include "install_rules.h"

#include <gtest/gtest.h>

namespace {

using zminst::record_effect;

TEST(DownloadPercent, FillsTheFirstHalfAndNeverFalls) {
    const struct {
        std::int64_t done, total;
        double shown, expected;
    } cases[] = {
        {0, 0, 0.0, -1.0},       // size not known yet: the bar stays
        {10, -1, 20.0, -1.0},
        {0, 100, 0.0, 0.0},
        {50, 100, 0.0, 25.0},
        {100, 100, 0.0, 50.0},
        {1, 3, 0.0, 50.0 / 3},
        {10, 100, 30.0, 30.0},   // never below what shows
        // Past 2 GiB, as the sizes are 64-bit.
        {std::int64_t(3) << 31, std::int64_t(4) << 31, 0.0, 37.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.done << " of " << c.total << " over " << c.shown);
        EXPECT_DOUBLE_EQ(zminst::download_percent(c.done, c.total, c.shown), c.expected);
    }
}

// Each stage fills a third of the second half: stage s at v percent puts the
// bar at 50 + ((s - 1) * 100 + v) / 6.
TEST(RecordEffect, TheStagesOfTheSecondHalf) {
    const struct {
        int type, value;
        record_effect::kind what;
        bool itunes;
        double percent;
        int shown;  // the whole part the status text shows
    } cases[] = {
        {0, 4711, record_effect::kind::reported_process, false, 0.0, 0},
        {1, 0, record_effect::kind::progress, false, 50.0, 50},
        {1, 50, record_effect::kind::progress, false, 50.0 + 50.0 / 6, 58},
        {1, 100, record_effect::kind::progress, false, 50.0 + 100.0 / 6, 66},
        {2, 0, record_effect::kind::progress, false, 50.0 + 100.0 / 6, 66},
        {2, 50, record_effect::kind::progress, false, 75.0, 75},
        {2, 100, record_effect::kind::progress, false, 50.0 + 200.0 / 6, 83},
        {3, 0, record_effect::kind::progress, true, 50.0 + 200.0 / 6, 83},
        {3, 100, record_effect::kind::progress, true, 100.0, 100},
        {4, 0, record_effect::kind::done, false, 0.0, 0},
        {5, 100, record_effect::kind::none, false, 0.0, 0},
        {-1, 100, record_effect::kind::none, false, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", value " << c.value);
        const record_effect e = zminst::effect_of_record(c.type, c.value);
        EXPECT_EQ(static_cast<int>(e.what), static_cast<int>(c.what));
        EXPECT_EQ(e.itunes_stage, c.itunes);
        EXPECT_NEAR(e.percent, c.percent, 1e-9);
        if (e.what == record_effect::kind::progress) {
            EXPECT_EQ(zminst::status_text(L"%d|%s", e.percent, 0), std::to_wstring(c.shown) + L"|0B");
        }
    }
}

TEST(StatusText, ThePercentsWholePartAndTheSpeed) {
    const struct {
        double percent;
        int speed;
        const wchar_t* expected;
    } cases[] = {
        {37.9, 0, L"Downloading 37% (0B/s)"},
        {0.0, 99, L"Downloading 0% (99B/s)"},
        {50.0, 1536, L"Downloading 50% (1.50kB/s)"},
        {100.0, 3 * 1024 * 1024, L"Downloading 100% (3.00MB/s)"},
        // The text shows what it is given; only the bar is kept within 0..100.
        {120.5, 0, L"Downloading 120% (0B/s)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zminst::status_text(L"Downloading %d%% (%s/s)", c.percent, c.speed), c.expected);
}

TEST(SetupParameters, TheFolderWithoutItsTrailingSeparators) {
    const struct {
        const wchar_t* checked;
        const wchar_t* folder;
    } cases[] = {
        {L"C:\\Program Files\\Kavro Zelmora", L"C:\\Program Files\\Kavro Zelmora"},
        {L"C:\\Program Files\\Kavro Zelmora\\", L"C:\\Program Files\\Kavro Zelmora"},
        {L"D:\\Apps\\\\/", L"D:\\Apps"},
        {L"C:\\", L"C:\\"},  // a drive root keeps its own
        {L"\\\\server\\share\\App\\", L"\\\\server\\share\\App"},
        {L"C:/", L"C:/"},
        // a drive's colon inside the folder is no drive root
        {L"C:\\App\u2029D:\\", L"C:\\App\u2029D:"},
        {L"C:\\App\\D:\\\\", L"C:\\App\\D:"},
        {L"D:\\", L"D:\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zminst::setup_folder(c.checked), c.folder) << c.checked;
    EXPECT_EQ(zminst::setup_parameters(L"C:\\Program Files\\Kavro Zelmora", "en"),
              L"/verysilent /dir=\"C:\\Program Files\\Kavro Zelmora\" /lang=en");
    EXPECT_EQ(zminst::setup_parameters(L"E:\\Z", "zh_TW"), L"/verysilent /dir=\"E:\\Z\" /lang=zh_TW");
    // No folder text ends the quoted argument: a separator before the
    // closing mark is doubled (read back as one), a quotation mark refused.
    EXPECT_EQ(zminst::setup_parameters(L"C:\\", "en"), L"/verysilent /dir=\"C:\\\\\" /lang=en");
    EXPECT_EQ(zminst::setup_parameters(L"C:\\App\\\\", "en"), L"/verysilent /dir=\"C:\\App\\\\\\\\\" /lang=en");
    EXPECT_THROW(zminst::setup_parameters(L"C:\\a\" /lang=x \"b", "en"), std::invalid_argument);
    EXPECT_THROW(zminst::setup_parameters(L"C:\\App\"", "en"), std::invalid_argument);
}

}  // namespace
