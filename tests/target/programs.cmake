# Target programs that run the image's console code under a user-mode emulator: the console
# sources and the semihosting stubs, compiled with the image's flags, and the DI reset
# operations, which run against a page standing in for the ACR block. The host build's
# tests/target checks what they print.
set(TARGET_TESTS_DIR ${CMAKE_SOURCE_DIR}/tests/target)
set(FW_DIR ${CMAKE_SOURCE_DIR}/firmware)

add_executable(console_target
    ${TARGET_TESTS_DIR}/start.S
    ${TARGET_TESTS_DIR}/console_main.cpp
    ${FW_DIR}/console/printf.cpp
    ${FW_DIR}/console/snprintf.cpp
    ${FW_DIR}/console/strnlen.cpp
    ${FW_DIR}/stdio/vio.S
    ${FW_DIR}/chip/enable_chipblocks.cpp)
target_include_directories(console_target PRIVATE ${FW_DIR} ${FW_DIR}/include)
# Sections per function, so that the link keeps only what the program reaches (enableChipBlocks,
# beside the DI operations, is not).
target_compile_options(console_target PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${FW_TARGET_CXX_FLAGS} -ffunction-sections -fdata-sections>
    $<$<COMPILE_LANGUAGE:ASM>:-mthumb-interwork -Wa,--fatal-warnings>)
# Every SYS_WRITE0 of the console sink goes through the program's framing wrapper.
target_link_options(console_target PRIVATE
    -nostdlib -nostartfiles
    -Wl,-T,${TARGET_TESTS_DIR}/programs.ld
    -Wl,--gc-sections
    -Wl,--wrap=__sys_write0
    -Wl,--fatal-warnings
    -Wl,-Map=${CMAKE_BINARY_DIR}/tests/target/console_target.map)
set_target_properties(console_target PROPERTIES
    SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/target
    LINK_DEPENDS ${TARGET_TESTS_DIR}/programs.ld)
