# Regenerates the example pictures and compares them with the committed files,
# checks that the committed PNG images are what the program writes of them,
# and that the encoded example and its picture in doc/ are what the program
# makes of the scene now.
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

# The other direction: the scene the generator draws, as an 8-bit PNG; the
# picture spcconv encodes of it; and the two side by side in doc/.
execute_process(COMMAND ${GENERATOR} --scene ${OUTPUT}-scene.png RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example generator failed on --scene: ${status}")
endif()
execute_process(COMMAND ${SPCCONV} -o ${OUTPUT}-encoded.spc ${OUTPUT}-scene.png
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "spcconv could not encode the scene: ${status}")
endif()
execute_process(COMMAND ${SIDE_BY_SIDE} ${OUTPUT}-scene.png ${OUTPUT}-encoded.spc
                        ${OUTPUT}-side-by-side.png RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "side_by_side failed: ${status}")
endif()
foreach(pair "-scene.png;${EXAMPLES}/sunset-scene.png" "-encoded.spc;${EXAMPLES}/sunset-encoded.spc"
             "-side-by-side.png;${DOCS}/sunset-encoded.png")
  list(GET pair 0 made)
  list(GET pair 1 committed)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT}${made} ${committed}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${committed} differs from what the generator and spcconv make now")
  endif()
endforeach()
