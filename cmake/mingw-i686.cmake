# 32-bit Windows cross build with MinGW-w64 (packages g++-mingw-w64-i686 and
# binutils-mingw-w64-i686). The default compiler names use the win32 thread
# model: with -static-libgcc -static-libstdc++ the results import only system
# DLLs (the posix variant would add a libwinpthread-1.dll dependency).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(JW_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${JW_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${JW_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${JW_MINGW_PREFIX}-windres)
set(CMAKE_AR ${JW_MINGW_PREFIX}-ar CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${JW_MINGW_PREFIX}-ranlib CACHE FILEPATH "ranlib")
set(CMAKE_OBJDUMP ${JW_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump")

set(CMAKE_FIND_ROOT_PATH /usr/${JW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

