/*
 * Implements buttons drawn from per-state images or colours and a caption, whose mouse handlers
 * move a state and post WM_COMMAND to the parent. Images given directly fill their slots at once,
 * while PNG ids wait in m_pendingPng until HasImage first asks for that state and DecodePending
 * fills the slot. Sizing and painting both read GetEffectiveState and the State* lookups, which
 * fall back to state 0 when a state has nothing of its own. The check box replaces image drawing
 * and the button-up to cycle a value. The special button keeps a set of live instances so that
 * paired sides share static state and repaint together.
 */
#include "ui/button.h"

#include <cmath>
#include <exception>
#include <utility>

namespace Ui {

namespace detail {

// Copies at most n entries and skips null ones; clearing the pending id keeps a later lazy decode
// from replacing the image given here.
void TakeImages(ImagePtr* slots, int n, const std::vector<ImagePtr>& images, unsigned* pending) {
    for (size_t i = 0; i < images.size() && i < static_cast<size_t>(n); ++i)
        if (images[i]) {
            slots[i] = images[i];
            if (pending) pending[i] = 0;  // the image given wins over one still to decode
        }
}

// The id is cleared only after Png returns, so a throw leaves it set and the decode is retried the
// next time the state is asked for.
void DecodePending(ImagePtr& slot, unsigned& id) {
    try {
        ImagePtr image = Png(id);
        id = 0;
        if (image && image->GetWidth() != 0) slot = std::move(image);  // 0: it did not decode
    } catch (const std::exception&) {
        // The state falls back to the normal image this time.
    }
}

}  // namespace detail

template <int N>
CButtonT<N>::~CButtonT() = default;

template <int N>
void CButtonT<N>::SetImages(const std::vector<ImagePtr>& images) {
    // The resize runs only with a window, and only when the effective state now has an image;
    // StateImage may decode that state's pending PNG on the way.
    m_imageMode = true;
    detail::TakeImages(m_images, N, images, m_pendingPng);
    if (m_hWnd && StateImage(GetEffectiveState())) ResizeToPreferred();
}

template <int N>
void CButtonT<N>::SetPngImages(const std::vector<unsigned>& ids) {
    m_imageMode = true;
    // Only the id is stored, so an image already in the slot stays until the decode succeeds.
    for (size_t i = 0; i < ids.size() && i < static_cast<size_t>(N); ++i)
        if (ids[i]) m_pendingPng[i] = ids[i];
    if (m_hWnd && StateImage(GetEffectiveState())) ResizeToPreferred();
}

template <int N>
int CButtonT<N>::SetBackgroundColors(const std::vector<Gdiplus::ARGB>& colors) {
    m_colorMode = true;
    int n = 0;
    // Returns how many colours were kept, for example 4 when N is 4 and six colours are given.
    for (; n < N && n < static_cast<int>(colors.size()); ++n) m_backgroundColors[n] = colors[n];
    return n;
}

template <int N>
int CButtonT<N>::SetTextColors(const std::vector<Gdiplus::ARGB>& colors) {
    // Unlike SetBackgroundColors, this does not switch on colour mode.
    int n = 0;
    for (; n < N && n < static_cast<int>(colors.size()); ++n) m_textColors[n] = colors[n];
    return n;
}

template <int N>
void CButtonT<N>::SetText(const std::wstring& caption, int align) {
    m_caption = caption;
    m_align = align;
    if (m_hWnd) ResizeToPreferred();
}

template <int N>
Gdiplus::Image* CButtonT<N>::StateImage(int state) const {
    // An out-of-range state, or one without an image, takes state 0's image, and yields null when
    // that is missing too.
    if (state >= 0 && state < N && HasImage(state)) return m_images[state].get();
    return HasImage(0) ? m_images[0].get() : nullptr;
}

template <int N>
Gdiplus::ARGB CButtonT<N>::StateBackground(int state) const {
    // A state holding kNoBackground takes state 0's colour.
    if (state >= 0 && state < N && m_backgroundColors[state] != kNoBackground)
        return m_backgroundColors[state];
    return m_backgroundColors[0];
}

template <int N>
Gdiplus::ARGB CButtonT<N>::StateTextColor(int state) const {
    // A state still holding the constructor's 0xFF000000 takes state 0's colour, so a state set to
    // exactly that value also shows state 0's colour.
    if (state >= 0 && state < N && m_textColors[state] != 0xFF000000) return m_textColors[state];
    return m_textColors[0];
}

template <int N>
SIZE CButtonT<N>::GetPreferredSize() {
    // A fixed size wins over everything, and without a window the base class answers.
    if (HasFixedSize()) return GetFixedSize();
    if (!m_hWnd) return CParasite::GetPreferredSize();
    SIZE s;
    Gdiplus::Image* image = m_imageMode ? StateImage(GetEffectiveState()) : nullptr;
    if (m_imageMode) {
        const int iw = image ? static_cast<int>(image->GetWidth()) : 0;
        const int ih = image ? static_cast<int>(image->GetHeight()) : 0;
        // Example: a caption 40 wide, a gap of 5, a 16x16 image and a font height of 13 give {61,
        // 16}.
        if (!m_caption.empty() || (m_align & (kTextBeforeImage | kTextAfterImage)))
            s = {GetTextWidth(m_caption) + m_gap + iw, std::max(ih, GetFontHeight())};
        else
            s = {iw, ih};
    } else {
        s = {GetTextWidth(m_caption), GetFontHeight()};
    }
    // A fixed width or height of -1 means none, so each axis is overridden on its own.
    if (m_fixedWidth != -1) s.cx = m_fixedWidth;
    if (m_fixedHeight != -1) s.cy = m_fixedHeight;
    return s;
}

template <int N>
void CButtonT<N>::PaintContent(HDC dc, const RECT&, const RECT&, CParasite*) {
    const int W = GetWidth(), H = GetHeight();
    const int e = GetEffectiveState();
    Gdiplus::Image* image = m_imageMode ? StateImage(e) : nullptr;
    const int iw = image ? static_cast<int>(image->GetWidth()) : 0;
    const int ih = image ? static_cast<int>(image->GetHeight()) : 0;
    int tw = 0, th = 0;
    if (!m_caption.empty()) {
        Gdiplus::RectF box;
        MeasureText(m_caption, nullptr, &box, 0);
        // The caption width is capped at the button width and only places the image and the text.
        tw = std::min(W, static_cast<int>(std::ceil(box.Width)));
        th = GetFontHeight();
    }
    // The image is centred vertically; text placed before the image pushes it right by the gap
    // plus the text width.
    Gdiplus::Rect imageBox(0, (H - ih) / 2, iw, ih);
    if (!m_caption.empty() && (m_align & kTextBeforeImage)) imageBox.X = m_gap + tw;

    int x = 0, y = 0;
    if (m_align & kTextBeforeImage) {
        y = (H - th) / 2;
    } else if (m_align & kTextAfterImage) {
        x = m_gap + iw;
        y = (H - th) / 2;
    } else {
        // The flags are applied in order, so when several are set the later one wins. Example: W
        // 100 and tw 40 centre the text at x 30.
        if (m_align & kAlignLeft) { x = 0; y = 0; }
        if (m_align & kAlignCenter) { x = (W - tw) / 2; y = 0; }
        if (m_align & kAlignRight) { x = m_gap + iw; y = 0; }
        if (m_align & kAlignTop) y = 0;
        if (m_align & kAlignVCenter) y = (H - th) / 2;
        if (m_align & kAlignBottom) y = H - th;
    }

    Gdiplus::Graphics g(dc);
    // Colour mode clears the whole face only when no images are in use; otherwise the virtual
    // DrawStateImage draws, which lets the check box choose its own images.
    if (m_colorMode && !m_imageMode)
        g.Clear(Gdiplus::Color(StateBackground(e)));
    else
        DrawStateImage(g, imageBox);
    if (!m_caption.empty())
        DrawCaption(g, Gdiplus::PointF(static_cast<Gdiplus::REAL>(x), static_cast<Gdiplus::REAL>(y)));
}

template <int N>
void CButtonT<N>::DrawStateImage(Gdiplus::Graphics& g, const Gdiplus::Rect& box) {
    if (Gdiplus::Image* image = StateImage(GetEffectiveState())) g.DrawImage(image, box);
}

template <int N>
void CButtonT<N>::DrawCaption(Gdiplus::Graphics& g, const Gdiplus::PointF& pos) {
    Gdiplus::Font* font = GetFont();
    if (!font) return;  // released with the window
    Gdiplus::SolidBrush brush(Gdiplus::Color(StateTextColor(GetEffectiveState())));
    // A layout rectangle of zero width and height leaves the string unclipped and unwrapped from
    // pos.
    g.DrawString(m_caption.c_str(), static_cast<INT>(m_caption.size()), font,
                 Gdiplus::RectF(pos.X, pos.Y, 0, 0), nullptr, &brush);
}

template <int N>
void CButtonT<N>::OnMouseMove() {
    int& state = TrackedState();
    // Returning early repaints only on a change; TrackedState can be the pair's shared state.
    if (state == kStateHover) return;
    state = kStateHover;
    // Leave tracking is requested once and is requested again only after OnMouseLeave clears
    // m_tracking.
    if (!m_tracking) {
        TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE, m_hWnd, 0};
        if (::TrackMouseEvent(&tme)) m_tracking = true;
    }
    Repaint();
}

template <int N>
void CButtonT<N>::OnMouseLeave() {
    // Clearing m_tracking lets the next mouse move ask for a new leave notification.
    m_state = kStateNormal;
    m_tracking = false;
    Repaint();
}

template <int N>
void CButtonT<N>::OnLButtonDown() {
    m_state = kStatePressed;
    Repaint();
}

template <int N>
void CButtonT<N>::OnLButtonUp() {
    // Posts the click with a high word of 0 whether or not a press came first.
    m_state = kStateHover;
    Repaint();
    PostClick(0);
}

// The members are defined only in this file, so these two are the only sizes that link; the header
// declares them extern.
template class CButtonT<4>;
template class CButtonT<5>;

// ---- check box ----

CCheckBox::CCheckBox(CParasite* parent, int id) : CButton(parent, id) {}

CCheckBox::~CCheckBox() = default;

void CCheckBox::SetCheckedImages(const std::vector<ImagePtr>& images) {
    // No pending array is passed: checked images have no lazy PNG form.
    detail::TakeImages(m_checkedImages, 4, images);
}

void CCheckBox::SetCheck(int value) {
    m_checked = value;
    Repaint();
    // The value goes out as the high word of WM_COMMAND, as a click does.
    PostClick(m_checked);
}

void CCheckBox::DrawStateImage(Gdiplus::Graphics& g, const Gdiplus::Rect& box) {
    if (m_checked == 0) {
        CButton::DrawStateImage(g, box);
        return;
    }
    // Values other than 0 and 1 draw no image. Checked images fall back to state 0 as StateImage
    // does.
    if (m_checked != 1) return;
    const int e = GetEffectiveState();
    Gdiplus::Image* image = (e >= 0 && e < 4 && m_checkedImages[e]) ? m_checkedImages[e].get()
                                                                     : m_checkedImages[0].get();
    if (image) g.DrawImage(image, box);
}

void CCheckBox::OnLButtonUp() {
    m_state = kStateHover;
    Repaint();
    // 0 becomes 1, and 1 or any other value becomes 0.
    m_checked = m_checked + 1 > 1 ? 0 : m_checked + 1;
    Repaint();
    PostClick(m_checked);
}

// ---- special button ----

int CSpeButton::s_side1State = kStateSelected;
int CSpeButton::s_side2State = kStateNormal;
// At start, side 1 shows selected and side 2 normal.
bool CSpeButton::s_side1PressedLast = true;

// A function-local static, so the set exists before the first constructor uses it.
std::set<CSpeButton*>& CSpeButton::Live() {
    static std::set<CSpeButton*> live;
    return live;
}

CSpeButton::CSpeButton(CParasite* parent, int id) : CButtonT<5>(parent, id) {
    Live().insert(this);
}

CSpeButton::~CSpeButton() { Live().erase(this); }

// Disabled wins; paired sides show the shared state and ignore m_state.
int CSpeButton::GetEffectiveState() const {
    if (m_hWnd && !IsWindowEnabled()) return kStateDisabled;
    if (m_pairSide == 1) return s_side1State;
    if (m_pairSide == 2) return s_side2State;
    return m_state;
}

int& CSpeButton::TrackedState() {
    if (m_pairSide == 1) return s_side1State;
    if (m_pairSide == 2) return s_side2State;
    return m_state;
}

void CSpeButton::RepaintPair() {
    // Every live paired button is invalidated, since the shared state is process-wide and not kept
    // per pair.
    for (CSpeButton* b : Live())
        if (b->m_pairSide != 0 && b->m_hWnd) ::InvalidateRect(b->m_hWnd, nullptr, FALSE);
}

void CSpeButton::OnLButtonDown() {
    if (m_pairSide == 1 || m_pairSide == 2) {
        const bool one = m_pairSide == 1;
        // The pressed side shows pressed and the other normal, and the side is remembered for the
        // leave.
        s_side1State = one ? kStatePressed : kStateNormal;
        s_side2State = one ? kStateNormal : kStatePressed;
        s_side1PressedLast = one;
        ::InvalidateRect(GetParent(), nullptr, FALSE);
        RepaintPair();
    }
    m_state = kStatePressed;
    Repaint();
}

void CSpeButton::OnMouseLeave() {
    if (m_pairSide == 1 || m_pairSide == 2) {
        // Example: after side 2 was pressed, leaving shows side 1 normal and side 2 selected.
        s_side1State = s_side1PressedLast ? kStateSelected : kStateNormal;
        s_side2State = s_side1PressedLast ? kStateNormal : kStateSelected;
        RepaintPair();
    }
    m_state = kStateNormal;
    m_tracking = false;
    Repaint();
}

}  // namespace Ui
