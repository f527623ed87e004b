#include "util/folder.h"

#include <cstring>
#include <vector>

#include "util/cs_mutex.h"
#include "util/unique_handle.h"

namespace util {
namespace {

// Below HKEY_LOCAL_MACHINE, which only administrators may write; in the
// 32-bit view on either build, so that both builds of the run read one
// record.
const wchar_t kRecordKey[] = L"SOFTWARE\\Kavro ZM Online Installer\\Own";
#ifdef _WIN64
const REGSAM kRecordView = KEY_WOW64_32KEY;
#else
const REGSAM kRecordView = 0;
#endif
// The most identities kept per folder: the oldest go first.
const std::size_t kMostRecorded = 64;

struct recorded {
    DWORD volume, index_high, index_low;
};

// The value of the folder: its identity, so that no second name of it
// (a link above it, another case) reads another record.
bool value_name(HANDLE folder, std::wstring& name) {
    const ntfile::identity id = ntfile::identity_of(folder);
    if (!id.known) return false;
    static const wchar_t digits[] = L"0123456789abcdef";
    name.clear();
    for (const DWORD part : {id.volume, id.index_high, id.index_low}) {
        if (!name.empty()) name += L'-';
        for (int shift = 28; shift >= 0; shift -= 4) name += digits[(part >> shift) & 15];
    }
    return true;
}

cs_mutex& record_lock() {
    static cs_mutex lock;
    return lock;
}

struct key_closer {
    HKEY key;
    ~key_closer() {
        if (key) RegCloseKey(key);
    }
};

std::vector<recorded> read_record(HKEY key, const std::wstring& name) {
    std::vector<recorded> out(kMostRecorded);
    DWORD type = 0, size = static_cast<DWORD>(out.size() * sizeof(recorded));
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY)
        size = 0;
    out.resize(size / sizeof(recorded));
    return out;
}

bool same(const recorded& r, const ntfile::identity& id) {
    return r.volume == id.volume && r.index_high == id.index_high && r.index_low == id.index_low;
}

// Adds (add) or takes out the identity of entry in the record of folder.
void change_record(HANDLE folder, HANDLE entry, bool add) {
    std::wstring name;
    const ntfile::identity id = ntfile::identity_of(entry);
    if (!id.known || !value_name(folder, name)) return;
    cs_guard guard(&record_lock());
    key_closer key{nullptr};
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRecordKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | kRecordView,
                        nullptr, &key.key, nullptr) != ERROR_SUCCESS)
        return;
    std::vector<recorded> list = read_record(key.key, name);
    for (std::size_t i = list.size(); i-- > 0;)
        if (same(list[i], id)) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    if (add) {
        if (list.size() >= kMostRecorded) list.erase(list.begin());
        list.push_back(recorded{id.volume, id.index_high, id.index_low});
    }
    if (list.empty())
        RegDeleteValueW(key.key, name.c_str());
    else
        RegSetValueExW(key.key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(list.data()),
                       static_cast<DWORD>(list.size() * sizeof(recorded)));
}

}  // namespace

void record_own(HANDLE folder, HANDLE made) { change_record(folder, made, true); }

void forget_own(HANDLE folder, HANDLE entry) { change_record(folder, entry, false); }

bool is_own(HANDLE folder, HANDLE entry) {
    std::wstring name;
    const ntfile::identity id = ntfile::identity_of(entry);
    if (!id.known || !value_name(folder, name)) return false;
    cs_guard guard(&record_lock());
    key_closer key{nullptr};
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRecordKey, 0, KEY_QUERY_VALUE | kRecordView, &key.key) != ERROR_SUCCESS)
        return false;
    for (const recorded& r : read_record(key.key, name))
        if (same(r, id)) return true;
    return false;
}

}  // namespace util
