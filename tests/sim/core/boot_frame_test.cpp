// The frame that _user_start saves before it calls initChip: the frame pointer and the link
// register as the processor had them at its entry, just below the entry stack pointer, with
// nothing else moving the stack pointer on the way there.
#include <gtest/gtest.h>

#include <optional>

#include "core/run_events.h"
#include "image/memory_map.h"
#include "image/symbols.h"
#include "sim_support.h"
#include "text.h"

namespace {

constexpr int REG_FP = 11;

// Watches the entries of _user_start and initChip; at the first it may plant register values.
class FrameWatch final : public sim::RunObserver {
  public:
    FrameWatch(uint32_t userStart, uint32_t initChip, std::optional<uint32_t> plantFp,
               std::optional<uint32_t> plantLr)
        : userStart_(userStart), initChip_(initChip), plantFp_(plantFp), plantLr_(plantLr) {}

    bool wantsInstructions() const override { return true; }
    void instruction(uint64_t, uint32_t pc, bool) override {
        if (!ctx_)
            return;
        if (pc == userStart_ && !atUserStart) {
            if (plantFp_)
                ctx_->setReg(REG_FP, *plantFp_);
            if (plantLr_)
                ctx_->setReg(sim::REG_LR, *plantLr_);
            atUserStart = Regs{ctx_->reg(sim::REG_SP), ctx_->reg(REG_FP), ctx_->reg(sim::REG_LR)};
        }
        if (pc == initChip_ && !frame) {
            uint8_t bytes[8];
            uint32_t sp = ctx_->reg(sim::REG_SP);
            if (ctx_->readMemory(sp, bytes, sizeof bytes))
                frame = Frame{sp, chip::loadBe32(bytes), chip::loadBe32(bytes + 4)};
        }
    }
    void started(sim::RunContext &ctx) override { ctx_ = &ctx; }
    void ended(sim::RunContext &, const sim::Verdict &) override { ctx_ = nullptr; }

    struct Regs {
        uint32_t sp, fp, lr;
    };
    struct Frame {
        uint32_t sp, savedFp, savedLr;
    };
    std::optional<Regs> atUserStart;
    std::optional<Frame> frame;

  private:
    sim::RunContext *ctx_ = nullptr;
    uint32_t userStart_, initChip_;
    std::optional<uint32_t> plantFp_, plantLr_;
};

TEST(BootFrame, UserStartSavesFpAndLrJustBelowTheEntryStack) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    sim::SymbolTable symbols(image->symbols);
    auto userStart = symbols.function("_user_start"), initChip = symbols.function("initChip");
    ASSERT_TRUE(userStart && initChip);
    const uint32_t entrySp = *symbols.value("_stack");

    struct Case {
        const char *what;
        std::optional<uint32_t> fp, lr;
        uint32_t expectFp, expectLr;
    };
    const Case cases[] = {
        // The reset path leaves both at their reset value.
        {"as after reset", std::nullopt, std::nullopt, 0, 0},
        // Values planted at _user_start's entry must be the ones saved, in push order.
        {"planted values", 0x11111111u, 0x22222222u, 0x11111111u, 0x22222222u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FrameWatch watch(userStart->addr, initChip->addr, c.fp, c.lr);
        sim::SimConfig config;
        config.observers.push_back(&watch);
        sim::RunResult r = simtest::boot(*image, config);
        EXPECT_TRUE(r.passed()) << r.verdict.text;
        ASSERT_TRUE(watch.atUserStart && watch.frame);
        EXPECT_EQ(watch.atUserStart->sp, entrySp) << "the stack moved before _user_start";
        EXPECT_EQ(watch.frame->sp, entrySp - 8) << "_user_start's frame is not two words";
        EXPECT_EQ(watch.frame->savedFp, c.expectFp);
        EXPECT_EQ(watch.frame->savedLr, c.expectLr);
    }
}

} // namespace
