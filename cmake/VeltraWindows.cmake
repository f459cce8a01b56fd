# The Windows programs' libraries: static wxWidgets (MSW), libcurl, OpenSSL,
# zstd and libpng built by scripts/windows-deps.sh, zlib from libz-mingw-w64-dev,
# and msgpack-c's headers. Included by the top-level CMakeLists.txt for
# Windows builds; defines what the Linux build finds with find_package.
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
#         -DVELTRA_WINDOWS_DEPS="$(scripts/windows-deps.sh | tail -n1)"

set(VELTRA_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows libraries (printed by scripts/windows-deps.sh)")
if(NOT CMAKE_CROSSCOMPILING AND NOT VELTRA_WINDOWS_DEPS)
  # Built on Windows itself (MSYS2, vcpkg): the system's packages.
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  add_compile_definitions(UNICODE _UNICODE NOMINMAX)
  return()
endif()
if(NOT EXISTS "${VELTRA_WINDOWS_DEPS}/bin/wx-config")
  message(FATAL_ERROR "VELTRA_WINDOWS_DEPS must name the prefix scripts/windows-deps.sh printed "
                      "(no wx-config in '${VELTRA_WINDOWS_DEPS}')")
endif()

# Libraries are looked for below the prefix too (the toolchain file limits
# the search to the mingw-w64 folders; wxWidgets' finder checks every -l
# library wx-config names).
list(APPEND CMAKE_FIND_ROOT_PATH "${VELTRA_WINDOWS_DEPS}")

# wxWidgets: its finder asks wx-config when cross-compiling.
set(wxWidgets_CONFIG_EXECUTABLE "${VELTRA_WINDOWS_DEPS}/bin/wx-config" CACHE FILEPATH "" FORCE)

# wx-config's libraries make every program a window program
# (-mwindows); launcher and updater are (WIN32_EXECUTABLE), veltractl, the
# stand-in game and the tests are console programs. Called after the
# toolkit's finder.
macro(veltra_wx_console_programs)
  list(FILTER wxWidgets_LIBRARIES EXCLUDE REGEX "^-mwindows$|^-Wl,--subsystem,windows$")
endmacro()

# The static libraries of OpenSSL and libcurl with the Windows libraries they
# need wherever they link.
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION "${VELTRA_WINDOWS_DEPS}/lib/libcrypto.a"
  INTERFACE_INCLUDE_DIRECTORIES "${VELTRA_WINDOWS_DEPS}/include"
  INTERFACE_LINK_LIBRARIES "crypt32;ws2_32;bcrypt;user32;advapi32")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION "${VELTRA_WINDOWS_DEPS}/lib/libssl.a"
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${VELTRA_WINDOWS_DEPS}/lib/libcurl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${VELTRA_WINDOWS_DEPS}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;z;ws2_32;crypt32;bcrypt;iphlpapi")

add_library(Veltra::zstd STATIC IMPORTED GLOBAL)
set_target_properties(Veltra::zstd PROPERTIES
  IMPORTED_LOCATION "${VELTRA_WINDOWS_DEPS}/lib/libzstd.a"
  INTERFACE_INCLUDE_DIRECTORIES "${VELTRA_WINDOWS_DEPS}/include")

# msgpack-c's C++ API is headers only and the same for every target; only
# its own headers are exposed (the rest of /usr/include is the build
# machine's C library, which must not shadow mingw-w64's).
set(VELTRA_MSGPACK_HEADERS ${CMAKE_BINARY_DIR}/msgpack-include)
file(MAKE_DIRECTORY ${VELTRA_MSGPACK_HEADERS})
file(CREATE_LINK /usr/include/msgpack.hpp ${VELTRA_MSGPACK_HEADERS}/msgpack.hpp SYMBOLIC)
file(CREATE_LINK /usr/include/msgpack ${VELTRA_MSGPACK_HEADERS}/msgpack SYMBOLIC)
set(MSGPACK_INCLUDE_DIR ${VELTRA_MSGPACK_HEADERS} CACHE PATH "" FORCE)

# Every program is a GUI or console program of its own (see the targets);
# the Windows headers only in their Unicode form, without min/max macros.
add_compile_definitions(UNICODE _UNICODE NOMINMAX)
