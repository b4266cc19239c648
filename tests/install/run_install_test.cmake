# cmake -P script: install, then build and run the minimal host both ways, and run the installed
# sample host from the install alone.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# The README shows the minimal host as it stands.
file(READ ${HOST_DIR}/main.cpp host_source)
file(READ ${README} readme)
string(FIND "${readme}" "${host_source}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "README.md does not show ${HOST_DIR}/main.cpp as it stands")
endif()

# The minimal host loads the installed sample world and runs its frames.
set(host_output "tiny host: Quelta Engine, [1-9][0-9]* primitives, 3 frames")

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix})

foreach(required include/engine/Quelta.hpp include/kesto/kesto.hpp bin/queltasample
                 share/quelta/base/allyouneed.kfn share/quelta/base/dynlight.ksf share/quelta/sample/sample.k3d
                 share/quelta/sample/sample.lit)
  if(NOT EXISTS ${prefix}/${required})
    message(FATAL_ERROR "not installed: ${required}")
  endif()
endforeach()

# find_package(Quelta): Quelta_DATA_DIR names the installed data.
run(${CMAKE_COMMAND} -S ${HOST_DIR} -B ${WORK_DIR}/host-cmake -G Ninja -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${HOST_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${HOST_LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host-cmake)
run(${WORK_DIR}/host-cmake/tinyhost)
if(NOT LAST_OUTPUT MATCHES "${host_output}")
  message(FATAL_ERROR "unexpected output of the CMake host: ${LAST_OUTPUT}")
endif()

# pkg-config, as the README builds a host: its libdir for the run path, its datadir for the data.
file(GLOB_RECURSE pcfile ${prefix}/*/quelta.pc)
if(NOT pcfile)
  message(FATAL_ERROR "quelta.pc not installed")
endif()
get_filename_component(pcdir ${pcfile} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
foreach(query "--cflags;--libs" "--variable=libdir" "--variable=datadir")
  execute_process(COMMAND pkg-config ${query} quelta OUTPUT_VARIABLE answer RESULT_VARIABLE result
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR answer STREQUAL "")
    message(FATAL_ERROR "pkg-config ${query} quelta gives nothing")
  endif()
  list(APPEND pcanswers "${answer}")
endforeach()
list(GET pcanswers 0 pcflags)
list(GET pcanswers 1 libdir)
list(GET pcanswers 2 datadir)
if(NOT EXISTS ${datadir}/base/allyouneed.kfn)
  message(FATAL_ERROR "pkg-config's datadir ${datadir} does not hold the installed data")
endif()
separate_arguments(pcflags UNIX_COMMAND "${pcflags}")
separate_arguments(hostflags UNIX_COMMAND "${HOST_FLAGS} ${HOST_LINK_FLAGS}")
run(${CXX} ${hostflags} "-DQUELTA_DATA_DIR=\"${datadir}\"" ${HOST_DIR}/main.cpp ${pcflags} -Wl,-rpath,${libdir}
    -o ${WORK_DIR}/tinyhost-pc)
run(${WORK_DIR}/tinyhost-pc)
if(NOT LAST_OUTPUT MATCHES "${host_output}")
  message(FATAL_ERROR "unexpected output of the pkg-config host: ${LAST_OUTPUT}")
endif()

# The installed sample host finds the installed data without --data, from a folder with no data
# folder above it.
set(rundir ${WORK_DIR}/run)
file(MAKE_DIRECTORY ${rundir})
execute_process(COMMAND ${prefix}/bin/queltasample --frames 2 --no-profiling WORKING_DIRECTORY ${rundir}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out MATCHES "data from [^\n]*share/quelta\n" OR NOT EXISTS ${rundir}/lastframe.png)
  message(FATAL_ERROR "the installed queltasample did not run on the installed data (${result}):\n${out}\n${err}")
endif()
