# cmake -DSIZE_TOOL=<arm-none-eabi-size> -DELF=<boot.elf> -DBUDGET_FILE=<file> -P check_budget.cmake
#
# Fails when code + constants + initialised data of the image exceed the budget. The budget file
# holds one decimal number of bytes; lines starting with # are comments.
if(NOT EXISTS "${ELF}")
    message(FATAL_ERROR "no boot image at ${ELF}: build the arm preset first")
endif()

file(STRINGS "${BUDGET_FILE}" lines REGEX "^[ \t]*[0-9]+[ \t]*$")
list(LENGTH lines n)
if(NOT n EQUAL 1)
    message(FATAL_ERROR "${BUDGET_FILE}: expected exactly one line with a number of bytes")
endif()
string(STRIP "${lines}" budget)

# Berkeley format: text (code and constants), data, bss, dec, hex, file name.
execute_process(COMMAND "${SIZE_TOOL}" -B "${ELF}"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${SIZE_TOOL} failed on ${ELF}")
endif()
string(REGEX MATCH "\n[ \t]*([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)" row "${out}")
if(NOT row)
    message(FATAL_ERROR "cannot read the sizes of ${ELF}:\n${out}")
endif()
set(text ${CMAKE_MATCH_1})
set(data ${CMAKE_MATCH_2})
math(EXPR image "${text} + ${data}")

if(image GREATER budget)
    math(EXPR over "${image} - ${budget}")
    message(FATAL_ERROR
        "boot image is ${image} bytes (code+constants ${text}, data ${data}), ${over} over the "
        "budget of ${budget} in ${BUDGET_FILE}. Find where the bytes went with "
        "scripts/size-report; raise the budget only for growth that is meant.")
endif()
message(STATUS "boot image ${image} bytes (code+constants ${text}, data ${data}), budget ${budget}")
