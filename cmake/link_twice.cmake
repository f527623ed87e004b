# zm_link_twice(target): the whole-program link of target (zm_link_whole) in
# two passes, so that only the C++ runtime's functions the program reaches
# keep their unwind entries, and with it the functions themselves; the link
# then checks the program's unwind table (tools/link_twice.py). The 32-bit
# build only: its unwind table is .eh_frame, which the default link script
# keeps whole; the 64-bit one unwinds through .pdata and is linked as it is.
# (Kept out of flags.cmake, whose text keys the Boost build.)
function(zm_link_twice target)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    set_property(TARGET ${target} PROPERTY ZM_LINK_TWICE ON)
    set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER
      python3 ${CMAKE_SOURCE_DIR}/tools/link_twice.py --objdump ${ZM_TRIPLET}-objdump --nm ${ZM_TRIPLET}-nm --)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/tools/link_twice.py)
  endif()
endfunction()
