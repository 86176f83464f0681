#include "core/event_stream.h"

#include "register_map.h"

namespace sim {

void EventStream::add(RunObserver *o) {
    for (Lists *l : {&every_, &replays_}) {
        if (l == &replays_ && !o->seesReplays())
            continue;
        l->all.push_back(o);
        if (o->wantsInstructions())
            l->instructions.push_back(o);
        if (o->wantsMemory())
            l->memory.push_back(o);
    }
    // What the run must track is what every observer needs, quiet or not.
    if (o->wantsInstructions())
        instructionState_ = instructionState_ || o->wantsInstructionState();
    wantsInstructions_ = wantsInstructions_ || o->wantsInstructions();
    wantsMemory_ = wantsMemory_ || o->wantsMemory();
    calls_ = calls_ || o->wantsCalls();
    setQuiet(quiet_);
}

void EventStream::setQuiet(bool quiet) {
    quiet_ = quiet;
    const Lists &l = quiet ? replays_ : every_;
    all_ = l.all;
    instructions_ = l.instructions;
    memory_ = l.memory;
}

uint64_t EventStream::idleStretchLimit() const {
    uint64_t limit = UINT64_MAX;
    for (RunObserver *o : every_.all)
        if (o->idleStretchLimit() < limit)
            limit = o->idleStretchLimit();
    return limit;
}

bool EventStream::allowsIdleSkip() const {
    for (RunObserver *o : every_.all)
        if (!o->allowsIdleSkip())
            return false;
    return true;
}

void EventStream::access(const BusRecord &r) {
    for (RunObserver *o : all_)
        o->access(r);
    if (chip::isTimerRead(r.access)) {
        if (!inWait_) {
            inWait_ = true;
            waitFunction_ = r.function;
        }
    } else {
        inWait_ = false;
    }
    normalizer_.add(r.access);
    emitEvents(r.function);
}

void EventStream::repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) {
    for (RunObserver *o : all_)
        o->repeatedAccess(r, count, stride);
    normalizer_.addRepeated(r.access, count);
    emitEvents(r.function);
}

void EventStream::finish() {
    normalizer_.finish();
    emitEvents(std::string());
}

// Passes on the events the normalizer has completed; an access closes the wait before it.
void EventStream::emitEvents(const std::string &function) {
    const std::vector<chip::Event> &events = normalizer_.events();
    for (; emitted_ < events.size(); ++emitted_) {
        const chip::Event &e = events[emitted_];
        const std::string &f = e.kind == chip::Event::Kind::Wait ? waitFunction_ : function;
        for (RunObserver *o : all_)
            o->event(e, f);
    }
    // Nothing open: start afresh, so that a long run keeps no history.
    if (!inWait_) {
        normalizer_ = chip::Normalizer();
        emitted_ = 0;
    }
}

} // namespace sim
