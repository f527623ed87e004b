// The in-memory ini reader against the stream-based one of Boost.PropertyTree
// whose rules it keeps: the same tree, or a failure on the same line.
#include "zminst/ini_text.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/property_tree/ini_parser.hpp>
#include <gtest/gtest.h>

namespace {

using boost::property_tree::ptree;

// The tree as one text: each entry's key, data and children in order.
std::string dump(const ptree& tree) {
    std::string out;
    for (const auto& entry : tree) {
        // Each entry becomes "<key=data", then its children's dump, then ">": a section "RollBack"
        // with no data holding File_1=C:\a gives "<RollBack=<File_1=C:\a>>", so nesting and order
        // both show in one string.
        out += "<" + entry.first + "=" + entry.second.data();
        out += dump(entry.second) + ">";
    }
    return out;
}

struct Case {
    const char* name;
    std::string text;
    const char* expected;  // the dump, or null when the text is refused
    unsigned long line;    // the refused line
};

// Every row is first checked against Boost's reader, so a row whose expectation that reader does
// not share fails as a wrong case rather than as a fault of the reader under test.
const Case kCases[] = {
    {"empty", "", "", 0},
    {"one section", "[RollBack]\nFile_1=C:\\a\nRege_1=SOFTWARE\\X\n",
     "<RollBack=<File_1=C:\\a><Rege_1=SOFTWARE\\X>>", 0},
    {"blanks trimmed, CRLF, no final newline",
     " \t[ RollBack ]\r\n  File_1 = C:\\a b \r\n\v\fFile_2=\r\n\r\nFile_3 =x",
     "<RollBack=<File_1=C:\\a b><File_2=><File_3=x>>", 0},
    {"comments", "; x\n# y\n[S]\n;k=v\n  #k=v\nk=v", "<S=<k=v>>", 0},
    {"split at the first '='", "[S]\nk==a=b\n", "<S=<k==a=b>>", 0},
    {"keys before any section", "top=1\n[S]\nk=v\n", "<top=1><S=<k=v>>", 0},
    {"section without keys dropped", "[A]\n[B]\nk=v\n[C]\n", "<B=<k=v>>", 0},
    {"text after ']' ignored", "[S] tail\nk=v\n", "<S=<k=v>>", 0},
    {"same key in two sections", "[A]\nk=1\n[B]\nk=2\n", "<A=<k=1>><B=<k=2>>", 0},
    {"empty section name", "[]\nk=v\n", "<=<k=v>>", 0},
    {"bytes above 127 kept", "[S]\nFile_1=C:\\\xc3\xa9\xa0\n", "<S=<File_1=C:\\\xc3\xa9\xa0>>", 0},
    {"no '='", "[S]\nk=v\njunk\n", nullptr, 3},
    {"nothing before '='", "[S]\n =v\n", nullptr, 2},
    {"unmatched '['", "\n[S\nk=v\n", nullptr, 2},
    {"duplicate section", "[S]\nk=v\n[S]\nj=w\n", nullptr, 3},
    {"duplicate key", "[S]\nk=v\n k =w\n", nullptr, 3},
    {"duplicate top-level key", "k=v\nk=w\n", nullptr, 2},
    {"section named like a top-level key", "k=v\n[k]\nj=w\n", nullptr, 2},
    {"a dropped section may come again", "[A]\n[A]\nk=v\n", "<A=<k=v>>", 0},
};

TEST(IniText, ReadsAsTheStreamReaderDoes) {
    for (const Case& c : kCases) {
        // All rows run inside one test, so the trace is what names the failing row.
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        ptree reference;
        bool reference_ok = true;
        // Stays 0 when Boost accepts, matching the 0 that accepting rows carry in their line
        // field.
        unsigned long reference_line = 0;
        try {
            boost::property_tree::ini_parser::read_ini(in, reference);
        } catch (const boost::property_tree::ini_parser_error& e) {
            reference_ok = false;
            // Boost numbers lines from 1: "[S]\nk=v\njunk\n" is refused at 3.
            reference_line = e.line();
        }
        // ASSERT ends the whole loop, since later rows would be judged against a table already
        // shown wrong.
        ASSERT_EQ(reference_ok, c.expected != nullptr) << "the case's own expectation is wrong";
        if (c.expected) {
            ASSERT_EQ(dump(reference), c.expected) << "the case's own expectation is wrong";
            EXPECT_EQ(dump(zminst::read_ini_text(c.text)), c.expected);
        } else {
            ASSERT_EQ(reference_line, c.line) << "the case's own expectation is wrong";
            try {
                zminst::read_ini_text(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.line) + ":"), std::string::npos)
                    << e.what();
            }
        }
    }
}

}  // namespace
