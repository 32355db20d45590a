# Finds NTL, the number theory library, and defines the imported target
# NTL::NTL, which carries GMP and the thread library NTL is built against.
# Debian's libntl-dev ships neither a pkg-config nor a CMake package file.

find_path(NTL_INCLUDE_DIR NAMES NTL/ZZX.h)
find_library(NTL_LIBRARY NAMES ntl)
find_library(NTL_GMP_LIBRARY NAMES gmp)
find_package(Threads QUIET)

if(NTL_INCLUDE_DIR AND EXISTS "${NTL_INCLUDE_DIR}/NTL/version.h")
  file(STRINGS "${NTL_INCLUDE_DIR}/NTL/version.h" _ntl_version_line
       REGEX "^#define NTL_VERSION +\"[^\"]+\"")
  string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" NTL_VERSION "${_ntl_version_line}")
  unset(_ntl_version_line)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(NTL
  REQUIRED_VARS NTL_LIBRARY NTL_INCLUDE_DIR NTL_GMP_LIBRARY Threads_FOUND
  VERSION_VAR NTL_VERSION
  REASON_FAILURE_MESSAGE
    "NTL and GMP are needed: on Debian, install the packages libntl-dev and libgmp-dev (apt-get install libntl-dev libgmp-dev).")

if(NTL_FOUND AND NOT TARGET NTL::NTL)
  add_library(NTL::NTL UNKNOWN IMPORTED)
  set_target_properties(NTL::NTL PROPERTIES
    IMPORTED_LOCATION "${NTL_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${NTL_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${NTL_GMP_LIBRARY};Threads::Threads")
endif()

mark_as_advanced(NTL_INCLUDE_DIR NTL_LIBRARY NTL_GMP_LIBRARY)
