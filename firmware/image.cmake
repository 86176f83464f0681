# The boot image: every firmware object linked by boot.ld into boot.elf, and boot.bin, the bytes
# to load at 0xFFF00000 (the initialised data at its offset 0x4000).
#
# Nothing is garbage-collected: every operation offered to later code stays in the image under
# its own name, also those that nothing in the image calls.

set(BOOT_IMAGE_OUT ${CMAKE_BINARY_DIR}/firmware)
set(BOOT_LD ${CMAKE_CURRENT_SOURCE_DIR}/boot.ld)

# Links the objects of one variant into <name>.elf and copies its loaded bytes to <name>.bin.
function(fw_boot_image target name objects)
    add_executable(${target} $<TARGET_OBJECTS:${objects}>)
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${name}
        SUFFIX .elf
        LINKER_LANGUAGE CXX
        RUNTIME_OUTPUT_DIRECTORY ${BOOT_IMAGE_OUT}
        LINK_DEPENDS ${BOOT_LD})
    target_link_options(${target} PRIVATE
        -nostdlib -nostartfiles
        -Wl,-T,${BOOT_LD}
        -Wl,-Map=${BOOT_IMAGE_OUT}/${name}.map
        -Wl,--orphan-handling=error
        -Wl,--fatal-warnings)
    add_custom_command(
        OUTPUT ${BOOT_IMAGE_OUT}/${name}.bin
        COMMAND ${CMAKE_OBJCOPY} -O binary -R .stack $<TARGET_FILE:${target}>
                ${BOOT_IMAGE_OUT}/${name}.bin
        DEPENDS ${target}
        COMMENT "Boot image ${name}.bin")
endfunction()

fw_boot_image(boot_elf boot fw_objs)
# The same image without debug information, built only to be compared with boot.bin.
fw_boot_image(boot_nodebug_elf boot-nodebug fw_objs_nodebug)

# The size report, printed once for each change of the image (a build with nothing to do prints
# nothing): the bytes of each module, named by its path in the tree, from the link map, and the
# size of boot.bin. The stamp file holds the report last printed.
set(BOOT_SIZE_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/size-report)
set(BOOT_BUDGET_FILE ${CMAKE_CURRENT_SOURCE_DIR}/image-budget.txt)
if(BOOT_HARDENED)
    set(BOOT_BUDGET_FILE ${CMAKE_CURRENT_SOURCE_DIR}/image-budget-hardened.txt)
endif()
set(BOOT_SIZE_REPORT ${BOOT_IMAGE_OUT}/boot.size-report)
add_custom_command(
    OUTPUT ${BOOT_SIZE_REPORT}
    COMMAND ${CMAKE_COMMAND} -E env SIZE_REPORT_BUDGET=${BOOT_BUDGET_FILE}
            ${BOOT_SIZE_SCRIPT} ${BOOT_IMAGE_OUT}/boot.map > ${BOOT_SIZE_REPORT}.new
    COMMAND ${CMAKE_COMMAND} -E cat ${BOOT_SIZE_REPORT}.new
    COMMAND ${CMAKE_COMMAND} -DFILE=${BOOT_IMAGE_OUT}/boot.bin
            -P ${CMAKE_CURRENT_SOURCE_DIR}/image_size.cmake
    COMMAND ${CMAKE_COMMAND} -E rename ${BOOT_SIZE_REPORT}.new ${BOOT_SIZE_REPORT}
    DEPENDS ${BOOT_IMAGE_OUT}/boot.bin ${BOOT_SIZE_SCRIPT}
            ${BOOT_BUDGET_FILE}
    COMMENT "Size of the boot image")
add_custom_target(boot_image ALL DEPENDS ${BOOT_SIZE_REPORT} ${BOOT_IMAGE_OUT}/boot-nodebug.bin)
