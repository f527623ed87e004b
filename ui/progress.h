// A flat bar filled from the left with the text brush to a percentage.
#pragma once
#include "ui/widget_base.h"

namespace Ui {

class CProgress : public CWidgetBase {
public:
    explicit CProgress(CParasite* parent) : CWidgetBase(parent) {}

    // Stores the value clamped to 0..100 (NaN counts as 0), repaints with erase.
    void SetValue(double percent);
    double GetValue() const { return m_value; }
    // Width of the filled part in a bar `width` pixels wide.
    static int FilledWidth(int width, double value);

    void PaintContent(HDC dc, const RECT& rect, const RECT& screenRect,
                      CParasite* requester) override;

private:
    double m_value = 0.0;
};

}  // namespace Ui
