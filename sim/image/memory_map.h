// The memory the emulated IOP sees, and the fixed addresses of a run.
#pragma once

#include <cstdint>

#include "register_map.h"

namespace sim {

// On-chip memory: the image is placed here whole before the processor starts it. The chip's
// on-chip memory is taken as 64 KiB from 0xFFF00000 (0xFFF00000..0xFFF0FFFF).
constexpr uint32_t ONCHIP_BASE = 0xFFF00000;
constexpr uint32_t ONCHIP_SIZE = 0x00010000;

// RAM below the next image, which holds the stack of the bring-up (0x00080000 in the real
// image), and the first pages of the next image at 0x00100000, so that the hand-off can be
// reached and its stack pointer (0x00103800) lies in mapped memory.
constexpr uint32_t RAM_BASE = 0x00000000;
constexpr uint32_t RAM_SIZE = 0x00104000;

// The reset vector, where the processor starts the image.
constexpr uint32_t RESET_PC = ONCHIP_BASE;

// The hand-off: the next image's entry and the stack pointer it receives.
constexpr uint32_t HANDOFF_PC = 0x00100000;
constexpr uint32_t HANDOFF_SP = 0x00103800;

// Stack pointer when the image has no _stack symbol (the value of _stack in the real image).
constexpr uint32_t DEFAULT_STACK = 0x00080000;

// What SYS_HEAPINFO reports: the space above the stack of the bring-up, below the call area.
constexpr uint32_t HEAP_BASE = 0x00080000;
constexpr uint32_t HEAP_LIMIT = 0x000F0000;

// The memory of a call's buf: and str: arguments, placed one after another from the base, each
// at an 8-byte boundary.
constexpr uint32_t CALL_MEMORY_BASE = 0x000F0000;
constexpr uint32_t CALL_MEMORY_LIMIT = 0x000FFF00;

// Where a called operation returns to (ARM state): the first word of this range that no symbol
// and no segment of the image covers. It is never executed. The range starts at the reserved
// exception vector, which the core never takes, and ends at 0x20: gdb takes a frame at or below
// 0x20 for the outermost one, so that a backtrace in a call ends at the stop, not in a frame gdb
// calls a corrupt stack.
constexpr uint32_t CALL_STOP_BASE = 0x00000014;
constexpr uint32_t CALL_STOP_LIMIT = 0x00000024;

// The chip's timer advances once every 128 cycles of the system clock.
constexpr uint32_t CYCLES_PER_TICK = 128;

// CPSR fields.
constexpr uint32_t CPSR_MODE_MASK = 0x1F;
constexpr uint32_t CPSR_MODE_SVC = 0x13;
constexpr uint32_t CPSR_T = 1u << 5;
constexpr uint32_t CPSR_FLAGS = 0xF0000000; // N, Z, C, V
constexpr uint32_t CPSR_F = 1u << 6;
constexpr uint32_t CPSR_I = 1u << 7;

inline bool inOnChip(uint32_t addr) {
    return addr - ONCHIP_BASE < ONCHIP_SIZE;
}
// Whether [addr, addr + length) lies within on-chip memory.
inline bool inOnChipRange(uint64_t addr, uint64_t length) {
    return addr >= ONCHIP_BASE && addr + length <= uint64_t{ONCHIP_BASE} + ONCHIP_SIZE;
}
inline bool inRam(uint32_t addr) {
    return addr - RAM_BASE < RAM_SIZE;
}
// In one of the chip's register blocks, which hold no instructions.
inline bool inRegisterBlock(uint32_t addr) {
    for (unsigned i = 0; i < chip::REGISTER_WINDOW_COUNT; ++i)
        if (addr - chip::REGISTER_WINDOWS[i].base < chip::REGISTER_WINDOWS[i].size)
            return true;
    return false;
}

} // namespace sim
