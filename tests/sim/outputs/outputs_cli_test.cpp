// bootsim's options for the outputs that read the image's code: --coverage, --exec-trace and
// --exec-trace-limit, their refusals before any run, and the machine state after the summary of
// a run that failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "code_outputs_support.h"
#include "output_run.h"
#include "sim_support.h"

namespace {

using simtest::contains;
using simtest::runBootsim;

// One row of the table of command lines that bootsim must refuse. The rows use designated
// initialisers, which C++ requires in declaration order, so moving a field here breaks the rows
// that name it. The two fields with defaults may be left out, and most rows need neither a
// prepared folder nor a special standard output.
struct Refusal {
    // Becomes the last part of the GoogleTest name through the generator at the end of the table,
    // so it has to be unique there and made of letters, digits and underscores.
    const char *name;
    std::vector<std::string> args; // {dir}: a fresh directory, {image}, {nodebug}: images
    // Looked for directly after the "bootsim: " prefix, so it has to be the start of the message
    // but may stop early, as "--exec-trace-limit" does. A row that ends it in a newline also pins
    // where the message ends.
    const char *message;           // in standard error; {dir} as above
    // Makes files and links in {dir} before the run (which must leave them as they were).
    std::function<void(const std::string &dir)> setUp = nullptr;
    // The file in {dir} standard output is open on, which setUp made ("": kept in the run).
    const char *stdoutIn = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. A failing row is then shown by its name instead of by the bytes of the struct.
void PrintTo(const Refusal &r, std::ostream *os) {
    *os << r.name;
}

// Fills in the placeholders of an argument or an expected message, so that both sides of a check
// name the same paths. With dir "/tmp/a", "{dir}/sub/../x" becomes "/tmp/a/sub/../x": the path is
// not tidied, because the messages quote it as it was given. Text without placeholders comes back
// unchanged.
std::string expand(std::string s, const std::string &dir) {
    // The keys are replaced in this order over the whole string, so a value put in early is
    // searched for the later keys too. Callers whose rows have no {dir} pass an empty folder name.
    const std::pair<const char *, std::string> names[] = {
        {"{dir}", dir},
        {"{image}", simtest::bootImagePath()},
        {"{nodebug}", simtest::programPath("handoff")}};
    // Each search starts again at the front of the string, which is how a placeholder that occurs
    // twice, as in "{dir}/link ... {dir}/x", is replaced both times. The loop ends because a value
    // does not contain its own key; one that did would be found again after each replacement.
    for (const auto &[key, value] : names)
        for (size_t at; (at = s.find(key)) != std::string::npos;)
            s.replace(at, std::string(key).size(), value);
    return s;
}

// What a folder holds: each entry's name, what a link points to, and each file's bytes.
std::map<std::string, std::string> contents(const std::string &dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> found;
    // By default this iterator does not descend through links to folders, so the files below a
    // linked folder are visited once, by way of the real one, and a link that points back up
    // cannot make the walk endless.
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        // Asked before the file type, because is_regular_file follows links: a link to a file
        // would otherwise be recorded as a file with the target's bytes, and one whose target does
        // not exist would end up as a folder.
        if (e.is_symlink())
            found[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            found[name] = test::readFile(e.path().string());
        else
            found[name] = "(folder)";
    }
    // An empty folder gives an empty map, so for a row without setUp a single file left by the run
    // is enough to make the comparison fail.
    return found;
}

// Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of the
// statement, so the text is in the file before bootsim starts. Empty text still makes the file,
// which the rows with standard output in the semihosting root rely on.
void writeText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A copy of the boot image, which a run must not write over.
void copyImage(const std::string &dir) {
    // The rows name this fixed file both as the image and as the output. Working on a copy means
    // that a bootsim that did write over its image would spoil only this test's folder, not the
    // image that the other tests run.
    std::filesystem::copy_file(simtest::bootImagePath(), dir + "/boot.elf");
}

// Holds no state of its own: each row makes its folder inside the test body, so the rows can run
// in any order or alone.
class Refused : public ::testing::TestWithParam<Refusal> {};

// Runs one row: prepare the folder, record it, run bootsim, then check the exit status, the
// message, the empty standard output and the unchanged folder. Status 2 is what sets a refusal
// apart from a run that went ahead and failed, which the tests further down expect to end with 1.
TEST_P(Refused, ExitsTwoWithTheReasonBeforeTheRun) {
    test::TempDir dir;
    // A row without setUp holds an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (GetParam().setUp)
        GetParam().setUp(dir.path());
    // Has to be taken after setUp and before the run. Earlier, the files setUp makes would count
    // as changes; later, the run's own files would count as having been there.
    const std::map<std::string, std::string> before = contents(dir.path());
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args)
        args.push_back(expand(a, dir.path()));
    simtest::Spawn spawn;
    // Tests the first character, so the field may be empty but not null. For these rows the folder
    // comparison at the end covers standard output as well: setUp made the file empty, and
    // anything the run printed into it would show as a changed entry.
    if (*GetParam().stdoutIn)
        spawn.stdoutPath = dir.path() + "/" + GetParam().stdoutIn;
    const simtest::Command r = runBootsim(args, spawn);
    // This and the checks after it are EXPECTs, so a row that fails one still reports the others,
    // such as a right message with a wrong status.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "bootsim: " + expand(GetParam().message, dir.path()))) << r.err;
    EXPECT_EQ(r.out, "") << "the run went ahead";
    // Nothing was left behind, and nothing that was there changed.
    EXPECT_TRUE(contents(dir.path()) == before);
}

// Two spellings of one path give "it is the same file as", one spelling gives "cannot both go to".
// The output named first need not be the first on the command line: --trace before --timeline
// yields "the timeline and the trace". In the stack rows the first four arguments go in r0 to r3
// and the others take four bytes each from sp on. snprintf with eight arguments leaves four, 16
// bytes, so sp 0x000F0038 covers up to 0x000F0047 and meets the last eight bytes of the buffer
// that ends at 0x000F003F.
INSTANTIATE_TEST_SUITE_P(
    Options, Refused,
    ::testing::Values(
        Refusal{.name = "coverage_without_debug_information",
                .args = {"--coverage", "{dir}/c.info", "{nodebug}"},
                .message = "--coverage: {nodebug}: no debug information"},
        Refusal{.name = "coverage_to_a_missing_folder",
                .args = {"--coverage", "{dir}/none/c.info", "{image}"},
                .message = "cannot write the coverage to {dir}/none/c.info: No such file or "
                           "directory"},
        Refusal{.name = "exec_trace_to_a_missing_folder",
                .args = {"--exec-trace", "{dir}/none/t", "{image}"},
                .message = "cannot write the instruction trace to {dir}/none/t: No such file or "
                           "directory"},
        Refusal{.name = "exec_trace_to_a_folder",
                .args = {"--exec-trace", "{dir}", "{image}"},
                .message = "cannot write the instruction trace to {dir}: Is a directory"},
        Refusal{.name = "limit_without_a_trace",
                .args = {"--exec-trace-limit", "5", "{image}"},
                .message = "--exec-trace-limit applies to an instruction trace"},
        Refusal{.name = "limit_not_a_number",
                .args = {"--exec-trace", "{dir}/t", "--exec-trace-limit", "lots", "{image}"},
                .message = "--exec-trace-limit"},
        // Two outputs that are one file, however they name it.
        Refusal{.name = "two_outputs_one_new_file",
                .args = {"--trace", "{dir}/x", "--timeline", "{dir}/x", "{image}"},
                .message = "the timeline and the trace cannot both go to {dir}/x"},
        Refusal{.name = "two_outputs_one_file",
                .args = {"--profile", "{dir}/x", "--exec-trace", "{dir}/x", "{image}"},
                .message = "the instruction trace and the profile cannot both go to {dir}/x",
                .setUp = [](const std::string &d) { writeText(d + "/x", "kept"); }},
        Refusal{
            .name = "a_new_file_by_two_paths",
            .args = {"--exec-trace", "{dir}/x", "--vcd", "{dir}/sub/../x", "{image}"},
            .message = "the instruction trace cannot go to {dir}/x: it is the same file as "
                       "{dir}/sub/../x (the dump)",
            .setUp = [](const std::string &d) { std::filesystem::create_directory(d + "/sub"); }},
        Refusal{.name = "a_symbolic_link",
                .args = {"--trace", "{dir}/x", "--timeline", "{dir}/link", "{image}"},
                .message = "the timeline cannot go to {dir}/link: it is the same file as {dir}/x "
                           "(the trace)",
                .setUp =
                    [](const std::string &d) {
                        // The bytes "kept" are there to be lost: if bootsim opened the file for
                        // writing before it refused, the file would be cut to nothing and the
                        // folder comparison would fail.
                        writeText(d + "/x", "kept");
                        // The target is relative, so it is resolved from the folder that holds the
                        // link and not from the working directory of the test. It therefore means
                        // {dir}/x, the file the trace names.
                        std::filesystem::create_symlink("x", d + "/link");
                    }},
        Refusal{
            .name = "a_link_to_a_file_yet_to_be_made",
            .args = {"--trace", "{dir}/link", "--profile", "{dir}/x", "{image}"},
            .message = "the profile cannot go to {dir}/x: it is the same file as {dir}/link "
                       "(the trace)",
            .setUp =
                [](const std::string &d) { std::filesystem::create_symlink("x", d + "/link"); }},
        Refusal{.name = "a_linked_folder",
                .args = {"--trace", "{dir}/sub/x", "--coverage", "{dir}/alias/x", "{image}"},
                .message = "the coverage cannot go to {dir}/alias/x: it is the same file as "
                           "{dir}/sub/x (the trace)",
                .setUp =
                    [](const std::string &d) {
                        // Only the folder is made, not the file x in it. With no file to compare
                        // yet, the two outputs can be recognised as one only by resolving the
                        // folders they are to be made in.
                        std::filesystem::create_directory(d + "/sub");
                        std::filesystem::create_directory_symlink("sub", d + "/alias");
                    }},
        Refusal{.name = "a_hard_link",
                .args = {"--vcd", "{dir}/x", "--coverage", "{dir}/hard", "{image}"},
                .message = "the coverage cannot go to {dir}/hard: it is the same file as {dir}/x "
                           "(the dump)",
                .setUp =
                    [](const std::string &d) {
                        // Has to come first, since a hard link can be made only to a file that
                        // exists.
                        writeText(d + "/x", "kept");
                        // Unlike a symbolic link, a hard link has no target to follow: both names
                        // are equal entries for one file. Resolving the paths leaves them
                        // different, so this row passes only if the files themselves are compared.
                        std::filesystem::create_hard_link(d + "/x", d + "/hard");
                    }},
        Refusal{.name = "standard_output_by_name",
                .args = {"--trace", "-", "--timeline", "/dev/stdout", "{image}"},
                .message = "the timeline cannot go to /dev/stdout: it is the same file as "
                           "standard output (the trace)"},
        Refusal{.name = "the_console_s_standard_output",
                .args = {"--profile", "/dev/stdout", "{image}"},
                .message = "the profile cannot go to /dev/stdout: it is the same file as standard "
                           "output (the console and the summary)"},
        // An output refused after another was opened leaves that one's file as it was.
        Refusal{.name = "a_later_output_that_cannot_be_opened",
                .args = {"--trace", "{dir}/x", "--timeline", "{dir}/none/t.json", "{image}"},
                .message = "cannot write the timeline to {dir}/none/t.json: No such file or "
                           "directory",
                .setUp = [](const std::string &d) { writeText(d + "/x", "kept"); }},
        Refusal{.name = "a_later_output_that_cannot_be_opened_left_no_file",
                .args = {"--trace", "{dir}/new", "--vcd", "{dir}/none/d.vcd", "{image}"},
                .message = "cannot write the dump to {dir}/none/d.vcd: No such file or directory"},
        Refusal{
            .name = "a_campaign_output_that_cannot_be_opened",
            .args = {"faults", "--out", "{dir}/x", "--fault-map", "{dir}/none/m.info", "{image}"},
            .message = "cannot write the fault map to {dir}/none/m.info: No such file or "
                       "directory",
            .setUp = [](const std::string &d) { writeText(d + "/x", "kept"); }},
        // An output that is the image.

        Refusal{.name = "the_image",
                .args = {"--trace", "{dir}/boot.elf", "{dir}/boot.elf"},
                .message = "the trace cannot go to {dir}/boot.elf: it is the image",
                .setUp = copyImage},
        Refusal{.name = "the_image_through_a_link",
                .args = {"call", "--timeline", "{dir}/link", "{dir}/boot.elf", "udelay", "1"},
                .message = "the timeline cannot go to {dir}/link: it is the same file as the image "
                           "{dir}/boot.elf",
                .setUp =
                    [](const std::string &d) {
                        // This row uses the call form of bootsim, while the plain run and the
                        // fault commands have rows of their own, so the check on the image is
                        // covered for each of these ways to start it.
                        copyImage(d);
                        // The image is given by its real name and the output by the link, so the
                        // message has to quote both paths, unlike the rows where one spelling
                        // serves for both and "it is the image" is enough.
                        std::filesystem::create_symlink("boot.elf", d + "/link");
                    }},
        Refusal{
            .name = "the_image_of_a_replay",
            .args = {"faults", "--replay", "0", "--exec-trace", "{dir}/boot.elf", "{dir}/boot.elf"},
            .message = "the instruction trace cannot go to {dir}/boot.elf: it is the image",
            .setUp = copyImage},
        Refusal{.name = "the_image_of_a_campaign",
                .args = {"faults", "--out", "{dir}/boot.elf", "{dir}/boot.elf"},
                .message = "the records cannot go to {dir}/boot.elf: it is the image",
                .setUp = copyImage},
        // Stack arguments over the image's code or over a buffer argument, and the outputs of
        // the refused call.
        Refusal{.name = "stack_arguments_over_the_code",
                .args = {"call", "--sp", "0xFFF007F0", "--trace", "{dir}/t", "{image}", "snprintf",
                         "buf:64", "64", "str:%d", "1", "2", "3", "4", "5"},
                .message = "the call's stack arguments at 0xFFF007F0..0xFFF007FF (from sp on) "
                           "would overwrite the image's segment at 0xFFF00000..0xFFF00CBF, from "
                           "0xFFF007F0 (snprintf) on\n",
                .setUp = [](const std::string &d) { writeText(d + "/t", "kept"); }},
        Refusal{.name = "stack_arguments_in_the_middle_of_the_code",
                .args = {"call", "--sp", "0xFFF00CBC", "--timeline", "{dir}/t.json", "{image}",
                         "udelay", "1", "2", "3", "4", "5"},
                .message = "the call's stack arguments at 0xFFF00CBC..0xFFF00CBF (from sp on) "
                           "would overwrite the image's segment at 0xFFF00000..0xFFF00CBF, from "
                           "0xFFF00CBC (0xFFF00CBC) on\n"},
        Refusal{.name = "stack_arguments_over_a_buffer",
                .args = {"call", "--sp", "0x000F0038", "--exec-trace", "{dir}/e", "{image}",
                         "snprintf", "buf:64", "64", "str:%d%d", "12345678", "2", "3", "4", "5"},
                .message = "the call's stack arguments at 0x000F0038..0x000F0047 (from sp on) "
                           "would overwrite argument 1 (buf:64) at 0x000F0000..0x000F003F\n",
                .setUp = [](const std::string &d) { writeText(d + "/e", "kept"); }},
        Refusal{.name = "stack_arguments_over_a_string",
                .args = {"call", "--sp", "0x000F0040", "{image}", "snprintf", "buf:64", "64",
                         "str:%d%d", "12345678", "2"},
                .message = "the call's stack arguments at 0x000F0040..0x000F0043 (from sp on) "
                           "would overwrite argument 3 (str:\"%d%d\") at 0x000F0040..0x000F0044\n"},
        // No output where the guest's semihosting file calls can write: beneath the root, by
        // whatever path, or standard output on a file there.
        Refusal{.name = "an_output_in_the_semihosting_root",
                .args = {"--semihost-root", "{dir}/R", "--trace", "{dir}/R/t.trace", "{image}"},
                .message = "the trace cannot go to {dir}/R/t.trace: it lies in the semihosting "
                           "root {dir}/R, where the guest can write\n",
                .setUp = [](const std::string &d) { std::filesystem::create_directory(d + "/R"); }},
        Refusal{.name = "an_old_output_deep_in_the_semihosting_root",
                .args = {"call", "--semihost-root", "{dir}/R", "--vcd", "{dir}/R/sub/d.vcd",
                         "{image}", "udelay", "1"},
                .message = "the dump cannot go to {dir}/R/sub/d.vcd: it lies in the semihosting "
                           "root {dir}/R, where the guest can write\n",
                .setUp =
                    [](const std::string &d) {
                        // Makes R and sub in one call; create_directory would fail here, because
                        // the parent R does not exist yet.
                        std::filesystem::create_directories(d + "/R/sub");
                        // The output exists already and lies one folder further down, whereas in
                        // the row before it is new and directly in the root. Its bytes have to
                        // survive the refusal.
                        writeText(d + "/R/sub/d.vcd", "kept");
                    }},
        Refusal{.name = "an_output_in_a_root_given_by_a_link",
                .args = {"--semihost-root", "{dir}/L", "--profile", "{dir}/R/p", "{image}"},
                .message = "the profile cannot go to {dir}/R/p: it lies in the semihosting root "
                           "{dir}/L, where the guest can write\n",
                .setUp =
                    [](const std::string &d) {
                        std::filesystem::create_directory(d + "/R");
                        // The root is given through the link L and the output through the real
                        // folder R, so the two paths have no common beginning beyond {dir}. The
                        // refusal depends on resolving the root as well as the output, while the
                        // message still quotes the root as it was given.
                        std::filesystem::create_directory_symlink("R", d + "/L");
                    }},
        Refusal{.name = "a_link_into_the_semihosting_root",
                .args = {"--semihost-root", "{dir}/R", "--exec-trace", "{dir}/link", "{image}"},
                .message = "the instruction trace cannot go to {dir}/link: it lies in the "
                           "semihosting root {dir}/R, where the guest can write\n",
                .setUp =
                    [](const std::string &d) {
                        std::filesystem::create_directory(d + "/R");
                        // The target R/e does not exist. Opening the link for writing would create
                        // it inside the root, so the place the link leads to counts, not the
                        // folder the link is in.
                        std::filesystem::create_symlink("R/e", d + "/link");
                    }},
        Refusal{.name = "a_linked_folder_into_the_semihosting_root",
                .args = {"--semihost-root", "{dir}/R", "--timeline", "{dir}/A/../A/w.json",
                         "{image}"},
                .message = "the timeline cannot go to {dir}/A/../A/w.json: it lies in the "
                           "semihosting root {dir}/R, where the guest can write\n",
                .setUp =
                    [](const std::string &d) {
                        std::filesystem::create_directory(d + "/R");
                        // A is R under another name, so {dir}/A/../A/w.json goes into R, back out
                        // to {dir} and into R again. The file would be made in the root although
                        // the path never mentions R.
                        std::filesystem::create_directory_symlink("R", d + "/A");
                    }},
        Refusal{.name = "standard_output_in_the_semihosting_root",
                .args = {"--semihost-root", "{dir}/R", "{image}"},
                .message = "the console and the summary cannot go to standard output "
                           "({dir}/R/out): it lies in the semihosting root {dir}/R, where the "
                           "guest can write\n",
                .setUp =
                    [](const std::string &d) {
                        std::filesystem::create_directory(d + "/R");
                        // The file is made here because the run is started with its standard
                        // output on it. No output option is given in this row, so the console and
                        // the summary are what the message says cannot go there.
                        writeText(d + "/R/out", "");
                    },
                .stdoutIn = "R/out"},
        Refusal{.name = "the_trace_on_standard_output_in_the_semihosting_root",
                .args = {"call", "--semihost-root", "{dir}/R", "--trace", "-", "{image}", "udelay",
                         "1"},
                .message = "the trace cannot go to standard output ({dir}/R/out): it lies in the "
                           "semihosting root {dir}/R, where the guest can write\n",
                .setUp =
                    [](const std::string &d) {
                        std::filesystem::create_directory(d + "/R");
                        // Same place as in the row before, but here "-" gives standard output to
                        // the trace, and the message has to name the trace in place of the console
                        // and the summary.
                        writeText(d + "/R/out", "");
                    },
                .stdoutIn = "R/out"},
        Refusal{.name = "two_outputs_of_a_campaign",
                .args = {"faults", "--out", "{dir}/x", "--fault-map", "{dir}/x", "{image}"},
                .message = "the fault map and the records cannot both go to {dir}/x"}),

    [](const ::testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

// Base of the tests that mostly let bootsim run. Each test gets a fixture object, and with it a
// folder, of its own, so plain names such as "/t" and "/c.info" do not clash between tests.
class OutputOptions : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps GoogleTest from entering the test body, so no test here
    // starts bootsim without its image.
    void SetUp() override { ASSERT_NE(simtest::bootImage(), nullptr); }
    test::TempDir dir;
};

// Runs the same boot twice, once as bootsim does by default and once with --no-idle-skip, and
// compares the coverage files byte for byte. Passes of an idle loop that are skipped therefore
// have to be counted just as if they had been emulated.
TEST_F(OutputOptions, CoverageIsTheSameWithEveryIdlePassEmulated) {
    const std::string counted = dir.path() + "/counted.info",
                      emulated = dir.path() + "/emulated.info";
    const simtest::Command a = runBootsim({"--coverage", counted, simtest::bootImagePath()});
    const simtest::Command b =
        runBootsim({"--coverage", emulated, "--no-idle-skip", simtest::bootImagePath()});
    // These are ASSERTs because the comparison below means nothing unless both runs came to their
    // end.
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string text = test::readFile(counted);
    // Guards the equality that follows, since two files without any records would be equal too.
    EXPECT_FALSE(outtest::parseTracefile(text).empty());
    EXPECT_EQ(text, test::readFile(emulated));
    EXPECT_TRUE(contains(text, "TN:boot\n"));
}

// Coverage of a single call carries the name "call_" and the function, where the boot run of the
// test above has "boot". That keeps the two apart when coverage files are merged.
TEST_F(OutputOptions, ACallsCoverageIsNamedAfterTheCall) {
    const std::string path = dir.path() + "/c.info";
    const simtest::Command r =
        runBootsim({"call", "--coverage", path, simtest::bootImagePath(), "outputLed", "0x5A"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = test::readFile(path);
    EXPECT_TRUE(contains(text, "TN:call_outputLed\n"));
    // The at() lookups throw if the source file or the function is absent, which GoogleTest
    // reports as a failure of this test. The count is exact: one call on the command line is one
    // call in the record.
    EXPECT_EQ(outtest::parseTracefile(text).at("firmware/io/gpio.cpp").calls.at("outputLed"), 1u);
}

// The limit counts the lines for instructions, not the lines that begin with '#'. The call has to
// execute more than 50 instructions for the trace to be cut at all, so an argument that made the
// delay much shorter could leave the test without its last line.
TEST_F(OutputOptions, TheInstructionTraceIsCutAtTheLimit) {
    const std::string path = dir.path() + "/t";
    const simtest::Command r = runBootsim({"call", "--exec-trace", path, "--exec-trace-limit", "50",
                                           simtest::bootImagePath(), "udelay", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = test::splitLines(test::readFile(path));
    // Adds the truth value of each test as 0 or 1. Empty lines and '#' lines add 0, so the sum is
    // the number of instruction lines.
    size_t traced = 0;
    for (const std::string &l : lines)
        traced += !l.empty() && l[0] != '#';
    EXPECT_EQ(traced, 50u);
    // Has to be fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(contains(lines.back(), "# cut: the trace stops after 50 lines")) << lines.back();
}

// Stops the boot by its cycle budget while it waits on a timer that does not move, and checks that
// the state comes after the verdict and shows the registers, the instruction, the calls from
// _user_start through initChip to udelay, and the last accesses.
TEST_F(OutputOptions, AFailedRunShowsTheMachineStateAfterTheSummary) {
    const simtest::Command r =
        runBootsim({"--timer-stuck", "--max-cycles", "300000", simtest::bootImagePath()});
    // A failed run ends with 1, not with the 2 of a refused command line.
    EXPECT_EQ(r.status, 1);
    const size_t verdict = r.out.find("verdict        FAILED: cycle budget");
    const size_t state = r.out.find("--- machine state at the end ---");
    ASSERT_NE(verdict, std::string::npos) << r.out;
    // Both positions have to be valid before they are used: npos is the largest size_t, so it
    // would spoil the order check, and substr(npos) would throw.
    ASSERT_NE(state, std::string::npos) << r.out;
    EXPECT_LT(verdict, state);
    // Each part is searched for on its own from the heading on, so text in the summary cannot
    // satisfy it, while the order of the parts among themselves is not checked. Addresses are
    // given only by their leading digits, so that small changes in the code do not break the test.
    for (const char *part :
         {"registers      r0  0x", "pc  0xFFF00", "cpsr           0x", "Thumb state",
          "instruction    0xFFF00", "  udelay+0x", "call stack     #0 0xFFF00", "  initChip+0x",
          "  _user_start+0x", "last accesses  8 of the run's "})
        EXPECT_TRUE(contains(r.out.substr(state), part)) << part << " missing in\n" << r.out;
}

// The machine state of a failed run is the same whether the run followed its calls as it went
// (a guest that may write host files) or made itself again to its end for them.
TEST_F(OutputOptions, TheMachineStateIsTheSameFollowedOrMadeAgain) {
    // The arguments of one failing run. If it is a call, "call" has to be the first of them, since
    // the rebuilding below looks for it only at the front.
    struct Failing {
        std::vector<std::string> args;
    };
    // A boot, a single call and a test program, so that the state is compared for different ways
    // to start and to fail. A case added here has to end with status 1 and with at least two
    // frames on its call stack.
    const Failing cases[] = {
        {{"--timer-stuck", "--max-cycles", "300000", simtest::bootImagePath()}},
        {{"call", "--timer-stuck", "--max-cycles", "70001", simtest::bootImagePath(), "initChip"}},
        {{"--chip-id", "7", simtest::programPath("verdicts")}},
    };
    const std::string root = dir.path() + "/root";
    ASSERT_TRUE(std::filesystem::create_directory(root));
    for (const Failing &c : cases) {
        const simtest::Command again = runBootsim(c.args);
        // The second command line differs from the first only by the semihosting root. With it the
        // guest could write host files, so the run follows its calls as it goes instead of being
        // made again.
        std::vector<std::string> followedArgs = {"--semihost-root", root};
        // "call" selects the form of the command and has to stay ahead of the options. {"call",
        // "--timer-stuck", ...} becomes {"call", "--semihost-root", root, "--timer-stuck", ...};
        // the loop below then leaves "call" out so that it does not appear twice.
        if (c.args.front() == "call")
            followedArgs.insert(followedArgs.begin(), "call");
        for (const std::string &a : c.args)
            if (a != "call")
                followedArgs.push_back(a);
        const simtest::Command followed = runBootsim(followedArgs);
        EXPECT_EQ(again.status, 1) << again.err;
        const size_t at = again.out.find("--- machine state at the end ---");
        ASSERT_NE(at, std::string::npos) << again.out;
        // The search starts at the heading and asks for a second frame. With one frame or none,
        // both ways could agree without having followed a single call, and the test would prove
        // nothing.
        ASSERT_NE(again.out.find("\n               #1 ", at), std::string::npos)
            << "one frame or none:\n"
            << again.out;
        // Compares everything printed, not just the state, so the console, the summary and the
        // cycle figures have to agree as well.
        EXPECT_EQ(again.out, followed.out);
        EXPECT_EQ(again.err, followed.err);
    }
}

// Expects the state to show the faulting instruction with its place, its encoding and its
// disassembly: 4 bytes into armUndefined, e7f000f0, which is the ARM encoding of udf #0. The chip
// id is what makes the program take this path, so the two belong together.
TEST_F(OutputOptions, AFaultOfATestProgramShowsItsInstruction) {
    const simtest::Command r = runBootsim({"--chip-id", "4", simtest::programPath("faults")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "--- machine state at the end ---")) << r.out;
    EXPECT_TRUE(contains(r.out, "  armUndefined+0x4  A  e7f000f0  udf #0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "call stack     #0 ")) << r.out;
}

TEST_F(OutputOptions, ADeviceTakesAnyNumberOfOutputs) {
    // Nothing written to a device destroys another output; standard output here is one too.
    simtest::Spawn toNull;
    // Makes standard output a device too. The same --profile /dev/stdout is refused in the table
    // above, where standard output is not a device; here it may share the place with the console
    // and the summary.
    toNull.stdoutPath = "/dev/null";
    const simtest::Command r = runBootsim({"--trace", "/dev/null", "--timeline", "/dev/null",
                                           "--profile", "/dev/stdout", simtest::bootImagePath()},
                                          toNull);
    EXPECT_EQ(r.status, 0) << r.err;
}

// Stack arguments just past the code, and at the end of the call's memory area, are where the
// call finds them, and leave the buffer as the call wrote it.
TEST_F(OutputOptions, StackArgumentsBesideTheCodeAndTheMemoryAreTaken) {
    // The segment ends at 0xFFF00CBF, as the refusals above say, so this sp is the first address
    // past it. 12 is the fourth argument and goes in r3; 34 and 56 take the stack words at
    // 0xFFF00CC0 and 0xFFF00CC4. The text is "123456", hence the result 6 and the bytes 31 to 36
    // followed by the terminating zero.
    const simtest::Command beside =
        runBootsim({"call", "--sp", "0xFFF00CC0", simtest::bootImagePath(), "snprintf", "buf:64",
                    "64", "str:%d%d%d", "12", "34", "56"});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_TRUE(contains(beside.out, "returned       r0 = 0x00000006 (6)\n")) << beside.out;
    EXPECT_TRUE(contains(beside.out, "r0 buf:64      0x000F0000: 31 32 33 34 35 36 00 00"))
        << beside.out;
    // Here 12345678 is in r3 and only the 2 comes from the stack, at 0x000FFF00. The buffer then
    // holds "123456782": the bytes 31 to 38, then 32 and the terminating zero. A stack word that
    // was lost or misplaced would show in the digit 32.
    const simtest::Command after =
        runBootsim({"call", "--sp", "0x000FFF00", simtest::bootImagePath(), "snprintf", "buf:64",
                    "64", "str:%d%d", "12345678", "2"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_TRUE(contains(after.out, "r0 buf:64      0x000F0000: 31 32 33 34 35 36 37 38 32 00 "))
        << after.out;
}

TEST_F(OutputOptions, AnOutputBesideTheSemihostingRootIsWritten) {
    // A folder whose name starts with the root's is not in it.
    std::filesystem::create_directory(dir.path() + "/R");
    // /R is a prefix of /Rx as text, so a check that compared the paths without regard to where a
    // folder name ends would refuse this output.
    std::filesystem::create_directory(dir.path() + "/Rx");
    const simtest::Command r = runBootsim({"--semihost-root", dir.path() + "/R", "--trace",
                                           dir.path() + "/Rx/t", simtest::bootImagePath()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The same boot without a root serves as the reference. The comparison below shows that the
    // trace beside the root is complete and that giving a root does not alter it.
    const simtest::Command ref =
        runBootsim({"--trace", dir.path() + "/ref", simtest::bootImagePath()});
    ASSERT_EQ(ref.status, 0) << ref.err;
    // Rules out that the two traces are equal only because both are empty.
    EXPECT_FALSE(test::readFile(dir.path() + "/ref").empty());
    EXPECT_EQ(test::readFile(dir.path() + "/Rx/t"), test::readFile(dir.path() + "/ref"));
}

TEST_F(OutputOptions, APassingRunShowsNoMachineState) {

    const simtest::Command r = runBootsim({simtest::bootImagePath()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Shows that the summary was printed at all; without this, the check below would also pass on
    // an empty output.
    EXPECT_TRUE(contains(r.out, "verdict        OK")) << r.out;
    EXPECT_FALSE(contains(r.out, "machine state")) << r.out;
}

// Two outputs given standard output are refused whatever it is: a file, or a device (/dev/null, a
// terminal), which outputs that name it by a path may share.
struct TwiceOnStandardOutput {
    const char *name;
    // Decides what the test opens for standard output and what can be read back from it
    // afterwards.
    simtest::StandardOutput where;
    std::vector<std::string> args; // {image}: the boot image
    const char *message;           // all of standard error
};

void PrintTo(const TwiceOnStandardOutput &t, std::ostream *os) {
    *os << t.name;
}

class TwoOutputsOnStandardOutput : public ::testing::TestWithParam<TwiceOnStandardOutput> {};

// Unlike the table of refusals above, this compares standard error as a whole, so the one message
// has to be everything that bootsim says.
TEST_P(TwoOutputsOnStandardOutput, AreRefusedBeforeTheRun) {
    const TwiceOnStandardOutput &c = GetParam();
    // Owns the folder or the terminal behind the path, so it has to live until reached() has been
    // read after the run.
    simtest::StandardOutputPlace place(c.where);
    simtest::Spawn spawn;
    spawn.stdoutPath = place.path();
    std::vector<std::string> args;
    // The rows here use {image} but not {dir}, hence the empty folder name.
    for (const std::string &a : c.args)
        args.push_back(expand(a, ""));
    const simtest::Command r = runBootsim(args, spawn);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.message);
    // Has force for the file and the terminal. From /dev/null nothing can be read back and
    // reached() gives "", so for those rows the status and the message carry the test.
    EXPECT_EQ(place.reached(), "") << "the run went ahead";
}

using simtest::StandardOutput;

// The two-output rows repeat one command line over a file, /dev/null and a terminal and expect the
// same message, so the kind of place must not matter once "-" is given twice. The dump is named
// before the timeline although --timeline comes first on the command line.
INSTANTIATE_TEST_SUITE_P(
    Where, TwoOutputsOnStandardOutput,
    ::testing::Values(
        TwiceOnStandardOutput{"a_file",
                              StandardOutput::File,
                              {"--timeline", "-", "--vcd", "-", "{image}"},
                              "bootsim: the dump and the timeline cannot both go to standard "
                              "output\n"},
        TwiceOnStandardOutput{"dev_null",
                              StandardOutput::Null,
                              {"--timeline", "-", "--vcd", "-", "{image}"},
                              "bootsim: the dump and the timeline cannot both go to standard "
                              "output\n"},
        TwiceOnStandardOutput{"a_terminal",
                              StandardOutput::Terminal,
                              {"--timeline", "-", "--vcd", "-", "{image}"},
                              "bootsim: the dump and the timeline cannot both go to standard "
                              "output\n"},
        TwiceOnStandardOutput{"the_trace_on_a_terminal",
                              StandardOutput::Terminal,
                              {"--trace", "-", "--profile", "-", "{image}"},
                              "bootsim: the profile and the trace cannot both go to standard "
                              "output\n"},
        TwiceOnStandardOutput{"a_campaign_s_on_dev_null",
                              StandardOutput::Null,
                              {"faults", "--range", "udelay", "--models", "skip", "--out", "-",
                               "--fault-map", "-", "{image}"},
                              "bootsim: the fault map and the records cannot both go to "
                              "standard output\n"}),
    [](const ::testing::TestParamInfo<TwiceOnStandardOutput> &i) {
        return std::string(i.param.name);
    });

// An output on the file standard error is open on is refused before the run, whatever names
// it: the run's messages would be mixed into it. Standard output may share that file only with
// the console and the summary.
struct OnStandardError {
    const char *name;
    // Chooses between two set-ups: false puts standard error alone on the file, and the output
    // reaches it by its path; true puts both streams on it, and the output reaches it as "-".
    bool withStandardOutput;       // standard output goes to that file as well
    std::vector<std::string> args; // {dir}: the folder of the file, {image}
    // Compared with the whole file, so it includes the prefix and the final newline.
    const char *message;           // all that reaches the file; {dir} as above
};

void PrintTo(const OnStandardError &c, std::ostream *os) {
    *os << c.name;
}

class SharingStandardError : public ::testing::TestWithParam<OnStandardError> {};

// The refusal itself is written to standard error, so it lands in the very file that the output
// was to take. The test reads it from there and expects nothing else in it.
TEST_P(SharingStandardError, IsRefusedBeforeTheRun) {
    const OnStandardError &c = GetParam();
    test::TempDir dir;
    simtest::Spawn spawn;
    // Standard output is opened on the file and standard error is then sent to the same place, as
    // a shell does for `>err 2>&1`. In the other case standard output stays with the test, in
    // r.out.
    if (c.withStandardOutput) {
        spawn.stdoutPath = dir.path() + "/err";
        spawn.stderrToStdout = true;
    } else {
        spawn.stderrPath = dir.path() + "/err";
    }
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(expand(a, dir.path()));
    const simtest::Command r = runBootsim(args, spawn);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "") << "the run went ahead";
    // Where both streams go to the file, this check is the one that would show a run that went
    // ahead, since its console and summary would be in the file too.
    EXPECT_EQ(test::readFile(dir.path() + "/err"), expand(c.message, dir.path()));
}

// Covers a plain run, a call, a replay and a campaign, since each takes its own set of outputs.
// "{dir}/./err" makes sure that the file is recognised and not merely the spelling of its path.
INSTANTIATE_TEST_SUITE_P(
    Outputs, SharingStandardError,
    ::testing::Values(
        OnStandardError{"a_timeline",
                        false,
                        {"--timeline", "{dir}/err", "{image}"},
                        "bootsim: the timeline cannot go to {dir}/err: it is the same file as "
                        "standard error\n"},
        OnStandardError{"a_timeline_by_another_name",
                        false,
                        {"--timeline", "{dir}/./err", "{image}"},
                        "bootsim: the timeline cannot go to {dir}/./err: it is the same file as "
                        "standard error\n"},
        OnStandardError{"a_call_s_instruction_trace",
                        false,
                        {"call", "--exec-trace", "{dir}/err", "{image}", "udelay", "1"},
                        "bootsim: the instruction trace cannot go to {dir}/err: it is the same "
                        "file as standard error\n"},
        OnStandardError{"a_replay_s_trace",
                        false,
                        {"faults", "--replay", "0", "--range", "udelay", "--models", "skip",
                         "--trace", "{dir}/err", "{image}"},
                        "bootsim: the trace cannot go to {dir}/err: it is the same file as "
                        "standard error\n"},
        OnStandardError{"a_campaign_s_fault_map",
                        false,
                        {"faults", "--range", "udelay", "--models", "skip", "--fault-map",
                         "{dir}/err", "{image}"},
                        "bootsim: the fault map cannot go to {dir}/err: it is the same file as "
                        "standard error\n"},
        OnStandardError{"the_trace_on_standard_output",
                        true,
                        {"--trace", "-", "{image}"},
                        "bootsim: the trace cannot go to standard output: it is the same file as "
                        "standard error\n"},
        OnStandardError{
            "a_campaign_s_records_on_standard_output",
            true,
            {"faults", "--range", "udelay", "--models", "skip", "--out", "-", "{image}"},
            "bootsim: the records cannot go to standard output: it is the same file "
            "as standard error\n"}),
    [](const ::testing::TestParamInfo<OnStandardError> &i) { return std::string(i.param.name); });

// Standard output and standard error on one place are fine where the console and the summary
// take standard output (a file, as `>log 2>&1` makes), or where it is a device: the run is as it
// is alone.
struct SharedPlace {
    const char *name;
    simtest::StandardOutput where;
    std::vector<std::string> args; // {image}
};

void PrintTo(const SharedPlace &c, std::ostream *os) {
    *os << c.name;
}

class StandardOutputWithStandardError : public ::testing::TestWithParam<SharedPlace> {};

// Runs the command first with its streams kept apart, then with both on one place, and takes the
// first run as the measure for the second.
TEST_P(StandardOutputWithStandardError, RunsAsAlone) {
    const SharedPlace &c = GetParam();
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(expand(a, ""));
    const simtest::Command alone = runBootsim(args);
    // A refusal must not become the measure: if both runs were refused, their statuses would be
    // equal and the test would pass without a run.
    ASSERT_NE(alone.status, 2) << alone.err;
    simtest::StandardOutputPlace place(c.where);
    simtest::Spawn spawn;
    spawn.stdoutPath = place.path();
    spawn.stderrToStdout = true;
    const simtest::Command r = runBootsim(args, spawn);
    EXPECT_EQ(r.status, alone.status);
    // What can be checked depends on the place. A file is compared in full; a terminal gets the
    // trace and the summary together, so only the verdict is looked for; /dev/null gives nothing
    // back, which leaves the status.
    if (c.where == simtest::StandardOutput::File) {
        // Nothing on standard error in these runs, so nothing to interleave.
        ASSERT_EQ(alone.err, "");
        EXPECT_EQ(place.reached(), alone.out);
    } else if (c.where == simtest::StandardOutput::Terminal) {
        EXPECT_TRUE(contains(place.reached(), "verdict        OK")) << place.reached();
    }
}

// The rows on a file give no output "-", because a trace that shares a file with standard error is
// refused, as the table above shows. The rows with a trace on standard output therefore use
// devices.
INSTANTIATE_TEST_SUITE_P(
    Places, StandardOutputWithStandardError,
    ::testing::Values(
        SharedPlace{"the_summary_in_a_file", simtest::StandardOutput::File, {"{image}"}},
        SharedPlace{"a_campaign_s_summary_in_a_file",
                    simtest::StandardOutput::File,
                    {"faults", "--range", "udelay", "--models", "skip", "{image}"}},
        SharedPlace{
            "the_trace_on_dev_null", simtest::StandardOutput::Null, {"--trace", "-", "{image}"}},
        SharedPlace{"the_trace_on_a_terminal",
                    simtest::StandardOutput::Terminal,
                    {"--trace", "-", "{image}"}}),
    [](const ::testing::TestParamInfo<SharedPlace> &i) { return std::string(i.param.name); });

// With standard error closed, no output file is opened on its descriptor: the warnings that a
// run writes to standard error while its outputs are open stay out of them. Each output is the
// only one of its run, so that it would be the first file opened.
struct ClosedStandardError {
    const char *name;
    std::vector<std::string> args; // @NAME: a file of the run
    // The name after the '@' in args, without the sign; the test reads this file from the folder
    // of each run, so the two have to be changed together.
    const char *file;
};

void PrintTo(const ClosedStandardError &c, std::ostream *os) {
    *os << c.name;
}

class WithoutStandardError : public ::testing::TestWithParam<ClosedStandardError> {};

// Makes the same run with standard error open and closed and expects the same status, standard
// output and output file from both. A warning that strayed into the file would make it differ from
// the one written with standard error open.
TEST_P(WithoutStandardError, TheOutputIsAsWithIt) {
    // A guest that asks for an operation no host serves, each time with a warning.
    std::vector<std::string> args = {"--chip-id", "2", "--max-cycles", "2000"};
    // The row's options go after the common ones and before the program, which comes last on the
    // command line.
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    args.push_back(simtest::programPath("floods"));
    simtest::Spawn closed;
    // POSIX gives a newly opened file the lowest free descriptor. With standard error closed that
    // can be 2, and whatever is then written to standard error would end up in that file.
    closed.stderrClosed = true;
    // Each OutputRun runs bootsim in its constructor and has a folder of its own, so "@t" becomes
    // a different path in each. The constructor takes its own copy of args, which is why the
    // second run still finds the '@' in them.
    const simtest::OutputRun with(args), without(args, closed);
    // Makes sure that the guest does cause warnings while the output is open. Without them the two
    // files would be equal whether or not the descriptor was kept clear.
    EXPECT_TRUE(contains(with.command().err,
                         "bootsim: warning: semihosting at 0xFFF0008C (unsupportedFlood): "
                         "unsupported operation 0x00000099 (parameter 0x00000000)\n"))
        << with.command().err;
    // The cycle budget ends both runs alike.
    EXPECT_EQ(with.command().status, 1);
    EXPECT_EQ(without.command().status, 1);
    EXPECT_EQ(without.command().out, with.command().out);
    const std::string file = GetParam().file;
    // Two empty files would compare equal, so the reference has to hold something first.
    EXPECT_FALSE(with.file(file).empty());
    EXPECT_EQ(without.file(file), with.file(file));
}

// One row for each kind of output tested here. A row must not name a second output, because the
// other file could then be the one to take the free descriptor and this one would be equal for the
// wrong reason.
INSTANTIATE_TEST_SUITE_P(
    Outputs, WithoutStandardError,
    ::testing::Values(ClosedStandardError{"trace", {"--trace", "@t", "--trace-detail"}, "t"},
                      ClosedStandardError{"timeline", {"--timeline", "@t.json"}, "t.json"},
                      ClosedStandardError{"profile", {"--profile", "@t.folded"}, "t.folded"},
                      ClosedStandardError{"dump", {"--vcd", "@t.vcd"}, "t.vcd"},
                      ClosedStandardError{"instruction_trace", {"--exec-trace", "@t"}, "t"}),
    [](const ::testing::TestParamInfo<ClosedStandardError> &i) {
        return std::string(i.param.name);
    });

} // namespace
