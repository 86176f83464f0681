#include "sim_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "elf_writer.h"

extern char **environ;

namespace simtest {

const sim::ElfImage &program(const std::string &name) {
    static std::map<std::string, sim::ElfImage> loaded;
    auto it = loaded.find(name);
    if (it == loaded.end())
        it = loaded
                 .emplace(name,
                          sim::loadElfImage(std::string(SIM_PROGRAMS_DIR) + "/" + name + ".elf"))
                 .first;
    return it->second;
}

std::string bootImagePath() {
    return std::string(BOOT_IMAGE_DIR) + "/boot.elf";
}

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
    if (!image)
        ADD_FAILURE() << "the boot image is missing or unreadable (" << error
                      << "): build the arm preset first, e.g. scripts/build";
    return image.get();
}

sim::RunResult boot(const sim::ElfImage &image, sim::SimConfig config) {
    config.keepEvents = true;
    sim::Simulator s(image, config);
    return s.boot();
}

sim::RunResult call(const sim::ElfImage &image, const std::string &function,
                    const std::vector<uint32_t> &args, sim::SimConfig config) {
    config.keepEvents = true;
    sim::Simulator s(image, config);
    return s.call(function, args);
}

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

Command runBootsim(const std::vector<std::string> &args) {
    TempDir dir;
    const std::string outPath = dir.path() + "/out", errPath = dir.path() + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> all = {BOOTSIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, BOOTSIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Command result{-1, "", ""};
    if (rc != 0) {
        ADD_FAILURE() << "cannot run " << BOOTSIM_PATH;
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

} // namespace simtest
