// The drawing and layout object inside each widget, frame and dialog: font,
// brushes, background image, fixed size, text limits, margins and border; it
// computes the window's preferred size and paints it see-through over the
// windows behind it.
#pragma once
#include <boost/function.hpp>
#include <string>

#include "ui/gdiplus_api.h"
#include "ui/image.h"

namespace Ui {

enum AlignFlags {
    kAlignLeft = 0x1,
    kAlignRight = 0x2,
    kAlignCenter = 0x4,
    kAlignTop = 0x20,
    kAlignBottom = 0x40,
    kAlignVCenter = 0x80,
    kTextBeforeImage = 0x80000,
    kTextAfterImage = 0x100000,
    kAlignDefault = 0x84,
};

// A background colour of exactly this value means no background at all.
constexpr Gdiplus::ARGB kNoBackground = 0x00FFFFFF;

struct BorderInfo {
    float width;
    Gdiplus::ARGB color;
    int dashStyle;
};

class CParasite {
public:
    CParasite(HWND* ownerWindow, CParasite* parent);
    virtual ~CParasite();
    CParasite(const CParasite&) = delete;
    CParasite& operator=(const CParasite&) = delete;

    virtual void Close(int code);
    virtual SIZE GetPreferredSize();
    virtual void Paint(HDC dc, const RECT& rect, const RECT& screenRect, CParasite* requester);
    virtual void PaintBackground(HDC dc, const RECT& rect, const RECT& screenRect,
                                 CParasite* requester);
    virtual void PaintContent(HDC dc, const RECT& rect, const RECT& screenRect,
                              CParasite* requester);

    bool SetFont(const wchar_t* face, float size, int style, Gdiplus::Unit unit);
    bool SetTextColor(Gdiplus::ARGB color);
    bool SetBackgroundColor(Gdiplus::ARGB color);
    void SetTextLimit(int width, int height);
    void SetFixedSize(int width, int height);
    bool HasFixedSize() const { return m_fixedWidth != -1 && m_fixedHeight != -1; }
    SIZE GetFixedSize() const { return {m_fixedWidth, m_fixedHeight}; }
    bool HasTextLimit() const { return m_textLimitWidth != -1; }
    SIZE GetTextLimit() const { return {m_textLimitWidth, m_textLimitHeight}; }
    BorderInfo GetBorder() const { return {m_borderWidth, m_borderColor, m_borderDashStyle}; }
    // Replaces the background image (held as a share).
    void SetBackgroundImage(ImagePtr image);

    // Geometry in the parent drawing object's client coordinates (screen
    // coordinates without one); all 0 while there is no window.
    RECT GetRect() const;
    int GetLeft() const { return GetRect().left; }
    int GetTop() const { return GetRect().top; }
    int GetRight() const { return GetRect().right; }
    int GetBottom() const { return GetRect().bottom; }
    int GetWidth() const;
    int GetHeight() const;
    void SetPosition(int x, int y);
    void SetX(int x) { SetPosition(x, GetTop()); }
    void SetY(int y) { SetPosition(GetLeft(), y); }
    RECT GetContentInsets() const;
    int GetContentWidth() const;
    int GetContentHeight() const;
    void Align(int flags);
    void Resize(int width, int height);

    void SetVisible(bool visible);
    void Show();
    void ShowWindow(int cmd);
    void Minimize();

    // Text measurement; only while the window exists.
    bool MeasureText(const std::wstring& text, Gdiplus::Font* font, Gdiplus::RectF* box,
                     int layoutWidth);
    int GetTextWidth(const std::wstring& text);
    int GetFontHeight();

    void ReleaseResources();

    HWND GetOwnerWindow() const { return m_owner ? *m_owner : nullptr; }
    CParasite* GetParentParasite() const { return m_parent; }
    // May be null once the window has been destroyed.
    Gdiplus::Font* GetFont() const { return m_font; }
    Gdiplus::SolidBrush* GetTextBrush() const { return m_textBrush; }
    Gdiplus::SolidBrush* GetBackgroundBrush() const { return m_backgroundBrush; }

    // The content rectangle of r with the given insets; never inside out.
    static RECT ContentRect(const RECT& r, const RECT& insets);

    // Public state that the owning window's code sets directly.
    ImagePtr m_backgroundImage;
    int m_fixedWidth = -1;
    int m_fixedHeight = -1;
    int m_marginLeft = 0;
    int m_marginTop = 0;
    int m_marginRight = 0;
    int m_marginBottom = 0;
    float m_borderWidth = 0.0f;
    Gdiplus::ARGB m_borderColor = 0xFF000000;
    int m_borderDashStyle = 0;

protected:
    bool HasWindow() const { return GetOwnerWindow() != nullptr; }
    // Resizes an existing window to the preferred size; no move, no z-order.
    void ResizeToPreferred();

private:
    CParasite* m_parent;
    HWND* m_owner;
    Gdiplus::Font* m_font = nullptr;
    Gdiplus::SolidBrush* m_textBrush = nullptr;
    Gdiplus::SolidBrush* m_backgroundBrush = nullptr;
    int m_textLimitWidth = -1;
    int m_textLimitHeight = -1;
};

// Paints a window's area through an off-screen buffer: the drawing object
// paints into a compatible bitmap that is then copied to dc in one BitBlt.
void PaintBuffered(HDC dc, const RECT& area, const RECT& screenArea, CParasite* parasite);
// WM_PAINT of a drawing-object window: into the DC in wParam when given
// (the whole client area), else between BeginPaint and EndPaint.
LRESULT PaintWindow(HWND hwnd, WPARAM wParam, CParasite* parasite);

// A show or hide of one widget, applied when this object is destroyed.
class CPendingVisibility {
public:
    CPendingVisibility(bool visible, boost::function<void(bool)> setter)
        : m_visible(visible), m_setter(std::move(setter)) {}
    ~CPendingVisibility();
    CPendingVisibility(const CPendingVisibility&) = delete;
    CPendingVisibility& operator=(const CPendingVisibility&) = delete;

private:
    bool m_visible;
    boost::function<void(bool)> m_setter;
};

// An image from a resource of the application's module (name is an integer
// id) or from a file (name is a path), decoded anew; owned by the caller
// (Png shares one per resource); null when the resource is missing or memory
// runs out.
Gdiplus::Image* LoadUiImage(const wchar_t* name, const wchar_t* type);
// The raw bytes of a resource; empty when it is missing or cannot be loaded.
std::string LoadResourceData(const wchar_t* name, const wchar_t* type);

}  // namespace Ui
