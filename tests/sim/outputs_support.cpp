/*
 * Loads ELF images, runs programs, parses lcov tracefiles and looks up source lines, symbols and
 * bytes for tests that check a run's outputs. Images are kept in function-level statics, so the
 * pointers and references handed out stay valid until the process ends. A run goes from runBootsim
 * to runTool, which sends the output to files in a TempDir and reads them back before that folder
 * is removed.
 */
#include "outputs_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace outtest {

std::string bootImagePath() {
    return std::string(BOOT_IMAGE_DIR) + "/boot.elf";
}

// A non-empty error stops later calls from trying the file again. Only sim::ImageError becomes a
// test failure; another exception passes through to the caller.
const sim::ElfImage *bootImage() {
    static std::unique_ptr<sim::ElfImage> image;
    static std::string error;
    if (!image && error.empty()) {
        try {
            image = std::make_unique<sim::ElfImage>(sim::loadElfImage(bootImagePath()));
        } catch (const sim::ImageError &e) {
            error = e.what();
        }
    }
    // Reported on each call, so each test that needs the image fails and not just the first. It
    // does not end the test, so callers have to check for nullptr.
    if (!image)
        ADD_FAILURE() << "the boot image is missing or unreadable (" << error
                      << "): build the arm preset first, e.g. scripts/build";
    return image.get();
}

std::string programPath(const std::string &name) {
    return std::string(SIM_PROGRAMS_DIR) + "/" + name + ".elf";
}

// Adding to a std::map leaves its elements in place, so references returned earlier hold as more
// programs are loaded. A load that throws stores nothing, and the next call tries again.
const sim::ElfImage &program(const std::string &name) {
    static std::map<std::string, sim::ElfImage> loaded;
    auto it = loaded.find(name);
    if (it == loaded.end())
        it = loaded.emplace(name, sim::loadElfImage(programPath(name))).first;
    return it->second;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset. mkdtemp overwrites the six X in place, so it
    // gets a writable copy with its own NUL, and path_ is taken from that copy afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/outputs_test.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot make a temporary directory from " + pattern);
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

namespace {

bool startsWith(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}

// "A,B" -> A and B; the name after the first comma may be anything but a comma.
std::pair<std::string, std::string> splitAtComma(const std::string &s) {
    const size_t comma = s.find(',');
    if (comma == std::string::npos)
        return {s, ""};
    return {s.substr(0, comma), s.substr(comma + 1)};
}

} // namespace

// A small state machine: current is null between records and points at the open one inside. Format
// failures are non-fatal, so parsing goes on after them.
Tracefile parseTracefile(const std::string &text) {
    Tracefile out;
    FileCoverage *current = nullptr;
    std::string name;
    bool sawTest = false;
    size_t lf = 0, lh = 0, fnf = 0, fnh = 0, brf = 0, brh = 0;
    for (const std::string &l : splitLines(text)) {
        if (startsWith(l, "TN:")) {
            sawTest = true;
        } else if (startsWith(l, "SF:")) {
            EXPECT_TRUE(sawTest) << "SF without TN: " << l;
            EXPECT_EQ(current, nullptr) << "SF inside a record: " << l;
            name = l.substr(3);
            EXPECT_EQ(out.count(name), 0u) << "two records of " << name;
            // Elements of a std::map do not move, so the pointer holds while records are added.
            // The totals start again at zero, so a record with DA lines but no LF line fails its
            // check.
            current = &out[name];
            lf = lh = fnf = fnh = brf = brh = 0;
        } else if (!current) {
            ADD_FAILURE() << "outside a record: " << l;
        } else if (startsWith(l, "FN:")) {
            auto [line, fn] = splitAtComma(l.substr(3));
            current->functionLines[fn] = static_cast<uint32_t>(std::stoul(line));
        } else if (startsWith(l, "FNDA:")) {
            auto [count, fn] = splitAtComma(l.substr(5));
            EXPECT_EQ(current->functionLines.count(fn), 1u) << "FNDA without FN: " << l;
            current->calls[fn] = std::stoull(count);
        } else if (startsWith(l, "FNF:")) {
            fnf = std::stoul(l.substr(4));
        } else if (startsWith(l, "FNH:")) {
            fnh = std::stoul(l.substr(4));
        } else if (startsWith(l, "BRDA:")) {
            unsigned line = 0, block = 0, branch = 0;
            char taken[32] = "";
            EXPECT_EQ(std::sscanf(l.c_str(), "BRDA:%u,%u,%u,%31s", &line, &block, &branch, taken),
                      4)
                << l;
            std::optional<uint64_t> n;
            if (std::string(taken) != "-")
                n = std::stoull(taken);
            current->branches.push_back({line, block, branch, n});
        } else if (startsWith(l, "BRF:")) {
            brf = std::stoul(l.substr(4));
        } else if (startsWith(l, "BRH:")) {
            brh = std::stoul(l.substr(4));
        } else if (startsWith(l, "DA:")) {
            auto [line, count] = splitAtComma(l.substr(3));
            const uint32_t n = static_cast<uint32_t>(std::stoul(line));
            EXPECT_EQ(current->lines.count(n), 0u) << "line twice: " << l;
            current->lines[n] = std::stoull(count);
        } else if (startsWith(l, "LF:")) {
            lf = std::stoul(l.substr(3));
        } else if (startsWith(l, "LH:")) {
            lh = std::stoul(l.substr(3));
        } else if (l == "end_of_record") {
            // Recounts the record to compare it with its totals: DA:5,2 and DA:6,0 need LF:2 and
            // LH:1. A branch marked - counts as found but not hit.
            size_t hit = 0, fnHit = 0, brHit = 0;
            for (const auto &[line, count] : current->lines)
                hit += count > 0;
            for (const auto &[fn, count] : current->calls)
                fnHit += count > 0;
            for (const auto &b : current->branches)
                brHit += b.taken.value_or(0) > 0;
            EXPECT_EQ(lf, current->lines.size()) << name;
            EXPECT_EQ(lh, hit) << name;
            EXPECT_EQ(fnf, current->functionLines.size()) << name;
            EXPECT_EQ(current->calls.size(), current->functionLines.size()) << name;
            EXPECT_EQ(fnh, fnHit) << name;
            EXPECT_EQ(brf, current->branches.size()) << name;
            EXPECT_EQ(brh, brHit) << name;
            current = nullptr;
        } else {
            ADD_FAILURE() << "not a tracefile line: " << l;
        }
    }
    EXPECT_EQ(current, nullptr) << "no end_of_record after " << name;
    return out;
}

// A file that cannot be opened gives an empty string and no error.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

uint32_t sourceLine(const std::string &path, const std::string &text) {
    const std::vector<std::string> lines =
        splitLines(readFile(std::string(SOURCE_DIR) + "/" + path));
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return static_cast<uint32_t>(i + 1);
    ADD_FAILURE() << "no line of " << path << " holds \"" << text << "\"";
    return 0;
}

Tool runTool(const std::vector<std::string> &args, const std::string &dir) {
    TempDir tmp;
    const std::string outPath = tmp.path() + "/out", errPath = tmp.path() + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The child performs the actions in the order they were added, so both output files are opened
    // before the folder changes and a relative TMPDIR still works.
    if (!dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<std::string> all = args;
    std::vector<char *> argv;
    // The pointers lead into the strings of all, so it has to stay unchanged until the spawn
    // returns.
    for (std::string &a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Tool result{-1, "", ""};
    // posix_spawnp returns the error number itself. There is no child to wait for here, and status
    // stays -1.
    if (rc != 0) {
        ADD_FAILURE() << "cannot run " << all[0] << " (install it with scripts/setup)";
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 128 plus the signal's number, so signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

Tool runBootsim(const std::vector<std::string> &args) {
    std::vector<std::string> all = {BOOTSIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return runTool(all);
}

// Bit 0 of a function's value marks Thumb code and is not part of the address: 0x8001 with size
// 0x10 gives [0x8000, 0x8010) and thumb set. The first function symbol of that name wins.
std::optional<FunctionRange> functionRange(const sim::ElfImage &image, const std::string &name) {
    for (const sim::Symbol &s : image.symbols) {
        if (s.kind != sim::Symbol::Kind::Function || s.name != name)
            continue;
        const uint32_t start = s.value & ~1u;
        uint32_t end = start + s.size;
        // Without a size, up to the next code symbol.
        if (s.size == 0) {
            end = UINT32_MAX;
            // The whole table is scanned, so the symbols may be in any order. Those at start
            // itself are passed over, and with none above it the end stays UINT32_MAX.
            for (const sim::Symbol &o : image.symbols)
                if ((o.kind == sim::Symbol::Kind::Function || o.kind == sim::Symbol::Kind::Label) &&
                    (o.value & ~1u) > start)
                    end = std::min(end, o.value & ~1u);
        }
        return FunctionRange{start, end, (s.value & 1u) != 0};
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> imageBytes(const sim::ElfImage &image, uint32_t addr,
                                               uint32_t len) {
    // The range has to lie in a single segment, placed by its paddr: 0x20 bytes at 0x1000 can give
    // 0x10 bytes from 0x1010, but not 0x11. A range across two adjoining segments gives nullopt.
    for (const sim::Segment &s : image.segments)
        if (addr >= s.paddr && addr - s.paddr + len <= s.bytes.size())
            return std::vector<uint8_t>(s.bytes.begin() + (addr - s.paddr),
                                        s.bytes.begin() + (addr - s.paddr + len));
    return std::nullopt;
}

std::string offsetText(uint32_t offset) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(offset));
    return buf;
}

} // namespace outtest
