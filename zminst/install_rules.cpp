/*
 * Maps download bytes and setup queue records to a bar percent, where downloading fills 0 to 50
 * and the setup's three stages fill 50 to 100, and builds the status text and the setup's quoted
 * command line.
 */
#include "install_rules.h"

#include <algorithm>
#include <stdexcept>

#include "util/format.h"
#include "util/string_conv.h"

namespace zminst {

double download_percent(std::int64_t done, std::int64_t total, double shown) {
    if (total <= 0)
        return -1.0;
    // 512 of 1024 bytes gives 25, but if shown is already 30 the result stays 30.
    const double percent = static_cast<double>(done) / static_cast<double>(total) * 50;
    return std::max(percent, shown);
}

record_effect effect_of_record(int type, int value) {
    record_effect effect;
    switch (type) {
    case 0:
        effect.what = record_effect::kind::reported_process;
        break;
    // Type 3 marks the stage, then takes the same progress path as types 1 and 2.
    case 3:
        effect.itunes_stage = true;
        // fall through
    case 1:
    case 2: {
        const double t = 0.3333333333333333;
        // Each stage starts a third further on, and value/3 moves within it; the sum is halved and
        // shifted into 50 to 100. Type 2 with value 60: a = 33.33, b = 20, percent = 76.67. Type 1
        // at 0 gives 50, and type 3 at 100 gives 100.
        const double a = (type - 1) * t * 100;
        const double b = value * t;
        effect.what = record_effect::kind::progress;
        effect.percent = (a + b) * 0.5 + 50;
        break;
    }
    case 4:
        effect.what = record_effect::kind::done;
        break;
    default:
        break;
    }
    return effect;
}

std::wstring status_text(const std::wstring& format, double percent, int speed) {
    const std::wstring speedText =
        speed != 0 ? util::ansi_to_wide(util::size_text(static_cast<double>(speed), 1024, "")) : L"0B";
    // The percent is truncated, not rounded: 76.67 shows as 76.
    return util::format(format.c_str(), static_cast<int>(percent), speedText.c_str());
}

namespace {

bool is_drive_root(const std::wstring& folder) {
    // Reading the letter only when the string is non-empty keeps folder[0] in range.
    const wchar_t letter = folder.empty() ? 0 : folder[0];
    return folder.size() == 3 && ((letter >= L'a' && letter <= L'z') || (letter >= L'A' && letter <= L'Z')) &&
           folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/');
}

}  // namespace

std::wstring setup_folder(const std::wstring& checked) {
    std::wstring folder = checked;
    // "D:\a\\" becomes "D:\a", while "C:\" stays whole.
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/') && !is_drive_root(folder))
        folder.pop_back();
    return folder;
}

std::wstring setup_parameters(const std::wstring& setupFolder, const std::string& language) {
    // The folder stays one quoted argument: a quotation mark in it is
    // refused, and the separators before the closing mark are doubled, as
    // the command line's rules read them back as one each.
    if (setupFolder.find(L'"') != std::wstring::npos)
        throw std::invalid_argument("the install folder holds a quotation mark");
    std::wstring folder = setupFolder;
    // Each trailing backslash gets one more, counted from the original: "C:\" becomes "C:\\", so
    // the closing quotation mark stays unescaped.
    for (std::size_t end = setupFolder.size(); end > 0 && setupFolder[end - 1] == L'\\'; --end) folder += L'\\';
    return util::format(L"/verysilent /dir=\"%s\"", folder.c_str()) + L" /lang=" + util::ansi_to_wide(language);
}

}  // namespace zminst
