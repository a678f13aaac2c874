# Regenerates the example pictures and compares them with the committed files,
# then checks that the committed PNG images are what the program writes of them.
execute_process(COMMAND ${GENERATOR} ${OUTPUT}.spc ${OUTPUT}.spu RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example generator failed: ${status}")
endif()
execute_process(COMMAND ${GENERATOR} --ste ${OUTPUT}-ste.spc RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example generator failed on --ste: ${status}")
endif()
foreach(suffix .spc .spu -ste.spc)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT}${suffix}
                          ${EXPECTED}${suffix} RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${EXPECTED}${suffix} differs from what the generator writes now")
  endif()
endforeach()
foreach(name sunset sunset-ste)
  execute_process(COMMAND ${SPCCONV} --png ${EXAMPLES}/${name}.spc
                  OUTPUT_FILE ${OUTPUT}-${name}.png RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "spcconv --png ${name}.spc failed: ${status}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT}-${name}.png
                          ${DOCS}/${name}.png RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "doc/${name}.png differs from what spcconv --png writes of ${name}.spc")
  endif()
endforeach()
