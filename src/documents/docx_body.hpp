#pragma once

#include "documents/markdown_events.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrova::documents {

// One diagram rendering sent by the web client with an export.
struct MermaidImage {
    std::uint64_t index = 0;  // which Mermaid code block, counted from 0 in document order
    std::string png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct DiagramImage {
    std::size_t position = 0;  // in the image list
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// The last image given for an index wins.
using DiagramImageMap = std::unordered_map<std::uint64_t, DiagramImage>;
DiagramImageMap build_diagram_map(const std::vector<MermaidImage>& images);

struct DocxHyperlink {
    std::string id;
    std::string target;
};

struct DocxMedia {
    std::string file_name;
    std::string bytes;
};

// An ordered list numbered from its own start: a numbering instance of the
// ordered abstract numbering restarting the list's level there.
struct OrderedListNumbering {
    unsigned num_id = 0;
    unsigned level = 0;
    std::uint64_t start = 1;
};

struct DocxBody {
    std::string body;
    std::vector<DocxHyperlink> hyperlinks;
    std::vector<DocxMedia> media;
    std::vector<std::string> image_ids;
    std::vector<OrderedListNumbering> ordered_lists;
};

// The WordprocessingML markup inside w:body (without the section properties),
// with the hyperlinks and pictures it refers to.
DocxBody write_blocks(const std::vector<MdEvent>& events, const DiagramImageMap& diagrams,
                      const std::vector<MermaidImage>& images);

// Picture extent in EMU, fitted into the 6.5 by 9 inch text area.
struct Extent {
    std::uint64_t cx = 0;
    std::uint64_t cy = 0;
};
Extent picture_extent(std::uint32_t width, std::uint32_t height);

// Escapes the five XML specials and drops the characters XML 1.0 forbids.
void append_xml_escaped(std::string& out, std::string_view text);

}  // namespace kestrova::documents
