# Writes a gdk-pixbuf loader cache of the modules in one folder:
#   cmake -DQUERY=gdk-pixbuf-query-loaders -DMODULES=DIR -DCACHE=FILE
#         [-DPRELOAD=RUNTIME] -P write_cache.cmake
set(ENV{GDK_PIXBUF_MODULEDIR} ${MODULES})
if(PRELOAD)
  set(ENV{LD_PRELOAD} ${PRELOAD})
  set(ENV{ASAN_OPTIONS} detect_leaks=0)
endif()
execute_process(COMMAND ${QUERY} OUTPUT_FILE ${CACHE}.new RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${QUERY} failed: ${failed}")
endif()
file(RENAME ${CACHE}.new ${CACHE})
