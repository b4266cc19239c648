# Compiler flags shared by every target of the project.

# __FILE__ names sources relative to the source tree (assertions, memory reports, messages), not
# by the build machine's path.
add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
# A compiler cache with a base folder hands the compiler the sources by their path from the build
# folder, which the map above does not match.
file(RELATIVE_PATH QUELTA_SOURCE_FROM_BUILD ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/$" "" QUELTA_SOURCE_FROM_BUILD "${QUELTA_SOURCE_FROM_BUILD}")
if(QUELTA_SOURCE_FROM_BUILD)
  add_compile_options("-fmacro-prefix-map=${QUELTA_SOURCE_FROM_BUILD}/=")
endif()

# Sanitizers apply to everything we compile, so that a report in any library fails the test run.
if(QUELTA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUELTA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUELTA_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# quelta_warnings(<target>): our own code compiles without warnings.
function(quelta_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  endif()
  if(QUELTA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
