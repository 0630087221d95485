// A 1 MB Markdown file to a Word document, and a workbook of 100,000 cells to
// Markdown, each as a ratio of its time to its target. Exits 1 when a target
// is missed.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "documents/docx_package.hpp"
#include "documents/spreadsheet.hpp"
#include "files/zip_writer.hpp"

using namespace kestrova;
using Clock = std::chrono::steady_clock;

namespace {

// Processor time used so far by the calling thread alone. The start value is arbitrary to the
// caller, so only the difference of two readings means anything, and work that `f` hands to
// another thread would show in the wall time but not here.
double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Median wall time and median processor time of `runs` runs: on a shared,
// loaded machine the second shows what the work itself costs.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

// Calls `f` `runs` times in a row on this thread and times each call with both clocks. No run is
// thrown away as a warm-up; a slow first run is absorbed by taking the median instead of the mean.
// `f` must leave its results in captured variables, since nothing it returns is looked at.
template <class F>
Timing median_timing(int runs, F f) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        // Read after the wall clock starts and again before it stops, so the processor span lies
        // inside the wall span.
        const double cpu_start = thread_cpu_seconds();
        f();
        cpu.push_back(thread_cpu_seconds() - cpu_start);
        wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    // With 5 runs this is index 2, the third smallest; an even count would give the upper of the
    // two middle values. `runs` must be at least 1, because an empty vector has no element 0. The
    // two lists are sorted apart, so the two medians may come from different runs.
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// Headings, paragraphs with inline styles and links, lists, tables and code, to 1 MB.
std::string markdown_of_one_megabyte() {
    std::string md;
    // The size is tested before a section is added, so the text ends on a whole section and comes
    // out slightly above 1,048,576 bytes.
    for (int section = 0; md.size() < (1u << 20); ++section) {
        md += "## Section " + std::to_string(section) + "\n\n";
        md += "Some **bold** text, some *italic* text, `code` and a [link](https://example.com/" +
              std::to_string(section) + "). The quick brown fox jumps over the lazy dog.\n\n";
        md += "- first item\n- second item with **emphasis**\n  1. nested one\n  2. nested two\n\n";
        md += "| name | value | note |\n|---|---:|---|\n| alpha | 1 | ~~old~~ |\n| beta | 2 | new |\n\n";
        md += "```cpp\nint main() { return " + std::to_string(section) + "; }\n```\n\n";
        md += "- [x] done\n- [ ] open\n\n> A quoted line.\n\n";
    }
    return md;
}

// One sheet of 10,000 rows by 10 columns: numbers, shared strings, booleans.
std::string workbook_of_100000_cells() {
    std::string sheet =
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    static const char* columns = "ABCDEFGHIJ";
    for (int row = 1; row <= 10'000; ++row) {
        sheet += "<row r=\"" + std::to_string(row) + "\">";
        for (int c = 0; c < 10; ++c) {
            // Cell references count columns by letter and rows from 1: `c` = 3 in row 12 gives
            // D12.
            const std::string ref = std::string(1, columns[c]) + std::to_string(row);
            if (c % 3 == 0) {
                // The value of a `t="s"` cell is a zero-based index into the shared strings. `row
                // % 100` stays within 0 to 99, which are exactly the 100 entries written below;
                // row 250 shows "text 50".
                sheet += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(row % 100) + "</v></c>";
            } else if (c % 3 == 1) {
                // `std::to_string` writes a double with six decimals, so B1 holds 2.250000.
                sheet += "<c r=\"" + ref + "\"><v>" + std::to_string(row * 1.25 + c) + "</v></c>";
            } else {
                sheet += "<c r=\"" + ref + "\" t=\"b\"><v>" + std::to_string(row % 2) + "</v></c>";
            }
        }
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    std::string strings =
        R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    for (int i = 0; i < 100; ++i) strings += "<si><t>text " + std::to_string(i) + "</t></si>";
    strings += "</sst>";

    std::string out;
    // The writer hands its output to this lambda piece by piece. `out` is captured by reference
    // and so is declared before `zip`, which keeps it alive for as long as the writer exists.
    files::ZipWriter zip(
        [&out](std::string_view piece) {
        out.append(piece);
        return true;
        },
        0);
    zip.add_bytes(
        "xl/workbook.xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)");
    zip.add_bytes(
        "xl/_rels/workbook.xml.rels",
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)");
    zip.add_bytes("xl/sharedStrings.xml", strings);
    zip.add_bytes("xl/worksheets/sheet1.xml", sheet);
    // A ZIP archive ends with its central directory, so `out` is returned only after this call.
    zip.finish();
    return out;
}

}  // namespace

int main() {
    bool ok = true;

    const std::string markdown = markdown_of_one_megabyte();
    std::size_t docx_bytes = 0;
    const Timing export_time = median_timing(5, [&] {
        auto docx = documents::markdown_to_docx(markdown, {});
        // A failed export sets 0, which the check below counts as a miss. Each run overwrites the
        // value, so the last run decides it.
        docx_bytes = docx ? docx->size() : 0;
    });
    std::printf(
        "Markdown %.2f MB to DOCX (%.2f MB): %.3f s (processor %.3f s), ratio to the 0.5 s target %.2f "
        "(processor %.2f; target <= 1)\n",
        markdown.size() / 1e6, docx_bytes / 1e6, export_time.wall, export_time.cpu, export_time.wall / 0.5,
        export_time.cpu / 0.5);
    // Only the wall time is held against the target; the processor time is printed to help explain
    // a miss on a busy machine.
    ok = ok && docx_bytes > 0 && export_time.wall <= 0.5;

    const std::string workbook = workbook_of_100000_cells();
    std::size_t table_bytes = 0;
    const Timing convert_time = median_timing(5, [&] {
        auto sheets = documents::spreadsheet_to_markdown(workbook);
        // Failure and an empty list of sheets both give 0; otherwise the first sheet is measured,
        // the only one in this workbook.
        table_bytes = sheets && !sheets->empty() ? sheets->front().markdown.size() : 0;
    });
    std::printf(
        "XLSX of 100,000 cells (%.2f MB) to Markdown (%.2f MB): %.3f s (processor %.3f s), ratio to the 2 s "
        "target %.2f (processor %.2f; target <= 1)\n",
        workbook.size() / 1e6, table_bytes / 1e6, convert_time.wall, convert_time.cpu, convert_time.wall / 2.0,
        convert_time.cpu / 2.0);
    // `ok` carries a miss of the first measurement through to the exit code, while both
    // measurements still run and print.
    ok = ok && table_bytes > 0 && convert_time.wall <= 2.0;
    return ok ? 0 : 1;
}
