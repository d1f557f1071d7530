if(VISTREL_SANITIZE AND VISTREL_TSAN)
  message(FATAL_ERROR "VISTREL_SANITIZE and VISTREL_TSAN cannot be combined")
endif()
if(VISTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VISTREL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# GCC 12's -Wmaybe-uninitialized misfires on std::variant moves once the sanitizers instrument the
# code at -O2; the release build keeps the warning.
if((VISTREL_SANITIZE OR VISTREL_TSAN) AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
