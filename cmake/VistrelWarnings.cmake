# Warnings in our own code; third-party headers come in as SYSTEM includes.
# -Wnull-dereference is left out: with GCC 12 it fires on libstdc++ internals at -O2 (false positives).
#
# They are errors only where asked (scripts/test turns VISTREL_WERROR on): a user's or packager's
# build with another compiler release must never stop on a warning that release added.
option(VISTREL_WERROR "Treat warnings in the program's own code as errors" OFF)
add_library(vistrel_warnings INTERFACE)
target_compile_options(vistrel_warnings INTERFACE
  -Wall -Wextra -Wpedantic $<$<BOOL:${VISTREL_WERROR}>:-Werror>
  -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wconversion -Wsign-conversion -Wdouble-promotion -Wformat=2
  -Wimplicit-fallthrough -Wmisleading-indentation
  $<$<CXX_COMPILER_ID:GNU>:-Wduplicated-cond -Wduplicated-branches -Wlogical-op -Wuseless-cast>)
