// The installer's built-in names: mutexes, folders, files and the address of
// the setup program.
#pragma once
#include <windows.h>

#include <string>

// The registry view the product's 32-bit setup writes its keys in, and so
// the one the installed-version check reads, the snapshot lists, the
// rollback deletes in and the installer's language value lives in: the
// 32-bit view, on either build.
#ifdef _WIN64
constexpr REGSAM kSetupRegistryView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kSetupRegistryView = 0;
#endif

// The installer's own single-instance mutex: "Guid_" and the braced GUID that
// the setup queue's name carries too.
std::string GetInstanceMutexName();
// The product's instance mutex, GetProductMutexName, is in checks.h.
// Settings of the build: the setup program on the maker's download server
// (plain HTTP), and the publisher whose signature it must carry (SHA-256 of
// the signing key's public key, hex; several separated by ';'). They are
// defined by each program that links the installer (settings.cpp for the
// shipped one), not by the installer's library.
std::string GetSetupDownloadUrl();
std::wstring GetExpectedPublisher();
std::string GetProductExeName();
// The folder the product installs into, under the chosen parent folder.
std::string GetProductFolderName();
// The download folder in the shared data folder.
std::wstring GetDownloadFolderName();
