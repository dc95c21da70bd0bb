# Runs scdoc on one page and compresses the result for installing:
# cmake -DSCDOC=... -DGZIP=... -DIN=page.scd -DOUT=page -P scdoc.cmake
# writes OUT and OUT.gz. A page that fails leaves no output behind, so the
# next build tries again.
execute_process(COMMAND ${SCDOC} INPUT_FILE ${IN} OUTPUT_FILE ${OUT}.tmp
                ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "scdoc ${IN}: ${err}")
endif()
# -n: no name or time stamp inside, so the same page gives the same bytes.
execute_process(COMMAND ${GZIP} -9 -n -c INPUT_FILE ${OUT}.tmp OUTPUT_FILE ${OUT}.gz.tmp
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.tmp ${OUT}.gz.tmp)
  message(FATAL_ERROR "gzip ${OUT}")
endif()
file(RENAME ${OUT}.gz.tmp ${OUT}.gz)
file(RENAME ${OUT}.tmp ${OUT})
