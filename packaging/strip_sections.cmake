# Run by CPack once the package's files are staged: takes from the executable
# the sections dh_strip takes (the compiler's .comment and .note), which
# CPack's own strip leaves in.
file(GLOB_RECURSE executables "${CPACK_TEMPORARY_DIRECTORY}/*/bin/${CPACK_TIDEWELL_EXECUTABLE}")
if(NOT executables)
  message(FATAL_ERROR "no ${CPACK_TIDEWELL_EXECUTABLE} under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(executable ${executables})
  execute_process(
    COMMAND ${CPACK_TIDEWELL_OBJCOPY} --remove-section=.comment --remove-section=.note ${executable}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
