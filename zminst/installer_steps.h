// What the main window's steps share across their files: the formats of the
// status and message texts, the closures made ahead of a step, and the frame
// of an event-loop task's work.
#pragma once
#include <boost/function.hpp>
#include <boost/thread/exceptions.hpp>
#include <memory>
#include <string>

#include "hand_over.h"
#include "thread/interrupt.h"
#include "ui/translator.h"
#include "util/format.h"
#include "util/trace.h"

namespace zminst {
namespace steps {

// A status text's format, as CInstaller::SetProgress fills it: the percent,
// then the speed.
inline std::wstring ProgressFormat(const std::wstring& literal) {
    return Ui::TrFormat(literal, {Ui::FormatArg::kInt, Ui::FormatArg::kWideString});
}

// A message's format that is filled with one text.
inline std::wstring TextFormat(const std::wstring& literal) {
    return Ui::TrFormat(literal, {Ui::FormatArg::kWideString});
}

// The message of a run that cannot go on, for its failure step: the
// literal, and its translation filled with the reason.
constexpr wchar_t kRunErrorText[] = L"101072,\u7A0B\u5E8F\u8FD0\u884C\u9519\u8BEF: %s";
inline std::wstring RunErrorText(const std::wstring& reason) {
    return util::format(TextFormat(kRunErrorText).c_str(), reason.c_str());
}

inline std::shared_ptr<prepared_closure> Prepare(const boost::function<void()>& closure) {
    return std::make_shared<prepared_closure>(new boost::function<void()>(closure));
}

// The work of a task of the event loop: whatever it throws is traced and
// ends the work only, so that the task can still post its step's end. The
// loop's own early end of a closure ends the work as well; only a thread
// interruption (the window's shutdown) ends the loop as ever. False when the
// work did not finish.
template <class Work>
bool RunTaskWork(const char* step, Work&& work) {
    try {
        work();
        return true;
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (const util::interrupt::thread_interrupted&) {
        return false;
    } catch (...) {
        util::trace_failure(step);
        return false;
    }
}

}  // namespace steps
}  // namespace zminst
