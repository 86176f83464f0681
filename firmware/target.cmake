# The image build: freestanding, Thumb C++ with interworking, ARM-state assembly where the
# start-up needs it, no C library and no libgcc.
file(GLOB FW_ASM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/*.S)
file(GLOB FW_GUARD_ASM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/guard/*.S)
list(REMOVE_ITEM FW_ASM_SOURCES ${FW_GUARD_ASM_SOURCES} "")

# The hardened image (the arm-hardened preset): the same sources, and guard/'s checks around
# the bring-up and the hand-off.
option(BOOT_HARDENED "Build the hardened boot image" OFF)
if(BOOT_HARDENED)
    set(FW_CXX_SOURCES ${FW_HARDENED_CXX_SOURCES})
    list(APPEND FW_ASM_SOURCES ${FW_GUARD_ASM_SOURCES})
endif()

# Thumb code on this core reaches a jump table through a libgcc helper, which the image does not
# carry: switches stay compares and branches.
set(FW_TARGET_CXX_FLAGS -Os -fno-jump-tables -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
                        -fno-use-cxa-atexit -nostdlib -mthumb -mthumb-interwork
                        -Wall -Wextra -Werror)

# Debug information for boot.elf: DWARF line tables, variables and call frames (.debug_frame)
# for the C++, and line tables for the assembly (the .S files describe their own frames). A
# debugger unwinds from the call frames, so the code keeps no frame pointer (one would cost
# about 300 bytes). Nothing of it is loaded: boot-nodebug, the same objects built without it,
# must come out byte for byte the same (checked by the image tests).
set(FW_DEBUG_FLAGS -g)

# The image objects of one variant: fw_objs (with debug information) or fw_objs_nodebug.
function(fw_image_objects target)
    cmake_parse_arguments(ARG "" "" "FLAGS" ${ARGN})
    add_library(${target} OBJECT ${FW_CXX_SOURCES} ${FW_ASM_SOURCES})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                                                 ${CMAKE_CURRENT_SOURCE_DIR}/include)
    if(BOOT_HARDENED)
        target_compile_definitions(${target} PRIVATE BOOT_HARDENED=1)
    endif()
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:${FW_TARGET_CXX_FLAGS} ${ARG_FLAGS}>
        $<$<COMPILE_LANGUAGE:ASM>:-mthumb-interwork -Wa,--fatal-warnings ${ARG_FLAGS}>)
endfunction()

fw_image_objects(fw_objs FLAGS ${FW_DEBUG_FLAGS})
fw_image_objects(fw_objs_nodebug)

include(image.cmake)
# Programs that run the image's code on the target instruction set under a user-mode emulator.
include(${CMAKE_SOURCE_DIR}/tests/target/programs.cmake)
