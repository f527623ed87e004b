// The install sequence's rules without a window: where the progress bar goes
// while downloading and for each record of the setup, the status text under
// it, and the folder and command line the setup is given.
#pragma once
#include <cstdint>
#include <string>

namespace zminst {

// The bar while downloading: done of total bytes fill its first half, and
// it never falls below shown. Negative while the size is unknown (total not
// above 0): the bar stays as it is.
double download_percent(std::int64_t done, std::int64_t total, double shown);

// What one record of the setup's queue asks of the window.
struct record_effect {
    enum class kind { none, reported_process, progress, done };
    kind what = kind::none;
    // With progress: the stage of the components that cannot be cancelled
    // begins.
    bool itunes_stage = false;
    // With progress: where the bar goes. Each of the setup's three stages
    // fills a third of the bar's second half by its own percent.
    double percent = 0.0;
};
// type 0 names a process the setup started (value: its id), 1 to 3 a
// stage's percent, 4 the setup's completion; any other type asks nothing.
record_effect effect_of_record(int type, int value);

// The status text: format (translated, with an integer and a text) filled
// with the percent's whole part and the speed ("0B" for none, else the size
// of a second's bytes).
std::wstring status_text(const std::wstring& format, double percent, int speed);

// The checked folder in the form handed to the setup: no trailing separator
// but a drive root's own (C:\), so that the closing quotation mark is never
// escaped.
std::wstring setup_folder(const std::wstring& checked);
// The setup's parameters: silent, into that folder, in that language. The
// folder is one quoted argument whatever its text: separators before the
// closing mark are doubled, and a folder with a quotation mark is refused
// (std::invalid_argument).
std::wstring setup_parameters(const std::wstring& setupFolder, const std::string& language);

}  // namespace zminst
