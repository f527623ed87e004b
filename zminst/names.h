// The installer's built-in names: mutexes, folders, files and the address of
// the setup program.
#pragma once
#include <string>

// The installer's own single-instance mutex: "Guid_" and the braced GUID that
// the setup queue's name carries too.
std::string GetInstanceMutexName();
// The product's instance mutex, GetProductMutexName, is in checks.h.
// The setup program on the maker's download server (plain HTTP).
std::string GetSetupDownloadUrl();
std::string GetProductExeName();
// The folder the product installs into, under the chosen parent folder.
std::string GetProductFolderName();
// The download folder under the user's temporary folder.
std::wstring GetDownloadFolderName();
