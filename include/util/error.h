// The library's exception CError, the position it names, and util::ferror,
// the error value of the file and folder functions.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

// The source position of a raiser: only the last component of the path.
struct CErrorSource {
    CErrorSource(const char* path, int line);
    std::int32_t line;
    std::string file;
};
#define ZM_ERROR_SOURCE ::CErrorSource(__FILE__, __LINE__)

class CError : public std::runtime_error {
public:
    CError(std::uint32_t code, const std::string& message, void* context,
           const std::string& file, std::int32_t line);
    ~CError() override = default;
    CError(const CError&) = default;

    std::uint32_t GetCode() const { return code_; }
    void* GetContext() const { return context_; }
    std::int32_t GetLine() const { return line_; }
    const std::string& GetFile() const { return file_; }
    bool IsTraced() const { return (code_ & 0xE0000000u) == 0xE0000000u; }
    // Writes the error's trace line (only for traced codes).
    void Trace() const;

private:
    std::uint32_t code_;
    void* context_;
    std::int32_t line_;
    std::string file_;
};

// Builds the library's own error (code 0xE0000001) with a printf message;
// the caller throws it.
CError MakeCError(const CErrorSource& source, const char* fmt, ...);

namespace util {

class ferror {
public:
    ferror() = default;
    ferror(std::int32_t code, const std::wstring& message) : code_(code), message_(message) {}

    void clear() { code_ = 0; message_.clear(); }
    explicit operator bool() const { return code_ != 0; }
    std::int32_t code() const { return code_; }
    const std::wstring& message() const { return message_; }

private:
    std::int32_t code_ = 0;
    std::wstring message_;
};

// The calling thread's last Windows error with message; -1 when a failing
// call left no code, so the value never tests false after a failure.
ferror last_error(const std::wstring& message);

// The step a throwing form adds to its out-parameter form: throws a copy of
// the error value when it is set.
inline void throw_if(const ferror& e) {
    if (e) throw e;
}

}  // namespace util
