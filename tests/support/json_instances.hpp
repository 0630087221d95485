#pragma once

// The JSON library's two document types with their parsers and writers are
// compiled once for every test program (json_instances.cpp). Declared extern
// here, in the precompiled header, they are not compiled again in each test
// unit, which without optimisation would emit them all in full.
#include <string>

#include <nlohmann/json.hpp>

#define KESTROVA_JSON_READERS_AND_WRITERS(prefix, Json)                                                          \
    prefix template class nlohmann::detail::serializer<Json>;                                                    \
    prefix template class nlohmann::detail::json_sax_dom_parser<Json>;                                           \
    prefix template class nlohmann::detail::json_sax_dom_callback_parser<Json>;                                  \
    prefix template class nlohmann::detail::parser<Json, nlohmann::detail::iterator_input_adapter<const char*>>; \
    prefix template class nlohmann::detail::lexer<Json, nlohmann::detail::iterator_input_adapter<const char*>>;  \
    prefix template class nlohmann::detail::parser<                                                              \
        Json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                            \
    prefix template class nlohmann::detail::lexer<                                                               \
        Json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

// prefix is `extern` for the declarations and empty for the one definition.
#define KESTROVA_JSON_INSTANCES(prefix)                                \
    prefix template class nlohmann::basic_json<nlohmann::ordered_map>; \
    prefix template class nlohmann::basic_json<>;                      \
    KESTROVA_JSON_READERS_AND_WRITERS(prefix, nlohmann::ordered_json)  \
    KESTROVA_JSON_READERS_AND_WRITERS(prefix, nlohmann::json)

KESTROVA_JSON_INSTANCES(extern)
