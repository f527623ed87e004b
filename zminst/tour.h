// A walk through every page for screenshots, switched on only by the
// environment variable ZM_PAGE_TOUR naming a folder. At each page the
// installer writes "<step>.ready" into that folder and waits until the file
// is gone (the screenshot is taken meanwhile), then goes on: the language
// dialog is confirmed, the path panel opened, and the downloading,
// installing, rolling-back and finished pages shown; then the window closes.
// No download or installation runs.
#pragma once

void StartPageTourIfAsked();
