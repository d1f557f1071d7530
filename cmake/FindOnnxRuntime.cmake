# Finds ONNX Runtime as scripts/setup lays it out: <cache>/onnxruntime-<version>/{lib,include}.
# Defines the imported target OnnxRuntime::OnnxRuntime.
set(_ort_version ${OnnxRuntime_FIND_VERSION})
if(NOT _ort_version)
  set(_ort_version 1.24.2)
endif()
set(_ort_hints)
if(DEFINED ENV{VISTREL_CACHE_DIR})
  list(APPEND _ort_hints $ENV{VISTREL_CACHE_DIR}/onnxruntime-${_ort_version})
endif()
if(DEFINED ENV{XDG_CACHE_HOME})
  list(APPEND _ort_hints $ENV{XDG_CACHE_HOME}/vistrel/onnxruntime-${_ort_version})
endif()
list(APPEND _ort_hints $ENV{HOME}/.cache/vistrel/onnxruntime-${_ort_version})

find_path(OnnxRuntime_INCLUDE_DIR onnxruntime_c_api.h HINTS ${_ort_hints} PATH_SUFFIXES include NO_DEFAULT_PATH)
find_library(OnnxRuntime_LIBRARY NAMES libonnxruntime.so.1 onnxruntime HINTS ${_ort_hints} PATH_SUFFIXES lib NO_DEFAULT_PATH)

if(OnnxRuntime_INCLUDE_DIR AND EXISTS ${OnnxRuntime_INCLUDE_DIR}/../VERSION)
  file(READ ${OnnxRuntime_INCLUDE_DIR}/../VERSION OnnxRuntime_VERSION)
  string(STRIP "${OnnxRuntime_VERSION}" OnnxRuntime_VERSION)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OnnxRuntime
  REQUIRED_VARS OnnxRuntime_LIBRARY OnnxRuntime_INCLUDE_DIR
  VERSION_VAR OnnxRuntime_VERSION)

if(OnnxRuntime_FOUND AND NOT TARGET OnnxRuntime::OnnxRuntime)
  add_library(OnnxRuntime::OnnxRuntime SHARED IMPORTED)
  set_target_properties(OnnxRuntime::OnnxRuntime PROPERTIES
    IMPORTED_LOCATION ${OnnxRuntime_LIBRARY}
    IMPORTED_SONAME libonnxruntime.so.1
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${OnnxRuntime_INCLUDE_DIR}
    INTERFACE_INCLUDE_DIRECTORIES ${OnnxRuntime_INCLUDE_DIR})
  get_filename_component(OnnxRuntime_LIBRARY_DIR ${OnnxRuntime_LIBRARY} DIRECTORY)
  # Binaries run straight from the build tree.
  set(CMAKE_BUILD_RPATH ${CMAKE_BUILD_RPATH} ${OnnxRuntime_LIBRARY_DIR})
  set(OnnxRuntime_LIBRARY_DIR ${OnnxRuntime_LIBRARY_DIR})
endif()
mark_as_advanced(OnnxRuntime_INCLUDE_DIR OnnxRuntime_LIBRARY)
