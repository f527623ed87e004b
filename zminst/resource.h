// Identifiers of the installer's resources, shared by the resource scripts
// and the code that loads them. Images are of type "PNG", translation files
// of type "Lang" (stored as "LANG"), the licence page of type RT_HTML.
#pragma once

// Application icon (icon group), used by every frame.
#define IDI_APP 128

// Licence agreement, written out as "license.html".
#define IDR_LICENSE_HTML 224

// Translation files, one per language; the last is an English copy whose
// language-dialog captions are in Chinese, which no language loads.
#define IDR_LANG_ZH_TW 247
#define IDR_LANG_IT 249
#define IDR_LANG_FR 250
#define IDR_LANG_ES 251
#define IDR_LANG_EN 252
#define IDR_LANG_DE 253
#define IDR_LANG_EN_ZH_CAPTIONS 254
#define IDR_LANG_JA 256

// Main window: background (its size is the window's) and title images.
#define IDB_MAIN_BACKGROUND 201
#define IDB_TITLE_DOWNLOAD 215
#define IDB_TITLE_PRODUCT 217

// Caption-strip buttons of the frames (38 x 38).
#define IDB_MINIMIZE_PRESSED 202
#define IDB_MINIMIZE_HOVER 203
#define IDB_MINIMIZE_NORMAL 204
#define IDB_CLOSE_PRESSED 205
#define IDB_CLOSE_HOVER 206
#define IDB_CLOSE_NORMAL 207
#define IDB_CLOSE_DISABLED 225

// Browse button inside the install-folder field.
#define IDB_BROWSE_HOVER 218
#define IDB_BROWSE_NORMAL 219
#define IDB_BROWSE_PRESSED 237

// Message-box icons (48 x 48).
#define IDB_ICON_ERROR 220
#define IDB_ICON_INFO 221
#define IDB_ICON_WARNING 222

// Check boxes: unchecked and checked looks.
#define IDB_CHECK_OFF_PRESSED 228
#define IDB_CHECK_OFF_HOVER 229
#define IDB_CHECK_OFF_NORMAL 230
#define IDB_CHECK_ON_PRESSED 231
#define IDB_CHECK_ON_HOVER 232
#define IDB_CHECK_ON_NORMAL 233

// "Path" button that opens the install-folder panel.
#define IDB_PATH_PRESSED 234
#define IDB_PATH_HOVER 235
#define IDB_PATH_NORMAL 236

// Language dialog: background, OK and Cancel (the selected look doubles as
// the disabled one), its own close button and the list's arrow.
#define IDB_LANG_BACKGROUND 238
#define IDB_LANG_BUTTON_NORMAL 239
#define IDB_LANG_BUTTON_HOVER 240
#define IDB_LANG_BUTTON_PRESSED 241
#define IDB_LANG_BUTTON_SELECTED 242
#define IDB_LANG_CLOSE_NORMAL 243
#define IDB_LANG_CLOSE_HOVER 244
#define IDB_LANG_CLOSE_PRESSED 245
#define IDB_COMBO_ARROW 246

#ifndef RC_INVOKED
// Resource type names as the loaders pass them.
inline constexpr wchar_t kResTypePng[] = L"PNG";
inline constexpr wchar_t kResTypeLang[] = L"Lang";
#endif
