# Code generation of the shipped 32-bit build that Boost's build does not
# share (kept out of flags.cmake, whose text keys the Boost build; Boost's
# compiled libraries include no Asio). No jump tables: each table is an array
# of addresses in .rdata with a base relocation per entry, longer than the
# compares it replaces at this size. Asio identifies its services by a static
# id of their own instead of their typeid, so no type_info object and name
# per service. Every unit of the build gets both: each one that sees Asio
# must see the same service ids.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-fno-jump-tables>)
  add_compile_definitions(BOOST_ASIO_NO_TYPEID)
endif()
