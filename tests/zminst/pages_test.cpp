// The main window's page rules: which page a state word shows, which
// widgets it shows, the switches of the flow, the close button and the
// layout of every page.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "pages.h"
#include "resource.h"

namespace {

std::string Names(unsigned bits) {
    const char* names[kPageWidgetCount] = {"subtitle", "progress", "main", "path", "licenseCheck",
                                           "licenseLink", "uxCheck", "uxLink", "pathEdit",
                                           "status", "manual", "cancel"};
    std::string s;
    for (int i = 0; i < kPageWidgetCount; ++i) {
        // The first name gets no leading blank, so the result is single-spaced with no ends to
        // trim, and zero bits give "". Bit i prints as names[i], so the expected strings below
        // depend on this array following the widget bits' order; for example, 0x5 gives "subtitle
        // main".
        if (bits & (1u << i))
            s += std::string(s.empty() ? "" : " ") + names[i];
    }
    return s;
}

// Each state word is checked three ways: its page, its widget set and its close button with both
// flags false. The 0x8000 bit swaps the Path button for the path edit only on the start page. The
// highest-priority bit picks the page, so 0x24 is Installing, and any state with 0x20 has the
// close button disabled. 0x8 and 0x0 alone reach no page and show nothing.
TEST(PageTable, EveryStateShowsItsPage) {
    struct Case {
        int state;
        Page page;
        const char* shown;
        // This follows the 0x20 bit rather than the page: 0x24 shows the Installing page yet
        // expects false.
        bool closeEnabled;
    } cases[] = {
        {0x1, Page::kStart, "subtitle main path licenseCheck licenseLink", true},
        {0x8001, Page::kStart, "subtitle main licenseCheck licenseLink pathEdit", true},
        {0x2, Page::kDownloading, "subtitle progress status manual cancel", true},
        {0x8002, Page::kDownloading, "subtitle progress status manual cancel", true},
        {0x4, Page::kInstalling, "subtitle progress status cancel", true},
        {0x20, Page::kRollingBack, "subtitle progress status cancel", false},
        {0x8020, Page::kRollingBack, "subtitle progress status cancel", false},
        {0x10, Page::kFinished, "main uxCheck uxLink", true},
        {0x8010, Page::kFinished, "main uxCheck uxLink", true},
        // The first test that holds decides: start, 0x2, 0x4, 0x20, finished.
        {0x11, Page::kStart, "subtitle main path licenseCheck licenseLink", true},
        {0x6, Page::kDownloading, "subtitle progress status manual cancel", true},
        {0x24, Page::kInstalling, "subtitle progress status cancel", false},
        {0x30, Page::kRollingBack, "subtitle progress status cancel", false},
        {0x0, Page::kNone, "", true},
        {0x8000, Page::kNone, "", true},
        {0x8, Page::kNone, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(PageOfState(c.state), c.page);
        EXPECT_EQ(Names(VisibleWidgets(c.state)), c.shown);
        EXPECT_EQ(CloseButtonEnabled(false, false, c.state), c.closeEnabled);
    }
}

// The close button is disabled on the installing state only when both leading arguments are true;
// the rolling-back state disables it whatever they are.
TEST(PageTable, CloseButtonIsDisabledOnlyInTheRunningITunesStage) {
    EXPECT_TRUE(CloseButtonEnabled(true, false, kStateInstalling));
    EXPECT_TRUE(CloseButtonEnabled(false, true, kStateInstalling));
    EXPECT_FALSE(CloseButtonEnabled(true, true, kStateInstalling));
    EXPECT_FALSE(CloseButtonEnabled(false, false, kStateRollingBack));
}

// Each transition replaces the low state bits and carries the 0x8000 bit through unchanged. For
// example, StateOfInstall(0x8002) gives 0x8004, and StateOfReset(0x8020) gives 0x8001. Without the
// bit, StateAfterChecks(0x1) gives plain 0x2.
TEST(PageTable, SwitchesKeepOrDropThePathPanel) {
    struct Case {
        const char* name;
        // This is a plain function pointer, so each transition must be a free function from one
        // state word to the next.
        int (*next)(int);
        int from, to;
    } cases[] = {
        {"path button", StateWithPathPanel, 0x1, 0x8001},
        {"checks passed", StateAfterChecks, 0x8001, 0x8002},
        {"install", StateOfInstall, 0x8002, 0x8004},
        {"finish", StateOfFinish, 0x8004, 0x8010},
        {"rollback", StateOfRollBack, 0x8004, 0x8020},
        {"rollback while downloading", StateOfRollBack, 0x8002, 0x8020},
        {"reset after rollback", StateOfReset, 0x8020, 0x8001},
        {"reset after a download failure", StateOfReset, 0x8002, 0x8001},
        {"checks passed, no panel", StateAfterChecks, 0x1, 0x2},
        {"reset, no panel", StateOfReset, 0x4, 0x1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.next(c.from), c.to);
    }
    // A cancel with nothing to roll back returns to the plain state 1, which
    // shows the Path button again.
    EXPECT_EQ(Names(VisibleWidgets(1)) .find("pathEdit"), std::string::npos);
}

// The layout cases use a 640 by 420 window with fixed widget sizes. A test may change the sizes in
// in before calling LayoutPage.
class PageLayout : public ::testing::Test {
protected:
    void SetUp() override {
        // The client and window widths are equal here, so every centring below divides the
        // leftover of 640.
        in.windowWidth = in.clientWidth = 640;
        in.windowHeight = 420;
        in.sizes[kLayTitleImage] = {96, 96};
        in.sizes[kLayTitleText] = {221, 35};
        in.sizes[kLaySubtitle] = {251, 19};
        in.sizes[kLayMainButton] = {200, 42};
        in.sizes[kLayLicenseCheck] = {16, 16};
        in.sizes[kLayLicenseLink] = {121, 13};
        in.sizes[kLayPathButton] = {51, 16};
        in.sizes[kLayPathEdit] = {370, 24};
        in.sizes[kLayUxCheck] = {16, 16};
        in.sizes[kLayUxLink] = {245, 13};
        in.sizes[kLayProgress] = {600, 6};
        in.sizes[kLayStatusText] = {95, 13};
        in.sizes[kLayCancelButton] = {37, 13};
        in.sizes[kLayManualLink] = {87, 13};
        // The manual link starts this far right of the status text, at 18 + 140 = 158, whatever
        // the status text's own width is.
        in.widestStatusText = 140;
    }
    // SCOPED_TRACE prints the widget's enum value, which is all that tells failures from different
    // widgets apart.
    void Expect(const LayoutResult& r, LayoutWidget w, int x, int y) {
        SCOPED_TRACE(w);
        EXPECT_TRUE(r.placed[w]);
        EXPECT_EQ(r.at[w].x, x);
        EXPECT_EQ(r.at[w].y, y);
    }
    LayoutInput in;
};

// Each widget on the start page starts at the one above plus its height plus a gap. The title
// image is at x = (640 - 96) / 2 = 272 and y = 55, the title text at 55 + 96 + 25 = 176, the
// subtitle at 226 and the main button at 310. The bottom row sits 18 above the bottom edge, at 420
// - 16 - 18 = 386, and the link is centred on the check box's height.
TEST_F(PageLayout, StartPageChainsDownFromTheTitleImage) {
    LayoutResult r = LayoutPage(kStateStart, in);
    Expect(r, kLayTitleImage, 272, 55);
    Expect(r, kLayTitleText, 209, 55 + 96 + 25);
    Expect(r, kLaySubtitle, 194, 176 + 35 + 15);
    Expect(r, kLayMainButton, 220, 226 + 19 + 65);
    Expect(r, kLayLicenseCheck, 20, 420 - 16 - 18);
    Expect(r, kLayLicenseLink, 41, 386 + (16 - 13) / 2);
    Expect(r, kLayPathButton, 640 - 51 - 20, 386);
    Expect(r, kLayPathEdit, 640 - 370 - 20, 420 - 24 - 13);
    for (LayoutWidget w : {kLayProgress, kLayStatusText, kLayCancelButton, kLayManualLink,
                           kLayUxCheck, kLayUxLink})
        EXPECT_FALSE(r.placed[w]) << w;
    // The path panel needs no layout of its own.
    LayoutResult panel = LayoutPage(kStateStart | kStatePathPanel, in);
    // The panel changes nothing: 250 = 640 - 370 - 20 and 383 = 420 - 24 - 13, the same place as
    // without it.
    Expect(panel, kLayPathEdit, 250, 383);
}

// Every busy page has its progress bar at (20, 364) and its status row at 342. The cancel button's
// right edge sits at 620, 20 pixels inside the window.
TEST_F(PageLayout, BusyPagesShareTheProgressRow) {
    for (int state : {kStateDownloading, kStateInstalling, kStateRollingBack}) {
        SCOPED_TRACE(state);
        LayoutResult r = LayoutPage(state, in);
        Expect(r, kLayProgress, 20, 364);
        Expect(r, kLayStatusText, 18, 342);
        Expect(r, kLayCancelButton, 620 - 37, 342);
        Expect(r, kLayManualLink, 18 + 140, 342);
        EXPECT_FALSE(r.placed[kLayMainButton]);
    }
    // Only the title block differs between busy pages: downloading starts at 27, rolling back at
    // 60, with a gap of 12 instead of 15 below the title text.
    LayoutResult d = LayoutPage(kStateDownloading, in);
    Expect(d, kLayTitleImage, 272, 27);
    Expect(d, kLayTitleText, 209, 185);
    Expect(d, kLaySubtitle, 194, 234);
    LayoutResult i = LayoutPage(kStateRollingBack, in);
    Expect(i, kLayTitleImage, 272, 60);
    Expect(i, kLayTitleText, 209, 182);
    Expect(i, kLaySubtitle, 194, 182 + 35 + 12);
}

// The row is the check box, a 5-pixel gap and the link: 16 + 5 + 245 = 266 wide, so it starts at
// (640 - 266) / 2 = 187. The link sits one pixel lower than the box, at 388.
TEST_F(PageLayout, FinishedPageCentresTheCheckBoxRowUnderTheButton) {
    LayoutResult r = LayoutPage(kStateFinished, in);
    Expect(r, kLayTitleImage, 272, 78);
    Expect(r, kLayTitleText, 209, 78 + 96 + 25);
    Expect(r, kLayMainButton, 220, 320);
    const int row = 16 + 5 + 245;
    Expect(r, kLayUxCheck, (640 - row) / 2, 362 + 25);
    Expect(r, kLayUxLink, (640 - row) / 2 + 16 + 5, 387 + 1);
    EXPECT_FALSE(r.placed[kLaySubtitle]);
}

// Integer division truncates, so a negative leftover also rounds toward zero, to -30 rather than
// -31. State 0 places no title image.
TEST_F(PageLayout, CentringRoundsTowardZero) {
    in.sizes[kLayTitleImage] = {97, 96};
    EXPECT_EQ(LayoutPage(kStateStart, in).at[kLayTitleImage].x, 271);  // 543 / 2
    in.sizes[kLayTitleText] = {701, 35};  // wider than the window: -61 / 2
    EXPECT_EQ(LayoutPage(kStateStart, in).at[kLayTitleText].x, -30);
    EXPECT_FALSE(LayoutPage(0, in).placed[kLayTitleImage]);
}

// wcstol reads the digits before the comma of a literal such as "101001,…" as its key. A null text
// gives 0, which the table below uses for "this page has no text here".
int Key(const wchar_t* literal) { return literal ? static_cast<int>(std::wcstol(literal, nullptr, 10)) : 0; }

// Each page's image and the keys of its texts; every widget with a text that
// a page shows gets its text from that page, never one left by the page
// before.
TEST(PageTable, EveryPageSetsTheTextsOfTheWidgetsItShows) {
    struct Case {
        int state;
        unsigned image;
        int title, subtitle, main, licenseLink, path, cancel, manual, ux;
    } cases[] = {
        {kStateStart, IDB_TITLE_PRODUCT, 101001, 101031, 101032, 101033, 101034, 0, 0, 0},
        {kStateStart | kStatePathPanel, IDB_TITLE_PRODUCT, 101001, 101031, 101032, 101033, 101034, 0, 0, 0},
        {kStateDownloading, IDB_TITLE_DOWNLOAD, 101035, 101036, 0, 0, 0, 101046, 130005, 0},
        {kStateInstalling, IDB_TITLE_PRODUCT, 101037, 101038, 0, 0, 0, 101046, 0, 0},
        {kStateRollingBack, IDB_TITLE_PRODUCT, 101039, 101040, 0, 0, 0, 101046, 0, 0},
        {kStateFinished, IDB_TITLE_PRODUCT, 101001, 0, 101041, 0, 0, 0, 0, 101042},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const PageContent& p = ContentOfPage(PageOfState(c.state));
        EXPECT_EQ(p.titleImage, c.image);
        EXPECT_EQ(Key(p.title), c.title);
        EXPECT_EQ(Key(p.subtitle), c.subtitle);
        EXPECT_EQ(Key(p.mainButton), c.main);
        EXPECT_EQ(Key(p.licenseLink), c.licenseLink);
        EXPECT_EQ(Key(p.pathButton), c.path);
        EXPECT_EQ(Key(p.cancelButton), c.cancel);
        EXPECT_EQ(Key(p.manualLink), c.manual);
        EXPECT_EQ(Key(p.uxLink), c.ux);
        const unsigned shown = VisibleWidgets(c.state);
        // Every widget that VisibleWidgets shows must have a non-null text on this page. Otherwise
        // it would still show the text the previous page set.
        const struct {
            unsigned widget;
            const wchar_t* text;
        } texts[] = {{kShowSubtitle, p.subtitle},        {kShowMainButton, p.mainButton},
                     {kShowPathButton, p.pathButton},    {kShowLicenseLink, p.licenseLink},
                     {kShowCancelButton, p.cancelButton}, {kShowManualLink, p.manualLink},
                     {kShowUxLink, p.uxLink}};
        for (const auto& t : texts) {
            if (shown & t.widget) {
                EXPECT_NE(t.text, nullptr) << Names(t.widget) << " shown without a text of its page";
            }
        }
        // Only the page of no state may lack a title.
        if (PageOfState(c.state) != Page::kNone) {
            EXPECT_NE(p.title, nullptr) << "the title is never hidden";
        }
    }
}

}  // namespace
