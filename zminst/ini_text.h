// Reads the text of an ini file into a property tree, line by line, with the
// rules of Boost.PropertyTree's ini reader: each line trimmed of blanks;
// empty lines and lines starting with ';' or '#' skipped; "[name]" opens a
// section; every other line is key=value, split at the first '='. Keys before
// the first section are top-level entries; a section without keys is dropped.
// Works on the bytes in memory, with no stream: the standard library's
// streams would bring their whole locale machinery into the installer.
#pragma once
#include <string>

#include <boost/property_tree/ptree.hpp>

namespace zminst {

// Throws std::runtime_error naming the line (counted from 1) when a line has
// no '=' or nothing before it, a '[' has no ']', or a section name, or a key
// within one section or at the top, occurs twice.
boost::property_tree::ptree read_ini_text(const std::string& text);

}  // namespace zminst
