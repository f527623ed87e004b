#include "names.h"

namespace {
// Shared with the setup queue's name ("Setup_" + this).
const char kInstallerGuid[] = "{7C1E5B2A-93D4-4F6E-A8B1-2D0C9E4F7A36}";
}  // namespace

std::string GetInstanceMutexName() { return std::string("Guid_") + kInstallerGuid; }

std::string GetProductMutexName() { return "zelmora_5B9D2E47-A1C3-4F86-9E0B-7D24C6A8F153"; }

std::string GetSetupDownloadUrl() {
    return "http://download.kavro.com/download/zelmora/setups/Zelmora_setup.exe";
}

std::string GetProductExeName() { return "zelmora.exe"; }

std::string GetProductFolderName() { return "Kavro Zelmora"; }

std::wstring GetDownloadFolderName() { return L"Kavro Zelmora Download"; }
