# zm_check_symbols(target [REQUIRE symbol...] [UNEXPORTED name...]): fails the
# build of target when its linked program lacks one of the required symbols
# (demangled, as nm -C prints them) or exports one of the given names.
function(zm_check_symbols target)
  cmake_parse_arguments(S "" "" "REQUIRE;UNEXPORTED" ${ARGN})
  set(args)
  foreach(s IN LISTS S_REQUIRE)
    list(APPEND args --require "${s}")
  endforeach()
  foreach(s IN LISTS S_UNEXPORTED)
    list(APPEND args --unexported "${s}")
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/check_symbols.py
            --nm ${ZM_TRIPLET}-nm --objdump ${ZM_TRIPLET}-objdump ${args} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# zm_check_no_locale(target): fails the build of target when its linked
# program (with its symbols, before stripping) holds any member of the C++
# runtime's locale machinery: std::locale, its facets (ctype, codecvt,
# numpunct, num_get, money, time, collate, messages and their caches) or
# std::ios_base. One use anywhere brings nearly all of it (about 560 KB of the
# shipped program): a stream, std::regex, Boost.Filesystem's path, a
# std::to_string of a floating-point value... (README, "Figures and goals").
set(ZM_LOCALE_PATTERN
  "^((typeinfo|typeinfo name|vtable|guard variable|construction vtable) for )?std::(__cxx11::)?(locale\\b|ios_base\\b|(use|has)_facet<|(__)?(ctype|codecvt|numpunct|num_get|num_put|moneypunct|money_get|money_put|money_base|collate|messages|time_get|time_put|timepunct)\\w*(<|::))")
function(zm_check_no_locale target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/check_absent.py
            --objdump ${ZM_TRIPLET}-objdump --demangle --symbol "${ZM_LOCALE_PATTERN}"
            --why "It links the C++ runtime's locale machinery, about 560 KB: find what uses a stream, a std::locale or a facet (-Wl,-Map shows which member pulled it in; README, Figures and goals)."
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
