// SQLite, loaded when the first SQLite database (a connection, an import, or
// the older settings database) is opened (see platform/lazy_import.inc).
#include "platform/lazy_import.inc"

lazy_library libsqlite3, "libsqlite3.so.0"
lazy_function libsqlite3, sqlite3_backup_finish
lazy_function libsqlite3, sqlite3_backup_init
lazy_function libsqlite3, sqlite3_backup_step
lazy_function libsqlite3, sqlite3_bind_double
lazy_function libsqlite3, sqlite3_bind_int64
lazy_function libsqlite3, sqlite3_bind_null
lazy_function libsqlite3, sqlite3_bind_parameter_count
lazy_function libsqlite3, sqlite3_bind_text
lazy_function libsqlite3, sqlite3_bind_text64
lazy_function libsqlite3, sqlite3_busy_timeout
lazy_function libsqlite3, sqlite3_changes64
lazy_function libsqlite3, sqlite3_close_v2
lazy_function libsqlite3, sqlite3_column_blob
lazy_function libsqlite3, sqlite3_column_bytes
lazy_function libsqlite3, sqlite3_column_count
lazy_function libsqlite3, sqlite3_column_double
lazy_function libsqlite3, sqlite3_column_int64
lazy_function libsqlite3, sqlite3_column_name
lazy_function libsqlite3, sqlite3_column_text
lazy_function libsqlite3, sqlite3_column_type
lazy_function libsqlite3, sqlite3_db_config
lazy_function libsqlite3, sqlite3_errmsg
lazy_function libsqlite3, sqlite3_errstr
lazy_function libsqlite3, sqlite3_exec
lazy_function libsqlite3, sqlite3_finalize
lazy_function libsqlite3, sqlite3_get_autocommit
lazy_function libsqlite3, sqlite3_interrupt
lazy_function libsqlite3, sqlite3_open_v2
lazy_function libsqlite3, sqlite3_prepare_v2
lazy_function libsqlite3, sqlite3_step
lazy_library_end libsqlite3
