// Links every entry point of the tracking kit into a 32-bit program, so that
// the build can check its imports against what Windows XP exports before the
// installer itself carries the kit.
#include <windows.h>

#include "tracking/utilkit.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Referenced, never run: the probe is only built, not started.
    volatile bool never = false;
    if (never) {
        utilkit_set_user_experience(true);
        utilkit_set_store_lang("en");
        utilkit_start();
        utilkit_track_event("c", "a", "l");
        utilkit_stop();
    }
    return 0;
}
