# Cross-compiles for 64-bit Windows with Debian's mingw-w64 toolchain:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The programs are linked statically (zlib and the C++ runtime included), so
# they run on a bare Windows; tests run them under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KWIL_MINGW_TRIPLET x86_64-w64-mingw32)

# The POSIX threading flavour: GoogleTest needs std::mutex, which the win32
# flavour of this compiler lacks. Static linking keeps the programs free of
# its DLL.
find_program(CMAKE_C_COMPILER NAMES ${KWIL_MINGW_TRIPLET}-gcc-posix ${KWIL_MINGW_TRIPLET}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${KWIL_MINGW_TRIPLET}-g++-posix ${KWIL_MINGW_TRIPLET}-g++)
# Stop here: without a cross compiler CMake would take the host's, and fail
# much later on a linker option the host does not know.
if(NOT CMAKE_C_COMPILER OR NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "No ${KWIL_MINGW_TRIPLET} compiler found: on Debian, "
                      "apt-get install g++-mingw-w64-x86-64 libz-mingw-w64-dev")
endif()
set(CMAKE_RC_COMPILER ${KWIL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KWIL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib's static archive, not the import library of its DLL.
find_library(ZLIB_LIBRARY NAMES libz.a PATHS /usr/${KWIL_MINGW_TRIPLET}/lib NO_DEFAULT_PATH)
if(NOT ZLIB_LIBRARY)
  message(FATAL_ERROR "No zlib for ${KWIL_MINGW_TRIPLET} (libz.a in /usr/${KWIL_MINGW_TRIPLET}/lib): "
                      "on Debian, apt-get install libz-mingw-w64-dev")
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The tests run under wine; without it they are built but not registered
# (tests/CMakeLists.txt says so).
find_program(KWIL_WINE NAMES wine wine64)
if(KWIL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KWIL_WINE})
endif()
