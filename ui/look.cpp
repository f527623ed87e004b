/*
 * Keeps the shared button colours and decodes module PNGs on demand, one weak reference per thread
 * and resource id, so images nobody holds are freed and decoded again.
 */
#include "ui/look.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <map>
#include <utility>

#include "ui/parasite.h"

namespace Ui {

const std::vector<Gdiplus::ARGB> kOrangeButtonColors = {0xFFFF8214, 0xFFFF6D2E, 0xFFEB6126};

ImagePtr Png(unsigned id) {
    static boost::mutex lock;
    static std::map<std::pair<DWORD, unsigned>, std::weak_ptr<Gdiplus::Image>> decoded;
    const std::pair<DWORD, unsigned> key(::GetCurrentThreadId(), id);
    boost::lock_guard<boost::mutex> hold(lock);
    // An expired or null slot falls through to a fresh load; a failed load stores null, so the
    // next call retries.
    std::weak_ptr<Gdiplus::Image>& slot = decoded[key];
    if (ImagePtr image = slot.lock()) return image;
    ImagePtr image(LoadUiImage(MAKEINTRESOURCEW(id), L"PNG"));
    slot = image;
    return image;
}

std::vector<ImagePtr> CloseImages() { return {Png(207), Png(206), Png(205)}; }

}  // namespace Ui
