// The main window's pages as rules without windows: the state word, which
// page a state shows, which widgets each page shows and what it shows in
// them, the page switches of the flow, the close button's rule and the pixel
// layout of every page.
#pragma once
#include <windows.h>

// Bits of the main window's state word.
enum InstallerState {
    kStateStart = 0x1,
    kStateDownloading = 0x2,
    kStateInstalling = 0x4,
    kStateFinished = 0x10,
    kStateRollingBack = 0x20,
    kStatePathPanel = 0x8000,  // the start page shows the path field, not Path
};

enum class Page { kNone, kStart, kDownloading, kInstalling, kRollingBack, kFinished };

// The first test that holds: start, then the busy pages in the order
// downloading, installing, rolling back, then finished.
Page PageOfState(int state);
bool IsBusyPage(Page page);

// The widgets a page may hide, as bits, in the order in which the page
// switch prepares their visibility (the title image and title text are
// never hidden).
enum PageWidget : unsigned {
    kShowSubtitle = 1u << 0,
    kShowProgress = 1u << 1,
    kShowMainButton = 1u << 2,
    kShowPathButton = 1u << 3,
    kShowLicenseCheck = 1u << 4,
    kShowLicenseLink = 1u << 5,
    kShowUxCheck = 1u << 6,
    kShowUxLink = 1u << 7,
    kShowPathEdit = 1u << 8,
    kShowStatusText = 1u << 9,
    kShowManualLink = 1u << 10,
    kShowCancelButton = 1u << 11,
};
constexpr int kPageWidgetCount = 12;

// The widgets that the page of this state shows.
unsigned VisibleWidgets(int state);

// What a page shows: its title image (a resource id) and the translation
// literal ("key,text") of each text; null where the page sets no text (the
// widget is hidden there, or shows none).
struct PageContent {
    unsigned titleImage;
    const wchar_t* title;
    const wchar_t* subtitle;
    const wchar_t* mainButton;
    const wchar_t* licenseLink;
    const wchar_t* pathButton;
    const wchar_t* cancelButton;
    const wchar_t* manualLink;
    const wchar_t* uxLink;
};
// All null for Page::kNone.
const PageContent& ContentOfPage(Page page);

// The page switches of the flow; each keeps the bits it does not name, so
// an open path panel stays open through them.
inline int StateAfterChecks(int s) { return (s & ~0x35) | kStateDownloading; }
inline int StateOfInstall(int s) { return (s & ~0x33) | kStateInstalling; }
inline int StateOfFinish(int s) { return (s & ~0x27) | kStateFinished; }
inline int StateOfRollBack(int s) { return (s & ~0x17) | kStateRollingBack; }
inline int StateOfReset(int s) { return (s & ~0x36) | kStateStart; }
inline int StateWithPathPanel(int s) { return s | kStatePathPanel; }

// The title bar's close button is disabled during the Apple iTunes stage
// of a running installation and on the rolling-back page.
bool CloseButtonEnabled(bool itunesStage, bool running, int state);
// The Cancel button works on the downloading and installing pages; on the
// rolling-back page, and once a rollback runs, nothing is left for it to
// stop, so it shows disabled.
bool CancelButtonEnabled(int state, bool rollingBack);

// Widgets that the layout places.
enum LayoutWidget {
    kLayTitleImage,
    kLayTitleText,
    kLaySubtitle,
    kLayMainButton,
    kLayLicenseCheck,
    kLayLicenseLink,
    kLayPathButton,
    kLayPathEdit,
    kLayUxCheck,
    kLayUxLink,
    kLayProgress,
    kLayStatusText,
    kLayCancelButton,
    kLayManualLink,
    kLayoutWidgetCount
};

struct LayoutInput {
    int windowWidth = 0;   // W
    int windowHeight = 0;  // H
    int clientWidth = 0;   // what "centred" centres in
    SIZE sizes[kLayoutWidgetCount] = {};
    // The width of the widest download status text, which the manual
    // download link must never overlap.
    int widestStatusText = 0;
};

struct LayoutResult {
    bool placed[kLayoutWidgetCount] = {};
    POINT at[kLayoutWidgetCount] = {};
};

// The positions of the page of this state; widgets the page does not list
// are not placed and keep where they are.
LayoutResult LayoutPage(int state, const LayoutInput& in);
