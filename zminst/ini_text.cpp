/*
 * Parses ini text into a property tree without streams: trim strips blanks from both ends, fail
 * throws std::runtime_error prefixed with "ini line N: ", and read_ini_text walks the text one
 * '\n'-ended line at a time, tracking the section that is open.
 */
#include "zminst/ini_text.h"

#include <stdexcept>

namespace zminst {
namespace {

// The blanks of the classic "C" locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trim(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && is_blank(text[first])) ++first;
    while (last > first && is_blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

[[noreturn]] void fail(const char* what, unsigned long line) {
    throw std::runtime_error("ini line " + std::to_string(line) + ": " + what);
}

}  // namespace

boost::property_tree::ptree read_ini_text(const std::string& text) {
    using boost::property_tree::ptree;
    ptree local;
    ptree* section = nullptr;
    unsigned long line_no = 0;
    // The bound is <= so that a final line without '\n' is read; "a=1\n" yields "a=1" and then one
    // empty line, after which pos is size()+1 and the loop ends.
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        ++line_no;
        const std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            // The open section is always the last child pushed, so pop_back drops it when it got
            // no keys.
            if (section && section->empty()) local.pop_back();
            const std::size_t close = line.find(']');
            if (close == std::string::npos) fail("unmatched '['", line_no);
            // Only the text between '[' and the first ']' counts: "[ a ]x" opens section "a".
            const std::string name = trim(line.substr(1, close - 1));
            if (local.find(name) != local.not_found()) fail("duplicate section name", line_no);
            section = &local.push_back(std::make_pair(name, ptree()))->second;
            continue;
        }
        // Keys met before any "[name]" line go to the top level.
        ptree& container = section ? *section : local;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) fail("'=' character not found in line", line_no);
        if (eq == 0) fail("key expected", line_no);
        const std::string key = trim(line.substr(0, eq));
        if (container.find(key) != container.not_found()) fail("duplicate key name", line_no);
        // Split at the first '=', both sides trimmed: " k = b=c " stores key "k" with value "b=c".
        container.push_back(std::make_pair(key, ptree(trim(line.substr(eq + 1)))));
    }
    if (section && section->empty()) local.pop_back();
    return local;
}

}  // namespace zminst
