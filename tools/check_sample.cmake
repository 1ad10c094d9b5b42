# Regenerates the sample base into WORK_DIR and compares it with SAMPLE_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${GENERATOR} ${WORK_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_sample failed: ${status}")
endif()
foreach(ext IDX BBS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/SAMPLE.${ext} ${SAMPLE_DIR}/SAMPLE.${ext}
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "sample/SAMPLE.${ext} differs from what make_sample writes; run: build/make_sample sample")
  endif()
endforeach()
