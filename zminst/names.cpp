#include "names.h"

#include "ipc/ipc_manager.h"

// The setup queue's braced GUID, after its "Setup_".
std::string GetInstanceMutexName() { return "Guid_" + GetSetupQueueName().substr(6); }

std::string GetProductExeName() { return "zelmora.exe"; }

std::string GetProductFolderName() { return "Kavro Zelmora"; }

std::wstring GetDownloadFolderName() { return L"Download"; }
