/*
 * Hands a run's bus accesses to its observers, first raw, then as the events a normalizer folds
 * them into. Each observer is listed on being added, and quiet and held together choose which
 * lists are told. An access passes through the normalizer, and the events it completes go out at
 * once; with no wait open, the normalizer then starts anew. A wait still open at the end of a run
 * goes out only through finish().
 */
#include "core/event_stream.h"

#include "core/digest.h"
#include "register_map.h"

namespace sim {

uint64_t EventStream::State::digest() const {
    Digest d;
    const std::vector<chip::Event> &events = normalizer.events();
    // The count goes in first, marking off the events from the fields after them.
    d.add(events.size());
    for (const chip::Event &e : events)
        d.add(e.kind)
            .add(e.access.dir)
            .add(e.access.width)
            .add(e.access.addr)
            .add(e.access.value)
            .add(e.ticks)
            .add(e.reads);
    const chip::Normalizer::OpenRun open = normalizer.openRun();
    d.add(open.open).add(open.firstTick).add(open.lastTick).add(open.reads);
    d.add(emitted).add(inWait).add(waitFunction);
    return d.value();
}

// Each observer lands in every_ and in exactly one of replays_ and outputs_. Its wishes are read
// here once, and adding it twice would have it told twice.
void EventStream::add(RunObserver *o) {
    for (Lists *l : {&every_, &replays_, &outputs_}) {
        if ((l == &replays_ && !o->seesReplays()) || (l == &outputs_ && o->seesReplays()))
            continue;
        l->all.push_back(o);
        if (o->wantsInstructions())
            l->instructions.push_back(o);
        if (o->wantsMemory())
            l->memory.push_back(o);
        if (o->wantsAccesses())
            l->accesses.push_back(o);
        if (o->wantsEvents())
            l->events.push_back(o);
    }
    // What the run must track is what every observer needs, quiet or not.
    if (o->wantsInstructions())
        instructionState_ = instructionState_ || o->wantsInstructionState();
    wantsInstructions_ = wantsInstructions_ || o->wantsInstructions();
    wantsMemory_ = wantsMemory_ || o->wantsMemory();
    wantsAccesses_ = wantsAccesses_ || o->wantsAccesses();
    wantsEvents_ = wantsEvents_ || o->wantsEvents();
    calls_ = calls_ || o->wantsCalls();
    choose();
}

void EventStream::setQuiet(bool quiet) {
    quiet_ = quiet;
    choose();
}

void EventStream::setHeld(bool held) {
    held_ = held;
    choose();
}

void EventStream::choose() {
    // Either flag is enough, so clearing one while the other is set still leaves the outputs
    // untold.
    now_ = quiet_ || held_ ? &replays_ : &every_;
}

const std::vector<RunObserver *> &EventStream::outputInstructionObservers() const {
    static const std::vector<RunObserver *> none;
    // Only quiet empties this list: while held, the outputs' observers are still returned.
    return quiet_ ? none : outputs_.instructions;
}

uint64_t EventStream::idleStretchLimit() const {
    // The strictest observer decides; with none, there is no limit.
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

bool EventStream::outputsAllowIdleSkip() const {
    for (RunObserver *o : outputs_.all)
        if (!o->allowsIdleSkip())
            return false;
    return true;
}

void EventStream::access(const BusRecord &r) {
    for (RunObserver *o : now_->accesses)
        o->access(r);
    if (held_ || !wantsEvents_)
        return;
    if (chip::isTimerRead(r.access)) {
        if (!inWait_) {
            inWait_ = true;
            // The first read names the wait: after timer reads in f and then g, a write in h sends
            // out the wait under f and the write under h.
            waitFunction_ = r.function;
        }
    } else {
        inWait_ = false;
    }
    normalizer_.add(r.access);
    emitEvents(r.function);
}

void EventStream::outputsRepeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) {
    if (!quiet_)
        for (RunObserver *o : outputs_.accesses)
            o->repeatedAccess(r, count, stride);
    // The normalizer is fed even while quiet, so its progress does not depend on who is listening.
    if (!wantsEvents_)
        return;
    normalizer_.addRepeated(r.access, count);
    emitEvents(r.function);
}

void EventStream::finish() {
    if (!wantsEvents_)
        return;
    normalizer_.finish();
    emitEvents(std::string());
}

// Passes on the events the normalizer has completed; an access closes the wait before it.
void EventStream::emitEvents(const std::string &function) {
    const std::vector<chip::Event> &events = normalizer_.events();
    for (; emitted_ < events.size(); ++emitted_) {
        const chip::Event &e = events[emitted_];
        const std::string &f = e.kind == chip::Event::Kind::Wait ? waitFunction_ : function;
        for (RunObserver *o : now_->events)
            o->event(e, f);
    }
    // Nothing open: start afresh, so that a long run keeps no history.
    if (!inWait_) {
        normalizer_ = chip::Normalizer();
        // Both are reset together: with emitted_ left at 1, the first event of the new list would
        // be skipped.
        emitted_ = 0;
    }
}

} // namespace sim
