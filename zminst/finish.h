// The finishing steps that need no window: the thanks page's address and its
// opening, the shared data folder's access list, the user-experience entry of
// "ZMConfig.ini" and the start of the installed product.
#pragma once
#include <map>
#include <string>

namespace zminst {

// The translation entry of the thanks page: key, comma, built-in address.
extern const wchar_t kThanksAddressText[];

// Fills the map anew: the translator's language codes to the codes of the
// maker's web site.
void BuildSiteCodeMap(std::map<std::string, std::string>& codes);

// The thanks page's address. translated is the translation entry's text;
// string1 and string2 are the channel data's strings 1 and 2 (ANSI text, null
// when absent). With channel data and both strings present, string2 followed
// by string1 replaces the translated address, also when they are empty. Then
// "{language}" becomes the web code of language; for the web code "en" an
// address holding "/{language}" loses every "/{language}" instead.
std::wstring ThanksAddress(const std::wstring& translated, bool hasChannelData, const char* string1,
                           const char* string2, const std::string& language);

// Only a web address is handed to the browser: "http://" or "https://" in any
// case, with no blank, double quotation mark or control character anywhere,
// since the channel data may come from a file that every user can write.
bool MayOpenAddress(const std::wstring& address);

// Opens the address for the desktop user (util::shell_open) when
// MayOpenAddress allows it; true when it was allowed.
bool OpenWebAddress(const std::wstring& address);

// Lets the machine's users read, write and run what is in the shared data
// folder, so that the product, started without elevation, can use it. The
// list is set on the held folder alone (what lies in it keeps its own; what
// is made later inherits it); a folder that is a link gets nothing. Errors
// are ignored; a second call sets the same list again.
void GrantSharedDataFolder();

// The step after the finish, on the event loop's thread: the thanks page's
// address from the translated text, the channel data (when hasChannelData)
// and the language; opened when allowed; then GrantSharedDataFolder.
void AfterFinish(const std::wstring& translatedAddress, bool hasChannelData,
                 const std::string& language);

// "ZMConfig.ini" in the shared data folder; empty when the common
// application-data folder cannot be determined.
std::wstring ConfigIniPath();
// Writes [other] user_experience = "true" or "false" into the file, only when
// its folder exists (nothing here creates it), keeping the rest of the file
// (util::write_profile_string: a link or a file with another name is
// refused). True when written.
bool WriteUserExperience(const std::wstring& iniFile, bool joined);
bool WriteUserExperience(bool joined);

// Starts the product's program in the install folder with the token of the
// user's shell, never elevated; the process handle is closed at once. False
// when it did not start, also for a folder that is no full path.
bool StartProduct(const std::wstring& installFolder);

}  // namespace zminst
