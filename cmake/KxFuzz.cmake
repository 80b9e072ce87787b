# The fuzz build (KX_BUILD_FUZZ=ON, clang only): libFuzzer's instrumentation of the library.
#
# kx_fuzz_library(STATIC <static library> OBJECTS <object library>...) is called once, where the
# library is defined, with the static library the fuzz targets link and every object library it is
# made of:
#  - each object library gets coverage feedback (edges and comparisons) for every target that
#    links it. Only the fuzz targets and the static library are built by scripts/fuzz.sh: the
#    shared library, linked with --no-undefined, has no fuzzer runtime.
#  - kx_slot_fuzz_static is a second static library with the same interface, made of a copy of
#    all those objects in which only the slot table has coverage feedback, for the result-slot
#    target (fuzz/run_result_slots.cpp). Its queries are a fixed few: comparison tracing in the
#    query path (every field of every row, from four threads into libFuzzer's shared tables) took
#    about half of its time, and the query path's counters gave the fuzzer nothing to steer by.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KX_BUILD_FUZZ needs clang (CC=clang CXX=clang++)")
endif()

# The sources of the result-slot target's copy that keep their coverage feedback.
set(KX_SLOT_FUZZ_COVERED "/cpp/query/result_slots\\.cpp$")

# Sets the given properties of target to those of another, as they stand when called.
function(kx_copy_properties target like)
  foreach(prop ${ARGN})
    get_target_property(value ${like} ${prop})
    if(value)
      set_property(TARGET ${target} PROPERTY ${prop} "${value}")
    endif()
  endforeach()
endfunction()

# An object library of the given sources with the settings of another, as they stand before the
# fuzz build adds its own.
function(kx_copy_objects name like)
  add_library(${name} OBJECT ${ARGN})
  kx_copy_properties(${name} ${like} INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
endfunction()

function(kx_fuzz_library)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "STATIC" "OBJECTS")
  set(copies)
  foreach(objects ${arg_OBJECTS})
    get_target_property(sources ${objects} SOURCES)
    set(covered ${sources})
    list(FILTER covered INCLUDE REGEX "${KX_SLOT_FUZZ_COVERED}")
    list(FILTER sources EXCLUDE REGEX "${KX_SLOT_FUZZ_COVERED}")
    if(sources)
      kx_copy_objects(${objects}_slot_fuzz ${objects} ${sources})
      list(APPEND copies ${objects}_slot_fuzz)
    endif()
    if(covered)
      kx_copy_objects(${objects}_slot_fuzz_covered ${objects} ${covered})
      target_compile_options(${objects}_slot_fuzz_covered PRIVATE -fsanitize=fuzzer-no-link)
      list(APPEND copies ${objects}_slot_fuzz_covered)
    endif()
    target_compile_options(${objects} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()

  set(copy_objects)
  foreach(copy ${copies})
    list(APPEND copy_objects $<TARGET_OBJECTS:${copy}>)
  endforeach()
  add_library(kx_slot_fuzz_static STATIC ${copy_objects})
  kx_copy_properties(kx_slot_fuzz_static ${arg_STATIC} INTERFACE_INCLUDE_DIRECTORIES INTERFACE_LINK_LIBRARIES)
endfunction()
