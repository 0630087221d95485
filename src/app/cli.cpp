/*
 * Turns the arguments, with environment fallbacks for host and port, into a Cli value or a text to
 * exit with. build_cli_command defines the options in CLI11, and specs_of reads that definition
 * back for the strict scan, the help and the error texts. CliCommand::parse runs strict_scan
 * first, then CLI11 on the normalized words, which fills the bound Values, and checks the port
 * last. App and Values sit together behind impl_, so the bound references hold when the command is
 * moved.
 */
#include "app/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <expected>
#include <optional>
#include <vector>

// CLI11 holds the definition, renders help through the formatter below, answers
// --help/--version and supplies the environment fallbacks. Its tokenizer is more
// lenient than the command line we promise (it takes "--no-open" as the value of
// "--host", accepts "--no-open=true" and "-p=80"), and its error texts differ, so
// a strict scan over the same definition runs first: it reports errors in the
// established "error: ... For more information, try '--help'." form and hands
// CLI11 an argument list in one unambiguous shape.

namespace kestrova::app {
namespace {

constexpr std::string_view usage_line = "Usage: kestrova [OPTIONS]";

// What the scan and the help need to know of one option. `option` is borrowed from the CLI::App,
// so a Spec must not outlive it.
struct Spec {
    const CLI::Option* option;
    std::string long_name;  // without dashes
    char short_name = 0;
    bool takes_value = false;
    bool help = false;
    bool version = false;

    // "--port <PORT>" or "--no-open", as errors and help show it.
    std::string display() const {
        std::string s = "--" + long_name;
        if (takes_value) s += " <" + option->get_type_name() + ">";
        return s;
    }
};

std::vector<Spec> specs_of(const CLI::App& app) {
    std::vector<Spec> out;
    for (const CLI::Option* opt : app.get_options()) {
        Spec s{opt};
        if (!opt->get_lnames().empty()) s.long_name = opt->get_lnames().front();
        if (!opt->get_snames().empty()) s.short_name = opt->get_snames().front().front();
        // A flag expects no items in CLI11, so a maximum above zero marks an option that needs a
        // value.
        s.takes_value = opt->get_items_expected_max() > 0;
        s.help = opt == app.get_help_ptr();
        s.version = opt == app.get_version_ptr();
        out.push_back(std::move(s));
    }
    // Help and version close the list, as users of this parser style expect.
    std::stable_partition(out.begin(), out.end(), [](const Spec& s) { return !s.help && !s.version; });
    return out;
}

// Puts a blank line before each section and before the closing hint. The result goes to stderr
// with exit code 2.
CliExit parse_error(std::string_view message, std::vector<std::string> sections) {
    std::string text = "error: " + std::string(message) + "\n";
    for (const auto& s : sections) text += "\n" + s + "\n";
    text += "\nFor more information, try '--help'.\n";
    return CliExit{std::move(text), true, 2};
}

// Jaro similarity, the measure behind the "similar argument" tip.
double jaro(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    std::size_t range = std::max(a.size(), b.size()) / 2;
    // Characters match only within this distance: lengths 7 and 4 give 7 / 2 - 1 = 2. The test for
    // zero keeps the unsigned subtraction from wrapping when both words have one character.
    range = range > 0 ? range - 1 : 0;
    std::vector<bool> a_flags(a.size()), b_flags(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t lo = i > range ? i - range : 0;
        std::size_t hi = std::min(b.size(), i + range + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            // The flag keeps one character of b from being matched twice, as repeated letters
            // otherwise would be.
            if (!b_flags[j] && a[i] == b[j]) {
                a_flags[i] = b_flags[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) return 0.0;
    // Walks the matched characters of both words in order and counts the places where they differ.
    // Both sides have the same number of flags set, so the search for the next one in b stays
    // within its bounds.
    std::size_t transpositions = 0, j = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_flags[i]) continue;
        while (!b_flags[j]) ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    double m = double(matches);
    // "prot" against "port" has 4 matches and 2 places out of order, which count as 1
    // transposition: (4/4 + 4/4 + 3/4) / 3 is about 0.92.
    return (m / double(a.size()) + m / double(b.size()) + (m - double(transpositions / 2)) / m) / 3.0;
}

// Pass `similar_to` only for an argument that starts with "--", since the first two characters are
// cut off before names are compared.
CliExit unexpected_argument(std::string_view arg, const std::vector<Spec>* similar_to = nullptr) {
    std::vector<std::string> sections;
    if (similar_to) {
        std::string_view name = arg.substr(2);
        const Spec* best = nullptr;
        // A score must exceed 0.7 to be suggested at all. Once there is a candidate, an equal
        // score replaces it, so the later option wins a tie.
        double best_score = 0.7;
        for (const auto& s : *similar_to) {
            double score = jaro(name, s.long_name);
            if (score > best_score || (best && score == best_score)) {
                best = &s;
                best_score = score;
            }
        }
        if (best) sections.push_back("  tip: a similar argument exists: '--" + best->long_name + "'");
    }
    sections.emplace_back(usage_line);
    return parse_error("unexpected argument '" + std::string(arg) + "' found", std::move(sections));
}

CliExit value_required(const Spec& s) {
    return parse_error("a value is required for '" + s.display() + "' but none was supplied", {});
}

// Walks the arguments under the strict rules and rewrites them as
// "--long value" pairs and bare "--flag"s. A help or version request ends the
// walk there, as the parser of this style does.
std::expected<std::vector<std::string>, CliExit> strict_scan(const std::vector<Spec>& specs,
                                                             std::span<const std::string> args) {
    std::vector<std::string> out;
    std::vector<const Spec*> seen;
    const Spec* pending = nullptr;  // an option waiting for its value
    bool escaped = false;           // after "--" every word is a value or positional

    auto find_long = [&](std::string_view name) -> const Spec* {
        for (const auto& s : specs)
            if (s.long_name == name) return &s;
        return nullptr;
    };
    auto find_short = [&](char c) -> const Spec* {
        for (const auto& s : specs)
            if (s.short_name == c) return &s;
        return nullptr;
    };
    // Records one use; an option given twice is refused.
    auto use = [&](const Spec& s, std::optional<std::string> value) -> std::optional<CliExit> {
        // Uses are compared by the address of the Spec, and both names of an option lead to the
        // same one. "-p 1 --port 2" is therefore refused.
        if (std::find(seen.begin(), seen.end(), &s) != seen.end())
            return parse_error("the argument '" + s.display() + "' cannot be used multiple times",
                               {std::string(usage_line)});
        seen.push_back(&s);
        out.push_back("--" + s.long_name);
        if (value) out.push_back(std::move(*value));
        return std::nullopt;
    };

    for (const std::string& arg : args) {
        // This comes before the test for "--", so after that marker even a dashed word can be the
        // value: "--host -- -x" gives "-x". Without the marker, a dashed word other than "-" is
        // never taken as a value.
        if (pending && (escaped || arg == "-" || !arg.starts_with("-"))) {
            if (auto e = use(*pending, arg)) return std::unexpected(*e);
            pending = nullptr;
            continue;
        }
        if (!escaped && arg == "--") {
            escaped = true;
            continue;
        }
        // The command has no positional arguments, so a word that no option waits for is an error.
        if (escaped || arg == "-" || !arg.starts_with("-")) return std::unexpected(unexpected_argument(arg));

        if (arg.starts_with("--")) {
            auto eq = arg.find('=');
            std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const Spec* s = find_long(name);
            // An unknown name is reported ahead of a missing value: "--port --bogus" complains
            // about "--bogus". The message leaves out any "=value" part.
            if (!s) return std::unexpected(unexpected_argument("--" + name, &specs));
            // A known option arrived where a value was due, as in "--host --no-open".
            if (pending) return std::unexpected(value_required(*pending));
            if (s->help || s->version) {
                // Later words are not looked at, so "--help --bogus" still prints the help.
                out.push_back("--" + s->long_name);
                return out;
            }
            if (!s->takes_value) {
                // A bare "=" is refused too, because a flag takes no value, not even an empty one.
                if (eq != std::string::npos)
                    return std::unexpected(parse_error("unexpected value '" + arg.substr(eq + 1) + "' for '" +
                                                           s->display() + "' found; no more were expected",
                                                       {std::string(usage_line)}));
                if (auto e = use(*s, std::nullopt)) return std::unexpected(*e);
            } else if (eq != std::string::npos) {
                // The first "=" splits the word, so "--host=a=b" gives the value "a=b".
                if (auto e = use(*s, arg.substr(eq + 1))) return std::unexpected(*e);
            } else {
                pending = s;
            }
            continue;
        }

        // A cluster of short options: "-H", "-p80", "-p=80".
        for (std::size_t i = 1; i < arg.size(); ++i) {
            const Spec* s = find_short(arg[i]);
            if (!s) return std::unexpected(unexpected_argument(std::string{'-', arg[i]}));
            // `pending` can only come from an earlier word here, since the loop ends once it sets
            // it.
            if (pending) return std::unexpected(value_required(*pending));
            if (s->help || s->version) {
                out.push_back("--" + s->long_name);
                return out;
            }
            if (!s->takes_value) {
                if (auto e = use(*s, std::nullopt)) return std::unexpected(*e);
                continue;
            }
            // An option with a value swallows the rest of its word, so no further letters are read
            // from the cluster.
            std::string_view rest = std::string_view(arg).substr(i + 1);
            if (rest.starts_with('=')) rest.remove_prefix(1);
            // "-p=" leaves `rest` empty but has a character after the letter, so it records an
            // empty value. A plain "-p" waits for the next word.
            if (!rest.empty() || i + 1 < arg.size()) {
                if (auto e = use(*s, std::string(rest))) return std::unexpected(*e);
            } else {
                pending = s;
            }
            break;
        }
    }
    // The last word was an option still lacking its value.
    if (pending) return std::unexpected(value_required(*pending));
    return out;
}

// Port numbers are read as a signed 64-bit decimal, then checked against the
// port range; the reasons are the ones users of this parser style know.
std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
        if (digits.empty()) return std::unexpected("invalid digit found in string");
    }
    // With the digits checked here, from_chars below can fail only on range.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::unexpected("invalid digit found in string");
    std::int64_t value = 0;
    // from_chars accepts a leading "-" but not a "+", so the plus is stepped over: "+80" gives 80.
    auto [ptr, ec] = std::from_chars(text.data() + (text.front() == '+' ? 1 : 0), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range)
        return std::unexpected(negative ? "number too small to fit in target type"
                                        : "number too large to fit in target type");
    // "70000" and "-5" fit 64 bits and are named in this message; a number of twenty nines does
    // not fit and was turned away above.
    if (value < 0 || value > 65535) return std::unexpected(std::to_string(value) + " is not in 0..=65535");
    return static_cast<std::uint16_t>(value);
}

// Help in the layout of the established parser family: options aligned in two
// columns, the environment variable and the default after the help text.
class HelpFormatter : public CLI::FormatterBase {
public:
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        auto specs = specs_of(*app);
        // The longest option text sets the column. With "--uninstall-service" at 19 characters,
        // "--host <HOST>" at 13 is padded with 19 + 2 - 13 = 8 blanks.
        std::size_t longest = 0;
        for (const auto& s : specs) longest = std::max(longest, s.display().size());

        std::string out = app->get_description() + "\n\n" + std::string(usage_line) + "\n\nOptions:\n";
        for (const auto& s : specs) {
            std::string line = "  ";
            // Four blanks stand in for "-x, " so that long names line up when there is no short
            // one.
            line += s.short_name ? std::string{'-', s.short_name, ',', ' '} : std::string(4, ' ');
            line += s.display();
            line += std::string(longest + 2 - s.display().size(), ' ');
            line += s.option->get_description();
            if (!s.option->get_envname().empty()) {
                // Shows the variable as it is when the help is made; an unset one has nothing
                // after the "=".
                const char* value = std::getenv(s.option->get_envname().c_str());
                line += " [env: " + s.option->get_envname() + "=" + (value ? value : "") + "]";
            }
            if (!s.option->get_default_str().empty()) line += " [default: " + s.option->get_default_str() + "]";
            out += line + "\n";
        }
        return out;
    }
};

// The targets CLI11 writes to. The port stays text so that parse_port, not CLI11, judges it and
// words the error.
struct Values {
    std::string host = "0.0.0.0";
    std::string port = "3100";
    bool reset_auth = false;
    bool no_open = false;
    bool install_service = false;
    bool uninstall_service = false;
};

}  // namespace

struct CliCommand::Impl {
    CLI::App app{"Kestrova backend server", "kestrova"};
    Values values;
};

CliCommand::CliCommand() : impl_(std::make_unique<Impl>()) {}
CliCommand::CliCommand(CliCommand&&) noexcept = default;
CliCommand& CliCommand::operator=(CliCommand&&) noexcept = default;
// Defined here because unique_ptr needs the complete Impl to delete it.
CliCommand::~CliCommand() = default;

std::string CliCommand::help() const { return impl_->app.help(); }

CliCommand build_cli_command() {
    CliCommand command;
    CLI::App& app = command.impl_->app;
    Values& values = command.impl_->values;
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "Print help");
    // default_str only supplies the text shown in the help. The value in effect comes from the
    // initializers in Values, so change both together.
    app.add_option("-H,--host", values.host, "Host to bind to")
        ->type_name("HOST")
        ->envname("KESTROVA_HOST")
        ->default_str("0.0.0.0");
    app.add_option("-p,--port", values.port, "Port to bind to")
        ->type_name("PORT")
        ->envname("KESTROVA_PORT")
        ->default_str("3100");
    app.add_flag("--reset-auth", values.reset_auth, "Clear access key and session secret from settings on startup");
    app.add_flag("--no-open", values.no_open, "Do not open the browser automatically on server start");
    app.add_flag("--install-service", values.install_service,
                 "Install kestrova as a user-level service that auto-starts on logon (Linux systemd --user), then "
                 "exit. No admin rights required. The service runs with the supplied --host/--port plus --no-open");
    app.add_flag("--uninstall-service", values.uninstall_service,
                 "Remove the user-level service registration installed by --install-service, then exit");
    app.set_version_flag("-V,--version", "kestrova " KESTROVA_VERSION, "Print version");
    return command;
}

CliOutcome CliCommand::parse(std::span<const std::string> args) {
    auto specs = specs_of(impl_->app);
    auto normalized = strict_scan(specs, args);
    if (!normalized) return normalized.error();

    // These pointers refer to the strings in `normalized`, which must stay unchanged until CLI11
    // has parsed them.
    std::vector<const char*> argv{"kestrova"};
    for (const auto& a : *normalized) argv.push_back(a.c_str());
    try {
        // CLI11's help and version requests derive from ParseError, so their handlers must stay
        // ahead of the general one.
        impl_->app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        return CliExit{help(), false, 0};
    } catch (const CLI::CallForVersion& e) {
        return CliExit{std::string(e.what()) + "\n", false, 0};
    } catch (const CLI::ParseError& e) {
        return parse_error(e.what(), {});
    }

    const Values& v = impl_->values;
    // Checked after CLI11 has run, so a port from the environment passes the same test as one from
    // the command line.
    auto port = parse_port(v.port);
    if (!port) {
        // "port" must match the long name given in build_cli_command, since the result is used
        // without a test for end().
        auto port_spec = std::find_if(specs.begin(), specs.end(), [](const Spec& s) { return s.long_name == "port"; });
        return parse_error("invalid value '" + v.port + "' for '" + port_spec->display() + "': " + port.error(), {});
    }
    // The values are matched by position, so they must follow the order of Cli's fields; swapped
    // flags would still compile.
    return Cli{v.host, *port, v.reset_auth, v.no_open, v.install_service, v.uninstall_service};
}

CliOutcome parse_command_line(int argc, const char* const* argv) {
    // An argc of 0 gives an empty list, as there is then no program name to step over.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return build_cli_command().parse(args);
}

}  // namespace kestrova::app
