# Toolchain for the 32-bit Windows pieces of Vexlink: Debian's i686 MinGW-w64 cross compiler, its
# resource compiler and dlltool. Used only by the external projects that vexlink/ and tests/vexlink/
# start; the host build never sees it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VEXLINK_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VEXLINK_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VEXLINK_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${VEXLINK_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${VEXLINK_MINGW_TRIPLET}-dlltool)

# Headers and libraries come from the cross sysroot only; programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VEXLINK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
