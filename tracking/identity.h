// What identifies a machine and an event in the hits.
#pragma once
#include <string>

namespace util {

// A random UUID as 36-character text (8-4-4-4-12), optionally upper case and
// optionally without its dashes.
std::string make_guid(bool upper, bool keep_dashes);

}  // namespace util

namespace googleanalytics {

// The system's "MachineGuid" (64-bit registry view); without it, the
// processor's feature flags and signature; "unknown" when neither is there.
std::string get_machine_id();

namespace detail {
// "%08X%08X" of CPUID leaf 1's EDX and EAX, or "unknown".
std::string processor_id();
}  // namespace detail

}  // namespace googleanalytics
