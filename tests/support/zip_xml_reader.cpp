/*
 * Unpacks a ZIP archive held in memory through libzip, and judges XML by letting libxml2 parse it
 * and freeing the tree. Bytes that cannot be opened as an archive raise a runtime_error with
 * libzip's message, while bad XML just gives false.
 */
#include "support/zip_xml_reader.hpp"

#include <libxml/parser.h>
#include <zip.h>

#include <stdexcept>

namespace kestrova::test {

std::vector<ZipEntry> read_zip(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!archive) {
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it and zip_close releases it.
        if (source) zip_source_free(source);
        // Copied before zip_error_fini, which frees the text the error may hold.
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("not a zip archive: " + message);
    }
    zip_error_fini(&error);
    std::vector<ZipEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        ZipEntry entry{.name = stat.name, .content = std::string(stat.size, '\0')};
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        zip_fread(file, entry.content.data(), stat.size);
        zip_fclose(file);
        entry.deflated = stat.comp_method == ZIP_CM_DEFLATE;
        entry.mtime = stat.mtime;
        entries.push_back(std::move(entry));
    }
    zip_close(archive);
    return entries;
}

bool well_formed(std::string_view xml) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "part.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    xmlFreeDoc(doc);
    return true;
}

}  // namespace kestrova::test
