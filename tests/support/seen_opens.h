// The opens of the native file layer, with the options each passes to the
// system, as its seam reports them while a seen_opens lives.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "ntfile/seams.h"

namespace zm_test {

// The native option by which an open completes at once when another holds
// an oplock on what it opens.
constexpr ULONG kCompleteIfOplocked = 0x00000100;

class seen_opens {
public:
    struct open {
        std::wstring name;
        ULONG options;
    };
    seen_opens() : previous_(ntfile::seams::set_open(&note)) { all().clear(); }
    ~seen_opens() { ntfile::seams::set_open(previous_); }
    seen_opens(const seen_opens&) = delete;
    seen_opens& operator=(const seen_opens&) = delete;
    const std::vector<open>& opens() const { return all(); }

private:
    static std::vector<open>& all() {
        static std::vector<open> seen;
        return seen;
    }
    static void note(const std::wstring& name, ULONG options) { all().push_back({name, options}); }
    ntfile::seams::open_fn previous_;
};

}  // namespace zm_test
