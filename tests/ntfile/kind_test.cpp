// What an entry is, from its handle and its folder's listing.
#include "ntfile/ntfile.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// The one rule by which entries are held, entered and removed. Wine makes no
// junctions and shows a link only in the listing, so the cases where the
// handle and the listing disagree are checked here.
TEST(EntryKind, FromTheHandleAndTheListing) {
    using ntfile::entry_kind;
    const DWORD dir = FILE_ATTRIBUTE_DIRECTORY, link = FILE_ATTRIBUTE_REPARSE_POINT, none = INVALID_FILE_ATTRIBUTES;
    const struct {
        DWORD by_handle, listed;
        entry_kind kind;
    } cases[] = {
        {dir, dir, entry_kind::folder},
        {dir | FILE_ATTRIBUTE_READONLY, dir, entry_kind::folder},
        {dir | link, dir | link, entry_kind::link},  // a junction on Windows
        {dir, dir | link, entry_kind::link},         // a Unix link under Wine: its target by the handle
        {dir | link, dir, entry_kind::link},         // turned into one after the listing
        {link, link, entry_kind::link},              // a file link
        {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE, entry_kind::file},
        {dir, FILE_ATTRIBUTE_ARCHIVE, entry_kind::file},  // a folder needs both
        {FILE_ATTRIBUTE_ARCHIVE, dir, entry_kind::file},
        {dir, none, entry_kind::unknown},  // not listed: never taken on the handle's word
        {none, dir, entry_kind::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ntfile::kind_of(c.by_handle, c.listed), c.kind) << std::hex << c.by_handle << " " << c.listed;
}

}  // namespace
