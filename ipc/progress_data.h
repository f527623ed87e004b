// The progress record the setup program sends over the named queue.
#pragma once
#include <cstdint>
#include <string>

struct progress_data {
    std::int32_t type = 0;   // 0 process id, 1..3 stage percentages, 4 complete
    std::int32_t value = 0;
    std::string text;

    template <class Ar>
    void serialize(Ar& ar) {
        ar & type;
        ar & value;
        ar & text;
    }
};

namespace detail {

// Reads one record from a received message; the bytes after it are ignored.
// A damaged message raises std::runtime_error with the archive's text.
void decode_progress_data(progress_data& record, const std::string& bytes);

// The message bytes of one record.
std::string encode_progress_data(const progress_data& record);

}  // namespace detail
