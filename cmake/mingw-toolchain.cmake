# Cross-compiles for Windows x86-64 with MinGW-w64 (posix threads: the win32 thread
# model has no std::mutex).
#
# AGENT_MINGW_DEPS names the prefix that scripts/windows-deps fills with OpenSSL,
# libjpeg-turbo and usrsctp built for MinGW (scripts/build-windows always passes it;
# default: ~/.cache/remote-agent/mingw-deps).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT AGENT_MINGW_DEPS)
  set(AGENT_MINGW_DEPS $ENV{HOME}/.cache/remote-agent/mingw-deps)
endif()
set(AGENT_MINGW_DEPS ${AGENT_MINGW_DEPS} CACHE PATH "Prefix of the libraries built for MinGW")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AGENT_MINGW_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${AGENT_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the MinGW prefix, never the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} ${AGENT_MINGW_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Boost is header-only for us and the same for every target, but /usr/include holds
# the host's C library headers too: MinGW sees Boost through a folder linking only it.
set(_agent_boost ${AGENT_MINGW_DEPS}/boost-include)
if(NOT EXISTS ${_agent_boost}/boost)
  file(MAKE_DIRECTORY ${_agent_boost})
  file(CREATE_LINK /usr/include/boost ${_agent_boost}/boost SYMBOLIC)
endif()
# On Linux Boost sits on the compiler's default path, and some modules rely on that.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${_agent_boost})
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR ${_agent_boost} CACHE PATH "Boost headers for MinGW")

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${AGENT_MINGW_DEPS})

# One static executable; the system libraries every module may need come last on every
# link line (Winsock for Asio and usrsctp, crypt32 and bcrypt for OpenSSL).
set(CMAKE_CXX_STANDARD_LIBRARIES
    "-lws2_32 -lmswsock -liphlpapi -lcrypt32 -lbcrypt -luser32 -lgdi32 -ladvapi32")
set(CMAKE_C_STANDARD_LIBRARIES "${CMAKE_CXX_STANDARD_LIBRARIES}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# MinGW's g++ 12 inlines std::variant and std::string differently from the Linux one and
# then reports uninitialised reads and overlapping copies that cannot happen.
set(CMAKE_CXX_FLAGS_INIT "-Wno-maybe-uninitialized -Wno-restrict")
