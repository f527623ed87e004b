// What the toolkit's windows share of their look: the orange buttons, the
// blue title bar and its close images.
#pragma once
#include <vector>

#include "ui/image.h"

namespace Ui {

// Normal, hover and pressed.
extern const std::vector<Gdiplus::ARGB> kOrangeButtonColors;
constexpr Gdiplus::ARGB kTitleBarColor = 0xFF1D58A0;

// The close button's images (resources 207, 206 and 205 of the module):
// normal, hover and pressed.
std::vector<ImagePtr> CloseImages();

}  // namespace Ui
