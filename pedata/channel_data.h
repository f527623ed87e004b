// The channel data of this installer copy: the record a packaging step
// appends to the executable, loaded once per process, its accessors, and its
// copy "channel.dat" in the shared data folder, which is read when the
// executable carries no block.
//
// An optional path names the executable to read in place of the running one;
// it is ANSI text and may be null or empty.
#pragma once
#include <cstdint>
#include <string>

struct PEExtendedData {
    std::int64_t number1 = 0;  // not used here
    std::int64_t number2 = 0;  // its low half is the channel number
    std::string string1;       // the thanks page's address: the second half
    std::string string2;       // and the first half
    std::string string3;       // not used here
    std::string string4;       // not used here

    template <class Ar>
    void serialize(Ar& ar) {
        ar & number1;
        ar & number2;
        ar & string1;
        ar & string2;
        ar & string3;
        ar & string4;
    }
};

// Loads the record from one archive into data, field by field; damage raises
// std::runtime_error with the archive's text, data keeping what was read.
void DeserializeChannelData(PEExtendedData& data, const std::string& payload);

// Loads the channel data on the first call: from the executable's block, else
// from "channel.dat". Found or not, the answer then stands until
// ResetChannelData; a load that fails on an error (the executable cannot be
// opened, the bytes are no valid archive) is tried again by the next call.
bool LoadChannelData(const char* path = nullptr);
bool HasChannelData(const char* path = nullptr);
// The low 32 bits of number2; 0 when there is no channel data.
int GetChannelNumber(const char* path = nullptr);
// string1 to string4 for index 1 to 4 (empty when nothing is loaded), else
// null. Valid until the next reset or load changes it.
const char* GetChannelString(unsigned index, const char* path = nullptr);
// Copies the executable's payload, unchecked, to "channel.dat". False when
// the executable has no block or the file cannot be written; an executable
// that cannot be opened or mapped raises boost::interprocess's exception.
bool ExportChannelData(const char* path = nullptr);
// Deletes "channel.dat" (renaming it to "channel.dat.old" when it cannot be
// deleted) and forgets the loaded data.
void ResetChannelData();

namespace detail {
// The full path of "channel.dat"; empty when the common application-data
// folder cannot be found, and then the file counts as missing.
std::wstring channel_file_path();
// Puts "channel.dat" at path instead (empty: back to the shared data folder),
// so tests keep away from the machine's shared folder.
void set_channel_file_path(const std::wstring& path);
}  // namespace detail
