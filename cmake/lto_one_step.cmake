# zm_lto_one_step(target): the whole-program link of target (zm_link_whole)
# optimises everything in one step, without the partition file in between:
# GCC 12 for this target writes that one partition as an object it can fail
# to read back once the program grows ("cannot read LTO_section_decls"). The
# program is the same as with one partition. (Kept out of flags.cmake, whose
# text keys the Boost build.)
function(zm_lto_one_step target)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    target_link_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-flto-partition=none>)
  endif()
endfunction()
