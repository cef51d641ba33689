# The headers a host program includes, installed alike by the host's and
# the DOS kit's install rules into include/musiclib/.
set(MUSICLIB_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/musiclib)
install(FILES
  ${PROJECT_SOURCE_DIR}/lib/api/c/musiclib.h
  ${PROJECT_SOURCE_DIR}/lib/api/basic/musiclib_basic.h
  DESTINATION ${MUSICLIB_INCLUDE_DIR})
# The binding of the resident program MUSICRES (on the host: musiclib.h).
install(FILES
  ${PROJECT_SOURCE_DIR}/lib/api/resident/musicres.h
  ${PROJECT_SOURCE_DIR}/lib/api/resident/musicres_functions.h
  DESTINATION ${MUSICLIB_INCLUDE_DIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/lib/platform/host.h
  ${PROJECT_SOURCE_DIR}/lib/platform/far_address.h
  ${PROJECT_SOURCE_DIR}/lib/platform/platform.h
  ${PROJECT_SOURCE_DIR}/lib/platform/command_tail.h
  ${PROJECT_SOURCE_DIR}/lib/platform/far_memory.h
  DESTINATION ${MUSICLIB_INCLUDE_DIR}/platform)
