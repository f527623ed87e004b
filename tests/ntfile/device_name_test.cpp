// The one device rule of the names the installer and the download kit make.
#include "ntfile/ntfile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every form the system takes for a device: the name up to its first dot or
// colon, blanks before them dropped, in any case; COM and LPT with the
// superscript digits one to three as well (Wine does not, so its own call
// cannot serve as the reference here).
TEST(DeviceName, EveryFormTheSystemTakesForADevice) {
    const wchar_t* const devices[] = {
        L"CON",
        L"nul",
        L"Aux.txt",
        L"prn.tar.gz",
        L"com1 .t",
        L"NUL .exe",
        L"con  .x",
        L"nul ",
        L"NUL:stream",
        L"com9",
        L"LPT1.log",
        L"COM\u00B9",
        L"com\u00B2.txt",
        L"lpt\u00B3 .x",
        L"CONIN$",
        L"conout$.txt",
    };
    const wchar_t* const others[] = {
        L"COM0",
        L"LPT\u2074",  // the superscript four is no device digit
        L"COM10",
        L"CONSOLE",
        L"NULL",
        L" NUL",  // blanks before the name stay part of it
        L"com1 x.t",
        L"AUX1",
        L"",
        L".nul",
        L"file.con",
    };
    for (const wchar_t* name : devices) EXPECT_TRUE(ntfile::is_device_name(name)) << name;
    for (const wchar_t* name : others) EXPECT_FALSE(ntfile::is_device_name(name)) << name;
}

}  // namespace
