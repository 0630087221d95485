// freexl, loaded when the first XLS workbook is read (see
// platform/lazy_import.inc).
#include "platform/lazy_import.inc"

lazy_library libfreexl, "libfreexl.so.1"
lazy_function libfreexl, freexl_close
lazy_function libfreexl, freexl_get_cell_value
lazy_function libfreexl, freexl_get_info
lazy_function libfreexl, freexl_get_worksheet_name
lazy_function libfreexl, freexl_open
lazy_function libfreexl, freexl_select_active_worksheet
lazy_function libfreexl, freexl_worksheet_dimensions
lazy_library_end libfreexl
