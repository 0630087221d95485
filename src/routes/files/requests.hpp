/*
 * Defines plain structs for the JSON bodies of the file routes and describes each to the record
 * library through a Schema specialization. A schema ties a JSON key to a struct member by pointer,
 * so a new body field needs both the member and a field entry. All fields here are marked
 * required.
 */
#pragma once

// Bodies of the file routes.

#include <string>

#include "record/schema.hpp"

namespace kestrova::routes::files {

struct WriteFileBody {
    std::string path;
    std::string content;
};

struct RenameBody {
    std::string old_path;
    std::string new_path;
};

struct CopyMoveBody {
    std::string source;
    std::string destination;
};

struct CreateBody {
    std::string path;
    // The schema marks is_dir as required too, so this default serves objects built in code and
    // does not make the key optional.
    bool is_dir = false;
};

}  // namespace kestrova::routes::files

namespace kestrova::record {

// The JSON key is the string literal, not the member's name: renaming a member leaves the accepted
// JSON as it was, while changing the literal changes it.
template <>
struct Schema<routes::files::WriteFileBody> {
    using R = routes::files::WriteFileBody;
    static constexpr std::string_view type_name = "WriteFileBody";
    static constexpr auto fields = record::fields(field("path", &R::path, required),
                                                  field("content", &R::content, required));
};
template <>
struct Schema<routes::files::RenameBody> {
    using R = routes::files::RenameBody;
    static constexpr std::string_view type_name = "RenameBody";
    static constexpr auto fields = record::fields(field("old_path", &R::old_path, required),
                                                  field("new_path", &R::new_path, required));
};
template <>
struct Schema<routes::files::CopyMoveBody> {
    using R = routes::files::CopyMoveBody;
    static constexpr std::string_view type_name = "CopyMoveBody";
    static constexpr auto fields = record::fields(field("source", &R::source, required),
                                                  field("destination", &R::destination, required));
};
template <>
struct Schema<routes::files::CreateBody> {
    using R = routes::files::CreateBody;
    static constexpr std::string_view type_name = "CreateBody";
    static constexpr auto fields = record::fields(field("path", &R::path, required),
                                                  field("is_dir", &R::is_dir, required));
};

}  // namespace kestrova::record
