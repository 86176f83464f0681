/*
 * Stores, compares and measures the state of a run. MemoryImage::next() builds a memory from the
 * one before by merging two sorted page lists, sharing the pages not written and correcting the
 * digest for the others; sameBytes() works out the same sum for live memory to reject a difference
 * early. The digest functions reduce each part of a state to one number, and Checkpoint::digest()
 * gathers these in a StateDigest. The byte counts at the end separate pages a checkpoint shares
 * from those it adds.
 */
#include "core/checkpoint.h"

#include <xxhash.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "core/digest.h"

namespace sim {

namespace {

uint64_t zeroPageHash() {
    static const uint64_t hash = [] {
        static const std::array<uint8_t, PAGE_SIZE> zeros{};
        return XXH3_64bits(zeros.data(), zeros.size());
    }();
    return hash;
}

} // namespace

uint64_t hashPage(const uint8_t *bytes) {
    return XXH3_64bits(bytes, PAGE_SIZE);
}

uint64_t pageDigest(uint32_t page, uint64_t hash) {
    // A page of zeros adds nothing, so the sum is the same whether it is kept or not. The page
    // number as the seed makes the sum change when two pages swap contents.
    if (hash == zeroPageHash())
        return 0;
    return XXH3_64bits_withSeed(&hash, sizeof hash, page);
}

const MemoryPage *MemoryImage::find(uint32_t page) const {
    auto it = std::lower_bound(
        pages.begin(), pages.end(), page,
        [](const std::pair<uint32_t, PageRef> &p, uint32_t number) { return p.first < number; });
    return it != pages.end() && it->first == page ? it->second.get() : nullptr;
}

namespace {

const MemoryPage &zeroPage() {
    static const MemoryPage zeros{};
    return zeros;
}

// The pages of a and b side by side, in order of their numbers: f(page, a's or nullptr, b's or
// nullptr) for each page either holds.
template <class F> void eachPagePair(const MemoryImage &a, const MemoryImage &b, F &&f) {
    size_t i = 0, j = 0;
    while (i < a.pages.size() || j < b.pages.size()) {
        // PAGE_COUNT stands for a list that has run out, so it must be above the page numbers in
        // use. With a holding 2 and 5, and b holding 5 and 7, f sees 2 from a alone, 5 from both
        // and 7 from b alone.
        const uint32_t pa = i < a.pages.size() ? a.pages[i].first : PAGE_COUNT;
        const uint32_t pb = j < b.pages.size() ? b.pages[j].first : PAGE_COUNT;
        const uint32_t p = std::min(pa, pb);
        const MemoryPage *x = pa == p ? a.pages[i++].second.get() : nullptr;
        const MemoryPage *y = pb == p ? b.pages[j++].second.get() : nullptr;
        if (!f(p, x, y))
            return;
    }
}

} // namespace

MemoryImage MemoryImage::next(const std::vector<uint32_t> &written, const PageReader &read) const {
    MemoryImage m;
    m.pages.reserve(pages.size() + written.size());
    m.digest = digest;
    size_t i = 0, w = 0;
    while (i < pages.size() || w < written.size()) {
        const uint32_t oldPage = i < pages.size() ? pages[i].first : PAGE_COUNT;
        const uint32_t newPage = w < written.size() ? written[w] : PAGE_COUNT;
        // With pages 1 and 4 held, and 4 and 6 written, 1 is shared, 4 is replaced and 6 is added.
        if (oldPage < newPage) {
            m.pages.push_back(pages[i++]);
            continue;
        }
        if (oldPage == newPage) {
            // The old share goes even when the new page is all zeros and is dropped below.
            // Unsigned arithmetic wraps, so taking out what was added is exact.
            m.digest -= pageDigest(oldPage, pages[i].second->hash);
            ++i;
        }
        auto page = std::make_shared<MemoryPage>();
        read(newPage, page->bytes.data());
        page->hash = hashPage(page->bytes.data());
        ++w;
        const uint64_t share = pageDigest(newPage, page->hash);
        if (share == 0)
            continue; // all zeros, as a page not kept
        m.digest += share;
        m.pages.emplace_back(newPage, std::move(page));
    }
    return m;
}

std::vector<uint32_t> MemoryImage::pagesHeldDifferently(const MemoryImage &other) const {
    std::vector<uint32_t> out;
    if (&other == this)
        return out;
    eachPagePair(*this, other, [&](uint32_t p, const MemoryPage *a, const MemoryPage *b) {
        // Compares pointers: a page rewritten with the same bytes is a new object and is listed.
        if (a != b)
            out.push_back(p);
        return true;
    });
    return out;
}

bool MemoryImage::sameBytes(const MemoryImage &other, const std::vector<uint32_t> &written,
                            const PageReader &read) const {
    // The pages written, as they are now.
    std::vector<MemoryPage> live(written.size());
    uint64_t d = digest;
    // With nothing written, read is not called, which is why operator== can pass nullptr for it.
    for (size_t i = 0; i < written.size(); ++i) {
        read(written[i], live[i].bytes.data());
        live[i].hash = hashPage(live[i].bytes.data());
        if (const MemoryPage *before = find(written[i]))
            d -= pageDigest(written[i], before->hash);
        d += pageDigest(written[i], live[i].hash);
    }
    // Different digests mean different bytes, but equal ones could still collide, so the pages are
    // compared below.
    if (d != other.digest)
        return false;
    // The same digest: the same bytes, page by page where the two may differ.
    for (size_t i = 0; i < written.size(); ++i) {
        const MemoryPage *theirs = other.find(written[i]);
        if (live[i].bytes != (theirs ? *theirs : zeroPage()).bytes)
            return false;
    }
    if (&other == this)
        return true;
    bool same = true;
    eachPagePair(*this, other, [&](uint32_t p, const MemoryPage *a, const MemoryPage *b) {
        // A shared page is equal by its pointer. A written one was compared above as it is now;
        // the copy held here is out of date.
        if (a == b || std::binary_search(written.begin(), written.end(), p))
            return true;
        const MemoryPage &mine = a ? *a : zeroPage(), &theirs = b ? *b : zeroPage();
        same = mine.hash == theirs.hash && mine.bytes == theirs.bytes;
        return same;
    });
    return same;
}

uint64_t IdleState::digest() const {
    Digest d;
    d.add(poll.valid).add(poll.looping).add(poll.pc).add(poll.value).add(poll.cycles);
    d.add(poll.accesses).add(poll.stores).add(poll.traps);
    for (uint32_t r : poll.regs)
        d.add(r);
    d.add(poll.thumb).add(poll.live);
    d.add(stores).add(traps).add(passPcs).add(passTooLong);
    d.add(held.open).add(held.first).add(held.pass).add(held.passes).add(held.pc);
    d.add(held.value).add(held.function ? *held.function : "").add(held.pcs);
    return d.value();
}

uint64_t RunBook::digest() const {
    Digest d;
    d.add(call).add(stopAddr).add(callMemory.size());
    for (const CallMemory &m : callMemory) {
        d.add(m.reg).add(m.arg.kind).add(m.arg.value).add(m.arg.text).add(m.addr);
        d.bytes(m.bytes.data(), m.bytes.size());
    }
    d.add(entryCpsr).add(entrySp).add(entryControl).add(lastPc);
    for (const NoticeLog *log : {&warnings, &refusals}) {
        d.add(log->total()).add(log->kinds().size());
        for (const NoticeCount &k : log->kinds())
            d.add(k.kind).add(k.count).add(k.kept);
    }
    d.add(keptWarnings).add(keptRefusals.size());
    for (const ModelError &e : keptRefusals)
        d.add(e.text).add(e.pc).add(e.function);
    d.add(skippedPasses);
    return d.value();
}

uint64_t digestOf(const chip::ChipModel::State &s) {
    Digest d;
    d.add(s.values.size());
    for (const auto &v : s.values)
        d.add(v.first).add(v.second);
    d.add(s.scripted.size());
    for (const auto &reads : s.scripted) {
        // Without this count, registers 1 and 4 with reads 2, 3 and 5 would feed the same words as
        // registers 1 and 3 with reads 2 and 4, 5: in both cases 1, 2, 3, 4, 5.
        d.add(reads.first).add(reads.second.size());
        for (uint32_t v : reads.second)
            d.add(v);
    }
    d.add(s.timerReads).add(s.accessCount);
    return d.value();
}

uint64_t digestOf(const Semihost::State &s) {
    Digest d;
    // Presence goes in as a word of its own, here and for the status below, so that no status (0,
    // 0) differs from a status of 0 (1, 0).
    d.add(s.lastErrno).add(s.exit.has_value());
    if (s.exit)
        d.add(s.exit->op)
            .add(s.exit->reason)
            .add(s.exit->status.has_value())
            .add(s.exit->status.value_or(0));
    d.add(s.files.handles.size());
    for (const auto &h : s.files.handles)
        d.add(h.first).add(h.second.kind).add(h.second.fd).add(h.second.pos);
    d.add(s.files.written).add(s.files.created);
    return d.value();
}

uint64_t positionDigest(uint64_t cycle, uint32_t pc) {
    return Digest().add(cycle).add(pc).value();
}

// A part added to StateDigest must be added here, in text() and in Checkpoint::digest(), or a
// difference in it goes unseen.
bool StateDigest::operator==(const StateDigest &o) const {
    return position == o.position && cpu == o.cpu && memory == o.memory && chip == o.chip &&
           udelay == o.udelay && calls == o.calls && stream == o.stream && idle == o.idle &&
           semihost == o.semihost && run == o.run;
}

std::string StateDigest::text() const {
    std::ostringstream s;
    s << std::hex;
    s << "position 0x" << position << "\ncpu 0x" << cpu << "\nmemory 0x" << memory << "\nchip 0x"
      << chip << "\nudelay 0x" << udelay << "\ncalls 0x" << calls << "\nstream 0x" << stream
      << "\nidle 0x" << idle << "\nsemihost 0x" << semihost << "\nrun 0x" << run << "\n";
    return s.str();
}

StateDigest Checkpoint::digest() const {
    StateDigest d;
    d.position = positionDigest(cycle, pc);
    d.cpu = cpu.hash();
    // The sum kept with the pages is taken as it is, so no page is hashed here.
    d.memory = memory.digest;
    d.chip = digestOf(chip);
    d.udelay = udelay.digest();
    // 0 stands for a run that does not follow calls.
    d.calls = calls ? calls->digest() : 0;
    d.stream = stream.digest();
    d.idle = idle.digest();
    d.semihost = digestOf(semihost);
    d.run = run.digest();
    return d;
}

size_t Checkpoint::bytes(size_t newPages) const {
    // Each page costs its entry in the list, shared or not; only newPages of them also cost their
    // bytes.
    size_t n = sizeof(Checkpoint) + cpu.size() + newPages * sizeof(MemoryPage) +
               memory.pages.size() * sizeof(memory.pages[0]) +
               udelay.waits().size() * sizeof(Wait) + idle.passPcs.size() * sizeof(uint32_t);
    // A map node holds its pair and three pointers and a colour beside it.
    constexpr size_t NODE = 4 * sizeof(void *);
    // With 8-byte pointers NODE is 32, so a register value counts 32 + 8 = 40 bytes.
    n += chip.values.size() * (NODE + sizeof(std::pair<uint32_t, uint32_t>));
    for (const auto &s : chip.scripted)
        n += NODE + sizeof s + s.second.size() * sizeof(uint32_t);
    if (calls)
        n += calls->stack.size() * sizeof(Frame);
    for (const std::string &w : run.keptWarnings)
        n += sizeof w + w.size();
    for (const ModelError &e : run.keptRefusals)
        n += sizeof e + e.text.size() + e.function.size();
    return n;
}

size_t Checkpoint::bytesBeside(const Checkpoint *before) const {
    size_t fresh = memory.pages.size();
    if (before) {
        fresh = 0;
        // Adds 1 for a page that before lacks or holds as another object, even one with equal
        // bytes.
        for (const auto &p : memory.pages)
            fresh += before->memory.find(p.first) != p.second.get();
    }
    return bytes(fresh);
}

size_t checkpointBytes(const std::vector<std::shared_ptr<const Checkpoint>> &checkpoints) {
    std::set<const MemoryPage *> pages;
    size_t n = 0;
    for (const std::shared_ptr<const Checkpoint> &cp : checkpoints) {
        size_t fresh = 0;
        // insert() reports true only for a pointer not seen yet, so a page is charged to the first
        // checkpoint that holds it, and the total does not depend on their order.
        for (const auto &p : cp->memory.pages)
            fresh += pages.insert(p.second.get()).second;
        n += cp->bytes(fresh);
    }
    return n;
}

} // namespace sim
