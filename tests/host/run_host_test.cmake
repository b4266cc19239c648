# cmake -P script: every tool and the sample host answer --help with their usage and exit 0 (never
# taking it for a file or folder name); the host refuses a wrong option with exit code 2; a headless
# run starts the log afresh, prints the frame times and writes the last frame.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(tools sampleworldwrite kfnwrite consolefontwrite klgwrite ksfwrite litwrite piconwrite texwrite kmowrite modelwrite queltasample)
foreach(tool IN LISTS tools)
  foreach(help --help -h)
    execute_process(COMMAND ${BIN_DIR}/${tool} ${help} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result
                    OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0 OR NOT out MATCHES "^usage: ")
      message(FATAL_ERROR "${tool} ${help}: exit ${result}, output:\n${out}\n${err}")
    endif()
  endforeach()
  # As a folder name, --help would be made below the working folder.
  foreach(args "--help" "--help;--help" "sample;--help" "--sample;--help" "base;--help")
    execute_process(COMMAND ${BIN_DIR}/${tool} ${args} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${tool} ${args}: exit ${result}")
    endif()
  endforeach()
endforeach()
foreach(script "python3;${SOURCE_DIR}/tools/checklayers.py" "bash;${SOURCE_DIR}/tools/quelta.sh")
  execute_process(COMMAND ${script} --help WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR out STREQUAL "")
    message(FATAL_ERROR "${script} --help: exit ${result}, output:\n${out}\n${err}")
  endif()
endforeach()
file(GLOB left RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
if(left)
  message(FATAL_ERROR "--help left files behind: ${left}")
endif()

execute_process(COMMAND ${BIN_DIR}/queltasample --frames 2 --no-such-option WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT result EQUAL 2 OR NOT err MATCHES "--no-such-option" OR NOT err MATCHES "usage: queltasample")
  message(FATAL_ERROR "a wrong option: exit ${result}, standard error:\n${err}")
endif()

# A log left by an earlier run is not continued.
file(WRITE ${WORK_DIR}/Quelta.log "a line of an earlier run\n")
execute_process(COMMAND ${BIN_DIR}/queltasample --frames 3 --data ${SOURCE_DIR}/data --exec VHDumpEngineVersion
                        --exec "VTSet 2" WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the headless run failed (${result}):\n${out}\n${err}")
endif()
# The frame times count the particle frames too.
foreach(line "3 frame\\(s\\) at 640 x 480; last frame written to lastframe.png"
             "sky of 2 layers through room C's window; 3 projected and 1 particle wallmark\\(s\\); written to frame-roomc.png"
             "fire in room C: [0-9]+ flames and [0-9]+ smoke particles; written to frame-fire.png"
             "rain in the yard: [0-9]+ drops falling, [0-9]+ splashes; written to frame-rain.png"
             "console> VHDumpEngineVersion\nqueltasample: console    Quelta Version: "
             "console> VTSet 2\nqueltasample: console  -> Invalid argument !"
             "console open with [0-9]+ line\\(s\\) of history; written to frame-console.png"
             "frame time: average [0-9.]+ ms over [0-9]+ frame\\(s\\) \\([0-9.]+ frames per second\\)")
  if(NOT out MATCHES "${line}")
    message(FATAL_ERROR "the headless run does not print '${line}':\n${out}")
  endif()
endforeach()
file(READ ${WORK_DIR}/Quelta.log log)
if(log MATCHES "earlier run" OR NOT log MATCHES "^Initializing engine" OR NOT log MATCHES "Loading World sample.k3d")
  message(FATAL_ERROR "Quelta.log is not this run's alone:\n${log}")
endif()
foreach(frame lastframe.png frame-roomc.png frame-fire.png frame-rain.png frame-console.png PerformanceSnapshot1.txt
              PerformanceSnapshot1-Normal.JPG PerformanceSnapshot1-Portal.JPG PerformanceSnapshot1-WireFrame.JPG)
  if(NOT EXISTS ${WORK_DIR}/${frame})
    message(FATAL_ERROR "no ${frame}")
  endif()
endforeach()
