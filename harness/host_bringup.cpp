/*
 * Runs fw::initChip on the host against a chip model, while a listener on the model's bus records
 * each access and, on request, the function behind it. An exception thrown from that listener ends
 * a run whose read budget is spent. namedEvents then folds the recorded accesses into events and
 * finds their functions by position.
 */
#include "host_bringup.h"

#include "caller_names.h"
#include "register_bus.h"
#include "startup/init_chip.h"

namespace harness {

namespace {

// Keeps the bus installed for exactly the lifetime of the run.
class InstalledBus {
  public:
    explicit InstalledBus(fw::RegisterBus &bus) { fw::installRegisterBus(&bus); }
    ~InstalledBus() { fw::installRegisterBus(nullptr); }
    InstalledBus(const InstalledBus &) = delete;
    InstalledBus &operator=(const InstalledBus &) = delete;
};

// Thrown from within the read past the budget, through the firmware, to end the run.
struct BudgetUsedUp {};

const CallerNames &callerNames() {
    static const CallerNames names;
    return names;
}

} // namespace

HostRun runHostBringup(chip::ChipModel &model, const HostRunOptions &options) {
    HostRun run;
    const CallerNames *names = options.nameFunctions ? &callerNames() : nullptr;
    chip::ModelBus bus(model);
    bus.setListener([&](const chip::Access &a) {
        const std::string &function = names != nullptr ? names->current() : std::string();
        if (a.dir == chip::Dir::Read) {
            // With maxReads 3, three reads pass and the fourth throws before it is counted or
            // recorded; writes spend no budget.
            if (options.maxReads && run.reads == *options.maxReads) {
                run.budgetUsedUp = true;
                run.budgetFunction = function;
                throw BudgetUsedUp{};
            }
            ++run.reads;
        }
        run.accesses.push_back(a);
        if (names != nullptr)
            run.functions.push_back(function);
    });
    try {
        // Unwinding destroys this before the handler is entered, so the bus is uninstalled on
        // either way out, while it still exists.
        InstalledBus installed(bus);
        fw::initChip();
    } catch (const BudgetUsedUp &) {
    }
    return run;
}

std::vector<chip::Access> runHostBringup(chip::ChipModel &model) {
    return runHostBringup(model, HostRunOptions{}).accesses;
}

std::vector<NamedEvent> namedEvents(const HostRun &run) {
    std::vector<NamedEvent> out;
    size_t next = 0; // the first access of the event
    for (const chip::Event &e : chip::normalize(run.accesses)) {
        std::string function = next < run.functions.size() ? run.functions[next] : std::string();
        // A wait of 5 reads stands for five accesses, so the index moves by 5.
        next += e.kind == chip::Event::Kind::Wait ? e.reads : 1;
        out.push_back(NamedEvent{e, std::move(function)});
    }
    return out;
}

} // namespace harness
