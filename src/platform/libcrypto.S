// libcrypto, loaded when OpenSSL is first used: after the server answers, when
// the main thread sets it up (platform/openssl_setup.hpp), or by the first
// hash, cipher or random draw before that (see platform/lazy_import.inc).
#include "platform/lazy_import.inc"

lazy_library libcrypto, "libcrypto.so.3"
lazy_function libcrypto, BN_bin2bn
lazy_function libcrypto, BN_clear_free
lazy_function libcrypto, BN_cmp
lazy_function libcrypto, BN_is_zero
lazy_function libcrypto, CRYPTO_memcmp
lazy_function libcrypto, EC_GROUP_free
lazy_function libcrypto, EC_GROUP_get0_order
lazy_function libcrypto, EC_GROUP_new_by_curve_name
lazy_function libcrypto, EC_POINT_free
lazy_function libcrypto, EC_POINT_mul
lazy_function libcrypto, EC_POINT_new
lazy_function libcrypto, EC_POINT_point2oct
lazy_function libcrypto, EVP_CIPHER_CTX_ctrl
lazy_function libcrypto, EVP_CIPHER_CTX_free
lazy_function libcrypto, EVP_CIPHER_CTX_new
lazy_function libcrypto, EVP_CIPHER_CTX_set_padding
lazy_function libcrypto, EVP_DecryptFinal_ex
lazy_function libcrypto, EVP_DecryptInit_ex
lazy_function libcrypto, EVP_DecryptUpdate
lazy_function libcrypto, EVP_Digest
lazy_function libcrypto, EVP_DigestFinal_ex
lazy_function libcrypto, EVP_DigestInit_ex
lazy_function libcrypto, EVP_DigestUpdate
lazy_function libcrypto, EVP_EncryptFinal_ex
lazy_function libcrypto, EVP_EncryptInit_ex
lazy_function libcrypto, EVP_EncryptUpdate
lazy_function libcrypto, EVP_MD_CTX_free
lazy_function libcrypto, EVP_MD_CTX_new
lazy_function libcrypto, EVP_aes_256_cbc
lazy_function libcrypto, EVP_aes_256_gcm
lazy_function libcrypto, EVP_sha1
lazy_function libcrypto, EVP_sha256
lazy_function libcrypto, HMAC
lazy_function libcrypto, OPENSSL_cleanse
lazy_function libcrypto, OPENSSL_init_crypto
lazy_function libcrypto, RAND_bytes
lazy_function libcrypto, SHA1
lazy_function libcrypto, SHA256
lazy_library_end libcrypto
