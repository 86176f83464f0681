// What bootsim and hostboot do alike with their command lines: a mistyped option answered with
// the option meant, an empty value refused, and what they print for --help or a list checked for
// having reached standard output. For the two programs only: it needs CLI11, which the chip model
// does not.
#pragma once

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace chip {

// How many single characters must be inserted, removed, replaced, or swapped with a neighbour to
// turn one text into the other.
inline size_t editDistance(const std::string &a, const std::string &b) {
    // Three rows of the table are all that a step looks back on.
    std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        last[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t replace = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, replace});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

// The name in names nearest to typed, when it is near enough to be what was meant (one mistake in
// three characters at most, case aside); "" when none is.
inline std::string nearestName(const std::string &typed, const std::vector<std::string> &names) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    const std::string t = lower(typed);
    const size_t allowed = std::max<size_t>(1, t.size() / 3);
    std::string best;
    size_t bestDistance = allowed + 1;
    for (const std::string &name : names) {
        const size_t d = editDistance(t, lower(name));
        if (d < bestDistance && name != typed) {
            best = name;
            bestDistance = d;
        }
    }
    return best;
}

namespace detail {

// The option names a command line could have meant: those of app and of each subcommand of it
// that was named on it.
inline void collectOptionNames(const CLI::App &app, std::vector<std::string> &names) {
    for (const CLI::Option *o : app.get_options()) {
        for (const std::string &n : o->get_lnames())
            names.push_back("--" + n);
        for (const std::string &n : o->get_snames())
            names.push_back("-" + n);
    }
    for (const CLI::App *sub : app.get_subcommands())
        collectOptionNames(*sub, names);
}

} // namespace detail

// The message for a command line that app could not parse: "unknown option --tarce; did you mean
// --trace?" for an option app does not know, else CLI11's own.
inline std::string parseErrorText(const CLI::App &app, const CLI::ParseError &e) {
    if (dynamic_cast<const CLI::ExtrasError *>(&e) == nullptr)
        return e.what();

    std::vector<std::string> names;
    detail::collectOptionNames(app, names);
    for (const std::string &arg : app.remaining(true)) {
        if (arg.size() < 2 || arg[0] != '-' || std::isdigit(static_cast<unsigned char>(arg[1])))
            continue;
        const std::string name = arg.substr(0, arg.find('='));
        if (std::find(names.begin(), names.end(), name) != names.end())
            continue;
        // One letter is too little to tell what was meant.
        const std::string meant = name[1] == '-' ? nearestName(name, names) : std::string();
        return "unknown option " + name + (meant.empty() ? "" : "; did you mean " + meant + "?");
    }
    return e.what();
}

// After the parse: "--trace: an empty value; it takes FILE" for the first option given an empty
// value (an empty text would otherwise pass for an option not given), except those in mayBeEmpty;
// "" when none was.
inline std::string emptyValue(const CLI::App &app, const std::vector<std::string> &mayBeEmpty) {
    for (const CLI::Option *o : app.get_options()) {
        if (o->count() == 0 || o->get_type_size() == 0)
            continue;
        const std::string name = o->get_name();
        if (std::find(mayBeEmpty.begin(), mayBeEmpty.end(), name) != mayBeEmpty.end())
            continue;
        for (const std::string &value : o->results())
            if (value.empty())
                return name + ": an empty value; it takes " + o->get_type_name();
    }
    for (const CLI::App *sub : app.get_subcommands()) {
        std::string found = emptyValue(*sub, mayBeEmpty);
        if (!found.empty())
            return found;
    }
    return std::string();
}

// Before the parse: the same message for "--trace=", which CLI11 would take as --trace followed
// by the next argument as its value; "" when no argument is one.
inline std::string emptyAssignment(const CLI::App &app, int argc, const char *const *argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            break;
        if (arg.size() < 4 || arg.compare(0, 2, "--") != 0 || arg.back() != '=' ||
            arg.find('=') != arg.size() - 1)
            continue;
        const std::string name = arg.substr(0, arg.size() - 1);
        std::vector<const CLI::App *> apps = {&app};
        for (const CLI::App *sub : app.get_subcommands({}))
            apps.push_back(sub);
        for (const CLI::App *a : apps)
            if (const CLI::Option *o = a->get_option_no_throw(name))
                return name + ": an empty value; it takes " + o->get_type_name();
    }
    return std::string();
}

// Writes text to standard output; "" or the system's reason for the write that failed.
inline std::string writeStandardOutput(const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? std::strerror(errno) : std::strerror(EIO);
        p += n;
        left -= static_cast<size_t>(n);
    }
    return std::string();
}

// What app prints for a parse error that asks for output (--help, --version) and the exit
// status: 0, or 1 after a message when the text did not reach standard output.
inline int printRequested(const CLI::App &app, const CLI::ParseError &e, const std::string &tool) {
    std::ostringstream text;
    const int status = app.exit(e, text, text);
    const std::string why = writeStandardOutput(text.str());
    if (why.empty())
        return status;
    const char *what =
        dynamic_cast<const CLI::CallForVersion *>(&e) != nullptr ? "the version" : "the help";
    std::cerr << tool << ": writing " << what << " to standard output failed: " << why << "\n";
    return 1;
}

} // namespace chip
