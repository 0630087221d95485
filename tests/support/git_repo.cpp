/*
 * Runs the installed git as a child process and builds test repositories out of such runs. A
 * static initialiser puts the identity and config variables into this process's own environment,
 * which run_git_in hands on to each child. git() adds an expectation on the exit code, and the
 * repository builders go through it. That expectation is not fatal: a failed step marks the test
 * as failed, but the builder carries on with the next one.
 */
#include "support/git_repo.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

extern char** environ;

namespace kestrova::test {

namespace fs = std::filesystem;

namespace {

// The last argument, 1, overwrites values inherited from the shell. /dev/null reads as an empty
// config file, and git records author and committer separately, so both are set.
const bool environment_ready = [] {
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Test", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "test@example.com", 1);
    ::setenv("GIT_COMMITTER_NAME", "Test", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "test@example.com", 1);
    return true;
}();

// Takes over `fd`: reads from its current offset until end of file or an error, then closes it.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    ::close(fd);
    return text;
}

}  // namespace

Output run_git_in(const fs::path& dir, const std::vector<std::string>& args) {
    (void)environment_ready;
    std::vector<std::string> argv{"git", "-C", dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // The pointers lead into argv's own strings, so argv must not change between here and the
    // spawn. The list has to end with a null pointer.
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    // Temporary files instead of pipes: no deadlock on large output.
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A git that reads standard input gets end of file at once instead of waiting on the test's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "git", &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    // The child's descriptors share the offset of these files, which now stands after its output;
    // without the rewind drain would read nothing.
    std::rewind(out);
    std::rewind(err);
    // -1 stands for a git that could not be started or that a signal ended. dup gives drain a
    // descriptor of its own to close, so that fclose still owns the original.
    Output result{spawned == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, drain(::dup(fileno(out))),
                  drain(::dup(fileno(err)))};
    std::fclose(out);
    std::fclose(err);
    return result;
}

std::string git(const fs::path& dir, const std::vector<std::string>& args) {
    Output result = run_git_in(dir, args);
    std::string line;
    for (const auto& arg : args) line += arg + " ";
    EXPECT_EQ(result.code, 0) << "git " << line << "\n" << result.err;
    return result.out;
}

fs::path init_repo(const fs::path& dir) {
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    return dir;
}

void commit_file(const fs::path& repo, const std::string& name, std::string_view content, const std::string& message) {
    write_file(repo / name, content);
    // The "--" keeps a name that begins with a dash from being read as an option.
    git(repo, {"add", "--", name});
    git(repo, {"commit", "-q", "-m", message});
}

void name_commands_in_config(const fs::path& repo, const fs::path& marker) {
    const fs::path script = marker.parent_path() / (marker.filename().string() + ".sh");
    // Each run appends one line. The marker path stands in single quotes in the script, so it must
    // not contain one itself.
    write_file(script, "#!/bin/sh\necho \"$1\" >> '" + marker.string() + "'\ncat\n");
    fs::permissions(script, fs::perms::owner_all);
    const std::string command = script.string();
    // The word after the script path becomes its $1 and so names the setting in the marker file.
    // gpg.program takes a program and not a command line, so there the marker gets the first
    // argument git passes.
    const std::pair<std::string, std::string> settings[] = {
        {"core.fsmonitor", command + " fsmonitor"},
        {"diff.external", command + " external"},
        {"diff.shown.textconv", command + " textconv"},
        {"filter.cleaned.clean", command + " clean"},
        {"filter.cleaned.smudge", command + " smudge"},
        {"filter.cleaned.process", command + " process"},
        {"filter.cleaned.required", "true"},
        {"log.showSignature", "true"},
        {"gpg.program", command},
    };
    for (const auto& [key, value] : settings) git(repo, {"config", key, value});
    write_file(repo / ".gitattributes", "*.txt diff=shown\n*.bin filter=cleaned\n");
}

// The new commit has the old HEAD as its parent and reuses its tree, so it sits on top and changes
// no file.
void sign_head(const fs::path& repo) {
    // rev-parse ends its answer with a newline; 40 characters are a whole SHA-1 name without it.
    const std::string head = git(repo, {"rev-parse", "HEAD"}).substr(0, 40);
    const std::string tree = git(repo, {"rev-parse", "HEAD^{tree}"}).substr(0, 40);
    const fs::path text = repo / ".git" / "signed-commit";
    // Each further line of the gpgsig header starts with a space, the blank one inside the
    // signature too; a truly empty line would end the headers there.
    write_file(text, "tree " + tree + "\nparent " + head +
                         "\nauthor Test <test@example.com> 1700000000 +0000\n"
                         "committer Test <test@example.com> 1700000000 +0000\n"
                         "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n -----END PGP SIGNATURE-----\n"
                         "\nsigned\n");
    const std::string signed_commit = git(repo, {"hash-object", "-t", "commit", "-w", text.string()}).substr(0, 40);
    git(repo, {"update-ref", "HEAD", signed_commit});
    fs::remove(text);
}

}  // namespace kestrova::test
