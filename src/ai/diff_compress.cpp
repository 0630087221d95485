#include "ai/diff_compress.hpp"

#include <vector>

#include "util/utf8.hpp"

namespace kestrova::ai {

namespace {

constexpr std::size_t max_line_bytes = 256;
constexpr std::string_view line_cut_marker = " \u2026[line truncated]";
constexpr std::string_view skipped_marker = "@@ ...skipped hunks... @@\n";

struct Line {
    std::string_view whole;    // with its end
    std::string_view content;  // without "\r\n" or "\n"
};

std::vector<Line> split_lines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::size_t length = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view whole = text.substr(0, length);
        std::string_view content = whole;
        if (content.ends_with('\n')) content.remove_suffix(1);
        if (whole.ends_with('\n') && content.ends_with('\r')) content.remove_suffix(1);
        lines.push_back({whole, content});
        text.remove_prefix(length);
    }
    return lines;
}

std::string cut_long_lines(std::string_view diff) {
    std::string out;
    out.reserve(diff.size());
    for (const Line& line : split_lines(diff)) {
        if (line.content.size() <= max_line_bytes) {
            out.append(line.content);
        } else {
            out.append(line.content.substr(0, utf8::char_start_at_or_before(line.content, max_line_bytes)));
            out.append(line_cut_marker);
        }
        out.append(line.whole.substr(line.content.size()));
    }
    return out;
}

bool is_file_start(std::string_view content, bool in_file) {
    return content.starts_with("diff --git ") || (!in_file && content.starts_with("--- "));
}

using Hunk = std::vector<std::string_view>;

struct FileSection {
    std::vector<std::string_view> header;
    std::vector<Hunk> hunks;
    bool skipped = false;
};

std::vector<FileSection> parse_sections(std::string_view text) {
    std::vector<FileSection> files;
    FileSection current;
    Hunk hunk;
    bool in_file = false;
    auto close_hunk = [&] {
        if (!hunk.empty()) current.hunks.push_back(std::move(hunk));
        hunk.clear();
    };
    auto close_file = [&] {
        close_hunk();
        if (!current.header.empty() || !current.hunks.empty()) files.push_back(std::move(current));
        current = FileSection{};
    };
    for (const Line& line : split_lines(text)) {
        if (is_file_start(line.content, in_file)) {
            close_file();
            current.header.push_back(line.whole);
            in_file = true;
        } else if (!in_file) {
            continue;
        } else if (line.content.starts_with("@@")) {
            close_hunk();
            hunk.push_back(line.whole);
        } else if (!hunk.empty()) {
            hunk.push_back(line.whole);
        } else {
            current.header.push_back(line.whole);
        }
    }
    close_file();
    return files;
}

std::string render(const std::vector<FileSection>& files) {
    std::size_t size = 0;
    for (const auto& file : files) {
        for (auto line : file.header) size += line.size();
        for (const auto& hunk : file.hunks)
            for (auto line : hunk) size += line.size();
        if (file.skipped) size += skipped_marker.size();
    }
    std::string out;
    out.reserve(size);
    for (const auto& file : files) {
        for (auto line : file.header) out.append(line);
        for (const auto& hunk : file.hunks)
            for (auto line : hunk) out.append(line);
        if (file.skipped) out.append(skipped_marker);
    }
    return out;
}

// The first section with the most hunks, among those with more than one.
FileSection* most_hunks(std::vector<FileSection>& files) {
    FileSection* best = nullptr;
    for (auto& file : files)
        if (file.hunks.size() > 1 && (!best || file.hunks.size() > best->hunks.size())) best = &file;
    return best;
}

}  // namespace

std::string compress_diff(std::string_view diff, std::uint64_t budget) {
    if (diff.size() <= budget) return std::string(diff);
    std::string cut = cut_long_lines(diff);
    if (cut.size() <= budget) return cut;
    auto files = parse_sections(cut);
    if (files.empty()) return cut;
    for (;;) {
        std::string rendered = render(files);
        if (rendered.size() <= budget) return rendered;
        FileSection* file = most_hunks(files);
        if (!file) return rendered;
        file->hunks.pop_back();
        file->skipped = true;
    }
}

}  // namespace kestrova::ai
