# Reports the size of a .COM on disk and the layout of its image in its one
# segment, and fails when the file is over LIMIT bytes. (The linker script
# already refuses an image that does not end below FFF0h.)
file(SIZE ${COM} file_size)
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols)
foreach(symbol __bss_start __bss_end __image_end)
  string(REGEX MATCH "([0-9a-f]+) [A-Za-z] ${symbol}\n" _ "${symbols}")
  math(EXPR ${symbol} "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
endforeach()
get_filename_component(name ${COM} NAME)
message(STATUS "${name}: ${file_size} bytes on disk; zeroed data ${__bss_start} to ${__bss_end}, "
               "then the stack; the image ends at ${__image_end} (limit 0xFFF0)")
if(file_size GREATER LIMIT)
  message(FATAL_ERROR "${name} is ${file_size} bytes, over its limit of ${LIMIT}")
endif()
