// Images shared by the widgets that show them: one decoded copy per resource
// while anything holds it, freed with its last holder.
#pragma once
#include <memory>

#include "ui/gdiplus_api.h"

namespace Ui {

typedef std::shared_ptr<Gdiplus::Image> ImagePtr;

// The PNG resource of the application's module with this id, decoded at the
// first call of a thread and shared with every later caller of that thread
// for as long as one holds it (GDI+ images are not for two threads at once);
// null when the resource is missing.
ImagePtr Png(unsigned id);

}  // namespace Ui
