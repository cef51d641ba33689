# What `cmake --install build-dos` puts where (under CMAKE_INSTALL_PREFIX),
# the kit a real-mode DOS program of one's own builds on:
#   lib/dos/      libmusiclib.a, libmusiclib_basic.a (the two flavours),
#                 libmusiclib_dos.a (start-up, DOS and BIOS services,
#                 timer interrupt entry, run-time routines)
#   include/musiclib/          musiclib.h, musiclib_basic.h,
#                              platform/host.h, platform/far_address.h,
#                              platform/platform.h, platform/far_memory.h,
#                              platform/command_tail.h,
#                              platform/dos/far_memory_dos.h
#   share/musiclib/dos/        toolchain.cmake, com.ld and exe.ld (the
#                              linker scripts), dos_image.cmake
#   lib/dos/cmake/musiclib/    the CMake package: find_package(musiclib)
#                              in a project configured with the toolchain
#                              file gives musiclib::musiclib,
#                              musiclib::musiclib_basic, musiclib::dos and
#                              musiclib_add_dos_program
# The libraries have a folder of their own, so that the kit and the host's
# installed copy may share a prefix.
include(CMakePackageConfigHelpers)

set(MUSICLIB_DOS_LIBDIR ${CMAKE_INSTALL_LIBDIR}/dos)
set(MUSICLIB_DOS_CMAKE_DIR ${MUSICLIB_DOS_LIBDIR}/cmake/musiclib)
set(MUSICLIB_DOS_SHARE_DIR ${CMAKE_INSTALL_DATAROOTDIR}/musiclib/dos)

install(TARGETS musiclib musiclib_basic platform_dos
  EXPORT musiclibDosTargets
  ARCHIVE DESTINATION ${MUSICLIB_DOS_LIBDIR})
include(${CMAKE_CURRENT_LIST_DIR}/install_headers.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/lib/platform/dos/far_memory_dos.h
  DESTINATION ${MUSICLIB_INCLUDE_DIR}/platform/dos)

# The toolchain file and the linker script beside it; kit.cmake tells the
# toolchain file where the package of its own prefix is.
file(RELATIVE_PATH MUSICLIB_DOS_SHARE_TO_CMAKE
  ${CMAKE_INSTALL_PREFIX}/${MUSICLIB_DOS_SHARE_DIR} ${CMAKE_INSTALL_PREFIX}/${MUSICLIB_DOS_CMAKE_DIR})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/kit.cmake
  "# The DOS kit's CMake package, found from this installed toolchain file.\n"
  "set(musiclib_DIR \"\${CMAKE_CURRENT_LIST_DIR}/${MUSICLIB_DOS_SHARE_TO_CMAKE}\" CACHE PATH \"\")\n")
install(FILES
  ${PROJECT_SOURCE_DIR}/lib/platform/dos/toolchain.cmake
  ${PROJECT_SOURCE_DIR}/lib/platform/dos/com.ld
  ${PROJECT_SOURCE_DIR}/lib/platform/dos/exe.ld
  ${PROJECT_SOURCE_DIR}/lib/platform/dos/dos_image.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kit.cmake
  DESTINATION ${MUSICLIB_DOS_SHARE_DIR})

install(EXPORT musiclibDosTargets FILE musiclibTargets.cmake NAMESPACE musiclib::
  DESTINATION ${MUSICLIB_DOS_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/musiclibDosConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/musiclibConfig.cmake
  INSTALL_DESTINATION ${MUSICLIB_DOS_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/musiclibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/musiclibConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/musiclibConfigVersion.cmake
  DESTINATION ${MUSICLIB_DOS_CMAKE_DIR})
