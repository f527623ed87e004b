/*
 * Maps the main window's state word to a page, and that page to what the window applies: the
 * widgets to show, the title image and texts to set, and pixel positions. PageOfState is the one
 * decoder that every other function goes through, so a state with several page bits resolves the
 * same way everywhere. LayoutPage drives a small Layout helper that reads sizes from a LayoutInput
 * and writes positions into a LayoutResult. Later placements measure from earlier ones, so the
 * order of calls within each page case matters.
 */
#include "pages.h"

#include "resource.h"

// The bits are tested in a fixed order. For example, 0x6 (downloading and installing) gives
// kDownloading, and a state with no page bit gives kNone.
Page PageOfState(int state) {
    if (state & kStateStart)
        return Page::kStart;
    if (state & kStateDownloading)
        return Page::kDownloading;
    if (state & kStateInstalling)
        return Page::kInstalling;
    if (state & kStateRollingBack)
        return Page::kRollingBack;
    if (state & kStateFinished)
        return Page::kFinished;
    return Page::kNone;
}

bool IsBusyPage(Page page) {
    return page == Page::kDownloading || page == Page::kInstalling || page == Page::kRollingBack;
}

// The three busy pages share this set; only the downloading page adds the manual download link.
unsigned VisibleWidgets(int state) {
    const unsigned busy = kShowSubtitle | kShowStatusText | kShowCancelButton | kShowProgress;
    switch (PageOfState(state)) {
    case Page::kStart:
        // The path panel bit only chooses between the Path button and the path field; every other
        // start widget stays the same.
        return kShowSubtitle | kShowMainButton | kShowLicenseCheck | kShowLicenseLink |
               ((state & kStatePathPanel) ? kShowPathEdit : kShowPathButton);
    case Page::kDownloading: return busy | kShowManualLink;
    case Page::kInstalling:
    case Page::kRollingBack: return busy;
    case Page::kFinished: return kShowMainButton | kShowUxCheck | kShowUxLink;
    case Page::kNone: break;
    }
    return 0;
}

namespace {

constexpr wchar_t kProductTitle[] = L"101001,Zelmora Setup";
constexpr wchar_t kCancel[] = L"101046,Cancel";

// In the order of Page.
constexpr PageContent kPages[] = {
    {},
    {IDB_TITLE_PRODUCT, kProductTitle, L"101031,Always Keep Global Data Safer", L"101032,Download and Install",
     L"101033,Accept the agreement", L"101034,Path", nullptr, nullptr, nullptr},
    {IDB_TITLE_DOWNLOAD, L"101035,Download the installation package", L"101036,Please keeps the network open",
     nullptr, nullptr, nullptr, kCancel, L"130005,\u624B\u52A8\u4E0B\u8F7D", nullptr},
    {IDB_TITLE_PRODUCT, L"101037,\u5B89\u88C5\u4E2D", L"101038,\u8BF7\u4E0D\u8981\u5173\u95ED\u7A0B\u5E8F",
     nullptr, nullptr, nullptr, kCancel, nullptr, nullptr},
    {IDB_TITLE_PRODUCT, L"101039,\u56DE\u6EDA\u4E2D",
     L"101040,\u56DE\u6EDA\u4E2D, \u8BF7\u4E0D\u8981\u5173\u95ED\u7A0B\u5E8F", nullptr, nullptr, nullptr,
     kCancel, nullptr, nullptr},
    {IDB_TITLE_PRODUCT, kProductTitle, nullptr, L"101041,Enjoy Now", nullptr, nullptr, nullptr, nullptr,
     L"101042,Join the User Experience improvement Program"},
};
// ContentOfPage indexes kPages by the Page value, so a Page added without a table row fails to
// compile instead of reading past the end.
static_assert(sizeof(kPages) / sizeof(kPages[0]) == static_cast<int>(Page::kFinished) + 1, "one per page");

}  // namespace

const PageContent& ContentOfPage(Page page) { return kPages[static_cast<int>(page)]; }

bool CloseButtonEnabled(bool itunesStage, bool running, int state) {
    // Rolling back disables the button whatever the other flags are; the iTunes stage disables it
    // only while the installation runs.
    return !((itunesStage && running) || (state & kStateRollingBack));
}

bool CancelButtonEnabled(int state, bool rollingBack) {
    return !rollingBack && PageOfState(state) != Page::kRollingBack;
}

namespace {

// Left and Top of a widget not yet placed read {0,0} from the default result, so a page must place
// a widget before measuring from it.
class Layout {
public:
    explicit Layout(const LayoutInput& in) : in_(in) {}

    int W() const { return in_.windowWidth; }
    int H() const { return in_.windowHeight; }
    int Width(LayoutWidget w) const { return in_.sizes[w].cx; }
    int Height(LayoutWidget w) const { return in_.sizes[w].cy; }
    int Left(LayoutWidget w) const { return out_.at[w].x; }
    int Top(LayoutWidget w) const { return out_.at[w].y; }
    int Right(LayoutWidget w) const { return Left(w) + Width(w); }
    int Bottom(LayoutWidget w) const { return Top(w) + Height(w); }

    void Place(LayoutWidget w, int x, int y) {
        out_.placed[w] = true;
        out_.at[w] = {x, y};
    }
    // Centres within the client width, while the edge placements use the window width W. For
    // example, client width 500 and widget width 120 give x = 190.
    void Centre(LayoutWidget w, int y) { Place(w, (in_.clientWidth - Width(w)) / 2, y); }
    int StatusWidth() const { return in_.widestStatusText; }

    const LayoutResult& Result() const { return out_; }

private:
    const LayoutInput& in_;
    LayoutResult out_;
};

}  // namespace

LayoutResult LayoutPage(int state, const LayoutInput& in) {
    Layout l(in);
    Page page = PageOfState(state);
    switch (page) {
    case Page::kStart:
        l.Centre(kLayTitleImage, 55);
        l.Centre(kLayTitleText, l.Bottom(kLayTitleImage) + 25);
        l.Centre(kLaySubtitle, l.Bottom(kLayTitleText) + 15);
        l.Centre(kLayMainButton, l.Bottom(kLaySubtitle) + 65);
        // Anchored 18 px above the bottom, with the link vertically centred on the check. A check
        // 20 px high and a link 14 px high put the link 3 px below the check's top.
        l.Place(kLayLicenseCheck, 20, l.H() - l.Height(kLayLicenseCheck) - 18);
        l.Place(kLayLicenseLink, l.Right(kLayLicenseCheck) + 5,
                l.Top(kLayLicenseCheck) + (l.Height(kLayLicenseCheck) - l.Height(kLayLicenseLink)) / 2);
        // Both the Path button and the path field get a position; VisibleWidgets decides which of
        // them shows.
        l.Place(kLayPathButton, l.W() - l.Width(kLayPathButton) - 20,
                l.H() - l.Height(kLayPathButton) - 18);
        l.Place(kLayPathEdit, l.W() - l.Width(kLayPathEdit) - 20, l.H() - l.Height(kLayPathEdit) - 13);
        break;
    case Page::kDownloading:
        l.Centre(kLayTitleImage, 27);
        l.Centre(kLayTitleText, 185);
        l.Centre(kLaySubtitle, 234);
        break;
    case Page::kInstalling:
    case Page::kRollingBack:
        l.Centre(kLayTitleImage, 60);
        l.Centre(kLayTitleText, 182);
        l.Centre(kLaySubtitle, l.Bottom(kLayTitleText) + 12);
        break;
    case Page::kFinished:
        l.Centre(kLayTitleImage, 78);
        l.Centre(kLayTitleText, l.Bottom(kLayTitleImage) + 25);
        l.Centre(kLayMainButton, 320);
        // The check, a 5 px gap and the link are centred as one group. For example, W 600, check
        // 20 and link 200 give x = (600 - 225) / 2 = 187.
        l.Place(kLayUxCheck, (l.W() - (l.Width(kLayUxCheck) + 5 + l.Width(kLayUxLink))) / 2,
                l.Bottom(kLayMainButton) + 25);
        l.Place(kLayUxLink, l.Right(kLayUxCheck) + 5,
                l.Top(kLayUxCheck) + (l.Height(kLayUxCheck) - l.Height(kLayUxLink)) / 2);
        break;
    case Page::kNone:
        break;
    }
    // The busy row is placed after the page switch because it depends only on the progress bar.
    // The manual link starts after the widest status text so that it never overlaps it. Installing
    // and rolling back place the link too, even though they hide it.
    if (IsBusyPage(page)) {
        l.Centre(kLayProgress, 364);
        l.Place(kLayStatusText, l.Left(kLayProgress) - 2, 342);
        l.Place(kLayCancelButton, l.Right(kLayProgress) - l.Width(kLayCancelButton), 342);
        l.Place(kLayManualLink, l.Left(kLayStatusText) + l.StatusWidth(), 342);
    }
    return l.Result();
}
