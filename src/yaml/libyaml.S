// libyaml, loaded when the first YAML text is read (see platform/lazy_import.inc).
#include "platform/lazy_import.inc"

lazy_library libyaml, "libyaml-0.so.2"
lazy_function libyaml, yaml_event_delete
lazy_function libyaml, yaml_parser_delete
lazy_function libyaml, yaml_parser_initialize
lazy_function libyaml, yaml_parser_parse
lazy_function libyaml, yaml_parser_set_input_string
lazy_library_end libyaml
