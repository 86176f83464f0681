#include "regrdwr.h"

#include "regs/acr.h"
#include "regs/bus.h"

namespace {

void writeDirectMemReg(uint32_t reg, uint16_t value) {
    busWrite16(MEM_DIRECT_BASE + 2 * reg, value);
}

uint16_t readDirectMemReg(uint32_t reg) {
    return busRead16(MEM_DIRECT_BASE + 2 * reg);
}

} // namespace

FW_BEGIN

uint32_t readACRReg(uint32_t offset) {
    return busRead32(acrAddr(offset));
}

void writeACRReg(uint32_t offset, uint32_t value) {
    busWrite32(acrAddr(offset), value);
}

// The index register is read back after it is written, and the value read is dropped.
void writeDDRMemReg(uint16_t reg, uint16_t value) {
    writeDirectMemReg(MEM_DDR_INDEX, reg);
    (void)readDirectMemReg(MEM_DDR_INDEX);
    writeDirectMemReg(MEM_DDR_DATA, value);
}

uint16_t readDDRMemReg(uint16_t reg) {
    writeDirectMemReg(MEM_DDR_INDEX, reg);
    (void)readDirectMemReg(MEM_DDR_INDEX);
    return readDirectMemReg(MEM_DDR_DATA);
}

// Same pattern one level down: the Seq index register is read back and its value dropped.
void writeSeqMemReg(uint16_t reg, uint16_t value) {
    writeDDRMemReg(DDR_SEQ_INDEX, reg);
    (void)readDDRMemReg(DDR_SEQ_INDEX);
    writeDDRMemReg(DDR_SEQ_DATA, value);
}

uint16_t readSeqMemReg(uint16_t reg) {
    writeDDRMemReg(DDR_SEQ_INDEX, reg);
    (void)readDDRMemReg(DDR_SEQ_INDEX);
    return readDDRMemReg(DDR_SEQ_DATA);
}

FW_END
