// The installer's settings in the test programs: changeable, so that a test
// can point the installer at its own loopback server and test publisher.
#pragma once
#include <string>

namespace zm_test {
void SetSetupUrl(const std::string& address);
void SetExpectedPublisher(const std::wstring& publisher);
}  // namespace zm_test
