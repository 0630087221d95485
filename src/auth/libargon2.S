// libargon2, loaded when the first access key or sealed dump key is derived
// (see platform/lazy_import.inc).
#include "platform/lazy_import.inc"

lazy_library libargon2, "libargon2.so.1"
lazy_function libargon2, argon2_ctx
lazy_function libargon2, argon2_error_message
lazy_function libargon2, argon2_hash
lazy_function libargon2, argon2id_hash_raw
lazy_library_end libargon2
