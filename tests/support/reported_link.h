// Under Wine a link to a file opens what it points to, and neither the handle
// nor the name tells it is a link. While a reported_link lives, every handle
// on the file it names reports itself as a link, as Windows reports the link
// opened with FILE_FLAG_OPEN_REPARSE_POINT.
#pragma once
#include <windows.h>

#include <string>

#include "security_store.h"
#include "util/folder.h"
#include "util/seams.h"

namespace zm_test {

class reported_link {
public:
    explicit reported_link(const std::wstring& target) {
        target_key() = security_store::key(target);
        previous() = util::seams::set_handle_attributes(&query);
    }
    ~reported_link() { util::seams::set_handle_attributes(previous()); }
    reported_link(const reported_link&) = delete;
    reported_link& operator=(const reported_link&) = delete;

private:
    static std::wstring& target_key() {
        static std::wstring key;
        return key;
    }
    static util::seams::handle_attributes_fn& previous() {
        static util::seams::handle_attributes_fn query = nullptr;
        return query;
    }
    static DWORD query(HANDLE handle) {
        const DWORD attributes = previous()(handle);
        if (attributes == INVALID_FILE_ATTRIBUTES || security_store::key(handle) != target_key()) return attributes;
        return attributes | FILE_ATTRIBUTE_REPARSE_POINT;
    }
};

}  // namespace zm_test
