/*
 * Keeps a percentage in 0..100 and paints it as a bar filled from the left with the text brush
 * across the widget's width.
 */
#include "ui/progress.h"

#include <algorithm>
#include <cmath>

namespace Ui {

void CProgress::SetValue(double percent) {
    m_value = std::isnan(percent) ? 0.0 : std::min(std::max(percent, 0.0), 100.0);
    Invalidate(true);
}

int CProgress::FilledWidth(int width, double value) {
    // NaN or non-positive values give 0; width 200 at 37.5 gives 75, truncated.
    if (!(value > 0) || width <= 0) return 0;
    return static_cast<int>(width * std::min(value, 100.0) * 0.01);
}

void CProgress::PaintContent(HDC dc, const RECT&, const RECT&, CParasite*) {
    const int w = FilledWidth(GetWidth(), m_value);
    Gdiplus::SolidBrush* brush = GetTextBrush();
    if (w <= 0 || !brush) return;
    Gdiplus::Graphics g(dc);
    g.FillRectangle(brush, 0, 0, w, GetHeight());
}

}  // namespace Ui
