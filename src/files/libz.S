// zlib, loaded when the first ZIP archive is written (see
// platform/lazy_import.inc).
#include "platform/lazy_import.inc"

lazy_library libz, "libz.so.1"
lazy_function libz, crc32
lazy_function libz, deflate
lazy_function libz, deflateBound
lazy_function libz, deflateEnd
lazy_function libz, deflateInit2_
lazy_library_end libz
