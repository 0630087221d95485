// libzip, loaded when the first workbook or document archive is read (see
// platform/lazy_import.inc).
#include "platform/lazy_import.inc"

lazy_library libzip, "libzip.so.4"
lazy_function libzip, zip_discard
lazy_function libzip, zip_error_fini
lazy_function libzip, zip_error_init
lazy_function libzip, zip_error_strerror
lazy_function libzip, zip_fclose
lazy_function libzip, zip_file_strerror
lazy_function libzip, zip_fopen_index
lazy_function libzip, zip_fread
lazy_function libzip, zip_name_locate
lazy_function libzip, zip_open_from_source
lazy_function libzip, zip_source_buffer_create
lazy_function libzip, zip_source_free
lazy_function libzip, zip_stat_index
lazy_function libzip, zip_strerror
lazy_library_end libzip
