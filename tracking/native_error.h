// The error value of the hit sender: a Windows error code and a message.
#pragma once
#include <string>

namespace util {

class native_error {
public:
    native_error() = default;
    native_error(int code, const std::wstring& message) : code_(code), message_(message) {}

    void clear() { code_ = 0; message_.clear(); }
    explicit operator bool() const { return code_ != 0; }
    int code() const { return code_; }
    const std::wstring& message() const { return message_; }
    // "Native system error: <message>\r\nError details: 0x<code>, <system text>"
    std::wstring full_text() const;

private:
    int code_ = 0;
    std::wstring message_;
};

}  // namespace util
