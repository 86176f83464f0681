/*
 * Holds the register table and answers lookups by address from an index built over it on first
 * use. Addresses in the first 0x400 bytes of the ACR take one array access; the others are
 * searched in a short list. The mask and name queries all go through findRegister, so they agree
 * on which addresses are in the map.
 */
#include "register_map.h"

#include <array>
#include <iterator>

#include "text.h"

namespace chip {

namespace {

// Set by initSecuritySettings; the one security setting of the bring-up.
constexpr uint32_t SECURITY_BIT3 = 1u << 3;

// The ACR's registers, looked up by their offset from the block's base: every bus access of the
// firmware's waits goes through findRegister.
constexpr uint32_t ACR_BASE = 0x0D800000;
// One slot per byte address, not per word, so an offset needs no scaling and an address inside a
// register, such as 0x0D800062, finds an empty slot.
constexpr uint32_t ACR_SPAN = 0x400;

// The pointers lead into the vector of registers(), which must therefore never change once the
// index is built.
struct RegisterIndex {
    std::array<const RegisterInfo *, ACR_SPAN> acr{};
    std::vector<const RegisterInfo *> others;
};

} // namespace

// Built on the first call and kept until the program ends. Entries that give no fourth value have
// a securityMask of 0.
const std::vector<RegisterInfo> &registers() {
    static const std::vector<RegisterInfo> all = {
        {TIMER_ADDR, 32, "ACR 0x010 timer"},
        {0x0D800060, 32, "ACR 0x060 security", SECURITY_BIT3},
        {0x0D800088, 32, "ACR 0x088 USB control"},
        {0x0D8000C0, 32, "ACR 0x0C0 PPC GPIO output"},
        {0x0D8000C4, 32, "ACR 0x0C4 PPC GPIO output enable"},
        {0x0D8000DC, 32, "ACR 0x0DC GPIO enable"},
        {GPIO_OUT_ADDR, 32, "ACR 0x0E0 IOP GPIO output"},
        {0x0D8000E4, 32, "ACR 0x0E4 IOP GPIO output enable"},
        {0x0D8000EC, 32, "ACR 0x0EC IOP GPIO interrupt polarity"},
        {0x0D8000F4, 32, "ACR 0x0F4 IOP GPIO interrupt enable"},
        {0x0D8000FC, 32, "ACR 0x0FC GPIO owner"},
        {0x0D800140, 32, "ACR 0x140 work-around"},
        {0x0D800180, 32, "ACR 0x180 AI control"},
        {0x0D80018C, 32, "ACR 0x18C hardware fixes"},
        {CLK_STRAP_ADDR, 32, "ACR 0x190 clock strap"},
        {RESETS_ADDR, 32, "ACR 0x194 block reset"},
        {CLK_DIV0_ADDR, 32, "ACR 0x1B0 clock divider 0"},
        {CLK_DIV1_ADDR, 32, "ACR 0x1B4 clock divider 1"},
        {VI_PLL_ADDR, 32, "ACR 0x1C8 VI PLL"},
        {0x0D8001CC, 32, "ACR 0x1CC AI PLL settings"},
        {AI_PLL_ADDR, 32, "ACR 0x1D0 AI PLL"},
        {USB_PLL_ADDR, 32, "ACR 0x1D8 USB PLL"},
        {0x0D8001E0, 32, "ACR 0x1E0 pad configuration 0"},
        {0x0D8001E4, 32, "ACR 0x1E4 pad configuration 1"},
        {CHIP_ID_ADDR, 32, "ACR 0x214 chip identity"},
        {0x0D8B0010, 32, "work-around register"},
        {0x0D8B4074, 16, "memory controller DDR index"},
        {0x0D8B4076, 16, "memory controller DDR data"},
        {0x0D0400A4, 32, "USB control"},
        {0x0D0400B0, 32, "USB PHY configuration 0"},
        {0x0D0400B4, 32, "USB PHY configuration 1"},
        {0x0D0400CC, 32, "USB final"},
    };
    return all;
}

namespace {

// The first entry of the table at each address, as a search of the table in order finds it.
const RegisterIndex &registerIndex() {
    static const RegisterIndex index = [] {
        RegisterIndex built;
        for (const RegisterInfo &r : registers()) {
            // Unsigned, so an address below the base wraps to a large offset and fails the same
            // single test: 0x0D0400A4 gives 0xFF8400A4 and goes to others.
            const uint32_t offset = r.addr - ACR_BASE;
            if (offset >= ACR_SPAN)
                built.others.push_back(&r);
            else if (built.acr[offset] == nullptr)
                built.acr[offset] = &r;
        }
        return built;
    }();
    return index;
}

} // namespace

// Matches a register's first address only and ignores the width of the access; comparing that with
// the entry's width is left to the caller.
const RegisterInfo *findRegister(uint32_t addr) {
    const RegisterIndex &index = registerIndex();
    const uint32_t offset = addr - ACR_BASE;
    if (offset < ACR_SPAN)
        return index.acr[offset];
    for (const RegisterInfo *r : index.others)
        if (r->addr == addr)
            return r;
    return nullptr;
}

uint32_t securityMask(uint32_t addr) {
    const RegisterInfo *r = findRegister(addr);
    return r ? r->securityMask : 0;
}

const char *registerName(uint32_t addr, const char *outside) {
    const RegisterInfo *r = findRegister(addr);
    return r ? r->name : outside;
}

std::string registerNameOrAddress(uint32_t addr) {
    const RegisterInfo *r = findRegister(addr);
    return r ? std::string(r->name) : hex(addr);
}

// Windows are wider than the table: an address such as 0x0D800004 lies in one, yet findRegister
// returns nullptr for it.
const RegisterWindow REGISTER_WINDOWS[] = {
    {0x0D040000, 0x10000},  // USB block
    {0x0D800000, 0x100000}, // ACR, the work-around register and the memory controller
};
// Counted here because the header declares the array without its length, so its other users cannot
// take the size themselves.
const unsigned REGISTER_WINDOW_COUNT = std::size(REGISTER_WINDOWS);

} // namespace chip
