# The install test: `cmake --install` the build into a fresh prefix, check that each piece lands in
# its GNUInstallDirs place, build the example host against the installed package twice (CMake
# package and pkg-config), then publish the sample with the installed kxshm under a private key,
# run both hosts and the installed query tool against it, and remove the segments.
#
# Both hosts run without LD_LIBRARY_PATH: the CMake build records the library's directory, and
# the pkg-config build adds it as run path itself, as the README shows. The version is the same in
# the installed header, the pkg-config file, the CMake package, the manual page and what the
# installed tool reports.
#
# Arguments: BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR, CXX, LIBDIR, BINDIR, INCLUDEDIR, MANDIR,
# VERSION.
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")

macro(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(APPEND failures "${what} failed (${rc}):\n${out}${err}\n")
  endif()
endmacro()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f ${INCLUDEDIR}/KX_SHM0011/KX_SHM0011.h ${INCLUDEDIR}/KX_SHM0011/KX_SHMCOM.h
          ${INCLUDEDIR}/KX_SHM0011/KX_DEF.h ${LIBDIR}/libKX_SHM0011.so ${LIBDIR}/libKX_SHM0011.so.1
          ${BINDIR}/kxshm ${LIBDIR}/cmake/KX_SHM0011/KX_SHM0011Config.cmake
          ${LIBDIR}/cmake/KX_SHM0011/KX_SHM0011ConfigVersion.cmake ${LIBDIR}/pkgconfig/KX_SHM0011.pc
          ${LIBDIR}/libKX_SHM0011.so.${VERSION} ${MANDIR}/man1/kxshm.1)
  if(NOT EXISTS ${prefix}/${f})
    string(APPEND failures "not installed: ${f}\n")
  endif()
endforeach()

# One version everywhere.
file(STRINGS ${prefix}/${INCLUDEDIR}/KX_SHM0011/KX_SHM0011.h hdr REGEX "^#define KX_SHM0011_VERSION_")
string(REGEX REPLACE ".*MAJOR ([0-9]+).*MINOR ([0-9]+).*PATCH ([0-9]+).*" "\\1.\\2.\\3" hdrversion "${hdr}")
if(NOT hdrversion STREQUAL VERSION)
  string(APPEND failures "installed header says version ${hdrversion}, the project ${VERSION}\n")
endif()
file(STRINGS ${prefix}/${MANDIR}/man1/kxshm.1 manhead LIMIT_COUNT 1)
if(NOT manhead MATCHES "KX_SHM0011 ${VERSION}")
  string(APPEND failures "the manual page does not name version ${VERSION}: ${manhead}\n")
endif()

# The host through find_package(KX_SHM0011), asking for exactly this version.
run("configure the example host" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/host -B ${WORK_DIR}/host
    -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DKX_WANT_VERSION=${VERSION})
run("build the example host" ${CMAKE_COMMAND} --build ${WORK_DIR}/host)

# The same host through pkg-config.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs KX_SHM0011 RESULT_VARIABLE rc OUTPUT_VARIABLE pcflags
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  string(APPEND failures "pkg-config does not know KX_SHM0011\n")
endif()
execute_process(COMMAND pkg-config --modversion KX_SHM0011 OUTPUT_VARIABLE pcversion OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT pcversion STREQUAL VERSION)
  string(APPEND failures "pkg-config says version ${pcversion}, the project ${VERSION}\n")
endif()
execute_process(COMMAND pkg-config --variable=libdir KX_SHM0011 OUTPUT_VARIABLE pclibdir OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(pcflags UNIX_COMMAND "${pcflags}")
run("build the example host with pkg-config" ${CXX} -std=c++17 -o ${WORK_DIR}/host-pc
    ${SOURCE_DIR}/examples/host/kx_example_host.cpp ${pcflags} -Wl,-rpath,${pclibdir})

# Publish the sample under a key no other run uses: --new refuses a management segment that
# exists, and publish refuses face keys in use; a refused key is retried with another.
set(kx ${prefix}/${BINDIR}/kxshm)
set(published FALSE)
foreach(attempt 1 2 3)
  string(RANDOM LENGTH 5 ALPHABET 0123456789 n)
  math(EXPR key "0x3C000000 + ${n} * 512")
  set(envs KX_SHM1001_MEMORYID=${key} XDG_RUNTIME_DIR=${WORK_DIR} KX_LogFileName=${WORK_DIR}/kx.log)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${envs} ${kx} publish --new --grace-ms 0
                          ${SOURCE_DIR}/examples/sample/manifest.toml
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    set(published TRUE)
    break()
  endif()
endforeach()
if(NOT published)
  string(APPEND failures "publish the sample failed (${rc}):\n${out}${err}\n")
endif()
if(failures STREQUAL "")
  foreach(host ${WORK_DIR}/host/kx_example_host ${WORK_DIR}/host-pc)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${envs} ${host} ITEM BY_CODE code=A0003
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "^ITEM_CD\tITEM_NAME\tCATEGORY_CD\tMAKER\tPRICE\nA0003")
      string(APPEND failures "${host} did not find A0003 (${rc}):\n${out}${err}\n")
    endif()
  endforeach()
  execute_process(COMMAND ${kx} --version OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(REAL_PATH ${prefix}/${LIBDIR}/libKX_SHM0011.so.${VERSION} installedlib)
  string(FIND "${out}" "${installedlib})" at)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^kxshm ${VERSION}\nlibrary ${VERSION} \\(soname libKX_SHM0011[.]so[.][0-9]+, "
     OR at LESS 0)
    string(APPEND failures "the installed kxshm --version does not name the installed library (${rc}):\n${out}${err}\n")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${envs} ${kx} query --tsv STOCK BY_STORE_ITEM store=S001 item=D0001
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "STORE_CD\tITEM_CD\tQTY\tUPDATED\nS001\tD0001\t12\t2025-01-09\n")
    string(APPEND failures "the installed kxshm query failed (${rc}):\n${out}${err}\n")
  endif()
endif()
if(published)
  run("remove" ${CMAKE_COMMAND} -E env ${envs} ${kx} remove)
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "installed package builds and runs the example host")
