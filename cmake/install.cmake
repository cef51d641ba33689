# What `cmake --install` puts where (under CMAKE_INSTALL_PREFIX):
#   lib/          libmusiclib.a, libmusiclib_basic.a (the two flavours),
#                 libhostpc.a and libhostpc_main.a (the virtual PC, main()),
#                 libhostpc_memory_blocks.a (its DOS memory blocks)
#   include/musiclib/          musiclib.h, musiclib_basic.h,
#                              platform/host.h, platform/far_address.h,
#                              platform/platform.h,
#                              platform/command_tail.h,
#                              platform/far_memory.h
#   bin/          opl2play, opl3play, showc, showbas, mpu401play, hostpc,
#                 musiclib-fit (its page in share/man/man1)
#   lib/pkgconfig/             musiclib.pc, musiclib_basic.pc
#   share/man/    man1/hostpc.1, man3/musiclib.3
#   lib/cmake/musiclib/        the CMake package: find_package(musiclib)
#                              gives musiclib::musiclib,
#                              musiclib::musiclib_basic, musiclib::hostpc
#                              and musiclib::hostpc_main
include(CMakePackageConfigHelpers)

set(MUSICLIB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/musiclib)

install(TARGETS musiclib musiclib_basic hostpc hostpc_main hostpc_memory_blocks
  EXPORT musiclibTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
include(${CMAKE_CURRENT_LIST_DIR}/install_headers.cmake)
install(TARGETS opl2play opl3play showc showbas mpu401play hostpc_launcher
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/hostpc/launcher/hostpc.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/lib/api/c/musiclib.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

install(EXPORT musiclibTargets NAMESPACE musiclib:: DESTINATION ${MUSICLIB_CMAKE_DIR})
# The C++ run-time the libraries are built on: what the C++ compiler links
# beyond what the C compiler does (libstdc++ and libm with g++). The package
# adds it for a program linked by the C compiler.
set(MUSICLIB_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM MUSICLIB_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_DUPLICATES MUSICLIB_CXX_RUNTIME)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/musiclibConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/musiclibConfig.cmake
  INSTALL_DESTINATION ${MUSICLIB_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/musiclibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/musiclibConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/musiclibConfigVersion.cmake
  DESTINATION ${MUSICLIB_CMAKE_DIR})

# The prefix as seen from the .pc file's own folder, so the installed copy
# can be moved (or installed with --prefix) and still be found.
string(REGEX REPLACE "[^/]+" ".." MUSICLIB_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
foreach(flavour musiclib musiclib_basic)
  set(MUSICLIB_PC_FLAVOUR ${flavour})
  if(flavour STREQUAL musiclib)
    set(MUSICLIB_PC_WHAT "C-callable flavour")
  else()
    set(MUSICLIB_PC_WHAT "BASIC-callable flavour")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/musiclib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${flavour}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${flavour}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
