# Parsing the standard library, Eigen, GoogleTest and the interpreter's headers
# is about half the compile time of a typical unit here, and every unit parses
# them again. A precompiled header per target (one shared by all the unit
# tests) parses them once; on two cores that is minutes of every cold build.
# The headers are only parsed earlier, so the code compiled is the same.
option(SARVEK_PRECOMPILE_HEADERS "Precompile the headers that most units include" ON)

set(SARVEK_STD_HEADERS <algorithm> <cmath> <cstddef> <cstdint> <limits> <optional> <span> <string>
    <string_view> <utility> <vector>)

function(sarvek_precompile target)
  if(SARVEK_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# Like sarvek_precompile, but reuses the precompiled header of another target
# with the same compile flags instead of making a new one.
function(sarvek_precompile_reuse target from)
  if(SARVEK_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

# ccache skips units compiled with a precompiled header unless it is told
# that the header's macros and time stamps may be trusted. Through the
# system's env, not CMake's: a pip build runs a CMake that is gone afterwards,
# and a launcher path that changes between runs would recompile everything.
find_program(SARVEK_ENV_PROGRAM env)
if(SARVEK_PRECOMPILE_HEADERS AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND SARVEK_ENV_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${SARVEK_ENV_PROGRAM}"
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
