# One place for warnings and sanitizers; every target links ostrel_warnings.
add_library(ostrel_warnings INTERFACE)
target_compile_options(ostrel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  # Designated initializers name only the fields they set; the rest take their defaults.
  -Wno-missing-field-initializers)
if(OSTREL_WERROR)
  target_compile_options(ostrel_warnings INTERFACE -Werror)
  # GCC 12 at -O3 reports -Wrestrict on std::string built with operator+ where no copy overlaps
  # (GCC bug 105329, mended in GCC 13); with it as an error, a harmless line of string building
  # stops the Release build. It stays a warning there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(ostrel_warnings INTERFACE -Wno-error=restrict)
  endif()
endif()

if(OSTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT OSTREL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "OSTREL_FUZZ needs CMAKE_CXX_COMPILER=clang++ and no OSTREL_SANITIZE")
  endif()
  # The fuzz targets add -fsanitize=fuzzer themselves. -O1: faster runs, still readable traces.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined -O1)
  add_link_options(-fsanitize=address,undefined)
elseif(OSTREL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(OSTREL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT OSTREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OSTREL_SANITIZE must be empty, address or thread")
endif()

# ostrel_test(<name> LABEL <label> SOURCES ... LIBS ...): a GoogleTest executable registered with CTest.
function(ostrel_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock ostrel_warnings)
  gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABEL}" DISCOVERY_TIMEOUT 60)
endfunction()
