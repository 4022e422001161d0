# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which has
# std::thread and std::mutex as Qt expects them; the default win32 model has not).
#
# ZVP_WINDOWS_PREFIX names the folder that scripts/windows fills with the libraries built for
# Windows (qt/, sodium/, chmlib/). Qt's build itself uses this file without it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZVP_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZVP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZVP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZVP_MINGW_TRIPLET}-windres)

# The toolchain file is read again inside every try_compile: the prefix has to come along.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZVP_WINDOWS_PREFIX)

# A ';' list: find_package silently finds nothing with a space-separated one.
set(CMAKE_FIND_ROOT_PATH /usr/${ZVP_MINGW_TRIPLET})
if(ZVP_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH
       ${ZVP_WINDOWS_PREFIX}/qt ${ZVP_WINDOWS_PREFIX}/sodium ${ZVP_WINDOWS_PREFIX}/chmlib)
  # Qt's tools (moc, rcc, uic) run on this machine: Debian's own Qt of the same version.
  set(QT_HOST_PATH /usr CACHE PATH "Qt for the build machine (its moc, rcc, uic)")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "CMake files of the build machine's Qt")
  # pkg-config looks only at the libraries built for Windows, never at this machine's.
  set(ENV{PKG_CONFIG_LIBDIR} ${ZVP_WINDOWS_PREFIX}/sodium/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Programs (the help compiler, python) are this machine's; libraries and headers Windows' only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
