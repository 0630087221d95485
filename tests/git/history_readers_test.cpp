/*
 * Feeds hand-written git output to the parsers for graph lines, log blocks, change summaries,
 * author lists and remote errors, and compares the whole result. The texts mix well-formed records
 * with short, blank or cut ones, because the parsers drop or default what they cannot read instead
 * of failing. Apart from the graph reader, which also takes a failed git result, the tests need
 * only literal text. No repository or git process is involved, so the cases share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "git/graph_commits.hpp"
#include "git/history_text.hpp"
#include "git/remote_errors.hpp"

namespace kestrova::git {
namespace {

using namespace std::string_literals;

// Builds one record of eight NUL-separated pieces: hash, the first three characters of it,
// parents, author, mail, date, subject, refs. No newline is added, so the caller chooses the line
// ending.
std::string graph_line(std::string hash, std::string parents, std::string refs) {
    // The s suffix keeps the embedded NULs, which a plain literal would lose at the first one. The
    // date is preceded by \000 in full, since an octal escape takes up to three digits and \02024
    // would swallow part of the year.
    return hash + "\0"s + hash.substr(0, 3) + "\0"s + parents +
           "\0Ann\0ann@x\0002024-01-01T00:00:00+00:00\0subject\0"s + refs;
}

TEST(GraphCommits, ReadsLinesAndSkipsWhatDoesNotFit) {
    // The first line ends in CRLF right after the refs, so a carriage return left in place would
    // show up in the last tag as "stable\r". The middle line has seven pieces, one short of a
    // record.
    const std::string output = graph_line("aaaa", "bbbb cccc", "HEAD -> main, origin/main, tag: stable") + "\r\n" +
                               "x\0y\0z\0a\0b\0c\0d"s + "\n\n" + graph_line("bbbb", "", "") + "\n";
    const auto commits = parse_graph_commits(std::string_view(output));
    ASSERT_EQ(commits.size(), 2u) << "the line of seven pieces is skipped";
    EXPECT_EQ(commits[0].parents, (std::vector<std::string>{"bbbb", "cccc"}));
    EXPECT_EQ(commits[0].refs, (std::vector<GraphRef>{{"main", "head"}, {"origin/main", "remote"}, {"stable", "tag"}}));
    EXPECT_EQ(commits[0].author, "Ann");
    EXPECT_TRUE(commits[1].parents.empty());
    EXPECT_TRUE(commits[1].refs.empty());
    EXPECT_TRUE(parse_graph_commits(std::string_view(" \n ")).empty());
    // A failed git run reads as an empty history, so the overload taking the result passes no
    // error on to its caller.
    EXPECT_TRUE(
        parse_graph_commits(std::expected<std::string, GitError>(std::unexpected(GitError::other("boom")))).empty());
}

TEST(GraphCommits, ClassifiesReferenceDecorations) {
    // The kind is judged from the text alone, after trimming. An arrow after HEAD yields the
    // branch it points to, and any other name with a slash counts as remote, which is why
    // feature/x is expected next to origin/main.
    const std::vector<std::pair<std::string, std::optional<GraphRef>>> cases{
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"HEAD", GraphRef{"HEAD", "head"}},
        {" HEAD -> main ", GraphRef{"main", "head"}},
        {"tag: v1.0", GraphRef{"v1.0", "tag"}},
        {"origin/main", GraphRef{"origin/main", "remote"}},
        {"feature/x", GraphRef{"feature/x", "remote"}},
        {"main", GraphRef{"main", "local"}},
    };
    for (const auto& [piece, expected] : cases) EXPECT_EQ(parse_ref_decoration(piece), expected) << piece;
}

TEST(CommitLog, ReadsBlocksOfSevenLines) {
    // A block is hash, short hash, message, author, date and refs, then a "---" line. The
    // terminator is consumed only if it is there, so h3 after the second block is read as a hash
    // and not lost. Lines missing at the end of the text become empty fields.
    const std::string output =
        "h1\ns1\nfirst\n Ann \n2024\nHEAD -> main, origin/main, tag: release-2\n---\r\n"
        "h2\ns2\n\nBob\n2023\n\n"  // no terminator: the next line is the next hash
        "h3\ns3\ncut";
    const auto entries = parse_commit_entries(output);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].author, " Ann ");
    EXPECT_EQ(entries[0].refs, (std::vector<std::string>{"HEAD -> main", "origin/main", "tag: release-2"}));
    EXPECT_EQ(entries[1].message, "");
    EXPECT_TRUE(entries[1].refs.empty());
    EXPECT_EQ(entries[2].message, "cut");
    EXPECT_EQ(entries[2].author, "");
    EXPECT_TRUE(parse_commit_entries("h1\ns\nm\na\nd\n\n---\n\nh2\n").size() == 1)
        << "an empty hash line ends the list";
}

TEST(CommitStatsAndFiles, ReadGitSummaries) {
    // The expected values are insertions, deletions and files, in that order. Git leaves out a
    // part that is zero, so each part is found by its wording and not by its position; an
    // unreadable number counts as 0.
    const std::vector<std::pair<std::string, CommitStats>> stats{
        {"3 files changed, 10 insertions(+), 2 deletions(-)\n", {10, 2, 3}},
        {" 1 file changed, 1 deletion(-)", {0, 1, 1}},
        {"1 file changed, x insertions(+)", {0, 0, 1}},
        {"", {0, 0, 0}},
    };
    for (const auto& [text, expected] : stats) EXPECT_EQ(parse_shortstat(text), expected) << text;

    // R097 loses its score, and the last path is the current one while the middle one becomes the
    // old path. An empty status before the tab falls back to M, and a line without a tab, such as
    // "A", is dropped.
    const auto files = parse_commit_files("R097\told.txt\tnew.txt\r\nM\tsrc/a.txt\n\n \n\tonly\nA\n");
    EXPECT_EQ(files, (std::vector<CommitFile>{
                         {"new.txt", "R", "old.txt"}, {"src/a.txt", "M", std::nullopt}, {"only", "M", std::nullopt}}));
}

TEST(HistoryText, AuthorsCountsAndHashes) {
    // Names are trimmed before duplicates are removed, so "Alice " merges with "Alice". The order
    // is by byte value, which puts capitals first and keeps "alice" as a separate author.
    EXPECT_EQ(author_names("Bob\nalice\nBob\r\nAlice\n\nAlice \n"),
              (std::vector<std::string>{"Alice", "Bob", "alice"}));
    EXPECT_EQ(parse_count("42\n"), 42u);
    EXPECT_EQ(parse_count("+7"), 7u);
    EXPECT_EQ(parse_count(""), 0u);
    // Twenty nines do not fit in 64 bits, and overflow gives 0 like any other unreadable count.
    EXPECT_EQ(parse_count("99999999999999999999"), 0u);
    EXPECT_TRUE(is_hex_text("aBc1"));
    EXPECT_FALSE(is_hex_text(""));
    EXPECT_FALSE(is_hex_text("-1"));
    EXPECT_FALSE(is_hex_text("abg"));
}

TEST(RemoteErrors, ClassifiesGitTextsInGroupOrder) {
    // One text can match several groups, and the earlier group wins: the second case also contains
    // "Could not resolve host" but stays repo_not_found. Likewise a connection that timed out is a
    // network error, while the bare operation timeout has its own type. Letter case does not
    // matter.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"fatal: Authentication failed for 'https://x'", "auth_failed"},
        {"ERROR: Repository not found. Could not resolve host: x", "repo_not_found"},
        {"fatal: unable to access 'https://nohost/': Could not resolve host: nohost", "network_error"},
        {"ssh: connect to host x port 22: Connection timed out", "network_error"},
        {"git operation timed out", "timeout"},
        {"error: OpenSSL SSL_read: something", "network_error"},
        {" ! [rejected] main -> main (fetch first)", "non_fast_forward"},
        {"There is no tracking information for the current branch.", "no_tracking"},
        {"error: cannot pull with rebase: You have unstaged changes.", "uncommitted_changes"},
        {"FATAL: NO SUCH REMOTE 'X'", "no_remote"},
        {"", "unknown"},
        {"Something Else", "unknown"},
    };
    for (const auto& [raw, type] : cases) EXPECT_EQ(error_type_text(classify_remote_error(raw)), type) << raw;
    // Only the unknown kind shows git's own text; a recognised kind has a fixed message and
    // ignores the raw one.
    EXPECT_EQ(error_message(RemoteErrorKind::unknown, "Something Else"), "Something Else");
    EXPECT_EQ(error_message(RemoteErrorKind::non_fast_forward, "x"), "Push rejected \u2014 remote has newer commits");
}

TEST(RemoteErrors, SshAddressesAndRemoteListing) {
    // Surrounding blanks are ignored but the scheme is case-sensitive. A user name and a colon are
    // not enough, as the https address shows, and host:repo without a user is not taken as SSH.
    const std::vector<std::pair<std::string, bool>> urls{
        {"git@host:repo.git", true},      {" ssh://host/repo ", true}, {"SSH://host/repo", false},
        {"https://u@host:8443/r", false}, {"/srv/repo.git", false},    {"host:repo", false},
    };
    for (const auto& [url, ssh] : urls) EXPECT_EQ(is_ssh_url(url), ssh) << url;

    const auto remotes = parse_remote_lines(
        "origin\thttps://a (fetch)\r\norigin\thttps://b (push)\nspaced\t/my folder (fetch)\nodd\tu (Fetch)\nup\tu2 (fetch)");
    EXPECT_EQ(remotes, (std::vector<GitRemote>{{"origin", "https://a"}, {"up", "u2"}}));
}

}  // namespace
}  // namespace kestrova::git
