// Owners and access lists kept for util's security calls (Wine keeps none for
// files): while a store lives, what the code reads and sets through a handle
// comes from and goes to the store, keyed by the object's identity, so a test
// can give an object an owner and a list, and see which objects were set.
// An object the code makes with a descriptor in its create call holds that
// descriptor's owner and list from then on, as the system keeps it (made,
// not written). Objects never stored are read from the system.
#pragma once
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <map>
#include <string>
#include <vector>

#include "util/folder.h"
#include "util/seams.h"

namespace zm_test {

class security_store {
public:
    security_store() : previous_(util::seams::set_security_calls({&read, &write, &made})) { current() = this; }
    ~security_store() {
        util::seams::set_security_calls(previous_);
        current() = nullptr;
    }
    security_store(const security_store&) = delete;
    security_store& operator=(const security_store&) = delete;

    // The object's identity: volume serial number and file index, through
    // a handle on the entry itself.
    static std::wstring key(HANDLE object) {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(object, &info)) return L"?";
        return std::to_wstring(info.dwVolumeSerialNumber) + L":" + std::to_wstring(info.nFileIndexHigh) + L":" +
               std::to_wstring(info.nFileIndexLow);
    }
    static std::wstring key(const std::wstring& path) {
        const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr);
        if (h == INVALID_HANDLE_VALUE) return L"<missing>";
        const std::wstring k = key(h);
        CloseHandle(h);
        return k;
    }

    // Gives the object at path an owner ("O:...") and a list ("D:...").
    void put(const std::wstring& path, const std::wstring& owner, const std::wstring& dacl) {
        objects_[key(path)] = {owner, dacl};
    }
    // What the object holds, "O:...D:..."; empty when never stored.
    std::wstring get(const std::wstring& path) const {
        const auto it = objects_.find(key(path));
        return it == objects_.end() ? std::wstring() : normal(it->second.owner + it->second.dacl);
    }
    // sddl as the system writes it back, for comparing with get.
    static std::wstring normal(const std::wstring& sddl) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
            return L"<invalid>";
        const std::wstring r = text(sd, OWNER_SECURITY_INFORMATION) + text(sd, DACL_SECURITY_INFORMATION);
        LocalFree(sd);
        return r;
    }
    // The identities written, in order.
    std::vector<std::wstring> written;
    // The identities made with a descriptor, in order.
    std::vector<std::wstring> made_objects;
    // Every write fails with this code when it is not 0.
    DWORD fail_writes = 0;

private:
    struct entry {
        std::wstring owner, dacl;
    };

    static security_store*& current() {
        static security_store* store = nullptr;
        return store;
    }

    static std::wstring text(PSECURITY_DESCRIPTOR sd, SECURITY_INFORMATION part) {
        wchar_t* out = nullptr;
        if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, part, &out, nullptr))
            return L"<unconvertible>";
        std::wstring r = out;
        LocalFree(out);
        return r;
    }

    static DWORD read(HANDLE object, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR* sd) {
        const auto it = current()->objects_.find(key(object));
        if (it == current()->objects_.end())
            return GetSecurityInfo(object, SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr, sd);
        const std::wstring all = it->second.owner + it->second.dacl;
        return ConvertStringSecurityDescriptorToSecurityDescriptorW(all.c_str(), SDDL_REVISION_1, sd, nullptr)
                   ? 0
                   : GetLastError();
    }

    static DWORD write(HANDLE object, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR sd) {
        security_store& store = *current();
        const std::wstring k = key(object);
        store.written.push_back(k);
        if (store.fail_writes) return store.fail_writes;
        entry& e = store.objects_[k];
        if (parts & OWNER_SECURITY_INFORMATION) e.owner = text(sd, OWNER_SECURITY_INFORMATION);
        if (parts & DACL_SECURITY_INFORMATION) e.dacl = text(sd, DACL_SECURITY_INFORMATION);
        return 0;
    }

    static void made(HANDLE object, PSECURITY_DESCRIPTOR sd) {
        security_store& store = *current();
        const std::wstring k = key(object);
        store.made_objects.push_back(k);
        store.objects_[k] = {text(sd, OWNER_SECURITY_INFORMATION), text(sd, DACL_SECURITY_INFORMATION)};
    }

    util::seams::security_calls previous_;
    std::map<std::wstring, entry> objects_;
};

}  // namespace zm_test
