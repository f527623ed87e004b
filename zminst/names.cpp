#include "names.h"

#include "ipc/ipc_manager.h"

// The setup queue's braced GUID, after its "Setup_".
std::string GetInstanceMutexName() { return "Guid_" + GetSetupQueueName().substr(6); }

std::string GetSetupDownloadUrl() {
    return "http://download.kavro.com/download/zelmora/setups/Zelmora_setup.exe";
}

std::string GetProductExeName() { return "zelmora.exe"; }

std::string GetProductFolderName() { return "Kavro Zelmora"; }

std::wstring GetDownloadFolderName() { return L"Kavro Zelmora Download"; }
