/*
 * Reads the relationships of a zipped office package and turns their targets into part names.
 * Element names are compared without their prefix, so the prefix a file chose does not matter.
 * Targets are stored as written and need part_name, with the folder they are relative to, before
 * they name a part.
 */
#include "documents/package_parts.hpp"

#include <pugixml.hpp>

#include <vector>

namespace kestrova::documents {

std::string_view local_name(std::string_view qualified) {
    const std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::expected<std::map<std::string, std::string>, DocxError> read_relationships(std::string_view xml) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default,
                                                          pugi::encoding_utf8);
    if (!parsed) return std::unexpected(DocxError{DocxError::Kind::xml, parsed.description()});
    std::map<std::string, std::string> targets;
    for (pugi::xml_node rel : doc.document_element().children()) {
        if (local_name(rel.name()) != "Relationship") continue;
        // emplace keeps the first entry when an Id occurs twice. A missing attribute counts as an
        // empty string.
        targets.emplace(rel.attribute("Id").value(), rel.attribute("Target").value());
    }
    return targets;
}

// From folder "xl", "../docProps/./a.xml" gives "docProps/a.xml".
std::string part_name(std::string_view folder, std::string_view target) {
    std::string whole = target.starts_with('/') ? std::string(target.substr(1))
                                                : std::string(folder) + "/" + std::string(target);
    // The steps are views into whole, which must stay unchanged until the name is joined.
    std::vector<std::string_view> steps;
    std::string_view rest = whole;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view step = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // Skipping empty steps also keeps an empty folder from leaving a leading slash.
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            // A ".." at the root is dropped, so the result cannot climb above the package.
            if (!steps.empty()) steps.pop_back();
            continue;
        }
        steps.push_back(step);
    }
    std::string name;
    for (std::string_view step : steps) {
        if (!name.empty()) name += '/';
        name += step;
    }
    return name;
}

}  // namespace kestrova::documents
