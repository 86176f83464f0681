// bootsim diff on two boot traces of 146,534 lines each: traces that differ in a few accesses
// against reading them both (goal: at most 2x), and traces of two chip revisions, which differ
// throughout (goal: at most 10x), for the text and the JSON Lines form. The bytes read alone
// (read(2) of both files) are printed beside, for scale.
//   bench_diff_speed [boot.elf] [runs]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "diff/compare.h"
#include "diff/trace_file.h"
#include "outputs/output_file.h"
#include "outputs/trace_writer.h"

namespace {

constexpr const char *TOOL = "bench_diff_speed";

bool writeTrace(const sim::ElfImage &image, const std::string &path, sim::TraceFormat format,
                uint32_t chipId) {
    sim::OutputFile file("the trace", path);
    sim::SimConfig config;
    config.chip.chipId = chipId;
    {
        sim::TraceWriter writer(file.stream(), format, false);
        writer.attach(config);
        if (!bench::boot(TOOL, image, config))
            return false;
    }
    const std::string failed = file.close();
    if (!failed.empty())
        std::fprintf(stderr, "%s: %s\n", TOOL, failed.c_str());
    return failed.empty();
}

// The trace at path with a few accesses edited: one dropped, one changed and one inserted, far
// apart, none of them a timer read.
bool editTrace(const std::string &from, const std::string &to) {
    std::ifstream in(from);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    std::vector<size_t> plain;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("0x0D800010") == std::string::npos)
            plain.push_back(i);
    if (plain.size() < 100) {
        std::fprintf(stderr, "%s: %s: too few accesses to edit\n", TOOL, from.c_str());
        return false;
    }
    const size_t drop = plain[plain.size() / 4], change = plain[plain.size() / 2],
                 insert = plain[3 * plain.size() / 4];
    // A changed value: the last hexadecimal digit of the value flipped between 0 and 1.
    std::string &c = lines[change];
    const size_t value = c.find(" 0x", c.find("0x") + 1);
    const size_t digit = value + 10;
    c[digit] = c[digit] == '0' ? '1' : '0';
    std::ofstream out(to);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == drop)
            continue;
        if (i == insert)
            out << lines[i] << '\n';
        out << lines[i] << '\n';
    }
    return static_cast<bool>(out);
}

bool readBytes(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> block(1 << 20);
    ssize_t n;
    while ((n = ::read(fd, block.data(), block.size())) > 0) {
    }
    ::close(fd);
    return n == 0;
}

struct Pair {
    std::string a, b;
    bool same;
};

} // namespace

int main(int argc, char **argv) {
    std::optional<bench::Setup> s = bench::setUp(TOOL, argc, argv, 15);
    if (!s)
        return 1;
    std::optional<std::string> dir = bench::outputDir(TOOL, "diff_speed");
    if (!dir)
        return 1;
    std::printf("traces in %s (%s)\n", dir->c_str(), bench::filesystemOf(*dir).c_str());

    for (auto [format, ext] :
         {std::pair{sim::TraceFormat::Text, "text"}, std::pair{sim::TraceFormat::Jsonl, "jsonl"}}) {
        const std::string a = *dir + "/boot." + ext, edited = *dir + "/edited." + ext,
                          other = *dir + "/boot-0x20." + ext;
        if (!writeTrace(s->image, a, format, 0x10) || !writeTrace(s->image, other, format, 0x20) ||
            !editTrace(a, edited))
            return 1;
        for (const Pair &p : {Pair{a, edited, false}, Pair{a, other, false}}) {
            bool ok = true;
            auto read = [&] {
                ok = ok && !sim::diff::readTrace(p.a).events.empty() &&
                     !sim::diff::readTrace(p.b).events.empty();
                return ok;
            };
            auto diff = [&] {
                sim::diff::DiffResult r = sim::diff::compareTraces(sim::diff::readTrace(p.a),
                                                                   sim::diff::readTrace(p.b), {});
                ok = ok && r.same == p.same;
                return ok;
            };
            auto bytes = [&] { return readBytes(p.a) && readBytes(p.b); };
            std::vector<double> t = bench::timeInterleaved(s->runs, {bytes, read, diff});
            if (t.empty()) {
                std::fprintf(stderr, "%s: %s against %s: a run failed\n", TOOL, p.a.c_str(),
                             p.b.c_str());
                return 1;
            }
            const bool throughout = p.b == other;
            std::printf("%-5s %-34s read %7.2f ms, diff %7.2f ms: %.2fx reading them (goal <= "
                        "%s); the bytes alone %.2f ms\n",
                        ext, throughout ? "two chip revisions" : "a few accesses apart", t[1] * 1e3,
                        t[2] * 1e3, t[2] / t[1], throughout ? "10x" : "2x", t[0] * 1e3);
        }
    }
    return 0;
}
