// The linked boot image: vector table, handlers, reset path and hand-off, layout, instruction
// sets, and the operations offered to later code.

#include <gtest/gtest.h>

#include <elf.h>

#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "boot_image.h"

namespace {

using image::BootImage;
using image::Insn;
using image::Symbol;

// Code and constants must lie from IMAGE_BASE up to DATA_BASE, a span of 0x4000 bytes. Subtracting
// IMAGE_BASE from an address also gives its offset in boot.bin.
constexpr uint32_t IMAGE_BASE = 0xFFF00000;
constexpr uint32_t DATA_BASE = 0xFFF04000;
constexpr uint32_t STACK_SECTION = 0x00080000;
constexpr uint32_t NEXT_STACK = 0x00103800;
constexpr uint32_t NEXT_ENTRY = 0x00100000;

// In ARM state pc reads as the instruction's address plus 8, so the load at offset 4n takes the
// word at 4n + 8 + 24 = 4n + 0x20. One encoding therefore serves all eight slots.
constexpr uint32_t LDR_PC_VECTOR = 0xE59FF018;  // ldr pc, [pc, #24]
// The offset field is -2 words, or -8 bytes, which cancels the 8 that pc runs ahead.
constexpr uint32_t BRANCH_TO_SELF = 0xEAFFFFFE; // b .
constexpr uint32_t EF_ARM_BE8_FLAG = 0x00800000;

// Slot order of the vector table: the label of the address word and its handler.
const char *const SLOT_LABELS[8] = {"skReset",     "skUndefined", "skSWI", "skPrefetchAbort",
                                    "skDataAbort", "skReserved",  "skIRQ", "skFIQ"};
// Indexed by the same slot number as SLOT_LABELS, so the two arrays must keep the same order.
const char *const SLOT_HANDLERS[8] = {
    "skResetHandler",     "skUndefinedHandler", "skSWIHandler", "skPrefetchAbortHandler",
    "skDataAbortHandler", "skReservedHandler",  "skIRQHandler", "skFIQHandler"};

// Gives each test the shared image and two lookups that report a missing name as a test failure.
class Image : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the tests can take a loaded image
    // for granted.
    void SetUp() override {
        ASSERT_TRUE(img.loaded) << img.error << "\n(image folder: " << BOOT_IMAGE_DIR << ")";
    }

    // Address of a defined symbol, Thumb bit cleared; fails the test when it is missing.
    uint32_t addressOf(const std::string &name) {
        // EXPECT is used because ASSERT needs a function that returns void. A missing symbol
        // yields 0 and the test goes on with the failure recorded.
        const Symbol *s = img.symbol(name);
        EXPECT_TRUE(s != nullptr && s->shndx != SHN_UNDEF) << name << " is not defined";
        return s ? s->value & ~1u : 0;
    }

    const std::vector<Insn> &code(const std::string &name) {
        // Stands in for a missing function, so the caller can still loop over the returned
        // reference.
        static const std::vector<Insn> none;
        auto it = img.functions.find(name);
        EXPECT_TRUE(it != img.functions.end()) << "no disassembly for " << name;
        return it == img.functions.end() ? none : it->second;
    }

    const BootImage &img = image::bootImage();
};

// Meant for ARM-state instructions, shown as one group such as "e59ff018". Parsing ends at the
// first character that is not a hex digit, so the Thumb pair "f7ff ffa5" would give only 0xF7FF.
uint32_t hexWord(const std::string &raw) {
    return static_cast<uint32_t>(std::stoul(raw, nullptr, 16));
}

// Literal words inside a function are listed under a directive such as ".word", and the leading
// dot sets them apart from instructions.
bool isData(const Insn &i) {
    return i.mnemonic.rfind(".", 0) == 0;
}

// Target of an ARM-state B/BL at addr.
uint32_t armBranchTarget(uint32_t addr, uint32_t word) {
    // The left shift drops the opcode byte and the signed right shift leaves a factor of 4. For
    // 0xEAFFFFFE the steps give 0xFFFFFE00, then -8, so the target is addr + 8 - 8 = addr.
    int32_t off = static_cast<int32_t>(word << 8) >> 6; // sign-extended imm24 * 4
    return addr + 8 + static_cast<uint32_t>(off);
}

// Address of the literal an ARM `ldr rd, [pc, #imm]` loads from, if the word is one.
bool armLiteralLoad(uint32_t addr, uint32_t word, unsigned &rd, uint32_t &literalAddr) {
    // The mask leaves out the condition, the add/subtract bit, rd and the immediate. What remains
    // must be a word load with pc as base and no write-back. On false, rd and literalAddr are left
    // unset.
    if ((word & 0x0F7F0000) != 0x051F0000)
        return false;
    rd = (word >> 12) & 0xF;
    uint32_t imm = word & 0xFFF;
    // Bit 23 tells whether the offset is added or subtracted. 0xE59FF018 at 0xFFF00000 adds 0x18
    // and gives 0xFFF00020; 0xE51FF004 subtracts 4 and gives addr + 4, the very next word.
    literalAddr = (word & 0x00800000) ? addr + 8 + imm : addr + 8 - imm;
    return true;
}

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
    // char first.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool startsWith(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Whether the instruction writes the stack pointer. A push (or any store-multiple) moves it
// as it saves registers; that is the only way allowed before the hand-off.
bool writesSp(const Insn &i) {
    const std::string m = lower(i.mnemonic);
    const std::string ops = lower(i.operands);
    // This must come before the operand checks, since "stmdb sp!, {fp, lr}" names sp as its first
    // operand.
    if (isData(i) || startsWith(m, "push") || startsWith(m, "stm"))
        return false;
    // A pop moves sp without naming it in the operands, so only the mnemonic can tell.
    if (startsWith(m, "pop"))
        return true;
    // For instructions that produce a result this is the destination; with no comma, the whole
    // operand string is taken.
    const std::string first = ops.substr(0, ops.find(','));
    if (startsWith(m, "ldm"))
        return startsWith(first, "sp") || ops.find("sp") != std::string::npos;
    // Base register write-back: pre-indexed "[sp, #-4]!" or post-indexed "[sp], #4".
    size_t b = ops.find("[sp");
    // The comma is looked for only after the closing bracket, so the one inside a plain "[sp, #4]"
    // does not count. This check stands before the mnemonic list below because "str r0, [sp,
    // #-4]!" changes sp although a store has no destination register.
    if (b != std::string::npos) {
        size_t close = ops.find(']', b);
        if (close != std::string::npos && ((close + 1 < ops.size() && ops[close + 1] == '!') ||
                                           ops.find(',', close) != std::string::npos))
            return true;
    }
    // A store or compare can name sp first and merely read it, as "str sp, [r0]" does, so these
    // leave before the last test.
    static const std::regex noDest(
        "^(str|cmp|cmn|tst|teq|b|bl|blx|bx|svc|swi|nop|mcr|msr|pld|bkpt)");
    if (std::regex_search(m, noDest))
        return false;
    return first == "sp";
}

TEST_F(Image, IsABigEndianArmExecutableEnteredAtTheVectorTable) {
    // A 32-bit ELF also means that the loader's casts of addresses and sizes to uint32_t lose
    // nothing.
    EXPECT_EQ(img.eiClass, ELFCLASS32);
    EXPECT_EQ(img.eiData, ELFDATA2MSB) << "the image must be big-endian";
    EXPECT_EQ(img.machine, EM_ARM);
    EXPECT_EQ(img.elfType, ET_EXEC);
    // The ARM926EJ-S runs big-endian code as BE-32 only: byte-invariant BE-8 code would reach
    // it with every instruction byte-swapped.
    EXPECT_EQ(img.flags & EF_ARM_BE8_FLAG, 0u) << "image linked as BE-8";
    EXPECT_EQ(img.entry, IMAGE_BASE);
    EXPECT_EQ(addressOf("_start"), IMAGE_BASE);
}

TEST_F(Image, VectorTableIsEightLoadsThenTheHandlerAddressesInSlotOrder) {
    // Eight loads and eight address words take 0x40 bytes. The check is fatal because binWord
    // indexes without a bounds test, up to offset 0x3F.
    ASSERT_GE(img.bin.size(), 0x40u);
    for (uint32_t slot = 0; slot < 8; ++slot) {
        SCOPED_TRACE(SLOT_LABELS[slot]);
        // Reads boot.bin instead of the ELF sections, so the table is checked in the raw image.
        // The casts keep a byte of 0x80 or more from being shifted into the sign bit of an int.
        auto binWord = [&](uint32_t off) {
            return static_cast<uint32_t>(img.bin[off]) << 24 |
                   static_cast<uint32_t>(img.bin[off + 1]) << 16 |
                   static_cast<uint32_t>(img.bin[off + 2]) << 8 | img.bin[off + 3];
        };
        EXPECT_EQ(binWord(slot * 4), LDR_PC_VECTOR);
        EXPECT_EQ(addressOf(SLOT_LABELS[slot]), IMAGE_BASE + 0x20 + slot * 4);
        uint32_t handler = addressOf(SLOT_HANDLERS[slot]);
        // addressOf clears bit 0, so a table word with the Thumb bit set fails here; loaded into
        // pc, such a word would enter the handler in Thumb state.
        EXPECT_EQ(binWord(0x20 + slot * 4), handler);
        EXPECT_GE(handler, IMAGE_BASE + 0x40);
        EXPECT_LT(handler, DATA_BASE);
    }
}

TEST_F(Image, EveryExceptionHandlerButResetIsABranchToItself) {
    std::set<uint32_t> seen;
    // Slot 0 is left out because the reset handler does real work.
    for (uint32_t slot = 1; slot < 8; ++slot) {
        SCOPED_TRACE(SLOT_HANDLERS[slot]);
        uint32_t addr = addressOf(SLOT_HANDLERS[slot]);
        // An empty optional never equals a value, so an address outside the loaded sections fails
        // the test without being dereferenced.
        EXPECT_EQ(img.word(addr), BRANCH_TO_SELF);
        // With separate addresses, the place where the processor loops tells which exception was
        // taken.
        EXPECT_TRUE(seen.insert(addr).second) << "handler shares its address with another";
    }
}

TEST_F(Image, ResetHandlerClearsFpAndLrThenReachesUserStartThroughPreUserCode) {
    uint32_t reset = addressOf("skResetHandler");
    uint32_t pre = addressOf("pre_user_code");
    EXPECT_EQ(img.word(reset), 0xE3A0B000u);     // mov fp, #0
    EXPECT_EQ(img.word(reset + 4), 0xE3A0E000u); // mov lr, #0
    std::optional<uint32_t> b = img.word(reset + 8);
    ASSERT_TRUE(b.has_value());
    // The top byte 0xEA means condition "always" without link. A bl would have 0xEB and would
    // overwrite the lr that was just cleared.
    EXPECT_EQ(*b & 0xFF000000u, 0xEA000000u) << "expected an unconditional branch";
    EXPECT_EQ(armBranchTarget(reset + 8, *b), pre);

    EXPECT_EQ(img.word(pre), 0xE51FF004u); // ldr pc, [pc, #-4]: the word that follows
    // The expected address has bit 0 clear, so the load into pc stays in ARM state.
    EXPECT_EQ(img.word(pre + 4), addressOf("_user_start"));
}

TEST_F(Image, UserStartCallsInitChipInThumbState) {
    const Symbol *initChip = img.symbol("initChip");
    ASSERT_NE(initChip, nullptr);
    bool called = false;
    // Matches no register until a load of initChip's address is seen, since the register field
    // below ranges from 0 to 15.
    int loadedReg = -1;
    for (const Insn &i : code("_user_start")) {
        if (isData(i))
            continue;
        uint32_t w = hexWord(i.raw);
        unsigned rd;
        uint32_t lit;
        // The literal is compared with the stored symbol value, bit 0 included, because blx with a
        // register takes the new state from that bit.
        if (armLiteralLoad(i.addr, w, rd, lit) && img.word(lit) == initChip->value)
            loadedReg = static_cast<int>(rd);
        // The low four bits hold the register: 0xE12FFF33 is blx r3 and counts only if r3 was
        // loaded with the address.
        if ((w & 0xFFFFFFF0) == 0xE12FFF30 && static_cast<int>(w & 0xF) == loadedReg)
            called = true; // blx rN with rN = initChip, Thumb bit set
        if ((w & 0xFE000000) == 0xFA000000) {
            // blx <label>: H bit gives the halfword.
            uint32_t t = armBranchTarget(i.addr, w) + ((w >> 23) & 2);
            called = called || t == (initChip->value & ~1u);
        }
    }
    EXPECT_TRUE(called) << "no interworking call of initChip in _user_start";
}

TEST_F(Image, ResetPathWritesNoStackPointerBeforeTheHandOff) {
    // Joins the three functions in the order they run, leaving out literal words, which would
    // otherwise be taken for instructions.
    std::vector<Insn> path;
    for (const char *f : {"skResetHandler", "pre_user_code", "_user_start"})
        for (const Insn &i : code(f))
            if (!isData(i))
                path.push_back(i);
    ASSERT_FALSE(path.empty());

    size_t load = 0;
    while (load < path.size() && !writesSp(path[load]))
        ++load;
    // Covers both cases: no write of sp found, where load equals the size, and a write with
    // nothing after it, where path[load + 1] would be out of range.
    ASSERT_LT(load + 1, path.size()) << "no stack load followed by a jump on the reset path";
    const Insn &sp = path[load];
    SCOPED_TRACE("first write of sp: " + sp.mnemonic + " " + sp.operands);
    EXPECT_GE(sp.addr, addressOf("_user_start"));

    uint32_t w = hexWord(sp.raw);
    unsigned rd;
    uint32_t lit;
    ASSERT_TRUE(armLiteralLoad(sp.addr, w, rd, lit)) << "expected ldr sp, =0x00103800";
    // Register 13 is sp; its literal must be the stack address of the next image.
    EXPECT_EQ(rd, 13u);
    EXPECT_EQ(img.word(lit), NEXT_STACK);

    // The jump to the next image follows at once and is the last instruction.
    ASSERT_EQ(load + 2, path.size()) << "instructions after the hand-off jump";
    const Insn &jump = path[load + 1];
    uint32_t j = hexWord(jump.raw);
    bool toNext = false;
    // The immediate field 0x601 is the value 1 rotated right by 2 * 6 = 12 bits, which is
    // 0x00100000.
    if (j == 0xE3A0F601) // mov pc, #0x00100000
        toNext = true;
    else if (armLiteralLoad(jump.addr, j, rd, lit) && rd == 15)
        toNext = img.word(lit) == NEXT_ENTRY; // bit 0 clear: ARM state
    EXPECT_TRUE(toNext) << "expected a jump to 0x00100000 in ARM state, found " << jump.mnemonic
                        << " " << jump.operands;
}

TEST_F(Image, WriteSpDetectionCatchesStackWrites) {
    // Address and raw word are fillers, since writesSp looks only at the mnemonic and the
    // operands.
    auto insn = [](const char *m, const char *ops) { return Insn{0, "0", m, ops}; };
    EXPECT_TRUE(writesSp(insn("mov", "sp, r0")));
    EXPECT_TRUE(writesSp(insn("ldr", "sp, [pc, #4]")));
    EXPECT_TRUE(writesSp(insn("sub", "sp, sp, #8")));
    EXPECT_TRUE(writesSp(insn("str", "r0, [sp, #-4]!")));
    EXPECT_TRUE(writesSp(insn("ldr", "r0, [sp], #4")));
    EXPECT_TRUE(writesSp(insn("pop", "{fp, pc}")));
    EXPECT_TRUE(writesSp(insn("ldmia", "sp!, {r4, pc}")));
    EXPECT_FALSE(writesSp(insn("push", "{fp, lr}")));
    EXPECT_FALSE(writesSp(insn("stmdb", "sp!, {fp, lr}")));
    EXPECT_FALSE(writesSp(insn("str", "sp, [r0]")));
    EXPECT_FALSE(writesSp(insn("ldr", "r0, [sp, #4]")));
    EXPECT_FALSE(writesSp(insn("mov", "fp, #0")));
    EXPECT_FALSE(writesSp(insn("blx", "r3")));
}

// The USB PHY settings as the image holds them: three records of two bytes, field a then
// field b, for revisions 0, 1 and 2 and above.
struct PhyRecord {
    uint8_t a;
    uint8_t b;
};
// Two uint8_t fields need no padding, so the array takes 6 bytes and its size can be compared with
// the symbol's size.
constexpr PhyRecord PHY_RECORDS[3] = {
    {.a = 0x02, .b = 0x00}, {.a = 0x04, .b = 0x00}, {.a = 0x05, .b = 0x0F}};

TEST_F(Image, PhyConfigTableIsTheInitialisedDataAt0xFFF04000) {
    const Symbol *t = img.symbol("__phyConfigs");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->value, DATA_BASE);
    EXPECT_EQ(t->size, sizeof PHY_RECORDS);
    EXPECT_EQ(t->type, static_cast<unsigned>(STT_OBJECT));
    const image::Section *data = img.section(".data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->addr, DATA_BASE);
    // The table ends at offset 0x4000 + 6, and the reads of img.bin below are not bounds checked.
    ASSERT_GE(img.bin.size(), 0x4006u);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        // Record 2 lies at 0xFFF04004, which is offset 0x4004 in boot.bin. Each byte is checked in
        // both the ELF section and the raw file.
        const uint32_t at = DATA_BASE + 2 * i;
        EXPECT_EQ(img.byte(at), PHY_RECORDS[i].a);
        EXPECT_EQ(img.byte(at + 1), PHY_RECORDS[i].b);
        EXPECT_EQ(img.bin[at - IMAGE_BASE], PHY_RECORDS[i].a) << "boot.bin";
        EXPECT_EQ(img.bin[at - IMAGE_BASE + 1], PHY_RECORDS[i].b) << "boot.bin";
    }
}

TEST_F(Image, BinIsTheLoadedSectionsAtTheirOffsetsFrom0xFFF00000) {
    uint32_t end = 0;
    for (const image::Section &s : img.sections) {
        // Sections without SHF_ALLOC, such as the symbol table, are not loaded, and empty or
        // SHT_NOBITS ones add no bytes to boot.bin.
        if (!(s.flags & SHF_ALLOC) || s.type == SHT_NOBITS || s.size == 0)
            continue;
        SCOPED_TRACE(s.name);
        ASSERT_GE(s.addr, IMAGE_BASE);
        uint32_t off = s.addr - IMAGE_BASE;
        // Must be fatal: std::equal takes only the start of the second range and would read past
        // the end of a shorter file.
        ASSERT_LE(off + s.size, img.bin.size());
        EXPECT_TRUE(std::equal(s.bytes.begin(), s.bytes.end(), img.bin.begin() + off));
        end = std::max(end, off + s.size);
    }
    // Equality rules out trailing bytes. If the last section were .data at offset 0x4000 with 6
    // bytes, the file would have to be 0x4006 bytes long.
    EXPECT_EQ(img.bin.size(), end);
}

TEST_F(Image, CodeAndConstantsEndBelowTheData) {
    for (const image::Section &s : img.sections) {
        // These two have fixed addresses of their own, checked in separate tests.
        if (!(s.flags & SHF_ALLOC) || s.name == ".data" || s.name == ".stack")
            continue;
        SCOPED_TRACE(s.name);
        EXPECT_GE(s.addr, IMAGE_BASE);
        // The sum is made in 64 bits because 0xFFFFF000 + 0x2000 would wrap to 0x1000 in 32 bits
        // and pass.
        EXPECT_LE(static_cast<uint64_t>(s.addr) + s.size, DATA_BASE);
    }
    const image::Section *text = img.section(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->addr, IMAGE_BASE);
}

TEST_F(Image, HasNoZeroInitialisedData) {
    for (const image::Section &s : img.sections) {
        SCOPED_TRACE(s.name);
        EXPECT_FALSE(startsWith(s.name, ".bss") || startsWith(s.name, ".sbss") ||
                     startsWith(s.name, ".tbss"));
        // An allocated SHT_NOBITS section may exist only when it is empty, which leaves room for
        // .stack.
        if (s.type == SHT_NOBITS && (s.flags & SHF_ALLOC)) {
            EXPECT_EQ(s.size, 0u);
        }
    }
    // Common symbols are zero-initialised data not yet given a section, so the section checks
    // above would not see them.
    for (const Symbol &s : img.symbols)
        EXPECT_NE(s.shndx, SHN_COMMON) << s.name;
}

TEST_F(Image, DeclaresTheEmptyStackSectionAt0x00080000) {
    const image::Section *stack = img.section(".stack");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->addr, STACK_SECTION);
    // The section reserves no memory; with size 0 it just fixes the address that _stack names.
    EXPECT_EQ(stack->size, 0u);
    EXPECT_EQ(stack->type, static_cast<uint32_t>(SHT_NOBITS));
    EXPECT_EQ(addressOf("_stack"), STACK_SECTION);
}

// Every operation offered to later code, under its own name.
const char *const EXTERNAL_INTERFACE[] = {
    "gpioPPCSet",
    "gpioPPCSetOutputEnable",
    "gpioEnable",
    "gpioSet",
    "gpioSetOutputEnable",
    "gpioSetIOPIntPol",
    "gpioEnableIOPInt",
    "gpioSetOwner",
    "outputLed",
    "gpioCompatSwitch",
    "isDIReset",
    "resetDI",
    "releaseDIReset",
    "readDDRMemReg",
    "writeDDRMemReg",
    "readSeqMemReg",
    "writeSeqMemReg",
    "readACRReg",
    "writeACRReg",
    "getChipId",
    "udelay",
    "printf",
    "vprintf",
    "snprintf",
    "vsnprintf",
    "strnlen",
    "__sys_open",
    "__sys_close",
    "__sys_writec",
    "__sys_write0",
    "__sys_write",
    "__sys_read",
    "__sys_readc",
    "__sys_iserror",
    "__sys_istty",
    "__sys_seek",
    "__sys_flen",
    "__sys_tmpnam",
    "__sys_remove",
    "__sys_rename",
    "__sys_clocK",
    "__sys_time",
    "__sys_system",
    "__sys_errno",
    "__sys_get_cmdline",
    "__sys_heapinfo",
    "__sys_elapsed",
    "__sys_tickfreq",
};

TEST_F(Image, OffersEveryExternalOperationAsADefinedGlobalFunction) {
    for (const char *name : EXTERNAL_INTERFACE) {
        SCOPED_TRACE(name);
        const Symbol *s = img.symbol(name);
        if (s == nullptr) {
            // Records the failure and moves on, so one run lists every missing name; a fatal check
            // would end at the first.
            ADD_FAILURE() << name << " is missing from boot.elf";
            continue;
        }
        // The lookup prefers a global symbol, so another binding here means that no global of this
        // name exists.
        EXPECT_EQ(s->bind, static_cast<unsigned>(STB_GLOBAL));
        EXPECT_EQ(s->type, static_cast<unsigned>(STT_FUNC));
        EXPECT_NE(s->shndx, static_cast<unsigned>(SHN_UNDEF));
        EXPECT_GE(s->value, IMAGE_BASE);
        // The value may carry the Thumb bit, but DATA_BASE is even, so the bit cannot lift a
        // function below the limit up to it.
        EXPECT_LT(s->value, DATA_BASE);
    }
}

TEST_F(Image, VectorsHandlersAndResetPathAreArmCode) {
    EXPECT_EQ(img.mapping(IMAGE_BASE), "$a");
    EXPECT_EQ(img.mapping(IMAGE_BASE + 0x20), "$d") << "the address words are data";
    std::vector<std::string> arm = {"_start", "pre_user_code", "_user_start"};
    arm.insert(arm.end(), std::begin(SLOT_HANDLERS), std::end(SLOT_HANDLERS));
    for (const std::string &name : arm) {
        SCOPED_TRACE(name);
        const Symbol *s = img.symbol(name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, static_cast<unsigned>(STT_FUNC));
        // Uses the stored value and not addressOf, which would clear the very bit being tested.
        EXPECT_EQ(s->value & 1u, 0u) << "Thumb bit set";
        EXPECT_EQ(img.mapping(s->value), "$a");
    }
}

// Name of the function a direct branch goes to ("fff00ab0 <getChipId>"), or "" when it stays
// inside the current function or is not direct.
std::string branchTarget(const Insn &i, const std::string &self) {
    // Accepts plain, linking and conditional branches such as "b.n", "bl" or "beq", so a tail call
    // by b is followed too. Other mnemonics that begin with b, such as "bx" and "bic", do not
    // match.
    static const std::regex branch("^b(l|lx)?(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?"
                                   "(\\.[nw])?$");
    // The name may not contain "+", so a jump to "<initChip+0x14>" does not match and gives "".
    static const std::regex target("^[0-9a-f]+ <([^>+]+)>$");
    std::smatch m;
    if (!std::regex_match(i.mnemonic, branch) || !std::regex_match(i.operands, m, target))
        return std::string();
    // A branch back to the function's own first instruction shows its bare name, hence the
    // comparison with self.
    return m[1] == self ? std::string() : std::string(m[1]);
}

bool isIndirectCall(const Insn &i) {
    // "blx r3" has no "<name>" in its operands, while a direct blx shows its label.
    return i.mnemonic == "blx" && i.operands.find('<') == std::string::npos;
}

TEST_F(Image, InitChipAndEverythingItCallsAreThumbCode) {
    // Holds each name ever queued, so shared callees are visited once and recursion cannot keep
    // the loop running.
    std::set<std::string> seen = {"initChip"};
    std::vector<std::string> todo = {"initChip"};
    while (!todo.empty()) {
        std::string f = todo.back();
        todo.pop_back();
        SCOPED_TRACE(f);
        const Symbol *s = img.symbol(f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, static_cast<unsigned>(STT_FUNC));
        EXPECT_EQ(s->value & 1u, 1u) << f << " is not Thumb code";
        EXPECT_EQ(img.mapping(s->value & ~1u), "$t");
        for (const Insn &i : code(f)) {
            // The walk learns callees from branch labels alone. A call through a register would
            // hide one from it, so none is allowed.
            EXPECT_FALSE(isIndirectCall(i)) << "indirect call at " << std::hex << i.addr;
            std::string t = branchTarget(i, f);
            // insert reports true only for a new name, which marks and queues a callee in one
            // step.
            if (!t.empty() && seen.insert(t).second)
                todo.push_back(t);
        }
    }
    // The walk reached the whole bring-up.
    for (const char *step :
         {"getChipId", "init_AI_PLL", "init_VI_PLL", "init_USB_PLL", "enableChipBlocks", "initIOs",
          "init_USB_Qorv", "initGPIO", "initSecuritySettings", "initSWWorkArounds", "initHWFixes",
          "udelay", "convertMicrosecondsToTicks", "getSysClk", "init_USBPHY"})
        EXPECT_TRUE(seen.count(step)) << step << " not reached from initChip";
}

} // namespace
