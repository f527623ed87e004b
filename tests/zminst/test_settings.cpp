#include "test_settings.h"

#include "names.h"

namespace {
// Unreachable by default: a test that downloads sets its own server.
std::string g_url = "http://127.0.0.1:9/download/zelmora/setups/Zelmora_setup.exe";
std::wstring g_publisher;
}  // namespace

std::string GetSetupDownloadUrl() { return g_url; }
std::wstring GetExpectedPublisher() { return g_publisher; }

namespace zm_test {
void SetSetupUrl(const std::string& address) { g_url = address; }
void SetExpectedPublisher(const std::wstring& publisher) { g_publisher = publisher; }
}  // namespace zm_test
