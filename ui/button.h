// Push buttons drawn from state images or state colours and a caption; they
// follow the mouse through their states and post WM_COMMAND to the parent.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "ui/image.h"
#include "ui/widget_base.h"

namespace Ui {

enum WidgetState {
    kStateNormal = 0,
    kStateHover = 1,
    kStatePressed = 2,
    kStateDisabled = 3,
    kStateSelected = 4,
};

namespace detail {
void TakeImages(ImagePtr* slots, int n, const std::vector<ImagePtr>& images, unsigned* pending = nullptr);
// The PNG resource *id decoded into slot, and *id 0 from then on. Missing or
// undecodable, it leaves slot as it was; short of memory, *id stays for the
// next time it is needed.
void DecodePending(ImagePtr& slot, unsigned& id);
}  // namespace detail

// What the plain and the special button share: N states of images and colours.
template <int N>
class CButtonT : public CWidgetBase {
public:
    static constexpr int kStates = N;

    CButtonT(CParasite* parent, int id) : CWidgetBase(parent), m_id(id) {
        for (int i = 0; i < N; ++i) {
            m_backgroundColors[i] = 0xFF000000;
            m_textColors[i] = 0xFF000000;
        }
    }
    // Out of line, so that one unit holds the destructor and its thunks.
    ~CButtonT() override;

    // Up to N images in state order; null entries leave their state as it was.
    // The button holds a share of each: one image may fill several states and
    // several buttons.
    void SetImages(const std::vector<ImagePtr>& images);
    // As SetImages with PNG resource ids (0 leaves a state as it was), each
    // decoded (Png) only when its state is first drawn or sized: a look the
    // mouse may never ask for costs nothing before the first paint. One that
    // cannot be decoded then leaves its state as it was, so that the normal
    // image stands in.
    void SetPngImages(const std::vector<unsigned>& ids);
    int SetBackgroundColors(const std::vector<Gdiplus::ARGB>& colors);
    int SetTextColors(const std::vector<Gdiplus::ARGB>& colors);
    void SetText(const std::wstring& caption, int align);
    void SetState(int state) {
        m_state = state;
        Repaint();
    }
    int GetState() const { return m_state; }
    int GetId() const { return m_id; }
    const std::wstring& GetText() const { return m_caption; }

    virtual int GetEffectiveState() const {
        return (m_hWnd && !IsWindowEnabled()) ? kStateDisabled : m_state;
    }
    Gdiplus::Image* StateImage(int state) const;
    Gdiplus::ARGB StateBackground(int state) const;
    Gdiplus::ARGB StateTextColor(int state) const;

    SIZE GetPreferredSize() override;
    void PaintContent(HDC dc, const RECT& rect, const RECT& screenRect,
                      CParasite* requester) override;
    virtual void DrawStateImage(Gdiplus::Graphics& g, const Gdiplus::Rect& box);
    virtual void DrawCaption(Gdiplus::Graphics& g, const Gdiplus::PointF& pos);

    WINKIT_BEGIN_MSG_MAP(CButtonT)
        WINKIT_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        WINKIT_MESSAGE_HANDLER(WM_DESTROY, OnDestroyButton)
        WINKIT_MESSAGE_HANDLER(WM_ENABLE, OnEnable)
        WINKIT_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMoveMsg)
        WINKIT_MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeaveMsg)
        WINKIT_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDownMsg)
        WINKIT_MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUpMsg)
        WINKIT_CHAIN_MSG_MAP(CWidgetBase)
    WINKIT_END_MSG_MAP()

protected:
    // The stored state the mouse moves: the own state, or a pair's shared one.
    virtual int& TrackedState() { return m_state; }
    virtual void OnMouseMove();
    virtual void OnMouseLeave();
    virtual void OnLButtonDown();
    virtual void OnLButtonUp();
    // Nothing without a window: a null parent would post to the thread.
    void PostClick(int high) {
        winkit::CWindow(GetParent()).PostMessage(WM_COMMAND, MAKEWPARAM(m_id, high), 0);
    }

    int m_id;
    int m_state = kStateNormal;
    int m_gap = 5;
    bool m_tracking = false;
    bool m_colorMode = false;
    bool m_imageMode = false;
    // Filled from m_pendingPng when a state is first needed.
    mutable ImagePtr m_images[N];
    mutable unsigned m_pendingPng[N] = {};
    Gdiplus::ARGB m_backgroundColors[N];
    Gdiplus::ARGB m_textColors[N];
    int m_align = kAlignDefault;
    std::wstring m_caption;

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
        ResizeToPreferred();
        return 1;
    }
    LRESULT OnDestroyButton(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
    LRESULT OnEnable(UINT, WPARAM wp, LPARAM, BOOL&) {
        OwnState() = wp ? kStateNormal : kStateDisabled;
        Repaint();
        return 0;
    }
    LRESULT OnMouseMoveMsg(UINT, WPARAM, LPARAM, BOOL&) { OnMouseMove(); return 1; }
    LRESULT OnMouseLeaveMsg(UINT, WPARAM, LPARAM, BOOL&) { OnMouseLeave(); return 1; }
    LRESULT OnLButtonDownMsg(UINT, WPARAM, LPARAM, BOOL&) { OnLButtonDown(); return 1; }
    LRESULT OnLButtonUpMsg(UINT, WPARAM, LPARAM, BOOL&) { OnLButtonUp(); return 1; }
    int& OwnState() { return m_state; }
    // The state's image, decoded now if it waited; whether it has one.
    bool HasImage(int state) const {
        if (m_pendingPng[state]) detail::DecodePending(m_images[state], m_pendingPng[state]);
        return m_images[state] != nullptr;
    }
};

class CButton : public CButtonT<4> {
public:
    CButton(CParasite* parent, int id) : CButtonT<4>(parent, id) {}
};

class CCheckBox : public CButton {
public:
    CCheckBox(CParasite* parent, int id);
    ~CCheckBox() override;

    // The images of the checked value, held as SetImages holds its own.
    void SetCheckedImages(const std::vector<ImagePtr>& images);
    // Stores the value, repaints and tells the parent as a click does.
    void SetCheck(int value);
    int GetCheck() const { return m_checked; }

    void DrawStateImage(Gdiplus::Graphics& g, const Gdiplus::Rect& box) override;

protected:
    void OnLButtonUp() override;

private:
    int m_checked = 0;
    ImagePtr m_checkedImages[4];
};

// A button with a fifth, selected state. Buttons of pair side 1 and 2 draw a
// process-wide shared state that shows which side was pressed last.
class CSpeButton : public CButtonT<5> {
public:
    CSpeButton(CParasite* parent, int id);
    ~CSpeButton() override;

    void SetPairSide(int side) { m_pairSide = side; }
    int GetPairSide() const { return m_pairSide; }
    int GetEffectiveState() const override;

    // The shared pair state (UI thread only).
    static int s_side1State;
    static int s_side2State;
    static bool s_side1PressedLast;

protected:
    int& TrackedState() override;
    void OnMouseLeave() override;
    void OnLButtonDown() override;

private:
    // Both members of the pair show the new shared state at once.
    static void RepaintPair();
    static std::set<CSpeButton*>& Live();

    int m_pairSide = 0;
};

extern template class CButtonT<4>;
extern template class CButtonT<5>;

}  // namespace Ui
