// ICU's common library, loaded when the first character property or case
// mapping is asked for (see platform/lazy_import.inc). Its C functions carry
// the library's major version in their names, as its headers rename them.
#include <unicode/uvernum.h>

#include "platform/lazy_import.inc"

#if U_ICU_VERSION_MAJOR_NUM != 72
#error "the names below are those of ICU 72"
#endif

lazy_library libicuuc, "libicuuc.so.72"
lazy_function libicuuc, u_charType_72
lazy_function libicuuc, u_hasBinaryProperty_72
lazy_function libicuuc, u_isUUppercase_72
lazy_function libicuuc, u_isUWhiteSpace_72
lazy_function libicuuc, u_isalnum_72
lazy_function libicuuc, u_isalpha_72
lazy_function libicuuc, u_isblank_72
lazy_function libicuuc, u_iscntrl_72
lazy_function libicuuc, u_isdigit_72
lazy_function libicuuc, u_isgraph_72
lazy_function libicuuc, u_islower_72
lazy_function libicuuc, u_isprint_72
lazy_function libicuuc, u_ispunct_72
lazy_function libicuuc, u_isspace_72
lazy_function libicuuc, u_isupper_72
lazy_function libicuuc, u_isxdigit_72
lazy_function libicuuc, u_strFromUTF8WithSub_72
lazy_function libicuuc, u_strToLower_72
lazy_function libicuuc, u_strToUTF8WithSub_72
lazy_function libicuuc, u_strToUpper_72
lazy_library_end libicuuc
