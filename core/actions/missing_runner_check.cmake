# Plants one more kind into a copy of the action record and builds the per-kind dispatches against it
# (cmake -P, from CTest). Each build must fail and name its dispatch: one that compiles has a generic
# branch again, and a real new kind would compile there with nothing to run it.
#   -DHEADER=   the action record's header
#   -DPLANTED=  where the copy goes (an include folder the probe targets search first)
#   -DBUILD_DIR= the build tree
#   -DPROBES=   target:dispatch,target:dispatch... (the dispatch each target's build must name)
file(READ "${HEADER}" text)
set(variant_line "using Variant = std::variant<([^>]*)>;")
if(NOT text MATCHES "${variant_line}")
  message(FATAL_ERROR "no `${variant_line}` in ${HEADER}: the probe cannot plant a kind")
endif()
string(REGEX REPLACE "${variant_line}"
  "struct Planted {\n        friend bool operator==(const Planted&, const Planted&) = default;\n    };\n    using Variant = std::variant<\\1, Planted>;"
  text "${text}")
get_filename_component(folder "${PLANTED}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${PLANTED}" "${text}")

set(failures "")
string(REPLACE "," ";" probes "${PROBES}")
foreach(probe IN LISTS probes)
  string(REPLACE ":" ";" parts "${probe}")
  list(GET parts 0 target)
  list(GET parts 1 dispatch)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target "${target}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(result EQUAL 0)
    string(APPEND failures "${target}: a kind without its case compiled\n")
  elseif(NOT out MATCHES "${dispatch}\\(")
    string(APPEND failures "${target}: the build failed without naming ${dispatch}:\n${out}\n")
  else()
    message(STATUS "${target}: ${dispatch} refuses the planted kind")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
