# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
#   cmake --preset windows && cmake --build --preset windows
# gives build/windows/objhist.exe, a console program that needs no DLL beyond
# those of Windows itself (the C and C++ runtimes are linked in statically).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(objhist_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${objhist_mingw_triple}-gcc)
set(CMAKE_CXX_COMPILER ${objhist_mingw_triple}-g++)
set(CMAKE_RC_COMPILER ${objhist_mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${objhist_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Lets CMake run the built tool (e.g. from a test) through wine64.
find_program(OBJHIST_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT OBJHIST_WINE64)
  find_program(OBJHIST_WINE64 NAMES wine64 wine)
endif()
if(OBJHIST_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OBJHIST_WINE64})
endif()
