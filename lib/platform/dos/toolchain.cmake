# Cross-compiling musiclib and its programs to real-mode DOS .COM programs
# with the host's own g++: -m16 makes 16-bit real-mode code for a 386 or
# later (32-bit operand and address prefixes where needed), freestanding,
# linked by com.ld into one 64 KB segment loaded at offset 0x100.
#
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=lib/platform/dos/toolchain.cmake
#
# Installed with the DOS kit (PREFIX/share/musiclib/dos/toolchain.cmake), it
# builds a program of one's own: find_package(musiclib) then finds the
# kit's package (kit.cmake, beside it).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(MUSICLIB_DOS ON CACHE BOOL "Build for real-mode DOS" FORCE)

set(dos_flags "-m16 -march=i386 -ffreestanding -fno-pic -fno-pie -fno-stack-protector")
string(APPEND dos_flags " -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections")
string(APPEND dos_flags " -mpreferred-stack-boundary=2 -malign-data=abi -DMUSICLIB_DOS")
# Inline variables (the operator offset table of fm/fm_tables.h) as plain
# weak symbols: as "unique" symbols, this static link resolved the
# references of the object whose copy it dropped to address 0.
string(APPEND dos_flags " -fno-gnu-unique")
set(CMAKE_C_FLAGS_INIT "${dos_flags}")
set(CMAKE_CXX_FLAGS_INIT "${dos_flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
# Size first: the whole program shares one segment with its data and stack.
# (CMake would append its own -O3 to a *_INIT value, so the flags are set.)
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "" FORCE)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "")
endif()
# The linker script (com.ld or exe.ld) comes with each program
# (musiclib_dos_image, dos_image.cmake).
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-m16 -static -nostdlib -no-pie -Wl,--nmagic -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments")
include(${CMAKE_CURRENT_LIST_DIR}/kit.cmake OPTIONAL)
