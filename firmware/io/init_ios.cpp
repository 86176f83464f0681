#include <stddef.h>

#include "io/io.h"
#include "regrdwr.h"
#include "regs/acr.h"
#include "regs/bus.h"

namespace {

// One field of a pad configuration register and the value each revision group gives it.
struct PadField {
    uint8_t shift;
    uint8_t width;
    uint8_t early; // revisions 0 and 1
    uint8_t late;  // revisions 2 and above
};

constexpr PadField PAD_CFG0_FIELDS[] = {
    {0, 3, 2, 1},  {3, 3, 1, 1},  {6, 3, 1, 1},  {9, 3, 2, 2},
    {12, 3, 2, 2}, {15, 3, 2, 2}, {18, 3, 1, 2}, {21, 3, 3, 1},
};

// Bit 24 is written as 0 as well.
constexpr PadField PAD_CFG1_FIELDS[] = {
    {0, 3, 4, 2},  {3, 3, 4, 2},  {6, 3, 0, 0},  {9, 3, 0, 0},  {12, 3, 2, 2},
    {15, 3, 5, 5}, {18, 3, 1, 1}, {21, 3, 2, 2}, {24, 1, 0, 0},
};

constexpr uint32_t fieldMask(const PadField &f) {
    return ((1u << f.width) - 1) << f.shift;
}

template <size_t N> constexpr uint32_t fieldsMask(const PadField (&fields)[N]) {
    uint32_t m = 0;
    for (const PadField &f : fields)
        m |= fieldMask(f);
    return m;
}

template <size_t N> constexpr uint32_t fieldsValue(const PadField (&fields)[N], bool late) {
    uint32_t v = 0;
    for (const PadField &f : fields)
        v |= static_cast<uint32_t>(late ? f.late : f.early) << f.shift;
    return v;
}

// Revisions 0 and 1 write whole words: bits above the fields are cleared.
constexpr uint32_t PAD_CFG0_EARLY = fieldsValue(PAD_CFG0_FIELDS, false);
constexpr uint32_t PAD_CFG1_EARLY = fieldsValue(PAD_CFG1_FIELDS, false);
static_assert(PAD_CFG0_EARLY == 0x0065244A, "pad configuration 0, revisions 0 and 1");
static_assert(PAD_CFG1_EARLY == 0x0046A024, "pad configuration 1, revisions 0 and 1");

// Revisions 2 and above update the fields and keep the bits above them.
constexpr uint32_t PAD_CFG0_FIELDS_MASK = fieldsMask(PAD_CFG0_FIELDS);
constexpr uint32_t PAD_CFG1_FIELDS_MASK = fieldsMask(PAD_CFG1_FIELDS);
constexpr uint32_t PAD_CFG0_LATE = fieldsValue(PAD_CFG0_FIELDS, true);
constexpr uint32_t PAD_CFG1_LATE = fieldsValue(PAD_CFG1_FIELDS, true);
static_assert(PAD_CFG0_FIELDS_MASK == 0x00FFFFFF, "pad configuration 0 fields");
static_assert(PAD_CFG1_FIELDS_MASK == 0x01FFFFFF, "pad configuration 1 fields");
static_assert(PAD_CFG0_LATE == 0x00292449, "pad configuration 0, rev 2+");
static_assert(PAD_CFG1_LATE == 0x0046A012, "pad configuration 1, rev 2+");

} // namespace

FW_BEGIN

void initIOs(void) {
    uint32_t revision;
    uint32_t subRevision;
    getChipId(&revision, &subRevision);

    if (revision <= 1) {
        busWrite32(acrAddr(ACR_PAD_CFG0), PAD_CFG0_EARLY);
        busWrite32(acrAddr(ACR_PAD_CFG1), PAD_CFG1_EARLY);
        BRING_UP_STEP_DONE(FLOW_STEP_IOS);
        return;
    }
    busUpdate32(acrAddr(ACR_PAD_CFG0), PAD_CFG0_FIELDS_MASK, PAD_CFG0_LATE);
    busUpdate32(acrAddr(ACR_PAD_CFG1), PAD_CFG1_FIELDS_MASK, PAD_CFG1_LATE);
    BRING_UP_STEP_DONE(FLOW_STEP_IOS);
}

FW_END
