# musiclib_dos_image(TARGET NAME [EXE]): makes the executable TARGET the
# DOS program NAME.COM (tiny model, com.ld) or, with EXE, NAME.EXE (small
# model, exe.ld). The link writes an ELF file, NAME.COM.elf or
# NAME.EXE.elf, from which --gc-sections has dropped every section nothing
# refers to, and its link map, NAME.COM.map or NAME.EXE.map; objcopy then
# writes the program's own image (for an .EXE the MZ header is part of it:
# exe.ld lays it out). Used by the project's own DOS programs and by the
# installed kit's musiclib_add_dos_program; the linker scripts are beside
# this file.
set(MUSICLIB_DOS_SCRIPTS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(musiclib_dos_image target name)
  cmake_parse_arguments(IMAGE "EXE" "" "" ${ARGN})
  if(IMAGE_EXE)
    set(script ${MUSICLIB_DOS_SCRIPTS_DIR}/exe.ld)
    set(suffix .EXE)
  else()
    set(script ${MUSICLIB_DOS_SCRIPTS_DIR}/com.ld)
    set(suffix .COM)
  endif()
  set(image $<TARGET_FILE_DIR:${target}>/${name}${suffix})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} SUFFIX ${suffix}.elf LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE -Wl,-T,${script} -Wl,-Map,${image}.map)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${image}
    VERBATIM)
endfunction()
