# The boot image: every firmware object linked by boot.ld into boot.elf, and boot.bin, the bytes
# to load at 0xFFF00000 (the initialised data at its offset 0x4000).
#
# Nothing is garbage-collected: every operation offered to later code stays in the image under
# its own name, also those that nothing in the image calls.

set(BOOT_IMAGE_OUT ${CMAKE_BINARY_DIR}/firmware)
set(BOOT_LD ${CMAKE_CURRENT_SOURCE_DIR}/boot.ld)

add_executable(boot_elf $<TARGET_OBJECTS:fw_objs>)
set_target_properties(boot_elf PROPERTIES
    OUTPUT_NAME boot
    SUFFIX .elf
    LINKER_LANGUAGE CXX
    RUNTIME_OUTPUT_DIRECTORY ${BOOT_IMAGE_OUT}
    LINK_DEPENDS ${BOOT_LD})
target_link_options(boot_elf PRIVATE
    -nostdlib -nostartfiles
    -Wl,-T,${BOOT_LD}
    -Wl,-Map=${BOOT_IMAGE_OUT}/boot.map
    -Wl,--orphan-handling=error
    -Wl,--fatal-warnings)

add_custom_command(
    OUTPUT ${BOOT_IMAGE_OUT}/boot.bin
    COMMAND ${CMAKE_OBJCOPY} -O binary -R .stack $<TARGET_FILE:boot_elf> ${BOOT_IMAGE_OUT}/boot.bin
    DEPENDS boot_elf
    COMMENT "Boot image boot.bin")

# Printed after every build.
add_custom_target(boot_image ALL
    COMMAND ${CMAKE_SIZE} $<TARGET_FILE:boot_elf>
    COMMAND ${CMAKE_COMMAND} -DFILE=${BOOT_IMAGE_OUT}/boot.bin
            -P ${CMAKE_CURRENT_SOURCE_DIR}/image_size.cmake
    DEPENDS ${BOOT_IMAGE_OUT}/boot.bin
    COMMENT "Size of the boot image")
