/*
 * Produces identifiers for the hits. One is a random UUID text, changed to upper case or stripped
 * of dashes on request. The other is a machine id: the registry's MachineGuid, or else text built
 * from CPUID.
 */
#include "tracking/identity.h"

#include <algorithm>
#include <cctype>

#include <cpuid.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "util/format.h"
#include "util/registry.h"

namespace util {

std::string make_guid(bool upper, bool keep_dashes) {
    boost::uuids::random_generator generator;
    std::string text = boost::uuids::to_string(generator());
    if (upper)
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Erase-remove drops every dash, so the 36 characters shrink to 32 hex digits.
    if (!keep_dashes) text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

}  // namespace util

namespace googleanalytics {
namespace detail {

std::string processor_id() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    // Leaf 0's EAX is the highest standard leaf, so below 1 there is no leaf 1 to ask for.
    if (eax < 1) return "unknown";
    __cpuid(1, eax, ebx, ecx, edx);
    // EDX comes first, then EAX, each as 8 upper-case hex digits: 16 characters in all.
    return util::format("%08X%08X", edx, eax);
}

}  // namespace detail

std::string get_machine_id() {
    std::string id = util::registry(true).get_string(
        std::string("SOFTWARE\\Microsoft\\Cryptography"), std::string("MachineGuid"),
        HKEY_LOCAL_MACHINE);
    // An empty MachineGuid text selects the processor id.
    return id.empty() ? detail::processor_id() : id;
}

}  // namespace googleanalytics
