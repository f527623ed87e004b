// A walk through a whole run for screenshots, switched on only by the
// environment variable ZM_PAGE_TOUR naming a folder. At each page the
// installer writes "<step>.ready" into that folder and waits until the file
// is gone (the screenshot is taken meanwhile), then goes on as a user would:
// the language dialog is confirmed, the path panel opened, the main button
// pressed; the first installation is cancelled (the question answered Yes)
// and rolled back, the second one finishes, and the final button starts the
// product. The download and the setup are those of the program's settings.
// Only the loopback build (tests/zminst) compiles it in, with
// ZM_WITH_PAGE_TOUR: the shipped program must not let an environment
// variable drive the elevated installer, and its build checks that it
// carries none of this.
#pragma once

void StartPageTourIfAsked();
