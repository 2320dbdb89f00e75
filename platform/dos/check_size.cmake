# Reports the size of a .COM on disk and of its image with the stack, and
# fails when the file is over 32 KB. (The linker script already refuses an
# image that does not end below FFF0h.)
file(SIZE ${COM} file_size)
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols)
string(REGEX MATCH "([0-9a-f]+) [A-Za-z] __image_end" _ "${symbols}")
math(EXPR image_end "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX MATCH "([0-9a-f]+) [A-Za-z] __file_end" _ "${symbols}")
math(EXPR file_end "0x${CMAKE_MATCH_1}")
string(REGEX MATCH "([0-9a-f]+) [A-Za-z] __stack_top" _ "${symbols}")
math(EXPR stack_top "0x${CMAKE_MATCH_1}")
string(REGEX MATCH "([0-9a-f]+) [A-Za-z] __bss_start" _ "${symbols}")
math(EXPR bss_start "0x${CMAKE_MATCH_1}")
get_filename_component(name ${COM} NAME)
message(STATUS "${name}: ${file_size} bytes on disk; image with stack ends at ${image_end} "
               "(limit 0xFFF0), stack top ${stack_top}, zeroed data from ${bss_start}")
if(file_size GREATER 32768)
  message(FATAL_ERROR "${name} is ${file_size} bytes, over 32 KB")
endif()
