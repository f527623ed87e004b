# zm_check_page_tour(target ABSENT|PRESENT [extra files]): after target is
# built, tools/check_absent.py looks for the page tour (zminst/tour.cpp) in
# its program and the extra files: its entry points and the texts it reads
# and writes (not its source file's name: a program linked whole has none).
# The shipped program must carry none of it; the build that carries it
# checks that the patterns still find it.
function(zm_check_page_tour target mode)
  set(present)
  if(mode STREQUAL "PRESENT")
    set(present --present)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/check_absent.py
            --objdump ${ZM_TRIPLET}-objdump ${present}
            --symbol "PageTour|page_tour"
            --text ZM_PAGE_TOUR --text .ready
            $<TARGET_FILE:${target}> ${ARGN}
    VERBATIM)
endfunction()
