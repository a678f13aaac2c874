# Regenerates the example pictures and compares them with the committed files.
execute_process(COMMAND ${GENERATOR} ${OUTPUT}.spc ${OUTPUT}.spu RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example generator failed: ${status}")
endif()
foreach(form spc spu)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT}.${form} ${EXPECTED}.${form}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${EXPECTED}.${form} differs from what the generator writes now")
  endif()
endforeach()
