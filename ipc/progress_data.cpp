/*
 * Turns one progress record into the archive's message bytes and back, giving damaged input as
 * std::runtime_error with the archive's text.
 */
#include "progress_data.h"

#include <stdexcept>

#include "util/archive.h"

namespace detail {

void decode_progress_data(progress_data& record, const std::string& bytes) {
    try {
        util::archive::load(bytes, record);
    } catch (const util::archive::archive_error& e) {
        throw std::runtime_error(e.what());
    }
}

std::string encode_progress_data(const progress_data& record) {
    return util::archive::save(record);
}

}  // namespace detail
