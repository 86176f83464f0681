# Links one variant of image_of_size.S with boot.ld as the image is linked, and checks the
# outcome: EXPECT empty, the link must succeed; else it must fail and the linker's messages must
# contain EXPECT word for word.
#
#   cmake -DCC=<cross gcc> -DLD_SCRIPT=boot.ld -DSOURCE=image_of_size.S -DOUT=<elf>
#         "-DDEFINES=TEXT_BYTES=0;RODATA_BYTES=0;BSS_BYTES=0;COMMON_BYTES=0" [-DEXPECT=<text>]
#         -P expect_link.cmake
foreach(var CC LD_SCRIPT SOURCE OUT DEFINES)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "expect_link: ${var} not given")
    endif()
endforeach()

set(defines)
foreach(d ${DEFINES})
    list(APPEND defines -D${d})
endforeach()

file(REMOVE ${OUT})
execute_process(
    COMMAND ${CC} -mbig-endian -mcpu=arm926ej-s -nostdlib -nostartfiles ${defines}
            -Wl,-T,${LD_SCRIPT} -Wl,--orphan-handling=error -Wl,--fatal-warnings
            ${SOURCE} -o ${OUT}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
set(messages "${out}${err}")

if("${EXPECT}" STREQUAL "")
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "expect_link: ${DEFINES}: the link failed, expected it to succeed:\n"
                            "${messages}")
    endif()
    message(STATUS "expect_link: ${DEFINES}: linked")
    return()
endif()

if(rc EQUAL 0)
    message(FATAL_ERROR "expect_link: ${DEFINES}: linked, expected the guard to stop it with "
                        "\"${EXPECT}\"")
endif()
if(EXISTS ${OUT})
    message(FATAL_ERROR "expect_link: ${DEFINES}: the failed link left ${OUT} behind")
endif()
string(FIND "${messages}" "${EXPECT}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "expect_link: ${DEFINES}: the link failed, but not with \"${EXPECT}\":\n"
                        "${messages}")
endif()
message(STATUS "expect_link: ${DEFINES}: refused by the guard")
