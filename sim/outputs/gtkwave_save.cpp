#include "outputs/gtkwave_save.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

#include "register_map.h"

namespace sim {

namespace {

constexpr const char *SAVE_SUFFIX = ".gtkw";
// Ends in a dot so that a signal's name can be appended directly.
constexpr const char *SCOPE = "chip.";

// The window the file asks for, and the width of its waves in pixels that this leaves at the
// signal pane's width (as gtkwave lays the window out).
constexpr unsigned WINDOW_WIDTH = 1400;
constexpr unsigned WINDOW_HEIGHT = 700;
constexpr unsigned SIGNALS_WIDTH = 260;
constexpr double WAVE_PIXELS = 840;
// gtkwave shows 2^-zoom / ZOOM_SCALE time units a pixel.
constexpr double ZOOM_SCALE = 200;
// The window shows the run and a little after its end.
constexpr double MARGIN = 1.05;

// Trace flags of a save file's "@" lines.
constexpr unsigned HEX = 0x2;
constexpr unsigned BINARY = 0x8;
constexpr unsigned RIGHT_JUSTIFIED = 0x20;
constexpr unsigned BLANK = 0x200;
constexpr unsigned GROUP_BEGIN = 0x800000;
constexpr unsigned GROUP_END = 0x1000000;

constexpr unsigned LED_HI = 23;
constexpr unsigned LED_LO = 16;

enum class Group { Plls, Resets, Gpio, Leds, Other };
// The order of the groups in the save file. A group absent from this list would have its signals
// left out without notice.
constexpr Group GROUPS[] = {Group::Plls, Group::Resets, Group::Gpio, Group::Leds, Group::Other};

const char *groupName(Group g) {
    switch (g) {
    case Group::Plls:
        return "PLLs";
    case Group::Resets:
        return "resets";
    case Group::Gpio:
        return "GPIO";
    case Group::Leds:
        return "LEDs";
    case Group::Other:
        break;
    }
    return "other registers";
}

Group groupOf(const VcdSignal &s) {
    switch (s.addr) {
    case chip::AI_PLL_ADDR:
    case chip::VI_PLL_ADDR:
    case chip::USB_PLL_ADDR:
        return Group::Plls;
    case chip::RESETS_ADDR:
        return Group::Resets;
    case chip::GPIO_OUT_ADDR:
        // Only a signal covering exactly bits 23 to 16 counts as the LEDs; a single bit inside
        // that range, or the whole register, goes with the GPIO lines.
        return s.hi == LED_HI && s.lo == LED_LO ? Group::Leds : Group::Gpio;
    default:
        return Group::Other;
    }
}

// Hexadecimal without a 0x prefix: a single bit gives 0x20 | 0x8, written "@28", and a field gives
// 0x20 | 0x2, written "@22".
std::string flags(unsigned f) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "@%x\n", f);
    return buf;
}

// The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 names, would be
// negative and be taken for control characters.
bool holdable(const std::string &path) {
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"')
            return false;
    return !path.empty();
}

} // namespace

std::string gtkwaveSavePath(const std::string &dumpPath) {
    if (dumpPath.empty() || dumpPath == "-")
        return std::string();
    // A dump to a device or a pipe (/dev/null, a FIFO) leaves no file to open later.
    struct stat st;
    // A failing stat, as for a dump not made yet, is no refusal: the name is still given.
    if (::stat(dumpPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return std::string();
    return dumpPath + SAVE_SUFFIX;
}

std::string gtkwaveSaveText(const std::string &dumpPath, const std::vector<VcdSignal> &signals,
                            uint64_t endTime) {
    std::string out = "[*] bootsim: the signals of a dump, grouped\n";
    // The dump by its name beside the save file, and the save file by its own name: gtkwave
    // takes the dump's path relative to the save file's and finds it beside the file it opened,
    // wherever both have been moved and whatever folder it runs in.
    const std::string dumpName = std::filesystem::path(dumpPath).filename().string();
    if (holdable(dumpName))
        out += "[dumpfile] \"" + dumpName + "\"\n[savefile] \"" + dumpName + SAVE_SUFFIX + "\"\n";
    else
        out += "[*] the dump's path cannot be written here: give the dump first, "
               "gtkwave DUMP DUMP.gtkw\n";
    out += "[timestart] 0\n[size] " + std::to_string(WINDOW_WIDTH) + " " +
           std::to_string(WINDOW_HEIGHT) + "\n[signals_width] " + std::to_string(SIGNALS_WIDTH) +
           "\n";
    if (endTime != 0) {
        const double zoom =
            -std::log2(static_cast<double>(endTime) * MARGIN * ZOOM_SCALE / WAVE_PIXELS);
        char buf[48];
        std::snprintf(buf, sizeof buf, "*%.6f 0\n", zoom);
        out += buf;
    }
    out += "[treeopen] " + std::string(SCOPE) + "\n";
    for (Group g : GROUPS) {
        std::string traces;
        for (const VcdSignal &s : signals) {
            if (groupOf(s) != g)
                continue;
            traces += flags(RIGHT_JUSTIFIED | (s.width() == 1 ? BINARY : HEX));
            traces += SCOPE + s.name;
            if (s.width() > 1)
                traces += "[" + std::to_string(s.hi) + ":" + std::to_string(s.lo) + "]";
            traces += "\n";
        }
        if (traces.empty())
            continue;
        out += flags(GROUP_BEGIN | BLANK) + "-" + groupName(g) + "\n" + traces +
               flags(GROUP_END | BLANK) + "-" + groupName(g) + "\n";
    }
    return out;
}

GtkwaveSave::GtkwaveSave(std::ostream &out, const std::string &dumpPath,
                         std::vector<VcdSignal> signals)
    : out_(out), dumpPath_(dumpPath), signals_(std::move(signals)) {}

void GtkwaveSave::ended(RunContext &ctx, const Verdict &) {
    // The cycle count is converted to the dump's time units, which the zoom is reckoned in.
    out_ << gtkwaveSaveText(dumpPath_, signals_, VcdTime(ctx.clockMhz()).at(ctx.cycles()));
}

} // namespace sim
