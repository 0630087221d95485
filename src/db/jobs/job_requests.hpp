/*
 * Two plain structs hold the options, and a Schema specialisation for each ties field names to
 * members, so that generic record code can work on them. Renaming or adding a member means
 * changing its Schema entry as well.
 */
#pragma once

// Bodies of the backup and restore routes: the options a job is started with.

#include <optional>
#include <string>
#include <vector>

#include "record/schema.hpp"

namespace kestrova::db::jobs {

// POST /api/db/connections/{id}/backup
struct StartBackupBody {
    std::string outputPath;
    bool schemaOnly = false;
    bool dataOnly = false;
    std::vector<std::string> tables;
    std::optional<std::string> encryptionPassphrase;
    std::optional<std::string> format;
};

// POST /api/db/connections/{id}/restore
struct StartRestoreBody {
    std::string inputPath;
    // When set, the input is taken as sealed and decrypted first; when absent, the file is loaded
    // as it stands.
    std::optional<std::string> decryptionPassphrase;
    // A PostgreSQL restore compares this with "plain" and a MongoDB restore with "gzip"; another
    // value, or none, means pg_restore or an uncompressed archive.
    std::optional<std::string> format;
};

}  // namespace kestrova::db::jobs

namespace kestrova::record {

template <>
struct Schema<db::jobs::StartBackupBody> {
    using R = db::jobs::StartBackupBody;
    static constexpr std::string_view type_name = "StartBackupBody";
    static constexpr auto fields = record::fields(
        field("outputPath", &R::outputPath), field("schemaOnly", &R::schemaOnly), field("dataOnly", &R::dataOnly),
        field("tables", &R::tables), field("encryptionPassphrase", &R::encryptionPassphrase),
        field("format", &R::format));
};
template <>
struct Schema<db::jobs::StartRestoreBody> {
    using R = db::jobs::StartRestoreBody;
    static constexpr std::string_view type_name = "StartRestoreBody";
    static constexpr auto fields = record::fields(field("inputPath", &R::inputPath, required),
                                                  field("decryptionPassphrase", &R::decryptionPassphrase),
                                                  field("format", &R::format));
};

}  // namespace kestrova::record
